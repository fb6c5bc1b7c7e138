/*
 * Runs the value horizon on small models and compares the resulting series with values worked out
 * by hand. The Horizon fixture holds a loaded model with its initial state, lets a test set clocks
 * by name, and calls concreteHorizon without a strategy or watch. Straight lines are compared
 * point by point through expectSeries, and an integrated curve is held against its exact solution.
 * Further tests cover refused horizons, the calls to the watch, the pointers inside copied and
 * moved results, and the errors of the recorders.
 */
#include "simulation/horizon.h"

#include "model/errors.h"
#include "model/state/concrete_state.h"
#include "simulation/run_test_util.h"
#include "simulation/statistical_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// x at rate 1, y at rate 2; one integer and one double variable (a meta variable of the
// state is added by the fixture below where needed).
const char* const linear = R"(
clock x, y;
int n = 4;
double d = 0.5;
process P() { state A { y' == 2 }; init A; }
system P;
)";

// A test must assert ok() before it uses run or clock, as both dereference pointers that stay null
// when the model does not load. The state is declared after the model it refers to, so it is
// destroyed first.
struct Horizon
{
    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<ConcreteState> state;
    StatisticalParameters params;

    explicit Horizon(const std::string& text)
    {
        model = sim_testing::loadSystem(text);
        if (!model)
            return;
        system = model->system.get();
        state = ConcreteState::makeInitial(*system);
    }
    bool ok() const { return state != nullptr; }
    HorizonResult run(double h) { return concreteHorizon(*system, nullptr, params, *state, h); }
    // Gives a reference into the state's clock values, so assigning to it sets the clock. The name
    // is looked up on each call.
    double& clock(const std::string& name) { return state->clockValues()[sim_testing::clockOf(*system, name)]; }
};

struct Expected
{
    std::string title;
    Trajectory points;
};

// The order of the series counts: clocks by index, then integers, doubles and metas. The
// assertions guard the indexing and the dereference below, but a failed one leaves only this
// function and the calling test goes on.
void expectSeries(const HorizonResult& result, const std::vector<Expected>& expected)
{
    ASSERT_EQ(result.series.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(result.series[i].title, expected[i].title);
        EXPECT_EQ(result.series[i].type, "pl");
        EXPECT_EQ(result.series[i].colour, "red");
        ASSERT_NE(result.series[i].points, nullptr);
        EXPECT_EQ(*result.series[i].points, expected[i].points);
    }
}

// Discrete values are recorded at both ends (a point is left out only when it repeats the
// last one exactly, time included), so they are drawn across the horizon like the clocks.
TEST(ValueHorizon, without_integration_values_are_recorded_at_both_ends)
{
    Horizon f(linear);
    ASSERT_TRUE(f.ok());
    f.system->addDistanceVariable();  // the meta variable "#dist" = 0
    // The state was made before the distance variable was added, so it must be resized to match
    // the system again.
    f.state->resize();
    // Starting at time 2 shows that points carry the state's own time and do not count from 0.
    f.clock("#time") = 2;
    f.clock("x") = 2;
    f.clock("y") = 1;
    const ConcreteState before(*f.state);
    struct Case
    {
        double horizon;
        std::vector<Expected> series;
    };
    // With horizon 5, time goes from 2 to 7, x at rate 1 from 2 to 7, and y at rate 2 from 1 to 1
    // + 2 * 5 = 11, while the reference clock stays 0. With horizon 0 both ends fall together and
    // each series keeps a single point.
    const Case cases[] = {
        {5,
         {{"#t(0)", {{2, 0}, {7, 0}}},
          {"#time", {{2, 2}, {7, 7}}},
          {"x", {{2, 2}, {7, 7}}},
          {"y", {{2, 1}, {7, 11}}},
          {"n", {{2, 4}, {7, 4}}},
          {"d", {{2, 0.5}, {7, 0.5}}},
          {"#dist", {{2, 0}, {7, 0}}}}},
        {0,
         {{"#t(0)", {{2, 0}}},
          {"#time", {{2, 2}}},
          {"x", {{2, 2}}},
          {"y", {{2, 1}}},
          {"n", {{2, 4}}},
          {"d", {{2, 0.5}}},
          {"#dist", {{2, 0}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.horizon);
        const HorizonResult result = f.run(c.horizon);
        expectSeries(result, c.series);
        // Both cases start from the same state, so a change left by the first would also shift the
        // second.
        for (size_t i = 0; i < f.state->getValueCount(); ++i)
            EXPECT_EQ(f.state->clockValues()[i], before.clockValues()[i]) << "the state is not changed";
    }
}

TEST(ValueHorizon, invalid_horizons_are_refused)
{
    Horizon f(linear);
    ASSERT_TRUE(f.ok());
    struct Case
    {
        double horizon;
        const char* message;
    };
    // The value -1e-300 shows that the limit is exactly 0, without a tolerance. Negative infinity
    // is reported as infinite, not as negative.
    const Case cases[] = {
        {-1, "Invalid horizon: Cannot be negative"},
        {-1e-300, "Invalid horizon: Cannot be negative"},
        {std::numeric_limits<double>::infinity(), "Invalid horizon: Cannot be infinite or NaN"},
        {-std::numeric_limits<double>::infinity(), "Invalid horizon: Cannot be infinite or NaN"},
        {std::numeric_limits<double>::quiet_NaN(), "Invalid horizon: Cannot be infinite or NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.horizon);
        try {
            f.run(c.horizon);
            FAIL() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ValueHorizon, integrated_curves_keep_their_ends_and_stay_on_the_curve)
{
    Horizon f("hybrid clock x = 1.0;\nprocess P() { state A { x' == -x }; init A; }\nsystem P;\n");
    ASSERT_TRUE(f.ok());
    const HorizonResult result = f.run(2);
    // The three series are the reference clock, the time clock and x.
    ASSERT_EQ(result.series.size(), 3u);
    EXPECT_EQ(*result.series[0].points, (Trajectory{{0, 0}, {2, 0}}));
    EXPECT_EQ(*result.series[1].points, (Trajectory{{0, 0}, {2, 2}})) << "the time clock is one straight line";
    const Trajectory& x = *result.series[2].points;
    EXPECT_EQ(result.series[2].title, "x");
    ASSERT_GE(x.size(), 3u) << "the curve has corners";
    EXPECT_EQ(x.front().time, 0);
    EXPECT_EQ(x.front().value, 1);
    EXPECT_EQ(x.back().time, 2);
    // The solution of x' = -x from 1 is exp(-t). A straight line between the ends would be at
    // about 0.57 at time 1, where the curve is at 0.37, so the tolerance of 0.01 fails if merging
    // drops too many points. Times must also strictly increase, so no moment is stored twice.
    for (size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(x[i].value, std::exp(-x[i].time), 0.01);
        if (i > 0) {
            EXPECT_LT(x[i - 1].time, x[i].time);
        }
    }
}

// The watch follows the work step by step: time goes forward, the points it is told of are the
// points the clocks' series hold then, and its last call counts the points of every series of
// the result. A watch that throws stops the work there, and the given state stays as it was.
TEST(ValueHorizon, the_watch_sees_every_step_and_may_stop_the_work)
{
    // The integer n gives the result a series that is not a clock's, so that the last call's count
    // differs from the one before it.
    Horizon f("hybrid clock x = 1.0;\nint n = 3;\nprocess P() { state A { x' == -x }; init A; }\nsystem P;\n");
    ASSERT_TRUE(f.ok());
    std::vector<std::pair<double, size_t>> calls;
    const HorizonResult result = concreteHorizon(*f.system, nullptr, f.params, *f.state, 2,
                                                 [&](double t, size_t points) { calls.emplace_back(t, points); });
    ASSERT_GE(calls.size(), 3u) << "one call per integration step, and one at the end";
    // The last call is left out, because it repeats the time of the final step and would fail the
    // strict comparison.
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_GE(calls[i].second, calls[i - 1].second);
    }
    EXPECT_EQ(calls.back().first, 2);
    size_t total = 0;
    for (const HorizonSeries& series : result.series)
        total += series.points->size();
    // The clocks' series and the two points of n (recorded at both ends): all of them.
    EXPECT_EQ(calls.back().second, total);
    EXPECT_EQ(calls[calls.size() - 2].second, total - 2) << "the last step counts the clocks' points only";

    const ConcreteState before(*f.state);
    int seen = 0;
    // The counter is captured by reference, so it counts correctly even if the watch is copied. It
    // goes up before the throw, so a final value of 3 means that no call followed the one that
    // threw.
    auto stop = [&](double, size_t) {
        if (++seen == 3)
            throw std::runtime_error("stop");
    };
    // The horizon is far longer than three steps should cover, so the run ends through the
    // exception.
    EXPECT_THROW(concreteHorizon(*f.system, nullptr, f.params, *f.state, 1e9, stop), std::runtime_error);
    EXPECT_EQ(seen, 3);
    for (size_t i = 0; i < before.getValueCount(); ++i)
        EXPECT_EQ(f.state->clockValues()[i], before.clockValues()[i]) << "the state is not changed";
}

TEST(ValueHorizon, copies_and_moves_point_at_their_own_trajectories)
{
    Horizon f(linear);
    ASSERT_TRUE(f.ok());
    auto original = std::make_unique<HorizonResult>(f.run(3));
    // The trajectories are copied out by value, as the original is destroyed before the
    // comparison.
    const std::vector<Trajectory> expected = [&] {
        std::vector<Trajectory> all;
        for (const HorizonSeries& s : original->series)
            all.push_back(*s.points);
        return all;
    }();
    // One result goes through the copy and move constructors, the other through the two
    // assignments, so each of the four operations is followed by a check.
    HorizonResult copy(*original);
    HorizonResult assigned;
    assigned = *original;
    original.reset();  // the copies must not point into it
    HorizonResult moved(std::move(copy));
    HorizonResult moveAssigned;
    moveAssigned = std::move(assigned);
    for (const HorizonResult* r : {&moved, &moveAssigned}) {
        ASSERT_EQ(r->series.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const Trajectory* p = r->series[i].points;
            // Equal contents alone would not prove ownership, since a stale pointer may still read
            // the old values. The address must lie within one of this result's own vectors, and
            // that is asserted before the pointer is dereferenced.
            const bool own = (p >= r->clocks.data() && p < r->clocks.data() + r->clocks.size()) ||
                             (p >= r->integers.data() && p < r->integers.data() + r->integers.size()) ||
                             (p >= r->doubles.data() && p < r->doubles.data() + r->doubles.size()) ||
                             (p >= r->metas.data() && p < r->metas.data() + r->metas.size());
            ASSERT_TRUE(own);
            EXPECT_EQ(*p, expected[i]);
        }
    }
}

TEST(ValueHorizon, recorders_check_values_and_sizes)
{
    Horizon f(linear);
    ASSERT_TRUE(f.ok());
    // The horizon itself is valid here. The error comes from recording the clocks at the start,
    // before any time passes, and the clocks with lower indices are finite and go through.
    f.clock("x") = std::numeric_limits<double>::infinity();
    try {
        f.run(1);
        FAIL() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Overflow on observed variable: x");  // the clock that ran away
        EXPECT_TRUE(e.getPosition().isUnknown());
    }
    // A result that was never sized has no slot even for clock 0, so the checked access throws
    // instead of writing out of bounds.
    HorizonResult empty;
    f.clock("x") = 0;
    EXPECT_THROW(recordClockValues(empty, *f.state, 0), std::out_of_range);
}

}  // namespace
