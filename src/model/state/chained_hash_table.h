#pragma once
// ChainedHashTable: an intrusive chained hash table of caller-owned records
// keyed by a 32-bit hash.
//
// Representation: `bucketCount` = 2^b chain heads; the bucket of hash h is its
// top b bits, h >> `shift` with `shift` = 32 - b. Every record begins with a
// `ChainedHashTable::Node` (the chain link, then the 32-bit hash); the caller
// allocates the record, sets the hash, compares keys and frees the record. The
// table owns only its bucket array.
//
// Growth: when an insertion makes `count` exceed `capacity` (= 2 x buckets),
// the buckets double and each old chain k splits by the next lower hash bit
// into new chains 2k and 2k + 1 (reversing the order within a chain). No hash
// is recomputed, no node is allocated. A table whose bucket index already uses
// all 32 hash bits stops growing (its chains only get longer).
//
// Lookups: walk `chain(hash)` comparing the stored hash first, then the key.

#include <cassert>
#include <cstddef>
#include <cstdint>

class ChainedHashTable
{
public:
    /** The header every stored record starts with. */
    struct Node
    {
        Node* next;     ///< next node of the same chain; null at the end
        uint32_t hash;  ///< the record's 32-bit hash
    };

    /** Walks every node: buckets in ascending order, each chain from its head.
     * The table must not change while an iterator is in use. */
    class Iterator
    {
    public:
        explicit Iterator(const ChainedHashTable& table) noexcept;
        /** Hands out the current node; false at the end. */
        bool next(Node*& node) noexcept;

    private:
        /** Moves `current` to the head of the next non-empty bucket (null at the end). */
        void advanceBucket() noexcept;

        const ChainedHashTable* table;  ///< the walked table
        size_t nextBucket;              ///< index of the next bucket to look at
        size_t bucketCount;             ///< bucket count when the walk began
        Node* current;                  ///< node handed out next; null at the end
    };

    /** 4096 buckets (b = 12), capacity 8192, empty. */
    ChainedHashTable();
    /** 2^bits buckets (bits at most 32), capacity 2^(bits+1), empty. */
    explicit ChainedHashTable(uint32_t bits);
    ChainedHashTable(const ChainedHashTable&) = delete;
    ChainedHashTable& operator=(const ChainedHashTable&) = delete;
    /** Frees the bucket array; nodes are not touched. */
    ~ChainedHashTable();

    /** Bucket index of a hash (its top b bits). */
    size_t bucketOf(uint32_t hash) const noexcept
    {
        return static_cast<size_t>(static_cast<uint64_t>(hash) >> shift);
    }
    /** Head of the chain holding the hash (null when empty). */
    Node* chain(uint32_t hash) const noexcept { return buckets[bucketOf(hash)]; }
    /** Head of a bucket's chain. */
    Node* bucket(size_t index) const noexcept
    {
        assert(index < bucketCount && "bucket index out of range");
        return buckets[index];
    }

    /** Pushes the node (hash set) at the front of its chain; grows when the
     * count then exceeds the capacity. Duplicates are not detected. */
    void insert(Node* node)
    {
        Node*& head = buckets[bucketOf(node->hash)];
        node->next = head;
        head = node;
        if (++count > capacity) {
            grow();
        }
    }

    /** Unlinks a node that is in the table; its next becomes null. */
    void remove(Node* node) noexcept
    {
        Node** link = &buckets[bucketOf(node->hash)];
        while (*link != node) {
            assert(*link != nullptr && "node is not in the table");
            link = &(*link)->next;
        }
        *link = node->next;
        node->next = nullptr;
        --count;
    }

    /** Detaches a bucket's chain and returns its head; count drops by its length. */
    Node* takeBucket(size_t index) noexcept;
    /** Every bucket null, count 0 (nodes not freed). */
    void clear() noexcept;

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    size_t getBucketCount() const noexcept { return bucketCount; }
    size_t getCapacity() const noexcept { return capacity; }
    int32_t getShift() const noexcept { return shift; }

private:
    /** Doubles the buckets, splitting each chain by the next lower hash bit. */
    void grow();

    Node** buckets;      ///< chain heads, null for an empty bucket
    size_t bucketCount;  ///< number of buckets, 2^b
    size_t capacity;     ///< nodes held before the table grows: 2 x bucketCount
    int32_t shift;       ///< 32 - b: bucket of h is h >> shift
    size_t count;        ///< number of nodes stored
};

static_assert(sizeof(ChainedHashTable::Node) == 16, "a node header is the link and the hash");
