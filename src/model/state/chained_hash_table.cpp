/*
 * Allocates, doubles, empties and walks the bucket array of an intrusive chained hash table. The
 * header's insert() calls grow() once the count passes the capacity, and grow() relinks the same
 * nodes into a larger array, so node addresses survive but chain order does not. The caller still
 * owns the records after clear(), takeBucket() or destruction.
 */
#include "model/state/chained_hash_table.h"

#include <cstring>

namespace
{
constexpr uint32_t kDefaultBits = 12;
}

ChainedHashTable::ChainedHashTable(): ChainedHashTable(kDefaultBits) {}

ChainedHashTable::ChainedHashTable(uint32_t bits):
    buckets(nullptr),
    bucketCount(size_t{1} << bits),
    capacity(bucketCount * 2),
    shift(static_cast<int32_t>(32 - bits)),
    count(0)
{
    assert(bits <= 32 && "a bucket index has at most 32 hash bits");
    buckets = new Node*[bucketCount]();
}

ChainedHashTable::~ChainedHashTable() { delete[] buckets; }

ChainedHashTable::Node* ChainedHashTable::takeBucket(size_t index) noexcept
{
    assert(index < bucketCount && "bucket index out of range");
    Node* head = buckets[index];
    buckets[index] = nullptr;
    // Chain lengths are not stored, so the nodes are counted off one by one; their links stay
    // intact for the caller.
    for (Node* n = head; n != nullptr; n = n->next) {
        --count;
    }
    return head;
}

void ChainedHashTable::clear() noexcept
{
    std::memset(static_cast<void*>(buckets), 0, bucketCount * sizeof(Node*));
    count = 0;
}

void ChainedHashTable::grow()
{
    if (shift == 0) {
        return;  // every hash bit already selects the bucket
    }
    const int32_t newShift = shift - 1;
    const size_t newCount = bucketCount * 2;
    // Allocated before any link changes, so a throwing new leaves the old array in use.
    Node** fresh = new Node*[newCount]();
    for (size_t k = 0; k < bucketCount; ++k) {
        Node* node = buckets[k];
        while (node != nullptr) {
            Node* following = node->next;
            // Going from 2 to 4 buckets, newShift is 30: hash 0x40000000 leaves chain 0 for 2 * 0
            // + 1 = 1, which equals hash >> 30.
            Node*& head = fresh[2 * k + ((node->hash >> newShift) & 1u)];
            node->next = head;
            head = node;
            node = following;
        }
    }
    delete[] buckets;
    buckets = fresh;
    bucketCount = newCount;
    capacity *= 2;
    shift = newShift;
}

// ---- Iterator -----------------------------------------------------------------

ChainedHashTable::Iterator::Iterator(const ChainedHashTable& table) noexcept:
    table(&table), nextBucket(0), bucketCount(table.bucketCount), current(nullptr)
{
    advanceBucket();
}

void ChainedHashTable::Iterator::advanceBucket() noexcept
{
    current = nullptr;
    while (nextBucket < bucketCount && current == nullptr) {
        current = table->buckets[nextBucket++];
    }
}

bool ChainedHashTable::Iterator::next(Node*& node) noexcept
{
    if (current == nullptr) {
        return false;
    }
    node = current;
    // Stepping on before returning means later calls never read the returned node again.
    current = current->next;
    if (current == nullptr) {
        advanceBucket();
    }
    return true;
}
