#include "base/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace base {

bool isStandardStream(const struct stat& file) noexcept
{
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat stream;
        if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino)
            return true;
    }
    return false;
}

const char* outputRefusal(const struct stat& file) noexcept
{
    if (isStandardStream(file))
        return STANDARD_STREAM;
    if (!S_ISREG(file.st_mode))
        return NOT_REGULAR_FILE;
    return nullptr;
}

namespace {

/** The folder of a path ("./" for a bare name), with its closing slash. */
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

/** 64 bits no other process can foresee: from the kernel's random source, or (where it cannot
 * answer at once) the clock's nanoseconds, the process id and a counter, mixed. */
uint64_t unpredictableKey() noexcept
{
    uint64_t key = 0;
    if (::getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key))
        return key;
    static uint64_t counter = 0;
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t z = (static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec)) ^
                 (static_cast<uint64_t>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** A new file beside the name that no other file is, opened for writing, or -1 with errno. Its
 * name is random (nobody can make a link there beforehand), and it is created with O_CREAT |
 * O_EXCL | O_NOFOLLOW all the same: a name that exists, a symbolic link above all, is never
 * opened, and another random name is tried. Its name is left in `made`. */
int createBeside(const std::string& name, std::string& made) noexcept
{
    try {
        const std::string folder = folderOf(name);
        for (int attempt = 0; attempt < 100; ++attempt) {
            char text[32];
            std::snprintf(text, sizeof text, ".vo%016llx", static_cast<unsigned long long>(unpredictableKey()));
            made = folder + text;
            if (newFileNameHook != nullptr)
                newFileNameHook(made);
            const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        errno = EEXIST;
    } catch (...) {
        errno = ENOMEM;
    }
    return -1;
}

/** Calls the test hook, if one is set. */
void nameInUse(const std::string& name) noexcept
{
    if (outputNameHook != nullptr)
        outputNameHook(name);
}

/** The new file beside the target, opened, with the permission bits of the regular file the
 * target holds (`existing`, when there is one). The rename comes at the commit. */
OpenedOutput createFor(const std::string& target, const struct stat* existing) noexcept
{
    OpenedOutput out;
    try {
        out.target = target;
    } catch (...) {
        out.error = ENOMEM;
        return out;
    }
    nameInUse(target);
    out.fd = createBeside(target, out.temporary);
    if (out.fd < 0) {
        out.error = errno;
        out.temporary.clear();
        return out;
    }
    if (existing != nullptr && ::fchmod(out.fd, existing->st_mode & 0777) != 0) {
        const int error = errno;
        discardOutputFile(out);
        out.error = error;
    }
    return out;
}

/** An existing file the process may not write is not replaced: a rename needs only the
 * folder's permission, and would replace a file its owner made read-only. 0 or the errno. */
int writeRefusal(const std::string& name) noexcept
{
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0)
        return 0;
    // Gone since it was looked at: a new file takes the name, as for a name that is free.
    return errno == ENOENT ? 0 : errno;
}

/** The name a followed link leads to: the link's text, read relative to the link's folder,
 * link after link (at most 40, as the system follows); the name itself when it is no link. */
std::string followedTarget(const std::string& name)
{
    std::string at = name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return at;
        std::string text(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
        const ssize_t length = ::readlink(at.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<size_t>(length) >= text.size())
            return at;
        text.resize(static_cast<size_t>(length));
        at = !text.empty() && text[0] == '/' ? text : folderOf(at) + text;
    }
    return at;
}

}  // namespace

void (*outputNameHook)(const std::string& name) = nullptr;
void (*newFileNameHook)(const std::string& name) = nullptr;

OpenedOutput replaceOutputFile(const std::string& name) noexcept
{
    struct stat info;
    const bool exists = ::lstat(name.c_str(), &info) == 0;
    OpenedOutput out;
    if (exists && S_ISDIR(info.st_mode)) {
        out.refusal = NOT_REGULAR_FILE;
        return out;
    }
    return createFor(name, exists && S_ISREG(info.st_mode) ? &info : nullptr);
}

OpenedOutput openOutputFile(const std::string& name, Links links) noexcept
{
    OpenedOutput out;
    const bool follow = links != Links::refused;
    // A look only: a device is not even opened (opening some has effects of its own, a FIFO
    // without a reader blocks).
    struct stat info;
    const bool exists = (follow ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) == 0;
    if (exists) {
        out.refusal = S_ISLNK(info.st_mode) ? SYMBOLIC_LINK : outputRefusal(info);
        if (out.refusal == nullptr && !follow && info.st_nlink > 1)
            out.refusal = HARD_LINK;
        if (out.refusal != nullptr)
            return out;
    }
    std::string target;
    try {
        target = links == Links::followed ? followedTarget(name) : name;
    } catch (...) {
        out.error = ENOMEM;
        return out;
    }
    if (exists) {
        if (const int error = writeRefusal(target); error != 0) {
            out.error = error;
            out.writeRefused = true;
            return out;
        }
    }
    return createFor(target, exists ? &info : nullptr);
}

int commitOutputFile(OpenedOutput& out) noexcept
{
    if (out.fd >= 0) {
        ::close(out.fd);
        out.fd = -1;
    }
    if (out.temporary.empty())
        return 0;
    nameInUse(out.target);
    int error = 0;
    if (::rename(out.temporary.c_str(), out.target.c_str()) != 0) {
        error = errno;
        ::unlink(out.temporary.c_str());
    }
    out.temporary.clear();
    return error;
}

int finishOutputFile(OpenedOutput& out) noexcept
{
    int error = 0;
    if (out.fd >= 0) {
        if (!out.temporary.empty() && ::fsync(out.fd) != 0 && errno != EINVAL && errno != EROFS)
            error = errno;
        if (::close(out.fd) != 0 && error == 0 && errno != EINTR)
            error = errno;
        out.fd = -1;
    }
    if (error != 0) {
        discardOutputFile(out);
        return error;
    }
    return commitOutputFile(out);
}

void discardOutputFile(OpenedOutput& out) noexcept
{
    if (out.fd >= 0) {
        ::close(out.fd);
        out.fd = -1;
    }
    if (!out.temporary.empty()) {
        ::unlink(out.temporary.c_str());
        out.temporary.clear();
    }
}

OutputFileBuffer::OutputFileBuffer(OpenedOutput opened, std::function<void()> afterBlock):
    file(std::move(opened)), block(new char[block_size]), afterBlock(std::move(afterBlock))
{
    setp(block.get(), block.get() + block_size);
}

OutputFileBuffer::OutputFileBuffer(int fd): OutputFileBuffer(OpenedOutput{fd, 0, nullptr, {}, {}}) {}

OutputFileBuffer::~OutputFileBuffer() { close(); }

bool OutputFileBuffer::drain() noexcept
{
    const char* next = pbase();
    const char* const end = pptr();
    const off_t start = writtenBytes;
    while (firstError == 0 && next < end) {
        const ssize_t written = ::write(file.fd, next, static_cast<size_t>(end - next));
        if (written < 0) {
            if (errno != EINTR)
                firstError = errno;
            continue;
        }
        if (written == 0) {
            firstError = EIO;
            continue;
        }
        next += written;
        writtenBytes += written;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Writeback of the block starts now; only a file that takes a name is synced at the end.
    if (!file.temporary.empty() && writtenBytes > start)
        (void)::sync_file_range(file.fd, start, writtenBytes - start, SYNC_FILE_RANGE_WRITE);
#endif
    // What is gathered is written, or lost with the error: after an error every put fails.
    if (firstError == 0)
        setp(block.get(), block.get() + block_size);
    else
        setp(nullptr, nullptr);
    return firstError == 0;
}

OutputFileBuffer::int_type OutputFileBuffer::overflow(int_type c)
{
    if (file.fd < 0 || !drain())
        return traits_type::eof();
    if (afterBlock)
        afterBlock();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int OutputFileBuffer::sync() { return file.fd >= 0 && drain() ? 0 : -1; }

int OutputFileBuffer::close() noexcept
{
    if (file.fd < 0)
        return firstError;
    drain();
    if (firstError == 0)
        firstError = finishOutputFile(file);
    else
        discardOutputFile(file);
    // Nothing more is taken: every put now overflows, and fails.
    setp(nullptr, nullptr);
    return firstError;
}

void OutputFileBuffer::discard() noexcept
{
    discardOutputFile(file);
    setp(nullptr, nullptr);
}

} // namespace base
