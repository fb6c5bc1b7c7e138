// Checks that the memory budget refuses give back everything they held, through the real server.
//   - A zone of a model with many clocks is larger than what a budget of a few megabytes lets a
//     check take twice: a check of each kind is refused (the budget's error) when its search
//     makes its second zone. A refusal is an exception from the zone library's guard; a state
//     that no one held when it passed was lost with its zone: the server grew by a zone at
//     every refused check (36 MB for 3,000 clocks) and kept it for the rest of the session.
//     Ten checks of each kind back to back: each peaks within the budget plus a tenth of where
//     the server settled after the load, and each answers the budget's error (a check that
//     began beside the zones an earlier one left could take them without the budget seeing
//     it, and answer its verdict). Once the server is idle again it is back within a tenth of
//     a budget of where it began.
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
// measured. What a reply leaves for after it (the search's stores, the free zones, the heap's
// free pages) goes while the server is idle: a figure that must not depend on how far that got
// is read once the server waits for its next request with no thread but its own.

#include "session_client.h"
#include "server_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace budget_refusals_e2e
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::is_budget_error;
using session_e2e::no_quarantine;
using session_e2e::reset_peak;
using session_e2e::sanitizer_slack_kb;
using session_e2e::string_request;
using session_e2e::thread_count;
using session_e2e::wait_until_idle;
using session_e2e::with_constants;

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

/** many_clocks.xml with N clocks. A zone takes 4 (N + 1)^2 bytes. */
std::string many_clocks(int n) { return with_constants("many_clocks.xml", {{"N", n}}); }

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

// 3,000 clocks: a zone takes 36 MB; a budget of 50 MB lets a check make one beside the initial
// state's, never two. Every query kind that makes a zone of its own is refused; the server
// answers the next request as usual.
constexpr int refused_clocks = 3000;
constexpr long refused_budget_mb = 50;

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

/** Sends every query `times` times in a row to a server loaded with the many clocks, each as
 * soon as the last one's reply is in: each answers the budget's error. peak is given the
 * server's peak resident size during each check (from its resident size when the check was
 * sent). */
void refuse_each_kind(Client& server, int times, const std::function<void(const char*, long)>& peak = {})
{
    for (const char* query : refused_queries) {
        SCOPED_TRACE(query);
        for (int time = 0; time < times; ++time) {
            if (peak)
                reset_peak(server);
            const std::string reply = server.ask(string_request("modelCheck", query));
            EXPECT_TRUE(is_budget_error(reply, refused_budget_mb)) << "check " << time;
            if (peak)
                peak(query, server.peak_rss_kb());
        }
    }
}

// Under the sanitizers (e2e::countToRun) two refusals of each kind, the fewest where one begins
// right after another; the leak check of the test below sees any state a refusal loses.
// Before the mend, the server grew by a zone (36 MB) at every refused check of reachability,
// invariance, deadlock, leads-to and the supremum: by hundreds of megabytes over the run (and
// checks that began beside the lost zones were refused sooner). After the mend of the losses, a
// check sent while the last one's zones were still with the zone library (or free in the heap,
// not yet given back) could begin beside them: a check's peak reached two zones over the
// budget's, and a check that took them answered its verdict. The budget counts from where the
// server settled: every check peaks within the budget plus a tenth of it, and is refused.
TEST(BudgetRefusals, TenRefusedChecksOfEachKindStayWithinTheBudget)
{
    auto server = start_server(refused_budget_mb);
    const size_t idle_threads = thread_count(*server);
    load(*server, many_clocks(refused_clocks));
    // The load's look at the initial state made a zone; it goes after the reply, like a check's.
    wait_until_idle(*server, idle_threads);
    const long before_kb = server->rss_kb();
    const long allowed_kb = refused_budget_mb * 1024 + refused_budget_mb * 1024 / 10;
    std::map<std::string, long> largest_kb;
    refuse_each_kind(*server, static_cast<int>(e2e::countToRun(10, 2)), [&](const char* query, long peak_kb) {
        EXPECT_LE(peak_kb - before_kb, allowed_kb) << "the check peaked " << (peak_kb - before_kb) / 1024
                                                   << " MB over where the server began";
        largest_kb[query] = std::max(largest_kb[query], peak_kb - before_kb);
    });
    // Once idle, the server holds no zone of the checks: what their first runs made for the
    // queries stays (about 1 MB, 3 MB under the sanitizers), a zone is 36 MB.
    wait_until_idle(*server, idle_threads);
    const long after_kb = server->rss_kb() - before_kb;
    EXPECT_LE(after_kb * 5, refused_budget_mb * 1024)
        << "the server holds " << after_kb / 1024 << " MB more than before the checks";
    RecordProperty("before_kb", std::to_string(before_kb));
    RecordProperty("after_growth_kb", std::to_string(after_kb));
    std::string peaks;
    for (const char* query : refused_queries)
        peaks += std::string(query) + "=" + std::to_string(largest_kb[query]) + "; ";
    RecordProperty("peak_growth_kb", peaks);
    EXPECT_EQ(server->finish(), 0);
}

// The sanitizer's leak check at exit sees every state a refusal lost. Before the mend it
// reported the initial state's zone (a direct leak: the state that held it was lost, and the
// pool of federation nodes that pointed to the zone is freed at exit), and the server exited
// with LeakSanitizer's status (23). Every refusal lost its state, and the leak check reports
// any one block no one can reach: one refusal of each kind shows every loss that ten would
// (ten cost a minute of the sanitized server's time more; the test above sends ten).
TEST(BudgetRefusals, TheLeakCheckAtExitFindsNothingAfterRefusals)
{
    auto server = start_server(refused_budget_mb);
    load(*server, many_clocks(refused_clocks));
    refuse_each_kind(*server, 1);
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

// ---- errors of a check while it runs ------------------------------------------------------------

/** The reply answers an error of the check (of the query or of the model), not a verdict and
 * not the budget's error. */
::testing::AssertionResult is_run_error(const std::string& reply)
{
    if (reply.find("The check needs more memory") != std::string::npos)
        return ::testing::AssertionFailure() << "the budget's error, not the check's: " << reply.substr(0, 300);
    if (reply.find("\"status\":\"E\"") != std::string::npos || reply.rfind("{\"#error\"", 0) == 0 ||
        reply.find("\"error\":") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no error: " << reply.substr(0, 300);
}

// tests/models/server/run_errors.xml with 1,500 clocks: a zone takes 9 MB. An error that a check
// meets while it runs unwinds through the stages that hold its states; a stage that held one
// without an owner lost it with its zone. The supremum's goal stage did so for every error of
// its expressions: each `sup: x + 1` ("clock cannot be read as double") kept the initial state
// and its zone for the rest of the session, and twenty of them held 180 MB, far beyond a budget
// of 50 MB, before the next check had begun.
constexpr int run_error_clocks = 1500;
constexpr long run_error_budget_mb = 50;

struct RunErrorCase
{
    const char* query;
    int k;  ///< the model's K: 4 makes the first step of Q an assignment out of range
};

const RunErrorCase run_error_cases[] = {
    // Errors of the query's expressions.
    {"sup: x + 1", 0},                  // a clock read as a number in the supremum's value
    {"inf{P.B}: x - 1", 0},             // the same in the infimum's
    {"sup{a[n + 2] == 0}: n", 0},       // an index out of range in the supremum's condition
    {"inf: a[n + 2]", 0},               // ... and in the infimum's value
    {"E<> a[n + 2] == 1", 0},           // ... in the goal of a reachability search
    {"A[] a[n + 2] == 0", 0},           // ... of an invariance
    {"P.A --> a[n + 2] == 1", 0},       // ... of a leads-to
    {"E[] a[n + 2] == 0", 0},           // ... of a liveness search
    {"A<> a[n + 2] == 1", 0},
    {"control: A<> a[n + 2] == 1", 0},  // ... of a game
    // An error of the model (an assignment out of range) in every kind of search.
    {"E<> n == 3", 4},
    {"A[] n < 3", 4},
    {"A[] not deadlock", 4},
    {"P.A --> n == 3", 4},
    {"sup: n", 4},
    {"inf{P.B}: x", 4},
    {"E[] n < 3", 4},
    {"A<> n == 3", 4},
    {"control: A<> n == 3", 4},
    {"control: A[] n < 3", 4},
};

// Twenty errors of each kind back to back: each check peaks within the budget plus a tenth of
// where the server settled after the load, and answers its error (a check that began beside
// the states the last ones lost would be refused by the budget instead); once idle, the server
// holds no zone more than after the load. At the end, a load of another model drops everything
// the checks could have kept: the sanitizer's leak check at exit finds nothing (the server
// exits with 0). Under the sanitizers (e2e::countToRun) two errors of each kind, the fewest where
// one begins right after another: a state lost is a leak at exit there, and the two zones (9 MB
// each) of two lost states are more than the idle server may hold (a fifth of the budget, 10 MB).
TEST(RunErrors, TwentyErrorsOfEachKindLeaveNothingBehind)
{
    auto server = start_server(run_error_budget_mb);
    const size_t idle_threads = thread_count(*server);
    const long allowed_kb = run_error_budget_mb * 1024 + run_error_budget_mb * 1024 / 10;
    for (const int k : {0, 4}) {
        SCOPED_TRACE("K = " + std::to_string(k));
        load(*server, with_constants("run_errors.xml", {{"N", run_error_clocks}, {"K", k}}));
        wait_until_idle(*server, idle_threads);
        const long before_kb = server->rss_kb();
        for (const RunErrorCase& c : run_error_cases) {
            if (c.k != k)
                continue;
            SCOPED_TRACE(c.query);
            for (long time = 0; time < e2e::countToRun(20, 2); ++time) {
                reset_peak(*server);
                const std::string reply = server->ask(string_request("modelCheck", c.query));
                ASSERT_TRUE(is_run_error(reply)) << "check " << time;
                const long peak_kb = server->peak_rss_kb() - before_kb;
                EXPECT_LE(peak_kb, allowed_kb) << "check " << time << " peaked " << peak_kb / 1024
                                               << " MB over where the server began";
            }
            wait_until_idle(*server, idle_threads);
            const long after_kb = server->rss_kb() - before_kb;
            EXPECT_LE(after_kb * 5, run_error_budget_mb * 1024)
                << "the server holds " << after_kb / 1024 << " MB more than before the checks";
        }
    }
    load(*server, many_clocks(10));
    EXPECT_NE(server->ask(string_request("modelCheck", "E<> P.B")).find("\"status\":\"T\""), std::string::npos);
    EXPECT_EQ(server->finish(), 0) << "the server's leak check failed (its report is on standard error)";
}


// ---- checks on zones of a good part of the budget -------------------------------------------------

// tests/models/server/big_zones.xml under a budget of 120 MB, with zones from a tenth to a half of
// it. A check that ends (answered or refused) leaves nothing once its reply is out: the server
// settles back near where the load left it. Before, what a check made stayed resident after its
// reply as long as the session was idle (under 300 MB with zones of 100 MB, 206 MB after A[] not
// deadlock, 110 MB after E<> P.B), and a supremum over them peaked at 1.3 budgets.
constexpr long big_zone_budget_mb = 120;

/** N for a zone of about the share of the budget (a zone takes 4 (N + 3)^2 bytes). */
int clocks_for_share(double share)
{
    const double bytes = share * static_cast<double>(big_zone_budget_mb) * 1024 * 1024;
    return static_cast<int>(std::sqrt(bytes / 4)) - 3;
}

/** The reply is a verdict or the budget's error, nothing else. */
::testing::AssertionResult is_verdict_or_budget_error(const std::string& reply)
{
    if (reply.find("\"status\":\"T\"") != std::string::npos || reply.find("\"status\":\"F\"") != std::string::npos ||
        is_budget_error(reply, big_zone_budget_mb))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "neither a verdict nor the budget's error: " << reply.substr(0, 300);
}

const char* const big_zone_queries[] = {
    "E<> P.B", "A[] not deadlock", "sup{P.A}: P.x", "inf{P.B}: c[0]", "P.A --> P.B",
    "E[] P.A", "A<> P.B", "control: A<> P.B", "control: A[] P.A",
};

TEST(BigZones, EveryKindOfCheckGivesItsMemoryBackAfterItsReply)
{
    auto server = start_server(big_zone_budget_mb);
    const size_t idle_threads = thread_count(*server);
    const long allowed_peak_kb = big_zone_budget_mb * 1024 + big_zone_budget_mb * 1024 / 10;
    for (const double share : {0.1, 0.3, 0.5}) {
        const int clocks = clocks_for_share(share);
        SCOPED_TRACE("zones of " + std::to_string(clocks) + " clocks");
        load(*server, with_constants("big_zones.xml", {{"N", clocks}}));
        wait_until_idle(*server, idle_threads);
        const long before_kb = server->rss_kb();
        for (const char* query : big_zone_queries) {
            SCOPED_TRACE(query);
            reset_peak(*server);
            const std::string reply = server->ask(string_request("modelCheck", query));
            EXPECT_TRUE(is_verdict_or_budget_error(reply));
            const long peak_kb = server->peak_rss_kb() - before_kb;
            EXPECT_LE(peak_kb, allowed_peak_kb) << "the check peaked " << peak_kb / 1024 << " MB over the load";
            wait_until_idle(*server, idle_threads);
            const long after_kb = server->rss_kb() - before_kb;
            // A won game keeps its game graph: it is the strategy later requests play by (a
            // few zones of the graph's states). Everything else goes.
            const bool won_game = std::string(query).rfind("control:", 0) == 0 &&
                                  reply.find("\"status\":\"T\"") != std::string::npos;
            // Against the sanitized server a won game's graph comes with that allocator's own
            // caches (sanitizer_slack_kb): 60.7 MB held where the bound is 60.
            const long allowed_after_kb =
                won_game ? big_zone_budget_mb * 1024 / 2 + sanitizer_slack_kb : big_zone_budget_mb * 1024 / 10;
            EXPECT_LE(after_kb, allowed_after_kb)
                << "after the reply the server holds " << after_kb / 1024 << " MB more than after the load";
        }
    }
    EXPECT_EQ(server->finish(), 0);
}

// Sent back to back, each as soon as the last reply is read (zones of a third of the budget): a
// supremum and a game, three times, then A[] not deadlock twice. Each check begins where the last
// one left the server, and none peaks above the load's level plus 1.1 budgets (before, under
// 300 MB with zones of 100 MB: 402, 499, 403, 499, 403, 499, 328 and 499 MB). Once idle, the
// server is back near the load's level.
TEST(BigZones, ChecksBackToBackStayWithinTheBudget)
{
    auto server = start_server(big_zone_budget_mb);
    const size_t idle_threads = thread_count(*server);
    load(*server, with_constants("big_zones.xml", {{"N", clocks_for_share(1.0 / 3)}}));
    wait_until_idle(*server, idle_threads);
    const long before_kb = server->rss_kb();
    const long allowed_peak_kb = big_zone_budget_mb * 1024 + big_zone_budget_mb * 1024 / 10;
    std::vector<const char*> sequence;
    for (int time = 0; time < 3; ++time) {
        sequence.push_back("sup{P.A}: P.x");
        sequence.push_back("control: A<> P.B");
    }
    sequence.push_back("A[] not deadlock");
    sequence.push_back("A[] not deadlock");
    std::string peaks;
    for (size_t i = 0; i < sequence.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + sequence[i]);
        reset_peak(*server);
        EXPECT_TRUE(is_verdict_or_budget_error(server->ask(string_request("modelCheck", sequence[i]))));
        const long peak_kb = server->peak_rss_kb() - before_kb;
        peaks += std::to_string(peak_kb / 1024) + " ";
        EXPECT_LE(peak_kb, allowed_peak_kb) << "the check peaked " << peak_kb / 1024 << " MB over the load";
    }
    RecordProperty("peak_growth_mb", peaks);
    wait_until_idle(*server, idle_threads);
    const long after_kb = server->rss_kb() - before_kb;
    EXPECT_LE(after_kb * 10, big_zone_budget_mb * 1024)
        << "once idle the server holds " << after_kb / 1024 << " MB more than after the load";
    EXPECT_EQ(server->finish(), 0);
}

} // namespace budget_refusals_e2e
