#pragma once
// Output files the server writes (the probability log a client names, the
// logs of simulations in its working folder): only regular files, or new ones, and never one of the
// server's own standard streams, which carry the protocol. A device or a pipe
// could take the text for ever, block the server in open() (a FIFO without a
// reader) or carry the text somewhere else.
//
// The refusal texts are shared so that every output file is refused in the
// same words.
//
// Every output file is written as a new file beside its name and renamed onto
// the name after its last byte (OpenedOutput): a failed write leaves the earlier
// file as it was, and a name changed meanwhile (made a link) changes no other
// file. OutputFileBuffer writes an opened output file through a buffer of its
// own and keeps the first error a write met (a full disk, a file beyond the size
// limit), so that a log that could not be written is reported and never takes
// the earlier file's place.

#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <sys/types.h>

struct stat;

namespace base {

/** Why an output file is refused. */
inline constexpr const char* NOT_REGULAR_FILE = "not a regular file";
inline constexpr const char* STANDARD_STREAM = "the server's own standard input, output or error";
inline constexpr const char* SYMBOLIC_LINK = "a symbolic link";
inline constexpr const char* HARD_LINK = "a file with more than one name (a hard link)";

/** Whether a link at the output file's name is followed. A file the client names may be a
 * link it made: the file the link leads to gets the text. A file the server names by itself
 * (in its working folder) is never written through a link, which would carry its text into
 * another file: neither a symbolic link nor a regular file with more than one name (a hard
 * link). Such a name is refused when it is a link. */
/** Links::replaced: the name is judged by the file a link there leads to (a file that may not
 * be written refuses the name), but the new file takes the name itself: the link goes, the file
 * it led to keeps what it held (a saved strategy). */
enum class Links { followed, refused, replaced };

/** Whether the file is one of the process's standard streams (the same file as its
 * descriptor 0, 1 or 2). */
bool isStandardStream(const struct stat& file) noexcept;

/** The refusal of an existing file as an output file, or null when it may be written:
 * STANDARD_STREAM for a standard stream (whatever its kind), else NOT_REGULAR_FILE for
 * anything but a regular file. */
const char* outputRefusal(const struct stat& file) noexcept;

/** An output file being written. Every output file is written the same way: the text goes
 * into a new file beside the target (of a random name, ".vo" and 16 hex digits, that no other
 * process can foresee, and created with O_CREAT | O_EXCL | O_NOFOLLOW all the same, so never
 * an existing file, nor through a link), which is renamed onto the target only once its last
 * byte was written (commitOutputFile). Until then the target keeps what it held, and a write that fails (a
 * full disk, a file-size limit) leaves it as it was. No existing file is ever opened for
 * writing: whatever the name is made meanwhile, the rename replaces the name alone. */
struct OpenedOutput
{
    int fd = -1;                  ///< the new file's descriptor (close-on-exec), or -1
    int error = 0;                ///< errno of a failed open, 0 otherwise
    const char* refusal = nullptr;  ///< set when the file is refused (fd -1, error 0)
    std::string temporary;        ///< the new file beside the target (empty: nothing to rename)
    std::string target;           ///< the name the new file takes when it is committed
    /** error is what a plain write into the existing file would meet (its permissions, a
     * read-only mount): the file is not replaced, as a plain write would not change it. */
    bool writeRefused = false;
};

/** Opens the named output file: judges what the name is now and, when it may be written,
 * creates the new file beside it (0666 under the umask; an existing file's permission bits).
 * Never blocks and opens no existing file: a FIFO, a device or a folder is refused
 * (NOT_REGULAR_FILE), so is one of the server's standard streams (STANDARD_STREAM), and an
 * existing file the process may not write is not replaced (error EACCES or the like). Under
 * Links::followed a symbolic link is followed and the file it leads to is replaced (a
 * missing one made); under Links::refused it is refused (SYMBOLIC_LINK), and so is a file
 * with more than one name (HARD_LINK). */
OpenedOutput openOutputFile(const std::string& name, Links links = Links::followed) noexcept;

/** A new file to be renamed onto the name, whatever the name is (a plain file, another name
 * of some file, a symbolic link): nothing is judged but a folder (NOT_REGULAR_FILE). */
OpenedOutput replaceOutputFile(const std::string& name) noexcept;

/** Puts a closed output file in place: renames the new file onto its target. Answers 0, or
 * the errno of the rename (the new file is then removed and the target kept). */
int commitOutputFile(OpenedOutput& out) noexcept;

/** Puts a fully written output file in place: its bytes are synced to the disk before it takes
 * the name (a file system that cannot sync answers EINVAL or EROFS, which pass), so that the
 * earlier file is never replaced by one a crash would leave short; then it is closed and
 * committed. Answers 0, or the errno of the first step that failed (the new file is then
 * removed and the target kept). */
int finishOutputFile(OpenedOutput& out) noexcept;

/** Gives an output file up: closes it when open and removes the new file; the target keeps
 * what it held. */
void discardOutputFile(OpenedOutput& out) noexcept;

/** Test hook: called with the target's name whenever an output file is about to use it (after
 * the name was judged, before the new file is made; before the rename). A test changes the name
 * there, as another process could at that moment, to show that no other file is written. */
extern void (*outputNameHook)(const std::string& name);

/** Test hook: called with the name of the new file beside the target just before it is created
 * (at every attempt). The name is random, so nobody can plant a link there beforehand; a test
 * plants one at that moment all the same, to show that the creation never follows it. */
extern void (*newFileNameHook)(const std::string& name);

/** A stream buffer over an opened output file (it owns the file): the text is gathered in a
 * buffer and written a block at a time, and the system is asked at once to start writing each
 * block to the disk, so that the closing sync waits for the last few blocks only. The first
 * failed write (or close) is kept as its errno; from then on nothing more is written and every
 * put fails, so a stream over the buffer turns bad. close() puts the file in place once every
 * byte reached it, and gives it up (the target kept as it was) after a failure; discard()
 * gives it up in any case. A long text (a saved strategy) runs a hook after every full block
 * written: it reports progress, and may stop the writing by throwing (the exception passes
 * out of the put that filled the block). */
class OutputFileBuffer : public std::streambuf
{
public:
    /** Bytes gathered before a write. */
    static constexpr std::size_t block_size = 64 * 1024;

    explicit OutputFileBuffer(OpenedOutput opened, std::function<void()> afterBlock = {});
    /** Over a descriptor that has no target (a device, say): nothing is renamed. */
    explicit OutputFileBuffer(int fd);
    /** Closes the file if close() was not called; an error is then lost. */
    ~OutputFileBuffer() override;
    OutputFileBuffer(const OutputFileBuffer&) = delete;
    OutputFileBuffer& operator=(const OutputFileBuffer&) = delete;

    /** The errno of the first failed write, or 0. */
    int error() const noexcept { return firstError; }
    /** Writes what is gathered, closes the file and puts it in place (commitOutputFile), or
     * gives it up after a failure; answers error() after that (0 when every byte reached the
     * file and it took its name). Closing twice answers the same. */
    int close() noexcept;
    /** Gives the file up, whatever was written: the new file goes, the target keeps what it
     * held. A close() after it answers error(). */
    void discard() noexcept;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    /** Writes the gathered bytes; false (error() set) when a write failed. */
    bool drain() noexcept;

    OpenedOutput file;
    int firstError = 0;
    std::unique_ptr<char[]> block;
    std::function<void()> afterBlock;
    off_t writtenBytes = 0;  ///< bytes written so far
};

} // namespace base
