#pragma once
// Peak resident memory of a benchmark process (Linux): the benchmarks reset the
// kernel's high-water mark before a measured run and read it afterwards.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace bench_memory {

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
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace bench_memory
