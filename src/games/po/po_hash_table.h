#pragma once
// POHashTable: the intrusive chained hash table of the partial-observability
// stores (the local store's entries, the state storage's records), which grows
// a little at every insertion instead of all at once.
//
// Representation: as ChainedHashTable (model/state), `bucketCount` = 2^b chain
// heads, the bucket of hash h its top b bits (h >> `shift`), records beginning
// with a ChainedHashTable::Node that the caller allocates, hashes and frees.
//
// Growth: when an insertion makes the count exceed 2 x buckets, a bucket array
// twice as large becomes the current one and the old array is kept. Every later
// insertion splits the next two old buckets (old chain k into new chains 2k and
// 2k + 1, by the next lower hash bit), so the old array is empty long before the
// table can grow again. While it is not, a hash whose old bucket is not split yet
// lives in that old chain. No insertion ever walks more than two old chains: a
// table of millions of records grows without a pause (the local store of one
// large observation set reaches tens of millions, and a doubling at once took
// over a second without a unit of work in between). A table whose bucket index
// uses 30 hash bits stops growing (its chains only get longer).
//
// Bucket indices: [0, bucketCount) are the current array, then, while the old
// array is being split, [bucketCount, bucketCount + oldCount) the old one (a
// split old bucket is empty). getBucketCount() covers both, so that a walk over
// bucket(i) or takeBucket(i) meets every record once.

#include "model/state/chained_hash_table.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace kolu {

class POHashTable
{
public:
    using Node = ChainedHashTable::Node;

    /** 4096 buckets, empty. */
    POHashTable();
    POHashTable(const POHashTable&) = delete;
    POHashTable& operator=(const POHashTable&) = delete;
    /** Frees the bucket arrays; nodes are not touched. */
    ~POHashTable();

    /** Head of the chain that holds the hash (null when empty). */
    Node* chain(uint32_t hash) const noexcept { return *head(hash); }

    /** Pushes the node (hash set) at the front of its chain; splits up to two old buckets, and
     * starts a growth when the count then exceeds twice the buckets. Duplicates are not
     * detected. */
    void insert(Node* node)
    {
        Node** h = head(node->hash);
        node->next = *h;
        *h = node;
        ++count;
        if (old != nullptr) {
            splitOld();
            splitOld();
        } else if (count > 2 * bucketCount && shift > kMinShift) {
            grow();
        }
    }

    /** Unlinks a node that is in the table; its next becomes null. */
    void remove(Node* node) noexcept
    {
        Node** link = head(node->hash);
        while (*link != node) {
            assert(*link != nullptr && "node is not in the table");
            link = &(*link)->next;
        }
        *link = node->next;
        node->next = nullptr;
        --count;
    }

    /** Buckets of the current array and, while it is split, of the old one. */
    size_t getBucketCount() const noexcept { return bucketCount + (old != nullptr ? oldCount : 0); }
    /** Head of a bucket's chain (index as getBucketCount). */
    Node* bucket(size_t index) const noexcept
    {
        assert(index < getBucketCount() && "bucket index out of range");
        return index < bucketCount ? buckets[index] : old[index - bucketCount];
    }
    /** Detaches a bucket's chain and returns its head; the count drops by its length. */
    Node* takeBucket(size_t index) noexcept;
    /** Every bucket null, count 0, the old array dropped (nodes not freed). */
    void clear() noexcept;

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /** Whether an old array is still being split (for tests and measurements). */
    bool isGrowing() const noexcept { return old != nullptr; }

private:
    static constexpr int32_t kMinShift = 2;  ///< at most 30 bits of bucket index

    /** The chain head that holds the hash: the old bucket while it is not split, else the
     * current one. */
    Node** head(uint32_t hash) const noexcept
    {
        if (old != nullptr) {
            const size_t k = static_cast<size_t>(hash >> (shift + 1));
            if (k >= split)
                return &old[k];
        }
        return &buckets[static_cast<size_t>(hash >> shift)];
    }
    /** Splits the next old bucket into the current array; drops the old array after its last. */
    void splitOld() noexcept;
    /** Makes the current array twice as large and keeps the old one to be split. */
    void grow();

    Node** buckets;         ///< current chain heads, null for an empty bucket
    size_t bucketCount;     ///< 2^b
    int32_t shift;          ///< 32 - b
    Node** old = nullptr;   ///< the array before the last growth while it is split; else null
    size_t oldCount = 0;    ///< its buckets, bucketCount / 2
    size_t split = 0;       ///< old buckets [0, split) are split (and empty)
    size_t count = 0;       ///< nodes stored
};

} // namespace kolu
