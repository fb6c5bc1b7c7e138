// Quantification and renaming, judged on the grid against the zone library's
// freeClock and against predicates with the clocks swapped.

#include "cdd/quantify.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cdd/cdd.h"
#include "cdd/cdd_test_util.h"
#include "cdd/reduce.h"
#include "dbm/fed.h"

namespace
{
using namespace cdd;
using namespace cdd::testing;
using namespace dbm::oracle;
using dbm::boundLe;
using dbm::boundLt;

constexpr int32_t kQuantifyMaxConstant = 6;

using QuantifyTest = LibraryTest;

/** True when no node of d lies on a level of clock k. */
bool freeOfClock(Ref d, uint32_t k)
{
    if (isTerminal(d)) return true;
    const LevelInfo& info = levelInfo(levelOf(d));
    if (info.type == 0 && (static_cast<uint32_t>(info.clock1) == k || static_cast<uint32_t>(info.clock2) == k))
        return false;
    const Elem* e;
    const uint32_t n = nodeElements(d, &e);
    for (uint32_t x = 0; x < n; ++x)
        if (!freeOfClock(e[x].child, k)) return false;
    return true;
}

TEST_F(QuantifyTest, EliminatingAClockKeepsWhatItImplied)
{
    addClocks(3);
    // x1 - x2 <= 2 and x2 - x0 <= 3 give x1 - x0 <= 5 once x2 is gone.
    const cdd_t d(applyAnd(clockUpper(1, 2, boundLe(2)), clockUpper(2, 0, boundLe(3))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    clocks[2] = 1;
    markClockLevels(levels.data(), 2);
    EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 1}));
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    EXPECT_TRUE(freeOfClock(r.get(), 2));
    EXPECT_EQ(reduce(r.get()), clockUpper(1, 0, boundLe(5)));
}

TEST_F(QuantifyTest, ClockOfNoLevelLeavesTheDiagramEqual)
{
    addClocks(4);
    const Grid g = Grid::forConstants(3, kQuantifyMaxConstant);
    const cdd_t d(applyOr(clockInterval(1, 0, boundLt(1), boundLe(4)), clockUpper(2, 1, boundLe(-2))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    clocks[3] = 1;
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    EXPECT_EQ(applyReduce(r.get(), d.get(), 1), falseRef());
    EXPECT_EQ(pointsOf(g, r.get()), pointsOf(g, d.get()));
}

// Unions of random zones over two clocks: quantifying either clock gives the
// union of the zones with that clock freed; consecutive calls with different
// clocks do not mix.
TEST_F(QuantifyTest, ExistMatchesFreedZones)
{
    addClocks(3);
    std::mt19937 rng(77);
    const Grid g = Grid::forConstants(3, kQuantifyMaxConstant);
    for (int c = 0; c < 25; ++c) {
        SCOPED_TRACE(c);
        dbm::fed_t zones(3);
        cdd_t u;
        const int k = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int z = 0; z < k; ++z) {
            const Matrix m = randomClosedZone(rng, 3, kQuantifyMaxConstant);
            zones.unionWithMatrix(m.data());
            u = applyOr(u.get(), fromDbm(m.data(), 3));
        }
        for (uint32_t clock : {1u, 2u}) {
            SCOPED_TRACE(clock);
            std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
            clocks[clock] = 1;
            markClockLevels(levels.data(), clock);
            const cdd_t r(exist(u.get(), levels.data(), clocks.data()));
            EXPECT_TRUE(freeOfClock(r.get(), clock));
            dbm::fed_t freed = zones;
            freed.freeClock(clock);
            EXPECT_EQ(pointsOf(g, r.get()), pointsOf(g, freed));
        }
    }
}

TEST_F(QuantifyTest, BooleanLevelsAreQuantifiedAndKept)
{
    addClocks(2);
    const int b = addBooleans(2);
    // (v0 AND x1 <= 2) OR (NOT v0 AND v1 AND x1 > 4)
    const cdd_t v0(bddVar(b)), v1(bddVar(b + 1));
    const cdd_t d(ite(v0.get(), clockUpper(1, 0, boundLe(2)), applyAnd(v1.get(), clockInterval(1, 0, boundLe(4), kNoBound))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    levels[b] = 1;
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    // v0 gone: x1 <= 2 OR (v1 AND x1 > 4).
    const cdd_t want(applyOr(clockUpper(1, 0, boundLe(2)), applyAnd(v1.get(), clockInterval(1, 0, boundLe(4), kNoBound))));
    EXPECT_EQ(applyReduce(r.get(), want.get(), 1), falseRef());
}

TEST_F(QuantifyTest, ReplaceRenamesClocks)
{
    addClocks(3);
    const Grid g = Grid::forConstants(3, kQuantifyMaxConstant);
    std::mt19937 rng(3);
    for (int c = 0; c < 20; ++c) {
        SCOPED_TRACE(c);
        cdd_t u;
        for (int z = 0; z < 3; ++z) {
            const Matrix m = randomClosedZone(rng, 3, kQuantifyMaxConstant);
            u = applyOr(u.get(), fromDbm(m.data(), 3));
        }
        std::vector<int32_t> levels(levelCount(), 0);
        for (int l = 0; l < levelCount(); ++l) levels[l] = l;
        const std::vector<int32_t> same{0, 1, 2}, swap{0, 2, 1};
        const cdd_t r(replace(u.get(), levels.data(), same.data()));
        EXPECT_EQ(applyReduce(r.get(), u.get(), 1), falseRef());
        const cdd_t s(replace(u.get(), levels.data(), swap.data()));
        const PointSet swapped = g.where([&](const int32_t* p) {
            const int32_t q[3] = {p[0], p[2], p[1]};
            return evalAt(u.get(), q);
        });
        EXPECT_EQ(pointsOf(g, s.get()), swapped);
    }
}

}  // namespace
