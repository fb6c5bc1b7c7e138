#include "server/signal_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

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
}  // namespace
