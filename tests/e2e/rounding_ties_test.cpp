// Random runs under a strategy where two moments of the run meet: the moment the strategy's
// goal begins to hold and the moment the environment's forced move is due. Through the real
// server, in fresh sessions under both strategy stores. The answers are derived by hand in the
// comment of each model.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace rounding_ties_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

std::string location(const std::string& id, const std::string& name, const std::string& invariant)
{
    const std::string label = invariant.empty() ? "<label kind=\"exponentialrate\">1</label>"
                                                : "<label kind=\"invariant\">" + invariant + "</label>";
    return "<location id=\"" + id + "\"><name>" + name + "</name>" + label + "</location>";
}

/** An edge; uncontrollable when `controllable` is false. */
std::string edge(const std::string& from, const std::string& to, bool controllable, const std::string& guard)
{
    std::string out = std::string("<transition") + (controllable ? "" : " controllable=\"false\"") +
                      "><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>";
    if (!guard.empty())
        out += "<label kind=\"guard\">" + guard + "</label>";
    return out + "</transition>";
}

// P (the controller's) may leave W (x <= 4) for D once x >= 3; Q (the environment's) must leave
// A (x <= 2) for B at x = 2 exactly. S = control: A<> Q.A && x >= 2 needs no move: the goal
// begins to hold at x = 2, the moment Q's move is due. A run lets go of S there, before Q's
// move, and from then on P's edge races as the model lets it: P leaves W somewhere in [3, 4],
// so every run reaches D by time 5 (Pr 1), and Q reaches B at x = 2 in every run. A run that
// made Q's move first would still be bound by S in B, where S has nothing to offer (no play of
// S's is there): P never moves and no run reaches D.
const std::string goal_at_forced_move = "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                                        location("w", "W", "x &lt;= 4") + location("d", "D", "") +
                                        "<init ref=\"w\"/>" + edge("w", "d", true, "x &gt;= 3") +
                                        "</template><template><name>Q</name>" + location("a", "A", "x &lt;= 2") +
                                        location("b", "B", "") + "<init ref=\"a\"/>" +
                                        edge("a", "b", false, "x &gt;= 2") + "</template>";

/** The same with a third process R of the environment's that moves R0 -> R1 -> R2 -> R3 at
 * drawn times (exponential rate 3): Q's move is due after a sample drawn at x = 0 and counted
 * down over R's moves, and the goal's moment is read from x, a sum of those delays. The two
 * reach x = 2 by different roundings, on either side of each other or equal; the answers are
 * those above. */
const std::string steps_of_r = "<template><name>R</name>"
                               "<location id=\"r0\"><name>R0</name><label kind=\"exponentialrate\">3</label></location>"
                               "<location id=\"r1\"><name>R1</name><label kind=\"exponentialrate\">3</label></location>"
                               "<location id=\"r2\"><name>R2</name><label kind=\"exponentialrate\">3</label></location>"
                               "<location id=\"r3\"><name>R3</name><label kind=\"exponentialrate\">3</label></location>"
                               "<init ref=\"r0\"/>" +
                               edge("r0", "r1", false, "") + edge("r1", "r2", false, "") + edge("r2", "r3", false, "") +
                               "</template>";

const std::vector<Expect> goal_first = {
    {"strategy S = control: A<> Q.A && x >= 2", 'T', "$v_gameInfoPlay"},
    {"Pr[<=5; 200](<> P.D) under S", 'T', "\"message\":\"(200/200 runs) "},
    {"Pr[<=5; 200](<> Q.B && x <= 2) under S", 'T', "\"message\":\"(200/200 runs) "},
    {"E[<=5; 100](max: x) under S", 'T', "\"message\":\"(100 runs) E(max) = ≈ 5\n"},
};

// Fault mended: the run let go of S only where the goal's moment came strictly before both
// Q's move and the end of S's wait (S waits to x = 2, the end of its zones); at the same moment
// (equal, or within rounding on the far side) Q moved first and S held the run in B: 0 runs of 200 reached D in the first model, 9 and 3 of 200 in the second
// (seeds 1 and 2). With the goal not freeing the run first at a tie, none in either.
TEST(RoundingTies, AGoalThatBeginsToHoldWhereTheEnvironmentsMoveIsDueFreesTheRunFirst)
{
    for (const char* seed : {"1", "2"}) {
        SCOPED_TRACE(seed);
        ask_under_both_stores(goal_at_forced_move + "<system>system P, Q;</system></nta>",
                              std::string("--seed ") + seed, goal_first);
        ask_under_both_stores(goal_at_forced_move + steps_of_r + "<system>system P, Q, R;</system></nta>",
                              std::string("--seed ") + seed, goal_first);
    }
}

// P (the controller's) may leave W (x <= 4) for G once x >= 3; Q1 must leave A (x <= 2) at
// x = 2; Q2 moves C0 -> C1 at a drawn time while x < 2 and must leave C1 (x <= 2) at x = 2; R
// moves three times at drawn times. S = control: A<> P.G waits to x = 3 and moves there. Q1's
// sample is drawn at x = 0, Q2's where it enters C1, and both are counted down over R's moves
// and Q2's: at x = 2 the run lands on the invariants' end, read from x, which each sample
// reaches by its own roundings. The one that moves first leaves the other's remaining delay a
// rounding from 0: it is due now as well. Every run reaches G (Pr 1).
const std::string forced_moves_at_one_end =
    "<nta><declaration>clock x;</declaration><template><name>P</name>" + location("w", "W", "x &lt;= 4") +
    location("g", "G", "") + "<init ref=\"w\"/>" + edge("w", "g", true, "x &gt;= 3") +
    "</template><template><name>Q1</name>" + location("a", "A", "x &lt;= 2") + location("b", "B", "") +
    "<init ref=\"a\"/>" + edge("a", "b", false, "x &gt;= 2") + "</template><template><name>Q2</name>" +
    "<location id=\"c0\"><name>C0</name><label kind=\"exponentialrate\">2</label></location>" +
    location("c1", "C1", "x &lt;= 2") + location("c2", "C2", "") + "<init ref=\"c0\"/>" +
    edge("c0", "c1", false, "x &lt; 2") + edge("c1", "c2", false, "x &gt;= 2") + "</template>" + steps_of_r +
    "<system>system P, Q1, Q2, R;</system></nta>";

// Fault planted and caught: with the kept samples clamped only at a tie with the strategy's
// moment, not after a delay that landed on the invariants' end, a remaining delay a rounding
// below 0 was the next step's delay: "Run 30 could not be made: the run generator proposed a
// negative delay" (seed 1; run 22 with seed 2).
TEST(RoundingTies, ForcedMovesThatReachTheInvariantsEndByDifferentRoundingsAreAllDueThere)
{
    for (const char* seed : {"1", "2"}) {
        SCOPED_TRACE(seed);
        ask_under_both_stores(forced_moves_at_one_end, std::string("--seed ") + seed,
                              {
                                  {"strategy S = control: A<> P.G", 'T', "$v_gameInfoPlay"},
                                  {"Pr[<=5; 300](<> P.G) under S", 'T', "\"message\":\"(300/300 runs) "},
                                  {"Pr[<=5; 300](<> Q1.B && x <= 2) under S", 'T', "\"message\":\"(300/300 runs) "},
                              });
    }
}

// P (the controller's) may leave W for D once x >= 1.999999999; Q (the environment's) must leave
// A (x <= 2) for B at x = 2 exactly and records there the value of x in `at`. A learned strategy
// chooses among the edges enabled now, so a run under it is asked again where P's guard opens,
// 1e-9 before Q's move is due: the delay to there ends within the snapping distance of 2
// (2e-9) and the run's x is put onto 2. Q's move is due now, at x = 2 (its invariant's end):
// every run records at = 2, none a value past it. (Without a strategy no delay ends there:
// Q moves at x = 2 too.)
const std::string snap_onto_forced_move =
    "<nta><declaration>clock x; double at = -1;</declaration><template><name>P</name>" + location("w", "W", "") +
    location("d", "D", "") + "<init ref=\"w\"/>" + edge("w", "d", true, "x &gt;= 1.999999999") +
    "</template><template><name>Q</name>" + location("a", "A", "x &lt;= 2") + location("b", "B", "") +
    "<init ref=\"a\"/><transition controllable=\"false\"><source ref=\"a\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 2</label><label kind=\"assignment\">at = x</label></transition>"
    "</template><system>system P, Q;</system></nta>";

// Fault planted and caught: with the race's samples kept after a snap moved a clock, Q's sample,
// drawn at x = 0 for a move at 2, still had 1e-9 to run from the snapped x = 2, and Q moved at
// x = 2 + 1e-9, past its invariant's end: 100 runs of 100 recorded at > 2.
TEST(RoundingTies, AStrategysDecisionThatASnapCarriesOntoAForcedMoveMakesTheMoveThere)
{
    for (const char* seed : {"1", "2"}) {
        SCOPED_TRACE(seed);
        Client c;
        c.limit = std::chrono::seconds(300);
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", std::string("--seed ") + seed)), "{\"res\":\"ok\",\"info\":\"\"}\n");
        ASSERT_EQ(c.ask(string_request("newXMLSystem3", snap_onto_forced_move)).rfind("{\"res\":\"ok\"", 0), 0u);
        ask_all(c, {
                       {"strategy L = minE(x) [<=5] {} -> {x} : <> Q.B", 'T', ""},
                       {"Pr[<=5; 100](<> Q.B && at == 2) under L", 'T', "\"message\":\"(100/100 runs) "},
                       {"Pr[<=5; 100](<> at > 2) under L", 'T', "\"message\":\"(0/100 runs) "},
                       {"Pr[<=5; 100](<> Q.B && at == 2)", 'T', "\"message\":\"(100/100 runs) "},
                   });
        EXPECT_EQ(c.finish(), 0);
    }
}

} // namespace rounding_ties_e2e
