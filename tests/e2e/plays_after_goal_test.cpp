// What the searches under a strategy see of a play after it met the goal of its
// reachability strategy, and of plays that wait for ever under a safety strategy, through
// the real server: under both strategy stores, in a fresh session and after a lost game.
// The models are tests/models/strategy_runs/after_goal_*.xml; each file's comment derives
// the answers asked here.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plays_after_goal_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

/** The "result" field of a supremum or infimum reply. */
std::string result(const std::string& value)
{
    return "\"result\":\"" + value + "\"";
}

/** Asks the cases of the model under both strategy stores, in a fresh session and after the
 * lost game control: A[] x < 5 (every model lets time pass without bound somewhere). */
void askInEverySession(const char* model, const std::vector<Expect>& cases)
{
    ask_in_every_session(model, "control: A[] x < 5", {"1"}, cases);
}

// Fault mended: once the play met the goal the search under S kept following S, which has no
// rule for B with x < 1 (a losing valuation): the environment's reset in the goal was dropped.
// Before: F, F, inf 1.
TEST(PlaysAfterGoal, TheEnvironmentMovesAndTimePassesAfterTheGoal)
{
    askInEverySession("after_goal_reset.xml", {
                                                  {"strategy S = control: A<> P.B && x >= 1", 'T', ""},
                                                  {"E<> P.B && x < 1 under S", 'T', ""},
                                                  {"E<> P.B && x == 0 under S", 'T', ""},
                                                  {"inf{P.B}: x under S", 'T', result("0")},
                                                  {"sup{P.A}: x under S", 'T', result("1")},
                                                  {"E<> P.A && x > 1 under S", 'F', ""},
                                                  {"A<> P.B under S", 'T', ""},
                                              });
}

// Fault mended: S has no move in G (the game is won there), and the search took no controllable
// edge where S has none: G -> H was never taken. Before: E<> P.H under S was F.
TEST(PlaysAfterGoal, TheControllersEdgesGoOnAfterTheGoal)
{
    askInEverySession("after_goal_move.xml", {
                                                 {"strategy S = control: A<> P.G", 'T', ""},
                                                 {"E<> P.H under S", 'T', ""},
                                                 {"inf{P.H}: x under S", 'T', result("1")},
                                                 {"sup{P.A}: x under S", 'T', result("1")},
                                                 {"E<> P.G && x > 5 under S", 'T', ""},
                                                 {"E<> P.A && x > 1 under S", 'F', ""},
                                                 {"A<> P.G under S", 'T', ""},
                                                 {"E[] P.A under S", 'F', ""},
                                             });
}

// Fault mended: the liveness search counted a zone as one a play may stay in only where the
// strategy had no move, so the plays that wait in A for ever were lost under a strategy that
// allows them. Before: E[] P.A under S F, A<> P.B under S T, P.A --> P.B under S T.
TEST(PlaysAfterGoal, ASafetyStrategyKeepsThePlaysThatWaitForEver)
{
    askInEverySession("after_goal_wait.xml", {
                                                 {"strategy S = control: A[] true", 'T', ""},
                                                 {"E<> P.A && x > 100 under S", 'T', ""},
                                                 {"E[] P.A under S", 'T', ""},
                                                 {"A<> P.B under S", 'F', ""},
                                                 {"P.A --> P.B under S", 'F', ""},
                                             });
}

} // namespace plays_after_goal_e2e
