// Negation and conjunction of clock formulas.
#include "base/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/test_contexts.h"
#include "model/state/evaluation_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using model_testing::TestClocks;

// An index and a bound are both held as expressions, so the same helper makes either: formulaK(0)
// as an index means the reference clock, as a bound the number 0.
std::shared_ptr<Expression> formulaK(int32_t v) { return std::make_shared<Constant>(v); }

ClockExpr::Constraint formulaConstraint(int32_t i, int32_t j, int32_t b, bool strict, int32_t lo, int32_t hi)
{
    IntervalSet is, js, reads;
    // Clock 0 is the constant reference, not a running clock, so it is kept out of both clock
    // sets. The constraint 1 - 0 therefore has {1} on the i side and an empty set on the j side.
    if (i != 0)
        is.insert(i);
    if (j != 0)
        js.insert(j);
    // The marker depends on i alone, so a test can tell whether reads are carried over untouched:
    // i = 1 gives 41, which must still be there after negation has swapped i and j.
    reads.insert(40 + i);
    return ClockExpr::Constraint(formulaK(i), formulaK(j), formulaK(b), strict, is, js, lo, hi, reads);
}

ClockExpr::Constraint formulaConstraint(int32_t i, int32_t j, int32_t b, bool strict)
{
    // A constant bound has one possible value, so both ends of its range are b.
    return formulaConstraint(i, j, b, strict, b, b);
}

std::shared_ptr<ClockExpr> formulaClockExpr(std::vector<ClockExpr::Constraint> cs)
{
    return std::make_shared<ClockExpr>(std::move(cs));
}

// Gives null when the node is of another kind, so callers assert on the result before using it.
// The pointer is borrowed and lasts only as long as the shared_ptr it came from.
template <typename T>
T* as(const std::shared_ptr<Expression>& e)
{
    return dynamic_cast<T*>(e.get());
}

// ---- makeAndExpr -------------------------------------------------------------------

TEST(ClockFormulaTest, MakeAndWithNullSides)
{
    auto e = formulaClockExpr({formulaConstraint(1, 0, 5, false)});
    // A null side means no constraint. The comparisons are of pointers, so the other operand has
    // to come back itself and not inside a new node.
    EXPECT_EQ(makeAndExpr(nullptr, e), e);
    EXPECT_EQ(makeAndExpr(e, nullptr), e);
    EXPECT_EQ(makeAndExpr(nullptr, nullptr), nullptr);
}

TEST(ClockFormulaTest, MakeAndMergesClockExprsInOrder)
{
    // The bounds run 1, 2 on the left and 3, 4, 5 on the right, so constraint n of the merged list
    // must have bound n + 1. A swapped or interleaved merge would show at once.
    auto left = formulaClockExpr({formulaConstraint(1, 0, 1, false), formulaConstraint(1, 0, 2, false)});
    auto right = formulaClockExpr({formulaConstraint(2, 0, 3, true), formulaConstraint(2, 0, 4, true), formulaConstraint(2, 0, 5, true)});
    // Only the left operand is given a position, which lets the later check show that the merged
    // node takes its position from that side.
    left->position = QOVA::position_t(3, 9);
    auto merged = makeAndExpr(left, right);
    auto* clock = as<ClockExpr>(merged);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(clock->getConstraints().size(), 5u);
    for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ(static_cast<Constant&>(*clock->getConstraints()[n].bound).getValue(), static_cast<int32_t>(n + 1));
    EXPECT_EQ(merged->position, left->position);
    // Merging must copy the constraints: both operands may be shared with other formulas, so
    // neither list may shrink or grow.
    EXPECT_EQ(left->getConstraints().size(), 2u);
    EXPECT_EQ(right->getConstraints().size(), 3u);
    EXPECT_EQ(merged->toString(), "(1 - 0 <= 1) && (1 - 0 <= 2) && (2 - 0 < 3) && (2 - 0 < 4) && (2 - 0 < 5)");
}

TEST(ClockFormulaTest, MakeAndOfOtherKindsIsAnAndExpr)
{
    auto clock = formulaClockExpr({formulaConstraint(1, 0, 5, false)});
    // A DoubleClockExpr has no constraint list to join, so the result falls back to an AndExpr
    // that keeps both operands by pointer.
    auto dbl = std::make_shared<DoubleClockExpr>(formulaK(1), formulaK(0), formulaK(2), false, false);
    auto result = makeAndExpr(clock, dbl);
    auto* andExpr = as<AndExpr>(result);
    ASSERT_NE(andExpr, nullptr);
    EXPECT_EQ(andExpr->getLhs(), clock);
    EXPECT_EQ(andExpr->getRhs(), dbl);
}

// ---- negation ----------------------------------------------------------------------

TEST(ClockFormulaTest, NegatedSingleConstraint)
{
    // The negation of x1 - x0 <= 5 is x0 - x1 < -5: the indexes swap, strictness flips, and both
    // the bound and its range change sign.
    auto e = formulaClockExpr({formulaConstraint(1, 0, 5, false, 5, 5)});
    auto n = e->negate();
    auto* clock = as<ClockExpr>(n);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(clock->getConstraints().size(), 1u);
    const ClockExpr::Constraint& c = clock->getConstraints()[0];
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.boundRange[0], -5);
    EXPECT_EQ(c.boundRange[1], -5);
    // The clock sets swap along with the indexes, so the empty j set moves to the i side.
    EXPECT_EQ(c.iClocks, IntervalSet());
    EXPECT_EQ(c.jClocks, (IntervalSet{{1, 1}}));
    EXPECT_EQ(c.reads, (IntervalSet{{41, 41}}));
    // The bound is wrapped in a product with -1 and not folded, although it is constant here.
    EXPECT_NE(as<Product>(c.bound), nullptr);
    EXPECT_EQ(n->toString(), "(0 - 1 < (-1) * (5))");
    EXPECT_TRUE(n->convex);
    // Double negation: an equivalent formula, bound wrapped twice, a new object.
    auto back = n->negate();
    EXPECT_NE(back, e);
    EXPECT_EQ(back->toString(), "(1 - 0 <= (-1) * ((-1) * (5)))");
}

TEST(ClockFormulaTest, NegatedConjunctionIsLeftNestedDisjunction)
{
    // By De Morgan, not (A and B and C) becomes ((not A) or (not B)) or (not C). The first two
    // constraints end up in the inner node and the last one alone on the right of the top node.
    auto e = formulaClockExpr({formulaConstraint(1, 0, 1, false), formulaConstraint(2, 0, 2, false), formulaConstraint(1, 2, 3, true)});
    auto n = e->negate();
    auto* top = as<OrExpr>(n);
    ASSERT_NE(top, nullptr);
    // A union of half-spaces is in general not convex, so the flag has to be cleared even though
    // each part is convex.
    EXPECT_FALSE(n->convex);
    auto* inner = as<OrExpr>(top->getLhs());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getLhs()->toString(), "(0 - 1 < (-1) * (1))");
    EXPECT_EQ(inner->getRhs()->toString(), "(0 - 2 < (-1) * (2))");
    // The third constraint is strict, so its negation is not: x1 - x2 < 3 turns into x2 - x1 <=
    // -3.
    EXPECT_EQ(top->getRhs()->toString(), "(2 - 1 <= (-1) * (3))");
}

TEST(ClockFormulaTest, NegatedAndIsOrAndNegatedOrMerges)
{
    auto a = formulaClockExpr({formulaConstraint(1, 0, 1, false)});
    auto b = formulaClockExpr({formulaConstraint(2, 0, 2, false)});
    auto negAnd = std::make_shared<AndExpr>(a, b)->negate();
    ASSERT_NE(as<OrExpr>(negAnd), nullptr);
    // Negating the disjunction gives a conjunction of two ClockExprs, which are merged into one
    // constraint list, so no AndExpr is left in the result.
    auto negOr = std::make_shared<OrExpr>(a, b)->negate();
    auto* merged = as<ClockExpr>(negOr);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(negOr->toString(), "(0 - 1 < (-1) * (1)) && (0 - 2 < (-1) * (2))");
}

TEST(ClockFormulaTest, NegatedSimpleAndDoubleConstraints)
{
    // The packed bound 11 is 2 * 5 + 1, where the low bit 1 means non-strict: x1 - x0 <= 5. Its
    // negation x0 - x1 < -5 is packed as 2 * -5 + 0 = -10.
    auto simple = std::make_shared<SimpleConstraintExpr>(1, 0, 11)->negate();
    auto* s = as<SimpleConstraintExpr>(simple);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getI(), 0);
    EXPECT_EQ(s->getJ(), 1);
    EXPECT_EQ(s->getBound(), -10);

    auto bound = formulaK(7);
    // This kind keeps the very same bound object and records the sign in a flag, unlike ClockExpr,
    // which wraps the bound in a product. Strict 1 - 2 < 7 becomes non-strict 2 - 1 <= -7.
    auto dbl = std::make_shared<DoubleClockExpr>(formulaK(1), formulaK(2), bound, true, false)->negate();
    auto* d = as<DoubleClockExpr>(dbl);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getBound(), bound);
    EXPECT_FALSE(d->isStrict());
    EXPECT_TRUE(d->isNegated());
    EXPECT_EQ(dbl->toString(), "2 - 1 <= -7");

    // The wrapper stays outermost after negation and still holds a SimpleConstraintExpr. All three
    // flags must be false on the new node.
    auto value = std::make_shared<ValueClockExpr>(std::make_shared<SimpleConstraintExpr>(1, 0, 11))->negate();
    auto* v = as<ValueClockExpr>(value);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(value->trivial || value->convex || value->clockDependent);
    EXPECT_NE(as<SimpleConstraintExpr>(v->getInner()), nullptr);
}

TEST(ClockFormulaTest, UnnegatableKindsThrow)
{
    struct Case
    {
        std::shared_ptr<Expression> expr;
        const char* text;
    } cases[] = {
        {std::make_shared<SumExpr>(), "SumExpr cannot be negated."},
        {std::make_shared<ClockSupExpr>(formulaK(1), IntervalSet{}), "ClockSupExpr cannot be negated."},
        {std::make_shared<ClockInfExpr>(formulaK(1), IntervalSet{}), "ClockSupExpr cannot be negated."},
        {std::make_shared<AndExpr>(formulaK(1), std::make_shared<SumExpr>()), "SumExpr cannot be negated."},
    };
    for (const auto& c : cases) {
        try {
            c.expr->negate();
            // Reached only when negate returns normally. It records the failure without throwing,
            // so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// ---- negation point-wise on a grid -------------------------------------------------

/** A random formula over clocks 1 and 2: a tree of ClockExpr (1 to 3
 * constraints), SimpleConstraintExpr, AndExpr and OrExpr nodes. */
std::shared_ptr<Expression> randomFormula(std::mt19937& rng, int depth)
{
    // At depth 0 only kinds 0 and 1 can be drawn. Both are leaves, which is what ends the
    // recursion.
    std::uniform_int_distribution<int> kind(0, depth > 0 ? 3 : 1);
    std::uniform_int_distribution<int> clock(0, 2);
    std::uniform_int_distribution<int> bound(-3, 3);
    std::uniform_int_distribution<int> coin(0, 1);
    auto randomConstraint = [&] {
        int i = clock(rng), j = clock(rng);
        // Keeps the two clocks distinct by taking the next one modulo 3, so i = j = 2 becomes the
        // pair 2, 0.
        if (i == j)
            j = (i + 1) % 3;
        const int b = bound(rng);
        return formulaConstraint(i, j, b, coin(rng) == 1);
    };
    switch (kind(rng)) {
    case 0: {
        std::vector<ClockExpr::Constraint> cs;
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int m = 0; m < n; ++m)
            cs.push_back(randomConstraint());
        return formulaClockExpr(std::move(cs));
    }
    case 1: {
        int i = clock(rng), j = clock(rng);
        if (i == j)
            j = (i + 1) % 3;
        return std::make_shared<SimpleConstraintExpr>(i, j, dbm::makeBound(bound(rng), coin(rng) == 1));
    }
    case 2:
        // Two ClockExpr operands come back merged into one ClockExpr, so this case does not always
        // yield an AndExpr node.
        return makeAndExpr(randomFormula(rng, depth - 1), randomFormula(rng, depth - 1));
    default:
        return std::make_shared<OrExpr>(randomFormula(rng, depth - 1), randomFormula(rng, depth - 1));
    }
}

/** Truth of a formula at a point, by direct reading of the tree (independent of evaluate). */
bool holdsAt(const Expression& e, const std::vector<double>& v, EvaluationContext& context)
{
    // Slot 0 of v is the reference clock and must be 0.0, so that difference(1, 0) is the plain
    // value of clock 1.
    auto difference = [&](int i, int j) { return v[static_cast<size_t>(i)] - v[static_cast<size_t>(j)]; };
    if (const auto* c = dynamic_cast<const ClockExpr*>(&e)) {
        for (const auto& k : c->getConstraints()) {
            const double d = difference(k.i->evaluate(context), k.j->evaluate(context));
            const double b = k.bound->evaluate(context);
            if (!(k.strict ? d < b : d <= b))
                return false;
        }
        return true;
    }
    if (const auto* s = dynamic_cast<const SimpleConstraintExpr*>(&e)) {
        const double d = difference(s->getI(), s->getJ());
        // The shift rounds down, which recovers the constant for negative bounds too: both -10
        // (strict) and -9 (non-strict) give -5.
        const double b = s->getBound() >> 1;
        return (s->getBound() & 1) != 0 ? d <= b : d < b;
    }
    if (const auto* a = dynamic_cast<const AndExpr*>(&e))
        return holdsAt(*a->getLhs(), v, context) && holdsAt(*a->getRhs(), v, context);
    // The reference cast throws std::bad_cast for any other node kind, so a kind added to
    // randomFormula needs a branch here as well.
    const auto& o = dynamic_cast<const OrExpr&>(e);
    return holdsAt(*o.getLhs(), v, context) || holdsAt(*o.getRhs(), v, context);
}

TEST(ClockFormulaTest, NegationIsTheComplementOnAGrid)
{
    // The fixed seed lets a failing round be repeated; the trace below prints its number and
    // formula.
    std::mt19937 rng(1414);
    for (int round = 0; round < 200; ++round) {
        auto formula = randomFormula(rng, 2);
        auto negation = formula->negate();
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << formula->toString());
        for (int a = 0; a <= 10; ++a)
            for (int b = 0; b <= 10; ++b) {
                // Both clocks run from 0 to 5 in steps of 0.5. Bounds are integers from -3 to 3,
                // so whole points land exactly on them, where strict and non-strict differ, and
                // half points fall between them.
                const std::vector<double> v{0.0, a / 2.0, b / 2.0};
                TestClocks clocks(v);
                EvaluationContext context(nullptr, &clocks);
                const bool truth = holdsAt(*formula, v, context);
                // The formula's own evaluation is compared with the direct reading first, so a
                // mismatch in evaluate can be told apart from one in negate.
                EXPECT_EQ(formula->evaluate(context) != 0, truth) << "x=" << v[1] << " y=" << v[2];
                EXPECT_EQ(negation->evaluate(context) != 0, !truth) << "x=" << v[1] << " y=" << v[2];
            }
    }
}

}  // namespace
