/*
 * Checks the enumeration of zone bounds, first on small hand-written matrices and then on 200
 * random closed zones. Each matrix is turned into a zone, a view walks it, and the triples are
 * compared with the matrix and, in minimal mode, with the zone's own graph bits. The random test
 * also closes the minimal triples again with the oracle and expects the starting matrix back. A
 * view only points to its zone, so the zone has to outlive it.
 */
#include "model/expr/constraint_range.h"

#include "dbm/dbm_table.h"
#include "dbm/grid_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace oracle = dbm::oracle;

namespace {

std::vector<ConstraintRange::Triple> collect(const ConstraintRange& range)
{
    std::vector<ConstraintRange::Triple> out;
    for (auto it = range.begin(); it != range.end(); it.next())
        out.push_back(it.get());
    return out;
}

using T = ConstraintRange::Triple;

TEST(ConstraintRangeTest, AllEntriesWithFlippedStrictness)
{
    const dbm::packed_bound_t one[] = {dbm::kLeZero};
    const dbm::dbm_t point(one, 1);
    EXPECT_EQ(collect(ConstraintRange(point, false)), (std::vector<T>{{0, 0, 0}}));

    // x <= 5 (no lower bound beyond 0).
    const dbm::packed_bound_t le5[] = {dbm::kLeZero, dbm::kLeZero, dbm::boundLe(5), dbm::kLeZero};
    const dbm::dbm_t z(le5, 2);
    EXPECT_EQ(collect(ConstraintRange(z, false)), (std::vector<T>{{0, 0, 0}, {0, 1, 0}, {1, 0, 10}, {1, 1, 0}}));

    // x < 5.
    const dbm::packed_bound_t lt5[] = {dbm::kLeZero, dbm::kLeZero, dbm::boundLt(5), dbm::kLeZero};
    // Entry 2 of a two-dimensional zone is row 1, column 0. The temporary zone lives to the end of
    // the statement, long enough for the triples to be copied out.
    EXPECT_EQ(collect(ConstraintRange(dbm::dbm_t(lt5, 2), false))[2], (T{1, 0, 11}));

    // No upper bound: 2147483647.
    const dbm::packed_bound_t free[] = {dbm::kLeZero, dbm::kLeZero, dbm::kInfinity, dbm::kLeZero};
    EXPECT_EQ(collect(ConstraintRange(dbm::dbm_t(free, 2), false))[2], (T{1, 0, 2147483647}));

    // An empty zone yields nothing.
    const dbm::dbm_t empty(3);
    EXPECT_TRUE(collect(ConstraintRange(empty, false)).empty());
    EXPECT_TRUE(collect(ConstraintRange(empty, true)).empty());
}

// The minimal mode yields, in increasing positions, exactly the entries whose
// graph bit is set, and those constraints rebuild the zone when closed.
TEST(ConstraintRangeTest, MinimalGraphRebuildsTheZone)
{
    std::mt19937 rng(133);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Dimensions cycle through 1 to 5, so the case with only the reference clock is covered
        // too.
        const uint32_t dim = 1 + round % 5;
        const oracle::Matrix m = oracle::randomClosedZone(rng, dim, 6);
        SCOPED_TRACE(oracle::show(m, dim));
        const dbm::dbm_t zone(m.data(), dim);
        const ConstraintRange range(zone, true);
        const auto triples = collect(range);

        size_t count = 0;
        const uint32_t* bits = zone.getBlock()->getMinimalGraph(count);
        EXPECT_EQ(triples.size(), count);
        uint64_t last = 0;
        bool first = true;
        // Starting from the universal zone leaves every bound that the view does not deliver at
        // its weakest.
        oracle::Matrix rebuilt = oracle::universal(dim);
        for (auto it = range.begin(); it != range.end(); it.next()) {
            const uint64_t k = it.getPosition();
            EXPECT_TRUE(first || k > last);
            EXPECT_TRUE((bits[k / 32] >> (k % 32)) & 1u);
            first = false;
            last = k;
            const T t = it.get();
            EXPECT_EQ(uint64_t(t.i) * dim + uint64_t(t.j), k);
            EXPECT_EQ(t.bound ^ 1, m[k]);
            // Flipping the low bit again restores the packed form, so 11 goes back to 10. The
            // minimum keeps the universal zone's bound where that is already tighter.
            rebuilt[k] = std::min(rebuilt[k], t.bound ^ 1);
        }
        // Closing derives the bounds that the minimal graph left out; only then can the matrices
        // be equal.
        ASSERT_TRUE(oracle::referenceClose(rebuilt, dim));
        EXPECT_EQ(rebuilt, m);

        // The full mode visits every entry in order.
        const auto all = collect(ConstraintRange(zone, false));
        ASSERT_EQ(all.size(), size_t{dim} * dim);
        for (size_t k = 0; k < all.size(); ++k)
            EXPECT_EQ(all[k].bound ^ 1, m[k]);
    }
}

} // namespace
