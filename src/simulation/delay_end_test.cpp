#include "simulation/enabled_intervals.h"
#include "simulation/tolerances.h"

#include "model/state/concrete_state.h"
#include "model/strategy_interface.h"
#include "simulation/run_test_util.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace delay_end_test {

constexpr double inf = std::numeric_limits<double>::infinity();

// Delays that name the same moment, and the landing of a proposed delay on where the delay
// ends. Two roundings of one moment: 1 - 0.37871873963444402 computed at once, and the same
// delay counted down from a sample of 1 over two steps; the tolerance is 1e-12 relative to the
// largest of 1, the delays and the state's clock scale, capped at 1e5 (1e-7), derived by hand.
TEST(DelayEnd, a_delay_within_rounding_of_the_end_lands_on_it)
{
    const double atOnce = 1 - 0.37871873963444402;
    const double countedDown = (1 - 0.32000670487685884) - 0.058712034757585192;
    ASSERT_NE(atOnce, countedDown);
    struct Case
    {
        const char* what;
        double d;
        double end;
        double scale;
        double landed;
    };
    const Case cases[] = {
        {"counted down a rounding from the end", countedDown, atOnce, 1, atOnce},
        {"one representable step past the end", std::nextafter(atOnce, inf), atOnce, 1, atOnce},
        {"far before the end", 0.5, atOnce, 1, 0.5},
        {"1e-9 past the end", atOnce + 1e-9, atOnce, 1, atOnce + 1e-9},
        {"1e-9 short of the end", atOnce - 1e-9, atOnce, 1, atOnce - 1e-9},
        {"nothing ends the delay", 0.25, inf, 1, 0.25},
        {"an infinite delay is no moment", inf, 2, 1, inf},
        // Relative to the larger delays: 1e-12 of 1000 is 1e-9.
        {"5e-10 from a delay of 1000", 1000 + 5e-10, 1000, 1, 1000},
        {"5e-10 from a delay of 1", 1 + 5e-10, 1, 1, 1 + 5e-10},
        {"5e-13 from now", 5e-13, 0, 1, 0},
        {"5e-12 from now", 5e-12, 0, 1, 5e-12},
        // Relative to the clocks the delays were read from: at x = 1e4 a delay of 1 is off by
        // up to a rounding of x (1.8e-12), within 1e-8.
        {"a rounding of clocks at 1e4", 1 + 2e-12, 1, 1e4, 1},
        {"5e-9 at clocks of 1e4", 1 + 5e-9, 1, 1e4, 1},
        {"2e-8 at clocks of 1e4", 1 + 2e-8, 1, 1e4, 1 + 2e-8},
        // The scale stops at 1e5: 1e-7 at most.
        {"5e-8 at clocks of 1e9", 1 + 5e-8, 1, 1e9, 1},
        {"5e-7 at clocks of 1e9", 1 + 5e-7, 1, 1e9, 1 + 5e-7},
        {"5e-7 from a delay of 1e9", 1e9 + 5e-7, 1e9, 1, 1e9 + 5e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(simulation::landOn(c.d, c.end, c.scale), c.landed);
        EXPECT_EQ(simulation::sameMoment(c.d, c.end, c.scale), c.landed == c.end);
        EXPECT_EQ(simulation::sameMoment(c.end, c.d, c.scale), c.landed == c.end);
    }
}

TEST(DelayEnd, the_scale_of_a_states_rounding_is_its_largest_clock_value_within_1_and_1e5)
{
    const double small[] = {0, 0.5, -0.25};
    const double some[] = {0, 3, -42.5, 7};
    const double huge[] = {0, 2e6};
    EXPECT_EQ(simulation::momentScale(small, 3), 1);
    EXPECT_EQ(simulation::momentScale(some, 4), 42.5);
    EXPECT_EQ(simulation::momentScale(huge, 2), 1e5);
    EXPECT_EQ(simulation::momentScale(huge, 0), 1);
}

struct Generated
{
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<ConcreteState> state;
    StatisticalParameters params;

    explicit Generated(const std::string& text)
    {
        model = sim_testing::loadSystem(text);
        if (!model)
            return;
        system = model->system.get();
        state = ConcreteState::makeInitial(*system);
    }
    double& clock(const std::string& name) { return state->clockValues()[sim_testing::clockOf(*system, name)]; }
};

// A delay that landed on where it ends a rounding away from the end of a kept sample leaves
// that sample's remaining delay a rounding from 0, on either side: it ends now (0), it is not a
// negative delay the run would stop at, nor a rounding step the run would take next. A
// remainder farther from 0 stays as it is.
TEST(DelayEnd, samples_a_rounding_from_a_landed_end_end_now)
{
    Generated f("clock x;\nprocess P() { state A { x <= 1 }; init A; }\n"
                "process Q() { state C; init C; }\nprocess R() { state D; init D; }\nsystem P, Q, R;");
    ASSERT_TRUE(f.state);
    TraceGenerator g(*f.system, f.params);
    g.resetRun();
    g.slots.resize(3);
    const double landed = 1 - 0.37871873963444402;
    const double countedDown = (1 - 0.32000670487685884) - 0.058712034757585192;
    g.slots[0].delay = countedDown - landed;  // a rounding below 0
    g.slots[1].delay = -1e-3;
    g.slots[2].delay = landed - countedDown;  // a rounding above 0
    g.strategyMove.delay = countedDown - landed;
    ASSERT_LT(g.slots[0].delay, 0);
    ASSERT_GT(g.slots[2].delay, 0);
    g.clampRoundedDelays(1);
    EXPECT_EQ(g.slots[0].delay, 0);
    EXPECT_EQ(g.slots[1].delay, -1e-3);
    EXPECT_EQ(g.slots[2].delay, 0);
    EXPECT_EQ(g.strategyMove.delay, 0);
    g.slots[2].delay = 1e-9;
    g.strategyMove.delay = 1e-9;
    g.clampRoundedDelays(1);
    EXPECT_EQ(g.slots[2].delay, 1e-9);
    EXPECT_EQ(g.strategyMove.delay, 1e-9);
}


/** A strategy that never moves nor waits: it only makes the generator run as under one. */
class Idle : public StrategyInterface
{
public:
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    std::pair<Edge*, double> nextMove(ConcreteState&, double) override { return {nullptr, 0.0}; }
};

// The step reads the invariants' end while it draws the race's delays, for resampled
// processes and for those that keep their sample alike, with the clocks at their rates; the
// run lands on it without reading it again. Q's y runs under y <= 2, P's x at rate 2 under
// x <= 3; each one's only edge opens where its invariant ends, so its sample is that end and
// is kept. Expected ends derived by hand: min(2 - y, (3 - x) / 2).
TEST(DelayEnd, the_step_carries_the_invariants_end_of_its_state)
{
    Generated f("clock x, y;\n"
                "process Q() { state C { y <= 2 }; init C; trans C -u-> C { guard y >= 2; assign y = 0; }; }\n"
                "process P() { state A { x <= 3 && x' == 2 }; init A;\n"
                "  trans A -u-> A { guard x >= 3; assign x = 0; }; }\n"
                "system Q, P;");
    ASSERT_TRUE(f.state);
    TraceGenerator g(*f.system, f.params);
    g.resetRun();
    ConcreteState& s = g.resetRunState(*f.state);
    double& x = s.clockValues()[sim_testing::clockOf(*f.system, "x")];
    double& y = s.clockValues()[sim_testing::clockOf(*f.system, "y")];
    x = 1.25;
    y = 1;

    // Without a strategy no delay lands on it: the step does not read it.
    EXPECT_EQ(g.nextDelay(s).invariantEnd, inf);

    g.strategy = std::make_shared<Idle>();
    g.dropSamples();
    TraceGenerator::Step step = g.nextDelay(s);
    EXPECT_EQ(step.invariantEnd, 0.875);  // P's (3 - 1.25) / 2; Q's 1
    EXPECT_EQ(step.delay, 0.875);
    ASSERT_TRUE(g.slots[0].hasSample);
    ASSERT_TRUE(g.slots[1].hasSample);

    // Both samples are kept over a delay of 0.25 (x = 1.75, y = 1.25): the next step reads the
    // invariants again from the clocks.
    g.delay(s, 0.25);
    ASSERT_TRUE(g.slots[0].hasSample);
    ASSERT_TRUE(g.slots[1].hasSample);
    step = g.nextDelay(s);
    EXPECT_EQ(step.invariantEnd, 0.625);  // P's (3 - 1.75) / 2; Q's 0.75

    // P resampled after its reset, Q's sample kept while y moves on: Q's end, read from the
    // clocks, not from its kept sample.
    x = 0;
    y = 1.5;
    g.slots[1].hasSample = false;
    step = g.nextDelay(s);
    EXPECT_TRUE(g.slots[0].hasSample);
    EXPECT_EQ(step.invariantEnd, 0.5);  // Q's 2 - 1.5; P's 1.5
    y = 2;
    step = g.nextDelay(s);
    EXPECT_EQ(step.invariantEnd, 0);  // Q's invariant ends now
}

// Where time cannot pass (a committed or an urgent location) the step says the invariants end
// now, as invariantBound does.
TEST(DelayEnd, the_step_says_time_stops_in_a_committed_or_urgent_location)
{
    for (const char* kind : {"commit", "urgent"}) {
        SCOPED_TRACE(kind);
        Generated f(std::string("clock x;\nprocess P() { state A, B { x <= 4 }; ") + kind +
                    " A; init A; trans A -u-> B { }; }\nsystem P;");
        ASSERT_TRUE(f.state);
        TraceGenerator g(*f.system, f.params);
        g.resetRun();
        g.strategy = std::make_shared<Idle>();
        ConcreteState& s = g.resetRunState(*f.state);
        const TraceGenerator::Step step = g.nextDelay(s);
        EXPECT_EQ(step.delay, 0);
        EXPECT_EQ(step.invariantEnd, 0);
        EXPECT_EQ(g.invariantBound(s), 0);
    }
}


// The simulator's window search in an integrated location steps through the delay one
// integration step at a time; a step that would carry the clocks past the invariants' end goes
// to a moment that does not exist (there the invariant fails, and the search stopped with
// "Reached state with invalid invariant"). The search ends at the invariants' end. P's rate
// h' == -h makes the location integrated; with h = 0 nothing moves, the error estimate is 0 and
// the steps grow fivefold each (0.01, 0.05, 0.25, 1.25), past x <= 1. The window of a -> b is
// [0.5, min(1, horizon)] (x >= 0.5 opens at 0.5, the invariant ends at 1), derived by hand.
TEST(DelayEnd, the_simulators_window_search_ends_at_the_invariants_end_of_an_integrated_location)
{
    struct Case
    {
        const char* what;
        double h;
        double horizon;
        double to;
    } cases[] = {
        {"frozen rates, growing steps", 0, 5, 1},
        {"moving rates", 1, 5, 1},
        {"the horizon first", 0, 0.75, 0.75},
        {"the horizon at the invariant's end", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Generated f("clock x; hybrid clock h;\n"
                    "process P() { state a { x <= 1 && h' == -h }, b; init a; trans a -> b { guard x >= 0.5; }; }\n"
                    "system P;");
        ASSERT_TRUE(f.state);
        f.clock("h") = c.h;
        TraceGenerator g(*f.system, f.params);
        std::vector<EdgeWindows> all;
        ASSERT_NO_THROW(all = g.edgeWindows(*f.state, c.horizon));
        ASSERT_EQ(all.size(), 1u);
        ASSERT_EQ(all[0].windows.size(), 1u);
        EXPECT_NEAR(all[0].windows[0].from, 0.5, 1e-9);
        EXPECT_NEAR(all[0].windows[0].to, c.to, 1e-9);
    }
}


// The largest delay the concrete simulator shows for a state is where the delay ends: in an
// integrated location (h' == -h) invariantBound leaves the invariants to the integration steps
// and answered +infinity, though x <= 1, on a clock that is not integrated, ends every delay
// at 1 - x.
TEST(DelayEnd, the_simulators_largest_delay_in_an_integrated_location_is_the_static_invariants_end)
{
    struct Case
    {
        const char* invariant;
        double x;
        double maxDelay;
    } cases[] = {
        {"x <= 1 && h' == -h", 0, 1},
        {"x <= 1 && h' == -h", 0.25, 0.75},
        // An invariant that reads the integrated clock is left to the integration steps as a
        // whole (its part on x included).
        {"x <= 3 && h <= 2 && h' == -h", 0, inf},
        {"h <= 2 && h' == -h", 0, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invariant);
        Generated f(std::string("clock x; hybrid clock h = 1.0;\nprocess P() { state a { ") + c.invariant +
                    " }, b; init a; trans a -> b { guard x >= 0.5; }; }\nsystem P;");
        ASSERT_TRUE(f.state);
        f.clock("x") = c.x;
        TraceGenerator g(*f.system, f.params);
        const EnabledIntervals got = computeEnabledIntervals(*f.system, g, *f.state, 5);
        EXPECT_EQ(got.maxDelay, c.maxDelay);
    }
}

}  // namespace delay_end_test
