#pragma once
// Small helpers shared by the hardening e2e tests: a file's whole text, the "#error" reply the
// server writes for a message, and the file-size limit a server is started under.

// Header-only: the unit tests of write failures hold the same limit.
#include "../../src/base/file_size_limit_test_util.h"

#include <fstream>
#include <iterator>
#include <string>

namespace hardening_e2e
{

/** While it lives, files written by this process and by the processes it starts (a server
 * started meanwhile keeps it) may not grow beyond a size; the file-size signal is ignored
 * here meanwhile, so a write beyond it fails (as on a full disk) instead of killing. */
using base_testing::FileSizeLimit;

inline const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

/** Whether the reply is an "ok" one. */
inline bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

/** The whole text of a file (empty when it cannot be opened). */
inline std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** The "#error" reply of a RuntimeException with this message (quotes and backslashes
 * escaped; the message is taken to need no other escape). */
inline std::string error_reply(const std::string& message)
{
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "{\"#error\":\"" + escaped + "\"}";
}

} // namespace hardening_e2e
