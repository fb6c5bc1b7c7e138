// Run observer: the bounds (time on the global clock or on a named clock, steps),
// the stop predicate and its reached mark, the forwarding to the recorder and the
// job ticks, each checked on hand-set states against values derived by hand.

#include "smc/run_observer.h"

#include "model/expr/expression.h"
#include "model/expr/test_allocation_counter.h"
#include "model/network/system.h"
#include "simulation/run_test_util.h"
#include "smc/smc_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using smc::RunObserver;

constexpr double inf = std::numeric_limits<double>::infinity();

const char* const clocks_model = R"(
clock x, y; int n;
process P() { state A { ; 1 }, B; init A; trans A -> B { assign n = 1; }; }
system P;
)";

/** A System with a state to set by hand, and predicates compiled from queries. */
struct Fixture
{
    smc_testing::Model model{clocks_model};
    std::shared_ptr<System> system = model.checker->getSharedSystem();
    std::unique_ptr<ConcreteState> state = ConcreteState::makeInitial(*system);
    std::vector<double> rates = std::vector<double>(state->getValueCount(), 1.0);

    size_t clock(const char* name) const { return sim_testing::clockOf(*system, name); }
    double& value(const char* name) { return state->clockValues()[clock(name)]; }
    double& time() { return state->clockValues()[system->timeClock]; }

    /** The stop predicate the checker gets for Pr[<=10](<> f). */
    std::shared_ptr<Expression> predicate(const std::string& f)
    {
        std::shared_ptr<AbstractJob> job = model.job("Pr[<=10](<> " + f + ")");
        model.checker->compileProperty(job);
        return job->getArgument(0);
    }
};

/** Logs the recorder events it receives. */
struct EventLog : AbstractTraceRecorder
{
    std::vector<std::string> events;
    void beforeDelay(const ConcreteState&, const std::vector<double>&, double d) override
    {
        events.push_back("before " + text(d));
    }
    void afterDelay(const ConcreteState&, int64_t process, double d) override
    {
        events.push_back("after " + std::to_string(process) + " " + text(d));
    }
    void onTransition(Edge* const*, const ConcreteState&) override { events.push_back("transition"); }
    void onEnd(const ConcreteState&) override { events.push_back("end"); }
    static std::string text(double d)
    {
        std::ostringstream out;
        out << d;
        return out.str();
    }
};

TEST(RunObserver, time_and_step_bounds_cut_and_end_delays)
{
    struct Case
    {
        const char* name;
        int32_t timeBound;
        uint64_t stepBound;
        double clock;     // the bound clock's value
        double proposed;
        bool cont;
        double delay;
    };
    const Case cases[] = {
        {"delay past the bound is cut to the rest", 10, smc::no_step_bound, 7, 5, false, 3},
        {"delay ending exactly at the bound passes whole", 10, smc::no_step_bound, 7, 3, true, 3},
        {"delay within the bound passes", 10, smc::no_step_bound, 2, 5, true, 5},
        // A run ends at its bound: nothing past it is ever observed (an edge taken at the
        // bound leaves the run there).
        {"clock at the bound ends the run where it stands", 10, smc::no_step_bound, 10, 1, false, 0},
        {"clock beyond the bound ends the run where it stands", 10, smc::no_step_bound, 12, 1, false, 0},
        {"infinite proposal is cut to the rest", 10, smc::no_step_bound, 3, inf, false, 7},
        {"infinite proposal near the bound is cut to the rest", 10, smc::no_step_bound, 10 - 1e-7, inf, false,
         10 - (10 - 1e-7)},
        {"proposal larger than the bound itself", 10, smc::no_step_bound, 0, 11, false, 10},
        {"negative time bound is no bound", -5, smc::no_step_bound, 7, 5, true, 5},
        {"zero time bound is no bound", 0, smc::no_step_bound, 7, inf, true, inf},
        {"no bounds let an infinite delay pass", 0, smc::no_step_bound, 0, inf, true, inf},
        {"step bound ends an infinite proposal with no delay", 0, 3, 0, inf, false, 0},
        {"step bound lets a finite delay pass", 0, 3, 0, 4.5, true, 4.5},
        {"a bound of 0 steps ends the run at its start", 0, 0, 0, 4.5, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RunObserver o(f.system, nullptr, nullptr, c.timeBound, c.stepBound);
        EXPECT_EQ(o.boundClock, f.system->timeClock) << "without expression: the global time clock";
        f.time() = c.clock;
        const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, c.proposed);
        EXPECT_EQ(cont, c.cont);
        EXPECT_DOUBLE_EQ(delay, c.delay);
    }
}

TEST(RunObserver, a_named_bound_clock_is_measured_instead_of_global_time)
{
    Fixture f;
    RunObserver o(f.system, nullptr, nullptr, 10, smc::no_step_bound);
    o.boundClock = static_cast<int64_t>(f.clock("y"));
    f.time() = 9;      // the global clock would leave only 1
    f.value("y") = 4;  // y leaves 6
    const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, 5);
    EXPECT_TRUE(cont) << "global time would have cut it to 1";
    EXPECT_EQ(delay, 5);
    const auto [cont2, delay2] = o.beforeDelay(*f.state, f.rates, 7);
    EXPECT_FALSE(cont2);
    EXPECT_EQ(delay2, 6);
}

TEST(RunObserver, the_bound_clock_reaches_the_bound_at_its_own_rate)
{
    // y <= 10 with y at 4: 6 units of y are left, which take 6 / rate units of time.
    struct Case
    {
        const char* name;
        double rate;
        double proposed;
        bool cont;
        double delay;
    };
    const Case cases[] = {
        {"twice as fast: the rest is reached after 3", 2, 5, false, 3},
        {"twice as fast: a delay ending at the bound passes whole", 2, 3, true, 3},
        {"half as fast: 7 units of time stay within the bound", 0.5, 7, true, 7},
        {"half as fast: the rest is reached after 12", 0.5, 20, false, 12},
        {"stopped: a finite delay never reaches the bound", 0, 100, true, 100},
        {"stopped: an infinite delay ends the run after the remaining units", 0, inf, false, 6},
        {"twice as fast: an infinite delay is cut where the clock meets the bound", 2, inf, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RunObserver o(f.system, nullptr, nullptr, 10, smc::no_step_bound);
        o.boundClock = static_cast<int64_t>(f.clock("y"));
        f.value("y") = 4;
        f.rates[f.clock("y")] = c.rate;
        const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, c.proposed);
        EXPECT_EQ(cont, c.cont);
        EXPECT_DOUBLE_EQ(delay, c.delay);
    }
}

TEST(RunObserver, step_bound_ends_after_the_nth_transition_and_on_a_stall)
{
    Fixture f;
    auto job = f.model.countingJob("Pr[#<=3](<> true)");
    RunObserver o(f.system, nullptr, nullptr, 0, 3);
    o.job = job;
    EXPECT_TRUE(o.afterTransition(*f.state, nullptr));
    EXPECT_TRUE(o.afterTransition(*f.state, nullptr));
    EXPECT_FALSE(o.afterTransition(*f.state, nullptr)) << "the third transition ends the run";
    EXPECT_EQ(o.steps, 3u);
    EXPECT_EQ(job->ticks, 2u) << "the ending transition is not ticked";

    EXPECT_TRUE(o.afterDelay(*f.state, 0, 1.0)) << "a process moves: the run goes on";
    EXPECT_EQ(job->ticks, 3u);
    EXPECT_FALSE(o.afterDelay(*f.state, -1, 1.0)) << "nobody moves under a step bound: the run ends";
    EXPECT_EQ(job->ticks, 3u) << "and is not ticked";

    o.reset();
    EXPECT_EQ(o.steps, 0u);

    RunObserver unbounded(f.system, nullptr, nullptr, 10, smc::no_step_bound);
    EXPECT_TRUE(unbounded.afterDelay(*f.state, -1, 1.0)) << "a stall ends only step-bounded runs";
}

TEST(RunObserver, the_job_is_ticked_unless_silent_or_absent)
{
    struct Case
    {
        const char* name;
        bool withJob;
        bool silent;
        uint64_t ticks;
    };
    const Case cases[] = {{"job, not silent", true, false, 2}, {"job, silent", true, true, 0}, {"no job", false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto job = f.model.countingJob("Pr[<=3](<> true)");
        RunObserver o(f.system, nullptr, nullptr, 10, smc::no_step_bound);
        if (c.withJob)
            o.job = job;
        o.silent = c.silent;
        o.afterDelay(*f.state, 0, 1.0);
        o.afterTransition(*f.state, nullptr);
        EXPECT_EQ(job->ticks, c.ticks);
    }
}

// A predicate that holds at one moment only (x == 5) is met at that moment: stepping 2e-6
// past it, as for x >= 5, left it behind, so no run ever met a point of a clock.
TEST(RunObserver, a_predicate_that_holds_at_one_moment_is_met_at_that_moment)
{
    Fixture f;
    for (const char* point : {"x == 5", "x <= 5 && x >= 5", "n == 0 && x >= 5 && x <= 5"}) {
        SCOPED_TRACE(point);
        RunObserver o(f.system, nullptr, f.predicate(point), 0, smc::no_step_bound);
        ASSERT_TRUE(o.predicateReadsClocks);
        f.value("x") = 2;
        const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, 10);
        EXPECT_TRUE(cont);
        EXPECT_DOUBLE_EQ(delay, 3);
        EXPECT_TRUE(o.reached);
        f.value("x") += delay;
        EXPECT_FALSE(o.afterDelay(*f.state, 0, delay)) << "the predicate holds after the delay";
        EXPECT_TRUE(o.reached);
    }
}

TEST(RunObserver, a_clock_predicate_cuts_the_delay_at_its_first_moment)
{
    Fixture f;
    // A closed start is met exactly; an open start just past it.
    for (const auto& [text, moment] : {std::pair{"x > 5", 3.000002}, std::pair{"x >= 5", 3.0}}) {
        SCOPED_TRACE(text);
        RunObserver o(f.system, nullptr, f.predicate(text), 0, smc::no_step_bound);
        ASSERT_TRUE(o.predicateReadsClocks);
        f.value("x") = 2;
        const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, 10);
        EXPECT_TRUE(cont) << "the predicate does not change the continue answer";
        EXPECT_DOUBLE_EQ(delay, moment);
        EXPECT_TRUE(o.reached);
        // The delay passes; the predicate is evaluated after it, holds and ends the run.
        f.value("x") += delay;
        EXPECT_FALSE(o.afterDelay(*f.state, 0, delay));
        EXPECT_TRUE(o.reached);
    }

    // A proposal that stops short of the moment is left alone.
    RunObserver early(f.system, nullptr, f.predicate("x >= 5"), 0, smc::no_step_bound);
    f.value("x") = 2;
    const auto [cont2, delay2] = early.beforeDelay(*f.state, f.rates, 2.5);
    EXPECT_TRUE(cont2);
    EXPECT_EQ(delay2, 2.5);
    EXPECT_FALSE(early.reached);
    f.value("x") += 2.5;
    EXPECT_TRUE(early.afterDelay(*f.state, 0, 2.5));
    EXPECT_FALSE(early.reached);

    // Under a time bound the cut of the bound comes first.
    RunObserver bounded(f.system, nullptr, f.predicate("x >= 5"), 4, smc::no_step_bound);
    f.value("x") = 2;
    f.time() = 2;
    const auto [cont3, delay3] = bounded.beforeDelay(*f.state, f.rates, 10);
    EXPECT_FALSE(cont3);
    EXPECT_EQ(delay3, 2) << "the bound leaves 2, before the predicate's moment at 3";
    EXPECT_FALSE(bounded.reached);
}

TEST(RunObserver, a_predicate_without_clocks_is_tested_after_transitions_only)
{
    Fixture f;
    RunObserver o(f.system, nullptr, f.predicate("n == 1"), 0, smc::no_step_bound);
    EXPECT_FALSE(o.predicateReadsClocks);
    const size_t n = sim_testing::intSlotOf(*f.system, "n");
    f.state->intValues[n] = 1;  // true already, but a delay never ends the run on its account
    const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, 10);
    EXPECT_TRUE(cont);
    EXPECT_EQ(delay, 10);
    EXPECT_TRUE(o.afterDelay(*f.state, 0, 10));
    EXPECT_FALSE(o.reached);

    f.state->intValues[n] = 0;
    EXPECT_TRUE(o.afterTransition(*f.state, nullptr));
    EXPECT_FALSE(o.reached);
    f.state->intValues[n] = 1;
    EXPECT_FALSE(o.afterTransition(*f.state, nullptr));
    EXPECT_TRUE(o.reached);
    f.state->intValues[n] = 0;
    EXPECT_TRUE(o.afterTransition(*f.state, nullptr));
    EXPECT_TRUE(o.reached) << "reached is never cleared by a transition";
}

TEST(RunObserver, the_exploration_form_tracks_the_latest_state)
{
    Fixture f;
    RunObserver o = RunObserver::exploration(f.system, f.predicate("x >= 5"));
    EXPECT_FALSE(o.predicateReadsClocks) << "the exploration form does not analyse the predicate";
    EXPECT_EQ(o.timeBound, 0);
    EXPECT_EQ(o.stepBound, smc::no_step_bound);
    f.value("x") = 6;
    EXPECT_TRUE(o.afterDelayUnobserved(*f.state, -1, 1.0)) << "no predicate after delays";
    EXPECT_FALSE(o.reached);
    EXPECT_FALSE(o.afterTransitionTracking(*f.state, nullptr));
    EXPECT_TRUE(o.reached);
    f.value("x") = 1;
    EXPECT_TRUE(o.afterTransitionTracking(*f.state, nullptr));
    EXPECT_FALSE(o.reached) << "reached follows the latest state";
}

TEST(RunObserver, every_event_reaches_the_recorder_and_finish_detaches_it)
{
    Fixture f;
    RunObserver o(f.system, nullptr, nullptr, 10, smc::no_step_bound);
    EventLog log;
    o.recorder = &log;
    f.time() = 7;
    const auto [cont, delay] = o.beforeDelay(*f.state, f.rates, 5);
    ASSERT_EQ(delay, 3);
    o.afterDelay(*f.state, 0, delay);
    o.onTransition(nullptr, *f.state);
    o.afterTransition(*f.state, nullptr);
    o.finish(*f.state);
    EXPECT_EQ(o.recorder, nullptr);
    o.finish(*f.state);  // nothing attached: nothing happens
    const std::vector<std::string> expected{"before 5", "after 0 3", "transition", "end"};
    EXPECT_EQ(log.events, expected) << "the proposal before the cut, then the delay that passed";
}

TEST(RunObserver, observer_steps_allocate_nothing)
{
    Fixture f;
    auto job = f.model.countingJob("Pr[<=3](<> true)");
    RunObserver o(f.system, nullptr, f.predicate("x >= 5 && n == 0"), 100, smc::no_step_bound);
    o.job = job;
    ASSERT_TRUE(o.predicateReadsClocks);
    size_t allocations = 0;
    {
        model_testing::CountAllocations counter;
        for (int i = 0; i < 10; ++i) {
            o.beforeDelay(*f.state, f.rates, 0.1);
            o.afterDelay(*f.state, 0, 0.1);
            o.afterTransition(*f.state, nullptr);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

} // namespace

namespace {

// Every run increments the meta counter once, at time 1, and adds 1 to the meta double.
// Meta variables live outside the state, so each run has to start them from their declared
// values again: per run max(cnt) = 1, max(total) = 1.5, cnt never reaches 2, and cnt >= 1
// becomes true at time 1, never at the start.
const char* const meta_counter = R"(
meta int cnt = 0;
meta double total = 0.5;
clock x;
process P() { state A { x <= 1 }, B; init A;
  trans A -> B { guard x >= 1; assign cnt = cnt + 1, total = total + 1.0; }; }
system P;
)";

TEST(RunStart, meta_variables_start_every_run_from_their_declared_values)
{
    smc_testing::Model model(meta_counter);
    struct Case
    {
        const char* query;
        int status;           ///< expected job status
        uint64_t successes;   ///< Pr: successful runs (unused otherwise)
        double sampleValue;   ///< every histogram sample (NaN: no check)
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"E[<=5; 30](max: cnt)", QUERY_SATISFIED, 0, 1.0},
        {"E[<=5; 30](max: total)", QUERY_SATISFIED, 0, 1.5},
        {"Pr[<=5](<> cnt >= 2)", QUERY_SATISFIED, 0, none},
        {"Pr[<=5](<> cnt >= 1)", QUERY_SATISFIED, 72, 1.0},  // reached at time 1 in each of 72 runs
        {"Pr[<=5](<> cnt >= 1) >= Pr[<=5](<> cnt >= 2)", QUERY_SATISFIED, 0, none},
    };
    // Twice through: a query must not see what the runs of the queries before it left.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.query << ", round " << round);
            const auto out = model.run(c.query, 11);
            ASSERT_TRUE(out.job);
            EXPECT_EQ(out.status, c.status) << model.lastError();
            const AbstractJob& job = *out.job;
            if (std::string(c.query).rfind("Pr", 0) == 0 && std::string(c.query).find(">= Pr") == std::string::npos) {
                EXPECT_EQ(job.runs, 72u);
                EXPECT_EQ(job.successes, c.successes);
            }
            if (!std::isnan(c.sampleValue)) {
                ASSERT_FALSE(job.histogram.sample.empty());
                for (double v : job.histogram.sample)
                    EXPECT_DOUBLE_EQ(v, c.sampleValue);
            }
        }
        // Each simulated run draws cnt from 0 up to 1 at time 1; a filter that holds at the
        // start keeps every run with its single start point (0, 0).
        const auto sim = model.run("simulate[<=5; 4]{cnt}", 11);
        ASSERT_TRUE(sim.job && sim.job->simulation);
        for (const Trajectory& t : sim.job->simulation->expressions.at(0).trajectories) {
            ASSERT_EQ(t.size(), 4u);
            const double expected[4][2] = {{0, 0}, {1, 0}, {1, 1}, {5, 1}};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_DOUBLE_EQ(t[i].time, expected[i][0]) << i;
                EXPECT_DOUBLE_EQ(t[i].value, expected[i][1]) << i;
            }
        }
        const auto filtered = model.run("simulate[<=5; 4]{cnt} : cnt == 0", 11);
        ASSERT_TRUE(filtered.job && filtered.job->simulation);
        EXPECT_EQ(filtered.job->simulation->accepted, 4u);
        for (const Trajectory& t : filtered.job->simulation->expressions.at(0).trajectories) {
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].value, 0.0);
        }
    }
}

}  // namespace
