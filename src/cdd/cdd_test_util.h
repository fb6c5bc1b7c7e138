#pragma once
// Helpers of the diagram tests (header only): a fixture that runs every test on
// a fresh library, and an independent reading of a diagram at a grid point.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cdd/cdd.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

namespace cdd::testing
{
/** A fresh library per test, reports silenced, shut down afterwards. */
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override { start(64, 1000, 100); }
    void TearDown() override { done(); }
    void start(uint32_t maxElements, uint32_t cacheSize, uint32_t stackSize)
    {
        doneIfInitialised();
        ASSERT_EQ(initialise(maxElements, cacheSize, stackSize), 0);
        setCollectHandler(nullptr);
        setRehashHandler(nullptr);
    }
};

/** True when the difference d (grid units) lies within the bound b. */
inline bool within(int64_t d, dbm::packed_bound_t b)
{
    if (b >= kNoBound) return true;
    const int64_t limit = static_cast<int64_t>(b >> 1) * dbm::oracle::kUnit;
    return (b & 1) ? d <= limit : d < limit;
}

/** The value of diagram d at the grid point p, read node by node from the
 * elements alone (boolean levels read as false). */
inline bool evalAt(Ref d, const int32_t* p)
{
    for (;;) {
        if (d == trueRef()) return true;
        if (d == falseRef()) return false;
        const LevelInfo& info = levelInfo(levelOf(d));
        const Ref c = d & 1u;
        if (info.type == 1) {
            Ref lo, hi;
            boolChildren(d, &lo, &hi);
            d = lo ^ c;
            continue;
        }
        const Elem* e;
        const uint32_t n = nodeElements(d, &e);
        const int64_t diff = int64_t{p[info.clock1]} - p[info.clock2];
        uint32_t k = 0;
        while (k + 1 < n && !within(diff, e[k].bound)) ++k;
        d = e[k].child ^ c;
    }
}

/** The grid points of diagram d. */
inline dbm::oracle::PointSet pointsOf(const dbm::oracle::Grid& g, Ref d)
{
    return g.where([&](const int32_t* p) { return evalAt(d, p); });
}

/** The grid points of a federation. */
inline dbm::oracle::PointSet pointsOf(const dbm::oracle::Grid& g, const dbm::fed_t& f)
{
    dbm::oracle::PointSet s = g.empty();
    for (const auto& z : f) s = dbm::oracle::unite(s, g.of(z.getMatrix()));
    return s;
}

}  // namespace cdd::testing
