#pragma once
// Memory figures of the host and memory and time figures of this process, for
// the system description and the progress reports of running jobs.

#include <cstdint>
#include <string_view>

namespace base
{
/** Host memory, all in kB (1024 bytes). */
struct HostMemory
{
    uint64_t physical = 0;      // physical memory of the machine (never 0 once read)
    uint64_t free = 0;          // free physical memory
    uint64_t reserved = 0;      // cached memory: always 0 on this platform
    uint64_t swapTotal = 0;     // total swap space
    uint64_t swapFree = 0;      // available swap space
    uint64_t virtualTotal = 0;  // physical + swapTotal
    uint64_t virtualFree = 0;   // free + swapFree
};

/** Process figures. */
struct ProcessUsage
{
    uint64_t virtualSize = 0;   // kB
    uint64_t residentSize = 0;  // kB
    uint64_t reserved = 0;      // process swap figure: always 0 on this platform
    uint64_t userTime = 0;      // ms
    uint64_t systemTime = 0;    // ms
    uint64_t wallClock = 0;     // ms since the epoch
};

/** Refreshes the host figures. A query that fails leaves its fields as they were,
 * except `free`, which becomes 0; `physical` never reads as 0. */
void readHostMemory(HostMemory& m);

/** Refreshes the process figures; a query that fails leaves its fields as they were. */
void readProcessUsage(ProcessUsage& u);

/** Raises every field to the value of a fresh reading where that is larger. */
void updatePeakProcessUsage(ProcessUsage& peak);

/** The memory budget of one check set by the environment: VELTRA_CHECK_MEMORY_MB megabytes
 * when the variable holds a positive number, else 0 (no budget set). */
uint64_t budgetFromEnvironment() noexcept;

/** Called once by a job when it sets up its statistics; nothing to do here. */
void processStatisticsHook() noexcept;

// The pieces the readers are made of, open for tests.
namespace hostfigures
{
/** One reading of the host's memory queries; a failed query has its flag clear. */
struct HostReading
{
    bool memoryOk = false;
    uint64_t physicalBytes = 0;
    uint64_t freeBytes = 0;
    bool swapOk = false;
    uint64_t swapTotalBytes = 0;
    uint64_t swapFreeBytes = 0;
};

/** Puts a reading into m (fields of failed queries kept, `free` 0 on failure,
 * derived totals recomputed, `physical` made non-zero). */
void applyHostReading(HostMemory& m, const HostReading& r);

/** Reads MemTotal, MemFree, SwapTotal and SwapFree of /proc/meminfo text into r
 * (a part whose lines are missing keeps its flag clear). */
void parseMeminfo(std::string_view text, HostReading& r);

/** Reads VmSize and VmRSS (kB) of /proc/self/status text; false, with the outputs
 * untouched, when either is missing. */
bool parseProcessStatus(std::string_view text, uint64_t& virtualKb, uint64_t& residentKb);

/** A budget in megabytes as VELTRA_CHECK_MEMORY_MB gives it, in bytes: decimal digits alone
 * (no sign, no blank, no unit) of a number above 0; anything else (also null) is 0. A number
 * whose bytes pass 64 bits saturates at the largest count of whole megabytes that does not. */
uint64_t parseBudgetMegabytes(const char* text) noexcept;
}  // namespace hostfigures

}  // namespace base
