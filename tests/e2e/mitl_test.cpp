// MITL queries through the real server with a fixed seed. The models are in
// tests/models/smc/mitl; each states the probability derived by hand. An
// estimate over N runs (N = 738 at the default alpha = epsilon = 0.05) is judged
// with a tolerance of four standard deviations of a share, 4 * sqrt(1/4 / N).

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string mitl_model(const std::string& name) { return session_e2e::folder_model("smc/mitl", name); }

const std::string options_ok = "{\"res\":\"ok\",\"info\":\"\"}\n";

/** A server with the model loaded and a fixed seed. */
struct Session : session_e2e::Session
{
    explicit Session(const std::string& model, const std::string& options = "")
        : session_e2e::Session(mitl_model(model), options, 20240611, "{\"res\":\"ok\"")
    {}
};

/** The interval [lower, upper] of the "Pr(MITL) in [l,u]" text of a reply; runs from "(N runs) ". */
struct Estimate
{
    long runs = -1;
    double lower = -1, upper = -1;
};

Estimate estimate_of(const std::string& reply)
{
    Estimate e;
    const size_t m = reply.find("\"message\":\"(");
    if (m == std::string::npos || std::sscanf(reply.c_str() + m + 11, "(%ld runs) ", &e.runs) != 1)
        throw std::runtime_error("no run count in " + reply);
    const size_t i = reply.find("Pr(MITL) in [", m);
    if (i == std::string::npos || std::sscanf(reply.c_str() + i + 13, "%lf,%lf]", &e.lower, &e.upper) != 2)
        throw std::runtime_error("no interval in " + reply);
    return e;
}

struct HandCase
{
    const char* query;
    double p;  // by hand, see the model
};

/** The query is answered over 738 runs (the default alpha and epsilon), and its interval lies
 * around p within the tolerance of four standard deviations of a share. */
void expect_estimate_near(Session& session, const HandCase& c)
{
    SCOPED_TRACE(c.query);
    const double tolerance = 4 * std::sqrt(0.25 / 738);
    const std::string reply = session.check(c.query);
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    const Estimate e = estimate_of(reply);
    EXPECT_EQ(e.runs, 738);
    EXPECT_LE(e.lower, c.p + tolerance) << reply;
    EXPECT_GE(e.upper, c.p - tolerance) << reply;
    EXPECT_NEAR((e.lower + e.upper) / 2, c.p, tolerance + (e.upper - e.lower) / 2) << reply;
}

TEST(MitlQueries, UntilWithAnIntervalEstimatesTheHandProbability)
{
    const HandCase cases[] = {{"Pr (p U[2,5] q)", 0.5}, {"Pr (p U[2,5] r)", 0.0}, {"Pr (<>[0,10] q == 1)", 1.0}};
    Session session("late_right.xml");
    for (const HandCase& c : cases)
        expect_estimate_near(session, c);
}

TEST(MitlQueries, SidesHoldingThroughoutOneLongDelaySatisfyEveryRun)
{
    // 150 runs at alpha = epsilon = 0.1; all satisfied: the interval is [0.05^(1/150), 1].
    Session session("long_delay.xml", "--alpha 0.1 --epsilon 0.1");
    const std::string reply = session.check("Pr (p U[2,5] q)");
    const Estimate e = estimate_of(reply);
    EXPECT_EQ(e.runs, 150);
    EXPECT_NEAR(e.lower, std::pow(0.05, 1.0 / 150), 1e-6) << reply;
    EXPECT_EQ(e.upper, 1.0) << reply;
}

// c counts rounds of two time units: c == k on [2k, 2k + 2) while c < 3; at time 8 the
// run goes to B, resetting x, and stays there for ever with c == 3 (x == t - 8 from then
// on). Every run is the same, so a formula holds on all runs or on none.
const char* const ticks_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int c = 0;
clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="a"/>
      <label kind="guard">x &gt;= 2 &amp;&amp; c &lt; 3</label>
      <label kind="assignment">c = c + 1, x = 0</label>
    </transition>
    <transition>
      <source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 2 &amp;&amp; c == 3</label>
      <label kind="assignment">x = 0</label>
    </transition>
  </template>
  <system>system P;</system>
</nta>
)";

// Until intervals that open or close only after several evaluation points, when their
// bounds must have moved by the time already passed. Verdicts by hand from c(t) and x(t)
// above; every bound is odd, so none falls on a moment where c changes.
TEST(MitlQueries, UntilBoundsMoveWithTheTimeAlreadyPassed)
{
    struct Case
    {
        const char* query;
        bool holds;
    } cases[] = {
        {"Pr (true U[0,5] (c == 3))", false},    // c == 3 from 6 on
        {"Pr (true U[5,7] (c == 2))", true},     // c == 2 at 5
        {"Pr (true U[7,9] (c == 2))", false},    // c == 2 on [4, 6) only
        {"Pr ((c < 3) U[5,7] (c == 3))", true},  // c < 3 on [0, 6), c == 3 at 6
        {"Pr ((c < 2) U[5,7] (c == 3))", false}, // c < 2 fails at 4, before c == 3
        {"Pr (<>[11,13] x >= 4)", true},         // in B, x >= 4 from 12 on
        {"Pr (true U[12,13] x > 6)", false},     // x <= 5 until 13
    };
    Client client;
    client.limit = std::chrono::seconds(120);
    ASSERT_EQ(client.greeting(), "json");
    ASSERT_EQ(client.ask(string_request("setOptions", "--seed 20240611 --alpha 0.1 --epsilon 0.1")), options_ok);
    const std::string loaded = client.ask(string_request("newXMLSystem3", ticks_model));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = client.ask(string_request("modelCheck", c.query));
        const Estimate e = estimate_of(reply);
        EXPECT_EQ(e.runs, 150);
        // 150 runs at alpha = 0.1: all satisfied gives [0.05^(1/150), 1], none [0, 1 - 0.05^(1/150)].
        const double edge = std::pow(0.05, 1.0 / 150);
        if (c.holds) {
            EXPECT_NEAR(e.lower, edge, 1e-6) << reply;
            EXPECT_EQ(e.upper, 1.0) << reply;
        } else {
            EXPECT_EQ(e.lower, 0.0) << reply;
            EXPECT_NEAR(e.upper, 1 - edge, 1e-6) << reply;
        }
    }
    EXPECT_EQ(client.finish(), 0);
}

TEST(MitlQueries, QuantifiersRangeOverTheInstancesLiveAtTheirEvaluation)
{
    const HandCase cases[] = {{"Pr (<>[3,3] exists (p : D) ((<>[0,4] p.done == 1)))", 0.5},
                 {"Pr (<>[3,3] forall (p : D) ((<>[0,2] p.done == 1)))", 0.5},
                 {"Pr (<>[3,3] forall (p : D) ((<>[0,4] p.done == 1)))", 1.0},
                 {"Pr exists (p : D) ((<>[0,20] p.done == 1))", 0.0}};
    Session session("coin_spawn.xml");
    for (const HandCase& c : cases)
        expect_estimate_near(session, c);
}

}  // namespace
