// Random runs under won game strategies through the real server, after the goal and inside a
// safety strategy's zones: a run that meets the goal of a reachability strategy goes on as
// the model lets it (whether the goal is met by a move or while time passes), a run under a
// safety strategy never waits through the states the strategy avoids, and a run under a
// strategy ends in no error that the same run without it would not meet. Every case under
// both strategy stores and two seeds, in a fresh session and after a lost game. The models
// are in tests/models/strategy_runs (runs_*.xml); each file's comment derives the answers.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_run_errors_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

const std::string all72 = "\"message\":\"(72/72 runs) ";
const std::string none72 = "\"message\":\"(0/72 runs) ";

// runs_after_goal.xml. Fault mended: under --strategy-store 0 every run that went on past the
// goal stopped the whole query with E "Strategies only work from winning states." (simulate,
// E[...] and Pr alike): the goal was met while time passed in B, the run kept the strategy,
// and once x passed 2 the strategy was asked for Q's move from a valuation outside its rules.
TEST(StrategyRunErrors, RunsGoOnPastTheGoal)
{
    const std::vector<Expect> cases = {
        {"strategy S = control: A<> P.B && x >= 1 && x <= 2", 'T', ""},
        {"Pr[<=30](<> P.B && x >= 1 && x <= 2) under S", 'T', all72},
        {"simulate [<=30; 3] {P.B} under S", 'T', "\"title\":\"Simulations (3)\""},
        {"E[<=30; 10](max: x) under S", 'T', "\"message\":\"(10 runs) E(max) = ≈ 30\n"},
        {"Pr[<=30](<> P.A && x > 3) under S", 'T', all72},
        {"Pr[<=30](<> x >= 30) under S", 'T', all72},
    };
    ask_in_every_session("runs_after_goal.xml", "control: A<> Q.Q2", {"1", "2"}, cases);
}

// runs_avoided_window.xml. Fault mended: under --strategy-store 1 the strategy's wait in B was
// read from its waiting rule alone (x >= 1), whose window starts beyond the avoided states:
// the run waited through them, 72/72 runs met the avoided window.
TEST(StrategyRunErrors, RunsUnderASafetyStrategyNeverWaitThroughAnAvoidedWindow)
{
    const std::vector<Expect> cases = {
        {"strategy S = control: A[] !(P.B && x > 0 && x < 1)", 'T', ""},
        {"E<> P.B && x > 0 && x < 1 under S", 'F', ""},
        {"Pr[<=20](<> P.B && x > 0 && x < 1) under S", 'T', none72},
        {"Pr[<=20](<> P.B && x >= 1) under S", 'T', none72},
        {"Pr[<=20](<> P.C) under S", 'T', all72},
    };
    ask_in_every_session("runs_avoided_window.xml", "control: A<> P.C && x < 0", {"1", "2"}, cases);
}

// runs_goal_during_delay.xml. Fault mended: the goal began to hold while the strategy waited
// in B, and the run noticed it only when the wait ended; the strategy's wait ran to the end of
// B's invariant, where B -> C is closed: simulate and Pr answered E "Time-lock error" under
// both stores.
TEST(StrategyRunErrors, AGoalMetWhileTimePassesFreesTheRunAtThatMoment)
{
    const std::vector<Expect> cases = {
        {"strategy S = control: A<> P.B && x > 1", 'T', ""},
        {"simulate [<=10; 3] {P.B} under S", 'T', "\"title\":\"Simulations (3)\""},
        {"Pr[<=10](<> P.C) under S", 'T', all72},
        {"Pr[<=10](<> P.B && x > 1) under S", 'T', all72},
        {"Pr[<=10](<> P.C)", 'T', all72},
    };
    ask_in_every_session("runs_goal_during_delay.xml", "control: A<> P.C && x < 0", {"1", "2"}, cases);
}

// runs_dead_end.xml. Fault mended: a safety strategy drew its wait from every location, End
// too, which has neither invariant nor rate: the runs under S answered E
// "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", while without S (and
// under a reachability strategy) time passes in End to the bound.
TEST(StrategyRunErrors, ALocationWhereNothingHappensWaitsUnderEveryStrategy)
{
    const std::vector<Expect> cases = {
        {"Pr[<=10](<> P.End && P.x >= 3)", 'T', all72},
        {"strategy S = control: A[] true", 'T', ""},
        {"Pr[<=10](<> P.End && P.x >= 3) under S", 'T', all72},
        {"E[<=10; 10](max: P.x) under S", 'T', "\"message\":\"(10 runs) E(max) = ≈ 10\n"},
        {"strategy R = control: A<> P.End", 'T', ""},
        {"Pr[<=10](<> P.End && P.x >= 3) under R", 'T', all72},
    };
    ask_in_every_session("runs_dead_end.xml", "control: A<> P.Start && P.x > 2", {"1", "2"}, cases);
}

// runs_refused_exit.xml. Fault mended: the safety strategy let B -> C pass and waited to the
// end of B's invariant, where the edge is closed; the time-lock there, caused by the strategy,
// ended the whole query: Pr and simulate under S answered E "Time-lock error" under both
// stores.
TEST(StrategyRunErrors, ATimeLockTheStrategyCausesEndsOnlyThatRun)
{
    const std::vector<Expect> cases = {
        {"strategy S = control: A[] !P.C", 'T', ""},
        {"Pr[<=10](<> P.C) under S", 'T', none72},
        {"Pr[<=10](<> P.B) under S", 'T', all72},
        {"simulate [<=10; 5] {P.B} under S", 'T', "\"title\":\"Simulations (5)\""},
        {"Pr[<=10](<> P.C)", 'T', all72},
    };
    ask_in_every_session("runs_refused_exit.xml", "control: A<> P.C && x < 0", {"1", "2"}, cases);
}

} // namespace strategy_run_errors_e2e
