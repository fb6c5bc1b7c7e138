// Random runs under won strategies at the boundaries where time cannot pass: a safety strategy
// kept only by a loop that changes nothing, a wait that comes to the end of an invariant while
// another process has a loop of the controller's, and a learned strategy whose loop closes as
// another edge opens. Through the real server, in fresh sessions under both strategy stores;
// every location has exit rate 1 and every answer is derived by hand in the comment of its
// model. The rule the runs follow: where time cannot pass (an invariant's end, or the end of
// the strategy's window, within rounding), a run goes on only by a move of the environment due
// at that moment or by a move of the strategy's that changes something; otherwise it ends
// there and is judged as it stands.

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_boundaries_e2e
{
using namespace session_e2e::games;


// Q stays in A by a loop of the controller's (no guard, no update); the environment may move Q
// to Bad from y >= 2 (y is never reset). The game is won only by the Zeno play that loops ever
// faster short of y = 2. A run waits inside the strategy's zones (y < 2) to 2e-6 before their
// open end, where time cannot pass; the loop there changes nothing, so the run ends: no run
// meets Bad and every run ends with y = 2 - 2e-6 (E(max: y) is 2 to the printed digits).
const std::string zeno_safety = model("clock y;",
                                      "<template><name>Q</name>" + place("a", "A") + place("b", "Bad") +
                                          "<init ref=\"a\"/>" + move("a", "a", true) +
                                          move("a", "b", false, "y &gt;= 2") + "</template>",
                                      "Q");

// P loops at A at will; the environment moves it to B with no guard (after its exit-rate draw).
// S avoids A with x > 2: it waits to x = 2, the closed end of its zones, where time cannot pass;
// the environment's draw is positive and never comes while time stands, and the loop changes
// nothing: the run ends there. Runs that the environment moves to B before x = 2 (1 - e^-2 of
// them) go on to the bound.
const std::string closed_end_beside_rate = model("clock x;",
                                                 "<template><name>P</name>" + place("a", "A") +
                                                     place("b", "B") + "<init ref=\"a\"/>" +
                                                     move("a", "a", true) + move("a", "b", false) + "</template>",
                                                 "P");

// P waits in A (x <= 3) and may move to B while x < 3; Q's loop (y > 0, y = 0) is the
// controller's. S avoids B: it waits to x = 3, and there it may still take Q's loop (y = 3),
// after which nobody can move. The moment was held by S's own decision to let A -> B pass on the
// wait into it; its loop at that moment does not make the time-lock the model's. No run meets B,
// every run ends with x = 3, and none is an error.
const std::string held_beside_loop = model("clock x, y;",
                                           "<template><name>P</name>" + place("a", "A", "x &lt;= 3") +
                                               place("b", "B") + "<init ref=\"a\"/>" +
                                               move("a", "b", true, "x &lt; 3") +
                                               "</template><template><name>Q</name>" + place("q", "Q0") +
                                               "<init ref=\"q\"/>" + move("q", "q", true, "y &gt; 0", "", "y = 0") +
                                               "</template>",
                                           "P, Q");

// Faults mended: the runs of the first two models answered "Probably Zeno behavior" (the loop
// taken again and again at y = 2 - 2e-6, each time after a wait of a rounding; at x = 2 the loop
// was not judged in place because the race had recorded the strategy's delay, 0, as the draw of
// P's own environment edge), and those of the third "Time-lock error" at x = 3 (S's loop at that
// moment made the run forget that S had let A -> B pass).
TEST(StrategyBoundaries, SafetyRunsEndWhereOnlyAMoveThatChangesNothingWouldGoOn)
{
    ask_under_both_stores(zeno_safety, "--seed 1",
                          {
                              {"strategy S = control: A[] !Q.Bad", 'T', "$v_gameInfoPlay"},
                              {"E<> Q.Bad under S", 'F', ""},
                              {"Pr[<=10](<> Q.Bad) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10; 100](<> y > 2) under S", 'T', "\"message\":\"(0/100 runs) "},
                              // Every run stops at the same point short of 2, written in full.
                              {"E[<=10; 20](max: y) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 1.999997998\n"},
                          });
    ask_under_both_stores(closed_end_beside_rate, "--seed 1",
                          {
                              {"strategy S = control: A[] !(P.A && x > 2)", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.A && x > 2) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10; 100](<> P.A && x > 2) under S", 'T', "\"message\":\"(0/100 runs) "},
                              {"E[<=10; 20](max: x) under S", 'T', "\"message\":\"(20 runs) E(max) = "},
                              // Every run the environment moves to B goes on to the bound there.
                              {"Pr[<=10; 100](<> P.B && x >= 9) under S", 'T', ""},
                          });
    ask_under_both_stores(held_beside_loop, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.B", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.B) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"E[<=10; 20](max: x) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 3\n"},
                              {"Pr[<=10](<> x >= 3) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// P: A -> B (x > 0, x = 0), B -> C (x = 0) and C -> B, all the controller's; Q's loop (y == 1,
// y = 0) is the environment's. S wins "A<> P.B && x > 0": it moves A -> B inside x > 0 (a zone
// its rules split at y = 1), and in B with x = 0 it goes round by C, whose move back to B opens
// with x > 0. Every run reaches the goal, by time 1 at the latest. Fault mended: the run waited
// in A to y = 1 - 2e-6 (2e-6 before the open end of the move's zone), moved A -> B -> C there,
// and in C the move back (0 < x, y < 1) was not entered, its open window (2e-6 wide) taken for
// empty: the run waited in C to the bound and no run met the goal (0 of 72).
TEST(StrategyBoundaries, AReachRunThatComesNearAnOpenEndStillMovesInsideTheNextOpenZone)
{
    const std::string cycle_beside_point = model("clock x, y;",
        "<template><name>P</name>" + place("a", "A") + place("b", "B") + place("c", "C") +
            "<init ref=\"a\"/>" + move("a", "b", true, "x &gt; 0", "", "x = 0") + move("b", "c", true, "", "", "x = 0") +
            move("c", "b", true) + "</template><template><name>Q</name>" + place("q", "Q0") +
            "<init ref=\"q\"/>" + move("q", "q", false, "y == 1", "", "y = 0") + "</template>",
        "P, Q");
    ask_under_both_stores(cycle_beside_point, "--seed 1",
                          {
                              {"strategy S = control: A<> P.B && x > 0", 'T', "$v_gameInfoPlay"},
                              {"A<> P.B && x > 0 under S", 'T', ""},
                              {"Pr[<=12](<> P.B && x > 0) under S", 'T', "\"message\":\"(72/72 runs) "},
                              {"Pr[<=12; 100](<> P.B && x > 0 && y <= 1) under S", 'T', "\"message\":\"(100/100 runs) "},
                          });
}

// P stays in A (x <= 2) by the environment's loops: one without guard, and `x == 2, x = 0`, which
// the end of the invariant forces; Q's loop at B is the controller's, and y is never reset. S
// avoids P.A && x > 2, which the invariant already keeps out of reach: every run keeps x <= 2,
// resets it at x = 2 (2, 4, 6, ...), so Pr[<=10](<> P.A && x > 2) under S is 0 of 72 and the
// largest x of every run is 2. The strategy's zones hold y - x at 0, 2, 4, ... exactly. Fault
// mended: P's loops drew their delays ever nearer to x = 2, and `x == 2` was taken where x was a
// rounding (1e-9) short of 2: its guard's check put x alone onto 2, y stayed behind, and the
// next question to S found the run outside its zones: "Strategies only work from winning
// states." The run now lets the time to x = 2 pass for y as well.
TEST(StrategyBoundaries, AGuardMetARoundingShortTakesEveryClockToItsMoment)
{
    const std::string point_reset = model("clock x, y;",
        "<template><name>P</name>" + place("a", "A", "x &lt;= 2") + "<init ref=\"a\"/>" + move("a", "a", false) +
            move("a", "a", false, "x == 2", "", "x = 0") + "</template><template><name>Q</name>" + place("b", "B") +
            "<init ref=\"b\"/>" + move("b", "b", true) + move("b", "b", false, "y == 3") + "</template>",
        "P, Q");
    ask_under_both_stores(point_reset, "--seed 1",
                          {
                              {"strategy S = control: A[] !(P.A && x > 2)", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.A && x > 2) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=40; 40](<> P.A && x > 2) under S", 'T', "\"message\":\"(0/40 runs) "},
                              {"E[<=10; 20](max: x) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 2\n"},
                          });
}

// A's loop (x <= 2, no update) and A -> B (x > 2) are both the controller's. The best strategy
// for minPr <> P.B waits in A to the bound; Pr[<=8](<> P.B) under it is 0. Fault mended: the
// learned strategy, asked again where x > 2 opens (a rounding past x = 2), read the loop's guard
// x <= 2 on the run's state, and that read put x back onto 2 while #time went on: x stood still
// at 2 + 1e-9 and learning answered "Probably Zeno behavior" for every method and both stores.
TEST(StrategyBoundaries, ALearnedLoopThatClosesAsAnotherEdgeOpensLetsTheRunsClockGoOn)
{
    const std::string closing_loop = model("clock x;",
                                           "<template><name>P</name>" + place("a", "A") + place("b", "B") +
                                               "<init ref=\"a\"/>" + move("a", "a", true, "x &lt;= 2") +
                                               move("a", "b", true, "x &gt; 2") + "</template>",
                                           "P");
    for (const char* method : {"0", "4", "5"}) {
        SCOPED_TRACE(std::string("--learning-method ") + method);
        ask_under_both_stores(closing_loop, std::string("--seed 1 --learning-method ") + method,
                              {
                                  {"strategy LN = minPr [<=8] : <> P.B", 'T', ""},
                                  {"Pr[<=8](<> P.B) under LN", 'T', "\"message\":\"(0/72 runs) "},
                              });
    }
}

} // namespace strategy_boundaries_e2e
