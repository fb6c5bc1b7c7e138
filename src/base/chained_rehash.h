#pragma once
// Doubling the bucket array of a chained hash table in place of its owner.
//
// The table is an array of mask + 1 bucket heads (mask + 1 a power of two) and
// a node lies in bucket (hash & mask). Doubling only needs the one hash bit that
// the new mask adds: a node of old bucket i moves to bucket i or i + (mask + 1).
// Within a new bucket, the nodes of one old bucket come out in reverse order.
//
// Bucket arrays are allocated with newBucketArray (value-initialised new[]) and
// released with deleteBucketArray (delete[]); the owner must use the same pair.
//
// Node access is given by small accessor functors so that any node layout can
// be used; the overloads without accessors expect members named `next`
// (Node*), `hash` (uint32_t) and, for the linked form, `back` (Node**: the
// address of the link that points to the node).

#include <cstddef>
#include <cstdint>

namespace base
{
/** A bucket array of count empty heads. */
template <typename Node>
Node** newBucketArray(size_t count)
{
    return new Node*[count]();
}

template <typename Node>
void deleteBucketArray(Node** buckets) noexcept
{
    delete[] buckets;
}

/** Default accessors for nodes with members next, back and hash. */
struct ChainedMembers
{
    template <typename Node>
    auto& next(Node* n) const noexcept { return n->next; }
    template <typename Node>
    auto& back(Node* n) const noexcept { return n->back; }
    template <typename Node>
    uint32_t hash(const Node* n) const noexcept { return static_cast<uint32_t>(n->hash); }
};

/** Doubles the table: moves every node of old bucket i to bucket i or i + (mask + 1) by its
 * hash bit; link(node, head) puts the node in front of the new bucket's head. */
template <typename Node, typename NextOf, typename HashOf, typename Link>
void doubleBuckets(Node**& buckets, uint32_t& mask, NextOf& nextOf, HashOf& hashOf, Link link)
{
    const uint32_t oldCount = mask + 1;
    const uint32_t newMask = 2 * mask + 1;
    Node** fresh = newBucketArray<Node>(static_cast<size_t>(newMask) + 1);
    Node** old = buckets;
    for (uint32_t i = 0; i < oldCount; ++i) {
        Node* node = old[i];
        while (node != nullptr) {
            Node* following = nextOf(node);
            link(node, fresh[i + (static_cast<uint32_t>(hashOf(node)) & oldCount)]);
            node = following;
        }
    }
    buckets = fresh;
    mask = newMask;
    deleteBucketArray(old);
}

/** Doubles a singly chained table. nextOf(node) yields a Node*& (the next link),
 * hashOf(node) the node's 32-bit hash word. */
template <typename Node, typename NextOf, typename HashOf>
void rehashChained(Node**& buckets, uint32_t& mask, NextOf nextOf, HashOf hashOf)
{
    doubleBuckets(buckets, mask, nextOf, hashOf, [&](Node* node, Node*& head) {
        nextOf(node) = head;
        head = node;
    });
}

template <typename Node>
void rehashChained(Node**& buckets, uint32_t& mask)
{
    ChainedMembers m;
    rehashChained(
        buckets, mask, [&](Node* n) -> Node*& { return m.next(n); },
        [&](const Node* n) { return m.hash(n); });
}

/** Doubles a doubly linked chained table: nextOf(node) yields a Node*& (the next
 * link), backOf(node) a Node**& (the address of the link pointing to the node),
 * hashOf(node) the 32-bit hash word. Back links are kept consistent. */
template <typename Node, typename NextOf, typename BackOf, typename HashOf>
void rehashChainedLinked(Node**& buckets, uint32_t& mask, NextOf nextOf, BackOf backOf,
                         HashOf hashOf)
{
    doubleBuckets(buckets, mask, nextOf, hashOf, [&](Node* node, Node*& head) {
        nextOf(node) = head;
        backOf(node) = &head;
        if (head != nullptr)
            backOf(head) = &nextOf(node);
        head = node;
    });
}

template <typename Node>
void rehashChainedLinked(Node**& buckets, uint32_t& mask)
{
    ChainedMembers m;
    rehashChainedLinked(
        buckets, mask, [&](Node* n) -> Node*& { return m.next(n); },
        [&](Node* n) -> Node**& { return m.back(n); }, [&](const Node* n) { return m.hash(n); });
}

}  // namespace base
