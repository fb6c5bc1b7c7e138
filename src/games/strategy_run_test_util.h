#pragma once
// Helpers of the tests of random runs under strategies (test header only): the small learning
// budgets they run with, a game solved into a stored strategy, and the check that every run
// under a won reachability strategy meets its goal.

#include "games/checker_test_util.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <string>

namespace games_testing {

/** Learning budgets so small that a learned strategy only just exists: enough where the test
 * asks only that the strategy's runs behave. */
inline void useSmallLearningBudgets(VerificationOptions& options)
{
    options.goodRuns = 10;
    options.totalRuns = 20;
    options.evalRuns = 10;
    options.maxIterations = 2;
    options.resetNoBetter = 1;
    options.maxResetLearning = 1;
}

/** Solves the game of the query ("strategy S = control: ..."), which must be decided: whether
 * the controller wins it. An answer that is neither won nor lost fails the test and counts as
 * lost, so that no run under the strategy is asked. */
inline bool controllerWins(Game& session, const std::string& query)
{
    const Game::Outcome solved = session.check(query);
    EXPECT_TRUE(solved.status == QUERY_SATISFIED || solved.status == QUERY_UNSATISFIED)
        << query << ": " << session.lastError();
    return solved.status == QUERY_SATISFIED;
}

/** The runs of "Pr[<=bound](<> (goal)) under name", of a won reachability strategy, are made
 * and every one meets the goal. */
inline void expectEveryRunMeetsTheGoal(Game& session, const std::string& name, const std::string& goal, int bound)
{
    const std::string query = "Pr[<=" + std::to_string(bound) + "](<> (" + goal + ")) under " + name;
    const Game::Outcome runs = session.check(query);
    ASSERT_NE(runs.job, nullptr) << query;
    EXPECT_EQ(runs.status, QUERY_SATISFIED) << query << ": " << session.lastError();
    EXPECT_GT(runs.job->runs, 0u) << query;
    EXPECT_EQ(runs.job->successes, runs.job->runs) << query << ": runs under " << name << " that missed the goal";
}

}  // namespace games_testing
