// Random runs under won strategies: every run a statistical query asks for is made and
// judged, and a won reachability strategy meets its goal within a time bound that the
// games are built to have. Over generated games of a controller's chain beside an
// environment's process, under both strategy stores:
// - P walks a chain L0 -> L1 -> ... -> Lk by controllable edges (x >= a, a <= c, resetting
//   x); every location of the chain but Lk has the invariant x <= c, so P leaves it within c
//   of entering it, whatever anyone does. The environment may skip ahead along the chain
//   (forward edges only) and may move P to Bad (x >= e), from where no edge leads on. Lk
//   has no edge and no invariant.
// - Q (the second process) is the environment's alone: M0 -> M1 when y >= b, and maybe back
//   to M0 resetting y (a loop), maybe under an invariant that makes it move.
// So every play that does not end in Bad reaches Lk by time C = c(L0) + ... + c(Lk-1), and
// Lk && x >= d by time C + d. A won "control: A<> (g)" never lets a play reach Bad (no goal
// is met there, nor afterwards), so every run under it meets g by B = C + d + 1 (one unit
// for the rounding tolerance of delays): "Pr[<=B](<> g) under R" is 1, estimated from every
// run it needs (at least 72: 0.025^(1/n) <= 0.95 for n successes of n). A won
// "control: A[] !P.Bad" keeps every run out of Bad. A learned strategy (features read no
// clock) of a game without Bad wins too, since the invariants move P along the chain
// whatever the controller prefers; and in Lk, where the controller has no move, time passes
// as the model lets it: where a search under it reaches Lk, it reaches Lk with x as large as
// it likes.
// The counts are the queries' own: "Pr[<=B; 30]" makes 30 runs, "E[<=B; 20]" 20,
// "simulate [<=B; 10]" 10.

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "games/strategy_run_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace strategy_runs_test {

using games_testing::Game;
using generated_games::AfterGoalGame;
using generated_games::RunGame;
using generated_games::generateAfterGoal;
using generated_games::generateRunGame;

/** What the runs of one game showed, summed over the games. */
struct Tally
{
    int reach = 0;        ///< won reachability strategies
    int safety = 0;       ///< won safety strategies
    int learned = 0;      ///< learned strategies
    int learnedLast = 0;  ///< learned strategies under which a search reaches Lk
};

/** The runs of the statistical queries under the stored strategy `name` make every run asked:
 * fixed counts as written, and an estimate of the probability of the path formula whose
 * every run meets it (all: true) or none does (all: false). */
void expectEveryRunMade(Game& session, const std::string& name, const std::string& path, bool all, int bound)
{
    const std::string under = " under " + name;
    const std::string b = std::to_string(bound);
    {
        const auto estimate = session.check("Pr[<=" + b + "](" + path + ")" + under);
        SCOPED_TRACE("Pr[<=" + b + "](" + path + ")" + under);
        ASSERT_NE(estimate.job, nullptr);
        EXPECT_EQ(estimate.status, QUERY_SATISFIED) << session.lastError();
        EXPECT_GE(estimate.job->runs, 72u);
        EXPECT_EQ(estimate.job->successes, all ? estimate.job->runs : 0u);
    }
    {
        const auto fixed = session.check("Pr[<=" + b + "; 30](" + path + ")" + under);
        ASSERT_NE(fixed.job, nullptr);
        EXPECT_EQ(fixed.job->runs, 30u) << "Pr[<=" << b << "; 30](" << path << ")" << under;
        EXPECT_EQ(fixed.job->successes, all ? 30u : 0u) << "Pr[<=" << b << "; 30](" << path << ")" << under;
    }
    const auto expectation = session.check("E[<=" + b + "; 20](max: P.x)" + under);
    ASSERT_NE(expectation.job, nullptr);
    EXPECT_EQ(expectation.job->samples.size(), 20u) << "E" << under << ": " << session.lastError();
    const auto simulation = session.check("simulate [<=" + b + "; 10] {P.x}" + under);
    ASSERT_NE(simulation.job, nullptr);
    EXPECT_EQ(simulation.job->simulation->tried, 10u) << "simulate" << under << ": " << session.lastError();
}

void checkGame(const RunGame& game, uint8_t store, bool learn, const std::shared_ptr<base::DataAllocator>& pool,
               Tally& tally)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    // The learned strategy only needs to exist.
    games_testing::useSmallLearningBudgets(options);
    Game session(game.xml, options, pool);
    constexpr int32_t T = QUERY_SATISFIED;
    for (const std::string& goal : game.goals) {
        SCOPED_TRACE("goal " + goal);
        if (!games_testing::controllerWins(session, "strategy R = control: A<> (" + goal + ")"))
            continue;
        ++tally.reach;
        expectEveryRunMade(session, "R", "<> (" + goal + ")", true, game.bound);
    }
    if (game.bad) {
        if (games_testing::controllerWins(session, "strategy S = control: A[] !P.Bad")) {
            ++tally.safety;
            expectEveryRunMade(session, "S", "<> P.Bad", false, game.bound);
        }
    }
    if (!learn || game.bad)
        return;
    const std::string last = "P.L" + std::to_string(game.chain);
    const std::string goal = last + " && P.x >= " + std::to_string(game.wait);
    const auto learned =
        session.check("strategy L = minE [<=" + std::to_string(game.bound) + "] {P.location} -> {} : <> (" + goal + ")");
    ASSERT_EQ(learned.status, T) << "every run meets the goal, whatever the controller does: " << session.lastError();
    ++tally.learned;
    SCOPED_TRACE("learned strategy of " + goal);
    expectEveryRunMade(session, "L", "<> (" + goal + ")", true, game.bound);
    // Lk has no edge of the controller's: time passes there as the model lets it.
    if (session.check("E<> " + last + " under L").status == T) {
        ++tally.learnedLast;
        EXPECT_EQ(session.check("E<> " + last + " && P.x >= 5 under L").status, T);
        EXPECT_EQ(session.check("E<> (" + goal + ") under L").status, T);
    }
}

/** Checks the games of the seed under both stores and adds what their runs showed. */
void checkGames(uint32_t seed, int games, Tally tally[2])
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(seed);
    // One allocator for every checker: a new one maps a pool of tens of megabytes.
    const auto pool = std::make_shared<base::DataAllocator>();
    for (int index = 0; index < games; ++index) {
        const RunGame game = generateRunGame(rng);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", game " + std::to_string(index) + ", strategy store " +
                         std::to_string(store) + ": " + game.xml);
            // The learned strategy does not depend on the store: learned once per game.
            checkGame(game, store, store == 0, pool, tally[store]);
        }
    }
}

TEST(StrategyRuns, WonStrategiesMakeEveryRunAskedAndWinInTime)
{
    Tally tally[2];
    checkGames(64, 6, tally);
    // Every kind of strategy must occur for the runs to be put to the test.
    for (const Tally& t : tally) {
        EXPECT_GE(t.reach, 6);
        EXPECT_GE(t.safety, 1);
    }
    EXPECT_GE(tally[0].learned, 1);
    EXPECT_GE(tally[0].learnedLast, 1);
}

// A run's clock reset at a whole time (a move made at the first point of its zone) differs
// from a clock that ran on by a whole number up to the rounding of sums of delays: #time - x
// came out as 0.99999999999999991. The zone of integer bounds built around the valuation
// put it strictly below 1, while the containment test, which allows for rounding, took the
// valuation to lie on the bound and outside that zone: the strategy found neither a wait nor
// a move for a reachable winning valuation, and the run went on without it (to Bad, in about
// one run in ten of the game 1 of this seed, under both stores) or stopped with "Strategies
// only work from winning states.".
TEST(StrategyRuns, RunsFindTheirRulesAfterResetsAtWholeTimes)
{
    Tally tally[2];
    checkGames(41, 2, tally);
    for (const Tally& t : tally)
        EXPECT_GE(t.reach, 3);
}

/** What the runs of the after-goal games showed. */
struct AfterGoalTally
{
    int reach = 0;      ///< won reachability strategies whose runs were judged
    int safety = 0;     ///< won safety strategies whose runs were judged
    int windows = 0;    ///< of these, strategies that avoid an open window
};

/** The statistical queries asked with and without the strategy: an answer without it that is
 * no error obliges the same query under it to be none either. */
const char* const afterGoalRuns[] = {"simulate [<=30; 10] {P.x}", "E[<=30; 10](max: P.x)",
                                     "Pr[<=30](<> P.L0 && P.x > 5)"};

/** Runs under the strategy `name` end in no error that the runs without it do not meet. */
void expectNoErrorOfItsOwn(games_testing::Game& session, const std::string& name)
{
    for (const char* query : afterGoalRuns) {
        const auto free = session.check(query);
        if (free.status == QUERY_ERROR)
            continue;  // the model's own error
        const auto under = session.check(std::string(query) + " under " + name);
        EXPECT_NE(under.status, QUERY_ERROR) << query << " under " << name << ": " << session.lastError();
    }
}

void checkAfterGoal(const AfterGoalGame& game, uint8_t store, bool afterLostGame,
                    const std::shared_ptr<base::DataAllocator>& pool, AfterGoalTally& tally)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    Game session(game.xml, options, pool);
    constexpr int32_t T = QUERY_SATISFIED;
    if (afterLostGame) {
        // No play is forced to stay in L0 with x beyond every constant.
        games_testing::controllerWins(session, "strategy Z = control: A[] P.L0 && P.x < 1");
    }
    for (const std::string& goal : game.goals) {
        SCOPED_TRACE("goal " + goal);
        if (!games_testing::controllerWins(session, "strategy R = control: A<> (" + goal + ")"))
            continue;
        ++tally.reach;
        games_testing::expectEveryRunMeetsTheGoal(session, "R", goal, 30);
        expectNoErrorOfItsOwn(session, "R");
    }
    for (size_t i = 0; i < game.avoided.size(); ++i) {
        const std::string& bad = game.avoided[i];
        SCOPED_TRACE("avoided " + bad);
        if (!games_testing::controllerWins(session, "strategy S = control: A[] !(" + bad + ")"))
            continue;
        const auto runs = session.check("Pr[<=30](<> (" + bad + ")) under S");
        ASSERT_NE(runs.job, nullptr);
        // A strategy won only by a controllable self-loop at a point keeps time from passing:
        // its runs end in the Zeno error, the truth of that strategy.
        if (runs.status == QUERY_ERROR && session.lastError().find("Zeno") != std::string::npos)
            continue;
        ++tally.safety;
        if (bad.find(" < ") != std::string::npos)
            ++tally.windows;
        EXPECT_EQ(runs.status, T) << session.lastError();
        EXPECT_EQ(runs.job->successes, 0u);
        expectNoErrorOfItsOwn(session, "S");
    }
}

void checkAfterGoalGames(uint32_t seed, int games, AfterGoalTally tally[2])
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(seed);
    const auto pool = std::make_shared<base::DataAllocator>();
    for (int index = 0; index < games; ++index) {
        const AfterGoalGame game = generateAfterGoal(rng);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            for (const bool afterLostGame : {false, true}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", game " + std::to_string(index) + ", strategy store " +
                             std::to_string(store) + (afterLostGame ? ", after a lost game: " : ", fresh: ") +
                             game.xml);
                checkAfterGoal(game, store, afterLostGame, pool, tally[store]);
            }
        }
    }
}

// Before runs stopped at the moment a goal begins to hold and both stores kept safety waits
// inside the union of the rules, every one of the six games of this seed failed: under store 0
// the runs under "control: A<> (P.L1 && P.x >= 1 && P.x <= 2)" of game 0 stopped the query with
// "Strategies only work from winning states."; the runs under the goals of games 1 and 2
// waited to the end of L1's invariant ("Time-lock error", both stores); under store 1 runs
// under "control: A[] !(P.L1 && P.x > 0 && P.x < 1)" of game 0 met the avoided window (164 of
// 178 runs), and safety runs of games 1 and 2 ended in "Time-lock error".
TEST(StrategyRuns, RunsGoOnPastTheGoalAndKeepToSafetyZonesUnderBothStores)
{
    AfterGoalTally tally[2];
    checkAfterGoalGames(70, 6, tally);
    for (const AfterGoalTally& t : tally) {
        EXPECT_GE(t.reach, 4);
        EXPECT_GE(t.windows, 2);
    }
}

} // namespace strategy_runs_test
