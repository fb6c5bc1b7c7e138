// The Q-learning and model-learning strategies: the targets their samples
// give the learners, how the learners' means become weights (formWeights),
// and what the strategies share with the other learned strategies (copies,
// the end of a batch). Expected values are derived by hand in the comments.

#include "learning/learned_strategy_test_util.h"
#include "learning/learning_strategy.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double libraryInf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

using learning_testing::keyOf;
using QTree = vostrel::QLearning<vostrel::RefinementTree>;
using QTable = vostrel::QLearning<vostrel::SimpleRegressor>;

LearningOptions options(uint64_t alpha, double discount)
{
    LearningOptions o;
    o.qlearningAlpha = alpha;
    o.discount = discount;
    return o;
}

/** A candidate with a known mean (samples, spread), or NaN for an action the learner does not know. */
ActionCandidate known(double value, uint64_t samples = 1, double spread = 0)
{
    ActionCandidate c;
    c.value = value;
    c.samples = samples;
    c.spread = spread;
    return c;
}
ActionCandidate unknown() { return known(not_a_number, 0, 0); }

std::vector<double> weights(const std::vector<ActionCandidate>& list)
{
    std::vector<double> out;
    for (const ActionCandidate& c : list)
        out.push_back(c.value);
    return out;
}

// Action keys of the tests (edges are never dereferenced by the learners).
constexpr uint64_t a = 16, b = 32, c = 48;

}  // namespace

// ---- samples -----------------------------------------------------------------------------

TEST(QTableSampleTest, QlearningAlphaTwoGivesCountsZeroOneTwoTwoTwo)
{
    // Counts 0, 1, 2, 2, 2 over the targets 10, 20, 30, 40, 50 (discount 0: target = value):
    // 10; 10 + 10/2 = 15; 15 + 15/3 = 20; 20 + 20/3 = 80/3; 80/3 + (50 - 80/3)/3 = 310/9.
    // (A plain running mean would give 30 at the end, a cap of 1 gives 42.5.)
    LearningStrategy<QTable> s(nullptr, nullptr, false);
    const StateKey here = keyOf({1});
    const double expected[] = {10, 15, 20, 80.0 / 3, 310.0 / 9};
    for (int k = 0; k < 5; ++k) {
        s.addSample(here, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 10.0 * (k + 1), 0, a, 0, options(2, 0));
        const vostrel::SimpleRegressor::Entry* entry = s.regressor(here).find(a);
        ASSERT_NE(entry, nullptr);
        EXPECT_DOUBLE_EQ(entry->value.mean, expected[k]) << k;
        EXPECT_EQ(entry->updates, static_cast<uint64_t>(k + 1));
        EXPECT_DOUBLE_EQ(entry->value.count, std::min(k, 2) + 1.0) << k;
    }
}

namespace {
struct TargetCase
{
    const char* name;
    double discount;
    bool endOfRun;                 // empty nextKey
    bool minimise;
    std::vector<uint64_t> listed;  // next actions
    bool nullList;                 // no list at all: every action counts
    double target;
};

// The next state knows a = 100 and b = 40 (c unknown); the sample's value is 2.
const TargetCase targetCases[] = {
    {"discount 0 keeps the value", 0, false, false, {a, b}, false, 2},
    {"maximising backs up the largest", 0.5, false, false, {a, b}, false, 2 + 0.5 * 100},
    {"minimising backs up the smallest", 0.5, false, true, {a, b}, false, 2 + 0.5 * 40},
    {"only listed actions count", 0.5, false, false, {b, c}, false, 2 + 0.5 * 40},
    {"no list lets every action count", 0.5, false, true, {}, true, 2 + 0.5 * 40},
    {"an empty list lets none count", 0.5, false, false, {}, false, 2},
    {"only unknown actions listed", 0.5, false, false, {c}, false, 2},
    {"the end of a run keeps the value", 0.5, true, false, {a, b}, false, 2},
};

/** Teaches the next state a = 100, b = 40 (each sample ends a run, one update per action),
 * then adds the case's sample for action c at the first state, and answers the learned mean. */
template <class T, class Mean>
void checkTargets(Mean meanOf)
{
    for (const TargetCase& t : targetCases) {
        SCOPED_TRACE(t.name);
        LearningStrategy<T> s(nullptr, nullptr, t.minimise);
        const StateKey here = keyOf({1}), next = keyOf({2});
        const double point[] = {0.5};
        s.addSample(next, StateKey{}, point, 1, nullptr, nullptr, 0, 100, 0, a, 0, options(2, t.discount));
        s.addSample(next, StateKey{}, point, 1, nullptr, nullptr, 0, 40, 0, b, 0, options(2, t.discount));
        // An empty vector's data() may be null: the empty list points at storage of its own.
        const uint64_t noneListed[1] = {0};
        const uint64_t* list = t.nullList ? nullptr : t.listed.empty() ? noneListed : t.listed.data();
        s.addSample(here, t.endOfRun ? StateKey{} : next, point, 1, point, list, t.listed.size(), 2, 0, c, 0,
                    options(2, t.discount));
        EXPECT_DOUBLE_EQ(meanOf(s.regressor(here), c), t.target);
        // Both keys got a learner; nothing reached the learner of the empty key.
        EXPECT_EQ(s.stateIndex.size(), 3u);
        EXPECT_EQ(s.regressors.size(), 3u);
    }
}
}  // namespace

TEST(QTableSampleTest, TargetsBackUpTheBestListedNextValue)
{
    checkTargets<QTable>([](const QTable& table, uint64_t action) { return table.find(action)->value.mean; });
}

TEST(QTreeSampleTest, TargetsBackUpTheBestListedNextValue)
{
    checkTargets<QTree>([](const QTree& tree, uint64_t action) {
        const double point[] = {0.5};
        return tree.lookup(action, point, 1).mean;
    });
}

TEST(QTableSampleTest, AnEmptyNextLearnerLeavesTheValue)
{
    // The next state was made (a learner exists) but learned nothing.
    LearningStrategy<QTable> s(nullptr, nullptr, false);
    const StateKey here = keyOf({1}), next = keyOf({2});
    s.regressor(next);
    uint64_t listed[] = {a};
    s.addSample(here, next, nullptr, 0, nullptr, listed, 1, 7, 0, b, 0, options(2, 0.9));
    EXPECT_DOUBLE_EQ(s.regressor(here).find(b)->value.mean, 7);
}

TEST(ModelLearningSampleTest, TheLearnerBacksUpThroughTheNextStatesLearner)
{
    // Next state: a ends the run with 6. Here: b leads there with 1, discount 0.5:
    // 1 + 0.5 x 6 = 4. The model learners keep the strategy's own learner list.
    auto check = [](auto strategy) {
        const StateKey here = keyOf({1}), next = keyOf({2});
        strategy->addSample(next, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 6, 0, a, 0, options(2, 0.5));
        strategy->addSample(here, next, nullptr, 0, nullptr, nullptr, 0, 1, 0, b, 0, options(2, 0.5));
        EXPECT_DOUBLE_EQ(strategy->regressor(here).lookup(b, nullptr, 0).mean, 4);
        EXPECT_DOUBLE_EQ(strategy->regressor(next).lookup(a, nullptr, 0).mean, 6);
        EXPECT_TRUE(std::isnan(strategy->regressor(here).lookup(a, nullptr, 0).mean));
        EXPECT_FALSE(strategy->isQLearning());
    };
    check(std::make_unique<LearningStrategy<vostrel::MLearning>>(nullptr, nullptr, false));
    check(std::make_unique<LearningStrategy<vostrel::SimpleMLearning>>(nullptr, nullptr, false));
}

// ---- shared members ----------------------------------------------------------------------

TEST(LibraryStrategyTest, CopiesAreIndependentAndABatchEndResetsTheEvaluationCount)
{
    LearningStrategy<QTable> s(nullptr, nullptr, false);
    const StateKey here = keyOf({1});
    s.addSample(here, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 4, 0, a, 0, options(2, 0));
    s.ownEvaluationCount = 7;
    std::unique_ptr<AbstractLearningStrategy> copy = s.copy();
    auto* same = dynamic_cast<LearningStrategy<QTable>*>(copy.get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->ownEvaluationCount, 7u);
    s.addSample(here, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 8, 0, a, 0, options(2, 0));
    EXPECT_DOUBLE_EQ(s.regressor(here).find(a)->value.mean, 6);
    EXPECT_DOUBLE_EQ(same->regressor(here).find(a)->value.mean, 4);

    s.updateDistribution();
    EXPECT_EQ(s.ownEvaluationCount, 0u);
    EXPECT_EQ(same->ownEvaluationCount, 7u);
    EXPECT_TRUE(s.isQLearning());
    EXPECT_TRUE(LearningStrategy<QTree>(nullptr, nullptr, false).isQLearning());
}

// ---- weights -----------------------------------------------------------------------------

TEST(FormWeightsTest, NoKnownValueOrOneCandidateWeighsOneEach)
{
    // Nothing known: lo = +inf, hi = -inf; every candidate 1, total n.
    std::vector<ActionCandidate> none{unknown(), unknown(), unknown()};
    for (bool greedy : {true, false}) {
        std::vector<ActionCandidate> list = none;
        EXPECT_DOUBLE_EQ(formWeights(list, libraryInf, -libraryInf, greedy, false, 5, 0), 3);
        EXPECT_EQ(weights(list), (std::vector<double>{1, 1, 1}));
    }
    // An infinite known mean (lo = -inf) does the same.
    std::vector<ActionCandidate> infinite{known(-libraryInf), known(2)};
    EXPECT_DOUBLE_EQ(formWeights(infinite, -libraryInf, 2, true, true, 0, 0), 2);
    EXPECT_EQ(weights(infinite), (std::vector<double>{1, 1}));
    std::vector<ActionCandidate> one{known(9)};
    EXPECT_DOUBLE_EQ(formWeights(one, 9, 9, true, false, 0, 0), 1);
    EXPECT_DOUBLE_EQ(one[0].value, 1);
}

TEST(FormWeightsTest, GreedyWeights)
{
    struct Case
    {
        const char* name;
        bool minimise;
        std::vector<ActionCandidate> list;
        double lo, hi;
        std::vector<double> expected;
    };
    const Case cases[] = {
        // All known means equal: 1 for those with the mean, 0 for the unknown one.
        {"equal means, maximising", false, {known(2), unknown(), known(2)}, 2, 2, {1, 0, 1}},
        {"equal means, minimising", true, {known(2), known(2), unknown()}, 2, 2, {1, 1, 0}},
        // lo 1, hi 3, f 2: (v - lo) / f when maximising, (hi - v) / f when minimising.
        {"maximising", false, {known(1), known(3), known(2), unknown()}, 1, 3, {0, 1, 0.5, 0}},
        {"minimising", true, {known(1), known(3), known(2), unknown()}, 1, 3, {1, 0, 0.5, 0}},
        // Means within rounding of the best are the best (1e-6 of the larger magnitude, at
        // least 1): they are not stretched over the whole range (0, 1/2, 1 before).
        {"means a margin apart, maximising", false, {known(0), known(1e-9), known(2e-9)}, 0, 2e-9, {1, 1, 1}},
        {"means a margin apart, minimising", true, {known(2 + 2e-9), known(2), known(3)}, 2, 3, {1, 1, 0}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<ActionCandidate> list = t.list;
        double total = formWeights(list, t.lo, t.hi, true, t.minimise, 100, 0);
        EXPECT_EQ(weights(list), t.expected);
        double sum = 0;
        for (double w : t.expected)
            sum += w;
        EXPECT_DOUBLE_EQ(total, sum);
        // An unknown action gets nothing while a known one has a positive weight, so a greedy
        // restriction never lets it through then.
        for (size_t k = 0; k < list.size(); ++k) {
            if (std::isnan(t.list[k].value)) {
                EXPECT_EQ(list[k].value, 0);
            }
        }
    }
}

TEST(FormWeightsTest, ExploringWeightsWithoutSpread)
{
    // Maximising; A = 3 (4 samples), B = 1 (1 sample), C unknown; lo 1, hi 3, f 2; n = 3.
    // Reference: A (best 3, bestCount 4, bestSpread 0); totalCount 5. Exploring past the
    // threshold: eps = 1 / (n - 1) = 1/2, so a bonus adds eps B / (1 + eps) = B / 3.
    //   A: r = (3 - 1)/2 = 1, w = 1^2 = 1; B = sqrt(2 ln 5 / 4).
    //   B: r = 0, w = 0^2 = 0; B = sqrt(2 ln 5 / 1).
    //   C: taken as the best (3) without samples: w = 1, B = 1 (no samples).
    std::vector<ActionCandidate> list{known(3, 4), known(1, 1), unknown()};
    const double wa = 1 + std::sqrt(2 * std::log(5.0) / 4) / 3;
    const double wb = std::sqrt(2 * std::log(5.0)) / 3;
    const double wc = 1 + 1.0 / 3;
    const double total = formWeights(list, 1, 3, false, false, 10, 10);
    EXPECT_DOUBLE_EQ(list[0].value, wa);
    EXPECT_DOUBLE_EQ(list[1].value, wb);
    EXPECT_DOUBLE_EQ(list[2].value, wc);
    EXPECT_DOUBLE_EQ(total, wa + wb + wc);
    EXPECT_EQ(list[2].samples, 0u);

    // Below the exploration threshold eps is 0: no bonus; A 1, B 0, C 1.
    std::vector<ActionCandidate> early{known(3, 4), known(1, 1), unknown()};
    EXPECT_DOUBLE_EQ(formWeights(early, 1, 3, false, false, 9, 10), 2);
    EXPECT_EQ(weights(early), (std::vector<double>{1, 0, 1}));

    // Minimising, B = 1 (1 sample) is the reference (bestCount 1); eps 0 below the threshold.
    //   A: most = max(4, 1) = 4, r = (hi - 3)/2 = 0, w = 0^2 = 0.
    //   B: most = 1, r = (3 - 1)/2 = 1, w = 1^1 = 1.
    std::vector<ActionCandidate> minimising{known(3, 4), known(1, 1)};
    EXPECT_DOUBLE_EQ(formWeights(minimising, 1, 3, false, true, 0, 10), 1);
    EXPECT_EQ(weights(minimising), (std::vector<double>{0, 1}));
}

TEST(FormWeightsTest, ExploringWeightsWithSpread)
{
    // Maximising, below the threshold (eps 0). A = 3 (4 samples, spread 1) is the reference,
    // B = 1 (9 samples, spread 3); totalCount 13.
    //   A: d = 0, w = 1.
    //   B: d = 3 - 1 = 2, w = min(1, sqrt(3 + 1) / ln 9 / 2) = 1 / ln 9.
    std::vector<ActionCandidate> list{known(3, 4, 1), known(1, 9, 3)};
    const double total = formWeights(list, 1, 3, false, false, 0, 1);
    EXPECT_DOUBLE_EQ(list[0].value, 1);
    EXPECT_DOUBLE_EQ(list[1].value, 1 / std::log(9.0));
    EXPECT_DOUBLE_EQ(total, 1 + 1 / std::log(9.0));

    // Among equal values the larger spread is the reference: C (spread 2) over A (spread 1);
    // A then has d = 0 and w = 1 as well.
    std::vector<ActionCandidate> ties{known(3, 4, 1), known(3, 4, 2), known(1, 9, 3)};
    formWeights(ties, 1, 3, false, false, 0, 1);
    EXPECT_DOUBLE_EQ(ties[0].value, 1);
    EXPECT_DOUBLE_EQ(ties[1].value, 1);
    // B: d = 2, w = min(1, sqrt(3 + 2) / ln 9 / 2).
    EXPECT_DOUBLE_EQ(ties[2].value, std::sqrt(5.0) / std::log(9.0) / 2);
}

TEST(FormWeightsTest, ExploringWithoutSamplesWeighsUnknownActionsAsTheBest)
{
    // Known means without samples: no exploration formula (totalCount 0), the plain ranking,
    // and the unknown action counts as the best (3) while not greedy, 0 when greedy.
    std::vector<ActionCandidate> exploring{known(1, 0), known(3, 0), unknown()};
    EXPECT_DOUBLE_EQ(formWeights(exploring, 1, 3, false, false, 0, 0), 2);
    EXPECT_EQ(weights(exploring), (std::vector<double>{0, 1, 1}));
    std::vector<ActionCandidate> greedy{known(1, 0), known(3, 0), unknown()};
    EXPECT_DOUBLE_EQ(formWeights(greedy, 1, 3, true, false, 0, 0), 1);
    EXPECT_EQ(weights(greedy), (std::vector<double>{0, 1, 0}));
}

// ---- on a model: the learners' values in evaluate and restrictSuccessor ---------------------

namespace {

using namespace learning_testing;

// P in A (time may pass while x <= 5) has two controllable edges (to B, to C) and an
// uncontrollable one (to D): the candidates are B, C and waiting. Every state has i = 0.
const char* const library_model_text =
    "clock x;\nint i;\n"
    "process P() {\n state A { x <= 5 }, B, C, D;\n init A;\n"
    " trans A -> B { guard i >= 0; }, A -> C { guard i >= 0; }, A -u-> D { guard i >= 0; };\n}\n"
    "system P;\n";

struct Method
{
    int method;
    bool withPoint;
};
const Method library_methods[] = {{4, false}, {4, true}, {5, false}, {5, true}};

class LibraryStrategyModelTest : public ModelFixture
{
protected:
    void SetUp() override
    {
        load(library_model_text);
        toB = edge("P", "A", "B");
        toC = edge("P", "A", "C");
        state = ConcreteState::makeInitial(*system);
        state->clockValues()[sim_testing::clockOf(*system, "x")] = 1;
        symbolic = system->initialSymbolicState();
    }
    void TearDown() override
    {
        if (symbolic != nullptr)
            symbolic->release();
    }

    std::shared_ptr<AbstractLearningStrategy> strategy(const Method& m)
    {
        // The point is i as well (a clock cannot be read in a symbolic state).
        return make(m.method, false, {"i"}, m.withPoint ? std::vector<std::string>{"i"} : std::vector<std::string>{});
    }

    /** One sample at the end of a run: every learner takes the value as the action's mean. */
    void teach(AbstractLearningStrategy& s, const Edge* action, double value)
    {
        const double point[] = {0};
        s.addSample(keyOf({0}), StateKey{}, point, 1, nullptr, nullptr, 0, value, 0, edgeKey(action), 0,
                    options(2, 0.5));
    }

    ActionCandidates candidates() const
    {
        ActionCandidates c;
        c.list.push_back({0, toB, 1.0, 0, 0, 0});
        c.list.push_back({0, toC, 1.0, 0, 0, 0});
        c.list.push_back({0, nullptr, 1.0, 0, 0, 0});
        c.maxUpper = libraryInf;
        return c;
    }

    Edge* toB = nullptr;
    Edge* toC = nullptr;
    std::unique_ptr<ConcreteState> state;
    SymbolicState* symbolic = nullptr;
};

}  // namespace

TEST_F(LibraryStrategyModelTest, AKnownStateWhoseLearnerKnowsNoCandidateWeighsEachOne)
{
    for (const Method& m : library_methods) {
        SCOPED_TRACE(testing::Message() << m.method << (m.withPoint ? " with point" : ""));
        // State i = 0 has a learner; only another state (i = 7) learned about B.
        auto s = strategy(m);
        s->at(keyOf({0}));
        s->addSample(keyOf({7}), StateKey{}, nullptr, 0, nullptr, nullptr, 0, 5, 0, edgeKey(toB), 0,
                     options(2, 0.5));
        for (bool deterministic : {true, false}) {
            s->setDeterministic(deterministic);
            ActionCandidates c = candidates();
            EXPECT_DOUBLE_EQ(s->evaluate(c, *state, libraryInf), 3);
            for (const ActionCandidate& a : c.list)
                EXPECT_EQ(a.value, 1);
        }
    }
}

TEST_F(LibraryStrategyModelTest, GreedyEvaluationRanksTheLearnedMeans)
{
    // B 5, C 1, waiting unknown; maximising: lo 1, hi 5, f 4: B 1, C 0, waiting 0.
    for (const Method& m : library_methods) {
        SCOPED_TRACE(testing::Message() << m.method << (m.withPoint ? " with point" : ""));
        auto s = strategy(m);
        teach(*s, toB, 5);
        teach(*s, toC, 1);
        s->setDeterministic(true);
        ActionCandidates c = candidates();
        EXPECT_DOUBLE_EQ(s->evaluate(c, *state, libraryInf), 1);
        EXPECT_EQ(c.list[0].value, 1);
        EXPECT_EQ(c.list[1].value, 0);
        EXPECT_EQ(c.list[2].value, 0);
        EXPECT_EQ(c.list[0].samples, 1u);
    }
}

TEST_F(LibraryStrategyModelTest, RestrictSuccessorAllowsAnUnknownActionOnlyWithoutAPositiveKnownOne)
{
    for (const Method& m : library_methods) {
        SCOPED_TRACE(testing::Message() << m.method << (m.withPoint ? " with point" : ""));
        // B 5 and C 1 known: B alone has a positive weight; waiting (unknown) is not allowed.
        auto s = strategy(m);
        teach(*s, toB, 5);
        teach(*s, toC, 1);
        EXPECT_TRUE(s->restrictSuccessor(*symbolic, single(toB)));
        EXPECT_FALSE(s->restrictSuccessor(*symbolic, single(toC)));
        EXPECT_FALSE(s->restrictSuccessor(*symbolic, Transition::empty()));

        // Only waiting known (lo = hi = 3): waiting 1, the unknown edges 0: time passes alone.
        auto waits = strategy(m);
        teach(*waits, nullptr, 3);
        EXPECT_FALSE(waits->restrictSuccessor(*symbolic, single(toB)));
        EXPECT_FALSE(waits->restrictSuccessor(*symbolic, single(toC)));
        EXPECT_TRUE(waits->restrictSuccessor(*symbolic, Transition::empty()));

        // A known state whose learner knows nothing: every candidate weighs 1; an edge reaches
        // the best, so both edges are allowed and waiting is not.
        auto blank = strategy(m);
        blank->at(keyOf({0}));
        EXPECT_TRUE(blank->restrictSuccessor(*symbolic, single(toB)));
        EXPECT_TRUE(blank->restrictSuccessor(*symbolic, single(toC)));
        EXPECT_FALSE(blank->restrictSuccessor(*symbolic, Transition::empty()));
    }
}

TEST_F(LibraryStrategyModelTest, ExplorationBonusesStartAtTheThresholdOfTheStrategysOwnCount)
{
    // B 5 and C 1 (one sample each, no spread), waiting unknown; n = 3, lo 1, hi 5, f 4;
    // reference B (bestCount 1), totalCount 2. Exploring:
    //   B: r = (5 - 1)/4 = 1, w = 1^1 = 1;  C: r = 0, w = 0;  waiting: as B without samples, w = 1.
    // Below the threshold (own count 1 < 2) eps = 0: total 2. At it (2) eps = 1/2, bonus
    // eps x b / (1 + eps) = b / 3 with b = sqrt(2 ln 2 / 1) for B and C, 1 for waiting.
    const double bonus = std::sqrt(2 * std::log(2.0)) / 3;
    for (const Method& m : library_methods) {
        SCOPED_TRACE(testing::Message() << m.method << (m.withPoint ? " with point" : ""));
        auto s = strategy(m);
        teach(*s, toB, 5);
        teach(*s, toC, 1);
        s->setDeterministic(false);
        s->explorationThreshold = 2;

        ActionCandidates first = candidates();
        EXPECT_DOUBLE_EQ(s->evaluate(first, *state, libraryInf), 2);
        EXPECT_EQ(first.list[1].value, 0);

        ActionCandidates second = candidates();
        EXPECT_DOUBLE_EQ(s->evaluate(second, *state, libraryInf), 1 + bonus + bonus + 1 + 1.0 / 3);
        EXPECT_DOUBLE_EQ(second.list[0].value, 1 + bonus);
        EXPECT_DOUBLE_EQ(second.list[1].value, bonus);
        EXPECT_DOUBLE_EQ(second.list[2].value, 1 + 1.0 / 3);

        // The end of a batch starts the count again: no bonus on the next evaluation.
        s->updateDistribution();
        ActionCandidates third = candidates();
        EXPECT_DOUBLE_EQ(s->evaluate(third, *state, libraryInf), 2);
        EXPECT_EQ(s->evaluationCount, 0u);  // the base's count is not the one that counts
    }
}
