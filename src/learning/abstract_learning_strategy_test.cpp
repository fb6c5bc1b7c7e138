// The learned-strategy base: state keys, action representatives, the best set,
// greedy choices and weighted draws, the decision bookkeeping of nextMove and
// chooseAction, transition windows, the symbolic delay, variables and copies.
// A strategy whose evaluate writes values fixed by the test stands for the
// regressors; distributions are checked over a seeded generator with wide
// margins (a few hundred draws' binomial spread).

#include "learning/naive_cloud.h"
#include "learning/filter_test_util.h"
#include "learning/strategy_base_test_util.h"

#include "base/exceptions.h"
#include "base/random_generator.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/state/concrete_state.h"
#include "simulation/run_loop.h"
#include "simulation/run_test_util.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"
#include "smc/run_observer.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using learning_testing::keyOf;
using strategy_base_testing::actionText;
using strategy_base_testing::candidatesText;
using strategy_base_testing::FixedValueStrategy;
using strategy_base_testing::Net;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double largest = std::numeric_limits<double>::max();

// ---- state keys and action representatives ------------------------------------------

TEST(StateKey, HashesTheValueBytesWithSeed9001)
{
    EXPECT_EQ(StateKey{}.hash(), 0u);
    const double values[] = {1.0, -2.5, 7.0};
    EXPECT_EQ(keyOf({1.0, -2.5, 7.0}).hash(), XXH3_64bits_withSeed(values, sizeof values, 9001));
    EXPECT_EQ(keyOf({1.0, -2.5}).hash(), XXH3_64bits_withSeed(values, 2 * sizeof(double), 9001));
}

TEST(StateKey, ComparesElementsAsDoubles)
{
    EXPECT_TRUE(keyOf({1, 2}) == keyOf({1, 2}));
    EXPECT_TRUE(StateKey{} == StateKey{});
    EXPECT_FALSE(keyOf({1, 2}) == keyOf({1, 3}));
    EXPECT_FALSE(keyOf({1, 2}) == keyOf({1}));
    EXPECT_TRUE(keyOf({0.0}) == keyOf({-0.0}));
    // A NaN element never matches, not even the same array.
    const StateKey withNan = keyOf({1, nan});
    EXPECT_FALSE(withNan == withNan);
}

TEST(StateKey, CloneOwnsACopy)
{
    StateKey key = keyOf({4, 5});
    const StateKey copy = key.clone();
    EXPECT_NE(copy.values.get(), key.values.get());
    key.values[0] = 9;
    EXPECT_EQ(copy.values[0], 4);
    EXPECT_EQ(copy.length, 2u);
    EXPECT_EQ(StateKey{}.clone().length, 0u);
}

TEST(ActionRepresentative, IsTheFirstEdgeOfTheProcessWithTheSameActionName)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    const auto& edges = net.system->getProcess("P")->edges;
    ASSERT_GE(edges.size(), 4u);
    // Edges 1 and 3 share an action name, edge 2 has its own, edge 0 none.
    edges[1]->actionGroup = 4;
    edges[2]->actionGroup = 6;
    edges[3]->actionGroup = 4;
    EXPECT_EQ(actionRepresentative(edges[3].get()), edges[1].get());
    EXPECT_EQ(actionRepresentative(edges[1].get()), edges[1].get());
    EXPECT_EQ(actionRepresentative(edges[2].get()), edges[2].get());
    EXPECT_EQ(actionRepresentative(edges[0].get()), edges[0].get());
    EXPECT_EQ(actionRepresentative(nullptr), nullptr);
    // Another process's edge with the same number is a different action.
    const auto& other = net.system->getProcess("Q")->edges;
    other[0]->actionGroup = 4;
    EXPECT_EQ(actionRepresentative(other[0].get()), other[0].get());
}

// Action keys name an edge by its place in the model: two compilations of one model (their
// edges at other addresses) key every edge alike, and the keys follow the model's order of
// processes and edges, which every order and tie of the learners follows in turn.
TEST(EdgeKey, IsTheEdgesPlaceInTheModel)
{
    Net first(strategy_base_testing::actions_model);
    Net second(strategy_base_testing::actions_model);
    ASSERT_NE(first.system, nullptr);
    ASSERT_NE(second.system, nullptr);
    ASSERT_EQ(first.system->processCount(), 2u);
    ASSERT_EQ(second.system->processCount(), 2u);
    EXPECT_EQ(edgeKey(nullptr), 0u);  // waiting
    uint64_t previous = 0;
    size_t count = 0;
    for (size_t p = 0; p < 2; ++p) {
        const auto& edges = first.system->processAt(p)->edges;
        const auto& again = second.system->processAt(p)->edges;
        ASSERT_EQ(edges.size(), again.size());
        for (size_t i = 0; i < edges.size(); ++i) {
            SCOPED_TRACE("process " + std::to_string(p) + ", edge " + std::to_string(i));
            ASSERT_NE(edges[i].get(), again[i].get());
            EXPECT_EQ(edgeKey(edges[i].get()), edgeKey(again[i].get()));
            EXPECT_GT(edgeKey(edges[i].get()), previous);  // model order, never 0
            previous = edgeKey(edges[i].get());
            ++count;
        }
    }
    EXPECT_EQ(count, 23u);  // 19 edges of P, 4 of Q
    // Edges made outside a System have keys of their own, apart from every model edge's.
    Edge loose, other;
    EXPECT_NE(edgeKey(&loose), edgeKey(&other));
    EXPECT_GT(edgeKey(&loose), previous);
    EXPECT_GT(edgeKey(&other), previous);
}

TEST(ActionRepresentative, EveryEdgeOfAnActionFindsWhatWasLearnedForIt)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    const auto& edges = net.system->getProcess("P")->edges;
    ASSERT_GE(edges.size(), 4u);
    edges[1]->actionGroup = 4;
    edges[3]->actionGroup = 4;
    // Two kept samples of the action, recorded under its representative (edge 1): weight 2.
    learning_testing::FixedFilter kept;
    kept.put(edges[1].get()).put(edges[1].get());
    NaiveCloud cloud;
    cloud.update(kept);
    const double unset = -std::numeric_limits<double>::infinity();
    std::vector<ActionCandidate> list{{0.0, edges[3].get(), unset, 0, 0.0, 0},
                                      {0.0, edges[2].get(), unset, 0, 0.0, 0}};
    cloud.lookup(list, 0, nullptr);
    EXPECT_EQ(list[0].value, 2.0);    // edge 3 is the same action as edge 1
    EXPECT_EQ(list[1].value, unset);  // edge 2 was never learned
}

// ---- the best set ---------------------------------------------------------------------

/** Edges a, b, c stand for distinct edges; the tests only compare their addresses. */
struct Edges
{
    Edge a, b, c;
    const Edge* byName(char n) const { return n == 'a' ? &a : n == 'b' ? &b : n == 'c' ? &c : nullptr; }
    char name(const Edge* e) const { return e == &a ? 'a' : e == &b ? 'b' : e == &c ? 'c' : 'w'; }
    /** Candidates from (name, value, samples); name 'w' is waiting. */
    std::vector<ActionCandidate> list(std::initializer_list<std::tuple<char, double, uint64_t>> entries) const
    {
        std::vector<ActionCandidate> out;
        for (const auto& [n, value, samples] : entries)
            out.push_back(ActionCandidate{0.0, byName(n), value, samples, 0.0, 0});
        return out;
    }
    std::string names(const std::vector<ActionCandidate>& list) const
    {
        std::string text;
        for (const ActionCandidate& c : list)
            text += name(c.edge);
        return text;
    }
};

TEST(BestCandidates, PreferValueThenSamplesThenEdgesOverWaiting)
{
    Edges e;
    struct Case
    {
        const char* name;
        std::vector<ActionCandidate> list;
        const char* best;
        double value;
    } cases[] = {
        {"empty", {}, "", -inf},
        {"largest value", e.list({{'a', 1, 0}, {'b', 3, 0}, {'c', 2, 0}}), "b", 3},
        {"edge after waiting of equal value", e.list({{'w', 2, 0}, {'a', 2, 0}}), "a", 2},
        {"waiting after an edge of equal value", e.list({{'a', 2, 0}, {'w', 2, 0}}), "a", 2},
        {"equal edges", e.list({{'a', 2, 0}, {'w', 1, 0}, {'b', 2, 0}}), "ab", 2},
        {"more samples win among equals", e.list({{'a', 2, 0}, {'b', 2, 5}}), "b", 2},
        // The rank does not hang on the order of the list: an action with fewer samples after
        // the best one, or between two, is not one of the best.
        {"fewer samples after more", e.list({{'b', 2, 5}, {'a', 2, 0}}), "b", 2},
        {"three equal values, most samples first", e.list({{'a', 2, 5}, {'b', 2, 1}, {'c', 2, 3}}), "a", 2},
        {"two with the most samples among three", e.list({{'a', 2, 3}, {'b', 2, 1}, {'c', 2, 3}}), "ac", 2},
        {"waiting with more samples before an edge", e.list({{'w', 2, 4}, {'a', 2, 1}}), "w", 2},
        {"waiting with more samples after an edge", e.list({{'a', 2, 1}, {'w', 2, 4}}), "w", 2},
        {"an edge with as many samples as waiting", e.list({{'w', 2, 4}, {'b', 2, 1}, {'a', 2, 4}}), "a", 2},
        {"NaN is skipped", e.list({{'a', nan, 9}, {'w', 0.5, 0}}), "w", 0.5},
        {"better waiting", e.list({{'a', 1, 0}, {'w', 4, 0}}), "w", 4},
        {"all -infinity", e.list({{'a', -inf, 0}, {'b', -inf, 0}}), "ab", -inf},
        // Values within rounding of the best (1e-6 of the larger magnitude, at least 1) are the
        // best: the samples decide, then an edge before waiting. Fault mended: waiting valued
        // 1e-9 above an edge (the cost of a wait a strict bound's margin long, learned where the
        // edge had not yet opened) was taken over the edge, for ever, in maxE(x) where waiting
        // past that moment never reaches the goal.
        {"waiting a margin above an edge with more samples", e.list({{'a', 0, 602}, {'w', 1e-9, 276}}), "a", 1e-9},
        {"waiting a margin above an edge with as many", e.list({{'w', 2 + 1e-9, 3}, {'a', 2, 3}}), "a", 2 + 1e-9},
        {"within 1e-6 relative of a large value", e.list({{'a', 5e6, 4}, {'b', 5e6 + 4, 2}}), "a", 5e6 + 4},
        {"a difference beyond rounding counts", e.list({{'a', 0, 602}, {'w', 2e-6, 276}}), "w", 2e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [best, value] = AbstractLearningStrategy::bestCandidates(c.list);
        EXPECT_EQ(e.names(best), c.best);
        EXPECT_EQ(value, c.value);
    }
}

// ---- draws ----------------------------------------------------------------------------

/** How often each candidate is drawn in n draws. */
std::map<char, int> countDraws(const Edges& e, int n, const std::function<ActionCandidate()>& draw)
{
    std::map<char, int> counts;
    for (int i = 0; i < n; ++i)
        ++counts[e.name(draw().edge)];
    return counts;
}

class Draws : public ::testing::Test
{
protected:
    void SetUp() override { base::RandomGenerator::setSeed(1234); }
    Edges e;
    FixedValueStrategy strategy{nullptr};
};

TEST_F(Draws, TotalWeightAtMostZeroDrawsUniformlyByIndex)
{
    // The values play no part: each of the three is drawn about 1/3 of the time.
    const auto list = e.list({{'a', 5, 0}, {'b', -1, 0}, {'c', 0, 0}});
    for (double total : {0.0, -3.0}) {
        SCOPED_TRACE(total);
        auto counts = countDraws(e, 3000, [&] { return strategy.weightedDraw(list, total); });
        for (char n : {'a', 'b', 'c'})
            EXPECT_NEAR(counts[n], 1000, 150) << n;
    }
}

TEST_F(Draws, WeightsByPositiveValues)
{
    // Weights 1 and 3 (the -2 adds nothing): a in 1/4 of the draws.
    const auto list = e.list({{'a', 1, 0}, {'c', -2, 0}, {'b', 3, 0}});
    auto counts = countDraws(e, 4000, [&] { return strategy.weightedDraw(list, 4); });
    EXPECT_NEAR(counts['a'], 1000, 150);
    EXPECT_NEAR(counts['b'], 3000, 150);
    EXPECT_EQ(counts['c'], 0);
}

// Fault mended: a minimising cloud strategy values an unlearned action +infinity, so the
// total weight is +infinity and a draw below it is not defined (the draw answered the last
// candidate every time). Now the infinite-valued candidates share the draw evenly.
TEST_F(Draws, InfiniteTotalDrawsEvenlyAmongInfiniteValues)
{
    const auto list = e.list({{'a', inf, 0}, {'b', 7, 0}, {'c', inf, 0}, {'w', 2, 0}});
    auto counts = countDraws(e, 2000, [&] { return strategy.weightedDraw(list, inf); });
    EXPECT_NEAR(counts['a'], 1000, 150);
    EXPECT_NEAR(counts['c'], 1000, 150);
    EXPECT_EQ(counts['b'] + counts['w'], 0);
}

TEST_F(Draws, GreedyDrawsEvenlyAmongTheBest)
{
    // a and b tie for best (value 2, or 0 where the draw is by index); c and waiting lose.
    for (double top : {2.0, 0.0}) {
        SCOPED_TRACE(top);
        const auto list = e.list({{'a', top, 0}, {'w', top, 0}, {'c', top - 1, 0}, {'b', top, 0}});
        auto counts = countDraws(e, 2000, [&] { return strategy.greedyChoice(list); });
        EXPECT_NEAR(counts['a'], 1000, 150);
        EXPECT_NEAR(counts['b'], 1000, 150);
    }
}

TEST_F(Draws, SameSeedSameDraws)
{
    const auto list = e.list({{'a', 1, 0}, {'b', 1, 0}, {'c', 1, 0}});
    std::string first, second;
    base::RandomGenerator::setSeed(77);
    FixedValueStrategy one(nullptr);
    for (int i = 0; i < 50; ++i)
        first += e.name(one.weightedDraw(list, 3).edge);
    base::RandomGenerator::setSeed(77);
    FixedValueStrategy two(nullptr);
    for (int i = 0; i < 50; ++i)
        second += e.name(two.weightedDraw(list, 3).edge);
    EXPECT_EQ(first, second);
}

// A seeded check reseeds the stored strategy: its draws start again from the seed, whatever
// it drew before, and another seed draws otherwise.
TEST_F(Draws, ReseedingStartsTheDrawsAgain)
{
    const auto list = e.list({{'a', 1, 0}, {'b', 1, 0}, {'c', 1, 0}});
    auto draws = [&](FixedValueStrategy& s) {
        std::string text;
        for (int i = 0; i < 50; ++i)
            text += e.name(s.weightedDraw(list, 3).edge);
        return text;
    };
    FixedValueStrategy one(nullptr);
    one.reseedRandom(1234);
    const std::string first = draws(one);
    draws(one);
    one.reseedRandom(1234);
    EXPECT_EQ(draws(one), first);
    one.reseedRandom(1235);
    EXPECT_NE(draws(one), first);
}

// ---- chooseAction ---------------------------------------------------------------------

TEST_F(Draws, ChooseActionAnswersFewCandidatesWithoutRecording)
{
    ActionCandidates none;
    strategy.lastChoice = ActionCandidate{1.0, &e.a, 3.0, 2, 0.5, 1};
    EXPECT_EQ(strategy.chooseAction(none, 0, 5), (std::pair<const Edge*, double>{nullptr, 0.0}));
    EXPECT_EQ(strategy.lastDecision().edge, nullptr);
    EXPECT_EQ(strategy.lastDecision().value, 0.0);
    // One candidate is the answer whatever its value and the weight.
    ActionCandidates one;
    one.list = e.list({{'b', nan, 0}});
    one.list[0].delay = 0.25;
    EXPECT_EQ(strategy.chooseAction(one, 0, -1), (std::pair<const Edge*, double>{&e.b, 0.25}));
    EXPECT_EQ(strategy.lastDecision().edge, nullptr);
    EXPECT_FALSE(strategy.noDecision());
}

TEST_F(Draws, ChooseActionIsGreedyWhenDeterministicExploringOrWithoutWeight)
{
    ActionCandidates candidates;
    candidates.list = e.list({{'a', 1, 0}, {'b', 100, 0}});
    struct Case
    {
        const char* name;
        bool deterministic;
        uint64_t threshold;
        uint64_t count;  ///< the type's own evaluation count (the base's stays 0)
        double total;
        bool greedy;
    } cases[] = {
        {"deterministic", true, 0, 0, 101, true},
        {"exploration threshold above the count", false, 6, 5, 101, true},
        {"no total weight, deterministic", true, 0, 0, nan, true},
        {"weighted draw", false, 0, 0, 101, false},
        {"exploration threshold reached by the type's count", false, 5, 5, 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strategy.setDeterministic(c.deterministic);
        strategy.explorationThreshold = c.threshold;
        strategy.ownCount = c.count;
        auto counts = countDraws(e, 3000, [&] {
            strategy.chooseAction(candidates, 0, c.total);
            return strategy.lastDecision();
        });
        // The draw picks a with weight 1/101: about 30 of 3000.
        if (c.greedy)
            EXPECT_EQ(counts['a'], 0);
        else
            EXPECT_GT(counts['a'], 5);
        EXPECT_EQ(counts['a'] + counts['b'], 3000);
    }
    // A state the strategy never learned about, while training: an even draw, whatever the
    // listed values and the exploration threshold (a greedy choice would never wait there).
    for (uint64_t threshold : {uint64_t{0}, uint64_t{6}}) {
        SCOPED_TRACE(threshold);
        strategy.setDeterministic(false);
        strategy.explorationThreshold = threshold;
        strategy.ownCount = 5;
        auto counts = countDraws(e, 3000, [&] {
            strategy.chooseAction(candidates, 0, nan);
            return strategy.lastDecision();
        });
        EXPECT_GT(counts['a'], 1300);
        EXPECT_GT(counts['b'], 1300);
    }
}

TEST_F(Draws, ChoosingWaitingAmongSeveralIsRecorded)
{
    ActionCandidates candidates;
    candidates.list = e.list({{'a', 1, 0}, {'w', 3, 4}});
    strategy.setDeterministic(true);
    EXPECT_EQ(strategy.chooseAction(candidates, 0, 4).first, nullptr);
    EXPECT_TRUE(strategy.noDecision());
    EXPECT_EQ(strategy.lastDecision().value, 3);
    EXPECT_EQ(strategy.lastDecision().samples, 4u);
    strategy.clearDecision();
    EXPECT_FALSE(strategy.noDecision());
    // Equal values: the edge.
    candidates.list = e.list({{'w', 3, 0}, {'a', 3, 0}});
    EXPECT_EQ(strategy.chooseAction(candidates, 0, 6).first, &e.a);
    EXPECT_FALSE(strategy.noDecision());
    EXPECT_EQ(strategy.lastDecision().edge, &e.a);
}

// ---- nextMove and transitionWindow over a model -----------------------------------------

class OverModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(net.system, nullptr);
        strategy.setDeterministic(true);
    }
    Net net{strategy_base_testing::actions_model};
    FixedValueStrategy strategy{net.system};
};

TEST_F(OverModel, WaitingAloneIsAnsweredWithoutRecording)
{
    // In a only an uncontrollable edge leaves: the wait candidate alone.
    strategy.values[nullptr] = 5;
    auto state = net.concrete({"a", "q2"}, 1);
    EXPECT_EQ(strategy.nextMove(*state, 10), (std::pair<Edge*, double>{nullptr, 0.0}));
    EXPECT_FALSE(strategy.noDecision());
    EXPECT_EQ(strategy.lastDecision().value, 0.0);
}

TEST_F(OverModel, OneCandidateIsTheAnswerWhateverItsValue)
{
    // In the committed k only the edge k -> b is offered (time cannot pass: no waiting).
    Edge* edge = net.edge("P", "k", "b");
    strategy.values[edge] = -inf;
    strategy.totalWeight = -inf;
    strategy.setDeterministic(false);
    auto state = net.concrete({"k", "q"}, 1);
    EXPECT_EQ(strategy.nextMove(*state, 10), (std::pair<Edge*, double>{edge, 0.0}));
    EXPECT_EQ(strategy.lastDecision().edge, nullptr);
}

TEST_F(OverModel, NextMoveFollowsTheValues)
{
    // In h at x = 1 the edge and waiting are offered.
    Edge* edge = net.edge("P", "h", "b");
    auto state = net.concrete({"h", "q2"}, 1);
    strategy.values = {{edge, 2}, {nullptr, 2}};
    EXPECT_EQ(strategy.nextMove(*state, 10).first, edge);
    EXPECT_EQ(strategy.lastDecision().edge, edge);
    strategy.values[nullptr] = 3;
    EXPECT_EQ(strategy.nextMove(*state, 10).first, nullptr);
    EXPECT_TRUE(strategy.noDecision());
    EXPECT_EQ(strategy.lastDecision().value, 3);
}

// A run asks for a move due now (maxDelay 0) and, when there is none, for a move at any time.
// The second question after a wait has the wait as its answer, without a new draw: drawn
// again, an even draw between the edge and waiting waited in a quarter of the states (both
// draws had to wait), and the counts learned from the runs taught the edge. A question at any
// time that follows no such wait is decided afresh, and a new run forgets a pending answer.
TEST_F(OverModel, TheQuestionAfterAWaitIsAnsweredWithoutANewDraw)
{
    Edge* edge = net.edge("P", "h", "b");
    auto state = net.concrete({"h", "q2"}, 1);
    strategy.values = {{edge, 1}, {nullptr, 1}};
    strategy.totalWeight = 2;
    strategy.setDeterministic(false);
    const int pairs = 2000;
    int waits = 0;
    for (int i = 0; i < pairs; ++i) {
        if (strategy.nextMove(*state, 0).first != nullptr)
            continue;
        const int calls = strategy.evaluateCalls;
        ASSERT_EQ(strategy.nextMove(*state, inf).first, nullptr);
        EXPECT_EQ(strategy.evaluateCalls, calls);
        EXPECT_TRUE(strategy.noDecision());
        strategy.clearDecision();
        ++waits;
    }
    // Half of the pairs wait (binomial: four standard errors are 0.045).
    EXPECT_NEAR(static_cast<double>(waits) / pairs, 0.5, 0.045);

    // Questions at any time alone are each drawn: both answers come.
    int edges = 0;
    for (int i = 0; i < 200; ++i)
        edges += strategy.nextMove(*state, inf).first == edge ? 1 : 0;
    EXPECT_GT(edges, 0);
    EXPECT_LT(edges, 200);

    // A wait answered at the end of a run does not answer the next run's first question.
    strategy.values = {{edge, 1}, {nullptr, 3}};
    strategy.setDeterministic(true);
    ASSERT_EQ(strategy.nextMove(*state, 0).first, nullptr);
    strategy.resetRun();
    strategy.values = {{edge, 3}, {nullptr, 1}};
    EXPECT_EQ(strategy.nextMove(*state, inf).first, edge);
}

TEST_F(OverModel, TransitionWindowOpensForRankedAndUncontrollableTransitions)
{
    // In s: s -> b1 (value 5) is the best, s -> b2 (value 1) is not, s -u-> b3 is the
    // environment's.
    Edge* best = net.edge("P", "s", "b1");
    Edge* other = net.edge("P", "s", "b2");
    Edge* environment = net.edge("P", "s", "b3");
    strategy.values = {{best, 5}, {other, 1}};
    auto state = net.concrete({"s", "q2"}, 1);
    Edge* ranked[] = {best, nullptr};
    Edge* unranked[] = {other, nullptr};
    Edge* uncontrollable[] = {environment, nullptr};
    const auto w1 = strategy.transitionWindow(*state, Transition(ranked));
    EXPECT_TRUE(w1.valid);
    EXPECT_EQ(w1.first, largest);
    EXPECT_EQ(w1.lower, 0);
    EXPECT_EQ(w1.upper, 0);
    EXPECT_FALSE(strategy.transitionWindow(*state, Transition(unranked)).valid);
    const auto w3 = strategy.transitionWindow(*state, Transition(uncontrollable));
    EXPECT_TRUE(w3.valid);
    EXPECT_EQ(w3.first, largest);
    EXPECT_EQ(w3.lower, 0);
    EXPECT_EQ(w3.upper, largest);
}

TEST_F(OverModel, DelayLetsTimePassOnlyWhenWaitingIsAllowed)
{
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        strategy.allowSuccessor = allowed;
        strategy.restricted.clear();
        SymbolicState* state = net.symbolic({"t", "q2"}, 1, 1);
        dbm::fed_t expected = state->zone;
        if (allowed)
            expected.up();
        strategy.delay(*state);
        EXPECT_TRUE(strategy_base_testing::sameZone(state->zone, expected));
        ASSERT_EQ(strategy.restricted.size(), 1u);
        EXPECT_TRUE(strategy.restricted[0].isEmpty());
        state->release();
    }
}

TEST_F(OverModel, RefusesToServeAsUnderStrategy)
{
    auto state = net.concrete({"t", "q2"}, 1);
    double lower = 0, upper = 0;
    try {
        strategy.delayBounds(*state, nullptr, lower, upper);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "This type of strategy cannot be used in the `under` syntax of learning (minE, maxE, "
                               "minP, maxP) currently.");
    }
}

// ---- variables and copies -------------------------------------------------------------

TEST_F(OverModel, WithoutStateVariablesEveryStateHasTheKeyOne)
{
    strategy.setStateVariables({}, {});
    ASSERT_EQ(strategy.stateVariables.size(), 1u);
    auto first = net.concrete({"a", "q2"}, 1);
    auto second = net.concrete({"h", "q"}, 3);
    const StateKey one = strategy.readStateKey(*first).clone();
    const StateKey two = strategy.readStateKey(*second).clone();
    EXPECT_EQ(one.length, 1u);
    EXPECT_EQ(one.values[0], 1.0);
    EXPECT_TRUE(one == two);
}

TEST_F(OverModel, ZoneStableUnlessAVariableReadsAClock)
{
    const auto n = net.system->findVariable("n");
    const auto x = net.system->findVariable("x");
    strategy.setStateVariables({n}, {"n"});
    EXPECT_TRUE(strategy.isZoneStable());
    strategy.setStateVariables({x}, {"x"});
    EXPECT_FALSE(strategy.isZoneStable());
    strategy.setStateVariables({n}, {"n"});
    strategy.setPointVariables({n, x}, {"n", "x"});
    EXPECT_FALSE(strategy.isZoneStable());
}

TEST_F(OverModel, ReadsKeysAndPoints)
{
    const auto n = net.system->findVariable("n");
    const auto x = net.system->findVariable("x");
    strategy.setStateVariables({n}, {"n"});
    strategy.setPointVariables({x}, {"x"});
    auto state = net.concrete({"a", "q2"}, 2.5);
    const StateKey key = strategy.readStateKey(*state);
    EXPECT_EQ(key.length, 1u);
    EXPECT_EQ(key.values.get(), strategy.stateValues.get());  // a view of the buffer
    EXPECT_EQ(key.values[0], 0.0);
    strategy.readPoint(*state);
    EXPECT_EQ(strategy.pointValues[0], 2.5);
}

TEST_F(OverModel, CopiesTakeTheVariablesButNotTheDecisions)
{
    const auto n = net.system->findVariable("n");
    const auto x = net.system->findVariable("x");
    FixedValueStrategy source(net.system, nullptr, true);
    source.setStateVariables({n}, {"n"});
    source.setPointVariables({x}, {"x"});
    source.setDeterministic(true);
    source.explorationThreshold = 5;
    source.evaluationCount = 9;
    source.noChoice = true;
    source.goalSeen = true;
    const auto copy = source.copy();
    EXPECT_EQ(copy->stateVariables, source.stateVariables);
    EXPECT_EQ(copy->pointVariableNames, source.pointVariableNames);
    EXPECT_NE(copy->pointValues.get(), source.pointValues.get());
    EXPECT_NE(copy->stateValues.get(), source.stateValues.get());
    EXPECT_TRUE(copy->minimise);
    EXPECT_TRUE(copy->goalSeen);
    EXPECT_EQ(copy->system, net.system);
    EXPECT_FALSE(copy->deterministic);
    EXPECT_EQ(copy->explorationThreshold, 0u);
    EXPECT_EQ(copy->evaluationCount, 0u);
    EXPECT_FALSE(copy->noDecision());
}


/** A deterministic strategy that values P's self-loop a -> a above waiting. */
struct LoopAboveWaiting
{
    explicit LoopAboveWaiting(const Net& net): strategy(net.system), loop(net.edge("P", "a", "a"))
    {
        strategy.setDeterministic(true);
        strategy.values = {{loop, 5}, {nullptr, 1}};
    }
    FixedValueStrategy strategy;
    Edge* loop;
};

// A controllable self-loop open at every moment beside the environment's edge that opens at
// x = 1. Taking the loop changes nothing: the run is back in the very state at the same moment.
// Fault mended: a strategy valuing the loop above waiting (as learners do: the loop leads back
// to the state's own value at no cost) answered it again and again and time never passed. Asked
// again in the very state it answered the loop in, it waits; once the state has changed (time
// passed, or a new run) the loop is a candidate again, and where waiting is no candidate the
// loop stays.
TEST(SelfLoop, AnsweredAgainInTheVeryStateItWaits)
{
    Net net(R"(
clock x;
process P() {
    state a, c;
    commit c;
    init a;
    trans a -> a { }, a -u-> c { guard x >= 1; }, c -> c { };
}
system P;
)");
    ASSERT_NE(net.system, nullptr);
    LoopAboveWaiting valued(net);
    FixedValueStrategy& strategy = valued.strategy;
    Edge* loop = valued.loop;
    auto state = net.concrete({"a"}, 0);
    EXPECT_EQ(strategy.nextMove(*state, 0).first, loop);
    EXPECT_EQ(strategy.nextMove(*state, 0).first, nullptr);  // the same state: wait
    EXPECT_EQ(strategy.nextMove(*state, inf).first, nullptr);
    EXPECT_EQ(strategy.nextMove(*state, 0).first, loop);     // after the wait: the loop again
    state->clockValues()[net.clock("x")] = 0.5;               // time passed since the loop
    EXPECT_EQ(strategy.nextMove(*state, 0).first, loop);
    strategy.resetRun();
    EXPECT_EQ(strategy.nextMove(*state, 0).first, loop);
    // In the committed c time cannot pass: the loop is the only candidate, every time.
    Edge* stuck = net.edge("P", "c", "c");
    auto committed = net.concrete({"c"}, 0);
    EXPECT_EQ(strategy.nextMove(*committed, 0).first, stuck);
    EXPECT_EQ(strategy.nextMove(*committed, 0).first, stuck);
}

// The state a loop was answered in is told by its locations and variables as well as by its
// clocks: at the same clock values in another discrete state the loop is a candidate again, and
// only the very state gives way to waiting (a candidate there: Q's edges open at x = 1).
TEST(SelfLoop, AtTheSameClocksInAnotherDiscreteStateTheLoopStays)
{
    Net net(R"(
clock x;
process P() {
    state a;
    init a;
    trans a -> a { };
}
process Q() {
    state q0, q1;
    init q0;
    trans q0 -u-> q1 { guard x >= 1; }, q1 -u-> q0 { guard x >= 1; };
}
system P, Q;
)");
    ASSERT_NE(net.system, nullptr);
    LoopAboveWaiting valued(net);
    FixedValueStrategy& strategy = valued.strategy;
    Edge* loop = valued.loop;
    auto first = net.concrete({"a", "q0"}, 0);
    auto second = net.concrete({"a", "q1"}, 0);
    EXPECT_EQ(strategy.nextMove(*first, 0).first, loop);
    EXPECT_EQ(strategy.nextMove(*second, 0).first, loop);     // Q is elsewhere: another state
    EXPECT_EQ(strategy.nextMove(*second, 0).first, nullptr);  // the very state: wait
}

// ---- zero-time cycles of the strategy's own moves -------------------------------------

// A cycle a -> b -> a of the controller's own edges, each open at every moment, beside b's
// other edge b -> c into the committed c (whose one edge goes back to a) and the
// environment's edge a -> d from x = 1 (waiting is a choice in a, and only there: b is urgent
// and c committed, so time cannot pass in either). Going round changes only the location:
// the run is back in the state it left at the same moment. Fault mended: only a self-loop
// asked about again was told apart, so a strategy valuing a -> b and b -> a above waiting went
// round for ever. The run tells the strategy each move it takes (moveTaken); in a state met
// again at the same moment the edges taken from it are left out: a waits, b takes b -> c. Where
// every choice of a state was taken from it already (b once both its edges were, c with its one
// edge) the whole list stays. A question asked again without a move taken is no return; a state
// that differs in a variable, a new moment or a new run start afresh. Each row asks in order on
// one strategy; `take` tells the strategy the run took the answer.
TEST(ZeroTimeCycle, EdgesTakenFromAStateMetAgainAtTheSameMomentGiveWay)
{
    Net net(R"(
clock x;
int v;
process P() {
    state a, b, c, d;
    urgent b;
    commit c;
    init a;
    trans a -> b { }, b -> a { }, b -> c { }, c -> a { }, a -u-> d { guard x >= 1; };
}
system P;
)");
    ASSERT_NE(net.system, nullptr);
    FixedValueStrategy strategy(net.system);
    strategy.setDeterministic(true);
    Edge* ab = net.edge("P", "a", "b");
    Edge* ba = net.edge("P", "b", "a");
    Edge* bc = net.edge("P", "b", "c");
    Edge* ca = net.edge("P", "c", "a");
    strategy.values = {{ab, 5}, {ba, 5}, {bc, 3}, {nullptr, 1}};
    const size_t v = sim_testing::intSlotOf(*net.system, "v");
    const struct
    {
        const char* location;
        double time;   // every clock, `#time` among them
        int32_t value; // of v
        bool newRun;   // resetRun before asking
        bool take;     // the run takes the answer
        const Edge* expected;
        const char* why;
    } rows[] = {
        {"a", 0, 0, false, true, ab, "the best edge"},
        {"b", 0, 0, false, true, ba, "the best edge"},
        {"a", 0, 0, false, false, nullptr, "back in a at the same moment: a -> b gives way to waiting"},
        {"a", 0, 0, false, false, nullptr, "still the same moment"},
        {"b", 0, 0, false, true, bc, "back in b: b -> a gives way to b's other edge"},
        {"c", 0, 0, false, true, ca, "c's only edge"},
        {"a", 0, 0, false, false, nullptr, "a again: waiting"},
        {"b", 0, 0, false, false, ba, "every edge of b was taken from it: the whole list, the best first"},
        {"c", 0, 0, false, false, ca, "c's only edge, taken before: it stays"},
        {"a", 0, 1, false, false, ab, "v differs: another state"},
        {"a", 0.5, 0, false, false, ab, "time passed: a new moment"},
        {"a", 0.5, 0, false, true, ab, "asked again without a move taken: no return"},
        {"b", 0.5, 0, false, true, ba, "b -> a was taken at the last moment, not at this one"},
        {"a", 0.5, 0, false, false, nullptr, "back in a at this moment: waiting"},
        {"a", 0.5, 0, true, false, ab, "a new run"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.location) + " at " + std::to_string(row.time) + ", v = " +
                     std::to_string(row.value) + ": " + row.why);
        if (row.newRun)
            strategy.resetRun();
        auto state = net.concrete({row.location}, row.time);
        state->intValues[v] = row.value;
        const Edge* answer = strategy.nextMove(*state, 0).first;
        EXPECT_EQ(actionText(answer), actionText(row.expected));
        if (row.take && answer != nullptr)
            strategy.moveTaken(*state, *answer);
    }
}

/** Of `runs` runs of `bound` time units from the initial state under the strategy (the generator
 * seeded with `seed`), how many set the variable goal; a run that throws counts as a failure of
 * the test. */
int runsReachingGoal(const Net& net, const std::shared_ptr<FixedValueStrategy>& strategy, uint32_t seed,
                     int32_t bound, int runs)
{
    base::RandomGenerator::setSeed(seed);
    StatisticalParameters params;
    TraceGenerator generator(*net.system, params);
    generator.strategy = strategy;
    smc::RunObserver observer(net.system->shared_from_this(), nullptr, net.system->findVariable("goal"), bound,
                              smc::no_step_bound);
    const auto initial = ConcreteState::makeInitial(*net.system);
    int reached = 0;
    for (int i = 0; i < runs; ++i) {
        EXPECT_NO_THROW(simulation::generateRun(generator, *initial, observer)) << "run " << i;
        reached += observer.reached ? 1 : 0;
    }
    return reached;
}

// Runs under a strategy that values both edges of the cycle a -> b -> a (and a's loop that
// resets y) above waiting: a (invariant y <= 4, exit rate 1) has the environment's edge to g
// from x = 2, b (exit rate 2) the environment's edge to g from x = 3, and b -> a is open while
// x <= 1. Fault mended: the runs went round a -> b -> a at x = 0 until the Zeno guard stopped
// them ("Probably Zeno behavior"). Derived by hand: any run that lets time pass is in a or b
// from time 3 on, where an environment edge to g races at rate 1 or more (the strategy's moves
// make the race draw its memoryless delay afresh), so it misses g by time 10 with probability
// at most e^-7 (below 0.001): of 200 runs, 10 or more miss with odds below 1e-12.
TEST(ZeroTimeCycle, RunsUnderAStrategyValuingTheCycleLetTimePass)
{
    Net net(R"(
clock x, y;
int goal;
process P() {
    state a { y <= 4 ; 1 }, b { ; 2 }, g { ; 1 };
    init a;
    trans a -> a { assign y = 0; }, a -> b { }, b -> a { guard x <= 1; },
          a -u-> g { guard x >= 2; assign goal = 1; }, b -u-> g { guard x >= 3; assign goal = 1; };
}
system P;
)");
    ASSERT_NE(net.system, nullptr);
    auto strategy = std::make_shared<FixedValueStrategy>(net.system);
    strategy->setDeterministic(true);
    strategy->values = {{net.edge("P", "a", "a"), 5}, {net.edge("P", "a", "b"), 5}, {net.edge("P", "b", "a"), 5},
                        {nullptr, 1}};
    EXPECT_GT(runsReachingGoal(net, strategy, 3, 10, 200), 190);
}

}  // namespace

namespace {

// ---- a wait that can only end the run ----------------------------------------------------

/** P in a: A -> A (x <= 2) and A -> B (x > 2, sets goal), both the controller's, no invariant,
 * x never reset (tests/models/learning/loop_closes_as_edge_opens.xml). The other locations change
 * one thing each: e has the invariant x <= 10, n an environment edge from x >= 5, d only the
 * loop. */
const char* const wait_end_model = R"(
clock x;
int goal;
process P() {
    state a, b, e { x <= 10 }, n, d;
    init a;
    trans a -> a { guard x <= 2; }, a -> b { guard x > 2; assign goal = 1; },
          e -> e { guard x <= 2; }, e -> b { guard x > 2; assign goal = 1; },
          n -> n { guard x <= 2; }, n -> b { guard x > 2; assign goal = 1; }, n -u-> b { guard x >= 5; },
          d -> d { guard x <= 2; };
}
system P;
)";

// The candidates a decision is made among, after the rule for a wait that lasts to the end of
// the run. Each case derived by hand: a wait ends the run only where nothing can happen while
// time passes (no controllable edge opens, no environment edge, no invariant) and the goal
// (the variable goal, set only by A -> B) cannot begin to hold on the way. Then a strategy whose
// runs seek the goal leaves the wait out while a move is left, and one that keeps away from it
// (minPr) takes only the wait. Fault mended: the wait stayed a choice valued as the waits
// elsewhere in A that led on to A -> B, and maxE took it at x = 2 + 1e-9, never reaching B.
TEST(WaitThatEndsTheRun, IsJudgedByThatEnd)
{
    Net net(wait_end_model);
    ASSERT_NE(net.system, nullptr);
    enum class Goal { Reach, Avoid, None, Clock };
    struct Case
    {
        const char* name;
        const char* p;
        double x;
        Goal goal;
        size_t moves;  ///< moves the run took at this moment
        bool endsRun;
        const char* expected;
    };
    const size_t many = AbstractLearningStrategy::moment_limit;
    const Case cases[] = {
        {"as A -> B opens: a wait past it lasts to the bound", "a", 2 + 1e-9, Goal::Reach, 0, true, "P.a->a P.a->b"},
        {"the same, the runs keep away from the goal", "a", 2 + 1e-9, Goal::Avoid, 0, true, "wait"},
        {"the same after a chain of moves at one moment", "a", 2 + 1e-9, Goal::Reach, many, true,
         "P.a->a P.a->b wait"},
        {"A -> B opens later: waiting leads on", "a", 1, Goal::Reach, 0, false, "P.a->a wait"},
        {"past the loop's end", "a", 3, Goal::Reach, 0, true, "P.a->b"},
        {"an invariant ends the wait", "e", 3, Goal::Reach, 0, false, "P.e->b wait"},
        {"the environment can move", "n", 3, Goal::Reach, 0, false, "P.n->b wait"},
        {"waiting is all that is left", "d", 3, Goal::Reach, 0, true, "wait"},
        {"no goal known", "a", 3, Goal::None, 0, false, "P.a->b wait"},
        {"a goal that reads a clock may begin to hold", "a", 3, Goal::Clock, 0, false, "P.a->b wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedValueStrategy strategy(net.system);
        if (c.goal == Goal::Reach || c.goal == Goal::Avoid)
            strategy.objectiveGoal = net.system->findVariable("goal");
        if (c.goal == Goal::Clock)
            strategy.objectiveGoal = net.system->findVariable("x");
        strategy.avoidsGoal = c.goal == Goal::Avoid;
        auto state = net.concrete({c.p}, c.x);
        ActionCandidates candidates = evaluateStrategyActions(strategy, *state);
        EXPECT_EQ(candidates.waitEndsRun, c.endsRun);
        strategy.settleWaitThatEndsRun(candidates, c.moves);
        EXPECT_EQ(candidatesText(candidates), c.expected);
    }
}

// Runs of 8 time units from A under a strategy that values waiting above both edges (3 against
// 0: what model learning made of the waits at x = 0 and x = 2 that led on to A -> B). The run is
// asked at x = 0 (loop or wait), at x = 2 (x > 2 opens a strict bound's margin later), and at
// x = 2 + 1e-9, where A -> B is open and a wait lasts to the bound. Seeking the goal, every run
// takes A -> B there (it waited there in every run before the mend: none reached the goal).
// Keeping away from it (minPr) with A -> B valued above waiting, every run waits there to the
// bound (it took A -> B in every run before). The learned strategy and the training runs decide
// through the same nextMove, so both hold while learning too.
TEST(WaitThatEndsTheRun, DecidesTheRuns)
{
    Net net(wait_end_model);
    ASSERT_NE(net.system, nullptr);
    Edge* loop = net.edge("P", "a", "a");
    Edge* toB = net.edge("P", "a", "b");
    for (const bool avoid : {false, true}) {
        SCOPED_TRACE(avoid ? "keeps away from the goal" : "seeks the goal");
        auto strategy = std::make_shared<FixedValueStrategy>(net.system);
        strategy->setDeterministic(true);
        strategy->objectiveGoal = net.system->findVariable("goal");
        strategy->avoidsGoal = avoid;
        strategy->values = avoid ? std::map<const Edge*, double>{{loop, 0}, {toB, 5}, {nullptr, 0}}
                                 : std::map<const Edge*, double>{{loop, 0}, {toB, 0}, {nullptr, 3}};
        EXPECT_EQ(runsReachingGoal(net, strategy, 5, 8, 50), avoid ? 0 : 50);
    }
}

}  // namespace
