// MITL formulas over instances that exit, and steps that the monitor's own cuts must not move,
// through the real server. An instance's run ends at its exit: an X met in its last step has no
// next step and is false whatever its operand (an atom, a constant, an eventually, an always,
// an until, a release, another X, a quantifier, a connective of them), so X O and X of O's dual
// never both hold; what else it still waits for is judged as at the end of a run (an eventually
// not met false, an always not broken true). Where the exit falls at the same moment as another
// process's edge, the order of the two is drawn evenly: when the other edge comes first, the
// instance still lives in the state after it, which is its next step.

#include "instance_session.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace mitl_exits_e2e
{

using session_e2e::AllOrNone;
using session_e2e::exits_at_two;
using session_e2e::expect_all_or_none;
using session_e2e::spawned_at_zero;

/** As spawned_at_zero(exits_at_two), with a process O that takes an edge at 2 too: at 2 the exit
 * and O's edge come in either order, one time in two each. */
std::string exit_beside_an_edge()
{
    std::string model = spawned_at_zero(exits_at_two);
    const std::string other = R"(
  <template>
    <name>O</name>
    <location id="o0"><name>O0</name><label kind="invariant">t &lt;= 2</label></location>
    <location id="o1"><name>O1</name></location>
    <init ref="o0"/>
    <transition><source ref="o0"/><target ref="o1"/><label kind="guard">t &gt;= 2</label></transition>
  </template>
  <system>)";
    model.replace(model.find("\n  <system>"), std::string("\n  <system>").size(), other);
    model.replace(model.find("system C;"), std::string("system C;").size(), "system C, O;");
    return model;
}

/** The sessions of this file, under seed 20261217. */
struct Session : session_e2e::InstanceSession
{
    Session(const std::string& model, const std::string& options): InstanceSession(model, options, 20261217) {}
};

TEST(MitlExits, x_met_in_an_instances_last_step_is_false_for_every_operand_kind)
{
    Session s(spawned_at_zero(exits_at_two), "--alpha 0.1 --epsilon 0.1");
    // Met at 1, in the instance's last step (the delay from the spawn at 0 to the exit at 2): no
    // step of the instance reads the operand, whatever it is. By hand, every case below is 0.
    const char* const operands[] = {
        "(true)",
        "(false)",
        "(d.y >= 0)",
        "(<>[0,0] (d.y >= 0))",
        "([][0,3] (false))",
        "([][0,0] (d.y >= 0))",
        "([][0,0] (d.y < 0))",
        "((d.y >= 0) U[0,3] (d.y >= 0))",
        "((d.y < 0) R[0,3] (d.y >= 0))",
        "(X (true))",
        "(forall (e : D) ((true)))",
        "(exists (e : D) (([][0,3] (true))))",
        "((true) && ([][0,3] (true)))",
        "((false) || ([][0,3] (true)))",
    };
    for (const char* operand : operands) {
        for (const char* quantifier : {"exists", "forall"}) {
            const std::string query =
                std::string("Pr(<>[1,1] (") + quantifier + " (d : D) ((X " + operand + "))))";
            expect_all_or_none(s, {query.c_str(), 0});
        }
    }
    // X of an always and X of its negation never both hold (both fail here).
    expect_all_or_none(
        s, {"Pr(<>[1,1] (exists (d : D) ((X ([][0,0] (d.y >= 0))) || (X ([][0,0] (d.y < 0))))))", 0});
    // Outside next operators the instance's pending formula is judged as at the end of a run:
    // under an X of the whole formula the quantifier is expanded at the spawn's step (0), its
    // always over [0, 20] still open when the instance exits at 2, and not broken: true. An
    // eventually not met by the exit is false.
    expect_all_or_none(s, {"Pr (X (exists (d : D) (([][0,20] (t >= 0)))))", 1});
    expect_all_or_none(s, {"Pr (X (forall (d : D) (([][0,20] (t >= 0)))))", 1});
    expect_all_or_none(s, {"Pr (X (exists (d : D) ((<>[0,20] (t >= 5)))))", 0});
    expect_all_or_none(s, {"Pr (X (exists (d : D) (((t >= 0) U[0,20] (t >= 5)))))", 0});
    expect_all_or_none(s, {"Pr (X (exists (d : D) (((t >= 5) R[0,20] (t >= 0)))))", 1});
}

TEST(MitlExits, an_exit_at_the_moment_of_another_edge)
{
    // O's edge and D's exit at 2, in either order, each one time in two (738 runs). At 1 the
    // instance's next step is the state after whichever comes first: O's edge (D lives there,
    // with y = 2) or its exit (none).
    Session s(exit_beside_an_edge(), "");
    struct Case
    {
        const char* query;
        double probability;  // by hand
    };
    const Case cases[] = {
        // Read at O's edge: false ([2, 5] holds a moment, 2, where false fails); at the exit: no
        // next step. 0 either way.
        {"Pr(<>[1,1] (exists (d : D) ((X ([][0,3] (false))))))", 0},
        // y = 2 >= 0 at O's edge; no next step at the exit.
        {"Pr(<>[1,1] (exists (d : D) ((X ([][0,0] (d.y >= 0))))))", 0.5},
        {"Pr(<>[1,1] (exists (d : D) ((X ([][0,0] (d.y < 0))))))", 0},
        {"Pr(<>[1,1] (exists (d : D) ((X (true)))))", 0.5},
        {"Pr(<>[1,1] (exists (d : D) ((X (d.y == 2)))))", 0.5},
        {"Pr(<>[1,1] (exists (d : D) ((X ([][0,0] (d.y >= 0))) && (X ([][0,0] (d.y < 0))))))", 0},
        // Read at O's edge, the always over [2, 5] is still open at the exit and not broken.
        {"Pr(<>[1,1] (exists (d : D) ((X ([][0,3] (d.y >= 0))))))", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = s.check(c.query);
        ASSERT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
        const session_e2e::Interval i = session_e2e::interval_of(reply);
        // An exact 0 admits no run among the 738 ([0, 0.005]); one half lies in the interval,
        // whose middle is within five standard deviations of a share over 738 runs (0.09).
        if (c.probability == 0) {
            EXPECT_EQ(i.lower, 0.0) << reply;
            EXPECT_LT(i.upper, 0.01) << reply;
        } else {
            EXPECT_TRUE(session_e2e::interval_covers(reply, c.probability));
            EXPECT_NEAR((i.lower + i.upper) / 2, c.probability, 5 * std::sqrt(0.25 / 738)) << reply;
        }
    }
}

TEST(MitlExits, x_met_at_a_cut_inside_a_delay_reads_the_next_step)
{
    // P: A (w <= 1, w at rate 2) -> B at t = 0.5, resetting w; B (w <= 1) -> B each unit after,
    // resetting w. The steps start at 0, 0.5, 1.5, 2.5, 3.5, ...; y = t is never reset. The
    // window [2,2] cuts the delay from 1.5 at 2, which is no step: the next step is 2.5.
    const std::string model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock y, w;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">w &lt;= 1 &amp;&amp; w' == 2</label></location>
    <location id="b"><name>B</name><label kind="invariant">w &lt;= 1</label></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="b"/>
      <label kind="guard">w &gt;= 1</label><label kind="assignment">w = 0</label>
    </transition>
    <transition>
      <source ref="b"/><target ref="b"/>
      <label kind="guard">w &gt;= 1</label><label kind="assignment">w = 0</label>
    </transition>
  </template>
  <system>system P;</system>
</nta>
)";
    Session s(model, "--alpha 0.01 --epsilon 0.05");
    // Read one step late (at 3.5) the first three would fail; read at the cut itself (2), the
    // second and the last would.
    const std::vector<AllOrNone> cases = {
        {"Pr (<>[2,2] (X (y <= 3)))", 1},
        {"Pr (<>[2,2] (X (y > 2 && y < 3)))", 1},
        {"Pr (<>[2,2] (X (X (y > 3 && y < 4))))", 1},
        {"Pr (<>[2,2] (X (y == 2)))", 0},
    };
    for (const AllOrNone& c : cases)
        expect_all_or_none(s, c, 0.99);
}

TEST(MitlExits, forall_over_no_live_instance_holds_in_a_predicate)
{
    // D lives from 0 to 2 (y = t), so from 3 to 4 no instance lives: the universal holds
    // there (over none), the existential fails. Every run meets the first predicate at 3.
    Session s(spawned_at_zero(exits_at_two), "");
    const std::string all = s.check("Pr[<=20; 50](<> (forall (p : D) (p.y >= 1)) && t >= 3 && t <= 4)");
    EXPECT_NE(all.find("\"message\":\"(50/50 runs)"), std::string::npos) << all;
    const std::string none = s.check("Pr[<=20; 50](<> (exists (p : D) (p.y >= 0)) && t >= 3 && t <= 4)");
    EXPECT_NE(none.find("\"message\":\"(0/50 runs)"), std::string::npos) << none;
    // While D lives, the universal holds once y >= 1: from 1 on.
    const std::string alive = s.check("Pr[<=20; 50](<> (forall (p : D) (p.y >= 1)) && t >= 0.5 && t <= 1.5)");
    EXPECT_NE(alive.find("\"message\":\"(50/50 runs)"), std::string::npos) << alive;
}

}  // namespace mitl_exits_e2e
