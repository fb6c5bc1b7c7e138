// Long checks through the real server: a learning whose runs never end, a large game and a
// chart query over a large model report progress while they run, answer "interrupt" with
// status "I", and leave the server answering the next query; a learning that outgrows the
// memory a check may use stops with an error reply instead of exhausting the host, and so
// does every kind of check while no progress is reported.
//
// Every case interrupts at the first report that comes while the check runs, so each test
// takes a second or two whatever the build (no timing is asserted).

#include "game_replies.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::string_request;
using session_e2e::games::status_of;

const std::string go_on = "{\"cmd\":\"continue\",\"args\":\"\"}";
const std::string stop = "{\"cmd\":\"interrupt\",\"args\":\"\"}";

void load(Client& c, const std::string& folder, const std::string& name)
{
    ASSERT_EQ(c.greeting(), "json");
    const std::string loaded = c.ask(string_request("newXMLSystem3", folder_model(folder, name)));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
    // The session reports progress from here on.
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
}

// Sends the query, lets the opening report pass, interrupts at the next one (the check is
// running then) and answers every later report; answers the reply and counts the reports.
std::string interrupt_while_running(Client& c, const std::string& query, int& reports)
{
    c.send(string_request("modelCheck", query));
    reports = 0;
    for (;;) {
        const std::string v = c.read_value();
        if (!Client::is_progress(v))
            return v;
        ++reports;
        c.send(reports == 2 ? stop : go_on);
    }
}

struct LongCheck
{
    const char* name;
    const char* folder;
    const char* model;
    const char* options;
    const char* query;
    const char* next;  // a small query the session answers "T" afterwards
};

// Each check would run for minutes (the learning for ever): the reply can only come from
// the interruption. Before, the learning's records and the game's federations grew
// between reports for seconds, so the interruption was read late or never.
TEST(LongChecks, ProgressComesAndAnInterruptEndsTheCheck)
{
    const LongCheck cases[] = {
        {"learning", "learning", "long_horizon.xml", "", "strategy S = minE(c) [<=100000000] : <> P.Goal",
         "E<> P.Start"},
        {"learning_until", "learning", "long_horizon.xml", "",
         "strategy S = control[<=100000000]: A[ P.Start U P.Goal ]", "E<> P.Start"},
        {"game", "games", "copies.xml", "", "control: A<> C(0).B", "E<> C(0).M"},
        {"time_optimal_game", "games", "copies.xml", "", "control_t*: A<> C(0).B", "E<> C(0).M"},
        {"chart", "scenarios", "long.xml", "", "sat: CD", "E<> S.B"},
    };
    for (const LongCheck& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        load(c, k.folder, k.model);
        if (*k.options != '\0') {
            ASSERT_EQ(c.ask(string_request("setOptions", k.options)).rfind("{\"res\":\"ok\"", 0), 0u);
        }
        int reports = 0;
        const std::string reply = interrupt_while_running(c, k.query, reports);
        EXPECT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
        EXPECT_EQ(status_of(reply), "I") << reply;
        // The opening report and at least one while the check ran (the interrupted one).
        EXPECT_GE(reports, 2);
        // The session goes on: the next query is checked and answered.
        EXPECT_EQ(status_of(c.ask(string_request("modelCheck", k.next))), "T");
        EXPECT_EQ(c.finish(), 0);
    }
}

// With a budget of a few megabytes (VELTRA_CHECK_MEMORY_MB) the learning whose runs never
// end outgrows it within a second or two: the check stops with an error reply that names
// the budget, instead of growing until the host has no memory left. The memory goes back
// and the next query is answered.
TEST(LongChecks, ALearningOverItsMemoryBudgetStopsWithAnError)
{
    Client c({"VELTRA_CHECK_MEMORY_MB=24"});
    load(c, "learning", "long_horizon.xml");
    const std::string reply = c.ask(string_request("modelCheck", "strategy S = minE(c) [<=100000000] : <> P.Goal"));
    EXPECT_TRUE(std::regex_match(
        reply, std::regex(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                          R"(a check may use 24 MB"\})")))
        << reply;
    EXPECT_EQ(status_of(c.ask(string_request("modelCheck", "E<> P.Start"))), "T");
    // Nothing was stored under the name.
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), "{\"res\":\"ok\",\"info\":[]}\n");
    EXPECT_EQ(c.finish(), 0);
}

// The budget holds whether or not progress is reported: with reports off (no "getSystemInfo")
// each kind of check that would run for minutes, growing, stops with the budget's error, and
// the session answers the next query. Once the learning, the games, the liveness checks and
// the statistical ones ran on without a limit while reports were off (a learning past 1 GB
// under a budget of 300 MB). forced_counters.xml: three counters to 150 that must step, whose
// whole zone graph the searches and the liveness check go through.
TEST(LongChecks, ChecksOverTheirMemoryBudgetStopWithoutProgressReports)
{
    const struct
    {
        const char* folder;
        const char* model;
        std::vector<std::string> queries;  // one of each kind, checked one after the other
        const char* next;                  // a small query the session answers "T" afterwards
    } cases[] = {
        {"learning", "long_horizon.xml", {"strategy S = minE(c) [<=100000000] : <> P.Goal"}, "E<> P.Start"},
        {"games", "copies.xml", {"control: A<> C(0).B", "control_t*: A<> C(0).B"}, "E<> C(0).M"},
        {"server",
         "forced_counters.xml",
         {"E<> C(0).v > 150", "A<> C(0).Done", "simulate [<=1000; 100000] {C(0).v, C(1).v, C(2).v}"},
         "E<> C(0).v == 1"},
        {"scenarios", "long.xml", {"sat: CD"}, "E<> S.B"},
    };
    for (const auto& k : cases) {
        Client c({"VELTRA_CHECK_MEMORY_MB=4"});
        ASSERT_EQ(c.greeting(), "json");
        const std::string loaded = c.ask(string_request("newXMLSystem3", folder_model(k.folder, k.model)));
        ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
        for (const std::string& query : k.queries) {
            SCOPED_TRACE(query);
            const std::string reply = c.ask(string_request("modelCheck", query));
            // The runs a simulation keeps are held to the same budget before they are made: the
            // 100000 kept runs, at least 82 MB, are refused naming it.
            EXPECT_TRUE(std::regex_match(
                            reply, std::regex(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                                              R"(a check may use 4 MB"\})")) ||
                        (query.rfind("simulate", 0) == 0 &&
                         std::regex_match(reply, std::regex(R"(\{"#error":"Too many runs to keep: they need about \d+ MB, )"
                                                            R"(a check may use 4 MB"\})"))))
                << reply;
        }
        EXPECT_EQ(status_of(c.ask(string_request("modelCheck", k.next))), "T");
        // No report came: the session reports only once asked for its figures.
        EXPECT_EQ(c.progress_reports, 0);
        EXPECT_EQ(c.finish(), 0);
    }
}
}  // namespace
