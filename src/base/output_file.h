#pragma once
// Output files the server writes on a client's behalf (strategy saves, the
// probability log): only regular files, or new ones, and never one of the
// server's own standard streams, which carry the protocol. A device or a pipe
// could take the text for ever, block the server in open() (a FIFO without a
// reader) or carry the text somewhere else.
//
// The refusal texts are shared so that every output file is refused in the
// same words.
//
// OutputFileBuffer writes an opened output file through a buffer of its own and
// keeps the first error a write met (a full disk, a file beyond the size
// limit), so that a log that could not be written is reported, never left
// silently short.

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

struct stat;

namespace base {

/** Why an output file is refused. */
inline constexpr const char* NOT_REGULAR_FILE = "not a regular file";
inline constexpr const char* STANDARD_STREAM = "the server's own standard input, output or error";
inline constexpr const char* SYMBOLIC_LINK = "a symbolic link";
inline constexpr const char* HARD_LINK = "a file with more than one name (a hard link)";

/** Whether a link at the output file's name is followed. A file the client names may be a
 * link it made; a file the server names by itself (in its working folder) is never written
 * through a link, which would carry its text into another file: neither a symbolic link
 * nor a regular file with more than one name (a hard link: emptying and writing it would
 * empty and fill the file of the other name). Such a name is refused when it is a link, and
 * otherwise written as a new file renamed onto it (replaceOutputFile), so that a name made a
 * link after the look changes no other file either. */
enum class Links { followed, refused };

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
 * what was opened. A symbolic link is followed, or refused (SYMBOLIC_LINK) under
 * Links::refused, which also refuses a file with more than one name (HARD_LINK) and opens
 * no existing file: the name gets a new file (replaceOutputFile). */
OpenedOutput openOutputFile(const std::string& name, Links links = Links::followed) noexcept;

/** A new, empty file at the name, opened for writing: created beside it (O_CREAT | O_EXCL,
 * 0666 under the umask, the permission bits of a regular file the name held) and renamed
 * onto the name. No existing file is opened: whatever the name is when the rename comes (a
 * plain file, another name of some file, a symbolic link), the name alone is replaced and
 * every other file keeps its text. A folder at the name is refused (NOT_REGULAR_FILE). */
OpenedOutput replaceOutputFile(const std::string& name) noexcept;

/** A stream buffer over an opened output file (it owns the descriptor): the text is
 * gathered in a buffer and written a block at a time. The first failed write (or close)
 * is kept as its errno; from then on nothing more is written and every put fails, so a
 * stream over the buffer turns bad. */
class OutputFileBuffer : public std::streambuf
{
public:
    /** Bytes gathered before a write. */
    static constexpr std::size_t block_size = 64 * 1024;

    explicit OutputFileBuffer(int fd);
    /** Closes the file if close() was not called; an error is then lost. */
    ~OutputFileBuffer() override;
    OutputFileBuffer(const OutputFileBuffer&) = delete;
    OutputFileBuffer& operator=(const OutputFileBuffer&) = delete;

    /** The errno of the first failed write, or 0. */
    int error() const noexcept { return firstError; }
    /** Writes what is gathered and closes the file; answers error() after that (0 when every
     * byte reached the file). Closing twice answers the same. */
    int close() noexcept;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    /** Writes the gathered bytes; false (error() set) when a write failed. */
    bool drain() noexcept;

    int fd;
    int firstError = 0;
    std::unique_ptr<char[]> block;
};

} // namespace base
