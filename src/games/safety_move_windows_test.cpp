// Random runs under a won safety strategy make a move only inside the window its rule and the
// strategy's zones leave it from the run's valuation: never where the move's rule does not
// hold, never after time has left the zones. Each game below is small enough to derive its
// answer by hand (in its comment); each is asked in a fresh session under both strategy
// stores, with "strategy S = control: A[] !P.Bad" won.

#include "games/checker_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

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

} // namespace safety_move_windows_test
