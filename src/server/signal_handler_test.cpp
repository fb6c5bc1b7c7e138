#include "server/signal_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
TEST(SignalHandler, TextsPerSignal)
{
    struct Case
    {
        int signal;
        const char* text;
    } cases[] = {
        {SIGINT, "{\"#error\": \"Server received SIGINT signal\"}"},
        {SIGILL, "{\"#error\": \"Server received SIGILL signal\"}"},
        {SIGABRT, "{\"#error\": \"Server received SIGABRT signal\"}"},
        {SIGFPE, "{\"#error\": \"Server received SIGFPE signal\"}"},
        {SIGSEGV, "{\"#error\": \"Server received SIGSEGV signal\"}"},
        {SIGTERM, "{\"#error\": \"Server received SIGTERM signal\"}"},
        {SIGUSR1, "{\"#error\": \"Server received signal 10\"}"},
        {123, "{\"#error\": \"Server received signal 123\"}"},
        {0, "{\"#error\": \"Server received signal 0\"}"},
    };
    for (const Case& c : cases) {
        char buffer[96];
        std::size_t n = format_signal_message(c.signal, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), c.text) << c.signal;
    }
}

TEST(SignalHandlerDeathTest, WritesItsTextAndExitsWithStatus1)
{
    EXPECT_EXIT(
        {
            install_signal_handlers();
            std::raise(SIGTERM);
        },
        testing::ExitedWithCode(1), "");
}

// A write past the file-size limit raises SIGXFSZ, whose default ends the process. The server
// ignores it, so the write fails with EFBIG and the file's writer reports "File too large".
// The child starts from the default disposition, whatever the test process has.
TEST(SignalHandlerDeathTest, AWritePastTheFileSizeLimitFailsInsteadOfKilling)
{
    char name[] = "/tmp/veltra_fsize_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_DFL);
            install_signal_handlers();
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const ssize_t first = ::write(fd, "ab", 2);  // one byte fits
            const ssize_t second = ::write(fd, "c", 1);
            std::_Exit(first == 1 && second < 0 && errno == EFBIG ? 7 : 3);
        },
        testing::ExitedWithCode(7), "");
    ::close(fd);
    ::unlink(name);
}
}  // namespace
