// Random runs under strategies where a run's delay ends: at an invariant's end, at the moment
// another process forces a move, at the moment time stops, and where a controllable edge is
// enabled at every moment. Over the hand-made games of the table below and over generated
// games of the same ingredients, under both strategy stores, fresh and after a lost game:
// - every state a run under S shows lies in what the search under S reaches: for each
//   location of P and each region of x (x == c, c < x < c + 1, x > M for the model's largest
//   constant M) that "E<> ... under S" answers false, and for each state S avoids, no run of
//   "Pr[<=30](<> ...) under S" meets it (asked at once, as one disjunction);
// - every run under a won reachability strategy meets its goal within 100 time units (far
//   more than these games need: every location but the goals' is left within 4 units of
//   entering it, and the controller never needs to wait for the environment);
// - a query under a strategy makes the runs it asks for (a fixed count is met) and never
//   answers "Probably Zeno behavior" where the same runs without the strategy are fine: a
//   strategy may stop time (the run then ends and is judged), never make a run go round for
//   ever at one moment;
// - learning ("minE" and "maxPr") never answers "Probably Zeno behavior" where the model's own
//   runs are fine: it answers T where a play reaches the goal ("E<> goal"), and F where none
//   does (no run meets the goal, so no strategy is kept).
// Every location has exit rate 1 (the games do not read it).

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "games/strategy_run_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace strategy_run_edges_test {

using games_testing::Game;

/** A game and what the test asks of it. */
struct EdgeGame
{
    std::string name;
    std::string xml;
    std::vector<std::string> places;   ///< the locations of the grid, as predicates ("P.L0")
    std::string clock;                 ///< the clock of the grid
    int largest = 0;                   ///< the largest constant x is compared with
    std::vector<std::string> avoided;  ///< predicates of the safety games "A[] !(q)"
    std::vector<std::string> goals;    ///< predicates of the reachability games "A<> (g)"
    std::vector<std::string> learned;  ///< goals of the learning queries
};

const char* const rate = "<label kind=\"exponentialrate\">1</label>";

std::string location(const std::string& id, const std::string& name, const std::string& invariant)
{
    return "<location id=\"" + id + "\"><name>" + name + "</name>" +
           (invariant.empty() ? "" : "<label kind=\"invariant\">" + invariant + "</label>") + rate + "</location>";
}

std::string edge(const std::string& from, const std::string& to, bool controllable, const std::string& guard,
                 const std::string& assignment)
{
    std::ostringstream out;
    generated_games::writeEdge(out, from, to, controllable, guard, assignment);
    return out.str();
}

/** The games of the table: each is a case where runs under a strategy once contradicted the
 * searches under it, with what the right runs do, derived by hand. */
std::vector<EdgeGame> handMadeGames()
{
    std::vector<EdgeGame> games;
    // The invariant stops time at x = 2 in every play. S allows everything (nothing ever
    // reaches x > 2); a run that takes the unguarded loop at x = 2 must not be judged past it.
    games.push_back({"an open bound past an invariant's end",
                     "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                         location("a", "A", "x &lt;= 2") + "<init ref=\"a\"/>" + edge("a", "a", false, "", "") +
                         edge("a", "a", false, "x &gt;= 2", "x = 0") + "</template><system>system P;</system></nta>",
                     {"P.A"}, "x", 2, {"x > 2"}, {}, {}});
    // The only safe move is L0 -> L1 at x = 3 exactly, the invariant's end; looping before it
    // and moving at 2.999... reaches the window.
    games.push_back({"a safety move at an invariant's end",
                     "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                         location("l0", "L0", "x &lt;= 3") + location("l1", "L1", "") + "<init ref=\"l0\"/>" +
                         edge("l0", "l1", true, "", "") + edge("l0", "l0", true, "", "") +
                         "</template><system>system P;</system></nta>",
                     {"P.L0", "P.L1"}, "x", 3, {"P.L1 && x > 0 && x < 3"}, {}, {}});
    // The safe plays leave L0 by L0 -> L3 before x = 1 and come back with x < 1; Q's loop is
    // forced at y = 2, after which the strategy must be asked again, not waited past.
    games.push_back(
        {"a safety run after another process's forced move",
         "<nta><declaration>clock x, y;</declaration><template><name>P</name>" + location("p0", "L0", "x &lt;= 2") +
             location("p1", "L1", "") + location("p3", "L3", "") + "<init ref=\"p0\"/>" +
             edge("p0", "p3", true, "x &gt; 0", "x = 0") + edge("p0", "p1", false, "x &gt;= 1", "") +
             edge("p3", "p0", true, "", "") + "</template><template><name>Q</name>" +
             location("q0", "L0", "y &lt;= 2") + "<init ref=\"q0\"/>" + edge("q0", "q0", true, "y &gt;= 2", "y = 0") +
             "</template><system>system P, Q;</system></nta>",
         {"P.L0", "P.L1", "P.L3"}, "x", 2, {"P.L1"}, {}, {}});
    // Q's invariant stops time at y = 1; the only winning play moves P to L1 at x = 1, that
    // moment; R's move before it only ends a wait.
    games.push_back(
        {"a reachability move at the moment time stops",
         "<nta><declaration>clock x, y;</declaration><template><name>P</name>" + location("p0", "L0", "") +
             location("p1", "L1", "") + "<init ref=\"p0\"/>" + edge("p0", "p1", true, "x &gt;= 1", "") +
             "</template><template><name>Q</name>" + location("q0", "L0", "y &lt;= 1") + location("q2", "L2", "") +
             "<init ref=\"q0\"/>" + edge("q0", "q2", false, "y &gt; 2", "") +
             "</template><template><name>R</name>" + location("r0", "L0", "") + location("r1", "L1", "") +
             "<init ref=\"r0\"/>" + edge("r0", "r1", false, "", "") + "</template><system>system P, Q, R;</system></nta>",
         {"P.L0", "P.L1"}, "x", 2, {}, {"P.L1 || Q.L2"}, {}});
    // The loop is enabled at every moment; a wait chosen by a learned strategy must let time
    // pass until the environment moves to G at some x >= 1.
    games.push_back({"learning where a controllable edge is enabled at every moment",
                     "<nta><declaration>clock x;</declaration><template><name>P</name>" + location("a", "A", "") +
                         location("g", "G", "") + "<init ref=\"a\"/>" + edge("a", "a", true, "", "") +
                         edge("a", "g", false, "x &gt;= 1", "") + "</template><system>system P;</system></nta>",
                     {"P.A", "P.G"}, "x", 1, {}, {}, {"P.G"}});
    // A[] !P.B is won by looping at x = 2 (zero time); a run under it reaches that time-lock of
    // the strategy's own moves and ends there.
    games.push_back({"a safety game won only by a zero-time loop",
                     "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                         location("a", "A", "x &lt;= 2") + location("b", "B", "") + "<init ref=\"a\"/>" +
                         edge("a", "a", true, "", "") + edge("a", "b", true, "", "") +
                         "</template><system>system P;</system></nta>",
                     {"P.A", "P.B"}, "x", 2, {"P.B"}, {}, {}});
    return games;
}

/** A random game of the ingredients of the table: P (clock x) has two or three locations, most
 * with an invariant x <= c, and edges drawn among unguarded self-loops of either player,
 * environment loops that reset x at an invariant's end (or from some x on), unguarded
 * controllable moves, controllable moves from x > 0 resetting x, environment moves from
 * x >= c and controllable moves from x >= c. Beside it, sometimes Q (clock y): its invariant
 * y <= c either forces a loop of Q at y = c (either player's) or stops time there (Q's only
 * edge opens past it); and sometimes R, whose environment move may come at any moment. The
 * avoided states are open windows of x in a location of P ending at its invariant's end or
 * inside it, the states past an invariant's end and locations; the goals are locations of P,
 * alone or with x >= c or with a location of Q. */
EdgeGame generateEdgeGame(std::mt19937& rng)
{
    const generated_games::Pick pick(rng);
    EdgeGame game;
    game.clock = "x";
    game.largest = 4;
    const int n = pick(2, 3);
    std::vector<int> bound(static_cast<size_t>(n), -1);
    for (int l = 0; l < n; ++l)
        if (pick(0, 2) != 0)
            bound[static_cast<size_t>(l)] = pick(1, 3);
    const int q = pick(0, 2);  // 0: no Q, 1: Q's forced loop, 2: Q stops time
    const bool r = pick(0, 1) == 0;
    std::ostringstream xml;
    xml << "<nta><declaration>clock x" << (q != 0 ? ", y" : "") << ";</declaration><template><name>P</name>";
    for (int l = 0; l < n; ++l) {
        const int b = bound[static_cast<size_t>(l)];
        xml << location("p" + std::to_string(l), "L" + std::to_string(l), b >= 0 ? "x &lt;= " + std::to_string(b) : "");
        game.places.push_back("P.L" + std::to_string(l));
    }
    xml << "<init ref=\"p0\"/>";
    auto id = [](int l) { return "p" + std::to_string(l); };
    auto other = [&](int l) { return (l + pick(1, n - 1)) % n; };
    const int edges = pick(3, 5);
    for (int i = 0; i < edges; ++i) {
        const int from = i == 0 ? 0 : pick(0, n - 1);
        const int b = bound[static_cast<size_t>(from)];
        const int c = pick(1, 3);
        switch (pick(0, 5)) {
        case 0:
            xml << edge(id(from), id(from), pick(0, 1) == 0, "", "");
            break;
        case 1:
            xml << edge(id(from), id(from), false, "x &gt;= " + std::to_string(b >= 0 ? b : c), "x = 0");
            break;
        case 2:
            xml << edge(id(from), id(other(from)), true, "", "");
            break;
        case 3:
            xml << edge(id(from), id(other(from)), true, "x &gt; 0", "x = 0");
            break;
        case 4:
            xml << edge(id(from), id(other(from)), false, "x &gt;= " + std::to_string(c), "");
            break;
        default:
            xml << edge(id(from), id(other(from)), true, "x &gt;= " + std::to_string(c), "");
            break;
        }
    }
    xml << "</template>";
    std::string system = "P";
    if (q != 0) {
        const int c = pick(1, 2);
        xml << "<template><name>Q</name>" << location("q0", "L0", "y &lt;= " + std::to_string(c))
            << location("q1", "L1", "") << "<init ref=\"q0\"/>";
        if (q == 1)
            xml << edge("q0", "q0", pick(0, 1) == 0, "y &gt;= " + std::to_string(c), "y = 0");
        else
            xml << edge("q0", "q1", false, "y &gt; " + std::to_string(c + 1), "");
        xml << "</template>";
        system += ", Q";
    }
    if (r) {
        xml << "<template><name>R</name>" << location("r0", "L0", "") << location("r1", "L1", "")
            << "<init ref=\"r0\"/>" << edge("r0", "r1", false, "", "") << "</template>";
        system += ", R";
    }
    xml << "<system>system " << system << ";</system></nta>";
    game.xml = xml.str();

    for (int i = 0; i < 2; ++i) {
        const int l = pick(0, n - 1);
        const int b = bound[static_cast<size_t>(l)];
        const std::string at = "P.L" + std::to_string(l);
        const int end = b >= 0 && pick(0, 1) == 0 ? b : pick(1, 3);
        const int start = pick(0, end - 1);
        game.avoided.push_back(at + " && x > " + std::to_string(start) + " && x < " + std::to_string(end));
        if (b >= 0)
            game.avoided.push_back(at + " && x > " + std::to_string(b));
    }
    game.avoided.push_back("P.L" + std::to_string(pick(1, n - 1)));
    for (int i = 0; i < 2; ++i) {
        const std::string at = "P.L" + std::to_string(pick(1, n - 1));
        switch (pick(0, 2)) {
        case 0:
            game.goals.push_back(at);
            break;
        case 1:
            game.goals.push_back(at + " && x >= " + std::to_string(pick(1, 3)));
            break;
        default:
            game.goals.push_back(q != 0 ? at + " || Q.L1" : at);
            break;
        }
    }
    game.learned.push_back("P.L" + std::to_string(pick(1, n - 1)));
    return game;
}

/** A game of generateEdgeGame with a controllable loop whose guard is a strict lower bound (so
 * it takes positive, ever shorter waits) and that resets its clock, beside an environment edge
 * guarded by another clock: safety games that the controller wins only by plays that take the
 * loop ever faster (Zeno plays), where a run must end rather than let time pass out of the
 * strategy's zones. Either
 * - Z (clock z) has the loop "z > 0, z = 0" and P an environment edge guarded by x >= c to
 *   another location: S may keep P where its clock would reach an avoided window of x by
 *   taking Z's loop before it; or
 * - P has the loop "x > 0, x = 0" at one of its locations and an environment edge from there,
 *   guarded by z >= c (z is never reset), to a location S avoids: S keeps P there by taking
 *   the loop before z reaches c.
 * The avoided states gain the environment edge's target. */
EdgeGame generateZenoLoopGame(std::mt19937& rng)
{
    EdgeGame game = generateEdgeGame(rng);
    const generated_games::Pick pick(rng);
    const int n = static_cast<int>(game.places.size());
    const bool ownLoop = pick(0, 1) == 0;
    const int from = pick(0, n - 1);
    const int to = (from + pick(1, n - 1)) % n;
    const int c = pick(1, 3);
    auto id = [](int l) { return "p" + std::to_string(l); };
    std::string pEdges;
    if (ownLoop) {
        pEdges = edge(id(from), id(from), true, "x &gt; 0", "x = 0") +
                 edge(id(from), id(to), false, "z &gt;= " + std::to_string(c), "");
    } else {
        pEdges = edge(id(from), id(to), false, "x &gt;= " + std::to_string(c), "");
    }
    std::string& xml = game.xml;
    // Every game declares "clock x" (and maybe y) first: z joins them.
    xml.replace(xml.find("clock x"), 7, "clock x, z");
    xml.insert(xml.find("</template>"), pEdges);
    if (!ownLoop) {
        const std::string z = "<template><name>Z</name>" + location("z0", "L0", "") + "<init ref=\"z0\"/>" +
                              edge("z0", "z0", true, "z &gt; 0", "z = 0") + "</template>";
        xml.insert(xml.find("<system>"), z);
        xml.replace(xml.find("system P"), 8, "system P, Z");
    }
    game.avoided.push_back("P.L" + std::to_string(to));
    return game;
}

/** What the runs of the games showed, summed. */
struct Tally
{
    int safety = 0;   ///< won safety strategies whose runs were judged
    int reach = 0;    ///< won reachability strategies whose runs were judged
    int learned = 0;  ///< learning queries judged
    int regions = 0;  ///< regions the searches under S did not reach, then asked of the runs
};

bool zeno(const Game::Outcome& outcome, const Game& session)
{
    return outcome.status == QUERY_ERROR && (outcome.message.find("Zeno") != std::string::npos ||
                                             session.lastError().find("Zeno") != std::string::npos);
}

/** The regions of x the grid asks, for constants up to largest (none for -1). */
std::vector<std::string> regions(const std::string& clock, int largest)
{
    std::vector<std::string> out;
    for (int c = 0; c <= largest; ++c) {
        out.push_back(clock + " == " + std::to_string(c));
        out.push_back(c < largest ? clock + " > " + std::to_string(c) + " && " + clock + " < " + std::to_string(c + 1)
                                  : clock + " > " + std::to_string(c));
    }
    return out;
}

/** The runs under the stored strategy `name` meet none of the states the search under it does
 * not reach (the extra predicates, and the grid when grid is true), make the runs asked, and
 * end in no Zeno error of their own. False after a Zeno error: the runs under the strategy
 * are not asked again (each such answer costs 100,000 steps). */
bool expectRunsInsideTheSearch(Game& session, const EdgeGame& game, const std::string& name,
                               const std::vector<std::string>& extra, bool grid, Tally& tally)
{
    const std::string under = " under " + name;
    std::string unreached;
    for (const std::string& q : extra) {
        EXPECT_EQ(session.check("E<> (" + q + ")" + under).status, QUERY_UNSATISFIED) << q;
        unreached += (unreached.empty() ? "(" : " || (") + q + ")";
    }
    for (const std::string& place : game.places)
        for (const std::string& region : regions(game.clock, grid ? game.largest : -1)) {
            const std::string q = place + " && " + region;
            const auto reached = session.check("E<> (" + q + ")" + under);
            EXPECT_TRUE(reached.status == QUERY_SATISFIED || reached.status == QUERY_UNSATISFIED)
                << q << ": " << session.lastError();
            if (reached.status == QUERY_UNSATISFIED) {
                ++tally.regions;
                unreached += (unreached.empty() ? "(" : " || (") + q + ")";
            }
        }
    if (unreached.empty())
        return true;
    const std::string path = "<> (" + unreached + ")";
    // The model's own error stays one under S: a free run that meets the predicate ends before a
    // time-lock of the model's own that comes later, so the model's runs are also asked without
    // a predicate that ends them.
    const bool freeFine = session.check("Pr[<=30](" + path + ")").status != QUERY_ERROR &&
                          session.check("Pr[<=30](<> false)").status != QUERY_ERROR;
    const auto runs = session.check("Pr[<=30](" + path + ")" + under);
    if (runs.status == QUERY_ERROR && !freeFine)
        return true;  // the model's own error
    if (zeno(runs, session)) {
        ADD_FAILURE() << "Pr[<=30](" << path << ")" << under << ": " << session.lastError();
        return false;
    }
    EXPECT_EQ(runs.status, QUERY_SATISFIED) << "Pr[<=30](" << path << ")" << under << ": " << session.lastError();
    EXPECT_EQ(runs.job->successes, 0u) << "runs under " << name << " met a state its search does not reach: "
                                       << path;
    const auto fixed = session.check("Pr[<=30; 20](" + path + ")" + under);
    EXPECT_EQ(fixed.job->runs, 20u) << "Pr[<=30; 20](" << path << ")" << under << ": " << session.lastError();
    EXPECT_EQ(fixed.job->successes, 0u) << "Pr[<=30; 20](" << path << ")" << under;
    return true;
}

void checkGame(const EdgeGame& game, uint8_t store, bool afterLostGame, bool learn,
               const std::shared_ptr<base::DataAllocator>& pool, Tally& tally)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    options.smc.alpha = 0.2;  // a few tens of runs per estimate: enough to meet a wrong state
    options.smc.epsilon = 0.2;
    games_testing::useSmallLearningBudgets(options);
    Game session(game.xml, options, pool);
    constexpr int32_t T = QUERY_SATISFIED;
    constexpr int32_t F = QUERY_UNSATISFIED;
    if (afterLostGame) {
        const std::string lost = "strategy Z = control: A[] " + game.places[0] + " && " + game.clock + " < 1";
        games_testing::controllerWins(session, lost);
    }
    for (const std::string& bad : game.avoided) {
        SCOPED_TRACE("avoided " + bad);
        if (!games_testing::controllerWins(session, "strategy S = control: A[] !(" + bad + ")"))
            continue;
        ++tally.safety;
        if (!expectRunsInsideTheSearch(session, game, "S", {bad}, !afterLostGame, tally))
            continue;
        const auto sim = session.check("simulate [<=30; 5] {" + game.clock + "} under S");
        ASSERT_NE(sim.job, nullptr);
        EXPECT_FALSE(zeno(sim, session)) << "simulate under S: " << session.lastError();
    }
    for (const std::string& goal : game.goals) {
        SCOPED_TRACE("goal " + goal);
        if (!games_testing::controllerWins(session, "strategy R = control: A<> (" + goal + ")"))
            continue;
        ++tally.reach;
        games_testing::expectEveryRunMeetsTheGoal(session, "R", goal, 100);
        expectRunsInsideTheSearch(session, game, "R", {}, !afterLostGame, tally);
    }
    if (!learn)
        return;
    for (const std::string& goal : game.learned) {
        SCOPED_TRACE("learned goal " + goal);
        if (session.check("Pr[<=10](<> " + goal + ")").status == QUERY_ERROR)
            continue;  // the model's own runs fail
        // A goal no play reaches is met by no run: learning keeps no strategy and answers F.
        // Every goal a play reaches, the runs of these games meet (the guards on the way are
        // windows of positive width), and learning answers T.
        const bool reachable = session.check("E<> " + goal).status == T;
        for (const char* method : {"minE", "maxPr"}) {
            const auto learned = session.check(std::string("strategy L = ") + method + " [<=10] : <> " + goal);
            // A time-lock of the model's own is an error of learning too: the free runs that
            // meet the goal end before it, so they are asked again without a goal to end them.
            if (learned.status == QUERY_ERROR && session.lastError().find("Time-lock") != std::string::npos &&
                session.check("Pr[<=10](<> false)").status == QUERY_ERROR)
                continue;
            ++tally.learned;
            EXPECT_FALSE(zeno(learned, session)) << method << ": " << session.lastError();
            EXPECT_EQ(learned.status, reachable ? T : F) << method << ": " << session.lastError();
            if (learned.status != T)
                continue;
            const auto runs = session.check("Pr[<=10](<> " + goal + ") under L");
            ASSERT_NE(runs.job, nullptr);
            EXPECT_FALSE(zeno(runs, session)) << method << ", runs under it: " << session.lastError();
        }
    }
}

void checkGames(const std::vector<EdgeGame>& games, Tally tally[2], bool learn = true)
{
    smc::registerStatisticalEngines();
    const auto pool = std::make_shared<base::DataAllocator>();
    for (const EdgeGame& game : games)
        for (uint8_t store : {uint8_t{0}, uint8_t{1}})
            for (const bool afterLostGame : {false, true}) {
                SCOPED_TRACE(game.name + ", strategy store " + std::to_string(store) +
                             (afterLostGame ? ", after a lost game: " : ", fresh: ") + game.xml);
                // Learning does not depend on the store: learned once per game.
                checkGame(game, store, afterLostGame, learn && store == 0 && !afterLostGame, pool, tally[store]);
            }
}

std::vector<EdgeGame> generatedGames()
{
    std::mt19937 rng(75);
    std::vector<EdgeGame> games;
    for (int index = 0; index < 10; ++index) {
        games.push_back(generateEdgeGame(rng));
        games.back().name = "game " + std::to_string(index);
    }
    return games;
}

std::vector<EdgeGame> zenoLoopGames()
{
    std::mt19937 rng(88);
    std::vector<EdgeGame> games;
    for (int index = 0; index < 8; ++index) {
        games.push_back(generateZenoLoopGame(rng));
        games.back().name = "Zeno loop game " + std::to_string(index);
    }
    return games;
}

TEST(StrategyRunEdges, HandMadeGamesAtTheEdgesOfADelay)
{
    Tally tally[2];
    checkGames(handMadeGames(), tally);
    for (const Tally& t : tally)
        EXPECT_GE(t.safety, 2);
    EXPECT_GE(tally[0].learned, 2);
}

TEST(StrategyRunEdges, GeneratedGamesAtTheEdgesOfADelay)
{
    Tally tally[2];
    checkGames(generatedGames(), tally);
    for (const Tally& t : tally) {
        EXPECT_GE(t.safety, 6);
        EXPECT_GE(t.reach, 3);
        EXPECT_GE(t.regions, 30);
    }
    EXPECT_GE(tally[0].learned, 4);
}

// A cycle of the strategy's own moves at one moment holds the run only where every move the
// strategy allows stays in it. P: L1 and L2 with the invariant x <= 2, L3 and B without;
// controllable edges L1 -> L2, L2 -> L1, L1 -> L3 (guard x >= 2), L1 -> B and the loop
// L3 -> L3, the others unguarded. S avoids B and allows the others; at x = 2, where the
// invariants stop time, S may go round L1 -> L2 -> L1 or leave for L3, where time passes (and
// where its loop is a move of the strategy's too, so L3 is not a dead end of the cycle but a
// way out of it). Each time the run is in L1 at x = 2 it takes L1 -> L3 with positive
// probability, so every run reaches L3 at x = 2 and no run meets B; a run ended at the cycle
// would miss L3 (and a run that went round it without end would answer "Probably Zeno
// behavior").
TEST(StrategyRunEdges, ACycleWithAWayOutDoesNotHoldTheRun)
{
    smc::registerStatisticalEngines();
    const std::string xml = "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                            location("l1", "L1", "x &lt;= 2") + location("l2", "L2", "x &lt;= 2") +
                            location("l3", "L3", "") + location("b", "B", "") + "<init ref=\"l1\"/>" +
                            edge("l1", "l2", true, "", "") + edge("l2", "l1", true, "", "") +
                            edge("l1", "l3", true, "x &gt;= 2", "") + edge("l1", "b", true, "", "") +
                            edge("l3", "l3", true, "", "") + "</template><system>system P;</system></nta>";
    for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE("strategy store " + std::to_string(store));
        VerificationOptions options = games_testing::defaultOptions();
        options.strategyStore = store;
        Game session(xml, options);
        ASSERT_TRUE(games_testing::controllerWins(session, "strategy S = control: A[] !P.B"));
        const Game::Outcome reached = session.check("Pr[<=10](<> P.L3) under S");
        ASSERT_NE(reached.job, nullptr);
        EXPECT_EQ(reached.status, QUERY_SATISFIED) << session.lastError();
        EXPECT_EQ(reached.job->successes, reached.job->runs);
        EXPECT_EQ(reached.job->runs, 72u);
        const Game::Outcome avoided = session.check("Pr[<=10](<> P.B) under S");
        ASSERT_NE(avoided.job, nullptr);
        EXPECT_EQ(avoided.status, QUERY_SATISFIED) << session.lastError();
        EXPECT_EQ(avoided.job->successes, 0u);
    }
}

// A check of these tests starts its random numbers from the seed its options give, so that its
// answers do not depend on what ran before it in the process: other tests, other sessions,
// other checks. Before, the options named seed 1 without asking for a seeded start, and every
// generator took its seed from the process-wide counter, moved on by each generator made
// before it: GeneratedGamesAtTheEdgesOfADelay failed after the StrategyPlays suite (a
// time-lock error in game 2, store 0) and passed alone. Here the same session is asked twice,
// before and after the steps of another session (a game solved, runs free and under its
// strategy), and answers the same; under the counter, the second answers differ.
TEST(StrategyRunEdges, RunsAnswerTheSameWhateverRanBefore)
{
    smc::registerStatisticalEngines();
    // P leaves A for G by the environment's move from x = 1 on (exit rate 1); its controllable
    // loop at A is enabled at every moment. Within 2 time units about 0.63 of the runs reach G:
    // the count of runs and of successes both depend on the draws.
    const std::string xml = "<nta><declaration>clock x;</declaration><template><name>P</name>" +
                            location("a", "A", "") + location("g", "G", "") + "<init ref=\"a\"/>" +
                            edge("a", "a", true, "", "") + edge("a", "g", false, "x &gt;= 1", "") +
                            "</template><system>system P;</system></nta>";
    const auto answers = [&xml]() {
        VerificationOptions options = games_testing::defaultOptions();
        options.smc.alpha = 0.2;
        options.smc.epsilon = 0.2;
        Game session(xml, options);
        std::vector<std::string> out;
        for (const char* query : {"Pr[<=2](<> P.G)", "strategy S = control: A[] true", "Pr[<=2](<> P.G) under S",
                                  "simulate [<=2; 3] {x} : 1 : P.G"})
        {
            const Game::Outcome outcome = session.check(query);
            out.push_back(std::string(query) + ": " + std::to_string(outcome.status) + ", " +
                          std::to_string(outcome.job->successes) + "/" + std::to_string(outcome.job->runs));
        }
        return out;
    };
    const std::vector<std::string> first = answers();
    {
        Game other(xml, games_testing::defaultOptions());
        EXPECT_EQ(other.check("strategy R = control: A[] true").status, QUERY_SATISFIED);
        EXPECT_NE(other.check("Pr[<=5](<> P.G) under R").job, nullptr);
        EXPECT_NE(other.check("Pr[<=5](<> P.G)").job, nullptr);
    }
    EXPECT_EQ(answers(), first);
}

// Safety strategies that a controllable loop with a strict guard wins by Zeno plays: the loop
// taken ever faster keeps a play short of a bound that the environment (or an avoided window of
// another clock) waits behind. A run under S never lets time pass out of S's zones: it follows
// the loop while a move of S's keeps it inside and ends where none does, judged as it stands.
// So the runs meet nothing the search under S does not reach. Before, runs waited through the
// bound: once the loop's waits had shrunk below what the run tells apart, S offered neither a
// wait nor a move, and time passed as the model let it, into what S avoids.
TEST(StrategyRunEdges, GeneratedGamesWithAZenoLoopBesideTheSafeMoves)
{
    Tally tally[2];
    // Learning is left out: what it does beside such a loop is not asked here.
    checkGames(zenoLoopGames(), tally, /*learn=*/false);
    for (const Tally& t : tally) {
        EXPECT_GE(t.safety, 6);
        EXPECT_GE(t.regions, 30);
    }
}

} // namespace strategy_run_edges_test
