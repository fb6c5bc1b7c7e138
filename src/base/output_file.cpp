#include "base/output_file.h"

#include <cerrno>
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

OpenedOutput openOutputFile(const std::string& name) noexcept
{
    OpenedOutput out;
    // A look first: a device is not even opened (opening some has effects of its own).
    struct stat info;
    if (::stat(name.c_str(), &info) == 0) {
        out.refusal = outputRefusal(info);
        if (out.refusal != nullptr)
            return out;
    }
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

} // namespace base
