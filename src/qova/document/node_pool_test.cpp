// Node pool: blocks are distinct and usable for their whole size, released
// blocks are reused by their own size class only, large blocks bypass the
// slabs, and the blocks of a pool that goes (a thread that ends) are taken up
// by another pool.

#include "qova/document/node_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace QOVA {
namespace {

struct Block
{
    void* at;
    std::size_t bytes;
    unsigned char mark;
};

void fill(const Block& b)
{
    std::memset(b.at, b.mark, b.bytes);
}

bool intact(const Block& b)
{
    const auto* p = static_cast<const unsigned char*>(b.at);
    for (std::size_t i = 0; i < b.bytes; ++i)
        if (p[i] != b.mark) return false;
    return true;
}

// Many blocks of every size up to past the largest class, each filled with
// its own mark: none overlaps another (every mark survives), all are aligned.
TEST(NodePool, BlocksAreDistinctAlignedAndWhollyUsable)
{
    NodePool pool;
    std::vector<Block> blocks;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t bytes : {1u, 8u, 9u, 24u, 56u, 64u, 72u, 200u, 256u, 257u, 1000u}) {
            SCOPED_TRACE(bytes);
            Block b{pool.allocate(bytes), bytes, static_cast<unsigned char>(blocks.size() * 7 + 1)};
            ASSERT_NE(b.at, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.at) % 8, 0u);
            fill(b);
            blocks.push_back(b);
        }
    }
    for (const Block& b : blocks) EXPECT_TRUE(intact(b)) << b.bytes;
    for (const Block& b : blocks) pool.release(b.at, b.bytes);
}

// A released block serves the next request of its own class (sizes that round
// to the same multiple of 8) and never a request of another class.
TEST(NodePool, ReleasedBlocksServeTheirOwnClass)
{
    NodePool pool;
    void* a = pool.allocate(56);
    void* b = pool.allocate(56);
    pool.release(a, 56);
    void* other = pool.allocate(64);
    EXPECT_NE(other, a);
    EXPECT_EQ(pool.allocate(50), a);  // 50 rounds to 56 as well
    void* fresh = pool.allocate(56);
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    for (void* p : {a, b, fresh}) pool.release(p, 56);
    pool.release(other, 64);
}

// Requests above the largest class are plain heap blocks (released to the
// heap, which the sanitizer build checks).
TEST(NodePool, LargeBlocksBypassTheSlabs)
{
    NodePool pool;
    Block big{pool.allocate(NodePool::largest + 1), NodePool::largest + 1, 0x5a};
    Block huge{pool.allocate(NodePool::slabBytes * 2), NodePool::slabBytes * 2, 0xa5};
    fill(big);
    fill(huge);
    EXPECT_TRUE(intact(big));
    EXPECT_TRUE(intact(huge));
    pool.release(big.at, big.bytes);
    pool.release(huge.at, huge.bytes);
}

// The free blocks of a pool that goes are handed on: the next pool that runs
// out of blocks of that class takes them before cutting new ones.
TEST(NodePool, BlocksOfAnEndedPoolAreTakenUp)
{
    std::set<void*> handed;
    {
        NodePool first;
        std::vector<void*> blocks;
        for (int i = 0; i < 5; ++i) blocks.push_back(first.allocate(136));
        for (void* p : blocks) {
            first.release(p, 136);
            handed.insert(p);
        }
    }
    NodePool second;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(handed.count(second.allocate(136)), 1u) << i;
}

// Nodes made on one thread and released on another, while both run, and the
// releasing thread's pool handing them on when it ends.
TEST(NodePool, BlocksMayBeReleasedOnAnotherThread)
{
    std::vector<void*> made;
    for (int i = 0; i < 1000; ++i) {
        made.push_back(NodePool::allocateNode(48));
        std::memset(made.back(), 0x11, 48);
    }
    std::thread releaser([&made] {
        for (void* p : made) NodePool::releaseNode(p, 48);
        // Reuse on this thread before it ends.
        void* again = NodePool::allocateNode(48);
        std::memset(again, 0x22, 48);
        NodePool::releaseNode(again, 48);
    });
    releaser.join();
    void* after = NodePool::allocateNode(48);
    std::memset(after, 0x33, 48);
    NodePool::releaseNode(after, 48);
}

}  // namespace
}  // namespace QOVA

namespace QOVA {
namespace {

// Buffers keep what they hold through every change of size, on either side
// of the size from which they are mapped, and a mapped one counts in the
// figure of bytes in use while it lives (not under the sanitizer, where
// every buffer is a heap block). The oracle is a byte pattern written once.
TEST(NodePool, BuffersKeepTheirBytesWhenTheyGrow)
{
    constexpr std::size_t big = NodePool::mappedBytes;
    const std::vector<std::vector<std::size_t>> growths = {
        {16, 64, 1000},
        {1000, big - 1, big},
        {100, big + 1, 3 * big + 5},
        {big, 2 * big, 5 * big},
    };
    for (const std::vector<std::size_t>& sizes : growths) {
        SCOPED_TRACE(std::to_string(sizes.front()) + " to " + std::to_string(sizes.back()));
        const int64_t before = NodePool::bytesInUseOnThisThread();
        auto* buffer = static_cast<unsigned char*>(NodePool::allocateBuffer(sizes[0]));
        for (std::size_t i = 0; i < sizes[0]; ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 1);
        for (std::size_t k = 1; k < sizes.size(); ++k) {
            buffer = static_cast<unsigned char*>(NodePool::resizeBuffer(buffer, sizes[k - 1], sizes[k], sizes[0]));
            // The whole new size is writable.
            std::memset(buffer + sizes[0], 0xAB, sizes[k] - sizes[0]);
            for (std::size_t i = 0; i < sizes[0]; ++i)
                ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i << " step " << k;
        }
#if !defined(__SANITIZE_ADDRESS__)
        const int64_t mapped = sizes.back() >= big ? static_cast<int64_t>(NodePool::bufferBytes(sizes.back())) : 0;
        EXPECT_EQ(NodePool::bytesInUseOnThisThread() - before, mapped);
#endif
        NodePool::releaseBuffer(buffer, sizes.back());
        EXPECT_EQ(NodePool::bytesInUseOnThisThread(), before);
    }
}

}  // namespace
}  // namespace QOVA
