// The controller's candidate actions in concrete and symbolic states, the delay
// window of one action and the reading of a strategy's variables. Each case of
// the candidate tables names a location of P in actions_model (see the helper
// header), where Q idles unless the case says otherwise; the expected lists
// follow from the candidate rules by hand, written next to each case.

#include "learning/strategy_base_test_util.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using strategy_base_testing::candidatesText;
using strategy_base_testing::FixedValueStrategy;
using strategy_base_testing::Net;
using strategy_base_testing::UnderStub;

constexpr double candidatesInfinity = std::numeric_limits<double>::infinity();

struct ConcreteCase
{
    const char* name;
    const char* p;      ///< location of P
    const char* q;      ///< location of Q
    double x;           ///< value of every clock
    const char* expected;
};

// Fault mended: waiting used to be refused in every state whose invariants are not all
// constant true (h and w lost their wait candidate). Now it is offered when the invariants
// leave a positive delay: x <= 5 at x = 1 leaves 4; at x = 5 nothing.
const ConcreteCase concrete_cases[] = {
    // No controllable edge: the list is empty, so waiting is considered, and time can pass.
    {"only uncontrollable edges", "a", "q2", 1, "wait"},
    {"no edge at all", "b", "q2", 1, "wait"},
    {"invariant leaves time: edge and wait", "h", "q2", 1, "P.h->b wait"},
    {"invariant at its bound: edge alone", "h", "q2", 5, "P.h->b"},
    // The guard x >= 7 is false at x = 1 (the concrete guard includes its clock part).
    {"disabled edge under an invariant that leaves time", "w", "q2", 1, "wait"},
    {"disabled edge at the invariant's bound", "w", "q2", 5, ""},
    // Fault mended: trivial invariants and an offered edge used to leave waiting out despite
    // the environment's edge racing beside it, so a controllable edge open at every moment
    // (a self-loop, say) was the only choice and time never passed. Waiting lets the
    // environment's edge fire: it is offered.
    {"trivial invariants", "t", "q2", 1, "P.t->b wait"},
    {"trivial invariants, the offered edge is another process's", "a", "q", 1, "Q.q->q1 wait"},
    // An open edge and a closed one that opens at x = 7, no environment edge: waiting lets the
    // closed one open, so it is offered (it used to be left out).
    {"open edge, closed edge opening later", "o", "q2", 1, "P.o->b wait"},
    // An offered send on an urgent channel: never waiting.
    {"urgent send offered", "s", "q2", 1, "P.s->b1 P.s->b2"},
    {"plain send offered", "s2", "q2", 1, "P.s2->b2 wait"},
    // A receiver is not the controller's move: nothing listed, so waiting.
    {"receiver", "r", "q2", 1, "wait"},
    {"clock guard not met", "g", "q2", 1, "wait"},
    // Committed: only edges of processes in committed locations, never waiting.
    {"committed location", "k", "q", 1, "P.k->b"},
};

TEST(ConcreteCandidates, FollowTheRulesOfEachSituation)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    for (const ConcreteCase& c : concrete_cases) {
        SCOPED_TRACE(c.name);
        FixedValueStrategy strategy(net.system);
        auto state = net.concrete({c.p, c.q}, c.x);
        const ActionCandidates candidates = evaluateStrategyActions(strategy, *state);
        EXPECT_EQ(candidatesText(candidates), c.expected);
        bool edgeListed = false;
        for (const ActionCandidate& a : candidates.list) {
            edgeListed = edgeListed || a.edge != nullptr;
            EXPECT_EQ(a.value, 1.0);
            EXPECT_EQ(a.delay, 0.0);
            EXPECT_EQ(a.samples, 0u);
        }
        // An edge's window is [0, +infinity), closed at 0 in a committed or urgent location.
        EXPECT_EQ(candidates.maxUpper, edgeListed && !state->hasUrgentLocation() ? candidatesInfinity : 0.0);
    }
}

// A concrete check that meets a non-strict bound within rounding puts the clock onto the bound.
// The candidates are a question: every guard is read on the clocks as they are, whatever the
// order of the edges, and the state keeps its clocks. Fault mended: in A at x = 2 + 1e-9 (where
// a run asks again as x > 2 opens), the loop's guard x <= 2, read first, put x back onto 2, and
// A -> B (x > 2) was missed; the run never asked again, no learning run reached B, and every
// learning query but minPr answered F on that model. At x = 1 - 2e-11 the guard x >= 1 read
// first put x forward onto 1 and closed x < 1 (read second) in the same way.
TEST(ConcreteCandidates, ReadEveryGuardOnTheClocksAsTheyAre)
{
    struct Case
    {
        const char* name;
        const char* edges;  ///< the edges of P from A, in the model's order
        double x;
        const char* expected;
    };
    const Case cases[] = {
        {"upper bound within rounding read first", "a -> a { guard x <= 2; }, a -> b { guard x > 2; }", 2 + 1e-9,
         "P.a->a P.a->b wait"},
        {"upper bound within rounding read last", "a -> b { guard x > 2; }, a -> a { guard x <= 2; }", 2 + 1e-9,
         "P.a->b P.a->a wait"},
        {"lower bound within rounding read first", "a -> b { guard x >= 1; }, a -> c { guard x < 1; }", 1 - 2e-11,
         "P.a->b P.a->c wait"},
        {"lower bound within rounding read last", "a -> c { guard x < 1; }, a -> b { guard x >= 1; }", 1 - 2e-11,
         "P.a->c P.a->b wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net net(std::string("clock x;\nprocess P() {\n    state a, b, c;\n    init a;\n    trans ") + c.edges +
                ";\n}\nsystem P;\n");
        ASSERT_NE(net.system, nullptr);
        FixedValueStrategy strategy(net.system);
        auto state = net.concrete({"a"}, c.x);
        const size_t x = net.clock("x");
        EXPECT_EQ(candidatesText(evaluateStrategyActions(strategy, *state)), c.expected);
        EXPECT_EQ(state->clockValues()[x], c.x);
    }
}

TEST(ConcreteCandidates, RecordTheChannelOfEachEdge)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    FixedValueStrategy strategy(net.system);
    auto state = net.concrete({"s", "q2"}, 0);
    const ActionCandidates candidates = evaluateStrategyActions(strategy, *state);
    ASSERT_EQ(candidates.list.size(), 2u);
    // u is declared first (id 1), c second (id 2).
    EXPECT_EQ(candidates.list[0].channel, 1);
    EXPECT_EQ(candidates.list[1].channel, 2);
}

struct UnderCase
{
    const char* name;
    const char* p;
    bool goal;
    double lower;                       ///< lower end of the windows the under-strategy gives
    std::vector<const char*> closed;    ///< targets of P's edges whose window is closed
    const char* expected;
};

const UnderCase under_cases[] = {
    // The urgent send is not offered (closed window) but still forbids waiting.
    {"closed urgent send", "s", false, 0, {"b1", "b2"}, ""},
    {"closed urgent send, open plain send", "s", false, 0, {"b1"}, "P.s->b2"},
    {"closed plain send", "s2", false, 0, {"b2"}, "wait"},
    // Windows that open only later are not offered now; waiting is.
    {"windows open later", "t", false, 2, {}, "wait"},
    // Past the goal every enabled controllable edge is offered, whatever the windows.
    {"goal reached", "s", true, 0, {"b1", "b2"}, "P.s->b1 P.s->b2"},
};

TEST(ConcreteCandidates, FollowTheWindowsOfTheUnderStrategy)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    for (const UnderCase& c : under_cases) {
        SCOPED_TRACE(c.name);
        auto under = std::make_shared<UnderStub>();
        under->goal = c.goal;
        under->lower = c.lower;
        for (const char* target : c.closed)
            under->closed.push_back(net.edge("P", c.p, target));
        FixedValueStrategy strategy(net.system, under);
        auto state = net.concrete({c.p, "q2"}, 1);
        EXPECT_EQ(candidatesText(evaluateStrategyActions(strategy, *state)), c.expected);
        EXPECT_EQ(strategy.goalSeen, c.goal);
    }
}

struct SymbolicCase
{
    const char* name;
    const char* p;
    const char* q;
    const char* expected;
};

// Zone: x in [0, 3].
const SymbolicCase symbolic_cases[] = {
    // No controllable edge: the strategy has no move to offer, so waiting is its one
    // candidate, as in a concrete state. Fault mended: the list was empty here, so time never
    // passed under a learned strategy where only the environment could move.
    {"only uncontrollable edges", "a", "q2", "wait"},
    // No edge at all (b and q2 have none): time passes as the model lets it.
    {"no edge at all", "b", "q2", "wait"},
    // Tried but not listed (clock guard never met in the zone, receiver): waiting.
    {"clock guard not met in the zone", "g", "q2", "wait"},
    {"disabled by its clock guard under an invariant", "w", "q2", "wait"},
    {"receiver", "r", "q2", "wait"},
    {"invariant, edge and uncontrollable edge", "h", "q2", "P.h->b wait"},
    {"trivial invariants, environment's edge racing", "t", "q2", "P.t->b wait"},
    // The clock guard x >= 7 is never met in the zone: the edge is closed, waiting may open it.
    {"open edge, closed edge opening later", "o", "q2", "P.o->b wait"},
    {"urgent send listed", "s", "q2", "P.s->b1 P.s->b2"},
    {"plain send listed, trivial invariants", "s2", "q2", "P.s2->b2 wait"},
    {"committed location", "k", "q", "P.k->b"},
};

TEST(SymbolicCandidates, FollowTheRulesOfEachSituation)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    for (const SymbolicCase& c : symbolic_cases) {
        SCOPED_TRACE(c.name);
        FixedValueStrategy strategy(net.system);
        SymbolicState* state = net.symbolic({c.p, c.q}, 0, 3);
        const dbm::fed_t before = state->zone;
        const ActionCandidates candidates = evaluateStrategyActions(strategy, *state);
        EXPECT_EQ(candidatesText(candidates), c.expected);
        const bool edgeListed = !candidates.list.empty() && candidates.list.front().edge != nullptr;
        EXPECT_EQ(candidates.maxUpper, edgeListed ? candidatesInfinity : 0.0);
        // Judging guards leaves the zone as it was.
        EXPECT_TRUE(strategy_base_testing::sameZone(state->zone, before));
        state->release();
    }
}

TEST(SymbolicCandidates, RefuseAnUnderStrategyBeforeExaminingAnyEdge)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    // In z the guard divides by n = 0: examining the edge fails.
    FixedValueStrategy plain(net.system);
    SymbolicState* state = net.symbolic({"z", "q2"}, 0, 3);
    EXPECT_ANY_THROW(evaluateStrategyActions(plain, *state));

    FixedValueStrategy layered(net.system, std::make_shared<UnderStub>());
    try {
        evaluateStrategyActions(layered, *state);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Verification of multi-level strategies not supported.");
    }
    double lower = 7, upper = 8;
    EXPECT_THROW(actionWindow(layered, *state, nullptr, lower, upper), Bug);
    state->release();
}

TEST(SymbolicActionWindow, JudgesWithoutChangingZoneOrWindow)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    FixedValueStrategy strategy(net.system);
    SymbolicState* state = net.symbolic({"g", "q2"}, 0, 12);
    const dbm::fed_t before = state->zone;
    double lower = 7, upper = 8;
    // x >= 10 can be met in [0, 12] (the zone is not narrowed to it), not in [0, 3].
    EXPECT_TRUE(actionWindow(strategy, *state, net.edge("P", "g", "b"), lower, upper));
    EXPECT_TRUE(strategy_base_testing::sameZone(state->zone, before));
    EXPECT_EQ(lower, 7);
    EXPECT_EQ(upper, 8);
    state->release();
    state = net.symbolic({"g", "q2"}, 0, 3);
    EXPECT_FALSE(actionWindow(strategy, *state, net.edge("P", "g", "b"), lower, upper));
    EXPECT_TRUE(actionWindow(strategy, *state, nullptr, lower, upper));
    state->release();
    // Waiting: not from a committed location, nor while an urgent synchronisation is
    // enabled (P can send on u in s, Q receives it in q1).
    state = net.symbolic({"k", "q2"}, 0, 3);
    EXPECT_FALSE(actionWindow(strategy, *state, nullptr, lower, upper));
    state->release();
    state = net.symbolic({"s", "q1"}, 0, 3);
    EXPECT_FALSE(actionWindow(strategy, *state, nullptr, lower, upper));
    state->release();
}

TEST(ConcreteActionWindow, WaitingFollowsTheInvariantsAndUrgency)
{
    Net net(strategy_base_testing::actions_model);
    ASSERT_NE(net.system, nullptr);
    FixedValueStrategy strategy(net.system);
    struct Case
    {
        const char* p;
        double x;
        bool waits;
    } cases[] = {
        {"t", 1, true},    // trivial invariants
        {"h", 1, true},    // x <= 5 leaves 4
        {"h", 4.5, true},  // leaves 0.5
        {"h", 5, false},   // on the bound
        {"k", 1, false},   // committed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p) + " x=" + std::to_string(c.x));
        auto state = net.concrete({c.p, "q2"}, c.x);
        double lower = 0, upper = 0;
        EXPECT_EQ(actionWindow(strategy, *state, nullptr, lower, upper), c.waits);
    }
}

TEST(ConcreteActionWindow, WaitingUnderInvariantsFollowsTheClockRates)
{
    // In a the clock x is stopped, so x <= 5 holds for ever even at 5; in b it runs at
    // rate 2, so at 4 it reaches 5 after 0.5.
    Net net(R"(
clock x;
process P() { state a { x <= 5 && x' == 0 }, b { x <= 5 && x' == 2 }; init a; }
system P;
)");
    ASSERT_NE(net.system, nullptr);
    FixedValueStrategy strategy(net.system);
    struct Case
    {
        const char* p;
        double x;
        bool waits;
    } cases[] = {{"a", 5, true}, {"b", 4, true}, {"b", 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p) + " x=" + std::to_string(c.x));
        auto state = net.concrete({c.p}, c.x);
        double lower = 0, upper = 0;
        EXPECT_EQ(actionWindow(strategy, *state, nullptr, lower, upper), c.waits);
    }
}

// A double variable given as itself used to be read as its truncated integer (2 for 2.25).
TEST(ReadVariables, ReadsDoublesClocksAndIntegers)
{
    Net net(R"(
clock x;
int n = 3;
double d = 2.25;
process P() { state a; init a; }
system P;
)");
    ASSERT_NE(net.system, nullptr);
    const std::vector<std::shared_ptr<Expression>> expressions = {
        net.system->findVariable("d"), net.system->findVariable("x"), net.system->findVariable("n")};
    auto state = net.concrete({"a"}, 1.5);
    double values[3] = {-1, -1, -1};
    readVariables(*state, expressions, values);
    EXPECT_EQ(values[0], 2.25);
    EXPECT_EQ(values[1], 1.5);
    EXPECT_EQ(values[2], 3.0);

    // A symbolic state reads integers but has no clock values.
    SymbolicState* symbolic = net.symbolic({"a"}, 0, 1);
    double integer = -1;
    readVariables(*symbolic, {net.system->findVariable("n")}, &integer);
    EXPECT_EQ(integer, 3.0);
    try {
        readVariables(*symbolic, {net.system->findVariable("x")}, &integer);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Clock value is not available in symbolic state");
    }
    symbolic->release();
}

// A reader decides once how each expression of its list is read; a list that changes under
// it (other expressions at the same places) must be decided afresh. Here the clock x has clock
// index 1 and n holds 1: were n read with x's decision it would answer x's value 1.5.
TEST(ReadVariables, AReaderKeepsItsDecisionsInStepWithTheList)
{
    Net net(R"(
clock x;
int n = 1;
double d = 2.25;
process P() { state a; init a; }
system P;
)");
    ASSERT_NE(net.system, nullptr);
    const auto d = net.system->findVariable("d");
    const auto x = net.system->findVariable("x");
    const auto n = net.system->findVariable("n");
    auto state = net.concrete({"a"}, 1.5);
    VariableReader reader;
    struct Case {
        std::vector<std::shared_ptr<Expression>> list;
        std::vector<double> expected;
    } cases[] = {
        {{d, x, n}, {2.25, 1.5, 1.0}},
        {{d, x, n}, {2.25, 1.5, 1.0}},  // read again with the decisions kept
        {{n, d, x}, {1.0, 2.25, 1.5}},  // every place changed
        {{x}, {1.5}},                   // shorter
        {{n}, {1.0}},                   // same length, other kind
        {{n, x, d, d}, {1.0, 1.5, 2.25, 2.25}},  // longer
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        std::vector<double> values(cases[c].list.size(), -1);
        reader.read(*state, cases[c].list, values.data());
        EXPECT_EQ(values, cases[c].expected);
    }

    // Symbolic states read integers through the reader too.
    SymbolicState* symbolic = net.symbolic({"a"}, 0, 1);
    double integer = -1;
    reader.read(*symbolic, {n}, &integer);
    EXPECT_EQ(integer, 1.0);
    symbolic->release();
}

}  // namespace
