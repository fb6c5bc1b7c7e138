// Plain random runs (no strategy) stay within the invariants of their locations: every state
// a run visits, after each delay and after each transition, satisfies the invariants, judged
// by bounds the test reads off the model itself (not by the engine's own check), and no run
// ends in "Reached state with invalid invariant". The shapes that tempt a run past an
// invariant's end: a delay that ends a hair before an integer, where the clocks are put onto
// it, while another process still holds a delay drawn from the clocks before; clocks that
// creep towards an invariant's end in ever shorter steps; point guards at the end.

#include "simulation/run_loop.h"

#include "base/random_generator.h"
#include "games/generated_games_test_util.h"
#include "model/network/location.h"
#include "simulation/errors.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

/** An invariant `clock <= bound` of a location of a process, as written in the model. */
struct InvariantBound
{
    std::string process;
    std::string location;
    std::string clock;  ///< the clock's qualified name
    double bound = 0;
};

/** The invariants of a generated game, read off its XML: template Tp declares its clock x and
 * writes an invariant `x &lt;= b` right after a location's name. */
std::vector<InvariantBound> boundsOfGame(const std::string& xml)
{
    std::vector<InvariantBound> out;
    static const std::regex templ(R"(<template><name>(T\d+)</name>(.*?)</template>)");
    static const std::regex location(
        R"(<location id="[^"]*"><name>([^<]*)</name><label kind="invariant">x &lt;= (\d+)</label>)");
    for (std::sregex_iterator t(xml.begin(), xml.end(), templ), end; t != end; ++t) {
        const std::string process = (*t)[1];
        const std::string body = (*t)[2];
        for (std::sregex_iterator l(body.begin(), body.end(), location); l != end; ++l)
            out.push_back({process, (*l)[1], process + ".x", std::stod((*l)[2])});
    }
    return out;
}

/** A run observer that cuts the run at a time bound (as `Pr[<=bound]` and `simulate[<=bound]`
 * do) and judges every state the run visits against the invariant bounds: a clock may stand
 * above its bound only by the rounding of a sum of delays (1e-12 relative), far less than the
 * engine's own tolerance (1e-9) or the distance within which it puts clocks onto integers
 * (2e-9). The first state that breaks one is written to `violation`. */
struct InvariantJudge
{
    struct Resolved
    {
        size_t process;
        std::string location;
        size_t clock;
        double bound;
        std::string text;
    };
    std::vector<Resolved> bounds;
    double timeBound = 40;
    std::string violation;
    size_t visited = 0;

    InvariantJudge(const System& system, const std::vector<InvariantBound>& invariants)
    {
        for (const InvariantBound& b : invariants) {
            size_t process = 0;
            while (process < system.processCount() && system.processAt(process)->name != b.process)
                ++process;
            EXPECT_LT(process, system.processCount()) << b.process;
            bounds.push_back({process, b.location, sim_testing::clockOf(system, b.clock), b.bound,
                              b.process + "." + b.location + ": " + b.clock + " <= " + std::to_string(b.bound)});
        }
    }

    void judge(const ConcreteState& s, const char* when)
    {
        ++visited;
        if (!violation.empty())
            return;
        for (const Resolved& b : bounds) {
            const Location* at = s.getLocation(b.process);
            if (at == nullptr || at->name != b.location)
                continue;
            const double value = s.clockValues()[b.clock];
            if (value > b.bound + 1e-12 * std::max(1.0, b.bound)) {
                char text[160];
                std::snprintf(text, sizeof text, "%s: the clock is %.17g at time %.17g %s", b.text.c_str(), value,
                              s.clockValues()[1], when);
                violation = text;
                return;
            }
        }
    }

    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>&, double d)
    {
        const double now = s.clockValues()[1];
        if (now + d > timeBound)
            return {false, timeBound - now};
        return {true, d};
    }
    bool afterDelay(const ConcreteState& s, int64_t, double)
    {
        judge(s, "after a delay");
        return true;
    }
    void onTransition(const ConcreteState&, Edge* const*) {}
    bool afterTransition(const ConcreteState& s, Edge* const*)
    {
        judge(s, "after a transition");
        return true;
    }
    void reset() {}
    void finish(const ConcreteState&) {}
};

/** What the runs of a model (or of many) came to. */
struct RunTally
{
    int runs = 0;
    int invalidInvariant = 0;  ///< runs that ended in "Reached state with invalid invariant"
    int otherErrors = 0;       ///< runs that ended in another error of the model's (Zeno, time-lock)
    int visitedOutside = 0;    ///< runs that visited a state outside an invariant (judged by the test)
    std::string first;         ///< the first fault seen
    std::map<std::string, int> otherKinds;  ///< the other errors by the first line of their message

    void add(const RunTally& t)
    {
        runs += t.runs;
        invalidInvariant += t.invalidInvariant;
        otherErrors += t.otherErrors;
        visitedOutside += t.visitedOutside;
        for (const auto& [kind, count] : t.otherKinds)
            otherKinds[kind] += count;
    }
    void print(const char* head, int faultyGames) const
    {
        std::printf("%s: %d runs, %d with an invalid invariant, %d visiting a state outside one (%d games), %d with "
                    "another error\n",
                    head, runs, invalidInvariant, visitedOutside, faultyGames, otherErrors);
        for (const auto& [kind, count] : otherKinds)
            std::printf("  %d x %s\n", count, kind.c_str());
    }
};

/** `runs` runs of the loaded model from the state `start` (its initial state when null) with
 * the random engine seeded by `seed`, each up to the time bound, judged by the bounds. */
void runAndJudge(sim_testing::RunModel& m, const std::vector<InvariantBound>& invariants, uint32_t seed, int runs,
                 double timeBound, RunTally& tally, const ConcreteState* start = nullptr)
{
    base::RandomGenerator::setSeed(seed);
    TraceGenerator generator(*m.system, m.params);
    InvariantJudge judge(*m.system, invariants);
    judge.timeBound = timeBound;
    for (int run = 0; run < runs; ++run) {
        ++tally.runs;
        judge.violation.clear();
        try {
            simulation::generateRun(generator, start != nullptr ? *start : *m.initial, judge);
        } catch (const ViolatedInvariantError& e) {
            ++tally.invalidInvariant;
            if (tally.first.empty())
                tally.first = std::string(e.what()) + " (run " + std::to_string(run) + ")";
        } catch (const std::exception& e) {
            ++tally.otherErrors;
            const std::string what = e.what();
            ++tally.otherKinds[what.substr(0, what.find('\n'))];
        }
        if (!judge.violation.empty()) {
            ++tally.visitedOutside;
            if (tally.first.empty())
                tally.first = judge.violation + " (run " + std::to_string(run) + ")";
        }
    }
}

// ---- the shape, by hand ------------------------------------------------------------------

// P walks A -> B at x = 1 (no reset) and back at once resetting x; A and B both end at x = 1.
// Q loops at y = 1 resetting y, under y <= 1. Clocks are the processes' own.
const char* const snapped_before_a_drawn_end = R"(
process P() {
    clock x;
    state A { x <= 1 }, B { x <= 1 };
    init A;
    trans A -> B { guard x >= 1; }, B -> A { assign x = 0; };
}
process Q() {
    clock y;
    state C { y <= 1 };
    init C;
    trans C -> C { guard y == 1; assign y = 0; };
}
system P, Q;
)";

// From x = 1 - 5e-9 and y = 1 - 3.5e-9 (set by hand), by hand:
// - P's delay is the point 5e-9 where A's invariant ends and A -> B opens; Q's the point
//   3.5e-9 where its loop opens. Q wins: 3.5e-9 passes, which takes x to 1 - 1.5e-9, within
//   2e-9 of 1, so x is put onto 1 (y onto 1 as well); Q loops, y = 0.
// - At x = 1 no time can pass in A and A -> B is open: P moves now, at time 3.5e-9, into B
//   with x = 1 exactly, and back to A at once with x = 0; from there both move once a time
//   unit. Every state holds x <= 1 and y <= 1.
// The fault: P kept its delay drawn before x was put onto 1 (1.5e-9 left) and waited it out,
// to x = 1 + 1.5e-9 in A, past the end of A (and of B, which it then entered: "Reached state
// with invalid invariant", the excess being beyond the check's rounding tolerance of 1e-9).
TEST(InvariantRuns, ClocksPutOntoAnIntegerEndTheDelaysDrawnBefore)
{
    sim_testing::RunModel m(snapped_before_a_drawn_end);
    ASSERT_TRUE(m.ok());
    ConcreteState start(*m.initial);
    start.clockValues()[sim_testing::clockOf(*m.system, "P.x")] = 1 - 5e-9;
    start.clockValues()[sim_testing::clockOf(*m.system, "Q.y")] = 1 - 3.5e-9;
    const std::vector<InvariantBound> invariants{
        {"P", "A", "P.x", 1}, {"P", "B", "P.x", 1}, {"Q", "C", "Q.y", 1}};

    // P's first move, seen as it is taken.
    struct FirstMove : InvariantJudge
    {
        using InvariantJudge::InvariantJudge;
        double x = -1, time = -1;
        size_t clock = 0;
        void onTransition(const ConcreteState& s, Edge* const* t)
        {
            if (x < 0 && t[0]->source->name == "A") {
                x = s.clockValues()[clock];
                time = s.clockValues()[1];
            }
        }
    } judge(*m.system, invariants);
    judge.clock = sim_testing::clockOf(*m.system, "P.x");
    judge.timeBound = 5;
    base::RandomGenerator::setSeed(1);
    TraceGenerator generator(*m.system, m.params);
    EXPECT_NO_THROW(simulation::generateRun(generator, start, judge));
    EXPECT_EQ(judge.violation, "");
    EXPECT_EQ(judge.x, 1.0);
    EXPECT_NEAR(judge.time, 3.5e-9, 1e-15);  // y's start 1 - 3.5e-9 is a double near 1

    // And over many runs from there (the ties of the later moves drawn differently).
    RunTally tally;
    runAndJudge(m, invariants, 2, 50, 5, tally, &start);
    EXPECT_EQ(tally.invalidInvariant + tally.visitedOutside + tally.otherErrors, 0) << tally.first;
}

// Two processes, each under x <= 1 with a loop that any time opens (no guard, no update) and
// one at x == 1 that resets: every draw of a loop lies between now and the invariant's end, so
// the clocks creep towards 1 in ever shorter steps, meeting it a hair short again and again,
// until they stand on 1 (put onto it, or a few dozen halvings later, where the doubles near 1
// end) and the loop at x == 1 is drawn. By hand: every state holds x <= 1 and y <= 1, and every
// run goes on to the bound without an error (at x = 1 one of the two enabled loops resets x,
// so no run is a Zeno run).
const char* const creeping_to_the_end = R"(
process P() {
    clock x;
    state A { x <= 1 };
    init A;
    trans A -> A { }, A -> A { guard x == 1; assign x = 0; };
}
process Q() {
    clock y;
    state C { y <= 1 };
    init C;
    trans C -> C { }, C -> C { guard y == 1; assign y = 0; };
}
system P, Q;
)";

TEST(InvariantRuns, ClocksCreepingToTheEndOfTheirInvariantsStayWithin)
{
    sim_testing::RunModel m(creeping_to_the_end);
    ASSERT_TRUE(m.ok());
    RunTally tally;
    for (uint32_t seed : {1u, 2u})
        runAndJudge(m, {{"P", "A", "P.x", 1}, {"Q", "C", "Q.y", 1}}, seed, 100, 3, tally);
    EXPECT_EQ(tally.invalidInvariant, 0) << tally.first;
    EXPECT_EQ(tally.visitedOutside, 0) << tally.first;
    EXPECT_EQ(tally.otherErrors, 0);
}

// ---- generated games ---------------------------------------------------------------------

/** The runs of the games [first, first + games) of generateBoundaryGame from the generator's
 * seed, `runs` runs of bound 40 for each run seed. */
RunTally runGames(uint32_t generatorSeed, int first, int games, std::initializer_list<uint32_t> seeds, int runs,
                  int* faultyGames = nullptr)
{
    std::mt19937 rng(generatorSeed);
    RunTally total;
    for (int index = 0; index < first + games; ++index) {
        const generated_games::GeneratedGame game = generated_games::generateBoundaryGame(rng);
        if (index < first)
            continue;
        SCOPED_TRACE("generator seed " + std::to_string(generatorSeed) + ", game " + std::to_string(index) + ": " +
                     game.xml);
        sim_testing::RunModel m(game.xml);
        if (!m.ok())
            continue;
        const std::vector<InvariantBound> invariants = boundsOfGame(game.xml);
        RunTally tally;
        for (uint32_t seed : seeds)
            runAndJudge(m, invariants, seed, runs, 40, tally);
        EXPECT_EQ(tally.invalidInvariant, 0) << tally.first;
        EXPECT_EQ(tally.visitedOutside, 0) << tally.first;
        if (faultyGames != nullptr && tally.invalidInvariant + tally.visitedOutside > 0)
            ++*faultyGames;
        if (tally.otherErrors > 0)
            std::printf("generator seed %u, game %d: %d runs ended in another error\n", generatorSeed, index,
                        tally.otherErrors);
        total.add(tally);
    }
    return total;
}

// The game that showed it: generator seed 1000, game 174 (T0 and T1 under x <= 1 with loops that
// open at any time and at x == 1; their clocks creep to 1 together).
TEST(InvariantRuns, TheGameThatReachedAnInvalidInvariant)
{
    const RunTally tally = runGames(1000, 174, 1, {1, 2}, 40);
    EXPECT_EQ(tally.runs, 80);
}

// The property: 300 generated games, run seeds 1 and 2, 20 runs each.
TEST(InvariantRuns, RunsOfGeneratedGamesStayWithinTheirInvariants)
{
    int faulty = 0;
    const RunTally tally = runGames(95, 0, 300, {1, 2}, 20, &faulty);
    tally.print("generated games", faulty);
}

// The survey, run by hand (--gtest_also_run_disabled_tests): 5 x 300 games, 40 runs per seed.
TEST(InvariantRuns, DISABLED_Survey)
{
    for (uint32_t generatorSeed = 1000; generatorSeed < 1005; ++generatorSeed) {
        int faulty = 0;
        const RunTally tally = runGames(generatorSeed, 0, 300, {1, 2}, 40, &faulty);
        tally.print(("generator seed " + std::to_string(generatorSeed)).c_str(), faulty);
    }
}

}  // namespace
