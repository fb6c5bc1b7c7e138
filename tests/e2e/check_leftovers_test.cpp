// What a check leaves in the server once its reply is out, through the real server: a check that
// fails or stops gives back every state and zone it made, whatever its kind and however it stops.
//   - Liveness checks refused by the memory budget, back to back: a
//     depth-first search (E[], A<>, leads-to) of a counter loop holds every state of its path on
//     its stack; stopped, it gave them to the System's pool, which kept them for the rest of the
//     session: the server held 62, 124, 181, 245, 303, 365 MB after six refusals of
//     `P.A --> P.B` under a budget of 50 MB (the next check took the pool's states where the
//     budget could not see them and grew by a budget beside them), and the seventh was not
//     refused at all: it searched every state at 428 MB. Now the server is back within a tenth
//     of the budget of where it settled after the load once each reply is out, and each check
//     is refused. The same with states of 80 kB (`int big[20000]`) under 20 MB.
//   - Interrupted leads-to checks under 300 MB, then games: the interrupted checks held 124 MB,
//     and the game counted its budget from beside them (it peaked at 428 MB, over the load and
//     1.1 budgets). Now each interrupted check leaves the server where it began, and over the
//     whole sequence the server peaks within the budget and a tenth of where it settled after
//     the load (the games look at their memory more often as they near their budget).
//   - Interrupted games without a budget (the default, half the machine's memory) kept up to a
//     tenth of that budget idle (1.2 GB); now the server is back where it began.
//   - The property: every checker kind (reachability, invariance, deadlock, leads-to, supremum,
//     infimum, E[], A<>, the reachability, safety, time-optimal and partially observed games) x
//     every way a check stops (the budget, an interrupt, an error of the model met while it runs,
//     the client gone) x both shapes of model (many small states, few zones of 25 MB), ten in a
//     row for each stop: once each reply is out the server is back near where it settled after
//     the load (before: a stopped depth-first search left all it took, a stopped deadlock check a
//     zone in the pool, a game its discrete storage's grown maps). An interrupt comes once the
//     check has made more than twice what may stay, at a progress report (the servers report
//     every 20 ms: VELTRA_PROGRESS_INTERVAL_MS). A client that goes away ends the server: it
//     ends with status 0 (under the sanitizers its leak check at exit finds nothing). And the
//     reports keep their pace: no step of a check's work leaves the client without a value for
//     seconds, so that an interrupt and a client that goes away are answered soon (before, the
//     partially observed game over zones of 25 MB closed one intersection through every clock,
//     5 to 7 s, and was kept out of the interrupt and error rows there).
// Model: tests/models/server/counter_loop.xml (a counter i that a loop at x >= 1 adds one to, N
// clocks besides x, i in [0, MAX], B at i >= GOAL, W rounds of work per step, big[B]).
// Memory is measured as the server's resident size (VmRSS) and peak (VmHWM), read once the
// server is idle (its main thread waits for input and the threads it starts to free memory are
// gone); the servers of a table run side by side, each figure its own server's. The whole tables
// run against the release server; under the sanitizers (e2e::countToRun) two checks in a row,
// the fewest where one begins right after another.

#include "session_client.h"
#include "server_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace check_leftovers_e2e
{
using session_e2e::Client;
using session_e2e::is_budget_error;
using session_e2e::no_quarantine;
using session_e2e::reset_peak;
using session_e2e::string_request;
using session_e2e::thread_count;
using session_e2e::sanitizer_slack_kb;
using session_e2e::with_constants;

const std::string go_on = "{\"cmd\":\"continue\",\"args\":\"\"}";
const std::string stop = "{\"cmd\":\"interrupt\",\"args\":\"\"}";

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

/** The reply is an interrupted check's: status "I" with the interruption's text, or the error
 * "Interrupted by the user" (a reachability search answers so). */
::testing::AssertionResult is_interrupted(const std::string& reply)
{
    if (reply.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"I\",\"message\":\"Interrupted by the user\"", 0) == 0 ||
        reply.find("\"msg\":\"Interrupted by the user\"") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not interrupted: " << reply.substr(0, 300);
}

/** The reply is the error of the counter's assignment out of its range. */
::testing::AssertionResult is_range_error(const std::string& reply)
{
    if (reply.find("\"status\":\"E\"") != std::string::npos && reply.find("out of range") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not an error: " << reply.substr(0, 300);
}

/** A server with the counter loop loaded and progress reported every 20 ms (instead of every
 * second: an interrupt answers a report, and the tables interrupt hundreds of checks):
 * `settled_kb` is its resident size once the load's after-reply work is done. */
struct Server
{
    std::unique_ptr<Client> client;
    long budget_mb = 0;  ///< 0: none set (the default budget)
    size_t idle_threads = 0;
    long settled_kb = 0;

    Server(long budget, const std::string& model): budget_mb(budget)
    {
        std::vector<std::string> env{no_quarantine, "VELTRA_PROGRESS_INTERVAL_MS=20"};
        if (budget_mb > 0)
            env.push_back("VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb));
        client = std::make_unique<Client>(env);
        client->limit = std::chrono::seconds(300);
        EXPECT_EQ(client->greeting(), "json");
        idle_threads = thread_count(*client);
        const std::string loaded = client->ask(string_request("newXMLSystem3", model));
        EXPECT_TRUE(is_ok(loaded)) << loaded.substr(0, 300);
        // Progress is reported from here on: interrupts answer the reports.
        EXPECT_TRUE(is_ok(client->ask(string_request("getSystemInfo", ""))));
        wait_until_idle();
        settled_kb = client->rss_kb();
    }

    /** Waits until the server has done everything its last reply left for after it. */
    void wait_until_idle() const { session_e2e::wait_until_idle(*client, idle_threads); }

    /** The check, every report answered with "continue". */
    std::string check(const std::string& query)
    {
        client->send(string_request("modelCheck", query));
        for (;;) {
            const std::string v = read_paced();
            if (!Client::is_progress(v))
                return v;
            client->send(go_on);
        }
    }

    /** The check, interrupted at the first report (after the one that opens it) at which the
     * server holds more than made_kb beyond where it settled and the check has run for at least
     * `after`: what the check made by then is more than may stay after its reply, so a check
     * that kept it would fail the bound. Every other report is answered with "continue". */
    std::string interrupted(const std::string& query, long made_kb,
                            std::chrono::milliseconds after = std::chrono::milliseconds(0))
    {
        client->send(string_request("modelCheck", query));
        const auto start = std::chrono::steady_clock::now();
        bool stopped = false;
        for (int reports = 0;;) {
            const std::string v = read_paced();
            if (!Client::is_progress(v))
                return v;
            ++reports;
            const bool now = !stopped && reports >= 2 && client->rss_kb() - settled_kb > made_kb &&
                             std::chrono::steady_clock::now() - start >= after;
            stopped = stopped || now;
            client->send(now ? stop : go_on);
        }
    }

    /** The longest wait for a value from the server since the last look (reset_pace), in
     * seconds: the time one step of a check's work took, between two progress reports. */
    double longest_wait_s = 0;
    void reset_pace() { longest_wait_s = 0; }

    /** The next value from the server, the wait for it noted in longest_wait_s. */
    std::string read_paced()
    {
        const auto asked = std::chrono::steady_clock::now();
        std::string v = client->read_value();
        longest_wait_s = std::max(
            longest_wait_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        return v;
    }

    /** What the idle server holds beyond where it settled after the load, in kB. */
    long held_kb()
    {
        wait_until_idle();
        return client->rss_kb() - settled_kb;
    }
};

/** Runs the work, at most `at_once` pieces at a time, each on a thread of its own; returns once
 * all are done. Failures are reported from the threads (the trace of each piece is its own). */
void run_side_by_side(const std::vector<std::function<void()>>& work, size_t at_once)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(at_once, work.size()); ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < work.size(); i = next++)
                work[i]();
        });
    for (std::thread& thread : threads)
        thread.join();
}

/** counter_loop.xml with the constants given (the others as the file has them). */
std::string counter_loop(const std::vector<std::pair<std::string, int>>& constants)
{
    return with_constants("counter_loop.xml", constants);
}

// ---- stopped liveness checks and games, back to back -----------------------------------------

// Eight liveness checks of each kind, each refused by a budget of 50 MB over many small states:
// the server is back within a tenth of the budget after each reply (before: 62, 124, 181, ...
// MB, and the seventh was not refused), and each is refused.
TEST(CheckLeftovers, RefusedLivenessChecksOfSmallStatesGiveEverythingBack)
{
    constexpr long budget_mb = 50;
    Server server(budget_mb, counter_loop({{"N", 1}}));
    const int times = static_cast<int>(e2e::countToRun(8, 2));
    for (const char* query : {"P.A --> P.B", "A<> P.B", "E[] P.A"}) {
        SCOPED_TRACE(query);
        for (int time = 0; time < times; ++time) {
            EXPECT_TRUE(is_budget_error(server.check(query), budget_mb)) << "check " << time;
            const long held_kb = server.held_kb();
            EXPECT_LE(held_kb, budget_mb * 1024 / 10 + sanitizer_slack_kb)
                << "check " << time << ": the server holds " << held_kb / 1024 << " MB more than after the load";
        }
    }
}

// States of 80 kB each (int big[20000]) under a budget of 20 MB: twenty refusals of each
// liveness kind end where the server began (before: at 1,906 MB).
TEST(CheckLeftovers, RefusedLivenessChecksOfLargeDiscreteStatesGiveEverythingBack)
{
    constexpr long budget_mb = 20;
    Server server(budget_mb, counter_loop({{"N", 1}, {"B", 20000}}));
    const int times = static_cast<int>(e2e::countToRun(20, 2));
    for (const char* query : {"P.A --> P.B", "A<> P.B", "E[] P.A"}) {
        SCOPED_TRACE(query);
        for (int time = 0; time < times; ++time)
            EXPECT_TRUE(is_budget_error(server.check(query), budget_mb)) << "check " << time;
        const long held_kb = server.held_kb();
        EXPECT_LE(held_kb, budget_mb * 1024 / 10 + sanitizer_slack_kb)
            << "the server holds " << held_kb / 1024 << " MB more than after the load";
    }
}

// Ten leads-to checks interrupted while they run under a budget of 300 MB, then three games that
// the budget stops, back to back: the interrupted checks leave nothing (before: 124 MB), and over
// the whole sequence the server peaks within the budget and a tenth of where it settled after the
// load (before: 428 MB). What the interrupted checks leave is about 1 MB; a game that looked at
// its memory four times a second went past its budget by a quarter of a second's growth and a
// table grown meanwhile (up to 41 MB, 1.11 budgets from the load in one game of three); now the
// looks come more often as the budget nears, and the games peak about 9 MB past it.
TEST(CheckLeftovers, InterruptedLeadsToChecksThenAGameStayWithinTheBudget)
{
    constexpr long budget_mb = 300;
    Server server(budget_mb, counter_loop({{"N", 1}}));
    reset_peak(*server.client);
    const int times = static_cast<int>(e2e::countToRun(10, 2));
    const long allowed_kb = budget_mb * 1024 / 10 + sanitizer_slack_kb;
    for (int time = 0; time < times; ++time) {
        EXPECT_TRUE(is_interrupted(server.interrupted("P.A --> P.B", 2 * allowed_kb))) << "check " << time;
        const long held_kb = server.held_kb();
        EXPECT_LE(held_kb, allowed_kb)
            << "check " << time << ": the server holds " << held_kb / 1024 << " MB more than after the load";
    }
    for (int game = 0; game < 3; ++game)
        EXPECT_TRUE(is_budget_error(server.check("control: A<> P.B"), budget_mb)) << "game " << game;
    const long peak_kb = server.client->peak_rss_kb() - server.settled_kb;
    // The sanitizers' allocator keeps part of what a game freed (45 to 49 MB after a game of 300
    // MB, where the release server keeps about 1 MB), and the next game takes it again where no
    // budget sees it: against the sanitized server the bound counts what it keeps.
    const long kept_kb = e2e::sanitizedServer() ? server.held_kb() : 0;
    EXPECT_LE(peak_kb, budget_mb * 1024 + budget_mb * 1024 / 10 + sanitizer_slack_kb + kept_kb)
        << "the server peaked " << peak_kb / 1024 << " MB over where it settled after the load";
}

// Games interrupted while they run with no budget set (half the machine's memory): the server is
// back where it began once each reply is out (before: up to a tenth of that budget stayed).
TEST(CheckLeftovers, InterruptedGamesWithoutABudgetKeepNothing)
{
    Server server(0, counter_loop({{"N", 1}}));
    const int times = static_cast<int>(e2e::countToRun(3, 2));
    const long allowed_kb = 16 * 1024 + sanitizer_slack_kb;
    for (const char* query : {"control: A<> P.B", "control: A[] P.A", "control_t*: A<> P.B"}) {
        SCOPED_TRACE(query);
        for (int time = 0; time < times; ++time) {
            EXPECT_TRUE(is_interrupted(server.interrupted(query, 2 * allowed_kb))) << "check " << time;
            const long held_kb = server.held_kb();
            EXPECT_LE(held_kb, allowed_kb)
                << "check " << time << ": the server holds " << held_kb / 1024 << " MB more than after the load";
        }
    }
}

// ---- the property: every kind x every stop x both shapes -------------------------------------

/** Every checker kind of the symbolic engine and the game checker, over the counter loop: none
 * ends before the budget, an interrupt or the counter's error stops it. */
const char* const every_kind[] = {
    "E<> P.B",                 // reachability
    "A[] P.A",                 // invariance
    "A[] not deadlock",        // deadlock
    "P.A --> P.B",             // leads-to
    "sup: x",                  // supremum (of a clock: the search goes on until it has seen every state)
    "inf{P.B}: x",             // infimum
    "E[] P.A",                 // liveness
    "A<> P.B",                 // liveness
    "control: A<> P.B",        // reachability game
    "control: A[] P.A",        // safety game
    "control_t*: A<> P.B",     // time-optimal game
    "{ i } control: A<> P.B",  // partially observed game
};

/** The two shapes of model: many small states (one clock besides x), and zones of 25 MB (2500
 * clocks besides x: a budget of 40 MB refuses the second). */
struct Shape
{
    const char* name;
    std::vector<std::pair<std::string, int>> constants;
    int error_at;  ///< MAX: the step past it is the error
    bool large;
};

const Shape shapes[] = {
    {"many small states", {{"N", 1}}, 20000, false},
    {"zones of 25 MB", {{"N", 2500}}, 2, true},
};

/** The budget that stops the checks, and the one under which they are interrupted or meet the
 * model's error: over zones of 25 MB the partially observed game holds about 400 MB before it
 * meets the error at its third step (its source, delayed zone, facets, regions and stored
 * sets), the other kinds at most 130 MB. */
constexpr long stopping_budget_mb = 40;
constexpr long running_budget_mb = 600;
/** What may stay after a reply (kB): a reachability store of fewer than 32768 states stays until
 * the next check (11 MB after the error of the small shape's 20000 states). Before, a stopped
 * depth-first search left all it took (the budget's 40 MB and more after each check), a game
 * its discrete storage's maps. */
const long allowed_kb = 16 * 1024 + sanitizer_slack_kb;
/** The longest a check may leave its client without a value (s): the servers report every 20
 * ms, and one step of a check's work between two reports takes at most 0.6 s over zones of 25
 * MB (a few passes over a matrix; several servers side by side). Before, one intersection of the
 * partially observed game over them closed the matrix through every clock: 5 to 7 s (17 to 24 s
 * under the sanitizers), and an interrupt or a client that went away waited that long. */
const double longest_wait_s = e2e::sanitizedServer() ? 15.0 : 3.0;

void expect_back_where_it_began(Server& server, int time)
{
    EXPECT_LE(server.longest_wait_s, longest_wait_s)
        << "check " << time << ": a step of the check took " << server.longest_wait_s << " s without a report";
    server.reset_pace();
    const long held_kb = server.held_kb();
    EXPECT_LE(held_kb, allowed_kb) << "check " << time << ": the server holds " << held_kb / 1024
                                   << " MB more than after the load";
}

// Every way to stop, each on servers of its own: runs in a thread of its own (the figures are
// each server's own).
void stop_by_budget(const Shape& shape, int times)
{
    SCOPED_TRACE(shape.name);
    SCOPED_TRACE("the budget");
    Server server(stopping_budget_mb, counter_loop(shape.constants));
    for (const char* kind : every_kind) {
        SCOPED_TRACE(kind);
        for (int time = 0; time < times; ++time) {
            EXPECT_TRUE(is_budget_error(server.check(kind), stopping_budget_mb)) << "check " << time;
            expect_back_where_it_began(server, time);
        }
    }
}

/** See stop_by_interrupt. */
constexpr std::chrono::milliseconds interrupts_apart(25);

void stop_by_interrupt(const Shape& shape, int times)
{
    SCOPED_TRACE(shape.name);
    SCOPED_TRACE("an interrupt");
    Server server(running_budget_mb, counter_loop(shape.constants));
    for (const char* kind : every_kind) {
        SCOPED_TRACE(kind);
        for (int time = 0; time < times; ++time) {
            // Interrupted once it has made more than twice what may stay, the ten of a kind at
            // points further and further into its work: the n-th once it has run n x 25 ms.
            const std::string reply = server.interrupted(kind, 2 * allowed_kb, time * interrupts_apart);
            // Over zones of 25 MB a depth-first search may fill the budget between two reports:
            // either stop gives everything back.
            if (!shape.large || !is_budget_error(reply, running_budget_mb)) {
                EXPECT_TRUE(is_interrupted(reply)) << "check " << time;
            }
            expect_back_where_it_began(server, time);
        }
    }
}

void stop_by_error(const Shape& shape, int times)
{
    SCOPED_TRACE(shape.name);
    SCOPED_TRACE("an error of the model");
    std::vector<std::pair<std::string, int>> constants = shape.constants;
    constants.emplace_back("MAX", shape.error_at);
    Server server(running_budget_mb, counter_loop(constants));
    for (const char* kind : every_kind) {
        SCOPED_TRACE(kind);
        for (int time = 0; time < times; ++time) {
            EXPECT_TRUE(is_range_error(server.check(kind))) << "check " << time;
            expect_back_where_it_began(server, time);
        }
    }
}

void stop_by_client_gone(const Shape& shape, const char* kind)
{
    SCOPED_TRACE(shape.name);
    SCOPED_TRACE("the client gone");
    SCOPED_TRACE(kind);
    Server server(running_budget_mb, counter_loop(shape.constants));
    server.client->send(string_request("modelCheck", kind));
    const std::string opening = server.client->read_value();
    EXPECT_TRUE(Client::is_progress(opening)) << opening.substr(0, 300);
    // The check runs for 300 ms (its reports answered), and the client goes while it runs (the
    // last report answered, not one waiting for its answer).
    const auto start = std::chrono::steady_clock::now();
    server.client->send(go_on);
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        const std::string report = server.client->read_value();
        if (!Client::is_progress(report)) {
            ADD_FAILURE() << "the check ended before the client went: " << report.substr(0, 300);
            break;
        }
        server.client->send(go_on);
    }
    // The server stops the check and ends as at the end of its input, within a step of the
    // check's work; under the sanitizers its leak check at exit finds nothing (else its status is
    // not 0).
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_EQ(server.client->finish(), 0);
    const double ending_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    EXPECT_LE(ending_s, longest_wait_s) << "the server ended " << ending_s << " s after its client went";
}

// The budget, an interrupt and the model's error: ten in a row of each kind (two under the
// sanitizers); the client gone: one server for each kind. Every stop of every shape has servers
// of its own, and they run side by side (at most four at a time): each figure is its own
// server's, read while that server is idle.
TEST(CheckLeftovers, EveryKindAndEveryStopGivesBackWhatItMade)
{
    const int times = static_cast<int>(e2e::countToRun(10, 2));
    std::vector<std::function<void()>> work;
    for (const Shape& shape : shapes) {
        work.emplace_back([&shape, times] { stop_by_budget(shape, times); });
        work.emplace_back([&shape, times] { stop_by_interrupt(shape, times); });
        work.emplace_back([&shape, times] { stop_by_error(shape, times); });
        for (const char* kind : every_kind)
            work.emplace_back([&shape, kind] { stop_by_client_gone(shape, kind); });
    }
    run_side_by_side(work, 4);
}

}  // namespace check_leftovers_e2e
