// Logs, planned counts and error positions through the real server:
//   - a log whose write fails (the server may write no file beyond 1000 bytes) is reported,
//     and the log an earlier check left under that name stays as it was: sampling.log, the
//     tail log and the probability log; nothing is left beside it, and a check whose log
//     fits replaces the earlier log;
//   - a run count that no integer holds (an MITL query under a tiny --epsilon asks for
//     ln(2/alpha)/(2 epsilon^2) runs: 1.8e20 at 1e-10) is refused naming the options, never
//     answered from 0 runs; so is a comparison drawn at more points than a histogram may have
//     buckets (--histogram-bar-width 1e-300 over the bound 5);
//   - an error without a position is written with none (the four numbers 0), never as
//     line 0 to line 4294967295: the histogram's refusal, a clock of the value horizon that
//     overflows;
//   - an MITL window whose lower bound passes its upper bound is a query error at the window.
// Models: tests/models/smc/fixed_time.xml (every run reaches Done at time 2, n counts 1),
// tests/models/smc/uniform_window.xml (P leaves A at a time uniform on [2, 4]).

#include "hardening_util.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace logs_counts_positions_e2e
{
using hardening_e2e::error_reply;
using hardening_e2e::file_text;
using hardening_e2e::is_ok;
using hardening_e2e::ok_empty;
using hardening_e2e::start_server;
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::request;
using session_e2e::string_request;
using session_e2e::TempDir;

/** The names in a folder. */
std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

// ---- logs ------------------------------------------------------------------------------------------

// A log of 3,700 bytes from an earlier check, and a server that may write no file beyond 1000
// bytes: the log of 50 (or 200, or 2000) runs cannot be written to its end. The check answers
// the write's error, and the earlier log is still there, whole; the folder holds nothing else.
// A check whose log fits then replaces it (3 runs of sampling.log at a step of 10: 11 rows of
// about 6 bytes; 72 outcomes of the probability log).
TEST(KeptLogs, ALogThatCannotBeWrittenLeavesTheEarlierOne)
{
    const struct
    {
        const char* name;
        std::vector<std::string> env;
        const char* file;
        const char* options;  // the log's option (the probability log's path is added)
        const char* query;
        const char* error;  // the reply, with the file's path where the message names it
        const char* fitting_options;
        const char* fitting_query;
    } cases[] = {
        {"sampling.log", {}, "sampling.log", "--seed 7 --sampling-time 0.01", "simulate [<=100; 50] {P.x}",
         "Failed to write to sampling.log: File too large", "--seed 7 --sampling-time 10",
         "simulate [<=100; 3] {P.x}"},
        {"the tail log", {"VELTRA_DUMP_STATE=1"}, "simulation_tail.log", "--seed 7", "simulate [<=100; 200] {P.x}",
         "Failed to write to simulation_tail.log: File too large", "--seed 7", "simulate [<=100; 3] {P.x}"},
        {"the probability log", {}, "outcomes.log", "--seed 7 --probability-log ", "Pr[<=5; 2000](<> P.Done)",
         "Failed to write to file \"@\": File too large", "--seed 7 --probability-log ", "Pr[<=5](<> P.Done)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("logs_e2e");
        const std::string log = dir.file(c.file);
        const bool named = std::string(c.name) == "the probability log";
        const std::string earlier(3700, 'e');
        std::ofstream(log) << earlier;
        auto server = start_server(c.env, dir.path, 1000);
        ASSERT_TRUE(is_ok(server->ask(string_request("newXMLSystem3", folder_model("smc", "fixed_time.xml")))));
        EXPECT_EQ(server->ask(string_request("setOptions", std::string(c.options) + (named ? log : ""))), ok_empty);
        std::string error = c.error;
        if (const size_t at = error.find('@'); at != std::string::npos)
            error.replace(at, 1, log);
        EXPECT_EQ(server->ask(string_request("modelCheck", c.query)), error_reply(error));
        EXPECT_EQ(file_text(log), earlier);
        EXPECT_EQ(names_in(dir.path), std::set<std::string>{c.file});

        EXPECT_EQ(server->ask(string_request("setOptions", std::string(c.fitting_options) + (named ? log : ""))),
                  ok_empty);
        const std::string reply = server->ask(string_request("modelCheck", c.fitting_query));
        EXPECT_TRUE(is_ok(reply)) << reply.substr(0, 300);
        const std::string written = file_text(log);
        EXPECT_FALSE(written.empty());
        EXPECT_LT(written.size(), 1000u);
        EXPECT_EQ(written.find('e'), std::string::npos) << written.substr(0, 100);
        if (named) {
            EXPECT_EQ(written, std::string(72, '1'));
        }
        EXPECT_EQ(names_in(dir.path), std::set<std::string>{c.file});
        EXPECT_EQ(server->finish(), 0);
    }
}

// ---- planned counts --------------------------------------------------------------------------------

// Pr(<>[0,5] (P.Done)) plans ln(2/alpha)/(2 epsilon^2) runs: at alpha 0.05, 1.84e18 at epsilon
// 1e-9 (a count that fits), 1.8e20 at 1e-10, 2.05e19 at 3e-10 and far more at 1e-99 (past
// 2^64 = 1.8447e19). Those past 2^64 are refused naming the options, at once; before, they
// answered T "(0 runs)". At the default epsilon 0.05 the query answers from 738 runs.
TEST(PlannedCounts, AnMitlRunCountPastEveryIntegerIsRefused)
{
    TempDir dir("counts_e2e");
    auto server = start_server({}, dir.path);
    ASSERT_TRUE(is_ok(server->ask(string_request("newXMLSystem3", folder_model("smc", "fixed_time.xml")))));
    for (const char* epsilon : {"1e-10", "3e-10", "1e-99"}) {
        SCOPED_TRACE(epsilon);
        EXPECT_EQ(server->ask(string_request("setOptions", std::string("--seed 1 --epsilon ") + epsilon)), ok_empty);
        const std::string reply = server->ask(string_request("modelCheck", "Pr(<>[0,5] (P.Done))"));
        EXPECT_EQ(reply.rfind("{\"#error\":\"Too many runs for the MITL precision: --alpha 0.05 and --epsilon ", 0), 0u)
            << reply;
        EXPECT_NE(reply.find("raise --epsilon"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("(0 runs)"), std::string::npos) << reply;
    }
    EXPECT_EQ(server->ask(string_request("setOptions", "--seed 1")), ok_empty);
    const std::string reply = server->ask(string_request("modelCheck", "Pr(<>[0,5] (P.Done))"));
    EXPECT_NE(reply.find("(738 runs)"), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(server->finish(), 0);
}

// A comparison of two sides with the same bound is drawn at a point per bar width over the bound
// and one at 0: 5 / 1e-300 points is no integer at all, 5 / 1e-5 + 1 = 500001 points fit (at
// most 1048576), and 5 / 4e-6 + 1 = 1250001 do not. Refused in the histogram's words.
TEST(PlannedCounts, AComparisonDrawnAtTooManyPointsIsRefused)
{
    TempDir dir("counts_e2e");
    auto server = start_server({}, dir.path);
    ASSERT_TRUE(is_ok(server->ask(string_request("newXMLSystem3", folder_model("smc", "fixed_time.xml")))));
    const struct
    {
        const char* width;
        const char* refusal;  // null: answered
    } cases[] = {
        {"1e-300", "Too many histogram buckets (more than 2^64, at most 1048576)"},
        {"4e-6", "Too many histogram buckets (1250001, at most 1048576)"},
        {"1e-5", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(server->ask(string_request("setOptions", std::string("--seed 1 --histogram-bar-width ") + c.width)),
                  ok_empty);
        const std::string reply = server->ask(string_request("modelCheck", "Pr[<=5](<> P.Done) >= Pr[<=5](<> P.Done)"));
        if (c.refusal != nullptr) {
            EXPECT_NE(reply.find(c.refusal), std::string::npos) << reply.substr(0, 300);
        } else {
            EXPECT_TRUE(is_ok(reply)) << reply.substr(0, 300);
        }
    }
    EXPECT_EQ(server->finish(), 0);
}

// ---- positions -------------------------------------------------------------------------------------

const std::string no_position = "\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,";

/** One location, no invariant, a clock x that nothing resets. */
const char* const free_clock = "<nta><declaration>clock x;</declaration><template><name>P</name><location id=\"a\">"
                               "<name>A</name></location><init ref=\"a\"/></template><system>system P;</system></nta>";

// The histogram of 72 times spread over [2, 4] at a bar width of 1e-9 would have 2e9 buckets:
// refused, without a position (the query is not at fault, the option is). A clock of the value
// horizon whose value passes the largest double (x at 1.7e308, then 1e308 time units) is
// refused naming the clock, without a position either.
TEST(Positions, AnErrorWithoutAPlaceHasNoPosition)
{
    TempDir dir("positions_e2e");
    auto server = start_server({}, dir.path);
    ASSERT_TRUE(is_ok(server->ask(string_request("newXMLSystem3", folder_model("smc", "uniform_window.xml")))));
    EXPECT_EQ(server->ask(string_request("setOptions", "--seed 1 --histogram-bar-width 1e-9")), ok_empty);
    // The count is the sample's span (under 2) over 1e-9: some 1.9e9.
    const std::string histogram = server->ask(string_request("modelCheck", "Pr[<=5](<> P.Done)"));
    EXPECT_TRUE(std::regex_match(histogram,
                                 std::regex(R"re(\{"res":"ok","info":\{"status":"E","error":\{)re" + no_position +
                                            R"re("msg":"Too many histogram buckets \(1[89]\d{8}, at most 1048576\)",)re"
                                            R"re("ctx":""\},"stat":false,"trace":null\}\}\n)re")))
        << histogram;

    ASSERT_TRUE(is_ok(server->ask(string_request("newXMLSystem3", free_clock))));
    // The clocks: the zero clock, the time, x.
    const std::string state = "{\"locs\":[0],\"vars\":[],\"fpvars\":[],\"clocks\":[0.0,0.0,1.7e+308],"
                              "\"lim\":{\"max\":1.797693134862315708e+308,\"strict\":true}}";
    EXPECT_EQ(server->ask(request("concreteGetHorizon", "{\"state\":" + state + ",\"horizon\":1.0e+308}")),
              "{\"res\":\"error\",\"info\":{" + no_position +
                  "\"msg\":\"Overflow on observed variable: x\",\"ctx\":\"\"}}\n");
    EXPECT_EQ(server->finish(), 0);
}

// <>[5,1] holds no moment: a query error at the eventually (its range, with the parentheses
// around it: columns 3 to 20, and 23 to 38 for the nested always), at any depth; before, the
// query answered probability 0. [2,2] is a window of one moment and answers.
TEST(Positions, AnMitlWindowThatHoldsNoMomentIsRefusedAtTheWindow)
{
    TempDir dir("positions_e2e");
    auto server = start_server({}, dir.path);
    ASSERT_TRUE(is_ok(server->ask(string_request("newXMLSystem3", folder_model("smc", "fixed_time.xml")))));
    const struct
    {
        const char* query;
        int begcol, endcol;
        const char* window;
        const char* ctx;
    } cases[] = {
        {"Pr(<>[5,1] (P.Done))", 3, 21, "[5,1]", "(<>[5,1] (P.Done))"},
        {"Pr(<>[0,5] (P.Done && ([][3,2] P.Done)))", 23, 39, "[3,2]", "([][3,2] P.Done)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = server->ask(string_request("modelCheck", c.query));
        EXPECT_EQ(reply, std::string("{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,") +
                             "\"begcol\":" + std::to_string(c.begcol) + ",\"endln\":1,\"endcol\":" +
                             std::to_string(c.endcol) + ",\"msg\":\"The window " + c.window +
                             " holds no moment: its lower bound passes its upper bound\",\"ctx\":\"" + c.ctx +
                             "\"},\"stat\":false,\"trace\":null}}\n");
    }
    const std::string point = server->ask(string_request("modelCheck", "Pr(<>[2,2] (P.Done))"));
    EXPECT_NE(point.find("\"status\":\"T\""), std::string::npos) << point.substr(0, 300);
    EXPECT_EQ(server->finish(), 0);
}

}  // namespace logs_counts_positions_e2e
