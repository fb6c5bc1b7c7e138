#include "model/state/symbolic_state.h"

#include "base/errors.h"
#include "dbm/grid_oracle.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/test_allocation_counter.h"
#include "model/state/state_test_systems.h"
#include "model/state/symbolic_context.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using test_systems::ClockSystem;
namespace oracle = dbm::oracle;

namespace {

/** Clocks t0, #time, x (2), y (3): zones of dimension 4. */
class SymbolicStateTest : public ::testing::Test
{
protected:
    ClockSystem s{{"t0", "#time", "x", "y"}};

    SymbolicState* fresh()
    {
        SymbolicState* state = s.system.newSymbolicState();
        state->setLocation(0, s.p->locations[0]);
        state->zone.setZero();
        return state;
    }

    /** The grid points of a federation. */
    static oracle::PointSet points(const oracle::Grid& grid, const dbm::fed_t& fed)
    {
        oracle::PointSet set = grid.empty();
        for (const dbm::dbm_t& member : fed)
            set = oracle::unite(set, grid.of(member.getMatrix()));
        return set;
    }
};

TEST_F(SymbolicStateTest, NewStatesAndThePool)
{
    SymbolicState* a = s.system.newSymbolicState();
    EXPECT_EQ(a->zone.getDimension(), 4u);
    EXPECT_TRUE(a->zone.isEmpty());
    EXPECT_EQ(a->mark, 0);
    EXPECT_EQ(a->tag, 0);
    EXPECT_EQ(a->traceIndex, -1);
    EXPECT_TRUE(a->payload.empty());
    EXPECT_EQ(a->locations.size(), 1u);

    a->setLocation(0, s.p->locations[1]);
    a->zone.setZero();
    a->mark = 7;
    a->payload = {1, 2};
    a->release();
    EXPECT_EQ(s.system.statePool.size(), 1u);
    // The pool hands back the same object with its old contents, payload emptied.
    SymbolicState* b = s.system.newSymbolicState();
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->mark, 7);
    EXPECT_EQ(b->getLocation(0), s.p->locations[1]);
    EXPECT_TRUE(b->zone.containsZero());
    EXPECT_TRUE(b->payload.empty());

    // cloneDiscrete on a recycled state leaves its old zone alone.
    SymbolicState* source = fresh();
    source->zone.up();
    source->mark = 3;
    b->release();
    SymbolicState* c = source->cloneDiscrete();
    EXPECT_EQ(c, b);
    EXPECT_EQ(c->mark, 3);
    EXPECT_EQ(c->getLocation(0), s.p->locations[0]);
    EXPECT_FALSE(c->zone.sameAs(source->zone));
    EXPECT_FALSE(c->zone.isUnbounded());
    c->release();
    source->release();
    s.system.clearStatePool();
    EXPECT_TRUE(s.system.statePool.empty());
}

TEST_F(SymbolicStateTest, CopiesShareTheZoneAndCopyTheFields)
{
    SymbolicState* a = fresh();
    a->mark = 1;
    a->tag = 2;
    a->traceIndex = 5;
    a->payload = {9};
    a->intValues.assign(a->intValues.size(), 0);
    SymbolicState* b = a->clone();
    EXPECT_NE(a, b);
    EXPECT_TRUE(b->zone.sameAs(a->zone));
    EXPECT_EQ(b->mark, 1);
    EXPECT_EQ(b->storeFlag, 1);
    b->keepFlag = 4;
    EXPECT_EQ(b->mark, 4);
    EXPECT_EQ(b->tag, 2);
    EXPECT_EQ(b->traceIndex, 5);
    EXPECT_EQ(b->payload, std::vector<uint8_t>{9});
    EXPECT_TRUE(b->equalsDiscrete(*a));
    // Copy on write: changing the copy leaves the original.
    b->zone.up();
    EXPECT_FALSE(a->zone.isUnbounded());
    SymbolicState* c = s.system.newSymbolicState();
    b->copyDiscreteTo(*c);
    EXPECT_EQ(c->traceIndex, 5);
    EXPECT_TRUE(c->zone.isEmpty());
    *c = *a;
    EXPECT_TRUE(c->zone.sameAs(a->zone));
    for (SymbolicState* st : {a, b, c})
        st->release();
}

TEST_F(SymbolicStateTest, CopyFromThePoolAllocatesNothing)
{
    SymbolicState* a = fresh();
    a->zone.up();
    a->copy()->release();  // warm the pool
    model_testing::CountAllocations counter;
    for (int k = 0; k < 100; ++k) {
        SymbolicState* b = a->copy();
        b->release();
    }
    EXPECT_EQ(counter.count(), 0u);
    a->release();
}

// The successor road of the searches in steady state: copy from the pool,
// guard narrowing, reset, delay, invariant, release.
TEST_F(SymbolicStateTest, SuccessorStepsAllocateNothingInSteadyState)
{
    s.p->locations[0]->setInvariant(std::make_shared<SimpleConstraintExpr>(2, 0, dbm::boundLe(9)),
                                    QOVA::expression_t());
    SimpleConstraintExpr guard(0, 2, dbm::boundLe(-1));
    SymbolicState* a = fresh();
    a->zone.up();
    auto step = [&] {
        SymbolicState* b = a->copy();
        SymbolicEvalContext context(b);
        guard.evaluate(context);
        context.setClock(3, 0);
        b->delay();
        s.system.checkInvariants(context);
        b->release();
    };
    for (int k = 0; k < 10; ++k)
        step();
    model_testing::CountAllocations counter;
    for (int k = 0; k < 100; ++k)
        step();
    EXPECT_EQ(counter.count(), 0u);
    a->release();
}

int32_t markAsValue(const SymbolicState& state) { return state.mark; }

TEST_F(SymbolicStateTest, RelationWithAndWithoutTheHook)
{
    SymbolicState* a = fresh();
    SymbolicState* b = fresh();
    a->zone.up();
    EXPECT_EQ(a->relation(*b), 1);
    EXPECT_EQ(b->relation(*a), 2);
    EXPECT_EQ(a->relation(*a), 3);
    b->setLocation(0, s.p->locations[1]);
    EXPECT_EQ(a->relation(*b), 0);  // different locations, whatever the zones
    b->setLocation(0, s.p->locations[0]);
    b->zone = a->zone;

    SymbolicState::setOptimalityFunction(&markAsValue);
    a->mark = 5;
    b->mark = 3;
    EXPECT_EQ(a->getOptimalityValue(), 5);
    EXPECT_EQ(a->relation(*b), 2);
    EXPECT_EQ(b->relation(*a), 1);
    b->mark = 5;
    EXPECT_EQ(a->relation(*b), 3);
    // Containment only counts for a state at least as good.
    b->zone.setZero();
    b->mark = 3;
    EXPECT_EQ(a->relation(*b), 0);
    EXPECT_EQ(b->relation(*a), 0);
    b->mark = 6;
    EXPECT_EQ(a->relation(*b), 1);
    EXPECT_EQ(b->relation(*a), 2);
    SymbolicState::setOptimalityFunction(nullptr);
    EXPECT_EQ(a->getOptimalityValue(), 0);
    a->release();
    b->release();
}

TEST_F(SymbolicStateTest, ClockOperationsOnTheZone)
{
    SymbolicState* a = fresh();
    a->zone.up();
    EXPECT_TRUE(a->satisfies(0, 2, dbm::boundLe(-4)));  // some valuation has x >= 4
    const dbm::clock_constraint_t le3{2, 0, dbm::boundLe(3)};
    EXPECT_TRUE(a->tighten(&le3, 1));
    EXPECT_FALSE(a->satisfies(0, 2, dbm::boundLe(-4)));
    EXPECT_TRUE(a->satisfiesDouble(0, 2, true, 1073741823.0));
    EXPECT_THROW(a->satisfiesDouble(0, 2, true, 3.0), Bug);
    EXPECT_THROW(a->tightenDouble(2, 0, false, nullptr, 3.0), Bug);
    EXPECT_THROW(a->getClock(2, nullptr), Bug);

    a->setClockDouble(2, nullptr, 3.0);  // x := 3
    EXPECT_TRUE(a->satisfies(2, 0, dbm::boundLe(3)));
    EXPECT_FALSE(a->satisfies(2, 0, dbm::boundLt(3)));
    EXPECT_FALSE(a->satisfies(0, 2, dbm::boundLt(-3)));
    a->copyClock(3, 2);  // y := x
    EXPECT_FALSE(a->satisfies(3, 0, dbm::boundLt(3)));
    a->setClock(9, 1);   // not in the zone: ignored
    a->copyClock(9, 2);
    const QOVA::position_t where(4, 8);
    try {
        a->setClockDouble(2, &where, 2.5);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_STREQ(e.what(), "Symbolic methods cannot use values other than integers.\n"
                               "SymbolicState: clock: x attempted set to 2.5");
        EXPECT_EQ(e.getContext(), "x");
        EXPECT_EQ(e.getPosition().start, 4u);
        EXPECT_EQ(e.getProcessIndex(), -1);
    }
    EXPECT_THROW(a->setClockDouble(2, nullptr, -1.0), SymbolicEvaluationError);
    EXPECT_THROW(a->setClockDouble(2, nullptr, 1073741824.0), SymbolicEvaluationError);
    a->release();
}

TEST_F(SymbolicStateTest, PrintZoneReadable)
{
    SymbolicState* a = fresh();
    a->zone.up();
    const dbm::clock_constraint_t le5{2, 0, dbm::boundLe(5)};
    a->tighten(&le5, 1);
    // x and y keep equal, the time clock is skipped.
    std::ostringstream one;
    a->printZone(one);
    EXPECT_EQ(one.str(), "x<=5 and x-y<=0 and y<=5 and y-x<=0");

    SymbolicState* b = fresh();
    b->zone.freeClock(3);  // y unconstrained
    b->zone.freeClock(2);
    const dbm::clock_constraint_t range[] = {{0, 2, dbm::boundLt(-1)}, {2, 0, dbm::boundLe(5)}};
    b->tighten(range, 2);
    std::ostringstream two;
    b->printZone(two);
    // y is free, so only x - y <= 5 joins the bounds of x.
    EXPECT_EQ(two.str(), "x>1 and x<=5 and x-y<=5");

    // Two members: each in parentheses, joined by " or ".
    SymbolicState* c = fresh();
    c->zone.freeClock(3);
    c->zone.freeClock(2);
    dbm::fed_t other = c->zone;
    const dbm::clock_constraint_t le1{2, 0, dbm::boundLe(1)};
    const dbm::clock_constraint_t ge3{0, 2, dbm::boundLe(-3)};
    c->zone.constrain(le1);
    other.constrain(ge3);
    c->zone.appendMembers(other);
    std::ostringstream both;
    c->printZone(both);
    EXPECT_TRUE(both.str() == "(x<=1 and x-y<=1) or (x>=3)" || both.str() == "(x>=3) or (x<=1 and x-y<=1)")
        << both.str();

    SymbolicState* empty = s.system.newSymbolicState();
    empty->zone.setEmpty();
    std::ostringstream none;
    empty->printZone(none);
    EXPECT_EQ(none.str(), "");
    for (SymbolicState* st : {a, b, c, empty})
        st->release();
}

TEST_F(SymbolicStateTest, PrintFormsOfTheWholeState)
{
    ClockSystem v({"t0", "#time", "x"}, false);
    v.system.addIntVariable("n", 0, 9, 2, false);
    v.builder.finish();
    SymbolicState* a = v.system.initialSymbolicState();
    std::ostringstream readable;
    a->printReadable(readable);
    EXPECT_EQ(readable.str(), "( P.A )\nn=2\nx<=0");
    std::ostringstream full;
    a->print(full);
    EXPECT_EQ(full.str(), "( P.A ) n=2(#time==x && x==0)\n");
    a->release();

    // Only the reference and the time clock: no zone line.
    ClockSystem w({"t0", "#time"});
    SymbolicState* b = w.system.initialSymbolicState();
    std::ostringstream onlyLocations;
    b->printReadable(onlyLocations);
    EXPECT_EQ(onlyLocations.str(), "( P.A )");
    b->release();
}

TEST_F(SymbolicStateTest, AvoidsLoopHeads)
{
    SymbolicState* a = fresh();
    EXPECT_FALSE(a->avoidsLoopHeads(Transition()));
    EXPECT_FALSE(a->avoidsLoopHeads(Transition::empty()));
    auto edge = std::make_shared<Edge>();
    edge->setProcess(s.p);
    Edge* const edges[] = {edge.get(), nullptr};
    EXPECT_TRUE(a->avoidsLoopHeads(Transition(edges)));
    s.p->locations[0]->setLoopHead(true);
    EXPECT_FALSE(a->avoidsLoopHeads(Transition(edges)));
    s.p->locations[0]->setLoopHead(false);
    a->release();
}

// Delay, constraints and resets on random zones against the grid oracle.
TEST_F(SymbolicStateTest, ZoneOperationsMatchTheGridOracle)
{
    constexpr uint32_t dim = 4;
    constexpr int32_t maxConstant = 4;
    const oracle::Grid grid = oracle::Grid::forConstants(dim, maxConstant);
    std::mt19937 rng(14);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const oracle::Matrix m = oracle::randomClosedZone(rng, dim, maxConstant);
        SCOPED_TRACE(oracle::show(m, dim));
        SymbolicState* a = fresh();
        a->zone = dbm::fed_t(m.data(), dim);

        // Delay: points reached from the zone by letting all clocks run.
        SymbolicState* up = a->copy();
        up->delay();
        const int all[dim] = {0, 1, 1, 1};
        EXPECT_EQ(points(grid, up->zone),
                  grid.where([&](const int32_t* p) { return oracle::existsOnLine(p, all, m.data(), dim, false, 0, true, 0); }));

        // Constraints: the intersection with their matrix.
        const auto cs = oracle::randomConstraints(rng, dim, 2, maxConstant);
        SymbolicState* narrowed = a->copy();
        const bool nonEmpty = narrowed->tighten(cs.data(), cs.size());
        oracle::Matrix expected = m;
        oracle::applyConstraints(expected, dim, cs);
        const oracle::PointSet expectedPoints = grid.of(expected);
        EXPECT_EQ(points(grid, narrowed->zone), expectedPoints);
        EXPECT_EQ(nonEmpty, !narrowed->zone.isEmpty());

        // Reset x := 2: x is 2 and the other clocks come from some point of the zone.
        SymbolicState* reset = a->copy();
        reset->setClock(2, 2);
        const int alongX[dim] = {0, 0, 1, 0};
        EXPECT_EQ(points(grid, reset->zone), grid.where([&](const int32_t* p) {
            return p[2] == 2 * oracle::kUnit && oracle::existsOnLine(p, alongX, m.data(), dim, false, 0, false, 0);
        }));
        for (SymbolicState* st : {a, up, narrowed, reset})
            st->release();
    }
}

// With a stopped clock in the current location, delay holds that clock.
TEST_F(SymbolicStateTest, DelayHoldsStoppedClocks)
{
    s.system.hasStopWatches = true;
    constexpr uint32_t dim = 4;
    const oracle::Grid grid = oracle::Grid::forConstants(dim, 4);
    SymbolicState* a = fresh();
    const dbm::clock_constraint_t start[] = {{2, 0, dbm::boundLe(1)}};
    a->zone.up();
    a->tighten(start, 1);
    oracle::Matrix m(dim * dim);
    std::copy(a->zone.front().getMatrix(), a->zone.front().getMatrix() + dim * dim, m.begin());

    // No rates: an ordinary delay, and stopWatchesUsed stays clear.
    SymbolicState* plain = a->copy();
    plain->delay();
    EXPECT_TRUE(plain->zone.isUnbounded());
    EXPECT_FALSE(s.system.stopWatchesUsed);

    s.p->locations[0]->addClockRate(test_systems::constant(3), std::make_shared<DoubleConstant>(0.0));  // y' == 0
    SymbolicState* held = a->copy();
    held->delay();
    EXPECT_TRUE(s.system.stopWatchesUsed);
    const int runningButY[dim] = {0, 1, 1, 0};
    EXPECT_EQ(points(grid, held->zone), grid.where([&](const int32_t* p) {
        return oracle::existsOnLine(p, runningButY, m.data(), dim, false, 0, true, 0);
    }));
    for (SymbolicState* st : {a, plain, held})
        st->release();
}


// ---- bounds on a hybrid clock ---------------------------------------------------------
//
// Room: clock y, hybrid clock h; location Hot with the invariant y <= 5 && h <= 6 and an
// edge Hot -> Cool guarded by y >= 2 && h >= 2. The zone holds t0 and y (dimension 2);
// the loader numbers h after them (index 2), so a bound on h names a row the zone does
// not have: every symbolic evaluation takes it as holding and the zone is what the bounds
// on y make it.

/** x_i - x_j (<, <=) b with constant clocks and bound, as the compiler builds it. */
ClockExpr::Constraint constantConstraint(int32_t i, int32_t j, int32_t b, bool strict)
{
    return ClockExpr::Constraint(test_systems::constant(i), test_systems::constant(j), test_systems::constant(b),
                                 strict, IntervalSet{{i, i}}, IntervalSet{{j, j}}, b, b, IntervalSet());
}

class HybridBoundTest : public ::testing::Test
{
protected:
    static constexpr int32_t y = 1;
    static constexpr int32_t h = 2;

    ClockSystem s{{"t0", "y"}, false};
    std::shared_ptr<Edge> edge;

    void SetUp() override
    {
        // The loader's second compilation: hybrid clocks numbered down from the clock count.
        s.system.setHybridClockBase(3);
        const auto hybrid = s.system.addClock("h", false, true, 0.0);
        ASSERT_EQ(static_cast<ClockVariable*>(hybrid.get())->getClockIndex(), h);
        edge = s.builder.addEdge(*s.p, 0, 1, nullptr, 0);
        edge->setGuard(test_systems::constant(1),
                       std::make_shared<ClockExpr>(std::vector<ClockExpr::Constraint>{
                           constantConstraint(0, y, -2, false), constantConstraint(0, h, -2, false)}),
                       QOVA::expression_t());
        s.builder.finish();
    }

    void setHotInvariant(std::vector<ClockExpr::Constraint> constraints)
    {
        s.p->locations[0]->setInvariant(std::make_shared<ClockExpr>(std::move(constraints)), QOVA::expression_t());
    }

    /** The federation of dimension 2 of the given constraints on y (t0 = 0, y >= 0). */
    static dbm::fed_t yWhere(std::initializer_list<dbm::clock_constraint_t> cs)
    {
        dbm::fed_t f(2);
        f.setZero();
        f.up();
        for (const auto& c : cs)
            f.constrain(c);
        return f;
    }
};

TEST_F(HybridBoundTest, TheInitialStateKeepsTheBoundsOnTheZoneClocksOnly)
{
    struct Case
    {
        const char* invariant;
        std::vector<ClockExpr::Constraint> constraints;
    };
    const std::vector<Case> cases{
        {"y <= 5 && h <= 6", {constantConstraint(y, 0, 5, false), constantConstraint(h, 0, 6, false)}},
        {"h <= 6 && y <= 5", {constantConstraint(h, 0, 6, false), constantConstraint(y, 0, 5, false)}},
        {"y <= 5 && y - h < 1 && h - y <= 0",
         {constantConstraint(y, 0, 5, false), constantConstraint(y, h, 1, true), constantConstraint(h, y, 0, false)}},
        // h = 0 at the start, so this one fails in a run; the zone has no h to fail on.
        {"y <= 5 && h >= 7", {constantConstraint(y, 0, 5, false), constantConstraint(0, h, -7, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invariant);
        setHotInvariant(c.constraints);
        SymbolicState* initial = s.system.initialSymbolicState();
        ASSERT_EQ(initial->zone.getDimension(), 2u);
        // Every clock starts at 0: the zone is the point y = 0.
        EXPECT_EQ(initial->zone.relationExact(yWhere({{y, 0, dbm::boundLe(0)}})), dbm::kEqual);
        // Hot lets time pass while y <= 5: 0 <= y <= 5.
        initial->delay();
        SymbolicEvalContext context(initial);
        EXPECT_EQ(s.p->locations[0]->invariant->evaluate(context), 1);
        EXPECT_EQ(initial->zone.relationExact(yWhere({{y, 0, dbm::boundLe(5)}})), dbm::kEqual);
        initial->release();
    }
}

TEST_F(HybridBoundTest, TestsOnAHybridClockHoldInANonEmptyZone)
{
    setHotInvariant({constantConstraint(y, 0, 5, false)});
    SymbolicState* state = s.system.initialSymbolicState();
    for (const dbm::packed_bound_t bound : {dbm::boundLe(-7), dbm::boundLt(0), dbm::boundLe(6)}) {
        EXPECT_TRUE(state->satisfies(h, 0, bound));
        EXPECT_TRUE(state->satisfies(0, h, bound));
        EXPECT_TRUE(state->satisfies(y, h, bound));
    }
    EXPECT_FALSE(state->satisfies(y, 0, dbm::boundLt(0)));  // y < 0: no
    const dbm::clock_constraint_t onH[] = {{static_cast<uint32_t>(h), 0, dbm::boundLt(0)}};
    EXPECT_TRUE(state->tighten(onH, 1));  // h < 0 narrows nothing
    EXPECT_EQ(state->zone.relationExact(yWhere({{y, 0, dbm::boundLe(0)}})), dbm::kEqual);
    state->zone.setEmpty();
    EXPECT_FALSE(state->satisfies(h, 0, dbm::boundLe(6)));
    EXPECT_FALSE(state->tighten(onH, 1));
    state->release();
}

TEST_F(HybridBoundTest, RecordedGuardsAndInvariantsLeaveTheHybridBoundsOut)
{
    setHotInvariant({constantConstraint(y, 0, 5, false), constantConstraint(h, 0, 6, false)});
    SymbolicState* hot = s.system.initialSymbolicState();
    hot->delay();
    Edge* const edges[] = {edge.get(), nullptr};

    std::vector<dbm::clock_constraint_t> invariants;
    hot->recordSourceInvariants(invariants, Transition(edges));
    EXPECT_EQ(invariants, (std::vector<dbm::clock_constraint_t>{{1, 0, dbm::boundLe(5)}}));

    StepBackContext context(hot);
    s.p->locations[0]->invariant->evaluate(context);
    edge->evalClockGuard(context);
    EXPECT_EQ(context.constraints,
              (std::vector<dbm::clock_constraint_t>{{1, 0, dbm::boundLe(5)}, {0, 1, dbm::boundLe(-2)}}));

    // Cool's zone y >= 0 steps back through Hot and the guard y >= 2 to 2 <= y <= 5.
    dbm::fed_t cool = yWhere({});
    hot->stepBack(Transition(edges), cool);
    EXPECT_EQ(cool.relationExact(yWhere({{y, 0, dbm::boundLe(5)}, {0, y, dbm::boundLe(-2)}})), dbm::kEqual);
    hot->release();
}

} // namespace
