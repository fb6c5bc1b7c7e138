// Timed predecessor, facets, split extrapolation and the pruned past, against
// the grid oracle and the worked examples.
//
// The predecessor oracle follows each grid point's delay line: along it the
// membership in a zone with integer constants changes only at delays that are
// multiples of 1/4 (the grid step), so sampling the delays at every 1/8
// decides exactly whether the line reaches the good set before touching the
// bad one.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

constexpr int32_t kPredecessorSmall = 2;

/** Whether p (grid units) delayed by k/8 satisfies every entry of m. */
bool inAfterDelay(const int32_t* p, int k, const packed_bound_t* m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t b = m[i * dim + j];
            if (b > kLargestFinite) continue;
            const int64_t xi = 2 * int64_t{p[i]} + (i != 0 ? k : 0);
            const int64_t xj = 2 * int64_t{p[j]} + (j != 0 ? k : 0);
            const int64_t limit = int64_t{b >> 1} * 2 * kUnit;
            if ((b & 1) ? xi - xj > limit : xi - xj >= limit) return false;
        }
    return true;
}

std::vector<Matrix> matrices(const fed_t& f)
{
    std::vector<Matrix> out;
    const uint32_t d = f.getDimension();
    for (const dbm_t& z : f) out.emplace_back(z.getMatrix(), z.getMatrix() + d * d);
    return out;
}

bool inAny(const int32_t* p, int k, const std::vector<Matrix>& zs, uint32_t dim)
{
    for (const Matrix& m : zs)
        if (inAfterDelay(p, k, m.data(), dim)) return true;
    return false;
}

class Predecessor : public ::testing::TestWithParam<uint32_t>
{
protected:
    uint32_t dim = GetParam();
    Grid grid = Grid::forConstants(dim, 3);
    int maxSteps = 8 * (grid.maxUnits / kUnit + 3);
    std::mt19937 rng{4242u + 7u * GetParam()};

    Matrix zone() { return randomClosedZone(rng, dim, kPredecessorSmall); }
    fed_t federation(int minMembers, int maxMembers)
    {
        fed_t f(dim);
        const int n = std::uniform_int_distribution<int>(minMembers, maxMembers)(rng);
        for (int k = 0; k < n; ++k) f |= dbm_t(zone().data(), dim);
        return f;
    }
    PointSet points(const fed_t& f) const
    {
        PointSet s = grid.empty();
        for (const dbm_t& z : f) s = unite(s, grid.of(z.getMatrix()));
        return s;
    }
    /** Points from which some delay reaches good without touching bad before. */
    PointSet predecessor(const fed_t& good, const fed_t& bad) const
    {
        const auto g = matrices(good), b = matrices(bad);
        return grid.where([&](const int32_t* p) {
            for (int k = 0; k <= maxSteps; ++k) {
                if (inAny(p, k, b, dim)) return false;
                if (inAny(p, k, g, dim)) return true;
            }
            return false;
        });
    }
    void expectSet(const fed_t& f, const PointSet& expected, const char* what) const
    {
        EXPECT_EQ(f.getDimension(), dim) << what;
        for (const dbm_t& z : f) {
            ASSERT_FALSE(z.isEmpty()) << what;
            EXPECT_TRUE(referenceIsClosed(z.getMatrix(), dim)) << what;
        }
        EXPECT_TRUE(points(f) == expected)
            << what << ": " << countPoints(points(f)) << " points, expected " << countPoints(expected);
    }
};

TEST_P(Predecessor, MatchesTheDelayLinesOfEveryPoint)
{
    const int cases = dim <= 3 ? 30 : 8;
    for (int n = 0; n < cases; ++n) {
        const fed_t good = federation(0, 3), bad = federation(0, 4);
        const PointSet expected = predecessor(good, bad);
        fed_t g = good;
        g.timedPredecessor(bad);
        expectSet(g, expected, "timedPredecessor");

        if (bad.size() >= 1) {
            const fed_t one(bad.front());
            const PointSet expectedOne = predecessor(good, one);
            fed_t z = good;
            z.timedPredecessorZone(bad.front());
            expectSet(z, expectedOne, "timedPredecessorZone");
            fed_t m = good;
            m.timedPredecessorMatrix(bad.front().getMatrix());
            expectSet(m, expectedOne, "timedPredecessorMatrix");
        }
    }
}

// With a convex restriction I around every good member, the result is the
// predecessor restricted to I (the delay segments stay within I).
TEST_P(Predecessor, RestrictedToAZone)
{
    const int cases = dim <= 3 ? 30 : 8;
    for (int n = 0; n < cases; ++n) {
        const Matrix within = zone();
        fed_t good = federation(1, 3);
        good.intersectMatrix(within.data());
        const fed_t bad = federation(0, 4);
        const PointSet expected = intersection(grid.of(within), predecessor(good, bad));
        fed_t g = good;
        g.timedPredecessor(bad, within.data());
        expectSet(g, expected, "timedPredecessor within");
        if (!bad.isEmpty()) {
            fed_t z = good;
            z.timedPredecessorZone(bad.front(), within.data());
            expectSet(z, intersection(grid.of(within), predecessor(good, fed_t(bad.front()))),
                      "timedPredecessorZone within");
        }
    }
}

TEST_P(Predecessor, SharedBlockAndEmptyBad)
{
    const fed_t good = federation(1, 3);
    fed_t g = good;
    g.timedPredecessor(g);
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.getDimension(), dim);

    fed_t past = good;
    past.timedPredecessor(fed_t(dim));
    fed_t expected = good;
    expected.down();
    EXPECT_TRUE(points(past) == points(expected));

    const Matrix within = zone();
    fed_t restricted = good;
    restricted.timedPredecessor(fed_t(dim), within.data());
    EXPECT_TRUE(points(restricted) == intersection(points(expected), grid.of(within)));
}

// The pruned past: a member is kept whole only when its own upper bounds all
// lie above the bad zone's; another member meeting the bad zone is cut.
TEST_P(Predecessor, PastAvoidingUpperBoundsIsThePastOfTheDifference)
{
    for (int n = 0; n < 30; ++n) {
        const fed_t f = federation(0, 3), bad = federation(1, 3);
        fed_t expected = f;
        expected.subtract(bad);
        expected.down();
        fed_t g = f;
        g.pastAvoidingUpperBounds(bad);
        expectSet(g, points(expected), "pastAvoidingUpperBounds(fed)");

        fed_t one = f;
        one.subtractZone(bad.front());
        one.down();
        fed_t h = f;
        h.pastAvoidingUpperBounds(bad.front());
        expectSet(h, points(one), "pastAvoidingUpperBounds(zone)");
    }
}

// Lower facets: points of a member where some clock sits on its non-strict
// lower bound, minus (with several members) every member with strict lower bounds.
TEST_P(Predecessor, FacetsMatchTheOracle)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < 30; ++n) {
        const fed_t f = federation(1, 3);
        const auto ms = matrices(f);
        auto facetSet = [&](bool lower) {
            PointSet facets = grid.where([&](const int32_t* p) {
                for (const Matrix& m : ms) {
                    if (!satisfies(p, m.data(), dim)) continue;
                    for (uint32_t i = 1; i < dim; ++i) {
                        const packed_bound_t b = lower ? m[i] : m[i * dim];
                        if (isNonStrict(b) && isFinite(b) &&
                            p[i] == (lower ? -(b >> 1) : (b >> 1)) * kUnit)
                            return true;
                    }
                }
                return false;
            });
            if (ms.size() < 2) return facets;
            return difference(facets, grid.where([&](const int32_t* p) {
                for (const Matrix& m : ms) {
                    bool inside = satisfies(p, m.data(), dim);
                    for (uint32_t i = 1; i < dim && inside; ++i) {
                        const packed_bound_t b = lower ? m[i] : m[i * dim];
                        if (isFinite(b)) inside = lower ? p[i] > -(b >> 1) * kUnit : p[i] < (b >> 1) * kUnit;
                    }
                    if (inside) return true;
                }
                return false;
            }));
        };
        expectSet(f.lowerFacets(), facetSet(true), "lowerFacets");
        expectSet(f.upperFacets(), facetSet(false), "upperFacets");
    }
}

TEST_P(Predecessor, SplitExtrapolationKeepsSidesAndWidens)
{
    if (dim < 3) GTEST_SKIP();
    for (int n = 0; n < 30; ++n) {
        const fed_t f = federation(1, 3);
        std::vector<clock_constraint_t> diagonals;
        const int count = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int k = 0; k < count; ++k) {
            std::uniform_int_distribution<uint32_t> clock(1, dim - 1);
            const uint32_t i = clock(rng);
            uint32_t j = clock(rng);
            while (j == i) j = clock(rng);
            const int32_t v = std::uniform_int_distribution<int32_t>(-kPredecessorSmall, kPredecessorSmall)(rng);
            diagonals.push_back({i, j, makeBound(v, std::uniform_int_distribution<int>(0, 1)(rng) == 0)});
        }
        const std::vector<int32_t> max = randomConstants(rng, dim, 1, 0.2);
        fed_t g = f;
        g.splitAndExtrapolateMaxBounds(diagonals.data(), diagonals.data() + diagonals.size(), max.data());
        // Oracle: each member cut into its non-empty pieces by every combination
        // of sides, each piece extrapolated and put back into its region.
        PointSet expected = grid.empty();
        for (const Matrix& m : matrices(f)) {
            for (uint32_t signs = 0; signs < (1u << diagonals.size()); ++signs) {
                Matrix region = universal(dim);
                for (size_t k = 0; k < diagonals.size(); ++k) {
                    const auto& c = diagonals[k];
                    if (signs >> k & 1u)
                        applyConstraints(region, dim, {{c.j, c.i, 1 - c.bound}});
                    else
                        applyConstraints(region, dim, {c});
                }
                Matrix piece = m;
                for (size_t e = 0; e < piece.size(); ++e) piece[e] = std::min(piece[e], region[e]);
                if (!referenceClose(piece, dim)) continue;
                dbm_t z(piece.data(), dim);
                z.extrapolateMaxBounds(max.data());
                expected = unite(expected, intersection(grid.of(z.getMatrix()), grid.of(region)));
            }
        }
        expectSet(g, expected, "splitAndExtrapolateMaxBounds");
        EXPECT_TRUE(isSubset(points(f), points(g))) << "extrapolation only widens";
    }
}

INSTANTIATE_TEST_SUITE_P(Dims, Predecessor, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

// ---------------------------------------------------------------- worked examples

Matrix oneClock(int32_t lowerEntry, int32_t upperEntry)
{
    Matrix m = universal(2);
    m[1] = lowerEntry;
    m[2] = upperEntry;
    return m;
}

TEST(PredecessorExamples, OneClockAroundABadInterval)
{
    fed_t good(universal(2).data(), 2);
    const fed_t bad(oneClock(boundLe(-2), boundLe(3)).data(), 2);
    good.timedPredecessor(bad);
    ASSERT_EQ(good.size(), 2u);
    // x1 > 3 and x1 < 2, in either order.
    bool above = false, below = false;
    for (const dbm_t& z : good) {
        above |= z(0, 1) == boundLt(-3) && z(1, 0) == kInfinity;
        below |= z(0, 1) == boundLe(0) && z(1, 0) == boundLt(2);
    }
    EXPECT_TRUE(above && below);
}

TEST(PredecessorExamples, GoodMemberAwayFromBadKeepsItsPast)
{
    fed_t good(oneClock(boundLe(-1), boundLe(2)).data(), 2);
    const fed_t bad(oneClock(boundLe(-5), boundLe(6)).data(), 2);
    good.timedPredecessor(bad);
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(good.front()(0, 1), boundLe(0));
    EXPECT_EQ(good.front()(1, 0), boundLe(2));
}

TEST(FacetExamples, OneClock)
{
    const fed_t closed(oneClock(boundLe(-1), boundLe(2)).data(), 2);
    const fed_t facet = closed.lowerFacets();
    ASSERT_EQ(facet.size(), 1u);
    EXPECT_EQ(facet.front()(0, 1), boundLe(-1));
    EXPECT_EQ(facet.front()(1, 0), boundLe(1));

    EXPECT_TRUE(fed_t(oneClock(boundLt(-1), boundLe(2)).data(), 2).lowerFacets().isEmpty());

    const fed_t point(universal(1).data(), 1);
    EXPECT_TRUE(point.lowerFacets().sameAs(point));
    EXPECT_TRUE(point.upperFacets().isEmpty());

    // The facet x1 = 1 of the second member lies in the first one with a
    // strict lower bound (0 < x1 <= 1); x1 = 0 remains.
    fed_t two(oneClock(boundLe(0), boundLe(1)).data(), 2);
    fed_t second(oneClock(boundLe(-1), boundLe(2)).data(), 2);
    two.appendMembersLast(second);
    ASSERT_EQ(two.size(), 2u);
    const fed_t facets = two.lowerFacets();
    ASSERT_EQ(facets.size(), 1u);
    EXPECT_EQ(facets.front()(0, 1), boundLe(0));
    EXPECT_EQ(facets.front()(1, 0), boundLe(0));
}

TEST(SplitExtrapolationExample, CrossingMemberIsSplitAndStaysOnItsSides)
{
    // 0 <= x1 <= 3, 0 <= x2 <= 3 crosses x1 - x2 <= 0; x1's maximal constant
    // is 2, x2's is 5. The piece x1 <= x2 keeps x2 <= 3 (and so x1 <= 3); the
    // piece x2 < x1 loses x1 <= 3. Their union is not convex: two members.
    Matrix m = universal(3);
    m[3] = boundLe(3);
    m[6] = boundLe(3);
    ASSERT_TRUE(referenceClose(m, 3));
    fed_t f(m.data(), 3);
    const clock_constraint_t c{1, 2, boundLe(0)};
    const int32_t max[3] = {0, 2, 5};
    f.splitAndExtrapolateMaxBounds(&c, &c + 1, max);
    ASSERT_EQ(f.size(), 2u);
    int onSide = 0, onNegation = 0;
    for (const dbm_t& z : f) {
        if (z(1, 2) <= boundLe(0)) {
            ++onSide;
            EXPECT_EQ(z(2, 0), boundLe(3));
        }
        if (z(2, 1) <= boundLt(0)) {
            ++onNegation;
            EXPECT_EQ(z(1, 0), kInfinity);
            EXPECT_EQ(z(2, 0), boundLt(3));
        }
    }
    EXPECT_EQ(onSide, 1);
    EXPECT_EQ(onNegation, 1);
}

// A member whose upper bounds lie above the bad zone's keeps its whole past,
// but that must not spare another member that meets the bad zone.
TEST(PastAvoidingUpperBounds, OneMemberAboveDoesNotSpareTheOthers)
{
    auto zone = [](std::vector<clock_constraint_t> cs) {
        Matrix m = universal(3);
        applyConstraints(m, 3, cs);
        EXPECT_TRUE(referenceClose(m, 3));
        return dbm_t(m.data(), 3);
    };
    const dbm_t above = zone({{2, 1, boundLe(-5)}, {1, 0, boundLe(10)}, {2, 0, boundLe(20)}});
    const dbm_t inside = zone({{0, 1, boundLe(-2)}, {1, 0, boundLe(3)}, {2, 0, boundLe(1)}});
    const dbm_t bad = zone({{0, 1, boundLe(-2)}, {1, 0, boundLe(3)}, {2, 0, boundLe(3)}});
    fed_t f(above);
    f |= inside;
    ASSERT_EQ(f.size(), 2u);
    fed_t g = f;
    g.pastAvoidingUpperBounds(bad);
    const double point[3] = {0, 1, 0};  // in the past of `inside` only
    EXPECT_FALSE(g.containsPoint(point, 3));
    EXPECT_TRUE(g.relationExact(fed_t(above).down()) == kEqual);
    fed_t h = f;
    h.pastAvoidingUpperBounds(fed_t(bad));
    EXPECT_TRUE(h.relationExact(fed_t(above).down()) == kEqual);
}

}  // namespace
