/*
 * Checks how constraints become per-clock lower and upper bounds plus a set of diagonal
 * constraints. Each test builds its own ExtrapolationInfo, feeds it by direct raises, by merging
 * or by letting an expression or system accept it as a visitor, and then compares the public
 * collections with literal values. Both maps start as 0 -> 0, so every full expected map contains
 * that pair. Clocks are plain indices here, except in the last test, which walks a small
 * two-process system.
 */
#include "model/analysis/extrapolation_info.h"

#include "model/expr/clock_expressions.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace
{
using Bounds = std::map<unsigned int, int>;
using test_systems::constant;
constexpr int kInf = ExtrapolationInfo::kInfiniteBound;

// Passing true for strict gives "<", false gives "<=".
dbm::clock_constraint_t diff(uint32_t i, uint32_t j, int32_t v, bool strict)
{
    return {i, j, dbm::makeBound(v, strict)};
}

/** x_i - x_j (< or <=) bound over clock index sets, bound ranging over [lo, hi]. */
std::shared_ptr<ClockExpr> ranged(IntervalSet is, IntervalSet js, int lo, int hi, bool strict)
{
    // An empty set stands for the reference clock 0. Otherwise the low end of the first interval
    // serves as the index expression, while the full set travels separately.
    const int32_t i = is.empty() ? 0 : is.getIntervals().front().lo;
    const int32_t j = js.empty() ? 0 : js.getIntervals().front().lo;
    // The bound expression is just lo; the range lo..hi is what tells the visitor how far the
    // bound can move.
    return std::make_shared<ClockExpr>(
        ClockExpr::Constraint(constant(i), constant(j), constant(lo), strict, is, js, lo, hi, IntervalSet()));
}

std::string text(const ExtrapolationInfo& info)
{
    std::ostringstream out;
    out << info;
    return out.str();
}

TEST(ExtrapolationInfoTest, FreshValuePrints)
{
    ExtrapolationInfo info;
    // Each entry is followed by a space, even the last before the newline, so the strings must
    // match to the character.
    EXPECT_EQ(text(info), "Maximum lower bounds: (0,0) \nMaximum upper bounds: (0,0) \nDifference constraints: \n");
    info.raiseLower(3, 4);
    // Inserting straight into the set bypasses addConstraint, so no bound of clock 1 or 2 is
    // raised and the two bound lines gain only (3,4).
    info.differences.insert(diff(1, 2, 4, true));
    EXPECT_EQ(text(info),
              "Maximum lower bounds: (0,0) (3,4) \nMaximum upper bounds: (0,0) \nDifference constraints: x1-x2<4 \n");
}

TEST(ExtrapolationInfoTest, RaisingBounds)
{
    ExtrapolationInfo info;
    EXPECT_TRUE(info.raiseUpper(3, 5));
    EXPECT_FALSE(info.raiseUpper(3, 4));
    EXPECT_EQ(info.upperBounds.at(3), 5);
    // This is one below kLeastBound, so no entry may appear; the value two lines further on equals
    // kLeastBound and is the smallest that gets inserted.
    EXPECT_FALSE(info.raiseLower(7, -1073741823));
    EXPECT_EQ(info.lowerBounds.count(7), 0u);
    EXPECT_TRUE(info.raiseLower(7, -1073741822));
    EXPECT_EQ(info.lowerBounds.at(7), -1073741822);
}

TEST(ExtrapolationInfoTest, SimpleConstraints)
{
    // Rows give x_i - x_j with a packed bound. A single-clock row fills one map: 0 - x < -3 means
    // x > 3, so the lower bound becomes 3. A diagonal raises both maps for x_i when its constant
    // is positive, for x_j when negative (-2 gives clock 2 the value 2), and for both clocks when
    // it is zero.
    struct Case
    {
        const char* name;
        int32_t i, j;
        dbm::packed_bound_t b;
        Bounds lower, upper;
        size_t differences;
    } cases[] = {
        {"x <= 10", 1, 0, dbm::boundLe(10), {{0, 0}}, {{0, 0}, {1, 10}}, 0},
        {"x > 3", 0, 1, dbm::boundLt(-3), {{0, 0}, {1, 3}}, {{0, 0}}, 0},
        {"x >= 0 (bound 1 is positive)", 0, 1, dbm::boundLe(0), {{0, 0}}, {{0, 0}}, 0},
        {"x - x", 1, 1, dbm::boundLe(3), {{0, 0}}, {{0, 0}}, 0},
        {"x - y < 4", 1, 2, dbm::boundLt(4), {{0, 0}, {1, 4}}, {{0, 0}, {1, 4}}, 1},
        {"x - y <= -2", 1, 2, dbm::boundLe(-2), {{0, 0}, {2, 2}}, {{0, 0}, {2, 2}}, 1},
        {"x - y <= 0", 1, 2, dbm::boundLe(0), {{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {1, 0}, {2, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtrapolationInfo info;
        std::make_shared<SimpleConstraintExpr>(c.i, c.j, c.b)->accept(info);
        EXPECT_EQ(info.lowerBounds, c.lower);
        EXPECT_EQ(info.upperBounds, c.upper);
        EXPECT_EQ(info.differences.size(), c.differences);
    }
}

TEST(ExtrapolationInfoTest, ClockExprBounds)
{
    // x <= 10 (clock 1); x > 3; x - y < 4 with the bound fixed.
    ExtrapolationInfo info;
    ranged(IntervalSet{{1, 1}}, {}, 10, 10, false)->accept(info);
    EXPECT_EQ(info.upperBounds, (Bounds{{0, 0}, {1, 10}}));
    EXPECT_EQ(info.lowerBounds, (Bounds{{0, 0}}));

    ExtrapolationInfo lower;
    // With an empty first set this reads 0 - x < -3, that is x > 3, and the sign is dropped when
    // the lower bound is stored.
    ranged({}, IntervalSet{{1, 1}}, -3, -3, true)->accept(lower);
    EXPECT_EQ(lower.lowerBounds, (Bounds{{0, 0}, {1, 3}}));

    ExtrapolationInfo diagonal;
    // The positive constant 4 raises only clock 1, in both maps; clock 2 gets no entry, although
    // it takes part in the difference.
    ranged(IntervalSet{{1, 1}}, IntervalSet{{2, 2}}, 4, 4, true)->accept(diagonal);
    EXPECT_EQ(diagonal.lowerBounds, (Bounds{{0, 0}, {1, 4}}));
    EXPECT_EQ(diagonal.upperBounds, (Bounds{{0, 0}, {1, 4}}));
    ASSERT_EQ(diagonal.differences.size(), 1u);
    EXPECT_EQ(*diagonal.differences.begin(), diff(1, 2, 4, true));
}

TEST(ExtrapolationInfoTest, SmallBoundRangesListEveryBound)
{
    // x - y <= b, b in 0..2: three constraints on each side of the pair.
    ExtrapolationInfo info;
    // Each bound b also contributes its negation: x - y <= 2 fails exactly when y - x < -2, which
    // gives the strict constraints with swapped indices below.
    ranged(IntervalSet{{1, 1}}, IntervalSet{{2, 2}}, 0, 2, false)->accept(info);
    const std::set<dbm::clock_constraint_t, ClockConstraintLess> expected{
        diff(1, 2, 0, false), diff(1, 2, 1, false), diff(1, 2, 2, false),
        diff(2, 1, 0, true),  diff(2, 1, -1, true), diff(2, 1, -2, true),
    };
    EXPECT_EQ(info.differences, expected);
    EXPECT_EQ(info.upperBounds.at(1), 2);
    EXPECT_EQ(info.lowerBounds.at(1), 2);
    EXPECT_EQ(info.upperBounds.count(2), 0u);  // lo = 0, not strict
}

TEST(ExtrapolationInfoTest, WideBoundRangesKeepTheClocksExact)
{
    // A bound ranging over -10^9 .. 10^9 is not expanded integer by integer:
    // the clocks of the constraint are never extrapolated instead.
    ExtrapolationInfo info;
    ranged(IntervalSet{{1, 2}}, IntervalSet{{3, 3}}, -1000000000, 1000000000, false)->accept(info);
    EXPECT_TRUE(info.differences.empty());
    // Both clocks of the first set and the one of the second must become infinite, since any pair
    // of them may be meant by the constraint.
    for (unsigned int c : {1u, 2u, 3u}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(info.lowerBounds.at(c), kInf);
        EXPECT_EQ(info.upperBounds.at(c), kInf);
    }
    // One bound less than the limit is still listed.
    ExtrapolationInfo narrow;
    // The range 0..1023 holds 1024 values, exactly kMaxEnumeratedBounds, and each value gives two
    // constraints, 2048 in total.
    ranged(IntervalSet{{1, 1}}, IntervalSet{{2, 2}}, 0, ExtrapolationInfo::kMaxEnumeratedBounds - 1, false)
        ->accept(narrow);
    EXPECT_EQ(narrow.differences.size(), 2u * static_cast<size_t>(ExtrapolationInfo::kMaxEnumeratedBounds));
}

TEST(ExtrapolationInfoTest, MergeExceptExcludesBoundsNotDifferences)
{
    ExtrapolationInfo other;
    other.raiseUpper(2, 9);
    other.raiseLower(2, 1);
    other.raiseUpper(3, 4);
    other.differences.insert(diff(2, 3, 1, true));
    ExtrapolationInfo info;
    // Clock 2 is excluded, so its bounds 9 and 1 stay out, yet the difference that names it is
    // still taken over.
    EXPECT_TRUE(info.mergeExcept(other, IntervalSet{{2, 2}}));
    EXPECT_EQ(info.upperBounds, (Bounds{{0, 0}, {3, 4}}));
    EXPECT_EQ(info.lowerBounds, (Bounds{{0, 0}}));
    EXPECT_EQ(info.differences.size(), 1u);
    // Repeating the merge adds nothing, and the false result is what lets a fixpoint loop stop.
    EXPECT_FALSE(info.mergeExcept(other, IntervalSet{{2, 2}}));
    // Without the exclusion the bounds of clock 2 arrive now, so this reports a change once more.
    EXPECT_TRUE(info.merge(other));
    EXPECT_FALSE(info.merge(other));
    EXPECT_EQ(info, other);
    EXPECT_FALSE(info != other);
}

TEST(ExtrapolationInfoTest, TransferThroughClockCopies)
{
    ExtrapolationInfo other;
    other.raiseUpper(1, 10);
    other.differences.insert(diff(1, 3, 2, true));
    // Clock 1 is written from clock 2, so its bound 10 and its place in the difference pass to
    // clock 2; clock 3 is not written and keeps its place.
    const ExtrapolationInfo moved(other, IntervalSet{{1, 1}}, IntervalSet{{2, 2}});
    EXPECT_EQ(moved.upperBounds, (Bounds{{0, 0}, {2, 10}}));
    EXPECT_EQ(moved.differences, (std::set<dbm::clock_constraint_t, ClockConstraintLess>{diff(2, 3, 2, true)}));
    // With no clock read, even the unwritten clock 3 leaves no trace, and the result equals a
    // fresh value.
    EXPECT_EQ(ExtrapolationInfo(other, IntervalSet{{1, 1}}, IntervalSet()), ExtrapolationInfo());

    // Both ends written: every ordered pair of distinct readers.
    ExtrapolationInfo pair;
    pair.differences.insert(diff(1, 3, 5, false));
    // Readers 4 and 5 can each replace either end; the pairs (4,4) and (5,5) are left out because
    // a difference needs two distinct clocks.
    const ExtrapolationInfo both(pair, IntervalSet{{1, 1}, {3, 3}}, IntervalSet{{4, 5}});
    EXPECT_EQ(both.differences, (std::set<dbm::clock_constraint_t, ClockConstraintLess>{diff(4, 5, 5, false),
                                                                                         diff(5, 4, 5, false)}));
}

TEST(ExtrapolationInfoTest, SupremumQueriesDoNotLowerExistingBounds)
{
    ExtrapolationInfo info;
    std::make_shared<SimpleConstraintExpr>(4, 0, dbm::boundLe(7))->accept(info);
    ClockSupExpr sup(constant(4), IntervalSet{{4, 5}});
    // The upper bound 7 of clock 4 survives the query, while bounds that were still absent become
    // infinite.
    sup.accept(info);
    EXPECT_EQ(info.upperBounds.at(4), 7);
    EXPECT_EQ(info.lowerBounds.at(4), kInf);
    EXPECT_EQ(info.upperBounds.at(5), kInf);
    ClockInfExpr inf(constant(6), IntervalSet{{6, 6}});
    inf.accept(info);
    EXPECT_EQ(info.lowerBounds.at(6), kInf);
}

TEST(ExtrapolationInfoTest, FormulasAndDoubleBounds)
{
    ExtrapolationInfo info;
    // The raw packed numbers decode as value times two plus one for "<=": 7 is "<= 3", and -4 is
    // "< -2", so the second operand means x2 > 2.
    OrExpr formula(std::make_shared<AndExpr>(constant(1), std::make_shared<SimpleConstraintExpr>(1, 0, 7)),
                   std::make_shared<SimpleConstraintExpr>(0, 2, -4));
    formula.accept(info);
    // A floating-point bound leaves no entry for clock 3 in either map.
    DoubleClockExpr dbl(constant(3), constant(0), std::make_shared<DoubleConstant>(5.5), false, false);
    dbl.accept(info);
    EXPECT_EQ(info.upperBounds, (Bounds{{0, 0}, {1, 3}}));
    EXPECT_EQ(info.lowerBounds, (Bounds{{0, 0}, {2, 2}}));
}

TEST(ExtrapolationInfoTest, VisitingTheSystemCollectsInvariantsAndClockGuards)
{
    test_systems::TwoProcessSystem t;
    t.p->locations[0]->setInvariant(std::make_shared<SimpleConstraintExpr>(1, 0, dbm::boundLe(10)),
                                    QOVA::expression_t());
    // The first argument is the whole guard and the second its clock part; only the latter counts,
    // so clock 2 with its constant 6 must not show up.
    t.pSendA->setGuard(std::make_shared<SimpleConstraintExpr>(0, 2, dbm::boundLe(-6)),
                       std::make_shared<SimpleConstraintExpr>(0, 1, dbm::boundLt(-3)), QOVA::expression_t());
    ExtrapolationInfo info;
    t.system.accept(info);
    EXPECT_EQ(info.upperBounds, (Bounds{{0, 0}, {1, 10}}));
    EXPECT_EQ(info.lowerBounds, (Bounds{{0, 0}, {1, 3}}));  // the whole guard is not visited
}

}  // namespace
