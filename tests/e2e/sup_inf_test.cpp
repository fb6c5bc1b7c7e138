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

} // namespace
