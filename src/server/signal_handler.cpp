#include "server/signal_handler.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace
{
// The texts have a blank after the colon, unlike the replies of the writer.
const char* fixed_message(int signal_number) noexcept
{
    switch (signal_number) {
    case SIGINT: return "{\"#error\": \"Server received SIGINT signal\"}";
    case SIGILL: return "{\"#error\": \"Server received SIGILL signal\"}";
    case SIGABRT: return "{\"#error\": \"Server received SIGABRT signal\"}";
    case SIGFPE: return "{\"#error\": \"Server received SIGFPE signal\"}";
    case SIGSEGV: return "{\"#error\": \"Server received SIGSEGV signal\"}";
    case SIGTERM: return "{\"#error\": \"Server received SIGTERM signal\"}";
    default: return nullptr;
    }
}

std::size_t append(char* buffer, std::size_t at, std::size_t capacity, const char* text) noexcept
{
    while (*text != '\0' && at < capacity)
        buffer[at++] = *text++;
    return at;
}
}  // namespace

std::size_t format_signal_message(int signal_number, char* buffer, std::size_t capacity) noexcept
{
    if (const char* text = fixed_message(signal_number))
        return append(buffer, 0, capacity, text);
    std::size_t at = append(buffer, 0, capacity, "{\"#error\": \"Server received signal ");
    // The number in decimal, written by hand: snprintf is not async-signal-safe.
    char digits[16];
    std::size_t count = 0;
    long value = signal_number;
    bool negative = value < 0;
    unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < sizeof digits);
    if (negative && at < capacity)
        buffer[at++] = '-';
    while (count > 0 && at < capacity)
        buffer[at++] = digits[--count];
    return append(buffer, at, capacity, "\"}");
}

void signal_handler(int signal_number)
{
    char buffer[96];
    std::size_t length = format_signal_message(signal_number, buffer, sizeof buffer);
    std::size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(STDOUT_FILENO, buffer + written, length - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::_exit(1);
}

void install_signal_handlers()
{
    for (int s : {SIGSEGV, SIGILL, SIGABRT, SIGFPE, SIGTERM, SIGINT})
        std::signal(s, signal_handler);
    // A write past the file-size limit (ulimit -f) would end the process by this signal's
    // default; ignored, the write fails with EFBIG and the file's writer reports it.
    std::signal(SIGXFSZ, SIG_IGN);
    // A write to a client that has gone would end the process by this signal's default;
    // ignored, the write fails with EPIPE, and the server stops its check and ends as at the
    // end of its input.
    std::signal(SIGPIPE, SIG_IGN);
}
