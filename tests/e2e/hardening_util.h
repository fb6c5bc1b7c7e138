#pragma once
// Small helpers shared by the hardening e2e tests: a file's whole text and the "#error"
// reply the server writes for a message.

#include <fstream>
#include <iterator>
#include <string>

namespace hardening_e2e
{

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
