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
}  // namespace e2e
