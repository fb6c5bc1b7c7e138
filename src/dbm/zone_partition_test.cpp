// Keyed zone partitions: table growth and probing, copy on write, and random
// additions replayed on point sets of the grid oracle.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"
#include "dbm/zone_partition.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

// Builds lo <= x1 <= hi in dimension 2. The matrix is stored by rows, so m[1] bounds x0 - x1 by
// -lo and m[2] bounds x1 - x0 by hi. No closure is run, so callers pass 0 <= lo <= hi.
fed_t interval(int32_t lo, int32_t hi)
{
    Matrix m = universal(2);
    m[1] = boundLe(-lo);
    m[2] = boundLe(hi);
    return fed_t(m.data(), 2);
}

TEST(ZonePartition, EmptyHandleHoldsNothingUntilTheFirstAddition)
{
    zone_partition_t p(3, true);
    EXPECT_TRUE(p.isPacked());
    EXPECT_EQ(p.getDimension(), 3u);
    EXPECT_TRUE(p.hasOverlap());
    EXPECT_EQ(p.getBlock(), nullptr);

    fed_t nothing(3);
    // Even an empty federation unpacks the handle, because add fetches a private block before it
    // looks at the part. The part is then empty and add returns early, which leaves two slots and
    // no entry. The overlap flag must survive the move from the packed word into the block.
    p.add(4, nothing);
    ASSERT_FALSE(p.isPacked());
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.getBlock()->slotCount(), 2u);
    EXPECT_TRUE(p.getUnion().isEmpty());
    EXPECT_TRUE(p.hasOverlap());
}

TEST(ZonePartition, EqualSetUnderASecondKeyIsAlreadyCovered)
{
    zone_partition_t p(2);
    fed_t a = interval(1, 3), b = interval(1, 3);
    p.add(5, a);
    // The union already holds 1..3, so the part left for key 7 is empty and no entry is made: size
    // stays 1 and get(7) takes the path for an absent key.
    p.add(7, b);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(p.size(), 1u);
    EXPECT_TRUE(p.get(5).relationExact(interval(1, 3)) == kEqual);
    EXPECT_TRUE(p.get(7).isEmpty());
    EXPECT_TRUE(p.getUnion().relationExact(interval(1, 3)) == kEqual);
}

TEST(ZonePartition, OverlapFlagKeepsWholeSetsExceptUnderKeyZero)
{
    zone_partition_t p(2, true);
    fed_t a = interval(1, 3), b = interval(1, 3), c = interval(0, 5);
    p.add(5, a);
    p.add(7, b);
    EXPECT_TRUE(p.get(5).relationExact(interval(1, 3)) == kEqual);
    EXPECT_TRUE(p.get(7).relationExact(interval(1, 3)) == kEqual);
    // Key 0 loses what the union covers despite the overlap flag. Of 0..5 it keeps the points
    // below 1 and those above 3, while the union becomes the whole of 0..5.
    p.add(0, c);
    fed_t expected = interval(0, 5);
    expected.subtract(interval(1, 3));
    EXPECT_TRUE(p.get(0).relationExact(expected) == kEqual);
    EXPECT_TRUE(p.getUnion().relationExact(interval(0, 5)) == kEqual);
}

TEST(ZonePartition, AddingUnderAPresentKeyExtendsIt)
{
    zone_partition_t p(2);
    fed_t a = interval(0, 1), b = interval(1, 4);
    p.add(3, a);
    // Subtracting 0..1 from 1..4 leaves a zone open at 1. It still has to merge with the stored
    // 0..1, so that the key ends with a single member.
    p.add(3, b);
    EXPECT_EQ(p.size(), 1u);
    const fed_t three = p.get(3);
    EXPECT_EQ(three.size(), 1u) << "0..1 and 1..4 merge into one zone";
    EXPECT_TRUE(three.relationExact(interval(0, 4)) == kEqual);
}

TEST(ZonePartition, TableGrowsAtThreeQuartersAndProbesCollisions)
{
    zone_partition_t p(2);
    // Slot counts after 1 to 7 keys. The table doubles when four times the entries exceed three
    // times the slots: 2 keys in 2 slots (8 > 6), 4 in 4 (16 > 12) and 7 in 8 (28 > 24). Three
    // keys in 4 slots give 12 against 12 and do not grow it.
    const uint32_t expectedSlots[] = {2, 4, 4, 8, 8, 8, 16};
    for (uint32_t k = 0; k < 7; ++k) {
        fed_t f = interval(int32_t(2 * k), int32_t(2 * k + 1));
        p.add(16u * k + 1u, f);  // every key has the low bits 0001
        EXPECT_EQ(p.getBlock()->slotCount(), expectedSlots[k]) << "after key " << k;
        EXPECT_EQ(p.size(), k + 1);
    }
    // Each key is found (by probing past its colliding neighbours) with its own set.
    const zone_partition_t::block_t* b = p.getBlock();
    uint32_t occupied = 0;
    for (uint32_t s = 0; s < b->slotCount(); ++s) occupied += b->slots[s] != nullptr;
    EXPECT_EQ(occupied, 7u);
    for (uint32_t k = 0; k < 7; ++k)
        EXPECT_TRUE(p.get(16u * k + 1u).relationExact(interval(int32_t(2 * k), int32_t(2 * k + 1))) == kEqual);
    // The seven keys fill slots 1 to 7 of 16. The absent key 2 starts at slot 2, among them, and
    // must probe on to the null slot 8 before it is reported as empty.
    EXPECT_TRUE(p.get(2).isEmpty());
    EXPECT_EQ(p.memberCount(), 7u);
}

TEST(ZonePartition, SharedBlockIsCopiedBeforeAChange)
{
    zone_partition_t p(2);
    fed_t a = interval(0, 1);
    p.add(1, a);
    zone_partition_t q = p;
    EXPECT_EQ(q.getBlock(), p.getBlock());
    EXPECT_EQ(p.getBlock()->count, 2);
    fed_t b = interval(3, 4);
    // The block has two holders, so q moves to a copy and gives up its count on the old block. p
    // must keep its single key and its old union.
    q.add(2, b);
    EXPECT_NE(q.getBlock(), p.getBlock());
    EXPECT_EQ(p.getBlock()->count, 1);
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(q.size(), 2u);
    EXPECT_TRUE(p.get(2).isEmpty());
    EXPECT_TRUE(p.getUnion().relationExact(interval(0, 1)) == kEqual);
}

// The part added under a key must stay with the key when the union takes it
// as well: a new part of fewer members than the argument federation used to
// be moved into the union, leaving the key with nothing.
TEST(ZonePartition, KeyKeepsItsPartWhenTheUnionGrowsByIt)
{
    zone_partition_t p(2);
    fed_t first = interval(2, 3);
    p.add(1, first);
    fed_t second = interval(0, 1);
    fed_t covered = interval(2, 3);
    second.appendMembersLast(covered);  // two members, one already in the union
    // Subtracting the union leaves one member of the two, so add takes the branch that appends a
    // copy of the part to the union. Both the key and the union must then hold 0..1.
    p.add(2, second);
    EXPECT_TRUE(second.isEmpty());
    EXPECT_TRUE(p.get(2).relationExact(interval(0, 1)) == kEqual);
    fed_t all = interval(0, 1);
    all |= interval(2, 3);
    EXPECT_TRUE(p.getUnion().relationExact(all) == kEqual);
}

class PartitionOracle : public ::testing::TestWithParam<uint32_t>
{
protected:
    // Declared before grid, whose initializer reads dim; members are initialized in declaration
    // order.
    uint32_t dim = GetParam();
    Grid grid = Grid::forConstants(dim, 3);
    // The seed depends only on the dimension, so a failing run can be repeated.
    std::mt19937 rng{31u * GetParam() + 5u};

    PointSet points(const fed_t& f) const
    {
        PointSet s = grid.empty();
        for (const dbm_t& z : f) s = unite(s, grid.of(z.getMatrix()));
        return s;
    }
};

// Replays random additions on a model made of point sets, one for each key and one for the union,
// and compares the partition with it after each addition. Odd rounds allow overlaps.
TEST_P(PartitionOracle, UnionIsTheSumOfTheKeys)
{
    for (int round = 0; round < 6; ++round) {
        const bool overlap = round % 2 == 1;
        zone_partition_t p(dim, overlap);
        std::map<uint64_t, PointSet> keys;
        PointSet all = grid.empty();
        for (int n = 0; n < 12; ++n) {
            fed_t f(dim);
            // Zero members are possible, so empty federations are added as well.
            const int members = std::uniform_int_distribution<int>(0, 3)(rng);
            for (int k = 0; k < members; ++k) f |= dbm_t(randomClosedZone(rng, dim, 2).data(), dim);
            const uint64_t key = std::uniform_int_distribution<uint64_t>(0, 6)(rng);
            // Taken before the addition, which empties f.
            const PointSet added = points(f);
            // Mirrors the rule in add: the whole set goes to a nonzero key when overlaps are
            // allowed, otherwise just the points that the union lacks.
            const PointSet part = overlap && key != 0 ? added : difference(added, all);
            // Once p has a block, this second handle makes the next addition copy it. The union
            // seen through before must stay as it was.
            const zone_partition_t before = p;  // a holder of the old block
            const PointSet beforeUnion = points(before.getUnion());
            p.add(key, f);
            EXPECT_TRUE(f.isEmpty());
            if (countPoints(part) != 0) {
                auto it = keys.try_emplace(key, grid.empty()).first;
                it->second = unite(it->second, part);
            }
            all = unite(all, added);

            EXPECT_TRUE(points(before.getUnion()) == beforeUnion) << "the shared block changed";
            EXPECT_TRUE(points(p.getUnion()) == all) << "union after addition " << n;
            PointSet sum = grid.empty();
            for (const auto& [k, s] : keys) {
                EXPECT_TRUE(points(p.get(k)) == s) << "key " << k << " after addition " << n;
                // Without overlaps the keys' sets must be pairwise disjoint, so each is checked
                // against the sum of those before it. With overlaps only the sum has to match the
                // union.
                if (!overlap) {
                    EXPECT_EQ(countPoints(intersection(sum, s)), 0u) << "keys overlap";
                }
                sum = unite(sum, s);
                // add interns the federation of the key it extends, so the stored members must be
                // found hashed.
                for (const dbm_t& z : p.get(k)) EXPECT_TRUE(z.getBlock()->isHashed());
            }
            EXPECT_TRUE(sum == all) << "the keys do not add up to the union";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dims, PartitionOracle, ::testing::Values(2u, 3u, 4u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

}  // namespace
