// The expected-value checker: estimates against means derived by hand
// (a Poisson counter, the larger part of a uniformly cut interval), with
// tolerances from the sample size; the result forms of single-value, integer
// and step-bounded queries; interruption before and during the runs; witness
// runs; runs that reach an invalid state. The stage is driven as the model
// checker's launcher drives it, or through the model checker itself.

#include "smc/proba_e_checker.h"

#include "base/random_generator.h"
#include "pipeline/keys.h"
#include "simulation/concrete_trace.h"
#include "simulation/errors.h"
#include "simulation/statistical_parameters.h"
#include "smc/checker_stage_test_util.h"
#include "smc/registration.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include "smc/smc_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using value_testing::Model;

/** The checker stage over a compiled query, given the query's argument. */
struct ECheckerStage : smc_testing::CheckerStage<smc::ProbaEChecker>
{
    ECheckerStage(const std::string& text, const std::string& query): CheckerStage(text, query, true) {}
};

// n counts the transitions of a Poisson process of rate 2.
const char* const poisson = R"(
int[0, 1000] n;
int[0, 1000] down = 100;
process P() { state L { ; 2 }; init L; trans L -> L { assign n = n + 1, down = down - 1; }; }
system P;
)";

// x is reset once, at a time uniform on [0, 4].
const char* const one_reset = R"(
clock x;
process P() { state A { x <= 4 }, B; init A; trans A -> B { assign x = 0; }; }
system P;
)";

const char* const free_clock = R"(
clock x;
process P() { state A; init A; }
system P;
)";

// i goes down by 1 at every step, one step per time unit.
const char* const countdown = R"(
int i = 10;
clock x;
process P() { state A { x <= 1 }; init A; trans A -> A { guard x >= 1; assign x = 0, i = i - 1; }; }
system P;
)";

// y is reset at time 2; x never.
const char* const late_reset = R"(
clock x, y;
process P() { state A { y <= 2 }, B; init A; trans A -> B { guard y >= 2; assign y = 0; }; }
system P;
)";

const char* const timelock = R"(
clock x;
process P() { state A { x <= 1 }; init A; }
system P;
)";

struct MeanCase
{
    const char* name;
    const char* model;
    const char* query;
    double mean;      ///< the exact expectation
    double variance;  ///< the exact variance of one run's value
};

// Mean of N runs: its standard error is sqrt(variance / N); the estimate must lie within 4
// standard errors, the Student-t interval must hold the true mean, and its half-width must be
// within 15% of 1.966 standard errors (the sample deviation of N = 400 values is off by more
// than 15% with a probability far below 1e-4 for these distributions).
TEST(ProbaEChecker, estimates_hand_derived_expectations_within_the_sample_tolerance)
{
    const std::vector<MeanCase> cases = {
        // max of a Poisson count over [0, 5] at rate 2: lambda T = 10, variance 10.
        {"Poisson counter", poisson, "E[<=5; 400](max: n)", 10, 10},
        // min of 100 minus that count.
        {"Poisson countdown", poisson, "E[<=5; 400](min: down)", 90, 10},
        // max(U, 4 - U) for U uniform on [0, 4] is uniform on [2, 4].
        {"clock reset once", one_reset, "E[<=4; 400](max: x)", 3, 4.0 / 12.0},
    };
    for (const MeanCase& c : cases) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            ECheckerStage s(c.model, c.query);
            s.configure();
            EXPECT_TRUE(s.check(seed));
            const ConfidenceInterval& ci = s.job->estimate;
            const double n = 400;
            const double se = std::sqrt(c.variance / n);
            ASSERT_EQ(s.job->samples.size(), 400u);
            EXPECT_NEAR(ci.estimate, c.mean, 4 * se);
            EXPECT_LE(ci.lower, c.mean);
            EXPECT_GE(ci.upper, c.mean);
            EXPECT_NEAR((ci.upper - ci.lower) / 2, 1.966 * se, 0.15 * 1.966 * se);
            EXPECT_EQ(ci.alpha, 0.05);
            EXPECT_EQ(s.feedback, "(400 runs) ");
            EXPECT_EQ(s.job->histogram.sample.size(), 400u);
        }
    }
}

TEST(ProbaEChecker, result_forms_of_single_value_integer_and_step_bounded_queries)
{
    {
        SCOPED_TRACE("one run of a clock that is never reset");
        ECheckerStage s(free_clock, "E[<=10; 1](max: x)");
        s.configure();
        EXPECT_TRUE(s.check());
        ASSERT_EQ(s.job->samples.size(), 1u);
        EXPECT_NEAR(s.job->samples[0], 10, 1e-9);
        const ConfidenceInterval& ci = s.job->estimate;
        EXPECT_EQ(ci.lower, s.job->samples[0]);
        EXPECT_EQ(ci.upper, s.job->samples[0]);
        EXPECT_EQ(ci.estimate, s.job->samples[0]);
        EXPECT_EQ(ci.alpha, 1);
        EXPECT_EQ(s.job->histogram.sample.size(), 1u);
        EXPECT_EQ(s.job->histogram.label, "max: x");
        EXPECT_TRUE(s.job->histogram.realValued);
        EXPECT_EQ(s.feedback, "(1 runs) ");
    }
    {
        SCOPED_TRACE("integer minimum under a step bound");
        ECheckerStage s(countdown, "E[#<=5; 100](min: i)");
        s.configure();
        EXPECT_TRUE(s.check());
        ASSERT_EQ(s.job->samples.size(), 100u);
        for (double v : s.job->samples)
            EXPECT_EQ(v, 5);
        EXPECT_EQ(s.job->estimate.estimate, 5);
        EXPECT_EQ(s.job->histogram.label, "min: i");
        EXPECT_FALSE(s.job->histogram.realValued);
        EXPECT_EQ(s.job->histogram.runs, 100u);
        EXPECT_EQ(s.feedback, "(100 runs) ");
    }
    {
        SCOPED_TRACE("a bound on a clock of the model");
        ECheckerStage s(late_reset, "E[y<=3; 2](max: x)");
        s.configure();
        EXPECT_TRUE(s.check());
        ASSERT_EQ(s.job->samples.size(), 2u);
        EXPECT_NEAR(s.job->samples[0], 5, 1e-9);  // y reaches 3 at time 5
        EXPECT_NEAR(s.job->samples[1], 5, 1e-9);
    }
    {
        SCOPED_TRACE("a negative bar count is the automatic one");
        ECheckerStage s(countdown, "E[#<=5; 10](min: i)");
        s.params.histogramBarCount = -3;
        s.configure();
        EXPECT_TRUE(s.check());
        EXPECT_GE(s.job->histogram.bucketCount, 1u);
        EXPECT_LE(s.job->histogram.bucketCount, 10u);
    }
}

TEST(ProbaEChecker, stopped_before_any_run_reports_an_empty_result)
{
    ECheckerStage s(poisson, "E[<=5; 100](max: n)");
    s.configure();
    s.stop();
    const ConfidenceInterval before = s.job->estimate;
    bool answer = false;
    EXPECT_NO_THROW(answer = s.check());
    EXPECT_TRUE(answer);
    EXPECT_TRUE(s.sink.getValue());
    EXPECT_TRUE(s.job->samples.empty());
    EXPECT_EQ(s.job->estimate.lower, before.lower);
    EXPECT_EQ(s.job->estimate.upper, before.upper);
    EXPECT_EQ(s.job->estimate.estimate, before.estimate);
    EXPECT_EQ(s.job->histogram.bucketCount, 0u);
    EXPECT_EQ(s.job->getWitnessRun(), nullptr);
    EXPECT_EQ(s.feedback, "(0 runs) ");
}

TEST(ProbaEChecker, stop_during_the_tenth_run_keeps_ten_values_without_histogram_or_witness)
{
    // Each run is one delay cut at the bound 1, which ticks the job once.
    ECheckerStage s(free_clock, "E[<=1; 100](max: x)");
    s.silent = false;
    s.traceOption = 1;
    s.configure();
    s.job->onTick = [&s](uint64_t ticks) {
        if (ticks == 10)
            s.stop();
    };
    EXPECT_TRUE(s.check());
    ASSERT_EQ(s.job->samples.size(), 10u);
    EXPECT_NEAR(s.job->estimate.estimate, 1, 1e-9);
    EXPECT_EQ(s.feedback, "(10 runs) ");
    EXPECT_EQ(s.job->histogram.bucketCount, 0u);
    EXPECT_EQ(s.job->histogram.label, "values");
    EXPECT_EQ(s.job->getWitnessRun(), nullptr);
}

TEST(ProbaEChecker, witness_is_the_last_run_when_a_trace_is_asked_for)
{
    for (uint8_t option : {0, 1, 2}) {
        SCOPED_TRACE(static_cast<int>(option));
        ECheckerStage s(poisson, "E[<=5; 7](max: n)");
        s.traceOption = option;
        s.configure();
        EXPECT_TRUE(s.check(5));
        ConcreteTrace* witness = s.job->getWitnessRun();
        if (option == 0) {
            EXPECT_EQ(witness, nullptr);
            continue;
        }
        ASSERT_NE(witness, nullptr);
        ASSERT_GT(witness->size(), 0u);
        // n only grows: the last run's maximum is its final value.
        auto& n = s.model.variable("n");
        ConcreteState last(witness->lastState());
        ConcreteEvalContext context(&last);
        EXPECT_EQ(n.getValue(context), s.job->samples.back());
    }
}

TEST(ProbaEChecker, invalid_state_hands_the_failing_run_to_the_job_and_passes_the_error_on)
{
    for (uint8_t option : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(option));
        ECheckerStage s(timelock, "E[<=5; 10](max: x)");
        s.traceOption = option;
        s.configure();
        EXPECT_THROW(s.check(), InvalidStateReachedError);
        EXPECT_EQ(s.job->getWitnessRun() != nullptr, option != 0);
        EXPECT_TRUE(s.job->samples.empty());
    }
}

TEST(ProbaEChecker, answers_expected_value_queries_through_the_model_checker)
{
    smc::registerStatisticalEngines();
    Model m(poisson);
    checker_testing::Outcome out = m.checked.check("E[<=5; 200](max: n)");
    ASSERT_TRUE(out.job);
    EXPECT_EQ(out.job->samples.size(), 200u);
    const double se = std::sqrt(10.0 / 200);
    EXPECT_NEAR(out.job->estimate.estimate, 10, 4 * se);
    EXPECT_EQ(out.job->histogram.label, "max: n");
    EXPECT_EQ(out.status, QUERY_SATISFIED);
    EXPECT_EQ(out.message.rfind("(200 runs) ", 0), 0u) << out.message;
}

} // namespace
