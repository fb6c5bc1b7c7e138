// Background releases beside the checking thread's own use of the allocator.
//
// The C library sets its allocator's arenas up at the first call that needs them; it marks
// them set up before it has done so. Under the address sanitizer (which serves every
// allocation itself) the first such call can be a statistics read or a trim, and two of
// them at once on two threads walked arenas not yet set up: the server died with SIGSEGV
// now and then, when a learning's background release trimmed while the reply read the
// statistics. Every such call now goes through one lock.

#include "base/memory_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Several threads make their first statistics reads and trims at the same moment: this
// must be the first test of the process that touches the allocator's statistics.
TEST(MemoryRelease, FirstStatisticsAndTrimsOnSeveralThreadsAtOnce)
{
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&ready, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            for (int k = 0; k < 200; ++k) {
                if ((k + t) % 2 == 0)
                    (void)base::freeHeapBytes();
                else
                    base::trimHeapNow();
            }
        });
    for (std::thread& t : pool)
        t.join();
}

TEST(MemoryRelease, StatisticsAndTrimsBesideBackgroundReleases)
{
    std::atomic<int> destroyed{0};
    struct Counted
    {
        std::atomic<int>* count;
        std::vector<std::unique_ptr<int>> blocks;
        explicit Counted(std::atomic<int>* c): count(c) {}
        Counted(Counted&& other) noexcept: count(std::exchange(other.count, nullptr)), blocks(std::move(other.blocks))
        {
        }
        ~Counted()
        {
            if (count != nullptr)
                count->fetch_add(1);
        }
    };
    constexpr int releases = 64;
    for (int r = 0; r < releases; ++r) {
        Counted c(&destroyed);
        for (int i = 0; i < 2000; ++i)
            c.blocks.push_back(std::make_unique<int>(i));
        base::disposeInBackground(std::move(c));
        // The checking thread goes on asking the allocator while the release runs.
        for (int k = 0; k < 20; ++k) {
            (void)base::freeHeapBytes();
            if (k % 10 == 0)
                base::trimHeapNow();
        }
        base::trimHeap();
    }
    base::waitForBackgroundReleases();
    // Every released object was destroyed, once.
    EXPECT_EQ(destroyed.load(), releases);
}
}  // namespace

namespace
{
// A check takes its memory base once the releases on threads of their own are over: the wait
// answers false while one runs (here held on a flag), and true once it has ended.
TEST(MemoryRelease, TimedWaitSeesARunningReleaseUntilItEnds)
{
    base::waitForBackgroundReleases();
    EXPECT_TRUE(base::waitForBackgroundReleasesFor(std::chrono::milliseconds(0)));
    auto go = std::make_shared<std::atomic<bool>>(false);
    base::releaseInBackground(
        [go] {
            while (!go->load())
                std::this_thread::yield();
        },
        false);
    EXPECT_FALSE(base::waitForBackgroundReleasesFor(std::chrono::milliseconds(0)));
    EXPECT_FALSE(base::waitForBackgroundReleasesFor(std::chrono::milliseconds(20)));
    go->store(true);
    while (!base::waitForBackgroundReleasesFor(std::chrono::milliseconds(50))) {
    }
    EXPECT_TRUE(base::waitForBackgroundReleasesFor(std::chrono::milliseconds(0)));
}
}  // namespace
