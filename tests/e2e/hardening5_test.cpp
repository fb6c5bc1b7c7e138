// Output files and long inputs through the real server:
//   - the probability log is written only into a regular file: the server's own standard
//     streams (which carry the protocol), devices and FIFOs (whose open would wait for a
//     reader) are refused with the file's name and the reason before any run, and the
//     protocol stream stays whole;
//   - a sampling time under which a run would write more than a million rows to
//     sampling.log is refused before the log is touched; a long sampling log hears
//     "interrupt";
//   - a strategy save over a set-user-ID, set-group-ID or sticky file keeps its permission
//     bits but not those three;
//   - a model with a comment (or a processing instruction) of 12 MB loads and checks as the
//     same model without it.
// Models: tests/models/smc/fixed_time.xml (every run reaches Done at time 2: Pr[<=5] is
// judged true in each of its 72 runs), tests/models/smc/uniform_window.xml (one clock x,
// never reset: x equals the time), tests/models/learning/routes.xml (a strategy to save).

#include "hardening_util.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hardening5_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using session_e2e::TempDir;

const std::string standard_stream = "the server's own standard input, output or error";
const std::string not_regular = "not a regular file";

using hardening_e2e::error_reply;
using hardening_e2e::file_text;
using hardening_e2e::ok_empty;

/** The current directory changed to a folder until restore. */
struct WorkingDirectory
{
    explicit WorkingDirectory(const std::string& folder): old(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    void restore() { std::filesystem::current_path(old); }
    std::filesystem::path old;
};

/** A server in the given working directory (it inherits the test's while it starts). */
struct ServerIn
{
    explicit ServerIn(const std::string& folder): directory(folder) { directory.restore(); }
    WorkingDirectory directory;
    Client client;
};

/** A server with a model loaded after the options. */
struct Loaded
{
    Loaded(const std::string& folder, const std::string& model, const std::string& options)
    {
        c.limit = std::chrono::seconds(60);
        EXPECT_EQ(c.greeting(), "json");
        EXPECT_EQ(c.ask(string_request("setOptions", options)), ok_empty) << options;
        const std::string loaded = c.ask(string_request("newXMLSystem3", session_e2e::folder_model(folder, model)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return c.ask(string_request("modelCheck", query)); }
    Client c;
};

// ---- the probability log ----------------------------------------------------------------------

// Each file that is not a regular file, or is one of the server's streams, is refused with its
// name and the reason; the next request gets its own reply, and the same query without a log
// is answered with its 72 runs (nothing of the refused check is left in the stream). The FIFO
// has no reader: before the refusal the check waited in open() for ever.
TEST(ProbabilityLogFile, StreamsDevicesAndFifosAreRefused)
{
    TempDir dir("hardening5");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string read_fifo = dir.file("read-pipe");
    ASSERT_EQ(::mkfifo(read_fifo.c_str(), 0600), 0);
    // A FIFO with a reader: the open would succeed, the outcomes would go to the reader.
    const int reader = ::open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string to_stdout = dir.file("to-stdout");
    ASSERT_EQ(::symlink("/proc/self/fd/1", to_stdout.c_str()), 0);
    const struct
    {
        std::string path;
        const std::string& why;
    } cases[] = {
        {"/proc/self/fd/1", standard_stream},
        {"/dev/stdout", standard_stream},
        {"/dev/fd/1", standard_stream},
        {"/dev/stdin", standard_stream},
        {to_stdout, standard_stream},
        {fifo, not_regular},
        {read_fifo, not_regular},
        {"/dev/zero", not_regular},
        {dir.path, not_regular},
    };
    Loaded s("smc", "fixed_time.xml", "--seed 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(s.c.ask(string_request("setOptions", "--seed 1 --probability-log " + c.path)), ok_empty);
        EXPECT_EQ(s.check("Pr[<=5](<> P.Done)"), error_reply("Failed to write to file \"" + c.path + "\": " + c.why));
        EXPECT_EQ(s.c.ask(string_request("setOptions", "--seed 1")), ok_empty);
        const std::string reply = s.check("Pr[<=5](<> P.Done)");
        EXPECT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
        EXPECT_NE(reply.find("(72/72 runs)"), std::string::npos) << reply;
    }
    char buffer[256];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "outcomes were written into the FIFO";
    ::close(reader);
    EXPECT_EQ(s.c.finish(), 0);
}

// A regular file (new, or replacing what was there) holds one "1" per run: 72 runs, all
// reaching Done at time 2 within the bound 5.
TEST(ProbabilityLogFile, ARegularFileHoldsTheOutcomes)
{
    TempDir dir("hardening5");
    const std::string log = dir.file("outcomes.log");
    std::ofstream(log) << std::string(500, 'x');
    Loaded s("smc", "fixed_time.xml", "--seed 1 --probability-log " + log);
    const std::string reply = s.check("Pr[<=5](<> P.Done)");
    EXPECT_NE(reply.find("(72/72 runs)"), std::string::npos) << reply;
    EXPECT_EQ(file_text(log), std::string(72, '1'));
    EXPECT_EQ(s.c.finish(), 0);
}

// ---- the sampling log -------------------------------------------------------------------------

// A step that would write more than 1000000 rows in a run of bound 100 is refused before
// sampling.log is made; 1e-300 is not even a step the time of a run can take. The session
// goes on, and a step of 1 writes the 11 rows 0, 1, ..., 10 of a run of bound 10 (x = t).
TEST(SamplingLog, ATooSmallSamplingTimeIsRefused)
{
    TempDir dir("hardening5");
    ServerIn server(dir.path);
    Client& c = server.client;
    c.limit = std::chrono::seconds(60);
    EXPECT_EQ(c.greeting(), "json");
    EXPECT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::folder_model("smc", "uniform_window.xml")))
                  .rfind("{\"res\":\"ok\"", 0),
              0u);
    for (const char* step : {"1e-6", "1e-300", "9e-5"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(c.ask(string_request("setOptions", std::string("--seed 1 --sampling-time ") + step)), ok_empty);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g", std::strtod(step, nullptr));
        EXPECT_EQ(c.ask(string_request("modelCheck", "simulate [<=100; 3] {P.x}")),
                  error_reply(std::string("The sampling time ") + shown +
                              " is too small for the bound 100: a run writes at most 1000000 rows to sampling.log"));
        EXPECT_EQ(dir.names(), std::set<std::string>{});
    }
    EXPECT_EQ(c.ask(string_request("setOptions", "--seed 1 --sampling-time 1")), ok_empty);
    const std::string reply = c.ask(string_request("modelCheck", "simulate [<=10; 1] {P.x}"));
    EXPECT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
    std::ifstream log(dir.file("sampling.log"));
    std::string line;
    int rows = 0;
    while (std::getline(log, line)) {
        EXPECT_EQ(std::stod(line), rows) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(c.finish(), 0);
}

// Runs that each write 500000 rows (bound 50, step 1e-4), a hundred thousand of them: the
// writing reports progress, and "interrupt" stops the check, which answers.
TEST(SamplingLog, ALongSamplingLogHearsInterrupt)
{
    TempDir dir("hardening5");
    ServerIn server(dir.path);
    Client& c = server.client;
    c.limit = std::chrono::seconds(60);
    EXPECT_EQ(c.greeting(), "json");
    EXPECT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::folder_model("smc", "uniform_window.xml")))
                  .rfind("{\"res\":\"ok\"", 0),
              0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    EXPECT_EQ(c.ask(string_request("setOptions", "--seed 1 --sampling-time 1e-4")), ok_empty);
    c.send(string_request("modelCheck", "simulate [<=50; 100000] {P.x}"));
    const std::string reply = c.reply_interrupting(3);
    EXPECT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply.substr(0, 200);
    EXPECT_EQ(c.ask(string_request("setOptions", "--seed 1")), ok_empty);
    EXPECT_EQ(c.finish(), 0);
}

// ---- strategy saves over special permission bits ------------------------------------------------

// The saved file keeps the permission bits of the file it replaces, never the set-user-ID,
// set-group-ID or sticky bits. Run as root the file first belongs to another user (nobody),
// as in a save by root over someone's program.
TEST(StrategySaveModes, SpecialBitsAreNotKept)
{
    TempDir dir("hardening5");
    Loaded s("learning", "routes.xml",
             "--seed 20240611 --good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4");
    const std::string learned = s.check("strategy S = minE(g) [<=10] : <> P.Goal");
    ASSERT_NE(learned.find("\"status\":\"T\""), std::string::npos) << learned;
    const struct
    {
        mode_t before;
        mode_t after;
    } cases[] = {
        {06755, 0755},
        {04700, 0700},
        {02640, 0640},
        {01644, 0644},
        {07777, 0777},
        {0600, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string path = dir.file("program");
        std::filesystem::remove(path);
        std::ofstream(path) << "#!/bin/sh\n";
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & 07777, c.before) << "the file system does not keep the bits";
        const std::string saved = s.check("saveStrategy(\"" + path + "\", S)");
        ASSERT_NE(saved.find("\"status\":\"T\""), std::string::npos) << saved;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(file_text(path).rfind("{\"version\":1.0,", 0), 0u);
    }
    EXPECT_EQ(s.c.finish(), 0);
}

// ---- a long comment -----------------------------------------------------------------------------

// fixed_time.xml with a comment (or a processing instruction) of 12 MB before its root: lines
// of text with '>' and quotes but no '<' (libxml2 looked back for the last '<' at every chunk
// with a '>', over the whole comment). It loads without warnings and answers as the model
// does (72 runs, all reaching Done). Before, this load took minutes.
TEST(LongComment, ATwelveMegabyteCommentLoads)
{
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"<!--", "-->"}, {"<?note ", "?>"}}) {
        SCOPED_TRACE(open);
        std::string model = session_e2e::folder_model("smc", "fixed_time.xml");
        const size_t root = model.find("<nta>");
        ASSERT_NE(root, std::string::npos);
        std::string comment = open;
        const std::string line = "  guard x > 2 && y >= 3 -> 'quoted' \"text\" é\n";
        while (comment.size() < (size_t{12} << 20))
            comment += line;
        comment += close + "\n";
        model.insert(root, comment);
        Client c;
        c.limit = std::chrono::seconds(60);
        EXPECT_EQ(c.greeting(), "json");
        EXPECT_EQ(c.ask(string_request("setOptions", "--seed 1")), ok_empty);
        const std::string loaded = c.ask(string_request("newXMLSystem3", model));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded.substr(0, 300);
        const std::string reply = c.ask(string_request("modelCheck", "Pr[<=5](<> P.Done)"));
        EXPECT_NE(reply.find("(72/72 runs)"), std::string::npos) << reply.substr(0, 300);
        EXPECT_EQ(c.finish(), 0);
    }
}

} // namespace hardening5_e2e
