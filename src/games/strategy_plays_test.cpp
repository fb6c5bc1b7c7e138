// A won strategy keeps its promise in the searches run under it. Over generated games of
// one to three processes (each with a clock of its own, invariants that stop time, guarded
// controllable and uncontrollable edges with and without resets), on one checker per game
// and store as a session would ask them, and under both strategy stores:
// - when "strategy S = control: A[] !(bad)" is won, no play S allows reaches bad:
//   "E<> (bad) under S" is false;
// - when "strategy R = control: A<> (goal)" is won, every play R allows reaches the goal
//   and some play does: "A<> (goal) under R" and "E<> (goal) under R" are true.
// Both hold by the meaning of a winning strategy, whatever the verdicts of the games are.
// Half the games have cycles: there a play under a reachability strategy that waited past its
// moves, or a search that took a cycle of the model for one the strategy plays, would go round
// for ever and never reach the goal.

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace strategy_plays_test {

using games_testing::Game;
using generated_games::GeneratedGame;
using generated_games::generate;
using generated_games::generateTimedMoves;

/** Asks every promise of the game on one checker with the store; wins counts the won
 * strategies (safety, reachability). */
void expectPromisesKept(const GeneratedGame& game, uint8_t store, const std::shared_ptr<base::DataAllocator>& pool,
                        int wins[2])
{
    VerificationOptions options = games_testing::defaultOptions();
    options.strategyStore = store;
    Game session(game.xml, options, pool);
    constexpr int32_t T = QUERY_SATISFIED;
    constexpr int32_t F = QUERY_UNSATISFIED;
    for (const std::string& bad : game.bad) {
        const auto safe = session.check("strategy S = control: A[] !(" + bad + ")");
        ASSERT_TRUE(safe.status == T || safe.status == F) << bad << ": " << session.lastError();
        if (safe.status == T) {
            ++wins[0];
            EXPECT_EQ(session.check("E<> (" + bad + ") under S").status, F) << "safety, bad " << bad;
        }
    }
    for (const std::string& goal : game.goal) {
        const auto reach = session.check("strategy R = control: A<> (" + goal + ")");
        ASSERT_TRUE(reach.status == T || reach.status == F) << goal << ": " << session.lastError();
        if (reach.status == T) {
            ++wins[1];
            EXPECT_EQ(session.check("A<> (" + goal + ") under R").status, T) << "reachability, goal " << goal;
            EXPECT_EQ(session.check("E<> (" + goal + ") under R").status, T) << "reachability, goal " << goal;
        }
    }
}

TEST(StrategyPlays, WonStrategiesKeepTheirPromiseUnderBothStores)
{
    std::mt19937 rng(57);
    // One allocator for every checker of the test: a new one maps a pool of tens of
    // megabytes, which costs more than a small game in the sanitizer build.
    const auto pool = std::make_shared<base::DataAllocator>();
    int wins[2][2] = {};  // [store][safety, reachability]
    constexpr int GAMES = 8;
    for (int index = 0; index < GAMES; ++index) {
        const GeneratedGame game = generate(rng);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("game " + std::to_string(index) + ", strategy store " + std::to_string(store) + ": " + game.xml);
            expectPromisesKept(game, store, pool, wins[store]);
        }
    }
    // Won strategies of both kinds must occur for the promises to be put to the test.
    for (const auto& store : wins) {
        EXPECT_GE(store[0], 10);
        EXPECT_GE(store[1], 5);
    }
}

// The promise over the shapes above, in sessions that ask the safety games (often lost) before
// the reachability games on the same graph. Before plays followed the parts of their strategy
// and the liveness search cut what waiting reaches as a whole, "A<> (goal) under R" answered F
// in 2 of these 16 games under both stores (goals "T0.L1 && T0.x == 2" and
// "(T0.L1 && T0.x > 0) || T1.L1"); over 300 games of this seed, in 32.
TEST(StrategyPlays, PlaysMoveInTimeForWindowAndPointGoalsUnderBothStores)
{
    std::mt19937 rng(64);
    const auto pool = std::make_shared<base::DataAllocator>();
    int wins[2][2] = {};  // [store][safety, reachability]
    constexpr int GAMES = 16;
    for (int index = 0; index < GAMES; ++index) {
        const GeneratedGame game = generateTimedMoves(rng);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("game " + std::to_string(index) + ", strategy store " + std::to_string(store) + ": " + game.xml);
            expectPromisesKept(game, store, pool, wins[store]);
        }
    }
    for (const auto& store : wins) {
        EXPECT_GE(store[0], 5);
        EXPECT_GE(store[1], 5);
    }
}

// A game asked after another on the same model reuses the graph the first one stored. The
// goal zones of its records must become waiting rules of the new strategy as those of new
// records do: without them a search under the strategy dropped every goal state. Here the
// first game is lost (P never leaves Wait, where time stops at x = 3), the second is won at
// once (Q moves to Done at x = 0), and its strategy must let a play reach Done.
TEST(StrategyPlays, AStrategyOnAReusedGraphWaitsInItsGoalZones)
{
    const std::string xml =
        "<nta><template><name>P</name><declaration>clock x;</declaration>"
        "<location id=\"w\"><name>Wait</name><label kind=\"invariant\">x &lt;= 3</label></location>"
        "<location id=\"n\"><name>Never</name></location><init ref=\"w\"/></template>"
        "<template><name>Q</name><declaration>clock x;</declaration>"
        "<location id=\"i\"><name>Idle</name></location><location id=\"d\"><name>Done</name></location>"
        "<init ref=\"i\"/>"
        "<transition controllable=\"false\"><source ref=\"i\"/><target ref=\"i\"/>"
        "<label kind=\"guard\">x &gt;= 3</label></transition>"
        "<transition><source ref=\"i\"/><target ref=\"d\"/><label kind=\"guard\">x &gt;= 0</label></transition>"
        "</template>"
        "<template><name>R</name><declaration>clock x;</declaration>"
        "<location id=\"l\"><name>Loop</name></location><init ref=\"l\"/>"
        "<transition controllable=\"false\"><source ref=\"l\"/><target ref=\"l\"/>"
        "<label kind=\"guard\">x &gt;= 2</label><label kind=\"assignment\">x = 0</label></transition>"
        "</template><system>system P, Q, R;</system></nta>";
    for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE("strategy store " + std::to_string(store));
        VerificationOptions options = games_testing::defaultOptions();
        options.strategyStore = store;
        Game session(xml, options);
        EXPECT_EQ(session.check("strategy S = control: A<> P.Never").status, QUERY_UNSATISFIED);
        ASSERT_EQ(session.check("strategy S = control: A<> Q.Done").status, QUERY_SATISFIED);
        EXPECT_EQ(session.check("E<> Q.Done under S").status, QUERY_SATISFIED);
        EXPECT_EQ(session.check("A<> Q.Done under S").status, QUERY_SATISFIED);
    }
}

// A search under a strategy widens its zones by the clock constraints of the strategy's rules
// as well as by the model's. T0 may move from L0 to L1 (keeping its clock) at any time and
// reset its clock in L0 from x > 1 on; the environment moves T0 back from L1 only, and moves
// T1 to L1, whose controllable edge back resets T1.x (guard x > 1, the only constant T1.x is
// compared with in the model). The game "control: A<> (T0.L1 && T0.x >= 3 && T0.x <= 5)" is
// won by hand: nothing but the controller's own move brings T0 to L1, and nothing the
// environment does touches T0.x in L0, so waiting in L0 until T0.x = 3 and moving to L1
// meets the goal at once. Every play the strategy allows reaches the goal, so
// "A<> goal under R" and "E<> goal under R" are true.
// The strategy's rules compare the two clocks: in (T0.L0, T1.L1) it resets T0 where
// 1 < T0.x and T1.x < T0.x, and waits where T0.x <= T1.x, so after the reset a play waits
// with T0.x <= T1.x until T0.x = 3 and moves. Widened by T1.x's model bound 1, the zone after
// the reset (T0.x = 0, T1.x > 1) lost its difference of clocks: it held T1.x < T0.x with
// T0.x > 1, where the rule resets T0 again, and the liveness search took that cycle, which
// no play makes: "A<> goal under R" answered F under both stores.
TEST(StrategyPlays, ASearchUnderAStrategyKeepsTheDifferencesOfClocksItsRulesCompare)
{
    const std::string xml =
        "<nta><template><name>T0</name><declaration>clock x;</declaration>"
        "<location id=\"a0\"><name>L0</name></location><location id=\"a1\"><name>L1</name></location>"
        "<init ref=\"a0\"/>"
        "<transition><source ref=\"a0\"/><target ref=\"a1\"/></transition>"
        "<transition><source ref=\"a0\"/><target ref=\"a0\"/><label kind=\"guard\">x &gt; 1</label>"
        "<label kind=\"assignment\">x = 0</label></transition>"
        "<transition controllable=\"false\"><source ref=\"a1\"/><target ref=\"a0\"/>"
        "<label kind=\"guard\">x &gt;= 2</label><label kind=\"assignment\">x = 0</label></transition>"
        "</template>"
        "<template><name>T1</name><declaration>clock x;</declaration>"
        "<location id=\"b0\"><name>L0</name></location><location id=\"b1\"><name>L1</name></location>"
        "<init ref=\"b0\"/>"
        "<transition controllable=\"false\"><source ref=\"b0\"/><target ref=\"b1\"/></transition>"
        "<transition><source ref=\"b1\"/><target ref=\"b0\"/><label kind=\"guard\">x &gt; 1</label>"
        "<label kind=\"assignment\">x = 0</label></transition>"
        "</template><system>system T0, T1;</system></nta>";
    const std::string goal = "T0.L1 && T0.x >= 3 && T0.x <= 5";
    for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE("strategy store " + std::to_string(store));
        VerificationOptions options = games_testing::defaultOptions();
        options.strategyStore = store;
        Game session(xml, options);
        ASSERT_EQ(session.check("strategy R = control: A<> (" + goal + ")").status, QUERY_SATISFIED);
        EXPECT_EQ(session.check("A<> (" + goal + ") under R").status, QUERY_SATISFIED);
        EXPECT_EQ(session.check("E<> (" + goal + ") under R").status, QUERY_SATISFIED);
        // Before its goal a play leaves T0.L0 at T0.x = 3 at the latest (its move is first met
        // there); after it, the play is free: the environment may take T0 back to L0 at once
        // (T0.x >= 3 >= 2, resetting T0.x), and nothing stops time there.
        EXPECT_EQ(session.check("E<> T0.L0 && T0.x > 3 under R").status, QUERY_SATISFIED);
    }
}

// Random runs under the won strategies of the timed-move games (every location given exit
// rate 1, which the games do not read): every run under a won reachability strategy meets its
// goal (within 200, far more than the games need), and no run under a won safety strategy
// reaches the avoided state.
// - Before a strategy's moves were kept inside their windows, a draw between two windows made
//   the first candidate move where its guard was false: in game 8 of this seed,
//   "T0.L0 -> T0.L2" (guard x == 1) was made at x = 2.24, and about one run in ten then reached
//   "T0.L2 && T0.x > 2".
// - Over twelve other seeds, before the runs met a point of a clock, goals such as
//   "T0.L1 && T0.x == 1" and "T0.L1 && T0.x >= 1 && T0.x <= 1" were met by no run at all.
// Some of these games are won only by a controllable self-loop at a point that keeps time
// from passing (the game's winning states do not ask that time diverge); the runs of such a
// safety strategy end there, the time-lock the strategy causes, and are judged as they stand
// like the others: none answers "Probably Zeno behavior".
TEST(StrategyPlays, RunsUnderWonStrategiesKeepTheirPromise)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(306);
    const auto pool = std::make_shared<base::DataAllocator>();
    int judged = 0;
    int reached = 0;
    for (int index = 0; index < 9; ++index) {
        GeneratedGame game = generateTimedMoves(rng);
        generated_games::addExitRates(game.xml);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("game " + std::to_string(index) + ", strategy store " + std::to_string(store) + ": " + game.xml);
            VerificationOptions options = games_testing::defaultOptions();
            options.strategyStore = store;
            Game session(game.xml, options, pool);
            for (const std::string& goal : game.goal) {
                if (session.check("strategy R = control: A<> (" + goal + ")").status != QUERY_SATISFIED)
                    continue;
                const auto runs = session.check("Pr[<=200](<> (" + goal + ")) under R");
                ASSERT_NE(runs.job, nullptr);
                ++reached;
                EXPECT_EQ(runs.status, QUERY_SATISFIED) << goal << ": " << session.lastError();
                EXPECT_EQ(runs.job->successes, runs.job->runs) << goal;
            }
            for (const std::string& bad : game.bad) {
                if (session.check("strategy S = control: A[] !(" + bad + ")").status != QUERY_SATISFIED)
                    continue;
                const auto runs = session.check("Pr[<=50](<> (" + bad + ")) under S");
                ASSERT_NE(runs.job, nullptr);
                ++judged;
                EXPECT_EQ(session.lastError().find("Zeno"), std::string::npos) << bad << ": " << session.lastError();
                EXPECT_EQ(runs.status, QUERY_SATISFIED) << bad << ": " << session.lastError();
                EXPECT_EQ(runs.job->successes, 0u) << bad;
            }
        }
    }
    EXPECT_GE(judged, 10);
    EXPECT_GE(reached, 10);
}

// After a play under a reachability strategy met its goal it is free: the controller's and the
// environment's edges and time go on as the model lets them, in the searches as in the runs.
// So every location that runs under R visit within the bound is one the search under R reaches
// with T0's clock at most, or at least, a bound c that the runs met there: the search's inf of
// the clock in the location is no more, and its sup no less, than what the runs show. The
// games are those of the timed moves: environment loops that reset the clock
// (a goal the environment can leave, and come back to at other clock values), controllable
// moves after the goal (a goal location with edges out), and, with an invariant added to L1,
// invariants that end after the goal.
TEST(StrategyPlays, SearchesUnderAStrategyGoOnPastTheGoalAsTheRunsDo)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(711);
    const auto pool = std::make_shared<base::DataAllocator>();
    int judged = 0;
    for (int index = 0; index < 8; ++index) {
        GeneratedGame game = generateTimedMoves(rng);
        generated_games::labelLocations(game.xml, [&](size_t at) {
            const bool bounded = index % 2 == 1 && game.xml.compare(at - 2, 2, "L1") == 0 &&
                                 game.xml.rfind("<template><name>T0", at) != std::string::npos &&
                                 game.xml.find("<template><name>T1") > at;
            return std::string(bounded ? "<label kind=\"invariant\">x &lt;= 4</label>"
                                       : "<label kind=\"exponentialrate\">1</label>");
        });
        const int locations = generated_games::countLocations(game.xml);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("game " + std::to_string(index) + ", strategy store " + std::to_string(store) + ": " + game.xml);
            VerificationOptions options = games_testing::defaultOptions();
            options.strategyStore = store;
            options.smc.alpha = 0.2;  // a few tens of runs per estimate: enough to meet a place
            options.smc.epsilon = 0.2;
            Game session(game.xml, options, pool);
            for (const std::string& goal : game.goal) {
                if (session.check("strategy R = control: A<> (" + goal + ")").status != QUERY_SATISFIED)
                    continue;
                for (int k = 0; k < locations; ++k) {
                    const std::string place = "T0.L" + std::to_string(k);
                    // The least and the largest bound of the clock the runs meet in the
                    // location: the search's inf is no more, its sup no less.
                    for (const char* side : {" && T0.x <= ", " && T0.x >= "}) {
                        const bool below = side[9] == '<';
                        for (int c = below ? 0 : 4; below ? c <= 3 : c >= 1; c += below ? 1 : -1) {
                            const std::string seen = place + side + std::to_string(c);
                            const auto runs = session.check("Pr[<=30](<> (" + seen + ")) under R");
                            ASSERT_NE(runs.job, nullptr);
                            if (runs.status == QUERY_ERROR || runs.job->successes == 0)
                                continue;  // not met by the runs (or a run the model itself stops)
                            ++judged;
                            EXPECT_EQ(session.check("E<> (" + seen + ") under R").status, QUERY_SATISFIED)
                                << "goal " << goal << ", runs met " << seen;
                            break;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(judged, 10);
}

} // namespace strategy_plays_test

namespace strategy_liveness_test {

using games_testing::Game;
using generated_games::Atom;
using generated_games::ClockGame;
using generated_games::Predicate;

/** The plays of a one-clock game, explored point by point: with integer constants, x = k/2
 * stands for the point k/2 (k even) or the open interval between two integers (k odd), and
 * the largest value 2M + 1 for every x past the largest constant M. A state is a location and
 * such a k; its successors are the delay to the next k (where the location's invariant allows
 * it; past M time passes for ever where no invariant stops it) and the edges enabled at k
 * (where the target's invariant holds after them). */
class PlayGraph
{
public:
    explicit PlayGraph(const ClockGame& game): game(game), top(2 * game.largest + 1) {}

    struct State
    {
        int location = 0;
        int half = 0;
        bool operator==(const State&) const = default;
    };

    std::vector<State> successors(State s) const
    {
        std::vector<State> out;
        const int bound = game.bound[static_cast<size_t>(s.location)];
        if (s.half < top) {
            if (bound < 0 || s.half + 1 <= 2 * bound)
                out.push_back({s.location, s.half + 1});
        } else if (bound < 0) {
            out.push_back(s);  // time passes for ever
        }
        for (const generated_games::ClockEdge& e : game.edges) {
            if (e.source != s.location || !e.enabled(s.half))
                continue;
            const int half = e.reset ? 0 : s.half;
            const int target = game.bound[static_cast<size_t>(e.target)];
            if (target < 0 || half <= 2 * target)
                out.push_back({e.target, half});
        }
        return out;
    }

    /** Every maximal play from s meets a state where holds is true: no play from s through
     * states where it is false ends (a deadlock or a time-lock) or goes round (a cycle, also
     * of zero time, or time passing for ever). */
    template<typename Holds>
    bool eventually(State s, Holds holds) const
    {
        std::vector<int> colour(static_cast<size_t>(count()), 0);  // 0 new, 1 on the path, 2 no, 3 yes
        return !escapes(s, holds, colour);
    }

    /** The states reachable from s. */
    std::vector<State> reachable(State s) const
    {
        std::vector<bool> seen(static_cast<size_t>(count()), false);
        std::vector<State> out{s}, stack{s};
        seen[static_cast<size_t>(index(s))] = true;
        while (!stack.empty()) {
            const State at = stack.back();
            stack.pop_back();
            for (const State& next : successors(at))
                if (!seen[static_cast<size_t>(index(next))]) {
                    seen[static_cast<size_t>(index(next))] = true;
                    out.push_back(next);
                    stack.push_back(next);
                }
        }
        return out;
    }

private:
    int count() const { return static_cast<int>(game.names.size()) * (top + 1); }
    int index(State s) const { return s.location * (top + 1) + s.half; }

    /** Some maximal play from s avoids holds (depth first, marking the path). */
    template<typename Holds>
    bool escapes(State s, Holds& holds, std::vector<int>& colour) const
    {
        if (holds(s))
            return false;
        const auto at = static_cast<size_t>(index(s));
        if (colour[at] == 1 || colour[at] == 3)
            return true;  // a cycle of states where holds is false, or a state known to escape
        if (colour[at] == 2)
            return false;
        colour[at] = 1;
        const std::vector<State> next = successors(s);
        bool escaped = next.empty();  // a play that ends here
        for (const State& n : next)
            if (!escaped && escapes(n, holds, colour))
                escaped = true;
        colour[at] = escaped ? 3 : 2;
        return escaped;
    }

    const ClockGame& game;
    const int top;
};

/** A predicate of one or two atoms over the locations from first on (G and after). */
Predicate randomPredicate(std::mt19937& rng, int first, int locations)
{
    const generated_games::Pick pick(rng);
    Predicate p;
    const int atoms = pick(1, 2);
    static const char* const ops[] = {"", ">", ">=", "<=", "=="};
    for (int i = 0; i < atoms; ++i)
        p.atoms.push_back({pick(first, locations - 1), ops[pick(0, 4)], pick(0, 3)});
    return p;
}

/** What the search under S and the plays S allows answer for one property. */
struct Judged
{
    std::string query;
    bool expected = false;
};

/** Asks liveness properties under "strategy S = control: A<> goal" of each game, where every
 * play under S walks a chain of locations before G (where no property holds) and enters G with
 * x = 0, and from there the plays S allows are the model's own (see generateAfterGoalChain and
 * generateAfterGoalWindow): "A<> q under S" is A<> q of the model from (G, 0), "E[] (chain ||
 * q) under S" is E[] of it from there, and "p --> q under S" asks A<> q of every p-state the
 * model reaches from (G, 0). The model's own plays are explored point by point (PlayGraph),
 * and the same properties without S are asked of the model from its initial state as a check
 * of the explorer. targets[i] are properties asked of game i besides three drawn ones; judged
 * and falseUnder count the properties asked under S and those whose answer is false. */
void expectLivenessAsThePlays(std::mt19937& rng, const std::vector<ClockGame>& games,
                              const std::vector<std::string>& goals, const std::vector<std::vector<Predicate>>& targetsOf,
                              int& judged, int& falseUnder)
{
    const auto pool = std::make_shared<base::DataAllocator>();
    for (size_t index = 0; index < games.size(); ++index) {
        const ClockGame& game = games[index];
        const std::string xml = game.xml();
        const PlayGraph plays(game);
        int goal = 0;
        while (game.names[static_cast<size_t>(goal)] != "G" && game.names[static_cast<size_t>(goal)] != "B")
            ++goal;
        const int locations = static_cast<int>(game.names.size());
        const std::string goalName = "P." + game.names[static_cast<size_t>(goal)];
        Predicate chain;
        for (int l = 0; l < goal; ++l)
            chain.atoms.push_back({l, "", 0});
        std::vector<Predicate> targets = index < targetsOf.size() ? targetsOf[index] : std::vector<Predicate>{};
        for (int i = 0; i < 3; ++i)
            targets.push_back(randomPredicate(rng, goal, locations));
        std::vector<Judged> under, free;
        const PlayGraph::State start{0, 0};
        const PlayGraph::State entry{goal, 0};
        for (const Predicate& q : targets) {
            const std::string text = q.text(game.names);
            auto holds = [&q](PlayGraph::State s) { return q.holds(s.location, s.half); };
            auto either = [&](PlayGraph::State s) { return chain.holds(s.location, s.half) || holds(s); };
            auto neither = [&](PlayGraph::State s) { return !either(s); };
            auto leadsTo = [&](PlayGraph::State from, const Predicate& p) {
                for (const PlayGraph::State& s : plays.reachable(from))
                    if (p.holds(s.location, s.half) && !plays.eventually(s, holds))
                        return false;
                return true;
            };
            const Predicate atGoal{{Atom{goal, "", 0}}};
            const Predicate trigger = randomPredicate(rng, goal, locations);
            under.push_back({"A<> " + text, plays.eventually(entry, holds)});
            under.push_back({"E[] (" + chain.text(game.names) + " || " + text + ")", !plays.eventually(entry, neither)});
            under.push_back({goalName + " --> " + text, leadsTo(entry, atGoal)});
            under.push_back({trigger.text(game.names) + " --> " + text, leadsTo(entry, trigger)});
            free.push_back({"A<> " + text, plays.eventually(start, holds)});
            free.push_back({"E[] (" + chain.text(game.names) + " || " + text + ")", !plays.eventually(start, neither)});
            free.push_back({trigger.text(game.names) + " --> " + text, leadsTo(start, trigger)});
        }
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("game " + std::to_string(index) + ", strategy store " + std::to_string(store) + ", goal " +
                         goals[index] + ": " + xml);
            VerificationOptions options = games_testing::defaultOptions();
            options.strategyStore = store;
            Game session(xml, options, pool);
            if (store == 0) {
                for (const Judged& j : free)
                    EXPECT_EQ(session.check(j.query).status, j.expected ? QUERY_SATISFIED : QUERY_UNSATISFIED)
                        << "the model's own plays: " << j.query;
            }
            ASSERT_EQ(session.check("strategy S = control: A<> " + goals[index]).status, QUERY_SATISFIED)
                << session.lastError();
            for (const Judged& j : under) {
                ++judged;
                falseUnder += j.expected ? 0 : 1;
                EXPECT_EQ(session.check(j.query + " under S").status, j.expected ? QUERY_SATISFIED : QUERY_UNSATISFIED)
                    << j.query << " under S";
            }
        }
    }
}

// Liveness under a reachability strategy after its goal, on the generated games of one clock
// whose goal is a location (generateAfterGoalChain): every play under a won "control: A<> P.G"
// enters G with x = 0 and is free from there. The first game is the fixed case: A (x <= 2)
// -> B from x >= 1 resetting x, B (x <= 1) -> C from x >= 1: "A<> P.C under S" and
// "P.B --> P.C under S" are true (from B at x = 0 the invariant forces the move at x = 1).
// A deadlock detector that took the goal's part of a bound state for a stop of the play
// answered both false.
TEST(StrategyPlays, LivenessUnderAStrategyGoesOnPastTheGoalAsThePlaysDo)
{
    std::mt19937 rng(77);
    std::vector<ClockGame> games;
    std::vector<std::string> goals;
    {
        ClockGame fixed;
        fixed.names = {"A", "B", "C"};
        fixed.bound = {2, 1, -1};
        fixed.edges = {{0, 1, true, 1, false, -1, true}, {1, 2, true, 1, false, -1, false}};
        fixed.largest = 3;
        games.push_back(fixed);
        goals.push_back("P.B");
    }
    for (int i = 0; i < 14; ++i) {
        games.push_back(generated_games::generateAfterGoalChain(rng));
        goals.push_back("P.G");
    }
    int judgedUnder = 0;
    int falseUnder = 0;
    expectLivenessAsThePlays(rng, games, goals, {{Predicate{{Atom{2, "", 0}}}}}, judgedUnder, falseUnder);
    // Both answers must occur for the properties to be put to the test.
    EXPECT_GE(falseUnder, 20);
    EXPECT_GE(judgedUnder - falseUnder, 20);
}

// The same properties where the goal is a window of G's clock (generateAfterGoalWindow): with
// a lower bound the play waits in G, bound by the strategy, until the goal frees it on the
// way; with an upper bound it is free on entering G and time goes on past the goal's end,
// where the strategy's own rules of G end too. In both the plays S allows from (G, 0) are the
// model's.
// The first game is fixed: A (x <= 1) -> G from x >= 1 resetting x, and a controllable loop on
// G from x >= 1 that keeps x, which the strategy never takes (it makes no move in its goal).
// After the goal the play is free and may take the loop for ever at any x in [1, 2] (no time
// passes), so "E[] (P.A || (P.G && x <= 2)) under S" is true and "A<> (P.G && x > 2) under S"
// false: the cycle is one of the model's controllable edges that only a free play makes.
TEST(StrategyPlays, LivenessUnderAStrategyGoesOnPastAGoalWindowAsThePlaysDo)
{
    std::mt19937 rng(78);
    std::vector<ClockGame> games;
    std::vector<std::string> goals;
    {
        ClockGame fixed;
        fixed.names = {"A", "G"};
        fixed.bound = {1, -1};
        fixed.edges = {{0, 1, true, 1, false, -1, true}, {1, 1, true, 1, false, -1, false}};
        fixed.largest = 3;
        games.push_back(fixed);
        goals.push_back("P.G");
    }
    for (int i = 0; i < 16; ++i) {
        const generated_games::WindowGoalGame drawn = generated_games::generateAfterGoalWindow(rng);
        games.push_back(drawn.game);
        goals.push_back(drawn.goal());
    }
    int judgedUnder = 0;
    int falseUnder = 0;
    expectLivenessAsThePlays(rng, games, goals, {{Predicate{{Atom{1, "<=", 2}}}, Predicate{{Atom{1, ">", 2}}}}},
                             judgedUnder, falseUnder);
    EXPECT_GE(falseUnder, 20);
    EXPECT_GE(judgedUnder - falseUnder, 20);
}

} // namespace strategy_liveness_test
