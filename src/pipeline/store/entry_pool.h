#pragma once
// The entry pool of the compact state store: small records of a few fixed
// sizes carved from blocks that double from 32 KiB to 1 MiB.
//
// Block sizes: block b has kFirstBlockBytes << min(b, kDoublings) bytes. A
// search of a few hundred states takes one small block rather than a
// megabyte; one of millions grows in 1 MiB steps as before. Small blocks come
// from the allocator's size classes and are reused from search to search,
// where a 1 MiB block is mapped and unmapped each time.
//
// Representation: a vector of blocks obtained with malloc, one free list per
// size in 8-byte steps (8 to 263 bytes; a freed record's first word links the
// list), and a cursor into the newest block. A request takes the head of its
// size's free list, else cuts at the cursor; when the newest block has too
// little room left, its tail (when at least 8 bytes) goes onto the free list of
// its size and a new block is started. Nothing is returned to the heap before
// the pool is destroyed. A failed malloc throws std::bad_alloc and leaves the
// pool unchanged.
//
// Handles: every record has a 32-bit handle, (block index x 2^17 + offset / 8)
// + 1, so that tables can name records in four bytes (0 is never a handle).
// The pool therefore takes at most 2^15 blocks (32 GiB of records); past that
// a request throws std::bad_alloc. A block's offsets fit the 17 bits because
// no block is larger than 1 MiB.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pdalloc {

class state_t
{
public:
    /** Size of the first block; each later one doubles it, up to kBlockBytes. */
    static constexpr size_t kFirstBlockBytes = size_t{1} << 15;
    static constexpr size_t kDoublings = 5;
    /** Size of every block from the (kDoublings + 1)-th on, and the largest. */
    static constexpr size_t kBlockBytes = kFirstBlockBytes << kDoublings;
    static constexpr size_t kMaxRecordBytes = 263;
    static constexpr size_t kMaxBlocks = size_t{1} << 15;

    state_t() = default;
    state_t(const state_t&) = delete;
    state_t& operator=(const state_t&) = delete;
    ~state_t();

    /** A record of `bytes` bytes (1 to 263, rounded up to 8), 8-byte aligned. */
    void* allocate(size_t bytes);
    /** Gives back a record of `bytes` bytes (the size it was allocated with). */
    void deallocate(void* record, size_t bytes) noexcept;

    /** The handle of a record handed out by this pool. */
    uint32_t handleOf(const void* record) const noexcept;
    /** The record of a handle. */
    void* at(uint32_t handle) const noexcept
    {
        const uint32_t h = handle - 1;
        return blocks[h >> kOffsetBits] + (size_t{h & kOffsetMask} << 3);
    }

    /** Number of blocks taken from the heap. */
    size_t blockCount() const noexcept { return blocks.size(); }
    /** Size of block `index` (0 = the first taken). */
    static constexpr size_t blockBytes(size_t index) noexcept
    {
        return kFirstBlockBytes << (index < kDoublings ? index : kDoublings);
    }
    /** Bytes handed out and not given back. */
    size_t bytesInUse() const noexcept { return inUse; }

private:
    static constexpr uint32_t kOffsetBits = 17;  ///< 1 MiB / 8
    static_assert(kBlockBytes >> 3 == size_t{1} << kOffsetBits, "a block's offsets fill the handle's offset bits");
    static constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
    /** One free list per rounded size up to the largest record's (264 bytes). */
    static constexpr size_t kFreeLists = (kMaxRecordBytes + 7) / 8 + 1;
    static size_t roundUp(size_t bytes) noexcept { return (bytes + 7) & ~size_t{7}; }
    void pushFree(void* record, size_t rounded) noexcept;

    std::vector<char*> blocks;                      ///< every block, in order of creation
    std::vector<std::pair<const char*, uint32_t>> byAddress;  ///< (block, index) by address
    void* freeLists[kFreeLists] = {};  ///< index = rounded size / 8
    size_t cursor = 0;                              ///< offset of the next free byte in the newest block
    size_t limit = 0;                               ///< size of the newest block (0: none yet)
    size_t inUse = 0;
};

} // namespace pdalloc
