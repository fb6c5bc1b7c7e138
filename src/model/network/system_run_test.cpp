#include "model/network/system.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system_clock_accessor.h"
#include "model/expr/clock_expressions.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using test_systems::CountingExpression;
using test_systems::FailingExpression;
using test_systems::TwoProcessSystem;

/** target := source + 1 (an update that reads before it writes). */
class AssignPlusOne : public TrivialExpression
{
public:
    AssignPlusOne(std::shared_ptr<Variable> target, std::shared_ptr<Variable> source):
        target(std::move(target)), source(std::move(source))
    {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override
    {
        target->setValue(context, source->getValue(context) + 1);
        return 0;
    }
    std::ostream& print(std::ostream& out) const override { return out << "assign"; }

    std::shared_ptr<Variable> target, source;
};

TEST(SystemUpdatesTest, EdgeWithoutUpdateChangesNothing)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    const DiscreteState before = s;
    EvaluationContext context(&s, nullptr);
    Edge* array[] = {t.pBack.get(), nullptr};
    t.system.applyUpdates(context, Transition(array));
    EXPECT_EQ(s.intValues, before.intValues);
    EXPECT_EQ(s.metaValues, before.metaValues);
}

TEST(SystemUpdatesTest, HooksAndEdgeUpdatesRunInOrder)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    EvaluationContext context(&s, nullptr);
    // before: x := y + 1; P's edge: y := x + 1; Q's edge: x := y + 1; after: m := x + 1.
    t.system.setBeforeUpdate(std::make_shared<AssignPlusOne>(t.x, t.y));
    t.pSendA->setUpdate(std::make_shared<AssignPlusOne>(t.y, t.x), QOVA::expression_t());
    t.qReceiveA->setUpdate(std::make_shared<AssignPlusOne>(t.x, t.y), QOVA::expression_t());
    t.system.setAfterUpdate(std::make_shared<AssignPlusOne>(t.m, t.x));
    Edge* array[] = {t.pSendA.get(), t.qReceiveA.get(), nullptr};
    t.system.applyUpdates(context, Transition(array));
    // y starts at 1: x = 2, y = 3, x = 4 refused (range 0..3) so x stays 2, m = 3.
    EXPECT_EQ(t.x->getValue(context), 2);
    EXPECT_EQ(t.y->getValue(context), 3);
    EXPECT_EQ(t.m->getValue(context), 3);
}

TEST(SystemUpdatesTest, ModestUpdatesCommitAtTheEnd)
{
    TwoProcessSystem t;
    t.system.modestUpdates = true;
    DiscreteState s = t.initialState();
    EvaluationContext context(&s, nullptr);
    // The edge writes y and then reads it back through the buffer.
    t.pSendA->setUpdate(std::make_shared<CommaExpression>(std::make_shared<AssignPlusOne>(t.y, t.x),
                                                          std::make_shared<AssignPlusOne>(t.x, t.y)),
                        QOVA::expression_t());
    Edge* array[] = {t.pSendA.get(), nullptr};
    t.system.applyUpdates(context, Transition(array));
    EXPECT_EQ(s.intValues[1], 1); // y = x + 1 = 1
    EXPECT_EQ(s.intValues[0], 2); // x = y + 1, read from the buffer

    // An update that fails leaves the integers as they were.
    DiscreteState failing = t.initialState();
    EvaluationContext failingContext(&failing, nullptr);
    t.qReceiveA->setUpdate(std::make_shared<CommaExpression>(std::make_shared<AssignPlusOne>(t.y, t.x),
                                                             std::make_shared<FailingExpression>()),
                           QOVA::expression_t());
    Edge* bad[] = {t.qReceiveA.get(), nullptr};
    EXPECT_THROW(t.system.applyUpdates(failingContext, Transition(bad)), CannotEvaluateExpression);
    EXPECT_EQ(failing.intValues, t.initialState().intValues);
}

TEST(SystemUpdatesTest, InvariantsAndInitialiser)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    EvaluationContext context(&s, nullptr);
    int32_t failing = -1;
    EXPECT_TRUE(t.system.checkInvariants(context, &failing));
    EXPECT_EQ(failing, -1);
    t.q->locations[0]->invariant = t.x; // holds only when x != 0
    EXPECT_FALSE(t.system.checkInvariants(context, &failing));
    EXPECT_EQ(failing, 1);
    EXPECT_FALSE(t.system.checkInvariants(context));

    t.system.setInitialiser(std::make_shared<AssignPlusOne>(t.x, t.x));
    t.system.evaluateInitialiser(context);
    EXPECT_TRUE(t.system.checkInvariants(context));

    auto empty = std::make_shared<System>();
    EvaluationContext none;
    EXPECT_TRUE(empty->checkInvariants(none, &failing));
    empty->evaluateInitialiser(none); // no initialiser: nothing happens
}

class StoppedClocksTest : public ::testing::Test
{
protected:
    test_systems::SystemBuilder b;
    Process* p0 = nullptr;
    Process* p1 = nullptr;
    std::unique_ptr<DiscreteState> state;
    uint32_t bits[2] = {0xdead, 0xbeef};

    void SetUp() override
    {
        b.system->setHybridClockBase(4);
        b.system->addClock("#t(0)", false, false, 0);
        b.system->addClock("#time", false, false, 0);
        b.system->addClock("x", false, false, 0); // index 2
        b.system->addClock("h", false, true, 0);  // index 3
        p0 = &b.addProcess("P0", {{"a"}});
        p1 = &b.addProcess("P1", {{"b"}});
        state = std::make_unique<DiscreteState>(b.system.get());
        state->setLocation(0, p0->locations[0]);
        state->setLocation(1, p1->locations[0]);
    }

    void rate(Process* p, int32_t clock, double value)
    {
        p->locations[0]->addClockRate(test_systems::constant(clock), std::make_shared<DoubleConstant>(value));
    }

    bool compute()
    {
        EvaluationContext context(state.get(), nullptr);
        return b.system->computeStoppedClocks(context, bits);
    }
};

// A reused buffer must not keep stale bits: the sets are cleared on every call,
// also when no rate applies.
TEST_F(StoppedClocksTest, NoRatesClearsTheSets)
{
    EXPECT_FALSE(compute());
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], 0u);
}

TEST_F(StoppedClocksTest, ReusedBufferForgetsEarlierLocations)
{
    rate(p0, 2, 0.0);
    EXPECT_TRUE(compute());
    EXPECT_EQ(bits[0], 1u << 2);
    p0->locations[0]->clockRates.clear();
    EXPECT_FALSE(compute());
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], 0u);
}

TEST_F(StoppedClocksTest, StoppedThenRunningConflicts)
{
    rate(p0, 2, 0.0);
    rate(p1, 2, 1.0);
    try {
        compute();
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "[P1.b] Conflicting x'==1");
    }
}

// Conflicting rates are reported whichever order they come in.
TEST_F(StoppedClocksTest, RunningThenStoppedConflicts)
{
    rate(p0, 2, 1.0);
    rate(p1, 2, 0.0);
    try {
        compute();
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "[P1.b] Conflicting x'==0");
    }
}

TEST_F(StoppedClocksTest, EqualRatesDoNotConflict)
{
    rate(p0, 2, 0.0);
    rate(p1, 2, 0.0);
    EXPECT_TRUE(compute());
    EXPECT_EQ(bits[0], 1u << 2); // stopped
    EXPECT_EQ(bits[1], 1u << 2); // rated
    p0->locations[0]->clockRates.clear();
    p1->locations[0]->clockRates.clear();
    rate(p0, 2, 1.0);
    rate(p1, 2, 1.0);
    EXPECT_FALSE(compute());
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], 1u << 2);
}

TEST_F(StoppedClocksTest, OtherRatesOnlyOnHybridClocks)
{
    rate(p0, 3, 0.5); // hybrid: ignored
    EXPECT_FALSE(compute());
    EXPECT_EQ(bits[0], 0u);
    rate(p1, 2, 0.5);
    try {
        compute();
        FAIL() << "no exception";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Symbolic simulation, the clock rate must be 0 or 1.");
    }
}

TEST(SystemStatisticsTest, ResetAndPrint)
{
    auto empty = std::make_shared<System>();
    std::ostringstream none;
    empty->printStatistics(none);
    EXPECT_EQ(none.str(), "\nEntered locations:\n\nTime spent in locations:\n\nVisited edges: \n");

    TwoProcessSystem t;
    t.p->locations[0]->enteredCount = 3;
    t.p->locations[0]->timeSpent = 1.5;
    t.pBack->visitCount = 2;
    std::ostringstream out;
    t.system.printStatistics(out);
    EXPECT_EQ(out.str(), "\nEntered locations:\nP.A => 3\nP.B => 0\nP.C => 0\nQ.X => 0\nQ.Y => 0\n"
                         "\nTime spent in locations:\nP.A => 1.5\nP.B => 0\nP.C => 0\nQ.X => 0\nQ.Y => 0\n"
                         "\nVisited edges: \n"
                         "P.A->P.B { , 1,  } => 0\nP.A->P.C { , 2,  } => 0\nP.B->P.A { , tau,  } => 2\n"
                         "Q.X->Q.Y { , -1,  } => 0\nQ.X->Q.Y { , -2,  } => 0\nQ.Y->Q.X { , 3,  } => 0\n");
    t.system.resetStatistics();
    EXPECT_EQ(t.p->locations[0]->enteredCount, 0u);
    EXPECT_EQ(t.p->locations[0]->timeSpent, 0.0);
    EXPECT_EQ(t.pBack->visitCount, 0u);
}

TEST(SystemClockAccessorTest, NamesByClockIndex)
{
    auto system = std::make_shared<System>();
    system->setHybridClockBase(5);
    system->addClock("#t(0)", false, false, 0);
    system->addClock("#time", false, false, 0);
    system->addClock("x", false, false, 0);
    system->addClock("h1", false, true, 0); // index 4
    system->addClock("h2", false, true, 0); // index 3
    SystemClockAccessor names(*system);
    EXPECT_EQ(names.getClockName(1), "#time");
    EXPECT_EQ(names.getClockName(2), "x");
    EXPECT_EQ(names.getClockName(4), "h1");
    EXPECT_EQ(names.getClockName(3), "h2");
}

TEST(SystemLifeCycleTest, StopWatchesRefusedForGames)
{
    auto system = std::make_shared<System>();
    EXPECT_NO_THROW(system->checkNoStopwatches());
    system->stopWatchesUsed = true;
    try {
        system->checkNoStopwatches();
        FAIL() << "no exception";
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "KOLU does not support stop-watches");
    }
}

// ---- the initial symbolic state -------------------------------------------------

class InitialSymbolicStateTest : public ::testing::Test
{
protected:
    test_systems::SystemBuilder b;
    System& system = *b.system;
    Process* p = nullptr;
    std::shared_ptr<Variable> n, m, d;

    void SetUp() override
    {
        system.setHybridClockBase(4);
        system.addClock("t0", false, false, 0);
        system.addClock("x", false, false, 2.7);  // truncated to 2
        system.addClock("y", false, false, 0);
        system.addClock("h", false, true, 1.5);   // hybrid: not in the zone
        n = system.addIntVariable("n", -5, 5, -2, false);
        m = system.addMetaVariable("m", 0, 9, 3);
        d = system.addFPVariable("d", false, 0.5);
        p = &b.addProcess("P", {{"A"}, {"B"}});
        p->initialLocation = p->locations[1];
        b.finish();
    }

    void invariant(int32_t i, int32_t j, dbm::packed_bound_t bound)
    {
        auto e = std::make_shared<SimpleConstraintExpr>(i, j, bound);
        e->position = QOVA::position_t(20, 26);
        p->locations[1]->setInvariant(e, QOVA::expression_t::createConstant(5, QOVA::position_t(20, 26)));
    }
};

TEST_F(InitialSymbolicStateTest, InitialLocationsValuesAndClocks)
{
    auto counting = std::make_shared<CountingExpression>(1);
    system.setInitialiser(counting);
    SymbolicState* s = system.initialSymbolicState();
    EXPECT_EQ(s->getLocation(0), p->locations[1]);
    SymbolicEvalContext context(s);
    EXPECT_EQ(n->getValue(context), -2);
    EXPECT_EQ(m->getValue(context), 3);
    EXPECT_EQ(counting->evaluations, 1);
    // The zone is the single point x = 2, y = 0.
    ASSERT_EQ(s->zone.size(), 1u);
    EXPECT_EQ(s->zone.getDimension(), 3u);
    const uint32_t point[] = {0, 2, 0};
    EXPECT_TRUE(s->zone.containsIntPoint(point, 3));
    EXPECT_FALSE(s->zone.satisfies(1, 0, dbm::boundLt(2)));
    EXPECT_FALSE(s->zone.satisfies(0, 1, dbm::boundLt(-2)));
    EXPECT_FALSE(s->zone.satisfies(0, 2, dbm::boundLt(0)));  // no y > 0

    // A recycled state with stale contents is rebuilt completely.
    s->intValues.assign(s->intValues.size(), 4);
    s->setLocation(0, p->locations[0]);
    s->zone.up();
    s->release();
    SymbolicState* again = system.initialSymbolicState();
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->getLocation(0), p->locations[1]);
    EXPECT_EQ(n->getValue(context), -2);
    EXPECT_FALSE(again->zone.isUnbounded());
    again->release();
}

TEST_F(InitialSymbolicStateTest, InvariantHoldingOnTheZeroPoint)
{
    invariant(2, 0, dbm::boundLe(0));  // y <= 0
    SymbolicState* s = system.initialSymbolicState();
    EXPECT_FALSE(s->zone.isEmpty());
    s->release();
}

TEST_F(InitialSymbolicStateTest, FailingInvariantReportsItsTextAndReturnsTheState)
{
    invariant(0, 2, dbm::boundLe(-1));  // y >= 1
    try {
        system.initialSymbolicState();
        FAIL() << "no exception";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getPosition().start, 20u);
        EXPECT_EQ(e.getPosition().end, 26u);
        EXPECT_EQ(e.getContext(), "5");
    }
    EXPECT_EQ(system.statePool.size(), 1u);
}

TEST_F(InitialSymbolicStateTest, ErrorsOfTheInitialiserReturnTheState)
{
    system.setInitialiser(std::make_shared<FailingExpression>());
    EXPECT_THROW(system.initialSymbolicState(), CannotEvaluateExpression);
    EXPECT_EQ(system.statePool.size(), 1u);
}

TEST_F(InitialSymbolicStateTest, AfterUpdateChangeEmptiesThePool)
{
    system.initialSymbolicState()->release();
    EXPECT_EQ(system.statePool.size(), 1u);
    system.setAfterUpdate(test_systems::constant(1));
    EXPECT_TRUE(system.statePool.empty());
    system.initialSymbolicState()->release();  // left pooled: the System deletes it
}

} // namespace
