#include "base/memory_release.h"

#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// Part of the sanitizer's allocator interface (its header does not declare it in every
// version): empties the quarantine and hands the allocator's free memory back to the system.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace base
{
namespace
{
// Never destroyed: a release may still run while the process's static objects go.
std::mutex& releaseMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& releaseDone()
{
    static auto* c = new std::condition_variable;
    return *c;
}
int running = 0;  // releases under way (guarded by releaseMutex)
bool trimWanted = false;  // trimHeap came while they ran: the last one trims (guarded too)

// Serialises the allocator's statistics and trimming (see the header).
std::mutex& allocatorMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
}  // namespace

void trimHeapNow()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator serves every block and keeps what is freed (in its
    // quarantine and free lists) whatever the C library is asked: it is asked itself.
    std::lock_guard<std::mutex> lock(allocatorMutex());
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    std::lock_guard<std::mutex> lock(allocatorMutex());
    malloc_trim(0);
#endif
}

size_t freeHeapBytes()
{
#ifdef __GLIBC__
    std::lock_guard<std::mutex> lock(allocatorMutex());
    return mallinfo2().fordblks;
#else
    return 0;
#endif
}

void releaseInBackground(std::function<void()> destruction, bool trim)
{
    // Made before the release is counted: a failure here leaves no count behind that
    // waitForBackgroundReleases would wait on for ever.
    auto work = std::make_shared<std::function<void()>>(std::move(destruction));
    {
        std::lock_guard<std::mutex> lock(releaseMutex());
        ++running;
    }
    auto run = [work, trim] {
        (*work)();
        *work = nullptr;
        // The last release to end makes the trim that trimHeap left to it.
        bool trimNow = trim;
        {
            std::lock_guard<std::mutex> lock(releaseMutex());
            if (running == 1 && trimWanted) {
                trimWanted = false;
                trimNow = true;
            }
        }
        if (trimNow)
            trimHeapNow();
        std::lock_guard<std::mutex> lock(releaseMutex());
        --running;
        releaseDone().notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // No thread: the release is made by the caller.
        run();
    }
}

void trimHeap()
{
    {
        std::lock_guard<std::mutex> lock(releaseMutex());
        if (running > 0) {
            trimWanted = true;
            return;
        }
    }
    // Handing pages back is a system call per free run of pages: thousands of them after a
    // large check. The caller (a reply on its way) does not wait for them.
    releaseInBackground([] {});
}

void waitForBackgroundReleases()
{
    std::unique_lock<std::mutex> lock(releaseMutex());
    releaseDone().wait(lock, [] { return running == 0; });
}
}  // namespace base

namespace base
{
bool waitForBackgroundReleasesFor(std::chrono::milliseconds most)
{
    std::unique_lock<std::mutex> lock(releaseMutex());
    return releaseDone().wait_for(lock, most, [] { return running == 0; });
}
}  // namespace base
