// The windows of delay of every outgoing edge of a concrete state, and the
// windows an attached strategy allows, on small compiled models; every window
// is derived by hand from the guards, invariants and rates of the model.

#include "simulation/trace_generator.h"

#include "model/network/process.h"
#include "model/strategy_interface.h"
#include "pipeline/stages/stages_test_util.h"
#include "simulation/errors.h"
#include "simulation/simulator_texts.h"
#include "simulation/tolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

// Comparison and printing of windows for the checks (found by argument lookup).
static bool operator==(const DelayWindow& a, const DelayWindow& b) { return a.from == b.from && a.to == b.to; }
[[maybe_unused]] static void PrintTo(const DelayWindow& w, std::ostream* out)
{
    *out << "[" << w.from << ", " << w.to << "]";
}

namespace {

constexpr double windowsInf = std::numeric_limits<double>::infinity();

/** A compiled model with a generator and the initial state. */
class SimulatorWindows : public testing::Test
{
protected:
    void load(const std::string& text)
    {
        model = model_testing::loadModel(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        generator = std::make_unique<TraceGenerator>(*system, params);
        state = ConcreteState::makeInitial(*system);
    }
    Edge* edge(const std::string& process, size_t index)
    {
        return system->getProcess(process)->edges.at(index).get();
    }
    double& clock(const std::string& name) { return state->clockValues()[model_testing::clockIndex(*system, name)]; }
    /** The windows edgeWindows gives each edge (empty for an edge not listed). */
    DelayWindows windowsOf(const std::vector<EdgeWindows>& all, const Edge* e)
    {
        for (const EdgeWindows& w : all)
            if (w.edge == e)
                return w.windows;
        return {};
    }

    StatisticalParameters params;
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<TraceGenerator> generator;
    std::unique_ptr<ConcreteState> state;
};

TEST_F(SimulatorWindows, GuardsInvariantsTargetsAndHorizonCutTheWindows)
{
    load(R"(clock x, y;
process P() { state a { x <= 10 }, b { y <= 4 }, c { x <= 2 }, d; init a;
  trans a -> d { guard x >= 2 && x <= 5; }, a -> d { guard x >= 7; }, a -> d { guard x > 20; },
        a -> b { }, a -> c { assign x = 0; }, a -> c { }, a -> d { guard y > 9; }; }
system P;
)");
    clock("y") = 1;
    // Delays of the seven edges, x = 0 and y = 1 at rate 1, the invariant x <= 10 binding:
    //   [2, 5]; [7, 10]; never; target y <= 4: up to 3; x reset before c: no cut;
    //   target x <= 2 with x running: up to 2; y > 9 (strict: 1e-9 inside) never before 10.
    struct Case
    {
        double horizon;
        std::vector<DelayWindows> expected;
    };
    const double strictEdge = 8 + 1e-9;
    const Case cases[] = {
        {windowsInf, {{{2, 5}}, {{7, 10}}, {}, {{0, 3}}, {{0, 10}}, {{0, 2}}, {{strictEdge, 10}}}},
        {4, {{{2, 4}}, {}, {}, {{0, 3}}, {{0, 4}}, {{0, 2}}, {}}},
        {0, {{}, {}, {}, {{0, 0}}, {{0, 0}}, {{0, 0}}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.horizon);
        const ConcreteState before(*state);
        const auto all = generator->edgeWindows(*state, c.horizon);
        for (size_t k = 0; k < c.expected.size(); ++k) {
            SCOPED_TRACE(k);
            const DelayWindows got = windowsOf(all, edge("P", k));
            ASSERT_EQ(got.size(), c.expected[k].size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_NEAR(got[i].from, c.expected[k][i].from, 1e-12);
                EXPECT_NEAR(got[i].to, c.expected[k][i].to, 1e-12);
            }
        }
        // Only edges with a window are listed, in edge order; the state is untouched.
        std::vector<Edge*> listed, expectedListed;
        for (const EdgeWindows& w : all)
            listed.push_back(w.edge);
        for (size_t k = 0; k < c.expected.size(); ++k)
            if (!c.expected[k].empty())
                expectedListed.push_back(edge("P", k));
        EXPECT_EQ(listed, expectedListed);
        for (size_t i = 0; i < state->getValueCount(); ++i)
            EXPECT_EQ(state->clockValues()[i], before.clockValues()[i]);
    }
}

TEST_F(SimulatorWindows, WindowsAreMeasuredFromTheStateUnderItsClockRates)
{
    load(R"(clock x, y;
process P() { state a { x' == 2 && y' == 0 }; init a;
  trans a -> a { guard x >= 4 && y <= 3; }, a -> a { guard x <= 1; }; }
system P;
)");
    state->clockValues()[system->timeClock] = 7;  // the global time plays no part
    clock("x") = 1;
    clock("y") = 3;
    const auto all = generator->edgeWindows(*state, windowsInf);
    // x runs at 2 from 1: x >= 4 after 1.5, for ever (y stopped at 3); x <= 1 only now.
    EXPECT_EQ(windowsOf(all, edge("P", 0)), (DelayWindows{{1.5, windowsInf}}));
    EXPECT_EQ(windowsOf(all, edge("P", 1)), (DelayWindows{{0, 0}}));
}

TEST_F(SimulatorWindows, ReceiversNeedASenderAmongTheCurrentLocations)
{
    load(R"(chan c; broadcast chan b;
process S() { state s0, s1; init s0; trans s0 -> s1 { sync c!; }, s1 -> s0 { sync b!; }; }
process R() { state r0; init r0; trans r0 -> r0 { sync c?; }, r0 -> r0 { sync b?; }; }
system S, R;
)");
    auto all = generator->edgeWindows(*state, windowsInf);
    EXPECT_EQ(windowsOf(all, edge("R", 0)), (DelayWindows{{0, windowsInf}}));
    EXPECT_TRUE(windowsOf(all, edge("R", 1)).empty()) << "no current location sends on b";
    state->setLocation(0, model_testing::locationOf(*system, "S", "s1"));
    all = generator->edgeWindows(*state, windowsInf);
    EXPECT_TRUE(windowsOf(all, edge("R", 0)).empty());
    EXPECT_EQ(windowsOf(all, edge("R", 1)), (DelayWindows{{0, windowsInf}}));
}

TEST_F(SimulatorWindows, CommittedSourcesAreMarkedAndAFalseInvariantIsAnError)
{
    load(R"(clock x;
process P() { state a, b { x <= 1 }; commit a; init a; trans a -> b { }, b -> a { }; }
process Q() { state q; init q; trans q -> q { }; }
system P, Q;
)");
    auto all = generator->edgeWindows(*state, windowsInf);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].fromCommitted);
    EXPECT_FALSE(all[1].fromCommitted);
    // Time cannot pass in a committed location.
    EXPECT_EQ(all[1].windows, (DelayWindows{{0, 0}}));
    state->setLocation(0, model_testing::locationOf(*system, "P", "b"));
    clock("x") = 2;
    EXPECT_THROW(generator->edgeWindows(*state, windowsInf), ViolatedInvariantError);
}

TEST_F(SimulatorWindows, IntegratedModelsAreSearchedStepByStepUpToAFiniteHorizon)
{
    // An invariant bound that is not a constant makes the model integrated.
    load(R"(clock x; double d = 1.0;
process P() { state a { x <= d + 9.0 }; init a; trans a -> a { guard x >= 2 && x <= 3; }; }
system P;
)");
    ConcreteState copy(*state);
    ASSERT_TRUE(generator->hasHybridDynamics(copy));
    try {
        generator->edgeWindows(*state, windowsInf);
        FAIL() << "an unbounded search was started";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), simulator_texts::horizon_not_finite);
    }
    EXPECT_THROW(generator->edgeWindows(*state, std::nan("")), std::logic_error);
    // Step by step the windows of consecutive steps join into one.
    const auto all = generator->edgeWindows(*state, 5);
    const DelayWindows w = windowsOf(all, edge("P", 0));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NEAR(w[0].from, 2, 1e-6);
    EXPECT_NEAR(w[0].to, 3, 1e-6);
}

// ---- strategies ----------------------------------------------------------------

/** Allows every transition on the absolute times [from, to] of the time clock; counts the
 * questions. */
class TimeSlotStrategy : public StrategyInterface
{
public:
    TimeSlotStrategy(int32_t timeClock, double from, double to): timeClock(timeClock), from(from), to(to) {}
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    Window transitionWindow(ConcreteState& state, Transition) override
    {
        ++asked;
        const double now = state.clockValues()[timeClock];
        if (now > to)
            return {};
        const double upper = to - now;
        return {upper, std::max(from - now, 0.0), upper, true};
    }
    int32_t timeClock;
    double from, to;
    long asked = 0;
};

/** Always answers the point "now" and lets the next question come at once. */
class EverPresentStrategy : public TimeSlotStrategy
{
public:
    EverPresentStrategy(): TimeSlotStrategy(1, 0, 0) {}
    Window transitionWindow(ConcreteState&, Transition) override
    {
        ++asked;
        return {0, 0, 0, true};
    }
};

TEST_F(SimulatorWindows, StrategyWindowsRestrictTheEntries)
{
    load(R"(clock x;
process P() { state a; init a; trans a -> a { }, a -> a { guard x >= 3; }; }
system P;
)");
    state->clockValues()[system->timeClock] = 10;
    std::vector<TransitionWindows> entries = {
        {Transition::intern(std::vector<Edge*>{edge("P", 0), nullptr}.data()), {{0, 5}}},
        {Transition::intern(std::vector<Edge*>{edge("P", 1), nullptr}.data()), {{3, 5}}},
    };
    // Without a strategy nothing changes.
    generator->restrictToStrategy(*state, entries, windowsInf);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].windows, (DelayWindows{{0, 5}}));
    auto strategy = std::make_shared<TimeSlotStrategy>(system->timeClock, 11, 12);
    generator->strategy = strategy;
    generator->restrictToStrategy(*state, entries, windowsInf);
    ASSERT_EQ(entries.size(), 1u) << "the second entry is left without a window";
    EXPECT_EQ(entries[0].transition[0], edge("P", 0));
    ASSERT_EQ(entries[0].windows.size(), 1u);
    EXPECT_NEAR(entries[0].windows[0].from, 1, 1e-9);
    EXPECT_NEAR(entries[0].windows[0].to, 2, 1e-9);
}

TEST_F(SimulatorWindows, StrategyWindowQuestionsAreBounded)
{
    load("process P() { state a; init a; trans a -> a { }; }\nsystem P;\n");
    const Transition t = Transition::intern(std::vector<Edge*>{edge("P", 0), nullptr}.data());
    auto slot = std::make_shared<TimeSlotStrategy>(system->timeClock, 1, 2);
    generator->strategy = slot;
    // A horizon of 0 asks once, at delay 0; a negative or NaN one not at all.
    EXPECT_EQ(generator->strategyWindows(*state, t, 0), (DelayWindows{{1, 2}}));
    EXPECT_EQ(slot->asked, 1);
    EXPECT_TRUE(generator->strategyWindows(*state, t, -1).empty());
    EXPECT_TRUE(generator->strategyWindows(*state, t, std::nan("")).empty());
    EXPECT_EQ(slot->asked, 1);
    // After the window the strategy says there is none: two questions.
    slot->asked = 0;
    EXPECT_EQ(generator->strategyWindows(*state, t, windowsInf), (DelayWindows{{1, 2}}));
    EXPECT_EQ(slot->asked, 2);
    // A window reaching beyond the horizon ends the questions.
    slot->to = windowsInf;
    slot->asked = 0;
    EXPECT_EQ(generator->strategyWindows(*state, t, windowsInf), (DelayWindows{{1, windowsInf}}));
    EXPECT_EQ(slot->asked, 1);
    // A strategy that always has a window now is asked a bounded number of times.
    auto ever = std::make_shared<EverPresentStrategy>();
    generator->strategy = ever;
    const DelayWindows w = generator->strategyWindows(*state, t, windowsInf);
    EXPECT_EQ(ever->asked, simulation::strategy_window_steps);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front().from, 0);
}

}  // namespace
