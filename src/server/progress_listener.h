#pragma once
// The receiver of progress reports of a running check.

#include <cstdint>

/** Figures of one progress report. */
struct progress_info
{
    int32_t load = 0;        // the search's "Load" statistic; 0 while not found
    uint64_t vm = 0;         // virtual size of the process in kB (largest seen)
    uint64_t rss = 0;        // resident size of the process in kB (largest seen)
    uint64_t cache = 0;      // never measured; 0
    uint64_t avail = 0;      // free physical memory of the host in kB
    uint64_t swap = 0;       // never measured; 0
    uint64_t swapfree = 0;   // free swap space of the host in kB
    uint64_t user = 0;       // user processor time of the process in ms
    uint64_t sys = 0;        // system processor time of the process in ms
    uint64_t timestamp = 0;  // wall-clock time in ms since the epoch
};

class progress_listener
{
public:
    /** Reports progress; answers true when the running job is to stop. */
    virtual bool progress(const progress_info& info) = 0;
    virtual ~progress_listener() = default;
};
