// What a stopped check leaves behind, through the real server: checks sent back to back, each
// as soon as the reply of the last one is out, so that the server has no idle moment to free
// what the last one left before the next begins.
//
// The figures are memory figures of the server process read from /proc (its peak resident
// set), never times.

#include "game_replies.h"
#include "server_path.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace release_e2e
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::string_request;
using session_e2e::games::status_of;

const std::string interrupted_reply =
    "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,"
    "\"msg\":\"Interrupted by the user\",\"ctx\":\"\"}}\n";

/** Fischer's protocol for n processes (tests/models/corpus/02_fischer.xml with N = n). */
std::string fischer(int n)
{
    std::string xml = folder_model("corpus", "02_fischer.xml");
    const std::string declared = "const int N = 4;";
    xml.replace(xml.find(declared), declared.size(), "const int N = " + std::to_string(n) + ";");
    return xml;
}

// The sanitizer build keeps freed blocks in a quarantine of its own (256 MB by default), which
// would hide whether memory went back. Release builds ignore the variable.
const std::string sanitizer_options =
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0";

// A game on copies.xml grows for minutes (its zone graph and federations grow with ten
// clocks): with progress reports off (no "getSystemInfo") each one runs until the memory
// budget stops it, with the budget's error, and leaves a graph of about the budget's size to
// be freed after its reply. The next game is sent at once. Before, each game then began beside
// what the last one left, and its budget counted from there: three games took the server to
// about three budgets (the budget is 64 MB: about 190 MB). Now what is left goes first, and
// the peak stays within the budget, a quarter of a budget of leftovers at most, and what one
// check may take past it before its next look at the memory: under 1.4 budgets. Under the
// sanitizers (e2e::countToRun) two games, the fewest where one begins beside what the last left
// (two piled up would be two budgets).
TEST(BackToBackChecks, StoppedGamesDoNotPileUpPastTheBudget)
{
    constexpr long budget_mb = 64;
    Client c({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb), sanitizer_options});
    ASSERT_EQ(c.greeting(), "json");
    const std::string loaded = c.ask(string_request("newXMLSystem3", folder_model("games", "copies.xml")));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
    const long before_kb = c.rss_kb();
    for (long game = 0; game < e2e::countToRun(3, 2); ++game) {
        const std::string reply = c.ask(string_request("modelCheck", "control_t*: A<> C(0).B"));
        EXPECT_TRUE(std::regex_match(
            reply, std::regex(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                              R"(a check may use 64 MB"\})")))
            << reply;
    }
    const long grown_mb = (c.peak_rss_kb() - before_kb) / 1024;
    EXPECT_LT(grown_mb * 10, budget_mb * 14) << "the server grew by " << grown_mb << " MB";
    EXPECT_EQ(status_of(c.ask(string_request("modelCheck", "E<> C(0).M"))), "T");
    EXPECT_EQ(c.finish(), 0);
}

// A search of Fischer's protocol (twelve processes) for two processes in the critical section
// at once never ends within the test (there is none such state: a process enters only with
// x > k = 2 after its own write of id, and every write of id happens with x <= k, so the last
// writer is the only one to enter; the state space is far larger than two seconds of search
// reach). It is interrupted at its third progress report, with the states it stored left to
// free after the reply; the requests sent right after the interrupted reply are answered as ever:
// the version, a search decided by hand (P(1) leaves A for req at once, id being 0), and a
// second interrupted search followed at once by the load of a new model, whose first search is
// answered too (P(2) reaches req on the same step). The server ends cleanly.
TEST(BackToBackChecks, RequestsRightAfterAnInterruptedSearchAreAnswered)
{
    Client c({sanitizer_options});
    c.limit = std::chrono::seconds(120);
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", fischer(12))).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(string_request("modelCheck", "E<> P(1).cs and P(2).cs"));
    EXPECT_EQ(c.reply_interrupting(3), interrupted_reply);
    EXPECT_EQ(c.ask(string_request("getVersion", "")).rfind("{\"res\":\"ok\",\"info\":\"VELTRA", 0), 0u);
    EXPECT_EQ(status_of(c.ask(string_request("modelCheck", "E<> P(1).req"))), "T");

    c.send(string_request("modelCheck", "E<> P(1).cs and P(2).cs"));
    EXPECT_EQ(c.reply_interrupting(3), interrupted_reply);
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", fischer(3))).rfind("{\"res\":\"ok\"", 0), 0u);
    EXPECT_EQ(status_of(c.ask(string_request("modelCheck", "E<> P(2).req"))), "T");
    // Three processes: the search ends, and finds no two in the critical section.
    EXPECT_EQ(status_of(c.ask(string_request("modelCheck", "E<> P(1).cs and P(2).cs"))), "F");
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace release_e2e
