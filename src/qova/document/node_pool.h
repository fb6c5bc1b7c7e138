#pragma once
// Memory for the nodes of documents (expressions, types). A model of tens of
// megabytes makes millions of small nodes that live as long as its document;
// taking them from per-thread free lists over large slabs instead of one
// malloc each saves the allocator's per-block header and rounding, and most
// of its work. Slabs are mapped from the system as huge pages where it has
// them: faulting in a large model's nodes a small page at a time costs more
// than building them.
//
// Blocks are grouped in size classes of 8 bytes up to NodePool::largest; a
// larger request goes to operator new. A block may be released on any thread:
// it joins that thread's free list for its class. Slabs are never returned:
// their blocks are reused by later documents. When a thread ends, its free
// blocks go to a depot shared by all threads, where others take them from.
//
// Builds with AddressSanitizer take every node from operator new instead, so
// that the sanitizer watches each one (use after release, leaks).

#include <cstddef>
#include <cstdint>

namespace QOVA {

class NodePool
{
public:
    /** Largest block served from the slabs. */
    static constexpr std::size_t largest = 512;
    /** Bytes of one slab (one huge page). */
    static constexpr std::size_t slabBytes = 2 * 1024 * 1024;

    NodePool() = default;
    /** Hands the free blocks to the shared depot (the slabs stay). */
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    /** A block of at least `bytes` bytes, aligned for any node. */
    void* allocate(std::size_t bytes);
    /** Takes back a block that allocate(bytes) of some pool gave. */
    void release(void* block, std::size_t bytes) noexcept;

    /** The pool of the calling thread (operator new under the sanitizer). */
    static void* allocateNode(std::size_t bytes);
    static void releaseNode(void* block, std::size_t bytes) noexcept;

    // ---- buffers of document records ---------------------------------------
    // Growing buffers of records (the name index of a frame). A large one is
    // mapped from the system on its own: growing it gives the old pages back
    // at once (or moves the mapping), where a heap block would leave a hole
    // of its size behind (the global frame of a large model grows its index
    // through many megabytes). A small one comes from malloc. Each call is
    // given the size the buffer was asked for; throws std::bad_alloc.

    /** Buffers of at least this many bytes are mapped. */
    static constexpr std::size_t mappedBytes = 256 * 1024;
    /** The bytes a buffer asked for `bytes` really holds (a mapping whole pages). */
    static std::size_t bufferBytes(std::size_t bytes)
    {
        return bytes >= mappedBytes ? (bytes + 4095) & ~std::size_t{4095} : bytes;
    }
    /** True when allocateBuffer maps a buffer of that size (never under the
     * sanitizer, whose build takes every buffer from malloc). */
    static bool mapsBuffer(std::size_t bytes);
    static void* allocateBuffer(std::size_t bytes);
    static void releaseBuffer(void* buffer, std::size_t bytes) noexcept;
    /** The buffer with room for `to` bytes, its first `kept` bytes as they were. */
    static void* resizeBuffer(void* buffer, std::size_t from, std::size_t to, std::size_t kept);

    // ---- figures of memory use (for benchmarks) ----------------------------
    /** Bytes of the slab blocks that allocateNode gave out on the calling
     * thread, less those that releaseNode took back on it, and of the mapped
     * buffers made less those released on it (0 under the sanitizer). Slabs
     * and mapped buffers are mapped from the system, not taken from malloc. */
    static int64_t bytesInUseOnThisThread();

private:
    struct FreeBlock
    {
        FreeBlock* next;
    };
    static constexpr std::size_t classes = largest / 8;
    static std::size_t classOf(std::size_t bytes) { return (bytes + 7) / 8 - 1; }

    FreeBlock* free[classes]{};
    FreeBlock* last[classes]{};  ///< the last block of free[c] while that is not empty
    char* cursor{nullptr};
    char* limit{nullptr};
};

}  // namespace QOVA
