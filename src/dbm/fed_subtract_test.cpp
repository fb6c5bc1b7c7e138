// Federation subtraction, intersection and merge reduction: the worked
// examples, piece order, sharing of untouched members, and the past after a
// subtraction.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/zone_test_util.h"
#include "dbm/grid_oracle.h"

namespace dbm
{
namespace
{
using fixtures::zoneOf;
using fixtures::interval;
using fixtures::box;
using fixtures::listOf;
using fixtures::pointsOf;

/** lo <= x1 <= hi (hi < 0: no upper bound) with the given strictness, dimension 2. */
dbm_t range(int32_t lo, bool loStrict, int32_t hi, bool hiStrict)
{
    if (hi < 0) {
        return zoneOf(2, {{0, 1, makeBound(-lo, loStrict)}});
    }
    return zoneOf(2, {{0, 1, makeBound(-lo, loStrict)}, {1, 0, makeBound(hi, hiStrict)}});
}

TEST(FedSubtract, TrivialCases)
{
    const dbm_t a = interval(1, 4);
    fed_t f(a);
    f.subtractZone(dbm_t(2));
    EXPECT_EQ(f.front().getBlock(), a.getBlock());
    fed_t empty(2);
    empty.subtractZone(a);
    EXPECT_TRUE(empty.isEmpty());

    fed_t self = listOf(2, {interval(0, 1), interval(3, 4)});
    self.subtract(self);
    EXPECT_TRUE(self.isEmpty());
    EXPECT_EQ(self.getDimension(), 2u);

    dbm_t one(1);
    one.setZero();
    fed_t f1(one);
    f1.subtractZone(one);
    EXPECT_TRUE(f1.isEmpty());
    EXPECT_EQ(f1.getDimension(), 1u);
}

TEST(FedSubtract, MembersInsideVanishAndMembersOutsideStayUntouched)
{
    const dbm_t inside = interval(2, 3), outside = interval(8, 9);
    fed_t f = listOf(2, {inside, outside});
    f.subtractZone(interval(1, 5));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.front().getBlock(), outside.getBlock());
}

TEST(FedSubtract, WorkedExamples)
{
    // x1 <= 5 minus x1 <= 3: one piece 3 < x1 <= 5.
    fed_t f(interval(0, 5));
    f.subtractZone(interval(0, 3));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.front() == range(3, true, 5, false));

    // The universal zone minus 1 <= x1 <= 2: x1 < 1 and x1 > 2. The unbounded
    // candidate (x1 <= 2) is split first, so x1 > 2 is made first and the
    // remainder x1 < 1 ends in front.
    fed_t u(range(0, false, -1, false));
    u.subtractZone(interval(1, 2));
    ASSERT_EQ(u.size(), 2u);
    EXPECT_TRUE(u.front() == range(0, false, 1, true));
    EXPECT_TRUE(u.getHead()->next->zone == range(2, true, -1, false));

    fed_t d;
    fed_t::fromDifference(d, range(0, false, -1, false), interval(1, 2));
    EXPECT_EQ(d.size(), 2u);
    fed_t::fromDifference(d, interval(1, 2), interval(0, 5));
    EXPECT_TRUE(d.isEmpty());
    const dbm_t x = interval(1, 2);
    fed_t::fromDifference(d, x, interval(5, 6));
    EXPECT_EQ(d.front().getBlock(), x.getBlock());
}

TEST(FedSubtract, SubtractingAnOwnMemberUsesItsZoneToTheEnd)
{
    // The subtracted zone is the federation's own first member, held by no
    // other handle: the walk releases that member first, and the zone must
    // still be the one subtracted from the members after it.
    fed_t f = listOf(2, {interval(0, 2), interval(1, 3)});
    ASSERT_EQ(f.front().getBlock()->refCount, 1u);
    f.subtractZone(f.front());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.front() == range(2, true, 3, false));

    fed_t g = listOf(3, {box(0, 2, 0, 2), box(1, 3, 1, 3), box(0, 1, 2, 4)});
    const oracle::Grid grid = oracle::Grid::forConstants(3, 4);
    const oracle::PointSet expected =
        oracle::difference(pointsOf(g, grid), grid.of(box(0, 2, 0, 2).getMatrix()));
    g.subtractZone(g.front());
    EXPECT_EQ(pointsOf(g, grid), expected);
}

TEST(FedSubtract, SubtractingAnOwnMembersMatrixUsesItToTheEnd)
{
    // As above with the member's matrix passed as a plain array.
    const oracle::Grid grid = oracle::Grid::forConstants(3, 4);
    fed_t g = listOf(3, {box(0, 2, 0, 2), box(1, 3, 1, 3), box(0, 1, 2, 4)});
    const oracle::PointSet all = pointsOf(g, grid);
    const oracle::PointSet expected =
        oracle::difference(all, grid.of(box(0, 2, 0, 2).getMatrix()));
    g.subtractMatrix(g.front().getMatrix());
    EXPECT_EQ(pointsOf(g, grid), expected);

    fed_t h = listOf(3, {box(0, 2, 0, 2), box(1, 3, 1, 3), box(0, 1, 2, 4)});
    fed_t reference = h;
    reference.subtractMatrix(box(0, 2, 0, 2).getMatrix());
    reference.down();
    h.subtractMatrixThenDown(h.front().getMatrix());
    EXPECT_EQ(pointsOf(h, grid), pointsOf(reference, grid));
}

TEST(FedSubtract, SubtractMatrixDropsImpliedLowerBounds)
{
    // Subtracting the universal zone as a plain matrix removes everything.
    fed_t f = listOf(3, {box(0, 1, 0, 1), box(4, 5, 2, 3)});
    oracle::Matrix universal = oracle::universal(3);
    f.subtractMatrix(universal.data());
    EXPECT_TRUE(f.isEmpty());

    fed_t g = listOf(3, {box(0, 4, 0, 4)});
    const dbm_t cut = box(1, 2, 0, 9);
    g.subtractMatrix(cut.getMatrix());
    const oracle::Grid grid = oracle::Grid::forConstants(3, 9);
    EXPECT_EQ(pointsOf(g, grid),
              oracle::difference(grid.of(box(0, 4, 0, 4).getMatrix()), grid.of(cut.getMatrix())));
}

TEST(FedSubtract, SubtractMatrixThenDownSkipsOnlyWhenEveryMemberQualifies)
{
    // m: x1 <= 3, x2 <= 3. A (the diagonal x1 == x2 <= 10) has every upper
    // bound strictly weaker than m's; B (x2 - x1 >= 2 inside m) does not and
    // lies wholly inside m. The past of F minus m is the past of A's part
    // above 3: x1 == x2 <= 10. B's past (for instance x1 = 0, x2 = 2) must not
    // appear.
    const dbm_t m = box(0, 3, 0, 3);
    const dbm_t a = zoneOf(3, {{1, 0, boundLe(10)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}});
    const dbm_t b = zoneOf(3, {{1, 0, boundLe(3)}, {2, 0, boundLe(3)}, {1, 2, boundLe(-2)}});
    fed_t f = listOf(3, {a, b});
    f.subtractMatrixThenDown(m.getMatrix());
    const double pastOfB[3] = {0, 0, 2};
    const double onDiagonal[3] = {0, 1, 1};
    EXPECT_FALSE(f.containsPoint(pastOfB, 3));
    EXPECT_TRUE(f.containsPoint(onDiagonal, 3));
    const oracle::Grid grid = oracle::Grid::forConstants(3, 10);
    const oracle::PointSet diagonal = grid.of(
        zoneOf(3, {{1, 0, boundLe(10)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}}).getMatrix());
    EXPECT_EQ(pointsOf(f, grid), diagonal);

    // When every member qualifies the shortcut is exact.
    fed_t g(a);
    g.subtractMatrixThenDown(m.getMatrix());
    EXPECT_EQ(pointsOf(g, grid), diagonal);

    // Dimension 1: m is the whole (single-point) space, so nothing is left.
    dbm_t one(1);
    one.setZero();
    fed_t h(one);
    h.subtractMatrixThenDown(one.getMatrix());
    EXPECT_TRUE(h.isEmpty());
}

TEST(FedIntersect, EmptyAndSameBlock)
{
    fed_t f = listOf(2, {interval(0, 1), interval(3, 4)});
    fed_t same = f;
    f.intersect(same);
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(f.getBlock(), same.getBlock());
    f.intersect(fed_t(2));
    EXPECT_TRUE(f.isEmpty());
    fed_t g(interval(0, 1));
    g.intersectZone(dbm_t(2));
    EXPECT_TRUE(g.isEmpty());
}

TEST(FedIntersect, ContainedZoneIsSharedAndOverlapsAreCut)
{
    const dbm_t small = interval(2, 3);
    fed_t f = listOf(2, {interval(0, 10), interval(20, 30)});
    fed_t keep = f;
    f.intersectZone(small);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.front().getBlock(), small.getBlock());
    EXPECT_EQ(keep.size(), 2u);

    fed_t g = listOf(2, {interval(0, 2), interval(5, 8)});
    g.intersect(listOf(2, {interval(1, 6), interval(7, 9)}));
    const oracle::Grid grid = oracle::Grid::forConstants(2, 9);
    EXPECT_EQ(pointsOf(g, grid),
              oracle::unite(oracle::unite(grid.of(interval(1, 2).getMatrix()),
                                          grid.of(interval(5, 6).getMatrix())),
                            grid.of(interval(7, 8).getMatrix())));
}

TEST(FedMerge, TouchingIntervalsMergeAndSeparatedOnesStayApart)
{
    fed_t f = listOf(2, {range(0, false, 1, false), range(1, true, -1, false)});
    f.mergeReduce();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(raw::isUniversal(f.front().getMatrix(), 2));

    fed_t g = listOf(2, {range(0, false, 1, true), range(1, true, -1, false)});
    g.mergeReduce();
    EXPECT_EQ(g.size(), 2u);

    fed_t h = listOf(2, {interval(0, 1), interval(1, 2)});
    h.getMutableBlock()->mergeConvexPairs(2, 2, 0);  // start at the count: nothing
    EXPECT_EQ(h.size(), 2u);
}

TEST(FedMerge, ModeZeroNeedsEnoughCoincidingClocks)
{
    // The zone x2 - x1 <= 4 (dimension 4) cut at x1 = 3 into x1 <= 3 and
    // x1 >= 3: the hull of the halves is their union, but only clock 3 keeps
    // equal bounds in both (one of the d - 2 = 2 needed), so mode 0 with the
    // heuristic leaves them apart; without the heuristic they merge.
    const dbm_t p = zoneOf(4, {{2, 1, boundLe(4)}, {1, 0, boundLe(3)}});
    const dbm_t q = zoneOf(4, {{2, 1, boundLe(4)}, {0, 1, boundLe(-3)}});
    fed_t f = listOf(4, {p, q});
    f.mergeReduce(0, 0);
    EXPECT_EQ(f.size(), 2u);
    fed_t::setMergeHeuristic(false);
    fed_t g = listOf(4, {p, q});
    g.mergeReduce(0, 0);
    fed_t::setMergeHeuristic(true);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(g.front() == zoneOf(4, {{2, 1, boundLe(4)}}));
    fed_t h = listOf(4, {p, q});
    h.mergeReduce(0, 1);  // modes 1 and 2 need one coinciding clock only
    EXPECT_EQ(h.size(), 1u);

    // Dimension 3: one coinciding clock suffices.
    fed_t k = listOf(3, {box(0, 1, 0, 1), box(1, 2, 0, 1)});
    k.mergeReduce(0, 0);
    EXPECT_EQ(k.size(), 1u);
}

TEST(FedMerge, ModesDifferInHowTheHullMayBeCovered)
{
    // Dimension 4, x3 in [0,1] everywhere (the one coinciding clock of each
    // pair). s and t form an L; their hull adds the corner 1 < x1 <= 2,
    // 1 < x2 <= 2, which only u covers. Mode 0 needs the hull to be s and t
    // alone and (with one coinciding clock of two needed) does not even try;
    // modes 1 and 2 find the corner inside u and merge s and t, after which
    // the hull swallows u.
    auto cube = [](int32_t lo1, int32_t hi1, int32_t lo2, int32_t hi2) {
        return zoneOf(4, {{0, 1, boundLe(-lo1)}, {1, 0, boundLe(hi1)}, {0, 2, boundLe(-lo2)},
                          {2, 0, boundLe(hi2)}, {3, 0, boundLe(1)}});
    };
    const dbm_t s = cube(0, 2, 0, 1), t = cube(0, 1, 0, 2), u = cube(1, 2, 1, 2);
    const oracle::Grid grid = oracle::Grid::forConstants(4, 2);
    const struct
    {
        int mode;
        uint64_t size;
    } cases[] = {{0, 3}, {1, 1}, {2, 1}};
    for (const auto& c : cases) {
        fed_t f = listOf(4, {s, t, u});
        const oracle::PointSet before = pointsOf(f, grid);
        f.mergeReduce(0, c.mode);
        EXPECT_EQ(f.size(), c.size) << "mode " << c.mode;
        EXPECT_EQ(pointsOf(f, grid), before) << "mode " << c.mode;
    }
    // Without u the corner is uncovered: no mode merges.
    for (int mode = 0; mode < 3; ++mode) {
        fed_t f = listOf(4, {s, t});
        f.mergeReduce(0, mode);
        EXPECT_EQ(f.size(), 2u) << "mode " << mode;
    }
}

TEST(FedMerge, AppendAndReduceMergesOnlyFromTheNewMembers)
{
    fed_t f = listOf(2, {interval(0, 1), interval(1, 2)});  // mergeable, but old
    fed_t g = listOf(2, {interval(2, 3)});
    f.appendAndReduce(g);
    EXPECT_TRUE(g.isEmpty());
    const oracle::Grid grid = oracle::Grid::forConstants(2, 3);
    EXPECT_EQ(pointsOf(f, grid), grid.of(interval(0, 3).getMatrix()));
    EXPECT_LE(f.size(), 2u);
}

// A compact cross-check of the set operations on random federations against
// grid point sets. The grid reaches beyond every bound that closure can derive
// (a chain of dim - 1 constants), so no zone hides outside it.
TEST(FedSets, RandomFederationsAgreeWithPointSets)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 330; ++round) {
        const uint32_t dim = round < 300 ? 2 + round % 2 : 4;
        const int32_t maxConstant = dim == 4 ? 2 : 6;
        const oracle::Grid grid = oracle::Grid::forConstants(dim, maxConstant * int32_t(dim - 1));
        auto randomFed = [&](int maxMembers) {
            fed_t f(dim);
            const int n = std::uniform_int_distribution<int>(0, maxMembers)(rng);
            std::vector<fdbm_t*> nodes;
            for (int k = 0; k < n; ++k) {
                const oracle::Matrix m = oracle::randomClosedZone(rng, dim, maxConstant);
                nodes.push_back(fdbm_t::create(dbm_t(m.data(), dim), nullptr));
            }
            if (!nodes.empty()) {
                f.attachMembers(nodes.data(), nodes.size());
            }
            return f;
        };
        const fed_t f = randomFed(3), g = randomFed(3);
        const oracle::PointSet pf = pointsOf(f, grid), pg = pointsOf(g, grid);

        fed_t diff = f;
        diff.subtract(g);
        ASSERT_EQ(pointsOf(diff, grid), oracle::difference(pf, pg)) << round;
        fed_t inter = f;
        inter.intersect(g);
        ASSERT_EQ(pointsOf(inter, grid), oracle::intersection(pf, pg)) << round;
        fed_t uni = f;
        uni.unionWith(g);
        ASSERT_EQ(pointsOf(uni, grid), oracle::unite(pf, pg)) << round;
        for (int mode = 0; mode < 3; ++mode) {
            fed_t merged = uni;
            merged.mergeReduce(0, mode);
            ASSERT_EQ(pointsOf(merged, grid), pointsOf(uni, grid)) << round << " mode " << mode;
        }
        fed_t reduced = uni;
        reduced.removeRedundantMembers();
        ASSERT_EQ(pointsOf(reduced, grid), pointsOf(uni, grid)) << round;
        ASSERT_EQ(f.isIncludedIn(g), oracle::isSubset(pf, pg)) << round;
        ASSERT_EQ(f.relationExact(g), oracle::setRelation(pf, pg)) << round;
        for (const fdbm_t* n = diff.getHead(); n != nullptr; n = n->next) {
            ASSERT_TRUE(oracle::referenceIsClosed(n->zone.getMatrix(), dim));
        }
        const relation_t memberwise = f.relationMemberwise(g);
        ASSERT_EQ(memberwise & oracle::setRelation(pf, pg), memberwise) << round;

        // One zone against the federations.
        const oracle::Matrix zm = oracle::randomClosedZone(rng, dim, maxConstant);
        const dbm_t z(zm.data(), dim);
        const oracle::PointSet pz = grid.of(zm);
        fed_t minusMatrix = f;
        minusMatrix.subtractMatrix(zm.data());
        ASSERT_EQ(pointsOf(minusMatrix, grid), oracle::difference(pf, pz)) << round;
        fed_t minusThenDown = f;
        minusThenDown.subtractMatrixThenDown(zm.data());
        fed_t reference = minusMatrix;
        reference.down();
        ASSERT_EQ(pointsOf(minusThenDown, grid), pointsOf(reference, grid)) << round;
        fed_t withZone = f;
        withZone.intersectZone(z);
        ASSERT_EQ(pointsOf(withZone, grid), oracle::intersection(pf, pz)) << round;
        ASSERT_EQ(z.isIncludedIn(f), oracle::isSubset(pz, pf)) << round;
        ASSERT_EQ(f.relationToZone(z), oracle::setRelation(pf, pz)) << round;
        ASSERT_EQ(f.containsMatrix(zm.data(), dim), oracle::isSubset(pz, pf)) << round;
        if (!f.isEmpty()) {
            fed_t pieces;
            fed_t::fromDifference(pieces, f.front(), z);
            ASSERT_EQ(pointsOf(pieces, grid),
                      oracle::difference(grid.of(f.front().getMatrix()), pz)) << round;
        }

        // Unions that move members and clean-ups keep the point set.
        fed_t taking = f, given = g;
        taking.unionTaking(given);
        ASSERT_EQ(pointsOf(taking, grid), oracle::unite(pf, pg)) << round;
        fed_t appended = f, more = g;
        appended.appendAndReduce(more);
        ASSERT_EQ(pointsOf(appended, grid), oracle::unite(pf, pg)) << round;
        fed_t cleaned = appended;
        cleaned.removeIncludedMembers();
        ASSERT_EQ(pointsOf(cleaned, grid), oracle::unite(pf, pg)) << round;
    }
}

}  // namespace
}  // namespace dbm
