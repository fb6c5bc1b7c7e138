// Zone blocks, the block allocator and the zone table: interning counts,
// graph sharing, table growth, chain integrity and free lists.

#include "dbm/dbm_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "dbm/allocation_guard.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/stack_buffer.h"
#include "dbm/zone_test_util.h"

namespace dbm
{
namespace
{
using fixtures::listOf;
using fixtures::zoneOf;

/** 0 <= x1 <= v, dimension 2: a distinct zone per v. */
dbm_t upTo(int32_t v)
{
    return zoneOf(2, {{1, 0, boundLe(v)}});
}

TEST(DBMTable, InterningEqualZonesSharesOneBlockAndFreesTheOther)
{
    dbm_t a = zoneOf(3, {{1, 0, boundLe(9101)}, {2, 1, boundLt(3)}});
    dbm_t b = zoneOf(3, {{1, 0, boundLe(9101)}, {2, 1, boundLt(3)}});
    ASSERT_NE(a.getBlock(), b.getBlock());
    const uint64_t entries = dbmTable().size();
    const size_t freeBefore = dbmAllocator().freeBlocks(3);

    a.intern();
    EXPECT_EQ(dbmTable().size(), entries + 1);
    EXPECT_TRUE(a.getBlock()->isHashed());
    idbm_t* second = b.getBlock();
    b.intern();
    EXPECT_EQ(dbmTable().size(), entries + 1);
    EXPECT_EQ(a.getBlock(), b.getBlock());
    EXPECT_EQ(a.getBlock()->refCount, 2u);
    EXPECT_EQ(dbmAllocator().freeBlocks(3), freeBefore + 1);
    EXPECT_FALSE(second->isHashed() && second == a.getBlock());

    // Interning an entered block again changes nothing.
    a.intern();
    EXPECT_EQ(a.getBlock()->refCount, 2u);
    EXPECT_EQ(dbmTable().size(), entries + 1);

    // Releasing both handles removes the entry.
    a.setEmpty();
    b.setEmpty();
    EXPECT_EQ(dbmTable().size(), entries);
}

TEST(DBMTable, InterningGivesTheEnteredPartnerTheComputedGraph)
{
    dbm_t a = zoneOf(3, {{1, 0, boundLe(9202)}, {2, 0, boundLe(4)}});
    a.intern();
    ASSERT_EQ(a.getBlock()->graphSize, -1);
    dbm_t b = zoneOf(3, {{1, 0, boundLe(9202)}, {2, 0, boundLe(4)}});
    size_t count = 0;
    b.getBlock()->getMinimalGraph(count);
    EXPECT_EQ(count, 4u);  // (0,1), (0,2), (1,0), (2,0): x1 <= 9202, x2 <= 4, both >= 0
    b.intern();
    ASSERT_EQ(a.getBlock(), b.getBlock());
    EXPECT_EQ(a.getBlock()->graphSize, 4);
}

TEST(DBMTable, CopyOnWriteOfAnEnteredPrivateBlockLeavesTheTable)
{
    dbm_t a = zoneOf(2, {{1, 0, boundLe(9303)}});
    a.intern();
    const uint64_t entries = dbmTable().size();
    idbm_t* block = a.getBlock();
    EXPECT_TRUE(a.constrain(1, 0, boundLe(9000)));
    EXPECT_EQ(a.getBlock(), block);  // private: changed in place
    EXPECT_FALSE(block->isHashed());
    EXPECT_EQ(dbmTable().size(), entries - 1);
    EXPECT_EQ(block->graphSize, -1);
}

TEST(DBMTable, DoublesWhenEntriesExceedBucketsAndFindsEveryEntryAfterwards)
{
    DBMTable& table = dbmTable();
    const uint32_t mask = table.getMask();
    ASSERT_TRUE(table.canGrow());
    std::vector<dbm_t> zones;
    int32_t v = 100000;
    while (table.getMask() == mask) {
        dbm_t z = upTo(v++);
        z.intern();
        zones.push_back(z);
    }
    // The entry that made the count exceed the bucket count doubled the table.
    EXPECT_EQ(table.size(), uint64_t{mask} + 1);
    EXPECT_EQ(table.getMask(), 2 * mask + 1);
    for (const dbm_t& z : zones) {
        dbm_t again(z.getMatrix(), 2);
        again.intern();
        ASSERT_EQ(again.getBlock(), z.getBlock());
    }
    const uint64_t before = table.size();
    zones.clear();
    EXPECT_EQ(table.size(), before - (static_cast<uint64_t>(v) - 100000));
}

TEST(DBMTable, DestroyingEnteredBlocksKeepsTheOtherChainsIntact)
{
    std::vector<dbm_t> zones;
    for (int32_t v = 0; v < 3000; ++v) {
        zones.push_back(upTo(200000 + v));
        zones.back().intern();
    }
    const uint64_t entries = dbmTable().size();
    for (size_t k = 0; k < zones.size(); k += 2) {
        zones[k].setEmpty();
    }
    EXPECT_EQ(dbmTable().size(), entries - 1500);
    for (size_t k = 1; k < zones.size(); k += 2) {
        dbm_t again(zones[k].getMatrix(), 2);
        again.intern();
        ASSERT_EQ(again.getBlock(), zones[k].getBlock());
    }
}

// Zones that differ from one another in a single entry of the matrix (its
// value or only its strictness), at every position, and zones of other
// dimensions: the hash bits that interning keeps must tell each from every
// other. A hash that reads only part of the matrix would let some pair collide.
std::vector<oracle::Matrix> zonesDifferingInOneEntry()
{
    // 1 <= x1 <= 5, 2 <= x2 <= 6, -3 <= x1 - x2 <= 2; every entry is tighter
    // than the paths around it, so each change below leaves a closed zone that
    // differs in that entry alone.
    const oracle::Matrix base = {kLeZero,    boundLe(-1), boundLe(-2), boundLe(5), kLeZero,
                                 boundLe(2), boundLe(6),  boundLe(3),  kLeZero};
    std::vector<oracle::Matrix> zones = {base};
    for (size_t k = 0; k < base.size(); ++k) {
        if (k % 4 == 0) continue;  // the diagonal
        oracle::Matrix strict = base, lower = base;
        strict[k] = boundLt(boundValue(base[k]));
        lower[k] = boundLe(boundValue(base[k]) - 1);
        zones.push_back(strict);
        zones.push_back(lower);
    }
    return zones;
}

TEST(DBMTable, DistinctZonesGetDistinctHashBits)
{
    std::vector<dbm_t> zones;
    for (const oracle::Matrix& m : zonesDifferingInOneEntry()) {
        ASSERT_TRUE(oracle::referenceIsClosed(m.data(), 3)) << oracle::show(m, 3);
        zones.emplace_back(m.data(), 3);
    }
    zones.push_back(zoneOf(2, {{1, 0, boundLe(5)}}));
    zones.push_back(zoneOf(2, {{0, 1, boundLe(-1)}, {1, 0, boundLe(5)}}));
    zones.push_back(zoneOf(4, {{1, 0, boundLe(5)}}));
    zones.push_back(zoneOf(4, {{3, 0, boundLe(5)}}));
    for (dbm_t& z : zones) {
        z.intern();
    }
    for (size_t a = 0; a < zones.size(); ++a) {
        for (size_t b = a + 1; b < zones.size(); ++b) {
            SCOPED_TRACE(::testing::Message() << "zones " << a << " and " << b);
            ASSERT_NE(zones[a].getBlock(), zones[b].getBlock());
            EXPECT_NE(zones[a].getBlock()->info & idbm_t::kHashMask, zones[b].getBlock()->info & idbm_t::kHashMask)
                << oracle::show(zones[a].getMatrix(), zones[a].getDimension())
                << oracle::show(zones[b].getMatrix(), zones[b].getDimension());
        }
    }
}

TEST(DBMAllocator, LargeDimensionsGetAListOnFirstAllocationAndReuseReleasedBlocks)
{
    DBMAllocator& allocator = dbmAllocator();
    const uint32_t dim = 45;
    dbm_t z(dim);
    z.setUniversal();
    ASSERT_GT(allocator.listCount(), size_t{dim});
    idbm_t* block = z.getBlock();
    const size_t lists = allocator.listCount();
    const size_t freeBefore = allocator.freeBlocks(dim);
    z.setEmpty();
    EXPECT_EQ(allocator.listCount(), lists);
    EXPECT_EQ(allocator.freeBlocks(dim), freeBefore + 1);
    dbm_t again(dim);
    again.setZero();
    EXPECT_EQ(again.getBlock(), block);
}

TEST(DBMAllocator, FreeBlocksAreLinkedThroughTheirOwnFirstWord)
{
    DBMAllocator& allocator = dbmAllocator();
    dbm_t a(7), b(7);
    a.setUniversal();
    b.setZero();
    idbm_t* first = a.getBlock();
    idbm_t* second = b.getBlock();
    a.setEmpty();
    b.setEmpty();
    // The last released block heads the list and links to the one before it.
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(allocator.allocate(7), second);
    EXPECT_EQ(allocator.allocate(7), first);
    allocator.deallocate(first);
    allocator.deallocate(second);
}

TEST(DBMAllocator, TheSharedDimensionOneZoneIsEnteredAndShared)
{
    idbm_t* one = dbmAllocator().getDimensionOneBlock();
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->isHashed());
    EXPECT_EQ(one->getDimension(), 1u);
    EXPECT_EQ(one->getMatrix()[0], kLeZero);
    const uint32_t count = one->refCount;
    dbm_t z(1);
    z.setZero();
    EXPECT_EQ(z.getBlock(), one);
    EXPECT_EQ(one->refCount, count + 1);
    dbm_t u(1);
    u.setUniversal();
    EXPECT_EQ(u.getBlock(), one);
}

// ---- the allocation guard ----------------------------------------------------------------

/** What the guard was asked; it refuses (std::bad_alloc) while `refuse` is set. */
struct GuardLog
{
    static inline std::vector<size_t> asked;
    static inline bool refuse = false;
    static void guard(size_t bytes)
    {
        asked.push_back(bytes);
        if (refuse)
            throw std::bad_alloc();
    }
};

/** Installs GuardLog::guard (log empty, permissive) for the scope. */
struct GuardScope
{
    GuardScope()
    {
        GuardLog::asked.clear();
        GuardLog::refuse = false;
        before = setAllocationGuard(&GuardLog::guard);
    }
    ~GuardScope() { setAllocationGuard(before); }
    AllocationGuard before;
};

// A block of 1 MiB or more is put to the guard before it is taken from the heap, with its
// size: dimension 505 takes 32 + 4 * 255025 + 4 * 7970 = 1052012 bytes, dimension 504
// 32 + 4 * 254016 + 4 * 7938 = 1047848 (below 1 MiB: not asked). The working buffers of the
// zone algorithms ask alike (300000 values of 4 bytes), small ones do not.
TEST(AllocationGuard, LargePiecesAreAskedForWithTheirSize)
{
    GuardScope scope;
    dbmAllocator().releaseCachedBlocks();
    const struct
    {
        uint32_t dim;
        std::vector<size_t> asked;
    } cases[] = {
        {504, {}},
        {505, {1052012}},
        {40, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dim);
        GuardLog::asked.clear();
        dbm_t z(c.dim);
        z.setZero();
        EXPECT_EQ(GuardLog::asked, c.asked);
    }
    GuardLog::asked.clear();
    {
        StackBuffer<int32_t, 16> large(300000);
        StackBuffer<int32_t, 16> small(1000);
    }
    EXPECT_EQ(GuardLog::asked, std::vector<size_t>{1200000});
}

// A refused block leaves the zone as it was (empty of its dimension, or its old value) and
// the exception reaches the caller; a block of a free list is memory the process already
// holds: reused without asking.
TEST(AllocationGuard, ARefusalLeavesTheZoneAndFreeBlocksAreNotAsked)
{
    GuardScope scope;
    dbmAllocator().releaseCachedBlocks();
    const uint32_t dim = 600;
    GuardLog::refuse = true;
    dbm_t refused(dim);
    EXPECT_THROW(refused.setZero(), std::bad_alloc);
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(refused.getDimension(), dim);
    dbm_t small = upTo(7);
    const dbm_t kept = small;
    dbm_t grown = small;
    EXPECT_THROW((void)grown.makeWritable(dim), std::bad_alloc);
    EXPECT_TRUE(grown == kept);

    GuardLog::refuse = false;
    dbm_t first(dim);
    first.setZero();
    ASSERT_EQ(GuardLog::asked.size(), 3u);
    first.setEmpty();
    GuardLog::refuse = true;
    dbm_t again(dim);
    again.setUniversal();  // the released block, from the free list
    EXPECT_FALSE(again.isEmpty());
    EXPECT_EQ(GuardLog::asked.size(), 3u);
}

/** Counts the zone blocks of one size the guard admits, and refuses the piece after `admit`
 * more (none while admit is negative). */
struct BlockCount
{
    static inline size_t blockBytes = 0;
    static inline size_t admittedBlocks = 0;
    static inline long admit = -1;
    static void guard(size_t bytes)
    {
        if (admit == 0)
            throw std::bad_alloc();
        if (admit > 0)
            --admit;
        if (bytes == blockBytes)
            ++admittedBlocks;
    }
};

// Federation operations that make new zones as they go (subtraction, hull, widening, the
// removal of redundant members, the step back of a reset) may be refused at any of them by
// the guard. Each refusal leaves the federation with valid members and loses no zone: once
// the federations are gone, every block the guard admitted is back on the free list. Before,
// the members an operation held in lists of its own when the refusal passed were lost with
// their zones (a subtraction lost the members it had split and those it had not come to).
TEST(AllocationGuard, RefusedFederationOperationsLoseNoZone)
{
    constexpr uint32_t dim = 505;
    BlockCount::blockBytes = idbm_t::sizeInBytes(dim);
    const AllocationGuard before = setAllocationGuard(&BlockCount::guard);
    // lo <= x1 <= hi and lo <= x2 <= hi, every other clock free.
    const dbm_t square = zoneOf(dim, {{0, 1, boundLe(0)}, {1, 0, boundLe(10)}, {0, 2, boundLe(0)}, {2, 0, boundLe(10)}});
    auto part = [&](int32_t lo, int32_t hi) {
        dbm_t z = square;
        z.constrain(0, 1, boundLe(-lo));
        z.constrain(1, 0, boundLe(hi));
        z.constrain(0, 2, boundLe(-lo));
        z.constrain(2, 0, boundLe(hi));
        return z;
    };
    const struct
    {
        const char* name;
        std::function<void(fed_t&, const dbm_t&)> run;
    } operations[] = {
        {"subtract a zone", [](fed_t& f, const dbm_t& z) { f.subtractZone(z); }},
        {"convex hull", [](fed_t& f, const dbm_t&) { f.convexHull(); }},
        {"widened members", [](fed_t& f, const dbm_t&) { f.addWidenedMembers(); }},
        {"redundant members", [](fed_t& f, const dbm_t& z) {
             f.unionWith(fed_t(z));
             f.removeRedundantMembers();
         }},
        {"clock to a value", [](fed_t& f, const dbm_t&) { f.constrainClockToValue(1, 4); }},
    };
    for (const auto& operation : operations) {
        for (long refuseAfter = 0;; ++refuseAfter) {
            SCOPED_TRACE(std::string(operation.name) + ", refused after " + std::to_string(refuseAfter));
            dbmAllocator().releaseCachedBlocks();
            BlockCount::admittedBlocks = 0;
            BlockCount::admit = -1;
            bool refused = false;
            {
                const dbm_t cut = part(3, 7);
                fed_t f = listOf(dim, {part(0, 4), part(2, 6), part(5, 9)});
                const fed_t shared = f;  // the operation makes its own copy first
                BlockCount::admit = refuseAfter;
                try {
                    operation.run(f, cut);
                } catch (const std::bad_alloc&) {
                    refused = true;
                }
                BlockCount::admit = -1;
                for (const dbm_t& member : f)
                    EXPECT_FALSE(member.isEmpty());
            }
            EXPECT_EQ(dbmAllocator().freeBlocks(dim), BlockCount::admittedBlocks);
            if (!refused)
                break;
        }
    }
    dbmAllocator().releaseCachedBlocks();
    setAllocationGuard(before);
}

TEST(IdbmT, BlockSizeIsHeaderMatrixAndGraphWords)
{
    // Table of dimension -> bytes: 32-byte header, d*d bounds, ceil(d*d/32) graph words.
    const struct
    {
        uint32_t dim;
        size_t bytes;
    } cases[] = {{1, 32 + 4 + 4}, {2, 32 + 16 + 4}, {5, 32 + 100 + 4}, {6, 32 + 144 + 8},
                 {10, 32 + 400 + 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(idbm_t::sizeInBytes(c.dim), c.bytes) << c.dim;
    }
}

}  // namespace
}  // namespace dbm
