// Diagram operations: apply, constructors and conversions, judged by reading the
// diagrams at grid points against the zones' own grid points.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cdd/cdd.h"
#include "cdd/cdd_test_util.h"
#include "dbm/dbm_raw.h"

namespace
{
using namespace cdd;
using namespace cdd::testing;
using namespace dbm::oracle;
using dbm::boundLe;
using dbm::boundLt;

constexpr int32_t kMaxConstant = 6;

using OperationsTest = LibraryTest;

// The union of the zones built as NOT(NOT u AND NOT z), counted between steps.
cdd_t unionOf(const std::vector<Matrix>& zones, uint32_t dim)
{
    cdd_t u;
    // The zone's diagram goes into applyOr uncounted, so each round also needs a fresh result to
    // survive as an operand, while u holds a count on the union so far.
    for (const Matrix& z : zones) u = applyOr(u.get(), fromDbm(z.data(), dim));
    return u;
}

TEST_F(OperationsTest, ApplyWithTheNegationNeedsNoCache)
{
    addClocks(3);
    std::mt19937 rng(11);
    for (int c = 0; c < 20; ++c) {
        SCOPED_TRACE(c);
        std::vector<Matrix> zones;
        for (int k = 0; k < 3; ++k) zones.push_back(randomClosedZone(rng, 3, kMaxConstant));
        cdd_t d = unionOf(zones, 3);
        // applyCore counts a lookup only after its shortcuts for equal and opposite operands, so
        // an unchanged counter shows that both calls returned before the cache.
        const uint64_t lookups = storeStats().applyLookups;
        EXPECT_EQ(apply(d.get(), negation(d.get()), 0), falseRef());
        EXPECT_EQ(apply(d.get(), negation(d.get()), 1), trueRef());
        EXPECT_EQ(storeStats().applyLookups, lookups);
    }
}

TEST_F(OperationsTest, SameApplyTwiceGivesTheSameReference)
{
    addClocks(3);
    const Ref a = clockUpper(1, 0, boundLe(4));
    // ka and kb hold a and b because the calls that follow build nodes; r likewise keeps the first
    // result alive for the comparisons.
    cdd_t ka(a);
    const Ref b = clockInterval(2, 1, boundLt(-1), boundLe(2));
    cdd_t kb(b);
    for (uint32_t op : {0u, 1u}) {
        const cdd_t r(apply(a, b, op));
        EXPECT_EQ(apply(a, b, op), r.get());
        EXPECT_EQ(apply(b, a, op), r.get());
    }
}

TEST_F(OperationsTest, ConstructorEdgeCases)
{
    addClocks(3);
    const dbm::packed_bound_t one[1] = {boundLe(0)};
    EXPECT_EQ(fromDbm(one, 1), trueRef());
    // An empty zone (marked at (0,0)) is the empty set, whatever its other entries say.
    Matrix empty = universal(3);
    empty[0] = -1;
    EXPECT_EQ(fromDbm(empty.data(), 3), falseRef());
    EXPECT_EQ(interval(0, kMinusInfinity, kNoBound), trueRef());
    EXPECT_EQ(upper(0, kNoBound), trueRef());
    EXPECT_EQ(upper(0, kMinusInfinity), falseRef());
    EXPECT_EQ(clockUpper(1, 2, kNoBound), trueRef());
    EXPECT_EQ(clockUpper(2, 1, kNoBound), trueRef());
    const Matrix u = universal(3);
    EXPECT_EQ(containsDbm(trueRef(), u.data(), 3), 1);
    EXPECT_EQ(containsDbm(falseRef(), u.data(), 3), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nodeCount(0), -18);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CDD Error: -18\n");
}

// Every constructor in both orientations against the predicate it stands for.
TEST_F(OperationsTest, ConstructorsMatchTheirPredicates)
{
    addClocks(3);
    const Grid g = Grid::forConstants(3, kMaxConstant);
    // Strict and weak bounds at the same constant stand side by side, which shows up an end that
    // is open on the wrong side. From < 0 to <= 0 the interval is just the difference 0.
    const dbm::packed_bound_t bounds[] = {kMinusInfinity, boundLt(-2), boundLe(-2), boundLt(0), boundLe(0),
                                          boundLe(1),     boundLt(3),  boundLe(3),  kNoBound};
    // (2, 1) and (1, 2) share one level seen from both sides, and (0, 2) mirrors a pair with clock
    // 0.
    for (auto [i, j] : {std::pair{2u, 1u}, std::pair{1u, 2u}, std::pair{1u, 0u}, std::pair{0u, 2u}}) {
        for (auto lo : bounds)
            for (auto hi : bounds) {
                if (hi == kMinusInfinity || lo == kNoBound) continue;
                if (lo != kMinusInfinity && hi != kNoBound && !(lo < hi)) continue;
                SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j) + " lo " + std::to_string(lo) + " hi " +
                             std::to_string(hi));
                const cdd_t d(clockInterval(i, j, lo, hi));
                const PointSet want = g.where([&](const int32_t* p) {
                    const int64_t x = int64_t{p[i]} - p[j];
                    // A difference within lo lies below the interval, so lo is the bound of what
                    // is shut out and not of what is let in.
                    const bool above = lo == kMinusInfinity || !within(x, lo);
                    return above && within(x, hi);
                });
                EXPECT_EQ(pointsOf(g, d.get()), want);
                if (lo == kMinusInfinity) {
                    // Equal sets have equal references, so without a lower bound both constructors
                    // must return the very same one.
                    EXPECT_EQ(clockUpper(i, j, hi), d.get());
                }
            }
    }
}

// A union of random zones holds exactly the points of the zones.
TEST_F(OperationsTest, UnionOfRandomZonesHoldsTheirPoints)
{
    addClocks(4);
    std::mt19937 rng(5);
    // The library keeps four clocks throughout, so the smaller dimensions also exercise the
    // skipping of levels whose clocks are outside the zone.
    for (uint32_t dim = 2; dim <= 4; ++dim)
        for (int c = 0; c < 25; ++c) {
            SCOPED_TRACE("dim " + std::to_string(dim) + " case " + std::to_string(c));
            const Grid g = Grid::forConstants(dim, kMaxConstant);
            std::vector<Matrix> zones;
            PointSet want = g.empty();
            const int k = std::uniform_int_distribution<int>(1, 5)(rng);
            for (int z = 0; z < k; ++z) {
                zones.push_back(randomClosedZone(rng, dim, kMaxConstant));
                want = unite(want, g.of(zones.back()));
            }
            const cdd_t u = unionOf(zones, dim);
            ASSERT_EQ(pointsOf(g, u.get()), want);
            // Intersection and difference with one more zone.
            const Matrix extra = randomClosedZone(rng, dim, kMaxConstant);
            const cdd_t e(extra.data(), dim);
            EXPECT_EQ(pointsOf(g, applyAnd(u.get(), e.get())), intersection(want, g.of(extra)));
            EXPECT_EQ(pointsOf(g, applyAnd(u.get(), negation(e.get()))), difference(want, g.of(extra)));
            EXPECT_EQ(pointsOf(g, apply(u.get(), e.get(), 1)),
                      unite(difference(want, g.of(extra)), difference(g.of(extra), want)));
            // Inclusion of the extra zone.
            EXPECT_EQ(containsDbm(u.get(), extra.data(), dim) == 1, isSubset(g.of(extra), want));
        }
}

TEST_F(OperationsTest, ExtractDbmOfOneZoneGivesTheZoneAndFalse)
{
    addClocks(4);
    std::mt19937 rng(9);
    // Dimension 1 has no clock pair to constrain: the diagram is TRUE, and taking out its only
    // path still leaves FALSE.
    for (uint32_t dim = 1; dim <= 4; ++dim)
        for (int c = 0; c < 30; ++c) {
            SCOPED_TRACE("dim " + std::to_string(dim) + " case " + std::to_string(c));
            const Matrix z = randomClosedZone(rng, dim, kMaxConstant);
            const cdd_t d(z.data(), dim);
            // One of the two counts would come out too low if the other left its marks on the
            // nodes.
            EXPECT_EQ(nodeCount(d.get()), nodeCount(d.get()));
            Matrix out(z.size());
            EXPECT_EQ(extractDbm(d.get(), out.data(), dim), falseRef());
            // The diagram holds only the minimal graph's bounds, so equality with the closed z
            // also checks that extraction derives the others again.
            EXPECT_EQ(out, z) << show(out, dim) << "\nwanted\n" << show(z, dim);
        }
    Matrix out(9);
    // Nothing can be taken out of FALSE: the zone stays universal and the rest is FALSE again.
    EXPECT_EQ(extractDbm(falseRef(), out.data(), 3), falseRef());
    EXPECT_EQ(out, universal(3));
}

TEST_F(OperationsTest, BooleanVariablesAndIte)
{
    const int first = addBooleans(3);
    const cdd_t a(bddVar(first)), b(bddVar(first + 1)), c(bddVar(first + 2));
    const cdd_t r(ite(a.get(), b.get(), c.get()));
    // Read the 8 assignments through the boolean children.
    for (int bits = 0; bits < 8; ++bits) {
        Ref d = r.get();
        while (!isTerminal(d)) {
            Ref lo, hi;
            boolChildren(d, &lo, &hi);
            // Bit 0 of bits is a, bit 1 is b and bit 2 is c. The children come without the sign of
            // d, which is put back at each step. With bits = 5, a is true and selects b, which is
            // 0, so the diagram must read false.
            const bool v = (bits >> (levelOf(d) - first)) & 1;
            d = (v ? hi : lo) ^ (d & 1u);
        }
        const bool want = (bits & 1) ? (bits & 2) : (bits & 4);
        EXPECT_EQ(d == trueRef(), want) << bits;
    }
    // One node each for a, b and c with two edges apiece; terminals are not counted.
    EXPECT_EQ(nodeCount(r.get()), 3);
    EXPECT_EQ(edgeCount(r.get()), 6);
}

TEST_F(OperationsTest, PrintDotListsEveryLiveNodeOnce)
{
    addClocks(3);
    const cdd_t d(applyAnd(clockInterval(1, 0, boundLt(1), boundLe(4)), clockUpper(2, 1, boundLe(0))));
    const int32_t nodes = nodeCount(d.get());
    ASSERT_EQ(nodes, 2);
    collectGarbage();  // only d's nodes are left
    ::testing::internal::CaptureStdout();
    printDot();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + nodes) << out;
    EXPECT_NE(out.find("\" [true]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\" [level 0 : 1-0]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\" [level 2 : 2-1]\n"), std::string::npos) << out;
}

TEST_F(OperationsTest, ReportsUseTheirTexts)
{
    ::testing::internal::CaptureStderr();
    // Times go in as microseconds and are printed in seconds, so 2500000 reads 2.5s.
    reportGarbageCollection(120, 7, 2500000.0, 5000000.0, 3);
    reportRehash(2, 512, 1025, 2048, 4, 0.0, 1e6);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Garbage collection #3: 120 nodes / 7 free / 2.5s / 5.0s total\n"
              "Rehash #4: level 2 / 512 buckets / 1025 keys / 2048 max / 0.0s / 1.0s total\n");
}

// The element stack starts with room for one element and grows as wide nodes are built.
TEST_F(OperationsTest, ElementStackGrowsOnDemand)
{
    // Replaces the library that SetUp started; start shuts the running one down first.
    start(4, 16, 1);
    addClocks(2);
    cdd_t u;
    const Grid g = Grid::forConstants(2, 40 * 3);
    PointSet want = g.empty();
    for (int k = 0; k < 40; ++k) {
        Matrix z = universal(2);
        // Zone k is 3k <= x_1 <= 3k + 1, so no two zones touch, and the last one ends at 118,
        // inside the grid's constant of 120.
        z[1 * 2 + 0] = boundLe(3 * k + 1);
        z[0 * 2 + 1] = boundLe(-3 * k);
        want = unite(want, g.of(z));
        u = applyOr(u.get(), fromDbm(z.data(), 2));
    }
    EXPECT_EQ(pointsOf(g, u.get()), want);
    // All intervals sit in one node: 40 TRUE elements, 39 gaps between them and a FALSE element at
    // either end make 81.
    EXPECT_EQ(edgeCount(u.get()), 81);
}

// Many unions with results handed straight to the next call while collections
// run: every union stays exact and every node comes back once all is released.
TEST_F(OperationsTest, CollectionStressKeepsResultsAndBalancesCounts)
{
    start(64, 64, 8);
    addClocks(3);
    std::mt19937 rng(21);
    const Grid g = Grid::forConstants(3, kMaxConstant);
    {
        std::vector<cdd_t> kept;
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            cdd_t u;
            PointSet want = g.empty();
            for (int z = 0; z < 6; ++z) {
                const Matrix m = randomClosedZone(rng, 3, kMaxConstant);
                want = unite(want, g.of(m));
                u = applyOr(u.get(), fromDbm(m.data(), 3));
            }
            ASSERT_EQ(pointsOf(g, u.get()), want);
            // Kept copies carry counts of their own, so collections meet live diagrams beside
            // dropped ones. At most four stay from round to round.
            if (round % 3 == 0) kept.push_back(u);
            if (kept.size() > 4) kept.erase(kept.begin());
        }
        EXPECT_GT(storeStats().collections, 0u);
    }
    collectGarbage();
    // kept went out of scope with the block, so a node still in use here would mean a count that
    // was never given back.
    EXPECT_EQ(storeStats().nodesInUse, 0u);
    EXPECT_EQ(storeStats().deadNodes, 0u);
}

// A cache entry names a node that only a fresh node kept alive; the
// collection frees both, so the entry must go before the memory is reused.
TEST_F(OperationsTest, CollectionDropsCacheEntriesOfNodesItFrees)
{
    addClocks(3);
    const Grid g = Grid::forConstants(3, kMaxConstant);
    const Ref a = clockUpper(2, 1, boundLe(1));
    const Elem e[2] = {{falseRef(), boundLe(2), 0}, {a, kNoBound, 0}};
    makeNode(pairLevel(1, 0), e, 2);  // fresh, holds the only count on a
    // b and the counted result sit on a's level and do not hold a.
    const cdd_t b(clockUpper(1, 2, boundLe(0)));
    // Stores the result under a and b. r and b stay counted, so of the nodes this entry names only
    // a's goes in the collection.
    const cdd_t r(apply(a, b.get(), 0));
    collectGarbage();
    std::vector<cdd_t> made;
    int reused = 0;
    for (int k = 0; k < 50; ++k) {
        // made holds on to each new diagram, so the address of a can be handed out at most once.
        // The comparison masks the sign bit because only the node matters.
        made.emplace_back(clockUpper(2, 1, boundLe(k)));
        if ((made.back().get() & ~Ref{1}) != (a & ~Ref{1})) continue;
        ++reused;
        const Ref n = made.back().get();
        // A stale entry would answer with the old result, the differences from 0 to 1, whatever
        // bound n has now.
        EXPECT_EQ(pointsOf(g, apply(n, b.get(), 0)), intersection(pointsOf(g, n), pointsOf(g, b.get())));
    }
    // Makes sure the freed memory really was reused; otherwise the loop would have compared
    // nothing.
    EXPECT_EQ(reused, 1);
}

}  // namespace
