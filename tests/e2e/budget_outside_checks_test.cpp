// Zones made for a request outside a check stay within the memory budget, through the real
// server. The symbolic simulator's requests make zones of the model's dimension without any
// check running: the initial state ("getInitialStateSymbolic", and the state every
// "getSuccessors" and "modelCheckState" reads its request's state into), the state read from
// the request (refused before its closure when it will not fit), and the listing of its
// successors (a source and a target zone per entry). A zone that would take the server past
// the budget is refused before it is made: the request answers the budget's error (the text
// a check stopped by the budget answers), the server grows by less than the budget, and the
// next request is read and answered as usual.
// Models: tests/models/server/many_clocks.xml (one edge) and many_clocks_successors.xml (one
// edge with a select of K values); their files derive what they answer and how large a zone is.
// Memory is measured as the server's peak resident size against the budget (VELTRA_CHECK_MEMORY_MB).

#include "session_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace budget_outside_checks_e2e
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;
using session_e2e::with_constants;

/** The sanitizer's quarantine would keep freed memory resident: the peaks would not show what
 * the server holds. */
const std::string no_quarantine =
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0";

const std::regex budget_error(
    R"(\{"#error":"The check needs more memory than it may use: it took about (\d+) MB, a check may use (\d+) MB"\})");

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

std::unique_ptr<Client> start_server(long budget_mb, const std::string& xml)
{
    auto client =
        std::make_unique<Client>(std::vector<std::string>{"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb),
                                                          no_quarantine});
    client->limit = std::chrono::seconds(300);
    EXPECT_EQ(client->greeting(), "json");
    const std::string loaded = client->ask(string_request("newXMLSystem3", xml));
    EXPECT_TRUE(is_ok(loaded)) << loaded.substr(0, 300);
    return client;
}

/** A state of the model written by hand: P in A (location 0), no constraint but the clocks'
 * non-negativity, no variables. */
const std::string unconstrained_state = R"({"locs":[0],"dbm":[],"vars":[]})";

struct Request
{
    const char* name;
    std::string text;
};

std::vector<Request> zone_requests()
{
    return {
        {"getInitialStateSymbolic", string_request("getInitialStateSymbolic", "")},
        {"getSuccessors", request("getSuccessors", unconstrained_state)},
        {"modelCheckState",
         request("modelCheckState", R"({"state":)" + unconstrained_state + R"(,"query":"E<> P.B"})")},
    };
}

/** The reply is the budget's error, naming more than the budget and the budget itself. */
void expect_budget_error(const std::string& reply, long budget_mb)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, budget_error)) << reply.substr(0, 300);
    EXPECT_GT(std::stol(m[1]), budget_mb) << reply;
    EXPECT_EQ(std::stol(m[2]), budget_mb) << reply;
}

// 2000 clocks: a zone of 2001^2 bounds takes about 16 MB, more than a budget of 10 MB by
// itself. Each request of the symbolic simulator made it at once (the initial state) and went
// on: the server grew by 17 MB for the initial state and by 70 MB for a listing of successors.
// Now each answers the budget's error, twice in a row, and the server grows by less than the
// budget; the requests between are read whole (the next one is answered), and a request that
// makes no zone (the concrete simulator's initial state: one value per clock) still answers.
TEST(BudgetOutsideChecks, AZoneLargerThanTheBudgetIsRefusedForEveryRequestThatMakesOne)
{
    constexpr long budget_mb = 10;
    auto server = start_server(budget_mb, with_constants("many_clocks.xml", {{"N", 2000}}));
    const long before_kb = server->rss_kb();
    for (const Request& r : zone_requests()) {
        SCOPED_TRACE(r.name);
        for (int attempt = 0; attempt < 2; ++attempt)
            expect_budget_error(server->ask(r.text), budget_mb);
        EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
    }
    const std::string concrete = server->ask(string_request("concreteGetInitial", ""));
    EXPECT_TRUE(is_ok(concrete)) << concrete.substr(0, 300);
    const long grown_mb = (server->peak_rss_kb() - before_kb) / 1024;
    EXPECT_LT(grown_mb, budget_mb) << "the server grew by " << grown_mb << " MB";
    EXPECT_EQ(server->finish(), 0);
}

// 1000 clocks: a zone takes about 4 MB and fits a budget of 10 MB (the initial state is
// answered), but reading a state from a request closes its constraints in a matrix of 8-byte
// bounds and then makes the zone: 16 MB at once. The requests that read a state answer the
// budget's error, and the rest of each request is read (the next request is answered).
TEST(BudgetOutsideChecks, AStateReadFromTheRequestIsHeldToTheBudget)
{
    constexpr long budget_mb = 10;
    auto server = start_server(budget_mb, with_constants("many_clocks.xml", {{"N", 1000}}));
    const long before_kb = server->rss_kb();
    const std::string initial = server->ask(string_request("getInitialStateSymbolic", ""));
    EXPECT_TRUE(is_ok(initial)) << initial.substr(0, 300);
    for (const Request& r : zone_requests()) {
        if (std::string(r.name) == "getInitialStateSymbolic")
            continue;
        SCOPED_TRACE(r.name);
        expect_budget_error(server->ask(r.text), budget_mb);
        EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
    }
    const long grown_mb = (server->peak_rss_kb() - before_kb) / 1024;
    EXPECT_LT(grown_mb, budget_mb) << "the server grew by " << grown_mb << " MB";
    EXPECT_EQ(server->finish(), 0);
}

// 2000 clocks under 56 MB: the initial state's zone (2001^2 bounds, about 16 MB) fits, and so
// did the 64-bit matrix a state read from the request is closed in (32 MB more), but not the
// packed bounds made from it after the closure (16 MB more). The closure takes time in the
// cube of the dimension, with no tick of a check to stop it: for 5000 clocks under 300 MB a
// request ran for 22 s (a minute on a busy host) before the budget refused it. Now both pieces
// are asked for at once, before the closure: the request answers the budget's error having
// taken the initial zone alone. Before, the server grew by 46 MB (the zone and the 64-bit
// matrix) in the release build; now by 15 MB. The test allows the zone and half the matrix.
TEST(BudgetOutsideChecks, AStateThatWillNotFitIsRefusedBeforeItsClosure)
{
    constexpr long budget_mb = 56;
    constexpr long zone_mb = 16;
    constexpr long matrix_mb = 32;
    for (const Request& r : zone_requests()) {
        if (std::string(r.name) == "getInitialStateSymbolic")
            continue;
        SCOPED_TRACE(r.name);
        auto server = start_server(budget_mb, with_constants("many_clocks.xml", {{"N", 2000}}));
        const long before_kb = server->rss_kb();
        expect_budget_error(server->ask(r.text), budget_mb);
        const long grown_mb = (server->peak_rss_kb() - before_kb) / 1024;
        EXPECT_LT(grown_mb, zone_mb + matrix_mb / 2) << "the server grew by " << grown_mb << " MB";
        EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
        EXPECT_EQ(server->finish(), 0);
    }
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// 700 clocks and 20 successors: every zone (about 2 MB) fits a budget of 10 MB, and so does
// reading the state, but the listing keeps a source and a target zone per successor, about
// 80 MB. Under 10 MB the listing stops with the budget's error; under a budget that holds it,
// the same request lists the 20 successors, each with its target.
//
// The budget holds the zones: each one is admitted only while the server's growth, with what
// was admitted since the size was last read, stays within the budget. The pieces of the zone
// library below 1 MB (dbm::kGuardedBytes) and the listing's own records are taken without
// asking, so the server may pass the budget by what those take after the last admission. In
// the release build: the zones took the server to 9708 kB above where the request began
// (within the 10240 kB), the zone refused would have taken it to 11694 kB, and the peak was
// 10324 kB, 616 kB of it after the last look at the server's size. That peak is within the
// budget plus the pieces no budget asks for, and is what this test allows.
TEST(BudgetOutsideChecks, TheListingOfSuccessorsIsHeldToTheBudget)
{
    const std::string xml = with_constants("many_clocks_successors.xml", {{"N", 700}, {"K", 20}});
    const std::string listing = request("getSuccessors", unconstrained_state);
    {
        constexpr long budget_mb = 10;
        constexpr long unasked_kb = 1024;  // dbm::kGuardedBytes
        auto server = start_server(budget_mb, xml);
        const long before_kb = server->rss_kb();
        expect_budget_error(server->ask(listing), budget_mb);
        const long grown_kb = server->peak_rss_kb() - before_kb;
        EXPECT_LE(grown_kb, budget_mb * 1024 + unasked_kb) << "the server grew by " << grown_kb << " kB";
        EXPECT_TRUE(is_ok(server->ask(string_request("getVersion", ""))));
        EXPECT_EQ(server->finish(), 0);
    }
    auto server = start_server(1000, xml);
    const std::string reply = server->ask(listing);
    ASSERT_TRUE(is_ok(reply)) << reply.substr(0, 300);
    EXPECT_EQ(count_of(reply, "\"src\":"), 20u);
    EXPECT_EQ(count_of(reply, "\"dest\":{"), 20u);
    EXPECT_EQ(server->finish(), 0);
}

}  // namespace budget_outside_checks_e2e
