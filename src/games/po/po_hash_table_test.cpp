// POHashTable against a plain list of the nodes it should hold: random insertions and
// removals through several growths, with hashes that collide and hashes that spread.

#include "games/po/po_hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <random>
#include <vector>

namespace {

using kolu::POHashTable;
using Node = POHashTable::Node;

/** Every node the walks over the buckets meet, with the number of times each is met. */
std::unordered_map<const Node*, int> walk(const POHashTable& table)
{
    std::unordered_map<const Node*, int> met;
    for (size_t b = 0; b < table.getBucketCount(); ++b)
        for (const Node* n = table.bucket(b); n != nullptr; n = n->next)
            ++met[n];
    return met;
}

bool inChain(const POHashTable& table, const Node* node)
{
    for (const Node* n = table.chain(node->hash); n != nullptr; n = n->next)
        if (n == node)
            return true;
    return false;
}

struct MaskCase
{
    const char* name;
    uint32_t hashMask;  ///< the hashes drawn keep these bits
};

TEST(POHashTable, AgreesWithAListThroughGrowths)
{
    const MaskCase cases[] = {{"spread", 0xffffffffu}, {"top bits only", 0xff000000u}, {"low bits only", 0x000003ffu}};
    for (const MaskCase& c : cases) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            std::mt19937 random(seed);
            std::deque<Node> nodes;  // stable addresses
            std::vector<Node*> live;
            POHashTable table;
            bool grew = false;
            for (int i = 0; i < 14000; ++i) {
                if (!live.empty() && random() % 8 == 0) {
                    const size_t at = random() % live.size();
                    table.remove(live[at]);
                    EXPECT_EQ(live[at]->next, nullptr);
                    live[at] = live.back();
                    live.pop_back();
                } else {
                    nodes.push_back(Node{nullptr, static_cast<uint32_t>(random()) & c.hashMask});
                    table.insert(&nodes.back());
                    live.push_back(&nodes.back());
                }
                grew = grew || table.isGrowing();
                ASSERT_EQ(table.size(), live.size());
                if (i % 1999 == 0 || (table.isGrowing() && i % 211 == 0)) {
                    // Every live node once in the walk and in the chain of its hash.
                    const std::unordered_map<const Node*, int> met = walk(table);
                    ASSERT_EQ(met.size(), live.size());
                    for (const Node* n : live) {
                        auto it = met.find(n);
                        ASSERT_TRUE(it != met.end());
                        EXPECT_EQ(it->second, 1);
                        EXPECT_TRUE(inChain(table, n));
                    }
                }
            }
            EXPECT_TRUE(grew);
            // Taking every bucket gives back every live node and leaves the table empty.
            size_t taken = 0;
            for (size_t b = 0; b < table.getBucketCount(); ++b)
                for (Node* n = table.takeBucket(b); n != nullptr; n = n->next)
                    ++taken;
            EXPECT_EQ(taken, live.size());
            EXPECT_TRUE(table.empty());
        }
    }
}

// A growth is spread over the insertions that follow it: the old array is split before the
// table is full again, and a table cleared in the middle of a growth is empty and usable.
TEST(POHashTable, GrowthEndsBeforeTheNextAndClearDropsIt)
{
    std::deque<Node> nodes;
    POHashTable table;
    size_t growths = 0;
    bool wasGrowing = false;
    for (uint32_t i = 0; i < 200000; ++i) {
        nodes.push_back(Node{nullptr, i * 2654435761u});
        const size_t before = table.getBucketCount();
        table.insert(&nodes.back());
        if (table.isGrowing() && !wasGrowing) {
            ++growths;
            // A growth starts at twice the buckets: the new array doubles them.
            EXPECT_EQ(table.getBucketCount(), before * 2 + before);
        }
        wasGrowing = table.isGrowing();
    }
    EXPECT_GE(growths, 5u);  // 4096 buckets to 131072
    // Insert into the middle of a growth, then clear.
    while (!table.isGrowing()) {
        nodes.push_back(Node{nullptr, static_cast<uint32_t>(nodes.size()) * 2654435761u});
        table.insert(&nodes.back());
    }
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.isGrowing());
    for (size_t b = 0; b < table.getBucketCount(); ++b)
        EXPECT_EQ(table.bucket(b), nullptr);
    Node again{nullptr, 7};
    table.insert(&again);
    EXPECT_EQ(table.chain(7), &again);
}

} // namespace
