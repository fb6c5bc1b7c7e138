/*
 * Serves blocks from large mapped pools and reuses released ones by exact size. A request first
 * tries the free list of its size, then the space between next and end in the newest pool, and
 * last a new pool. Pools form a chain through their first 8 bytes, and free blocks are chained the
 * same way, so neither needs separate bookkeeping. Blocks carry no size header: the caller must
 * pass deallocate the word count used for allocate.
 */
#include "base/data_allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "base/console.h"

namespace base
{
namespace
{
// memcpy reads the pointer without treating the block's memory as a pointer object. One unit is
// the smallest block and has just the room for a 64-bit link.
inline void* linkOf(const void* block) noexcept
{
    void* link;
    std::memcpy(&link, block, sizeof link);
    return link;
}
inline void setLink(void* block, void* link) noexcept { std::memcpy(block, &link, sizeof link); }

/** First unit of a pool (behind its link). */
inline uint64_t* unitsOf(void* pool) noexcept
{
    // A mapping starts on a page boundary, so skipping the 8-byte link keeps the units 8-byte
    // aligned.
    return reinterpret_cast<uint64_t*>(static_cast<char*>(pool) + 8);
}
inline const uint64_t* unitsOf(const void* pool) noexcept
{
    return reinterpret_cast<const uint64_t*>(static_cast<const char*>(pool) + 8);
}

// Pools are mapped from the kernel directly, which hands out their pages as they are first
// touched: a search that uses a few kilobytes of its pool costs a few pages. (The heap maps a
// block of this size anyway; under the address sanitizer its allocator would also write the
// shadow of all 32 MB at each pool's creation and release, which dominated small checks.)
void* mapPool(size_t bytes) noexcept
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not null.
    return p == MAP_FAILED ? nullptr : p;
}
void unmapPool(void* pool, size_t bytes) noexcept { ::munmap(pool, bytes); }
}  // namespace

DataAllocator::DataAllocator()
{
    table = new void*[kInitialTableLength]();
    tableLength = kInitialTableLength;
    try {
        newPool();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the table must be freed here.
        delete[] table;
        throw;
    }
}

DataAllocator::~DataAllocator()
{
    while (pool != nullptr) {
        // Read the link first: it lies in the pool that is about to be unmapped.
        void* older = linkOf(pool);
        unmapPool(pool, kPoolBytes);
        pool = older;
    }
    delete[] table;
}

void DataAllocator::newPool()
{
    void* p = mapPool(kPoolBytes);
    if (p == nullptr) throw std::bad_alloc();
    setLink(p, pool);
    pool = p;
    next = unitsOf(p);
    end = next + kPoolUnits;
}

void DataAllocator::growTable(size_t s)
{
    const size_t length = s + 8;
    // The new array is allocated before the old one is touched, so a throw leaves the table as it
    // was. The () sets the added entries to null, meaning empty lists. A first block of 145 units
    // gives length 153.
    void** grown = new void*[length]();
    std::memcpy(grown, table, tableLength * sizeof(void*));
    delete[] table;
    table = grown;
    tableLength = length;
}

void DataAllocator::pushFree(uint64_t* block, size_t u)
{
    if (u >= tableLength) growTable(u);
    setLink(block, table[u]);
    table[u] = block;
}

uint32_t* DataAllocator::allocate(size_t n)
{
    if (n == 0) return nullptr;
    // A block never spans two pools: a larger request is refused rather than
    // carved past the end of a fresh pool.
    if (n > 2 * kPoolUnits) throw std::bad_alloc();
    // Rounds up to whole units: 5 words take 3 units, or 24 bytes.
    const size_t u = (n + 1) / 2;
    if (u < tableLength && table[u] != nullptr) {
        void* block = table[u];
        table[u] = linkOf(block);
        return static_cast<uint32_t*>(block);
    }
    if (static_cast<size_t>(end - next) >= u) {
        uint64_t* block = next;
        next += u;
        return reinterpret_cast<uint32_t*>(block);
    }
    const size_t rest = static_cast<size_t>(end - next);
    // The tail is too short for this request but can serve a smaller one of exactly its size.
    // Setting next to end takes it out of the carving range, so that if newPool throws, it is not
    // handed out twice.
    if (rest > 0) {
        pushFree(next, rest);
        next = end;
    }
    newPool();
    uint64_t* block = next;
    next += u;
    return reinterpret_cast<uint32_t*>(block);
}

void DataAllocator::deallocate(uint32_t* p, size_t n) noexcept
{
    if (n == 0 || p == nullptr) return;
    const size_t u = (n + 1) / 2;
    uint64_t* block = reinterpret_cast<uint64_t*>(p);
    // The block carved last is undone by moving next back, with no list entry. Blocks in older
    // pools cannot match, since next lies behind the newest pool's link. A listed block just below
    // stays on its list and is not merged.
    if (block + u == next) {
        next = block;
        return;
    }
    // Growing the table is the only allocation here; a block that cannot be
    // listed for lack of memory is simply not reused.
    try {
        pushFree(block, u);
    } catch (const std::bad_alloc&) {
    }
}

void DataAllocator::reset() noexcept
{
    void* older = linkOf(pool);
    while (older != nullptr) {
        void* o = linkOf(older);
        unmapPool(older, kPoolBytes);
        older = o;
    }
    setLink(pool, nullptr);
    next = unitsOf(pool);
    end = next + kPoolUnits;
    // The lists may point into the pools just unmapped or into space that will be carved again, so
    // all heads are cleared. The table keeps its grown length.
    std::memset(table, 0, tableLength * sizeof(void*));
}

bool DataAllocator::isAllocated(const void* p, size_t units) const noexcept
{
    const auto* q = static_cast<const uint64_t*>(p);
    // In the newest pool only the part below next has been handed out; older pools count in full.
    bool inside = q >= unitsOf(pool) && q < next;
    for (const void* older = linkOf(pool); !inside && older != nullptr; older = linkOf(older)) {
        inside = q >= unitsOf(older) && q < unitsOf(older) + kPoolUnits;
    }
    if (!inside) return false;
    if (units < tableLength) {
        for (const void* b = table[units]; b != nullptr; b = linkOf(b)) {
            if (b == p) return false;
        }
    }
    return true;
}

size_t DataAllocator::poolCount() const noexcept
{
    size_t count = 0;
    for (const void* p = pool; p != nullptr; p = linkOf(p)) ++count;
    return count;
}

size_t DataAllocator::carvedBytes() const noexcept
{
    if (pool == nullptr)
        return 0;
    // Older pools count as full, because their unused tails went onto the free lists.
    return ((poolCount() - 1) * kPoolUnits + static_cast<size_t>(next - unitsOf(pool))) * 8;
}

size_t DataAllocator::freeUnits() const noexcept
{
    size_t total = 0;
    for (size_t s = 0; s < tableLength; ++s) {
        // The index is the block size, so each entry adds s units. List 0 stays empty, as no block
        // of 0 units is pushed.
        for (const void* b = table[s]; b != nullptr; b = linkOf(b)) total += s;
    }
    return total;
}

uint32_t* DataAllocator::allocateCallback(size_t n, void* context)
{
    return static_cast<DataAllocator*>(context)->allocate(n);
}

void DataAllocator::releaseCallback(uint32_t* p, size_t n, void* context) noexcept
{
    static_cast<DataAllocator*>(context)->deallocate(p, n);
}

std::ostream& DataAllocator::printStatistics(std::ostream& os) const
{
    const uint64_t pools = poolCount();
    const uint64_t freeU = freeUnits();
    const uint64_t available = static_cast<uint64_t>(end - next);
    os << "DataAllocator stats: " << pools << " pools allocated\n";
    const auto figure = [&os](const char* label, uint64_t bytes) {
        os << label << ": " << bytes << 'B';
        if (bytes > 1024) {
            os << "\t= ";
            printMemorySize(os, bytes);
        }
        os << '\n';
    };
    figure("Total memory             ", pools * kPoolUnits * 8);
    // What is neither uncarved nor on a free list is in use. After a first request for 10 words
    // this shows 5 units, 40B.
    figure("Memory allocated         ", (pools * kPoolUnits - available - freeU) * 8);
    figure("Available in current pool", available * 8);
    figure("Deallocated available    ", freeU * 8);
    os << "Details of deallocated memory:";
    for (size_t s = 0; s < tableLength; ++s) {
        uint64_t blocks = 0;
        for (const void* b = table[s]; b != nullptr; b = linkOf(b)) ++blocks;
        if (blocks == 0) continue;
        os << " [" << s << "]=";
        printMemorySize(os, s * blocks * 8);
    }
    return os << '\n';
}

void DataAllocator::printStatistics(FILE* f) const
{
    {
        io::FileStreamBuffer buffer(f);
        std::ostream os(&buffer);
        printStatistics(os);
    }
    std::fflush(f);
}

}  // namespace base
