#include "base/pointer_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

namespace
{
const void* addr(uintptr_t v) { return reinterpret_cast<const void*>(v); }

TEST(PointerSet, InsertEraseContains)
{
    base::PointerSet s;
    EXPECT_EQ(s.capacity(), 2u);
    EXPECT_TRUE(s.insert(addr(0x1000)));
    EXPECT_EQ(s.capacity(), 2u);  // one member is not above half of two slots
    EXPECT_FALSE(s.insert(addr(0x1000)));
    EXPECT_EQ(s.size(), 1u);
    EXPECT_TRUE(s.insert(addr(0x2000)));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_TRUE(s.contains(addr(0x2000)));
    EXPECT_FALSE(s.contains(addr(0x3000)));
    EXPECT_TRUE(s.erase(addr(0x1000)));
    EXPECT_FALSE(s.erase(addr(0x1000)));
    EXPECT_FALSE(s.contains(addr(0x1000)));
    EXPECT_EQ(s.size(), 1u);

    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_FALSE(s.contains(addr(0x2000)));

    EXPECT_THROW(s.insert(nullptr), std::invalid_argument);
    EXPECT_THROW(s.insert(addr(~uintptr_t{0})), std::invalid_argument);
    EXPECT_FALSE(s.erase(nullptr));
}

TEST(PointerSet, MemberBehindADeletedSlotIsStillFound)
{
    // Both addresses share their home slot at every capacity below 2^17.
    const void* a = addr(0x1000);
    const void* b = addr(0x1000 + (uintptr_t{1} << 20));
    base::PointerSet s;
    ASSERT_TRUE(s.insert(a));
    ASSERT_TRUE(s.insert(b));
    ASSERT_TRUE(s.erase(a));
    EXPECT_FALSE(s.insert(b));
    EXPECT_EQ(s.size(), 1u);
    EXPECT_TRUE(s.contains(b));
}

TEST(PointerSet, EqualityIgnoresOrderAndCapacity)
{
    base::PointerSet up, down;
    for (uintptr_t i = 1; i <= 100; ++i) {
        up.insert(addr(i * 16));
    }
    for (uintptr_t i = 300; i >= 1; --i) {
        down.insert(addr(i * 16));
    }
    EXPECT_FALSE(up == down);
    for (uintptr_t i = 101; i <= 300; ++i) {
        down.erase(addr(i * 16));
    }
    EXPECT_NE(up.capacity(), down.capacity());
    EXPECT_TRUE(up == down);
    EXPECT_TRUE(down == up);
    down.erase(addr(16));
    down.insert(addr(16 * 1000));
    EXPECT_FALSE(up == down);
}

// Erasing leaves deleted marks; when they are not counted as load, a table with
// few members fills up with marks and the next walk never meets an empty slot.
TEST(PointerSet, ErasedSlotsNeverFillTheTable)
{
    base::PointerSet s;
    s.insert(addr(0x8));
    for (uintptr_t i = 2; i < 5000; ++i) {
        ASSERT_TRUE(s.insert(addr(i * 8)));
        ASSERT_TRUE(s.erase(addr(i * 8)));
        ASSERT_FALSE(s.contains(addr(i * 8 + 8)));  // a walk for an absent address ends
    }
    EXPECT_EQ(s.size(), 1u);
    EXPECT_TRUE(s.contains(addr(0x8)));
    EXPECT_LE(s.capacity(), 8u);
}

// Erased entries whose next slot is taken stay as deleted marks. Churning such
// entries between fixed members must keep empty slots in the table.
TEST(PointerSet, DeletedMarksBetweenMembersAreCountedAsLoad)
{
    base::PointerSet s;
    std::set<uintptr_t> members;
    for (uintptr_t slot : {1, 3, 5}) {
        s.insert(addr(slot * 8));
        members.insert(slot * 8);
    }
    // While the capacity is 8, these home slots are erased in an order in which
    // each erased slot is followed by a taken one (a member or an earlier mark),
    // so that after one pass every free slot holds a mark.
    const uintptr_t homes[] = {0, 2, 4, 7, 6};
    for (uintptr_t round = 1; round < 2000; ++round) {
        const uintptr_t churn = 8 * (homes[round % 5] + 8 * 1024 * round);
        ASSERT_TRUE(s.insert(addr(churn)));
        ASSERT_TRUE(s.erase(addr(churn)));
        ASSERT_FALSE(s.contains(addr(churn + 8 * 1024)));
    }
    EXPECT_EQ(s.size(), members.size());
    for (uintptr_t m : members) {
        EXPECT_TRUE(s.contains(addr(m)));
    }
    EXPECT_LE(s.capacity(), 64u);
}

// Addresses that agree in all their low bits share one home slot at every
// capacity; growing on long probe walks must not run away for them.
TEST(PointerSet, SharedHomeSlotsDoNotGrowWithoutBound)
{
    base::PointerSet s;
    for (uintptr_t k = 1; k <= 40; ++k) {
        ASSERT_TRUE(s.insert(addr((k << 40) | 0x40)));
    }
    EXPECT_EQ(s.size(), 40u);
    EXPECT_LE(s.capacity(), 64u * 40u * 2u);
    for (uintptr_t k = 1; k <= 40; ++k) {
        EXPECT_TRUE(s.contains(addr((k << 40) | 0x40)));
    }
}

TEST(PointerSet, AgreesWithStdSetUnderRandomOperations)
{
    std::srand(17);
    std::vector<uintptr_t> pool;
    for (uintptr_t i = 1; i <= 64; ++i) {
        pool.push_back(i * 8);                              // dense
        pool.push_back(0x100000 + i * 4096);                // page-spaced
        pool.push_back((i << 24) | 0x10);                   // clustered home slots
    }
    base::PointerSet s;
    std::set<uintptr_t> oracle;
    for (int step = 0; step < 20000; ++step) {
        const uintptr_t p = pool[static_cast<size_t>(std::rand()) % pool.size()];
        switch (std::rand() % 3) {
            case 0: ASSERT_EQ(s.insert(addr(p)), oracle.insert(p).second); break;
            case 1: ASSERT_EQ(s.erase(addr(p)), oracle.erase(p) == 1); break;
            default: ASSERT_EQ(s.contains(addr(p)), oracle.count(p) == 1); break;
        }
        ASSERT_EQ(s.size(), oracle.size());
        ASSERT_LE(2 * s.size(), s.capacity());
    }
    std::set<uintptr_t> seen;
    s.forEach([&](const void* p) { seen.insert(reinterpret_cast<uintptr_t>(p)); });
    EXPECT_EQ(seen, oracle);
}

}  // namespace
