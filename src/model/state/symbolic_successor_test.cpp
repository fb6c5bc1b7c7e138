// One symbolic successor of a small hand-built System, computed step by step
// with the engine's operations and compared with the zone derived by hand.

#include "dbm/grid_oracle.h"
#include "model/expr/clock_expressions.h"
#include "model/state/state_test_systems.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace oracle = dbm::oracle;

namespace {

/** Update code clock := value through the clock variable. */
class AssignClock : public TrivialExpression
{
public:
    AssignClock(std::shared_ptr<Variable> clock, int32_t value): clock(std::move(clock)), value(value) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override { return clock->setValue(context, value) ? 1 : 0; }
    std::ostream& print(std::ostream& out) const override { return out << clock->getName() << " := " << value; }
    std::shared_ptr<Variable> clock;
    int32_t value;
};

/** Adds n := n + 1 as an update of the integer. */
class Increment : public TrivialExpression
{
public:
    explicit Increment(std::shared_ptr<Variable> v): v(std::move(v)) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override { return v->increment(context, 1) ? 1 : 0; }
    std::ostream& print(std::ostream& out) const override { return out << "n++"; }
    std::shared_ptr<Variable> v;
};

// Clocks t0, #time (1), x (2), y (3); integer n. Process P: A { x <= 5 } --(x >= 2,
// y := 0, n++)--> B { y <= 3 }.
//
// Initial state: the origin. Delay in A and A's invariant: 0 <= x = y = #time <= 5.
// Guard x >= 2: 2 <= x = y = #time <= 5. Reset y := 0: 2 <= x = #time <= 5, y = 0.
// In B, B's invariant holds (y = 0); delay: y >= 0, 2 <= x - y <= 5, #time = x;
// B's invariant y <= 3 closes it: 0 <= y <= 3, 2 <= x - y <= 5, #time = x.
TEST(SymbolicSuccessorTest, MatchesTheHandDerivedZone)
{
    test_systems::SystemBuilder b;
    System& system = *b.system;
    std::shared_ptr<Variable> clocks[4];
    const char* names[] = {"t0", "#time", "x", "y"};
    for (int k = 0; k < 4; ++k)
        clocks[k] = system.addClock(names[k], false, false, 0.0);
    auto n = system.addIntVariable("n", 0, 9, 0, false);
    Process& p = b.addProcess("P", {{"A"}, {"B"}});
    Location* a = p.locations[0];
    Location* bLoc = p.locations[1];
    a->setInvariant(std::make_shared<SimpleConstraintExpr>(2, 0, dbm::boundLe(5)), QOVA::expression_t());
    bLoc->setInvariant(std::make_shared<SimpleConstraintExpr>(3, 0, dbm::boundLe(3)), QOVA::expression_t());
    auto edge = b.addEdge(p, 0, 1, nullptr, 0);
    edge->setGuard(test_systems::constant(1), std::make_shared<SimpleConstraintExpr>(0, 2, dbm::boundLe(-2)),
                   QOVA::expression_t());
    edge->setUpdate(std::make_shared<CommaExpression>(std::make_shared<AssignClock>(clocks[3], 0),
                                                      std::make_shared<Increment>(n)),
                    QOVA::expression_t());
    b.finish();
    Edge* const edges[] = {edge.get(), nullptr};
    const Transition transition(edges);

    SymbolicState* source = system.initialSymbolicState();
    source->delay();
    SymbolicEvalContext sourceContext(source);
    ASSERT_TRUE(system.checkInvariants(sourceContext));

    SymbolicState* target = source->copy();
    SymbolicEvalContext context(target);
    ASSERT_TRUE(edge->evalGuard(context));
    ASSERT_TRUE(edge->evalClockGuard(context));
    system.applyUpdates(context, transition);
    target->setLocation(0, edge->target);
    ASSERT_TRUE(system.checkInvariants(context));
    target->delay();
    ASSERT_TRUE(system.checkInvariants(context));

    EXPECT_EQ(target->getLocation(0), bLoc);
    EXPECT_EQ(n->getValue(context), 1);
    EXPECT_EQ(n->getValue(sourceContext), 0);  // the source is untouched
    ASSERT_EQ(target->zone.size(), 1u);

    // Point by point on the grid.
    constexpr uint32_t dim = 4;
    const oracle::Grid grid = oracle::Grid::forConstants(dim, 8);
    const auto expected = grid.where([](const int32_t* q) {
        const int32_t u = oracle::kUnit;
        const int32_t d = q[2] - q[3];
        return q[3] <= 3 * u && d >= 2 * u && d <= 5 * u && q[1] == q[2];
    });
    EXPECT_EQ(grid.of(target->zone.front().getMatrix()), expected);

    // And the readable text of the zone.
    std::ostringstream text;
    target->printZone(text);
    EXPECT_EQ(text.str(), "x>=2 and x<=8 and x-y<=5 and y<=3 and y-x<=-2");

    // The predecessor of the successor zone through the same edge, from the
    // source, lies inside the source zone and reaches every guard point.
    dbm::fed_t back = target->zone;
    source->stepBack(transition, back);
    const auto sourceGuard = grid.where([](const int32_t* q) {
        const int32_t u = oracle::kUnit;
        return q[2] >= 2 * u && q[2] <= 5 * u && q[1] == q[2];
    });
    oracle::PointSet backPoints = grid.empty();
    for (const dbm::dbm_t& member : back)
        backPoints = oracle::unite(backPoints, grid.of(member.getMatrix()));
    EXPECT_EQ(backPoints, sourceGuard);
    source->release();
    target->release();
}

} // namespace
