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
        signalChanged = ::sigaction(SIGXFSZ, &ignore, &signalBefore) == 0;
        struct rlimit limit = before;
        limit.rlim_cur = bytes;
        applied = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { restore(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    /** Whether the limit is in force (a test that needs it asserts this). */
    bool inForce() const noexcept { return applied; }

    /** Lifts the limit early (before a check's result is judged, say). The signal's
     * disposition is given back even where the limit could not be set. */
    void restore()
    {
        if (applied)
            ::setrlimit(RLIMIT_FSIZE, &before);
        if (signalChanged)
            ::sigaction(SIGXFSZ, &signalBefore, nullptr);
        applied = false;
        signalChanged = false;
    }

private:
    struct rlimit before = {};
    struct sigaction signalBefore = {};
    bool applied = false;
    bool signalChanged = false;
};

} // namespace base_testing
