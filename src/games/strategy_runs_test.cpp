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
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace strategy_runs_test {

using games_testing::Game;

struct RunGame
{
    std::string xml;
    int chain = 0;          ///< k: P's chain is L0 .. Lk
    int bound = 0;          ///< B of the goal with the clock bound (the largest of the goals)
    int wait = 0;           ///< d of the goal "P.Lk && P.x >= d"
    bool bad = false;       ///< the environment may move P to Bad
    std::vector<std::string> goals;
};

/** A game as the file comment describes it. */
RunGame generateRunGame(std::mt19937& rng)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    RunGame game;
    game.chain = pick(1, 3);
    game.bad = pick(0, 1) == 0;
    game.wait = pick(1, 2);
    const int k = game.chain;
    std::ostringstream xml;
    xml << "<nta><template><name>P</name><declaration>clock x;</declaration>";
    int total = 0;
    std::vector<int> c(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
        c[static_cast<size_t>(i)] = pick(1, 3);
        total += c[static_cast<size_t>(i)];
        xml << "<location id=\"l" << i << "\"><name>L" << i << "</name><label kind=\"invariant\">x &lt;= "
            << c[static_cast<size_t>(i)] << "</label></location>";
    }
    xml << "<location id=\"l" << k << "\"><name>L" << k
        << "</name><label kind=\"exponentialrate\">1</label></location>";
    if (game.bad)
        xml << "<location id=\"bad\"><name>Bad</name><label kind=\"exponentialrate\">1</label></location>";
    xml << "<init ref=\"l0\"/>";
    auto edge = [&xml](bool controllable, const std::string& from, const std::string& to, int low, bool reset) {
        xml << "<transition" << (controllable ? "" : " controllable=\"false\"") << "><source ref=\"" << from
            << "\"/><target ref=\"" << to << "\"/>";
        if (low > 0)
            xml << "<label kind=\"guard\">x &gt;= " << low << "</label>";
        if (reset)
            xml << "<label kind=\"assignment\">x = 0</label>";
        xml << "</transition>";
    };
    for (int i = 0; i < k; ++i) {
        const int ci = c[static_cast<size_t>(i)];
        const std::string from = "l" + std::to_string(i);
        edge(true, from, "l" + std::to_string(i + 1), pick(0, ci), true);
        if (pick(0, 2) == 0)  // the environment skips ahead
            edge(false, from, "l" + std::to_string(pick(i + 1, k)), pick(0, ci), true);
        if (game.bad && pick(0, 1) == 0)
            edge(false, from, "bad", pick(1, ci), false);
    }
    xml << "</template>";

    // Q: the environment's own process.
    const int b = pick(0, 2);
    xml << "<template><name>Q</name><declaration>clock y;</declaration><location id=\"m0\"><name>M0</name>";
    if (pick(0, 1) == 0)
        xml << "<label kind=\"invariant\">y &lt;= " << b + 1 << "</label>";
    else
        xml << "<label kind=\"exponentialrate\">1</label>";
    xml << "</location><location id=\"m1\"><name>M1</name><label kind=\"exponentialrate\">1</label></location>"
        << "<init ref=\"m0\"/><transition controllable=\"false\"><source ref=\"m0\"/><target ref=\"m1\"/>";
    if (b > 0)
        xml << "<label kind=\"guard\">y &gt;= " << b << "</label>";
    xml << "</transition>";
    if (pick(0, 1) == 0)
        xml << "<transition controllable=\"false\"><source ref=\"m1\"/><target ref=\"m0\"/>"
               "<label kind=\"assignment\">y = 0</label></transition>";
    xml << "</template><system>system P, Q;</system></nta>";
    game.xml = xml.str();

    const std::string last = "P.L" + std::to_string(k);
    game.goals = {last, last + " && P.x >= " + std::to_string(game.wait), last + " || Q.M1"};
    game.bound = total + game.wait + 1;
    return game;
}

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
    // Small learning budgets: the learned strategy only needs to exist.
    options.goodRuns = 10;
    options.totalRuns = 20;
    options.evalRuns = 10;
    options.maxIterations = 2;
    options.resetNoBetter = 1;
    options.maxResetLearning = 1;
    Game session(game.xml, options, pool);
    constexpr int32_t T = QUERY_SATISFIED;
    constexpr int32_t F = QUERY_UNSATISFIED;
    for (const std::string& goal : game.goals) {
        SCOPED_TRACE("goal " + goal);
        const auto won = session.check("strategy R = control: A<> (" + goal + ")");
        ASSERT_TRUE(won.status == T || won.status == F) << session.lastError();
        if (won.status != T)
            continue;
        ++tally.reach;
        expectEveryRunMade(session, "R", "<> (" + goal + ")", true, game.bound);
    }
    if (game.bad) {
        const auto safe = session.check("strategy S = control: A[] !P.Bad");
        ASSERT_TRUE(safe.status == T || safe.status == F) << session.lastError();
        if (safe.status == T) {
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

/** A game of the shapes that decide what a run does after its goal and inside a safety
 * strategy's zones. P (clock x) walks locations L0 .. L(n-1): L0 has exit rate 1 and no
 * invariant; each other location either has exit rate 1 or the invariant x <= c, is entered
 * only by edges that reset x (so that its invariant holds on entry), and then has an edge out
 * guarded by x < c, closed where the invariant ends (a run that waits to the end of the
 * invariant finds no edge: only a move inside [0, c) goes on, which every run without a
 * strategy makes). The controller moves L0 -> L1 resetting x, and L1 -> L2 (or back) while
 * x < c (x < 3 without invariant): the goals P.L1 && P.x > a and P.L1 && 1 <= P.x <= 2 are met
 * while time passes in L1, and P.L1 && 0 < P.x < b is avoided only by leaving L1 at x = 0.
 * Further edges of both players are guarded by strict bounds, points,
 * windows or nothing, some resetting x, and the environment has loops that reset x from some
 * x on, some out of the goals. Sometimes Q (clock y) is beside it: the controller may move Q0
 * -> Q1 at y == c, the environment Q0 -> Q2 -> Q1. The goals are strict bounds met while time
 * passes (P.Lk && P.x > a), windows and locations; the avoided states are open windows
 * (P.Lk && P.x > a && P.x < b) and locations. */
struct AfterGoalGame
{
    std::string xml;
    std::vector<std::string> goals;
    std::vector<std::string> avoided;
};

AfterGoalGame generateAfterGoal(std::mt19937& rng)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    AfterGoalGame game;
    const int n = pick(2, 4);
    std::vector<int> bound(static_cast<size_t>(n), -1);  // invariant x <= bound, or -1
    for (int l = 1; l < n; ++l)
        if (pick(0, 1) == 0)
            bound[static_cast<size_t>(l)] = pick(2, 4);
    std::ostringstream xml;
    xml << "<nta><template><name>P</name><declaration>clock x;</declaration>";
    for (int l = 0; l < n; ++l) {
        xml << "<location id=\"a" << l << "\"><name>L" << l << "</name>";
        if (bound[static_cast<size_t>(l)] >= 0)
            xml << "<label kind=\"invariant\">x &lt;= " << bound[static_cast<size_t>(l)] << "</label>";
        else
            xml << "<label kind=\"exponentialrate\">1</label>";
        xml << "</location>";
    }
    xml << "<init ref=\"a0\"/>";
    auto edge = [&](int from, int to, bool controllable, const std::string& guard, bool reset) {
        // An edge into a location with an invariant resets x: the invariant holds on entry.
        reset = reset || bound[static_cast<size_t>(to)] >= 0;
        xml << "<transition" << (controllable ? "" : " controllable=\"false\"") << "><source ref=\"a" << from
            << "\"/><target ref=\"a" << to << "\"/>";
        if (!guard.empty())
            xml << "<label kind=\"guard\">" << guard << "</label>";
        if (reset)
            xml << "<label kind=\"assignment\">x = 0</label>";
        xml << "</transition>";
    };
    // The controller's way into L1, whose goals and avoided windows the queries ask most.
    edge(0, 1, true, "", true);
    for (int l = 1; l < n; ++l)
        if (bound[static_cast<size_t>(l)] >= 0 || l == 1)
            edge(l, l == 1 ? (l + 1) % n : pick(0, n - 1), l == 1 || pick(0, 2) != 0,
                 "x &lt; " + std::to_string(bound[static_cast<size_t>(l)] >= 0 ? bound[static_cast<size_t>(l)] : 3),
                 pick(0, 2) == 0);
    const int moves = pick(2, 4);
    for (int i = 0; i < moves; ++i) {
        const int from = pick(0, n - 1);
        // Guards of edges out of a location with an invariant open before its end.
        const int top = bound[static_cast<size_t>(from)] >= 0 ? bound[static_cast<size_t>(from)] - 1 : 3;
        const int c = pick(0, top);
        std::string guard;
        switch (pick(0, 3)) {
        case 0:
            guard = "x &gt; " + std::to_string(c);
            break;
        case 1:
            guard = "x == " + std::to_string(c);
            break;
        case 2:
            guard = "x &gt;= " + std::to_string(c) + " &amp;&amp; x &lt;= " + std::to_string(c + 1);
            break;
        default:
            break;
        }
        edge(from, pick(0, n - 1), pick(0, 1) == 0, guard, pick(0, 2) == 0);
    }
    const int loops = pick(1, 2);
    for (int i = 0; i < loops; ++i) {
        const int at = pick(0, n - 1);
        const int top = bound[static_cast<size_t>(at)] >= 0 ? bound[static_cast<size_t>(at)] : 3;
        edge(at, pick(0, 2) == 0 ? pick(0, n - 1) : at, false, "x &gt;= " + std::to_string(pick(1, top)), true);
    }
    xml << "</template>";
    const bool second = pick(0, 1) == 0;
    if (second)
        xml << "<template><name>Q</name><declaration>clock y;</declaration>"
               "<location id=\"q0\"><name>Q0</name><label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"q1\"><name>Q1</name><label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"q2\"><name>Q2</name><label kind=\"exponentialrate\">1</label></location>"
               "<init ref=\"q0\"/>"
               "<transition><source ref=\"q0\"/><target ref=\"q1\"/><label kind=\"guard\">y == "
            << pick(1, 3)
            << "</label></transition>"
               "<transition controllable=\"false\"><source ref=\"q0\"/><target ref=\"q2\"/></transition>"
               "<transition controllable=\"false\"><source ref=\"q2\"/><target ref=\"q1\"/></transition>"
               "</template>";
    xml << "<system>system P" << (second ? ", Q" : "") << ";</system></nta>";
    game.xml = xml.str();

    auto at = [&]() { return "P.L" + std::to_string(pick(1, n - 1)); };
    game.goals.push_back("P.L1 && P.x > " + std::to_string(pick(0, 1)));
    game.goals.push_back("P.L1 && P.x >= 1 && P.x <= 2");
    game.avoided.push_back("P.L1 && P.x > 0 && P.x < " + std::to_string(pick(1, 2)));
    for (int i = 0; i < 2; ++i) {
        const int a = pick(0, 3);
        switch (pick(0, 2)) {
        case 0:
            game.goals.push_back(at() + " && P.x > " + std::to_string(a));
            break;
        case 1:
            game.goals.push_back(at() + " && P.x >= " + std::to_string(a) + " && P.x <= " + std::to_string(a + 1));
            break;
        default:
            game.goals.push_back(at());
            break;
        }
    }
    for (int i = 0; i < 1; ++i) {
        const int a = pick(0, 2);
        game.avoided.push_back(at() + " && P.x > " + std::to_string(a) + " && P.x < " + std::to_string(a + pick(1, 2)));
    }
    game.avoided.push_back(at());
    return game;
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
    constexpr int32_t F = QUERY_UNSATISFIED;
    if (afterLostGame) {
        // No play is forced to stay in L0 with x beyond every constant.
        const auto lost = session.check("strategy Z = control: A[] P.L0 && P.x < 1");
        ASSERT_TRUE(lost.status == T || lost.status == F) << session.lastError();
    }
    for (const std::string& goal : game.goals) {
        SCOPED_TRACE("goal " + goal);
        const auto won = session.check("strategy R = control: A<> (" + goal + ")");
        ASSERT_TRUE(won.status == T || won.status == F) << session.lastError();
        if (won.status != T)
            continue;
        ++tally.reach;
        const auto runs = session.check("Pr[<=30](<> (" + goal + ")) under R");
        ASSERT_NE(runs.job, nullptr);
        EXPECT_EQ(runs.status, T) << session.lastError();
        EXPECT_EQ(runs.job->successes, runs.job->runs);
        expectNoErrorOfItsOwn(session, "R");
    }
    for (size_t i = 0; i < game.avoided.size(); ++i) {
        const std::string& bad = game.avoided[i];
        SCOPED_TRACE("avoided " + bad);
        const auto safe = session.check("strategy S = control: A[] !(" + bad + ")");
        ASSERT_TRUE(safe.status == T || safe.status == F) << session.lastError();
        if (safe.status != T)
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
