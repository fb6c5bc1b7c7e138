// Small timed games solved end to end through the game search (harness in
// games/test_harness.h): every game answers the same verdict under every
// search priority 0-4, statespace consumption 0 and 1, and again on a second
// run over the reused state set. The verdicts of the hand-written games are
// derived in the comments; a family of generated one-clock games is checked
// against an enumeration of integer time points. Further invariants of the
// loop: a reused graph explored completely stores nothing new, later queries
// over a kept state set answer as on a new one, forced exploration answers the
// same, and the progress stages tick once per key without changing the work.

#include "games/test_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kolu::harness::GameSetup;
using kolu::harness::GameOptions;
using kolu::harness::Objective;

struct GameCase
{
    std::string name;
    std::string model;
    std::string goal;   ///< reachability: the goal predicate
    std::string avoid;  ///< both objectives: the avoid predicate (may be empty for reachability)
    Objective objective;
    bool expected;      ///< reachability: initial state winning; safety: not losing
};

std::string label(const GameOptions& o)
{
    std::ostringstream out;
    out << "priority " << o.priority << ", consumption " << o.consumption << ", orders "
        << int(o.forwardOrder) << "/" << int(o.backwardOrder) << (o.forceExploreAll ? ", explore all" : "");
    return out.str();
}

/** Runs the game under every priority and consumption, each on a fresh state set and then a
 * second time on the reused one (with the next priority and depth-first orders), and expects
 * the verdict each time. minimalGraph chooses the state set's zone storage. */
void expectVerdictEverywhere(const GameCase& c, bool minimalGraph = true)
{
    SCOPED_TRACE(c.name);
    GameSetup game(c.model, c.goal, c.avoid);
    for (int consumption : {0, 1})
        for (int priority = 0; priority <= 4; ++priority) {
            GameOptions options;
            options.objective = c.objective;
            options.priority = priority;
            options.consumption = consumption;
            auto solver = game.solver(minimalGraph);
            EXPECT_EQ(solver->run(options), c.expected) << label(options);
            EXPECT_GT(solver->getStateSet().getSize(), 0) << label(options);
            options.priority = (priority + 1) % 5;
            options.forwardOrder = 1;
            options.backwardOrder = 1;
            EXPECT_EQ(solver->run(options), c.expected) << "reused, " << label(options);
        }
}

/** With everything explored, a second run over the reused state set finds the stored graph
 * complete: it stores no further state and answers the same. */
void expectReusedGraphComplete(const GameCase& c)
{
    SCOPED_TRACE(c.name);
    GameSetup game(c.model, c.goal, c.avoid);
    for (int consumption : {0, 1}) {
        GameOptions options;
        options.objective = c.objective;
        options.consumption = consumption;
        options.forceExploreAll = true;
        auto solver = game.solver();
        EXPECT_EQ(solver->run(options), c.expected) << label(options);
        const int32_t size = solver->getStateSet().getSize();
        for (int priority = 0; priority <= 4; ++priority) {
            options.priority = priority;
            EXPECT_EQ(solver->run(options), c.expected) << "reused, " << label(options);
            EXPECT_EQ(solver->getStateSet().getSize(), size) << "reused, " << label(options);
        }
    }
}

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---------------------------------------------------------------- deadline

// The controller must reach Goal (guard x >= A) before the environment's edge to Bad
// (guard x >= C) opens; the invariant x <= 10 ends the waiting.
const char* const deadline = R"(
clock x;
process P() {
  state L { x <= 10 }, Goal, Bad;
  init L;
  trans L -> Goal { guard x >= @A; }, L -u-> Bad { guard x >= @C; };
}
system P;
)";

// The same with the environment's edge declared first: the order of the edges must not matter.
const char* const deadlineSwapped = R"(
clock x;
process P() {
  state L { x <= 10 }, Goal, Bad;
  init L;
  trans L -u-> Bad { guard x >= @C; }, L -> Goal { guard x >= @A; };
}
system P;
)";

GameCase deadlineCase(int a, int c, bool expected, bool swapped = false)
{
    std::string model =
        replace(replace(swapped ? deadlineSwapped : deadline, "@A", std::to_string(a)), "@C", std::to_string(c));
    return {std::string(swapped ? "swapped " : "") + "deadline A=" + std::to_string(a) + " C=" + std::to_string(c),
            model, "P.Goal", "P.Bad", Objective::reachability, expected};
}

TEST(GameHarness, ControllerActsBeforeTheEnvironmentsDeadline)
{
    const std::vector<GameCase> cases = {
        // Controller's window opens at 2, the environment's at 5: take the goal edge at 2.
        deadlineCase(2, 5, true),
        // Opens at 0, environment at 10 (the last instant): goal at once.
        deadlineCase(0, 10, true),
        // The environment's window opens first (2 < 5): it leaves for Bad at 2.
        deadlineCase(5, 2, false),
        // Both at 3: at that instant the environment may move first, and before it the
        // controller cannot; losing.
        deadlineCase(3, 3, false),
        // The environment's guard x >= 11 never holds under x <= 10: the goal at 4 wins.
        deadlineCase(4, 11, true),
        // Neither window opens before the invariant ends time: no move at x = 10, not winning.
        deadlineCase(11, 12, false),
        // The three decisive ones with the edges declared the other way round.
        deadlineCase(2, 5, true, true),
        deadlineCase(5, 2, false, true),
        deadlineCase(3, 3, false, true),
    };
    for (const GameCase& c : cases)
        expectVerdictEverywhere(c);
}

// ---------------------------------------------------------------- safety

// The environment starts a job (Idle -> Busy, forced at the latest when x reaches 4); the
// controller must finish it (Busy -> Idle, x >= 1) before the environment's crash edge opens
// (x >= E); Busy lasts at most 2.
const char* const breakable = R"(
clock x;
process P() {
  state Idle { x <= 4 }, Busy { x <= 2 }, Crash;
  init Idle;
  trans Idle -u-> Busy { guard x >= 1; assign x = 0; },
        Busy -> Idle { guard x >= 1; assign x = 0; },
        Busy -u-> Crash { guard x >= @E; };
}
system P;
)";

GameCase breakableCase(int e, bool expected)
{
    return {"crash E=" + std::to_string(e), replace(breakable, "@E", std::to_string(e)), "", "P.Crash",
            Objective::safety, expected};
}

TEST(GameHarness, SafetyGameTheEnvironmentCanBreak)
{
    const std::vector<GameCase> cases = {
        // Crash enabled from 0 in Busy: entered with x = 0, the environment crashes at once.
        breakableCase(0, false),
        // Crash from 1, the controller's exit also from 1: the environment moves first at 1.
        breakableCase(1, false),
        // Crash from 2: the controller leaves at 1 (< 2) every time; Idle is harmless.
        breakableCase(2, true),
        // Crash from 3: never enabled under Busy's invariant x <= 2.
        breakableCase(3, true),
    };
    for (const GameCase& c : cases)
        expectVerdictEverywhere(c);
}

// ---------------------------------------------------------------- waiting

TEST(GameHarness, GamesWonOnlyByWaiting)
{
    const std::vector<GameCase> cases = {
        // No controllable edge at all: the invariant x <= 3 forces the environment to take its
        // only edge (enabled from 2) at the latest at 3, into Goal.
        {"forced environment",
         "clock x;\nprocess P() { state L { x <= 3 }, Goal; init L;\n"
         "  trans L -u-> Goal { guard x >= 2; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
        // Without the invariant the environment may wait for ever: not winning.
        {"unforced environment",
         "clock x;\nprocess P() { state L, Goal; init L;\n"
         "  trans L -u-> Goal { guard x >= 2; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, false},
        // Invariant x <= 3, edge from 4: time stops at 3 with no move; not winning.
        {"time lock",
         "clock x;\nprocess P() { state L { x <= 3 }, Goal; init L;\n"
         "  trans L -u-> Goal { guard x >= 4; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, false},
        // The early controllable edge (x <= 2) leads into a trap; waiting until 5 wins.
        {"wait past the trap",
         "clock x;\nprocess P() { state L, Goal, Trap; init L;\n"
         "  trans L -> Trap { guard x <= 2; }, L -> Goal { guard x >= 5; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
        // The environment may push into the trap from 4, before the goal opens at 5.
        {"environment closes the wait",
         "clock x;\nprocess P() { state L, Goal, Trap; init L;\n"
         "  trans L -> Trap { guard x <= 2; }, L -> Goal { guard x >= 5; },\n"
         "        L -u-> Trap { guard x >= 4; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, false},
        // The environment's push opens at 6, after the goal at 5: waiting until 5 wins.
        {"environment too late",
         "clock x;\nprocess P() { state L, Goal, Trap; init L;\n"
         "  trans L -> Trap { guard x <= 2; }, L -> Goal { guard x >= 5; },\n"
         "        L -u-> Trap { guard x >= 6; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
    };
    for (const GameCase& c : cases)
        expectVerdictEverywhere(c);
}

// ---------------------------------------------------------------- urgent and committed

TEST(GameHarness, UrgentAndCommittedLocations)
{
    const std::vector<GameCase> cases = {
        // Urgent initial location: x stays 0, the goal edge needs x >= 1: stuck, not winning.
        {"urgent start, late guard",
         "clock x;\nprocess P() { state U, Goal; urgent U; init U;\n"
         "  trans U -> Goal { guard x >= 1; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, false},
        // The same without the guard: taken at once.
        {"urgent start, open guard",
         "clock x;\nprocess P() { state U, Goal; urgent U; init U;\n"
         "  trans U -> Goal { }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
        // S may be left at x in [2, 3] into the urgent U (x not reset); U's goal edge needs
        // x >= 3: leave S at exactly 3 and take it at once.
        {"urgent reached at 3",
         "clock x;\nprocess P() { state S { x <= 3 }, U, Goal; urgent U; init S;\n"
         "  trans S -> U { guard x >= 2; }, U -> Goal { guard x >= 3; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
        // The same with x >= 4 in U: x is at most 3 there and cannot grow: not winning.
        {"urgent reached too early",
         "clock x;\nprocess P() { state S { x <= 3 }, U, Goal; urgent U; init S;\n"
         "  trans S -> U { guard x >= 2; }, U -> Goal { guard x >= 4; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, false},
        // Committed C: the controller's goal edge and the environment's edge to Bad are enabled
        // at the same instant; the environment may move first: not winning.
        {"committed race",
         "clock x;\nprocess P() { state C, Goal, Bad; commit C; init C;\n"
         "  trans C -> Goal { }, C -u-> Bad { }; }\nsystem P;\n",
         "P.Goal", "P.Bad", Objective::reachability, false},
        // The environment is forced out of S (x <= 2) into the committed C, where the
        // controller moves on to Goal before any time passes.
        {"forced into committed",
         "clock x;\nprocess P() { state S { x <= 2 }, C, Goal; commit C; init S;\n"
         "  trans S -u-> C { guard x >= 1; }, C -> Goal { }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
        // Safety: in the committed C the environment may take its edge to Bad before the
        // controller's escape: losing.
        {"committed safety race",
         "clock x;\nprocess P() { state C, Safe, Bad; commit C; init C;\n"
         "  trans C -> Safe { }, C -u-> Bad { }; }\nsystem P;\n",
         "", "P.Bad", Objective::safety, false},
        // Safety: the committed C offers the environment nothing; the controller goes to Safe.
        {"committed safety escape",
         "clock x;\nprocess P() { state C, Safe, Bad; commit C; init C;\n"
         "  trans C -> Safe { }, Safe -u-> Safe { }; }\nsystem P;\n",
         "", "P.Bad", Objective::safety, true},
    };
    for (const GameCase& c : cases)
        expectVerdictEverywhere(c);
}

// ---------------------------------------------------------------- loops

// A self-loop that resets x (allowed for x in [1, 2], and x <= 2 in L) lets the controller
// wait in L as long as it likes; Goal opens at y >= 6. The environment's edge to Bad needs
// y >= 3 and x >= T.
const char* const selfLoop = R"(
clock x, y;
process P() {
  state L { x <= 2 }, Goal, Bad;
  init L;
  trans L -> L { guard x >= 1; assign x = 0; },
        L -> Goal { guard y >= 6; },
        L -u-> Bad { guard x >= @T && y >= 3; };
}
system P;
)";

TEST(GameHarness, WinningSetsGrowingThroughLoops)
{
    const std::vector<GameCase> cases = {
        // T = 2: the environment could only move at x = 2; the controller resets x at 1 each
        // time and takes Goal once y >= 6. The winning zone of L grows backward from y >= 6
        // through the self-loop one reset at a time.
        {"self-loop, environment at the boundary", replace(selfLoop, "@T", "2"), "P.Goal", "P.Bad",
         Objective::reachability, true},
        // T = 1: let y0 < 3 be the value of y at the last reset before y reaches 3 (x = 0
        // then). Goal needs y >= 6, i.e. x = 6 - y0 > 3, beyond the invariant x <= 2, so another
        // reset must come, at x >= 1 and (being after the last one before 3) at y >= 3: there
        // the environment's edge is enabled too and may go first. Not winning.
        {"self-loop, environment inside the window", replace(selfLoop, "@T", "1"), "P.Goal", "P.Bad",
         Objective::reachability, false},
        // Two locations taking turns (each left for the other at x in [1, 2], x reset); Goal
        // from B once y >= 7: the loop A -> B -> A is run until y is large enough.
        {"two-location loop",
         "clock x, y;\nprocess P() { state A { x <= 2 }, B { x <= 2 }, Goal; init A;\n"
         "  trans A -> B { guard x >= 1; assign x = 0; }, B -> A { guard x >= 1; assign x = 0; },\n"
         "        B -> Goal { guard y >= 7; }; }\nsystem P;\n",
         "P.Goal", "", Objective::reachability, true},
        // The same loop as a safety game: the environment may crash from A once y >= 5 and
        // x >= 1, and the controller cannot leave A before x = 1: losing.
        {"two-location loop, safety",
         "clock x, y;\nprocess P() { state A { x <= 2 }, B { x <= 2 }, Bad; init A;\n"
         "  trans A -> B { guard x >= 1; assign x = 0; }, B -> A { guard x >= 1; assign x = 0; },\n"
         "        A -u-> Bad { guard y >= 5 && x >= 1; }; }\nsystem P;\n",
         "", "P.Bad", Objective::safety, false},
        // The crash needs x >= 2 in A: the controller leaves A at 1 every time: safe.
        {"two-location loop, safe",
         "clock x, y;\nprocess P() { state A { x <= 2 }, B { x <= 2 }, Bad; init A;\n"
         "  trans A -> B { guard x >= 1; assign x = 0; }, B -> A { guard x >= 1; assign x = 0; },\n"
         "        A -u-> Bad { guard y >= 5 && x >= 2; }; }\nsystem P;\n",
         "", "P.Bad", Objective::safety, true},
    };
    for (const GameCase& c : cases)
        expectVerdictEverywhere(c);
}

TEST(GameHarness, ReusedCompleteGraphsStoreNothingNew)
{
    expectReusedGraphComplete({"self-loop", replace(selfLoop, "@T", "2"), "P.Goal", "P.Bad",
                               Objective::reachability, true});
    expectReusedGraphComplete({"self-loop lost", replace(selfLoop, "@T", "1"), "P.Goal", "P.Bad",
                               Objective::reachability, false});
    expectReusedGraphComplete(breakableCase(1, false));
    expectReusedGraphComplete(breakableCase(2, true));
}

TEST(GameHarness, LaterQueriesOverAKeptStateSet)
{
    // One graph, four queries; each answers the same whether it runs first on a new state set
    // or after the others on the kept one (the stored graph re-evaluated against the new
    // predicates, which name locations only, so the stored zones fit all four).
    const std::string model = R"(
clock x;
process P() {
  state L { x <= 10 }, G1, G2, Bad;
  init L;
  trans L -> G1 { guard x >= 2; }, L -> G2 { guard x >= 6; }, L -u-> Bad { guard x >= 5; };
}
system P;
)";
    struct Query
    {
        const char* goal;
        const char* avoid;
        Objective objective;
        bool expected;
    };
    const std::vector<Query> queries = {
        // G1 opens at 2, before the environment's edge to Bad at 5.
        {"P.G1", "P.Bad", Objective::reachability, true},
        // G2 opens at 6, after the environment's edge at 5.
        {"P.G2", "P.Bad", Objective::reachability, false},
        // Bad is avoided by leaving for G1 (a sink) at 2.
        {"", "P.Bad", Objective::safety, true},
        // Avoiding both G1 and Bad: G2 opens only after the environment's edge at 5.
        {"", "P.G1 || P.Bad", Objective::safety, false},
    };
    GameSetup game(model, "", "");
    for (bool reversed : {false, true})
        for (int consumption : {0, 1})
            for (int priority = 0; priority <= 4; ++priority) {
                auto solver = game.solver();
                for (size_t i = 0; i < queries.size(); ++i) {
                    const Query& q = queries[reversed ? queries.size() - 1 - i : i];
                    GameOptions options;
                    options.objective = q.objective;
                    options.priority = priority;
                    options.consumption = consumption;
                    solver->setPredicates(*q.goal ? game.model.predicate(q.goal) : nullptr,
                                          *q.avoid ? game.model.predicate(q.avoid) : nullptr);
                    EXPECT_EQ(solver->run(options), q.expected)
                        << "query " << q.goal << " / " << q.avoid << (reversed ? ", reversed, " : ", ")
                        << "after " << i << " others, " << label(options);
                }
            }
}

TEST(GameHarness, ZoneCopiesInTheStateSetGiveTheSameVerdicts)
{
    // The loop games again with zones stored as copies instead of minimal graphs.
    expectVerdictEverywhere({"copies, self-loop", replace(selfLoop, "@T", "2"), "P.Goal", "P.Bad",
                             Objective::reachability, true},
                            false);
    expectVerdictEverywhere({"copies, self-loop lost", replace(selfLoop, "@T", "1"), "P.Goal", "P.Bad",
                             Objective::reachability, false},
                            false);
}

// ---------------------------------------------------------------- generated games, brute force

/** A one-clock game: x is reset on every edge, every guard is a closed integer interval that
 * ends before the invariant of its source (so no move is enabled where time stops). */
struct RandomGame
{
    struct Edge
    {
        int source, target, low, high;
        bool controllable;
    };
    int locations = 0;        ///< L0 .. L(n-1); location n is the sink (Goal or Bad)
    std::vector<int> bound;   ///< invariant x <= bound, or -1 for none
    std::vector<Edge> edges;

    /** The largest clock value worth looking at in location l. */
    int horizon(int l) const { return bound[l] >= 0 ? bound[l] : 6; }
    bool enabled(const Edge& e, int k) const { return e.low <= k && k <= e.high; }

    std::string text(const char* sink) const
    {
        std::ostringstream out;
        out << "clock x;\nprocess P() {\n  state ";
        for (int l = 0; l < locations; ++l) {
            out << "L" << l;
            if (bound[l] >= 0)
                out << " { x <= " << bound[l] << " }";
            out << ", ";
        }
        out << sink << ";\n  init L0;\n";
        if (!edges.empty()) {
            out << "  trans ";
            for (size_t i = 0; i < edges.size(); ++i) {
                const Edge& e = edges[i];
                out << (i ? ",\n        " : "") << "L" << e.source << (e.controllable ? " -> " : " -u-> ");
                if (e.target == locations)
                    out << sink;
                else
                    out << "L" << e.target;
                out << " { guard x >= " << e.low << " && x <= " << e.high << "; assign x = 0; }";
            }
            out << ";\n";
        }
        out << "}\nsystem P;\n";
        return out.str();
    }
};

/** controllablePercent: the share of controllable edges. */
RandomGame randomGame(std::mt19937& random, uint32_t controllablePercent)
{
    RandomGame g;
    g.locations = 2 + static_cast<int>(random() % 3);
    for (int l = 0; l < g.locations; ++l)
        g.bound.push_back(random() % 3 == 0 ? -1 : 2 + static_cast<int>(random() % 3));
    const int edgeCount = g.locations + 1 + static_cast<int>(random() % (g.locations + 2));
    for (int i = 0; i < edgeCount; ++i) {
        RandomGame::Edge e;
        e.source = static_cast<int>(random() % g.locations);
        e.target = static_cast<int>(random() % (g.locations + 1));
        const int last = g.bound[e.source] >= 0 ? g.bound[e.source] - 1 : 5;  // before the bound
        e.low = static_cast<int>(random() % (last + 1));
        e.high = e.low + static_cast<int>(random() % (last - e.low + 1));
        e.controllable = random() % 100 < controllablePercent;
        g.edges.push_back(e);
    }
    return g;
}

/** Reachability by enumeration of integer clock values: a location entered with x = 0 is
 * winning when, trying k = 0, 1, ... up to its horizon, the controller meets an enabled edge
 * into a winning location before the environment meets an enabled edge into a non-winning one
 * (the environment moves first at equal k). Between integers nothing new is enabled (closed
 * integer guards), and acting at a later time only gives the environment more chances, so the
 * integer points decide. Least fixed point from {sink}. */
bool reachabilityOracle(const RandomGame& g)
{
    std::vector<bool> win(g.locations + 1, false);
    win[g.locations] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (int l = 0; l < g.locations; ++l) {
            if (win[l])
                continue;
            bool decided = false, result = false;
            for (int k = 0; k <= g.horizon(l) && !decided; ++k) {
                for (const auto& e : g.edges)
                    if (e.source == l && !e.controllable && g.enabled(e, k) && !win[e.target])
                        decided = true;  // the environment escapes: not winning
                if (decided)
                    break;
                for (const auto& e : g.edges)
                    if (e.source == l && e.controllable && g.enabled(e, k) && win[e.target])
                        decided = result = true;
            }
            if (result) {
                win[l] = true;
                changed = true;
            }
        }
    }
    return win[0];
}

/** Safety by the same enumeration: a location is losing when the environment meets an enabled
 * edge into a losing location before the controller meets one into a non-losing location.
 * Where time stops without a move, or time passes for ever, nothing is lost. Least fixed point
 * of the losing set from {sink}; the answer is "not losing". */
bool safetyOracle(const RandomGame& g)
{
    std::vector<bool> lose(g.locations + 1, false);
    lose[g.locations] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (int l = 0; l < g.locations; ++l) {
            if (lose[l])
                continue;
            bool decided = false, result = false;
            for (int k = 0; k <= g.horizon(l) && !decided; ++k) {
                for (const auto& e : g.edges)
                    if (e.source == l && !e.controllable && g.enabled(e, k) && lose[e.target])
                        decided = result = true;
                if (decided)
                    break;
                for (const auto& e : g.edges)
                    if (e.source == l && e.controllable && g.enabled(e, k) && !lose[e.target])
                        decided = true;
            }
            if (result) {
                lose[l] = true;
                changed = true;
            }
        }
    }
    return !lose[0];
}

/** Eight generated games per objective; both answers must occur for the comparison to mean
 * anything. */
void expectOracleVerdicts(Objective objective, uint32_t seed)
{
    std::mt19937 random(seed);
    int wins = 0, losses = 0;
    const bool reach = objective == Objective::reachability;
    for (int i = 0; i < 8; ++i) {
        // Shares chosen so that both answers come out often: reachability needs many
        // controllable edges to be won, safety few to be lost.
        const RandomGame g = randomGame(random, reach ? 80 : 30);
        const std::string text = g.text(reach ? "Goal" : "Bad");
        const bool expected = reach ? reachabilityOracle(g) : safetyOracle(g);
        const GameCase c{"generated game " + std::to_string(i) + "\n" + text, text, reach ? "P.Goal" : "",
                         reach ? "" : "P.Bad", objective, expected};
        expectVerdictEverywhere(c);
        expectReusedGraphComplete(c);
        (expected ? wins : losses)++;
    }
    EXPECT_GT(wins, 1);
    EXPECT_GT(losses, 1);
}

TEST(GameHarness, GeneratedReachabilityGamesAgreeWithIntegerEnumeration)
{
    expectOracleVerdicts(Objective::reachability, 20261213);
}

TEST(GameHarness, GeneratedSafetyGamesAgreeWithIntegerEnumeration)
{
    expectOracleVerdicts(Objective::safety, 42);
}

TEST(GameHarness, GeneratedGamesBothObjectivesOverOneStateSet)
{
    // Reaching the sink S, then (on the kept state set) avoiding it, and the other way round:
    // each answers its own enumeration.
    std::mt19937 random(5);
    int answers[2][2] = {};  // [objective][verdict]: both verdicts of both objectives must occur
    for (int i = 0; i < 6; ++i) {
        const RandomGame g = randomGame(random, 55);
        const std::string text = g.text("S");
        const bool reach = reachabilityOracle(g);
        const bool safe = safetyOracle(g);
        ++answers[0][reach];
        ++answers[1][safe];
        SCOPED_TRACE(text);
        GameSetup game(text, "", "");
        const auto sink = game.model.predicate("P.S");
        for (bool safetyFirst : {false, true})
            for (int consumption : {0, 1})
                for (int priority = 0; priority <= 4; ++priority) {
                    auto solver = game.solver();
                    GameOptions options;
                    options.priority = priority;
                    options.consumption = consumption;
                    for (int step = 0; step < 2; ++step) {
                        const bool safety = (step == 0) == safetyFirst;
                        options.objective = safety ? Objective::safety : Objective::reachability;
                        solver->setPredicates(safety ? nullptr : sink, safety ? sink : nullptr);
                        EXPECT_EQ(solver->run(options), safety ? safe : reach)
                            << (safety ? "safety" : "reachability") << ", step " << step << ", " << label(options);
                    }
                }
    }
    EXPECT_GT(answers[0][0], 0);
    EXPECT_GT(answers[0][1], 0);
    EXPECT_GT(answers[1][0], 0);
    EXPECT_GT(answers[1][1], 0);
}

// ---------------------------------------------------------------- the harness's own loop

TEST(GameHarness, ExploringEverythingGivesTheSameVerdictAndStopsNoEarlier)
{
    // The deadline game won at 2: with early termination the loop may stop once the initial
    // state is winning; forced exploration must still answer the same and do at least as
    // much backward work.
    const GameCase c = deadlineCase(2, 5, true);
    for (int consumption : {0, 1}) {
        GameOptions early;
        early.consumption = consumption;
        GameSetup game(c.model, c.goal, c.avoid);
        auto a = game.solver();
        EXPECT_TRUE(a->run(early));
        GameOptions all = early;
        all.forceExploreAll = true;
        auto b = game.solver();
        EXPECT_TRUE(b->run(all));
        EXPECT_FALSE(b->getCounters().earlyStop);
        EXPECT_GE(b->getCounters().backwardKeys, a->getCounters().backwardKeys);
        EXPECT_GE(b->getStateSet().getSize(), a->getStateSet().getSize());
    }
}

TEST(GameHarness, ProgressStagesTickOncePerKeyAndChangeNothing)
{
    // With the progress stages in the chain the job ticks at least once per key handed to
    // either entry (the backward stage also ticks per edge it evaluates, so that a costly
    // evaluation keeps reports coming), and the verdicts and the work are those of the
    // silent chain, which never ticks.
    for (const GameCase& c : {GameCase{"self-loop", replace(selfLoop, "@T", "2"), "P.Goal", "P.Bad",
                                       Objective::reachability, true},
                              breakableCase(1, false)}) {
        SCOPED_TRACE(c.name);
        GameSetup game(c.model, c.goal, c.avoid);
        GameOptions silent;
        silent.objective = c.objective;
        auto quiet = game.solver();
        EXPECT_EQ(quiet->run(silent), c.expected);
        EXPECT_EQ(quiet->getCounters().ticks, 0u);
        GameOptions ticking = silent;
        ticking.silent = false;
        auto loud = game.solver();
        EXPECT_EQ(loud->run(ticking), c.expected);
        const auto& counted = loud->getCounters();
        EXPECT_GE(counted.ticks, counted.forwardKeys + counted.backwardKeys);
        EXPECT_GT(counted.ticks, 0u);
        EXPECT_EQ(counted.forwardKeys, quiet->getCounters().forwardKeys);
        EXPECT_EQ(counted.backwardKeys, quiet->getCounters().backwardKeys);
        EXPECT_EQ(loud->getStateSet().getSize(), quiet->getStateSet().getSize());
    }
}

} // namespace
