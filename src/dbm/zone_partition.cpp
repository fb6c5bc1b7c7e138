// Keyed partitions of a union of federations: see zone_partition.h.

#include "dbm/zone_partition.h"

#include <new>

namespace dbm
{
namespace
{
/** Bytes of the header, rounded up so that the slot array is aligned. */
constexpr size_t kHeaderBytes =
    (sizeof(zone_partition_t::block_t) + alignof(zone_partition_t::entry_t*) - 1) /
    alignof(zone_partition_t::entry_t*) * alignof(zone_partition_t::entry_t*);
}  // namespace

// Gets header and slot array as one raw allocation. No constructor runs, so the caller must set
// the other fields and build unionFed by placement new before the block is read or destroyed.
zone_partition_t::block_t* zone_partition_t::allocate(uint32_t slots)
{
    void* memory = ::operator new(kHeaderBytes + slots * sizeof(entry_t*));
    auto* b = static_cast<block_t*>(memory);
    b->slots = reinterpret_cast<entry_t**>(static_cast<char*>(memory) + kHeaderBytes);
    for (uint32_t k = 0; k < slots; ++k) {
        b->slots[k] = nullptr;
    }
    return b;
}

zone_partition_t::block_t* zone_partition_t::create(uint32_t dim, bool overlap)
{
    block_t* b = allocate(2);
    try {
        // Until unionFed is built, destroy must not run on the block, so a throw here frees the
        // raw memory alone.
        new (&b->unionFed) fed_t(dim);
    } catch (...) {
        ::operator delete(b);
        throw;
    }
    b->count = 1;
    b->entries = 0;
    b->mask = 1;
    b->overlap = overlap ? 1 : 0;
    return b;
}

// Finds the entries by walking the slots, so mask must be set, and an entry moved to another table
// must have left a null behind. The count is not consulted.
void zone_partition_t::destroy(block_t* b) noexcept
{
    for (uint32_t k = 0; k <= b->mask; ++k) {
        delete b->slots[k];
    }
    b->unionFed.~fed_t();
    ::operator delete(b);
}

// Returns the slot holding key or, if the key is absent, the null slot where it would go. The loop
// needs a null slot to end on, which add provides by growing the table past three quarters. With
// mask 3, keys 1 and 17 both start at slot 1, so the later one lands in slot 2.
zone_partition_t::entry_t** zone_partition_t::probe(block_t* b, uint64_t key) noexcept
{
    uint64_t k = key & b->mask;
    while (b->slots[k] != nullptr && b->slots[k]->key != key) {
        k = (k + 1) & b->mask;
    }
    return &b->slots[k];
}

zone_partition_t::block_t* zone_partition_t::privateBlock()
{
    if (isPacked()) {
        block_t* b = create(getDimension(), (word & 2) != 0);
        word = reinterpret_cast<uintptr_t>(b);
        return b;
    }
    block_t* old = block();
    if (old->count == 1) {
        return old;
    }
    // Copy on write: the union and every entry's federation are shared.
    block_t* b = allocate(old->mask + 1);
    new (&b->unionFed) fed_t(old->unionFed);
    b->count = 1;
    b->entries = old->entries;
    b->mask = old->mask;
    b->overlap = old->overlap;
    try {
        // Both tables have the same size, so entries keep their positions without probing. Mask
        // and null slots are already set, which lets destroy free a half-filled copy.
        for (uint32_t k = 0; k <= old->mask; ++k) {
            if (old->slots[k] != nullptr) {
                b->slots[k] = new entry_t{old->slots[k]->key, old->slots[k]->fed};
            }
        }
    } catch (...) {
        destroy(b);
        throw;
    }
    // Done after the last step that can throw, so a failed copy leaves the handle on the old
    // block.
    --old->count;
    word = reinterpret_cast<uintptr_t>(b);
    return b;
}

// Frees the old block whatever its count, so the handle must be its sole holder; add ensures this
// through privateBlock. Entries are probed anew because the wider mask can change their starting
// slot.
void zone_partition_t::grow(zone_partition_t& handle)
{
    block_t* old = handle.block();
    const uint32_t mask = old->mask * 2 + 1;
    block_t* b = allocate(mask + 1);
    new (&b->unionFed) fed_t(old->unionFed);
    b->count = 1;
    b->entries = old->entries;
    b->mask = mask;
    b->overlap = old->overlap;
    // The entry records move to the new table; the old one is freed without them.
    for (uint32_t k = 0; k <= old->mask; ++k) {
        if (entry_t* e = old->slots[k]) {
            *probe(b, e->key) = e;
            old->slots[k] = nullptr;
        }
    }
    destroy(old);
    handle.word = reinterpret_cast<uintptr_t>(b);
}

void zone_partition_t::add(zone_partition_t& handle, uint64_t key, fed_t& f)
{
    block_t* b = handle.privateBlock();
    fed_t part = f;
    if (!(b->overlap != 0 && key != 0)) {
        part.subtract(b->unionFed);
    }
    // Nothing new: the key is not entered, although a packed handle has gained a block by now.
    if (part.isEmpty()) {
        f.setEmpty();
        return;
    }
    part.mergeReduce(0, 0);

    // The union grows by whichever of the new part and f has fewer members
    // (f minus the part already lies in the union). The part's members are
    // appended as copies sharing their zones: the key keeps the part itself.
    fed_t& all = b->unionFed;
    const uint64_t former = all.size();
    if (part.size() < f.size()) {
        if (all.isEmpty()) {
            all = part;
        } else {
            fed_t copy = part;
            all.appendMembersLast(copy);
            all.mergeReduce(former, 0);
        }
        f.setEmpty();
    } else {
        all.appendMembersLast(f);
        all.mergeReduce(former, 0);
        f.setEmpty();
    }

    entry_t** slot = probe(b, key);
    entry_t* e = *slot;
    if (e != nullptr) {
        e->fed.appendAndReduce(part);
    } else {
        e = new entry_t{key, part};
        *slot = e;
        ++b->entries;
    }
    e->fed.intern();
    // The right side is three times the slot count: with 8 slots, 6 entries give 24 and stay, 7
    // give 28 and grow. This comes last because grow frees b.
    if (b->entries * 4 > 3 * static_cast<uint64_t>(b->mask) + 3) {
        grow(handle);
    }
}

fed_t zone_partition_t::getUnion() const
{
    return isPacked() ? fed_t(getDimension()) : block()->unionFed;
}

fed_t zone_partition_t::get(uint64_t key) const
{
    if (!isPacked()) {
        if (entry_t* e = *probe(block(), key)) {
            return e->fed;
        }
    }
    return fed_t(getDimension());
}

void zone_partition_t::intern()
{
    if (isPacked()) {
        return;
    }
    // Interning changes the entries' federations, so a shared block is copied first.
    block_t* b = privateBlock();
    for (uint32_t k = 0; k <= b->mask; ++k) {
        if (b->slots[k] != nullptr) {
            b->slots[k]->fed.intern();
        }
    }
}

uint64_t zone_partition_t::memberCount() const noexcept
{
    uint64_t n = 0;
    if (!isPacked()) {
        for (uint32_t k = 0; k <= block()->mask; ++k) {
            if (block()->slots[k] != nullptr) {
                n += block()->slots[k]->fed.size();
            }
        }
    }
    return n;
}

}  // namespace dbm
