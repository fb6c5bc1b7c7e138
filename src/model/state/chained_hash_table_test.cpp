/*
 * Checks the chained hash table's bucket arithmetic, growth, removal, iteration and allocation
 * behaviour. Records supplies nodes whose addresses stay fixed, while iterate() and chainOf() turn
 * the table's links into vectors that can be compared as a whole, order included. Small tables
 * make the split of each chain easy to follow by hand, and a seeded random run compares the table
 * with a plain list of live nodes.
 */
#include "model/state/chained_hash_table.h"

#include "model/expr/test_allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
/** A caller's record: the node header, then its own data. */
struct Record
{
    // First member, as the table requires of its records; the table links and reads only this part
    // and never touches the payload.
    ChainedHashTable::Node node;
    int payload;
};

using Node = ChainedHashTable::Node;

/** Records with stable addresses. */
class Records
{
public:
    Record* make(uint32_t hash, int payload = 0)
    {
        store.push_back(Record{{nullptr, hash}, payload});
        return &store.back();
    }

private:
    // A deque does not move its elements on push_back. A vector could reallocate and leave the
    // table's chain links pointing at freed memory.
    std::deque<Record> store;
};

std::vector<Node*> iterate(const ChainedHashTable& table)
{
    std::vector<Node*> out;
    ChainedHashTable::Iterator it(table);
    Node* n = nullptr;
    while (it.next(n)) {
        out.push_back(n);
    }
    return out;
}

// Lists one chain from its head, so comparing the result also checks the order of the links, not
// just which nodes are present.
std::vector<Node*> chainOf(const ChainedHashTable& table, size_t bucket)
{
    std::vector<Node*> out;
    for (Node* n = table.bucket(bucket); n != nullptr; n = n->next) {
        out.push_back(n);
    }
    return out;
}

TEST(ChainedHashTable, Shapes)
{
    const struct
    {
        // Held by pointer because the table cannot be copied; the loop below deletes each one
        // after checking it.
        ChainedHashTable* table;
        size_t buckets, capacity;
        int32_t shift;
    } cases[] = {
        {new ChainedHashTable(), 4096, 8192, 20},
        {new ChainedHashTable(3), 8, 16, 29},
        {new ChainedHashTable(0), 1, 2, 32},
        {new ChainedHashTable(16), 65536, 131072, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.table->getBucketCount(), c.buckets);
        EXPECT_EQ(c.table->getCapacity(), c.capacity);
        EXPECT_EQ(c.table->getShift(), c.shift);
        EXPECT_EQ(c.table->size(), 0u);
        EXPECT_TRUE(iterate(*c.table).empty());
        delete c.table;
    }
}

TEST(ChainedHashTable, BucketIsTheTopBitsOfTheHash)
{
    ChainedHashTable table;
    // With 12 bucket bits the shift is 20: 0xfffff still falls in bucket 0, 0x100000 is the first
    // hash of bucket 1, and 0x80000000 gives 2^31 / 2^20 = 2048.
    const struct
    {
        uint32_t hash;
        size_t bucket;
    } cases[] = {{0, 0}, {0xfffff, 0}, {0x100000, 1}, {0x80000000u, 2048}, {2047u << 20, 2047}, {0xffffffffu, 4095}};
    for (const auto& c : cases) {
        EXPECT_EQ(table.bucketOf(c.hash), c.bucket) << c.hash;
    }
    // Zero bucket bits mean a shift of 32, which is defined only because bucketOf() widens the
    // hash to 64 bits first; each hash then lands in bucket 0.
    ChainedHashTable one(0);
    EXPECT_EQ(one.bucketOf(0xffffffffu), 0u);
}

TEST(ChainedHashTable, DefaultTableGrowsOnThe8193rdNode)
{
    ChainedHashTable table;
    // Destroyed before the table, which works because the table's destructor deletes its bucket
    // array without reading a node.
    Records records;
    std::mt19937 rng(7);
    // Fills the table exactly to its capacity of 8192. Growth needs the count to exceed that, so
    // the bucket count must not change yet.
    for (int k = 0; k < 8192; ++k) {
        table.insert(&records.make(static_cast<uint32_t>(rng()))->node);
    }
    EXPECT_EQ(table.getBucketCount(), 4096u);
    EXPECT_EQ(table.size(), 8192u);
    Record* high = records.make(0x80000000u);
    table.insert(&high->node);
    EXPECT_EQ(table.getBucketCount(), 8192u);
    EXPECT_EQ(table.getCapacity(), 16384u);
    EXPECT_EQ(table.getShift(), 19);
    EXPECT_EQ(table.size(), 8193u);
    EXPECT_EQ(table.bucketOf(0x80000000u), 4096u);
    // The random hashes may share this bucket, so the node is searched for rather than expected to
    // be alone.
    const auto chain = chainOf(table, 4096);
    EXPECT_NE(std::find(chain.begin(), chain.end(), &high->node), chain.end());
}

TEST(ChainedHashTable, GrowthSplitsChainsByTheNextLowerBit)
{
    ChainedHashTable table(1);  // two buckets, capacity 4
    Records records;
    // All in bucket 0 (top bit clear); bit 30 decides the split.
    Node* a = &records.make(0x00000001u)->node;
    Node* b = &records.make(0x40000000u)->node;
    Node* c = &records.make(0x00000002u)->node;
    Node* d = &records.make(0x40000003u)->node;
    for (Node* n : {a, b, c, d}) {
        table.insert(n);
    }
    EXPECT_EQ(chainOf(table, 0), (std::vector<Node*>{d, c, b, a}));  // front insertion
    EXPECT_EQ(table.getBucketCount(), 2u);
    Node* e = &records.make(0x80000000u)->node;  // fifth node: grows to four buckets
    // The new node is linked before the split. Old chain 0 is walked as d, c, b, a and each node
    // is pushed on the front of its new chain, giving a, c and b, d; e has hash >> 30 = 2.
    table.insert(e);
    EXPECT_EQ(table.getBucketCount(), 4u);
    EXPECT_EQ(table.getShift(), 30);
    // Each chain splits in two, its order reversed.
    EXPECT_EQ(chainOf(table, 0), (std::vector<Node*>{a, c}));
    EXPECT_EQ(chainOf(table, 1), (std::vector<Node*>{b, d}));
    EXPECT_EQ(chainOf(table, 2), (std::vector<Node*>{e}));
    EXPECT_TRUE(chainOf(table, 3).empty());
    EXPECT_EQ(iterate(table), (std::vector<Node*>{a, c, b, d, e}));
}

TEST(ChainedHashTable, DefaultGrowthPlacesTheDocumentedHashes)
{
    ChainedHashTable table;
    Records records;
    Node* high = &records.make(0x80000000u)->node;    // bucket 2048 of 4096
    Node* mid = &records.make(2047u << 20)->node;     // bucket 2047
    Node* bit19 = &records.make((2047u << 20) | (1u << 19))->node;  // same chain as mid, bit 19 set
    for (Node* n : {high, mid, bit19}) {
        table.insert(n);
    }
    EXPECT_EQ(table.bucketOf(bit19->hash), 2047u);
    // Three nodes are already in, so 8190 fillers trigger the growth. The largest filler hash is
    // 8189 * 977 = 8000653, which is below 2^23, so the fillers stay in buckets 0 to 15 and away
    // from the chains checked below.
    for (uint32_t k = 0; table.getBucketCount() == 4096; ++k) {
        table.insert(&records.make(k * 977u)->node);
    }
    EXPECT_EQ(chainOf(table, 4096), (std::vector<Node*>{high}));
    EXPECT_EQ(chainOf(table, 4094), (std::vector<Node*>{mid}));
    EXPECT_EQ(chainOf(table, 4095), (std::vector<Node*>{bit19}));
}

TEST(ChainedHashTable, RemoveTakeBucketAndClear)
{
    ChainedHashTable table(2);
    Records records;
    Node* a = &records.make(0x10u)->node;
    Node* b = &records.make(0x20u)->node;
    Node* c = &records.make(0x30u)->node;
    Node* last = &records.make(0xc0000000u)->node;  // the last bucket
    for (Node* n : {a, b, c, last}) {
        table.insert(n);
    }
    table.remove(b);  // middle of the chain c, b, a
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(chainOf(table, 0), (std::vector<Node*>{c, a}));
    table.remove(c);  // head
    table.remove(a);  // the last of the chain
    EXPECT_EQ(table.bucket(0), nullptr);
    EXPECT_EQ(iterate(table), (std::vector<Node*>{last}));  // only node, in the last bucket

    // Taking an empty bucket returns null and must leave the count alone.
    EXPECT_EQ(table.takeBucket(1), nullptr);
    EXPECT_EQ(table.size(), 1u);
    // Removed nodes can be inserted again, since insert() overwrites their link; the chain becomes
    // b, a.
    table.insert(a);
    table.insert(b);
    Node* taken = table.takeBucket(0);
    EXPECT_EQ(taken, b);
    // The detached chain keeps its inner links, so a caller can walk it and free the records.
    EXPECT_EQ(taken->next, a);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.bucket(0), nullptr);

    // One node is still stored here. Clearing forgets it but keeps the bucket array at its present
    // size.
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.getBucketCount(), 4u);
    EXPECT_TRUE(iterate(table).empty());
}

// Oracle: a plain multiset of the live records. After random inserts and
// removals the iteration yields exactly the live nodes, bucket by bucket in
// ascending order, and every node sits in the chain of its own hash.
TEST(ChainedHashTable, RandomOperationsAgreeWithASet)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Starts with 1, 2, 4 or 8 buckets, so that even the shortest run of 200 steps can pass
        // through several doublings.
        ChainedHashTable table(seed % 4);
        Records records;
        std::vector<Node*> live;
        const int steps = 200 + static_cast<int>(rng() % 400);
        for (int s = 0; s < steps; ++s) {
            if (!live.empty() && rng() % 3 == 0) {
                const size_t k = rng() % live.size();
                table.remove(live[k]);
                // Fills the gap with the last entry, since the order of the live list does not
                // matter; the table's own order is checked separately.
                live[k] = live.back();
                live.pop_back();
            } else {
                // Few distinct hashes, so that chains hold equal hashes too.
                const uint32_t hash = (rng() % 2 == 0) ? static_cast<uint32_t>(rng()) : (rng() % 8) << 28;
                Node* n = &records.make(hash)->node;
                table.insert(n);
                live.push_back(n);
            }
            ASSERT_EQ(table.size(), live.size());
            // Holds after each step because an insertion passes the capacity by at most one node,
            // and the doubling that follows makes room for it.
            ASSERT_LE(table.size(), table.getCapacity());
        }
        const auto walked = iterate(table);
        EXPECT_EQ(std::multiset<Node*>(walked.begin(), walked.end()), std::multiset<Node*>(live.begin(), live.end()));
        size_t previous = 0;
        for (Node* n : walked) {
            const size_t b = table.bucketOf(n->hash);
            // Equal is allowed, as nodes of one chain share a bucket; a smaller index would mean
            // the walk went backwards.
            EXPECT_GE(b, previous);
            previous = b;
            const auto chain = chainOf(table, b);
            EXPECT_NE(std::find(chain.begin(), chain.end(), n), chain.end());
        }
        // Emptying bucket by bucket accounts for every node.
        size_t freed = 0;
        for (size_t b = 0; b < table.getBucketCount(); ++b) {
            // Stepping through next is valid after takeBucket(), which clears the bucket head but
            // not the links.
            for (Node* n = table.takeBucket(b); n != nullptr; n = n->next) {
                ++freed;
            }
        }
        EXPECT_EQ(freed, live.size());
        EXPECT_EQ(table.size(), 0u);
    }
}

TEST(ChainedHashTable, InsertAndRemoveAllocateOnlyWhenGrowing)
{
    ChainedHashTable table(4);  // 16 buckets, capacity 32
    Records records;
    std::vector<Node*> nodes;
    for (uint32_t k = 0; k < 32; ++k) {
        // The records are made before counting starts, because growing the deque or the vector
        // would allocate too.
        nodes.push_back(&records.make(k * 0x9e3779b9u)->node);
    }
    {
        // 32 nodes just reach the capacity, so neither loop may call grow(), and linking or
        // unlinking only rewrites pointers.
        model_testing::CountAllocations counter;
        for (Node* n : nodes) {
            table.insert(n);
        }
        for (Node* n : nodes) {
            table.remove(n);
        }
        EXPECT_EQ(counter.count(), 0u);
    }
    // Refills the emptied table to its capacity of 32, so that the next insertion is the one that
    // grows it.
    for (Node* n : nodes) {
        table.insert(n);
    }
    Node* extra = &records.make(5)->node;
    model_testing::CountAllocations counter;
    table.insert(extra);  // the 33rd node doubles the bucket array: one allocation
    EXPECT_EQ(counter.count(), 1u);
    EXPECT_EQ(table.getBucketCount(), 32u);
}
}  // namespace
