// Random runs under game strategies at the edges of a delay, through the real server: where
// an invariant ends, where a wait ends at a bound, where another process's forced move comes,
// where the model's time stops and where the strategy's only continuation is a loop (or a cycle)
// of its own moves that lets no time pass. Every case is asked under both
// strategy stores, in a fresh session and after a lost game. The models are in
// tests/models/strategy_runs (run_edges_*.xml); each file's comment derives the answers asked
// here.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_run_edges_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

/** The "message" and "result" of a symbolic reply without a trace. */
std::string symbolic(const std::string& message, const std::string& result)
{
    return "\"message\":\"" + message + "\",\"result\":\"" + result + "\",\"stat\":false";
}

const std::string no_run_accepted = "found 0 accepting runs";

struct ModelCases
{
    const char* model;
    const char* lost;  // a game that answers F, asked first in the sessions "after a lost game"
    std::vector<Expect> cases;
};

/** Asks each model's cases in every session: both stores, --seed 1, fresh and after its lost
 * game. */
void askModels(const std::vector<ModelCases>& models)
{
    for (const ModelCases& m : models)
        ask_in_every_session(m.model, m.lost, {"1"}, m.cases);
}

// Faults mended, one per model:
// - run_edges_invariant_end.xml: a delay cut where the strategy decides again ended within the
//   snapping distance of x = 2, the clock was snapped onto 2, and the race's kept sample, drawn
//   for the clock before the snap, let 1e-9 more pass: the run was judged past the invariant's
//   end, where x > 2 held. Pr under S answered 222/404 and simulate accepted a run.
// - run_edges_zero_loop.xml: a run held at x = 2 by the strategy's own loop, which changes
//   nothing and takes no time, took it 100000 times and answered "Probably Zeno behavior" (under
//   the diagram store after minutes).
TEST(StrategyRunEdges, RunsUnderAStrategyMeetWhatTheSearchesUnderItSay)
{
    askModels({
        {"run_edges_invariant_end.xml", "control: A<> x > 2",
         {
             {"strategy S = control: A[] true", 'T', symbolic(play, "")},
             {"E<> x > 2 under S", 'F', symbolic("", "")},
             {"Pr[<=50](<> x > 2)", 'T', "\"message\":\"(0/72 runs) "},
             {"Pr[<=50](<> x > 2) under S", 'T', "\"message\":\"(0/72 runs) "},
             {"simulate [<=50; 5] {x} : 1 : x > 2 under S", 'F', no_run_accepted},
         }},
        {"run_edges_zero_loop.xml", "control: A<> P.B && x < 0",
         {
             {"strategy S = control: A[] !P.B", 'T', symbolic(play, "")},
             {"Pr[<=10](<> P.B) under S", 'T', "\"message\":\"(0/72 runs) "},
             {"Pr[<=10](<> x >= 2) under S", 'T', "\"message\":\"(72/72 runs) "},
             {"simulate [<=10; 3] {x} under S", 'T', "\"title\":\"Simulations (3)\""},
             {"E[<=10; 20](max: x) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 2\n"},
         }},
    });
}

// Fault mended: at y = 2, where Q's invariant stops time, the strategy's only continuation is
// the cycle L1 -> L2 -> L1 of its own moves, each of which changes a location and so was not
// taken for a loop in place: the run went round 100000 times and answered "Probably Zeno
// behavior". A cycle of the strategy's own zero-time moves that change only locations is the
// time-lock the strategy causes, as a loop that changes nothing is.
TEST(StrategyRunEdges, ACycleOfTheStrategysOwnMovesAtOneMomentHoldsTheRun)
{
    askModels({
        {"run_edges_zero_cycle.xml", "control: A<> P.B && y > 2",
         {
             {"strategy S = control: A[] !P.B", 'T', symbolic(play, "")},
             {"Pr[<=10](<> P.B) under S", 'T', "\"message\":\"(0/72 runs) "},
             {"Pr[<=10](<> y >= 2) under S", 'T', "\"message\":\"(72/72 runs) "},
             {"simulate [<=10; 3] {y} under S", 'T', "\"title\":\"Simulations (3)\""},
             {"E[<=10; 20](max: y) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 2\n"},
         }},
    });
}

// Fault mended: the move to L1, whose zone starts at x = 3, counted as entered within the
// rounding tolerance, so it was made at x = 2.9999999999999991, inside the avoided window
// (65/308). A move's window now starts exactly at its bound (the run waits the gap), and a
// wait within rounding of the invariant's end at x = 3 lands on x = 3 itself.
TEST(StrategyRunEdges, AWaitThatEndsAtABoundEndsAtThatBound)
{
    askModels({
        {"run_edges_bound_wait.xml", "control: A<> P.L0 && x > 3",
         {
             {"strategy S = control: A[] !(P.L1 && x > 0 && x < 3)", 'T', symbolic(play, "")},
             {"E<> P.L1 && x > 0 && x < 3 under S", 'F', symbolic("", "")},
             {"Pr[<=50](<> P.L1 && x > 0 && x < 3) under S", 'T', "\"message\":\"(0/72 runs) "},
             {"Pr[<=50](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
         }},
    });
}

// Fault mended: Q's forced loop was taken at y = 1.99999999999995, a rounding short of its
// invariant's end. Asked again there, the strategy judged the run by the region of its
// valuation, which after the clocks' rounding missed the valuation itself (time - x came out as
// 10 where the run had 10 - 1.4e-13); it offered neither a wait nor a move and the environment
// moved P to L1 (59/297). The strategy's window is now read on the valuation itself, and Q's
// loop comes at y = 2 exactly (a delay within rounding of the invariants' end lands on it).
TEST(StrategyRunEdges, AfterAForcedMoveTheStrategyKeepsTheRunInItsZones)
{
    askModels({
        {"run_edges_forced_move.xml", "control: A<> P.L2",
         {
             {"strategy S = control: A[] !(P.L1)", 'T', symbolic(play, "")},
             {"E<> P.L1 under S", 'F', symbolic("", "")},
             {"E<> P.L0 && x >= 1 under S", 'F', symbolic("", "")},
             {"Pr[<=50](<> P.L1) under S", 'T', "\"message\":\"(0/72 runs) "},
             {"Pr[<=50](<> P.L3) under S", 'T', "\"message\":\"(72/72 runs) "},
             {"simulate [<=50; 5] {x} : 1 : P.L1 under S", 'F', no_run_accepted},
         }},
    });
}

// Fault mended: the race's delay, counted down from Q's kept sample, ended 1e-16 short of
// x = 1, where Q's invariant stops time and the strategy's move was due a rounding later; Q
// won the race with nothing to take, and the run ended there as a time-lock the strategy
// holds, without P's move: 153/164. A delay within rounding of the invariants' end now lands
// on it, and so does a move of the strategy's due there.
TEST(StrategyRunEdges, AMoveDueWhenTimeStopsIsMade)
{
    askModels({
        {"run_edges_time_stop.xml", "control: A<> Q.L2",
         {
             {"strategy S = control: A<> (P.L1 || Q.L2)", 'T', symbolic(play, "")},
             {"A<> P.L1 under S", 'T', symbolic("", "")},
             {"Pr[<=100](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
             {"Pr[<=1](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
         }},
    });
}

} // namespace strategy_run_edges_e2e
