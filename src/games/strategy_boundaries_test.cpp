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
//   winning states.". Any other error that the model's own runs give as well is theirs, not the
//   strategy's: it is counted apart (ownErrors) and printed, not judged here.
// The verdicts of the games are the solver's; what is judged is the runs against them.

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "games/strategy_run_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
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
    int ownErrors = 0;  ///< objectives whose runs under S and without S end in the same other error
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

/** Two receiving edges of one process enabled at a broadcast send: a fault of the model's
 * receivers that a run meets wherever it comes to such a send, with or without a strategy (which
 * moves neither receiver). Whether the model's own runs meet it first or end otherwise (they may
 * meet the Zeno guard or the property before) tells nothing of the strategy. */
bool isModelInputError(const std::string& error)
{
    return error.find("$Non_deterministic_input_is_not_supported_by_SMC") != std::string::npos;
}

/** Judges the runs of `Pr[<=bound](<> (p)) under S`: every run meets p (all) or none does.
 * anyRunError: a "Probably Zeno behavior" or "Time-lock error" of the runs under S is the
 * model's own where the model's own runs end in either of the two (which of them a run meets
 * first depends on where the model's runs go: the model's urgent sends and committed
 * locations make both). */
void judgeRuns(Game& session, const std::string& p, bool all, uint32_t seed, BoundaryTally& tally,
               bool anyRunError = false)
{
    const std::string path = "Pr[<=" + std::to_string(bound) + "; 40](<> (" + p + "))";
    const Game::Outcome under = session.check(path + " under S");
    const std::string error = errorOf(session, under);
    SCOPED_TRACE(path + " under S, seed " + std::to_string(seed));
    bool fault = false;
    if (!error.empty()) {
        // An error of the runs is the model's own only when its runs without S give the same
        // kind of error too (like with like: a run error, or the same text), or when it is a
        // fault of the model's receivers.
        const std::string own = errorOf(session, session.check(path));
        const bool same = isModelInputError(error) ||
                          (!own.empty() && (own.substr(0, 30) == error.substr(0, 30) ||
                                            (anyRunError && isRunError(own) && isRunError(error))));
        if (same && !isRunError(error))
            ++tally.ownErrors;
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

/** Checks the games [first, first + games) of the generator's seed under both stores and the
 * run seeds. */
BoundaryTally checkGames(uint32_t generatorSeed, int games, std::initializer_list<uint32_t> seeds, int first = 0)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(generatorSeed);
    const auto pool = std::make_shared<base::DataAllocator>();
    BoundaryTally tally;
    for (int index = 0; index < first + games; ++index) {
        const generated_games::GeneratedGame game = generated_games::generateBoundaryGame(rng);
        if (index < first)
            continue;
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

/** The number of games of the property test: VELTRA_BOUNDARY_GAMES when set (a positive whole
 * number; the release build's test run asks for 300), else 50, a size that runs in about half a
 * minute in the sanitizer build. 0 when the variable holds anything else (the test fails). */
int boundaryGameCount()
{
    const char* text = std::getenv("VELTRA_BOUNDARY_GAMES");
    if (text == nullptr)
        return 50;
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    const bool whole = end != text && *end == '\0' && errno == 0;
    return whole && count > 0 && count <= 100000 ? static_cast<int>(count) : 0;
}

// The games of generator seed 95 (boundaryGameCount of them), both stores, run seed 1: every run
// keeps its promise. Against the run loop of the last round the runs of 22 objectives of 6 games
// among the first 200 (both stores, run seeds 1 and 2) broke one (see GamesThatBrokeAPromise);
// before the run loop followed the boundary rule, 400-odd objectives failed, nearly all with
// "Probably Zeno behavior". The survey below runs 1,500. A game gives about 3.7 won safety and
// 1.6 won reachability objectives over the two stores: at least 2 and 0.8 per game are asked.
TEST(StrategyBoundaries, RunsUnderWonStrategiesKeepTheirPromiseWhereTimeCannotPass)
{
    const int games = boundaryGameCount();
    ASSERT_GT(games, 0) << "VELTRA_BOUNDARY_GAMES must be a whole number from 1 to 100000";
    const BoundaryTally tally = checkGames(95, games, {1});
    EXPECT_GE(tally.safety, 2 * games);
    EXPECT_GE(tally.reach, games * 4 / 5);
    EXPECT_EQ(tally.faults, 0);
    std::printf("boundary games: %d games, %d safety and %d reachability objectives won, %d with faulty runs\n",
                games, tally.safety, tally.reach, tally.faults);
}

// The generated games whose runs broke a promise, one of each kind, each mended by the rule in
// docs/games.md ("Runs under a won strategy at a boundary"):
// - seed 95 game 0: the environment's `x == 2` (x <= 2 at its end) taken a rounding short of 2,
//   its guard's check put x alone onto 2, and the clocks' difference left the strategy's zones:
//   "Strategies only work from winning states." (the run now takes the other clocks along);
// - seed 95 game 86: an invariant `x <= 2` of one process ended a rounding before the open end
//   `x < 2` of the strategy's zones in another, and hid it: the safety wait went to x = 2, into
//   the avoided states (one end, open when either is);
// - seed 95 games 37 and 46: at an invariant's end the strategy's move (or its wait) was due a
//   rounding after now, and a move or loop that changes nothing went round instead: "Probably
//   Zeno behavior" (what is due a rounding after now is due now; moves due at one moment tie);
// - seed 1000 game 44: the strategy's waits came within 1e-10 of the open end `x < 1` of the
//   zone of its move into L1 (another process's invariant ends there), the move was made there,
//   and the avoided `T0.L1 && T0.x >= 1` read true (a clock check reads x = 1 - 1e-10 as x >= 1:
//   so the strategy's windows read an open end, and the move has left its zone there);
// - seed 1004 game 297: the invariant `T2.x <= 3` ended 7e-12 before the open end `T0.x < 3` of
//   the strategy's zones (the clocks a rounding apart), the safety wait went to it, and the
//   delay snapped T0.x onto 3: the avoided `T0.L1 && T0.x >= 3` read true in 1 run of 40 (a
//   closed end where an open one already reads as met ends the zones once, open);
// - seed 1000 game 159: at an invariant's end (`T1.x <= 1`) the strategy's windows reached a
//   rounding past now (another clock's closed bound, a rounding apart), and its draws from them
//   as stretches never picked T1's move `x == 1, x = 0`, open only at the point now: its loops
//   that change nothing went round, "Probably Zeno behavior" (a window a rounding wide is one
//   moment);
// - seed 1000 game 174: at the end of T0's invariant `x <= 1` the check of T0's `x == 1` put
//   T0.x onto 1 and the other clocks went along, and then the check of T1's `x == 1` put T1.x
//   (6e-10 behind) onto 1 and took T0.x along past its invariant's end: "Reached state with
//   invalid invariant" (the time a check puts forward passes only up to the invariants' end).
TEST(StrategyBoundaries, GamesThatBrokeAPromise)
{
    struct Case
    {
        uint32_t generatorSeed;
        int game;
    };
    for (const Case c : {Case{95, 0}, Case{95, 86}, Case{95, 37}, Case{95, 46}, Case{1000, 44}, Case{1000, 159},
                         Case{1000, 174}, Case{1004, 297}}) {
        const BoundaryTally tally = checkGames(c.generatorSeed, 1, {1}, c.game);
        EXPECT_EQ(tally.faults, 0) << "generator seed " << c.generatorSeed << ", game " << c.game;
        EXPECT_GT(tally.safety, 0);
    }
}

/** What the games of the move kinds showed, summed. */
struct KindsTally
{
    BoundaryTally runs;
    int searchFaults = 0;  ///< searches under S that broke a promise or disagree with the runs
};

/** The runs of `Pr[<=bound; 40](<> (p)) under S` that meet p, or -1 when the runs answer an
 * error (judged by judgeRuns). */
int runsMeeting(Game& session, const std::string& p)
{
    const Game::Outcome under =
        session.check("Pr[<=" + std::to_string(bound) + "; 40](<> (" + p + ")) under S");
    if (under.status != QUERY_SATISFIED || under.job == nullptr)
        return -1;
    return static_cast<int>(under.job->successes);
}

/** The searches under S against the promise of S and against the runs under S, both ways:
 * - a won safety strategy: `E<> (bad) under S` is F; a won reachability strategy:
 *   `A<> (goal) under S` and `E<> (goal) under S` are T;
 * - for every location l of T0: a run under S that meets l is a play S allows, so
 *   `E<> l under S` is T when a run meets l; and when `A<> l under S` is T, every play S
 *   allows meets l, so every run does (a run that ends where time cannot pass is a play that
 *   ends there, which the search sees too). */
void judgeSearches(Game& session, const std::string& objective, bool safety, int locations, KindsTally& tally)
{
    constexpr int32_t T = QUERY_SATISFIED;
    constexpr int32_t F = QUERY_UNSATISFIED;
    bool fault = false;
    if (safety) {
        const int32_t reached = session.check("E<> (" + objective + ") under S").status;
        EXPECT_EQ(reached, F) << "E<> (" << objective << ") under S " << session.lastError();
        fault = fault || reached != F;
    } else {
        const int32_t all = session.check("A<> (" + objective + ") under S").status;
        const int32_t some = session.check("E<> (" + objective + ") under S").status;
        EXPECT_EQ(all, T) << "A<> (" << objective << ") under S " << session.lastError();
        EXPECT_EQ(some, T) << "E<> (" << objective << ") under S " << session.lastError();
        fault = fault || all != T || some != T;
    }
    for (int l = 0; l < locations; ++l) {
        const std::string probe = "T0.L" + std::to_string(l);
        const int met = runsMeeting(session, probe);
        if (met < 0)
            continue;
        const int32_t some = session.check("E<> " + probe + " under S").status;
        const int32_t all = session.check("A<> " + probe + " under S").status;
        EXPECT_FALSE(met > 0 && some != T) << met << " runs under S meet " << probe << ", E<> under S answers "
                                           << some << " " << session.lastError();
        EXPECT_FALSE(all == T && met < 40) << "A<> " << probe << " under S holds, " << met
                                           << " runs of 40 meet it";
        fault = fault || (met > 0 && some != T) || (all == T && met < 40);
    }
    tally.searchFaults += fault ? 1 : 0;
}

/** Checks the games [first, first + games) of generateMoveKindsGame (all kinds) from the
 * generator's seed under both stores and run seed 1: the runs as judgeRuns judges them, the
 * searches as judgeSearches does. */
KindsTally checkKindGames(uint32_t generatorSeed, int games, int first = 0,
                          const generated_games::MoveKinds& kinds = generated_games::MoveKinds())
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(generatorSeed);
    const auto pool = std::make_shared<base::DataAllocator>();
    KindsTally tally;
    for (int index = 0; index < first + games; ++index) {
        const generated_games::GeneratedGame game = generated_games::generateMoveKindsGame(rng, kinds);
        if (index < first)
            continue;
        const int locations = generated_games::countLocations(game.xml.substr(0, game.xml.find("</template>")));
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("move kinds, generator seed " + std::to_string(generatorSeed) + ", game " +
                         std::to_string(index) + ", strategy store " + std::to_string(store) + ": " + game.xml);
            VerificationOptions options = games_testing::defaultOptions();
            options.strategyStore = store;
            Game session(game.xml, options, pool);
            for (const std::string& bad : game.bad) {
                SCOPED_TRACE("avoided " + bad);
                if (!games_testing::controllerWins(session, "strategy S = control: A[] !(" + bad + ")"))
                    continue;
                ++tally.runs.safety;
                judgeRuns(session, bad, false, 1, tally.runs, true);
                judgeSearches(session, bad, true, locations, tally);
            }
            for (const std::string& goal : game.goal) {
                SCOPED_TRACE("goal " + goal);
                if (!games_testing::controllerWins(session, "strategy S = control: A<> (" + goal + ")"))
                    continue;
                ++tally.runs.reach;
                judgeRuns(session, goal, true, 1, tally.runs, true);
                judgeSearches(session, goal, false, locations, tally);
            }
        }
    }
    return tally;
}

/** The number of games of the move-kinds property test: VELTRA_KINDS_GAMES when set, else a
 * size that runs in tens of seconds in the sanitizer build. */
int kindsGameCount()
{
    const char* text = std::getenv("VELTRA_KINDS_GAMES");
    if (text == nullptr)
        return 30;
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    const bool whole = end != text && *end == '\0' && errno == 0;
    return whole && count > 0 && count <= 100000 ? static_cast<int>(count) : 0;
}

/** The kinds of move of the property test, less those VELTRA_KINDS_OFF names (by hand, to tell
 * which kind a fault needs): u urgent and committed locations, b broadcasts, r exit rates, i the
 * int variable, f invariants on another process's clock, p point guards of two processes. */
generated_games::MoveKinds kindsFromEnvironment(generated_games::MoveKinds kinds)
{
    if (const char* off = std::getenv("VELTRA_KINDS_OFF")) {
        const std::string letters(off);
        kinds.urgentCommitted = kinds.urgentCommitted && letters.find('u') == std::string::npos;
        kinds.broadcast = kinds.broadcast && letters.find('b') == std::string::npos;
        kinds.rates = kinds.rates && letters.find('r') == std::string::npos;
        kinds.integer = kinds.integer && letters.find('i') == std::string::npos;
        kinds.foreignInvariants = kinds.foreignInvariants && letters.find('f') == std::string::npos;
        kinds.pointPairs = kinds.pointPairs && letters.find('p') == std::string::npos;
    }
    return kinds;
}

// Games of urgent and committed locations, broadcast and urgent broadcast channels with
// receivers of either player, exit rates other than 1, an int variable in guards and updates,
// invariants on another process's clock, point guards of two processes at one moment and idle
// loops, both stores: the runs and the searches under every won strategy keep its promise and
// agree with each other.
TEST(StrategyBoundaries, MoveKindsKeepTheirPromiseInSearchesAndRuns)
{
    const int games = kindsGameCount();
    ASSERT_GT(games, 0) << "VELTRA_KINDS_GAMES must be a whole number from 1 to 100000";
    const KindsTally tally = checkKindGames(104, games, 0, kindsFromEnvironment(generated_games::MoveKinds()));
    EXPECT_EQ(tally.runs.faults, 0);
    EXPECT_EQ(tally.searchFaults, 0);
    EXPECT_GE(tally.runs.safety, games);
    EXPECT_GE(tally.runs.reach, games / 2);
    std::printf("move-kind games: %d games, %d safety and %d reachability objectives won, %d with faulty runs, "
                "%d with faulty searches, %d with an error of the model's own runs\n",
                games, tally.runs.safety, tally.runs.reach, tally.runs.faults, tally.searchFaults,
                tally.runs.ownErrors);
}

// Generated games of every kind of move whose runs broke a promise before the rules of
// docs/games.md ("Moves of several processes, urgent moves and idle loops") were followed:
// - seed 104 game 1: a reachability strategy of the federation store was asked for a move in a
//   state outside its rules (an urgent location of the environment's): "Strategies only work
//   from winning states." where the decision-diagram store offered no move;
// - seed 104 game 20: an urgent send of the controller's that nobody receives, taken again and
//   again at time 0 where the strategy held the moment: "Probably Zeno behavior" (a send
//   nobody receives changes nothing, and an enabled urgent send stops time);
// - seed 104 game 23: urgent broadcasts beside committed and urgent locations, "Probably Zeno
//   behavior" under S where the model's own runs gave no error;
// - seed 104 games 24 and 66: the runs under S meet
//   "$Non_deterministic_input_is_not_supported_by_SMC" (two receivers of one process enabled at
//   a send), the model's own runs the Zeno guard first: a fault of the model's receivers that the
//   judge took for two different errors (it now counts it as the model's wherever it comes);
// - seed 104 game 85: a receiver-free urgent send of the environment's stopped time while the
//   federation store's windows let a safety strategy wait and offered its moves a delay ahead;
//   the strategy went round T0's reset loop at x0 == 0 instead, "Probably Zeno behavior" (both
//   stores now answer the moment now alone where time cannot pass);
// - seed 104 games 142, 182, 237 and 241: at a moment the strategy holds (it passed a move of the
//   controller's, or its zones end), the run went round cycles whose moves write n = 1 and n = 2
//   in turn, or the environment's cycle through a committed location with resets of clocks at 0,
//   coming back to the same states, until "Probably Zeno behavior" (a round that comes back
//   changes nothing: the run now ends there);
// - seed 104 game 293: at (T0.L0, T1.L1), where T0's urgent send nobody receives stops time,
//   S's only move leads round T0.L0 -> T0.L1 -> T0.L0 by moves that change nothing; the run
//   ended before the first of them, so 17 runs of 40 missed T0.L1, which `A<> T0.L1 under S`
//   says every play meets (a cycle through other locations is now made once round).
TEST(StrategyBoundaries, GamesOfMoveKindsThatBrokeAPromise)
{
    for (const int game : {1, 20, 23, 24, 66, 85, 142, 182, 237, 241, 293}) {
        const KindsTally tally = checkKindGames(104, 1, game);
        EXPECT_EQ(tally.runs.faults, 0) << "game " << game;
        EXPECT_EQ(tally.searchFaults, 0) << "game " << game;
        EXPECT_GT(tally.runs.safety, 0) << "game " << game;
    }
}

// The survey of every kind, broadcasts included, run by hand (--gtest_also_run_disabled_tests;
// VELTRA_KINDS_GAMES games, VELTRA_KINDS_OFF as above). In the release build 300 games (2,238
// won objectives over both stores) gave 22 objectives with faulty runs and 28 with faulty
// searches, all in games with broadcasts. Once a move that closes another of the controller's
// holds the moment and no wait is drawn where time cannot pass: 22 and 22. After the search
// mends of the backward stage: 18 and 6 (1,592 safety and 646 reachability objectives). The 18
// runs: 8 meet "$Non_deterministic_input_is_not_supported_by_SMC" where the model's own runs
// meet the Zeno guard first (games 24, 66; the judge's fault), 8 "Probably Zeno behavior" where
// the model's own runs give no error (games 85, 142, 182, 237) and 2 the same where the model's
// own runs meet the receivers' fault (game 241); the 6 searches are game 293's, whose runs ended
// before a cycle through the location the search found every play to meet. All are in
// GamesOfMoveKindsThatBrokeAPromise; after their mends the survey gives 0 and 0.
TEST(StrategyBoundaries, DISABLED_MoveKindsSurvey)
{
    const int games = kindsGameCount();
    ASSERT_GT(games, 0);
    const KindsTally tally = checkKindGames(104, games, 0, kindsFromEnvironment(generated_games::MoveKinds()));
    std::printf("move-kind survey: %d games, %d safety and %d reachability objectives won, %d with faulty runs, "
                "%d with faulty searches, %d with an error of the model's own runs\n",
                games, tally.runs.safety, tally.runs.reach, tally.runs.faults, tally.searchFaults,
                tally.runs.ownErrors);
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
        total.ownErrors += t.ownErrors;
        std::printf("generator seed %u: %d safety and %d reachability objectives won, %d with faulty runs\n",
                    generatorSeed, t.safety, t.reach, t.faults);
    }
    std::printf("survey: %d safety and %d reachability objectives won, %d with faulty runs, %d with an error of "
                "the model's own runs\n",
                total.safety, total.reach, total.faults, total.ownErrors);
}

}  // namespace strategy_boundaries_test

