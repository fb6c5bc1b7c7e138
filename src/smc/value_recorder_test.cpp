// The per-run value recorder: single runs of small deterministic models
// watched by a ValueObserver. The expected maximum, minimum, last value and
// number of evaluations of each case are derived by hand from the model's
// timing (every delay is forced: an invariant x <= c meets a guard x >= c).

#include "smc/value_recorder.h"

#include "base/random_generator.h"
#include "model/expr/test_allocation_counter.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using smc::ValueObserver;
using value_testing::Model;

/** One run of the model under the bounds, observing the expression of "max: text" (a clock
 * name is observed as a clock, as the query compiles it). */
struct OneRun
{
    Model model;
    std::shared_ptr<AbstractJob> job;
    std::unique_ptr<ValueObserver> observer;

    OneRun(const std::string& text, const std::string& expression, int32_t timeBound, uint64_t stepBound,
           const VerificationOptions& options = checker_testing::baseOptions(), uint32_t seed = 1):
        model(text, options)
    {
        job = model.compile("E[<=1; 1](max: " + expression + ")");
        observer = std::make_unique<ValueObserver>(model.sharedSystem(), job->getArgument(0), job->clockValued != 0,
                                                   nullptr, timeBound, stepBound);
        base::RandomGenerator::setSeed(seed);
        StatisticalParameters params;
        TraceGenerator generator(model.system(), params);
        auto initial = model.initialState();
        EXPECT_TRUE(smc::generateValueRun(generator, *initial, *observer));
    }
};

// Q adds 1 to n (and 0.5 to d, 1 to the meta m) and turns c through 1, 2, 0 at 3, 6 and 9; R rewrites k with its own
// value at 4 and 8 and resets its clock; P moves A -> B -> A at 5 and 10.
const char* const three_processes = R"(
int n;
int c;
int k = 7;
double d;
meta int m;
clock x, z, w;
process Q() { state C { z <= 3 }; init C; trans C -> C { guard z >= 3; assign z = 0, n = n + 1, c = (c + 1) % 3, d = d + 0.5, m = m + 1; }; }
process R() { state D { w <= 4 }; init D; trans D -> D { guard w >= 4; assign w = 0, k = k; }; }
process P() { state A { x <= 5 }, B { x <= 5 }; init A; trans A -> B { guard x >= 5; assign x = 0; }, B -> A { guard x >= 5; assign x = 0; }; }
system Q, R, P;
)";

const char* const recorder_free_clock = R"(
clock x;
process P() { state A; init A; }
system P;
)";

// x is reset at 3, 6 and 9.
const char* const periodic_clock = R"(
clock x;
process P() { state A { x <= 3 }; init A; trans A -> A { guard x >= 3; assign x = 0; }; }
system P;
)";

// Every transition adds 1 to n, one per time unit.
const char* const stepping = R"(
int n;
clock x;
process P() { state A { x <= 1 }; init A; trans A -> A { guard x >= 1; assign x = 0, n = n + 1; }; }
system P;
)";

// A committed start's edge sets T to 100 at time 0; then T falls at rate 1 for ever.
const char* const cooling = R"(
clock T;
process P() { state S, C { T' == -1 }; commit S; init S; trans S -> C { assign T = 100; }; }
system P;
)";

const char* const still = R"(
int n = 4;
process P() { state A; init A; }
system P;
)";

struct ValueCase
{
    const char* name;
    const char* model;
    const char* expression;
    int32_t timeBound;
    uint64_t stepBound;
    double maximum;
    double minimum;
    double last;
    uint64_t evaluations;  ///< reset and finish included
};

TEST(ValueObserver, maximum_minimum_and_evaluations_of_deterministic_runs)
{
    const std::vector<ValueCase> cases = {
        // Clocks are evaluated after every delay: reset, the delay cut at 10, finish.
        {"clock never reset", recorder_free_clock, "x", 10, smc::no_step_bound, 10, 0, 10, 3},
        // Four delays (to 3, 6, 9, 10) and the three resets: a named clock is evaluated after
        // every transition, since only its evaluation tells which clock it is.
        {"clock reset every 3", periodic_clock, "x", 10, smc::no_step_bound, 3, 0, 1, 9},
        // The edge at time 0 gives T its greatest value: 100, seen right after the edge (the
        // start 0 is the least); a delay to the bound 3 leaves 97. The same through an
        // expression that reads T. Evaluated at the start, after the committed state's delay
        // 0, after the edge, after the delay and at the end.
        {"clock value an edge gives", cooling, "T", 3, smc::no_step_bound, 100, 0, 97, 5},
        {"expression over a clock an edge sets", cooling, "T + 0", 3, smc::no_step_bound, 100, 0, 97, 5},
        // An expression that reads x is evaluated also after the transitions that set x.
        {"expression over a clock", periodic_clock, "x * 2.0", 10, smc::no_step_bound, 6, 0, 2, 9},
        // n changes at 3, 6, 9 only; R's k := k and clock resets, P's moves do not count.
        {"integer written by one process", three_processes, "n", 10, smc::no_step_bound, 3, 0, 3, 5},
        {"integer with constant offset", three_processes, "10 - n", 10, smc::no_step_bound, 10, 7, 7, 5},
        {"counter back to 0 at the end", three_processes, "c", 10, smc::no_step_bound, 2, 0, 0, 5},
        {"double-valued expression", three_processes, "d", 10, smc::no_step_bound, 1.5, 0, 1.5, 5},
        {"meta variable", three_processes, "m", 10, smc::no_step_bound, 3, 0, 3, 5},
        {"untouched variable", three_processes, "k", 10, smc::no_step_bound, 7, 7, 7, 2},
        // P moves at 5 and 10: the location test is evaluated after P's moves only.
        {"location of a process", three_processes, "P.B", 10, smc::no_step_bound, 1, 0, 0, 4},
        // Five steps at times 1..5, each adds 1 to n.
        {"step bound", stepping, "n", 0, 5, 5, 0, 5, 7},
        // Nobody can move: no delay, no transition; e is evaluated at the start and the end.
        {"run without delay or transition", still, "n", 0, 3, 4, 4, 4, 2},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        OneRun run(c.model, c.expression, c.timeBound, c.stepBound);
        const ValueObserver& o = *run.observer;
        EXPECT_NEAR(o.maximum, c.maximum, 1e-9);
        EXPECT_NEAR(o.minimum, c.minimum, 1e-9);
        EXPECT_NEAR(o.last, c.last, 1e-9);
        EXPECT_EQ(o.evaluations, c.evaluations);
        EXPECT_EQ(o.recorder, nullptr);
    }
}

TEST(ValueObserver, every_transition_is_evaluated_in_a_model_with_dynamic_templates)
{
    // C moves at 1, 2, ..., 10 without touching n.
    OneRun run(R"(
int n;
clock x;
dynamic D();
process D() { state A; init A; }
process C() { state L { x <= 1 }; init L; trans L -> L { guard x >= 1; assign x = 0; }; }
system C;
)",
               "n", 10, smc::no_step_bound);
    EXPECT_EQ(run.observer->evaluations, 2u + 10u);
    EXPECT_EQ(run.observer->maximum, 0);
}

// The promise of the header: once the write log has its capacity, whole runs allocate nothing.
TEST(ValueObserver, runs_allocate_nothing_in_steady_state)
{
    Model model(three_processes);
    for (const char* expression : {"n + c + d", "P.B", "x * 2.0"}) {
        SCOPED_TRACE(expression);
        auto job = model.compile("E[<=10; 1](max: " + std::string(expression) + ")");
        ValueObserver o(model.sharedSystem(), job->getArgument(0), false, nullptr, 50, smc::no_step_bound);
        base::RandomGenerator::setSeed(1);
        StatisticalParameters params;
        TraceGenerator generator(model.system(), params);
        auto initial = model.initialState();
        ASSERT_TRUE(smc::generateValueRun(generator, *initial, o));  // warm-up
        o.timeBound = 3000;
        size_t allocations = 0;
        {
            model_testing::CountAllocations counter;
            ASSERT_TRUE(smc::generateValueRun(generator, *initial, o));
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_GT(o.evaluations, 500u);
    }
}

// Under --modest the updates run through a buffering context that writes the state past the
// write log: every transition must count as a change.
TEST(ValueObserver, buffered_updates_are_evaluated_after_every_transition)
{
    VerificationOptions options = checker_testing::baseOptions();
    options.modest = true;
    OneRun run(three_processes, "c", 10, smc::no_step_bound, options);
    EXPECT_EQ(run.observer->maximum, 2);
    EXPECT_EQ(run.observer->last, 0);
    // Q at 3, 6, 9, R at 4, 8, P at 5, 10.
    EXPECT_EQ(run.observer->evaluations, 2u + 7u);
}

} // namespace
