#pragma once
// Tests of write failures on regular files: while a FileSizeLimit lives, the
// process (and every process it starts) cannot write a regular file beyond the
// given size. A write that would pass the limit writes what fits and then
// fails with EFBIG, as one on a full disk fails with ENOSPC; the signal the
// kernel sends with it (SIGXFSZ) is ignored, so the write just fails. No
// privilege and no special file system are needed.

#include <csignal>
#include <sys/resource.h>

namespace base_testing {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &signalBefore);
        struct rlimit limit = before;
        limit.rlim_cur = bytes;
        applied = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { restore(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    /** Whether the limit is in force (a test that needs it asserts this). */
    bool inForce() const noexcept { return applied; }

    /** Lifts the limit early (before a check's result is judged, say). */
    void restore()
    {
        if (!applied)
            return;
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &signalBefore, nullptr);
        applied = false;
    }

private:
    struct rlimit before = {};
    struct sigaction signalBefore = {};
    bool applied = false;
};

} // namespace base_testing
