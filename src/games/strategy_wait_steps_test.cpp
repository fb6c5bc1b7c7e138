// How many waits a run under a game strategy takes to come to the end of its wait window, with
// the run loop around the strategy. In L0 (invariant x <= 3) the controller may loop L0 -> L0
// at every moment and leave by L0 -> L1 only at x = 3 (the safety objective avoids L1 with
// 0 < x < 3), so the strategy's wait window from x is [0, 3 - x]. Where no environment edge
// can be taken before x = 3, nothing but the controller acts before it: the run waits up to
// x = 3 in one delay. Before, every wait was a uniform draw short of the end, each followed by
// a draw of the loop's delay, and a run came to x = 3 in about 30 shrinking steps. Where the
// environment may move inside the window, the wait stays a draw (the environment's moves then
// come as drawn): some run's first delay ends before the environment could move at all.

#include "games/checker_test_util.h"
#include "games/strategy.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "simulation/run_loop.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace strategy_wait_steps_test {
namespace {

using games_testing::Game;

/** The game: P as above; with `environmentFrom` >= 0, a process E whose uncontrollable edge
 * E0 -> E1 can be taken from z >= environmentFrom on (invariant z <= 6). */
std::string game(int environmentFrom)
{
    std::string xml = R"(<nta>
  <declaration>clock x, z;</declaration>
  <template>
    <name>P</name>
    <location id="P0"><name>L0</name><label kind="invariant">x &lt;= 3</label></location>
    <location id="P1"><name>L1</name><label kind="exponentialrate">1</label></location>
    <init ref="P0"/>
    <transition><source ref="P0"/><target ref="P1"/></transition>
    <transition><source ref="P0"/><target ref="P0"/></transition>
  </template>)";
    if (environmentFrom >= 0)
        xml += R"(
  <template>
    <name>E</name>
    <location id="E0"><name>E0</name><label kind="invariant">z &lt;= 6</label></location>
    <location id="E1"><name>E1</name><label kind="exponentialrate">1</label></location>
    <init ref="E0"/>
    <transition controllable="false"><source ref="E0"/><target ref="E1"/><label kind="guard">z &gt;= )" +
               std::to_string(environmentFrom) + R"(</label></transition>
  </template>
  <system>system P, E;</system>
</nta>)";
    else
        xml += R"(
  <system>system P;</system>
</nta>)";
    return xml;
}

/** Counts the delays of a run that let time pass while x < 3, and notes the first delay; the
 * run ends at time 5. Clock 1 is the time, clock 2 is x. */
struct WaitCounter
{
    uint64_t waitsBeforeTheEnd = 0;
    double firstDelay = -1;
    double xAtTheEnd = -1;  ///< x when the run first came to x >= 3

    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>&, double d)
    {
        const double t = s.clockValues()[1];
        return t + d >= 5 ? std::pair<bool, double>{false, 5 - t} : std::pair<bool, double>{true, d};
    }
    bool afterDelay(const ConcreteState& s, int64_t, double d)
    {
        if (firstDelay < 0)
            firstDelay = d;
        const double x = s.clockValues()[2];
        if (xAtTheEnd < 0 && d > 0)
            ++waitsBeforeTheEnd;
        if (xAtTheEnd < 0 && x >= 3)
            xAtTheEnd = x;
        return true;
    }
    void onTransition(const ConcreteState&, Edge* const*) {}
    bool afterTransition(const ConcreteState&, Edge* const*) { return true; }
    void reset()
    {
        waitsBeforeTheEnd = 0;
        firstDelay = -1;
        xAtTheEnd = -1;
    }
    void finish() {}
};

struct Case
{
    const char* what;
    int environmentFrom;  ///< -1: no environment
    bool oneWait;         ///< every run waits up to x = 3 in one delay
};

class WaitSteps : public ::testing::TestWithParam<uint8_t>
{};

TEST_P(WaitSteps, AWaitThatOnlyItsEndCanEndGoesThereInOneDelay)
{
    const Case cases[] = {
        {"no environment", -1, true},
        {"the environment can move only after the wait's end", 4, true},
        {"the environment can move from the wait's end on", 3, true},
        {"the environment can move inside the window", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VerificationOptions options = games_testing::defaultOptions();
        options.strategyStore = GetParam();
        Game session(game(c.environmentFrom), options);
        const Game::Outcome solved = session.check("strategy S = control: A[] !(P.L1 && x > 0 && x < 3)");
        ASSERT_EQ(solved.status, QUERY_SATISFIED) << session.lastError();
        auto strategy = std::dynamic_pointer_cast<kolu::Strategy>(session.checker->getStrategies()["S"]);
        ASSERT_TRUE(strategy);
        System& system = *session.checker->getSystem();
        StatisticalParameters params;
        TraceGenerator generator(system, params);
        generator.strategy = strategy;
        const auto initial = ConcreteState::makeInitial(system);
        uint64_t drawnShort = 0;  // runs whose first delay ended before the environment could move
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE(seed);
            generator.random.reseed(seed);
            strategy->reseedRandom(seed);
            WaitCounter counter;
            ASSERT_TRUE(simulation::generateRun(generator, *initial, counter));
            if (c.oneWait) {
                EXPECT_EQ(counter.waitsBeforeTheEnd, 1u);
                EXPECT_EQ(counter.firstDelay, 3.0);
                EXPECT_EQ(counter.xAtTheEnd, 3.0);
            } else if (counter.firstDelay < c.environmentFrom) {
                ++drawnShort;
            }
        }
        if (!c.oneWait) {
            EXPECT_GT(drawnShort, 0u) << "the wait is drawn where the environment may move";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, WaitSteps, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Federations" : "Diagrams"; });

}  // namespace
}  // namespace strategy_wait_steps_test
