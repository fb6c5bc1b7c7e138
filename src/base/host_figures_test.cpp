/*
 * Tests the figures on two levels. The pieces in hostfigures get made-up readings and texts, so
 * failures, missing lines and overflow can be produced at will and most results compared exactly.
 * The public readers run against the live machine, where the values are not known beforehand, so
 * those tests check relations instead, such as free within physical or a clock value between two
 * others. No test depends on another.
 */
#include "base/host_figures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include <unistd.h>

namespace
{
using base::HostMemory;
using base::ProcessUsage;
namespace hf = base::hostfigures;

// Counts whole milliseconds since the epoch, cut off like ProcessUsage::wallClock, so the two can
// be compared directly.
uint64_t nowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

TEST(HostFigures, HostMemoryOfThisMachineIsPlausible)
{
    HostMemory m;
    base::readHostMemory(m);
    const uint64_t expected = (static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                               static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) >> 10;
    EXPECT_GT(m.physical, 0u);
    // The two sources need not agree to the kB, so a difference of 1% is allowed.
    EXPECT_NEAR(static_cast<double>(m.physical), static_cast<double>(expected),
                static_cast<double>(expected) * 0.01);
    EXPECT_GT(m.free, 0u);
    EXPECT_LE(m.free, m.physical);
    EXPECT_LE(m.swapFree, m.swapTotal);
    EXPECT_EQ(m.reserved, 0u);
    EXPECT_EQ(m.virtualTotal, m.physical + m.swapTotal);
    EXPECT_EQ(m.virtualFree, m.free + m.swapFree);
}

TEST(HostFigures, ReadingsAreAppliedInKilobytes)
{
    HostMemory m;
    hf::HostReading r;
    r.memoryOk = true;
    // 8 GiB is 8 << 30 bytes, and the shift by 10 leaves 8 << 20 kB.
    r.physicalBytes = 8ull << 30;
    r.freeBytes = 3ull << 30;
    r.swapOk = true;
    r.swapTotalBytes = 0;  // no swap configured
    r.swapFreeBytes = 0;
    hf::applyHostReading(m, r);
    EXPECT_EQ(m.physical, 8ull << 20);
    EXPECT_EQ(m.free, 3ull << 20);
    EXPECT_EQ(m.swapTotal, 0u);
    EXPECT_EQ(m.swapFree, 0u);
    EXPECT_EQ(m.virtualTotal, m.physical);
    EXPECT_EQ(m.virtualFree, m.free);
}

TEST(HostFigures, FailedQueriesKeepTheirFields)
{
    // In field order: physical 100, free 50, reserved 7, swapTotal 30, swapFree 20. The totals
    // start at 0 to show that they are recomputed: 100 + 30 = 130, and 0 + 20 = 20 because free is
    // cleared first.
    HostMemory m{100, 50, 7, 30, 20, 0, 0};
    hf::HostReading failed;  // both queries failed
    hf::applyHostReading(m, failed);
    EXPECT_EQ(m.physical, 100u);
    EXPECT_EQ(m.free, 0u);  // free becomes 0 on failure
    EXPECT_EQ(m.reserved, 0u);
    EXPECT_EQ(m.swapTotal, 30u);
    EXPECT_EQ(m.swapFree, 20u);
    EXPECT_EQ(m.virtualTotal, 130u);
    EXPECT_EQ(m.virtualFree, 20u);

    // Only the swap half replaces its fields: 4096 and 1024 bytes become 4 and 1 kB, while
    // physical keeps its 100.
    hf::HostReading swapOnly;
    swapOnly.swapOk = true;
    swapOnly.swapTotalBytes = 4096;
    swapOnly.swapFreeBytes = 1024;
    hf::applyHostReading(m, swapOnly);
    EXPECT_EQ(m.physical, 100u);
    EXPECT_EQ(m.swapTotal, 4u);
    EXPECT_EQ(m.swapFree, 1u);
}

// Progress reports divide by the physical memory, so a record that starts
// zeroed must not keep a 0 there even when the memory query fails or reads 0.
TEST(HostFigures, PhysicalMemoryNeverReadsZero)
{
    HostMemory failedRead;
    hf::applyHostReading(failedRead, hf::HostReading{});
    EXPECT_GT(failedRead.physical, 0u);
    EXPECT_EQ(failedRead.virtualTotal, failedRead.physical + failedRead.swapTotal);

    HostMemory zeroRead;
    hf::HostReading zero;
    // The query counts as successful but reports 0 bytes, a different path from the failed one
    // above. With no earlier figure to keep, the fallback has to supply one.
    zero.memoryOk = true;
    hf::applyHostReading(zeroRead, zero);
    EXPECT_GT(zeroRead.physical, 0u);
}

TEST(HostFigures, ParsesMeminfo)
{
    // MemAvailable and SwapCached sit between the wanted lines and must be passed over.
    const char* text =
        "MemTotal:       16314720 kB\n"
        "MemFree:         1202536 kB\n"
        "MemAvailable:    9921840 kB\n"
        "SwapCached:            0 kB\n"
        "SwapTotal:       2097148 kB\n"
        "SwapFree:        2097000 kB\n";
    hf::HostReading r;
    hf::parseMeminfo(text, r);
    ASSERT_TRUE(r.memoryOk);
    ASSERT_TRUE(r.swapOk);
    EXPECT_EQ(r.physicalBytes, 16314720ull * 1024);
    EXPECT_EQ(r.freeBytes, 1202536ull * 1024);
    EXPECT_EQ(r.swapTotalBytes, 2097148ull * 1024);
    EXPECT_EQ(r.swapFreeBytes, 2097000ull * 1024);

    // Each half fails in its own way: MemFree has no line, and SwapFree has no number. One good
    // line of a pair does not set the flag.
    hf::HostReading partial;
    hf::parseMeminfo("MemTotal: 100 kB\nSwapTotal: 5 kB\nSwapFree: x kB\n", partial);
    EXPECT_FALSE(partial.memoryOk);
    EXPECT_FALSE(partial.swapOk);
}

// VELTRA_CHECK_MEMORY_MB: whole megabytes in decimal digits. A sign, a blank, a unit or
// nothing at all sets no budget (0); a negative number once wrapped to a budget of almost
// 2^64 bytes, which no check ever reached; a number too large for bytes saturates.
TEST(HostFigures, ParsesTheBudgetInMegabytes)
{
    const struct
    {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"100", 100ull << 20},
        {"1", 1ull << 20},
        {"0300", 300ull << 20},
        {"0", 0},
        {"", 0},
        {nullptr, 0},
        {"-5", 0},
        {"+5", 0},
        {" 100", 0},
        {"100 ", 0},
        {"100MB", 0},
        {"1e3", 0},
        // 2^44 - 1 MB is the most whose bytes fit in 64 bits; beyond, that figure.
        {"17592186044415", (UINT64_MAX >> 20) << 20},
        {"17592186044416", (UINT64_MAX >> 20) << 20},
        {"99999999999999999999999", (UINT64_MAX >> 20) << 20},
    };
    for (const auto& c : cases) {
        // Labels a failure with its row; the null row needs a text of its own.
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(hf::parseBudgetMegabytes(c.text), c.bytes);
    }
}

TEST(HostFigures, ParsesProcessStatus)
{
    uint64_t vm = 1, rss = 2;
    // VmPeak and VmHWM carry other figures, 9000 and 700, which would show up if the wrong line
    // were taken.
    EXPECT_TRUE(hf::parseProcessStatus(
        "Name:\tx\nVmPeak:\t  9000 kB\nVmSize:\t    8000 kB\nVmHWM:\t 700 kB\nVmRSS:\t     600 kB\n",
        vm, rss));
    EXPECT_EQ(vm, 8000u);
    EXPECT_EQ(rss, 600u);
    // Reset to known values, so the last two checks show that a failed parse writes nothing, even
    // where VmSize was found and only VmRSS is missing.
    vm = 1;
    rss = 2;
    EXPECT_FALSE(hf::parseProcessStatus("Name:\tkthreadd\nState:\tS\n", vm, rss));
    EXPECT_FALSE(hf::parseProcessStatus("VmSize:\t 8000 kB\n", vm, rss));
    EXPECT_EQ(vm, 1u);
    EXPECT_EQ(rss, 2u);
}

TEST(HostFigures, ProcessUsageOfThisProcessIsPlausible)
{
    ProcessUsage u;
    // The clock is read on both sides of the call, so the reading must lie between the two.
    const uint64_t before = nowMs();
    base::readProcessUsage(u);
    const uint64_t after = nowMs();
    EXPECT_GT(u.residentSize, 0u);
    EXPECT_LE(u.residentSize, u.virtualSize);
    EXPECT_EQ(u.reserved, 0u);
    EXPECT_GE(u.wallClock, before);
    EXPECT_LE(u.wallClock, after);
}

TEST(HostFigures, PeakUpdateKeepsMaxima)
{
    ProcessUsage peak;
    base::updatePeakProcessUsage(peak);
    EXPECT_GT(peak.residentSize, 0u);
    EXPECT_GT(peak.wallClock, 0u);

    // A kept peak above any real reading survives; fields below it are raised.
    ProcessUsage kept = peak;
    kept.residentSize = uint64_t{1} << 60;
    kept.virtualSize = 0;
    kept.wallClock = 0;
    base::updatePeakProcessUsage(kept);
    EXPECT_EQ(kept.residentSize, uint64_t{1} << 60);
    EXPECT_GE(kept.virtualSize, peak.virtualSize);
    EXPECT_GE(kept.wallClock, peak.wallClock);

    // The comparisons allow equality: where the fresh reading is no larger, the old maximum stays.
    ProcessUsage again = peak;
    base::updatePeakProcessUsage(again);
    EXPECT_GE(again.virtualSize, peak.virtualSize);
    EXPECT_GE(again.residentSize, peak.residentSize);
    EXPECT_GE(again.userTime, peak.userTime);
    EXPECT_GE(again.systemTime, peak.systemTime);
    EXPECT_GE(again.wallClock, peak.wallClock);
}

}  // namespace
