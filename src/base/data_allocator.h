#pragma once
// Pool allocator of small variable-sized blocks that live as long as a search:
// the encoded zones of the state storages.
//
// Memory is counted in units of 8 bytes; a request for n 32-bit words takes
// (n + 1) / 2 units. Blocks are carved from large pools by moving a pointer;
// released blocks go onto exact-size free lists (linked through their first 8
// bytes) and are handed out again for requests of the same size. Pool memory
// goes back to the heap only through reset() (the older pools) or destruction.
//
// A request larger than one pool cannot be served from a pool and throws
// std::bad_alloc instead of running past the pool's end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>

namespace base
{
class DataAllocator : public std::enable_shared_from_this<DataAllocator>
{
public:
    /** Units (8 bytes each) in one pool. */
    static constexpr size_t kPoolUnits = 4194304;
    /** Bytes of one pool: a link to the previous pool and the units. */
    static constexpr size_t kPoolBytes = 8 + kPoolUnits * 8;
    /** Length of the free-list table at construction (sizes 0 to 144). */
    static constexpr size_t kInitialTableLength = 145;

    DataAllocator();
    virtual ~DataAllocator();
    DataAllocator(const DataAllocator&) = delete;
    DataAllocator& operator=(const DataAllocator&) = delete;

    /** Memory for at least n 32-bit words (8-byte aligned); null for n = 0.
     * Throws std::bad_alloc when n needs more than one pool. */
    uint32_t* allocate(size_t n);
    /** Gives back a block of n words (the count it was allocated with); n = 0 does nothing. */
    void deallocate(uint32_t* p, size_t n) noexcept;
    /** Keeps only the newest pool, empties it and every free list. */
    void reset() noexcept;
    /** True when p lies in the used part of the newest pool or inside an older
     * pool and is not on the free list of `units` units. */
    bool isAllocated(const void* p, size_t units) const noexcept;

    /** Pool count, memory figures and the sizes held on the free lists. */
    std::ostream& printStatistics(std::ostream& os) const;
    void printStatistics(FILE* f) const;

    /** Allocation callback for the zone encoding: context is the allocator. */
    static uint32_t* allocateCallback(size_t n, void* context);
    /** Release callback for the zone encoding: context is the allocator. */
    static void releaseCallback(uint32_t* p, size_t n, void* context) noexcept;

    /** Current length of the free-list table. */
    size_t freeListTableLength() const noexcept { return tableLength; }
    /** Number of pools in the chain. */
    size_t poolCount() const noexcept;
    /** Bytes carved from the pools so far (blocks on the free lists included). */
    size_t carvedBytes() const noexcept;

private:
    /** Grows the table so that it holds size s (new length s + 8). */
    void growTable(size_t s);
    /** Pushes a block of u units onto its free list. */
    void pushFree(uint64_t* block, size_t u);
    /** A new pool linked in front of the chain; the next-free unit is its first. */
    void newPool();
    /** Total units on all free lists. */
    size_t freeUnits() const noexcept;

    void** table = nullptr;  // heads of the free lists, indexed by size in units
    size_t tableLength = 0;
    void* pool = nullptr;          // newest pool: [link][units...]
    uint64_t* next = nullptr;      // next free unit of the newest pool
    uint64_t* end = nullptr;       // end of the newest pool
};

}  // namespace base
