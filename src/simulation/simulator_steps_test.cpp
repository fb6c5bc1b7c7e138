// The concrete simulator's steps. The delay draw of the uniform semantics is
// judged by frequencies (tolerances from the sample size); the steps on small
// compiled models against windows and delays derived by hand.

#include "simulation/simulator_steps.h"

#include "base/random_generator.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "pipeline/stages/stages_test_util.h"
#include "simulation/errors.h"
#include "simulation/statistical_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks the delay draw and the two step functions against values worked out by hand. The first
// tests call drawDelayWithin with a fixed seed and compare frequencies. The others share a fixture
// that compiles a model from text and keeps one ConcreteState: concreteSuccessor moves that state
// in place, while concreteRandomStep only proposes a delay and a transition, so it can be drawn
// thousands of times from the same state. Semantics 0 is the uniform choice and 1 the stochastic
// one. A test must call load before the other helpers, since they read the system and state it
// sets.
constexpr double stepsInf = std::numeric_limits<double>::infinity();

/** Five standard deviations of a frequency p over n samples. */
double slack(double p, int n) { return 5.0 * std::sqrt(p * (1.0 - p) / n); }

TEST(UniformDelayDraw, FallsOnlyInsideTheWindowsInProportionToTheirLengths)
{
    struct Case
    {
        const char* name;
        TimeWindows windows;
    };
    const Case cases[] = {
        {"one window", {{2, 5}}},
        {"a gap", {{0, 1}, {3, 4}}},
        {"unequal lengths", {{0, 1}, {3, 7}}},
        {"a point before a window", {{0, 0}, {2, 5}}},
        {"points between windows", {{0, 1}, {1.5, 1.5}, {2, 2}, {8, 9}}},
    };
    constexpr int n = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::RandomGenerator draws;
        // The fixed seed makes each run draw the same delays, so a frequency check gives the same
        // verdict every time.
        draws.reseed(3);
        double total = 0;
        for (const TimeWindow& w : c.windows)
            total += w.finish - w.start;
        std::vector<int> hits(c.windows.size(), 0);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            const double d = drawDelayWithin(c.windows, draws);
            // The window count stands for "in no window"; the assertion after the search ends the
            // test on it, before it could be used as an index into hits.
            size_t in = c.windows.size();
            for (size_t i = 0; i < c.windows.size(); ++i)
                if (c.windows[i].start <= d && d <= c.windows[i].finish)
                    in = i;
            ASSERT_LT(in, c.windows.size()) << "delay " << d << " outside every window";
            ++hits[in];
            sum += d;
        }
        double mean = 0;  // of the uniform distribution over the union
        for (size_t i = 0; i < c.windows.size(); ++i) {
            const double length = c.windows[i].finish - c.windows[i].start;
            const double p = length / total;
            // The slack is 0 for a share of 0 (a point) or 1 (a single window), so these must
            // match exactly; 1e-12 only absorbs rounding.
            EXPECT_NEAR(hits[i] / double(n), p, slack(p, n) + 1e-12) << "window " << i;
            mean += p * (c.windows[i].start + c.windows[i].finish) / 2;
        }
        EXPECT_NEAR(sum / n, mean, 0.05);
    }
}

// With a total length of 0, shares by length are undefined, so each point is expected in a third
// of the draws: 3000 of 9000, give or take about 224.
TEST(UniformDelayDraw, PointsOnlyAreChosenUniformly)
{
    const TimeWindows points = {{1, 1}, {2, 2}, {4, 4}};
    base::RandomGenerator draws;
    draws.reseed(5);
    constexpr int n = 9000;
    // Indexed by the drawn value itself (1, 2 or 4), so five entries are enough; the exact
    // comparison in the loop keeps other values from becoming an index.
    int hits[5] = {};
    for (int k = 0; k < n; ++k) {
        const double d = drawDelayWithin(points, draws);
        ASSERT_TRUE(d == 1 || d == 2 || d == 4) << d;
        ++hits[static_cast<int>(d)];
    }
    for (int v : {1, 2, 4})
        EXPECT_NEAR(hits[v] / double(n), 1.0 / 3, slack(1.0 / 3, n)) << v;
}

TEST(UniformDelayDraw, AnUnboundedLastWindowGivesAtLeastItsStartPlusTen)
{
    for (const TimeWindows& windows : {TimeWindows{{2, stepsInf}}, TimeWindows{{0, 1}, {5, stepsInf}}}) {
        base::RandomGenerator draws;
        draws.reseed(9);
        // Only the last window counts here: with [0, 1] before [5, infinity) each draw must be at
        // least 15, so the bounded window is never hit.
        const double start = windows.back().start;
        int belowDouble = 0;
        constexpr int n = 4000;
        for (int k = 0; k < n; ++k) {
            const double d = drawDelayWithin(windows, draws);
            ASSERT_GE(d, start + 10);
            ASSERT_TRUE(std::isfinite(d));
            // start + 10 / (1 - u) < start + 20 exactly when u < 1/2.
            belowDouble += d < start + 20;
        }
        EXPECT_NEAR(belowDouble / double(n), 0.5, slack(0.5, n));
    }
}

// ---- steps on compiled models ------------------------------------------------------

class SimulatorSteps : public testing::Test
{
protected:
    // Compiles the text and puts the state at the model's initial locations. It may be called
    // again within a test to change models; pointers to edges, locations or transitions taken
    // before that belong to the earlier model.
    void load(const std::string& text)
    {
        model = model_testing::loadModel(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        state = ConcreteState::makeInitial(*system);
    }
    // The index follows the order of the process's trans list, from 0; at() throws on an index
    // beyond it.
    Edge* edge(const std::string& process, size_t index)
    {
        return system->getProcess(process)->edges.at(index).get();
    }
    Transition transition(std::vector<Edge*> edges)
    {
        // The null marks the end of the edge list that intern reads. It is also counted by size(),
        // so a transition of one edge has size 2.
        edges.push_back(nullptr);
        return Transition::intern(edges.data());
    }
    // Returns a reference into the state, so a test can also assign to it and start from a clock
    // value of its choice.
    double& clock(const std::string& name) { return state->clockValues()[model_testing::clockIndex(*system, name)]; }
    RandomStep random(int32_t semantics, double horizon)
    {
        return concreteRandomStep(*system, nullptr, params, *state, semantics, horizon);
    }
    /** The text of the std::logic_error the call throws ("" when none). */
    template <typename F>
    static std::string refusal(F&& call)
    {
        try {
            // Only std::logic_error and what derives from it become a text here; another exception
            // leaves the helper and fails the test.
            call();
        } catch (const std::logic_error& e) {
            return e.what();
        }
        return "";
    }
    // Compares the clock values and the process locations, not the model's integer or double
    // variables.
    void expectUnchanged(const ConcreteState& before)
    {
        for (size_t i = 0; i < state->getValueCount(); ++i)
            EXPECT_EQ(state->clockValues()[i], before.clockValues()[i]) << i;
        for (size_t p = 0; p < system->processCount(); ++p)
            EXPECT_EQ(state->getLocation(p), before.getLocation(p)) << p;
    }

    StatisticalParameters params;
    std::unique_ptr<model_testing::Model> model;
    // Points into model, which owns the System; it is valid only as long as that model is held.
    System* system = nullptr;
    // Declared after model, so it is destroyed before the System it was made from.
    std::unique_ptr<ConcreteState> state;
};

// From the initial state edge 0 is open for delays in [2, 10], the upper end coming from a's
// invariant. Location b has no invariant, so edge 1 stays open without end once x reaches 1.
const char* const kTwoEdges = R"(clock x;
process P() { state a { x <= 10 }, b; init a;
  trans a -> b { guard x >= 2; assign x = 0; }, b -> a { guard x >= 1; }; }
system P;
)";

TEST_F(SimulatorSteps, AChosenStepMovesTheStateAndListsWhatFollows)
{
    load(kTwoEdges);
    // The delay 3 takes x to 3, which meets x >= 2, and the edge then resets x. The final 5 limits
    // the windows listed afterwards and is counted from the new state, not from the start of the
    // step.
    const EnabledIntervals next = concreteSuccessor(*system, nullptr, params, *state, transition({edge("P", 0)}), 3, 5);
    // The result refers to the caller's own state, which has been moved in place, not to a copy.
    EXPECT_EQ(next.state, state.get());
    EXPECT_EQ(state->getLocation(0), model_testing::locationOf(*system, "P", "b"));
    EXPECT_EQ(clock("x"), 0);
    // The reset of x does not touch the system's time clock, which keeps the 3 units that have
    // passed.
    EXPECT_EQ(state->clockValues()[system->timeClock], 3);
    ASSERT_EQ(next.transitions.size(), 1u);
    EXPECT_EQ(next.transitions[0].transition, transition({edge("P", 1)}));
    // From x = 0 the guard x >= 1 opens at 1 and the interval cuts the window at 5. The largest
    // delay below is not cut by the interval: b has no invariant, so it stays infinite.
    EXPECT_EQ(next.transitions[0].windows, (TimeWindows{{1, 5}}));
    EXPECT_EQ(next.maxDelay, stepsInf);
    // Too early for the guard: the step's own check refuses it.
    EXPECT_EQ(refusal([&] { concreteSuccessor(*system, nullptr, params, *state, transition({edge("P", 1)}), 0.5, 5); }),
              "Clock guard not satisfied");
}

// a's invariant x <= 10 ends time at 10: a delay of 10 is taken with or without edge 0,
// a delay of 10.5 is refused with or without it, at the invariant.
TEST_F(SimulatorSteps, AChosenDelayMustKeepTheSourceInvariant)
{
    load(kTwoEdges);
    const Location* a = model_testing::locationOf(*system, "P", "a");
    const Location* b = model_testing::locationOf(*system, "P", "b");
    struct Case
    {
        const char* name;
        double delay;
        bool withEdge;
        const Location* reached;  // null: refused
    };
    const Case cases[] = {
        {"to the bound, then the edge", 10, true, b},
        {"to the bound alone", 10, false, a},
        {"past the bound, then the edge", 10.5, true, nullptr},
        {"past the bound alone", 10.5, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh, because an accepted step of the case before has moved the
        // state.
        state = ConcreteState::makeInitial(*system);
        const Transition t = c.withEdge ? transition({edge("P", 0)}) : Transition::empty();
        if (c.reached != nullptr) {
            concreteSuccessor(*system, nullptr, params, *state, t, c.delay, 5);
            EXPECT_EQ(state->getLocation(0), c.reached);
            // The edge resets x to 0; without it x keeps the delay, 10.
            EXPECT_EQ(clock("x"), c.withEdge ? 0 : c.delay);
            continue;
        }
        try {
            concreteSuccessor(*system, nullptr, params, *state, t, c.delay, 5);
            ADD_FAILURE() << "the delay was taken";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), "Invariant not satisfied");
            // The error must point at the invariant of a even when an edge to b was asked for,
            // which shows that the delay is judged before the edge is taken.
            EXPECT_EQ(e.getPosition(), a->invariant->position);
        }
        EXPECT_EQ(state->getLocation(0), a) << "no transition after a refused delay";
    }
}

// The expected texts are spelled out rather than taken from simulator_texts, so a reworded
// constant fails here. The value -1e-300 shows that no rounding tolerance applies to the sign of a
// delay.
TEST_F(SimulatorSteps, NumbersThatWouldMoveTimeBackwardsOrNowhereAreRefused)
{
    load(kTwoEdges);
    const double nan = std::nan("");
    struct Case
    {
        double delay, interval;
        const char* text;
    };
    const Case cases[] = {
        {-1, 10, "Invalid delay: Cannot be negative"},
        {-1e-300, 10, "Invalid delay: Cannot be negative"},
        {nan, 10, "Invalid delay: Cannot be infinite or NaN"},
        {stepsInf, 10, "Invalid delay: Cannot be infinite or NaN"},
        {3, -1, "Invalid interval: Cannot be negative"},
        {3, nan, "Invalid interval: Cannot be NaN"},
    };
    // One copy serves all cases, since a refusal must leave the state alone. In the last two the
    // delay 3 and the edge are valid, so the interval has to be checked before anything moves.
    const ConcreteState before(*state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal([&] {
                      concreteSuccessor(*system, nullptr, params, *state, transition({edge("P", 0)}), c.delay,
                                        c.interval);
                  }),
                  c.text);
        expectUnchanged(before);
    }
    for (int32_t semantics : {0, 1}) {
        SCOPED_TRACE(semantics);
        EXPECT_EQ(refusal([&] { random(semantics, -1); }), "Invalid horizon: Cannot be negative");
        EXPECT_EQ(refusal([&] { random(semantics, nan); }), "Invalid horizon: Cannot be NaN");
    }
    // 0 and 1 are the only semantics accepted; the values on either side of them are refused.
    EXPECT_EQ(refusal([&] { random(2, 10); }), "Unknown random semantics selected");
    EXPECT_EQ(refusal([&] { random(-1, 10); }), "Unknown random semantics selected");
}

// The transition is drawn first, each with chance 1/2 although their windows measure 2 and 8
// units, and the delay is then drawn inside its windows. Drawing the delay first would give the
// pair only 2/10.
TEST_F(SimulatorSteps, UniformStepsDrawDelaysInsideTheWindowsOfTheDrawnTransition)
{
    load(R"(clock x; broadcast chan b;
process S() { state s { x <= 10 }; init s; trans s -> s { sync b!; }; }
process R() { state r; init r; trans r -> r { guard x >= 2 && x <= 4; sync b?; }; }
system S, R;
)");
    // Two transitions: S with R on [2, 4], S alone on [0, 2) and (4, 10].
    const Transition both = transition({edge("S", 0), edge("R", 0)});
    const Transition alone = transition({edge("S", 0)});
    const ConcreteState before(*state);
    constexpr int n = 2000;
    int bothCount = 0, lowCount = 0;
    for (int k = 0; k < n; ++k) {
        const RandomStep step = random(0, 10);
        SCOPED_TRACE(testing::Message() << "draw " << k << " delay " << step.delay);
        if (step.transition == both) {
            ++bothCount;
            EXPECT_TRUE(step.delay >= 2 && step.delay <= 4);
        } else {
            ASSERT_EQ(step.transition, alone);
            // At exactly 2 and 4 the receiver can still take part, and a broadcast takes every
            // enabled receiver, so those ends belong to the pair and not to the sender alone.
            EXPECT_TRUE((step.delay >= 0 && step.delay < 2) || (step.delay > 4 && step.delay <= 10));
            lowCount += step.delay < 2;
        }
    }
    expectUnchanged(before);
    EXPECT_NEAR(bothCount / double(n), 0.5, slack(0.5, n));
    // Within the sender's own windows the delay is uniform over their 8 time units.
    const int aloneCount = n - bothCount;
    // The sender alone has [0, 2) and (4, 10], lengths 2 and 6, so a quarter of its draws should
    // fall below 2.
    EXPECT_NEAR(lowCount / double(aloneCount), 0.25, slack(0.25, aloneCount));
}

// The three windows are [2, 5], [7, infinity) and the point [0, 0]. Each edge must still come up
// in a third of the draws, so neither an infinite nor a zero length may weigh on the choice.
TEST_F(SimulatorSteps, UniformStepsChooseEveryTransitionAlikeWhateverItsWindows)
{
    load(R"(clock x;
process P() { state a; init a; trans a -> a { guard x >= 2 && x <= 5; }, a -> a { guard x >= 7; }, a -> a { guard x <= 0; }; }
system P;
)");
    constexpr int n = 3000;
    std::map<Edge*, int> count;
    for (int k = 0; k < n; ++k) {
        // No horizon: the unbounded window is drawn whole.
        const RandomStep step = random(0, stepsInf);
        ASSERT_EQ(step.transition.size(), 2u);
        Edge* e = step.transition[0];
        ++count[e];
        if (e == edge("P", 0)) {
            EXPECT_TRUE(step.delay >= 2 && step.delay <= 5) << step.delay;
        } else if (e == edge("P", 1)) {
            EXPECT_GE(step.delay, 17) << "an unbounded window starts 10 after its start";
        } else {
            // The guard x <= 0 holds only at the start, so its window is a single point and the
            // delay is exactly 0.
            EXPECT_EQ(step.delay, 0);
        }
    }
    // Three distinct edges must have been seen; otherwise the loop below would pass over a missing
    // one unnoticed.
    ASSERT_EQ(count.size(), 3u);
    for (const auto& [e, c] : count)
        EXPECT_NEAR(c / double(n), 1.0 / 3, slack(1.0 / 3, n));
}

// Nothing to offer: the text depends on whether time can pass in the state (its largest
// delay is not 0), not on how time passes. The stochastic step lets time pass in its run
// and meets a time-lock where time stops with no edge to take.
TEST_F(SimulatorSteps, NothingToOfferIsReportedByWhetherTimeCanPass)
{
    const std::string beyond = simulator_texts::beyond_horizon;
    const std::string deadlock = simulator_texts::deadlock;
    // A marker for the table only, not a message: the time-lock is recognised by its exception
    // type, TimeLockError.
    const std::string timeLock = "time-lock";
    struct Case
    {
        const char* name;
        const char* model;
        double x;  // the value of clock x in the state
        std::string uniform, stochastic;
    };
    const Case cases[] = {
        {"no edge, no invariant", "clock x;\nprocess P() { state a; init a; }\nsystem P;\n", 0, beyond, beyond},
        {"no edge, urgent", "clock x;\nprocess P() { state a; urgent a; init a; }\nsystem P;\n", 0, deadlock,
         timeLock},
        {"no edge, committed", "clock x;\nprocess P() { state a; commit a; init a; }\nsystem P;\n", 0, deadlock,
         timeLock},
        // The edge opens at 2, after the invariant has ended time at 1.
        {"before the invariant's bound",
         "clock x;\nprocess P() { state a { x <= 1 }, b; init a; trans a -> b { guard x >= 2; }; }\nsystem P;\n", 0,
         beyond, timeLock},
        {"at the invariant's bound",
         "clock x;\nprocess P() { state a { x <= 1 }, b; init a; trans a -> b { guard x >= 2; }; }\nsystem P;\n", 1,
         deadlock, timeLock},
    };
    for (const Case& c : cases) {
        load(c.model);
        // Sets the clock directly, without a step, to place the state at the invariant's bound. It
        // is set once for both semantics, which relies on a random step leaving the state as it
        // was.
        clock("x") = c.x;
        for (int32_t semantics : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", semantics " + std::to_string(semantics));
            const std::string& expected = semantics == 0 ? c.uniform : c.stochastic;
            try {
                random(semantics, 10);
                ADD_FAILURE() << "a step without transitions";
            } catch (const NoTransitionAvailableException& e) {
                EXPECT_EQ(e.what(), expected);
            } catch (const TimeLockError&) {
                // Reached with another expected text, this comparison fails and shows both
                // strings.
                EXPECT_EQ(timeLock, expected);
            }
        }
    }
}

// a's invariant x <= 5 lets time pass; the edge is enabled on [2, 5]. Under the uniform
// semantics only the part within the horizon counts.
TEST_F(SimulatorSteps, UniformStepsCountOnlyTheWindowsWithinTheHorizon)
{
    load("clock x;\nprocess P() { state a { x <= 5 }, b; init a; trans a -> b { guard x >= 2; }; }\nsystem P;\n");
    const Transition only = transition({edge("P", 0)});
    // 1.9375 lies just short of the opening at 2 and is exact in binary, so no rounding blurs the
    // comparison.
    for (double horizon : {0.0, 1.0, 1.9375}) {
        SCOPED_TRACE(horizon);
        try {
            random(0, horizon);
            ADD_FAILURE() << "the window [2, 5] counted within the horizon";
        } catch (const NoTransitionAvailableException& e) {
            EXPECT_STREQ(e.what(), simulator_texts::beyond_horizon);
        }
    }
    struct Case
    {
        double horizon, last;  // the delays fall in [2, last]
    };
    // A horizon of 2 leaves the single point [2, 2], so each delay must be 2. From horizon 5 on
    // the invariant sets the end: 10 and infinity both give [2, 5], with mean 3.5 and a tolerance
    // of about 0.22.
    for (const Case& c : {Case{2, 2}, Case{3, 3}, Case{4.5, 4.5}, Case{10, 5}, Case{stepsInf, 5}}) {
        SCOPED_TRACE(c.horizon);
        constexpr int n = 400;
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            const RandomStep step = random(0, c.horizon);
            ASSERT_EQ(step.transition, only);
            ASSERT_GE(step.delay, 2);
            ASSERT_LE(step.delay, c.last);
            sum += step.delay;
        }
        // Uniform on [2, last]: mean (2 + last) / 2, standard deviation (last - 2) / sqrt(12).
        EXPECT_NEAR(sum / n, (2 + c.last) / 2, 5 * (c.last - 2) / std::sqrt(12.0 * n) + 1e-12);
    }
}

// With d = 1.0 all three invariants end at x = 2, just where the guard x >= 2 opens, so the only
// possible delay is 2. That makes the outcome certain although the semantics is stochastic.
TEST_F(SimulatorSteps, StochasticStepsStopAtTheHorizon)
{
    // Time can pass in a under each invariant (the model is integrated when the bound is
    // not a constant): the transition at 2 lies beyond the horizon 1.
    for (const char* invariant : {"x <= 2", "x <= d + 1.0", "x <= d + 1.0 && y' == 2"}) {
        SCOPED_TRACE(invariant);
        load(std::string("clock x, y; double d = 1.0;\nprocess P() { state a { ") + invariant +
             " }, b; init a; trans a -> b { guard x >= 2; }; }\nsystem P;\n");
        const ConcreteState before(*state);
        try {
            random(1, 1);
            FAIL() << "the transition at 2 was taken within the horizon 1";
        } catch (const NoTransitionAvailableException& e) {
            EXPECT_STREQ(e.what(), simulator_texts::beyond_horizon);
        }
        // The state must be intact after the exception too, because the next call starts from it
        // with the wider horizon 3.
        expectUnchanged(before);
        const RandomStep step = random(1, 3);
        EXPECT_EQ(step.transition, transition({edge("P", 0)}));
        // The tolerance allows for the rounding of an integrated delay; the hand-derived value is
        // exactly 2.
        EXPECT_NEAR(step.delay, 2, 1e-9);
        expectUnchanged(before);
    }
}

TEST_F(SimulatorSteps, IntegratedModelsWithoutTransitionsEndAtAFarHorizon)
{
    // Integrated (the invariant's bound is not a constant), never violated, no edge: the
    // search for a transition integrates a bounded number of steps, then gives up.
    load("clock x, y; double d = 1.0;\nprocess P() { state a { x <= d + 1000000000.0 && y' == 2 }; init a; }\nsystem P;\n");
    for (int32_t semantics : {0, 1}) {
        SCOPED_TRACE(semantics);
        try {
            // No number of integration steps could cover this horizon. The step limit must end the
            // search with the same message as a horizon that was really reached.
            random(semantics, 1e300);
            FAIL() << "a step without transitions";
        } catch (const NoTransitionAvailableException& e) {
            EXPECT_STREQ(e.what(), simulator_texts::beyond_horizon);
        }
    }
}

TEST_F(SimulatorSteps, StochasticDelaysFollowTheExitRate)
{
    load("process P() { state a { ; 1 }, b; init a; trans a -> b { }; }\nsystem P;\n");
    const Transition only = transition({edge("P", 0)});
    constexpr int n = 4000;
    double sum = 0;
    int beyondOne = 0;
    for (int k = 0; k < n; ++k) {
        // An infinite horizon cuts off no draw, so the sample follows the full exponential
        // distribution.
        const RandomStep step = random(1, stepsInf);
        ASSERT_EQ(step.transition, only);
        ASSERT_GE(step.delay, 0);
        sum += step.delay;
        beyondOne += step.delay > 1;
    }
    // Exponential with rate 1: mean 1 (standard deviation 1), P(delay > 1) = 1/e.
    EXPECT_NEAR(sum / n, 1.0, 5.0 / std::sqrt(double(n)));
    // The mean alone would also fit other distributions, so the tail is checked as well: about
    // 0.368 of the draws, within about 0.038.
    EXPECT_NEAR(beyondOne / double(n), std::exp(-1.0), slack(std::exp(-1.0), n));
}

TEST_F(SimulatorSteps, StochasticStepsGoOnFromTheSpawnedProcessesOfTheState)
{
    load(R"(dynamic D(const int v);
process D(const int v) { state A { ; 1 }, B; init A; trans A -> B { }; }
process C() { state L, M; init L; trans L -> M { assign spawn D(1); }; }
system C;
)");
    // The controller has spawned an instance and stopped; only the instance can move.
    ConcreteEvalContext context(state.get());
    // Evaluates only the edge's update, which spawns D(1). No step is taken, so the controller's
    // move to M has to be set by hand on the next line.
    edge("C", 0)->update->evaluate(context);
    state->setLocation(0, model_testing::locationOf(*system, "C", "M"));
    state->resize();
    // The controller and the one spawned instance; the instance has index 1, and its location must
    // be set for it to take part in the step.
    ASSERT_EQ(system->processCount(), 2u);
    ASSERT_NE(state->getLocation(1), nullptr);
    const RandomStep step = random(1, stepsInf);
    ASSERT_EQ(step.transition.size(), 2u);
    // M has no outgoing edges, so the step's single edge must belong to the instance.
    EXPECT_EQ(step.transition[0]->process, system->processAt(1));
    EXPECT_GT(step.delay, 0);
}

}  // namespace
