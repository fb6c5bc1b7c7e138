// Output files and texts through the real server:
//   - sampling.log goes through the output-file check as the probability log does: a link
//     named sampling.log (to the server's own output, to another file) and a FIFO of that
//     name are refused with the reason before a run, and what they lead to is left as it
//     was; the reply stream stays clean and the server answers the next request;
//   - a log that cannot be written to its end (a full disk) is reported, for sampling.log
//     and for the probability log alike, instead of an answer beside a short log;
//   - a probability log that is the server's standard error, a regular file, is refused;
//   - a sampling step of exactly a million rows per run (1e-4 at bound 100) is accepted;
//   - a constant beyond 32 bits is a positioned load error, a failure while a query is
//     compiled points into the query; integers print in full;
//   - a request after a byte-order mark is read, bytes above 127 are named as \xHH, and
//     errors of a malformed document carry the error's own context;
//   - a check stopped while it runs sends its closing report before its reply.
// Models: tests/models/smc/uniform_window.xml (one clock x, never reset: x equals the
// time), tests/models/smc/fixed_time.xml (every run reaches Done at time 2: each run of
// Pr[<=5] is judged true), tests/models/server/overflow_sum.xml,
// tests/models/server/overflow_division.xml and tests/models/server/full_integers.xml
// (their values are derived in the files).
//
// A full disk is stood for by the file-size limit of the server's process (inherited from
// the test while the server starts): a write beyond it fails with "File too large" where a
// full disk fails with "No space left on device"; both take the same path.

#include "hardening_util.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hardening6_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using session_e2e::TempDir;

using hardening_e2e::error_reply;
using hardening_e2e::file_text;
using hardening_e2e::FileSizeLimit;
using hardening_e2e::is_ok;
using hardening_e2e::ok_empty;

/** What the server's process inherits while it starts: its working folder, optionally a
 * file as its standard error and a limit on the size of the files it writes. All three
 * are the test's own again once the server runs. */
struct Start
{
    std::string folder;
    std::string standard_error;  ///< empty: the test's own
    rlim_t file_size_limit = RLIM_INFINITY;
};

/** A server started as `start` says, greeted, with a model loaded. */
struct Server
{
    Server(const Start& start, const std::string& model_folder, const std::string& model)
    {
        const std::filesystem::path old = std::filesystem::current_path();
        std::filesystem::current_path(start.folder);
        const int saved_error = ::dup(2);
        if (!start.standard_error.empty()) {
            const int file = ::open(start.standard_error.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            EXPECT_GE(file, 0);
            ::dup2(file, 2);
            ::close(file);
        }
        {
            const FileSizeLimit limit(start.file_size_limit);
            EXPECT_TRUE(limit.inForce());
            client = std::make_unique<Client>();
        }
        ::dup2(saved_error, 2);
        ::close(saved_error);
        std::filesystem::current_path(old);

        c().limit = std::chrono::seconds(60);
        EXPECT_EQ(c().greeting(), "json");
        const std::string loaded =
            c().ask(string_request("newXMLSystem3", session_e2e::folder_model(model_folder, model)));
        EXPECT_TRUE(is_ok(loaded)) << loaded;
    }
    Client& c() { return *client; }
    std::string options(const std::string& text) { return c().ask(string_request("setOptions", text)); }
    std::string check(const std::string& query) { return c().ask(string_request("modelCheck", query)); }
    std::unique_ptr<Client> client;
};

// ---- sampling.log ------------------------------------------------------------------------

// A name sampling.log in the server's folder that is a link (to the server's own output, to
// another file, to a device) or a FIFO without a reader is refused before a run: the rows
// went into the reply stream, the other file was overwritten, the FIFO hung the server. What
// the name leads to is left as it was, the next request is answered as usual, and once the
// name is a plain file again the same check writes its 11 rows (x = t at 0, 1, ..., 10).
TEST(SamplingLogFile, LinksAndFifosAreRefused)
{
    TempDir dir("hardening6");
    const std::string log = dir.file("sampling.log");
    const std::string other = dir.file("other.txt");
    enum Kind { to_stdout, to_file, to_device, fifo, folder };
    const struct
    {
        Kind kind;
        const char* why;
    } cases[] = {
        {to_stdout, "a symbolic link"},
        {to_file, "a symbolic link"},
        {to_device, "a symbolic link"},
        {fifo, "not a regular file"},
        {folder, "not a regular file"},
    };
    Server s({dir.path, "", RLIM_INFINITY}, "smc", "uniform_window.xml");
    EXPECT_EQ(s.options("--seed 1 --sampling-time 1"), ok_empty);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::ofstream(other) << "kept";
        switch (c.kind) {
        case to_stdout: ASSERT_EQ(::symlink("/proc/self/fd/1", log.c_str()), 0); break;
        case to_file: ASSERT_EQ(::symlink(other.c_str(), log.c_str()), 0); break;
        case to_device: ASSERT_EQ(::symlink("/dev/null", log.c_str()), 0); break;
        case fifo: ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); break;
        case folder: std::filesystem::create_directory(log); break;
        }
        EXPECT_EQ(s.check("simulate [<=10; 1] {P.x}"),
                  error_reply(std::string("Failed to write to sampling.log: ") + c.why));
        EXPECT_EQ(file_text(other), "kept");
        EXPECT_EQ(s.c().ask(string_request("getVersion", "")).rfind("{\"res\":\"ok\",\"info\":\"VELTRA", 0), 0u);
        std::filesystem::remove(log);
    }
    const std::string reply = s.check("simulate [<=10; 1] {P.x}");
    EXPECT_TRUE(is_ok(reply)) << reply.substr(0, 200);
    std::ifstream rows(log);
    std::string line;
    int count = 0;
    while (std::getline(rows, line)) {
        EXPECT_EQ(std::stod(line), count) << line;
        ++count;
    }
    EXPECT_EQ(count, 11);
    EXPECT_EQ(s.c().finish(), 0);
}

// A run of bound 100 with a step of 1e-4 writes the row at 0 and then the steps: the sum
// of the steps passes 100 after 999999 of them (it reaches 100.0000000022, as adding 1e-4
// in doubles gives), so exactly 1000000 rows, the most a run may write: accepted. A step a
// little smaller is refused.
TEST(SamplingLogFile, AMillionRowsPerRunAreAccepted)
{
    TempDir dir("hardening6");
    Server s({dir.path, "", RLIM_INFINITY}, "smc", "uniform_window.xml");
    EXPECT_EQ(s.options("--seed 1 --sampling-time 1e-4"), ok_empty);
    const std::string reply = s.check("simulate [<=100; 1] {P.x}");
    EXPECT_TRUE(is_ok(reply)) << reply.substr(0, 200);
    std::ifstream rows(dir.file("sampling.log"));
    std::string line;
    size_t count = 0;
    while (std::getline(rows, line))
        ++count;
    EXPECT_EQ(count, 1000000u);
    EXPECT_EQ(s.options("--seed 1 --sampling-time 9.9999e-5"), ok_empty);
    EXPECT_EQ(s.check("simulate [<=100; 1] {P.x}"),
              error_reply("The sampling time 9.9999e-05 is too small for the bound 100: a run writes at most "
                          "1000000 rows to sampling.log"));
    EXPECT_EQ(s.c().finish(), 0);
}

// ---- full disks ----------------------------------------------------------------------------

// The server may write no file beyond 1000 bytes. sampling.log (about 12 bytes a row, 10001
// rows) and a probability log of 2000 runs (one byte each) cannot be written to their ends:
// each check answers the write's error and leaves no log behind (there was none before), the
// session goes on, and a check that writes little still answers.
TEST(FullDisk, LogsThatCannotBeWrittenAreReported)
{
    TempDir dir("hardening6");
    const std::string outcomes = dir.file("outcomes.log");
    Server s({dir.path, "", 1000}, "smc", "fixed_time.xml");
    EXPECT_EQ(s.options("--seed 1 --sampling-time 0.01"), ok_empty);
    EXPECT_EQ(s.check("simulate [<=100; 3] {P.x}"), error_reply("Failed to write to sampling.log: File too large"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sampling.log")));

    EXPECT_EQ(s.options("--seed 1 --probability-log " + outcomes), ok_empty);
    EXPECT_EQ(s.check("Pr[<=5; 2000](<> P.Done)"),
              error_reply("Failed to write to file \"" + outcomes + "\": File too large"));
    EXPECT_FALSE(std::filesystem::exists(outcomes));

    // 72 runs fit: the answer, and the log holds them.
    const std::string reply = s.check("Pr[<=5](<> P.Done)");
    EXPECT_NE(reply.find("(72/72 runs)"), std::string::npos) << reply;
    EXPECT_EQ(file_text(outcomes), std::string(72, '1'));
    EXPECT_EQ(s.c().finish(), 0);
}

// ---- the standard streams ------------------------------------------------------------------

// A server whose standard error is a regular file refuses that file as its probability log
// (the outcomes and the echo would be mixed into it), and leaves it as it was; a check
// without a log still answers.
TEST(StandardStreams, StandardErrorAsARegularFileIsRefusedAsTheProbabilityLog)
{
    TempDir dir("hardening6");
    const std::string errors = dir.file("errors.txt");
    std::ofstream(errors) << "before\n";
    Server s({dir.path, errors, RLIM_INFINITY}, "smc", "fixed_time.xml");
    EXPECT_EQ(s.options("--seed 1 --probability-log " + errors), ok_empty);
    EXPECT_EQ(s.check("Pr[<=5](<> P.Done)"),
              error_reply("Failed to write to file \"" + errors +
                          "\": the server's own standard input, output or error"));
    EXPECT_EQ(s.options("--seed 1"), ok_empty);
    const std::string reply = s.check("Pr[<=5](<> P.Done)");
    EXPECT_NE(reply.find("(72/72 runs)"), std::string::npos) << reply;
    EXPECT_EQ(s.c().finish(), 0);
    EXPECT_EQ(file_text(errors).rfind("before\n", 0), 0u);
    EXPECT_EQ(file_text(errors).find("1111"), std::string::npos);
}

// ---- interrupt -----------------------------------------------------------------------------

// An estimate of a hundred million runs stopped while it runs (at its second report) still
// sends its closing report and waits for the answer before its reply, as docs/server-protocol.md shows: a
// request sent at once is read as that answer and refused in place of the reply; the next
// request is served.
TEST(InterruptedCheck, AStoppedCheckSendsItsClosingReportBeforeItsReply)
{
    TempDir dir("hardening6");
    Server s({dir.path, "", RLIM_INFINITY}, "smc", "fixed_time.xml");
    Client& c = s.c();
    ASSERT_TRUE(is_ok(c.ask(string_request("getSystemInfo", ""))));
    c.send(string_request("modelCheck", "Pr[<=5; 100000000](<> P.Done)"));
    EXPECT_TRUE(Client::is_progress(c.read_value()));
    c.send(string_request("continue", ""));
    EXPECT_TRUE(Client::is_progress(c.read_value()));
    c.send(string_request("interrupt", ""));
    EXPECT_TRUE(Client::is_progress(c.read_value())) << "the closing report";
    c.send(string_request("getVersion", ""));
    EXPECT_EQ(c.read_value(), error_reply("getVersion"));
    EXPECT_EQ(c.ask(string_request("getVersion", "")).rfind("{\"res\":\"ok\",\"info\":\"VELTRA", 0), 0u);
    EXPECT_EQ(c.finish(), 0);
}

// ---- texts -----------------------------------------------------------------------------------

// A constant beyond 32 bits is refused at the operation that leaves the range ("$Overflow",
// the key of a literal beyond 32 bits), not wrapped to another value.
TEST(ReplyTexts, ConstantsBeyondThirtyTwoBitsAreRefusedWhereTheyOverflow)
{
    struct Case
    {
        const char* model;
        const char* position;  ///< "begln":..,"begcol":..,"endln":..,"endcol":..
    };
    const Case cases[] = {
        {"overflow_sum.xml", "\"begln\":2,\"begcol\":15,\"endln\":2,\"endcol\":29"},
        {"overflow_division.xml", "\"begln\":3,\"begcol\":15,\"endln\":3,\"endcol\":21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Client client;
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", session_e2e::model_text(c.model))),
                  std::string("{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"/nta/declaration\",") + c.position +
                      ",\"msg\":\"$Overflow\",\"ctx\":\"\"}],\"warnings\":[]}}\n");
        EXPECT_EQ(client.finish(), 0);
    }
}

// Integer results print in full: 2147483647 was shown as 2.14748e+09.
TEST(ReplyTexts, IntegersPrintInFull)
{
    TempDir dir("hardening6");
    Server s({dir.path, "", RLIM_INFINITY}, "server", "full_integers.xml");
    const struct
    {
        const char* query;
        const char* result;
    } cases[] = {
        {"sup: big", "2147483647"},
        {"sup: low", "-2147483648"},
        {"inf: lowest", "-2147483648"},
        {"sup: n", "1999999999"},
        {"inf: n", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(s.check(c.query), std::string("{\"res\":\"ok\",\"info\":{\"status\":\"T\",\"message\":\"\",\"result\":\"") +
                                        c.result + "\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n");
    }
    EXPECT_EQ(s.c().finish(), 0);
}

// A failure met while a query is compiled (its constant part is computed then) points at
// the operation in the query, as the same failure in a run does; it answered line 0,
// column 1 to line 4294967295, column 0, the place of an error without one.
TEST(ReplyTexts, AFailureWhileAQueryIsCompiledPointsIntoIt)
{
    TempDir dir("hardening6");
    Server s({dir.path, "", RLIM_INFINITY}, "server", "full_integers.xml");
    const struct
    {
        const char* query;
        const char* error;
    } cases[] = {
        {"simulate [<=10; 1] {1.0/0}",
         "\"begln\":1,\"begcol\":21,\"endln\":1,\"endcol\":26,\"msg\":\"Division by zero\",\"ctx\":\"1.0/0\""},
        {"simulate [<=10; 1] {n, sqrt(-1.0)}",
         "\"begln\":1,\"begcol\":24,\"endln\":1,\"endcol\":34,\"msg\":\"Sqrt of negative number\",\"ctx\":"
         "\"sqrt(-1.0)\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(s.check(c.query), std::string("{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",") +
                                        c.error + "},\"stat\":false,\"trace\":null}}\n");
    }
    EXPECT_EQ(s.c().finish(), 0);
}

// A request after a UTF-8 byte-order mark is read as the request; a byte above 127 where a
// request should start is named as \xHH, so that the reply stays UTF-8.
TEST(ReplyTexts, AByteOrderMarkBeforeARequestIsPassedOver)
{
    Client c;
    EXPECT_EQ(c.greeting(), "json");
    const std::string version = c.ask(string_request("getVersion", ""));
    ASSERT_TRUE(is_ok(version)) << version;
    EXPECT_EQ(c.ask("\xEF\xBB\xBF" + string_request("getVersion", "")), version);
    c.send("\xC3\xA9" + string_request("getVersion", ""));
    EXPECT_EQ(c.reply(), error_reply("Expected '{', found '\\xC3'."));
    EXPECT_EQ(c.reply(), error_reply("Expected '{', found '\\xA9'."));
    EXPECT_EQ(c.reply(), version);
    EXPECT_EQ(c.finish(), 0);
}

// The error of a malformed document has no path: it carries its own (empty) context, not a
// placeholder text.
TEST(ReplyTexts, AMalformedDocumentsErrorCarriesItsContext)
{
    Client c;
    EXPECT_EQ(c.greeting(), "json");
    EXPECT_EQ(c.ask(string_request("newXMLSystem3", "<nta><declaration>int x;</nta>")),
              "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"\",\"begln\":1,\"begcol\":31,\"endln\":1,"
              "\"endcol\":32,\"msg\":\"Malformed XML: Opening and ending tag mismatch: declaration line 1 and "
              "nta\",\"ctx\":\"\"}],\"warnings\":[]}}\n");
    EXPECT_EQ(c.finish(), 0);
}

} // namespace hardening6_e2e
