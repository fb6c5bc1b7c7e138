// The combination of per-edge windows into transitions, with hand-made
// windows on the edges of small compiled models: window list operations
// (checked against membership of grid points), broadcast receiver
// combinations (checked against the set of receivers enabled at each grid
// point), binary pairs, the committed rule, urgency, gantt values.

#include "simulation/enabled_intervals.h"

#include "model/network/location.h"
#include "model/network/process.h"
#include "model/strategy_interface.h"
#include "pipeline/stages/stages_test_util.h"
#include "simulation/errors.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// below and above take the same nextafter step as subtractWindows, which lets the tests state the
// cut ends exactly instead of within a tolerance.
double below(double x) { return std::nextafter(x, -inf); }
double above(double x) { return std::nextafter(x, inf); }

// A plain scan with both ends included. It shares no code with the window operations, so it can
// serve as an independent reference for them.
bool contains(const TimeWindows& w, double p)
{
    for (const TimeWindow& x : w)
        if (x.start <= p && p <= x.finish)
            return true;
    return false;
}

// The comparison between neighbours is strict: windows that share an end point fail, while a gap
// of a single double step passes.
void expectSortedDisjoint(const TimeWindows& w)
{
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_LE(w[i].start, w[i].finish) << i;
        if (i > 0) {
            EXPECT_LT(w[i - 1].finish, w[i].start) << i;
        }
    }
}

/** Random sorted disjoint windows with ends on the grid 0, 0.5, ..., 10 (points included,
 * sometimes an unbounded last window). */
TimeWindows randomWindows(std::mt19937& rng)
{
    // Works in half units, so 20 stands for the delay 10. A step of 0 between start and end gives
    // a one-point window, and a count of 0 an empty list.
    std::uniform_int_distribution<int> count(0, 4), step(0, 4);
    TimeWindows out;
    int at = step(rng);
    for (int k = count(rng); k > 0 && at <= 20; --k) {
        const int end = at + step(rng);
        if (end > 20)
            break;
        out.push_back({at / 2.0, end / 2.0});
        // The extra 1 keeps a gap of at least 0.5 between windows. After one that ends at 6 (delay
        // 3) the next starts at 7 (delay 3.5) or later, so the list is disjoint.
        at = end + 1 + step(rng);
    }
    // Just the last window may become unbounded; an earlier one would swallow its successors.
    if (!out.empty() && std::uniform_int_distribution<int>(0, 5)(rng) == 0)
        out.back().finish = inf;
    return out;
}

// Checks the results point by point against the definition of intersection and difference. The
// generator has a fixed seed and the trace names the round, so a failing round can be found again.
TEST(WindowLists, IntersectionAndDifferenceAgreeWithPointMembership)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        const TimeWindows a = randomWindows(rng), b = randomWindows(rng);
        SCOPED_TRACE(testing::Message() << "round " << round << " seed 7");
        const TimeWindows both = intersectWindows(a, b), only = subtractWindows(a, b);
        expectSortedDisjoint(both);
        expectSortedDisjoint(only);
        EXPECT_EQ(windowsMeet(a, b), !both.empty());
        // Quarter steps from -0.25 to 11 hit the window ends, which lie on halves, as well as
        // points strictly between them and points outside the range. The one-double offsets of
        // subtractWindows fall between these points, so membership has to agree exactly.
        for (int g = -1; g <= 44; ++g) {
            const double p = g / 4.0;
            EXPECT_EQ(contains(both, p), contains(a, p) && contains(b, p)) << p;
            EXPECT_EQ(contains(only, p), contains(a, p) && !contains(b, p)) << p;
        }
        // Far beyond the grid just an unbounded window can hold the point, so this checks the
        // infinite tails.
        EXPECT_EQ(contains(only, 1e300), contains(a, 1e300) && !contains(b, 1e300));
    }
}

// Complements the random test, whose quarter grid could not tell a remainder that ends just below
// 2 from one that ends at 1.9. Here the ends are compared as exact doubles.
TEST(WindowLists, DifferenceKeepsTheNeighbouringDoubles)
{
    struct Case
    {
        const char* name;
        TimeWindows a, b, expected;
    };
    // In the last case the cut ends at the double before 1. The step above it is 1 itself, so
    // exactly the point [1,1] remains. The unbounded cut shows that no piece is made above
    // infinity.
    const Case cases[] = {
        {"hole in the middle", {{0, 10}}, {{2, 4}}, {{0, below(2)}, {above(4), 10}}},
        {"point removed", {{0, 10}}, {{3, 3}}, {{0, below(3)}, {above(3), 10}}},
        {"cut at the start", {{2, 10}}, {{0, 2}}, {{above(2), 10}}},
        {"cut at the end", {{2, 10}}, {{10, 12}}, {{2, below(10)}}},
        {"unbounded cut leaves nothing above", {{0, inf}}, {{5, inf}}, {{0, below(5)}}},
        {"finite cut of an unbounded window", {{0, inf}}, {{5, 6}}, {{0, below(5)}, {above(6), inf}}},
        {"two cuts in one window", {{0, 10}}, {{1, 2}, {4, 5}}, {{0, below(1)}, {above(2), below(4)}, {above(5), 10}}},
        {"one cut across two windows", {{0, 3}, {5, 8}}, {{2, 6}}, {{0, below(2)}, {above(6), 8}}},
        {"nothing left", {{1, 2}}, {{0, 5}}, {}},
        {"a point survives next to a cut", {{0, 1}}, {{0, below(1)}}, {{1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subtractWindows(c.a, c.b), c.expected);
    }
}

TEST(WindowLists, IntersectionKeepsPointsAndAdvancesOnEqualEnds)
{
    EXPECT_EQ(intersectWindows({{0, 2}, {4, 6}}, {{2, 4}}), (TimeWindows{{2, 2}, {4, 4}}));
    // Both first windows end at 5, so b moves on to [7,9]. That starts after a's window has ended
    // and adds nothing.
    EXPECT_EQ(intersectWindows({{0, 5}}, {{1, 5}, {7, 9}}), (TimeWindows{{1, 5}}));
    // After the equal ends at 5, a's first window is compared with [6, infinity] and misses it.
    // Then a moves on, and the second pair gives [6,9], so advancing b first loses no overlap.
    EXPECT_EQ(intersectWindows({{0, 5}, {6, 9}}, {{0, 5}, {6, inf}}), (TimeWindows{{0, 5}, {6, 9}}));
    // The smallest possible gap, one double step, already means that nothing is shared.
    EXPECT_TRUE(intersectWindows({{0, 1}}, {{above(1), 2}}).empty());
}

// ---- receiver combinations ---------------------------------------------------

std::vector<Edge*> sorted(std::vector<Edge*> v)
{
    // Puts the receivers in address order, so that two lists can be compared as sets.
    std::sort(v.begin(), v.end());
    return v;
}

// The order of the result is fixed as well. {r1} is removed and its remainder appended first, then
// the shared part [3,5] with both receivers, and the leftover of r2 comes after the loop.
TEST(ReceiverCombinations, TwoOverlappingReceiversSplitIntoThreeExactCombinations)
{
    // Default edges are enough, because the refinement stores their addresses and never looks
    // inside them.
    Edge r1, r2;
    std::vector<ReceiverCombination> c;
    refineReceiverCombinations(c, &r1, {{1, 5}});
    refineReceiverCombinations(c, &r2, {{3, 7}});
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].receivers, std::vector<Edge*>{&r1});
    EXPECT_EQ(c[0].windows, (TimeWindows{{1, below(3)}}));
    EXPECT_EQ(c[1].receivers, (std::vector<Edge*>{&r1, &r2}));
    EXPECT_EQ(c[1].windows, (TimeWindows{{3, 5}}));
    EXPECT_EQ(c[2].receivers, std::vector<Edge*>{&r2});
    EXPECT_EQ(c[2].windows, (TimeWindows{{above(5), 7}}));
}

// Random windows for four receivers are fed in one after the other. Afterwards a delay must lie in
// one combination, naming precisely the receivers enabled there, or in none if no receiver is
// enabled.
TEST(ReceiverCombinations, EveryGridPointLiesInTheCombinationOfExactlyItsEnabledReceivers)
{
    std::mt19937 rng(11);
    // An array gives the edges ascending addresses in feeding order. The order check below can
    // therefore compare pointers, and the enabled list built by index is already sorted.
    Edge edges[4];
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << " seed 11");
        std::vector<TimeWindows> windows;
        std::vector<ReceiverCombination> c;
        for (Edge& e : edges) {
            windows.push_back(randomWindows(rng));
            refineReceiverCombinations(c, &e, windows.back());
        }
        for (const ReceiverCombination& x : c) {
            EXPECT_FALSE(x.windows.empty());
            expectSortedDisjoint(x.windows);
            // Receivers keep the order in which they were fed.
            for (size_t k = 1; k < x.receivers.size(); ++k)
                EXPECT_LT(x.receivers[k - 1], x.receivers[k]);
        }
        for (int g = 0; g <= 44; ++g) {
            const double p = g / 4.0;
            std::vector<Edge*> enabled;
            for (size_t k = 0; k < 4; ++k)
                if (contains(windows[k], p))
                    enabled.push_back(&edges[k]);
            int holding = 0;
            for (const ReceiverCombination& x : c) {
                if (contains(x.windows, p)) {
                    ++holding;
                    EXPECT_EQ(sorted(x.receivers), enabled) << p;
                }
            }
            // Counting the holders catches overlapping combinations, and also a delay that was
            // lost although some receiver is enabled there.
            EXPECT_EQ(holding, enabled.empty() ? 0 : 1) << p;
        }
    }
}

// ---- combination on a compiled model -------------------------------------------

/** Sender S, two receiver processes R1 and R2 of one template, and a third process T whose
 * location a is committed. Edges of R: 0 b?, 1 c?, 2 u?, 3 b? (a second receive on b). */
const char* const kNetwork = R"(broadcast chan b; chan c; urgent chan u; urgent broadcast chan ub;
process S() { state s0, s1; commit s1; init s0;
  trans s0 -> s0 { sync b!; }, s0 -> s0 { sync c!; }, s0 -> s0 { sync u!; }, s0 -> s0 { }, s0 -> s0 { sync ub!; },
        s1 -> s1 { sync c!; }, s1 -> s1 { sync b!; }, s1 -> s1 { }; }
process R() { state r0, r1; commit r1; init r0;
  trans r0 -> r0 { sync b?; }, r0 -> r0 { sync c?; }, r0 -> r0 { sync u?; }, r0 -> r0 { sync b?; },
        r1 -> r1 { sync c?; }, r1 -> r1 { sync b?; }; }
process T() { state a, t0; commit a; init t0; trans a -> a { }, t0 -> t0 { }; }
R1 = R(); R2 = R();
system S, R1, R2, T;
)";

// The model supplies real edges, channels and locations, while the windows are made up in each
// test. Guards and invariants therefore play no part, and the expected windows follow from the
// items alone.
class WindowCombination : public testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(kNetwork);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        state = ConcreteState::makeInitial(*system);
    }
    // Indices follow the order of the transitions in the model text. For S, 0 to 4 are b!, c!, u!,
    // the plain edge and ub! from s0, while 5 to 7 are c!, b! and the plain edge from s1. For R, 4
    // and 5 are c? and b? from r1.
    Edge* edge(const std::string& process, size_t index)
    {
        Process* p = system->getProcess(process);
        EXPECT_NE(p, nullptr) << process;
        return p->edges.at(index).get();
    }
    // Changes the location in the state, which decides whether the committed rule applies at all.
    // Which edges leave a committed location is told separately, by the flag given to item, so a
    // test has to keep the two in step.
    void moveTo(const std::string& process, const std::string& location)
    {
        Process* p = system->getProcess(process);
        state->setLocation(static_cast<size_t>(p->index), model_testing::locationOf(*system, process, location));
    }
    static EdgeWindows item(Edge* e, DelayWindows w, bool committed = false) { return {e, std::move(w), committed}; }

    struct Expected
    {
        std::vector<Edge*> edges;
        TimeWindows windows;
    };
    // Compares position by position, so the order in which transitions are listed is part of what
    // the tests fix, and so is the order of edges within a transition.
    static void expectTransitions(const std::vector<EnabledTransition>& got, const std::vector<Expected>& expected)
    {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::vector<Edge*>(got[i].transition.begin(), got[i].transition.end()), expected[i].edges);
            // Interning the same edges once more has to give an equal Transition; one built
            // without interning would show up here.
            EXPECT_EQ(got[i].transition, Transition::intern(got[i].transition.data())) << "not interned";
            EXPECT_EQ(got[i].windows, expected[i].windows);
        }
    }
    std::vector<EnabledTransition> combine(const std::vector<EdgeWindows>& items)
    {
        return combineEdgeWindows(*system, *state, items);
    }

    // The model is declared first and so destroyed last. It owns the System that the plain pointer
    // and the state refer to.
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<ConcreteState> state;
};

// Receivers on [1,5] and [3,7] split the send on [0,10]. The lone sender comes last and gets the
// two ends that no receiver covers, [0, just below 1] and [just above 7, 10], which makes five
// windows in four transitions.
TEST_F(WindowCombination, BroadcastWithTwoOverlappingReceiversGivesFiveExactWindowsInOrder)
{
    Edge* s = edge("S", 0);
    Edge* r1 = edge("R1", 0);
    Edge* r2 = edge("R2", 0);
    const auto got = combine({item(s, {{0, 10}}), item(r1, {{1, 5}}), item(r2, {{3, 7}})});
    expectTransitions(got, {{{s, r1}, {{1, below(3)}}},
                            {{s, r1, r2}, {{3, 5}}},
                            {{s, r2}, {{above(5), 7}}},
                            {{s}, {{0, below(1)}, {above(7), 10}}}});
}

// A broadcast needs no partner, so the sender alone keeps its whole window. With a receiver on
// [2,4] the send cannot ignore it there, and the lone sender is left with the parts on either
// side.
TEST_F(WindowCombination, BroadcastSenderWithoutOrWithOneReceiver)
{
    Edge* s = edge("S", 0);
    Edge* r1 = edge("R1", 0);
    expectTransitions(combine({item(s, {{0, 10}})}), {{{s}, {{0, 10}}}});
    expectTransitions(combine({item(s, {{0, 10}}), item(r1, {{2, 4}})}),
                      {{{s, r1}, {{2, 4}}}, {{s}, {{0, below(2)}, {above(4), 10}}}});
    // A receiver on another channel does not join.
    expectTransitions(combine({item(s, {{0, 10}}), item(edge("R1", 1), {{2, 4}})}), {{{s}, {{0, 10}}}});
}

TEST_F(WindowCombination, BroadcastReceiversOutsideTheSendersWindowsAddNothing)
{
    // The combination of the receiver alone does not meet the sender's windows: no empty
    // transition is listed and the urgency step sees none.
    Edge* s = edge("S", 0);
    const auto got = combine({item(s, {{0, 1}}), item(edge("R1", 0), {{5, 6}})});
    expectTransitions(got, {{{s}, {{0, 1}}}});
    std::vector<EnabledTransition> all = got;
    EXPECT_EQ(clipToUrgentBound(*system, *state, all), inf);
}

// The two b? edges of R1 overlap on [4,5], inside the sender's [0,10], and one process cannot take
// both. The error names the edge that came second in the items.
TEST_F(WindowCombination, TwoReceiversOfOneProcessForOneBroadcastAreRefused)
{
    Edge* s = edge("S", 0);
    Edge* first = edge("R1", 0);
    Edge* second = edge("R1", 3);
    try {
        combine({item(s, {{0, 10}}), item(first, {{1, 5}}), item(second, {{4, 6}})});
        FAIL() << "no error";
    } catch (const NonDeterministicInputs& e) {
        EXPECT_STREQ(e.what(), "$Non_deterministic_input_is_not_supported_by_SMC");
        EXPECT_EQ(e.getContext(), "b?");
        EXPECT_EQ(e.getPosition(), second->sync->position);
    }
    // Enabled together only while the sender cannot send: nothing to refuse.
    const auto got = combine({item(s, {{0, 2}}), item(first, {{3, 5}}), item(second, {{4, 6}})});
    expectTransitions(got, {{{s}, {{0, 2}}}});
}

// Unlike a broadcast, a binary send without a receiver, or with one whose window it misses, yields
// no transition.
TEST_F(WindowCombination, BinarySendPairsWithEachMatchingReceiverAndNeverStandsAlone)
{
    Edge* s = edge("S", 1);
    Edge* r1 = edge("R1", 1);
    Edge* r2 = edge("R2", 1);
    expectTransitions(combine({item(s, {{0, 10}})}), {});
    expectTransitions(combine({item(s, {{0, 2}}), item(r1, {{3, 4}})}), {});
    // The send on {[0,2], [5,9]} meets R1's [2,6] in the point 2 and in [5,6], and R2's unbounded
    // window in [8,9]. Each receiver gets its own transition, and the two may overlap in time.
    expectTransitions(combine({item(s, {{0, 2}, {5, 9}}), item(r1, {{2, 6}}), item(r2, {{8, inf}})}),
                      {{{s, r1}, {{2, 2}, {5, 6}}}, {{s, r2}, {{8, 9}}}});
}

// Edges without synchronisation are listed as they come, with their windows untouched, an
// unbounded end included.
TEST_F(WindowCombination, EdgesWithoutSynchronisationStandAloneInItemOrder)
{
    Edge* tau = edge("S", 3);
    Edge* t = edge("T", 1);
    expectTransitions(combine({item(tau, {{1, 2}}), item(t, {{0, inf}})}), {{{tau}, {{1, 2}}}, {{t}, {{0, inf}}}});
}

// The state has a committed location throughout, first in T and later in R2 and S as well. Each
// check varies which of the items carries the committed flag.
TEST_F(WindowCombination, CommittedLocationsAllowOnlyTransitionsThatLeaveOne)
{
    moveTo("T", "a");  // T is committed: only transitions with an edge from a committed location
    Edge* tauS = edge("S", 3);
    Edge* tauT = edge("T", 0);
    Edge* c = edge("S", 1);
    Edge* cR1 = edge("R1", 1);
    Edge* cR2 = edge("R2", 4);  // R2 in its committed location r1
    moveTo("R2", "r1");
    expectTransitions(combine({item(tauS, {{0, 0}}), item(tauT, {{0, 0}}, true)}), {{{tauT}, {{0, 0}}}});
    // A pair is listed when either side leaves a committed location; a later committed
    // receiver is paired after an earlier one was skipped.
    expectTransitions(combine({item(c, {{0, 0}}), item(cR1, {{0, 0}}), item(cR2, {{0, 0}}, true)}),
                      {{{c, cR2}, {{0, 0}}}});
    // Broadcast: only combinations with a committed side; the sender alone not at all.
    Edge* b = edge("S", 0);
    Edge* bR1 = edge("R1", 0);
    Edge* bR2 = edge("R2", 5);
    // Both receivers are enabled at 0 and so form a single combination. The committed edge of R2
    // is enough to admit it, and R1 comes along although its own edge leaves an ordinary location.
    expectTransitions(combine({item(b, {{0, 0}}), item(bR1, {{0, 0}}), item(bR2, {{0, 0}}, true)}),
                      {{{b, bR1, bR2}, {{0, 0}}}});
    // Without a committed side both the combination and the lone sender are dropped, so nothing is
    // left.
    expectTransitions(combine({item(b, {{0, 0}}), item(bR1, {{0, 0}})}), {});
    // A sender from a committed location keeps everything.
    moveTo("S", "s1");
    Edge* bCommitted = edge("S", 6);
    expectTransitions(combine({item(bCommitted, {{0, 0}}, true)}), {{{bCommitted}, {{0, 0}}}});
}

// The urgent pair first becomes possible at 3, the start of the intersection of [3,9] and [3,4].
// The plain edge on [5,8] starts too late and disappears, T's edge is cut from [2,8] to [2,3], and
// the pair itself shrinks to the point 3.
TEST_F(WindowCombination, UrgentSynchronisationCapsEveryWindow)
{
    Edge* u = edge("S", 2);
    Edge* uR1 = edge("R1", 2);
    Edge* tau = edge("S", 3);
    Edge* t = edge("T", 1);
    auto transitions = combine({item(u, {{3, 9}}), item(uR1, {{3, 4}}), item(tau, {{5, 8}}), item(t, {{2, 8}})});
    EXPECT_EQ(clipToUrgentBound(*system, *state, transitions), 3.0);
    expectTransitions(transitions, {{{t}, {{2, 3}}}, {{u, uR1}, {{3, 3}}}});
    // An urgent broadcast sender alone counts as well; without an urgent channel nothing moves.
    Edge* ub = edge("S", 4);
    // T's second window starts one double above the bound and is removed whole, while the first
    // ends exactly on the bound and stays as it is.
    transitions = combine({item(ub, {{1, 2}}), item(t, {{0, 1}, {above(1), 5}})});
    EXPECT_EQ(clipToUrgentBound(*system, *state, transitions), 1.0);
    expectTransitions(transitions, {{{t}, {{0, 1}}}, {{ub}, {{1, 1}}}});
    // No channel is involved here, so the bound stays infinite, and the unbounded window must come
    // through uncut.
    transitions = combine({item(tau, {{5, 8}}), item(t, {{2, inf}})});
    EXPECT_EQ(clipToUrgentBound(*system, *state, transitions), inf);
    expectTransitions(transitions, {{{tau}, {{5, 8}}}, {{t}, {{2, inf}}}});
}

// The labels come from the model text, the values from the compiled expressions. Send and receive
// on the same channel have to be exact opposites, since matchingReceivers looks for the negated
// value.
TEST_F(WindowCombination, SyncLabels)
{
    EXPECT_EQ(syncLabel(*edge("S", 0)), "b!");
    EXPECT_EQ(syncLabel(*edge("R1", 1)), "c?");
    EXPECT_EQ(syncLabel(*edge("S", 3)), "tau");
    EXPECT_GT(syncValue(*edge("S", 1), *state), 0);
    EXPECT_EQ(syncValue(*edge("S", 1), *state), -syncValue(*edge("R2", 1), *state));
    EXPECT_EQ(syncValue(*edge("S", 3), *state), 0);
}

// ---- gantt -------------------------------------------------------------------

TEST(Gantt, EveryHoldingMappingGivesItsRowAndValueWithoutChangingTheState)
{
    auto model = model_testing::loadModel(R"(int v = 2; clock x;
process P() { state a; init a; }
system P;
gantt {
  none: v == 0 -> 1;
  two: v > 1 -> 5, v == 2 -> v + 1, v < 0 -> 9;
  clocked: x > 1 -> 7, x <= 1 -> 8;
}
)");
    ASSERT_TRUE(model && model->system);
    auto state = ConcreteState::makeInitial(*model->system);
    state->clockValues()[model_testing::clockIndex(*model->system, "x")] = 1.0 + 1e-12;
    const ConcreteState before(*state);
    // x > 1 holds; then x <= 1 misses its bound by a relative 1e-12 and the concrete check
    // moves x onto it: both hold, but only in the copy the rows are evaluated on.
    const std::vector<GanttValue> expected = {{1, 5}, {1, 3}, {2, 7}, {2, 8}};
    EXPECT_EQ(evaluateGantt(*state), expected);
    // The state's own clocks must be bit for bit what they were, even though an evaluation moved x
    // in the copy.
    for (size_t i = 0; i < state->getValueCount(); ++i)
        EXPECT_EQ(state->clockValues()[i], before.clockValues()[i]) << i;
}

}  // namespace

// ---- the whole picture of a compiled model -------------------------------------------

namespace {

/** Transitions as "P.k+Q.m" (process name and edge index) with their windows. */
class StateIntervals : public testing::Test
{
protected:
    // May be called more than once in a test; each call replaces the model and starts again from
    // its initial state.
    void load(const std::string& text)
    {
        model = model_testing::loadModel(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        state = ConcreteState::makeInitial(*system);
    }
    // Builds a new generator for each call, so a strategy or rates from one call cannot influence
    // the next. The result points at the fixture's state and stays usable after the generator is
    // gone.
    EnabledIntervals compute(double horizon = inf, std::shared_ptr<StrategyInterface> strategy = nullptr)
    {
        TraceGenerator generator(*system, params);
        generator.strategy = std::move(strategy);
        return computeEnabledIntervals(*system, generator, *state, horizon);
    }
    // Finds each edge's index by searching its process for the same address, then joins the parts,
    // as in "S.0+R1.0" for a sender with one receiver.
    std::string name(Transition t)
    {
        std::string out;
        for (Edge* e : t) {
            const auto& edges = e->process->edges;
            const auto k = std::find_if(edges.begin(), edges.end(), [&](const auto& x) { return x.get() == e; });
            out += (out.empty() ? "" : "+") + e->process->name + "." + std::to_string(k - edges.begin());
        }
        return out;
    }
    struct Expected
    {
        std::string transition;
        TimeWindows windows;
    };
    // With the default tolerance of 0 the windows must match exactly. A tolerance is passed where
    // a strategy's windows come from subtracting times and may be rounded.
    void expect(const EnabledIntervals& got, const std::vector<Expected>& expected, double tolerance = 0)
    {
        ASSERT_EQ(got.transitions.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].transition);
            EXPECT_EQ(name(got.transitions[i].transition), expected[i].transition);
            const TimeWindows& w = got.transitions[i].windows;
            ASSERT_EQ(w.size(), expected[i].windows.size());
            for (size_t k = 0; k < w.size(); ++k) {
                if (tolerance == 0) {
                    EXPECT_EQ(w[k], expected[i].windows[k]) << k;
                } else {
                    EXPECT_NEAR(w[k].start, expected[i].windows[k].start, tolerance) << k;
                    EXPECT_NEAR(w[k].finish, expected[i].windows[k].finish, tolerance) << k;
                }
            }
        }
    }

    StatisticalParameters params;
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<ConcreteState> state;
};

// Without edges there is nothing to list, but the delay is still limited: x starts at 0 and the
// invariant x <= 5 allows 5. The second model has no invariant at all, so its delay is unbounded.
TEST_F(StateIntervals, NoOutgoingEdgesLeaveTheInvariantBound)
{
    load("clock x;\nprocess P() { state a { x <= 5 }; init a; }\nprocess Q() { state q; init q; }\nsystem P, Q;\n");
    EnabledIntervals got = compute();
    EXPECT_EQ(got.state, state.get());
    EXPECT_TRUE(got.transitions.empty());
    EXPECT_EQ(got.maxDelay, 5);
    load("process P() { state a; init a; }\nsystem P;\n");
    EXPECT_EQ(compute().maxDelay, inf);
}

// The same numbers as in the test with hand-made windows, now coming from guards. It ties the
// generator's edge windows to the combination steps.
TEST_F(StateIntervals, BroadcastReceiversSplitTheSendersWindow)
{
    load(R"(clock x; broadcast chan b;
process S() { state s; init s; trans s -> s { guard x <= 10; sync b!; }; }
process R1() { state r; init r; trans r -> r { guard x >= 1 && x <= 5; sync b?; }; }
process R2() { state r; init r; trans r -> r { guard x >= 3 && x <= 7; sync b?; }; }
system S, R1, R2;
)");
    expect(compute(), {{"S.0+R1.0", {{1, below(3)}}},
                       {"S.0+R1.0+R2.0", {{3, 5}}},
                       {"S.0+R2.0", {{above(5), 7}}},
                       {"S.0", {{0, below(1)}, {above(7), 10}}}});
}

// The send is possible on [2,4] and R receives from 3 on, which leaves [3,4]. T receives from 5
// on, after the send has ended, and forms no pair.
TEST_F(StateIntervals, BinarySendsNeedAReceiverAndPairWithEachOne)
{
    load(R"(clock x; chan c;
process S() { state s; init s; trans s -> s { guard x >= 2 && x <= 4; sync c!; }; }
process R() { state r, z; init r; trans r -> r { guard x >= 3; sync c?; }; }
process T() { state t; init t; trans t -> t { guard x >= 5; sync c?; }; }
system S, R, T;
)");
    expect(compute(), {{"S.0+R.0", {{3, 4}}}});
    // Without an enabled receiver the send is not listed at all.
    state->setLocation(1, model_testing::locationOf(*system, "R", "z"));
    expect(compute(), {});
}

// The urgent pair starts at 3. S.1 begins at 5 and is dropped, and S.2 is cut to [2,3]. The
// largest delay is 3 as well, because the urgent bound is lower than the 20 that the invariant
// allows.
TEST_F(StateIntervals, AnUrgentSynchronisationCapsEverythingAtItsStart)
{
    load(R"(clock x; urgent chan u;
process S() { state s { x <= 20 }; init s;
  trans s -> s { guard x >= 3; sync u!; }, s -> s { guard x >= 5 && x <= 8; }, s -> s { guard x >= 2 && x <= 8; }; }
process R() { state r; init r; trans r -> r { sync u?; }; }
system S, R;
)");
    const EnabledIntervals got = compute();
    expect(got, {{"S.2", {{2, 3}}}, {"S.0+R.0", {{3, 3}}}});
    EXPECT_EQ(got.maxDelay, 3);
}

TEST_F(StateIntervals, CommittedLocationsKeepOnlyTheirOwnTransitions)
{
    load(R"(chan c;
process P() { state a, b; commit a; init a; trans a -> b { }, b -> b { sync c?; }; }
process Q() { state q; init q; trans q -> q { }, q -> q { sync c!; }; }
process R() { state r, k; commit k; init r; trans r -> r { sync c?; }, k -> k { sync c?; }; }
system P, Q, R;
)");
    expect(compute(), {{"P.0", {{0, 0}}}});
    // Time may not pass in a committed location, so the largest delay is 0.
    EXPECT_EQ(compute().maxDelay, 0);
    // P leaves its committed location: Q pairs with the receiver in R's committed location
    // only, although an earlier receiver (P's) is enabled as well.
    state->setLocation(0, model_testing::locationOf(*system, "P", "b"));
    // Process indices follow the system line: P is 0, Q is 1 and R is 2.
    state->setLocation(2, model_testing::locationOf(*system, "R", "k"));
    expect(compute(), {{"Q.1+R.1", {{0, 0}}}});
}

// With y at 1, the target's invariant y <= 4 leaves a delay of at most 3, and the guard x >= 1
// asks for at least 1. A horizon of 2 cuts the window to [1,2], and one of 0.5 ends before the
// guard holds, so no transition remains.
TEST_F(StateIntervals, HorizonAndTargetInvariantBoundTheWindows)
{
    load(R"(clock x, y;
process P() { state a, b { y <= 4 }; init a; trans a -> b { guard x >= 1; }; }
system P;
)");
    state->clockValues()[model_testing::clockIndex(*system, "y")] = 1;
    expect(compute(), {{"P.0", {{1, 3}}}});
    expect(compute(2), {{"P.0", {{1, 2}}}});
    EXPECT_TRUE(compute(0.5).transitions.empty());
    EXPECT_THROW(compute(std::nan("")), std::logic_error);
}

/** Allows every transition on the absolute times [from, to] of the time clock. */
class SlotStrategy : public StrategyInterface
{
public:
    SlotStrategy(double from, double to): from(from), to(to) {}
    void delay(SymbolicState&) override {}
    // Successors are never refused, and delay does nothing either. The restriction comes from
    // transitionWindow alone, which keeps its effect apart from the other hooks.
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    Window transitionWindow(ConcreteState& state, Transition) override
    {
        // Turns the absolute slot into delays from the current time. For the slot [1,2] at time 0
        // the delays run from 1 to 2; at time 1.5 they would run from 0 to 0.5. Once the slot is
        // over, a default Window is returned.
        const double now = state.clockValues()[1];
        if (now > to)
            return {};
        return {to - now, std::max(from - now, 0.0), to - now, true};
    }
    double from, to;
};

// The slot [1,2] cuts P.0 from [0,5] to [1,2]. P.1 needs x >= 3, after the slot has ended, so the
// transition is dropped rather than listed without windows.
TEST_F(StateIntervals, AStrategyRestrictsTheWindowsAndDropsWhatItNeverAllows)
{
    load(R"(clock x;
process P() { state a { x <= 5 }; init a; trans a -> a { }, a -> a { guard x >= 3; }; }
system P;
)");
    expect(compute(inf, std::make_shared<SlotStrategy>(1, 2)), {{"P.0", {{1, 2}}}}, 1e-9);
    // Without the strategy the same state shows both transitions up to the invariant's limit of 5.
    expect(compute(inf), {{"P.0", {{0, 5}}}, {"P.1", {{3, 5}}}});
}

}  // namespace
