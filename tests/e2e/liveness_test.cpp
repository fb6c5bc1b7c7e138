// Liveness (A<>, E[]) and leads-to (-->) queries through the real server, on
// tests/models/liveness/choice.xml (from A the run goes to B, where it may loop
// for ever, or to C, where it stays) and on models where the property is not
// convex in the clock. Verdicts derived by hand.

#include "session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string liveness_model(const std::string& name) { return session_e2e::folder_model("liveness", name); }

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

// Properties that are not convex in the clock, on lone.xml (time runs free from x == 0
// in one location), gap.xml (b, where x stays within [0, 1], is reached only through
// x > 5 in a) and fork.xml (a is left at x in [1, 2] to b, where time runs free, or to c,
// where x stays within [0, 1] for ever). A run satisfies x < 2 || x > 5 throughout only
// if x never goes through [2, 5]; time passing from below 2 to above 5 does. Then a loop
// whose zones shrink round after round (shrink.xml), which the search must not take for
// an endless one.
TEST(LivenessQueries, NonConvexPropertiesAndShrinkingLoops)
{
    struct Case
    {
        const char* model;
        const char* query;
        char status;
    };
    const Case cases[] = {
        {"lone.xml", "E[] (x < 2 || x > 5)", 'F'},
        {"lone.xml", "A<> (x >= 2 && x <= 5)", 'T'},
        {"lone.xml", "x < 1 --> (x >= 2 && x <= 5)", 'T'},
        {"lone.xml", "x > 6 --> (x >= 2 && x <= 5)", 'F'}, // x only grows past 6
        {"lone.xml", "E[] (x <= 3 || x >= 2)", 'T'},       // covers every x
        {"lone.xml", "E[] x < 2", 'F'},
        {"lone.xml", "A<> x > 5", 'T'},
        {"gap.xml", "E[] (x < 2 || x > 5)", 'F'},
        {"gap.xml", "E[] (P.b || x < 2 || x > 5)", 'F'},
        {"gap.xml", "A<> (x >= 2 && x <= 5)", 'T'},
        {"gap.xml", "P.a && x < 1 --> (x >= 2 && x <= 5)", 'T'},
        {"gap.xml", "P.b --> (x >= 2 && x <= 5)", 'F'}, // the loop in b
        {"gap.xml", "E[] P.a", 'T'},                    // time diverges in a
        {"gap.xml", "A<> (P.b || x >= 2)", 'T'},
        {"fork.xml", "E[] (x < 2 || x > 5)", 'T'},            // the loop in c
        {"fork.xml", "E[] (!P.c && (x < 2 || x > 5))", 'F'}, // only b is left
        {"fork.xml", "A<> (P.c || (x >= 2 && x <= 5))", 'T'},
        {"fork.xml", "A<> (x >= 2 && x <= 5)", 'F'},
        {"fork.xml", "P.b && x < 2 --> (x >= 2 && x <= 5)", 'T'},
        {"fork.xml", "P.b --> (x >= 2 && x <= 5)", 'F'}, // from x > 5 in b
        {"fork.xml", "P.a --> (x >= 2 && x <= 5)", 'F'},
        {"fork.xml", "P.a --> (P.c || x > 5)", 'T'},
        {"fork.xml", "E[] (P.a || P.b)", 'T'}, // time diverges in b
        {"fork.xml", "E[] x <= 5", 'T'},
        // shrink.xml: the loop on a (y <= 3, one time unit per round) comes back with a zone
        // inside the one it left, yet cannot go on for ever; the run must go to b.
        {"shrink.xml", "E[] P.a", 'F'},
        {"shrink.xml", "A<> P.b", 'T'},
        {"shrink.xml", "P.a --> P.b", 'T'},
    };
    std::string loaded;
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    for (const Case& q : cases) {
        SCOPED_TRACE(std::string(q.model) + ": " + q.query);
        if (loaded != q.model) {
            ASSERT_EQ(c.ask(string_request("newXMLSystem3", liveness_model(q.model))).rfind("{\"res\":\"ok\"", 0), 0u);
            loaded = q.model;
        }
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
