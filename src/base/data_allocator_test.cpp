#include "base/data_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <vector>

namespace
{
using base::DataAllocator;

std::string statistics(const DataAllocator& a)
{
    std::ostringstream os;
    a.printStatistics(os);
    return os.str();
}

class DataAllocatorTest : public ::testing::Test
{
protected:
    std::shared_ptr<DataAllocator> owner = std::make_shared<DataAllocator>();
    DataAllocator& a = *owner;
};

TEST_F(DataAllocatorTest, ZeroWordsGiveNullAndReleaseNothing)
{
    EXPECT_EQ(a.allocate(0), nullptr);
    uint32_t* p = a.allocate(4);
    a.deallocate(p, 0);  // not released: the next block follows p
    EXPECT_EQ(a.allocate(4), p + 4);
}

TEST_F(DataAllocatorTest, BlocksAreCarvedInUnitsOfEightBytes)
{
    // (words, units): odd word counts round up to whole units.
    const struct
    {
        size_t words;
        size_t units;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {11, 6}, {300, 150}};
    for (const auto& c : cases) {
        uint32_t* p = a.allocate(c.words);
        uint32_t* q = a.allocate(1);
        EXPECT_EQ(reinterpret_cast<char*>(q) - reinterpret_cast<char*>(p),
                  static_cast<std::ptrdiff_t>(8 * c.units))
            << c.words;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        std::memset(p, 0xab, 4 * c.words);  // the whole block is writable (ASan checks)
    }
}

TEST_F(DataAllocatorTest, MostRecentBlockStepsBack)
{
    uint32_t* first = a.allocate(6);
    uint32_t* p = a.allocate(3);
    a.deallocate(p, 3);
    EXPECT_EQ(a.allocate(3), p);
    a.deallocate(p, 3);
    EXPECT_EQ(a.allocate(4), p);  // 3 and 4 words are both two units
    // Only the latest block steps back; an earlier one goes to a free list.
    a.deallocate(first, 6);
    EXPECT_EQ(a.allocate(2), p + 4);
    EXPECT_EQ(a.allocate(5), first);  // three units, from the free list
}

TEST_F(DataAllocatorTest, FreeListsAreExactSizeAndGrowTheTable)
{
    EXPECT_EQ(a.freeListTableLength(), DataAllocator::kInitialTableLength);
    uint32_t* big = a.allocate(300);
    uint32_t* small = a.allocate(10);
    a.deallocate(big, 300);  // 150 units: beyond the table of 145
    EXPECT_EQ(a.freeListTableLength(), 158u);
    EXPECT_FALSE(a.isAllocated(big, 150));
    EXPECT_TRUE(a.isAllocated(small, 5));
    EXPECT_NE(a.allocate(298), big);  // 149 units: another list
    EXPECT_EQ(a.allocate(299), big);
    EXPECT_TRUE(a.isAllocated(big, 150));

    // Several blocks of one size come back last in, first out.
    std::vector<uint32_t*> blocks;
    for (int k = 0; k < 4; ++k) blocks.push_back(a.allocate(8));
    a.allocate(1);
    for (uint32_t* b : blocks) a.deallocate(b, 8);
    for (int k = 3; k >= 0; --k) EXPECT_EQ(a.allocate(7), blocks[k]);
}

TEST_F(DataAllocatorTest, FullPoolLeavesItsRestOnAFreeList)
{
    const size_t pool = DataAllocator::kPoolUnits;
    uint32_t* first = a.allocate(2 * (pool - 10));  // leaves 10 units
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(a.poolCount(), 1u);
    uint32_t* second = a.allocate(40);  // 20 units do not fit
    EXPECT_EQ(a.poolCount(), 2u);
    EXPECT_EQ(a.allocate(20), reinterpret_cast<uint32_t*>(
                                  reinterpret_cast<uint64_t*>(first) + (pool - 10)));
    EXPECT_EQ(a.allocate(1), second + 40);
    EXPECT_TRUE(a.isAllocated(first, 1));  // inside the older pool

    a.reset();
    EXPECT_EQ(a.poolCount(), 1u);
    EXPECT_EQ(a.allocate(40), second);  // the newest pool is kept, from its start
    EXPECT_FALSE(a.isAllocated(second + 40, 1));
}

TEST_F(DataAllocatorTest, WholePoolRequestFitsOversizeRequestThrows)
{
    // A request of exactly one pool gets a pool of its own; a larger one used to
    // be carved past the pool's end and is refused now.
    uint32_t* whole = a.allocate(2 * DataAllocator::kPoolUnits);
    ASSERT_NE(whole, nullptr);
    whole[2 * DataAllocator::kPoolUnits - 1] = 7;
    EXPECT_THROW(a.allocate(2 * DataAllocator::kPoolUnits + 1), std::bad_alloc);
    EXPECT_THROW(DataAllocator::allocateCallback(~size_t{0}, &a), std::bad_alloc);
    // The allocator is still sound afterwards.
    uint32_t* p = a.allocate(3);
    EXPECT_TRUE(a.isAllocated(p, 2));
}

TEST_F(DataAllocatorTest, CallbacksActOnTheContext)
{
    uint32_t* p = DataAllocator::allocateCallback(5, &a);
    DataAllocator::releaseCallback(p, 5, &a);
    EXPECT_EQ(a.allocate(6), p);
}

TEST_F(DataAllocatorTest, StatisticsOfAFreshAllocator)
{
    EXPECT_EQ(statistics(a),
              "DataAllocator stats: 1 pools allocated\n"
              "Total memory             : 33554432B\t= 32.0MB\n"
              "Memory allocated         : 0B\n"
              "Available in current pool: 33554432B\t= 32.0MB\n"
              "Deallocated available    : 0B\n"
              "Details of deallocated memory:\n");
}

TEST_F(DataAllocatorTest, StatisticsCountUsedAndFreedMemory)
{
    uint32_t* p = a.allocate(2);     // 1 unit
    uint32_t* q = a.allocate(300);   // 150 units
    uint32_t* r = a.allocate(2);     // 1 unit
    a.allocate(2);
    a.deallocate(p, 2);
    a.deallocate(r, 2);
    a.deallocate(q, 300);
    EXPECT_EQ(statistics(a),
              "DataAllocator stats: 1 pools allocated\n"
              "Total memory             : 33554432B\t= 32.0MB\n"
              "Memory allocated         : 8B\n"
              "Available in current pool: 33553208B\t= 32.0MB\n"
              "Deallocated available    : 1216B\t= 1.2kB\n"
              "Details of deallocated memory: [1]=16B [150]=1.2kB\n");
}

}  // namespace
