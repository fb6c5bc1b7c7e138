/*
 * Checks how evaluation over symbolic states treats doubles, clock assignments and clock
 * constraints. The fixture builds a system with a reference clock, two zone clocks, a hybrid
 * clock, a double and an integer; the tests call the contexts directly or send small edges through
 * stepBack and recordSourceInvariants. Expected predecessors are built as federations and compared
 * as sets of valuations. Tests that add edges or processes call finish again before they evaluate
 * anything. States are borrowed from the system and have to be released.
 */
#include "model/state/symbolic_context.h"

#include "model/expr/clock_expressions.h"
#include "model/state/state_test_systems.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <ostream>

using test_systems::ClockSystem;

namespace {

/** Update code x := value through the context's clock reset. */
class ResetClock : public TrivialExpression
{
public:
    ResetClock(int32_t clock, int32_t value): clock(clock), value(value) {}
    void accept(ExpressionVisitor&) override {}
    // The assignment goes through the context, so the kind of context decides whether the zone
    // changes or the reset is merely recorded.
    int32_t evaluate(EvaluationContext& context) override
    {
        context.setClock(clock, value);
        return value;
    }
    std::ostream& print(std::ostream& out) const override { return out << "reset"; }
    int32_t clock, value;
};

/** Update code x_i := x_j. */
class CopyClock : public TrivialExpression
{
public:
    CopyClock(int32_t i, int32_t j): i(i), j(j) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override
    {
        // The copy has no numeric result to hand back, as clocks have no single value here, so
        // evaluate returns a fixed 1.
        context.copyClock(i, j);
        return 1;
    }
    std::ostream& print(std::ostream& out) const override { return out << "copy"; }
    int32_t i, j;
};

/** Clocks t0, x (1), y (2); hybrid clock h; double variable d; integer n. */
class SymbolicContextTest : public ::testing::Test
{
protected:
    // Finishing is put off with false because SetUp still adds a clock and variables.
    ClockSystem s{{"t0", "x", "y"}, false};
    std::shared_ptr<Variable> h, d, n;
    SymbolicState* state = nullptr;

    void SetUp() override
    {
        // The zone covers clock indexes 0 to 2. The base lies above them and is set before h is
        // added, so h falls outside the zone.
        s.system.setHybridClockBase(4);
        h = s.system.addClock("h", false, true, 0.0);
        d = s.system.addFPVariable("d", false, 0.5);
        n = s.system.addIntVariable("n", 0, 9, 0, false);
        s.builder.finish();
        state = s.system.initialSymbolicState();
        // Letting time pass makes room for larger clock values, so that a later bound such as x <=
        // 3 has something to cut off.
        state->zone.up();
    }
    // The state goes back to the system's pool and is not deleted here.
    void TearDown() override { state->release(); }

    /** The valuations x >= lo (and clocks >= 0) with y free: a one-member federation. */
    dbm::fed_t zoneWhere(std::initializer_list<dbm::clock_constraint_t> cs)
    {
        // The dimension is 3 for t0, x and y. Starting at zero and freeing both clocks gives all
        // x, y >= 0 with no relation between the two.
        dbm::fed_t f(3);
        f.setZero();
        f.freeClock(1);
        f.freeClock(2);
        // A constraint {i, j, b} bounds clock i minus clock j, so {0, 1, <= -3} means x >= 3 and
        // {1, 0, <= 2} means x <= 2.
        for (const auto& c : cs)
            f.constrain(c);
        return f;
    }
};

TEST_F(SymbolicContextTest, RejectsDoublesWithTheirMessages)
{
    SymbolicEvalContext context(state);
    EXPECT_EQ(context.getSymbolicState(), state);
    EXPECT_EQ(context.getConcreteState(), nullptr);
    const QOVA::position_t where(3, 9);
    // Each rejected call sits in its own try block, where FAIL is reached only if nothing was
    // thrown.
    try {
        context.tightenDouble(1, 0, true, &where, 2.5);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_STREQ(e.what(), "When using symbolic methods you cannot use doubles in clock-guards or "
                               "clock-invariants. \nSymbolicState: x - t0 <2.5");
        EXPECT_EQ(e.getPosition().start, 3u);
        EXPECT_EQ(e.getContext(), "");
        EXPECT_EQ(e.getProcessIndex(), -1);
    }
    try {
        // Both the non-strict form of the message and a null position are tried here; the latter
        // must come out as the unknown position.
        context.tightenDouble(1, 0, false, nullptr, 2.5);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_NE(std::string(e.what()).find("SymbolicState: x - t0 <= 2.5"), std::string::npos) << e.what();
        EXPECT_EQ(e.getPosition().start, QOVA::position_t::unknown_value);
    }
    try {
        context.getClock(2, &where);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_STREQ(e.what(), "When using symbolic methods clock cannot be read as double value:\n"
                               "clock y cannot be read as double");
        EXPECT_EQ(e.getContext(), "y");
    }
    try {
        context.getDouble(0, &where);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_STREQ(e.what(), "When using symbolic methods you cannot get state-doubles. \n"
                               "SymbolicState: variable: d");
        EXPECT_EQ(e.getContext(), "d");
    }
    try {
        context.setDouble(0, &where, 1.0);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_STREQ(e.what(), "When using symbolic methods you cannot set state-doubles. \n"
                               "SymbolicState: variable: d");
    }
}

TEST_F(SymbolicContextTest, DoubleAssignmentToClocks)
{
    SymbolicEvalContext context(state);
    // A copy is kept because the assignment to h must leave the zone unchanged, which can only be
    // seen by comparing.
    const dbm::fed_t before = state->zone;
    EXPECT_TRUE(h->setDoubleValue(context, 2.75));  // hybrid: ignored
    EXPECT_TRUE(state->zone.sameAs(before));
    try {
        // Even the whole number 2.0 is refused for x, since the context does not look at the
        // value. SymbolicState::setClockDouble, called directly, would accept it.
        context.setClockDouble(1, nullptr, 2.0);
        FAIL() << "no exception";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_STREQ(e.what(), "When using symbolic methods double variables cannot be assigned to non-hybrid "
                               "clocks:\nclock x cannot store double value.");
        EXPECT_EQ(e.getContext(), "x");
    }
    // Clock constraints and resets act on the zone.
    SimpleConstraintExpr guard(1, 0, dbm::boundLe(3));
    EXPECT_EQ(guard.evaluate(context), 1);
    // The bound t0 - x < -3 means x > 3. After the guard x <= 3 no valuation is left that meets
    // it.
    EXPECT_FALSE(state->zone.satisfies(0, 1, dbm::boundLt(-3)));
    // A plain symbolic context writes integers straight into the state, unlike StepBackContext.
    n->setValue(context, 4);
    EXPECT_EQ(n->getValue(context), 4);
}

// Guard x >= 3, update x := 0: the predecessor of a target zone x <= 1 is x >= 3
// (x = 0 lies in the target); of a target x >= 1 it is empty.
TEST_F(SymbolicContextTest, StepBackUndoesResetsThenAppliesGuards)
{
    auto edge = s.builder.addEdge(*s.p, 0, 1, nullptr, 0);
    // The clock guard x >= 3 is written as t0 - x <= -3.
    edge->setGuard(test_systems::constant(1), std::make_shared<SimpleConstraintExpr>(0, 1, dbm::boundLe(-3)),
                   QOVA::expression_t());
    edge->setUpdate(std::make_shared<ResetClock>(1, 0), QOVA::expression_t());
    s.builder.finish();
    // The list of edges ends with a null pointer.
    Edge* const edges[] = {edge.get(), nullptr};
    const dbm::fed_t own = state->zone;

    // The target x <= 1 contains x = 0, so undoing the reset leaves x and y free and the guard
    // then cuts this down to x >= 3.
    dbm::fed_t f = zoneWhere({{1, 0, dbm::boundLe(1)}});
    state->stepBack(Transition(edges), f);
    EXPECT_EQ(f.relationExact(zoneWhere({{0, 1, dbm::boundLe(-3)}})), dbm::kEqual);
    EXPECT_TRUE(state->zone.sameAs(own));  // the source's own zone is not intersected

    // The target x >= 1 does not contain x = 0, so undoing the reset empties the federation, and
    // neither freeing x nor the guard brings anything back.
    dbm::fed_t g = zoneWhere({{0, 1, dbm::boundLe(-1)}});
    state->stepBack(Transition(edges), g);
    EXPECT_TRUE(g.isEmpty());
}

TEST_F(SymbolicContextTest, StepBackUndoesCopiesByEquality)
{
    auto edge = s.builder.addEdge(*s.p, 0, 1, nullptr, 0);
    edge->setUpdate(std::make_shared<CopyClock>(1, 2), QOVA::expression_t());  // x := y
    s.builder.finish();
    Edge* const edges[] = {edge.get(), nullptr};
    // Adding x = y moves the bound 2 over to y, and freeing x then leaves y <= 2 alone.
    dbm::fed_t f = zoneWhere({{1, 0, dbm::boundLe(2)}});  // x <= 2 after the step
    state->stepBack(Transition(edges), f);
    // Before the step y <= 2 and x is anything.
    EXPECT_EQ(f.relationExact(zoneWhere({{2, 0, dbm::boundLe(2)}})), dbm::kEqual);

    StepBackContext context(state);
    context.copyClock(2, 0);
    ASSERT_EQ(context.resets.size(), 1u);
    EXPECT_EQ(context.resets[0], std::make_pair(2, 0));  // a copy from the reference clock is a reset to 0
    // The 7 is read back through the same context, while a plain context over the state must still
    // see 0.
    n->setValue(context, 7);
    EXPECT_EQ(n->getValue(context), 7);
    SymbolicEvalContext original(state);
    EXPECT_EQ(n->getValue(original), 0);  // writes go to the private copy
}

TEST_F(SymbolicContextTest, StepBackLeavesTheFederationOnErrors)
{
    auto edge = s.builder.addEdge(*s.p, 0, 1, nullptr, 0);
    // The failing update throws while the records are still being gathered, before any of them is
    // applied to f.
    edge->setUpdate(std::make_shared<test_systems::FailingExpression>(), QOVA::expression_t());
    s.builder.finish();
    Edge* const edges[] = {edge.get(), nullptr};
    dbm::fed_t f = zoneWhere({{1, 0, dbm::boundLe(1)}});
    const dbm::fed_t before = f;
    EXPECT_THROW(state->stepBack(Transition(edges), f), CannotEvaluateExpression);
    EXPECT_TRUE(f.sameAs(before));
}

TEST_F(SymbolicContextTest, RecordSourceInvariantsOfTheSenderOnly)
{
    Process& q = s.builder.addProcess("Q", {{"C"}, {"D"}});
    s.system.addChannel(false, false, "a");
    // The sync values tell the two sides apart: +1 sends and -1 receives.
    auto send = s.builder.addEdge(*s.p, 0, 1, nullptr, +1);
    auto receive = s.builder.addEdge(q, 0, 1, nullptr, -1);
    s.builder.finish();
    const dbm::clock_constraint_t senderInv{1, 0, dbm::boundLe(5)};
    // The receiver's invariant uses another clock and another bound, so it would be noticed if it
    // were recorded.
    const dbm::clock_constraint_t receiverInv{2, 0, dbm::boundLe(7)};
    s.p->locations[0]->setInvariant(std::make_shared<SimpleConstraintExpr>(1, 0, senderInv.bound),
                                    QOVA::expression_t());
    q.locations[0]->setInvariant(std::make_shared<SimpleConstraintExpr>(2, 0, receiverInv.bound),
                                 QOVA::expression_t());
    // The fixture's state was made before Q was added, so a new one is taken that has a place for
    // both processes.
    SymbolicState* both = s.system.newSymbolicState();
    both->setLocation(0, s.p->locations[0]);
    both->setLocation(1, q.locations[0]);
    // With the zone at the single point zero, a clock assignment that got through to it would move
    // it away and show up in containsZero.
    both->zone.setZero();
    Edge* const edges[] = {send.get(), receive.get(), nullptr};
    std::vector<dbm::clock_constraint_t> out;
    both->recordSourceInvariants(out, Transition(edges));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].i, 1u);
    EXPECT_EQ(out[0].bound, dbm::boundLe(5));
    EXPECT_TRUE(both->zone.containsZero());  // recording narrows nothing

    ConstraintRecorderContext recorder(both, &out);
    EXPECT_FALSE(recorder.satisfies(0, 1, dbm::boundLe(0)));
    EXPECT_FALSE(recorder.satisfiesDouble(0, 1, false, 0));
    recorder.setClock(1, 3);
    recorder.copyClock(1, 2);
    EXPECT_TRUE(both->zone.containsZero());
    // TearDown releases only the fixture's state, so this one is given back here.
    both->release();
}

} // namespace
