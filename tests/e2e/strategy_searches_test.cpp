// Symbolic searches under won strategies (E<>, A<>, E[], -->) beside idle loops, urgent locations
// and urgent synchronisations, and the runs under the same strategies, through the real server
// in fresh sessions under both strategy stores. Every answer is derived by hand in the comment of
// its model (docs/games.md, "Moves of several processes, urgent moves and idle loops", "Plays
// under a cooperative strategy" and "Plays under a Büchi strategy").

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_searches_e2e
{
using namespace session_e2e::games;

std::string process(const std::string& name, const std::string& body)
{
    return "<template><name>" + name + "</name>" + body + "</template>";
}

// AF-1. P: L0 -> L1 controllable from x >= 3, and a controllable idle loop at L0 (no guard, no
// update). Q must leave Q0 (y <= 2) by its controllable edge into the urgent Q1, from where the
// environment at once takes it back with y = 0. S sends Q round at x = 1 (y becomes 0), waits to
// x = 3, where y = 2 still keeps Q0's invariant, and moves P there, so every play reaches L1 at
// x = 3: A<> P.L1 T, E[] P.L0 F, P.L0 --> P.L1 T, no play in L0 past x = 3, some in (L0, Q1) at
// x = 1, and every run meets L1.
// The valuations of (L0, Q1) are won through the environment's forced move (time cannot pass
// there), not through a move of the controller's: S makes no move there. The search under S
// answered A<> F and E[] T: the idle loop had become S's rule in (L0, Q1) and the search went
// round it for ever, where the environment's move is due.
const std::string idle_beside_urgent =
    model("clock x, y;",
          process("P", place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" + move("a", "b", true, "x &gt;= 3") +
                           move("a", "a", true)) +
              process("Q", place("q0", "Q0", "y &lt;= 2") + place("q1", "Q1", "", "urgent") + "<init ref=\"q0\"/>" +
                               move("q0", "q1", true) + move("q1", "q0", false, "", "", "y = 0")),
          "P, Q");

TEST(StrategySearches, AnIdleLoopBesideAnUrgentLocationGivesNoPlayThatStays)
{
    ask_under_both_stores(idle_beside_urgent, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"A<> P.L1 under S", 'T', ""},
                              {"E[] P.L0 under S", 'F', ""},
                              {"P.L0 --> P.L1 under S", 'T', ""},
                              {"E<> P.L0 && x > 3 under S", 'F', ""},
                              {"E<> P.L0 && Q.Q1 && x < 3 under S", 'T', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// SY-2. P: L0 -> L1 controllable, sending on the urgent broadcast channel c; Q: Q0 -> Q2 of the
// environment's, receiving c (no guard); R: a controllable idle loop at R0. Q's receiver always
// joins the send, so the send is the environment's move, and it is due at once (an urgent
// channel stops time while the send is enabled): every play reaches L1 at time 0. The search
// under S answered A<> P.L1 F and E[] P.L0 T: R's idle loop had become S's rule in the initial
// state, and the search went round it for ever instead of letting the environment's send come.
const std::string idle_beside_urgent_send =
    model("clock x; urgent broadcast chan c;",
          process("P", place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" + move("a", "b", true, "", "c!")) +
              process("Q", place("q0", "Q0") + place("q2", "Q2") + "<init ref=\"q0\"/>" +
                               move("q0", "q2", false, "", "c?")) +
              process("R", place("r", "R0") + "<init ref=\"r\"/>" + move("r", "r", true)),
          "P, Q, R");

TEST(StrategySearches, AnIdleLoopBesideAnUrgentSendOfTheEnvironmentsGivesNoPlayThatStays)
{
    ask_under_both_stores(idle_beside_urgent_send, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"A<> P.L1 under S", 'T', ""},
                              {"E[] P.L0 under S", 'F', ""},
                              {"E<> P.L0 && x > 0 under S", 'F', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// The environment's loops in a Büchi goal. P: L0 (exit rate 2) -> L1 controllable from x > 1;
// Q: Q0 (exit rate 10) with a loop of the environment's from y > 1 && x >= 2 and an idle loop of
// the controller's. Nothing leaves L1, so a play that reaches it is in L1 at every later step:
// as time passes, and also where the environment takes its loop from x >= 2 again and again at
// one moment (a play the environment holds at one moment is not held against the controller).
// Whether the loop writes y = 0 or changes nothing, control: A[] A<> P.L1 is won; S moves to L1
// somewhere in x > 1 (the move's zone is open: no play leaves L0 at x = 1 itself, some after it)
// and every play stays there: A<> P.L1 T, E[] P.L0 F, true --> P.L1 T, every run meets L1 (and
// in L1 meets y < 1 within 10: before x = 2 with y = x, or after a reset of Q's loop, whose
// exit rate 10 draws it within 1 of y > 1 but for a chance of e^-10 per stay), under either
// store. The federation store's runs answered "Strategies only work from winning states." with
// the update; without it the game was lost, the loop counted as a play that never meets L1 again.
std::string buchi_goal_env_loop(const std::string& update)
{
    return model("clock x, y;",
                 process("P", place("a", "L0", "", "", "2") + place("b", "L1") + "<init ref=\"a\"/>" +
                                  move("a", "b", true, "x &gt; 1")) +
                     process("Q", place("q0", "Q0", "", "", "10") + "<init ref=\"q0\"/>" +
                                      move("q0", "q0", false, "y &gt; 1 &amp;&amp; x &gt;= 2", "", update) +
                                      move("q0", "q0", true)),
                 "P, Q");
}

TEST(StrategySearches, ABuchiStrategyBesideAnEnvironmentsLoopInItsGoal)
{
    for (const char* update : {"y = 0", ""}) {
        SCOPED_TRACE(std::string("the environment's loop updates: ") + update);
        ask_under_both_stores(buchi_goal_env_loop(update), "--seed 1",
                              {
                                  {"strategy S = control: A[] A<> P.L1", 'T', "$v_gameInfoPlay"},
                                  {"control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                                  {"A<> P.L1 under S", 'T', ""},
                                  {"E[] P.L0 under S", 'F', ""},
                                  {"true --> P.L1 under S", 'T', ""},
                                  {"E<> P.L0 && x > 1 under S", 'T', ""},
                                  {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                              });
    }
    ask_under_both_stores(buchi_goal_env_loop("y = 0"), "--seed 1",
                          {
                              {"strategy S = control: A[] A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L1 && Q.Q0 && y < 1) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// Idle loops in a Büchi goal where time cannot pass for ever: P: L0 -> L1 controllable, with
// x = 0; L1 either has the invariant x <= 3 or is committed, and a loop on L1 that changes
// nothing is the controller's, the environment's, or absent. In the committed L1 no time
// passes; in the bounded one time stops at x = 3. With no loop the play stops there: the goal
// is not met again (F). The controller's loop would hold the play at one moment, a Zeno play
// it makes itself, which meets nothing again (F). The environment's loop is the only move left
// there, so the environment takes it (or the play stops): a play it holds at one moment is in
// L1 at every step, which the controller is not blamed for (T). A loop of the controller's at
// x == 3 that resets x changes the state: L1 is met again every 3 time units (T). P.L0 || P.L1
// is won in every variant by staying in L0 for ever, where time passes (T).
TEST(StrategySearches, IdleLoopsInABuchiGoalWhereTimeCannotPass)
{
    struct Case
    {
        const char* what;
        const char* invariant;
        const char* kind;
        int loop;  // 0 none, 1 the controller's, 2 the environment's, 3 the controller's x == 3, x = 0
        char verdict;
    };
    for (const Case& c : {Case{"bounded, no loop", "x &lt;= 3", "", 0, 'F'},
                          Case{"bounded, the controller's loop", "x &lt;= 3", "", 1, 'F'},
                          Case{"bounded, the environment's loop", "x &lt;= 3", "", 2, 'T'},
                          Case{"bounded, the controller's loop resetting x", "x &lt;= 3", "", 3, 'T'},
                          Case{"committed, no loop", "", "committed", 0, 'F'},
                          Case{"committed, the controller's loop", "", "committed", 1, 'F'},
                          Case{"committed, the environment's loop", "", "committed", 2, 'T'}}) {
        SCOPED_TRACE(c.what);
        const std::string loop = c.loop == 0   ? ""
                                 : c.loop == 3 ? move("b", "b", true, "x == 3", "", "x = 0")
                                               : move("b", "b", c.loop == 1);
        const std::string xml =
            model("clock x;",
                  process("P", place("a", "L0") + place("b", "L1", c.invariant, c.kind) + "<init ref=\"a\"/>" +
                                   move("a", "b", true, "", "", "x = 0") + loop),
                  "P");
        ask_under_both_stores(xml, "--seed 1",
                              {
                                  {"control: A[] A<> P.L1", c.verdict, ""},
                                  {"control: A[] A<> (P.L0 || P.L1)", 'T', ""},
                              });
    }
}

// Where the environment does not cooperate in a run. T0 sits in an urgent L0 (time stands) with
// a controllable loop that changes nothing; T1 may leave L0 (exit rate 1) for L1 by the
// environment's edge. Alone the controller cannot make T1 move (T0's loop may go round for ever:
// F); with the environment's help it wins (T). C makes no move in L0 (its loop is no progress),
// so a play of C goes on only by T1's edge: E<> and A<> T1.L1 under C are T. In a run T1's edge
// comes after a positive exit-rate draw, which never ends while time stands: every run ends at
// time 0 short of L1 (0 of 72), where the model's own runs go round T0's loop into the Zeno
// guard.
const std::string cooperation_while_time_stands =
    model("clock x0, x1;",
          process("T0", "<location id=\"a\"><name>L0</name><urgent/></location><init ref=\"a\"/>" +
                            move("a", "a", true)) +
              process("T1", place("b0", "L0") + place("b1", "L1") + "<init ref=\"b0\"/>" + move("b0", "b1", false)),
          "T0, T1");

TEST(StrategySearches, ARunUnderACooperativeStrategyEndsWhereOnlyTheEnvironmentCouldGoOnWhileTimeStands)
{
    ask_under_both_stores(cooperation_while_time_stands, "--seed 1",
                          {
                              {"control: A<> T1.L1", 'F', ""},
                              {"strategy C = E<> control: A<> T1.L1", 'T', "$v_gameInfoPlay"},
                              {"E<> T1.L1 under C", 'T', ""},
                              {"A<> T1.L1 under C", 'T', ""},
                              {"Pr[<=10](<> T1.L1) under C", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10](<> T1.L1)", 'E', "Probably Zeno behavior"},
                          });
}

}  // namespace strategy_searches_e2e
