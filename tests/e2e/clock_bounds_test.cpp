// Runs bounded by a clock, E of clock predicates and a clock difference at a formula's last
// moment, through the real server with a fixed seed. Each model is written here with the
// timeline its answers follow from:
//   - a run under Pr[x<=T] / E[x<=T; N] ends when letting time pass would carry x past T; a
//     state an edge enters with x above T is a state the run passes, and a reset at the
//     instant x reaches T keeps the run going;
//   - E[...](max: p) and min: of a Boolean formula over clocks read p at every moment of a
//     delay, not only at its ends;
//   - a point window at the formula's last moment judges a clock difference with the
//     tolerance of clock tests.
// Every model is deterministic or has one uniform delay on which no answer depends, so every
// answer is 0 or 1 (or one value for E) in every run.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using session_e2e::string_request;

struct Session : session_e2e::Session
{
    explicit Session(const std::string& model): session_e2e::Session(model, "", 20260501) {}
};

/** A one-template model: the declarations, then the template's body (locations, init and
 * transitions in XML). */
std::string model(const std::string& declarations, const std::string& body)
{
    return "<nta><declaration>" + declarations + "</declaration><template><name>P</name>" + body +
           "</template><system>system P;</system></nta>";
}

std::string location(const char* id, const char* invariant, bool committed = false)
{
    std::string s = std::string("<location id=\"") + id + "\"><name>" + id + "</name>";
    if (*invariant != '\0')
        s += std::string("<label kind=\"invariant\">") + invariant + "</label>";
    if (committed)
        s += "<committed/>";
    return s + "</location>";
}

std::string edge(const char* from, const char* to, const char* guard, const char* assignment)
{
    std::string s = std::string("<transition><source ref=\"") + from + "\"/><target ref=\"" + to + "\"/>";
    if (*guard != '\0')
        s += std::string("<label kind=\"guard\">") + guard + "</label>";
    if (*assignment != '\0')
        s += std::string("<label kind=\"assignment\">") + assignment + "</label>";
    return s + "</transition>";
}

/** The share k/n of a probability's "(k/n runs)" message, which must be exactly p (0 or 1). */
void expect_share(Session& session, const std::string& query, double p)
{
    SCOPED_TRACE(query);
    const std::string reply = session.check(query);
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    EXPECT_EQ(session_e2e::share_of(session_e2e::field(reply, "message")), p) << reply;
}

/** An expected value whose runs all give v ("≈ v"). */
void expect_value(Session& session, const std::string& query, double v)
{
    SCOPED_TRACE(query);
    const std::string reply = session.check(query);
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    EXPECT_NEAR(session_e2e::alike_value_of(reply), v, 1e-9) << reply;
}

/** An MITL estimate whose interval holds p. */
void expect_mitl(Session& session, const std::string& query, double p)
{
    SCOPED_TRACE(query);
    EXPECT_TRUE(session_e2e::interval_covers(session.check(query), p));
}

// A (x <= 1) -> B at time 1 with x = 5; B is committed and its edge to C sets x = 0 at the same
// instant; C lets x grow to 3 (time 4), where the run ends. The run passes B (x = 5 > 3): an
// edge set x there, time did not carry it past the bound.
TEST(ClockBounds, a_state_an_edge_enters_above_the_bound_is_passed)
{
    Session s(model("clock x;", location("A", "x &lt;= 1") + location("B", "", true) + location("C", "") +
                                    "<init ref=\"A\"/>" + edge("A", "B", "x &gt;= 1", "x = 5") +
                                    edge("B", "C", "", "x = 0")));
    expect_share(s, "Pr[x<=3](<> P.B)", 1);
    expect_share(s, "Pr[x<=3](<> !P.A)", 1);
    expect_share(s, "Pr[x<=3](<> P.C)", 1);
    expect_share(s, "Pr[x<=3](<> P.B && x == 5)", 1);
    expect_share(s, "Pr[x<=3]([] P.A)", 0);
    expect_share(s, "Pr[x<=3]([] !P.B)", 0);
    expect_share(s, "Pr[x<=3]([] x <= 3)", 0);
    expect_share(s, "Pr[x<=3; 20](<> P.B)", 1);
    // The test form: accepted at once by runs that all reach B.
    {
        const std::string reply = s.check("Pr[x<=3](<> P.B) >= 0.9");
        EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    }
    expect_value(s, "E[x<=3; 10](max: x)", 5);
    {
        const std::string reply = s.check("simulate [x<=3; 3] {x} : 1 : P.B");
        EXPECT_EQ(session_e2e::field(reply, "message"), "Tried 1 runs in total and found 1 accepting runs.")
            << reply;
    }
}

// A (x <= 3) -> B at 3, B (x <= 5) -> C at 5 with x = 0; C has no invariant: x is 4 at time 4
// only, in (4, 4.5) on (4, 4.5), 5 at time 5 (in B, and then 0 in C), and again 4 at time 9.
TEST(ClockBounds, expected_extremes_of_a_clock_predicate_read_every_moment)
{
    Session s(model("clock x;", location("A", "x &lt;= 3") + location("B", "x &lt;= 5") + location("C", "") +
                                    "<init ref=\"A\"/>" + edge("A", "B", "x &gt;= 3", "") +
                                    edge("B", "C", "x &gt;= 5", "x = 0")));
    struct Case
    {
        const char* query;
        double value;
    };
    const Case cases[] = {
        {"E[<=10; 10](max: x == 4)", 1},
        {"E[<=10; 10](max: x > 4 && x < 4.5)", 1},
        {"E[<=10; 10](max: P.C && x == 4)", 1},
        {"E[<=10; 10](max: P.C && x > 4 && x < 4.5)", 1},
        {"E[<=8; 10](max: P.C && x > 4)", 0},
        {"E[<=10; 10](max: x > 5)", 0},
        {"E[<=10; 10](min: x != 4)", 0},
        {"E[<=10; 10](min: !(x == 4))", 0},
        {"E[<=10; 10](min: x < 4 || x > 4)", 0},
        {"E[<=10; 10](max: x != 4)", 1},
        {"E[<=10; 10](min: x <= 5)", 1},
        {"E[<=10; 10](min: x < 5)", 0},
        {"E[<=10; 10](min: x < 4.5 || x > 4.75)", 0},
        {"E[<=10; 10](min: x <= 4 || x >= 4)", 1},
        {"E[<=3; 10](min: x < 3)", 0},
        {"E[<=3; 10](max: x > 3)", 0},
    };
    for (const Case& c : cases)
        expect_value(s, c.query, c.value);
}

// A (x <= 3) -> B at time 3 with x = 0, B (x <= 2) -> C at time 5. The delay in A carries x to
// 3 and no further: the reset at that instant keeps the run going, so C is reached (x = 2) and
// the run ends at time 6, when x reaches 3 again.
TEST(ClockBounds, a_reset_at_the_instant_the_bound_is_reached_keeps_the_run_going)
{
    Session s(model("clock x, y;", location("A", "x &lt;= 3") + location("B", "x &lt;= 2") + location("C", "") +
                                       "<init ref=\"A\"/>" + edge("A", "B", "x &gt;= 3", "x = 0") +
                                       edge("B", "C", "x &gt;= 2", "")));
    expect_share(s, "Pr[x<=3](<> P.C)", 1);
    expect_share(s, "Pr[x<=3](<> P.C && y > 5.5)", 1);
    expect_share(s, "Pr[x<=3](<> y > 6)", 0);
    expect_value(s, "E[x<=3; 10](max: y)", 6);
    // Under the global time bound 3 the run ends in B at time 3.
    expect_share(s, "Pr[<=3](<> P.C)", 0);
    expect_value(s, "E[<=3; 10](max: y)", 3);
}

// A (x <= 3) -> B after a delay u uniform on [0, 3], setting y = 2 and x = 0: from then on
// x - y == -2 (both clocks at rate 1), at time 5 in every run.
TEST(ClockBounds, a_clock_difference_at_the_formulas_last_moment_is_judged_with_the_tolerance)
{
    Session s(model("clock x, y;", location("A", "x &lt;= 3") + location("B", "") + "<init ref=\"A\"/>" +
                                       edge("A", "B", "", "y = 2, x = 0")));
    expect_mitl(s, "Pr([][5,5] (x - y != -2))", 0);
    expect_mitl(s, "Pr([][4,4] (x - y != -2))", 0);
    expect_mitl(s, "Pr(<>[5,5] (x - y == -2))", 1);
    expect_mitl(s, "Pr([][5,5] (x - y == -2))", 1);
    expect_mitl(s, "Pr(<>[5,5] (x - y > -2 || x - y < -2))", 0);
    expect_mitl(s, "Pr([][3,5] (P.B && x - y == -2))", 1);
    // Read at every moment of a delay too: the difference stands on -2 for the rest of the run,
    // where the strict bounds fail and the others hold, however rounding moved the two clocks.
    expect_value(s, "E[<=30; 10](max: x - y < -2)", 0);
    expect_value(s, "E[<=30; 10](max: P.B && x - y > -2)", 0);
    expect_value(s, "E[<=30; 10](min: P.A || x - y <= -2)", 1);
    expect_value(s, "E[<=30; 10](min: P.A || x - y >= -2)", 1);
}

// A (x <= 3) -> B after a delay uniform on [0, 3], setting y = 2 and x = 0; then B, C and D
// (each x <= 1 more) pass on after delays uniform on what is left, and E holds for ever. From the
// edge into B on, x - y stands on -2; each delay adds the same amount to x and y, which rounding
// may leave a few units of the last place apart, so at the start of a later delay the difference
// lies within rounding of -2 on either side: a strict bound on it fails at every moment of that
// delay, the non-strict one holds.
TEST(ClockBounds, a_difference_that_rounding_left_on_a_bound_stays_on_it_through_a_delay)
{
    Session s(model("clock x, y;", location("A", "x &lt;= 3") + location("B", "x &lt;= 1") + location("C", "x &lt;= 2") +
                                       location("D", "x &lt;= 3") + location("E", "") + "<init ref=\"A\"/>" +
                                       edge("A", "B", "", "y = 2, x = 0") + edge("B", "C", "", "") +
                                       edge("C", "D", "", "") + edge("D", "E", "", "")));
    expect_value(s, "E[<=30; 10](max: x - y < -2)", 0);
    expect_value(s, "E[<=30; 10](max: P.E && x - y > -2)", 0);
    expect_value(s, "E[<=30; 10](min: !P.E || x - y <= -2)", 1);
    expect_value(s, "E[<=30; 10](min: !P.E || x - y >= -2)", 1);
}

}  // namespace
