/*
 * Unit tests for the clock formulas, from their printed text and construction flags to evaluation
 * on points and zones. The concrete tests put a formula over a TestClocks point and check the
 * answer together with what reached the clocks, such as the raw constraints or the order in which
 * operands ran. The symbolic tests start from a box of two clocks, let a formula narrow the zone
 * in place and compare the result point by point with a predicate. Small doubles record, log or do
 * nothing, so that evaluation order, short-circuiting and allocations become visible. Bounds
 * appear in two forms, plain integers in the constraint helper and packed values in
 * SimpleConstraintExpr and the expected raw constraints.
 */
#include "model/expr/clock_expressions.h"

#include "base/errors.h"
#include "model/expr/expression_visitor.h"
#include "model/expr/test_allocation_counter.h"
#include "model/expr/test_contexts.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using model_testing::TestClocks;

std::shared_ptr<Expression> k(int32_t v) { return std::make_shared<Constant>(v); }

/** Constraint x_i - x_j (< or <=) b with constant operands and the range (b, b). */
ClockExpr::Constraint constraint(int32_t i, int32_t j, int32_t b, bool strict)
{
    // The reference clock 0 is left out of the index sets, so a constraint against it carries an
    // empty set on that side.
    IntervalSet is, js;
    if (i != 0)
        is.insert(i);
    if (j != 0)
        js.insert(j);
    // The range is exact because the operand is constant. With b = 0 it becomes (0, 0), which the
    // constraint's own convention reads as an unknown range.
    return ClockExpr::Constraint(k(i), k(j), k(b), strict, is, js, b, b, IntervalSet());
}

std::shared_ptr<ClockExpr> clockExpr(std::vector<ClockExpr::Constraint> cs)
{
    return std::make_shared<ClockExpr>(std::move(cs));
}

/** A clock valuation that records the raw constraints handed to tighten. */
class RecordingClocks : public TestClocks
{
public:
    using TestClocks::TestClocks;
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override
    {
        // The constraints are copied before forwarding, so a test can inspect each call separately
        // after evaluate has returned. One inner vector stands for one tighten call, which lets
        // the number of calls be checked as well as their content.
        calls.emplace_back(constraints, constraints + count);
        // Forwarding keeps the real answer for the point, so a recording test can still assert
        // whether the guard holds.
        return TestClocks::tighten(constraints, count);
    }
    std::vector<std::vector<dbm::clock_constraint_t>> calls;
};

/** A trivial expression that logs its evaluation. */
class Logged : public TrivialExpression
{
public:
    // The log is held by reference and shared between operands, which yields one common order of
    // evaluation. It has to outlive the expressions built on it.
    Logged(std::string name, int32_t value, std::vector<std::string>& log): name(std::move(name)), value(value), log(log)
    {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext&) override
    {
        log.push_back(name);
        return value;
    }
    std::ostream& print(std::ostream& out) const override { return out << name; }
    std::string name;
    int32_t value;
    std::vector<std::string>& log;
};

std::string text(const Expression& e) { return e.toString(); }

// ---- printing ----------------------------------------------------------------

TEST(ClockExpressionsTest, PrintFormats)
{
    auto c2 = clockExpr({constraint(1, 0, 5, false), constraint(0, 2, -3, true)});
    // Operands are kept newest first, so adding 1 and then 2 prints as 2 before 1. The separator
    // follows each operand, including the last.
    auto sum = std::make_shared<SumExpr>();
    sum->add(k(1));  // a
    sum->add(k(2));  // b
    struct Case
    {
        std::shared_ptr<Expression> expr;
        std::string expected;
    } cases[] = {
        {c2, "(1 - 0 <= 5) && (0 - 2 < -3)"},
        {std::make_shared<SimpleConstraintExpr>(1, 0, 11), "clock[1] - clock[0] <= 5"},
        {std::make_shared<SimpleConstraintExpr>(0, 2, -6), "clock[0] - clock[2] < -3"},
        {std::make_shared<SimpleConstraintExpr>(-1, 0, 1), "clock[4294967295] - clock[0] <= 0"},
        {std::make_shared<AndExpr>(k(1), c2), "(1) && ((1 - 0 <= 5) && (0 - 2 < -3))"},
        {std::make_shared<OrExpr>(k(1), k(2)), "1 || 2"},
        {sum, "sum(2, 1, )"},
        {std::make_shared<SumExpr>(), "sum()"},
        {std::make_shared<DoubleClockExpr>(k(1), k(2), k(7), true, true), "1 - 2 < -7"},
        {std::make_shared<DoubleClockExpr>(k(1), k(0), k(7), false, false), "1 - 0 <= 7"},
        {std::make_shared<ClockSupExpr>(k(3), IntervalSet{{3, 3}}), "3"},
        {std::make_shared<ValueClockExpr>(c2), "(1 - 0 <= 5) && (0 - 2 < -3)"},
    };
    // Three expectations are easy to break: index -1 is printed as unsigned 32-bit, giving
    // 4294967295; packed bounds are unpacked, so 11 prints as <= 5 and -6 as < -3; a negated
    // double bound prints with its sign flipped, so 7 appears as -7.
    for (const Case& c : cases)
        EXPECT_EQ(text(*c.expr), c.expected);
}

// ---- flags -------------------------------------------------------------------

TEST(ClockExpressionsTest, FlagsAtConstruction)
{
    auto clock = clockExpr({constraint(1, 0, 5, false)});
    auto trivial = k(1);
    // The two mixed disjunctions differ only in operand order: with the trivial operand on the
    // left the result takes the convexity of the right one, otherwise it is not convex. The flags
    // are therefore not symmetric.
    struct Case
    {
        const char* name;
        std::shared_ptr<Expression> expr;
        bool trivial, convex, clockDependent;
    } cases[] = {
        {"clock", clock, false, true, true},
        {"and trivial", std::make_shared<AndExpr>(trivial, trivial), true, true, true},
        {"and clock", std::make_shared<AndExpr>(trivial, clock), false, true, true},
        {"or trivial-left", std::make_shared<OrExpr>(trivial, clock), false, true, true},
        {"or trivial-right", std::make_shared<OrExpr>(clock, trivial), false, false, true},
        {"or clocks", std::make_shared<OrExpr>(clock, clock), false, false, true},
        {"simple", std::make_shared<SimpleConstraintExpr>(1, 0, 3), false, true, true},
        {"double", std::make_shared<DoubleClockExpr>(k(1), k(0), k(2), false, false), false, true, true},
        {"sup", std::make_shared<ClockSupExpr>(k(1), IntervalSet{}), false, true, true},
        {"value", std::make_shared<ValueClockExpr>(clock), false, false, false},
        {"empty sum", std::make_shared<SumExpr>(), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expr->trivial, c.trivial);
        EXPECT_EQ(c.expr->convex, c.convex);
        EXPECT_EQ(c.expr->clockDependent, c.clockDependent);
        // This holds even for a conjunction of two constants and for the empty sum, so these nodes
        // do not report themselves constant on account of their operands.
        EXPECT_FALSE(c.expr->isConstant());
    }
    auto inf = std::make_shared<ClockInfExpr>(k(1), IntervalSet{});
    // The flag is cleared by hand to show that the infimum answers true regardless of it, while
    // the supremum below follows the flag.
    inf->clockDependent = false;
    EXPECT_TRUE(inf->isClockDependent());
    auto sup = std::make_shared<ClockSupExpr>(k(1), IntervalSet{});
    sup->clockDependent = false;
    EXPECT_FALSE(sup->isClockDependent());

    // A sum: trivial ANDs in, convex follows the operand while the sum was trivial.
    auto sum = std::make_shared<SumExpr>();
    // The sum is still empty and therefore trivial, so it takes over the clock operand's convex =
    // true and then loses its own trivial flag.
    sum->add(clock);
    EXPECT_FALSE(sum->trivial);
    EXPECT_TRUE(sum->convex);
    // The operand is itself trivial, but the sum no longer is, so convex drops to false. The sum's
    // state before the addition decides this.
    sum->add(trivial);
    EXPECT_FALSE(sum->convex);

    EXPECT_TRUE(clock->hasStaticClockBounds());
    // The answer is true here because the double constraint asks its bound, which is a constant.
    // The disjunction below answers false although both its operands answer true.
    EXPECT_TRUE(std::make_shared<DoubleClockExpr>(k(1), k(0), k(2), false, false)->hasStaticClockBounds());
    EXPECT_FALSE(std::make_shared<OrExpr>(clock, clock)->hasStaticClockBounds());
    EXPECT_TRUE(std::make_shared<AndExpr>(clock, k(1))->hasStaticClockBounds());
}

// ---- concrete evaluation -------------------------------------------------------

TEST(ClockExpressionsTest, ClockExprNarrowsOnceWithAllRawConstraints)
{
    auto guard = clockExpr({constraint(1, 0, 5, false), constraint(0, 2, -3, true)});
    // At this point both constraints hold: 4 - 0 <= 5 and 0 - 3.5 = -3.5 < -3.
    RecordingClocks clocks({0.0, 4.0, 3.5});
    EvaluationContext context(nullptr, &clocks);
    EXPECT_EQ(guard->evaluate(context), 1);
    // One call for two constraints is the point of the test: a conjunction must narrow once, not
    // once per constraint.
    ASSERT_EQ(clocks.calls.size(), 1u);
    // Packed by hand: <= 5 becomes 2 * 5 + 1 = 11, and < -3 becomes 2 * -3 = -6.
    const std::vector<dbm::clock_constraint_t> expected{{1, 0, 11}, {0, 2, -6}};
    EXPECT_EQ(clocks.calls[0], expected);
    // Evaluating again recomputes (dynamic step) and gives the same constraints.
    EXPECT_EQ(guard->evaluate(context), 1);
    EXPECT_EQ(clocks.calls.at(1), expected);
    // x2 = 3 violates x0 - x2 < -3.
    RecordingClocks violating({0.0, 4.0, 3.0});
    EvaluationContext other(nullptr, &violating);
    EXPECT_EQ(guard->evaluate(other), 0);
}

TEST(ClockExpressionsTest, ClockExprBoundsFollowTheState)
{
    // Bound given by a state variable (the integer at slot 0): x1 <= v.
    auto variable = std::make_shared<StateVariable>(0, -10, 10, "v", 0);
    ClockExpr guard(ClockExpr::Constraint(k(1), k(0), variable, false, IntervalSet{{1, 1}}, IntervalSet(), -10, 10,
                                          IntervalSet()));
    // With v = 2 and x1 = 3 the guard 3 <= 2 fails.
    DiscreteState state = model_testing::makeDiscrete({2});
    TestClocks clocks({0.0, 3.0});
    EvaluationContext context(&state, &clocks);
    EXPECT_EQ(guard.evaluate(context), 0);
    // The context points at this state, so the change is seen by the next evaluation: 3 <= 3
    // holds. The same guard object is reused on purpose, since raw constraints kept from the first
    // evaluation would still answer 0.
    state.intValues[0] = 3;
    EXPECT_EQ(guard.evaluate(context), 1);
}

TEST(ClockExpressionsTest, PackedBoundArithmeticIsDefinedForExtremeBounds)
{
    // The packed bound 2 * b + 1 of a bound no zone admits wraps (defined) instead of overflowing.
    auto guard = clockExpr({constraint(1, 0, INT32_MAX, false)});
    RecordingClocks clocks({0.0, 1.0});
    EvaluationContext context(nullptr, &clocks);
    // The answer is not asserted, only the constraint handed on.
    guard->evaluate(context);
    ASSERT_EQ(clocks.calls.size(), 1u);
    // 2 * 2147483647 + 1 is 0xffffffff in unsigned arithmetic, which reads as -1 in an int32.
    EXPECT_EQ(clocks.calls[0][0].bound, static_cast<int32_t>(0xffffffffu));

    auto sum = std::make_shared<SumExpr>();
    // INT32_MAX + 1 wraps to INT32_MIN, the defined result expected of the sum.
    sum->add(k(INT32_MAX));
    sum->add(k(1));
    EXPECT_EQ(sum->evaluate(context), INT32_MIN);
}

TEST(ClockExpressionsTest, SimpleAndDoubleConstraints)
{
    RecordingClocks clocks({0.0, 2.5, 1.0});
    EvaluationContext context(nullptr, &clocks);
    // Packed 5 is 2 * 2 + 1, and x1 = 2.5 exceeds 2. The next bound, 7 = 2 * 3 + 1, admits it.
    SimpleConstraintExpr le(1, 0, 5);  // x1 <= 2
    EXPECT_EQ(le.evaluate(context), 0);
    SimpleConstraintExpr le3(1, 0, 7);  // x1 <= 3
    EXPECT_EQ(le3.evaluate(context), 1);
    // The packed bound must arrive unchanged, since this class takes it already packed.
    const std::vector<dbm::clock_constraint_t> one{{1, 0, 7}};
    EXPECT_EQ(clocks.calls.back(), one);

    // x1 - x2 = 1.5 against the double bound -2.0, used negated (2.0) or as it is.
    auto bound = std::make_shared<DoubleConstant>(-2.0);
    // The flag flips the sign of the value at evaluation: -(-2.0) = 2.0, and 1.5 < 2.0 holds.
    // Without the flag 1.5 < -2.0 fails.
    DoubleClockExpr negatedBound(k(1), k(2), bound, true, true);  // x1 - x2 < 2.0
    EXPECT_EQ(negatedBound.evaluate(context), 1);
    DoubleClockExpr plain(k(1), k(2), bound, true, false);  // x1 - x2 < -2.0
    EXPECT_EQ(plain.evaluate(context), 0);
    // A double bound has to go through the double entry point, as packing it into an integer would
    // lose its fraction.
    EXPECT_EQ(clocks.log.back(), "tightenDouble");
}

TEST(ClockExpressionsTest, AndOrOrderOnConcreteValuations)
{
    std::vector<std::string> log;
    TestClocks clocks({0.0});
    EvaluationContext context(nullptr, &clocks);
    auto f = std::make_shared<Logged>("f", 0, log);
    auto t = std::make_shared<Logged>("t", 1, log);
    // x0 - x0 <= 0 holds at any valuation. It is a clock constraint and thus not trivial, which
    // the operand order test below needs.
    auto clockTrue = std::make_shared<SimpleConstraintExpr>(0, 0, 1);

    EXPECT_EQ(AndExpr(f, t).evaluate(context), 0);
    EXPECT_EQ(log, std::vector<std::string>{"f"});  // rhs not evaluated
    log.clear();
    EXPECT_EQ(OrExpr(t, f).evaluate(context), 1);
    EXPECT_EQ(log, std::vector<std::string>{"t"});
    log.clear();
    // A trivial right operand goes first when the left one is not trivial.
    EXPECT_EQ(OrExpr(clockTrue, f).evaluate(context), 1);
    // The log proves the order: had the left operand gone first, its success would have ended the
    // disjunction with nothing logged. The result 1 then comes from the clock constraint.
    EXPECT_EQ(log, std::vector<std::string>{"f"});
    log.clear();
    EXPECT_EQ(OrExpr(f, f).evaluate(context), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"f", "f"}));
}

TEST(ClockExpressionsTest, SupAndInfOnConcreteValues)
{
    struct Case
    {
        // The value is rounded outwards to integers and packed as <=. For 2.5 the supremum is 2 *
        // 3 + 1 = 7 and the infimum 2 * 2 + 1 = 5, while a whole value such as 3.0 gives 7 for
        // both.
        double value;
        int32_t sup, inf;
    } cases[] = {{2.5, 7, 5}, {3.0, 7, 7}, {0.0, 1, 1}, {0.25, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TestClocks clocks({0.0, c.value});
        EvaluationContext context(nullptr, &clocks);
        EXPECT_EQ(ClockSupExpr(k(1), IntervalSet{{1, 1}}).evaluate(context), c.sup);
        EXPECT_EQ(ClockInfExpr(k(1), IntervalSet{{1, 1}}).evaluate(context), c.inf);
    }
}

TEST(ClockExpressionsTest, SumEvaluatesNewestFirst)
{
    std::vector<std::string> log;
    auto sum = std::make_shared<SumExpr>();
    sum->add(std::make_shared<Logged>("a", 3, log));
    sum->add(std::make_shared<Logged>("b", 4, log));
    EvaluationContext context;
    EXPECT_EQ(sum->evaluate(context), 7);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
    // An empty sum yields the neutral value 0.
    EXPECT_EQ(SumExpr().evaluate(context), 0);
}

TEST(ClockExpressionsTest, ValueClockExprRefusesOtherContexts)
{
    ValueClockExpr value(std::make_shared<SimpleConstraintExpr>(0, 0, 1));
    TestClocks clocks({0.0});
    EvaluationContext context(nullptr, &clocks);
    try {
        value.evaluate(context);
        // Reached only if evaluate returns normally; FAIL records the failure and leaves the test
        // without throwing, so the handler below is not entered by it.
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), kValueClockExprContextText);
    }
}

/** A concrete context that observes the terms, as the simulators' dynamic context does. */
class ObservingContext : public EvaluationContext, public DynamicTermObserver
{
public:
    using EvaluationContext::EvaluationContext;
    // Both hooks write to one log, so the test can check that the reset comes before the recorded
    // change.
    void resetInterval() override { log.push_back("reset"); }
    void recordChange() override { log.push_back("record"); }
    std::vector<std::string> log;
};

TEST(ClockExpressionsTest, ValueClockExprLeavesItsValueAsDouble)
{
    TestClocks clocks({0.0, 1.0});
    ObservingContext context(nullptr, &clocks);
    ValueClockExpr value(std::make_shared<SimpleConstraintExpr>(1, 0, 3));  // x1 <= 1
    EXPECT_EQ(value.evaluate(context), 1);
    EXPECT_EQ(context.doubleResult, 1.0);
    // Compared before the second evaluation, while the log holds the entries of one evaluation
    // only.
    EXPECT_EQ(context.log, (std::vector<std::string>{"reset", "record"}));
    ValueClockExpr negated(std::make_shared<SimpleConstraintExpr>(1, 0, 1));  // x1 <= 0
    EXPECT_EQ(negated.evaluate(context), 0);
    // The same context is reused, so the 1.0 left by the first evaluation must have been
    // overwritten.
    EXPECT_EQ(context.doubleResult, 0.0);
}

// ---- symbolic evaluation ---------------------------------------------------------

/** A System with the normal clocks 0 (reference), 1 and 2, and a symbolic state
 * whose zone is the box 0 <= x1, x2 <= 6. */
struct ZoneFixture
{
    // Declared before the state, which is built from a raw pointer to it. Members are destroyed in
    // reverse order, so the state goes first.
    std::shared_ptr<System> system = std::make_shared<System>();
    std::unique_ptr<SymbolicState> state;

    ZoneFixture()
    {
        // The order of these calls fixes the clock indices that the tests use: the reference clock
        // must come first, then x as 1 and y as 2.
        system->addClock("t0", false, false, 0.0);
        system->addClock("x", false, false, 0.0);
        system->addClock("y", false, false, 0.0);
        state = std::make_unique<SymbolicState>(system.get());
        // A new federation of dimension 3 is empty, and constraining it would leave it empty. It
        // has to be made universal before the box is cut out.
        state->zone = dbm::fed_t(3);
        state->zone.setUniversal();
        state->zone.constrain(1, 0, dbm::boundLe(6));
        state->zone.constrain(2, 0, dbm::boundLe(6));
    }
};

class ZoneContext : public EvaluationContext
{
public:
    // One object serves as both discrete state and clock valuation, and getSymbolicState returns
    // it as well, so narrowing is visible in the fixture's zone.
    explicit ZoneContext(SymbolicState& state): EvaluationContext(&state, &state), state(state) {}
    SymbolicState* getSymbolicState() override { return &state; }
    SymbolicState& state;
};

/** Checks the federation point-wise on a half-integer grid over [0, 7]^2. */
void expectZone(const dbm::fed_t& zone, const std::function<bool(double, double)>& member)
{
    // Steps of one half tell strict from weak integer bounds: 2.5 lies in x < 3 but not in x <= 2.
    // Running up to 7 also catches a zone that spills over the box edge at 6.
    for (int a = 0; a <= 14; ++a)
        for (int b = 0; b <= 14; ++b) {
            const double p[3] = {0.0, a / 2.0, b / 2.0};
            // The box is applied here, so a member predicate needs to state only the formula under
            // test.
            const bool inBox = p[1] <= 6 && p[2] <= 6;
            EXPECT_EQ(zone.containsPoint(p, 3), inBox && member(p[1], p[2])) << "x=" << p[1] << " y=" << p[2];
        }
}

TEST(ClockExpressionsTest, OrExprOnZonesUnitesTheNarrowedBranches)
{
    auto xLe2 = clockExpr({constraint(1, 0, 2, false)});
    // A lower bound is written from the reference clock: x0 - x2 < -4 means y > 4.
    auto yGt4 = clockExpr({constraint(0, 2, -4, true)});
    // x > 9 cannot be met inside the box, so this branch comes out empty, as does y < 0 below.
    auto xGt9 = clockExpr({constraint(0, 1, -9, true)});
    auto yLt0 = clockExpr({constraint(2, 0, 0, true)});
    struct Case
    {
        const char* name;
        std::shared_ptr<Expression> lhs, rhs;
        int32_t result;
        std::function<bool(double, double)> member;
    } cases[] = {
        {"both", xLe2, yGt4, 1, [](double x, double y) { return x <= 2 || y > 4; }},
        {"right only", xGt9, yGt4, 1, [](double, double y) { return y > 4; }},
        {"left only", xLe2, xGt9, 1, [](double x, double) { return x <= 2; }},
        {"neither", xGt9, yLt0, 0, [](double, double) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Evaluation narrows the zone in place, so each case needs a fresh box.
        ZoneFixture f;
        ZoneContext context(*f.state);
        OrExpr expr(c.lhs, c.rhs);
        EXPECT_EQ(expr.evaluate(context) != 0, c.result != 0);
        // The case with an empty left branch shows that the right one starts from the unnarrowed
        // box; starting from the left result, it would be empty too.
        expectZone(f.state->zone, c.member);
    }
}

TEST(ClockExpressionsTest, OrExprWithTrivialLeftLeavesTheZone)
{
    ZoneFixture f;
    ZoneContext context(*f.state);
    auto before = f.state->zone;
    std::vector<std::string> log;
    // The right operand would cut the box to x <= 2, so an unchanged zone shows that the true left
    // operand ended the evaluation.
    OrExpr expr(std::make_shared<Logged>("t", 1, log), clockExpr({constraint(1, 0, 2, false)}));
    EXPECT_EQ(expr.evaluate(context), 1);
    EXPECT_EQ(log, std::vector<std::string>{"t"});
    expectZone(f.state->zone, [](double, double) { return true; });
}

TEST(ClockExpressionsTest, AndExprComposesNarrowings)
{
    ZoneFixture f;
    ZoneContext context(*f.state);
    // The second constraint, x - y < 0, must narrow what the first one left, so the result is an
    // intersection.
    AndExpr expr(clockExpr({constraint(1, 0, 2, false)}), std::make_shared<SimpleConstraintExpr>(1, 2, dbm::boundLt(0)));
    EXPECT_EQ(expr.evaluate(context), 1);
    expectZone(f.state->zone, [](double x, double y) { return x <= 2 && x < y; });
}

TEST(ClockExpressionsTest, SupAndInfOnZones)
{
    ZoneFixture f;
    ZoneContext context(*f.state);
    // 1 < x <= 4 (and y anything in the box).
    f.state->zone.constrain(1, 0, dbm::boundLe(4));
    // x0 - x1 < -1 is x > 1. The infimum below reports it with the sign turned back, as a strict
    // bound of 1.
    f.state->zone.constrain(0, 1, dbm::boundLt(-1));
    EXPECT_EQ(ClockSupExpr(k(1), IntervalSet{{1, 1}}).evaluate(context), dbm::boundLe(4));
    EXPECT_EQ(ClockInfExpr(k(1), IntervalSet{{1, 1}}).evaluate(context), dbm::boundLt(1));
    f.state->zone = dbm::fed_t(3);  // empty
    // INT32_MIN marks an empty valuation for both queries, where no supremum or infimum exists.
    EXPECT_EQ(ClockSupExpr(k(1), IntervalSet{}).evaluate(context), INT32_MIN);
    EXPECT_EQ(ClockInfExpr(k(1), IntervalSet{}).evaluate(context), INT32_MIN);
}

/** Answers every constraint true without recording anything. */
class QuietClocks : public ContinuousState
{
public:
    // True for a non-empty call, without storing anything: a double that recorded its calls would
    // allocate and spoil the count.
    bool tighten(const dbm::clock_constraint_t*, size_t count) override { return count != 0; }
    bool tightenDouble(int32_t, int32_t, bool, const QOVA::position_t*, double) override { return true; }
    bool satisfies(int32_t, int32_t, dbm::packed_bound_t) override { return true; }
    bool satisfiesDouble(int32_t, int32_t, bool, double) override { return true; }
    void setClock(int32_t, int32_t) override {}
    void copyClock(int32_t, int32_t) override {}
    void setClockDouble(int32_t, const QOVA::position_t*, double) override {}
    double getClock(int32_t, const QOVA::position_t*) override { return 0.0; }
};

TEST(ClockExpressionsTest, SteadyStateEvaluationAllocatesNothing)
{
    auto guard = clockExpr({constraint(1, 0, 5, false), constraint(0, 2, -3, true), constraint(1, 2, 2, false)});
    QuietClocks clocks;
    EvaluationContext context(nullptr, &clocks);
    guard->evaluate(context);  // installs the strategy
    // Counting starts after the first evaluation, so whatever that one allocates once is excluded
    // and only repeated evaluations are measured.
    model_testing::CountAllocations count;
    for (int n = 0; n < 100; ++n)
        guard->evaluate(context);
    EXPECT_EQ(count.count(), 0u);
}

}  // namespace
