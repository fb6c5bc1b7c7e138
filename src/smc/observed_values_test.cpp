// Observed expressions that mix clocks, constants, integers and doubles, on one
// deterministic model, through the model checker: the per-run maximum and minimum
// of E[<=10; 2](max: e) / (min: e) and the trajectory of simulate[<=10; 1]{e}.
// Every value is derived by hand from the timeline in the model's comment.
// Also: the values E[...] gives for infinite and NaN observations.

#include "model/errors.h"
#include "simulation/trajectory.h"
#include "smc/proba_e_checker.h"
#include "smc/smc_test_util.h"
#include "smc/value_recorder.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using SmcModel = smc_testing::Model;

// Every run is the same. P waits in A until time 4 exactly (invariant y <= 4, guard y >= 4),
// then moves to B, resetting y and setting n from 2 to 5, d from 0.5 to 2.5 and i from 0 to 1;
// it stays in B. Q resets c[1] at time 2. x and c[0] are never reset. Over the bound 10:
//   t in [0, 4]:   x = t, y = t,     n = 2, d = 0.5, i = 0, c[i] = c[0] = t
//   t in [4, 10]:  x = t, y = t - 4, n = 5, d = 2.5, i = 1, c[i] = c[1] = t - 2
// (the step writes i but no clock of c: only the index tells that c[i] changed).
const char* const step_at_four = R"(
const int K = 3;
int n = 2;
double d = 0.5;
int i = 0;
clock x, y;
clock c[2];
process P() { state A { y <= 4 }, B; init A; trans A -> B { guard y >= 4; assign y = 0, n = 5, d = 2.5, i = 1; }; }
process Q() { state S { c[1] <= 2 }, T; init S; trans S -> T { guard c[1] >= 2; assign c[1] = 0; }; }
system P, Q;
)";

using ObservedPoints = std::vector<TrajectoryPoint>;

struct ValueRow
{
    const char* expression;
    double maximum;  ///< largest value over t in [0, 10]
    double minimum;  ///< least value over t in [0, 10]
    ObservedPoints points;   ///< the trajectory: corners and both ends of every jump (at t = 4)
};

// Linear pieces are drawn by their ends; a jump at the step by the values before and after it.
const std::vector<ValueRow>& rows()
{
    static const std::vector<ValueRow> table = {
        // A clock on its own: the observer reads it as a clock.
        {"x", 10, 0, {{0, 0}, {10, 10}}},
        // Clock-typed sums and differences with a constant: values, not clocks.
        {"x + 1", 11, 1, {{0, 1}, {10, 11}}},
        {"1 + x", 11, 1, {{0, 1}, {10, 11}}},
        {"x - 1", 9, -1, {{0, -1}, {10, 9}}},
        {"x + K", 13, 3, {{0, 3}, {10, 13}}},
        // Double-typed arithmetic over a clock.
        {"2 * x", 20, 0, {{0, 0}, {10, 20}}},
        {"x / 4", 2.5, 0, {{0, 0}, {10, 2.5}}},
        {"x * 0.5 + 1", 6, 1, {{0, 1}, {10, 6}}},
        // A clock and an integer: x + n is 2..6, then 9..15; x - n is -2..2, then -1..5.
        {"x + n", 15, 2, {{0, 2}, {4, 6}, {4, 9}, {10, 15}}},
        {"x - n", 5, -2, {{0, -2}, {4, 2}, {4, -1}, {10, 5}}},
        // A clock and a double: 0.5..4.5, then 6.5..12.5.
        {"x + d", 12.5, 0.5, {{0, 0.5}, {4, 4.5}, {4, 6.5}, {10, 12.5}}},
        // The reset clock: y + K is 3..7, then 3..9; K - y is 3..-1, then 3..-3.
        {"y + K", 9, 3, {{0, 3}, {4, 7}, {4, 3}, {10, 9}}},
        {"K - y", 3, -3, {{0, 3}, {4, -1}, {4, 3}, {10, -3}}},
        {"y", 6, 0, {{0, 0}, {4, 4}, {4, 0}, {10, 6}}},
        // Two clocks: y - x is 0, then -4; x + y is 2t, then 2t - 4.
        {"y - x", 0, -4, {{0, 0}, {4, 0}, {4, -4}, {10, -4}}},
        {"x - y + 1", 5, 1, {{0, 1}, {4, 1}, {4, 5}, {10, 5}}},
        {"x + y", 16, 0, {{0, 0}, {4, 8}, {4, 4}, {10, 16}}},
        // A clock chosen by an index: c[i] is t, then t - 2; c[i] + 1 one more.
        {"c[i]", 8, 0, {{0, 0}, {4, 4}, {4, 2}, {10, 8}}},
        {"c[i] + 1", 9, 1, {{0, 1}, {4, 5}, {4, 3}, {10, 9}}},
        // No clock: steps at 4 only.
        {"n * 1.5", 7.5, 3, {{0, 3}, {4, 3}, {4, 7.5}, {10, 7.5}}},
        {"d * n", 12.5, 1, {{0, 1}, {4, 1}, {4, 12.5}, {10, 12.5}}},
        {"n - K", 2, -1, {{0, -1}, {4, -1}, {4, 2}, {10, 2}}},
        {"K + 0.25", 3.25, 3.25, {{0, 3.25}, {10, 3.25}}},
    };
    return table;
}

TEST(ObservedValues, expected_maximum_and_minimum_of_each_run_are_derived_by_hand)
{
    SmcModel m(step_at_four);
    for (const ValueRow& row : rows()) {
        for (const bool maximise : {true, false}) {
            const std::string query =
                std::string("E[<=10; 2](") + (maximise ? "max: " : "min: ") + row.expression + ")";
            SCOPED_TRACE(query);
            const checker_testing::Outcome out = m.check(query);
            ASSERT_TRUE(out.job);
            EXPECT_EQ(out.status, QUERY_SATISFIED) << out.message;
            const double expected = maximise ? row.maximum : row.minimum;
            ASSERT_EQ(out.job->samples.size(), 2u);
            for (double v : out.job->samples)
                EXPECT_NEAR(v, expected, 1e-9);
            EXPECT_NEAR(out.job->estimate.estimate, expected, 1e-9);
        }
    }
}

TEST(ObservedValues, simulated_trajectories_are_derived_by_hand)
{
    SmcModel m(step_at_four);
    for (const ValueRow& row : rows()) {
        const std::string query = std::string("simulate[<=10; 1]{") + row.expression + "}";
        SCOPED_TRACE(query);
        const checker_testing::Outcome out = m.check(query);
        ASSERT_TRUE(out.job);
        ASSERT_EQ(out.job->simulation->expressions.size(), 1u);
        const std::vector<Trajectory>& runs = out.job->simulation->expressions[0].trajectories;
        ASSERT_EQ(runs.size(), 1u);
        const Trajectory& t = runs[0];
        ASSERT_EQ(t.size(), row.points.size()) << ::testing::PrintToString(t);
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_NEAR(t[i].time, row.points[i].time, 1e-9) << i;
            EXPECT_NEAR(t[i].value, row.points[i].value, 1e-9) << i;
        }
    }
}

// ---- non-finite observations ----------------------------------------------------------------

// P moves at time 1 into L1 or L2, each with probability 1/2 (two enabled edges).
const char* const coin = R"(
clock x;
process P() { state A { x <= 1 }, L1, L2; init A; trans A -> L1 { guard x >= 1; }, A -> L2 { guard x >= 1; }; }
system P;
)";

TEST(ObservedValues, infinite_observations_give_an_infinite_mean)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* model;
        const char* query;
        double mean;
    } cases[] = {
        {step_at_four, "E[<=10; 3](max: 1e999)", inf},
        {step_at_four, "E[<=10; 3](min: -1e999)", -inf},
        // An infinity in some runs only: +inf in the runs that end in L1, 0 in the others.
        {coin, "E[<=2; 20](max: P.L1 ? 1e999 : 0.0)", inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SmcModel m(c.model);
        const checker_testing::Outcome out = m.check(c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, QUERY_SATISFIED);
        EXPECT_EQ(out.job->estimate.estimate, c.mean);
        EXPECT_EQ(out.job->estimate.lower, c.mean);
        EXPECT_EQ(out.job->estimate.upper, c.mean);
        EXPECT_EQ(out.message.find("nan"), std::string::npos) << out.message;
    }
}

TEST(ObservedValues, a_nan_observation_or_both_infinities_fail_the_check)
{
    struct Case
    {
        const char* model;
        const char* query;
        const char* message;
    } cases[] = {
        // At t = 0: 0 * inf.
        {step_at_four, "E[<=10; 3](max: x * 1e999)", smc::checker_text::OBSERVED_NAN},
        {step_at_four, "E[<=10; 3](min: 1e999 - 1e999 + n)", smc::checker_text::OBSERVED_NAN},
        // +inf in the runs that end in L1, -inf in the others (both occur in 20 runs).
        {coin, "E[<=2; 20](max: P.L1 ? 1e999 : -1e999)", smc::checker_text::UNDEFINED_MEAN},
        // A trajectory takes no NaN either (its error names non-finite values an overflow).
        {step_at_four, "simulate[<=10; 1]{1e999 - 1e999 + n}", "Overflow on observed variable: 1e999 - 1e999 + n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SmcModel m(c.model);
        const checker_testing::Outcome out = m.check(c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, QUERY_ERROR);
        ASSERT_FALSE(m.document->errors.empty());
        const auto& error = m.document->errors.back();
        EXPECT_EQ(error.message, c.message);
        // At the observed expression of E (the end-to-end test reads the line and columns of
        // every case).
        if (out.job->argumentCount() > 0) {
            EXPECT_EQ(error.position.start, out.job->getSourceArgument(0).getPosition().start);
            EXPECT_EQ(error.position.end, out.job->getSourceArgument(0).getPosition().end);
        }
    }
}

} // namespace
