#pragma once
// Small helpers shared by the hardening e2e tests: a file's whole text, the "#error" reply the
// server writes for a message, the file-size limit a server is started under, and simple.xml
// rewritten for the load tests.

// Header-only: the unit tests of write failures hold the same limit.
#include "../../src/base/file_size_limit_test_util.h"

#include "session_client.h"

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
    return "{\"#error\":" + session_e2e::quoted(message) + "}";
}

/** simple.xml with its XML declaration replaced by head, its declaration by declaration, and
 * tail_of_ids put after the ids (and refs) of its locations. */
inline std::string simple_with(const std::string& head, const std::string& declaration, const std::string& tail_of_ids)
{
    std::string model = session_e2e::model_text("simple.xml");
    const auto replace_all = [&](const std::string& from, const std::string& to) {
        for (size_t at = model.find(from); at != std::string::npos; at = model.find(from, at + to.size()))
            model.replace(at, from.size(), to);
    };
    for (const char* id : {"a", "b", "c"}) {
        replace_all(std::string("id=\"") + id + "\"", std::string("id=\"") + id + tail_of_ids + "\"");
        replace_all(std::string("ref=\"") + id + "\"", std::string("ref=\"") + id + tail_of_ids + "\"");
    }
    const size_t open = model.find("<declaration>") + 13;
    const size_t close = model.find("</declaration>");
    model.replace(open, close - open, declaration);
    model.replace(0, model.find("?>") + 2, head);
    return model;
}

} // namespace hardening_e2e
