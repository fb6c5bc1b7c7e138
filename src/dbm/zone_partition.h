#pragma once
// dbm::zone_partition_t: federations under integer keys together with their
// union. Adding a federation under a key adds only the part that the union
// does not cover yet (unless overlaps are allowed and the key is not 0), so
// the keys' federations form a partition of the union.
//
// The handle is one word. An empty partition holds no memory: the word is
// dimension * 4 + overlap * 2 + 1. Otherwise it points to a reference-counted
// block with an open-addressing table of entries (linear probing from
// key & mask, doubling when more than three quarters full). A shared block is
// copied before it changes.

#include <cstddef>
#include <cstdint>

#include "dbm/fed.h"

namespace dbm
{
class zone_partition_t
{
public:
    /** One key and its federation. */
    struct entry_t
    {
        uint64_t key;
        fed_t fed;
    };

    /** The shared block; its slot array follows the header in one allocation. */
    struct block_t
    {
        int32_t count;      ///< number of handles
        fed_t unionFed;     ///< union of every entry's federation
        uint64_t entries;   ///< number of keys present
        uint32_t mask;      ///< number of slots minus one
        uint8_t overlap;    ///< entries under keys other than 0 may overlap the union
        entry_t** slots;    ///< mask + 1 slots, each null or an entry

        uint32_t slotCount() const noexcept { return mask + 1; }
    };

    /** The empty partition of dimension dim (no memory). */
    explicit zone_partition_t(uint32_t dim = 1, bool overlap = false) noexcept
        : word(packedWord(dim, overlap))
    {
    }
    zone_partition_t(const zone_partition_t& other) noexcept: word(other.word) { incRef(); }
    zone_partition_t& operator=(const zone_partition_t& other) noexcept
    {
        other.incRef();
        release();
        word = other.word;
        return *this;
    }
    ~zone_partition_t() { release(); }

    /** Adds f's part under key (see the file comment); f is left empty. */
    static void add(zone_partition_t& handle, uint64_t key, fed_t& f);
    void add(uint64_t key, fed_t& f) { add(*this, key, f); }

    /** Releases every entry, the union and the block. */
    static void destroy(block_t* block) noexcept;
    /** A new block (count 1, two empty slots). */
    static block_t* create(uint32_t dim, bool overlap);

    bool isPacked() const noexcept { return (word & 1) != 0; }
    /** The block, or null while the partition is packed. */
    block_t* getBlock() const noexcept { return isPacked() ? nullptr : block(); }
    uint32_t getDimension() const noexcept
    {
        return isPacked() ? static_cast<uint32_t>(word >> 2) : block()->unionFed.getDimension();
    }
    bool hasOverlap() const noexcept
    {
        return isPacked() ? (word & 2) != 0 : block()->overlap != 0;
    }
    /** The union of every key's federation (shared). */
    fed_t getUnion() const;
    /** The federation under key (shared), or an empty one when the key is absent. */
    fed_t get(uint64_t key) const;
    /** Number of keys present. */
    uint64_t size() const noexcept { return isPacked() ? 0 : block()->entries; }
    /** Enters every entry's members into the zone table. */
    void intern();
    /** Number of members over all entries. */
    uint64_t memberCount() const noexcept;

private:
    static constexpr uintptr_t packedWord(uint32_t dim, bool overlap) noexcept
    {
        return static_cast<uintptr_t>(dim) * 4 + (overlap ? 2 : 0) + 1;
    }
    block_t* block() const noexcept { return reinterpret_cast<block_t*>(word); }
    void incRef() const noexcept
    {
        if (!isPacked()) {
            ++block()->count;
        }
    }
    void release() noexcept
    {
        if (!isPacked() && --block()->count == 0) {
            destroy(block());
        }
    }
    /** Makes the handle point to a private block (made or copied). */
    block_t* privateBlock();
    static block_t* allocate(uint32_t slots);
    static entry_t** probe(block_t* b, uint64_t key) noexcept;
    static void grow(zone_partition_t& handle);

    uintptr_t word;
};

}  // namespace dbm
