// Run generator: distributions of delays, races, branch draws and receivers
// checked against probabilities derived by hand over many seeded runs, the
// snapping rule of time passing, window merging, and the choices that must
// never happen (a delay in a gap, a process that cannot fire, two receivers of
// a binary output, time passing in a committed location).

#include "simulation/trace_generator_test_util.h"

#include "model/expr/test_allocation_counter.h"
#include "model/state/delay_context.h"
#include "model/strategy_interface.h"
#include "simulation/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using sim_testing::fiveSigma;
using sim_testing::load;
using sim_testing::Loaded;
using sim_testing::runUntil;
using sim_testing::startRun;

constexpr double traceInf = std::numeric_limits<double>::infinity();

/** The first step of a run: the delay before the first transition and that transition. */
struct FirstStep
{
    bool timeOnly;
    double delay;
    int64_t winner;
    std::vector<const Edge*> edges;
};

FirstStep firstStep(TraceGenerator& g, const Loaded& m)
{
    ConcreteState& s = startRun(g, m);
    g.computeRates(s, g.rates);
    const TraceGenerator::Step step = g.nextDelay(s);
    FirstStep result{step.timeOnly, step.delay, g.winner, {}};
    if (step.timeOnly)
        return result;
    g.delay(s, step.delay);
    Edge* const* t = g.collectTransition(s, g.chooseEdge(s));
    for (; *t != nullptr; ++t)
        result.edges.push_back(*t);
    return result;
}

/** "P.A->B" of an edge. */
std::string nameOf(const Edge* e) { return e->process->name + "." + e->source->name + "->" + e->target->name; }

// ---- delays drawn by one process --------------------------------------------------------

TEST(DelaySampling, ExponentialExitRateWithoutInvariant)
{
    // Exit rate 1 and an edge enabled at once: the first transition comes after an
    // exponential delay of mean 1, so P(delay <= 1) = 1 - e^-1.
    auto m = load("process P() { state A { ; 1 }, B; init A; trans A -> B { }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(7);
    const size_t n = 40000;
    size_t within = 0;
    double sum = 0.0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_FALSE(step.timeOnly);
        ASSERT_GE(step.delay, 0.0);
        within += step.delay <= 1.0;
        sum += step.delay;
    }
    const double p = 1.0 - std::exp(-1.0);
    EXPECT_NEAR(double(within) / n, p, fiveSigma(p, n));
    EXPECT_NEAR(sum / n, 1.0, 5.0 / std::sqrt(double(n)));  // standard deviation 1
}

TEST(DelaySampling, ExitRateAddsToTheOpeningOfTheFirstWindow)
{
    // No invariant, exit rate 2, the edge opens at x = 1: delay = 1 + Exp(2).
    auto m = load("clock x;\nprocess P() { state A { ; 2 }, B; init A; trans A -> B { guard x >= 1; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(8);
    const size_t n = 20000;
    size_t within = 0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_GE(step.delay, 1.0);
        within += step.delay <= 1.5;
    }
    const double p = 1.0 - std::exp(-1.0);  // P(Exp(2) <= 0.5)
    EXPECT_NEAR(double(within) / n, p, fiveSigma(p, n));
}

TEST(DelaySampling, UniformBetweenGuardAndInvariant)
{
    // Invariant x <= 4, guard x >= 2: uniform on [2, 4].
    auto m = load("clock x;\nprocess P() { state A { x <= 4 }, B; init A; trans A -> B { guard x >= 2; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(9);
    const size_t n = 40000;
    size_t belowThree = 0, belowTwoAndHalf = 0;
    double sum = 0.0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_GE(step.delay, 2.0);
        ASSERT_LE(step.delay, 4.0);
        belowThree += step.delay <= 3.0;
        belowTwoAndHalf += step.delay <= 2.5;
        sum += step.delay;
    }
    EXPECT_NEAR(double(belowThree) / n, 0.5, fiveSigma(0.5, n));
    EXPECT_NEAR(double(belowTwoAndHalf) / n, 0.25, fiveSigma(0.25, n));
    EXPECT_NEAR(sum / n, 3.0, 5.0 * (2.0 / std::sqrt(12.0)) / std::sqrt(double(n)));
}

TEST(DelaySampling, DrawsInAGapMoveToTheNextWindow)
{
    // Invariant x <= 5, edges on [1, 2] and [4, 5]. The first draw is uniform on [1, 5]:
    // in [1, 2] (probability 1/4) it is the delay; in (2, 4) (1/2) it is redrawn on [4, 5];
    // in [4, 5] (1/4) it is the delay. So P(B) = 1/4, P(C) = 3/4, never a delay in (2, 4),
    // and P(delay <= 1.5) = 1/8.
    auto m = load("clock x;\nprocess P() { state A { x <= 5 }, B, C; init A;\n"
                  "trans A -> B { guard x >= 1 && x <= 2; }, A -> C { guard x >= 4; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(10);
    const size_t n = 40000;
    size_t toB = 0, early = 0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_FALSE(step.delay > 2.0 && step.delay < 4.0) << step.delay;
        ASSERT_GE(step.delay, 1.0);
        ASSERT_LE(step.delay, 5.0);
        ASSERT_EQ(step.edges.size(), 1u);
        const bool b = step.edges[0]->target->name == "B";
        ASSERT_EQ(b, step.delay <= 2.0) << step.delay;
        toB += b;
        early += step.delay <= 1.5;
    }
    EXPECT_NEAR(double(toB) / n, 0.25, fiveSigma(0.25, n));
    EXPECT_NEAR(double(early) / n, 0.125, fiveSigma(0.125, n));
}

TEST(DelaySampling, DrawBeyondTheLastWindowWaitsForTheInvariant)
{
    // Invariant x <= 5, edge on [2, 3]: a draw in (3, 5] (probability 2/3) gives delay 5,
    // where nothing is enabled: the process still wins the race and has nothing to take.
    auto m = load("clock x;\nprocess P() { state A { x <= 5 }, B; init A;\n"
                  "trans A -> B { guard x >= 2 && x <= 3; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(11);
    const size_t n = 6000;
    size_t atBound = 0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        ConcreteState& s = startRun(*g, m);
        g->computeRates(s, g->rates);
        const TraceGenerator::Step step = g->nextDelay(s);
        ASSERT_FALSE(step.timeOnly);
        ASSERT_TRUE(g->slots[0].canFire);
        ASSERT_TRUE((step.delay >= 2.0 && step.delay <= 3.0) || step.delay == 5.0) << step.delay;
        if (step.delay == 5.0) {
            ++atBound;
            g->delay(s, step.delay);
            EXPECT_THROW(g->chooseEdge(s), TimeLockError);
        }
    }
    EXPECT_NEAR(double(atBound) / n, 2.0 / 3.0, fiveSigma(2.0 / 3.0, n));
}

TEST(DelaySampling, NoWindowGivesTheInvariantBound)
{
    struct Case
    {
        const char* name;
        const char* model;
        double delay;
        bool canFire;
    };
    const Case cases[] = {
        {"no invariant, no rate, no edge", "process P() { state A; init A; }\nsystem P;", traceInf, false},
        {"no invariant, no rate, edge never enabled",
         "int v;\nprocess P() { state A, B; init A; trans A -> B { guard v == 1; }; }\nsystem P;", traceInf, false},
        {"invariant, receiving edge only",
         "clock x; chan c;\nprocess P() { state A { x <= 3 }, B; init A; trans A -> B { sync c?; }; }\nsystem P;", 3.0,
         false},
        {"guard equal to the invariant bound",
         "clock x;\nprocess P() { state A { x <= 2 }, B; init A; trans A -> B { guard x >= 2; }; }\nsystem P;", 2.0,
         true},
        {"urgent location", "process P() { state A, B; urgent A; init A; trans A -> B { }; }\nsystem P;", 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = load(c.model);
        ASSERT_TRUE(m);
        auto g = m.generator(12);
        ConcreteState& s = startRun(*g, m);
        g->computeRates(s, g->rates);
        const TraceGenerator::Step step = g->nextDelay(s);
        EXPECT_EQ(g->slots[0].delay, c.delay);
        EXPECT_EQ(g->slots[0].canFire, c.canFire);
        EXPECT_EQ(step.timeOnly, !c.canFire);
        EXPECT_EQ(step.delay, c.delay);
    }
}

TEST(DelaySampling, UrgentChannelForcesDelayZero)
{
    // The urgent output is enabled now: delay 0, whatever the receiver or the exit rate.
    for (const char* receiver : {"process R() { state A, B; init A; trans A -> B { sync u?; }; }\n", ""}) {
        SCOPED_TRACE(receiver);
        auto m = load(std::string("urgent chan u;\nprocess S() { state A { ; 1 }, B; init A; trans A -> B { sync u!; }; }\n") +
                      receiver + (*receiver ? "system S, R;" : "system S;"));
        ASSERT_TRUE(m);
        auto g = m.generator(13);
        for (int run = 0; run < 50; ++run) {
            SCOPED_TRACE(run);
            const FirstStep step = firstStep(*g, m);
            EXPECT_FALSE(step.timeOnly);
            EXPECT_EQ(step.delay, 0.0);
            EXPECT_EQ(step.winner, 0);
            EXPECT_EQ(step.edges.size(), *receiver ? 2u : 1u);
        }
    }
}

TEST(DelaySampling, SoonestUrgentEdgeCapsTheDelay)
{
    // Two urgent outputs open at x = 1 and x = 3. The process must leave as soon as the
    // first one opens, so the delay is exactly 1 (a later urgent edge does not push the
    // cap back), with or without an invariant.
    for (const char* invariant : {"x <= 10", "; 1"}) {
        SCOPED_TRACE(invariant);
        auto m = load(std::string("clock x; urgent chan u, w;\nprocess P() { state A { ") + invariant +
                      " }, B, C; init A;\n"
                      "trans A -> B { guard x >= 1; sync u!; }, A -> C { guard x >= 3; sync w!; }; }\nsystem P;");
        ASSERT_TRUE(m);
        auto g = m.generator(14);
        for (int run = 0; run < 500; ++run) {
            SCOPED_TRACE(run);
            const FirstStep step = firstStep(*g, m);
            ASSERT_EQ(step.delay, 1.0);
            ASSERT_EQ(step.edges.size(), 1u);
            EXPECT_EQ(step.edges[0]->target->name, "B");
        }
    }
}

TEST(DelaySampling, MissingRateOnlyWhenAWindowNeedsIt)
{
    auto m = load("process P() { state A, B; init A; trans A -> B { }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(15);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    EXPECT_THROW(g->nextDelay(s), MissingInvariantAndRate);
}

TEST(DelaySampling, KeptSamplesSurviveUnrelatedTransitions)
{
    // P's delay is uniform on [0, 10] and is kept while Q moves (Q's updates touch nothing
    // of P); Q fires every time unit.
    auto m = load("process P() { clock x; state A { x <= 10 }, B; init A; trans A -> B { }; }\n"
                  "process Q() { clock y; state A { y <= 1 }; init A; trans A -> A { guard y >= 1; assign y = 0; }; }\n"
                  "system P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(16);
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        ConcreteState& s = startRun(*g, m);
        double pDelay = -1.0;
        bool first = true;
        runUntil(*g, s, 20.0, [&](double time, Edge* const* t) {
            if (first) {
                pDelay = g->slots[0].delay + time;  // P's remaining delay plus the time passed
                first = false;
            }
            if (t[0]->process->name == "P") {
                EXPECT_NEAR(time, pDelay, 1e-9);
                return false;
            }
            return true;
        });
    }
}

// ---- time passing ------------------------------------------------------------------------

TEST(TimePassing, SnapsOntoIntegersOnlyAfterLongerDelays)
{
    struct Case
    {
        double value;
        double rate;
        double d;
        double expected;
    };
    const Case cases[] = {
        {2.4999999995, 1.0, 0.5, 3.0},        // within 2e-9 of 3: snapped
        {2.4999999, 1.0, 0.5, 2.9999999},     // 1e-7 away: kept
        {2.9999999995, 1.0, 1e-9, 3.0000000005},  // delay too short to snap
        {2.9999999995, 1.0, 2e-9, 2.9999999995 + 2e-9},  // 2e-9 is not above the limit
        {1.0, 2.0, 0.7499999995, 2.5 - 1e-9},  // not near an integer
        {1.0, 2.0, 0.9999999995, 3.0},        // rate 2: 2.999999999 snapped
        {4.0, 0.0, 10.0, 4.0},                // stopped clock
        {4.0, 0.0, traceInf, 4.0},                 // stopped clock, infinite delay
        {0.5, 1.0, traceInf, traceInf},
        {2.5, -1.0, 0.5000000005, 2.0},       // falling clock, snapped to 2
    };
    auto m = load("clock x;\nprocess P() { state A; init A; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " + " << c.d << " x " << c.rate);
        ConcreteState& s = startRun(*g, m);
        g->computeRates(s, g->rates);
        sim_testing::setClock(m, s, "x", c.value);
        g->rates[sim_testing::clockIndex(m, "x")] = c.rate;
        g->delay(s, c.d);
        if (c.expected == std::nearbyint(c.expected)) {
            EXPECT_EQ(sim_testing::clockValue(m, s, "x"), c.expected);  // exactly on the integer
        } else {
            EXPECT_DOUBLE_EQ(sim_testing::clockValue(m, s, "x"), c.expected);
        }
    }
}

TEST(TimePassing, CountsDownEverySlotAndTheStrategyMove)
{
    auto m = load("clock x;\nprocess P() { state A; init A; }\nprocess Q() { state A; init A; }\nsystem P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(1);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    g->slots.assign(1, ProcessSlot{true, false, true, 5.0});  // fewer slots than processes
    g->strategyMove.delay = 3.0;
    g->delay(s, 1.25);
    ASSERT_EQ(g->slots.size(), 2u);
    EXPECT_EQ(g->slots[0].delay, 3.75);
    EXPECT_EQ(g->slots[1].delay, -1.25);
    EXPECT_EQ(g->strategyMove.delay, 1.75);
    EXPECT_EQ(sim_testing::clockValue(m, s, "x"), 1.25);
}

// Asking whether the controller can move is a question about the state: a guard x >= 1 met
// within the run's tolerance at x = 1 - 2e-11 counts as enabled, but must not put x onto 1 as a
// move taken there does. It did, between a safety strategy's decision and the wait the strategy
// drew from the clock before, which then ran a rounding past the end of the strategy's zones.
TEST(TimePassing, AskingWhetherTheControllerCanMoveLeavesTheClocksAsTheyWere)
{
    struct Case
    {
        double x;
        bool can;
    };
    const Case cases[] = {
        {1.0 - 2e-11, true},  // within the tolerance of x >= 1
        {1.0 - 1e-6, false},  // short of it
        {1.0, true},
        {2.5, true},
    };
    auto m = load("clock x;\nprocess P() { state A, B; init A; trans A -> B { guard x >= 1; }; }\nsystem P;");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m.edge("P", "A", "B").controllable);
    auto g = m.generator(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        ConcreteState& s = startRun(*g, m);
        sim_testing::setClock(m, s, "x", c.x);
        EXPECT_EQ(g->controllerCanMove(s), c.can);
        EXPECT_EQ(sim_testing::clockValue(m, s, "x"), c.x);
    }
}

TEST(TimePassing, RatesFromLocationsLaterDeclarationWins)
{
    auto m = load("clock x, y, z;\n"
                  "process P() { state A { x' == 2 && y' == 0 }; init A; }\n"
                  "process Q() { state A { x' == 3 }; init A; }\nsystem P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(1);
    ConcreteState& s = startRun(*g, m);
    std::vector<double> rates;
    g->computeRates(s, rates);
    ASSERT_EQ(rates.size(), s.getValueCount());
    std::map<std::string, double> byName;
    for (size_t i = 0; i < m.system().clockCount(); ++i)
        byName[m.system().getClock(i)->getName()] = rates[m.system().getClock(i)->getClockIndex()];
    EXPECT_EQ(byName["x"], 3.0);
    EXPECT_EQ(byName["y"], 0.0);
    EXPECT_EQ(byName["z"], 1.0);
}

// ---- windows -------------------------------------------------------------------------------

TEST(Windows, MergeJoinsOverlapsAndNeighbouringDoubles)
{
    struct Case
    {
        const char* name;
        std::vector<DelayWindow> added;
        std::vector<std::pair<double, double>> expected;
    };
    const double afterOne = std::nexttoward(1.0, traceInf);
    const Case cases[] = {
        {"disjoint, inserted in order", {{4, 5}, {0, 1}, {2, 3}}, {{0, 1}, {2, 3}, {4, 5}}},
        {"one double apart", {{0, 1}, {afterOne, 2}}, {{0, 2}}},
        {"two doubles apart", {{0, 1}, {std::nexttoward(afterOne, traceInf), 2}}, {{0, 1}, {std::nexttoward(afterOne, traceInf), 2}}},
        {"bridging several", {{0, 1}, {2, 3}, {4, 5}, {0.5, 4.5}}, {{0, 5}}},
        {"inside one", {{0, 10}, {2, 3}}, {{0, 10}}},
        {"empty ignored", {{0, 1}, {3, 2}}, {{0, 1}}},
        {"point", {{2, 2}, {0, 1}}, {{0, 1}, {2, 2}}},
        {"touching ends", {{0, 1}, {1, 2}}, {{0, 2}}},
        {"unbounded", {{3, traceInf}, {0, 1}, {1, 2}}, {{0, 2}, {3, traceInf}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayWindows windows;
        for (const DelayWindow& w : c.added)
            mergeWindow(windows, w);
        std::vector<std::pair<double, double>> got;
        for (const DelayWindow& w : windows)
            got.emplace_back(w.from, w.to);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Windows, EnabledWindowOfOneEdge)
{
    struct Case
    {
        const char* guard;
        double x;
        double from;
        double to;
        bool canFire;
    };
    const Case cases[] = {
        {"x >= 2", 0.0, 2.0, traceInf, true},
        {"x >= 2 && x <= 3", 0.0, 2.0, 3.0, true},
        {"x >= 2 && x <= 3", 2.5, 0.0, 0.5, true},
        {"x <= 3", 4.0, 1.0, 0.0, false},  // passed for ever
        {"x >= 2 && x <= 3", 3.5, 1.0, 0.0, false},
        {"v == 1", 0.0, 1.0, 0.0, false},  // integer guard false
        {"", 1.0, 0.0, traceInf, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guard);
        auto model = load(std::string("clock x; int v;\nprocess P() { state A, B; init A; trans A -> B { ") +
                          (*c.guard ? std::string("guard ") + c.guard + ";" : std::string()) + " }; }\nsystem P;");
        ASSERT_TRUE(model);
        auto g = model.generator(1);
        ConcreteState& s = startRun(*g, model);
        g->computeRates(s, g->rates);
        g->slots.assign(1, ProcessSlot{});
        sim_testing::setClock(model, s, "x", c.x);
        DelayEvalContext context(&s, &g->rates);
        const DelayWindow w = g->enabledWindow(model.edge("P", "A", "B"), context, traceInf);
        if (c.from > c.to) {
            EXPECT_TRUE(w.empty());
        } else {
            EXPECT_NEAR(w.from, c.from, 1e-12);
            EXPECT_EQ(w.to, c.to);
        }
        EXPECT_EQ(g->slots[0].canFire, c.canFire);
    }
}

TEST(Windows, InvariantBoundIsTheLeastOverStaticProcesses)
{
    struct Case
    {
        const char* p;
        const char* q;
        double bound;
    };
    const Case cases[] = {
        {"x <= 5", "x <= 3", 3.0},
        {"", "", traceInf},
        {"x <= 5", "", 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p << " / " << c.q);
        auto state = [](const char* invariant) {
            return *invariant ? std::string("state A { ") + invariant + " }" : std::string("state A");
        };
        auto m = load("clock x;\nprocess P() { " + state(c.p) + "; init A; }\nprocess Q() { " + state(c.q) +
                      "; init A; }\nsystem P, Q;");
        ASSERT_TRUE(m);
        auto g = m.generator(1);
        ConcreteState& s = startRun(*g, m);
        EXPECT_EQ(g->invariantBound(s), c.bound);
    }
    auto m = load("clock x;\nprocess P() { state A { x <= 5 }; init A; }\nprocess Q() { state A; urgent A; init A; }\n"
                  "system P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(1);
    ConcreteState& s = startRun(*g, m);
    EXPECT_EQ(g->invariantBound(s), 0.0);
    sim_testing::setClock(m, s, "x", 6.0);
    EXPECT_THROW(g->invariantBound(s), ViolatedInvariantError);
}

// ---- the race -----------------------------------------------------------------------------

TEST(Race, FasterExitRateWinsInProportion)
{
    // Exponential races: rates 1 and 3, the first wins with probability 1/4.
    auto m = load("process P() { state A { ; 1 }, B; init A; trans A -> B { }; }\n"
                  "process Q() { state A { ; 3 }, B; init A; trans A -> B { }; }\nsystem P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(20);
    const size_t n = 40000;
    size_t pWins = 0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.edges.size(), 1u);
        pWins += step.edges[0]->process->name == "P";
    }
    EXPECT_NEAR(double(pWins) / n, 0.25, fiveSigma(0.25, n));
}

TEST(Race, EqualDelaysSplitEvenlyAmongThoseThatCanFire)
{
    // P and Q both fire at exactly x = 1; R's invariant also ends at 1 but it has no edge.
    auto m = load("clock x;\n"
                  "process P() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 1; }; }\n"
                  "process Q() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 1; }; }\n"
                  "process R() { state A { x <= 1 }; init A; }\nsystem P, Q, R;");
    ASSERT_TRUE(m);
    auto g = m.generator(21);
    const size_t n = 20000;
    std::map<int64_t, size_t> wins;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.delay, 1.0);
        ++wins[step.winner];
    }
    EXPECT_EQ(wins.count(2), 0u);
    EXPECT_NEAR(double(wins[0]) / n, 0.5, fiveSigma(0.5, n));
}

TEST(Race, CommittedLocationMakesOthersIneligible)
{
    // Q's urgent location has its edge enabled at delay 0 too; P is committed and always moves.
    auto m = load("process P() { state A, B; commit A; init A; trans A -> B { }; }\n"
                  "process Q() { state A, B; urgent A; init A; trans A -> B { }; }\nsystem Q, P;");
    ASSERT_TRUE(m);
    auto g = m.generator(22);
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.delay, 0.0);
        ASSERT_EQ(step.edges.size(), 1u);
        ASSERT_EQ(step.edges[0]->process->name, "P");
    }
}

TEST(Race, CommittedLocationWithoutEnabledEdgeIsATimeLock)
{
    // Whatever delays the slots still hold, time cannot pass in a committed location.
    auto m = load("clock x;\nprocess P() { state C, D; commit C; init C; trans C -> D { guard x >= 1; }; }\n"
                  "process Q() { state A { x <= 10 }, B; init A; trans A -> B { }; }\nsystem P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(23);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    g->slots.assign(2, ProcessSlot{true, true, false, 4.0});
    g->slots[1].committed = false;
    g->maxDelay = traceInf;
    try {
        g->selectProcess(s, false);
        FAIL() << "time passed in a committed location";
    } catch (const TimeLockError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Time-lock error:\nState:\n", 0), 0u) << e.what();
    }
    EXPECT_THROW(g->nextDelay(s), TimeLockError);
}

// Choosing among committed processes is a question about the state. P's guard x >= 1 is met
// within the run's tolerance at x = 1 - 2e-11 and Q's edge has no guard, so both are candidates;
// x and y stay where the run put them. P's check put x onto 1 and left y, equal to it before, a
// rounding behind, whichever process then won (the winner's move puts x onto 1 when P makes it).
TEST(Race, CommittedCandidatesAreChosenWithoutMovingAClock)
{
    auto m = load("clock x, y;\nprocess P() { state C, D; commit C; init C; trans C -> D { guard x >= 1; }; }\n"
                  "process Q() { state C, D; commit C; init C; trans C -> D { }; }\nsystem P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(25);
    const double near = 1.0 - 2e-11;
    for (int draw = 0; draw < 8; ++draw) {
        SCOPED_TRACE(draw);
        ConcreteState& s = startRun(*g, m);
        g->computeRates(s, g->rates);
        g->slots.assign(2, ProcessSlot{true, true, false, 4.0});
        g->maxDelay = traceInf;
        sim_testing::setClock(m, s, "x", near);
        sim_testing::setClock(m, s, "y", near);
        const int64_t winner = g->selectProcess(s, false);
        EXPECT_TRUE(winner == 0 || winner == 1) << winner;
        EXPECT_EQ(g->candidateCount, 2u);
        EXPECT_EQ(sim_testing::clockValue(m, s, "x"), near);
        EXPECT_EQ(sim_testing::clockValue(m, s, "y"), near);
    }
}

TEST(Race, NobodyCanMoveLetsTimePassUpToTheLeastDelay)
{
    // P has no edge and its invariant ends at 3; Q never moves: time passes, no winner.
    auto m = load("clock x;\nprocess P() { state A { x <= 3 }; init A; }\nprocess Q() { state A; init A; }\n"
                  "system P, Q;");
    ASSERT_TRUE(m);
    auto g = m.generator(24);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    const TraceGenerator::Step step = g->nextDelay(s);
    EXPECT_TRUE(step.timeOnly);
    EXPECT_EQ(step.delay, 3.0);
    EXPECT_EQ(g->winner, -1);
    g->delay(s, step.delay);
    // Now nothing can move and no time can pass.
    try {
        g->nextDelay(s);
        FAIL() << "no time-lock";
    } catch (const TimeLockError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Time-lock error:\nState:\n", 0), 0u) << e.what();
    }
}

// ---- edge choice ----------------------------------------------------------------------------

TEST(EdgeChoice, BranchWeightsDecideTheBranch)
{
    struct Case
    {
        const char* name;
        const char* weights[3];
        double expected[3];
    };
    const Case cases[] = {
        {"integers 1:0:3", {"1", "0", "3"}, {0.25, 0.0, 0.75}},
        // A double weight before an integer one: each is read on its own.
        {"double then integers", {"0.5", "1", "0.5"}, {0.25, 0.5, 0.25}},
        {"integer, double, integer", {"2", "1.0", "1"}, {0.5, 0.25, 0.25}},
        {"negative counts as 0", {"-2", "1", "1"}, {0.0, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = load(std::string("clock x;\nprocess P() { state A { x <= 1 }, B, C, D; branchpoint X; init A;\n"
                                  "trans A -> X { }, X -> B { probability ") +
                      c.weights[0] + "; }, X -> C { probability " + c.weights[1] + "; }, X -> D { probability " +
                      c.weights[2] + "; }; }\nsystem P;");
        ASSERT_TRUE(m);
        auto g = m.generator(30);
        const size_t n = 20000;
        std::map<std::string, size_t> counts;
        for (size_t run = 0; run < n; ++run) {
            SCOPED_TRACE(run);
            const FirstStep step = firstStep(*g, m);
            ASSERT_EQ(step.edges.size(), 1u);
            ++counts[step.edges[0]->target->name];
        }
        const char* targets[3] = {"B", "C", "D"};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(targets[k]);
            if (c.expected[k] == 0.0)
                EXPECT_EQ(counts[targets[k]], 0u);
            else
                EXPECT_NEAR(double(counts[targets[k]]) / n, c.expected[k], fiveSigma(c.expected[k], n));
        }
    }
}

TEST(EdgeChoice, UniformAmongEnabledEdgesAndBranchPoints)
{
    // Three choices enabled at delay 1: a plain edge, a branch point (weights 1:1) and
    // another plain edge; a fourth edge is disabled. Each choice has 1/3.
    auto m = load("clock x; int v;\nprocess P() { state A { x <= 1 }, B, C, D, E; branchpoint X; init A;\n"
                  "trans A -> B { guard x >= 1; }, A -> X { guard x >= 1; }, X -> C { probability 1; },\n"
                  "X -> D { probability 1; }, A -> E { guard x >= 1; }, A -> A { guard v == 1; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(31);
    const size_t n = 30000;
    std::map<std::string, size_t> counts;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.delay, 1.0);
        ++counts[step.edges.at(0)->target->name];
    }
    EXPECT_EQ(counts["A"], 0u);
    for (const char* t : {"B", "E"})
        EXPECT_NEAR(double(counts[t]) / n, 1.0 / 3.0, fiveSigma(1.0 / 3.0, n)) << t;
    for (const char* t : {"C", "D"})
        EXPECT_NEAR(double(counts[t]) / n, 1.0 / 6.0, fiveSigma(1.0 / 6.0, n)) << t;
}

TEST(EdgeChoice, WithoutWinnerOnlyATimeLockWithoutProcess)
{
    // Nothing can ever move: the race has no winner; asking for an edge then is a
    // time-lock that names no process (never an index of -1).
    auto m = load("process P() { state A; init A; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(32);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    const TraceGenerator::Step step = g->nextDelay(s);
    ASSERT_TRUE(step.timeOnly);
    ASSERT_EQ(step.delay, traceInf);
    ASSERT_EQ(g->winner, -1);
    try {
        g->chooseEdge(s);
        FAIL() << "an edge without a winner";
    } catch (const TimeLockError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Time-lock error:\nState:\n", 0), 0u) << e.what();
    }
}

TEST(EdgeChoice, WinnerWithNothingToTakeIsATimeLockInItsLocation)
{
    // The edge opens at x = 2 but the invariant ends at 1: P wins at 1 with nothing enabled.
    auto m = load("clock x;\nprocess P() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 2; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(33);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    const TraceGenerator::Step step = g->nextDelay(s);
    ASSERT_FALSE(step.timeOnly);
    ASSERT_EQ(step.delay, 1.0);
    g->delay(s, step.delay);
    try {
        g->chooseEdge(s);
        FAIL() << "no time-lock";
    } catch (const TimeLockError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Time-lock error:\nin P.A\nState:\n", 0), 0u) << e.what();
    }
}

// ---- receivers -------------------------------------------------------------------------------

const char* const senderAndTwoReceivers = "process S() { state A { ; 1 }, B; init A; trans A -> B { sync c!; }; }\n"
                                          "process R1() { state A, B; init A; trans A -> B { sync c?; }; }\n"
                                          "process R2() { state A, B; init A; trans A -> B { sync c?; }; }\n"
                                          "system S, R1, R2;";

TEST(Receivers, BinaryOutputTakesOneReceiverDrawnUniformly)
{
    auto m = load(std::string("chan c;\n") + senderAndTwoReceivers);
    ASSERT_TRUE(m);
    auto g = m.generator(40);
    const size_t n = 20000;
    size_t r1 = 0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.edges.size(), 2u);
        ASSERT_EQ(nameOf(step.edges[0]), "S.A->B");
        r1 += step.edges[1]->process->name == "R1";
    }
    EXPECT_NEAR(double(r1) / n, 0.5, fiveSigma(0.5, n));
}

TEST(Receivers, BinaryOutputChoosesAmongAllEnabledInputs)
{
    // R1 has two enabled inputs, R2 one: each of the three is taken a third of the time.
    auto m = load("chan c;\nprocess S() { state A { ; 1 }, B; init A; trans A -> B { sync c!; }; }\n"
                  "process R1() { state A, B, C; init A; trans A -> B { sync c?; }, A -> C { sync c?; }; }\n"
                  "process R2() { state A, B; init A; trans A -> B { sync c?; }; }\nsystem S, R1, R2;");
    ASSERT_TRUE(m);
    auto g = m.generator(41);
    const size_t n = 30000;
    std::map<std::string, size_t> counts;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.edges.size(), 2u);
        ++counts[nameOf(step.edges[1])];
    }
    for (const char* e : {"R1.A->B", "R1.A->C", "R2.A->B"})
        EXPECT_NEAR(double(counts[e]) / n, 1.0 / 3.0, fiveSigma(1.0 / 3.0, n)) << e;
}

TEST(Receivers, BroadcastTakesOneInputOfEveryListener)
{
    auto m = load(std::string("broadcast chan c;\n") + senderAndTwoReceivers);
    ASSERT_TRUE(m);
    auto g = m.generator(42);
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.edges.size(), 3u);
        EXPECT_EQ(nameOf(step.edges[1]), "R1.A->B");
        EXPECT_EQ(nameOf(step.edges[2]), "R2.A->B");
    }
}

TEST(Receivers, OnlyEnabledInputsAreTaken)
{
    // R1's input is guarded off; the output is never blocked: with no receiver it is taken alone.
    for (const char* kind : {"chan", "broadcast chan"}) {
        SCOPED_TRACE(kind);
        auto m = load(std::string(kind) + " c; int v;\n"
                      "process S() { state A { ; 1 }, B; init A; trans A -> B { sync c!; }; }\n"
                      "process R1() { state A, B; init A; trans A -> B { guard v == 1; sync c?; }; }\nsystem S, R1;");
        ASSERT_TRUE(m);
        auto g = m.generator(43);
        const FirstStep step = firstStep(*g, m);
        ASSERT_EQ(step.edges.size(), 1u);
        EXPECT_EQ(nameOf(step.edges[0]), "S.A->B");
    }
}

TEST(Receivers, TwoEnabledInputsOfOneProcessOnABroadcast)
{
    auto m = load("broadcast chan c;\nprocess S() { state A { ; 1 }, B; init A; trans A -> B { sync c!; }; }\n"
                  "process R1() { state A, B, C; init A; trans A -> B { sync c?; }, A -> C { sync c?; }; }\n"
                  "system S, R1;");
    ASSERT_TRUE(m);
    auto g = m.generator(44);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    const TraceGenerator::Step step = g->nextDelay(s);
    g->delay(s, step.delay);
    Edge* lead = g->chooseEdge(s);
    try {
        g->collectTransition(s, lead);
        FAIL() << "two inputs accepted";
    } catch (const NonDeterministicInputs& e) {
        EXPECT_EQ(std::string(e.what()), "$Non_deterministic_input_is_not_supported_by_SMC");
        EXPECT_EQ(e.getContext(), "c?");
        EXPECT_EQ(e.getPosition(), m.edge("R1", "A", "C").syncSource.getPosition());
    }
}

TEST(Receivers, InputIntoABranchPointDrawsItsBranch)
{
    // The receiver's edge leads into a branch point with weights 1:3; it is one input.
    for (const char* kind : {"chan", "broadcast chan"}) {
        SCOPED_TRACE(kind);
        auto m = load(std::string(kind) + " c;\nprocess S() { state A { ; 1 }, B; init A; trans A -> B { sync c!; }; }\n"
                      "process R() { state A, B, C; branchpoint X; init A;\n"
                      "trans A -> X { sync c?; }, X -> B { probability 1; }, X -> C { probability 3; }; }\n"
                      "system S, R;");
        ASSERT_TRUE(m);
        auto g = m.generator(45);
        const size_t n = 20000;
        size_t toB = 0;
        for (size_t run = 0; run < n; ++run) {
            SCOPED_TRACE(run);
            const FirstStep step = firstStep(*g, m);
            ASSERT_EQ(step.edges.size(), 2u);
            toB += step.edges[1]->target->name == "B";
        }
        EXPECT_NEAR(double(toB) / n, 0.25, fiveSigma(0.25, n));
    }
}

// ---- firing ----------------------------------------------------------------------------------

TEST(Firing, MovesLocationsRunsUpdatesAndChecksInvariants)
{
    auto m = load("clock x; int v; chan c;\n"
                  "process S() { state A, B { x <= 1 }; init A; trans A -> B { sync c!; assign v = v + 1; }; }\n"
                  "process R() { state A, B; commit B; init A; trans A -> B { sync c?; assign v = v * 10; }; }\n"
                  "system S, R;");
    ASSERT_TRUE(m);
    auto g = m.generator(50);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    Edge* transition[] = {&m.edge("S", "A", "B"), &m.edge("R", "A", "B"), nullptr};
    ConcreteEvalContext context(&s);
    g->fire(s, context, transition);
    EXPECT_EQ(s.getLocation(0)->name, "B");
    EXPECT_EQ(s.getLocation(1)->name, "B");
    EXPECT_TRUE(g->slots[1].committed);
    EXPECT_FALSE(g->slots[0].hasSample);
    ConcreteEvalContext read(&s);
    EXPECT_EQ(m.system().findVariable("v")->getValue(read), 10);  // sender's update first

    // Into B with x = 2: the invariant x <= 1 fails after the transition.
    ConcreteState& t = startRun(*g, m);
    sim_testing::setClock(m, t, "x", 2.0);
    ConcreteEvalContext c2(&t);
    try {
        g->fire(t, c2, transition);
        FAIL() << "invariant not checked";
    } catch (const ViolatedInvariantError& e) {
        EXPECT_EQ(std::string(e.what()), "Reached state with invalid invariant");
        EXPECT_EQ(e.getPosition(), m.location("S", "B").invariant->position);
        EXPECT_EQ(e.getContext(), "");
    }
}

TEST(Firing, SharedWritesDropTheSamplesOfProcessesThatReadThem)
{
    // Q's edge writes v, which P's guard reads: P redraws; R reads nothing shared and keeps.
    auto m = load("clock x; int v;\n"
                  "process P() { state A { x <= 10 }, B; init A; trans A -> B { guard v == 0; }; }\n"
                  "process Q() { state A { x <= 10 }, B; init A; trans A -> B { assign v = 1; }; }\n"
                  "process R() { clock y; state A { y <= 10 }, B; init A; trans A -> B { }; }\nsystem P, Q, R;");
    ASSERT_TRUE(m);
    auto g = m.generator(51);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    g->nextDelay(s);
    for (const ProcessSlot& slot : g->slots)
        ASSERT_TRUE(slot.hasSample);
    Edge* transition[] = {&m.edge("Q", "A", "B"), nullptr};
    ConcreteEvalContext context(&s);
    g->fire(s, context, transition);
    EXPECT_FALSE(g->slots[0].hasSample);
    EXPECT_FALSE(g->slots[1].hasSample);
    EXPECT_TRUE(g->slots[2].hasSample);
}

// ---- strategies -------------------------------------------------------------------------------

/** A strategy that always proposes one edge after a fixed delay. */
class FixedMove : public StrategyInterface
{
public:
    FixedMove(Edge* edge, double delay): edge(edge), pending(delay) {}
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    std::pair<Edge*, double> nextMove(ConcreteState&, double) override { return {edge, pending}; }

    Edge* edge;
    double pending;
};

TEST(Strategy, BranchOfTheStrategysEdgeIsDrawnByWeight)
{
    // A double weight and then an integer weight: 0.5 : 1.
    auto m = load("process P() { state A, B, C; branchpoint X; init A;\n"
                  "trans A -> X { }, X -> B { probability 0.5; }, X -> C { probability 1; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(60);
    g->strategy = std::make_shared<FixedMove>(&m.edge("P", "A", "B"), 2.0);
    ConcreteState& s = startRun(*g, m);
    const size_t n = 30000;
    size_t toB = 0;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        const StrategyMove move = g->strategyChoice(s, traceInf);
        ASSERT_EQ(move.delay, 2.0);
        ASSERT_NE(move.edge, nullptr);
        toB += move.edge->target->name == "B";
    }
    EXPECT_NEAR(double(toB) / n, 1.0 / 3.0, fiveSigma(1.0 / 3.0, n));
}

TEST(Strategy, MoveWithTheBestDelayCompetesAsOneMoreCandidate)
{
    // P and Q (uncontrollable) fire at exactly 1; the strategy proposes T's edge at delay 1:
    // each of the three wins a third of the time.
    auto m = load("clock x;\n"
                  "process P() { state A { x <= 1 }, B; init A; trans A -u-> B { guard x >= 1; }; }\n"
                  "process Q() { state A { x <= 1 }, B; init A; trans A -u-> B { guard x >= 1; }; }\n"
                  "process T() { state A, B; init A; trans A -> B { }; }\nsystem P, Q, T;");
    ASSERT_TRUE(m);
    auto g = m.generator(61);
    g->strategy = std::make_shared<FixedMove>(&m.edge("T", "A", "B"), 1.0);
    const size_t n = 30000;
    std::map<std::string, size_t> counts;
    for (size_t run = 0; run < n; ++run) {
        SCOPED_TRACE(run);
        ConcreteState& s = startRun(*g, m);
        g->computeRates(s, g->rates);
        g->strategyMove = g->strategyChoice(s, 0.0);
        const TraceGenerator::Step step = g->nextDelay(s);
        ASSERT_FALSE(step.timeOnly);
        ASSERT_EQ(step.delay, 1.0);
        g->delay(s, step.delay);
        ++counts[g->chooseEdge(s)->process->name];
    }
    for (const char* p : {"P", "Q", "T"})
        EXPECT_NEAR(double(counts[p]) / n, 1.0 / 3.0, fiveSigma(1.0 / 3.0, n)) << p;
}

TEST(Strategy, PendingMoveDueNowStopsTime)
{
    auto m = load("clock x;\nprocess P() { state A { x <= 5 }, B; init A; trans A -u-> B { }; }\n"
                  "process T() { state A, B; init A; trans A -> B { }; }\nsystem P, T;");
    ASSERT_TRUE(m);
    auto g = m.generator(62);
    g->strategy = std::make_shared<FixedMove>(&m.edge("T", "A", "B"), 0.0);
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        ConcreteState& s = startRun(*g, m);
        g->computeRates(s, g->rates);
        g->strategyMove = g->strategyChoice(s, 0.0);
        const TraceGenerator::Step step = g->nextDelay(s);
        EXPECT_EQ(g->maxDelay, 0.0);
        EXPECT_FALSE(step.timeOnly);
        EXPECT_EQ(step.delay, 0.0);
        EXPECT_TRUE(g->strategyEdgeWon);
        EXPECT_EQ(g->chooseEdge(s), &m.edge("T", "A", "B"));
    }
}

// ---- integrated dynamics ----------------------------------------------------------------------

TEST(Hybrid, IntegratedValueReachesAnUrgentGuard)
{
    // y' = 1 - y from 0: y(t) = 1 - e^-t reaches 0.5 at t = ln 2. The guard reads the
    // integrated clock, so time passes in integration steps (no transition) until it
    // holds, and the urgent edge then fires at once: at the end of the step that crosses
    // ln 2, with y on the exact curve.
    auto m = load("urgent chan u; hybrid clock y;\n"
                  "process P() { state A { y' == 1 - y }, B; init A; trans A -> B { guard y >= 0.5; sync u!; }; }\n"
                  "system P;");
    ASSERT_TRUE(m);
    auto g = m.generator(80);
    ConcreteState& s = startRun(*g, m);
    g->computeRates(s, g->rates);
    double time = 0.0;
    double last = 0.0;  // the last step's length
    for (int step = 0;; ++step) {
        SCOPED_TRACE(step);
        ASSERT_LT(step, 10000);
        const TraceGenerator::Step next = g->nextDelay(s);
        ASSERT_TRUE(g->hybrid);
        if (!next.timeOnly) {
            EXPECT_EQ(next.delay, 0.0);
            break;
        }
        ASSERT_GT(next.delay, 0.0);
        ASSERT_LE(next.delay, g->lastStep);
        ASSERT_LT(sim_testing::clockValue(m, s, "y"), 0.5) << "the guard held and time still passed";
        g->delay(s, next.delay);
        time += next.delay;
        last = next.delay;
        EXPECT_NEAR(sim_testing::clockValue(m, s, "y"), 1.0 - std::exp(-time), 1e-4);
    }
    EXPECT_GE(sim_testing::clockValue(m, s, "y"), 0.5);
    EXPECT_EQ(sim_testing::clockValue(m, s, "#time"), time);
    EXPECT_GE(time, std::log(2.0) - 1e-4);
    EXPECT_LT(time - last, std::log(2.0) + 1e-4);
    Edge* const* t = g->collectTransition(s, g->chooseEdge(s));
    EXPECT_EQ(nameOf(t[0]), "P.A->B");
}

// ---- whole runs and allocation ----------------------------------------------------------------

TEST(Runs, StepsAllocateNothingOnceWarm)
{
    // A cyclic model with a race, a binary synchronisation, a broadcast and a branch point.
    auto m = load("clock x, y; int v; chan c; broadcast chan b;\n"
                  "process P() { state A { x <= 2 }, B { ; 3 }; branchpoint X; init A;\n"
                  "trans A -> X { guard x >= 1; sync c!; assign x = 0; }, X -> B { probability 1; }, X -> A { probability 2; },\n"
                  "B -> A { sync b!; assign x = 0, v = (v + 1) % 5; }; }\n"
                  "process Q() { state A { y <= 3 }; init A; trans A -> A { sync c?; assign y = 0; }, "
                  "A -> A { guard y >= 3; assign y = 0; }, A -> A { sync b?; }; }\n"
                  "process R() { state A; init A; trans A -> A { sync c?; }, A -> A { sync b?; }; }\n"
                  "system P, Q, R;");
    ASSERT_TRUE(m);
    auto g = m.generator(70);
    size_t transitions = 0;
    auto count = [&](double, Edge* const*) {
        ++transitions;
        return true;
    };
    ConcreteState& s = startRun(*g, m);
    runUntil(*g, s, 200.0, count);
    ASSERT_GT(transitions, 100u);
    transitions = 0;
    ConcreteState& again = startRun(*g, m);
    model_testing::CountAllocations allocations;
    runUntil(*g, again, 2000.0, count);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_GT(transitions, 1000u);
}

TEST(Runs, SpawnedProcessesDrawAfreshAndLeaveNothingToTheNextRun)
{
    auto m = load("dynamic D(const int v);\n"
                  "process D(const int v) { clock z; state A { ; 1 }, B; init A; trans A -> B { }; }\n"
                  "process C() { clock x; state L { x <= 1 }, M; init L; trans L -> M { guard x >= 1; assign spawn D(1); }; }\n"
                  "system C;");
    ASSERT_TRUE(m);
    auto g = m.generator(90);
    ConcreteState& s = startRun(*g, m);
    size_t transitions = 0;
    runUntil(*g, s, 1.5, [&](double, Edge* const*) { return ++transitions < 2; });  // the spawn, not D's move
    ASSERT_EQ(transitions, 1u);
    ASSERT_EQ(m.system().processCount(), 2u);
    ASSERT_NE(s.getLocation(1), nullptr);
    // A spawned process keeps no sample: it draws anew at every step.
    const double first = (g->nextDelay(s), g->slots[1].delay);
    const double second = (g->nextDelay(s), g->slots[1].delay);
    EXPECT_FALSE(g->slots[1].hasSample);
    EXPECT_NE(first, second);
    g->delay(s, 0.25);  // D's clock moves on

    // The next run starts from the initial state exactly as a fresh copy of it would.
    ConcreteState& again = startRun(*g, m);
    ConcreteState fresh(*m.initial);
    fresh.resize();
    fresh.clearDynamicProcesses();
    ASSERT_EQ(again.getValueCount(), fresh.getValueCount());
    for (size_t i = 0; i < fresh.getValueCount(); ++i)
        EXPECT_EQ(again.clockValues()[i], fresh.clockValues()[i]) << "clock " << i;
    EXPECT_EQ(again.getLocation(1), nullptr);
}

TEST(Runs, SameSeedSameRun)
{
    auto m = load("clock x;\nprocess P() { state A { x <= 3 }, B { ; 2 }; init A;\n"
                  "trans A -> B { guard x >= 1; assign x = 0; }, B -> A { assign x = 0; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto record = [&](uint32_t seed) {
        auto g = m.generator(seed);
        std::vector<double> times;
        ConcreteState& s = startRun(*g, m);
        runUntil(*g, s, 50.0, [&](double t, Edge* const*) {
            times.push_back(t);
            return true;
        });
        return times;
    };
    EXPECT_EQ(record(5), record(5));
    EXPECT_NE(record(5), record(6));
}

}  // namespace
