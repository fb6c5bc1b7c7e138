// The symbolic simulator's requests that read a state ("getSuccessors", "modelCheckState")
// close the state's constraints in a matrix of the model's dimension: time in the cube of the
// number of clocks, about a minute for 5000 clocks and seconds for 3000, with no check running.
// That work ticks as a check does: once the client asked for progress ("getSystemInfo") it
// reports about once a second, "interrupt" stops it with the error "Interrupted by the user",
// and the server goes on serving (the state of the next request is read and listed as usual).
// Before, the work reported nothing and ran to its end: the interrupt never had a report to
// answer, and the request answered its listing or its verdict.
//
// Model: tests/models/server/many_clocks.xml (clocks c[0] .. c[N-1], one edge from A to B
// once c[0] >= 1). The state is written here: every clock equal to the next, the last equal to
// the first, so that the closure fills the whole matrix.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace closure_interrupt_e2e
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;
using session_e2e::with_constants;

const std::string interrupted = "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,"
                                "\"endcol\":0,\"msg\":\"Interrupted by the user\",\"ctx\":\"\"}}\n";

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

/** P in A, clocks 1..n all equal: x_i - x_(i+1) <= 0 around the cycle (JSON bound 0: "<= 0"). */
std::string equal_clocks_state(int n)
{
    std::string dbm;
    for (int i = 1; i <= n; ++i) {
        const int next = i == n ? 1 : i + 1;
        if (!dbm.empty())
            dbm += ',';
        dbm += "{\"i\":" + std::to_string(i) + ",\"j\":" + std::to_string(next) + ",\"b\":0}";
    }
    return "{\"locs\":[0],\"dbm\":[" + dbm + "],\"vars\":[]}";
}

TEST(ClosureInterrupt, InterruptStopsTheClosureOfALargeStateAndTheServerGoesOn)
{
    constexpr int clocks = 3000;
    const std::string state = equal_clocks_state(clocks);
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"getSuccessors", request("getSuccessors", state)},
        {"modelCheckState", request("modelCheckState", "{\"state\":" + state + ",\"query\":\"E<> P.B\"}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.limit = std::chrono::seconds(600);
        ASSERT_EQ(client.greeting(), "json");
        const std::string loaded =
            client.ask(string_request("newXMLSystem3", with_constants("many_clocks.xml", {{"N", clocks}})));
        ASSERT_TRUE(is_ok(loaded)) << loaded.substr(0, 300);
        ASSERT_TRUE(is_ok(client.ask(string_request("getSystemInfo", ""))));
        client.send(c.text);
        // (A reply of another kind is shown by its head: a listing runs to megabytes.)
        EXPECT_EQ(client.reply_interrupting(1).substr(0, 400), interrupted);
        EXPECT_GE(client.progress_reports, 1);
        // The server reads and serves the next requests: a state without constraints (no
        // closure to speak of) lists its one successor, P taking the edge to B.
        EXPECT_TRUE(is_ok(client.ask(string_request("getVersion", ""))));
        const std::string listed = client.ask(request("getSuccessors", "{\"locs\":[0],\"dbm\":[],\"vars\":[]}"));
        EXPECT_TRUE(is_ok(listed)) << listed.substr(0, 300);
        EXPECT_NE(listed.find("\"dest\":{\"locs\":[1]"), std::string::npos) << listed.substr(0, 300);
        EXPECT_EQ(client.finish(), 0);
    }
}

}  // namespace closure_interrupt_e2e
