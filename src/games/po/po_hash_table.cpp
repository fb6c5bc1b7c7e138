// The incrementally growing chained hash table of the partial-observability stores.

#include "games/po/po_hash_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kolu {

namespace {

// Gives 4096 buckets and a shift of 32 - 12 = 20, so a hash's top 12 bits pick its bucket.
constexpr uint32_t kInitialBits = 12;

/** A bucket array of null heads; calloc leaves untouched pages to the kernel, so that a large
 * array costs nothing until its buckets are used. */
ChainedHashTable::Node** newBuckets(size_t count)
{
    void* memory = std::calloc(count, sizeof(ChainedHashTable::Node*));
    if (memory == nullptr)
        throw std::bad_alloc();
    return static_cast<ChainedHashTable::Node**>(memory);
}

} // namespace

POHashTable::POHashTable()
    : buckets(newBuckets(size_t{1} << kInitialBits)),
      bucketCount(size_t{1} << kInitialBits),
      shift(32 - static_cast<int32_t>(kInitialBits))
{}

POHashTable::~POHashTable()
{
    std::free(buckets);
    std::free(old);
}

POHashTable::Node* POHashTable::takeBucket(size_t index) noexcept
{
    assert(index < getBucketCount() && "bucket index out of range");
    Node*& slot = index < bucketCount ? buckets[index] : old[index - bucketCount];
    Node* taken = slot;
    slot = nullptr;
    // No chain length is stored, so the count needs this walk; the links stay intact for the
    // caller to follow.
    for (Node* n = taken; n != nullptr; n = n->next)
        --count;
    return taken;
}

void POHashTable::clear() noexcept
{
    // The current array keeps its grown size, so shift stays valid.
    std::memset(static_cast<void*>(buckets), 0, bucketCount * sizeof(Node*));
    std::free(old);
    old = nullptr;
    oldCount = 0;
    split = 0;
    count = 0;
}

void POHashTable::splitOld() noexcept
{
    Node* node = old[split];
    old[split] = nullptr;
    while (node != nullptr) {
        Node* following = node->next;
        // After growth from 4096 buckets shift is 19: old chain 5 spreads over buckets 10 and 11,
        // each chain's order reversed.
        Node*& h = buckets[static_cast<size_t>(node->hash >> shift)];
        node->next = h;
        h = node;
        node = following;
    }
    // At two splits per insertion, 4096 old buckets last 2048 insertions, while the next growth is
    // at least 8192 away.
    if (++split == oldCount) {
        std::free(old);
        old = nullptr;
        oldCount = 0;
        split = 0;
    }
}

void POHashTable::grow()
{
    assert(old == nullptr && "the previous growth is over");
    // Allocating before any member changes means a bad_alloc leaves the table consistent, with the
    // node insert just linked still in it.
    Node** fresh = newBuckets(2 * bucketCount);
    old = buckets;
    oldCount = bucketCount;
    split = 0;
    buckets = fresh;
    bucketCount *= 2;
    --shift;
}

} // namespace kolu
