#pragma once
// Zone blocks, their allocator and the process-wide zone table.
//
// Every non-empty zone lives in a reference-counted block `idbm_t` holding its
// closed matrix and a cache of its minimal constraint graph. Blocks come from
// `DBMAllocator`, which keeps released blocks on one free list per dimension
// (linked through the blocks' own first word, so a release never allocates),
// and can be entered into `DBMTable`, which hash-conses equal zones so that
// equal interned zones share one block.
//
// The table, the allocator and the federation pools are process-wide and
// unsynchronised; they are created on first use in a fixed order (table,
// allocator, federation block pool, member node pool) and destroyed at exit in
// the reverse order.

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"

namespace dbm
{
class DBMTable;
class DBMAllocator;

/** A shared zone block. The matrix (dim*dim bounds) and the graph bits
 * ((dim*dim + 31) / 32 words) follow the five header fields in memory. */
class idbm_t
{
public:
    static constexpr uint32_t kDimensionMask = 0x7fff;
    static constexpr uint32_t kHashMask = 0x7fff8000;
    static constexpr uint32_t kHashedBit = 0x80000000u;

    idbm_t* next;      ///< next block in the table bucket (or on the free list)
    idbm_t** back;     ///< address of the link that points to this block while entered
    uint32_t info;     ///< bits 0-14 dimension, 15-30 folded hash bits, 31 entered
    uint32_t refCount; ///< number of zone handles pointing here
    int64_t graphSize; ///< -1 while the minimal graph is not computed

    /** Bytes occupied by a block of dimension dim. */
    static constexpr size_t sizeInBytes(uint32_t dim) noexcept
    {
        return sizeof(idbm_t) + sizeof(packed_bound_t) * size_t{dim} * dim +
               sizeof(uint32_t) * graphWords(dim);
    }
    static constexpr size_t graphWords(uint32_t dim) noexcept
    {
        return (size_t{dim} * dim + 31) / 32;
    }

    uint32_t getDimension() const noexcept { return info & kDimensionMask; }
    bool isHashed() const noexcept { return (info & kHashedBit) != 0; }

    packed_bound_t* getMatrix() noexcept { return reinterpret_cast<packed_bound_t*>(this + 1); }
    const packed_bound_t* getMatrix() const noexcept
    {
        return reinterpret_cast<const packed_bound_t*>(this + 1);
    }

    /** The bits of the minimal constraint graph (computed and cached on first
     * use) and, in count, the number of its constraints. */
    const uint32_t* getMinimalGraph(size_t& count);

    /** Copies the minimal-graph size and bits of src into dst (same dimension). */
    static void copyMinimalGraph(const idbm_t* src, idbm_t* dst) noexcept;

    /** Releases a block whose reference count reached 0: leaves the table
     * when entered, then returns to the allocator. */
    void destroy() noexcept;

    /** Prepares a block with count 1 for an in-place change: leaves the table
     * when entered and forgets the minimal graph. */
    void makeWritable() noexcept;

    /** Fresh header for a block of dimension dim (count 1, no graph, not entered). */
    void initHeader(uint32_t dim) noexcept
    {
        next = nullptr;
        back = nullptr;
        info = dim;
        refCount = 1;
        graphSize = -1;
    }

private:
    uint32_t* graphBits() noexcept
    {
        return reinterpret_cast<uint32_t*>(getMatrix() + size_t{getDimension()} * getDimension());
    }
    const uint32_t* graphBits() const noexcept
    {
        return reinterpret_cast<const uint32_t*>(getMatrix() +
                                                 size_t{getDimension()} * getDimension());
    }
};
static_assert(sizeof(idbm_t) == 32, "the matrix follows the 32-byte header");

/** Allocator of zone blocks with one free list per dimension. */
class DBMAllocator
{
public:
    DBMAllocator();
    ~DBMAllocator();
    DBMAllocator(const DBMAllocator&) = delete;
    DBMAllocator& operator=(const DBMAllocator&) = delete;

    /** A block of dimension dim with unwritten header and matrix. */
    idbm_t* allocate(uint32_t dim);

    /** Pushes the block onto the free list of its dimension. Never allocates:
     * the list array already covers every dimension ever allocated. */
    void deallocate(idbm_t* block) noexcept;

    /** Frees every cached block and empties the list array. */
    void releaseCachedBlocks() noexcept;
    /** Frees at most `count` cached blocks; true once none is left. */
    bool releaseCachedBlocks(size_t count) noexcept;

    /** The one non-empty zone of dimension 1 (the reference clock alone),
     * entered in the table; handles take references to it. */
    idbm_t* getDimensionOneBlock() const noexcept { return dimensionOne; }

    /** Number of free blocks cached for dim (for tests and statistics). */
    size_t freeBlocks(uint32_t dim) const noexcept;
    /** Number of free lists (one per dimension below it). */
    size_t listCount() const noexcept { return lists; }
    /** Bytes of the free blocks cached on the lists. */
    size_t cachedBytes() const noexcept { return cached; }

private:
    void growLists(size_t count);

    idbm_t** freeLists = nullptr;
    size_t lists = 0;
    size_t cached = 0;
    idbm_t* dimensionOne = nullptr;
};

/** The hash-consing table of zone blocks. */
class DBMTable
{
public:
    static constexpr uint32_t kInitialMask = 0x7fff;
    static constexpr uint32_t kMaxMask = 0x3ffffff;

    DBMTable();
    ~DBMTable();
    DBMTable(const DBMTable&) = delete;
    DBMTable& operator=(const DBMTable&) = delete;

    /** Enters block (not yet entered, count >= 1) or, when an equal block is
     * entered, returns that one with one more reference and gives up one
     * reference of block. Returns the block the caller now holds. */
    idbm_t* intern(idbm_t* block);

    /** Unlinks an entered block and clears its entered bit. */
    void remove(idbm_t* block) noexcept;

    uint64_t size() const noexcept { return entries; }
    uint32_t getMask() const noexcept { return mask; }
    bool canGrow() const noexcept { return growthAllowed; }

private:
    uint64_t entries = 0;
    uint32_t mask = kInitialMask;
    uint32_t thresholdShift = 0;
    bool growthAllowed = true;
    idbm_t** buckets = nullptr;
};

/** The process-wide zone table (created before the allocator). */
DBMTable& dbmTable();
/** The process-wide zone block allocator. */
DBMAllocator& dbmAllocator();

}  // namespace dbm
