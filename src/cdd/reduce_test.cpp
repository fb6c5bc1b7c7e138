// Reduction and the feasibility test; unions of random zones converted to a
// diagram and back, judged by the zone library's federations and the grid.

#include "cdd/reduce.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cdd/cdd.h"
#include "cdd/cdd_test_util.h"
#include "dbm/dbm_raw.h"
#include "dbm/fed.h"

namespace
{
using namespace cdd;
using namespace cdd::testing;
using namespace dbm::oracle;
using dbm::boundLe;
using dbm::boundLt;

constexpr int32_t kReduceMaxConstant = 6;

using ReduceTest = LibraryTest;

TEST(FeasibilityContextTest, StrictnessCountsOnCyclesOfValueZero)
{
    // x1 - x2 < 0 and x2 - x1 <= 0: x1 < x2 <= x1, impossible.
    FeasibilityContext strict(3);
    strict.addEdge(1, 2, boundLt(0));
    strict.addEdge(2, 1, boundLe(0));
    EXPECT_FALSE(strict.check());
    // Removing the offending edge makes the rest feasible again.
    strict.removeEdge(2);
    EXPECT_TRUE(strict.check());
    // x1 - x2 <= 0 and x2 - x1 <= 0: x1 = x2.
    FeasibilityContext equal(3);
    equal.addEdge(1, 2, boundLe(0));
    equal.addEdge(2, 1, boundLe(0));
    EXPECT_TRUE(equal.check());
    // x1 - x0 <= 2, x2 - x1 <= 1, x0 - x2 <= -3: sum 0 with no strict bound holds;
    // with x0 - x2 < -3 it does not; with x0 - x2 <= -4 the sum is -1.
    for (auto [w, ok] : {std::pair{boundLe(-3), true}, std::pair{boundLt(-3), false}, std::pair{boundLe(-4), false}}) {
        FeasibilityContext c(3);
        c.addEdge(1, 0, boundLe(2));
        c.addEdge(2, 1, boundLe(1));
        c.addEdge(0, 2, w);
        EXPECT_EQ(c.check(), ok) << w;
    }
}

TEST_F(ReduceTest, InfeasiblePathReducesToFalse)
{
    addClocks(3);
    // x1 - x0 > 5, x2 - x0 <= 3, x1 - x2 <= 0: x1 > 5 and x1 <= x2 <= 3.
    const cdd_t a(clockInterval(1, 0, boundLe(5), kNoBound));
    const cdd_t b(clockUpper(2, 0, boundLe(3)));
    const cdd_t c(clockUpper(1, 2, boundLe(0)));
    const cdd_t conj(applyAnd(applyAnd(a.get(), b.get()), c.get()));
    EXPECT_NE(conj.get(), falseRef());
    EXPECT_EQ(reduce(conj.get()), falseRef());
    EXPECT_EQ(applyReduce(applyAnd(a.get(), b.get()), c.get(), 0), falseRef());
}

TEST_F(ReduceTest, FeasibleDiagramIsReturnedUnchanged)
{
    addClocks(3);
    // Boxes: bounds on single clocks only, every path feasible.
    const cdd_t x(applyAnd(clockInterval(1, 0, boundLt(1), boundLe(4)), clockUpper(2, 0, boundLe(2))));
    const cdd_t y(applyOr(x.get(), applyAnd(clockInterval(1, 0, boundLe(6), kNoBound), clockInterval(2, 0, boundLt(3), kNoBound))));
    EXPECT_EQ(reduce(x.get()), x.get());
    EXPECT_EQ(reduce(y.get()), y.get());
}

TEST_F(ReduceTest, IntervalsRuledOutByThePathDisappear)
{
    addClocks(3);
    const Grid g = Grid::forConstants(3, kReduceMaxConstant);
    // Above: x1 - x0 > 4 and x2 - x0 <= 1, so x1 - x2 > 3. Below, on (2,1): x2 - x1 in
    // (-inf, -5], (-5, 0], (0, inf): the middle and last intervals cannot hold
    // (x2 - x1 < -3) except for x2 - x1 in (-5, -3).
    const cdd_t above(applyAnd(clockInterval(1, 0, boundLe(4), kNoBound), clockUpper(2, 0, boundLe(1))));
    const cdd_t below(applyOr(clockUpper(2, 1, boundLe(-5)), clockInterval(2, 1, boundLe(0), kNoBound)));
    const cdd_t d(applyAnd(above.get(), below.get()));
    const cdd_t r(reduce(d.get()));
    EXPECT_EQ(pointsOf(g, r.get()), pointsOf(g, d.get()));
    // Only x2 - x1 <= -5 remains possible of "below": the (2,1) node keeps two intervals.
    const Ref viaFirst = r.get();
    EXPECT_LT(nodeCount(viaFirst), nodeCount(d.get()) + 1);
    // A node whose every interval but the last is ruled out vanishes: under x1 - x2 > 3
    // the node "x2 - x1 <= 2 ? A : B" is B.
    const cdd_t bTrue(applyAnd(above.get(), clockInterval(2, 1, boundLe(2), kNoBound)));
    EXPECT_EQ(reduce(bTrue.get()), falseRef());
    const cdd_t bFalse(applyAnd(above.get(), negation(clockInterval(2, 1, boundLe(2), kNoBound))));
    EXPECT_EQ(reduce(bFalse.get()), reduce(above.get()));
}

// The strategies' protocols: result := reduce(NOT(NOT result AND NOT zone)), and back
// zone by zone with d := reduce(extractDbm(d, zone)). Small pools and caches make
// collections run at the entries of these calls, between a result and its use.
TEST_F(ReduceTest, RandomUnionsRoundTripThroughDiagrams)
{
    start(64, 97, 4);
    addClocks(7);
    std::mt19937 rng(1234);
    for (uint32_t dim = 2; dim <= 7; ++dim) {
        const int cases = dim <= 4 ? 30 : 12;
        for (int c = 0; c < cases; ++c) {
            SCOPED_TRACE("dim " + std::to_string(dim) + " case " + std::to_string(c));
            const int k = std::uniform_int_distribution<int>(1, 6)(rng);
            dbm::fed_t want(dim);
            cdd_t u;
            for (int z = 0; z < k; ++z) {
                const Matrix m = randomClosedZone(rng, dim, kReduceMaxConstant);
                want.unionWithMatrix(m.data());
                u = reduce(negation(applyAnd(negation(u.get()), negation(fromDbm(m.data(), dim)))));
            }
            if (dim <= 4) {
                const Grid g = Grid::forConstants(dim, kReduceMaxConstant);
                ASSERT_EQ(pointsOf(g, u.get()), pointsOf(g, want));
            }
            dbm::fed_t back(dim);
            cdd_t d(u);
            Matrix zone(static_cast<size_t>(dim) * dim);
            int steps = 0;
            while (d.get() != falseRef()) {
                ASSERT_LT(++steps, 2000);  // at most one step per path of u
                const Ref before = d.get();
                d = reduce(extractDbm(d.get(), zone.data(), dim));
                ASSERT_NE(before, d.get()) << show(zone, dim);
                ASSERT_EQ(containsDbm(before, zone.data(), dim), 1) << steps << show(zone, dim);
                ASSERT_EQ(containsDbm(d.get(), zone.data(), dim), 0) << steps << show(zone, dim);
                ASSERT_FALSE(dbm::raw::isEmpty(zone.data(), dim)) << show(zone, dim);
                ASSERT_TRUE(referenceIsClosed(zone.data(), dim)) << show(zone, dim);
                back.unionWithMatrix(zone.data());
            }
            EXPECT_EQ(back.relationExact(want), dbm::kEqual);
        }
    }
    EXPECT_GT(storeStats().collections, 0u);
}

// Zones over three clocks, some unbounded with diagonal bounds. Removing each
// extracted zone with AND NOT zone split the other paths along the zone's
// derived bounds, and the first path of the rest reached ever larger constants
// (x1 > 61 after 2000 steps): the conversion never ended. Cutting the path out
// ends after at most one step per path.
TEST_F(ReduceTest, ExtractionOfUnboundedDiagonalZonesEnds)
{
    addClocks(4);
    constexpr dbm::packed_bound_t I = dbm::kInfinity;
    auto le = [](int v) { return boundLe(v); };
    auto lt = [](int v) { return boundLt(v); };
    const std::vector<Matrix> zones = {
        {le(0), le(-5), le(0), le(-1), I, le(0), I, I, I, le(-5), le(0), le(-1), I, le(-4), I, le(0)},
        {le(0), le(-3), le(-1), le(-4), le(5), le(0), le(4), le(-1), lt(3), le(-2), le(0), le(-3), I, I, I, le(0)},
        {le(0), le(0), le(-1), le(0), I, le(0), I, I, I, I, le(0), le(1), I, I, le(-1), le(0)},
        {le(0), lt(-9), le(-5), le(0), I, le(0), I, I, le(5), lt(-4), le(0), le(5), le(9), lt(0), le(4), le(0)},
        {le(0), le(0), le(0), le(-3), I, le(0), I, le(-3), I, I, le(0), I, I, le(3), I, le(0)},
    };
    dbm::fed_t want(4);
    cdd_t u;
    for (const Matrix& z : zones) {
        ASSERT_TRUE(referenceIsClosed(z.data(), 4)) << show(z, 4);
        want.unionWithMatrix(z.data());
        u = reduce(negation(applyAnd(negation(u.get()), negation(fromDbm(z.data(), 4)))));
    }
    dbm::fed_t back(4);
    cdd_t d(u);
    Matrix zone(16);
    int steps = 0;
    while (d.get() != falseRef()) {
        ASSERT_LT(++steps, 200);
        d = reduce(extractDbm(d.get(), zone.data(), 4));
        back.unionWithMatrix(zone.data());
    }
    EXPECT_EQ(back.relationExact(want), dbm::kEqual);
}

// d = (x1 <= 3 AND x1 <= x2) OR (x1 > 3 AND x2 >= 3) is X OR Y with X = x1 <= x2
// and Y = x2 >= 3: below 3, Y implies X; above, X implies Y. Every path of d is
// feasible, so reduce keeps the node on x1; merging the intervals removes it.
TEST_F(ReduceTest, MergeIntervalsJoinsIntervalsThatAgree)
{
    addClocks(3);
    const cdd_t x(clockUpper(1, 2, boundLe(0))), y(clockInterval(2, 0, boundLt(3), kNoBound));
    const cdd_t d(applyOr(applyAnd(clockUpper(1, 0, boundLe(3)), x.get()),
                          applyAnd(clockInterval(1, 0, boundLe(3), kNoBound), y.get())));
    const cdd_t either(applyOr(x.get(), y.get()));
    EXPECT_EQ(reduce(d.get()), d.get());
    EXPECT_NE(d.get(), either.get());
    EXPECT_EQ(mergeIntervals(d.get()), either.get());
    // Unions of random zones: the same set, never more edges.
    std::mt19937 rng(8);
    for (int c = 0; c < 15; ++c) {
        SCOPED_TRACE(c);
        cdd_t u;
        for (int z = 0; z < 3; ++z) {
            const Matrix m = randomClosedZone(rng, 3, kReduceMaxConstant);
            u = reduce(applyOr(u.get(), fromDbm(m.data(), 3)));
        }
        const cdd_t merged(mergeIntervals(u.get()));
        EXPECT_EQ(applyReduce(merged.get(), u.get(), 1), falseRef());
        EXPECT_LE(edgeCount(merged.get()), edgeCount(u.get()));
    }
}

TEST_F(ReduceTest, FortyDisjointIntervalsOfOneClockSurvive)
{
    addClocks(2);
    dbm::fed_t want(2);
    cdd_t u;
    for (int k = 0; k < 40; ++k) {
        Matrix z = universal(2);
        z[1 * 2 + 0] = boundLe(3 * k + 1);
        z[0 * 2 + 1] = boundLe(-3 * k);
        want.unionWithMatrix(z.data());
        u = reduce(negation(applyAnd(negation(u.get()), negation(fromDbm(z.data(), 2)))));
    }
    EXPECT_EQ(edgeCount(u.get()), 81);
    dbm::fed_t back(2);
    cdd_t d(u);
    Matrix zone(4);
    int zones = 0;
    while (d.get() != falseRef()) {
        d = reduce(extractDbm(d.get(), zone.data(), 2));
        back.unionWithMatrix(zone.data());
        ++zones;
        ASSERT_LE(zones, 40);
    }
    EXPECT_EQ(zones, 40);
    EXPECT_EQ(back.relationExact(want), dbm::kEqual);
    EXPECT_EQ(back.size(), 40u);
}

}  // namespace
