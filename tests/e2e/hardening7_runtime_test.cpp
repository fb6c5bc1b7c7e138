// Memory, signals and output files while checks run, through the real server:
//   - a zone larger than the memory budget (a model of 20000 clocks: every zone about
//     1.6 GB) stops the check with the budget's error before it is made, and the server
//     stays within the budget; a model whose zones fit answers;
//   - the kept runs of a simulation are held to the budget in force (VELTRA_CHECK_MEMORY_MB),
//     not to half of the machine's memory: the refusal names that budget;
//   - an interrupted simulation whose runs fill the budget answers within the budget, at once
//     (no second of reply writing after the interrupt);
//   - a server started with the file-size signal at its default, under a file-size limit, is
//     not killed by a log that passes the limit: it answers the write's error;
//   - a file with more than one name (a hard link) at a name the server writes by itself is
//     refused, and the other name's file keeps its text;
//   - while a long reply is written, progress is reported at most once a second.
// Models: tests/models/server/many_clocks.xml, tests/models/server/fischer_runs.xml,
// tests/models/smc/uniform_window.xml (one clock x, never reset: P leaves A between 2 and 4);
// what they answer is derived in the files.
// Memory is measured as the server's peak resident size against the budget; no times are
// measured: the pace of reports is read from the reports' own timestamps.

#include "hardening_util.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace hardening7_runtime_e2e
{
using hardening_e2e::error_reply;
using hardening_e2e::file_text;
using hardening_e2e::FileSizeLimit;
using hardening_e2e::is_ok;
using hardening_e2e::ok_empty;
using hardening_e2e::start_server;
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::string_request;
using session_e2e::TempDir;

/** The sanitizer's quarantine would keep freed memory resident: the peaks would not show
 * what the server holds. */
const std::string no_quarantine =
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0";

/** Loads the model; the reply must be a load without errors. */
void load(Client& c, const std::string& xml)
{
    const std::string loaded = c.ask(string_request("newXMLSystem3", xml));
    ASSERT_TRUE(is_ok(loaded)) << loaded.substr(0, 300);
}

std::string many_clocks(int clocks)
{
    std::string xml = folder_model("server", "many_clocks.xml");
    const std::string declared = "const int N = 20000;";
    xml.replace(xml.find(declared), declared.size(), "const int N = " + std::to_string(clocks) + ";");
    return xml;
}

const std::regex check_memory_error(
    R"(\{"#error":"The check needs more memory than it may use: it took about (\d+) MB, a check may use (\d+) MB"\})");

// ---- zones larger than the budget --------------------------------------------------------------

// A zone of 20001 dimensions takes about 1.6 GB: the check passed 2 GB at once under a budget
// of 300 MB (the budget was only looked at between steps of the search). Now the zone is
// refused before it is made: the budget's error, naming more than the budget, and the server
// grows by far less than the budget. The same for 6000 clocks (144 MB a zone) under 100 MB.
// Asked again, the same answer, and the server is still within one budget of where it began.
// Zones of 600 clocks (1.4 MB each, asked for the same way) fit: E<> P.B holds.
TEST(ZoneBudget, AZoneLargerThanTheBudgetStopsTheCheckBeforeItIsMade)
{
    const struct
    {
        int clocks;
        long budget_mb;
    } cases[] = {
        {20000, 300},
        {6000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clocks);
        auto server = start_server({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(c.budget_mb), no_quarantine});
        load(*server, many_clocks(c.clocks));
        const long before_kb = server->rss_kb();
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string reply = server->ask(string_request("modelCheck", "E<> P.B"));
            std::smatch m;
            ASSERT_TRUE(std::regex_match(reply, m, check_memory_error)) << reply.substr(0, 300);
            EXPECT_GT(std::stol(m[1]), c.budget_mb) << reply;
            EXPECT_EQ(std::stol(m[2]), c.budget_mb) << reply;
        }
        const long grown_mb = (server->peak_rss_kb() - before_kb) / 1024;
        EXPECT_LT(grown_mb, c.budget_mb) << "the server grew by " << grown_mb << " MB";
        EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
        EXPECT_EQ(server->finish(), 0);
    }
    auto server = start_server({"VELTRA_CHECK_MEMORY_MB=100", no_quarantine});
    load(*server, many_clocks(600));
    const std::string reply = server->ask(string_request("modelCheck", "E<> P.B"));
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(server->finish(), 0);
}

// ---- kept runs of simulations ----------------------------------------------------------------

const std::regex kept_runs_error(
    R"(\{"#error":"Too many runs to keep: they need about (\d+) MB, a check may use (\d+) MB"\})");

// 100000 runs of bound 10000 keep far more than a few hundred megabytes: the forecast of the
// kept runs refuses the check, naming the budget in force (it named half of the machine's
// memory whatever the budget was: "a check may use 12051 MB").
TEST(KeptRunsBudget, TheForecastComparesWithTheBudgetInForce)
{
    for (const long budget_mb : {100L, 300L}) {
        SCOPED_TRACE(budget_mb);
        auto server = start_server({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb), no_quarantine});
        EXPECT_EQ(server->ask(string_request("setOptions", "--seed 7")), ok_empty);
        load(*server, folder_model("server", "fischer_runs.xml"));
        const std::string reply = server->ask(string_request("modelCheck", "simulate [<=10000; 100000] {id, P(1).x}"));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(reply, m, kept_runs_error)) << reply.substr(0, 300);
        EXPECT_GT(std::stol(m[1]), budget_mb) << reply;
        EXPECT_EQ(std::stol(m[2]), budget_mb) << reply;
        EXPECT_EQ(server->finish(), 0);
    }
}

/** What a check ending in an interruption sent: the reply and the progress reports that came
 * after the interruption was answered. */
struct Interrupted
{
    std::string reply;
    int reports_after = 0;
    bool interrupted = false;
};

/** Asks the query and answers its n-th progress report with "interrupt", every other one with
 * "continue". */
Interrupted ask_interrupting(Client& c, const std::string& query, int n)
{
    Interrupted out;
    c.send(string_request("modelCheck", query));
    for (int seen = 0;;) {
        std::string v = c.read_value();
        if (!Client::is_progress(v)) {
            out.reply = v;
            return out;
        }
        if (out.interrupted)
            ++out.reports_after;
        if (++seen == n) {
            out.interrupted = true;
            c.send("{\"cmd\":\"interrupt\",\"args\":\"\"}");
        } else {
            c.send("{\"cmd\":\"continue\",\"args\":\"\"}");
        }
    }
}

// 300 runs of bound 100000 interrupted after about 8 s: the reply held 151 MB of runs and came
// 31 s after the interruption, the server at 306 MB under a budget of 100 MB. The kept runs
// are held to the budget whatever ends the check, counted as the forecast counts them (each
// point with its text twice, as the reply's buffer grows by doubling): under a budget of 10 MB
// (a run keeps several megabytes; two runs pass it) the reply (the runs kept up to the
// interruption, status "I", or the refusal of runs the budget cannot hold, or the budget's
// stop of the check) is at most half the budget, the server grows by little, and the reply
// follows the interruption at once: after the check's closing report no report of a reply
// written for a second or more comes.
TEST(KeptRunsBudget, AnInterruptedSimulationAnswersWithinTheBudgetAtOnce)
{
    constexpr long budget_mb = 10;
    auto server = start_server({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb), no_quarantine});
    EXPECT_EQ(server->ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    EXPECT_EQ(server->ask(string_request("setOptions", "--seed 7")), ok_empty);
    load(*server, folder_model("server", "fischer_runs.xml"));
    const long before_kb = server->rss_kb();
    const Interrupted out = ask_interrupting(*server, "simulate [<=100000; 300] {id, P(1).x}", 8);
    const bool runs = is_ok(out.reply) && out.reply.find("\"status\":\"I\"") != std::string::npos;
    EXPECT_TRUE(runs || std::regex_match(out.reply, kept_runs_error) || std::regex_match(out.reply, check_memory_error))
        << out.reply.substr(0, 300);
    EXPECT_LE(out.reply.size() * 2, static_cast<std::size_t>(budget_mb) << 20);
    if (out.interrupted) {
        EXPECT_LE(out.reports_after, 1) << out.reply.size() << " bytes of reply";
    }
    const long grown_mb = (server->peak_rss_kb() - before_kb) / 1024;
    EXPECT_LT(grown_mb, 2 * budget_mb) << "the server grew by " << grown_mb << " MB";
    EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
    EXPECT_EQ(server->finish(), 0);
}

// ---- the file-size signal ------------------------------------------------------------------------

// Under a file-size limit of 1000 bytes with SIGXFSZ at its default, the server was killed
// (status 153) when sampling.log (about 12 bytes a row, 10001 rows a run) or the tail log (a
// line per run: 100 runs pass 1000 bytes) passed the limit. It answers the write's error (and
// leaves no short log behind) and goes on, and ends with status 0.
TEST(FileSizeSignal, ALogPastTheLimitIsAnErrorNotTheEnd)
{
    const struct
    {
        const char* name;
        std::vector<std::string> env;
        const char* options;
        const char* query;
        const char* file;
    } cases[] = {
        {"sampling.log", {}, "--seed 1 --sampling-time 0.01", "simulate [<=100; 3] {P.x}", "sampling.log"},
        {"the tail log", {"VELTRA_DUMP_STATE=1"}, "--seed 1", "simulate [<=100; 200] {P.x}", "simulation_tail.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("hardening7");
        auto server = start_server(c.env, dir.path, 1000);
        load(*server, folder_model("smc", "uniform_window.xml"));
        EXPECT_EQ(server->ask(string_request("setOptions", c.options)), ok_empty);
        EXPECT_EQ(server->ask(string_request("modelCheck", c.query)),
                  error_reply(std::string("Failed to write to ") + c.file + ": File too large"));
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.file)));
        EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
        EXPECT_EQ(server->finish(), 0);
    }
}

// ---- hard links ------------------------------------------------------------------------------------

// sampling.log and the tail log made hard links to another file of the folder: the other file
// was emptied and took the rows. Both are refused like a symbolic link, the other file keeps
// its text, and once the name is removed the same check writes its file.
TEST(HardLinks, AFileWithAnotherNameIsRefusedAtTheServersOwnNames)
{
    const struct
    {
        const char* name;
        std::vector<std::string> env;
        const char* options;
        const char* file;
    } cases[] = {
        {"sampling.log", {}, "--seed 1 --sampling-time 1", "sampling.log"},
        {"the tail log", {"VELTRA_DUMP_STATE=1"}, "--seed 1", "simulation_tail.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("hardening7");
        const std::string other = dir.file("notes.txt");
        std::ofstream(other) << "kept";
        ASSERT_EQ(::link(other.c_str(), dir.file(c.file).c_str()), 0);
        auto server = start_server(c.env, dir.path);
        load(*server, folder_model("smc", "uniform_window.xml"));
        EXPECT_EQ(server->ask(string_request("setOptions", c.options)), ok_empty);
        EXPECT_EQ(server->ask(string_request("modelCheck", "simulate [<=10; 1] {P.x}")),
                  error_reply(std::string("Failed to write to ") + c.file +
                              ": a file with more than one name (a hard link)"));
        EXPECT_EQ(file_text(other), "kept");
        std::filesystem::remove(dir.file(c.file));
        const std::string reply = server->ask(string_request("modelCheck", "simulate [<=10; 1] {P.x}"));
        EXPECT_TRUE(is_ok(reply)) << reply.substr(0, 200);
        EXPECT_FALSE(file_text(dir.file(c.file)).empty());
        EXPECT_EQ(file_text(other), "kept");
        EXPECT_EQ(server->finish(), 0);
    }
}

// ---- progress while a long reply is written ----------------------------------------------------------

/** The "timestamp" of a progress report (ms since the epoch). */
long long timestamp_of(const std::string& report)
{
    const std::string key = "\"timestamp\":";
    const std::size_t at = report.find(key);
    return at == std::string::npos ? -1 : std::stoll(report.substr(at + key.size()));
}

// 100000 runs of bound 100, each kept with its points of x, make a reply of about 17 MB,
// written between calls of the progress pulse (one every 32768 numbers). Reports during the
// check come a second apart, and so must those while the reply is written: without that
// throttle every pulse reported (14 reports instead of 2). The reports' timestamps are the
// server's clock (in whole milliseconds, the first tick's second counted from just before the
// opening report: 900 ms leaves room for both): two reports closer than that may come only
// once, where the check's closing report follows its last one.
TEST(ReplyProgress, ALongReplyIsReportedAtMostOnceASecond)
{
    auto server = start_server({});
    EXPECT_EQ(server->ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    EXPECT_EQ(server->ask(string_request("setOptions", "--seed 3")), ok_empty);
    load(*server, folder_model("smc", "uniform_window.xml"));
    server->send(string_request("modelCheck", "simulate [<=100; 100000] {P.x}"));
    std::vector<long long> stamps;
    std::string reply;
    for (;;) {
        std::string v = server->read_value();
        if (!Client::is_progress(v)) {
            reply = v;
            break;
        }
        stamps.push_back(timestamp_of(v));
        server->send("{\"cmd\":\"continue\",\"args\":\"\"}");
    }
    ASSERT_TRUE(is_ok(reply)) << reply.substr(0, 300);
    EXPECT_GT(reply.size(), std::size_t{10} << 20);
    ASSERT_GE(stamps.size(), 2u);
    int close = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i] - stamps[i - 1] < 900)
            ++close;
    EXPECT_LE(close, 1) << stamps.size() << " reports";
    EXPECT_EQ(server->finish(), 0);
}

}  // namespace hardening7_runtime_e2e
