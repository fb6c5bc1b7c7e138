/*
 * Checks how single clock constraints turn into an interval of admissible delays, and how such
 * intervals fold into the next change delay. The table-driven part sets two clock values and
 * rates, applies one constraint to a fresh context and compares the answer, the blocked flag and
 * both interval ends with the expected values. The fixture tests mostly apply several constraints
 * to one context, where results carry over: narrowing accumulates until a reset, while the known
 * change delay survives resets of the interval.
 */
#include "model/state/delay_context.h"

#include "base/test_param_name.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/test_allocation_counter.h"
#include "model/state/concrete_state.h"
#include "model/state/state_test_systems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using test_systems::ClockSystem;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

/** One constraint on clocks x (1) and y (2) evaluated on a fresh interval. */
struct DelayCase
{
    const char* what;
    // Index 0 stands for the constant zero, so j == 0 gives an upper bound on clock i and i == 0 a
    // lower bound on clock j. A lower bound is therefore stored negated: x >= 5 is 0 - x <= -5,
    // written as 0, 1 with bound -5.
    int32_t i, j;
    bool strict;
    double bound;
    double x, y;    // clock values
    double rx, ry;  // clock rates
    // The return value is not simply "holds now". A rising clock below its lower bound answers
    // false although waiting helps (x >= 5 at 2), while a falling clock above its upper bound
    // answers true and raises lower (x <= 10 at 12).
    bool answer;
    bool blocked;
    // A one-clock constraint that blocks at once returns before it stores an end, so upper stays
    // infinite in those rows. A growing difference that sits on its bound does store the crossing
    // point, hence upper 0 in its "only now" row.
    double lower, upper;  // interval afterwards (upper as stored, not getUpper)
};

class DelayIntervalTest : public ::testing::TestWithParam<DelayCase>
{};

TEST_P(DelayIntervalTest, NarrowsTheIntervalAsDerived)
{
    const DelayCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ClockSystem s({"t0", "x", "y"});
    ConcreteState state(&s.system);
    state.clockValues()[1] = c.x;
    state.clockValues()[2] = c.y;
    const std::vector<double> rates{1.0, c.rx, c.ry};
    DelayEvalContext context(&state, &rates);
    EXPECT_EQ(context.tightenDouble(c.i, c.j, c.strict, nullptr, c.bound), c.answer);
    EXPECT_EQ(context.isBlocked(), c.blocked);
    // Compared with a few units of rounding tolerance, because strict lower ends come from adding
    // the margin to a quotient. The upper end below is compared exactly.
    EXPECT_DOUBLE_EQ(context.getLower(), c.lower);
    EXPECT_EQ(context.upper, c.upper);
    EXPECT_EQ(context.getUpper(), c.blocked ? 0.0 : c.upper);
    // The valuation itself is never narrowed.
    EXPECT_EQ(state.clockValues()[1], c.x);
    EXPECT_EQ(state.clockValues()[2], c.y);
}

const double after1 = std::nextafter(1.0, inf);
const double before1 = std::nextafter(1.0, -inf);

// The crossing time is (bound - value) / rate: (10 - 4) / 2 = 3 caps a rising clock, and (10 - 12)
// / -2 = 1 is the wait of a falling one. In the last row the quotient is about -2e-15, which lies
// within the 1e-14 tolerance and is clamped to 0, so lower stays 0.
INSTANTIATE_TEST_SUITE_P(
    UpperBound, DelayIntervalTest,
    ::testing::Values(
        DelayCase{"x<=10 v4 r2", 1, 0, false, 10, 4, 0, 2, 1, true, false, 0, 3},
        DelayCase{"x<10 v4 r2", 1, 0, true, 10, 4, 0, 2, 1, true, false, 0, 3 - 1e-9},
        DelayCase{"x<=10 v10 r1: only now", 1, 0, false, 10, 10, 0, 1, 1, true, true, 0, inf},
        DelayCase{"x<=10 v11 r1", 1, 0, false, 10, 11, 0, 1, 1, false, true, 0, inf},
        DelayCase{"x<10 v10 r1", 1, 0, true, 10, 10, 0, 1, 1, false, true, 0, inf},
        DelayCase{"x<=10 v4 r0", 1, 0, false, 10, 4, 0, 0, 1, true, false, 0, inf},
        DelayCase{"x<=10 v12 r0", 1, 0, false, 10, 12, 0, 0, 1, false, true, 0, inf},
        DelayCase{"x<=10 v12 r-2", 1, 0, false, 10, 12, 0, -2, 1, true, false, 1, inf},
        DelayCase{"x<10 v12 r-2", 1, 0, true, 10, 12, 0, -2, 1, true, false, 1 + 1e-9, inf},
        DelayCase{"x<=10 v4 r-1", 1, 0, false, 10, 4, 0, -1, 1, true, false, 0, inf},
        // Falling clock just below the bound: it moves into the satisfied side.
        DelayCase{"x<=10 v10-1e-15 r-1", 1, 0, false, 10, 10 - 1e-15, 0, -1, 1, true, false, 0, inf}),
                         [](const auto& info) { return base::testParamName(info.param.what, info.index); });

// With the negated bound the quotient is (value + bound) / rate: (2 - 5) / 1 = -3 means a wait of
// 3, and (7 - 5) / -1 = -2 means that the constraint holds for 2 more. The second row waits only
// about 5e-15, so the answer is already true, yet lower still records that wait.
INSTANTIATE_TEST_SUITE_P(
    LowerBound, DelayIntervalTest,
    ::testing::Values(
        DelayCase{"x>=5 v2 r1", 0, 1, false, -5, 2, 0, 1, 1, false, false, 3, inf},
        DelayCase{"x>=5 v4.999999999999995 r1", 0, 1, false, -5, 4.999999999999995, 0, 1, 1, true, false,
                  5 - 4.999999999999995, inf},
        DelayCase{"x>5 v2 r1", 0, 1, true, -5, 2, 0, 1, 1, false, false, 3 + 1e-9, inf},
        DelayCase{"x>=5 v7 r1", 0, 1, false, -5, 7, 0, 1, 1, true, false, 0, inf},
        DelayCase{"x>=5 v7 r-1", 0, 1, false, -5, 7, 0, -1, 1, true, false, 0, 2},
        DelayCase{"x>5 v7 r-1", 0, 1, true, -5, 7, 0, -1, 1, true, false, 0, 2 - 1e-9},
        DelayCase{"x>=5 v5 r-1: only now", 0, 1, false, -5, 5, 0, -1, 1, true, true, 0, inf},
        DelayCase{"x>=5 v4 r0", 0, 1, false, -5, 4, 0, 0, 1, false, true, 0, inf},
        DelayCase{"x>=5 v6 r0", 0, 1, false, -5, 6, 0, 0, 1, true, false, 0, inf},
        DelayCase{"x>=5 v4 r-1", 0, 1, false, -5, 4, 0, -1, 1, false, true, 0, inf},
        // Rising clock just above the bound: never blocked.
        DelayCase{"x>=5 v5+1e-15 r1", 0, 1, false, -5, 5 + 1e-15, 0, 1, 1, true, false, 0, inf}),
                         [](const auto& info) { return base::testParamName(info.param.what, info.index); });

// Difference constraints: the difference moves at rx - ry. Equal rates keep it
// fixed, so it holds for every delay or for none; otherwise the crossing point
// bounds the interval on the side given by the sign of rx - ry.
INSTANTIATE_TEST_SUITE_P(
    Difference, DelayIntervalTest,
    ::testing::Values(
        DelayCase{"x-y<=2 equal rates d1: always", 1, 2, false, 2, 1, 0, 1, 1, true, false, 0, inf},
        DelayCase{"x-y<=2 equal rates d2: always", 1, 2, false, 2, 2, 0, 1, 1, true, false, 0, inf},
        DelayCase{"x-y<2 equal rates d2: never", 1, 2, true, 2, 2, 0, 1, 1, false, true, 0, inf},
        DelayCase{"x-y<=2 equal rates d3: never", 1, 2, false, 2, 3, 0, 1, 1, false, true, 0, inf},
        DelayCase{"x-y<=2 growing d1", 1, 2, false, 2, 1, 0, 2, 1, true, false, 0, 1},
        DelayCase{"x-y<2 growing d1", 1, 2, true, 2, 1, 0, 2, 1, true, false, 0, before1},
        DelayCase{"x-y<=2 shrinking d3", 1, 2, false, 2, 3, 0, 1, 2, true, false, 1, inf},
        DelayCase{"x-y<2 shrinking d3", 1, 2, true, 2, 3, 0, 1, 2, true, false, after1, inf},
        DelayCase{"x-y<=2 growing d3: never", 1, 2, false, 2, 3, 0, 2, 1, false, true, 0, inf},
        DelayCase{"x-y<=2 shrinking d1: always", 1, 2, false, 2, 1, 0, 1, 2, true, false, 0, inf},
        DelayCase{"x-y<=2 growing d2: only now", 1, 2, false, 2, 2, 0, 2, 1, true, true, 0, 0},
        DelayCase{"x-y<2 growing d2: never", 1, 2, true, 2, 2, 0, 2, 1, false, true, 0, inf}),
                         [](const auto& info) { return base::testParamName(info.param.what, info.index); });

class DelayContextTest : public ::testing::Test
{
protected:
    // Must stay declared before state, which is constructed from a pointer into it; members are
    // initialised in declaration order.
    ClockSystem s{{"t0", "x", "y"}};
    ConcreteState state{&s.system};
    std::vector<double> rates{1.0, 1.0, 1.0};
};

TEST_F(DelayContextTest, IntervalOnlyNarrowsAndTightenProcessesEveryConstraint)
{
    state.clockValues()[1] = 2;
    DelayEvalContext context(&state, &rates);
    // x >= 5 (not met now: lower 3), x <= 8 (upper 6), x <= 20 (no change), x >= 4 (no change).
    const dbm::clock_constraint_t cs[] = {{0, 1, dbm::boundLe(-5)},
                                          {1, 0, dbm::boundLe(8)},
                                          {1, 0, dbm::boundLe(20)},
                                          {0, 1, dbm::boundLe(-4)}};
    // The first constraint answers false because x needs a wait of 3, and the conjunction keeps
    // that although the later ones answer true. Upper 6 shows that the loop went on, since (8 - 2)
    // / 1 comes from the second constraint.
    EXPECT_FALSE(context.tighten(cs, 4));
    EXPECT_EQ(context.getInterval(), std::make_pair(3.0, 6.0));
    EXPECT_FALSE(context.isUnbounded());
    // Neither x < 0 nor x < -1 is true at x = 2; the context answers true without looking at the
    // clocks.
    EXPECT_TRUE(context.satisfies(1, 0, dbm::boundLt(0)));
    EXPECT_TRUE(context.satisfiesDouble(1, 0, true, -1.0));
    context.reset();
    EXPECT_EQ(context.getInterval(), std::make_pair(0.0, inf));
    EXPECT_TRUE(context.isUnbounded());
    // An empty conjunction is true, and the interval is left as it was.
    EXPECT_TRUE(context.tighten(cs, 0));
    EXPECT_EQ(context.getConcreteState(), &state);
}

TEST_F(DelayContextTest, ClockFormulasNarrowTheIntervalThroughTheContext)
{
    state.clockValues()[1] = 1;
    rates[1] = 0.5;
    DelayEvalContext context(&state, &rates);
    SimpleConstraintExpr guard(1, 0, dbm::boundLe(3));  // x <= 3: reached after 4 at rate 1/2
    EXPECT_EQ(guard.evaluate(context), 1);
    EXPECT_EQ(context.getUpper(), 4.0);
}

// Engines derive from the delay context; tighten reaches their tightenDouble
// for every constraint.
TEST_F(DelayContextTest, TightenGoesThroughTheVirtualSingleConstraintOperation)
{
    struct Counting : DelayEvalContext
    {
        using DelayEvalContext::DelayEvalContext;
        bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override
        {
            ++calls;
            // Forwards to the base so that the interval is still narrowed while the calls are
            // counted.
            return DelayEvalContext::tightenDouble(i, j, strict, where, bound);
        }
        int calls = 0;
    };
    Counting context(&state, &rates);
    const dbm::clock_constraint_t cs[] = {{1, 0, dbm::boundLe(-1)}, {2, 0, dbm::boundLe(4)}, {1, 2, dbm::boundLt(1)}};
    EXPECT_FALSE(context.tighten(cs, 3));  // the first is violated, the rest still count
    EXPECT_EQ(context.calls, 3);
    // Reads the member and not getUpper(), which would give 0 because the violated first
    // constraint has set blocked. The value 4 comes from the second constraint, which is applied
    // after the failure.
    EXPECT_EQ(context.upper, 4.0);
}

TEST_F(DelayContextTest, RecordChangeKeepsTheSmallestPositiveChange)
{
    DynamicEvalContext context(&state, &rates);
    EXPECT_NE(dynamic_cast<DynamicTermObserver*>(static_cast<EvaluationContext*>(&context)), nullptr);
    EXPECT_EQ(context.getConcreteState(), &state);
    EXPECT_EQ(context.hasDelay(), std::make_pair(false, 0.0));

    state.clockValues()[1] = 2;
    // Holds now and for ever: nothing known yet, -1.
    context.resetInterval();
    // The difference is fixed under equal rates, so the interval stays unbounded from 0.
    // recordChange codes that as -1, and any known delay that is not positive is replaced by the
    // next result.
    EXPECT_TRUE(context.tightenDouble(1, 2, false, nullptr, 5));
    context.recordChange();
    EXPECT_EQ(context.getDelay(), -1.0);
    // Holds until 3 (x <= 5).
    context.resetInterval();
    context.tightenDouble(1, 0, false, nullptr, 5);
    context.recordChange();
    EXPECT_EQ(context.getDelay(), 3.0);
    // Becomes true after 1 (x >= 3): smaller.
    context.resetInterval();
    // Here lower is positive, so the change is the moment the condition becomes true, (3 - 2) / 1
    // = 1, and not the end of the interval. It replaces 3 because 0 < 1 < 3.
    context.tightenDouble(0, 1, false, nullptr, -3);
    context.recordChange();
    EXPECT_EQ(context.getDelay(), 1.0);
    // Holds for ever: the known delay stays.
    context.resetInterval();
    // This is x >= 0, already met by a rising clock, so the fold yields -1 and fails the test for
    // a positive delay.
    context.tightenDouble(0, 1, false, nullptr, 0);
    context.recordChange();
    EXPECT_EQ(context.hasDelay(), std::make_pair(true, 1.0));
    // A larger change does not replace it.
    context.resetInterval();
    context.tightenDouble(1, 0, false, nullptr, 10);
    context.recordChange();
    EXPECT_EQ(context.getDelay(), 1.0);
}

TEST_F(DelayContextTest, IntervalComputationAllocatesNothing)
{
    state.clockValues()[1] = 2;
    state.clockValues()[2] = 1;
    DynamicEvalContext context(&state, &rates);
    // One constraint for each path through tightenDouble: a lower bound on x, a difference, and an
    // upper bound on y.
    const dbm::clock_constraint_t cs[] = {{0, 1, dbm::boundLe(-5)}, {1, 2, dbm::boundLt(8)}, {2, 0, dbm::boundLe(3)}};
    model_testing::CountAllocations counter;
    for (int k = 0; k < 100; ++k) {
        context.resetInterval();
        context.tighten(cs, 3);
        context.recordChange();
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
