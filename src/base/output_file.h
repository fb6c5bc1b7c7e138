#pragma once
// Output files the server writes on a client's behalf (strategy saves, the
// probability log): only regular files, or new ones, and never one of the
// server's own standard streams, which carry the protocol. A device or a pipe
// could take the text for ever, block the server in open() (a FIFO without a
// reader) or carry the text somewhere else.
//
// The refusal texts are shared so that every output file is refused in the
// same words.

#include <string>

struct stat;

namespace base {

/** Why an output file is refused. */
inline constexpr const char* NOT_REGULAR_FILE = "not a regular file";
inline constexpr const char* STANDARD_STREAM = "the server's own standard input, output or error";

/** Whether the file is one of the process's standard streams (the same file as its
 * descriptor 0, 1 or 2). */
bool isStandardStream(const struct stat& file) noexcept;

/** The refusal of an existing file as an output file, or null when it may be written:
 * STANDARD_STREAM for a standard stream (whatever its kind), else NOT_REGULAR_FILE for
 * anything but a regular file. */
const char* outputRefusal(const struct stat& file) noexcept;

/** An output file opened for writing, emptied. */
struct OpenedOutput
{
    int fd = -1;                  ///< the open descriptor (close-on-exec), or -1
    int error = 0;                ///< errno of a failed open, 0 otherwise
    const char* refusal = nullptr;  ///< set when the file is refused (fd -1, error 0)
};

/** Opens the named file for writing, created (0666 under the umask) when it is missing and
 * emptied once it is known to be a regular file that is none of the standard streams. Never
 * blocks: a FIFO is opened without waiting for a reader (and refused), and the kind is
 * judged on the opened file, so a name switched between a look and the open is judged by
 * what was opened. A symbolic link is followed. */
OpenedOutput openOutputFile(const std::string& name) noexcept;

} // namespace base
