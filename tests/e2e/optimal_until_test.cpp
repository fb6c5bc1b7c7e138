// Time-optimal control of until objectives whose p bounds a clock from above, through the
// real server. Such a p once answered T with no time: the search lowered its bound and then
// found the initial state still winning far beyond it (a winning federation of the last bound
// kept on a record whose p no longer failed anywhere under the new one). Each model file's
// comment derives the answers.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace optimal_until_e2e
{
using session_e2e::Client;
using namespace session_e2e::games;

struct OptimalUntilCase
{
    const char* query;
    char status;
    std::string message;
};

std::string optimal(int time) { return "$v_gameOptimalTime " + std::to_string(time) + ".\n" + play; }

void expect_answers(const char* model, const std::vector<OptimalUntilCase>& cases)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("games", model)).rfind("{\"res\":\"ok\"", 0), 0u);
    for (const OptimalUntilCase& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(check(q.query)), verdict(q.status, q.message));
    }
    EXPECT_EQ(c.finish(), 0);
}

// optimal_until_bound.xml: one job started at will, ended by the environment at z in [2,3]:
// the optimum 3, whatever upper bound on z above 3 p sets; p = z <= 2 is never won.
TEST(OptimalUntil, AnUpperClockBoundInPKeepsTheOptimalTime)
{
    expect_answers("optimal_until_bound.xml",
                   {
                       {"control_t*: A[ M.z <= 100 U M.Done ]", 'T', optimal(3)},
                       {"control_t*: A<> M.Done", 'T', optimal(3)},
                       {"control_t*: A[ M.z >= 0 U M.Done ]", 'T', optimal(3)},
                       {"control_t*(3,0): A[ M.z <= 100 U M.Done ]", 'T', optimal(3)},
                       {"control_t*(200,0): A[ M.z <= 100 U M.Done ]", 'T', optimal(3)},
                       {"control_t*: A[ M.z <= 2 U M.Done ]", 'F', counter_play},
                       // Asked again after the others: each search starts afresh.
                       {"control_t*: A[ M.z <= 100 U M.Done ]", 'T', optimal(3)},
                   });
}

// optimal_schedule.xml: two jobs in a row (at worst 3 + 4) against one long job (at worst 10):
// the optimum 7; a deadline of 20 or 7 in p keeps it, a deadline of 6 is never met.
TEST(OptimalUntil, ADeadlineInPKeepsTheOptimalTime)
{
    expect_answers("optimal_schedule.xml",
                   {
                       {"control_t*: A<> S.Done", 'T', optimal(7)},
                       {"control_t*: A[ t <= 20 U S.Done ]", 'T', optimal(7)},
                       {"control_t*: A[ t <= 7 U S.Done ]", 'T', optimal(7)},
                       {"control_t*(20,0): A[ t <= 20 U S.Done ]", 'T', optimal(7)},
                       {"control_t*: A[ t <= 6 U S.Done ]", 'F', counter_play},
                   });
}

} // namespace optimal_until_e2e
