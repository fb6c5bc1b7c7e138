/*
 * Exercises the contexts through which expressions read and write variables, clocks and locations:
 * the plain forwarding context, one carrying a concrete state, one that holds integer writes back
 * until commit, and a collector that turns clock bounds into an interval of delays. The tests wire
 * a context to a small discrete state and a clock double that logs the operations reaching it,
 * then compare answers, stored values and the log. The buffering context works on top of another
 * context and must be committed before its integers show in the state. The collector leaves the
 * clocks alone, and a randomised test checks its interval against direct evaluation of the
 * constraints.
 */
#include "model/state/evaluation_context.h"

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/test_allocation_counter.h"
#include "model/expr/test_contexts.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/state/discrete_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using model_testing::makeDiscrete;
using model_testing::TestClocks;

// The object behind the result is a DiscreteState or a TestClocks, so the pointer is good only for
// identity comparison and must not be dereferenced. The contexts under test get their state and
// clocks as separate arguments.
ConcreteState* contextFakeConcrete(void* p) { return reinterpret_cast<ConcreteState*>(p); }

// ---------------------------------------------------------------- base context

TEST(EvaluationContext, NewContextsHaveNoDoubleResult)
{
    DiscreteState state = makeDiscrete({0});
    TestClocks clocks({0.0});
    // Needs no initial value, because constructing the ModestContext copies the state's integer
    // into it.
    int32_t buffer[1];
    EvaluationContext plain;
    EvaluationContext over(&state, &clocks);
    ConcreteEvalContext concrete(contextFakeConcrete(&state), &state, &clocks);
    ModestContext modest(over, buffer, 1);
    protocol::InvCollectorCtx collector(contextFakeConcrete(&state), &state, &clocks);
    // The casts give the elements one common type, without which the braced list could not be
    // deduced for the loop.
    for (EvaluationContext* ctx : {&plain, &over, static_cast<EvaluationContext*>(&concrete),
                                   static_cast<EvaluationContext*>(&modest), static_cast<EvaluationContext*>(&collector)}) {
        // NaN is unequal to itself, so an equality check could not express this.
        EXPECT_TRUE(std::isnan(ctx->doubleResult));
    }
    EXPECT_TRUE(std::isnan(defaultEvaluationContext().doubleResult));
}

TEST(EvaluationContext, ForwardsToTheDiscreteState)
{
    Location a(0, 0, 0, "A", QOVA::position_t::unknown(), false, false);
    DiscreteState state = makeDiscrete({10, 11}, {20}, {1.5});
    // Process 0 stands at a and process 1 has no location, so the checks below can tell an empty
    // slot from an index past the end; both answer null.
    state.locations = {&a, nullptr};
    EvaluationContext ctx(&state, nullptr);
    EXPECT_EQ(ctx.getInt(1), 11);
    EXPECT_EQ(ctx.setInt(1, 12), 12);
    EXPECT_EQ(state.intValues[1], 12);
    EXPECT_EQ(ctx.getMeta(0), 20);
    EXPECT_EQ(ctx.setMeta(0, 21), 21);
    EXPECT_EQ(state.metaValues[0], 21);
    EXPECT_EQ(ctx.getDouble(0, nullptr), 1.5);
    EXPECT_EQ(ctx.setDouble(0, nullptr, -2.25), -2.25);
    EXPECT_EQ(state.doubleValues[0], -2.25);
    EXPECT_EQ(ctx.getLocation(0), &a);
    EXPECT_EQ(ctx.getLocation(1), nullptr);
    EXPECT_EQ(ctx.getLocation(2), nullptr);  // beyond the state's processes: inactive
    // With a state present a missing system is answered by null; without a state the same call
    // throws, as the table in NoStateMeansEvaluationErrors expects.
    EXPECT_EQ(ctx.getSystem(), nullptr);
    EXPECT_EQ(ctx.getSymbolicState(), nullptr);
    EXPECT_EQ(ctx.getConcreteState(), nullptr);
    // The hooks of the base do nothing.
    ctx.notifyWrite(0, 1);
    ctx.notifyWriteDouble(0, 1.0);
    ctx.notifyRead(0);
    ctx.notifyReadDouble(0);
    // Slot 1 holds the 12 from setInt, while slot 0 is still 10 although notifyWrite(0, 1) named
    // it: a notification stores nothing.
    EXPECT_EQ(state.intValues, (std::vector<int32_t>{10, 12}));
}

TEST(EvaluationContext, ForwardsClockOperations)
{
    // Entry 0 is the reference clock, fixed at 0, so a constraint (i, 0) bounds a clock from above
    // and (0, j) from below with the sign turned.
    TestClocks clocks({0.0, 3.0, 1.0});
    EvaluationContext ctx(nullptr, &clocks);
    // Both hold at once: x1 is 3, which meets the closed bound, and x2 - x1 is 1 - 3 = -2, which
    // is below -1.
    const dbm::clock_constraint_t both[] = {{1, 0, dbm::boundLe(3)}, {2, 1, dbm::boundLt(-1)}};
    EXPECT_TRUE(ctx.tighten(both, 2));                       // x1 <= 3, x2 - x1 < -1
    EXPECT_FALSE(ctx.tightenRaw(1, 0, dbm::boundLt(3)));     // x1 < 3 fails
    // x1 - x2 is 3 - 1 = 2, exactly on the bound, so it passes only because the test is not
    // strict.
    EXPECT_TRUE(ctx.tightenDouble(1, 2, false, nullptr, 2.0));
    EXPECT_TRUE(ctx.satisfies(0, 2, dbm::boundLe(-1)));      // x2 >= 1
    EXPECT_FALSE(ctx.satisfiesDouble(0, 2, true, -1.0));     // x2 > 1 fails
    // The order shows the direction of the copy: x2 becomes 7, x1 takes that 7, and only then does
    // x2 move to 0.5.
    ctx.setClock(2, 7);
    ctx.copyClock(1, 2);
    ctx.setClockDouble(2, nullptr, 0.5);
    EXPECT_EQ(ctx.getClock(1, nullptr), 7.0);
    EXPECT_EQ(ctx.getClock(2, nullptr), 0.5);
    // tightenRaw appears as "tighten 1", so it arrives at the clocks as an array of one
    // constraint. The getClock calls leave no entry.
    EXPECT_EQ(clocks.log, (std::vector<std::string>{"tighten 2", "tighten 1", "tightenDouble", "satisfies",
                                                    "satisfiesDouble", "setClock", "copyClock", "setClockDouble"}));
}

// A context without a state refuses every state, clock and location access
// with an evaluation error at the given position.
TEST(EvaluationContext, NoStateMeansEvaluationErrors)
{
    const QOVA::position_t at(3, 9);
    const dbm::clock_constraint_t c{1, 0, dbm::boundLe(1)};
    EvaluationContext& d = defaultEvaluationContext();
    EXPECT_EQ(d.discrete, nullptr);
    EXPECT_EQ(d.continuous, nullptr);
    // One row per access. The flag says whether the call is handed a position, which the error
    // must then carry; the others must report the unknown position. The lambdas capture at and c
    // by reference, so both have to outlive the table.
    const struct
    {
        const char* name;
        std::function<void(EvaluationContext&)> access;
        bool positioned;
    } cases[] = {
        {"getInt", [](EvaluationContext& x) { x.getInt(0); }, false},
        {"setInt", [](EvaluationContext& x) { x.setInt(0, 1); }, false},
        {"getMeta", [](EvaluationContext& x) { x.getMeta(0); }, false},
        {"setMeta", [](EvaluationContext& x) { x.setMeta(0, 1); }, false},
        {"getDouble", [&](EvaluationContext& x) { x.getDouble(0, &at); }, true},
        {"setDouble", [&](EvaluationContext& x) { x.setDouble(0, &at, 1.0); }, true},
        {"getLocation", [](EvaluationContext& x) { x.getLocation(0); }, false},
        {"getSystem", [](EvaluationContext& x) { x.getSystem(); }, false},
        {"tighten", [&](EvaluationContext& x) { x.tighten(&c, 1); }, false},
        {"tightenRaw", [](EvaluationContext& x) { x.tightenRaw(1, 0, 3); }, false},
        {"tightenDouble", [&](EvaluationContext& x) { x.tightenDouble(1, 0, false, &at, 1.0); }, true},
        {"satisfies", [](EvaluationContext& x) { x.satisfies(1, 0, 3); }, false},
        {"satisfiesDouble", [](EvaluationContext& x) { x.satisfiesDouble(1, 0, false, 1.0); }, false},
        {"setClock", [](EvaluationContext& x) { x.setClock(1, 1); }, false},
        {"copyClock", [](EvaluationContext& x) { x.copyClock(1, 2); }, false},
        {"setClockDouble", [&](EvaluationContext& x) { x.setClockDouble(1, &at, 1.0); }, true},
        {"getClock", [&](EvaluationContext& x) { x.getClock(1, &at); }, true},
    };
    // A context constructed without arguments has to refuse the same accesses as the shared
    // default one.
    EvaluationContext fresh;
    for (EvaluationContext* ctx : {&d, &fresh}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            try {
                k.access(*ctx);
                // Records a failure without leaving the loop, so the remaining rows still run and
                // the trace names the row that did not throw.
                ADD_FAILURE() << "no exception";
            } catch (const CannotEvaluateExpression& e) {
                EXPECT_EQ(e.getPosition(), k.positioned ? at : QOVA::position_t::unknown());
            }
        }
    }
    // A state without clocks still refuses the clocks; one without a discrete part the variables.
    DiscreteState state = makeDiscrete({1});
    EvaluationContext onlyDiscrete(&state, nullptr);
    EXPECT_EQ(onlyDiscrete.getInt(0), 1);
    EXPECT_THROW(onlyDiscrete.getClock(1, nullptr), CannotEvaluateExpression);
    TestClocks clocks({0.0, 2.0});
    EvaluationContext onlyClocks(nullptr, &clocks);
    EXPECT_EQ(onlyClocks.getClock(1, nullptr), 2.0);
    EXPECT_THROW(onlyClocks.getInt(0), CannotEvaluateExpression);
}

// A construct function touching a variable through the default context fails
// with an evaluation error; one that only computes constants runs.
TEST(EvaluationContext, DefaultContextRunsConstantCode)
{
    EvaluationContext& ctx = defaultEvaluationContext();
    auto x = std::make_shared<StateVariable>(0, 0, 5, "x", 0);
    // The left operand is a plain constant, so the error can only come from the increment, which
    // needs the variable's slot in a state.
    auto body = std::make_shared<CommaExpression>(std::make_shared<Constant>(1),
                                                  std::make_shared<IncrementVariable>(x));
    EXPECT_THROW(body->evaluate(ctx), CannotEvaluateExpression);
    auto constantBody = std::make_shared<Product>(std::make_shared<Constant>(6), std::make_shared<Constant>(7));
    EXPECT_EQ(constantBody->evaluate(ctx), 42);
}

// ---------------------------------------------------------------- concrete context

TEST(ConcreteEvalContext, AnswersItsStateAndForwardsTheRest)
{
    DiscreteState state = makeDiscrete({4});
    TestClocks clocks({0.0, 1.0});
    // The address of the clocks, not of the discrete state, stands in as the concrete state, so a
    // context that answered with the wrong pointer would be noticed.
    ConcreteEvalContext ctx(contextFakeConcrete(&clocks), &state, &clocks);
    EXPECT_EQ(ctx.getConcreteState(), contextFakeConcrete(&clocks));
    EXPECT_EQ(ctx.getSymbolicState(), nullptr);
    EXPECT_EQ(ctx.getInt(0), 4);
    EXPECT_EQ(ctx.getClock(1, nullptr), 1.0);
    // Building a context from null pointers is allowed; the refusal comes only when a variable is
    // accessed.
    ConcreteEvalContext none(static_cast<ConcreteState*>(nullptr), nullptr, nullptr);
    EXPECT_EQ(none.getConcreteState(), nullptr);
    EXPECT_THROW(none.getInt(0), CannotEvaluateExpression);
}

// ---------------------------------------------------------------- modest context

TEST(ModestContext, IntegersReachTheStateOnlyAtCommit)
{
    DiscreteState state = makeDiscrete({1, 2, 3}, {7}, {0.5});
    TestClocks clocks({0.0, 0.0});
    ConcreteEvalContext inner(contextFakeConcrete(&state), &state, &clocks);
    // Must be set before the ModestContext is built, which takes over the result at construction.
    inner.doubleResult = 4.5;
    int32_t buffer[3] = {-1, -1, -1};
    ModestContext ctx(inner, buffer, 3);
    EXPECT_EQ(ctx.doubleResult, 4.5);
    EXPECT_EQ(ctx.getConcreteState(), contextFakeConcrete(&state));
    EXPECT_EQ(ctx.getSymbolicState(), nullptr);
    // The whole buffer is filled at construction, so reading a slot that the update has not
    // written gives the state's value rather than the -1 put there before.
    EXPECT_EQ(std::vector<int32_t>(buffer, buffer + 3), (std::vector<int32_t>{1, 2, 3}));

    StateVariable x(0, 0, 100, "x", 1);
    StateMetaVariable m(0, 0, 100, "m", 0);
    FPVariable d("d", 0, 0.0);
    ClockVariable c("c", 1, 0.0);
    EXPECT_TRUE(x.setValue(ctx, 20));
    EXPECT_EQ(x.getValue(ctx), 20);  // the update reads what it wrote
    // The 20 is still only in the buffer; the state keeps its 2 until commit.
    EXPECT_EQ(state.intValues[1], 2);
    EXPECT_TRUE(m.setValue(ctx, 8));  // meta, doubles and clocks change at once
    EXPECT_EQ(state.metaValues[0], 8);
    EXPECT_TRUE(d.setDoubleValue(ctx, 9.5));
    EXPECT_EQ(state.doubleValues[0], 9.5);
    EXPECT_TRUE(c.setValue(ctx, 3));
    EXPECT_EQ(clocks.values[1], 3.0);

    ctx.commit();
    EXPECT_EQ(state.intValues, (std::vector<int32_t>{1, 20, 3}));
}

TEST(ModestContext, BuffersOnlyTheFirstCountIntegers)
{
    DiscreteState state = makeDiscrete({1, 2, 3});
    EvaluationContext inner(&state, nullptr);
    int32_t buffer[3] = {0, 0, -99};  // the third word guards the end of a two-entry buffer
    ModestContext ctx(inner, buffer, 2);
    // Goes to the buffer, while the write to slot 2 below bypasses it and changes the state at
    // once.
    ctx.setInt(0, 10);
    // A slot beyond the buffer (say, of a process created later) is the state's own.
    EXPECT_EQ(ctx.getInt(2), 3);
    EXPECT_EQ(ctx.setInt(2, 30), 30);
    EXPECT_EQ(state.intValues[2], 30);
    EXPECT_EQ(buffer[2], -99);
    ctx.commit();
    // Commit copies back the two buffered words, 10 and the unchanged 2, and must not touch slot
    // 2, whose 30 was written directly.
    EXPECT_EQ(state.intValues, (std::vector<int32_t>{10, 2, 30}));

    // A count beyond the state's integers buffers only what the state holds.
    int32_t wide[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    ModestContext over(inner, wide, 8);
    // The state has three integers, so the fourth word is the first that construction has to leave
    // alone.
    EXPECT_EQ(wide[3], -7);
    over.setInt(1, 22);
    over.commit();
    EXPECT_EQ(state.intValues, (std::vector<int32_t>{10, 22, 30}));

    // Nothing to buffer: no state needed either.
    EvaluationContext none;
    ModestContext empty(none, nullptr, 0);
    empty.commit();
}

TEST(ModestContext, ConstructionAndUpdatesAllocateNothing)
{
    DiscreteState state = makeDiscrete(std::vector<int32_t>(100, 1));
    EvaluationContext inner(&state, nullptr);
    std::vector<int32_t> buffer(100);
    StateVariable x(0, 0, 1000, "x", 50);
    // Counting starts here, so everything that allocates by itself, such as the state, the buffer
    // and the variable, has to be built above this line.
    model_testing::CountAllocations counter;
    for (int k = 0; k < 10; ++k) {
        // Built inside the loop so that construction is counted too. Each pass copies what the
        // previous one committed, which takes slot 50 from 1 to 11 in ten passes.
        ModestContext ctx(inner, buffer.data(), buffer.size());
        x.increment(ctx, 1);
        ctx.commit();
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(state.intValues[50], 11);
}

// ---------------------------------------------------------------- invariant collector

class InvCollector : public ::testing::Test
{
protected:
    /** A collector over clocks x1 = 2 and x2 = 0.5. */
    InvCollector(): clocks({0.0, 2.0, 0.5}), ctx(contextFakeConcrete(&clocks), &state, &clocks) {}

    // The state and the clocks come before ctx because members are initialised in declaration
    // order and destroyed in reverse, and ctx is given pointers to both.
    DiscreteState state{nullptr};
    TestClocks clocks;
    protocol::InvCollectorCtx ctx;
};

TEST_F(InvCollector, StartsUnbounded)
{
    EXPECT_EQ(ctx.lowerDelay, 0.0);
    // The initial upper end is the largest finite double, not infinity, and it counts as open.
    EXPECT_EQ(ctx.upperDelay, std::numeric_limits<double>::max());
    EXPECT_FALSE(ctx.lowerStrict);
    EXPECT_TRUE(ctx.upperStrict);
    EXPECT_TRUE(ctx.intervalNonEmpty());
    // With no constraints to add, the answer is simply whether the interval is non-empty.
    EXPECT_TRUE(ctx.tighten(nullptr, 0));
    EXPECT_EQ(ctx.state, contextFakeConcrete(&clocks));
}

TEST_F(InvCollector, UpperAndLowerBounds)
{
    // The bound becomes a delay by subtracting the clock's present value: 5 - 2 = 3.
    EXPECT_TRUE(ctx.tightenDouble(1, 0, false, nullptr, 5.0));  // x1 <= 5: 3 left
    EXPECT_EQ(ctx.upperDelay, 3.0);
    EXPECT_FALSE(ctx.upperStrict);
    EXPECT_TRUE(ctx.tightenDouble(1, 0, true, nullptr, 5.0));  // x1 < 5: same end, now strict
    EXPECT_TRUE(ctx.upperStrict);
    EXPECT_TRUE(ctx.tightenDouble(1, 0, false, nullptr, 6.0));  // weaker: no change
    EXPECT_EQ(ctx.upperDelay, 3.0);
    EXPECT_TRUE(ctx.upperStrict);

    // The pair (0, 2) with -1.5 reads 0 - x2 <= -1.5, so the delay must be at least 1.5 - 0.5 = 1.
    EXPECT_TRUE(ctx.tightenDouble(0, 2, false, nullptr, -1.5));  // x2 >= 1.5: wait 1
    EXPECT_EQ(ctx.lowerDelay, 1.0);
    EXPECT_FALSE(ctx.lowerStrict);
    EXPECT_TRUE(ctx.tightenDouble(0, 1, true, nullptr, -1.0));  // x1 > 1: already met
    EXPECT_EQ(ctx.lowerDelay, 1.0);
    EXPECT_TRUE(ctx.tightenDouble(0, 2, true, nullptr, -1.5));  // x2 > 1.5: same end, strict
    EXPECT_TRUE(ctx.lowerStrict);
    // The interval would be [3, 3) and is empty, hence false. The lower end is stored all the
    // same, so after a false answer the fields may describe an empty interval.
    EXPECT_FALSE(ctx.tightenDouble(0, 2, false, nullptr, -3.5));  // x2 >= 3.5: lower 3 meets upper 3
    EXPECT_EQ(ctx.lowerDelay, 3.0);
}

TEST_F(InvCollector, OnePointIntervals)
{
    // [1.5, 1.5]: both ends closed is a point, either end open is empty.
    const struct
    {
        bool upperStrict, lowerStrict, nonEmpty;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.upperStrict) + std::to_string(c.lowerStrict));
        // Bounds only ever narrow, so each case needs a collector of its own.
        protocol::InvCollectorCtx k(contextFakeConcrete(&clocks), &state, &clocks);
        // With x1 = 2 this puts the upper end at 3.5 - 2 = 1.5. It is true for either strictness
        // because the lower end is still 0; the next call moves that end to 1.5 as well.
        EXPECT_TRUE(k.tightenDouble(1, 0, c.upperStrict, nullptr, 3.5));
        EXPECT_EQ(k.tightenDouble(0, 1, c.lowerStrict, nullptr, -3.5), c.nonEmpty);
        EXPECT_EQ(k.intervalNonEmpty(), c.nonEmpty);
    }
}

TEST_F(InvCollector, ViolatedUpperAndDiagonalConstraintsAnswerFalse)
{
    // The upper end would be 1 - 2 = -1, before now. Such a bound is refused without being stored,
    // so the collector can go on to accept the x1 <= 2 below.
    EXPECT_FALSE(ctx.tightenDouble(1, 0, false, nullptr, 1.0));  // x1 <= 1 with x1 = 2
    EXPECT_EQ(ctx.upperDelay, std::numeric_limits<double>::max());
    EXPECT_FALSE(ctx.tightenDouble(1, 0, true, nullptr, 2.0));  // x1 < 2
    EXPECT_TRUE(ctx.tightenDouble(1, 0, false, nullptr, 2.0));   // x1 <= 2: on the bound, no delay
    EXPECT_EQ(ctx.upperDelay, 0.0);
    // Both clocks advance equally, so no delay changes their difference, and a diagonal constraint
    // is decided on the present values.
    EXPECT_FALSE(ctx.tightenDouble(1, 2, true, nullptr, 1.5));  // x1 - x2 < 1.5 fails (1.5)
    EXPECT_TRUE(ctx.tightenDouble(2, 1, false, nullptr, 0.0));   // diagonal that holds: no change
    EXPECT_EQ(ctx.upperDelay, 0.0);
    EXPECT_EQ(ctx.lowerDelay, 0.0);
    // Array form: stops at the first violated constraint.
    protocol::InvCollectorCtx k(contextFakeConcrete(&clocks), &state, &clocks);
    // The first bound leaves 4 - 0.5 = 3.5 and the second is violated. The third would leave only
    // 0.5, so an upper end of 3.5 shows that it was never applied.
    const dbm::clock_constraint_t cs[] = {{2, 0, dbm::boundLe(4)}, {1, 0, dbm::boundLe(1)}, {2, 0, dbm::boundLe(1)}};
    EXPECT_FALSE(k.tighten(cs, 3));
    EXPECT_EQ(k.upperDelay, 3.5);
    // The clock valuation itself is never narrowed or moved.
    EXPECT_TRUE(clocks.log.empty());
    EXPECT_EQ(clocks.values, (std::vector<double>{0.0, 2.0, 0.5}));
}

// Oracle: a delay t is admitted by the collected interval exactly when every
// constraint holds after letting all clocks advance by t (rate 1), and the
// answer is false when no delay is admitted. Values and bounds are on a
// half-integer grid, so testing the quarter-grid of delays covers every end.
TEST(InvCollectorOracle, IntervalMatchesDelayedValuations)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        // Draws a whole number between 2 * lo and 2 * hi and halves it, so every value is exact in
        // binary and ends can be compared for equality.
        auto half = [&](int lo, int hi) { return std::uniform_int_distribution<int>(2 * lo, 2 * hi)(rng) / 2.0; };
        // Between 2 and 4 including the reference clock, so there are always two different indices
        // and the redraw of c.j below can end.
        const uint32_t dim = 1 + std::uniform_int_distribution<uint32_t>(1, 3)(rng);
        std::vector<double> values(dim, 0.0);
        for (uint32_t k = 1; k < dim; ++k) {
            values[k] = half(0, 6);
        }
        TestClocks clocks(values);
        DiscreteState state(nullptr);
        protocol::InvCollectorCtx ctx(contextFakeConcrete(&clocks), &state, &clocks);
        struct C
        {
            int32_t i, j;
            bool strict;
            double bound;
        };
        std::vector<C> constraints;
        const int n = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int k = 0; k < n; ++k) {
            C c{};
            c.i = std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(dim) - 1)(rng);
            do {
                c.j = std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(dim) - 1)(rng);
            } while (c.j == c.i);
            c.strict = (rng() & 1) != 0;
            // With i = 0 the constraint is a lower bound on x_j, so its bound is zero or negative.
            // Otherwise it may start at -3, which also yields upper bounds that are violated from
            // the outset.
            c.bound = c.i == 0 ? -half(0, 10) : half(-3, 10);
            constraints.push_back(c);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " dim " + std::to_string(dim));
        bool answer = true;
        for (const C& c : constraints) {
            answer = ctx.tightenDouble(c.i, c.j, c.strict, nullptr, c.bound);
            if (!answer) {
                // Stopping here leaves the later constraints out of the interval, which is why the
                // delays are compared one by one only when the answer stayed true.
                break;
            }
        }
        auto holdsAfter = [&](double t) {
            for (const C& c : constraints) {
                // The reference clock does not advance, so t cancels in a difference of two real
                // clocks but counts in a bound on one.
                const double vi = c.i == 0 ? 0.0 : values[c.i] + t;
                const double vj = c.j == 0 ? 0.0 : values[c.j] + t;
                if (c.strict ? !(vi - vj < c.bound) : !(vi - vj <= c.bound)) {
                    return false;
                }
            }
            return true;
        };
        auto admitted = [&](double t) {
            const bool aboveLower = ctx.lowerStrict ? t > ctx.lowerDelay : t >= ctx.lowerDelay;
            const bool belowUpper = ctx.upperStrict ? t < ctx.upperDelay : t <= ctx.upperDelay;
            return aboveLower && belowUpper;
        };
        bool someDelay = false;
        // Delays run from 0 to 25 in quarters, past any finite end, since bounds reach at most 10
        // and clocks are never negative. The quarters also hit open windows: between 1 and 1.5,
        // both excluded, lies 1.25.
        for (int q = 0; q <= 100; ++q) {
            const double t = q / 4.0;
            const bool truth = holdsAfter(t);
            someDelay = someDelay || truth;
            if (answer) {
                ASSERT_EQ(admitted(t), truth) << "delay " << t;
            }
        }
        // Also checked after an early stop: constraints that were not collected can only remove
        // further delays, so none may be left.
        EXPECT_EQ(answer, someDelay);
    }
}
}  // namespace
