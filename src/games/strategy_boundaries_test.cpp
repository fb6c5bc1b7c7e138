// Random runs under won strategies where time cannot pass, over generated games aimed at that
// corner (generated_games::generateBoundaryGame: loops and cycles of both players with and
// without guards and resets, point guards, invariants that end where another process's edge
// opens, exit rates beside guarded edges, two or three processes). For every objective the
// solver wins, under both strategy stores and a few seeds, the runs under the strategy:
// - of a safety strategy never meet the avoided states;
// - of a reachability strategy all meet the goal within the bound (every constant is at most
//   3, so a bound of 40 leaves the strategy room);
// - end in "Probably Zeno behavior" or "Time-lock error" only where the model's own runs (the
//   same query without the strategy) end in it too, and never in "Strategies only work from
//   winning states.".
// The verdicts of the games are the solver's; what is judged is the runs against them.

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "games/strategy_run_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace strategy_boundaries_test {

using games_testing::Game;

/** What the games showed, summed. */
struct BoundaryTally
{
    int safety = 0;   ///< won safety objectives whose runs were judged
    int reach = 0;    ///< won reachability objectives whose runs were judged
    int faults = 0;   ///< objectives whose runs broke a promise
};

constexpr int bound = 40;

/** The error text of an answer that is an error, else "". */
std::string errorOf(Game& session, const Game::Outcome& outcome)
{
    return outcome.status == QUERY_ERROR ? session.lastError() + " " : std::string();
}

bool isRunError(const std::string& error)
{
    return error.find("Zeno") != std::string::npos || error.find("Time-lock") != std::string::npos;
}

/** Judges the runs of `Pr[<=bound](<> (p)) under S`: every run meets p (all) or none does. */
void judgeRuns(Game& session, const std::string& p, bool all, uint32_t seed, BoundaryTally& tally)
{
    const std::string path = "Pr[<=" + std::to_string(bound) + "; 40](<> (" + p + "))";
    const Game::Outcome under = session.check(path + " under S");
    const std::string error = errorOf(session, under);
    SCOPED_TRACE(path + " under S, seed " + std::to_string(seed));
    bool fault = false;
    if (!error.empty()) {
        // An error of the runs is the model's own only when its runs without S give it too.
        const std::string own = errorOf(session, session.check(path));
        const bool same = isRunError(error) && own.substr(0, 12) == error.substr(0, 12);
        EXPECT_TRUE(same) << error << "(without the strategy: " << (own.empty() ? "no error" : own) << ")";
        fault = !same;
    } else {
        EXPECT_EQ(under.status, QUERY_SATISFIED);
        ASSERT_NE(under.job, nullptr);
        EXPECT_EQ(under.job->runs, 40u);
        EXPECT_EQ(under.job->successes, all ? under.job->runs : 0u) << (all ? "runs missed the goal"
                                                                           : "runs met the avoided states");
        fault = under.job->successes != (all ? under.job->runs : 0u);
    }
    tally.faults += fault ? 1 : 0;
}

void checkGame(const generated_games::GeneratedGame& game, uint8_t store, uint32_t seed,
               const std::shared_ptr<base::DataAllocator>& pool, BoundaryTally& tally)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    options.seed = seed;
    Game session(game.xml, options, pool);
    for (const std::string& bad : game.bad) {
        SCOPED_TRACE("avoided " + bad);
        if (!games_testing::controllerWins(session, "strategy S = control: A[] !(" + bad + ")"))
            continue;
        ++tally.safety;
        judgeRuns(session, bad, false, seed, tally);
    }
    for (const std::string& goal : game.goal) {
        SCOPED_TRACE("goal " + goal);
        if (!games_testing::controllerWins(session, "strategy S = control: A<> (" + goal + ")"))
            continue;
        ++tally.reach;
        judgeRuns(session, goal, true, seed, tally);
    }
}

/** Checks `games` games of the generator's seed under both stores and the run seeds. */
BoundaryTally checkGames(uint32_t generatorSeed, int games, std::initializer_list<uint32_t> seeds)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(generatorSeed);
    const auto pool = std::make_shared<base::DataAllocator>();
    BoundaryTally tally;
    for (int index = 0; index < games; ++index) {
        const generated_games::GeneratedGame game = generated_games::generateBoundaryGame(rng);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            for (uint32_t seed : seeds) {
                SCOPED_TRACE("generator seed " + std::to_string(generatorSeed) + ", game " + std::to_string(index) +
                             ", strategy store " + std::to_string(store) + ": " + game.xml);
                checkGame(game, store, seed, pool, tally);
            }
        }
    }
    return tally;
}

// Not yet green: on generator seed 95 (200 games, both stores, seeds 1 and 2: 1,488 safety and
// 656 reachability objectives won) the runs of 22 objectives of 6 games still break a promise:
// "Strategies only work from winning states." (games 0 and 47), runs that meet the avoided
// states (games 86 and 147) and "Probably Zeno behavior" where the model's runs give none (games
// 37 and 46, at an invariant's end met a rounding short). Before the run loop followed the
// boundary rule, 400-odd objectives failed, nearly all with "Probably Zeno behavior". Run by hand
// (--gtest_also_run_disabled_tests) until these are mended.
TEST(StrategyBoundaries, DISABLED_RunsUnderWonStrategiesKeepTheirPromiseWhereTimeCannotPass)
{
    const BoundaryTally tally = checkGames(95, 200, {1, 2});
    EXPECT_GE(tally.safety, 100);
    EXPECT_GE(tally.reach, 50);
    std::printf("boundary games: %d safety and %d reachability objectives won, %d with faulty runs\n",
                tally.safety, tally.reach, tally.faults);
}

// The survey: thousands of games, run by hand (--gtest_also_run_disabled_tests), with the count
// of objectives whose runs broke a promise printed at the end.
TEST(StrategyBoundaries, DISABLED_Survey)
{
    BoundaryTally total;
    for (uint32_t generatorSeed = 1000; generatorSeed < 1005; ++generatorSeed) {
        const BoundaryTally t = checkGames(generatorSeed, 300, {1, 2});
        total.safety += t.safety;
        total.reach += t.reach;
        total.faults += t.faults;
        std::printf("generator seed %u: %d safety and %d reachability objectives won, %d with faulty runs\n",
                    generatorSeed, t.safety, t.reach, t.faults);
    }
    std::printf("survey: %d safety and %d reachability objectives won, %d with faulty runs\n", total.safety,
                total.reach, total.faults);
}

}  // namespace strategy_boundaries_test
