// What every query sees at the instant of an edge and at the time bound, through the real
// server in a fresh session with --seed 1: MITL judges every state a run passes (also one it
// leaves at the instant it reaches it), its windows end where the formula says (no drift), its
// until checks the left side over the whole stretch before the right side's moment, and no
// query observes anything past its time bound. The models are tests/models/smc/edges/*.xml,
// each with its answers derived by hand; all runs of a model are alike (or differ only in a
// delay that does not change the answer), so every right answer is 0 or 1 and is judged
// exactly: all runs satisfy, or none does.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace edge_instants_e2e
{

std::string edges_model(const std::string& name) { return session_e2e::folder_model("smc/edges", name); }

struct Session : session_e2e::Session
{
    explicit Session(const std::string& model) : session_e2e::Session(edges_model(model), "", 1, "{\"res\":\"ok\"") {}
};

using Case = session_e2e::AllOrNone;
using session_e2e::expect_all_or_none;

// At time 3 every run is in A with x = 3 and takes the edge to B at that instant.
TEST(EdgeInstants, mitl_judges_the_state_a_run_leaves_at_the_instant_it_reaches_it)
{
    Session s("edge_at_bound.xml");
    const Case cases[] = {
        {"Pr(<>[3,3] P.A)", 1},
        {"Pr(<>[3,3] (P.A && x == 3))", 1},
        {"Pr([][3,3] P.B)", 0},
        {"Pr(<>[3,3] P.B)", 1},
        {"Pr([][0,3] P.A)", 0},  // the state in B at time 3 lies in the window
        {"Pr([][0,2] P.A)", 1},
        {"Pr([][0,3] x <= 3)", 1},
        {"Pr[<=3](<> P.A && x >= 3)", 1},
        // The initial state is the whole of a window [0,0].
        {"Pr(<>[0,0] P.A)", 1},
        {"Pr([][0,0] P.B)", 0},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

// Point windows hold the states of their moment: at 5 the run is in B (x = 5) and in C (x = 0);
// at 4 every run enters C, whatever its uniform delay was.
TEST(EdgeInstants, point_windows_end_where_the_formula_says)
{
    Session s("reset_at_five.xml");
    const Case cases[] = {
        {"Pr(<>[5,5] x == 0)", 1},
        {"Pr(<>[4,5] x == 0)", 1},
        {"Pr(<>[5,5] (x == 0 && P.C))", 1},
        {"Pr([][5,5] (x > 1))", 0},
        {"Pr(<>[5,5] (x <= 1))", 1},
        {"Pr(<>[5,5] (x == 5 && P.B))", 1},
        {"Pr(<>[3,3] (x == 0))", 0},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);

    Session u("uniform_then_reset.xml");
    const Case uniform[] = {
        {"Pr(<>[4,4] (x <= 1))", 1},
        {"Pr([][4,4] (x > 1))", 0},
        {"Pr(<>[4,4] P.C)", 1},
        {"Pr([][4,4] P.B)", 0},
    };
    for (const Case& c : uniform)
        expect_all_or_none(u, c);
}

// p U[a,b] q: q at some moment t in the window and p at every moment before t.
TEST(EdgeInstants, until_checks_the_left_side_up_to_the_right_sides_moment)
{
    Session s("edge_at_bound.xml");
    const Case cases[] = {
        {"Pr((x <= 1) U[0,3] (x > 1))", 0},
        {"Pr((x < 1) U[0,3] (x >= 1))", 1},
        {"Pr((x <= 1) U[0,3] (x > 1 && x >= 1.5))", 0},
        {"Pr((x <= 1) U[0,3] (x >= 1))", 1},
        {"Pr((x < 2) U[1,3] (x > 1))", 1},
        {"Pr((x < 1) U[2,3] (x >= 2))", 0},
        {"Pr(P.A U[0,3] P.B)", 1},
        // Release, the dual (p R q = not (not p U not q)): at every moment t of the window q
        // holds or p held at some moment before t.
        {"Pr((x > 1) R[0,3] (x <= 1))", 1},   // not ((x <= 1) U[0,3] (x > 1))
        {"Pr((x >= 1) R[0,3] (x <= 1))", 1},  // not ((x < 1) U[0,3] (x > 1))
        {"Pr((x > 2) R[0,3] (x <= 1))", 0},   // q fails on (1, 2], p holds only past 2
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

// An edge at exactly the bound leaves the run at the bound: nothing later is observed.
TEST(EdgeInstants, nothing_past_the_time_bound_is_observed)
{
    Session s("edge_at_bound.xml");
    expect_all_or_none(s, {"Pr[<=3](<> x > 3)", 0});
    expect_all_or_none(s, {"Pr[<=3](<> P.B && x >= 3)", 1});
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[<=3; 100](max: (x - 3) * 1000000)")), 0);
    EXPECT_EQ(session_e2e::alike_value_of(s.check("E[<=3; 100](max: x)")), 3);
    const std::string filtered = s.check("simulate [<=3; 3] {x} : x > 3");
    EXPECT_NE(filtered.find("\"message\":\"Tried 3 runs in total and found 0 accepting runs.\""), std::string::npos)
        << filtered;
    const std::string wanted = s.check("simulate [<=3; 3] {x} : 1 : x > 3");
    EXPECT_EQ(wanted.find("found 1 accepting"), std::string::npos) << wanted;
    EXPECT_NE(wanted.find("found 0 accepting runs"), std::string::npos) << wanted;
    // The trajectory ends at the bound: its last point is (3, 3).
    const std::string drawn = s.check("simulate [<=3; 1] {x}");
    const std::regex point(R"re(\{"x":([^,]+),"y":([^}]+)\})re");
    double lastX = -1, lastY = -1;
    for (std::sregex_iterator i(drawn.begin(), drawn.end(), point), end; i != end; ++i) {
        lastX = std::stod((*i)[1]);
        lastY = std::stod((*i)[2]);
    }
    EXPECT_EQ(lastX, 3) << drawn;
    EXPECT_EQ(lastY, 3) << drawn;
}

// Runs are exact: an estimate over a clock difference is as complete as any other (status T),
// and MITL's [] over a negated difference is the dual of <> over the difference.
TEST(EdgeInstants, clock_differences_answer_like_any_other_predicate)
{
    Session s("clock_difference.xml");
    const Case cases[] = {
        {"Pr[<=6](<> P.B && x - y == -1)", 1},
        {"Pr[<=6]([] x - y != -1)", 0},
        {"Pr(<>[5,6] (x - y == -1))", 1},
        {"Pr([][5,6] (x - y != -1))", 0},
        {"Pr(<>[0,1] (x - y == -1))", 0},
        {"Pr(<>[2,2] (x - y == -1))", 1},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

// A time bound of 0 is refused with its reason (a window [0,0] of MITL is the initial state).
TEST(EdgeInstants, a_zero_time_bound_is_refused_with_its_reason)
{
    Session s("edge_at_bound.xml");
    for (const char* query : {"Pr[<=0](<> P.A)", "simulate [<=0; 3] {x}"}) {
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_NE(reply.find("a time bound must be above 0"), std::string::npos) << reply;
    }
}

// Every run a fixed-count query asks for is made and counted, under a safety strategy too
// (under both strategy stores, two seeds, fresh and after a lost game). The models are
// tests/models/strategy_runs/runs_avoided_window.xml and runs_refused_exit.xml, whose comments
// derive the answers: under S every run reaches C in the first (by time 20 but for less than
// 21 e^-20) and none does in the second, where every run ends at the time-lock the strategy
// causes at x = 2 in B; there every run has been in B.
TEST(EdgeInstants, fixed_count_queries_under_a_safety_strategy_count_every_run)
{
    using session_e2e::games::ask_in_every_session;
    ask_in_every_session("runs_avoided_window.xml", "control: A<> P.C && x < 0", {"1", "2"},
                         {
                             {"strategy S = control: A[] !(P.B && x > 0 && x < 1)", 'T', ""},
                             {"Pr[<=20; 300](<> P.C) under S", 'T', "\"message\":\"(300/300 runs) "},
                             {"E[<=20; 300](max: x) under S", 'T', "\"message\":\"(300 runs) "},
                             {"simulate [<=20; 30] {x} under S", 'T', "\"title\":\"Simulations (30)\""},
                         });
    ask_in_every_session("runs_refused_exit.xml", "control: A<> P.C && x < 0", {"1", "2"},
                         {
                             {"strategy S = control: A[] !P.C", 'T', ""},
                             {"Pr[<=10; 300](<> P.C) under S", 'T', "\"message\":\"(0/300 runs) "},
                             {"Pr[<=10; 300](<> P.B) under S", 'T', "\"message\":\"(300/300 runs) "},
                             {"E[<=10; 300](max: x) under S", 'T', "\"message\":\"(300 runs) "},
                             {"simulate [<=10; 30] {x} under S", 'T', "\"title\":\"Simulations (30)\""},
                         });
}

}  // namespace edge_instants_e2e
