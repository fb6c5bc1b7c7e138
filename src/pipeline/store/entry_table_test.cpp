#include "pipeline/store/entry_table.h"

#include "model/state/chained_hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace entry_table_testing {

/** The reference: a plain chained hash table of records holding the handle. Its chains fix the
 * order in which records of one hash must come out of a lookup. */
struct ChainRecord
{
    ChainedHashTable::Node node;
    uint32_t handle;
};

class Reference
{
public:
    void insert(uint32_t hash, uint32_t handle)
    {
        records.push_back(ChainRecord{{nullptr, hash}, handle});
        byHandle[handle] = &records.back();
        chains.insert(&records.back().node);
    }
    void remove(uint32_t handle)
    {
        ChainRecord* r = byHandle.at(handle);
        chains.remove(&r->node);
        byHandle.erase(handle);
    }
    /** Handles of the hash in chain order. */
    std::vector<uint32_t> lookup(uint32_t hash) const
    {
        std::vector<uint32_t> out;
        for (ChainedHashTable::Node* n = chains.chain(hash); n != nullptr; n = n->next)
            if (n->hash == hash)
                out.push_back(reinterpret_cast<ChainRecord*>(n)->handle);
        return out;
    }
    std::vector<uint32_t> all() const
    {
        std::vector<uint32_t> out;
        for (const auto& [handle, record] : byHandle)
            out.push_back(handle);
        return out;
    }
    size_t size() const { return chains.size(); }
    uint32_t hashOf(uint32_t handle) const { return byHandle.at(handle)->node.hash; }
    uint32_t anyHandle(std::mt19937& random) const
    {
        auto it = byHandle.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, byHandle.size() - 1)(random));
        return it->first;
    }

private:
    std::deque<ChainRecord> records;
    std::map<uint32_t, ChainRecord*> byHandle;
    ChainedHashTable chains;  // 2^12 buckets, as the table's followed schedule
};

std::vector<uint32_t> lookupOf(const EntryTable& table, uint32_t hash)
{
    std::vector<uint32_t> out;
    for (size_t i = table.findHash(hash, 0); i < table.slotCount(); i = table.findHash(hash, i + 1))
        out.push_back(table.slot(i).handle);
    return out;
}

/** Every handle of the table by a walk over its slots, sorted; checks the layout on the way:
 * slots sorted by home, each at or after its home. */
std::vector<uint32_t> walkOf(const EntryTable& table)
{
    std::vector<uint32_t> out;
    size_t lastHome = 0;
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const EntryTable::Slot& s = table.slot(i);
        if (s.handle == 0)
            continue;
        const size_t home = table.homeOf(s.hash);
        EXPECT_LE(home, i) << "slot before its home";
        EXPECT_GE(home, lastHome) << "slots out of home order at " << i;
        lastHome = home;
        out.push_back(s.handle);
    }
    std::sort(out.begin(), out.end());
    return out;
}

/** How the hashes of a run are drawn: the distribution decides run lengths and where they
 * fall (long runs at the end of the array test its overflow area). */
enum class Hashes { spread, mixed, fewKeys, topHeavy, sameHome };

uint32_t drawHash(Hashes kind, std::mt19937& random)
{
    switch (kind) {
    case Hashes::spread:
        return static_cast<uint32_t>(random());
    case Hashes::mixed:  // half unique, half from 64 hashes with long runs each
        if (random() % 2 == 0)
            return static_cast<uint32_t>(random());
        return static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(0, 63)(random)) * 0x9e3779b1u;
    case Hashes::fewKeys:  // many records per hash, like many zones per discrete state
        return static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(0, 40)(random)) * 0x9e3779b1u;
    case Hashes::topHeavy:  // everything in the last homes: runs spill past the last home
        return 0xfff00000u | static_cast<uint32_t>(random() & 0xfffffu);
    case Hashes::sameHome:  // one home, different hashes interleaved in one run
        return 0x12300000u | static_cast<uint32_t>(random() & 0x3fu);
    }
    return 0;
}

struct Case
{
    const char* name;
    Hashes hashes;
    int operations;
    int removePercent;
    uint32_t seed;
};

// Lookups against the chained reference after every step of random inserts and removals.
// The first case passes the followed schedule's doublings at 8193, 16385 and 32769 records
// with long runs of repeated hashes, whose order the doublings reverse.
TEST(EntryTable, lookupsFollowTheChainsOfAChainedTable)
{
    const Case cases[] = {
        {"repeated hashes, growing past three doublings", Hashes::mixed, 46000, 10, 1},
        {"spread, churning", Hashes::spread, 20000, 45, 2},
        {"few keys with long runs", Hashes::fewKeys, 20000, 30, 3},
        {"runs past the last home", Hashes::topHeavy, 12000, 20, 4},
        {"one home, several hashes", Hashes::sameHome, 3000, 40, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        EntryTable table;
        Reference reference;
        uint32_t nextHandle = 1;
        std::vector<uint32_t> recentHashes;
        for (int step = 0; step < c.operations; ++step) {
            const bool removal = reference.size() != 0 &&
                std::uniform_int_distribution<int>(0, 99)(random) < c.removePercent;
            if (removal) {
                const uint32_t handle = reference.anyHandle(random);
                table.remove(reference.hashOf(handle), handle);
                reference.remove(handle);
            } else {
                const uint32_t hash = drawHash(c.hashes, random);
                table.insert(hash, nextHandle);
                reference.insert(hash, nextHandle);
                ++nextHandle;
                recentHashes.push_back(hash);
            }
            ASSERT_EQ(table.size(), reference.size());
            // A few lookups per step: recent hashes (present or removed) and a fresh one.
            for (int k = 0; k < 3 && !recentHashes.empty(); ++k) {
                const uint32_t hash = recentHashes[std::uniform_int_distribution<size_t>(0, recentHashes.size() - 1)(random)];
                ASSERT_EQ(lookupOf(table, hash), reference.lookup(hash)) << "step " << step << " hash " << hash;
            }
            const uint32_t fresh = drawHash(c.hashes, random);
            ASSERT_EQ(lookupOf(table, fresh), reference.lookup(fresh)) << "step " << step;
            if (step % 997 == 0) {
                ASSERT_EQ(walkOf(table), reference.all()) << "step " << step;
            }
        }
        EXPECT_EQ(walkOf(table), reference.all());
        for (uint32_t hash : recentHashes) {
            ASSERT_EQ(lookupOf(table, hash), reference.lookup(hash));
        }
        if (c.hashes == Hashes::mixed) {
            EXPECT_GE(table.bucketBits(), EntryTable::kFirstBucketBits + 3) << "the case passes three doublings";
        }
    }
}

// locate finds exactly the handles that are there, under their own hash.
TEST(EntryTable, locateFindsPresentHandlesOnly)
{
    EntryTable table(4);
    const uint32_t hashes[] = {0x10000000u, 0x10000000u, 0x10000001u, 0xf0000000u, 0x00000005u};
    uint32_t handle = 1;
    for (uint32_t h : hashes)
        table.insert(h, handle++);
    for (uint32_t h = 1; h < handle; ++h) {
        const size_t at = table.locate(hashes[h - 1], h);
        ASSERT_LT(at, table.slotCount());
        EXPECT_EQ(table.slot(at).handle, h);
    }
    EXPECT_EQ(table.locate(0xf0000000u, 1), table.slotCount()) << "handle 1 sits in another home";
    EXPECT_EQ(table.locate(0x10000000u, 99), table.slotCount());
    table.remove(0x10000000u, 1);
    EXPECT_EQ(table.locate(0x10000000u, 1), table.slotCount());
    EXPECT_EQ(lookupOf(table, 0x10000000u), std::vector<uint32_t>{2});
}

// Removing everything at once leaves the table where removing one by one leaves a chained
// table: its buckets stay, so the next doubling comes at the same count.
TEST(EntryTable, removeAllKeepsTheBucketSchedule)
{
    std::mt19937 random(9);
    EntryTable table;
    Reference reference;
    uint32_t handle = 1;
    auto fill = [&](int n) {
        for (int k = 0; k < n; ++k, ++handle) {
            const uint32_t hash = drawHash(Hashes::mixed, random);
            table.insert(hash, handle);
            reference.insert(hash, handle);
        }
    };
    fill(9000);  // one doubling: 8192 buckets, the next at 16385
    ASSERT_EQ(table.bucketBits(), EntryTable::kFirstBucketBits + 1);
    for (uint32_t h : reference.all())
        reference.remove(h);
    table.removeAll();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(walkOf(table).empty());
    fill(17000);  // passes 16385, not 8193 twice
    EXPECT_EQ(table.bucketBits(), EntryTable::kFirstBucketBits + 2);
    for (uint32_t k = 0; k < 64; ++k) {
        const uint32_t hash = k * 0x9e3779b1u;  // the repeated hashes of the mixed draw
        ASSERT_EQ(lookupOf(table, hash), reference.lookup(hash)) << k;
    }
    EXPECT_EQ(walkOf(table), reference.all());
}

TEST(EntryTable, clearEmptiesAndRestartsTheSchedule)
{
    EntryTable table;
    for (uint32_t h = 1; h <= 9000; ++h)
        table.insert(h * 0x9e3779b1u, h);
    EXPECT_EQ(table.bucketBits(), EntryTable::kFirstBucketBits + 1);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.bucketBits(), EntryTable::kFirstBucketBits);
    EXPECT_TRUE(walkOf(table).empty());
    EXPECT_TRUE(lookupOf(table, 0x9e3779b1u).empty());
    // New records come out newest first again.
    table.insert(7, 1);
    table.insert(7, 2);
    EXPECT_EQ(lookupOf(table, 7), (std::vector<uint32_t>{2, 1}));
}

} // namespace entry_table_testing
