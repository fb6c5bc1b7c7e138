/*
 * Tests the trace recorder by calling its event methods by hand, with no run loop behind them. A
 * small model of one process supplies real edges and locations, and each test builds states from
 * it with a chosen time and location. The tests cover how delays and transitions are grouped into
 * steps, what the end of a run adds, and how long interned transitions stay readable.
 */
#include "simulation/concrete_trace.h"

#include "model/network/edge.h"
#include "model/network/process.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

// The tests pick edges and locations by position: edge 0 is A -> B, edge 1 is B -> A, location 0
// is A and location 1 is B.
const char* const model_text = R"(
clock x;
process P() { state A, B; init A; trans A -> B { }, B -> A { }; }
system P;
)";

struct Recording
{
    std::unique_ptr<model_testing::Model> model = sim_testing::loadSystem(model_text);
    // Reads model, so it must be declared after it. It stays null when the model did not load,
    // which is why each test asserts state before calling edge() or at().
    std::unique_ptr<ConcreteState> state = model ? ConcreteState::makeInitial(*model->system) : nullptr;
    std::vector<double> rates = std::vector<double>(3, 1.0);
    Edge* edge(size_t i) { return model->system->processes[0]->edges.at(i).get(); }
    /** The state with time t (clock x as well) in location number l. */
    ConcreteState at(double t, size_t l)
    {
        ConcreteState s(*state);
        s.clockValues()[1] = s.clockValues()[2] = t;
        s.setLocation(0, model->system->processes[0]->locations.at(l));
        return s;
    }
};

// The events of a run as the run loop sends them, and the steps they make.
TEST(ConcreteTrace, steps_hold_the_delay_before_a_transition_and_the_state_after_it)
{
    Recording r;
    ASSERT_TRUE(r.state);
    Edge* const forth[] = {r.edge(0), nullptr};
    Edge* const back[] = {r.edge(1), nullptr};
    ConcreteTrace trace(*r.state);

    // 1.5 in A in two delays, A -> B; 0 in B, B -> A; then 2 in A and the run ends.
    trace.beforeDelay(r.at(0, 0), r.rates, 1.0);
    trace.afterDelay(r.at(1, 0), 0, 1.0);
    // No transition is pending here, so no step is made and the delays merge: 1.0 + 0.5 = 1.5.
    trace.beforeDelay(r.at(1, 0), r.rates, 0.5);
    trace.afterDelay(r.at(1.5, 0), 0, 0.5);
    trace.onTransition(forth, r.at(1.5, 0));
    EXPECT_EQ(trace.size(), 0u) << "a step is recorded once the state after it is known";
    // This state, in B at time 1.5, completes the first step and resets the summed delay to 0.
    trace.beforeDelay(r.at(1.5, 1), r.rates, 0);
    trace.afterDelay(r.at(1.5, 1), 0, 0);
    trace.onTransition(back, r.at(1.5, 1));
    // The infinite proposal leaves no mark on the trace: only the 2 that afterDelay reports is
    // added.
    trace.beforeDelay(r.at(1.5, 0), r.rates, std::numeric_limits<double>::infinity());
    trace.afterDelay(r.at(3.5, 0), -1, 2);
    // No transition is pending, but the delay of 2 is positive, so a third step with the empty
    // transition is added.
    trace.onEnd(r.at(3.5, 0));

    ASSERT_EQ(trace.size(), 3u);
    const auto& steps = trace.getSteps();
    EXPECT_EQ(steps[0].delay, 1.5);
    EXPECT_EQ(steps[0].transition, Transition::intern(forth));
    EXPECT_EQ(steps[0].state.getLocation(0)->name, "B");
    EXPECT_EQ(steps[0].state.clockValues()[1], 1.5);
    EXPECT_EQ(steps[1].delay, 0);
    EXPECT_EQ(steps[1].transition, Transition::intern(back));
    EXPECT_EQ(steps[1].state.getLocation(0)->name, "A");
    EXPECT_EQ(steps[2].delay, 2);
    EXPECT_EQ(steps[2].transition, Transition::empty());
    EXPECT_EQ(trace.lastState().clockValues()[1], 3.5);
    EXPECT_EQ(trace.initialState().clockValues()[1], 0);
}

TEST(ConcreteTrace, the_end_records_a_pending_transition_or_a_positive_delay_only)
{
    Recording r;
    ASSERT_TRUE(r.state);
    Edge* const forth[] = {r.edge(0), nullptr};
    {
        ConcreteTrace trace(*r.state);
        trace.onEnd(r.at(0, 0));
        EXPECT_EQ(trace.size(), 0u) << "nothing happened";
    }
    {
        ConcreteTrace trace(*r.state);
        trace.beforeDelay(r.at(0, 0), r.rates, 0);
        trace.afterDelay(r.at(0, 0), 0, 0);
        trace.onEnd(r.at(0, 0));
        EXPECT_EQ(trace.size(), 0u) << "a zero delay without transition is no step";
    }
    {
        ConcreteTrace trace(*r.state);
        trace.beforeDelay(r.at(0, 0), r.rates, 0);
        trace.afterDelay(r.at(0, 0), 0, 0);
        // The pending transition alone is enough for a step, even though the summed delay is 0.
        trace.onTransition(forth, r.at(0, 0));
        trace.onEnd(r.at(0, 1));
        ASSERT_EQ(trace.size(), 1u) << "the run ended right after a transition";
        EXPECT_EQ(trace.getSteps()[0].delay, 0);
        EXPECT_EQ(trace.lastState().getLocation(0)->name, "B");
    }
}

// A trace keeps the interned transitions it recorded: clearing the table waits for it.
TEST(ConcreteTrace, recorded_transitions_outlive_a_clearing_of_the_table)
{
    Recording r;
    ASSERT_TRUE(r.state);
    // Held by pointer so that the trace, and the lease in it, can be destroyed before the test
    // ends.
    auto trace = std::make_unique<ConcreteTrace>(*r.state);
    Edge* const forth[] = {r.edge(0), nullptr};
    trace->onTransition(forth, r.at(0, 0));
    trace->onEnd(r.at(0, 1));
    Transition::clearAll();
    EXPECT_TRUE(Transition::clearPending());
    ASSERT_EQ(trace->getSteps()[0].transition.size(), 2u);
    EXPECT_EQ(trace->getSteps()[0].transition[0], r.edge(0));
    trace.reset();
    EXPECT_FALSE(Transition::clearPending());
}

}  // namespace
