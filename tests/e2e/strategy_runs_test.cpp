// Random runs and searches under strategies through the real server: every run a
// statistical query asks for is made and judged under a game strategy whose plays leave
// moves to the environment (under both strategy stores, in a fresh session and after a
// lost game), and time passes under a learned strategy where only the environment can
// move. The models are in tests/models/strategy_runs; each file's comment derives the
// answers asked here.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_runs_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

/** The "message" and "result" of a symbolic reply without a trace. */
std::string symbolic(const std::string& message, const std::string& result)
{
    return "\"message\":\"" + message + "\",\"result\":\"" + result + "\",\"stat\":false";
}

// environment_race.xml. Fault mended: a strategy's wait passed outside the race of the random
// run, over the time the environment had drawn for Q's move; the run then proposed a negative
// delay, which ends the whole batch: Pr answered F "(6/6 runs)" with no estimate, E made 4 of
// 50 runs, simulate 4 of 30, and Pr under the safety strategy stopped after its first runs.
TEST(StrategyRuns, EveryRunAskedIsMadeUnderAGameStrategyWithAnEnvironment)
{
    const std::vector<Expect> cases = {
        {"strategy S = control: A<> (P.L1 && y >= 1)", 'T', symbolic(play, "")},
        {"Pr[<=100](<> (P.L1 && y >= 1)) under S", 'T', "\"message\":\"(72/72 runs) "},
        {"Pr[<=2](<> (P.L1 && y >= 1)) under S", 'T', "\"message\":\"(72/72 runs) "},
        {"Pr[<=100](<> (P.L1 && y >= 1))", 'T', "\"message\":\"(72/72 runs) "},
        {"E[<=100; 50](max: y) under S", 'T', "\"message\":\"(50 runs) E(max) = ≈ 100\n"},
        {"simulate [<=100; 30] {P.L1} under S", 'T', "\"title\":\"Simulations (30)\""},
        {"strategy T = control: A[] true", 'T', symbolic(play, "")},
        {"Pr[<=50](<> false) under T", 'T', "\"message\":\"(0/72 runs) "},
        {"E[<=50; 40](max: x) under T", 'T', "\"message\":\"(40 runs) E(max) = ≈ 50\n"},
    };
    // Nothing obliges the environment to move Q.
    ask_in_every_session("environment_race.xml", "control: A<> Q.L2", {"1", "2"}, cases);
}

// reset_at_whole_time.xml. Fault mended: a run reached (L1, M0) with #time - x =
// 0.99999999999999991 after x was reset at time 1. The zone of integer bounds around that
// valuation put #time - x strictly below 1, while the containment test, which allows for
// rounding, took it as 1 and the valuation as outside the zone: the strategy gave neither a
// wait nor a move there. Under --strategy-store 1 the runs went on without it and about one
// in four reached Bad ("Pr[<=8](<> P.Bad) under R" about 0.28); under --strategy-store 0 every
// Pr under R answered E "Strategies only work from winning states.".
TEST(StrategyRuns, RunsAfterAResetAtAWholeTimeFollowTheStrategy)
{
    const std::vector<Expect> cases = {
        {"strategy R = control: A<> P.L2", 'T', symbolic(play, "")},
        {"E<> P.Bad under R", 'F', symbolic("", "")},
        {"A<> P.L2 under R", 'T', symbolic("", "")},
        {"Pr[<=8](<> P.L2) under R", 'T', "\"message\":\"(72/72 runs) "},
        {"Pr[<=8](<> P.Bad) under R", 'T', "\"message\":\"(0/72 runs) "},
        {"simulate [<=8; 20] {P.L2} under R", 'T', "\"title\":\"Simulations (20)\""},
    };
    ask_in_every_session("reset_at_whole_time.xml", "control: A<> P.L0 && x > 3", {"1", "2"}, cases);
}

// learned_wait.xml. Fault mended: in Mid the controller has no move, and the learned
// strategy offered nothing there, not even waiting, so the searches under it let no time
// pass: E<> and A<> P.Goal answered F and sup of P.x in Mid 0.
TEST(StrategyRuns, TimePassesUnderALearnedStrategyWhereOnlyTheEnvironmentMoves)
{
    const char* const learned[] = {"strategy S = minE [<=10] {P.location} -> {} : <> P.Goal",
                                   "strategy S = maxPr [<=10] {} -> {} : <> P.Goal"};
    const std::vector<Expect> cases = {
        {"Pr[<=10](<> P.Goal) under S", 'T', "\"message\":\"(72/72 runs) "},
        {"E<> P.Goal under S", 'T', symbolic("", "")},
        {"A<> P.Goal under S", 'T', symbolic("", "")},
        {"sup{P.Mid}: P.x under S", 'T', symbolic("", "2")},
        {"E<> P.Mid && P.x > 2 under S", 'F', symbolic("", "")},
    };
    for (const char* query : learned) {
        SCOPED_TRACE(query);
        Client c;
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", "--seed 3")), ok_empty);
        ASSERT_EQ(c.ask(load("strategy_runs", "learned_wait.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
        EXPECT_EQ(status_of(c.ask(check(query))), "T");
        ask_all(c, cases);
        EXPECT_EQ(c.finish(), 0);
    }
}

} // namespace strategy_runs_e2e
