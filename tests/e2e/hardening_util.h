#pragma once
// Small helpers shared by the hardening e2e tests: a file's whole text, the "#error" reply the
// server writes for a message, the file-size limit a server is started under (and a server
// started under one), and simple.xml rewritten for the load tests.

// Header-only: the unit tests of write failures hold the same limit.
#include "../../src/base/file_size_limit_test_util.h"

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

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

/** A server started in `folder` (empty: the test's own) with the extra environment and a limit
 * on the size of the files it writes. The limit is set in this process only while the server
 * starts, with the file-size signal ignored here meanwhile; the server itself gets the signal
 * at its default disposition (the client resets it), as a shell would give it. */
inline std::unique_ptr<session_e2e::Client> start_server(const std::vector<std::string>& env,
                                                         const std::string& folder = "",
                                                         rlim_t file_size_limit = RLIM_INFINITY)
{
    const std::filesystem::path old = std::filesystem::current_path();
    if (!folder.empty())
        std::filesystem::current_path(folder);
    std::unique_ptr<session_e2e::Client> client;
    {
        const FileSizeLimit limit(file_size_limit);
        EXPECT_TRUE(limit.inForce());
        client = std::make_unique<session_e2e::Client>(env);
    }
    std::filesystem::current_path(old);
    client->limit = std::chrono::seconds(300);
    EXPECT_EQ(client->greeting(), "json");
    return client;
}

} // namespace hardening_e2e
