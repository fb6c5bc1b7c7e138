// Checks that the memory budget refuses give back everything they held, through the real server.
//   - A zone of a model with many clocks is larger than what a budget of a few megabytes lets a
//     check take twice: a check of each kind is refused (the budget's error) when its search
//     makes its second zone. A refusal is an exception from the zone library's guard; a state
//     that no one held when it passed was lost with its zone: the server grew by a zone at
//     every refused check (36 MB for 3,000 clocks) and kept it for the rest of the session.
//     Ten checks of each kind back to back leave the server within four budgets (a leak
//     passes that after the first kind).
//     The states of the model's pool kept the zones they last had, too: the server held a
//     few zones between checks, and the next check, counted from beside them, was refused
//     sooner.
//   - The same refusals under the sanitizer build, then the end of the session: the server's
//     leak check at exit (LeakSanitizer, detect_leaks=1 in the CI test preset) finds nothing,
//     else it prints its report and the server exits with a status other than 0. In a build
//     without the sanitizer the exit status is 0 either way.
//   - A game stopped by the budget, then a load of another model: what the game held goes with
//     the load (the process is back within half a budget of where it began when the load
//     answers; before, it held the game's leftovers until a later check began), and a learning
//     stopped by the budget after it peaks within the budget (plus a half) of where the server
//     began.
// Models: tests/models/server/many_clocks.xml (c[0] .. c[N-1]; P moves from A to B once
// c[0] >= 1; its file derives the zone sizes), tests/models/games/copies.xml (a game whose
// search grows until the budget stops it), tests/models/learning/long_horizon.xml (runs that
// never reach the goal: a learning that grows until the budget stops it).
// Memory is measured as the server's resident size (VmRSS) and peak (VmHWM); no times are
// measured.

#include "session_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace budget_refusals_e2e
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::string_request;

/** The sanitizer's quarantine would keep freed memory resident: the figures would not show what
 * the server holds. Leaks are looked for at exit. */
const std::string no_quarantine =
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0";

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

/** The reply is the budget's error for a budget of budget_mb. */
::testing::AssertionResult is_budget_error(const std::string& reply, long budget_mb)
{
    const std::regex error(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                           R"(a check may use )" +
                           std::to_string(budget_mb) + R"( MB"\})");
    if (std::regex_match(reply, error))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the budget's error: " << reply.substr(0, 300);
}

/** many_clocks.xml with N clocks. A zone takes 4 (N + 1)^2 bytes. */
std::string many_clocks(int n)
{
    std::string xml = folder_model("server", "many_clocks.xml");
    const std::string head = "const int N = ";
    const size_t at = xml.find(head);
    EXPECT_NE(at, std::string::npos);
    xml.replace(at, xml.find(';', at) - at, head + std::to_string(n));
    return xml;
}

std::unique_ptr<Client> start_server(long budget_mb)
{
    auto client = std::make_unique<Client>(
        std::vector<std::string>{"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb), no_quarantine});
    client->limit = std::chrono::seconds(300);
    EXPECT_EQ(client->greeting(), "json");
    return client;
}

void load(Client& client, const std::string& xml)
{
    const std::string loaded = client.ask(string_request("newXMLSystem3", xml));
    ASSERT_TRUE(is_ok(loaded)) << loaded.substr(0, 300);
}

/** Sets the server's peak resident size (VmHWM) back to its resident size now. */
void reset_peak(const Client& client)
{
    std::ofstream("/proc/" + std::to_string(client.pid()) + "/clear_refs") << "5";
}

// 1,500 clocks: a zone takes 9 MB; a budget of 12 MB lets a check make one beside the initial
// state's, never two. Every query kind that makes a zone of its own is refused; the server
// answers the next request as usual.
constexpr int refused_clocks = 1500;
constexpr long refused_budget_mb = 12;

const char* const refused_queries[] = {
    "E<> P.B",              // reachability
    "A[] P.A",              // invariance
    "A[] not deadlock",     // deadlock
    "P.A --> P.B",          // leads-to
    "sup: c[0]",            // supremum
    "inf{P.B}: c[0]",       // infimum
    "E[] P.A",              // liveness
    "A<> P.B",              // liveness
    "control: A[] P.A",     // safety game
    "control: A<> P.B",     // reachability game
    "control_t*: A<> P.B",  // time-optimal game
};

/** Sends every query ten times in a row to a server loaded with the many clocks. Each answers
 * the budget's error, or its verdict when the check found the zones it needs among those the
 * last one freed (the zone library keeps freed blocks for reuse until the server is idle: a
 * check that reuses them asks the budget for nothing). After each query's ten checks the
 * server's resident size is given to resident (when there is one). Answers the number of
 * refusals. */
int refuse_each_kind(Client& server, const std::function<void(const char*, long)>& resident = {})
{
    int refused = 0;
    for (const char* query : refused_queries) {
        SCOPED_TRACE(query);
        for (int time = 0; time < 10; ++time) {
            const std::string reply = server.ask(string_request("modelCheck", query));
            if (is_budget_error(reply, refused_budget_mb)) {
                ++refused;
                continue;
            }
            EXPECT_TRUE(reply.find("\"status\":\"T\"") != std::string::npos ||
                        reply.find("\"status\":\"F\"") != std::string::npos)
                << "check " << time << ": " << reply.substr(0, 300);
        }
        EXPECT_TRUE(is_ok(server.ask(string_request("getVersion", ""))));
        if (resident)
            resident(query, server.rss_kb());
    }
    return refused;
}

// Before the mend, the server grew by a zone (9 MB) at every refused check of reachability,
// invariance, deadlock, leads-to and the supremum: by hundreds of megabytes over the run (and
// checks that began beside the lost zones were refused sooner). The resident size is read
// after the ten checks of each kind: within four budgets of where the server began, what a
// leak passes after the first kind (a check that answered by reusing the zones the last one
// freed leaves them, and its store, with the zone library and the heap until the server is
// idle, and the next request comes at once: 18 to 36 MB in the release build, depending on how
// far the release got before the request). The peak (a check grows to its budget before it is refused) is recorded.
TEST(BudgetRefusals, TenRefusedChecksOfEachKindStayWithinTheBudget)
{
    auto server = start_server(refused_budget_mb);
    load(*server, many_clocks(refused_clocks));
    // The load's look at the initial state made a zone; it goes after the reply, like a check's.
    EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
    const long before_kb = server->rss_kb();
    long largest_kb = before_kb;
    const int refused = refuse_each_kind(*server, [&](const char* query, long resident_kb) {
        const long grown_mb = (resident_kb - before_kb) / 1024;
        EXPECT_LE(grown_mb, refused_budget_mb * 4) << "after " << query << " the server grew by " << grown_mb
                                                   << " MB";
        largest_kb = std::max(largest_kb, resident_kb);
    });
    EXPECT_GT(refused, 0);
    RecordProperty("refused", std::to_string(refused));
    RecordProperty("largest_growth_mb", std::to_string((largest_kb - before_kb) / 1024));
    RecordProperty("peak_growth_mb", std::to_string((server->peak_rss_kb() - before_kb) / 1024));
    EXPECT_EQ(server->finish(), 0);
}

// The sanitizer's leak check at exit sees every state a refusal lost. Before the mend it
// reported the initial state's zone (a direct leak: the state that held it was lost, and the
// pool of federation nodes that pointed to the zone is freed at exit), and the server exited
// with LeakSanitizer's status (23).
TEST(BudgetRefusals, TheLeakCheckAtExitFindsNothingAfterRefusals)
{
    auto server = start_server(refused_budget_mb);
    load(*server, many_clocks(refused_clocks));
    EXPECT_GT(refuse_each_kind(*server), 0);
    // A load after the refusals drops the checker and its System: what is left then is lost.
    load(*server, many_clocks(10));
    EXPECT_NE(server->ask(string_request("modelCheck", "E<> P.B")).find("\"status\":\"T\""), std::string::npos);
    EXPECT_EQ(server->finish(), 0) << "the server's leak check failed (its report is on standard error)";
}

// A game stopped by the budget left its game graph in the heap across a load of another model:
// under 64 MB the server held 61 MB over where it began when the load answered (under 300 MB,
// 285 MB), until a later check began.
TEST(BudgetRefusals, ALoadFreesWhatAStoppedGameLeft)
{
    constexpr long budget_mb = 64;
    auto server = start_server(budget_mb);
    load(*server, folder_model("games", "copies.xml"));
    const long before_kb = server->rss_kb();
    for (const char* query : {"control: A<> C(0).B", "control_t*: A<> C(0).B"}) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(is_budget_error(server->ask(string_request("modelCheck", query)), budget_mb));
    }
    load(*server, folder_model("learning", "long_horizon.xml"));
    const long after_load_mb = (server->rss_kb() - before_kb) / 1024;
    reset_peak(*server);
    EXPECT_TRUE(is_budget_error(
        server->ask(string_request("modelCheck", "strategy S = minE(c) [<=100000000] : <> P.Goal")), budget_mb));
    const long peak_mb = (server->peak_rss_kb() - before_kb) / 1024;
    RecordProperty("after_load_mb", std::to_string(after_load_mb));
    RecordProperty("learning_peak_mb", std::to_string(peak_mb));
    EXPECT_LE(after_load_mb * 2, budget_mb) << "the load left " << after_load_mb << " MB";
    EXPECT_LE(peak_mb * 2, budget_mb * 3) << "the learning peaked " << peak_mb << " MB over the start";
    EXPECT_NE(server->ask(string_request("modelCheck", "E<> P.Start")).find("\"status\":\"T\""), std::string::npos);
    EXPECT_EQ(server->finish(), 0);
}

} // namespace budget_refusals_e2e
