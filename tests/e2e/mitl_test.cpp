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

std::string mitl_model(const std::string& name)
{
    std::ifstream in(std::string(VELTRA_MODELS_DIR) + "/mitl/" + name);
    if (!in)
        throw std::runtime_error("missing model " + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string options_ok = "{\"res\":\"ok\",\"info\":\"\"}\n";

/** A server with the model loaded and a fixed seed. */
struct Session
{
    explicit Session(const std::string& model, const std::string& options = "")
    {
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611 " + options)), options_ok);
        const std::string loaded = client.ask(string_request("newXMLSystem3", mitl_model(model)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    Client client;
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

TEST(MitlQueries, UntilWithAnIntervalEstimatesTheHandProbability)
{
    struct Case
    {
        const char* query;
        double p;  // by hand, see the model
    } cases[] = {{"Pr (p U[2,5] q)", 0.5}, {"Pr (p U[2,5] r)", 0.0}, {"Pr (<>[0,10] q == 1)", 1.0}};
    Session session("late_right.xml");
    const double tolerance = 4 * std::sqrt(0.25 / 738);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
        const Estimate e = estimate_of(reply);
        EXPECT_EQ(e.runs, 738);
        const double middle = (e.lower + e.upper) / 2;
        EXPECT_LE(e.lower, c.p + tolerance) << reply;
        EXPECT_GE(e.upper, c.p - tolerance) << reply;
        EXPECT_NEAR(middle, c.p, tolerance + (e.upper - e.lower) / 2) << reply;
    }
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

TEST(MitlQueries, QuantifiersRangeOverTheInstancesLiveAtTheirEvaluation)
{
    struct Case
    {
        const char* query;
        double p;  // by hand, see the model
    } cases[] = {{"Pr (<>[3,3] exists (p : D) ((<>[0,4] p.done == 1)))", 0.5},
                 {"Pr (<>[3,3] forall (p : D) ((<>[0,2] p.done == 1)))", 0.5},
                 {"Pr (<>[3,3] forall (p : D) ((<>[0,4] p.done == 1)))", 1.0},
                 {"Pr exists (p : D) ((<>[0,20] p.done == 1))", 0.0}};
    Session session("coin_spawn.xml");
    const double tolerance = 4 * std::sqrt(0.25 / 738);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
        const Estimate e = estimate_of(reply);
        EXPECT_EQ(e.runs, 738);
        EXPECT_LE(e.lower, c.p + tolerance) << reply;
        EXPECT_GE(e.upper, c.p - tolerance) << reply;
        EXPECT_NEAR((e.lower + e.upper) / 2, c.p, tolerance + (e.upper - e.lower) / 2) << reply;
    }
}

}  // namespace
