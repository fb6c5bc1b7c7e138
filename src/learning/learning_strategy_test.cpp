// The learned strategies' shared pattern (state table, evaluation, successor
// restriction, swap, copy, forget), the cloud instances' weights and the
// factory, on a small compiled model whose regressors are trained from fixed
// filter samples.

#include "learning/learned_strategy_test_util.h"

#include "base/errors.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace learning_testing;

constexpr double learningInf = std::numeric_limits<double>::infinity();

// P in A (time may pass up to x = 5) has two controllable edges (to B, to C) and an
// uncontrollable one (to D), so its candidates are B, C and waiting. In B (no invariant,
// no uncontrollable edge; urgent, so that time cannot pass) the edge back to A is the only
// candidate.
const char* const strategy_model_text =
    "clock x;\nint i;\n"
    "process P() {\n state A { x <= 5 }, B, C, D;\n urgent B;\n init A;\n"
    " trans A -> B { guard i >= 0; }, A -> C { guard i >= 0; }, A -u-> D { guard i >= 0; },"
    " B -> A { guard i >= 0; };\n}\n"
    "system P;\n";

class LearningStrategyTest : public ModelFixture
{
protected:
    void SetUp() override
    {
        load(strategy_model_text);
        toB = edge("P", "A", "B");
        toC = edge("P", "A", "C");
        toD = edge("P", "A", "D");
        state = ConcreteState::makeInitial(*system);
        state->clockValues()[sim_testing::clockOf(*system, "x")] = 1;
    }

    /** Candidates B, C and waiting as the concrete state lists them, all valued 1. */
    ActionCandidates candidates(bool withC = true) const
    {
        ActionCandidates c;
        c.list.push_back({0, toB, 1.0, 0, 0, 0});
        if (withC)
            c.list.push_back({0, toC, 1.0, 0, 0, 0});
        c.list.push_back({0, nullptr, 1.0, 0, 0, 0});
        c.maxUpper = learningInf;
        return c;
    }

    static std::vector<double> values(const ActionCandidates& c)
    {
        std::vector<double> out;
        for (const auto& a : c.list)
            out.push_back(a.value);
        return out;
    }

    Edge* toB = nullptr;
    Edge* toC = nullptr;
    Edge* toD = nullptr;
    std::unique_ptr<ConcreteState> state;
    const StateKey stateZero = keyOf({0});  // the key of every state of the model: i = 0
};

TEST_F(LearningStrategyTest, AnUnknownStateAnswersNaNAndIsDecidedGreedilyOnlyWhenDeterministic)
{
    for (int method = 0; method <= 5; ++method) {
        for (bool withPoint : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << method << (withPoint ? " with point" : ""));
            auto s = make(method, false, {"i"}, withPoint ? std::vector<std::string>{"i"} : std::vector<std::string>{});
            ASSERT_TRUE(s);
            // A state of another key is known, this one is not.
            s->at(keyOf({1}));
            ActionCandidates c = candidates();
            const double w = s->evaluate(c, *state, c.maxUpper);
            EXPECT_TRUE(std::isnan(w));
            EXPECT_EQ(values(c), (std::vector<double>{1, 1, 1}));  // untouched
            // Deterministic: greedy over {B 1, C 1, wait 1}; the edges form the best set and are
            // drawn uniformly, waiting is never chosen.
            s->setDeterministic(true);
            std::set<const Edge*> chosen;
            for (int k = 0; k < 64; ++k)
                chosen.insert(s->chooseAction(c, c.maxUpper, w).first);
            EXPECT_EQ(chosen, (std::set<const Edge*>{toB, toC}));
            // Training: an even draw among all three, waiting included (else a run would
            // never wait in a state the strategy knows nothing of).
            s->setDeterministic(false);
            chosen.clear();
            for (int k = 0; k < 64; ++k)
                chosen.insert(s->chooseAction(c, c.maxUpper, w).first);
            EXPECT_EQ(chosen, (std::set<const Edge*>{toB, toC, nullptr}));
        }
    }
}

TEST_F(LearningStrategyTest, FewerThanTwoCandidatesAnswerNaNEvenInAKnownState)
{
    auto s = make(3, false, {"i"}, {});
    FixedFilter filter;
    filter.put(toB);
    s->updateDistribution(stateZero, filter);
    ActionCandidates one;
    one.list.push_back({0, toB, 1.0, 0, 0, 0});
    EXPECT_TRUE(std::isnan(s->evaluate(one, *state, 0)));
    EXPECT_EQ(one.list[0].value, 1.0);
    ActionCandidates none;
    EXPECT_TRUE(std::isnan(s->evaluate(none, *state, 0)));
}

TEST_F(LearningStrategyTest, AtWithANewKeyAppendsOneRegressorAndKeepsTheKeysArray)
{
    auto s = make(3, false, {"i"}, {});
    auto& naive = dynamic_cast<LearningStrategy<NaiveCloud>&>(*s);
    // At creation: one regressor, reached only by the empty key.
    EXPECT_EQ(naive.stateIndex.size(), 1u);
    EXPECT_EQ(naive.regressors.size(), 1u);
    EXPECT_EQ(naive.find(StateKey{}), 0);

    const StateKey k1 = keyOf({7}), k2 = keyOf({7, 1});
    EXPECT_EQ(naive.find(k1), -1);
    void* r1 = s->at(k1);
    EXPECT_EQ(naive.find(k1), 1);
    EXPECT_EQ(naive.regressors.size(), 2u);
    EXPECT_EQ(r1, &naive.regressors[1]);
    EXPECT_EQ(naive.stateIndex.find(k1)->first.values.get(), k1.values.get());  // shared, not copied

    // An equal key (another array) finds the same entry.
    EXPECT_EQ(s->at(keyOf({7})), &naive.regressors[1]);
    EXPECT_EQ(naive.regressors.size(), 2u);

    s->at(k2);
    EXPECT_EQ(naive.find(k2), 2);
    EXPECT_EQ(naive.stateIndex.size(), 3u);
    EXPECT_EQ(naive.regressors.size(), 3u);

    // Forget starts again as at creation.
    s->forget();
    EXPECT_EQ(naive.find(k1), -1);
    EXPECT_EQ(naive.find(StateKey{}), 0);
    EXPECT_EQ(naive.regressors.size(), 1u);
    EXPECT_EQ(naive.stateIndex.size(), 1u);
}

TEST_F(LearningStrategyTest, SwapRefusesAnotherTypeAndExchangesTheLearnedTableWithItsOwn)
{
    auto covariance = make(0, false, {"i"}, {"i"});
    auto naive = make(3, false, {"i"}, {});
    try {
        covariance->swap(*naive);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Invalid strategy type");
    }
    // Q-learning over a tree and over a table are different types as well.
    auto tree = make(4, false, {"i"}, {"i"});
    auto table = make(4, false, {"i"}, {});
    EXPECT_THROW(tree->swap(*table), Bug);

    auto a = make(3, false, {"i"}, {});
    auto b = make(3, true, {"i"}, {});
    a->setDeterministic(true);
    a->explorationThreshold = 3;
    b->explorationThreshold = 7;
    a->at(keyOf({1}));
    a->swap(*b);
    auto& na = dynamic_cast<LearningStrategy<NaiveCloud>&>(*a);
    auto& nb = dynamic_cast<LearningStrategy<NaiveCloud>&>(*b);
    EXPECT_TRUE(a->minimise);
    EXPECT_FALSE(b->minimise);
    EXPECT_FALSE(a->deterministic);
    EXPECT_TRUE(b->deterministic);
    EXPECT_EQ(na.find(keyOf({1})), -1);
    EXPECT_EQ(nb.find(keyOf({1})), 1);
    EXPECT_EQ(na.regressors.size(), 1u);
    EXPECT_EQ(nb.regressors.size(), 2u);
    EXPECT_EQ(a->explorationThreshold, 3u);  // stays with its strategy
    EXPECT_EQ(b->explorationThreshold, 7u);
}

TEST_F(LearningStrategyTest, UnlearnedActionsOfACloudAreTriedOnlyWhileExploringAMinimisation)
{
    // Three kept samples of B: the naive weight of B is 3 (no earlier weight to age, one per
    // sample); C and waiting have no weight and keep the value the strategy sets first.
    struct Case
    {
        bool minimise;
        bool deterministic;
        std::vector<double> values;  // B, C, wait
        double total;
    };
    const Case cases[] = {
        {false, true, {3, 0, 0}, 3},       // -inf becomes 0
        {false, false, {3, 3, 3}, 9},      // -inf becomes the largest weight
        {true, true, {3, 0, 0}, 3},        // deterministic: what was learned, as when maximising
        {true, false, {3, learningInf, learningInf}, learningInf},  // exploring: the untried actions first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimise " << c.minimise << " deterministic " << c.deterministic);
        auto s = make(3, c.minimise, {"i"}, {});
        s->setDeterministic(c.deterministic);
        FixedFilter filter;
        filter.put(toB).put(toB).put(toB);
        s->updateDistribution(stateZero, filter);
        auto& naive = dynamic_cast<LearningStrategy<NaiveCloud>&>(*s);
        ActionCandidates list = candidates();
        EXPECT_EQ(s->evaluate(list, *state, list.maxUpper), c.total);
        EXPECT_EQ(values(list), c.values);
        EXPECT_EQ(naive.ownEvaluationCount, c.deterministic ? 0u : 1u);
        EXPECT_EQ(s->evaluationCount, 0u);
    }

    // Deterministic choices take the learned B in both directions (the final strategy of a
    // minimisation must not take an action no good run took).
    for (bool minimise : {false, true}) {
        auto s = make(3, minimise, {"i"}, {});
        s->setDeterministic(true);
        FixedFilter filter;
        filter.put(toB).put(toB).put(toB);
        s->updateDistribution(stateZero, filter);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(s->nextMove(*state, learningInf).first, toB) << minimise;
    }
}

TEST_F(LearningStrategyTest, DecisionsStayGreedyUntilTheStrategysOwnCountReachesTheThreshold)
{
    // Exploring, maximising, B learned with weight 3: the weights are B 3, C 3, wait 3
    // (unlearned actions get the largest weight). A greedy choice takes an edge of the best
    // set {B, C}; a weighted draw takes waiting a third of the time.
    auto s = make(3, false, {"i"}, {});
    FixedFilter filter;
    filter.put(toB).put(toB).put(toB);
    s->updateDistribution(stateZero, filter);
    auto& naive = dynamic_cast<LearningStrategy<NaiveCloud>&>(*s);
    s->explorationThreshold = 40;
    for (int k = 0; k < 40; ++k) {
        // Evaluations 1 .. 39 are below the threshold: greedy; the 40th reaches it.
        const Edge* chosen = s->nextMove(*state, learningInf).first;
        if (k < 39) {
            EXPECT_NE(chosen, nullptr) << k;
        }
    }
    EXPECT_EQ(naive.ownEvaluationCount, 40u);
    EXPECT_EQ(s->evaluations(), 40u);
    int waits = 0;
    for (int k = 0; k < 300; ++k)
        waits += s->nextMove(*state, learningInf).first == nullptr;
    EXPECT_GT(waits, 50);  // about 100 expected
}

TEST(CompleteWeights, FillsTheUnlearnedValuesAndSums)
{
    struct Case
    {
        const char* name;
        std::vector<double> in;
        bool deterministic;
        std::vector<double> out;
        double total;
    };
    const double m = -learningInf;
    const Case cases[] = {
        {"empty, deterministic", {}, true, {}, 0},
        {"empty, exploring", {}, false, {}, 0},
        {"deterministic: -inf becomes 0", {2, m, 5}, true, {2, 0, 5}, 7},
        {"exploring: -inf becomes the largest", {2, m, 5}, false, {2, 5, 5}, 12},
        {"exploring: the largest is at least 0", {-3, m}, false, {-3, 0}, -3},
        {"exploring: nothing learned", {m, m}, false, {0, 0}, 0},
        {"deterministic: +inf is kept", {learningInf, m, 1}, true, {learningInf, 0, 1}, learningInf},
        {"exploring: +inf is the largest", {learningInf, m, 1}, false, {learningInf, learningInf, 1}, learningInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ActionCandidate> list;
        for (double v : c.in)
            list.push_back({0, nullptr, v, 0, 0, 0});
        EXPECT_EQ(completeWeights(list, c.deterministic), c.total);
        std::vector<double> out;
        for (const auto& a : list)
            out.push_back(a.value);
        EXPECT_EQ(out, c.out);
    }
}

class RestrictSuccessorTest : public LearningStrategyTest
{
protected:
    void SetUp() override
    {
        LearningStrategyTest::SetUp();
        symbolic = system->initialSymbolicState();
    }
    void TearDown() override
    {
        if (symbolic != nullptr)
            symbolic->release();
    }

    /** Whether delay lets time pass: the zone after it differs from the initial point. */
    bool delayMoves(AbstractLearningStrategy& s)
    {
        const dbm::fed_t before = symbolic->zone;
        s.delay(*symbolic);
        const bool moved = symbolic->zone.relationExact(before) != dbm::kEqual;
        symbolic->zone = before;
        return moved;
    }

    SymbolicState* symbolic = nullptr;
};

TEST_F(RestrictSuccessorTest, AnEdgeAndWaitingEquallyBest_TheEdgeIsAllowedAndTimeMayNotPass)
{
    // Naive weights B 1, wait 1, C none (0 in the greedy weights): best value 1, reached by an
    // edge, so waiting is not best.
    auto s = make(3, false, {"i"}, {});
    FixedFilter filter;
    filter.put(toB).put(nullptr);
    s->updateDistribution(stateZero, filter);
    EXPECT_TRUE(s->restrictSuccessor(*symbolic, single(toB)));
    EXPECT_FALSE(s->restrictSuccessor(*symbolic, single(toC)));
    EXPECT_FALSE(s->restrictSuccessor(*symbolic, Transition::empty()));
    EXPECT_FALSE(delayMoves(*s));
}

TEST_F(RestrictSuccessorTest, WaitingStrictlyBest_OnlyTimeMayPass)
{
    auto s = make(3, false, {"i"}, {});
    FixedFilter filter;
    filter.put(nullptr).put(nullptr).put(toB);  // wait 2, B 1
    s->updateDistribution(stateZero, filter);
    EXPECT_FALSE(s->restrictSuccessor(*symbolic, single(toB)));
    EXPECT_FALSE(s->restrictSuccessor(*symbolic, single(toC)));
    EXPECT_TRUE(s->restrictSuccessor(*symbolic, Transition::empty()));
    EXPECT_TRUE(delayMoves(*s));
}

TEST_F(RestrictSuccessorTest, AnUnknownStateAllowsEveryCandidateEdgeButNotWaiting)
{
    for (int method = 0; method <= 5; ++method) {
        SCOPED_TRACE(method);
        auto s = make(method, false, {"i"}, {});
        EXPECT_TRUE(s->restrictSuccessor(*symbolic, single(toB)));
        EXPECT_TRUE(s->restrictSuccessor(*symbolic, single(toC)));
        EXPECT_FALSE(s->restrictSuccessor(*symbolic, single(toD)));  // not a candidate
        EXPECT_FALSE(s->restrictSuccessor(*symbolic, Transition::empty()));
        EXPECT_FALSE(delayMoves(*s));
    }
}

TEST_F(RestrictSuccessorTest, ASingleCandidateIsAllowedWhateverWasLearned)
{
    // Waiting learned as the best action of the key; in B it is not a candidate.
    auto s = make(3, false, {"i"}, {});
    FixedFilter filter;
    filter.put(nullptr).put(nullptr);
    s->updateDistribution(stateZero, filter);
    Edge* back = edge("P", "B", "A");
    symbolic->setLocation(0, toB->target);
    EXPECT_TRUE(s->restrictSuccessor(*symbolic, single(back)));
    EXPECT_FALSE(s->restrictSuccessor(*symbolic, Transition::empty()));
    EXPECT_FALSE(s->restrictSuccessor(*symbolic, single(toB)));
}

TEST_F(LearningStrategyTest, ACopyLearnsOnItsOwn)
{
    auto original = make(3, false, {"i"}, {});
    original->setDeterministic(true);
    FixedFilter three;
    three.put(toB).put(toB).put(toB);
    original->updateDistribution(stateZero, three);
    ActionCandidates c = candidates();
    original->evaluate(c, *state, c.maxUpper);
    dynamic_cast<LearningStrategy<NaiveCloud>&>(*original).ownEvaluationCount = 5;

    std::unique_ptr<AbstractLearningStrategy> copy = original->copy();
    ASSERT_TRUE(copy);
    ASSERT_EQ(typeid(*copy), typeid(*original));
    EXPECT_EQ(dynamic_cast<LearningStrategy<NaiveCloud>&>(*copy).ownEvaluationCount, 5u);
    EXPECT_FALSE(copy->deterministic);  // decisions start afresh in a copy
    copy->setDeterministic(true);

    // The copy learns five waits (B ages to 1.5) and forgets another state; the original
    // still answers B 3, C 0, wait 0.
    FixedFilter waits;
    for (int k = 0; k < 5; ++k)
        waits.put(nullptr);
    copy->updateDistribution(stateZero, waits);
    ActionCandidates fromCopy = candidates();
    EXPECT_EQ(copy->evaluate(fromCopy, *state, fromCopy.maxUpper), 6.5);
    EXPECT_EQ(values(fromCopy), (std::vector<double>{1.5, 0, 5}));

    ActionCandidates fromOriginal = candidates();
    EXPECT_EQ(original->evaluate(fromOriginal, *state, fromOriginal.maxUpper), 3);
    EXPECT_EQ(values(fromOriginal), (std::vector<double>{3, 0, 0}));

    copy->forget();
    ActionCandidates again = candidates();
    EXPECT_EQ(original->evaluate(again, *state, again.maxUpper), 3);
}

TEST_F(LearningStrategyTest, TheFactoryMakesTheInstanceOfEachMethod)
{
    using namespace vostrel;
    struct Case
    {
        int method;
        bool noPointVariables;
        const std::type_info& type;
        bool qlearning;
    };
    const Case cases[] = {
        {0, false, typeid(LearningStrategy<CovarianceCloud>), false},
        {0, true, typeid(LearningStrategy<CovarianceCloud>), false},
        {1, false, typeid(LearningStrategy<SplitCloud>), false},
        {2, false, typeid(LearningStrategy<LogisticRegressionCloud>), false},
        {3, true, typeid(LearningStrategy<NaiveCloud>), false},
        {4, false, typeid(LearningStrategy<QLearning<RefinementTree>>), true},
        {4, true, typeid(LearningStrategy<QLearning<SimpleRegressor>>), true},
        {5, false, typeid(LearningStrategy<MLearning>), false},
        {5, true, typeid(LearningStrategy<SimpleMLearning>), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.noPointVariables);
        auto s = makeLearningStrategy(system, nullptr, c.method, true, c.noPointVariables);
        ASSERT_TRUE(s);
        EXPECT_EQ(typeid(*s), c.type);
        EXPECT_EQ(s->isQLearning(), c.qlearning);
        EXPECT_TRUE(s->minimise);
        EXPECT_EQ(s->weak_from_this().lock(), s);  // made shared
        EXPECT_EQ(s->system, system);
    }
    for (int method : {6, 7, -2})
        EXPECT_FALSE(makeLearningStrategy(system, nullptr, method, false, false)) << method;
    try {
        makeLearningStrategy(system, nullptr, -1, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "External learning methods are not supported");
    }
}

}  // namespace
