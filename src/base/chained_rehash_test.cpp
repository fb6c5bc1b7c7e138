/*
 * Checks the doubling of chained hash tables by building small tables by hand, rehashing them and
 * walking the resulting chains. The tests cover the singly linked form, the form with back links,
 * and the accessor overloads on a node type with other member names. Nodes belong to the test, in
 * a vector or on the stack, and the table only links them, so deleting the bucket array at the end
 * frees no node.
 */
#include "base/chained_rehash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace
{
struct Node
{
    Node* next;
    uint32_t hash;
};

struct LinkedNode
{
    LinkedNode* next;
    LinkedNode** back;
    uint32_t hash;
};

// A node layout with other member names, reached through accessors.
struct Block
{
    Block* link;
    Block** prev;
    uint32_t info;
};

// Inserts at the head, so a chain lists its nodes in the opposite order of insertion; the expected
// orders in the tests build on this.
template <typename N>
void pushFront(N** buckets, uint32_t mask, N* n)
{
    N*& head = buckets[n->hash & mask];
    n->next = head;
    head = n;
}

template <typename N>
std::vector<N*> chain(N* head)
{
    std::vector<N*> out;
    for (; head != nullptr; head = head->next) {
        out.push_back(head);
    }
    return out;
}

TEST(ChainedRehash, NodesMoveByTheNewHashBitAndReverseWithinABucket)
{
    uint32_t mask = 3;
    Node** buckets = base::newBucketArray<Node>(4);
    // Hashes 0, 4, 8 and 12 share old bucket 0 as the chain 12, 8, 4, 0. Bit 4 splits them into 0,
    // 8 in bucket 0 and 4, 12 in bucket 4. The last value has its top bit set and must still go
    // from bucket 2 to 6 by its low bits.
    const uint32_t hashes[] = {0, 4, 8, 12, 1, 5, 7, 3, 0x80000006};
    // Sized once and never grown, because the chains hold pointers to its elements.
    std::vector<Node> nodes(std::size(hashes));
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].hash = hashes[i];
        pushFront(buckets, mask, &nodes[i]);
    }
    // Expected: the old chains, split by bit 4, each new chain in reverse old order.
    std::map<uint32_t, std::vector<Node*>> expected;
    // Must run before the rehash, which relinks these same nodes and so destroys the old order.
    for (uint32_t b = 0; b < 4; ++b) {
        for (Node* n : chain(buckets[b])) {
            auto& v = expected[n->hash & 7];
            v.insert(v.begin(), n);
        }
    }
    base::rehashChained(buckets, mask);
    EXPECT_EQ(mask, 7u);
    size_t total = 0;
    for (uint32_t b = 0; b < 8; ++b) {
        auto c = chain(buckets[b]);
        // Bucket 2 ends up empty; expected[b] then creates an empty vector, which matches the
        // empty chain.
        EXPECT_EQ(c, expected[b]) << "bucket " << b;
        for (Node* n : c) {
            EXPECT_EQ(n->hash & mask, b);
        }
        total += c.size();
    }
    EXPECT_EQ(total, nodes.size());
    base::deleteBucketArray(buckets);
}

TEST(ChainedRehash, LargeTableMovesBit16NodesUp)
{
    uint32_t mask = 0xffff;
    Node** buckets = base::newBucketArray<Node>(65536);
    Node low{nullptr, 0x1234};
    // Differs from low only in bit 16, so both start in bucket 0x1234 and only the bit added by
    // the new mask separates them.
    Node high{nullptr, 0x11234};
    pushFront(buckets, mask, &low);
    pushFront(buckets, mask, &high);
    base::rehashChained(buckets, mask);
    EXPECT_EQ(mask, 131071u);
    EXPECT_EQ(chain(buckets[0x1234]), std::vector<Node*>{&low});
    EXPECT_EQ(chain(buckets[0x1234 + 65536]), std::vector<Node*>{&high});
    base::deleteBucketArray(buckets);
}

// Walks each chain while tracking the address of the pointer that led to the current node, which
// is the bucket head first and the previous node's link after that. For this, next must return a
// reference to the stored link.
template <typename N, typename Next, typename Back>
void expectBackLinks(N** buckets, uint32_t mask, Next next, Back back)
{
    for (uint32_t b = 0; b <= mask; ++b) {
        N** link = &buckets[b];
        for (N* n = *link; n != nullptr; n = next(n)) {
            EXPECT_EQ(back(n), link) << "bucket " << b;
            link = &next(n);
        }
    }
}

TEST(ChainedRehash, LinkedFormKeepsBackLinks)
{
    uint32_t mask = 1;
    LinkedNode** buckets = base::newBucketArray<LinkedNode>(2);
    std::vector<LinkedNode> nodes(12);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].hash = static_cast<uint32_t>(i * 7);
        LinkedNode*& head = buckets[nodes[i].hash & mask];
        nodes[i].next = head;
        nodes[i].back = &head;
        // The old head is now reached through the new node's next, so its back link must change
        // before the head is replaced.
        if (head) head->back = &nodes[i].next;
        head = &nodes[i];
    }
    // Each round rehashes the result of the last one, so mask goes 1, 3, 7, 15 and a link left
    // wrong would carry into later rounds.
    for (int round = 0; round < 3; ++round) {
        base::rehashChainedLinked(buckets, mask);
        size_t total = 0;
        for (uint32_t b = 0; b <= mask; ++b) {
            for (LinkedNode* n : chain(buckets[b])) {
                EXPECT_EQ(n->hash & mask, b);
                ++total;
            }
        }
        EXPECT_EQ(total, nodes.size());
        expectBackLinks(
            buckets, mask, [](LinkedNode* n) -> LinkedNode*& { return n->next; },
            [](LinkedNode* n) { return n->back; });
    }
    EXPECT_EQ(mask, 15u);
    base::deleteBucketArray(buckets);
}

TEST(ChainedRehash, AccessorFormWorksOnOtherLayouts)
{
    uint32_t mask = 0;
    Block** buckets = base::newBucketArray<Block>(1);
    // The first doubling looks at bit 1 of the hash: 2 has it clear, while 3 and 5 have it set.
    Block a{nullptr, nullptr, 0x2}, b{nullptr, nullptr, 0x3}, c{nullptr, nullptr, 0x5};
    for (Block* n : {&a, &b, &c}) {
        n->link = buckets[0];
        n->prev = &buckets[0];
        if (n->link) n->link->prev = &n->link;
        buckets[0] = n;
    }
    auto next = [](Block* n) -> Block*& { return n->link; };
    auto back = [](Block* n) -> Block**& { return n->prev; };
    auto hash = [](const Block* n) { return n->info; };
    base::rehashChainedLinked(buckets, mask, next, back, hash);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(buckets[0], &a);
    EXPECT_EQ(a.link, nullptr);
    // Old chain c, b, a: c and b go to bucket 1 and come out reversed.
    EXPECT_EQ(buckets[1], &b);
    EXPECT_EQ(b.link, &c);
    EXPECT_EQ(c.link, nullptr);
    expectBackLinks(buckets, mask, next, [](Block* n) { return n->prev; });

    // This form relinks only the forward chain and leaves prev stale, so back links are not
    // checked afterwards. The deciding bit is now 2: a (2) moves from bucket 0 to 2, b (3) from 1
    // to 3, and c (5) stays in 1.
    base::rehashChained(buckets, mask, next, hash);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(buckets[2], &a);
    EXPECT_EQ(buckets[3], &b);
    EXPECT_EQ(buckets[1], &c);
    base::deleteBucketArray(buckets);
}

}  // namespace
