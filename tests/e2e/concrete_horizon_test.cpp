// The concrete simulator's long work through the real server: a value horizon or a chosen
// delay of millions of time units over a clock whose rate is an equation. The model:
//
//   hybrid clock h; clock x;   P has one location A with the invariant h' == x, no edge.
//
// From the initial state (every clock 0) x grows at rate 1 and h as x^2 / 2: a quadratic
// curve, which the integration follows in steps of a fraction of a time unit and the
// horizon's series keep point by point (no three of its points are collinear). A horizon of
// 1e5 keeps more than 400,000 points of h, one of 1e7 would keep tens of millions (gigabytes
// with their reply); a delay of 1e7 integrates tens of millions of steps while the state
// stays small. Such work is held to the memory budget (VELTRA_CHECK_MEMORY_MB): the horizon
// answers the budget's error before its points and their reply would take the server past
// it, and a reply holds at most a million points (the refusal names where the horizon got
// to). Work that takes seconds reports progress about once a second once the client asked
// for progress ("getSystemInfo") and stops on "interrupt" with "Interrupted by the user".
// After each refusal the server serves the next request. Memory is the server's peak resident
// size against where it stood before the request.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace concrete_horizon_e2e
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;

/** The model with h' == rate in A. */
std::string model(const std::string& rate)
{
    return "<nta><declaration>hybrid clock h; clock x;</declaration><template><name>P</name>"
           "<location id=\"a\"><name>A</name><label kind=\"invariant\">h' == " +
           rate + "</label></location><init ref=\"a\"/></template><system>system P;</system></nta>";
}

/** h grows as x^2 / 2 (50 after 10 time units). */
const char* const quadratic = "x";
/** h stays 0, but its rate depends on a clock: time passes in integration steps (at most 10
 * time units each, where the rate does not change), and the points of the flat line merge. */
const char* const flat = "fmin(x, 0.0)";

/** The sanitizer's quarantine would keep freed memory resident: the peaks would not show what
 * the server holds. */
const std::string no_quarantine =
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0";

const std::regex budget_error(
    R"(\{"#error":"The check needs more memory than it may use: it took about (\d+) MB, a check may use (\d+) MB"\})");

const std::string interrupted = "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,"
                                "\"endcol\":0,\"msg\":\"Interrupted by the user\",\"ctx\":\"\"}}\n";

const std::string interrupt_request = string_request("interrupt", "");

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

/** What the server may hold beyond the budget: the pieces no budget counts (the request's
 * state, the engine's scratch) and the slack of the allocator. */
constexpr long margin_mb = 10;

/** A server with the model loaded under the budget; with progress, "getSystemInfo" sent (from
 * then on long work reports progress). The client waits up to a minute for a reply: the work
 * without its bounds took longer than that. */
struct Server
{
    Server(long budget_mb, bool progress, const char* rate = quadratic): h_after_10(rate == quadratic ? 50 : 0)
    {
        client = std::make_unique<Client>(
            std::vector<std::string>{"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb), no_quarantine});
        client->limit = std::chrono::seconds(60);
        EXPECT_EQ(client->greeting(), "json");
        const std::string loaded = client->ask(string_request("newXMLSystem3", model(rate)));
        EXPECT_TRUE(is_ok(loaded)) << loaded.substr(0, 300);
        if (progress) {
            EXPECT_TRUE(is_ok(client->ask(string_request("getSystemInfo", ""))));
        }
        const std::string initial = client->ask(string_request("concreteGetInitial", ""));
        const std::string head = "{\"res\":\"ok\",\"info\":";
        EXPECT_EQ(initial.rfind(head, 0), 0u) << initial;
        // The initial state: the reply's "info" object, without the closing brace and line feed.
        state = initial.substr(head.size(), initial.size() - head.size() - 2);
        before_kb = client->rss_kb();
    }

    std::string horizon(const std::string& h) const
    {
        return request("concreteGetHorizon", "{\"state\":" + state + ",\"horizon\":" + h + "}");
    }
    std::string delay(const std::string& d) const
    {
        return request("concreteGetSuccessor", "{\"state\":" + state + ",\"delay\":" + d + ",\"edges\":[],\"interval\":1}");
    }
    long grown_mb() const { return (client->peak_rss_kb() - before_kb) / 1024; }

    /** The server goes on: a short horizon answers its series, and the process ends cleanly. */
    void expect_serving()
    {
        const std::string reply = client->ask(horizon("10"));
        EXPECT_TRUE(is_ok(reply)) << reply.substr(0, 300);
        // x and h after 10 time units from 0: 10, and 10^2 / 2 = 50 (quadratic) or 0 (flat).
        EXPECT_NE(reply.find("\"title\":\"x\""), std::string::npos);
        EXPECT_NE(reply.find("{\"x\":1.000000000000000000e+01,\"y\":1.000000000000000000e+01}"), std::string::npos)
            << reply.substr(0, 2000);
        const size_t h = reply.find("\"title\":\"h\"");
        ASSERT_NE(h, std::string::npos) << reply.substr(0, 2000);
        const size_t last = reply.rfind("{\"x\":", reply.find(']', h));
        const double end = std::strtod(reply.c_str() + reply.find("\"y\":", last) + 4, nullptr);
        EXPECT_NEAR(end, h_after_10, 0.01) << reply.substr(last, 80);
        EXPECT_EQ(client->finish(), 0);
    }

    double h_after_10;
    std::unique_ptr<Client> client;
    std::string state;
    long before_kb = 0;
};

/** The reply is the budget's error, naming more than the budget and the budget itself. */
void expect_budget_error(const std::string& reply, long budget_mb)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, budget_error)) << reply.substr(0, 300);
    EXPECT_GT(std::stol(m[1]), budget_mb) << reply;
    EXPECT_EQ(std::stol(m[2]), budget_mb) << reply;
}

// A horizon of 1e7 under 50 MB took 1.2 GB and gave no reply within 40 s. Its points with
// their reply pass 50 MB after about 1e5 time units: it answers the budget's error, within
// the budget.
TEST(ConcreteHorizon, ALongHorizonAnswersTheBudgetsErrorWithinTheBudget)
{
    constexpr long budget_mb = 50;
    Server server(budget_mb, false);
    expect_budget_error(server.client->ask(server.horizon("1e7")), budget_mb);
    EXPECT_LE(server.grown_mb(), budget_mb + margin_mb) << "the server grew by " << server.grown_mb() << " MB";
    server.expect_serving();
}

// Under a budget of 2000 MB the same horizon meets the limit of points of a reply first: the
// refusal says so and names the time the horizon had reached (about 2e5 of 1e7).
TEST(ConcreteHorizon, AHorizonPastTheLimitOfPointsIsRefusedWithWhereItGotTo)
{
    constexpr long budget_mb = 2000;
    Server server(budget_mb, false);
    const std::string reply = server.client->ask(server.horizon("1e7"));
    std::smatch m;
    const std::regex refusal(
        R"(\{"#error":"The value horizon needs more than 1000000 points, the most a reply holds: it had them after ([0-9.e+]+) of its 1e\+07 time units; ask for a shorter horizon"\})");
    ASSERT_TRUE(std::regex_match(reply, m, refusal)) << reply.substr(0, 300);
    const double reached = std::stod(m[1]);
    EXPECT_GT(reached, 1e4);
    EXPECT_LT(reached, 1e7);
    // A million points and their reply: about 80 MB.
    EXPECT_LE(server.grown_mb(), 100 + margin_mb) << "the server grew by " << server.grown_mb() << " MB";
    server.expect_serving();
}

// Once the client asked for progress, a long horizon and a long delay report it about once a
// second, and "interrupt" stops them: the reply is the error "Interrupted by the user". Neither
// reported before, and nothing but a kill stopped them. The horizon of 1e9 over the flat line
// keeps a few points but integrates 1e8 steps (about a minute); the delay of 1e7 over the
// quadratic curve, tens of millions of steps (19 s), keeping one state: both stay within the
// budget however long they run.
TEST(ConcreteHorizon, LongWorkReportsProgressAndStopsOnInterrupt)
{
    struct Case
    {
        const char* name;
        const char* rate;
        bool horizon;
        const char* length;
        long budget_mb;
    };
    for (const Case& c : {Case{"horizon", flat, true, "1e9", 10}, Case{"delay", quadratic, false, "1e7", 10}}) {
        SCOPED_TRACE(c.name);
        Server server(c.budget_mb, true, c.rate);
        server.client->send(c.horizon ? server.horizon(c.length) : server.delay(c.length));
        const std::string first = server.client->read_value();
        ASSERT_TRUE(Client::is_progress(first)) << first.substr(0, 300);
        server.client->send(interrupt_request);
        EXPECT_EQ(server.client->reply(), interrupted);
        EXPECT_LE(server.grown_mb(), c.budget_mb) << "the server grew by " << server.grown_mb() << " MB";
        server.expect_serving();
    }
}

}  // namespace concrete_horizon_e2e
