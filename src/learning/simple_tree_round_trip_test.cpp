// Save, load, save: a learned strategy's document, loaded as an imported
// strategy over the same variables, is written again byte for byte, for every
// learned type; and the loaded strategy decides as the learned one did.

#include "learning/learned_strategy_test_util.h"
#include "learning/simple_tree_strategy.h"
#include "learning/tree/simple_tree.h"
#include "model/state/concrete_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace learning_testing;
using QTree = vostrel::QLearning<vostrel::RefinementTree>;
using QTable = vostrel::QLearning<vostrel::SimpleRegressor>;

// Builds learned strategies from hand-made data, prints them, loads the text back and compares the
// second printout, the decisions or the variable names with the first. The fixture supplies one
// small model and three of its edges, whose keys serve as actions beside 0 for waiting. The tests
// write into the regressors directly through as, so what is saved does not depend on simulated
// runs. The infinity below goes into a table value that has no plain number to be written as.
constexpr double roundTripInf = std::numeric_limits<double>::infinity();

// P in A offers A->B (while i >= 0) and waiting (x <= 5 leaves time); Q offers Q0->Q1.
const char* const round_trip_model_text =
    "clock x;\nint i;\nint j;\nchan c;\n"
    "process P() {\n state A { x <= 5 }, B, C;\n init A;\n"
    " trans A -> B { guard i >= 0; }, A -u-> C { }, A -> C { sync c?; },"
    " B -> A { guard i >= 1; sync c!; assign i = 0; };\n}\n"
    "process Q() {\n state Q0, Q1;\n init Q0;\n trans Q0 -> Q1 { };\n}\n"
    "system P, Q;\n";

class SimpleTreeRoundTripTest : public ModelFixture
{
protected:
    void SetUp() override
    {
        load(round_trip_model_text);
        toB = edge("P", "A", "B");
        back = edge("P", "B", "A");
        q = edge("Q", "Q0", "Q1");
    }

    static std::string printed(const AbstractLearningStrategy& strategy)
    {
        std::ostringstream out;
        strategy.print(out);
        return out.str();
    }

    /** The document loaded over the named variables; nothing may be reported. */
    std::shared_ptr<SimpleTreeStrategy> imported(const std::string& text, const std::vector<std::string>& state,
                                                 const std::vector<std::string>& point)
    {
        AbstractLearningStrategy::Expressions stateExpressions, pointExpressions;
        for (const auto& n : state)
            stateExpressions.push_back(variable(n));
        for (const auto& n : point)
            pointExpressions.push_back(variable(n));
        std::istringstream in(text);
        ::testing::internal::CaptureStderr();
        auto strategy = loadSimpleTreeStrategy(*system, in, stateExpressions, pointExpressions, state, point);
        // Standard error is captured around the load alone, so a message from the loader fails the
        // test and its text is shown in the failure.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return strategy;
    }

    // Casting to a reference throws std::bad_cast if make returned another learned type, so a
    // wrong pairing of method and type fails the test.
    template <class T>
    static LearningStrategy<T>& as(AbstractLearningStrategy& s)
    {
        return dynamic_cast<LearningStrategy<T>&>(s);
    }

    Edge* toB = nullptr;
    Edge* back = nullptr;
    Edge* q = nullptr;
};

}  // namespace

TEST_F(SimpleTreeRoundTripTest, EveryLearnedTypeIsWrittenAgainAsItWasLoaded)
{
    // The method number and the presence of a point together select the learned type: 4 is a
    // Q-table without a point and a Q-tree with one, and 5 likewise gives SimpleMLearning or
    // MLearning.
    struct Case
    {
        const char* name;
        int method;
        bool minimise;
        bool withPoint;
        std::function<void(AbstractLearningStrategy&)> learn;
    };
    const double point[] = {1.0 / 3};
    const std::vector<Case> cases = {
        {"naive", 3, true, false,
         [&](AbstractLearningStrategy& s) {
             // Keys and weights that six digits would not keep.
             as<NaiveCloud>(s).regressor(keyOf({1234567})).weights = {{0, 2.5}, {edgeKey(toB), 1.0 / 3}};
             as<NaiveCloud>(s).regressor(keyOf({0.1}));
             as<NaiveCloud>(s).regressor(keyOf({-2})).weights = {{edgeKey(q), 1e-300}};
         }},
        {"split", 1, false, true,
         [&](AbstractLearningStrategy& s) {
             // An uneven tree: the low child is a leaf, the high child splits again on the same
             // variable, and one of its leaves stays without weights.
             SplitCloud& root = as<SplitCloud>(s).regressor(keyOf({0}));
             root.var = 0;
             root.bound = 2.0 / 3;
             root.low = std::make_unique<SplitCloud>();
             root.low->weights = {{0, 1}, {edgeKey(q), 7}};
             root.high = std::make_unique<SplitCloud>();
             root.high->var = 0;
             root.high->bound = 4;
             root.high->low = std::make_unique<SplitCloud>();
             root.high->high = std::make_unique<SplitCloud>();
             root.high->high->weights = {{edgeKey(toB), 3}};
         }},
        {"covariance", 0, true, true, [&](AbstractLearningStrategy& s) { s.at(keyOf({1})), s.at(keyOf({0})); }},
        {"logistic", 2, false, true, [&](AbstractLearningStrategy& s) { s.at(keyOf({0})); }},
        {"Q-table with values that are not numbers", 4, true, false,
         [&](AbstractLearningStrategy& s) {
             auto& table = as<QTable>(s).regressor(keyOf({0}));
             table.findOrInsert(edgeKey(toB)).value.mean = -roundTripInf;
             // Comparing texts lets NaN take part, as a NaN read back would compare unequal to
             // itself.
             table.findOrInsert(edgeKey(q)).value.mean = std::nan("");
             table.findOrInsert(0).value.mean = 0.1;
         }},
        {"Q-tree", 4, false, true,
         [&](AbstractLearningStrategy& s) {
             auto& tree = as<QTree>(s).regressor(keyOf({0}));
             // Points cycle through 0 to 8. Over that range trySplit puts the bound at 0 + 8 / 2 =
             // 4, just where the targets change: k = 12 is point 3 with target 1.2, k = 13 is
             // point 4 with 10 / 3.
             for (int k = 0; k < 40; ++k) {
                 const double at[] = {static_cast<double>(k % 9)};
                 tree.update(edgeKey(back), at, 1, at[0] < 4 ? 0.1 * k : 10.0 / 3, 0, vostrel::propts_t{});
             }
             tree.update(edgeKey(toB), point, 1, 7, 0, vostrel::propts_t{});
         }},
        {"M-learning", 5, true, true,
         [&](AbstractLearningStrategy& s) {
             auto& m = as<vostrel::MLearning>(s);
             m.regressor(keyOf({0})).addSample(1, point, point, nullptr, 0, edgeKey(toB), 0, 4.25, m.regressors, true,
                                               0, vostrel::propts_t{});
         }},
        {"simple M-learning", 5, false, false,
         [&](AbstractLearningStrategy& s) {
             auto& m = as<vostrel::SimpleMLearning>(s);
             m.regressor(keyOf({0})).addSample(0, nullptr, nullptr, nullptr, 0, 0, 0, -2.0 / 3, m.regressors, false,
                                               0, vostrel::propts_t{});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> state = {"i"};
        const std::vector<std::string> pointNames =
            c.withPoint ? std::vector<std::string>{"j"} : std::vector<std::string>{};
        auto learned = make(c.method, c.minimise, state, pointNames);
        ASSERT_TRUE(learned);
        c.learn(*learned);
        const std::string saved = printed(*learned);
        // Two printouts without regressors would also be equal, so the comparison below counts
        // only if learn left something to write.
        ASSERT_NE(saved.find("\"regressor\""), std::string::npos) << saved;
        auto loaded = imported(saved, state, pointNames);
        EXPECT_EQ(printed(*loaded), saved);
        EXPECT_EQ(loaded->minimise, saved.find("\"minimize\":1") != std::string::npos);
    }
}

TEST_F(SimpleTreeRoundTripTest, TheLoadedStrategyDecidesAsTheLearnedOne)
{
    // A splitting strategy over state i and point j: in each state i = 0, 1, 2 a split on
    // j at 2.5 whose leaves order the three actions differently. Greedy learned decisions
    // and the loaded strategy's must agree on every state drawn.
    auto learned = make(1, false, {"i"}, {"j"});
    ASSERT_TRUE(learned);
    const uint64_t wait = 0, b = edgeKey(toB), qq = edgeKey(q);
    // Row i is the low leaf of state i and row i + 1, modulo 3, its high leaf. The largest weight
    // is on qq, wait and b in turn, so i = 0 has qq in its low leaf and wait in its high one.
    const std::vector<std::vector<std::pair<uint64_t, double>>> leaves = {
        {{wait, 1}, {b, 2}, {qq, 3}}, {{wait, 3}, {b, 1}, {qq, 2}}, {{wait, 2}, {b, 3}, {qq, 1}}};
    for (int i = 0; i < 3; ++i) {
        SplitCloud& root = as<SplitCloud>(*learned).regressor(keyOf({static_cast<double>(i)}));
        root.var = 0;
        root.bound = 2.5;
        root.low = std::make_unique<SplitCloud>();
        root.high = std::make_unique<SplitCloud>();
        auto low = leaves[static_cast<size_t>(i)], high = leaves[static_cast<size_t>((i + 1) % 3)];
        // Pairs compare by action key first, so this puts the weights in ascending key order
        // whatever keys the edges got.
        std::sort(low.begin(), low.end());
        std::sort(high.begin(), high.end());
        root.low->weights = low;
        root.high->weights = high;
    }
    learned->setDeterministic(true);
    auto loaded = imported(printed(*learned), {"i"}, {"j"});

    // The standard fixes the output of mt19937 for a given seed, and taking remainders avoids the
    // distributions, whose results differ between libraries.
    std::mt19937 draw(39);
    const size_t iSlot = sim_testing::intSlotOf(*system, "i"), jSlot = sim_testing::intSlotOf(*system, "j");
    int waits = 0, bs = 0, qs = 0;
    for (int n = 0; n < 1000; ++n) {
        auto state = ConcreteState::makeInitial(*system);
        // The values of j fall evenly around the bound 2.5: 0, 1, 2 on one side and 3, 4, 5 on the
        // other. With three values of i that makes 18 states, about 55 draws each.
        const int i = static_cast<int>(draw() % 3), j = static_cast<int>(draw() % 6);
        // Written over the initial state, with P still in A and Q in Q0; i is never negative, so
        // the guard of A -> B holds in every draw.
        state->intValues[iSlot] = i;
        state->intValues[jSlot] = j;
        SCOPED_TRACE(::testing::Message() << "i " << i << " j " << j);
        const Edge* expected = learned->nextMove(*state, 5).first;
        EXPECT_EQ(loaded->nextMove(*state, 5).first, expected);
        waits += expected == nullptr;
        bs += expected == toB;
        qs += expected == q;
    }
    // Every action was the best somewhere.
    EXPECT_GT(waits, 0);
    // Without these counts two strategies that both waited in every state would pass the loop.
    EXPECT_GT(bs, 0);
    EXPECT_GT(qs, 0);
}

TEST_F(SimpleTreeRoundTripTest, TheDocumentNamesThePointVariablesAndReadsBackToThem)
{
    // The names are the strategy's own (as the engine names its default features: "#time",
    // "P.x"), not the expressions'; state and point lists of different lengths so that one list
    // written for the other shows. The tree library reads them back from the document, and a
    // loaded strategy saved again names them the same.
    struct Case
    {
        const char* name;
        std::vector<std::string> stateNames;
        std::vector<std::string> stateExpressions;
        std::vector<std::string> pointNames;
        std::vector<std::string> pointExpressions;
    };
    // The first case names its third point variable j, while the expression j comes first, so a
    // writer that took its names from the expressions would be caught. The last case has a quote
    // and a tab, which a JSON string must escape.
    const std::vector<Case> cases = {
        {"three points", {"P.location"}, {"i"}, {"#time", "P.x", "j"}, {"j", "x", "i"}},
        {"one point", {"i", "j"}, {"i", "j"}, {"x"}, {"x"}},
        {"no point", {"i"}, {"i"}, {}, {}},
        {"names to escape", {"i"}, {"i"}, {"a\"b", "tab\there"}, {"i", "j"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto learned = make(0, false, c.stateExpressions, c.pointExpressions);
        ASSERT_TRUE(learned);
        AbstractLearningStrategy::Expressions state, point;
        for (const auto& n : c.stateExpressions)
            state.push_back(variable(n));
        for (const auto& n : c.pointExpressions)
            point.push_back(variable(n));
        learned->setStateVariables(state, c.stateNames);
        learned->setPointVariables(point, c.pointNames);
        const std::string saved = printed(*learned);
        std::istringstream in(saved);
        const pavlen::SimpleTree tree = pavlen::SimpleTree::parse(in);
        EXPECT_EQ(tree.stateVariables(), c.stateNames);
        EXPECT_EQ(tree.pointVariables(), c.pointNames);

        // Each reader gets its own stream, since parsing uses one up.
        std::istringstream again(saved);
        // Called directly, because imported uses one list both to look variables up and to name
        // them, and here the two differ.
        auto loaded = loadSimpleTreeStrategy(*system, again, state, point, c.stateNames, c.pointNames);
        ASSERT_TRUE(loaded);
        std::istringstream resaved(printed(*loaded));
        const pavlen::SimpleTree reread = pavlen::SimpleTree::parse(resaved);
        EXPECT_EQ(reread.pointVariables(), c.pointNames);
        EXPECT_EQ(reread.stateVariables(), c.stateNames);
    }
}
