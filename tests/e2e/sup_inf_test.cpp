// Supremum and infimum queries over clocks that grow without end along a cycle,
// through the real server, on tests/models/supinf/ (each file's comment derives
// its values). Every query must answer; an unbounded supremum is "∞".

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

const std::string kInfinity = "\xE2\x88\x9E";

std::string value_reply(const std::string& result)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"T\",\"message\":\"\",\"result\":\"" + result +
           "\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}

TEST(SupInfQueries, ClocksThatGrowWithoutEndAnswer)
{
    struct Case
    {
        const char* model;
        const char* query;
        std::string result;
    };
    const Case cases[] = {
        {"growing.xml", "sup{done}: P.t", kInfinity},
        {"growing.xml", "inf{done}: P.t", "1"},
        {"growing.xml", "sup: P.t", kInfinity},
        {"locations.xml", "sup{P.B}: P.t", kInfinity},
        {"locations.xml", "inf{P.B}: P.t", "1"},
        {"two_processes.xml", "sup{done}: P.t", kInfinity},
        {"two_processes.xml", "inf{done}: P.t", "3"},
        {"some_resets.xml", "sup{done}: P.t", kInfinity},
        {"some_resets.xml", "inf{done}: P.t", "1"},
        {"some_resets.xml", "sup{!done}: P.t", "2"},
        {"exact_above.xml", "sup{P.B}: P.t", "5"},
        {"exact_above.xml", "sup{P.C}: P.t", kInfinity},
        {"exact_above.xml", "inf{P.C}: P.t", "5"},
    };
    std::string loaded;
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    for (const Case& q : cases) {
        SCOPED_TRACE(std::string(q.model) + ": " + q.query);
        if (loaded != q.model) {
            const std::string reply =
                c.ask(string_request("newXMLSystem3", session_e2e::folder_model("supinf", q.model)));
            ASSERT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
            loaded = q.model;
        }
        EXPECT_EQ(c.ask(string_request("modelCheck", q.query)), value_reply(q.result));
    }
    EXPECT_EQ(c.finish(), 0);
}

// no_state.xml. Fault mended: with a condition that no state satisfies, a list of an integer
// and a clock answered "result":"0" and an empty message: the clock's "???" was no value of
// the list, so the list counted one value and its message, the only place that named the
// clock, was dropped.
TEST(SupInfQueries, AConditionNoStateSatisfiesKeepsEveryExpression)
{
    struct Case
    {
        const char* query;
        std::string message;
        std::string result;
    };
    const Case cases[] = {
        {"sup{P.A && n == 1}: n, P.x", "sup: 0, ???:\nn <= 0\nP.x ???\n", "0, ???"},
        {"inf{P.A && n == 1}: n, P.x", "inf: 3, ???:\nn >= 3\nP.x ???\n", "3, ???"},
        {"sup{P.A && n == 1}: P.x", "sup: ???:\nP.x ???\n", "???"},
        {"sup{P.A && n == 1}: n", "", "0"},
        {"sup{P.B}: n, P.x", "sup: 1, " + kInfinity + ":\nn <= 1\nP.x < " + kInfinity + "\n", "1, " + kInfinity},
    };
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    const std::string reply = c.ask(string_request("newXMLSystem3", session_e2e::folder_model("supinf", "no_state.xml")));
    ASSERT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(string_request("modelCheck", q.query)),
                  "{\"res\":\"ok\",\"info\":{\"status\":\"T\",\"message\":\"" + q.message + "\",\"result\":\"" +
                      q.result + "\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n");
    }
    EXPECT_EQ(c.finish(), 0);
}

} // namespace
