// The statistical queries and simulations of plain random runs (no strategy) over generated
// games (generated_games::generateBoundaryGame: loops and cycles with and without guards and
// resets, point guards, invariants that end where another process's edge opens, exit rates
// beside guarded edges, two or three processes) never answer "Reached state with invalid
// invariant": every location with an invariant lets time stop at its end, so a run that keeps
// within its invariants never meets one that fails. The states the runs visit are judged one by
// one in the simulation tests (invariant_runs_test.cpp); here the answers of the queries.

#include "games/generated_games_test_util.h"
#include "smc/smc_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

struct QueryTally
{
    int queries = 0;
    int invalidInvariant = 0;
    std::map<std::string, int> otherErrors;  ///< the other error answers by their first line
};

/** `Pr[<=40; 40](<> avoided)` for the first of the game's avoided states (most runs never meet
 * it and go on to the bound) and `simulate[<=40; 5]{T0.x}`, each with the run seeds 1 and 2,
 * over the games [0, games) of the generator's seed. */
QueryTally checkGames(uint32_t generatorSeed, int games)
{
    std::mt19937 rng(generatorSeed);
    QueryTally tally;
    for (int index = 0; index < games; ++index) {
        const generated_games::GeneratedGame game = generated_games::generateBoundaryGame(rng);
        SCOPED_TRACE("generator seed " + std::to_string(generatorSeed) + ", game " + std::to_string(index) + ": " +
                     game.xml);
        smc_testing::Model m(game.xml);
        const std::string queries[] = {"Pr[<=40; 40](<> (" + game.bad.front() + "))", "simulate[<=40; 5]{T0.x}"};
        for (const std::string& query : queries) {
            for (uint32_t seed : {1u, 2u}) {
                SCOPED_TRACE(query + ", seed " + std::to_string(seed));
                ++tally.queries;
                // As the session does before every request: the errors of earlier queries are gone.
                m.document->errors.clear();
                const checker_testing::Outcome out = m.run(query, seed);
                if (out.status != QUERY_ERROR)
                    continue;
                const std::string error = m.lastError();
                if (error.find("Reached state with invalid invariant") != std::string::npos) {
                    ++tally.invalidInvariant;
                    ADD_FAILURE() << error;
                } else {
                    ++tally.otherErrors[error.substr(0, error.find('\n'))];
                }
            }
        }
    }
    std::printf("generator seed %u: %d queries, %d answered \"Reached state with invalid invariant\"\n", generatorSeed,
                tally.queries, tally.invalidInvariant);
    for (const auto& [kind, count] : tally.otherErrors)
        std::printf("  %d x %s\n", count, kind.c_str());
    return tally;
}

// 200 games of generator seed 1000 (game 174 among them: two processes under x <= 1 whose clocks
// creep to 1 together, where a run once waited out a delay drawn before the clocks were put onto
// 1, past the end of the invariant).
TEST(InvariantRunQueries, QueriesOfGeneratedGamesNeverReachAnInvalidInvariant)
{
    const QueryTally tally = checkGames(1000, 200);
    EXPECT_EQ(tally.queries, 800);
    EXPECT_EQ(tally.invalidInvariant, 0);
}

}  // namespace
