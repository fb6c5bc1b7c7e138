#include "base/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

/** A new file beside the name that no other file is (O_CREAT | O_EXCL: never an existing file,
 * nor a link, whatever is made at its name meanwhile), opened for writing, or -1 with errno.
 * Its name is left in `made`. */
int createBeside(const std::string& name, std::string& made) noexcept
{
    static uint64_t counter = 0;
    try {
        const std::string folder = folderOf(name);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const uint64_t key = (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
            char text[32];
            std::snprintf(text, sizeof text, ".vo%016llx", static_cast<unsigned long long>(key));
            made = folder + text;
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

OpenedOutput replaceWithNewFile(const std::string& name, const struct stat* existing) noexcept
{
    OpenedOutput out;
    std::string made;
    const int fd = createBeside(name, made);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    int error = 0;
    if (existing != nullptr && ::fchmod(fd, existing->st_mode & 0777) != 0)
        error = errno;
    if (error == 0 && ::rename(made.c_str(), name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        ::unlink(made.c_str());
        if (error == EISDIR)
            out.refusal = NOT_REGULAR_FILE;
        else
            out.error = error;
        return out;
    }
    out.fd = fd;
    return out;
}

}  // namespace

OpenedOutput replaceOutputFile(const std::string& name) noexcept
{
    struct stat info;
    const bool regular = ::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return replaceWithNewFile(name, regular ? &info : nullptr);
}

OpenedOutput openOutputFile(const std::string& name, Links links) noexcept
{
    OpenedOutput out;
    const bool follow = links == Links::followed;
    // A look first: a device is not even opened (opening some has effects of its own).
    struct stat info;
    const bool exists = (follow ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) == 0;
    if (exists) {
        out.refusal = S_ISLNK(info.st_mode) ? SYMBOLIC_LINK : outputRefusal(info);
        if (out.refusal == nullptr && !follow && info.st_nlink > 1)
            out.refusal = HARD_LINK;
        if (out.refusal != nullptr)
            return out;
    }
    // A name the server gives itself is written as a new file renamed onto it: what was
    // judged above may have changed since, but no file of that name is opened.
    if (!follow)
        return replaceWithNewFile(name, exists ? &info : nullptr);
    // Not truncated on open: the server's standard output may be a regular file, which is
    // only known to be one of its streams once it is open. O_NONBLOCK makes the open of a
    // FIFO without a reader fail at once (ENXIO) instead of waiting for one.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO)
            out.refusal = NOT_REGULAR_FILE;
        else
            out.error = errno;
        return out;
    }
    if (::fstat(fd, &info) != 0) {
        out.error = errno;
        ::close(fd);
        return out;
    }
    out.refusal = outputRefusal(info);
    if (out.refusal != nullptr) {
        ::close(fd);
        return out;
    }
    // A regular file: emptied now, and written with blocking writes as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        out.error = errno;
        ::close(fd);
        return out;
    }
    out.fd = fd;
    return out;
}

OutputFileBuffer::OutputFileBuffer(int fd): fd(fd), block(new char[block_size])
{
    setp(block.get(), block.get() + block_size);
}

OutputFileBuffer::~OutputFileBuffer() { close(); }

bool OutputFileBuffer::drain() noexcept
{
    const char* next = pbase();
    const char* const end = pptr();
    while (firstError == 0 && next < end) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(end - next));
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
    }
    // What is gathered is written, or lost with the error: after an error every put fails.
    if (firstError == 0)
        setp(block.get(), block.get() + block_size);
    else
        setp(nullptr, nullptr);
    return firstError == 0;
}

OutputFileBuffer::int_type OutputFileBuffer::overflow(int_type c)
{
    if (fd < 0 || !drain())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int OutputFileBuffer::sync() { return fd >= 0 && drain() ? 0 : -1; }

int OutputFileBuffer::close() noexcept
{
    if (fd < 0)
        return firstError;
    drain();
    if (::close(fd) != 0 && firstError == 0 && errno != EINTR)
        firstError = errno;
    fd = -1;
    // Nothing more is taken: every put now overflows, and fails.
    setp(nullptr, nullptr);
    return firstError;
}

} // namespace base
