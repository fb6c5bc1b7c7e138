// The zone handle: empty-zone words, copy-on-write isolation, reference
// counts, lazy copies, the literal examples of points and valuations, and the
// absence of heap allocation in steady-state handle operations.

#include "dbm/dbm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/words.h"
#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"
#include "dbm/zone_test_util.h"

// ---------------------------------------------------------------- counting allocator
// The one replacement of the global operator new in the dbm_tests program. It
// counts calls only between startCountingAllocations() and
// stopCountingAllocations() (declared in zone_test_util.h), so the rest of
// the program is unaffected.

namespace
{
// countingOn and allocations are one shared state for the whole program: start resets and enables,
// each counted call adds one, stop disables. Both are plain variables without synchronisation, so
// a count is exact only while no other thread allocates, and two counting periods cannot overlap.
bool countingOn = false;
size_t allocations = 0;

// Counts the request before trying it, so a failed allocation is counted too. A request for 0
// bytes becomes malloc(1), because malloc(0) may return null while operator new must return a
// non-null pointer or throw.
void* countedAllocate(std::size_t n)
{
    if (countingOn) {
        ++allocations;
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

// The count is cleared before counting is switched on, so the result of an earlier period stays
// readable until the next one starts.
void dbm::testing::startCountingAllocations() noexcept
{
    allocations = 0;
    countingOn = true;
}

// Leaves the count in place after switching off; calling it a second time returns the same number.
size_t dbm::testing::stopCountingAllocations() noexcept
{
    countingOn = false;
    return allocations;
}

// Both the single and the array form go through countedAllocate, so a container's buffer and an
// object made with new are counted alike. The memory comes from malloc, which is why each delete
// form below has to end in free.
void* operator new(std::size_t n)
{
    return countedAllocate(n);
}
void* operator new[](std::size_t n)
{
    return countedAllocate(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
// The sized forms are replaced as well, since the compiler may call them instead of the unsized
// ones. The size is not needed, as free finds the block by its address.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace dbm
{
namespace
{
/** Counts global operator new calls while it lives. */
class CountAllocations
{
public:
    // Construction resets the global count, so these objects must not be nested: an inner one
    // would clear the outer count and, when destroyed, switch counting off for the outer one.
    CountAllocations() { testing::startCountingAllocations(); }
    ~CountAllocations() { testing::stopCountingAllocations(); }
    // Reads the running total without stopping, so it can be checked while the object is still
    // alive.
    size_t count() const { return allocations; }
};

using fixtures::zoneOf;

// Takes a snapshot of all d * d bounds in row order. The vector is independent of the block, so a
// later change made in place cannot alter the value a test compares against. The handle must hold
// a zone, because the matrix is read.
std::vector<packed_bound_t> copyOf(const dbm_t& z)
{
    const uint32_t d = z.getDimension();
    return std::vector<packed_bound_t>(z.getMatrix(), z.getMatrix() + size_t{d} * d);
}

// ---------------------------------------------------------------- empty words

TEST(DbmT, EmptyHandleIsTheOddWordOfItsDimension)
{
    // The word of an empty handle is 2 * dim + 1: dimension 3 gives 7 and dimension 40 gives 81.
    // The dimension can thus be read back without a block, and the set low bit tells the word from
    // the address of an aligned block.
    const struct
    {
        uint32_t dim;
        uintptr_t word;
    } cases[] = {{1, 3}, {2, 5}, {3, 7}, {40, 81}};
    for (const auto& c : cases) {
        dbm_t z(c.dim);
        EXPECT_TRUE(z.isEmpty());
        EXPECT_EQ(z.getWord(), c.word);
        EXPECT_EQ(z.getDimension(), c.dim);
        EXPECT_EQ(z.getBlock(), nullptr);
    }
}

TEST(DbmT, OperationsThatEmptyAZoneLeaveTheEmptyWordAndReleaseTheBlock)
{
    // Every operation below contradicts one of these two bounds on x1: for example x1 < 2 and x1
    // == 7 both miss the range from 2 to 5.
    const dbm_t base = zoneOf(3, {{1, 0, boundLe(5)}, {0, 1, boundLe(-2)}});  // 2 <= x1 <= 5
    const std::vector<std::pair<std::string, std::function<bool(dbm_t&)>>> ops = {
        {"constrain", [](dbm_t& z) { return z.constrain(1, 0, boundLt(2)); }},
        {"constrainClockToValue", [](dbm_t& z) { return z.constrainClockToValue(1, 7); }},
        {"constrainList",
         [](dbm_t& z) {
             // Neither constraint empties the zone alone. Together x2 <= 1 and x1 - x2 <= 0 give
             // x1 <= 1, against x1 >= 2, so the contradiction shows only once the two are
             // combined.
             const clock_constraint_t cs[] = {{2, 0, boundLe(1)}, {1, 2, boundLe(0)}};
             return z.constrainList(cs, 2);
         }},
        {"intersect", [](dbm_t& z) { return z.intersect(zoneOf(3, {{0, 1, boundLt(-5)}})); }},
        {"intersectMatrix",
         [](dbm_t& z) { return z.intersectMatrix(zoneOf(3, {{1, 0, boundLe(1)}}).getMatrix()); }},
        {"zeroAllBut", [](dbm_t& z) { return z.zeroAllBut(2); }},
    };
    for (const auto& [name, op] : ops) {
        // A private block is given up by its last owner, while a shared one must only lose a
        // reference; both paths have to end in the same empty word.
        for (bool shared : {false, true}) {
            // Building from the matrix gives z a block of its own, so base does not add to the
            // reference count examined below.
            dbm_t z(base.getMatrix(), 3);
            dbm_t other = shared ? z : dbm_t(3);
            idbm_t* block = z.getBlock();
            const uint32_t countBefore = block->refCount;
            EXPECT_FALSE(op(z)) << name;
            EXPECT_EQ(z.getWord(), dbm_t::emptyWord(3)) << name;
            // The count is read only in the shared case, where other keeps the block alive. In the
            // private case the block has been released and its words may already serve as a
            // free-list link.
            if (shared) {
                EXPECT_EQ(block->refCount, countBefore - 1) << name;
                EXPECT_EQ(copyOf(other), copyOf(base)) << name;
            }
        }
    }
}

TEST(DbmT, ZeroAllButFailureMakesTheHandleEmpty)
{
    // x1 >= 2 cannot hold with x1 = 0: the handle must not keep a block holding
    // an empty matrix (which later relations and hulls would read as a zone).
    dbm_t z = zoneOf(3, {{0, 1, boundLe(-2)}});
    EXPECT_FALSE(z.zeroAllBut(2));
    EXPECT_TRUE(z.isEmpty());
    EXPECT_EQ(z.getDimension(), 3u);
    EXPECT_EQ(z.relation(dbm_t(3)), kEqual);

    // Success keeps the valuations with x1 = 0 and x2 free in its own bounds.
    dbm_t ok = zoneOf(3, {{2, 0, boundLe(4)}, {1, 0, boundLe(3)}});
    EXPECT_TRUE(ok.zeroAllBut(2));
    // x1 is now fixed at 0, and the bound x2 <= 4 survives because clock 2 is the one exempted.
    EXPECT_EQ(ok(1, 0), kLeZero);
    EXPECT_EQ(ok(2, 0), boundLe(4));
    EXPECT_TRUE(raw::isClosed(ok.getMatrix(), 3));
}

TEST(DbmT, RelationAndInclusionOfEmptyHandles)
{
    const dbm_t e3(3), e3b(3), e2(2);
    const dbm_t z3 = zoneOf(3, {{1, 0, boundLe(1)}});
    EXPECT_EQ(e3.relation(e3b), kEqual);
    EXPECT_EQ(e3.relation(z3), kSubset);
    EXPECT_EQ(z3.relation(e3), kSuperset);
    // The dimension is compared even when both sides are empty: two empty zones of dimensions 3
    // and 2 are different, not equal, and neither includes the other.
    EXPECT_EQ(e3.relation(e2), kDifferent);
    EXPECT_EQ(z3.relation(zoneOf(2, {})), kDifferent);
    EXPECT_TRUE(e3 <= z3);
    EXPECT_FALSE(z3 <= e3);
    EXPECT_FALSE(e3 <= e2);
    EXPECT_FALSE(e3.intersects(z3));
    EXPECT_FALSE(e3.containsZero());
}

// ---------------------------------------------------------------- copy-on-write

TEST(DbmT, CopiesShareTheBlockAndAChangeCopiesIt)
{
    // Tracks the count through a copy: it is 2 after b = a, then the change to b moves b to a
    // block of its own and both counts are 1. The snapshot taken first shows that a kept its
    // bounds.
    dbm_t a = zoneOf(3, {{1, 0, boundLe(5)}});
    const auto original = copyOf(a);
    dbm_t b = a;
    EXPECT_EQ(a.getBlock(), b.getBlock());
    EXPECT_EQ(a.getBlock()->refCount, 2u);
    EXPECT_TRUE(b.constrain(2, 0, boundLe(1)));
    EXPECT_NE(a.getBlock(), b.getBlock());
    EXPECT_EQ(a.getBlock()->refCount, 1u);
    EXPECT_EQ(b.getBlock()->refCount, 1u);
    EXPECT_EQ(copyOf(a), original);
    EXPECT_EQ(b(2, 0), boundLe(1));
}

TEST(DbmT, LazyOperationsDoNotCopyASharedBlockWhenNothingChanges)
{
    // Each zone already has the property the operation would establish.
    const struct
    {
        const char* name;
        std::initializer_list<clock_constraint_t> zone;
        std::function<void(dbm_t&)> op;
    } cases[] = {
        {"up on an unbounded zone", {{0, 1, boundLe(-1)}}, [](dbm_t& z) { z.up(); }},
        {"down on a zone reaching 0", {{1, 0, boundLe(3)}}, [](dbm_t& z) { z.down(); }},
        {"freeClock of a free clock", {{2, 0, boundLe(3)}}, [](dbm_t& z) { z.freeClock(1); }},
        {"freeUp without upper bounds", {{0, 1, boundLe(-2)}}, [](dbm_t& z) { z.freeUp(1); }},
        {"freeDown without lower bounds", {{1, 0, boundLe(2)}}, [](dbm_t& z) { z.freeDown(1); }},
        {"freeAllUp", {{0, 2, boundLt(-1)}}, [](dbm_t& z) { z.freeAllUp(); }},
        {"updateValue to the held value",
         {{1, 0, boundLe(4)}, {0, 1, boundLe(-4)}},
         [](dbm_t& z) { z.updateValue(1, 4); }},
        {"updateClock of equal clocks",
         {{1, 2, boundLe(0)}, {2, 1, boundLe(0)}},
         [](dbm_t& z) { z.updateClock(1, 2); }},
        {"relaxAll without strict bounds", {{1, 0, boundLe(4)}}, [](dbm_t& z) { z.relaxAll(); }},
        {"constrain by a weaker bound", {{1, 0, boundLe(4)}},
         [](dbm_t& z) { EXPECT_TRUE(z.constrain(1, 0, boundLe(6))); }},
        {"convexHull with a subset", {{1, 0, boundLe(4)}},
         [](dbm_t& z) { z.convexHull(zoneOf(3, {{1, 0, boundLe(2)}, {2, 0, boundLe(1)}})); }},
        {"swapClocks of equal clocks",
         {{1, 2, boundLe(0)}, {2, 1, boundLe(0)}},
         [](dbm_t& z) { z.swapClocks(1, 2); }},
    };
    // The block must be the same and still have two owners after the operation. An implementation
    // that copied first and then found nothing to change would fail here, although its zone would
    // be correct.
    for (const auto& c : cases) {
        dbm_t a = zoneOf(3, c.zone);
        dbm_t b = a;
        idbm_t* block = a.getBlock();
        c.op(b);
        EXPECT_EQ(b.getBlock(), block) << c.name;
        EXPECT_EQ(block->refCount, 2u) << c.name;
    }
}

TEST(DbmT, ChangingOperationsOnASharedBlockLeaveTheOtherHandleUntouched)
{
    // Bit 2 is set, so clock 2 is the stopped one. The array maxC is indexed by clock, with entry
    // 0 for the reference clock.
    const uint32_t stopped[1] = {1u << 2};
    const int32_t maxC[3] = {0, 2, 2};
    const std::vector<std::pair<std::string, std::function<void(dbm_t&)>>> ops = {
        {"up", [](dbm_t& z) { z.up(); }},
        {"upStopped", [&](dbm_t& z) { z.upStopped(stopped); }},
        {"down", [](dbm_t& z) { z.down(); }},
        {"downStopped", [&](dbm_t& z) { z.downStopped(stopped); }},
        {"freeClock", [](dbm_t& z) { z.freeClock(1); }},
        {"freeUp", [](dbm_t& z) { z.freeUp(2); }},
        {"freeDown", [](dbm_t& z) { z.freeDown(1); }},
        {"freeAllUp", [](dbm_t& z) { z.freeAllUp(); }},
        {"freeAllDown", [](dbm_t& z) { z.freeAllDown(); }},
        {"updateValue", [](dbm_t& z) { z.updateValue(1, 0); }},
        {"updateClock", [](dbm_t& z) { z.updateClock(2, 1); }},
        {"updateFromClock", [](dbm_t& z) { z.updateFromClock(2, 1, 2); }},
        {"updateIncrement", [](dbm_t& z) { z.updateIncrement(1, 1); }},
        {"constrain", [](dbm_t& z) { z.constrain(1, 2, boundLe(0)); }},
        {"constrainClockToValue", [](dbm_t& z) { z.constrainClockToValue(2, 1); }},
        {"strictUpperBounds", [](dbm_t& z) { z.strictUpperBounds(); }},
        {"relaxAll", [](dbm_t& z) { z.relaxAll(); }},
        {"swapClocks", [](dbm_t& z) { z.swapClocks(1, 2); }},
        {"extrapolateMaxBounds", [&](dbm_t& z) { z.extrapolateMaxBounds(maxC); }},
        {"widenNonStrictBounds", [](dbm_t& z) { z.widenNonStrictBounds(); }},
        {"setZero", [](dbm_t& z) { z.setZero(); }},
        {"setUniversal", [](dbm_t& z) { z.setUniversal(); }},
    };
    // 1 <= x1 < 4, x2 <= 3, x1 - x2 <= 2
    const dbm_t base =
        zoneOf(3, {{0, 1, boundLe(-1)}, {1, 0, boundLt(4)}, {2, 0, boundLe(3)}, {1, 2, boundLe(2)}});
    for (const auto& [name, op] : ops) {
        // Each operation starts from a new block, so after b has moved away the expected count is
        // exactly 1, whatever base or earlier rounds hold.
        dbm_t a(base.getMatrix(), 3);
        const auto before = copyOf(a);
        dbm_t b = a;
        op(b);
        EXPECT_EQ(copyOf(a), before) << name;
        EXPECT_EQ(a.getBlock()->refCount, 1u) << name;
        // This one must stop the test on failure, since the lines after it read the matrix of b.
        ASSERT_FALSE(b.isEmpty()) << name;
        EXPECT_NE(copyOf(b), before) << name;
        EXPECT_TRUE(oracle::referenceIsClosed(b.getMatrix(), 3)) << name;
    }
}

// When the result equals the other operand, the handle takes over that operand's block instead of
// writing a copy. The count of small therefore rises to 2, and keep is left as the sole owner of
// the old block.
TEST(DbmT, IntersectingASharedZoneWithAZoneItContainsSharesTheOtherBlock)
{
    dbm_t big = zoneOf(3, {{1, 0, boundLe(5)}});
    dbm_t keep = big;
    const dbm_t small = zoneOf(3, {{1, 0, boundLe(2)}, {2, 0, boundLe(2)}});
    EXPECT_TRUE(big.intersect(small));
    EXPECT_EQ(big.getBlock(), small.getBlock());
    EXPECT_EQ(small.getBlock()->refCount, 2u);
    EXPECT_EQ(keep.getBlock()->refCount, 1u);

    // Inside the other: nothing changes, the block stays shared.
    dbm_t inner = small;
    // Now the handle's own zone is the smaller one: x1 <= 2 already implies x1 <= 7, so the
    // intersection must not separate inner from copy.
    dbm_t copy = inner;
    EXPECT_TRUE(inner.intersect(zoneOf(3, {{1, 0, boundLe(7)}})));
    EXPECT_EQ(inner.getBlock(), copy.getBlock());
}

TEST(DbmT, SetZeroOfTheEmptyDimensionOneHandleSharesTheAllocatorsZone)
{
    idbm_t* one = dbmAllocator().getDimensionOneBlock();
    // The count is compared with its earlier value and not with a fixed number, because the
    // allocator and other handles may hold references to this block.
    const uint32_t before = one->refCount;
    dbm_t z(1);
    z.setZero();
    EXPECT_EQ(z.getBlock(), one);
    EXPECT_EQ(one->refCount, before + 1);
    z.setEmpty();
    EXPECT_EQ(one->refCount, before);
}

TEST(DbmT, ChangesMatchAFullClosureOfTheSameConstraints)
{
    // Constraining a closed zone must give the closure of all constraints.
    std::mt19937 rng(11);
    // The fixed seed makes failures repeatable. Dimensions run through 2 to 5 and the number of
    // constraints requested through 1 to 3.
    for (int round = 0; round < 300; ++round) {
        const uint32_t dim = 2 + round % 4;
        oracle::Matrix m = oracle::randomClosedZone(rng, dim, 6);
        const auto cs = oracle::randomConstraints(rng, dim, 1 + round % 3, 6);
        oracle::Matrix expected = m;
        oracle::applyConstraints(expected, dim, cs);
        // Closes expected in place and reports whether anything is left; when it returns false the
        // matrix is not used further.
        const bool nonEmpty = oracle::referenceClose(expected, dim);
        for (bool shared : {false, true}) {
            dbm_t z(m.data(), dim);
            // With a second owner the change has to be made on a copy, without one it can be made
            // in place; both must give the same matrix.
            dbm_t other = shared ? z : dbm_t(dim);
            // One constraint takes the path of constrain and a longer list that of constrainList,
            // so both are held against the same reference.
            const bool result = cs.size() == 1 ? z.constrain(cs[0]) : z.constrainList(cs.data(), cs.size());
            ASSERT_EQ(result, nonEmpty) << oracle::show(m, dim);
            ASSERT_EQ(z.isEmpty(), !nonEmpty);
            if (nonEmpty) {
                // Entry by entry comparison is valid because the closed matrix of a non-empty zone
                // is unique.
                ASSERT_EQ(copyOf(z), expected) << oracle::show(m, dim);
            }
        }
    }
}

TEST(DbmT, WidenedBoundsAreClosed)
{
    // x1 <= 1, x2 - x1 <= 0: lower bounds become strict, the other non-strict
    // bounds (v,<=) become (v+1,<), and the result is a closed matrix.
    dbm_t z = zoneOf(3, {{1, 0, boundLe(1)}, {2, 1, boundLe(0)}});
    z.widenNonStrictBounds();
    EXPECT_EQ(z(1, 0), boundLt(2));
    EXPECT_EQ(z(2, 1), boundLt(1));
    // The entry (0,1) says 0 - x1 <= 0. It becomes strict at the same value, so x1 > 0, whereas
    // the upper bound x1 <= 1 moves up to x1 < 2.
    EXPECT_EQ(z(0, 1), boundLt(0));
    std::mt19937 rng(5);
    for (int round = 0; round < 500; ++round) {
        const uint32_t dim = 2 + round % 4;
        const oracle::Matrix m = oracle::randomClosedZone(rng, dim, 6);
        dbm_t w(m.data(), dim);
        w.widenNonStrictBounds();
        // Closing a copy again must change nothing. If widening had left an entry looser than a
        // path through another clock, the closure would tighten it and the comparison would fail.
        oracle::Matrix closed(w.getMatrix(), w.getMatrix() + size_t{dim} * dim);
        ASSERT_TRUE(oracle::referenceClose(closed, dim));
        ASSERT_EQ(copyOf(w), closed) << oracle::show(m, dim);
    }
}

// ---------------------------------------------------------------- points and valuations

TEST(DbmT, DelayToEnterExamples)
{
    // Entry 0 is the reference clock and stays 0; x1 starts at 1. The outputs start at values that
    // none of the expected results has, so an output left unwritten is noticed.
    const double point[2] = {0, 1};
    double delay = -1, bound = -1;
    bool strict = false;
    const dbm_t strictLower = zoneOf(2, {{0, 1, boundLt(-2)}, {1, 0, boundLe(5)}});
    EXPECT_TRUE(strictLower.delayToEnter(point, 2, delay, &bound, &strict));
    // To pass x1 > 2 from 1, the delay must exceed 1. The bound is reported as 1 with strict set,
    // and the delay itself is the value stepUp gives just beyond it.
    EXPECT_EQ(delay, base::stepUp(1, 2e-6));
    EXPECT_EQ(bound, 1);
    EXPECT_TRUE(strict);

    // With x1 >= 2 the limit itself is allowed, so the delay is exactly 1 and the strict flag must
    // be reset from the previous call.
    const dbm_t nonStrict = zoneOf(2, {{0, 1, boundLe(-2)}, {1, 0, boundLe(5)}});
    EXPECT_TRUE(nonStrict.delayToEnter(point, 2, delay, &bound, &strict));
    EXPECT_EQ(delay, 1);
    EXPECT_FALSE(strict);

    // x1 = 3 already lies between 2 and 5, so no delay is needed.
    const double inside[2] = {0, 3};
    EXPECT_TRUE(nonStrict.delayToEnter(inside, 2, delay, &bound, &strict));
    EXPECT_EQ(delay, 0);

    // Delay only increases a clock, so from x1 = 6 the bound x1 <= 5 can never be met: the result
    // is false and the delay infinite.
    const double beyond[2] = {0, 6};
    EXPECT_FALSE(nonStrict.delayToEnter(beyond, 2, delay));
    EXPECT_EQ(delay, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(dbm_t(2).delayToEnter(point, 2, delay));
}

TEST(DbmT, FindValuationExamples)
{
    // The three cases differ in how the lower bound is met: 1 itself when it is allowed, the next
    // integer 2 when it is not but 2 fits, and 1.5 when no integer lies strictly between 1 and 2.
    const struct
    {
        std::initializer_list<clock_constraint_t> zone;
        double x1;
    } cases[] = {
        {{{0, 1, boundLt(-1)}, {1, 0, boundLt(2)}}, 1.5},  // 1 < x1 < 2
        {{{0, 1, boundLe(-1)}, {1, 0, boundLe(3)}}, 1},    // 1 <= x1 <= 3
        {{{0, 1, boundLt(-1)}, {1, 0, boundLe(3)}}, 2},    // 1 < x1 <= 3
    };
    for (const auto& c : cases) {
        // Both entries start at 7 to show that the reference clock is written as 0 too and not
        // taken from the caller.
        double p[2] = {7, 7};
        EXPECT_TRUE(zoneOf(2, c.zone).findValuation(p, 2));
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], c.x1);
    }
    double p[2];
    try {
        dbm_t(2).findValuation(p, 2);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // The text is part of what callers can rely on, so the exact message is checked along with
        // the exception type.
        EXPECT_STREQ(e.what(), "No clock valuation for empty DBMs");
    }
}

TEST(DbmT, FindValuationPlacesOnlyFlaggedClocks)
{
    // x2 - x1 == 1, x1 given as 2.5: x2 must come out as 3.5.
    const dbm_t z = zoneOf(3, {{2, 1, boundLe(1)}, {1, 2, boundLe(-1)}});
    double p[3] = {0, 2.5, 0};
    // Only clock 2 is flagged for placing. The given 2.5 must stay untouched, x2 follows as 2.5 +
    // 1, and the flag is cleared once the clock has its value.
    uint8_t flags[3] = {0, 0, 1};
    EXPECT_TRUE(z.findValuation(p, 3, flags));
    EXPECT_EQ(p[1], 2.5);
    EXPECT_EQ(p[2], 3.5);
    EXPECT_EQ(flags[2], 0);
}

// ---------------------------------------------------------------- allocation

TEST(Allocation, TheCounterSeesAllocations)
{
    // Guards the tests below: if the replaced operator new were not in use, their expected count
    // of 0 would hold without proving anything. Here two calls are expected, one for the vector
    // object and one for its buffer of three ints.
    CountAllocations counter;
    std::vector<int>* v = new std::vector<int>(3);
    const size_t seen = counter.count();
    delete v;
    EXPECT_EQ(seen, 2u);
}

TEST(Allocation, ReleasingAZoneBlockNeverAllocates)
{
    // A dimension released for the first time must not grow anything on release.
    dbm_t z(61);
    // The block is taken before counting begins, so only the releases are measured.
    z.setUniversal();
    dbm_t shared = z;
    {
        CountAllocations counter;
        // The first release only lowers the count to one; the second gives the block back to the
        // allocator.
        shared.setEmpty();
        z.setEmpty();
        EXPECT_EQ(counter.count(), 0u);
    }
}

TEST(Allocation, SteadyStateHandleOperationsDoNotAllocate)
{
    const uint32_t dim = 4;
    const dbm_t a = zoneOf(dim, {{1, 0, boundLe(5)}, {2, 1, boundLe(2)}, {0, 3, boundLe(-1)}});
    const dbm_t b = zoneOf(dim, {{1, 0, boundLe(3)}, {3, 0, boundLt(4)}});
    const dbm_t c = zoneOf(dim, {{0, 2, boundLe(-2)}, {2, 0, boundLe(6)}});
    const clock_constraint_t cs[] = {{1, 2, boundLe(1)}, {3, 0, boundLe(5)}};
    const int32_t maxC[dim] = {0, 4, 4, 4};
    const double point[dim] = {0, 1, 0.5, 2};
    // Everything made inside is destroyed on return, so its blocks go back to the pools for the
    // next run. The results are added into sink, which uses them and lets the two runs be
    // compared.
    auto work = [&] {
        size_t sink = 0;
        dbm_t z = a;
        z.constrain(1, 0, boundLe(4));
        z.up();
        z.updateValue(2, 0);
        z.constrainList(cs, 2);
        z.extrapolateMaxBounds(maxC);
        // Interning is part of the cycle: the entry is made here and leaves the table with its
        // last handle, so the second run enters it again and must do so without allocating.
        z.intern();
        sink += z.relation(b) + (z <= a) + z.containsPoint(point, dim);

        fed_t f(a);
        f.unionWithZone(b);
        f.unionWithZone(c);
        fed_t g = f;
        g.up();
        g.constrain(1, 0, boundLe(5));
        g.subtractZone(c);
        f.intersect(g);
        f.subtract(fed_t(b));
        f.mergeReduce(0, 0);
        sink += f.isIncludedIn(g) + g.relationExact(f) + g.relationMemberwise(f);
        fed_t h = g;
        h.unionWith(f);
        h.intern();
        sink += h.size();

        // Changing the clock set: clocks 0, 1, 3 kept and a new clock 5.
        const uint32_t oldBits[1] = {0xf}, newBits[1] = {0x2b};
        // One entry for each of the 32 bits in the single word of the clock sets. It is left
        // uninitialised here.
        uint32_t table[32];
        fed_t r = h;
        r.resize(oldBits, newBits, 1, table);
        dbm_t y = a;
        y.resize(oldBits, newBits, 1, table);
        sink += r.getDimension() + y.getDimension();
        return sink;
    };
    const size_t first = work();  // fills the pools and free lists
    size_t second = 0;
    {
        CountAllocations counter;
        // Counting covers only this second run, since the first may still have to obtain memory
        // from the heap.
        second = work();
        EXPECT_EQ(counter.count(), 0u);
    }
    // Equal sums show that the recycled blocks gave the same results as the new ones.
    EXPECT_EQ(first, second);
}


// ---------------------------------------------------------------- many clocks

// Dimensions beyond one word of clock bits (and beyond the stack sizes of the
// scratch buffers): tightening, intersection, strict bounds and zeroing agree
// with the oracle's plain cubic closure, and subtraction leaves pieces outside
// the subtracted zone that give back the federation together with the
// intersection.
TEST(DbmT, ManyClocksAgreeWithTheReferenceClosure)
{
    using oracle::Matrix;
    // With 32 clocks to a word, 33 needs a second word holding a single clock and 70 needs a third
    // that is partly filled.
    for (uint32_t dim : {33u, 70u}) {
        std::mt19937 rng(dim);
        // Draws constraints until they can hold together. The closure works in place, so the
        // matrix returned is closed, as the handle constructor needs it to be.
        auto randomZone = [&] {
            for (;;) {
                Matrix m = oracle::universal(dim);
                oracle::applyConstraints(m, dim, oracle::randomConstraints(rng, dim, dim, 10));
                if (oracle::referenceClose(m, dim)) {
                    return m;
                }
            }
        };
        for (int n = 0; n < 8; ++n) {
            const Matrix a = randomZone(), b = randomZone();
            const auto cs = oracle::randomConstraints(rng, dim, 3 + n % 5, 10);
            Matrix ref = a;
            oracle::applyConstraints(ref, dim, cs);
            bool nonEmpty = oracle::referenceClose(ref, dim);
            for (int shared = 0; shared < 2; ++shared) {
                dbm_t z(a.data(), dim);
                const dbm_t other = shared ? z : dbm_t(dim);
                EXPECT_EQ(z.constrainList(cs.data(), cs.size()), nonEmpty);
                EXPECT_EQ(z.isEmpty(), !nonEmpty);
                if (nonEmpty) {
                    EXPECT_TRUE(z.equalsMatrix(ref.data()));
                }
            }

            ref = a;
            for (size_t k = 0; k < ref.size(); ++k) {
                // A tighter bound has the smaller encoding, so the entrywise minimum holds the
                // constraints of both zones; it still has to be closed, as a bound of one may
                // tighten others through the second.
                ref[k] = std::min(ref[k], b[k]);
            }
            nonEmpty = oracle::referenceClose(ref, dim);
            dbm_t z(a.data(), dim);
            const dbm_t zb(b.data(), dim);
            // Asked before intersect, which changes z.
            EXPECT_EQ(z.intersects(zb), nonEmpty);
            EXPECT_EQ(z.intersect(zb), nonEmpty);
            if (nonEmpty) {
                EXPECT_TRUE(z.equalsMatrix(ref.data()));
            }

            ref = a;
            for (uint32_t i = 1; i < dim; ++i) {
                // Row 0 holds the lower bounds as 0 - xi. Clearing the low bit turns <= into < at
                // the same value, so x1 >= 2 becomes x1 > 2. Starting at 1 leaves the diagonal
                // entry alone.
                ref[i] &= ~1;
            }
            nonEmpty = oracle::referenceClose(ref, dim);
            dbm_t s(a.data(), dim);
            EXPECT_EQ(s.strictLowerBounds(), nonEmpty);
            if (nonEmpty) {
                EXPECT_TRUE(s.equalsMatrix(ref.data()));
            }

            // Yields 1 to dim - 1, so the clock left free is never the reference clock.
            const uint32_t c = 1 + static_cast<uint32_t>(rng() % (dim - 1));
            ref = a;
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t k = 0; k < dim; ++k) {
                    // Every pair without c is bounded by 0 in both directions. As the reference
                    // clock is among them, this forces all clocks but c to 0, which is the set
                    // zeroAllBut should leave.
                    if (i != c && k != c && i != k) {
                        ref[i * dim + k] = std::min(ref[i * dim + k], kLeZero);
                    }
                }
            }
            nonEmpty = oracle::referenceClose(ref, dim);
            dbm_t o(a.data(), dim);
            EXPECT_EQ(o.zeroAllBut(c), nonEmpty);
            if (nonEmpty) {
                EXPECT_TRUE(o.equalsMatrix(ref.data()));
            }

            const fed_t f(a.data(), dim);
            // The copy keeps f unchanged for the intersection and the final comparison.
            fed_t rest = f;
            rest.subtractZone(zb);
            for (const dbm_t& piece : rest) {
                EXPECT_TRUE(oracle::referenceIsClosed(piece.getMatrix(), dim));
                // Together with the last check this pins down the subtraction: no piece may reach
                // into the subtracted zone, and nothing outside it may be missing.
                EXPECT_FALSE(piece.intersects(zb));
            }
            fed_t inside = f;
            inside.intersectZone(zb);
            rest.unionWith(inside);
            // The union may consist of many members while f has one, so the two are compared as
            // sets of points and not member by member.
            EXPECT_EQ(rest.relationExact(f), kEqual);
        }
    }
}

}  // namespace
}  // namespace dbm
