// The file-size limit that tests of write failures (and the end-to-end tests that start a
// server under a limit) hold while they run: it is in force with the file-size signal
// ignored, and both are given back when it ends, also where the limit could not be set.

#include "base/file_size_limit_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace file_size_limit_test {

/** The handler of SIGXFSZ now. */
void (*fileSizeHandler())(int)
{
    struct sigaction now = {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler;
}

TEST(FileSizeLimit, IsInForceWithTheSignalIgnoredAndEndsAsItBegan)
{
    struct rlimit before = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto handlerBefore = fileSizeHandler();
    {
        const base_testing::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.inForce());
        struct rlimit now = {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &now), 0);
        EXPECT_EQ(now.rlim_cur, rlim_t{4096});
        EXPECT_EQ(now.rlim_max, before.rlim_max);
        EXPECT_EQ(fileSizeHandler(), SIG_IGN);
    }
    struct rlimit after = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    EXPECT_EQ(fileSizeHandler(), handlerBefore);
}

// A limit above the hard limit cannot be set (whatever the privileges). The signal was ignored
// for it all the same and must be given back: a limit that failed left it ignored for the rest
// of the process. The hard limit, once lowered, cannot be raised again without privileges, so
// this runs in a child process.
/** In a process of its own: lowers the hard limit below the limit asked, then holds the limit.
 * Exits with 0 when the signal is ignored while it is held and at its default after it. */
[[noreturn]] void holdALimitAboveTheHardLimit()
{
    struct rlimit hard = {};
    hard.rlim_cur = 1 << 20;
    hard.rlim_max = 1 << 20;
    if (::setrlimit(RLIMIT_FSIZE, &hard) != 0)
        std::_Exit(2);
    ::signal(SIGXFSZ, SIG_DFL);
    {
        const base_testing::FileSizeLimit limit(2 << 20);
        if (limit.inForce())
            std::_Exit(3);
        if (fileSizeHandler() != SIG_IGN)
            std::_Exit(4);
    }
    std::_Exit(fileSizeHandler() == SIG_DFL ? 0 : 5);
}

TEST(FileSizeLimit, ALimitThatCannotBeSetGivesTheSignalBack)
{
    EXPECT_EXIT(holdALimitAboveTheHardLimit(), ::testing::ExitedWithCode(0), "");
}

} // namespace file_size_limit_test
