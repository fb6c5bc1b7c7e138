/*
 * Implements the storage side of federations: the process-wide pools, the member lists, the
 * reference-counted blocks and the handle's copy-on-write edits. Handles share a block until one
 * of them changes it; that change first copies the member list, or swaps in a fresh block when the
 * old members are not needed. Leaving a shared block only decrements its count, which cannot reach
 * zero there because another handle remains. Nodes are linked and unlinked by pointer, so each
 * edit must also keep the block's count equal to the list length. Queries and interning walk the
 * shared list directly.
 */
#include "dbm/fed.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "base/hash_fold.h"
#include "dbm/dbm_raw.h"
#include "dbm/dbm_table.h"
#include "dbm/matrix_entry.h"
#include "dbm/stack_buffer.h"

namespace dbm
{
namespace
{
/** The two pools, created after the zone table and the zone allocator (so they
 * are destroyed before them); the node pool is destroyed first. */
struct FedPools
{
    struct Order
    {
        // Must stay the first member: this call completes the zone allocator's construction before
        // the pools exist, and members are destroyed in reverse order of declaration.
        Order() { dbmAllocator(); }
    } order;
    base::ItemAllocator<alloc_ifed_t> blocks{200};
    base::ItemAllocator<alloc_fdbm_t> nodes{600};
};

FedPools& pools()
{
    static FedPools instance;
    return instance;
}
}  // namespace

base::ItemAllocator<alloc_ifed_t>& fedBlockPool()
{
    return pools().blocks;
}

base::ItemAllocator<alloc_fdbm_t>& fedNodePool()
{
    return pools().nodes;
}

// Counts free items only, not chunk headers. While a stepwise release runs, the items it has set
// aside are missing from the sum.
size_t cachedPoolBytes() noexcept
{
    return dbmAllocator().cachedBytes() + fedBlockPool().freeItemCount() * sizeof(alloc_ifed_t) +
           fedNodePool().freeItemCount() * sizeof(alloc_fdbm_t);
}

void releaseCachedPoolMemory() noexcept
{
    dbmAllocator().releaseCachedBlocks();
    fedBlockPool().releaseFreeChunks();
    fedNodePool().releaseFreeChunks();
}

// The && chain reaches a pool only after those before it report completion in the same call, and
// work applies to each stage separately. Call again until it returns true.
bool releaseCachedPoolMemory(size_t work) noexcept
{
    return dbmAllocator().releaseCachedBlocks(work) && fedBlockPool().releaseFreeChunksStep(work) &&
           fedNodePool().releaseFreeChunksStep(work);
}

// ---------------------------------------------------------------- nodes

fdbm_t* fdbm_t::create(fdbm_t* next)
{
    fdbm_t* node = fedNodePool().allocate();
    node->next = next;
    return node;
}

fdbm_t* fdbm_t::create(const dbm_t& zone, fdbm_t* next)
{
    fdbm_t* node = create(next);
    node->zone = zone;
    return node;
}

void fdbm_t::release(fdbm_t* node) noexcept
{
    // The pool runs no destructor, so the zone handle must be reset here. Deallocation then
    // overwrites only the first word, next, leaving the empty zone that create expects to find.
    node->zone.setEmptyWithDimension(1);
    fedNodePool().deallocate(node);
}

fdbm_t* fdbm_t::copyList(const fdbm_t* source, fdbm_t* tail)
{
    for (; source != nullptr; source = source->next) {
        // Pushing in front reverses the order: A, B, C with a null tail becomes C, B, A.
        tail = create(source->zone, tail);
    }
    return tail;
}

void fdbm_t::releaseList(fdbm_t* list) noexcept
{
    while (list != nullptr) {
        // Read next before the release, because the pool reuses that word as its free-list link.
        fdbm_t* following = list->next;
        release(list);
        list = following;
    }
}

fdbm_t* fdbm_t::concat(fdbm_t* first, fdbm_t* second) noexcept
{
    if (first == nullptr) {
        return second;
    }
    fdbm_t* last = first;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = second;
    return first;
}

// ---------------------------------------------------------------- blocks

ifed_t* ifed_t::create(uint32_t dim)
{
    return create(dim, 0, nullptr);
}

// Takes ownership of the list; count must equal its length. Every field is set because a pooled
// block still holds leftovers from its last use.
ifed_t* ifed_t::create(uint32_t dim, uint64_t count, fdbm_t* head)
{
    ifed_t* block = fedBlockPool().allocate();
    block->count = count;
    block->head = head;
    block->refCount = 1;
    block->dim = dim;
    return block;
}

void ifed_t::destroy(ifed_t* block) noexcept
{
    fdbm_t::releaseList(block->head);
    block->head = nullptr;
    block->count = 0;
    fedBlockPool().deallocate(block);
}

// ---------------------------------------------------------------- handle

fed_t::fed_t(const dbm_t& zone): block(ifed_t::create(zone.getDimension()))
{
    // An empty zone gets no node, which keeps the rule that members are never empty; only its
    // dimension survives.
    if (!zone.isEmpty()) {
        block->head = fdbm_t::create(zone, nullptr);
        block->count = 1;
    }
}

fed_t::fed_t(const packed_bound_t* matrix, uint32_t dim): block(ifed_t::create(dim))
{
    fdbm_t* node = fdbm_t::create(nullptr);
    block->head = node;
    block->count = 1;
    node->zone.assignMatrix(matrix, dim);
}

// Node pointers taken earlier from a shared block still refer to the old list after this call, and
// the member order may have flipped, so fetch them again.
void fed_t::setMutable()
{
    if (block->refCount == 1) {
        return;
    }
    fdbm_t* copy = fdbm_t::copyList(block->head, nullptr);
    ifed_t* fresh = ifed_t::create(block->dim, block->count, copy);
    --block->refCount;
    block = fresh;
}

fed_t& fed_t::setEmpty()
{
    // An already empty block is left as it is, possibly still shared; callers that go on to edit
    // it need setMutable too.
    if (block->count == 0) {
        return *this;
    }
    return setEmptyWithDimension(block->dim);
}

fed_t& fed_t::setEmptyWithDimension(uint32_t dim)
{
    if (block->refCount == 1) {
        fdbm_t::releaseList(block->head);
        block->head = nullptr;
        block->count = 0;
        block->dim = dim;
    } else {
        // The shared members are about to be dropped, so a fresh block avoids copying them.
        ifed_t* fresh = ifed_t::create(dim);
        --block->refCount;
        block = fresh;
    }
    return *this;
}

fed_t& fed_t::assignZone(const dbm_t& zone)
{
    if (zone.isEmpty()) {
        return setEmptyWithDimension(zone.getDimension());
    }
    if (block->refCount == 1) {
        fdbm_t* node = fdbm_t::create(zone, block->head);  // new reference before the old ones go
        fdbm_t::releaseList(block->head);
        node->next = nullptr;
        block->head = node;
        block->count = 1;
        block->dim = zone.getDimension();
    } else {
        fdbm_t* node = fdbm_t::create(zone, nullptr);
        ifed_t* fresh = ifed_t::create(zone.getDimension(), 1, node);
        --block->refCount;
        block = fresh;
    }
    return *this;
}

fed_t& fed_t::assignMatrix(const packed_bound_t* matrix)
{
    const uint32_t dim = block->dim;
    // A sole, private member keeps its node and only its zone is replaced; the other cases build a
    // new node first.
    if (block->refCount == 1 && block->count == 1) {
        block->head->zone.setEmptyWithDimension(dim);
        block->head->zone.assignMatrix(matrix, dim);
        return *this;
    }
    fdbm_t* node = fdbm_t::create(nullptr);
    node->zone.assignMatrix(matrix, dim);
    if (block->refCount == 1) {
        fdbm_t::releaseList(block->head);
        block->head = node;
        block->count = 1;
    } else {
        ifed_t* fresh = ifed_t::create(dim, 1, node);
        --block->refCount;
        block = fresh;
    }
    return *this;
}

void fed_t::intern()
{
    for (fdbm_t* n = block->head; n != nullptr; n = n->next) {
        n->zone.intern();
    }
}

uint32_t fed_t::hash(uint32_t seed) const
{
    const uint32_t dim = block->dim;
    const size_t n = block->count;
    StackBuffer<uint32_t, 64> buffer(n);
    uint32_t* values = buffer.data();
    size_t k = 0;
    for (const fdbm_t* node = block->head; node != nullptr; node = node->next) {
        const uint64_t h =
            XXH3_64bits_withSeed(node->zone.getMatrix(), matrixBytes(dim), uint64_t{dim} * dim);
        // Sorting these per-member values makes the result independent of list order, which
        // setMutable may reverse. Duplicate members each contribute a value, and without members
        // the dimension has no influence.
        values[k++] = base::foldHash(h);
    }
    std::sort(values, values + k);
    const uint64_t h = XXH3_64bits_withSeed(values, k * sizeof(uint32_t), seed);
    return base::foldHash(h);
}

// Takes ownership of the node without testing for emptiness or inclusion; the caller ensures a
// non-empty zone of the block's dimension.
void fed_t::pushMember(fdbm_t* node)
{
    setMutable();
    node->next = block->head;
    block->head = node;
    ++block->count;
}

// The array needs room for size() nodes, which then belong to the caller. Their next pointers are
// left as they were, and a shared block yields private copies in reverse order.
size_t fed_t::detachMembers(fdbm_t** out)
{
    if (block->count == 0) {
        return 0;
    }
    setMutable();
    size_t n = 0;
    for (fdbm_t* node = block->head; node != nullptr; node = node->next) {
        out[n++] = node;
    }
    block->head = nullptr;
    block->count = 0;
    return n;
}

void fed_t::attachMembers(fdbm_t** nodes, size_t count)
{
    setEmpty();
    // Needed when the block was empty but shared, since setEmpty returns early in that case.
    setMutable();
    // Linking from the back keeps array order: for A, B, C the pushes are C, B, A, so A ends up as
    // head.
    for (size_t k = count; k-- > 0;) {
        nodes[k]->next = block->head;
        block->head = nodes[k];
    }
    block->count = count;
}

void fed_t::getMatrices(const packed_bound_t** out) const noexcept
{
    for (const fdbm_t* node = block->head; node != nullptr; node = node->next) {
        *out++ = node->zone.getMatrix();
    }
}

bool fed_t::containsBlock(const dbm_t& zone) const noexcept
{
    for (const fdbm_t* node = block->head; node != nullptr; node = node->next) {
        if (node->zone.sameAs(zone)) {
            return true;
        }
    }
    return false;
}

bool fed_t::removeBlock(const dbm_t& zone)
{
    setMutable();
    // Walking the address of each link lets the head and later nodes be unlinked alike. It must
    // start after setMutable, which may replace the block that holds the first link.
    for (fdbm_t** link = &block->head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->zone.sameAs(zone)) {
            fdbm_t* node = *link;
            *link = node->next;
            fdbm_t::release(node);
            --block->count;
            return true;
        }
    }
    return false;
}

void fed_t::removeEmptyMembers()
{
    setMutable();
    // After a removal the link stays put, since it already points at the next node; this way
    // consecutive empty members are all dropped.
    for (fdbm_t** link = &block->head; *link != nullptr;) {
        if ((*link)->zone.isEmpty()) {
            fdbm_t* node = *link;
            *link = node->next;
            fdbm_t::release(node);
            --block->count;
        } else {
            link = &(*link)->next;
        }
    }
}

bool fed_t::hasEmptyMember() const noexcept
{
    for (const fdbm_t* node = block->head; node != nullptr; node = node->next) {
        if (node->zone.isEmpty()) {
            return true;
        }
    }
    return false;
}

}  // namespace dbm
