#pragma once
// Resident memory of a benchmark process (Linux): the current resident size, and the peak
// one, whose kernel high-water mark the benchmarks reset before a measured run and read
// afterwards.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace bench_memory {

/** The value in KiB of the first line of /proc/self/status that begins with `field`
 * ("VmRSS:", "VmHWM:"), or -1 when the file or the line cannot be read. */
inline int64_t statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string key(field);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
}

/** The process's resident size in KiB now (VmRSS), or 0 when it cannot be read. */
inline int64_t residentKb()
{
    const int64_t kb = statusKb("VmRSS:");
    return kb < 0 ? 0 : kb;
}

/** Resets the process's peak resident size to its current one ("5" written to
 * /proc/self/clear_refs); false when the kernel refuses. */
inline bool resetPeakResident()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

/** The process's peak resident size in KiB (VmHWM), or the getrusage figure when the status
 * file cannot be read. */
inline int64_t peakResidentKb()
{
    const int64_t kb = statusKb("VmHWM:");
    if (kb >= 0)
        return kb;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace bench_memory
