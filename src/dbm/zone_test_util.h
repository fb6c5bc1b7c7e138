#pragma once
// Helpers of the zone tests (header only): zones and federations written by
// hand, closed by the oracle's own cubic closure so that a fault of the
// library's closures cannot hide in the inputs, and the allocation counter of
// the test program.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

// The test program's counting allocator (defined beside the zone handle tests).
namespace dbm::testing
{
void startCountingAllocations() noexcept;
size_t stopCountingAllocations() noexcept;
}  // namespace dbm::testing

namespace dbm::fixtures
{
/** The closed zone of the constraints on the universal zone of dim clocks. */
inline dbm_t zoneOf(uint32_t dim, std::initializer_list<clock_constraint_t> cs)
{
    oracle::Matrix m = oracle::universal(dim);
    oracle::applyConstraints(m, dim, cs);
    EXPECT_TRUE(oracle::referenceClose(m, dim));
    return dbm_t(m.data(), dim);
}

/** lo <= x1 <= hi in dimension 2. */
inline dbm_t interval(int32_t lo, int32_t hi)
{
    return zoneOf(2, {{0, 1, boundLe(-lo)}, {1, 0, boundLe(hi)}});
}

/** A box lo1 <= x1 <= hi1, lo2 <= x2 <= hi2 in dimension 3. */
inline dbm_t box(int32_t lo1, int32_t hi1, int32_t lo2, int32_t hi2)
{
    return zoneOf(3, {{0, 1, boundLe(-lo1)}, {1, 0, boundLe(hi1)}, {0, 2, boundLe(-lo2)}, {2, 0, boundLe(hi2)}});
}

/** A federation whose list holds the zones in the given order (no inclusion tests). */
inline fed_t listOf(uint32_t dim, std::initializer_list<dbm_t> zones)
{
    fed_t f(dim);
    std::vector<fdbm_t*> nodes;
    for (const dbm_t& z : zones) {
        nodes.push_back(fdbm_t::create(z, nullptr));
    }
    if (!nodes.empty()) {
        f.attachMembers(nodes.data(), nodes.size());
    }
    return f;
}

/** The blocks of the members in list order. */
inline std::vector<idbm_t*> blocksOf(const fed_t& f)
{
    std::vector<idbm_t*> blocks;
    for (const dbm_t& z : f) {
        blocks.push_back(z.getBlock());
    }
    return blocks;
}

/** The grid points of the federation's members. */
inline oracle::PointSet pointsOf(const fed_t& f, const oracle::Grid& grid)
{
    oracle::PointSet s = grid.empty();
    for (const dbm_t& z : f) {
        s = oracle::unite(s, grid.of(z.getMatrix()));
    }
    return s;
}
}  // namespace dbm::fixtures
