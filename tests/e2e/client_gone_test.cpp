// A client that goes away while a check runs, through the real server, with no progress
// reports (no "getSystemInfo": the server reads nothing while it checks). The server looks
// at its input and output about four times a second during a check: an input that has ended
// with no request left in it, or an output whose reader has closed it (a write then fails
// with EPIPE), stops the check as "interrupt" does, and the server ends as at the end of its
// input (status 0). A pipe that still holds requests when its writer closes it is read to
// its end: the requests are served, and their checks run to their verdicts.
//
// Model: tests/models/server/counters.xml, three counters of 0..M stepping at any time (no
// clock; here each steps at the exponential rate 1). The estimate Pr[<=100](<> C(0).v > M)
// under --epsilon 1e-4 plans about 1.8e8 runs of some three hundred steps each: hours of
// work, which nothing but the client's going away ends.
// With M = 60, E<> C(0).v == M && C(1).v == M && C(2).v == M holds (each counter steps to M on
// its own) and its search, over the 61^3 states, takes about a second.

#include "server_process.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace client_gone_e2e
{
using session_e2e::model_text;
using session_e2e::string_request;

const std::string endless_estimate = "Pr[<=100](<> C(0).v > M)";

/** counters.xml with its bound M set to m, its location given the exponential rate 1 (for the
 * random runs of the estimate). */
std::string counters(int m)
{
    std::string xml = model_text("counters.xml");
    const std::string head = "const int M = ";
    const size_t at = xml.find(head);
    EXPECT_NE(at, std::string::npos);
    xml.replace(at, xml.find(';', at) - at, head + std::to_string(m));
    const std::string location = "<name>A</name>";
    const size_t named = xml.find(location);
    EXPECT_NE(named, std::string::npos);
    xml.insert(named + location.size(), "<label kind=\"exponentialrate\">1</label>");
    return xml;
}

void load(ServerProcess& server, const std::string& xml, const std::string& options)
{
    ASSERT_TRUE(server.read_greeting());
    const std::string loaded = server.request(string_request("newXMLSystem3", xml));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
    ASSERT_EQ(server.request(string_request("setOptions", options)), "{\"res\":\"ok\",\"info\":\"\"}\n");
}

/** The ways a client goes away while the server works. */
const struct GoneCase
{
    const char* name;
    bool close_input;
    bool close_output;
} gone_cases[] = {
    {"the input closes, the output is still read", true, false},
    {"the output's reader goes, the input stays open", false, true},
    {"the client goes away: both close", true, true},
};

/** While the server works on the request sent last, the client goes away as the case says; a
 * client still reading gets a reply that begins with `reply_head`, and the server ends with
 * status 0 within a minute. */
void go_away(ServerProcess& server, const GoneCase& c, const std::string& reply_head)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the work is under way
    if (c.close_input)
        server.close_input();
    if (c.close_output)
        server.close_output();
    if (!c.close_output) {
        const std::string reply = server.read_reply();
        EXPECT_EQ(reply.rfind(reply_head, 0), 0u) << reply.substr(0, 300);
        server.read_to_end();
    }
    ASSERT_TRUE(server.ends_within(std::chrono::seconds(60))) << "the server is still running";
    EXPECT_EQ(server.wait_exit(), 0);
}

// The endless estimate is sent and runs for a moment; then the client closes its end of the
// input, of the output, or both. Before, the server went on with the estimate (for hours) and
// answered nothing. Now it stops the check at once: a client still reading gets the
// interrupted estimate (status I), and the server ends with status 0 in every case.
TEST(ClientGone, StopsTheCheckAndEndsTheServer)
{
    for (const GoneCase& c : gone_cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        server.read_limit = std::chrono::seconds(60);
        load(server, counters(150), "--epsilon 1e-4");
        server.send(string_request("modelCheck", endless_estimate));
        go_away(server, c, "{\"res\":\"ok\",\"info\":{\"status\":\"I\"");
    }
}

// A batch of requests written at once, the input closed after the last: while the first check
// runs the input has ended, but requests are still left in it. They are served, the check
// runs to its verdict, and the server ends at the end of the input.
TEST(ClientGone, RequestsLeftInAClosedInputAreServed)
{
    ServerProcess server;
    server.read_limit = std::chrono::seconds(120);
    ASSERT_TRUE(server.read_greeting());
    server.send(string_request("newXMLSystem3", counters(60)) +
                string_request("modelCheck", "E<> C(0).v == M && C(1).v == M && C(2).v == M") +
                string_request("getVersion", ""));
    server.close_input();
    EXPECT_EQ(server.read_reply().rfind("{\"res\":\"ok\"", 0), 0u);
    const std::string verdict = server.read_reply();
    EXPECT_EQ(verdict.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0), 0u) << verdict.substr(0, 300);
    EXPECT_EQ(server.read_reply().rfind("{\"res\":\"ok\"", 0), 0u);
    server.read_to_end();
    EXPECT_EQ(server.wait_exit(), 0);
}

// The concrete simulator's long work goes the same way: a value horizon over a line whose rate
// depends on a clock integrates in steps of at most ten time units, and one of 1e10 time units
// takes 1e9 steps (tens of minutes) while keeping a few points. Before, the server went on with
// it after the client had gone. Now it stops at once: a client still reading gets the error
// "Interrupted by the user", and the server ends with status 0 in every case.
TEST(ClientGone, StopsTheConcreteSimulatorsWork)
{
    const std::string model = "<nta><declaration>hybrid clock h; clock x;</declaration><template><name>P</name>"
                              "<location id=\"a\"><name>A</name><label kind=\"invariant\">h' == fmin(x, 0.0)"
                              "</label></location><init ref=\"a\"/></template><system>system P;</system></nta>";
    const std::string interrupted = "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,"
                                    "\"endln\":0,\"endcol\":0,\"msg\":\"Interrupted by the user\",\"ctx\":\"\"}}\n";
    for (const GoneCase& c : gone_cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        server.read_limit = std::chrono::seconds(60);
        ASSERT_TRUE(server.read_greeting());
        const std::string loaded = server.request(string_request("newXMLSystem3", model));
        ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
        const std::string initial = server.request(string_request("concreteGetInitial", ""));
        const std::string head = "{\"res\":\"ok\",\"info\":";
        ASSERT_EQ(initial.rfind(head, 0), 0u) << initial.substr(0, 300);
        const std::string state = initial.substr(head.size(), initial.size() - head.size() - 2);
        server.send(session_e2e::request("concreteGetHorizon", "{\"state\":" + state + ",\"horizon\":1e10}"));
        go_away(server, c, interrupted);
    }
}

// A client that goes away while a progress report waits for its answer: the server reads the
// answer, meets the end of its input in the middle of the check, and the check stops there with
// that failure; the server then ends as at the end of its input. Model: counter_loop.xml, a
// million states in a row (tests/models/server). Before, the liveness search (E[], A<>, leads-to)
// lost the state it had just made when its progress tick failed so: the server's leak check at
// exit (under the sanitizers, where this test shows its worth) found 168 bytes that a clone of
// the deadlock detector had taken from the pool, and the server ended with status 1. Now every
// state the check took goes back, and the server ends with status 0 after every kind of check.
TEST(ClientGone, AReportLeftUnansweredEndsTheCheckWithoutALeak)
{
    const std::string go_on = "{\"cmd\":\"continue\",\"args\":\"\"}\n";
    for (const char* query : {"P.A --> P.B", "E[] P.A", "A<> P.B", "A[] not deadlock", "E<> P.B", "sup: x"}) {
        SCOPED_TRACE(query);
        session_e2e::Client client({session_e2e::no_quarantine, "VELTRA_PROGRESS_INTERVAL_MS=20"});
        client.limit = std::chrono::seconds(120);
        ASSERT_EQ(client.greeting(), "json");
        const std::string loaded = client.ask(string_request("newXMLSystem3", model_text("counter_loop.xml")));
        ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
        // Progress is reported from here on.
        const std::string info = client.ask(string_request("getSystemInfo", ""));
        ASSERT_EQ(info.rfind("{\"res\":\"ok\"", 0), 0u) << info.substr(0, 300);
        client.send(string_request("modelCheck", query));
        for (int reports = 1;; ++reports) {
            const std::string report = client.read_value();
            ASSERT_TRUE(session_e2e::Client::is_progress(report))
                << "the check ended before the client went: " << report.substr(0, 300);
            if (reports == 5)
                break;
            client.send(go_on);
        }
        EXPECT_EQ(client.finish(), 0);
    }
}

}  // namespace client_gone_e2e
