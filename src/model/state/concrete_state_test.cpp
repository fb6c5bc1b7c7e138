/*
 * Exercises concrete states on small systems built in memory. One table of tolerance cases drives
 * two parameterised tests: the first lets the checks move clocks, the second asks the same
 * questions and expects the clocks untouched. The remaining tests cover constraint lists, clock
 * operations, printing, the initial state, urgency with masks, location statistics and dynamic
 * processes. Many of them write clock values straight into the state's array, where index 0 is the
 * reference clock and must stay 0.
 */
#include "model/state/concrete_state.h"

#include "model/expr/clock_expressions.h"
#include "model/expr/test_allocation_counter.h"
#include "model/state/state_test_systems.h"

#include <gtest/gtest.h>

#include <sstream>

using test_systems::ClockSystem;

namespace {

// One constraint x_i - x_j (<, <=) bound with the clock values before and after a moving check.
// Lower bounds are written with the reference clock first: x >= 3 is i = 0, j = 1, bound = -3.
struct ToleranceCase
{
    // Describes the case for the reader of the table; the generated test names use the index
    // instead.
    const char* what;
    int32_t i, j;
    bool strict;
    double bound;
    double x, y;      // values of clocks 1 and 2 before the check
    bool expected;
    double xAfter, yAfter;
};

class ConcreteToleranceTest : public ::testing::TestWithParam<ToleranceCase>
{};

// Clock 1 is x, clock 2 is y; every case is checked through the double form
// and, when the bound is an integer, through the packed form as well.
TEST_P(ConcreteToleranceTest, MovesOnlyNonStrictNearMisses)
{
    const ToleranceCase& c = GetParam();
    ClockSystem s({"t0", "x", "y"});
    for (int form = 0; form < 2; ++form) {
        // The packed form takes an integer bound. A bound such as -1e-12 would be truncated to 0
        // and state a different constraint, so that form is skipped.
        if (form == 1 && c.bound != static_cast<int32_t>(c.bound))
            continue;
        SCOPED_TRACE(form == 0 ? "double" : "packed");
        // Built anew for each form, because the first form may already have moved a clock.
        ConcreteState state(&s.system);
        state.clockValues()[1] = c.x;
        state.clockValues()[2] = c.y;
        const bool got = form == 0 ? state.tightenDouble(c.i, c.j, c.strict, nullptr, c.bound)
                                   : state.satisfies(c.i, c.j, dbm::makeBound(static_cast<int32_t>(c.bound), c.strict));
        EXPECT_EQ(got, c.expected);
        // Compared exactly: a moved clock has to land on the bound itself, not merely near it.
        EXPECT_EQ(state.clockValues()[1], c.xAfter);
        EXPECT_EQ(state.clockValues()[2], c.yAfter);
        EXPECT_EQ(state.clockValues()[0], 0.0);
    }
}

// Asked as a question (ConcreteState::holds, and every clock check of AskingEvalContext), each
// case answers as the check of a move does, and no clock moves.
TEST_P(ConcreteToleranceTest, QuestionsAnswerAlikeAndMoveNothing)
{
    const ToleranceCase& c = GetParam();
    ClockSystem s({"t0", "x", "y"});
    // Form 0 asks the state directly, forms 1 and 2 use the double checks of the context, and form
    // 3 uses both packed ones.
    for (int form = 0; form < 4; ++form) {
        if (form == 3 && c.bound != static_cast<int32_t>(c.bound))
            continue;
        SCOPED_TRACE(form);
        ConcreteState state(&s.system);
        state.clockValues()[1] = c.x;
        state.clockValues()[2] = c.y;
        AskingEvalContext asking(&state);
        // Built for every form but read only by form 3, which is skipped when the cast would
        // change the bound.
        const dbm::clock_constraint_t constraint{static_cast<uint32_t>(c.i), static_cast<uint32_t>(c.j),
                                                 dbm::makeBound(static_cast<int32_t>(c.bound), c.strict)};
        bool got = false;
        switch (form) {
        case 0: got = state.holds(c.i, c.j, c.strict, c.bound); break;
        case 1: got = asking.satisfiesDouble(c.i, c.j, c.strict, c.bound); break;
        case 2: got = asking.tightenDouble(c.i, c.j, c.strict, nullptr, c.bound); break;
        // For a case expected to hold, both packed checks must answer true.
        default: got = asking.satisfies(c.i, c.j, constraint.bound) && asking.tighten(&constraint, 1); break;
        }
        EXPECT_EQ(got, c.expected);
        // Compared with the value before the check, not with xAfter: even a near miss that counts
        // as met leaves the clock where it was.
        EXPECT_EQ(state.clockValues()[1], c.x);
        EXPECT_EQ(state.clockValues()[2], c.y);
    }
}

// The tolerance scales with the bounded clock. At 5.000000001 the miss of 1e-9 is below 5e-9 and x
// snaps to 5; at 5.01 the miss of 0.01 is far above it. For y - x <= -2 with y = 5.000000001 and x
// = 7, the difference is -1.999999999, and y moves to -2 + 7 = 5. A clock at 0 has a tolerance of
// 0, so even a miss of 1e-12 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConcreteToleranceTest,
    ::testing::Values(
        ToleranceCase{"x<=5 at 5.000000001 snaps", 1, 0, false, 5, 5.000000001, 0, true, 5, 0},
        ToleranceCase{"x<=5 at 5.01 fails", 1, 0, false, 5, 5.01, 0, false, 5.01, 0},
        ToleranceCase{"x<=5 at 5", 1, 0, false, 5, 5, 0, true, 5, 0},
        ToleranceCase{"x<5 at 5 fails", 1, 0, true, 5, 5, 0, false, 5, 0},
        ToleranceCase{"x<5 at 5.000000001 never snaps", 1, 0, true, 5, 5.000000001, 0, false, 5.000000001, 0},
        ToleranceCase{"x>=3 at 2.9999999999 snaps", 0, 1, false, -3, 2.9999999999, 0, true, 3, 0},
        ToleranceCase{"x>=3 at 2.99 fails", 0, 1, false, -3, 2.99, 0, false, 2.99, 0},
        ToleranceCase{"x>3 at 3 fails", 0, 1, true, -3, 3, 0, false, 3, 0},
        ToleranceCase{"x>=1e-12 at 0: no move from 0", 0, 1, false, -1e-12, 0, 0, false, 0, 0},
        ToleranceCase{"x-y<=2 near miss moves x", 1, 2, false, 2, 7.000000001, 5, true, 7, 5},
        ToleranceCase{"x-y<=2 clear miss", 1, 2, false, 2, 7.1, 5, false, 7.1, 5},
        ToleranceCase{"y-x<=-2 near miss moves y", 2, 1, false, -2, 7, 5.000000001, true, 7, 5}),
    [](const ::testing::TestParamInfo<ToleranceCase>& info) { return "case" + std::to_string(info.index); });

TEST(ConcreteStateTest, TightenStopsAtFirstFailureKeepingEarlierMoves)
{
    ClockSystem s({"t0", "x", "y"});
    ConcreteState state(&s.system);
    state.clockValues()[1] = 10.0000000001;
    state.clockValues()[2] = 1;
    // x misses 10 by 1e-10, within its tolerance of about 1e-8, and snaps. y = 1 then misses 0 by
    // a full 1, which ends the check before the third constraint is reached.
    const dbm::clock_constraint_t cs[] = {{1, 0, dbm::boundLe(10)}, {2, 0, dbm::boundLe(0)}, {1, 0, dbm::boundLe(0)}};
    EXPECT_FALSE(state.tighten(cs, 3));
    EXPECT_EQ(state.clockValues()[1], 10.0);
    EXPECT_EQ(state.clockValues()[2], 1.0);
    // An empty list has nothing to fail, so it holds.
    EXPECT_TRUE(state.tighten(cs, 0));
}

TEST(ConcreteStateTest, ClockOperationsAndAllocationFreeChecks)
{
    ClockSystem s({"t0", "x", "y"});
    ConcreteState state(&s.system);
    state.setClock(1, 4);
    state.setClockDouble(2, nullptr, 2.5);
    EXPECT_EQ(state.getClock(1, nullptr), 4.0);
    state.copyClock(1, 2);
    EXPECT_EQ(state.getClock(1, nullptr), 2.5);
    // Both clocks are 2.5 by now, so x <= 3 holds, and y > 2, written 0 - y < -2, holds as -2.5 <
    // -2.
    const dbm::clock_constraint_t cs[] = {{1, 0, dbm::boundLe(3)}, {0, 2, dbm::boundLt(-2)}};
    // Created after the system, the state and the constraints, so that only the checks below fall
    // within the count.
    model_testing::CountAllocations counter;
    EXPECT_TRUE(state.tighten(cs, 2));
    EXPECT_TRUE(state.satisfiesDouble(1, 2, false, 0));
    EXPECT_EQ(counter.count(), 0u);
}

TEST(ConcreteStateTest, PrintsDiscretePartThenClocks)
{
    ClockSystem s({"t0", "x", "y"});
    ConcreteState state(&s.system);
    // The constructor leaves every location null, so P has to be placed before its location can be
    // printed.
    state.setLocation(0, s.p->locations[0]);
    state.clockValues()[1] = 1.5;
    state.clockValues()[2] = 2;
    std::ostringstream out;
    state.print(out);
    // There are no variables here, so print adds no blank of its own before the first clock. The
    // values 1.5 and 2 are exact in binary and stay short even at precision 30.
    EXPECT_EQ(out.str(), "( P.A ) t0=0 x=1.5 y=2\n");
    EXPECT_EQ(out.precision(), 30);
    // Through the discrete base the whole state prints.
    std::ostringstream viaBase;
    static_cast<const DiscreteState&>(state).print(viaBase);
    EXPECT_EQ(viaBase.str(), out.str());
}

TEST(ConcreteStateTest, PrintSeparatesVariablesFromClocks)
{
    // With false passed, the test can still add a variable and then calls finish itself.
    ClockSystem s({"t0", "x"}, false);
    s.system.addIntVariable("n", 0, 9, 3, false);
    s.builder.finish();
    auto state = ConcreteState::makeInitial(s.system);
    state->clockValues()[1] = 0.25;
    std::ostringstream out;
    state->print(out);
    // The variable list ends without a blank, so the one before t0 comes from the clock printing.
    EXPECT_EQ(out.str(), "( P.A ) n=3 t0=0 x=0.25\n");
}

TEST(ConcreteStateTest, MakeInitialSetsValuesLocationsAndClocks)
{
    test_systems::SystemBuilder b;
    System& sys = *b.system;
    sys.addClock("t0", false, false, 0);
    sys.addClock("x", false, false, 1.5);
    auto n = sys.addIntVariable("n", -5, 5, -2, false);
    auto d = sys.addFPVariable("d", false, 0.75);
    Process& p = b.addProcess("P", {{"A"}, {"B"}});
    // The second location is chosen so that a state which simply took the first one would fail the
    // test.
    p.initialLocation = p.locations[1];
    b.addProcess("D", {{"Z"}}, true);
    b.finish();

    auto state = ConcreteState::makeInitial(sys);
    EXPECT_EQ(state->getLocation(0), p.locations[1]);
    EXPECT_EQ(state->getLocation(1), nullptr);  // dynamic: inactive
    ConcreteEvalContext context(state.get());
    EXPECT_EQ(n->getValue(context), -2);
    // 0.75 and the clock's 1.5 are exact in binary, so plain equality is enough.
    EXPECT_EQ(d->getDoubleValue(context), 0.75);
    EXPECT_EQ(state->clockValues()[1], 1.5);
    EXPECT_EQ(state->getValueCount(), 2u);
}

TEST(ConcreteStateTest, MakeInitialReportsTheFailingInvariant)
{
    ClockSystem s({"t0", "x"});
    // With x at 0 the difference 0 - 0 exceeds the bound -1, and a clock at 0 has no tolerance, so
    // the invariant fails.
    auto invariant = std::make_shared<SimpleConstraintExpr>(0, 1, dbm::boundLe(-1));  // x >= 1
    invariant->position = QOVA::position_t(12, 18);
    // The second argument is the source expression. The exception's context is printed from it and
    // not from the constraint, hence the unrelated constant 42.
    s.p->locations[0]->setInvariant(invariant, QOVA::expression_t::createConstant(42, QOVA::position_t(12, 18)));
    try {
        ConcreteState::makeInitial(s.system);
        // FAIL records a failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no exception";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getPosition().start, 12u);
        EXPECT_EQ(e.getPosition().end, 18u);
        EXPECT_EQ(e.getContext(), "42");
    }
}

TEST(ConcreteStateTest, UrgencyWithMasksAndStatistics)
{
    test_systems::TwoProcessSystem t;
    ConcreteState state(&t.system);
    state.setLocation(0, t.p->locations[1]);  // B: urgent
    state.setLocation(1, t.q->locations[0]);
    // Masks are indexed by process position: P is 0 and Q is 1.
    const char onlyQ[] = {0, 1};
    const char onlyP[] = {1, 0};
    EXPECT_TRUE(state.hasUrgentLocation());
    EXPECT_TRUE(state.hasUrgentLocation(onlyP));
    EXPECT_FALSE(state.hasUrgentLocation(onlyQ));
    EXPECT_FALSE(state.hasCommittedLocation());
    EXPECT_FALSE(state.canDelay());
    // P in A with x = 1 can send on the urgent channel u, Q in X can receive when y == 0.
    state.setLocation(0, t.p->locations[0]);
    ConcreteEvalContext context(&state);
    t.x->setValue(context, 1);
    t.y->setValue(context, 0);
    EXPECT_TRUE(state.hasEnabledUrgentSync());
    // A synchronisation needs both partners marked. With Q alone there is no sender, and with P
    // alone, as in the canDelay check below, no receiver.
    EXPECT_FALSE(state.hasEnabledUrgentSync(onlyQ));
    EXPECT_FALSE(state.canDelay());
    EXPECT_TRUE(state.canDelay(onlyP));
    // This breaks the receiver's guard y == 0. No location is urgent either, so time may pass
    // again.
    t.y->setValue(context, 1);
    EXPECT_TRUE(state.canDelay());

    state.countEntered();
    state.addTimeInLocations(2.5);
    state.subtractTimeInLocations(0.5);
    // P was moved from B back to A before countEntered ran, so A gets the entry and B stays at 0.
    EXPECT_EQ(t.p->locations[0]->enteredCount, 1u);
    // 2.5 added and 0.5 taken back leave exactly 2.
    EXPECT_EQ(t.q->locations[0]->timeSpent, 2.0);
    EXPECT_EQ(t.p->locations[1]->enteredCount, 0u);
}

TEST(ConcreteStateTest, DynamicProcessesComeAndGo)
{
    test_systems::SystemBuilder b;
    b.system->addClock("t0", false, false, 0);
    b.addProcess("P", {{"A"}});
    Process& d1 = b.addProcess("D1", {{"Z"}}, true);
    Process& d2 = b.addProcess("D2", {{"Z"}}, true);
    b.finish();
    ConcreteState state(b.system.get());
    // Both dynamic processes answer to template 0, so the first inactive one in list order is
    // returned. Once D1 has a location the search moves on to D2, and with both active it gives
    // null.
    EXPECT_EQ(state.findFreeProcess(0).get(), &d1);
    state.setLocation(1, d1.locations[0]);
    EXPECT_EQ(state.findFreeProcess(0).get(), &d2);
    EXPECT_EQ(state.findFreeProcess(3), nullptr);
    state.setLocation(2, d2.locations[0]);
    EXPECT_EQ(state.findFreeProcess(0), nullptr);
    // Positions count the static list first: P is 0, D1 is 1 and D2 is 2.
    state.terminateProcess(2);
    EXPECT_EQ(state.getLocation(2), nullptr);
    state.clearDynamicProcesses();
    EXPECT_EQ(state.getLocation(1), nullptr);

    // A clock added later: resize grows the array, keeping the values.
    ConcreteState older(b.system.get());
    // Made before the clock below exists, so it keeps a single value until the assignment at the
    // end.
    EXPECT_EQ(older.getValueCount(), 1u);
    b.system->addClock("c", true, false, 0);
    state.resize();
    EXPECT_EQ(state.getValueCount(), 2u);
    // resize books all growth as dynamic, so the one added entry shows up here.
    EXPECT_EQ(state.getDynamicClockCount(), 1u);
    state.clockValues()[1] = 4;
    ConcreteState copy(state);
    EXPECT_EQ(copy.clockValues()[1], 4.0);
    ConcreteState fresh(b.system.get());
    // Both arrays hold 2 values already, so this assignment copies without growing.
    fresh = state;
    EXPECT_EQ(fresh.clockValues()[1], 4.0);
    // Assignment into a state made before the clock existed grows its array.
    older = state;
    EXPECT_EQ(older.getValueCount(), 2u);
    EXPECT_EQ(older.clockValues()[1], 4.0);
}

} // namespace
