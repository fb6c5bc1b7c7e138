// Federations through their public handles, checked against the grid oracle:
// every operation must describe the expected set of clock valuations, and
// every member must stay a closed, non-empty zone.

#include <gtest/gtest.h>

#include <functional>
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

// Zones of constants up to 2: closed entries stay within 2 * 3 = 6, so every
// non-empty zone, difference or intersection built from them has points inside
// the grid (coordinates up to 8), and the grid decides emptiness and inclusion.
constexpr int32_t kSmall = 2;
constexpr int kCases = 40;

class FedOracle : public ::testing::TestWithParam<uint32_t>
{
protected:
    uint32_t dim = GetParam();
    Grid grid = Grid::forConstants(dim, 6);
    std::mt19937 rng{777u + 13u * GetParam()};

    Matrix zone() { return randomClosedZone(rng, dim, kSmall); }
    uint32_t clock() { return std::uniform_int_distribution<uint32_t>(1, dim - 1)(rng); }

    // A federation of 0 to maxMembers random zones (union: members included in
    // others may be dropped on the way, the set is what counts).
    fed_t federation(int maxMembers = 4)
    {
        fed_t f(dim);
        const int n = std::uniform_int_distribution<int>(0, maxMembers)(rng);
        for (int k = 0; k < n; ++k) {
            const Matrix z = zone();
            f |= dbm_t(z.data(), dim);
        }
        return f;
    }

    PointSet points(const fed_t& f) const
    {
        PointSet s = grid.empty();
        for (const dbm_t& z : f) s = unite(s, grid.of(z.getMatrix()));
        return s;
    }

    // Union over the members of a point set computed from each member's matrix.
    template <typename PerMember>
    PointSet memberwise(const fed_t& f, PerMember per) const
    {
        PointSet s = grid.empty();
        for (const dbm_t& z : f) {
            const Matrix m(z.getMatrix(), z.getMatrix() + dim * dim);
            s = unite(s, per(m));
        }
        return s;
    }

    PointSet along(const Matrix& z, const std::vector<int>& dir, bool hasLo, bool hasHi) const
    {
        return grid.where([&](const int32_t* p) {
            return existsOnLine(p, dir.data(), z.data(), dim, hasLo, 0, hasHi, 0);
        });
    }

    std::vector<int> allClocks() const
    {
        std::vector<int> d(dim, 1);
        d[0] = 0;
        return d;
    }
    std::vector<int> unitDir(uint32_t k) const
    {
        std::vector<int> d(dim, 0);
        d[k] = 1;
        return d;
    }

    // Members are closed non-empty zones of the federation's dimension.
    void expectWellFormed(const fed_t& f, const char* what) const
    {
        EXPECT_EQ(f.getDimension(), dim) << what;
        uint64_t n = 0;
        for (const dbm_t& z : f) {
            ++n;
            ASSERT_FALSE(z.isEmpty()) << what;
            ASSERT_EQ(z.getDimension(), dim) << what;
            EXPECT_TRUE(referenceIsClosed(z.getMatrix(), dim)) << what << "\n" << show(z.getMatrix(), dim);
            EXPECT_FALSE(raw::isEmpty(z.getMatrix(), dim)) << what;
        }
        EXPECT_EQ(n, f.size()) << what;
        EXPECT_EQ(f.isEmpty(), n == 0) << what;
    }

    void expectSet(const fed_t& f, const PointSet& expected, const char* what) const
    {
        expectWellFormed(f, what);
        EXPECT_TRUE(points(f) == expected)
            << what << ": " << countPoints(points(f)) << " points, expected " << countPoints(expected);
    }
};

TEST_P(FedOracle, ConstrainAndSatisfies)
{
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation();
        const PointSet before = points(f);
        const auto c = randomConstraint(rng, dim, kSmall + 1);
        Matrix single = universal(dim);
        applyConstraints(single, dim, {c});
        const PointSet expected = intersection(before, grid.of(single));

        EXPECT_EQ(f.satisfies(c.i, c.j, c.bound), countPoints(expected) > 0);
        fed_t g = f;
        EXPECT_EQ(g.constrain(c.i, c.j, c.bound), countPoints(expected) > 0);
        expectSet(g, expected, "constrain");
        EXPECT_TRUE(points(f) == before) << "the copy sharing the block changed";

        const auto cs = randomConstraints(rng, dim, std::uniform_int_distribution<size_t>(0, 4)(rng),
                                          kSmall + 1);
        Matrix all = universal(dim);
        applyConstraints(all, dim, cs);
        const PointSet expectedAll = intersection(before, grid.of(all));
        fed_t h = f;
        EXPECT_EQ(h.constrainAll(cs), countPoints(expectedAll) > 0);
        expectSet(h, expectedAll, "constrainAll");
    }
}

TEST_P(FedOracle, DelayPastResetAndFree)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation();
        const uint32_t x = clock();
        const int32_t v = std::uniform_int_distribution<int32_t>(0, kSmall + 1)(rng);

        fed_t g = f;
        g.up();
        expectSet(g, memberwise(f, [&](const Matrix& m) { return along(m, allClocks(), false, true); }),
                  "up");
        g = f;
        g.down();
        expectSet(g, memberwise(f, [&](const Matrix& m) { return along(m, allClocks(), true, false); }),
                  "down");
        g = f;
        g.updateValue(x, v);
        expectSet(g, memberwise(f, [&](const Matrix& m) {
            return grid.where([&](const int32_t* p) {
                return p[x] == v * kUnit &&
                       existsOnLine(p, unitDir(x).data(), m.data(), dim, false, 0, false, 0);
            });
        }), "updateValue");
        g = f;
        g.freeClock(x);
        expectSet(g, memberwise(f, [&](const Matrix& m) { return along(m, unitDir(x), false, false); }),
                  "freeClock");
        g = f;
        g.freeUp(x);
        expectSet(g, memberwise(f, [&](const Matrix& m) { return along(m, unitDir(x), false, true); }),
                  "freeUp");
        g = f;
        g.freeDown(x);
        expectSet(g, memberwise(f, [&](const Matrix& m) { return along(m, unitDir(x), true, false); }),
                  "freeDown");
    }
}

TEST_P(FedOracle, IntersectSubtractUnion)
{
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation(), g = federation();
        const PointSet sf = points(f), sg = points(g);

        fed_t i = f;
        i.intersect(g);
        expectSet(i, intersection(sf, sg), "intersect");
        EXPECT_EQ(f.intersects(g), countPoints(intersection(sf, sg)) > 0);

        fed_t d = f;
        d.subtract(g);
        expectSet(d, difference(sf, sg), "subtract");

        fed_t u = f;
        u.unionWith(g);
        expectSet(u, unite(sf, sg), "unionWith");

        if (g.isEmpty()) continue;
        const dbm_t& z = g.front();
        fed_t dz = f;
        dz.subtractZone(z);
        expectSet(dz, difference(sf, grid.of(z.getMatrix())), "subtractZone");
        fed_t iz = f;
        iz.intersectZone(z);
        expectSet(iz, intersection(sf, grid.of(z.getMatrix())), "intersectZone");

        // Difference of F and a zone, then the past of every member.
        fed_t past = f;
        past.subtractMatrixThenDown(z.getMatrix());
        fed_t diff = f;
        diff.subtractZone(z);
        expectSet(past,
                  memberwise(diff, [&](const Matrix& m) { return along(m, allClocks(), true, false); }),
                  "subtractMatrixThenDown");

        // Two zones: their difference as a federation.
        if (f.isEmpty()) continue;
        fed_t out(dim);
        fed_t::fromDifference(out, f.front(), z);
        expectSet(out, difference(grid.of(f.front().getMatrix()), grid.of(z.getMatrix())),
                  "fromDifference");
    }
}

TEST_P(FedOracle, ReductionsKeepTheSet)
{
    for (int n = 0; n < kCases; ++n) {
        fed_t f = federation(6);
        // Add pieces of the members so that merging has something to do.
        if (!f.isEmpty() && dim > 1) {
            fed_t pieces = f;
            const auto c = randomConstraint(rng, dim, kSmall);
            pieces.constrain(c.i, c.j, c.bound);
            f.appendMembers(pieces);
        }
        const PointSet s = points(f);
        for (int mode : {0, 1, 2}) {
            fed_t g = f;
            g.mergeReduce(0, mode);
            expectSet(g, s, mode == 0 ? "mergeReduce 0" : mode == 1 ? "mergeReduce 1" : "mergeReduce 2");
            EXPECT_LE(g.size(), f.size());
        }
        fed_t r = f;
        r.removeIncludedMembers();
        expectSet(r, s, "removeIncludedMembers");
        r = f;
        r.removeRedundantMembers();
        expectSet(r, s, "removeRedundantMembers");
        // No member of the result is covered by the others.
        for (const dbm_t& z : r) {
            fed_t others(dim);
            for (const dbm_t& y : r)
                if (!y.sameAs(z)) others |= y;
            EXPECT_FALSE(isSubset(grid.of(z.getMatrix()), points(others)) && r.size() > 1 &&
                         countPoints(grid.of(z.getMatrix())) > 0)
                << "redundant member kept";
        }
    }
}

TEST_P(FedOracle, InclusionAndRelations)
{
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation();
        fed_t g = federation();
        switch (n % 3) {
            case 0: g.unionWith(f); break;  // often a superset
            case 1:
                g = f;
                if (dim > 1) {
                    const auto c = randomConstraint(rng, dim, kSmall);
                    g.constrain(c.i, c.j, c.bound);
                }
                break;
            default: break;
        }
        const PointSet sf = points(f), sg = points(g);
        const relation_t expected = setRelation(sf, sg);
        EXPECT_EQ(f.relationExact(g), expected);
        EXPECT_EQ(f.isIncludedIn(g), (expected & kSubset) != 0);
        EXPECT_EQ(f <= g, (expected & kSubset) != 0);
        // Member-wise relations may miss an inclusion but never claim a false one.
        const relation_t quick = f.relationMemberwise(g);
        EXPECT_EQ(quick & ~expected, 0u) << "memberwise " << quick << " exact " << expected;
        if (!g.isEmpty()) {
            const dbm_t& z = g.front();
            EXPECT_EQ(f.relationToZone(z), setRelation(sf, grid.of(z.getMatrix())));
            EXPECT_EQ(z.isIncludedIn(f), isSubset(grid.of(z.getMatrix()), sf));
        }
    }
}

TEST_P(FedOracle, PointsAndExtrapolation)
{
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation();
        const PointSet s = points(f);
        std::vector<int32_t> p(dim);
        std::vector<double> d(dim);
        for (size_t idx = 0; idx < grid.size(); idx += 7) {
            grid.point(idx, p.data());
            for (uint32_t k = 0; k < dim; ++k) d[k] = static_cast<double>(p[k]) / kUnit;
            ASSERT_EQ(f.containsPoint(d.data(), dim), s[idx] != 0);
        }
        if (dim < 2) continue;
        // Member-wise extrapolation: the union of the extrapolated members.
        const auto M = randomConstants(rng, dim, kSmall, 0.2);
        fed_t g = f;
        g.extrapolateMaxBounds(M.data());
        expectSet(g, memberwise(f, [&](Matrix m) {
            raw::extrapolateMaxBounds(m.data(), dim, M.data());
            return grid.of(m);
        }), "extrapolateMaxBounds");
        EXPECT_TRUE(isSubset(s, points(g)));
        auto L = randomConstants(rng, dim, kSmall, 0.0);
        for (uint32_t k = 1; k < dim; ++k)
            if (M[k] == kIgnoreConstant) L[k] = kIgnoreConstant;  // ignored in both arrays
        g = f;
        g.extrapolateLUBounds(L.data(), M.data());
        expectSet(g, memberwise(f, [&](Matrix m) {
            raw::extrapolateLUBounds(m.data(), dim, L.data(), M.data());
            return grid.of(m);
        }), "extrapolateLUBounds");
    }
}

TEST_P(FedOracle, CopiesStrictnessAndHulls)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation();
        const PointSet s = points(f);
        const uint32_t x = clock(), y = clock();
        const int32_t v = std::uniform_int_distribution<int32_t>(0, kSmall)(rng);
        auto shifted = [&](const int32_t* p, uint32_t k, int32_t by, const Matrix& m) {
            std::vector<int32_t> q(p, p + dim);
            q[k] -= by * kUnit;
            return satisfies(q.data(), m.data(), dim);
        };

        fed_t g = f;
        g.updateClock(x, y);
        expectSet(g, memberwise(f, [&](const Matrix& m) {
            return grid.where([&](const int32_t* p) {
                if (x == y) return satisfies(p, m.data(), dim);
                return p[x] == p[y] &&
                       existsOnLine(p, unitDir(x).data(), m.data(), dim, false, 0, false, 0);
            });
        }), "updateClock");
        g = f;
        g.updateIncrement(x, v);
        expectSet(g, memberwise(f, [&](const Matrix& m) {
            return grid.where([&](const int32_t* p) { return shifted(p, x, v, m); });
        }), "updateIncrement");
        g = f;
        g.swapClocks(x, y);
        expectSet(g, memberwise(f, [&](const Matrix& m) {
            return grid.where([&](const int32_t* p) {
                std::vector<int32_t> q(p, p + dim);
                std::swap(q[x], q[y]);
                return satisfies(q.data(), m.data(), dim);
            });
        }), "swapClocks");
        g = f;
        const PointSet fixed =
            intersection(s, grid.where([&](const int32_t* p) { return p[x] == v * kUnit; }));
        EXPECT_EQ(g.constrainClockToValue(x, v), countPoints(fixed) > 0);
        expectSet(g, fixed, "constrainClockToValue");

        // Strict lower bounds: x_i > l_i wherever x_i >= l_i held.
        g = f;
        g.strictLowerBounds();
        expectSet(g, memberwise(f, [&](Matrix m) {
            for (uint32_t i = 1; i < dim; ++i) m[i] = strictOf(m[i]);
            return grid.of(m);
        }), "strictLowerBounds");

        // Convex hull: one member, the smallest zone holding every member.
        g = f;
        g.convexHull();
        expectWellFormed(g, "convexHull");
        if (!f.isEmpty()) {
            ASSERT_EQ(g.size(), 1u);
            Matrix hull(f.front().getMatrix(), f.front().getMatrix() + dim * dim);
            for (const dbm_t& z : f) raw::convexHull(hull.data(), z.getMatrix(), dim);
            EXPECT_EQ(Matrix(g.front().getMatrix(), g.front().getMatrix() + dim * dim), hull);
            EXPECT_TRUE(isSubset(s, points(g)));
        }

        // Widened copies: every member again with its lower bounds strict and
        // every other non-strict bound (v,<=) turned into (v+1,<); closed members.
        g = f;
        g.addWidenedMembers();
        expectSet(g, unite(s, memberwise(f, [&](Matrix m) {
            for (uint32_t i = 1; i < dim; ++i) m[i] = strictOf(m[i]);
            for (uint32_t i = 1; i < dim; ++i)
                for (uint32_t j = 0; j < dim; ++j)
                    if (i != j && isFinite(m[i * dim + j]) && isNonStrict(m[i * dim + j]))
                        m[i * dim + j] = boundLt(boundValue(m[i * dim + j]) + 1);
            return grid.of(m);
        })), "addWidenedMembers");

        // Appending and reducing: the union, whatever the merges.
        const fed_t h = federation();
        g = f;
        fed_t other = h;
        g.appendAndReduce(other);
        expectSet(g, unite(s, points(h)), "appendAndReduce");
        EXPECT_TRUE(other.isEmpty());

        // Delay and past with stopped clocks contain the exact delayed (past)
        // set and are, member by member, the tightest zones around it (the zone
        // routines, whose exact results are checked by hand in the raw tests); a
        // plain delay would contain the set as well.
        const uint32_t stopped[1] = {static_cast<uint32_t>(rng()) & ((1u << dim) - 2)};
        std::vector<int> running(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) running[k] = raw::testBit(stopped, k) ? 0 : 1;
        g = f;
        g.upWithStopped(stopped);
        expectWellFormed(g, "upWithStopped");
        EXPECT_TRUE(isSubset(memberwise(f, [&](const Matrix& m) { return along(m, running, false, true); }),
                             points(g)));
        expectSet(g, memberwise(f, [&](Matrix m) {
            raw::upStopped(m.data(), dim, stopped);
            return grid.of(m);
        }), "upWithStopped");
        g = f;
        g.downWithStopped(stopped);
        expectWellFormed(g, "downWithStopped");
        EXPECT_TRUE(isSubset(memberwise(f, [&](const Matrix& m) { return along(m, running, true, false); }),
                             points(g)));
        expectSet(g, memberwise(f, [&](Matrix m) {
            raw::downStopped(m.data(), dim, stopped);
            return grid.of(m);
        }), "downWithStopped");
    }
}

// Disabled until the zone handle's lazy test for a shared block is mended: it
// reads the path through clock k itself (entry (j,k) + (k,k)) as a strict path,
// so a shared member never has its strict bounds relaxed. Enable with the fix.
TEST_P(FedOracle, RelaxBoundsOfOneClock)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < kCases; ++n) {
        const fed_t f = federation();  // members shared with g below: the lazy path
        const uint32_t x = clock();
        fed_t g = f;
        // Non-strict lower bounds of clock x: column x relaxed in every member.
        g.makeLowerBoundsNonStrict(x);
        expectSet(g, memberwise(f, [&](Matrix m) {
            for (uint32_t i = 0; i < dim; ++i) m[i * dim + x] = nonStrict(m[i * dim + x]);
            return grid.of(m);
        }), "makeLowerBoundsNonStrict");
        g = f;
        g.makeUpperBoundsNonStrict(x);
        expectSet(g, memberwise(f, [&](Matrix m) {
            for (uint32_t j = 0; j < dim; ++j) m[x * dim + j] = nonStrict(m[x * dim + j]);
            return grid.of(m);
        }), "makeUpperBoundsNonStrict");

        // The same on a federation whose members nobody else holds.
        fed_t h = federation();
        const PointSet expected = memberwise(h, [&](Matrix m) {
            for (uint32_t i = 0; i < dim; ++i) m[i * dim + x] = nonStrict(m[i * dim + x]);
            return grid.of(m);
        });
        h.makeLowerBoundsNonStrict(x);
        expectSet(h, expected, "makeLowerBoundsNonStrict (unshared)");
    }
}

INSTANTIATE_TEST_SUITE_P(Dims, FedOracle, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

// An operation handed a zone (or matrix) that is one of the federation's own
// members, held by no other handle, must give the set it gives for an
// independent copy of that zone, although it may release the member on the way.
TEST(FedOwnMembers, ArgumentsThatAreMembersActLikeIndependentCopies)
{
    std::mt19937 rng(5);
    const uint32_t dim = 3;
    const Grid grid = Grid::forConstants(dim, 6);
    auto points = [&](const fed_t& f) {
        PointSet s = grid.empty();
        for (const dbm_t& z : f) {
            EXPECT_FALSE(z.isEmpty());
            if (z.isEmpty() || z.getDimension() != dim) {
                return s;
            }
            s = unite(s, grid.of(z.getMatrix()));
        }
        return s;
    };
    const std::vector<std::function<void(fed_t&, const dbm_t&)>> ops = {
        [](fed_t& f, const dbm_t& z) { f.subtractZone(z); },
        [](fed_t& f, const dbm_t& z) { f.unionWithZone(z); },
        [](fed_t& f, const dbm_t& z) { f.intersectZone(z); },
        [](fed_t& f, const dbm_t& z) { f.convexUnionZone(z); },
        [](fed_t& f, const dbm_t& z) { f.assignZone(z); },
        [](fed_t& f, const dbm_t& z) { f.timedPredecessorZone(z); },
        [](fed_t& f, const dbm_t& z) { f.pastAvoidingUpperBounds(z); },
        [](fed_t& f, const dbm_t& z) { f.subtractMatrix(z.getMatrix()); },
        [](fed_t& f, const dbm_t& z) { f.subtractMatrixThenDown(z.getMatrix()); },
        [](fed_t& f, const dbm_t& z) { f.unionWithMatrix(z.getMatrix()); },
        [](fed_t& f, const dbm_t& z) { f.intersectMatrix(z.getMatrix()); },
        [](fed_t& f, const dbm_t& z) { f.convexUnionMatrix(z.getMatrix()); },
        [](fed_t& f, const dbm_t& z) { f.timedPredecessorMatrix(z.getMatrix()); },
    };
    for (int n = 0; n < 30; ++n) {
        std::vector<Matrix> zones;
        for (int k = 0; k < 4; ++k) {
            zones.push_back(randomClosedZone(rng, dim, 5));
        }
        // Members in the given order, each block held by its member only.
        auto build = [&] {
            fed_t f(dim);
            std::vector<fdbm_t*> nodes;
            for (Matrix& m : zones) {
                nodes.push_back(fdbm_t::create(dbm_t(m.data(), dim), nullptr));
            }
            f.attachMembers(nodes.data(), nodes.size());
            return f;
        };
        for (size_t op = 0; op < ops.size(); ++op) {
            for (size_t which = 0; which < 3; ++which) {
                fed_t withCopy = build();
                fed_t withMember = build();
                const fdbm_t* node = withMember.getHead();
                for (size_t k = 0; k < which; ++k) {
                    node = node->next;
                }
                const dbm_t copy(node->zone.getMatrix(), dim);
                ops[op](withCopy, copy);
                ops[op](withMember, node->zone);
                EXPECT_EQ(points(withMember), points(withCopy)) << "operation " << op << ", member " << which;
            }
        }
    }
}

}  // namespace
