// Random runs under safety strategies where staying inside the strategy's zones takes a loop
// that makes no progress in time, and where another process's moves come just before a safety
// move is due: through the real server, in fresh sessions under both strategy stores. A run
// under a safety strategy never lets time pass out of the strategy's zones; where only such a
// loop would keep it inside, the run ends there (the time-lock the strategy causes) and is
// judged as it stands. The answers are derived by hand in the comment of each model.

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace safety_runs_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;


// P moves A -> B whenever the controller likes; Q's loop (y > 0, y = 0) is the controller's.
// S avoids B with 1 < x < 3. From A, S waits (A is safe at every x) and moves to B with x < 1 or
// x >= 3. In B with x < 1 no invariant stops time and P has no edge: only Q's loop, taken ever
// faster as x nears 1, keeps a play short of x = 1, so S allows B with x < 1 (a play that is
// Zeno) and the search under S meets B with x < 1 but never the window. A run under S never
// lets time pass out of S's zones: in B with x < 1 it follows S's loop until no move of S's is
// left before x = 1 and ends there, short of the window. No run meets it: Pr is 0 (72 runs of
// 72 without it).
const std::string zeno_branch = "<nta><declaration>clock x, y;</declaration><template><name>P</name>" +
                                place("a", "A") + place("b", "B") + "<init ref=\"a\"/>" +
                                move("a", "b", true) + "</template><template><name>Q</name>" +
                                place("q", "Q0") + "<init ref=\"q\"/>" +
                                move("q", "q", true, "y &gt; 0", "", "y = 0") + "</template><system>system P, Q;</system></nta>";

// P stays in L; its loop (x > 0, x = 0) is the controller's, and the environment may move P to
// Bad once y >= 3 (y is never reset). Every play S allows is Zeno: the loop taken ever faster
// keeps y below 3, so the controller wins "A[] !P.Bad" and the search under S never meets Bad.
// A run under S follows the loop while it keeps the run inside S's zones (y < 3), and ends
// where none does, within rounding of y = 3: no run meets Bad, and every run ends with y about
// 3 (E(max: y) = 3, every run alike).
const std::string zeno_only = "<nta><declaration>clock x, y;</declaration><template><name>P</name>" +
                              place("l", "L") + place("bad", "Bad") + "<init ref=\"l\"/>" +
                              move("l", "l", true, "x &gt; 0", "", "x = 0") + move("l", "bad", false, "y &gt;= 3") +
                              "</template><system>system P;</system></nta>";

// P moves A -> B from x = 1 on, or loops at A; Q's loop is the environment's and can come at any
// moment. S avoids A with 1 < x < 2: P must leave A at x = 1 exactly (a loop at A does not help:
// time goes on), so S waits in A while x <= 1 and moves to B at x = 1 (or loops there, at that
// moment). Q's moves cut S's waits short, the last ones just before x = 1: the run must still
// be at x = 1 exactly when S moves, never a rounding past it. No run meets the window: Pr is 0,
// also for a fixed count of 100 runs and for a window that begins just past 1.
const std::string late_move = "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                              place("a", "A") + place("b", "B") + "<init ref=\"a\"/>" +
                              move("a", "b", true, "x &gt;= 1") + move("a", "a", true) +
                              "</template><template><name>Q</name>" + place("q", "Q0") + "<init ref=\"q\"/>" +
                              move("q", "q", false) + "</template><system>system P, Q;</system></nta>";

const std::string no_trace = "\"message\":\"\",\"result\":\"\",\"stat\":false";

// Fault mended: in B with x < 1 the runs followed Q's loop with waits that shrank towards x = 1
// and then waited through it (one wait drawn past the end of S's zones, or time passing where S
// offered neither a wait nor a move): 243 runs of 309 met the window.
TEST(SafetyRuns, ABranchOnlyZenoPlaysKeepSafeEndsShortOfTheWindow)
{
    ask_under_both_stores(zeno_branch, "--seed 1",
                          {
                              {"strategy S = control: A[] !(P.B && x > 1 && x < 3)", 'T', "$v_gameInfoPlay"},
                              {"E<> P.B && x > 1 && x < 3 under S", 'F', no_trace},
                              {"E<> P.B && x < 1 under S", 'T', ""},
                              {"Pr[<=10](<> P.B && x > 1 && x < 3) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10; 100](<> P.B && x > 1 && x < 3) under S", 'T', "\"message\":\"(0/100 runs) "},
                          });
}

// Fault mended: every play S allows is Zeno, and every run entered Bad: once the loop's waits
// had shrunk below what a run can tell apart, time passed with neither a wait nor a move of S's.
TEST(SafetyRuns, ASafetyStrategyWonOnlyByAConvergingLoopHoldsItsRunsShortOfTheBound)
{
    ask_under_both_stores(zeno_only, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.Bad", 'T', "$v_gameInfoPlay"},
                              {"E<> P.Bad under S", 'F', no_trace},
                              {"Pr[<=10](<> P.Bad) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10](<> y > 3) under S", 'T', "\"message\":\"(0/72 runs) "},
                              // Every run stops at the same point short of 3, written in full.
                              {"E[<=10; 50](max: y) under S", 'T', "\"message\":\"(50 runs) E(max) = ≈ 2.999997997\n"},
                          });
}

// Fault mended: after a loop of P's at x = 1 - 2e-11, S waited the 2e-11 left to x = 1; asking
// whether the controller could move (for a run S holds) read P's guard x >= 1 within the run's
// tolerance and put x onto 1, and the wait drawn before carried the run a rounding (about
// 1.5e-11) past x = 1, inside the window: 95 runs of 349 met it ("Pr[<=10; 100]" 34 of 100);
// asked of the window x > 1.000001, which that rounding does not meet, the runs went on from
// outside S's zones and stopped with "Strategies only work from winning states.".
TEST(SafetyRuns, AnotherProcesssMoveJustBeforeASafetyMoveIsDueDoesNotCarryTheRunPastIt)
{
    ask_under_both_stores(late_move, "--seed 1 --resolution 1000000000",
                          {
                              {"strategy S = control: A[] !(P.A && x > 1 && x < 2)", 'T', "$v_gameInfoPlay"},
                              {"E<> P.A && x > 1 && x < 2 under S", 'F', no_trace},
                              {"Pr[<=10](<> P.A && x > 1 && x < 2) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10; 100](<> P.A && x > 1 && x < 2) under S", 'T',
                               "\"message\":\"(0/100 runs) "},
                              {"Pr[<=10](<> P.A && x > 1.000001 && x < 2) under S", 'T',
                               "\"message\":\"(0/72 runs) "},
                          });
}

// P waits in L (x <= 3) and may leave it for M while x < 3; S avoids M. Staying in L to x = 3,
// where the invariant ends and the only move out has closed, keeps every play out of M (time
// stops there: the time-lock S chooses). The runs wait to the end of S's zones, x = 3, and end
// there, judged as they stand: none meets M, every run ends with x = 3, and no run is an error.
const std::string held_to_the_end = "<nta><declaration>clock x;</declaration><template><name>P</name>"
                                    "<location id=\"l\"><name>L</name><label kind=\"invariant\">x &lt;= 3</label>"
                                    "</location>" +
                                    place("m", "M") + "<init ref=\"l\"/>" + move("l", "m", true, "x &lt; 3") +
                                    "</template><system>system P;</system></nta>";

// Fault mended: the run, asked again at x = 3 (the end of S's zones), where the controller can
// no longer move, forgot that S had let its move pass and answered "Time-lock error" as if the
// model itself had locked time.
TEST(SafetyRuns, ARunHeldToTheEndOfTheZonesWhereTheOnlyMoveOutClosedEndsThere)
{
    ask_under_both_stores(held_to_the_end, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.M", 'T', "$v_gameInfoPlay"},
                              {"E<> P.L && x >= 3 under S", 'T', ""},
                              {"Pr[<=10](<> P.M) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"E[<=10; 20](max: x) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 3\n"},
                              {"Pr[<=10](<> x >= 3) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

} // namespace safety_runs_e2e
