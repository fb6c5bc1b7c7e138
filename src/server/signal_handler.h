#pragma once
// The fatal-signal handler: writes an "#error" text for the signal to standard
// output and ends the process with status 1.

#include <cstddef>

/** Never returns. Uses only async-signal-safe calls (write, _exit). */
[[noreturn]] void signal_handler(int signal_number);

/** Installs signal_handler for SIGSEGV, SIGILL, SIGABRT, SIGFPE, SIGTERM and SIGINT, and
 * ignores SIGXFSZ (a write past the file-size limit then fails with EFBIG) and SIGPIPE (a
 * write to a reader that has gone then fails with EPIPE). */
void install_signal_handlers();

/** Writes the text for the signal into buffer (no terminator); answers its length.
 * Async-signal-safe: no allocation, no locale, no stdio. capacity must be at
 * least 64. */
std::size_t format_signal_message(int signal_number, char* buffer, std::size_t capacity) noexcept;
