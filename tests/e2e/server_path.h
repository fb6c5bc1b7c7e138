#pragma once
// The server the end-to-end tests start: the one this build made, or the program
// named by VELTRA_E2E_SERVER (how CI runs the same tests against the release build,
// the server users run).

#include <cstdlib>
#include <string>

namespace e2e
{
inline std::string serverPath()
{
    const char* chosen = std::getenv("VELTRA_E2E_SERVER");
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(VELTRA_SERVER_PATH);
}

/** Whether the server under test runs under the sanitizers: it is the one this build made, and the
 * build is sanitized (VELTRA_E2E_SANITIZED_SERVER, the ci preset). scripts/test runs every
 * end-to-end test twice: against that server, then against the release build's
 * (VELTRA_E2E_SERVER). A suite whose time grows with a table of seeds, repetitions or option
 * settings runs the whole table only where this is false; under the sanitizers it keeps one seed
 * (or the smallest case) of each case, so that every path of the server the table reaches still
 * runs under them. The sanitizers see a fault of memory or undefined behaviour on the path that
 * has it, whatever the seed, and a sanitized server takes ten times the processor time of the
 * release one; what only more seeds show (a learner that misses in some of them) is checked
 * against the release server, on the same table as before. Every suite that scales asks this
 * one question. */
inline bool sanitizedServer()
{
#ifdef VELTRA_E2E_SANITIZED_SERVER
    return serverPath() == VELTRA_SERVER_PATH;
#else
    return false;
#endif
}

/** How many of a table's `all` seeds or repetitions to run: all of them, or under the sanitizers
 * (sanitizedServer()) the first `fewest`, the fewest that still reach every path: one seed, or
 * two checks of a kind where what matters is a check that begins right after another. */
inline long countToRun(long all, long fewest = 1) { return sanitizedServer() && fewest < all ? fewest : all; }
}  // namespace e2e
