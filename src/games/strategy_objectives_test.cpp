// Strategies of every objective kind over generated games: reachability (`control: A<> g`),
// safety (`control: A[] !b`), cooperative reachability (`E<> control: A<> g`), cooperative
// safety (`E<> control: A[] !b`) and Büchi (`control: A[] A<> g`), under both strategy stores.
// Two families of games:
// - those of generated_games::generateBoundaryGame (loops and cycles of both players, point
//   guards, invariants that end where another process's edge opens, two or three processes)
//   with exit rates other than 1 drawn for the locations that have one (0.5, 1.5, 2, 1:2, 3,
//   0.25): an exit rate only draws the delays of random runs, so every query must be answered;
// - those of generated_games::generateMoveKindsGame (urgent and committed locations, broadcast
//   and urgent broadcast channels with receivers of either player, exit rates 2, 3 and 10, an
//   int variable, invariants on another process's clock, point guards of two processes at one
//   moment), each process given a controllable idle loop (no guard, no update) at one of its
//   locations half of the time: a move that changes nothing beside an urgent location or an
//   urgent send of the environment's must not give a play of S a way to stay for ever.
//
// For every objective the solver wins, the searches under the strategy S and the random runs
// under S are compared both ways, for the objective's predicate p:
// - a run that meets p is a play of S: `E<> (p) under S` is true;
// - when `A<> (p) under S` is true, every run meets p within the bound (every constant is at
//   most 3, so a bound of 40 leaves the plays room);
// - when `E<> (p) under S` is false, no run meets p;
// and each kind keeps its own promise:
// - safety: `E<> (b) under S` is false;
// - reachability: `A<> (g) under S` and `E<> (g) under S` are true;
// - cooperative: some play of S meets the goal, `E<> (g) under S` is true (the environment
//   cooperating); where it does not cooperate nothing is promised;
// - cooperative safety: some play of S keeps out of b for ever, `E[] !(b) under S` is true;
// - Büchi: every play meets the goal again and again: `A<> (g) under S` is true and
//   `E[] !(g) under S` false.
// Runs end in "Probably Zeno behavior", "Time-lock error" or another error only where the
// model's own runs (the same query without the strategy) end in it too (the boundary games; how
// far the runs of the move-kinds games are judged, checkGames says).

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "games/strategy_run_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace strategy_objectives_test {

using games_testing::Game;

constexpr int bound = 40;

/** What the games showed, summed. */
struct ObjectiveTally
{
    int won[5] = {};  ///< won objectives judged, by Kind
    int faults = 0;   ///< objectives whose searches or runs under S broke a promise
    int refused = 0;  ///< queries answered with an error where none is due
    // Where a family does not judge the runs under S (see checkGames), what they would have broken:
    int runErrors = 0;          ///< runs under S ending in an error the model's own runs do not give
    int cooperativeMisses = 0;  ///< cooperative strategies whose runs missed a goal every play meets
};

enum Kind { Safety, Reach, Cooperative, Buchi, CooperativeSafety, kindCount };
static_assert(kindCount == std::size(ObjectiveTally{}.won));

const char* kindName(Kind kind)
{
    static const char* const names[] = {"safety", "reachability", "cooperative", "Büchi", "cooperative safety"};
    return names[kind];
}

/** The game's text with every exit rate 1 replaced by one drawn from a list of decimal,
 * fractional and whole rates. */
std::string withDrawnExitRates(const std::string& xml, std::mt19937& rng)
{
    static const char* const rates[] = {"0.5", "1.5", "2", "1:2", "3", "0.25", "1"};
    const std::string one = "<label kind=\"exponentialrate\">1</label>";
    std::string out;
    size_t from = 0;
    for (size_t at = xml.find(one); at != std::string::npos; at = xml.find(one, from)) {
        out.append(xml, from, at - from);
        const auto k = std::uniform_int_distribution<size_t>(0, std::size(rates) - 1)(rng);
        out += "<label kind=\"exponentialrate\">" + std::string(rates[k]) + "</label>";
        from = at + one.size();
    }
    out.append(xml, from, std::string::npos);
    return out;
}

/** The error text of an answer that is an error, else "". */
std::string errorOf(Game& session, const Game::Outcome& outcome)
{
    return outcome.status == QUERY_ERROR ? session.lastError() + " " : std::string();
}

/** A symbolic query that must be answered T or F: its verdict (T true). */
bool verdict(Game& session, const std::string& query, ObjectiveTally& tally, bool& fault)
{
    const Game::Outcome out = session.check(query);
    const bool decided = out.status == QUERY_SATISFIED || out.status == QUERY_UNSATISFIED;
    EXPECT_TRUE(decided) << query << ": " << session.lastError();
    if (!decided) {
        ++tally.refused;
        fault = true;
    }
    return out.status == QUERY_SATISFIED;
}

/** What a family's games are judged on. */
struct Judging
{
    /** By kind: a run under S that ends in an error must have one the model's own runs give too. */
    bool runErrors[kindCount] = {true, true, true, true, true};
    /** Under a cooperative strategy every run meets a goal that every play of S meets. */
    bool cooperativeRuns = true;
};

/** Judges the strategy S of one won objective of the kind over the predicate p. */
void judge(Game& session, Kind kind, const std::string& p, ObjectiveTally& tally, const Judging& judging)
{
    SCOPED_TRACE(std::string(kindName(kind)) + " objective over " + p);
    bool fault = false;
    const bool some = verdict(session, "E<> (" + p + ") under S", tally, fault);
    const bool every = verdict(session, "A<> (" + p + ") under S", tally, fault);
    switch (kind) {
    case Safety:
        EXPECT_FALSE(some) << "a play of the safety strategy meets the avoided states";
        fault = fault || some;
        break;
    case Reach:
        EXPECT_TRUE(some && every) << "E<> " << some << ", A<> " << every;
        fault = fault || !some || !every;
        break;
    case Cooperative:
        EXPECT_TRUE(some) << "no play of the cooperative strategy meets its goal";
        fault = fault || !some;
        break;
    case CooperativeSafety: {
        const bool keeps = verdict(session, "E[] !(" + p + ") under S", tally, fault);
        EXPECT_TRUE(keeps) << "no play of the cooperative safety strategy keeps out of " << p;
        fault = fault || !keeps;
        break;
    }
    case Buchi: {
        const bool avoids = verdict(session, "E[] !(" + p + ") under S", tally, fault);
        EXPECT_TRUE(every && !avoids) << "A<> " << every << ", E[] !goal " << avoids;
        fault = fault || !every || avoids;
        break;
    }
    case kindCount:
        break;
    }

    const std::string path = "Pr[<=" + std::to_string(bound) + "; 40](<> (" + p + "))";
    const Game::Outcome runs = session.check(path + " under S");
    const std::string error = errorOf(session, runs);
    if (!error.empty()) {
        const std::string own = errorOf(session, session.check(path));
        const bool same = !own.empty() && own.substr(0, 30) == error.substr(0, 30);
        if (judging.runErrors[kind]) {
            EXPECT_TRUE(same) << path << " under S: " << error
                              << "(without the strategy: " << (own.empty() ? "no error" : own) << ")";
            fault = fault || !same;
        } else if (!same) {
            ++tally.runErrors;
        }
    } else {
        EXPECT_EQ(runs.status, QUERY_SATISFIED) << path << " under S";
        ASSERT_NE(runs.job, nullptr);
        const unsigned made = runs.job->runs;
        const unsigned met = runs.job->successes;
        EXPECT_EQ(made, 40u);
        if (met > 0 && !some) {
            ADD_FAILURE() << met << " runs under S meet " << p << ", which no search under S reaches";
            fault = true;
        }
        if (every && met != made && kind == Cooperative && !judging.cooperativeRuns) {
            ++tally.cooperativeMisses;
        } else if (every && met != made) {
            ADD_FAILURE() << made - met << " runs under S miss " << p << ", which every play of S meets";
            fault = true;
        }
    }
    tally.faults += fault ? 1 : 0;
}

void checkGame(const generated_games::GeneratedGame& game, uint8_t store,
               const std::shared_ptr<base::DataAllocator>& pool, ObjectiveTally& tally, const Judging& judging)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    Game session(game.xml, options, pool);
    auto solve = [&](Kind kind, const std::string& query, const std::string& p) {
        SCOPED_TRACE(query);
        const Game::Outcome solved = session.check(query);
        const bool decided = solved.status == QUERY_SATISFIED || solved.status == QUERY_UNSATISFIED;
        EXPECT_TRUE(decided) << query << ": " << session.lastError();
        if (!decided) {
            ++tally.refused;
            ++tally.faults;
            return;
        }
        if (solved.status != QUERY_SATISFIED)
            return;
        ++tally.won[kind];
        judge(session, kind, p, tally, judging);
    };
    for (const std::string& bad : game.bad) {
        solve(Safety, "strategy S = control: A[] !(" + bad + ")", bad);
        solve(CooperativeSafety, "strategy S = E<> control: A[] !(" + bad + ")", bad);
    }
    for (const std::string& goal : game.goal) {
        solve(Reach, "strategy S = control: A<> (" + goal + ")", goal);
        solve(Cooperative, "strategy S = E<> control: A<> (" + goal + ")", goal);
        solve(Buchi, "strategy S = control: A[] A<> (" + goal + ")", goal);
    }
}

/** The game's text with a controllable idle loop (no guard, no update) added, half of the time,
 * at one location of each process of a generateMoveKindsGame game (locations "m<p>l<l>"). */
std::string withIdleLoops(const std::string& xml, std::mt19937& rng)
{
    std::string out = xml;
    for (int p = 0;; ++p) {
        const std::string prefix = "m" + std::to_string(p) + "l";
        if (out.find("<location id=\"" + prefix + "0\"") == std::string::npos)
            break;
        int locations = 0;
        while (out.find("<location id=\"" + prefix + std::to_string(locations) + "\"") != std::string::npos)
            ++locations;
        const bool add = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        const int at = std::uniform_int_distribution<int>(0, locations - 1)(rng);
        if (!add)
            continue;
        const std::string id = prefix + std::to_string(at);
        const std::string loop = "<transition><source ref=\"" + id + "\"/><target ref=\"" + id + "\"/></transition>";
        // The template of process p ends at its first "</template>" after its locations.
        const size_t end = out.find("</template>", out.find("<location id=\"" + prefix + "0\""));
        out.insert(end, loop);
    }
    return out;
}

/** The families of generated games. */
enum class Family { Boundary, MoveKinds };

/** Checks the games [first, first + games) of the family's generator seed under both stores. */
ObjectiveTally checkGames(uint32_t generatorSeed, int games, int first = 0, Family family = Family::Boundary)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(generatorSeed);
    std::mt19937 rates(generatorSeed + 1);
    const auto pool = std::make_shared<base::DataAllocator>();
    ObjectiveTally tally;
    // The move-kinds games are judged on the searches under S, and on the runs under S as far as
    // the rules of the runs at a boundary (which strategy_boundaries_test.cpp judges) leave them
    // to the strategy:
    // - the runs of reachability and Büchi strategies end in no error the model's own runs do
    //   not give;
    // - the runs of safety, cooperative and cooperative safety strategies wait and move anywhere
    //   in the strategy's zones (or, where the environment does not cooperate, where the model
    //   lets them), into states the model's own runs may leave by other ways first; where such a
    //   run ends in "Time-lock error", "Probably Zeno behavior" or a refused receiver that the
    //   model's own runs do not end in, the rules of the runs at a boundary decide, and they are
    //   counted, not judged, here;
    // - a cooperative strategy's runs may miss a goal that the searches find every play of S
    //   meeting: where a play goes on, at a moment another process's urgent location stops, only
    //   by an edge of the environment's whose draw is positive, the searches follow it on and
    //   the run ends there ("Plays under a cooperative strategy" in docs/games.md).
    Judging judging;
    if (family == Family::MoveKinds) {
        for (const Kind kind : {Safety, Cooperative, CooperativeSafety})
            judging.runErrors[kind] = false;
        judging.cooperativeRuns = false;
    }
    for (int index = 0; index < first + games; ++index) {
        generated_games::GeneratedGame game;
        if (family == Family::Boundary) {
            game = generated_games::generateBoundaryGame(rng);
            game.xml = withDrawnExitRates(game.xml, rates);
        } else {
            game = generated_games::generateMoveKindsGame(rng);
            game.xml = withIdleLoops(game.xml, rates);
        }
        if (index < first)
            continue;
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(std::string(family == Family::Boundary ? "boundary" : "move-kinds") + " generator seed " +
                         std::to_string(generatorSeed) + ", game " + std::to_string(index) + ", strategy store " +
                         std::to_string(store) + ": " + game.xml);
            checkGame(game, store, pool, tally, judging);
        }
    }
    return tally;
}

/** The number of games of the property test: VELTRA_OBJECTIVE_GAMES when set (a positive whole
 * number), else 12, a size that runs in tens of seconds in the sanitizer build. 0 when the
 * variable holds anything else (the test fails). */
int objectiveGameCount()
{
    const char* text = std::getenv("VELTRA_OBJECTIVE_GAMES");
    if (text == nullptr)
        return 12;
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    const bool whole = end != text && *end == '\0' && errno == 0;
    return whole && count > 0 && count <= 100000 ? static_cast<int>(count) : 0;
}

void print(const char* what, int games, const ObjectiveTally& t)
{
    std::printf("%s: %d games; won and judged: %d safety, %d reachability, %d cooperative, %d cooperative "
                "safety, %d Büchi; %d with a broken promise, %d refused queries; not judged: %d runs under S with an "
                "error the model's own runs do not give, %d cooperative strategies whose runs miss a goal every "
                "play meets\n",
                what, games, t.won[Safety], t.won[Reach], t.won[Cooperative], t.won[CooperativeSafety],
                t.won[Buchi], t.faults, t.refused, t.runErrors, t.cooperativeMisses);
}

// The games of generator seed 104 (objectiveGameCount of them), both stores: every strategy of
// every kind keeps its promise in the searches and the runs under it, and they agree.
TEST(StrategyObjectives, SearchesAndRunsUnderStrategiesOfEveryObjectiveAgree)
{
    const int games = objectiveGameCount();
    ASSERT_GT(games, 0) << "VELTRA_OBJECTIVE_GAMES must be a whole number from 1 to 100000";
    const ObjectiveTally tally = checkGames(104, games);
    EXPECT_EQ(tally.faults, 0);
    EXPECT_EQ(tally.refused, 0);
    for (int kind = 0; kind < kindCount; ++kind)
        EXPECT_GT(tally.won[kind], 0) << kindName(static_cast<Kind>(kind)) << " objectives were never won";
    print("objective games", games, tally);
}

// The move-kinds games of generator seed 104 (objectiveGameCount of them), both stores, with
// controllable idle loops beside urgent locations and urgent sends: the same promises.
TEST(StrategyObjectives, SearchesAndRunsAgreeOverUrgentSynchronisedAndIdleMoves)
{
    const int games = objectiveGameCount();
    ASSERT_GT(games, 0) << "VELTRA_OBJECTIVE_GAMES must be a whole number from 1 to 100000";
    const ObjectiveTally tally = checkGames(104, games, 0, Family::MoveKinds);
    EXPECT_EQ(tally.faults, 0);
    EXPECT_EQ(tally.refused, 0);
    for (int kind = 0; kind < kindCount; ++kind)
        EXPECT_GT(tally.won[kind], 0) << kindName(static_cast<Kind>(kind)) << " objectives were never won";
    print("move-kinds objective games", games, tally);
}

// The generated games whose strategies broke a promise while the rules were mended, one of each
// kind (seed 104, both stores):
// - game 8: a Büchi strategy went round through its goal at one moment (an idle loop of another
//   process counted as meeting the goal again, then a cycle L1 -> L0 -> L1), and its runs ended
//   where they stood, short of the goal: "40 runs under S miss T1.L1" (an idle move meets no goal
//   again; a run makes such a cycle up to the goal and ends there). Game 2 broke it the same way;
//   its goal T1.L1 is met again by T1's cycle L1 -> L0 -> L1 of the controller's, made at a
//   moment where T2's loop of the environment's is closed (just after T2's reset), while T2's
//   loop that changes nothing, enabled in the goal, is the environment's own Zeno play there;
// - game 229: the liveness search under a Büchi strategy let time pass for ever in the open zone
//   `T0.x > 1` of its move L0 -> L1: `A<> (T0.L1) under S` F and `E[] !(T0.L1) under S` T (time
//   passes for ever only through a strategy's waiting parts).
// Against the code before this work every game of the test refused its queries with decimal exit
// rates ("$Property_cannot_be_checked_on_this_system").
TEST(StrategyObjectives, GamesThatBrokeAPromise)
{
    for (const int game : {2, 8, 229}) {
        const ObjectiveTally tally = checkGames(104, 1, game);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Buchi], 0) << "game " << game;
    }
}

// The move-kinds games whose Büchi goal is won only because the environment's moves into the
// goal meet it again, also where they change nothing (seed 104, both stores); every game lost
// all its Büchi objectives while such a move counted as a way out of the goal. In game 0 T0 stays
// in L0, where its urgent send of the environment's (u!, n = 2) keeps time at 0 for ever: every
// play is at one moment, where the environment must move again and again (its send is due, or
// T1's loop of the environment's goes round), and in T0.L0 at every step, so
// control: A[] A<> (T0.L0) is won; games 5, 6 and 10 win
// T0.L0, T0.L0 and T1.L0 beside loops of the environment's that change nothing in the goal. The
// strategies keep their promises: every play of S meets the goal again and again, every run
// meets it.
TEST(StrategyObjectives, MoveKindsBuchiGoalsBesideTheEnvironmentsLoops)
{
    for (const int game : {0, 5, 6, 10}) {
        const ObjectiveTally tally = checkGames(104, 1, game, Family::MoveKinds);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Buchi], 0) << "game " << game;
    }
}

// The move-kinds games whose searches under S broke a promise before a valuation that time cannot
// leave and that the controller wins only through the environment's forced move (its urgent send,
// its edge out of an urgent location) had a rule of its own (seed 104, both stores): an idle loop
// of the controller's beside it (T0's loop `x0 >= 0` in game 41, beside T1's urgent send to the
// goal T1.L1) became the strategy's move there, and the search under S went round it for ever:
// "E<> true, A<> false" for the reachability strategies and "A<> false, E[] !goal true" for the
// Büchi ones, where every run under S met the goal.
TEST(StrategyObjectives, MoveKindsGamesThatBrokeAPromise)
{
    for (const int game : {41, 69, 70, 112}) {
        const ObjectiveTally tally = checkGames(104, 1, game, Family::MoveKinds);
        EXPECT_EQ(tally.faults, 0) << "game " << game;
        EXPECT_EQ(tally.refused, 0) << "game " << game;
        EXPECT_GT(tally.won[Reach], 0) << "game " << game;
    }
}

}  // namespace strategy_objectives_test
