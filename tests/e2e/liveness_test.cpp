// Liveness (A<>, E[]) and leads-to (-->) queries through the real server, on
// tests/models/liveness/choice.xml: from A the run goes to B, where it may loop
// for ever, or to C, where it stays. Verdicts derived by hand.

#include "session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string liveness_model(const std::string& name)
{
    std::ifstream in(std::string(VELTRA_MODELS_DIR) + "/liveness/" + name);
    if (!in)
        throw std::runtime_error("missing model " + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string check(const std::string& query) { return string_request("modelCheck", query); }

std::string verdict(char status)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) +
           "\",\"message\":\"\",\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}

TEST(LivenessQueries, VerdictsThroughTheServer)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", liveness_model("choice.xml"))).rfind("{\"res\":\"ok\"", 0), 0u);
    struct Case
    {
        const char* query;
        char status;
    };
    const Case cases[] = {
        {"A<> P.C", 'F'},          // B may loop for ever
        {"A<> (P.B || P.C)", 'T'}, // A is left by x == 2
        {"E[] !P.C", 'T'},         // the loop in B
        {"E[] P.A", 'F'},
        {"P.A --> P.C", 'F'},
        {"P.A --> (P.B || P.C)", 'T'},
        {"P.C --> P.C", 'T'},
    };
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(check(q.query)), verdict(q.status));
    }
    EXPECT_EQ(c.finish(), 0);
}

// With traces a lasso reports the length of its loop: A -> B, then B -> B.
TEST(LivenessQueries, CounterExamplesCarryTheirLoop)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", liveness_model("choice.xml"))).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(string_request("setOptions", "--diagnostic 0")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    for (const char* query : {"A<> P.C", "P.A --> P.C", "E[] !P.C"}) {
        SCOPED_TRACE(query);
        const std::string reply = c.ask(check(query));
        EXPECT_EQ(reply.rfind(std::string("{\"res\":\"ok\",\"info\":{\"status\":\"") +
                                  (query[0] == 'E' ? 'T' : 'F'),
                              0),
                  0u)
            << reply;
        EXPECT_NE(reply.find("\"cyclelen\":1,"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"locs\":[1]"), std::string::npos) << reply; // B is on the trace
    }
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: an interrupted liveness or leads-to check answered "I" while the job
// itself said "satisfied". Now the reply and the result text both say interrupted, and
// the checker serves the next query. counters.xml: three counters stepping at any time
// (millions of states); no state has C(0).v < 0, so the leads-to search below explores
// everything unless it is stopped.
TEST(LivenessQueries, InterruptStopsALeadsToCheck)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::model_text("counters.xml"))).rfind("{\"res\":\"ok\"", 0),
              0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(check("C(0).v < 0 --> C(1).v == 1"));
    // The opening report, then one after a second of searching.
    for (int reports = 0; reports < 2; ++reports) {
        const std::string v = c.read_value();
        ASSERT_TRUE(Client::is_progress(v)) << v;
        c.send(reports == 0 ? "{\"cmd\":\"continue\",\"args\":\"\"}" : "{\"cmd\":\"interrupt\",\"args\":\"\"}");
    }
    EXPECT_EQ(c.reply(), "{\"res\":\"ok\",\"info\":{\"status\":\"I\",\"message\":\"Interrupted by the user\","
                         "\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n");
    // Time runs free in the initial state: C(0) may never step.
    EXPECT_EQ(c.ask(check("C(0).v == 0 --> C(0).v == 1")), verdict('F'));
    EXPECT_EQ(c.finish(), 0);
}

} // namespace
