// Searches and random runs under won strategies over the kinds of move beside plain edges: an
// urgent location of the environment's beside a reachability strategy, broadcast sends that the
// environment's receivers join (the move is then the environment's), an urgent broadcast that
// the controller sends and the environment receives, and an urgent send that nobody receives.
// Through the real server, in fresh sessions under both strategy stores; every answer is derived
// by hand in the comment of its model (docs/games.md, "Moves of several processes, urgent moves
// and idle loops").

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_move_kinds_e2e
{
using namespace session_e2e::games;

// P moves L0 -> L1 from x >= 3. Q must leave Q0 (y <= 2) by its controllable edge into the urgent
// Q1, from where the environment at once takes it back to Q0 with y = 0. S waits to x = 3 and
// moves there (Q has gone round at y = 2, x = 2, and is due again only at x = 4): every play
// reaches L1 at x = 3, no play stays in L0 for ever. The federation store's runs asked it for
// P's move in (L0, Q1), where its rules have nothing, and answered "Strategies only work from
// winning states." where the decision-diagram store answered no move.
const std::string urgent_beside = model("clock x, y;",
                                        "<template><name>P</name>" + place("a", "L0") + place("b", "L1") +
                                            "<init ref=\"a\"/>" + move("a", "b", true, "x &gt;= 3") +
                                            "</template><template><name>Q</name>" +
                                            place("q0", "Q0", "y &lt;= 2") + place("q1", "Q1", "", "urgent") +
                                            "<init ref=\"q0\"/>" + move("q0", "q1", true) +
                                            move("q1", "q0", false, "", "", "y = 0") + "</template>",
                                        "P, Q");

TEST(StrategyMoveKinds, StoreZeroRunsFollowAReachStrategyBesideAnUrgentLocation)
{
    ask_under_both_stores(urgent_beside, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                              {"A<> P.L1 under S", 'T', ""},
                              {"E[] P.L0 under S", 'F', ""},
                              {"E<> P.L0 && x > 3 under S", 'F', ""},
                          });
}

// A broadcast send of the controller's (P: L0 -> L1, c!) that the environment's receiver
// (Q: y == 3, c?) joins at y = 3 only. A move is the controller's only where every edge in it is
// controllable: before y = 3 the send is P's alone, the controller's, and S (avoid L1) never
// takes it; at y = 3 it is the environment's, which may then move P to L1. With P's idle loop
// the controller keeps y below 3 by looping ever faster (a Zeno play, which a safety game
// accepts): T. A search under S lets time pass in S's zones only (y < 3) and never takes the
// controller's send: L1 is out of reach under S. A run waits to 2e-6 before y = 3 and ends
// there (the loop changes nothing): no run meets L1 and every run ends with y = 3 to the
// printed digits. Without the idle loop time must reach y = 3: F. The search under S took the
// send before y = 3 ("E<> P.L1 && y < 3 under S" answered T): the broadcast's combinations
// without a receiver were not ruled by S.
const std::string send_joined_at_3 = model(
    "clock y; broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" + move("a", "a", true) +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q", "Q0") +
        "<init ref=\"q\"/>" + move("q", "q", false, "y == 3", "c?") + "</template>",
    "P, Q");

const std::string send_joined_no_loop = model(
    "clock y; broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q", "Q0") +
        "<init ref=\"q\"/>" + move("q", "q", false, "y == 3", "c?") + "</template>",
    "P, Q");

TEST(StrategyMoveKinds, ASendTheEnvironmentJoinsIsTheEnvironmentsMove)
{
    ask_under_both_stores(send_joined_at_3, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.L1", 'T', "$v_gameInfoPlay"},
                              {"E<> P.L1 under S", 'F', ""},
                              {"E<> P.L1 && y < 3 under S", 'F', ""},
                              {"E<> y >= 3 under S", 'F', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              // Every run waits to 2e-6 before y = 3 (where the send becomes the
                              // environment's) and ends there; the value is printed in full.
                              {"E[<=10; 20](max: y) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 2.999997997\n"},
                          });
    ask_under_both_stores(send_joined_no_loop, "--seed 1",
                          {
                              {"control: A[] !P.L1", 'F', ""},
                          });
}

// An urgent broadcast of the controller's (P: L0 -> L1, c!) that the environment's receiver
// (Q: Q0 -> Q2, c?, no guard) always joins: the send is the environment's move, and since it
// synchronises on an urgent channel time cannot pass while it is enabled, so the environment
// must take it at once (the urgency belongs to the move itself). The controller wins L1 doing
// nothing; every play reaches L1 at time 0. Every run under S stayed at time 0 without sending
// (0 of 72): the runs left the send to the controller, whose strategy has no rule for it. With
// R's idle loop of the controller beside it the runs still send at once.
const std::string urgent_joined = model(
    "clock x; urgent broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q0", "Q0") +
        place("q2", "Q2") + "<init ref=\"q0\"/>" + move("q0", "q2", false, "", "c?") + "</template>",
    "P, Q");

const std::string urgent_joined_idle = model(
    "clock x; urgent broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q0", "Q0") +
        place("q2", "Q2") + "<init ref=\"q0\"/>" + move("q0", "q2", false, "", "c?") +
        "</template><template><name>R</name>" + place("r", "R0") + "<init ref=\"r\"/>" + move("r", "r", true) +
        "</template>",
    "P, Q, R");

TEST(StrategyMoveKinds, AnUrgentSendTheEnvironmentJoinsIsMadeAtOnce)
{
    ask_under_both_stores(urgent_joined, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"A<> P.L1 under S", 'T', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                              {"Pr[<=10](<> P.L0 && x > 0) under S", 'T', "\"message\":\"(0/72 runs) "},
                          });
    ask_under_both_stores(urgent_joined_idle, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// P: L0 -> L2 (controllable), L2 -> L1 (the environment's), and the environment's urgent
// broadcast loop at L0 (c!) that nobody receives. Time cannot pass in L0 (the urgent send is
// enabled); S (avoid L1) keeps P in L0. The send nobody receives moves P alone and writes
// nothing: it changes nothing. So at time 0 the run can go on only by a move that changes
// nothing, while S lets L0 -> L2 pass: the time-lock is the strategy's and the run ends there,
// judged as it stands (no run meets L1, none is an error). The runs answered "Probably Zeno
// behavior" (the send was taken again and again). The model's own runs move to L2 and on to L1.
const std::string urgent_to_nobody = model(
    "clock x; urgent broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + place("c", "L2") + "<init ref=\"a\"/>" +
        move("a", "c", true) + move("c", "b", false) + move("a", "a", false, "", "c!") + "</template>",
    "P");

TEST(StrategyMoveKinds, AnUrgentSendNobodyReceivesChangesNothing)
{
    ask_under_both_stores(urgent_to_nobody, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.L1", 'T', "$v_gameInfoPlay"},
                              {"E<> P.L1 under S", 'F', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10](<> P.L1)", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

}  // namespace strategy_move_kinds_e2e
