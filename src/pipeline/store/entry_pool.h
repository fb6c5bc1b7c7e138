#pragma once
// The entry pool of the compact state store: small records of a few fixed
// sizes carved from 1 MiB blocks.
//
// Representation: a vector of blocks obtained with malloc, one free list per
// size in 8-byte steps (8 to 263 bytes; a freed record's first word links the
// list), and a cursor into the newest block. A request takes the head of its
// size's free list, else cuts at the cursor; when the newest block has too
// little room left, its tail (when at least 8 bytes) goes onto the free list of
// its size and a new block is started. Nothing is returned to the heap before
// the pool is destroyed. A failed malloc throws std::bad_alloc and leaves the
// pool unchanged.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdalloc {

class state_t
{
public:
    static constexpr size_t kBlockBytes = size_t{1} << 20;
    static constexpr size_t kMaxRecordBytes = 263;

    state_t() = default;
    state_t(const state_t&) = delete;
    state_t& operator=(const state_t&) = delete;
    ~state_t();

    /** A record of `bytes` bytes (1 to 263, rounded up to 8), 8-byte aligned. */
    void* allocate(size_t bytes);
    /** Gives back a record of `bytes` bytes (the size it was allocated with). */
    void deallocate(void* record, size_t bytes) noexcept;

    /** Number of 1 MiB blocks taken from the heap. */
    size_t blockCount() const noexcept { return blocks.size(); }
    /** Bytes handed out and not given back. */
    size_t bytesInUse() const noexcept { return inUse; }

private:
    static size_t roundUp(size_t bytes) noexcept { return (bytes + 7) & ~size_t{7}; }
    void pushFree(void* record, size_t rounded) noexcept;

    std::vector<char*> blocks;                      ///< every block, in order of creation
    void* freeLists[kMaxRecordBytes / 8 + 1] = {};  ///< index = rounded size / 8
    size_t cursor = kBlockBytes;                    ///< offset of the next free byte in the newest block
    size_t inUse = 0;
};

} // namespace pdalloc
