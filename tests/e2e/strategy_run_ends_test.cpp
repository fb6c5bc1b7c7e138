// Where a random run under a won safety strategy cannot go on: whose time-lock it is (docs/games.md,
// "Runs under a won strategy at a boundary", rules 3 and 4). Through the real server, in fresh
// sessions under both strategy stores; every answer is derived by hand in the comment of its model.

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace strategy_run_ends_e2e
{
using namespace session_e2e::games;

// P stays in L0 (x <= 2) by its reset loop at x == 1, or moves to L1 from x >= 2; Q must leave Q0
// (y <= 1) at y = 1, by its controllable move to Q1 at x == 1 or by the environment's loop that
// changes nothing. At time 1 (x = y = 1) S (avoid L1) has both of its moves due; the draw orders
// them one time in two each. Q first: Q goes to Q1, P resets and goes on resetting once a time
// unit, and the run goes to the bound. P first: x becomes 0, Q's move is closed (x == 1 no longer
// holds), y = 1 ends Q's invariant, and only the environment's loop can come: the strategy let its
// move of Q pass at this moment, so the time-lock is its own and the run ends there, judged as it
// stands. So no run meets L1, the largest x of every run is 1, and about half of the runs meet Q1.
// The runs took the environment's loop again and again and answered "Probably Zeno behavior".
// Avoiding Q1 instead, S takes P's reset at time 1 and passes Q's move by every time: the run ends
// at time 1 with y = 1.
const std::string reset_before_partner = model(
    "clock x, y;",
    "<template><name>P</name>" + place("a", "L0", "x &lt;= 2") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "a", true, "x == 1", "", "x = 0") + move("a", "b", true, "x &gt;= 2") +
        "</template><template><name>Q</name>" + place("q0", "Q0", "y &lt;= 1") + place("q1", "Q1") +
        "<init ref=\"q0\"/>" + move("q0", "q0", false) + move("q0", "q1", true, "x == 1") + "</template>",
    "P, Q");

TEST(StrategyRunEnds, AMoveThatClosesAnotherOfTheControllersHoldsTheMoment)
{
    ask_under_both_stores(reset_before_partner, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.L1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"E[<=10; 40](max: x) under S", 'T', "\"message\":\"(40 runs) E(max) = ≈ 1\n"},
                              // p = 1/2: the sequential test stops once the interval is 0.1 wide.
                              {"Pr[<=10](<> Q.Q1) under S", 'T', "\"message\":\"(203/402 runs) "},
                              {"strategy S = control: A[] !Q.Q1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> Q.Q1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"E[<=10; 40](max: y) under S", 'T', "\"message\":\"(40 runs) E(max) = ≈ 1\n"},
                          });
}

// The environment moves P from L0 (exit rate 2) into the urgent L2, where its loop changes nothing
// and the controller may move P back; Q's loop of the controller's changes nothing. Under
// `control: A[] x < 1` S waits in L0 to 2e-6 before x = 1, where only Q's loop could go on: the run
// ends there, judged as it stands. In L2 time cannot pass: S moves P back, or loops Q, which beside
// the environment's loop does not end the run (S's move back leads where time passes), so S moves
// P back sooner or later. The environment's move comes before x = 1 in 1 - e^-2 (0.86) of the
// runs. No run reaches x = 1, none is an error. The runs answered "Probably Zeno behavior": in L2
// the strategy drew a wait from L2's exit rate, where time cannot pass, and the environment's loop
// went round while it waited. Under `A[] x <= 0` S holds
// the run at time 0, where the environment's move (a positive draw) never comes: no run meets L2.
const std::string urgent_return = model(
    "clock x;",
    "<template><name>P</name>" + place("a", "L0", "", "", "2") + place("c", "L2", "", "urgent") +
        "<init ref=\"a\"/>" + move("a", "c", false) + move("c", "c", false) + move("c", "a", true) +
        "</template><template><name>Q</name>" + place("q0", "Q0", "", "", "2") + "<init ref=\"q0\"/>" +
        move("q0", "q0", true) + "</template>",
    "P, Q");

TEST(StrategyRunEnds, LoopsThatChangeNothingBesideAnUrgentLocationEndTheRun)
{
    ask_under_both_stores(urgent_return, "--seed 1",
                          {
                              {"strategy S = control: A[] x < 1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> x >= 1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              // Every run comes back to L0 and waits to 2e-6 before x = 1.
                              {"E[<=10; 40](max: x) under S", 'T', "\"message\":\"(40 runs) E(max) = ≈ 0.999997998\n"},
                              {"strategy S = control: A[] x <= 0", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L2) under S", 'T', "\"message\":\"(0/72 runs) "},
                          });
}

// P leaves A (x <= 1) for B (x <= 2, no way out) or C (exit rate 1). Avoiding C, S moves to B at
// some x up to 1 (letting the move to C pass there), and time passes in B to x = 2, where nobody can
// move: the strategy walked into a time-lock of the model's, which it did not hold (its last
// decision, in B, passed nothing by). The runs answer "Time-lock error" as the model's own runs do
// (the race takes P to B one time in two). The runs ended there normally (the closed end x <= 2 of
// S's zones in B was read as the strategy holding the run). Under `control: A[] true` the runs
// that go to B meet the same time-lock.
const std::string walked_into_lock = model(
    "clock x;",
    "<template><name>P</name>" + place("a", "A", "x &lt;= 1") + place("b", "B", "x &lt;= 2") + place("c", "C") +
        "<init ref=\"a\"/>" + move("a", "b", true) + move("a", "c", true) + "</template>",
    "P");

TEST(StrategyRunEnds, ATimeLockTheStrategyWalkedIntoIsTheModels)
{
    ask_under_both_stores(walked_into_lock, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.C", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.C) under S", 'E', "Time-lock error:\nState:\n( P.B ) "},
                              {"Pr[<=10](<> P.C)", 'E', "Time-lock error:\nState:\n( P.B ) "},
                              {"strategy S = control: A[] true", 'T', "$v_gameInfoPlay"},
                              {"E[<=10; 40](max: x) under S", 'E', "Time-lock error:\nState:\n( P.B ) "},
                          });
}

// A handshake of the controller's send (P: L0 -> L1, c!) and the environment's receiver (Q: Q0 -> Q2,
// c?) is one move with an edge of the environment's in it: the environment's, which it may take at
// any moment (the safety game is lost) or never (the reachability game is lost); it may also help
// (the cooperative game is won). With Q's receiver controllable the move is the controller's, which
// it takes or leaves as it likes: both games are won. A send of the environment's (the roles of
// the two edges exchanged) is the environment's move too.
std::string handshake(bool sendControllable, bool receiveControllable)
{
    const auto edge = [](const std::string& from, const std::string& to, bool controllable, const std::string& sync) {
        return std::string("<transition") + (controllable ? "" : " controllable=\"false\"") + "><source ref=\"" +
               from + "\"/><target ref=\"" + to + "\"/><label kind=\"synchronisation\">" + sync +
               "</label></transition>";
    };
    return model("clock x; chan c;",
                 "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
                     move("a", "a", true) + edge("a", "b", sendControllable, "c!") +
                     "</template><template><name>Q</name>" + place("q0", "Q0") + place("q2", "Q2") +
                     "<init ref=\"q0\"/>" + edge("q0", "q2", receiveControllable, "c?") + "</template>",
                 "P, Q");
}

TEST(StrategyRunEnds, AHandshakeIsTheControllersOnlyWhenBothEdgesAre)
{
    struct Case
    {
        bool send, receive;
        char safety, reach;
    };
    for (const Case c : {Case{true, false, 'F', 'F'}, Case{false, true, 'F', 'F'}, Case{true, true, 'T', 'T'}}) {
        SCOPED_TRACE(std::string("send ") + (c.send ? "controllable" : "uncontrollable") + ", receive " +
                     (c.receive ? "controllable" : "uncontrollable"));
        ask_under_both_stores(handshake(c.send, c.receive), "--seed 1",
                              {
                                  {"control: A[] !P.L1", c.safety, ""},
                                  {"control: A<> P.L1", c.reach, ""},
                                  {"E<> control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              });
    }
}

}  // namespace strategy_run_ends_e2e
