// Random runs meet a state predicate at the first moment it holds, through the real server
// with a fixed seed: disjunctions of clock windows, conjunctions however grouped, points fixed
// by two clocks, points through parts without clocks, MITL points, simulate filters, and the
// maximum of a clock that an edge sets. The models are tests/models/smc/moments_*.xml; each
// derives its probabilities by hand. A probability is judged by the interval of the reply:
// it must contain the exact value.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace
{
using session_e2e::string_request;

std::string moments_model(const std::string& name) { return session_e2e::folder_model("smc", name); }

struct Session : session_e2e::Session
{
    explicit Session(const std::string& model, const std::string& options = "")
        : session_e2e::Session(moments_model(model), options, 20261214, "{\"res\":\"ok\"")
    {}
};

struct Case
{
    const char* query;
    double p;  // by hand, in the model's comment
};

void expect_covers(Session& session, const Case& c)
{
    EXPECT_TRUE(session_e2e::interval_covers(session.check(c.query), c.p)) << c.query;
}

// A conjunction's meaning does not depend on how its operands are grouped or ordered, and the
// delays at which a disjunction holds are the union of its operands' delays.
TEST(RunMoments, clock_predicates_are_met_however_they_are_written)
{
    Session s("moments_uniform_exit.xml");
    const Case cases[] = {
        {"Pr[<=10](<> P.x >= 3 && (P.x <= 3 && P.B))", 0.75},
        {"Pr[<=10](<> P.B && P.x >= 3 && P.x <= 3)", 0.75},
        {"Pr[<=10](<> (P.x <= 3 && P.B) && P.x >= 3)", 0.75},
        {"Pr[<=10](<> !(!(P.x >= 3) || !(P.x <= 3 && P.B)))", 0.75},
        {"Pr[<=10](<> P.x == 3 || P.x == 5)", 1},
        {"Pr[<=10](<> P.x == 5 || (P.B && P.x == 3))", 1},
        {"Pr[<=5](<> (P.x >= 3 && P.x <= 4) || P.x >= 6)", 1},
        {"Pr[<=10]([] !(P.x == 3 || P.x == 5))", 0},
        {"Pr[<=10]([] P.x != 3 && P.x != 5)", 0},
    };
    for (const Case& c : cases)
        expect_covers(s, c);
}

// Parts without clocks keep their short-circuit meaning: a false left operand keeps the right
// one from being evaluated (no division by zero), and a true one lets its points through.
TEST(RunMoments, parts_without_clocks_keep_their_short_circuit)
{
    Session s("moments_uniform_exit.xml");
    const Case cases[] = {
        {"Pr[<=10](<> z != 0 && P.x <= 10 / z)", 0},
        {"Pr[<=10](<> P.x >= 1 && (n == 1 && P.x <= 1))", 1},
        {"Pr[<=10](<> P.x >= 1 && (true && P.x <= 1))", 1},
        {"Pr[<=10](<> P.x >= 1 && (n == 2 && P.x <= 1))", 0},
    };
    for (const Case& c : cases)
        expect_covers(s, c);
}

// From time 1 on x = y + 1: bounds on the two clocks meet in one moment, whatever rounding
// does to the two values.
TEST(RunMoments, a_moment_fixed_by_bounds_on_two_clocks_is_met)
{
    Session s("moments_two_clocks.xml");
    const Case cases[] = {
        {"Pr[<=10](<> P.B && P.x >= 3 && P.y <= 2)", 2.0 / 3},
        {"Pr[<=10](<> P.B && P.x >= 2 && P.y <= 1)", 1.0 / 3},
        {"Pr[<=10](<> P.B && P.x > 3 && P.y <= 2)", 0},
        {"Pr[<=10](<> P.B && P.x >= 3 && P.y < 2)", 0},
    };
    for (const Case& c : cases)
        expect_covers(s, c);
}

TEST(RunMoments, mitl_meets_points)
{
    Session s("moments_uniform_exit.xml");
    const Case cases[] = {
        {"Pr(<>[0,10] P.x == 3)", 1},
        {"Pr(<>[0,10] (P.B && P.x == 3))", 0.75},
        {"Pr(<>[0,10] (P.B && P.x > 3 && P.x < 4))", 1},
        {"Pr([][0,10] (P.x != 3))", 0},
    };
    for (const Case& c : cases)
        expect_covers(s, c);
}

TEST(RunMoments, simulate_keeps_the_runs_that_meet_a_point)
{
    Session s("moments_uniform_exit.xml");
    const std::string reply = s.check("simulate [<=10; 20] {P.x} : P.x == 3 || P.x == 5");
    EXPECT_NE(reply.find("\"message\":\"Tried 20 runs in total and found 20 accepting runs.\""), std::string::npos)
        << reply;
    // Each kept run ends where it met the predicate: at x == 3.
    const std::regex last(R"re(\{"x":([^,]+),"y":([^}]+)\}\]\})re");
    int runs = 0;
    for (std::sregex_iterator i(reply.begin(), reply.end(), last), end; i != end; ++i, ++runs) {
        EXPECT_NEAR(std::stod((*i)[1]), 3, 1e-9) << reply;
        EXPECT_NEAR(std::stod((*i)[2]), 3, 1e-9) << reply;
    }
    EXPECT_EQ(runs, 20) << reply;

    // The trajectory of the point itself shows it true at x == 3.
    const std::string drawn = s.check("simulate [<=10; 1] {P.x == 3}");
    const std::regex point(R"re(\{"x":([^,]+),"y":([^}]+)\})re");
    bool seen = false;
    for (std::sregex_iterator i(drawn.begin(), drawn.end(), point), end; i != end; ++i)
        seen = seen || (std::abs(std::stod((*i)[1]) - 3) < 1e-9 && std::stod((*i)[2]) == 1);
    EXPECT_TRUE(seen) << drawn;

    // A filter met with probability 3/4: the estimate "m ± h" of the reply covers it.
    const std::string grouped = s.check("simulate [<=10; 60] {P.x} : P.x >= 3 && (P.x <= 3 && P.B)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(grouped, m, std::regex("\"result\":\"([0-9.e+-]+) \xC2\xB1 ([0-9.e+-]+) ")))
        << grouped;
    EXPECT_NEAR(std::stod(m[1]), 0.75, std::stod(m[2])) << grouped;
}

// The edge at time 0 sets T to 100; T then falls: its maximum is what the edge gave, however
// the observed expression is written.
TEST(RunMoments, the_maximum_of_a_clock_counts_the_value_an_edge_gives)
{
    Session s("moments_cooling.xml");
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[<=3; 10](max: T)")), 100);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[<=3; 10](max: T + 0)")), 100);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[<=3; 10](min: T)")), 0);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[<=3; 10](max: W)")), 7);
    expect_covers(s, {"Pr[<=3](<> T >= 99)", 1});

    // The trajectory shows the value after the edge at time 0 and the fall to 97 at 3.
    const std::string reply = s.check("simulate [<=3; 1] {T}");
    const std::regex point(R"re(\{"x":([^,]+),"y":([^}]+)\})re");
    std::vector<std::pair<double, double>> points;
    for (std::sregex_iterator i(reply.begin(), reply.end(), point), end; i != end; ++i)
        points.emplace_back(std::stod((*i)[1]), std::stod((*i)[2]));
    const std::vector<std::pair<double, double>> expected{{0, 0}, {0, 100}, {3, 97}};
    EXPECT_EQ(points, expected) << reply;
}

// A run bounded by a clock ends where that clock meets the bound, at the clock's own rate:
// x runs twice as fast as time in A, so x <= 10 ends the run at y = 5.
TEST(RunMoments, a_bound_on_a_clock_with_its_own_rate_ends_the_run_where_that_clock_meets_it)
{
    Session s("moments_bound_rate.xml");
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[x<=10; 10](max: y)")), 5);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[x<=10; 10](max: x)")), 10);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[x<=20; 10](max: y)")), 13);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[y<=10; 10](max: x)")), 17);
    const Case cases[] = {
        {"Pr[x<=10](<> P.B)", 0},
        {"Pr[x<=10](<> y >= 6)", 0},
        {"Pr[x<=20](<> P.B)", 1},
    };
    for (const Case& c : cases)
        expect_covers(s, c);
}

}  // namespace
