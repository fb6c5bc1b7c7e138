// A game verdict does not depend on the queries asked before it on the same checker (the
// game graph is kept between them) nor on the options that may not change a verdict. Over
// generated small games (one or two clocks, constants up to 3, strict and non-strict
// guards, optional invariants, resets, one or two processes, controllable and uncontrollable
// edges), every ordered pair of a set of game queries is asked on one checker, and each
// verdict is compared with the one a new checker with default options gives.

#include "games/checker_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace game_history_test {

using games_testing::Game;

struct GeneratedGame
{
    std::string xml;
    std::vector<std::string> queries;
};

/** A random game of one or two processes over the global clocks, with the queries asked of
 * it: reachability, until, safety and weak until, alone and cooperatively. */
GeneratedGame generate(std::mt19937& rng)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<std::string> clocks = pick(0, 2) == 0 ? std::vector<std::string>{"x", "y"}
                                                            : std::vector<std::string>{"x"};
    const int processes = pick(0, 3) == 0 ? 2 : 1;
    const char* ops[] = {"&lt;", "&lt;=", "&gt;", "&gt;=", "=="};
    std::ostringstream xml;
    xml << "<nta><declaration>clock " << clocks[0] << (clocks.size() > 1 ? ", y" : "") << ";</declaration>";
    std::vector<int> locationCount;
    for (int p = 0; p < processes; ++p) {
        const int n = p == 0 ? pick(2, 4) : 2;
        locationCount.push_back(n);
        xml << "<template><name>T" << p << "</name>";
        for (int l = 0; l < n; ++l) {
            xml << "<location id=\"p" << p << "l" << l << "\"><name>L" << l << "</name>";
            if (pick(0, 9) < 3)
                xml << "<label kind=\"invariant\">" << clocks[pick(0, int(clocks.size()) - 1)] << " &lt;= "
                    << pick(0, 3) << "</label>";
            xml << "</location>";
        }
        xml << "<init ref=\"p" << p << "l0\"/>";
        const int edges = p == 0 ? pick(2, 6) : pick(1, 2);
        for (int e = 0; e < edges; ++e) {
            xml << "<transition" << (pick(0, 1) == 0 ? " controllable=\"false\"" : "") << "><source ref=\"p" << p
                << "l" << pick(0, n - 1) << "\"/><target ref=\"p" << p << "l" << pick(0, n - 1) << "\"/>";
            if (pick(0, 9) < 6)
                xml << "<label kind=\"guard\">" << clocks[pick(0, int(clocks.size()) - 1)] << " " << ops[pick(0, 4)]
                    << " " << pick(0, 3) << "</label>";
            if (pick(0, 9) < 3)
                xml << "<label kind=\"assignment\">" << clocks[pick(0, int(clocks.size()) - 1)] << " = 0</label>";
            xml << "</transition>";
        }
        xml << "</template>";
    }
    xml << "<system>system T0" << (processes > 1 ? ", T1" : "") << ";</system></nta>";

    GeneratedGame game{xml.str(), {}};
    const int n = locationCount[0];
    auto at = [](int l) { return "T0.L" + std::to_string(l); };
    const int goal = pick(1, n - 1);
    const int other = (goal + 1) % n;
    game.queries = {
        "control: A<> " + at(goal),
        "E<> control: A<> " + at(goal),
        "control: A[] !(" + at(goal) + ")",
        "E<> control: A[] !(" + at(goal) + ")",
        "control: A[ !(" + at(other) + ") U " + at(goal) + " ]",
        "E<> control: A[ !(" + at(other) + ") W " + at(goal) + " ]",
    };
    if (processes > 1) {
        game.queries.push_back("control: A[] !(T1.L1)");
        game.queries.push_back("E<> control: A[] !(T1.L1)");
    }
    return game;
}

/** An order of 0..n-1 in which every ordered pair (i, j), i == j too, appears as neighbours. */
std::vector<int> everyPairOrder(int n)
{
    std::vector<int> next(n, 0);
    std::vector<int> stack = {0}, circuit;
    while (!stack.empty()) {
        const int v = stack.back();
        if (next[v] < n) {
            stack.push_back(next[v]++);
        } else {
            circuit.push_back(v);
            stack.pop_back();
        }
    }
    return {circuit.rbegin(), circuit.rend()};
}

struct Setting
{
    const char* name;
    void (*apply)(VerificationOptions&);
};

const Setting settings[] = {
    {"default", [](VerificationOptions&) {}},
    {"generate-strategy -1", [](VerificationOptions& o) { o.generateStrategy = -1; }},
    {"generate-strategy 0", [](VerificationOptions& o) { o.generateStrategy = 0; }},
    {"generate-strategy 1", [](VerificationOptions& o) { o.generateStrategy = 1; }},
    {"priority-order 1", [](VerificationOptions& o) { o.priorityOrder = 1; }},
    {"priority-order 2", [](VerificationOptions& o) { o.priorityOrder = 2; }},
    {"priority-order 3, no strategy",
     [](VerificationOptions& o) {
         o.priorityOrder = 3;
         o.generateStrategy = -1;
     }},
    {"priority-order 4", [](VerificationOptions& o) { o.priorityOrder = 4; }},
    {"depth-first, breadth-first backwards",
     [](VerificationOptions& o) {
         o.searchOrder = 1;
         o.backwardsOrder = 0;
     }},
    {"statespace-consumption 0, no strategy",
     [](VerificationOptions& o) {
         o.statespaceConsumption = 0;
         o.generateStrategy = -1;
     }},
    {"strategy-store 1", [](VerificationOptions& o) { o.strategyStore = 1; }},
};

TEST(GameHistory, EveryPairOfQueriesAnswersAsAlone)
{
    std::mt19937 rng(20261213);
    for (int index = 0; index < 8; ++index) {
        const GeneratedGame game = generate(rng);
        SCOPED_TRACE("game " + std::to_string(index) + ": " + game.xml);
        std::map<std::string, int32_t> alone;
        for (const std::string& query : game.queries) {
            Game fresh(game.xml);
            alone[query] = fresh.check(query).status;
            ASSERT_GE(alone[query], 0) << query << ": " << fresh.lastError();
        }
        const std::vector<int> order = everyPairOrder(static_cast<int>(game.queries.size()));
        // The settings take turns over the games: each game is asked under three of them.
        for (int s = 0; s < 3; ++s) {
            const Setting& setting = settings[(index * 3 + s) % std::size(settings)];
            SCOPED_TRACE(setting.name);
            VerificationOptions options = games_testing::defaultOptions();
            options.reuseStatespace = true;
            setting.apply(options);
            Game session(game.xml, options);
            std::string previous = "(none)";
            for (int q : order) {
                const std::string& query = game.queries[q];
                EXPECT_EQ(session.check(query).status, alone[query]) << query << " after " << previous;
                previous = query;
            }
        }
    }
}

} // namespace game_history_test
