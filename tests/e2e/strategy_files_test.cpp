// Strategy files through the real server: loads read only regular files and never wait on
// one, saves never write into a device, a pipe or the server's own standard streams (which
// carry the protocol) nor over a file a plain write by the server's user would be refused,
// every valid file name can be saved, a large load reports progress and
// stops on "interrupt", and a loaded strategy reads the features its file names (or is
// refused), so that it steers as the strategy that was saved. Model: tests/models/learning/
// routes.xml, where a strategy that minimises g takes Fast (g = 2 in every run) and no
// strategy gives g = 2 or 6 with chance 1/2 each.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using session_e2e::TempDir;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
const std::string small = "--good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4";

using session_e2e::field;

/** The number value of the first member `key` of a reply (-1 when there is none). */
long number_field(const std::string& reply, const std::string& key)
{
    const std::string head = "\"" + key + "\":";
    const size_t at = reply.find(head);
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + head.size(), nullptr, 10);
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replace_once(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/** A server with routes.xml loaded under a fixed seed and small learning options. */
class Session
{
public:
    Session()
    {
        client.limit = std::chrono::seconds(60);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611 " + small)), ok_empty);
        const std::string loaded =
            client.ask(string_request("newXMLSystem3", session_e2e::folder_model("learning", "routes.xml")));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    std::string found(const std::string& query)
    {
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        return reply;
    }
    /** A query that must be refused with a query error: its message. */
    std::string refused(const std::string& query)
    {
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "E") << query << ": " << reply;
        return field(reply, "msg");
    }
    /** The mean of E[<=10; 200](max: g) under the strategy. */
    double mean_g(const std::string& strategy)
    {
        const std::string query = "E[<=10; 200](max: g) under " + strategy;
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        const std::string result = field(reply, "result");
        const std::string same = "≈ ";
        return std::stod(result.rfind(same, 0) == 0 ? result.substr(same.size()) : result);
    }
    /** The strategies the server holds. */
    std::string strategies() { return client.ask(string_request("getStrategies", "")); }

    Client client;
};

// ---- files that are not regular files ------------------------------------------------------

// Endless devices and a pipe without a writer are refused at once, with the path, at the
// file name of the query; the session goes on.
TEST(StrategyFileKinds, LoadsReadOnlyRegularFiles)
{
    TempDir dir("strategy-files");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Session s;
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), std::string("/dev/full"),
                                    fifo, dir.path}) {
        const std::string query = "strategy L = loadStrategy(\"" + path + "\")";
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_EQ(field(reply, "status"), "E") << reply;
        EXPECT_EQ(field(reply, "msg"), "Failed to open file \"" + path + "\": not a regular file") << reply;
        // The position is that of the quoted file name.
        const long start = number_field(reply, "begcol"), end = number_field(reply, "endcol");
        EXPECT_EQ(end - start, static_cast<long>(path.size() + 2)) << reply;
    }
    EXPECT_EQ(s.strategies(), "{\"res\":\"ok\",\"info\":[]}\n");
    EXPECT_EQ(s.client.finish(), 0);
}

// A save never writes into a device or a pipe, nor into the server's own standard input or
// output: the protocol stream stays whole (the next reply answers the next request) and the
// server does not block on its own input.
TEST(StrategyFileKinds, SavesWriteOnlyRegularFiles)
{
    TempDir dir("strategy-files");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Session s;
    s.found("strategy S = minE(g) [<=10] : <> P.Goal");
    const struct
    {
        std::string path;
        const char* why;
    } cases[] = {
        {"/dev/fd/1", "the server's own standard input, output or error"},
        {"/proc/self/fd/0", "the server's own standard input, output or error"},
        {"/dev/stdout", "the server's own standard input, output or error"},
        {"/dev/full", "not a regular file"},
        {fifo, "not a regular file"},
        {dir.path, "not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string query = "saveStrategy(\"" + c.path + "\", S)";
        SCOPED_TRACE(query);
        EXPECT_EQ(s.refused(query), "Failed to write to file \"" + c.path + "\": " + c.why);
        // The next request gets its own reply.
        EXPECT_EQ(s.strategies(), "{\"res\":\"ok\",\"info\":[\"S\"]}\n");
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"pipe"});

    // A file its owner made read-only is replaced only where a plain write by the server's
    // user would go through: by root, keeping its permissions; by anyone else it is refused
    // with the path and the reason, and kept as it was.
    const std::string readonly = dir.file("readonly.json");
    std::ofstream(readonly) << "earlier";
    ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
    const std::string save = "saveStrategy(\"" + readonly + "\", S)";
    if (::geteuid() == 0) {
        s.found(save);
        EXPECT_EQ(file_text(readonly).rfind("{\"version\":1.0,", 0), 0u);
    } else {
        EXPECT_EQ(s.refused(save), "Failed to write to file \"" + readonly + "\": Permission denied");
        EXPECT_EQ(file_text(readonly), "earlier");
    }
    struct stat info;
    ASSERT_EQ(::stat(readonly.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(s.client.finish(), 0);
}

// A file name of 250 bytes (the longest names a folder takes are 255) is saved and loaded
// back; the temporary file of the save does not outlive it.
TEST(StrategyFileKinds, TheLongestFileNamesAreSaved)
{
    TempDir dir("strategy-files");
    Session s;
    s.found("strategy S = minE(g) [<=10] : <> P.Goal");
    for (size_t length : {size_t{244}, size_t{250}, size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 5, 'n') + ".json";
        const std::string path = dir.file(name);
        s.found("saveStrategy(\"" + path + "\", S)");
        EXPECT_EQ(file_text(path).rfind("{\"version\":1.0,", 0), 0u);
        s.found("strategy L = loadStrategy(\"" + path + "\")");
        EXPECT_DOUBLE_EQ(s.mean_g("L"), 2.0);
        EXPECT_EQ(dir.names(), std::set<std::string>{name});
        std::filesystem::remove(path);
    }
    EXPECT_EQ(s.client.finish(), 0);
}

// ---- a large load --------------------------------------------------------------------------

/** Writes a strategy document for routes.xml of about `bytes` bytes: many states, each
 * valuing the Fast edge. */
void write_large_document(const std::string& path, size_t bytes)
{
    std::ofstream out(path);
    out << "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{"
           "\n\t\t\"0\":\"WAIT\"\n\t},\"statevars\":[\n\t\t\"P.location\"\n\t],\"pointvars\":[\n\t],"
           "\"regressors\":{";
    size_t written = 0;
    for (long i = 0; written < bytes; ++i) {
        const std::string member = std::string(i == 0 ? "" : ",") + "\n\t\t\"(" + std::to_string(i) +
                                   ")\":\n\t\t\t{\"type\":\"point->act->val\",\"representation\":\"simpletree\","
                                   "\"minimize\":0,\"regressor\":\n\t\t\t\t{\n\t\t\t\t\t\"0\":" +
                                   std::to_string(i % 1000) + ".25\n\t\t\t\t}\n\t\t\t}";
        out << member;
        written += member.size();
    }
    out << "\n\t}\n}";
}

// A document of tens of megabytes reports progress while it is read; "interrupt" answered to
// a report stops the reading: the query ends undecided ("I"), no strategy is stored under its
// name, and the session answers the next query. The interrupt answers the report the check
// opens with, so the reading that follows must see it: a fast machine reads even the
// largest document within the second before the next report.
TEST(StrategyFileLoad, AnInterruptStopsALargeLoad)
{
    TempDir dir("strategy-files");
    const std::string path = dir.file("large.json");
    Session s;
    // Progress reports are sent to a client that asked for the system's figures.
    ASSERT_EQ(s.client.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    bool stopped = false;
    for (size_t bytes = size_t{24} << 20; !stopped && bytes <= (size_t{96} << 20); bytes *= 2) {
        SCOPED_TRACE(bytes);
        write_large_document(path, bytes);
        // The first report comes as the check opens, before the file is read.
        s.client.send(string_request("modelCheck", "strategy L = loadStrategy(\"" + path + "\")"));
        const std::string reply = s.client.reply_interrupting(1);
        ASSERT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
        EXPECT_EQ(field(reply, "status"), "I") << reply;
        // A load read to its end before the interrupt would have stored L (the next load
        // drops it again as it begins).
        stopped = s.strategies() == "{\"res\":\"ok\",\"info\":[]}\n";
    }
    EXPECT_TRUE(stopped) << "every load ended before its first progress report";
    // The session goes on: a small load is read to its end.
    s.found("strategy S = minE(g) [<=10] : <> P.Goal");
    s.found("saveStrategy(\"" + dir.file("s.json") + "\", S)");
    s.found("strategy L = loadStrategy(\"" + dir.file("s.json") + "\")");
    EXPECT_DOUBLE_EQ(s.mean_g("L"), 2.0);
    EXPECT_EQ(s.client.finish(), 0);
}

// ---- the features of a loaded strategy -----------------------------------------------------

// A strategy learned over the location alone (g = 2 in every run under it) is saved and
// loaded back in every form: without a mapping it reads the location from the model, and with
// a mapping of the same lengths it takes the one given; both steer as the learned strategy did.
// A mapping of other lengths, the empty mapping among them, is refused with both lengths, and
// a document that names a feature the model does not have is refused with the name.
TEST(StrategyFileFeatures, ALoadedStrategySteersOrIsRefused)
{
    TempDir dir("strategy-files");
    Session s;
    s.found("strategy S = minE(g) [<=10] {P.location} -> {} : <> P.Goal");
    const double learned = s.mean_g("S");
    ASSERT_DOUBLE_EQ(learned, 2.0);
    const std::string path = dir.file("s.json");
    s.found("saveStrategy(\"" + path + "\", S)");
    const std::string document = file_text(path);
    ASSERT_NE(document.find("\"statevars\":[\n\t\t\"P.location\"\n\t],\"pointvars\":[\n\t]"), std::string::npos)
        << document;

    for (const std::string mapping : {"", "{P.location} -> {} "}) {
        const std::string load = "strategy L = loadStrategy " + mapping + "(\"" + path + "\")";
        SCOPED_TRACE(load);
        s.found(load);
        EXPECT_DOUBLE_EQ(s.mean_g("L"), learned);
    }

    const struct
    {
        const char* mapping;
        const char* counts;
    } wrong[] = {
        {"{P.location} -> {P.x}", "1 state and 1 point features"},
        {"{P.location, route} -> {}", "2 state and 0 point features"},
        {"{} -> {}", "0 state and 0 point features"},
    };
    for (const auto& w : wrong) {
        const std::string load = std::string("strategy M = loadStrategy ") + w.mapping + " (\"" + path + "\")";
        SCOPED_TRACE(load);
        EXPECT_EQ(s.refused(load), std::string("The feature mapping gives ") + w.counts + ", the strategy file \"" +
                                       path + "\" has 1 and 0");
    }

    const std::string renamed = dir.file("renamed.json");
    std::ofstream(renamed) << replace_once(document, "\"P.location\"", "\"Q.location\"");
    EXPECT_EQ(s.refused("strategy M = loadStrategy(\"" + renamed + "\")"),
              "The strategy file \"" + renamed + "\" names the feature \"Q.location\", which the model does not have");
    EXPECT_EQ(s.strategies(), "{\"res\":\"ok\",\"info\":[\"L\",\"S\"]}\n");
    EXPECT_EQ(s.client.finish(), 0);
}

}  // namespace
