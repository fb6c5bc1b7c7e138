// Federation handles and pools: copy-on-write with reversed member order,
// emptying and assignment rules, release into the pools, the order-independent
// hash and the low-level member access.

#include "dbm/fed.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/zone_test_util.h"

namespace dbm
{
namespace
{
using fixtures::zoneOf;
using fixtures::interval;
using fixtures::blocksOf;
using fixtures::listOf;

TEST(FedT, CopyOnWriteLeavesTheOriginalAndReversesTheCopy)
{
    const dbm_t a = interval(0, 1), b = interval(3, 4), c = interval(6, 7);
    fed_t f = listOf(2, {a, b, c});
    fed_t g = f;
    EXPECT_EQ(f.getBlock(), g.getBlock());
    EXPECT_EQ(f.getBlock()->refCount, 2);
    EXPECT_EQ(a.getBlock()->refCount, 2u);  // a and f's member

    EXPECT_TRUE(g.constrain(1, 0, boundLe(6)));  // drops c's points above 6 only
    EXPECT_NE(f.getBlock(), g.getBlock());
    EXPECT_EQ(f.getBlock()->refCount, 1);
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{a.getBlock(), b.getBlock(), c.getBlock()}));
    ASSERT_EQ(g.size(), 3u);
    const std::vector<idbm_t*> gb = blocksOf(g);
    // Reversed: c (changed, so copied), b, a (unchanged, so still shared).
    EXPECT_EQ(gb[1], b.getBlock());
    EXPECT_EQ(gb[2], a.getBlock());
    EXPECT_NE(gb[0], c.getBlock());
    EXPECT_EQ(g.front()(1, 0), boundLe(6));
    EXPECT_EQ(f.getHead()->next->next->zone(1, 0), boundLe(7));
}

TEST(FedT, EmptyZoneGivesTheEmptyFederationOfItsDimension)
{
    const fed_t f{dbm_t(3)};
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.getDimension(), 3u);
    EXPECT_EQ(f.getHead(), nullptr);
}

TEST(FedT, EmptyingRulesForSharedBlocks)
{
    fed_t f(4);
    fed_t g = f;
    f.setEmpty();
    EXPECT_EQ(f.getBlock(), g.getBlock());  // nothing to remove: still shared
    f.setEmptyWithDimension(4);
    EXPECT_NE(f.getBlock(), g.getBlock());  // always a block of its own
    EXPECT_EQ(g.getBlock()->refCount, 1);

    fed_t h(interval(1, 2));
    fed_t k = h;
    h.setEmpty();
    EXPECT_TRUE(h.isEmpty());
    EXPECT_EQ(h.getDimension(), 2u);
    EXPECT_EQ(k.size(), 1u);
    h.setEmptyWithDimension(5);
    EXPECT_EQ(h.getDimension(), 5u);
}

TEST(FedT, AssigningTheZoneAlreadyHeldKeepsItsBlock)
{
    const dbm_t z = interval(1, 2);
    fed_t f(z);
    EXPECT_EQ(z.getBlock()->refCount, 2u);
    f.assignZone(z);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.front().getBlock(), z.getBlock());
    EXPECT_EQ(z.getBlock()->refCount, 2u);

    f.assignZone(dbm_t(3));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.getDimension(), 3u);
}

TEST(FedT, AssignMatrixGivesOneMemberWithAPrivateCopy)
{
    const dbm_t z = interval(2, 5);
    for (int members : {0, 1, 3}) {
        for (bool shared : {false, true}) {
            fed_t f(2);
            for (int k = 0; k < members; ++k) {
                f.unionWithZone(interval(10 * k + 20, 10 * k + 21));
            }
            fed_t other = shared ? f : fed_t(2);
            f.assignMatrix(z.getMatrix());
            ASSERT_EQ(f.size(), 1u);
            EXPECT_NE(f.front().getBlock(), z.getBlock());
            EXPECT_TRUE(f.front() == z);
            EXPECT_EQ(f.front().getBlock()->refCount, 1u);
            if (shared) {
                EXPECT_EQ(other.size(), static_cast<uint64_t>(members));
            }
        }
    }
}

TEST(FedT, ReleasedNodesHoldTheEmptyZoneWordThree)
{
    std::vector<const fdbm_t*> nodes;
    {
        fed_t f = listOf(2, {interval(0, 1), interval(3, 4), interval(6, 7)});
        for (const fdbm_t* n = f.getHead(); n != nullptr; n = n->next) {
            nodes.push_back(n);
        }
    }
    for (const fdbm_t* n : nodes) {
        EXPECT_EQ(n->zone.getWord(), 3u);
    }
}

TEST(FedT, HashIgnoresMemberOrderButNotMembers)
{
    const dbm_t a = interval(0, 1), b = interval(3, 4), c = interval(6, 7);
    fed_t f = listOf(2, {a, b, c});
    fed_t g = f;
    g.setMutable();  // reversed copy
    ASSERT_NE(g.getHead()->zone.getBlock(), f.getHead()->zone.getBlock());
    EXPECT_EQ(f.hash(0), g.hash(0));
    EXPECT_EQ(f.hash(17), listOf(2, {b, c, a}).hash(17));
    EXPECT_NE(f.hash(0), listOf(2, {a, b}).hash(0));
    EXPECT_NE(f.hash(0), f.hash(1));
    EXPECT_EQ(fed_t(2).hash(5), fed_t(3).hash(5));  // no members: an empty array
}

// Federations whose members differ in a single entry of a matrix (its value or
// only its strictness) at every position, in the number of members and in the
// dimension, and one federation under different seeds: no two may share a
// hash. A hash that reads only part of a matrix, skips a member or drops the
// seed lets some pair collide.
TEST(FedT, DistinctFederationsHashDifferently)
{
    // 1 <= x1 <= 5, 2 <= x2 <= 6, -3 <= x1 - x2 <= 2; every entry is tighter than
    // the paths around it, so each change leaves a closed zone differing there alone.
    const oracle::Matrix base = {kLeZero,    boundLe(-1), boundLe(-2), boundLe(5), kLeZero,
                                 boundLe(2), boundLe(6),  boundLe(3),  kLeZero};
    std::vector<dbm_t> variants;
    for (size_t k = 0; k < base.size(); ++k) {
        if (k % 4 == 0) continue;  // the diagonal
        oracle::Matrix strict = base, lower = base;
        strict[k] = boundLt(boundValue(base[k]));
        lower[k] = boundLe(boundValue(base[k]) - 1);
        for (const oracle::Matrix& m : {strict, lower}) {
            ASSERT_TRUE(oracle::referenceIsClosed(m.data(), 3)) << oracle::show(m, 3);
            variants.emplace_back(m.data(), 3);
        }
    }
    const dbm_t zone(base.data(), 3);
    const dbm_t far = zoneOf(3, {{0, 1, boundLe(-20)}, {0, 2, boundLe(-20)}});

    std::vector<std::pair<std::string, uint32_t>> hashes;
    hashes.emplace_back("{base}", fed_t(zone).hash(0));
    for (size_t k = 0; k < variants.size(); ++k) {
        hashes.emplace_back("{variant " + std::to_string(k) + "}", fed_t(variants[k]).hash(0));
        hashes.emplace_back("{far, variant " + std::to_string(k) + "}", listOf(3, {far, variants[k]}).hash(0));
    }
    hashes.emplace_back("{far}", fed_t(far).hash(0));
    hashes.emplace_back("{far, base}", listOf(3, {far, zone}).hash(0));
    hashes.emplace_back("{far, base, variant 0}", listOf(3, {far, zone, variants[0]}).hash(0));
    hashes.emplace_back("{base} seed 1", fed_t(zone).hash(1));
    hashes.emplace_back("{base} seed 2^31", fed_t(zone).hash(0x80000000u));
    hashes.emplace_back("{} dimension 3", fed_t(3).hash(0));
    hashes.emplace_back("{0 <= x1 <= 5} dimension 2", fed_t(interval(0, 5)).hash(0));
    hashes.emplace_back("{1 <= x1 <= 5} dimension 2", fed_t(interval(1, 5)).hash(0));
    hashes.emplace_back("{0 <= x1 <= 5, 1 <= x1 <= 5}", listOf(2, {interval(0, 5), interval(1, 5)}).hash(0));
    for (size_t a = 0; a < hashes.size(); ++a) {
        for (size_t b = a + 1; b < hashes.size(); ++b) {
            EXPECT_NE(hashes[a].second, hashes[b].second) << hashes[a].first << " and " << hashes[b].first;
        }
    }
}

TEST(FedT, MemberAccess)
{
    const dbm_t a = interval(0, 1), b = interval(3, 4);
    fed_t f = listOf(2, {a, b});
    EXPECT_TRUE(f.containsBlock(a));
    EXPECT_FALSE(f.containsBlock(interval(0, 1)));  // equal, but another block

    const packed_bound_t* matrices[2];
    f.getMatrices(matrices);
    EXPECT_EQ(matrices[0], a.getMatrix());
    EXPECT_EQ(matrices[1], b.getMatrix());

    fdbm_t* nodes[2];
    ASSERT_EQ(f.detachMembers(nodes), 2u);
    EXPECT_TRUE(f.isEmpty());
    std::swap(nodes[0], nodes[1]);
    f.attachMembers(nodes, 2);
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{b.getBlock(), a.getBlock()}));

    EXPECT_TRUE(f.removeBlock(a));
    EXPECT_FALSE(f.removeBlock(a));
    EXPECT_EQ(f.size(), 1u);

    fdbm_t* hand = fdbm_t::create(dbm_t(2), nullptr);
    f.pushMember(hand);
    EXPECT_TRUE(f.hasEmptyMember());
    f.removeEmptyMembers();
    EXPECT_FALSE(f.hasEmptyMember());
    EXPECT_EQ(f.size(), 1u);
}

TEST(FedT, InterningMembersSharesEqualZones)
{
    fed_t f = listOf(2, {interval(0, 9451), interval(9460, 9470)});
    fed_t g = listOf(2, {interval(9460, 9470)});
    f.intern();
    g.intern();
    EXPECT_EQ(g.front().getBlock(), f.getHead()->next->zone.getBlock());
}

TEST(ItemAllocator, ChunksHoldTheGivenNumberOfItemsInAddressOrder)
{
    const struct
    {
        size_t perChunk;
    } cases[] = {{600}, {200}, {1}};
    for (const auto& c : cases) {
        base::ItemAllocator<fdbm_t> pool(c.perChunk);
        std::vector<fdbm_t*> items;
        for (size_t k = 0; k < c.perChunk; ++k) {
            items.push_back(pool.allocate());
            EXPECT_EQ(items.back()->zone.getWord(), 3u);
        }
        EXPECT_EQ(pool.chunkCount(), 1u);
        for (size_t k = 1; k < items.size(); ++k) {
            EXPECT_EQ(items[k], items[k - 1] + 1);
        }
        pool.allocate();
        EXPECT_EQ(pool.chunkCount(), 2u);
        pool.deallocate(items[5 % c.perChunk]);
        EXPECT_EQ(pool.allocate(), items[5 % c.perChunk]);  // last released, first reused
    }
    EXPECT_EQ(fedBlockPool().itemsPerChunk(), 200u);
    EXPECT_EQ(fedNodePool().itemsPerChunk(), 600u);
}

// Three chunks of four items: only a chunk whose four items are all free goes; the free
// items of the others stay on the free list and are handed out again, and live items keep
// their contents.
TEST(ItemAllocator, ReleaseFreesExactlyTheChunksWithoutLiveItems)
{
    base::ItemAllocator<fdbm_t> pool(4);
    std::vector<fdbm_t*> items;
    for (int k = 0; k < 12; ++k)
        items.push_back(pool.allocate());
    ASSERT_EQ(pool.chunkCount(), 3u);
    EXPECT_EQ(pool.freeItemCount(), 0u);
    EXPECT_EQ(pool.releaseFreeChunks(), 0u);  // nothing free

    // Items 0-3, 4-7 and 8-11 share a chunk each (address order within a chunk).
    fdbm_t* const marker = items[11];
    for (int k : {2, 3, 8, 9, 10})
        items[static_cast<size_t>(k)]->next = marker;
    for (int k : {0, 1, 4, 5, 6, 7, 11})
        pool.deallocate(items[static_cast<size_t>(k)]);
    EXPECT_EQ(pool.freeItemCount(), 7u);
    EXPECT_EQ(pool.releaseFreeChunks(), 1u);
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_EQ(pool.freeItemCount(), 3u);
    for (int k : {2, 3, 8, 9, 10})
        EXPECT_EQ(items[static_cast<size_t>(k)]->next, marker) << k;

    // The three free items left come back before a new chunk is made.
    std::set<fdbm_t*> reused;
    for (int k = 0; k < 3; ++k)
        reused.insert(pool.allocate());
    EXPECT_EQ(reused, (std::set<fdbm_t*>{items[0], items[1], items[11]}));
    EXPECT_EQ(pool.freeItemCount(), 0u);
    EXPECT_EQ(pool.chunkCount(), 2u);
    pool.allocate();
    EXPECT_EQ(pool.chunkCount(), 3u);
}

TEST(ItemAllocator, ReleaseOfAnAllFreePoolLeavesNoChunk)
{
    base::ItemAllocator<fdbm_t> pool(3);
    std::vector<fdbm_t*> items;
    for (int k = 0; k < 7; ++k)
        items.push_back(pool.allocate());
    for (fdbm_t* item : items)
        pool.deallocate(item);
    EXPECT_EQ(pool.freeItemCount(), 9u);  // three chunks of three
    EXPECT_EQ(pool.releaseFreeChunks(), 3u);
    EXPECT_EQ(pool.chunkCount(), 0u);
    EXPECT_EQ(pool.freeItemCount(), 0u);
    EXPECT_NE(pool.allocate(), nullptr);
    EXPECT_EQ(pool.chunkCount(), 1u);
}

// The release a step at a time, the pool in use between steps (the server serving a
// request between two slices): three chunks of four items, chunk 0 all free, chunk 1 with
// two free items, chunk 2 all live. Between the steps an item is taken (a new one: the free
// list is set aside), one of chunk 2 is freed, and one of chunk 0... is already free. At the
// end only chunk 0 went: chunk 2 got a free item during the walk and stays, no item is ever
// handed out twice, and live items keep their contents.
TEST(ItemAllocator, ReleaseInStepsWhileThePoolIsUsed)
{
    base::ItemAllocator<fdbm_t> pool(4);
    std::vector<fdbm_t*> items;
    for (int k = 0; k < 12; ++k)
        items.push_back(pool.allocate());
    fdbm_t* const marker = items[11];
    std::set<fdbm_t*> live(items.begin(), items.end());
    for (int k : {0, 1, 2, 3, 4, 5}) {
        pool.deallocate(items[static_cast<size_t>(k)]);
        live.erase(items[static_cast<size_t>(k)]);
    }
    for (fdbm_t* item : live)
        item->next = marker;
    ASSERT_EQ(pool.freeItemCount(), 6u);

    int steps = 0;
    while (!pool.releaseFreeChunksStep(1)) {
        ++steps;
        EXPECT_TRUE(pool.releasing());
        if (steps == 2) {
            fdbm_t* taken = pool.allocate();  // not one of the set-aside items
            EXPECT_EQ(live.count(taken), 0u);
            for (int k = 0; k < 6; ++k)
                EXPECT_NE(taken, items[static_cast<size_t>(k)]) << k;
            taken->next = marker;
            live.insert(taken);
        }
        if (steps == 4) {
            pool.deallocate(items[8]);
            live.erase(items[8]);
        }
    }
    EXPECT_FALSE(pool.releasing());
    EXPECT_EQ(steps, 5);  // six items sorted one a step (the sixth step ends it)
    // Chunk 0 went; chunk 1, chunk 2 and the one made for the item taken stay.
    EXPECT_EQ(pool.chunkCount(), 3u);
    for (fdbm_t* item : live)
        EXPECT_EQ(item->next, marker);
    // Every free item is handed out once, none of them live.
    std::set<fdbm_t*> handed;
    const size_t free = pool.freeItemCount();
    EXPECT_EQ(free, 2u + 1u + 3u);  // chunk 1's two, chunk 2's one, the new chunk's three
    for (size_t k = 0; k < free; ++k) {
        fdbm_t* item = pool.allocate();
        EXPECT_EQ(live.count(item), 0u);
        EXPECT_TRUE(handed.insert(item).second);
    }
    EXPECT_EQ(pool.chunkCount(), 3u);
    EXPECT_EQ(pool.releaseFreeChunks(), 0u);
}

// The release a step at a time over random runs: allocations and frees come between the
// steps of releases of random lengths, several releases a run, with chunks of 1 to 8 items.
// The oracle is the set of live items with a tag written in each: no item is handed out
// while live, every live item keeps its tag (a chunk freed under a live item is caught by
// the address sanitizer, or its tag is lost), the free items counted are all there (handing
// them out makes no chunk), and once every item is free a release leaves no chunk.
TEST(ItemAllocator, StepwiseReleasesKeepThePoolWholeOverRandomRuns)
{
    struct Tagged
    {
        uint64_t link;  // the pool's link while the item is free
        uint64_t tag;
    };
    constexpr size_t chunkSizes[] = {1, 2, 3, 4, 8};
    for (uint32_t seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        const size_t perChunk = chunkSizes[rng() % std::size(chunkSizes)];
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << perChunk << " items a chunk");
        base::ItemAllocator<Tagged> pool(perChunk);
        std::map<Tagged*, uint64_t> live;
        uint64_t nextTag = 1;
        auto take = [&] {
            Tagged* item = pool.allocate();
            ASSERT_EQ(live.count(item), 0u) << "handed out while live";
            item->link = 0;
            item->tag = nextTag;
            live[item] = nextTag++;
        };
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            const uint32_t r = static_cast<uint32_t>(rng() % 10);
            if (r < 4 || live.empty()) {
                take();
            } else if (r < 8) {
                auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
                ASSERT_EQ(it->first->tag, it->second);
                pool.deallocate(it->first);
                live.erase(it);
            } else {
                const bool over = pool.releaseFreeChunksStep(1 + rng() % 4);
                ASSERT_EQ(pool.releasing(), !over);
            }
            if (HasFatalFailure())
                return;
        }
        while (!pool.releaseFreeChunksStep(3)) {
        }
        for (const auto& [item, tag] : live)
            ASSERT_EQ(item->tag, tag);
        const size_t chunks = pool.chunkCount();
        const size_t free = pool.freeItemCount();
        for (size_t k = 0; k < free; ++k) {
            take();
            if (HasFatalFailure())
                return;
        }
        EXPECT_EQ(pool.chunkCount(), chunks) << "fewer free items than counted";
        for (const auto& [item, tag] : live) {
            ASSERT_EQ(item->tag, tag);
            pool.deallocate(item);
        }
        EXPECT_EQ(pool.freeItemCount(), pool.chunkCount() * perChunk);
        pool.releaseFreeChunks();
        EXPECT_EQ(pool.chunkCount(), 0u);
        EXPECT_EQ(pool.freeItemCount(), 0u);
    }
}

// Federations made and dropped leave their blocks, nodes and zones cached in the
// process-wide pools; the release hands them back to the heap.
TEST(ItemAllocator, CachedPoolMemoryGoesBackToTheHeap)
{
    {
        std::vector<fed_t> made;
        for (int k = 0; k < 5000; ++k)
            made.push_back(listOf(2, {interval(k, k + 1), interval(k + 7, k + 9)}));
    }
    EXPECT_GT(cachedPoolBytes(), size_t{5000} * (sizeof(alloc_ifed_t) + 2 * sizeof(alloc_fdbm_t)));
    const size_t nodeChunks = fedNodePool().chunkCount();
    releaseCachedPoolMemory();
    EXPECT_EQ(dbmAllocator().cachedBytes(), 0u);
    EXPECT_LT(fedNodePool().chunkCount(), nodeChunks);
    EXPECT_LT(cachedPoolBytes(), size_t{5000} * sizeof(alloc_fdbm_t));
}

}  // namespace
}  // namespace dbm
