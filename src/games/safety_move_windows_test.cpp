// Random runs under a won safety strategy make a move only inside the window its rule and the
// strategy's zones leave it from the run's valuation: never where the move's rule does not
// hold, never after time has left the zones. The hand-made games' answers are derived in their
// comments; the generated games are judged by what a won safety strategy promises. Each game is
// asked in a fresh session under both strategy stores.

#include "games/checker_test_util.h"
#include "games/generated_games_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace safety_move_windows_test {

using games_testing::Game;

struct MoveCase
{
    const char* name;
    const char* xml;
    const char* never;  ///< what no run under S meets
};

const MoveCase moveCases[] = {
    // P starts in L1 (x <= 2) and may move to the urgent L2 while x < 2. Every location is
    // safe, so S allows every play; no play enters L2 with x >= 2 (the guard is false there
    // and no time passes in L2). At x = 2, where a run that waited to the end of L1 is, the
    // move's rule is never met again: a run that took it anyway would enter L2 at x = 2.
    {"a move whose rule closed where the zones end",
     "<nta><template><name>P</name><declaration>clock x;</declaration>"
     "<location id=\"a1\"><name>L1</name><label kind=\"invariant\">x &lt;= 2</label></location>"
     "<location id=\"a2\"><name>L2</name><urgent/></location>"
     "<location id=\"a3\"><name>Bad</name></location><init ref=\"a1\"/>"
     "<transition><source ref=\"a1\"/><target ref=\"a2\"/><label kind=\"guard\">x &lt; 2</label></transition>"
     "</template><system>system P;</system></nta>",
     "P.L2 && P.x >= 2"},
    // P in A may move to Safe while 1 <= x <= 2 or from x = 4 on; the environment moves it to
    // Bad while 2 < x < 4. S's zones in A are x <= 2 and x >= 4: from A with x <= 2 it must
    // move within [1, 2], the move at x >= 4 lies beyond the end of the zones it is in. Q's
    // edge, the environment's at any moment, makes a run draw its waits in A instead of
    // waiting to their end at once. A run that took the later move would wait through the
    // gap: Pr(<> P.Bad) under S is 0.
    {"a move that opens only after a gap of losing valuations",
     "<nta><template><name>P</name><declaration>clock x;</declaration>"
     "<location id=\"a0\"><name>A</name><label kind=\"exponentialrate\">1</label></location>"
     "<location id=\"a1\"><name>Safe</name><label kind=\"exponentialrate\">1</label></location>"
     "<location id=\"a2\"><name>Bad</name><label kind=\"exponentialrate\">1</label></location><init ref=\"a0\"/>"
     "<transition><source ref=\"a0\"/><target ref=\"a1\"/>"
     "<label kind=\"guard\">x &gt;= 1 &amp;&amp; x &lt;= 2</label></transition>"
     "<transition><source ref=\"a0\"/><target ref=\"a1\"/><label kind=\"guard\">x &gt;= 4</label></transition>"
     "<transition controllable=\"false\"><source ref=\"a0\"/><target ref=\"a2\"/>"
     "<label kind=\"guard\">x &gt; 2 &amp;&amp; x &lt; 4</label></transition></template>"
     "<template><name>Q</name><declaration>clock y;</declaration>"
     "<location id=\"q0\"><name>Q0</name><label kind=\"exponentialrate\">1</label></location>"
     "<location id=\"q1\"><name>Q1</name><label kind=\"exponentialrate\">1</label></location><init ref=\"q0\"/>"
     "<transition controllable=\"false\"><source ref=\"q0\"/><target ref=\"q1\"/></transition></template>"
     "<system>system P, Q;</system></nta>",
     "P.Bad"},
};

TEST(SafetyMoveWindows, RunsMakeTheStrategysMovesOnlyInsideTheirWindows)
{
    smc::registerStatisticalEngines();
    for (const MoveCase& c : moveCases) {
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", strategy store " + std::to_string(store));
            VerificationOptions options = games_testing::defaultOptions();
            options.strategyStore = store;
            Game session(c.xml, options);
            ASSERT_EQ(session.check("strategy S = control: A[] !P.Bad").status, QUERY_SATISFIED)
                << session.lastError();
            const auto runs = session.check(std::string("Pr[<=10](<> (") + c.never + ")) under S");
            ASSERT_NE(runs.job, nullptr);
            EXPECT_EQ(runs.status, QUERY_SATISFIED) << session.lastError();
            EXPECT_GT(runs.job->runs, 0u);
            EXPECT_EQ(runs.job->successes, 0u);
        }
    }
}

/** A game of the second shape above, with drawn constants and more edges: P (clock x, exit
 * rate 1) waits in A; the controller may move it to Safe in an early window (x == a,
 * a <= x <= a + w or x < a + w + 1), the environment to Bad in a gap after it (open or closed)
 * and the controller to Safe again after the gap (from its end on, or in a window there). One
 * or two more edges of either player to Safe or Bad are drawn (points, windows, strict lower
 * bounds, none), and sometimes an environment loop on A that resets x from some x on. Q (clock
 * y) is the environment's at any moment, so that runs draw their waits in A. */
std::string gapGame(std::mt19937& rng)
{
    const generated_games::Pick pick(rng);
    std::ostringstream xml;
    xml << "<nta><template><name>P</name><declaration>clock x;</declaration>"
           "<location id=\"a\"><name>A</name><label kind=\"exponentialrate\">1</label></location>"
           "<location id=\"s\"><name>Safe</name><label kind=\"exponentialrate\">1</label></location>"
           "<location id=\"b\"><name>Bad</name><label kind=\"exponentialrate\">1</label></location>"
           "<init ref=\"a\"/>";
    const auto text = [](int v) { return std::to_string(v); };
    const int a = pick(0, 2);
    const int w = pick(0, 1);
    switch (pick(0, 2)) {
    case 0:
        generated_games::writeEdge(xml, "a", "s", true, "x == " + text(a), "");
        break;
    case 1:
        generated_games::writeEdge(xml, "a", "s", true, "x &gt;= " + text(a) + " &amp;&amp; x &lt;= " + text(a + w), "");
        break;
    default:
        generated_games::writeEdge(xml, "a", "s", true, "x &lt; " + text(a + w + 1), "");
        break;
    }
    const int gapStart = a + w + pick(0, 1);
    const int gapEnd = gapStart + pick(1, 2);
    if (pick(0, 1) == 0)
        generated_games::writeEdge(xml, "a", "b", false, "x &gt; " + text(gapStart) + " &amp;&amp; x &lt; " + text(gapEnd), "");
    else
        generated_games::writeEdge(xml, "a", "b", false,
                                   "x &gt;= " + text(gapStart + 1) + " &amp;&amp; x &lt;= " + text(gapEnd), "");
    if (pick(0, 1) == 0)
        generated_games::writeEdge(xml, "a", "s", true, "x &gt;= " + text(gapEnd + pick(0, 1)), "");
    else
        generated_games::writeEdge(xml, "a", "s", true,
                                   "x &gt;= " + text(gapEnd) + " &amp;&amp; x &lt;= " + text(gapEnd + pick(0, 2)), "");
    const int extra = pick(1, 2);
    for (int i = 0; i < extra; ++i) {
        const bool controllable = pick(0, 1) == 0;
        generated_games::writeEdge(xml, "a", controllable ? "s" : "b", controllable,
                                   generated_games::randomGuard(pick, pick(0, 5), 0, 2), "");
    }
    if (pick(0, 2) == 0)
        generated_games::writeEdge(xml, "a", "a", false, "x &gt;= " + text(pick(1, 4)), "x = 0");
    xml << "</template><template><name>Q</name><declaration>clock y;</declaration>"
           "<location id=\"q\"><name>Q0</name><label kind=\"exponentialrate\">1</label></location>"
           "<init ref=\"q\"/>";
    generated_games::writeEdge(xml, "q", "q", false, "", "");
    xml << "</template><system>system P, Q;</system></nta>";
    return xml.str();
}

// Over generated games of that shape, under both stores: where "control: A[] !P.Bad" is won,
// no run under it meets Bad (the meaning of a winning strategy), and no run leaves the
// strategy's zones (such a run is refused with an error). Runs that took a move lying beyond the
// end of the zones they are in would fail 5 of these games (meet Bad, or leave the zones).
TEST(SafetyMoveWindows, RunsUnderWonStrategiesOfGeneratedGapGamesNeverMeetBad)
{
    smc::registerStatisticalEngines();
    std::mt19937 rng(3);
    constexpr int GAMES = 30;
    const auto pool = std::make_shared<base::DataAllocator>();
    int won = 0;
    for (int index = 0; index < GAMES; ++index) {
        const std::string xml = gapGame(rng);
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("game " + std::to_string(index) + ", strategy store " + std::to_string(store) + ": " + xml);
            VerificationOptions options = games_testing::defaultOptions();
            options.strategyStore = store;
            Game session(xml, options, pool);
            if (session.check("strategy S = control: A[] !P.Bad").status != QUERY_SATISFIED)
                continue;
            ++won;
            const auto runs = session.check("Pr[<=20](<> P.Bad) under S");
            ASSERT_NE(runs.job, nullptr);
            EXPECT_EQ(runs.status, QUERY_SATISFIED) << session.lastError();
            EXPECT_EQ(runs.job->successes, 0u);
        }
    }
    EXPECT_GE(won, 10);
}

} // namespace safety_move_windows_test
