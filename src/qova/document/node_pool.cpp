#include "qova/document/node_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace QOVA {

namespace {

constexpr std::size_t classCount = NodePool::largest / 8;

/** Free blocks left by threads that ended, and every slab ever made (so that
 * they stay reachable). Made once and never destroyed: threads may release
 * nodes while the process ends. */
struct Depot
{
    std::mutex lock;
    void* lists[classCount]{};                ///< heads of the free lists, by class
    void* tails[classCount]{};                ///< their last blocks
    std::atomic<bool> holds[classCount]{};    ///< list c is not empty (read without the lock)
    std::vector<void*> slabs;
};

Depot& depot()
{
    static Depot* const shared = new Depot;
    return *shared;
}

void* newSlab()
{
    // Slabs are aligned to their size and kept on ordinary pages, also where the
    // system backs large aligned regions with huge pages on its own: a small
    // model fills a few pages of a slab, and a huge page would keep all 2 MB of
    // it resident for as long as the model is loaded, most of an idle server;
    // its first touch also clears 2 MB at once, which made a check that is
    // decided at the initial state several times slower. Loads of large models
    // measured no faster on huge pages. The sanitizer build takes them from
    // operator new, where it sees them.
#if defined(__SANITIZE_ADDRESS__)
    void* slab = ::operator new(NodePool::slabBytes);
#else
    // Twice the size is mapped so that an aligned slab lies within; the rest
    // is given back at once.
    constexpr std::size_t size = NodePool::slabBytes;
    void* mapped = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + size - 1) & ~(size - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (aligned + size < start + 2 * size)
        ::munmap(reinterpret_cast<void*>(aligned + size), start + 2 * size - (aligned + size));
    void* slab = reinterpret_cast<void*>(aligned);
    ::madvise(slab, size, MADV_NOHUGEPAGE);
#endif
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    d.slabs.push_back(slab);
    return slab;
}

}  // namespace

NodePool::~NodePool()
{
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    for (std::size_t c = 0; c < classes; ++c) {
        FreeBlock* head = free[c];
        if (head == nullptr)
            continue;
        last[c]->next = static_cast<FreeBlock*>(d.lists[c]);
        if (d.lists[c] == nullptr)
            d.tails[c] = last[c];
        d.lists[c] = head;
        d.holds[c].store(true, std::memory_order_release);
        free[c] = nullptr;
    }
    // What is left of the current slab stays unused.
}

void* NodePool::allocate(std::size_t bytes)
{
    if (bytes > largest)
        return ::operator new(bytes);
    const std::size_t c = classOf(bytes == 0 ? 1 : bytes);
    if (FreeBlock* block = free[c]) {
        free[c] = block->next;
        return block;
    }
    Depot& d = depot();
    if (d.holds[c].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(d.lock);
        if (auto* block = static_cast<FreeBlock*>(d.lists[c])) {
            // The whole list moves here.
            free[c] = block->next;
            last[c] = static_cast<FreeBlock*>(d.tails[c]);
            d.tails[c] = nullptr;
            d.lists[c] = nullptr;
            d.holds[c].store(false, std::memory_order_relaxed);
            return block;
        }
    }
    const std::size_t size = (c + 1) * 8;
    if (cursor == nullptr || static_cast<std::size_t>(limit - cursor) < size) {
        cursor = static_cast<char*>(newSlab());
        limit = cursor + slabBytes;
    }
    void* block = cursor;
    cursor += size;
    return block;
}

void NodePool::release(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    if (bytes > largest) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = classOf(bytes == 0 ? 1 : bytes);
    auto* b = static_cast<FreeBlock*>(block);
    if (free[c] == nullptr)
        last[c] = b;
    b->next = free[c];
    free[c] = b;
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

/** Bytes of the blocks given out on this thread less those taken back here. */
thread_local int64_t threadBytesInUse = 0;

/** Set once the calling thread's pool is gone (the thread is ending); a
 * trivial thread-local, so it can still be read then. */
thread_local bool threadPoolGone = false;

struct ThreadPool
{
    NodePool pool;
    ~ThreadPool() { threadPoolGone = true; }
};

NodePool& threadPool()
{
    thread_local ThreadPool own;
    return own.pool;
}

/** The bytes a block of the request takes from the slabs (0 for a large one). */
int64_t pooledBytes(std::size_t bytes)
{
    return bytes > NodePool::largest ? 0 : static_cast<int64_t>((bytes + 7) / 8 * 8);
}

}  // namespace
#endif

void* NodePool::allocateNode(std::size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    return ::operator new(bytes);
#else
    // While its thread ends, a block is made the plain way, large enough for
    // its size class: a live thread may later take it into its pool.
    if (threadPoolGone)
        return ::operator new(bytes > largest ? bytes : (classOf(bytes == 0 ? 1 : bytes) + 1) * 8);
    void* block = threadPool().allocate(bytes);
    threadBytesInUse += pooledBytes(bytes);
    return block;
#endif
}

void NodePool::releaseNode(void* block, std::size_t bytes) noexcept
{
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    ::operator delete(block);
#else
    if (threadPoolGone) {
        // Blocks released while the thread ends are left alone (a pool block
        // must not reach operator delete); the process is ending them anyway.
        if (bytes > largest)
            ::operator delete(block);
        return;
    }
    threadPool().release(block, bytes);
    threadBytesInUse -= pooledBytes(bytes);
#endif
}

namespace {

/** Bytes of a mapped buffer asked for `bytes` (0 for a heap block). */
int64_t mappedSize(std::size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return 0;
#else
    return bytes >= NodePool::mappedBytes ? static_cast<int64_t>(NodePool::bufferBytes(bytes)) : 0;
#endif
}

void noteMapped(int64_t bytes)
{
#if !defined(__SANITIZE_ADDRESS__)
    threadBytesInUse += bytes;
#else
    (void)bytes;
#endif
}

}  // namespace

bool NodePool::mapsBuffer(std::size_t bytes)
{
    return mappedSize(bytes) != 0;
}

void* NodePool::allocateBuffer(std::size_t bytes)
{
    // The sanitizer build takes every buffer from malloc, where it sees it.
    if (mappedSize(bytes) == 0) {
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        return block;
    }
    void* mapped = ::mmap(nullptr, bufferBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    noteMapped(mappedSize(bytes));
    return mapped;
}

void NodePool::releaseBuffer(void* buffer, std::size_t bytes) noexcept
{
    if (buffer == nullptr)
        return;
    if (mappedSize(bytes) == 0) {
        std::free(buffer);
        return;
    }
    ::munmap(buffer, bufferBytes(bytes));
    noteMapped(-mappedSize(bytes));
}

void* NodePool::resizeBuffer(void* buffer, std::size_t from, std::size_t to, std::size_t kept)
{
    const bool wasMapped = mappedSize(from) != 0;
    const bool mapped = mappedSize(to) != 0;
    if (wasMapped && mapped) {
        void* moved = ::mremap(buffer, bufferBytes(from), bufferBytes(to), MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        noteMapped(mappedSize(to) - mappedSize(from));
        return moved;
    }
    if (!wasMapped && !mapped) {
        void* moved = std::realloc(buffer, to == 0 ? 1 : to);
        if (moved == nullptr)
            throw std::bad_alloc();
        return moved;
    }
    void* fresh = allocateBuffer(to);
    std::memcpy(fresh, buffer, kept);
    releaseBuffer(buffer, from);
    return fresh;
}

int64_t NodePool::bytesInUseOnThisThread()
{
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    return threadBytesInUse;
#endif
}

}  // namespace QOVA
