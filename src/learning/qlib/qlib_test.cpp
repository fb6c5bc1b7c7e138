// The learning library: value records, the sorted per-action table, the
// refinement tree (values, splits, printing) and the model learners (backups
// through the successors' learners). Expected values are derived by hand.

#include "learning/qlib/qlib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

using namespace vostrel;

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

/** Accepts exactly one JSON value (objects, arrays, strings without escapes, numbers). */
class JsonCheck
{
public:
    explicit JsonCheck(std::string text) : s(std::move(text)) {}
    bool valid()
    {
        at = 0;
        return value() && (skip(), at == s.size());
    }

private:
    void skip()
    {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])))
            ++at;
    }
    bool eat(char c)
    {
        skip();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool string()
    {
        if (!eat('"'))
            return false;
        while (at < s.size() && s[at] != '"')
            ++at;
        return at++ < s.size();
    }
    bool number()
    {
        skip();
        size_t start = at;
        while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || std::string("+-.eE").find(s[at]) != std::string::npos))
            ++at;
        if (at == start)
            return false;
        char* end = nullptr;
        std::string text = s.substr(start, at - start);
        std::strtod(text.c_str(), &end);
        return end == text.c_str() + text.size() && text.find_first_of("nN") == std::string::npos;
    }
    bool value()
    {
        skip();
        if (at >= s.size())
            return false;
        if (s[at] == '{') {
            ++at;
            if (eat('}'))
                return true;
            do {
                if (!string() || !eat(':') || !value())
                    return false;
            } while (eat(','));
            return eat('}');
        }
        if (s[at] == '"')
            return string();
        return number();
    }

    std::string s;
    size_t at = 0;
};

propts_t optionsWith(uint64_t alpha, double discount)
{
    propts_t options;
    options.qlearningAlpha = alpha;
    options.discount = discount;
    return options;
}

}  // namespace

TEST(QvarTest, RunningMeanAndSpreadFollowTheCountTheCallerSets)
{
    // Counts 0, 1, 2 over 1, 3, 8: the plain mean 1, 2, 4 and the population deviation of
    // {1, 3, 8}: deviations -3, -1, 4 give (9 + 1 + 16) / 3.
    qvar_t plain;
    double counts[] = {0, 1, 2}, values[] = {1, 3, 8}, means[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        plain.count = counts[i];
        plain += values[i];
        EXPECT_DOUBLE_EQ(plain.mean, means[i]) << i;
        EXPECT_DOUBLE_EQ(plain.count, counts[i] + 1) << i;
    }
    EXPECT_DOUBLE_EQ(plain.spread, std::sqrt(26.0 / 3));

    // A count held at 1 halves: 1; (1 + 3) / 2 = 2; (2 + 8) / 2 = 5. Spread^2: 1/2 (0 + 1/2 4) = 1,
    // then 1/2 (1 + 1/2 36) = 9.5.
    qvar_t moving;
    double movingMeans[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        moving.count = std::min(counts[i], 1.0);
        moving += values[i];
        EXPECT_DOUBLE_EQ(moving.mean, movingMeans[i]) << i;
    }
    EXPECT_DOUBLE_EQ(moving.spread, std::sqrt(9.5));

    // A NaN or negative count starts afresh: the value replaces the record.
    for (double bad : {not_a_number, -3.0}) {
        qvar_t record{7, bad, 2};
        record += 4;
        EXPECT_DOUBLE_EQ(record.mean, 4);
        EXPECT_DOUBLE_EQ(record.spread, 0);
        EXPECT_DOUBLE_EQ(record.count, 1);
    }
}

TEST(SimpleRegressorTest, EntriesStaySortedByActionKey)
{
    SimpleRegressor table;
    EXPECT_EQ(table.find(5), nullptr);
    table.findOrInsert(5).value.mean = 50;
    table.findOrInsert(2).value.mean = 20;
    table.findOrInsert(9).updates = 3;
    SimpleRegressor::Entry& again = table.findOrInsert(2);
    EXPECT_DOUBLE_EQ(again.value.mean, 20);
    ASSERT_EQ(table.entries.size(), 3u);
    EXPECT_EQ(table.entries[0].action, 2u);
    EXPECT_EQ(table.entries[1].action, 5u);
    EXPECT_EQ(table.entries[2].action, 9u);
    EXPECT_EQ(table.find(7), nullptr);
    ASSERT_NE(table.find(9), nullptr);
    EXPECT_EQ(table.find(9)->updates, 3u);
    const SimpleRegressor::Entry& fresh = table.findOrInsert(0);
    EXPECT_EQ(fresh.updates, 0u);
    EXPECT_DOUBLE_EQ(fresh.value.mean, 0);
    EXPECT_EQ(table.entries.front().action, 0u);
}

TEST(RefinementTreeTest, AnEmptyTreeKnowsNothing)
{
    RefinementTree tree;
    double point[] = {1.5};
    EXPECT_TRUE(std::isnan(tree.getBestQ(point, false, nullptr, 0)));
    EXPECT_TRUE(std::isnan(tree.getBestQ(point, true, nullptr, 0)));
    EXPECT_TRUE(std::isnan(tree.lookup(3, point, 1).mean));
    action_numbers_t numbers;
    std::ostringstream out;
    tree.print(out, 1, numbers);
    EXPECT_EQ(out.str(), "\t{\n\t}");
}

TEST(RefinementTreeTest, ValuesPerActionAndTheBestOverListedActions)
{
    RefinementTree tree;
    propts_t options = optionsWith(100, 0.9);
    double point[] = {2};
    tree.update(10, point, 1, 4, 0, options);
    tree.update(10, point, 1, 6, 0, options);  // mean 5
    tree.update(20, point, 1, 8, 0, options);
    tree.update(30, point, 1, -1, 0, options);

    qvar_t ten = tree.lookup(10, point, 1);
    EXPECT_DOUBLE_EQ(ten.mean, 5);
    EXPECT_DOUBLE_EQ(ten.count, 2);
    EXPECT_DOUBLE_EQ(ten.spread, 1);  // population deviation of {4, 6}
    EXPECT_TRUE(std::isnan(tree.lookup(11, point, 1).mean));

    EXPECT_DOUBLE_EQ(tree.getBestQ(point, false, nullptr, 0), 8);  // every known action
    EXPECT_DOUBLE_EQ(tree.getBestQ(point, true, nullptr, 0), -1);
    uint64_t listed[] = {10, 20, 99};
    EXPECT_DOUBLE_EQ(tree.getBestQ(point, true, listed, 3), 5);
    EXPECT_DOUBLE_EQ(tree.getBestQ(point, false, listed, 1), 5);
    EXPECT_TRUE(std::isnan(tree.getBestQ(point, false, listed + 2, 1)));  // only an unknown action
    EXPECT_TRUE(std::isnan(tree.getBestQ(point, false, listed, 0)));      // a list with none
}

TEST(RefinementTreeTest, QlearningAlphaCapsTheCountOfTheRunningMean)
{
    // alpha 1: counts 0, 1, 1: 2; (2 + 6) / 2 = 4; (4 + 10) / 2 = 7.
    RefinementTree tree;
    propts_t options = optionsWith(1, 0.9);
    for (double target : {2.0, 6.0, 10.0})
        tree.update(1, nullptr, 0, target, 0, options);
    EXPECT_DOUBLE_EQ(tree.lookup(1, nullptr, 0).mean, 7);
    EXPECT_DOUBLE_EQ(tree.lookup(1, nullptr, 0).count, 3);  // updates, not the capped count
}

namespace {
/** Feeds x = 0 .. count - 1 with the target of x for action 1. */
template <class F>
RefinementTree feed(size_t count, F target)
{
    RefinementTree tree;
    propts_t options = optionsWith(1000, 0.9);
    for (size_t i = 0; i < count; ++i) {
        double x[] = {static_cast<double>(i), 3.0};  // the second feature never varies
        tree.update(1, x, 2, target(i), 0, options);
    }
    return tree;
}
std::string printed(const RefinementTree& tree)
{
    action_numbers_t numbers{{1, 0}};
    std::ostringstream out;
    tree.print(out, 0, numbers);
    return out.str();
}
}  // namespace

TEST(RefinementTreeTest, ALeafSplitsWhereTheValuesStep)
{
    auto step = [](size_t i) { return i < 8 ? 0.0 : 10.0; };
    // 15 samples: fewer than 16 kept, no split; mean (8 x 0 + 7 x 10) / 15.
    RefinementTree few = feed(15, step);
    double low[] = {3, 3}, high[] = {12, 3};
    EXPECT_DOUBLE_EQ(few.lookup(1, low, 2).mean, 70.0 / 15);
    EXPECT_DOUBLE_EQ(few.lookup(1, high, 2).mean, 70.0 / 15);

    // 16 samples over x = 0 .. 15: feature 0 is the widest (15), midpoint 7.5; the halves hold
    // 0s and 10s alone (spread 0 within), the whole a spread of 5: split. Each child re-absorbs
    // its 8 samples.
    RefinementTree tree = feed(16, step);
    EXPECT_DOUBLE_EQ(tree.lookup(1, low, 2).mean, 0);
    EXPECT_DOUBLE_EQ(tree.lookup(1, high, 2).mean, 10);
    EXPECT_DOUBLE_EQ(tree.lookup(1, high, 2).count, 8);
    EXPECT_EQ(printed(tree),
              "{\n\t\"0\":{\"var\":0,\"bound\":7.5,\"low\":{\"mean\":0,\"count\":8,\"spread\":0},"
              "\"high\":{\"mean\":10,\"count\":8,\"spread\":0}}\n}");
    double maxPoint[] = {20, 3};
    EXPECT_DOUBLE_EQ(tree.getBestQ(low, false, nullptr, 0), 0);
    EXPECT_DOUBLE_EQ(tree.getBestQ(maxPoint, false, nullptr, 0), 10);

    // Values that do not depend on the point (0 and 10 by parity) spread as much within the
    // halves as over the whole: no split, one mean 5 everywhere.
    RefinementTree flat = feed(40, [](size_t i) { return i % 2 ? 10.0 : 0.0; });
    EXPECT_DOUBLE_EQ(flat.lookup(1, low, 2).mean, 5);
    EXPECT_DOUBLE_EQ(flat.lookup(1, high, 2).mean, 5);
    EXPECT_EQ(printed(flat), "{\n\t\"0\":{\"mean\":5,\"count\":40,\"spread\":5}\n}");
}

TEST(RefinementTreeTest, CopiesAreIndependent)
{
    propts_t options = optionsWith(100, 0.9);
    RefinementTree original;
    original.update(1, nullptr, 0, 2, 0, options);
    RefinementTree copy(original);
    RefinementTree assigned;
    assigned = original;
    original.update(1, nullptr, 0, 4, 0, options);
    original.update(2, nullptr, 0, 9, 0, options);
    EXPECT_DOUBLE_EQ(original.lookup(1, nullptr, 0).mean, 3);
    for (const RefinementTree* other : {&copy, &assigned}) {
        EXPECT_DOUBLE_EQ(other->lookup(1, nullptr, 0).mean, 2);
        EXPECT_TRUE(std::isnan(other->lookup(2, nullptr, 0).mean));
    }
    copy.update(1, nullptr, 0, 100, 0, options);
    EXPECT_DOUBLE_EQ(original.lookup(1, nullptr, 0).mean, 3);
}

TEST(RefinementTreeTest, PrintWritesJsonWithNumberedActions)
{
    RefinementTree tree;
    propts_t options = optionsWith(100, 0.9);
    tree.update(7, nullptr, 0, 2.5, 0, options);
    tree.update(0, nullptr, 0, -std::numeric_limits<double>::infinity(), 0, options);
    tree.update(9, nullptr, 0, 1, 0, options);
    action_numbers_t numbers{{7, 1}, {0, 2}};
    std::ostringstream out;
    tree.print(out, 2, numbers);
    // By action number; action 9 is not numbered: it gets 3, a number no other action has.
    EXPECT_EQ(out.str(),
              "\t\t{\n\t\t\t\"1\":{\"mean\":2.5,\"count\":1,\"spread\":0},"
              "\n\t\t\t\"2\":{\"mean\":\"-inf\",\"count\":1,\"spread\":0},"
              "\n\t\t\t\"3\":{\"mean\":1,\"count\":1,\"spread\":0}\n\t\t}");
    EXPECT_EQ(numbers.at(9), 3u);
    EXPECT_TRUE(JsonCheck(out.str()).valid());

    // A tree of several levels over two features, with spreading values, stays JSON.
    RefinementTree deep;
    for (int i = 0; i < 400; ++i) {
        double x[] = {static_cast<double>(i % 37), static_cast<double>(i % 11)};
        deep.update(static_cast<uint64_t>(i % 3), x, 2, x[0] * x[0] + (i % 5) - 10 * x[1], 0, options);
    }
    std::ostringstream deepOut;
    deep.print(deepOut, 0, numbers);
    EXPECT_NE(deepOut.str().find("\"var\""), std::string::npos);
    EXPECT_TRUE(JsonCheck(deepOut.str()).valid()) << deepOut.str();
    EXPECT_FALSE(JsonCheck("{\"a\":nan}").valid());  // the check itself refuses bare nan
}

// ---- model learners -----------------------------------------------------------------------

template <class Learner>
class ModelLearnerTest : public ::testing::Test
{
};
using ModelLearners = ::testing::Types<MLearning, SimpleMLearning>;
TYPED_TEST_SUITE(ModelLearnerTest, ModelLearners);

TYPED_TEST(ModelLearnerTest, AnActionIsValuedByItsRewardAndItsSuccessorsBestValues)
{
    using L = TypeParam;
    std::vector<L> learners(3);  // 0: the end of a run; 1: state A; 2: state B
    propts_t options = optionsWith(2, 0.5);
    double point[] = {1};
    // B: action 20 ends the run with 4, action 21 with 6.
    learners[2].addSample(1, point, nullptr, nullptr, 0, 20, 0, 4, learners, false, 0, options);
    learners[2].addSample(1, point, nullptr, nullptr, 0, 21, 0, 6, learners, false, 0, options);
    EXPECT_DOUBLE_EQ(learners[2].lookup(20, point, 1).mean, 4);
    EXPECT_DOUBLE_EQ(learners[2].lookup(21, point, 1).mean, 6);

    // A, action 10 to B with 1: B's best of {20, 21} is 6 when maximising: 1 + 0.5 x 6 = 4.
    uint64_t next[] = {20, 21};
    std::vector<L> maximising = learners;
    maximising[1].addSample(1, point, point, next, 2, 10, 2, 1, maximising, false, 0, options);
    EXPECT_DOUBLE_EQ(maximising[1].lookup(10, point, 1).mean, 4);
    // Minimising, B's best is 4: 1 + 0.5 x 4 = 3; only 21 listed: 1 + 0.5 x 6 = 4.
    std::vector<L> minimising = learners;
    minimising[1].addSample(1, point, point, next, 2, 10, 2, 1, minimising, true, 0, options);
    EXPECT_DOUBLE_EQ(minimising[1].lookup(10, point, 1).mean, 3);
    std::vector<L> listed = learners;
    listed[1].addSample(1, point, point, next + 1, 1, 10, 2, 1, listed, true, 0, options);
    EXPECT_DOUBLE_EQ(listed[1].lookup(10, point, 1).mean, 4);

    // A second sample of 10 ends the run with 3: rewards {1, 3} (mean 2, spread 1), successors
    // B (value 6) and the end (0) half each: 2 + 0.5 x (0.5 x 6 + 0.5 x 0) = 3.5.
    maximising[1].addSample(1, point, nullptr, nullptr, 0, 10, 0, 3, maximising, false, 0, options);
    qvar_t ten = maximising[1].lookup(10, point, 1);
    EXPECT_DOUBLE_EQ(ten.mean, 3.5);
    EXPECT_DOUBLE_EQ(ten.count, 2);
    EXPECT_DOUBLE_EQ(ten.spread, 1);
    EXPECT_TRUE(std::isnan(maximising[1].lookup(11, point, 1).mean));
    EXPECT_DOUBLE_EQ(maximising[1].bestValue(nullptr, 0, false), 3.5);

    // Discount 0: the reward alone.
    std::vector<L> undiscounted = learners;
    undiscounted[1].addSample(1, point, point, next, 2, 10, 2, 1, undiscounted, false, 0, optionsWith(2, 0));
    EXPECT_DOUBLE_EQ(undiscounted[1].lookup(10, point, 1).mean, 1);

    // A successor that knows nothing counts as 0; the copies above left the original alone.
    std::vector<L> unknown(3);
    unknown[1].addSample(1, point, point, next, 2, 10, 2, 1, unknown, false, 0, options);
    EXPECT_DOUBLE_EQ(unknown[1].lookup(10, point, 1).mean, 1);
    EXPECT_TRUE(std::isnan(learners[1].lookup(10, point, 1).mean));
}

TYPED_TEST(ModelLearnerTest, EachSuccessorIsWeightedByItsOwnShareOfTheSamples)
{
    // B's one action 20 ends the run with 6, so B is worth 6. A's action 10 earns 1 each time
    // and leads to B, to B again, then to the end of the run. Discount 0.5:
    //   after the first sample: 1 + 0.5 x (1/1 x 6) = 4;
    //   after the second: 1 + 0.5 x (2/2 x 6) = 4;
    //   after the third: 1 + 0.5 x (2/3 x 6 + 1/3 x 0) = 3.
    // (Weighting B by the end's count, 1/3, would give 2.)
    using L = TypeParam;
    std::vector<L> learners(3);  // 0: the end of a run; 1: A; 2: B
    const propts_t options = optionsWith(2, 0.5);
    uint64_t next[] = {20};
    learners[2].addSample(0, nullptr, nullptr, nullptr, 0, 20, 0, 6, learners, false, 0, options);
    ASSERT_DOUBLE_EQ(learners[2].lookup(20, nullptr, 0).mean, 6);
    struct Sample
    {
        size_t successor;
        double value;
    };
    const Sample samples[] = {{2, 4}, {2, 4}, {0, 3}};
    int k = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(k++);
        learners[1].addSample(0, nullptr, nullptr, s.successor == 0 ? nullptr : next, s.successor == 0 ? 0 : 1, 10,
                              s.successor, 1, learners, false, 0, options);
        EXPECT_DOUBLE_EQ(learners[1].lookup(10, nullptr, 0).mean, s.value);
    }
    // The end first, then B twice: the same shares, the same value.
    std::vector<L> reordered(3);
    reordered[2].addSample(0, nullptr, nullptr, nullptr, 0, 20, 0, 6, reordered, false, 0, options);
    for (size_t successor : {size_t{0}, size_t{2}, size_t{2}})
        reordered[1].addSample(0, nullptr, nullptr, successor == 0 ? nullptr : next, successor == 0 ? 0 : 1, 10,
                               successor, 1, reordered, false, 0, options);
    EXPECT_DOUBLE_EQ(reordered[1].lookup(10, nullptr, 0).mean, 3);
}

TYPED_TEST(ModelLearnerTest, AnEdgeBackToItsOwnStateIsWorthTheOtherActionsAtAnyPoint)
{
    // State A (learner 1): action 20 ends the run with 4, action 30 with 8. Action 10 is a
    // self-loop: it leads back to A with reward 0, at the same point or at another (a loop that
    // resets a clock: x = 4 before, x = 0 after). A run that took it takes another choice next,
    // and going round took no step, so minimising it is worth min(4, 8) = 4 undiscounted, as
    // often as it is sampled; valued through itself with discount 0.5 it would halve at every
    // sample (2, 1, 0.5). Maximising: max(4, 8) = 8, again and again. Waiting (action 0) back to
    // A is time passing, valued through every action of A, the loop too, and discounted.
    using L = TypeParam;
    const propts_t options = optionsWith(2, 0.5);
    double at0[] = {0, 0};
    double at4[] = {4, 0};  // x, #time: the loop resets x at x = 4, no time passes
    const bool pointless = std::is_same_v<L, SimpleMLearning>;
    const size_t n = pointless ? 0 : 2;
    auto start = [&] {
        std::vector<L> learners(2);  // 0: the end of a run; 1: A
        learners[1].addSample(n, at0, nullptr, nullptr, 0, 20, 0, 4, learners, true, 0, options);
        learners[1].addSample(n, at0, nullptr, nullptr, 0, 30, 0, 8, learners, true, 0, options);
        return learners;
    };
    const struct
    {
        const char* name;
        double* from;
        double* to;
        bool minimise;
        double value;
    } cases[] = {
        {"at one moment, minimising", at0, at0, true, 4},
        {"resetting the clock, minimising", at4, at0, true, 4},
        {"at one moment, maximising", at0, at0, false, 8},
        {"resetting the clock, maximising", at4, at0, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<L> loop = start();
        for (int i = 0; i < 3; ++i) {
            loop[1].addSample(n, c.from, c.to, nullptr, 0, 10, 1, 0, loop, c.minimise, 0, options);
            EXPECT_DOUBLE_EQ(loop[1].lookup(10, c.from, n).mean, c.value) << i;
        }
        // Waiting back to A: 0.5 x A's best of 4, 8 and the loop's value, 4 (minimising) or 8.
        loop[1].addSample(n, at0, at4, nullptr, 0, 0, 1, 0, loop, c.minimise, 0, options);
        EXPECT_DOUBLE_EQ(loop[1].lookup(0, at0, n).mean, c.minimise ? 2 : 4);
    }
}

TYPED_TEST(ModelLearnerTest, AMoveBackToAStateOfTheRunIsWorthItsOtherActionsAndAMoveOnIsNot)
{
    // Learners: 1 is A, 2 is U. A's actions 20 and 30 end the run with 4 and 8; A's action 10
    // leads to U, whose action 40 leads back to A (a cycle of two moves at one moment: the
    // caller names 10 as the move the run took from A then). Minimising, discount 0.5: U's 40
    // is worth min(4, 8) = 4, undiscounted, however often it is sampled, A's 10 then 0.5 x 4 =
    // 2; valued through A's best, the cycle included, 40 would fall to 0.5 x 2 = 1 at its next
    // sample.
    //
    // A loop that changes a variable leads to another state (B0 -> B1, learners 3 and 4): it is
    // progress. B1's action 10 (the same loop) ends with 8, its action 20 with 4; maximising,
    // B0's 10 is worth 0.5 x max(8, 4) = 4 (2 if the loop were left out at B1).
    using L = TypeParam;
    const propts_t options = optionsWith(2, 0.5);
    double at0[] = {0, 0};
    const size_t n = std::is_same_v<L, SimpleMLearning> ? 0 : 2;
    std::vector<L> learners(5);
    const uint64_t ten = 10;
    learners[1].addSample(n, at0, nullptr, nullptr, 0, 20, 0, 4, learners, true, 0, options);
    learners[1].addSample(n, at0, nullptr, nullptr, 0, 30, 0, 8, learners, true, 0, options);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        learners[2].addSample(n, at0, at0, nullptr, 0, 40, 1, 0, learners, true, 0, options, action_span_t{&ten, 1});
        EXPECT_DOUBLE_EQ(learners[2].lookup(40, at0, n).mean, 4);
        learners[1].addSample(n, at0, at0, nullptr, 0, 10, 2, 0, learners, true, 0, options);
        EXPECT_DOUBLE_EQ(learners[1].lookup(10, at0, n).mean, 2);
    }

    learners[4].addSample(n, at0, nullptr, nullptr, 0, 10, 0, 8, learners, false, 0, options);
    learners[4].addSample(n, at0, nullptr, nullptr, 0, 20, 0, 4, learners, false, 0, options);
    learners[3].addSample(n, at0, at0, nullptr, 0, 10, 4, 0, learners, false, 0, options);
    EXPECT_DOUBLE_EQ(learners[3].lookup(10, at0, n).mean, 4);
}

TYPED_TEST(ModelLearnerTest, CopiesAreIndependentAndPrintIsJson)
{
    using L = TypeParam;
    std::vector<L> learners(2);
    propts_t options = optionsWith(2, 0.5);
    learners[1].addSample(0, nullptr, nullptr, nullptr, 0, 5, 0, 2, learners, false, 0, options);
    L copy(learners[1]);
    learners[1].addSample(0, nullptr, nullptr, nullptr, 0, 5, 0, 4, learners, false, 0, options);
    EXPECT_DOUBLE_EQ(learners[1].lookup(5, nullptr, 0).mean, 3);
    EXPECT_DOUBLE_EQ(copy.lookup(5, nullptr, 0).mean, 2);

    action_numbers_t numbers{{5, 3}};
    std::ostringstream out;
    learners[1].print(out, 1, numbers, learners);
    EXPECT_EQ(out.str(), "\t{\n\t\t\"3\":{\"mean\":3,\"count\":2,\"spread\":1,\"reward\":3}\n\t}");
    EXPECT_TRUE(JsonCheck(out.str()).valid());
}

TEST(LearnerListTest, AGrowingListKeepsWhatItsLearnersLearned)
{
    // Lists of learners grow by moving them; every learner keeps its values.
    propts_t options = optionsWith(100, 0.9);
    std::vector<RefinementTree> trees(1);
    std::vector<SimpleMLearning> models(1);
    for (size_t i = 0; i < 40; ++i) {
        trees.back().update(1, nullptr, 0, static_cast<double>(i), 0, options);
        models.back().addSample(0, nullptr, nullptr, nullptr, 0, 1, 0, static_cast<double>(i), models, false, 0, options);
        trees.emplace_back();
        models.emplace_back();
    }
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_DOUBLE_EQ(trees[i].lookup(1, nullptr, 0).mean, static_cast<double>(i)) << i;
        EXPECT_DOUBLE_EQ(models[i].lookup(1, nullptr, 0).mean, static_cast<double>(i)) << i;
    }
    EXPECT_TRUE(std::isnan(trees.back().lookup(1, nullptr, 0).mean));
    // A moved-from learner can be assigned again.
    RefinementTree moved = std::move(trees[0]);
    trees[0] = moved;
    EXPECT_DOUBLE_EQ(trees[0].lookup(1, nullptr, 0).mean, 0);
}
