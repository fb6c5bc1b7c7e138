/*
 * Collects memory and time figures from system calls and /proc text. The host path has two stages:
 * readHostMemory fills a HostReading in bytes, from sysinfo or else from /proc/meminfo, and
 * applyHostReading merges it into the caller's record in kB. The process path writes straight into
 * the caller's record, one independent query after another, and the peak update compares such a
 * reading field by field. Both /proc parsers rest on findField. The memory budget is separate and
 * comes from an environment variable. No state is kept between calls.
 */
#include "base/host_figures.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace base
{
namespace
{
/** Reads a small /proc file into buf (no allocation); the number of bytes read,
 * or -1 on failure. */
long readSmallFile(const char* path, char* buf, size_t size) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t used = 0;
    // One read may return less than the file holds, so reading goes on until the end of the file
    // or a full buffer; text beyond size is cut off.
    while (used < size) {
        const ssize_t n = ::read(fd, buf + used, size - used);
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(used);
}

/** The number after "key:" on a line of text that starts with key, if any. */
bool findField(std::string_view text, std::string_view key, uint64_t& value) noexcept
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        // The colon must follow the key directly, so a longer name that merely starts with the key
        // does not match.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':') {
            std::string_view rest = line.substr(key.size() + 1);
            const size_t digits = rest.find_first_not_of(" \t");
            if (digits == std::string_view::npos) {
                return false;
            }
            rest.remove_prefix(digits);
            uint64_t v = 0;
            // from_chars skips no blanks, hence the prefix removal above. It stops at the first
            // non-digit, so "8000 kB" gives 8000.
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
            if (ec != std::errc() || ptr == rest.data()) {
                return false;
            }
            value = v;
            return true;
        }
        pos = end + 1;
    }
    return false;
}

uint64_t millis(time_t seconds, long micros) noexcept
{
    // The microseconds are cut to whole milliseconds: 2 s and 345678 us give 2345.
    return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(micros) / 1000;
}
}  // namespace

namespace hostfigures
{
void applyHostReading(HostMemory& m, const HostReading& r)
{
    if (r.memoryOk) {
        // A successful query that yields less than 1 kB keeps the earlier figure instead of
        // overwriting it with 0.
        if ((r.physicalBytes >> 10) != 0) {
            m.physical = r.physicalBytes >> 10;
        }
        m.free = r.freeBytes >> 10;
    } else {
        m.free = 0;
    }
    if (r.swapOk) {
        m.swapTotal = r.swapTotalBytes >> 10;
        m.swapFree = r.swapFreeBytes >> 10;
    }
    m.reserved = 0;
    // Progress reports divide by the physical memory: it must never read as 0.
    if (m.physical == 0) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) {
            m.physical = (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 10;
        }
        if (m.physical == 0) {
            m.physical = 1;  // nothing could be read: a placeholder that keeps ratios defined
        }
    }
    // The totals come last because physical may just have been replaced by a fallback.
    m.virtualTotal = m.physical + m.swapTotal;
    m.virtualFree = m.free + m.swapFree;
}

void parseMeminfo(std::string_view text, HostReading& r)
{
    uint64_t total = 0, freeKb = 0, swapTotal = 0, swapFree = 0;
    // Both lines must be found before anything is stored, so a reading never holds half a pair.
    // The shifts by 10 turn kB into the bytes that HostReading uses.
    if (findField(text, "MemTotal", total) && findField(text, "MemFree", freeKb)) {
        r.memoryOk = true;
        r.physicalBytes = total << 10;
        r.freeBytes = freeKb << 10;
    }
    if (findField(text, "SwapTotal", swapTotal) && findField(text, "SwapFree", swapFree)) {
        r.swapOk = true;
        r.swapTotalBytes = swapTotal << 10;
        r.swapFreeBytes = swapFree << 10;
    }
}

bool parseProcessStatus(std::string_view text, uint64_t& virtualKb, uint64_t& residentKb)
{
    uint64_t vm = 0, rss = 0;
    if (!findField(text, "VmSize", vm) || !findField(text, "VmRSS", rss)) {
        return false;
    }
    virtualKb = vm;
    residentKb = rss;
    return true;
}

uint64_t parseBudgetMegabytes(const char* text) noexcept
{
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    constexpr uint64_t most = UINT64_MAX >> 20;
    uint64_t mb = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        const auto digit = static_cast<uint64_t>(*c - '0');
        // The test comes before the multiplication, so the product cannot overflow. With
        // 1759218604441 read so far, a digit 5 gives exactly most, while a digit 6 lowers the
        // bound to 1759218604440 and saturates. Scanning goes on after that, so a later non-digit
        // still makes the result 0.
        mb = mb > (most - digit) / 10 ? most : mb * 10 + digit;
    }
    return mb << 20;
}
}  // namespace hostfigures

uint64_t budgetFromEnvironment() noexcept
{
    return hostfigures::parseBudgetMegabytes(std::getenv("VELTRA_CHECK_MEMORY_MB"));
}

void readHostMemory(HostMemory& m)
{
    hostfigures::HostReading r;
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) {
        // sysinfo counts in units of mem_unit bytes; 0 is taken as 1. The casts below make the
        // products 64 bits wide.
        const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
        r.memoryOk = true;
        r.physicalBytes = static_cast<uint64_t>(info.totalram) * unit;
        r.freeBytes = static_cast<uint64_t>(info.freeram) * unit;
        r.swapOk = true;
        r.swapTotalBytes = static_cast<uint64_t>(info.totalswap) * unit;
        r.swapFreeBytes = static_cast<uint64_t>(info.freeswap) * unit;
    } else {
        char buf[8192];
        const long n = readSmallFile("/proc/meminfo", buf, sizeof buf);
        if (n > 0) {
            hostfigures::parseMeminfo(std::string_view(buf, static_cast<size_t>(n)), r);
        }
    }
    // Runs also when both sources failed: with the flags clear it sets free to 0 and recomputes
    // the totals.
    hostfigures::applyHostReading(m, r);
}

void readProcessUsage(ProcessUsage& u)
{
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
        u.wallClock = millis(now.tv_sec, now.tv_nsec / 1000);
    }
    char buf[8192];
    const long n = readSmallFile("/proc/self/status", buf, sizeof buf);
    if (n > 0 && hostfigures::parseProcessStatus(std::string_view(buf, static_cast<size_t>(n)),
                                                 u.virtualSize, u.residentSize)) {
        u.reserved = 0;
    }
    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        u.userTime = millis(usage.ru_utime.tv_sec, usage.ru_utime.tv_usec);
        u.systemTime = millis(usage.ru_stime.tv_sec, usage.ru_stime.tv_usec);
    }
}

void updatePeakProcessUsage(ProcessUsage& peak)
{
    // Starts at zero, so a field whose query fails cannot raise the peak.
    ProcessUsage now;
    readProcessUsage(now);
    auto raise = [](uint64_t& kept, uint64_t fresh) {
        if (fresh > kept) {
            kept = fresh;
        }
    };
    raise(peak.virtualSize, now.virtualSize);
    raise(peak.residentSize, now.residentSize);
    raise(peak.reserved, now.reserved);
    raise(peak.userTime, now.userTime);
    raise(peak.systemTime, now.systemTime);
    raise(peak.wallClock, now.wallClock);
}

void processStatisticsHook() noexcept {}

}  // namespace base
