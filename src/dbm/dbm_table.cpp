#include "dbm/dbm_table.h"

#include "dbm/allocation_guard.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "base/chained_rehash.h"
#include "base/hash_fold.h"
#include "dbm/dbm_raw.h"
#include "dbm/matrix_entry.h"

namespace dbm
{
// ---------------------------------------------------------------- idbm_t

const uint32_t* idbm_t::getMinimalGraph(size_t& count)
{
    uint32_t* bits = graphBits();
    if (graphSize < 0) {
        graphSize = static_cast<int64_t>(raw::computeMinimalGraph(getMatrix(), getDimension(), bits));
    }
    count = static_cast<size_t>(graphSize);
    return bits;
}

void idbm_t::copyMinimalGraph(const idbm_t* src, idbm_t* dst) noexcept
{
    dst->graphSize = src->graphSize;
    const size_t words = graphWords(src->getDimension());
    if (words > 0) {
        std::memcpy(dst->graphBits(), src->graphBits(), words * sizeof(uint32_t));
    }
}

void idbm_t::destroy() noexcept
{
    if (isHashed()) {
        dbmTable().remove(this);
    }
    dbmAllocator().deallocate(this);
}

void idbm_t::makeWritable() noexcept
{
    graphSize = -1;
    if (isHashed()) {
        dbmTable().remove(this);
    }
}

// ---------------------------------------------------------------- allocation guard

namespace
{
AllocationGuard installedGuard = nullptr;
}  // namespace

AllocationGuard setAllocationGuard(AllocationGuard guard) noexcept
{
    const AllocationGuard before = installedGuard;
    installedGuard = guard;
    return before;
}

void guardAllocation(size_t bytes)
{
    if (bytes >= kGuardedBytes && installedGuard != nullptr) {
        installedGuard(bytes);
    }
}

// ---------------------------------------------------------------- DBMAllocator

DBMAllocator::DBMAllocator()
{
    DBMTable& table = dbmTable();  // the dimension-1 zone is entered into it
    growLists(16);
    idbm_t* one = allocate(1);
    one->initHeader(1);
    one->getMatrix()[0] = kLeZero;
    dimensionOne = table.intern(one);
}

DBMAllocator::~DBMAllocator()
{
    if (dimensionOne != nullptr && --dimensionOne->refCount == 0) {
        dimensionOne->destroy();
    }
    dimensionOne = nullptr;
    releaseCachedBlocks();
    delete[] freeLists;
    freeLists = nullptr;
    lists = 0;
}

void DBMAllocator::growLists(size_t count)
{
    if (count <= lists) {
        return;
    }
    idbm_t** grown = new idbm_t*[count];
    for (size_t i = 0; i < lists; ++i) {
        grown[i] = freeLists[i];
    }
    for (size_t i = lists; i < count; ++i) {
        grown[i] = nullptr;
    }
    delete[] freeLists;
    freeLists = grown;
    lists = count;
}

namespace
{
/** Zones of at least this many bytes (about 1,450 clocks) are backed by huge pages where the
 * system gives them on request. */
constexpr size_t kHugePageBlockBytes = size_t{8} << 20;

/** Asks the system to back the whole pages of a large block with huge pages. A fresh zone of
 * thousands of clocks is written whole as soon as it is made (the initial zone of every check
 * of such a model), and in 4 KB pages most of that time went to page faults: a 36 MB zone
 * took 0.2 to 0.5 s to fill on a virtual machine, 30 to 60 ms in huge pages. Where the system
 * refuses (huge pages off, or not Linux), the block stays as it was. */
void adviseHugePages(void* block, size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}
}  // namespace

idbm_t* DBMAllocator::allocate(uint32_t dim)
{
    if (dim < lists) {
        if (idbm_t* block = freeLists[dim]; block != nullptr) {
            freeLists[dim] = block->next;
            cached -= idbm_t::sizeInBytes(dim);
            return block;
        }
    } else {
        // Covering the dimension here keeps every later release free of allocation.
        growLists(std::max(size_t{dim} + 1, 2 * lists));
    }
    const size_t bytes = idbm_t::sizeInBytes(dim);
    guardAllocation(bytes);
    void* block = ::operator new(bytes);
    if (bytes >= kHugePageBlockBytes)
        adviseHugePages(block, bytes);
    return static_cast<idbm_t*>(block);
}

void DBMAllocator::deallocate(idbm_t* block) noexcept
{
    const uint32_t dim = block->getDimension();
    // Every block came from allocate(), which made the list array cover its dimension.
    block->next = freeLists[dim];
    freeLists[dim] = block;
    cached += idbm_t::sizeInBytes(dim);
}

void DBMAllocator::releaseCachedBlocks() noexcept
{
    for (size_t d = 0; d < lists; ++d) {
        idbm_t* block = freeLists[d];
        while (block != nullptr) {
            idbm_t* following = block->next;
            ::operator delete(block);
            block = following;
        }
        freeLists[d] = nullptr;
    }
    cached = 0;
}

bool DBMAllocator::releaseCachedBlocks(size_t count) noexcept
{
    for (size_t d = 0; d < lists; ++d) {
        while (idbm_t* block = freeLists[d]) {
            if (count == 0)
                return false;
            --count;
            freeLists[d] = block->next;
            cached -= idbm_t::sizeInBytes(static_cast<uint32_t>(d));
            ::operator delete(block);
        }
    }
    return true;
}

size_t DBMAllocator::freeBlocks(uint32_t dim) const noexcept
{
    size_t n = 0;
    if (dim < lists) {
        for (const idbm_t* b = freeLists[dim]; b != nullptr; b = b->next) {
            ++n;
        }
    }
    return n;
}

// ---------------------------------------------------------------- DBMTable

DBMTable::DBMTable(): buckets(base::newBucketArray<idbm_t>(size_t{kInitialMask} + 1)) {}

DBMTable::~DBMTable()
{
    base::deleteBucketArray(buckets);
}

idbm_t* DBMTable::intern(idbm_t* block)
{
    if (block->isHashed()) {
        return block;
    }
    const uint32_t dim = block->getDimension();
    const size_t bytes = matrixBytes(dim);
    const uint64_t h = XXH3_64bits(block->getMatrix(), bytes);
    const uint32_t folded = base::foldHash(h);
    block->info = (block->info & (idbm_t::kDimensionMask | idbm_t::kHashedBit)) |
                  idbm_t::kHashedBit | (folded & idbm_t::kHashMask);

    idbm_t** slot = &buckets[folded & mask];
    for (idbm_t* e = *slot; e != nullptr; e = e->next) {
        if (e->info == block->info && std::memcmp(e->getMatrix(), block->getMatrix(), bytes) == 0) {
            ++e->refCount;
            if (e->graphSize < 0 && block->graphSize >= 0) {
                idbm_t::copyMinimalGraph(block, e);
            }
            block->info &= ~idbm_t::kHashedBit;
            if (--block->refCount == 0) {
                dbmAllocator().deallocate(block);
            }
            return e;
        }
    }
    block->next = *slot;
    block->back = slot;
    if (*slot != nullptr) {
        (*slot)->back = &block->next;
    }
    *slot = block;
    ++entries;
    if (growthAllowed && entries > (mask >> thresholdShift)) {
        base::rehashChainedLinked(
            buckets, mask, [](idbm_t* n) -> idbm_t*& { return n->next; },
            [](idbm_t* n) -> idbm_t**& { return n->back; },
            [](const idbm_t* n) { return n->info; });
        growthAllowed = mask < kMaxMask;
    }
    return block;
}

void DBMTable::remove(idbm_t* block) noexcept
{
    *block->back = block->next;
    if (block->next != nullptr) {
        block->next->back = block->back;
    }
    block->info &= ~idbm_t::kHashedBit;
    --entries;
}

// ---------------------------------------------------------------- process-wide objects

DBMTable& dbmTable()
{
    static DBMTable table;
    return table;
}

DBMAllocator& dbmAllocator()
{
    // The allocator's constructor uses the table, so the table is complete first
    // and is destroyed after the allocator.
    static DBMAllocator allocator;
    return allocator;
}

}  // namespace dbm
