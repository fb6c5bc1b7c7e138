// Where a strategy's wait ends, asked of the strategy itself (no run loop around it): a wait
// whose end is a bound of the strategy's zones, or the first point of the move it waits for,
// ends at that bound exactly, the delay computed once from the valuation; and a reachability
// strategy asked at a valuation a rounding off one of its zones' boundaries answers the window
// that its parts give there. Both strategy stores, on games solved by the game checker.

#include "games/checker_test_util.h"
#include "games/strategy.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace strategy_wait_end_test {
namespace {

using games_testing::Game;

/** A game solved under one store, and concrete states of its System. */
class SolvedGame
{
public:
    SolvedGame(const std::string& xml, uint8_t store, const std::string& query): game(xml, options(store))
    {
        const Game::Outcome solved = game.check(query);
        EXPECT_EQ(solved.status, QUERY_SATISFIED) << query << ": " << game.lastError();
        strategy = std::dynamic_pointer_cast<kolu::Strategy>(game.checker->getStrategies()["S"]);
        EXPECT_TRUE(strategy) << "no strategy S";
    }

    /** The initial state with process p in the named location and the clocks (from clock 1 on,
     * #time first) as given. */
    std::unique_ptr<ConcreteState> at(const std::vector<std::pair<size_t, std::string>>& places,
                                      const std::vector<double>& clocks)
    {
        System& system = *game.checker->getSystem();
        auto s = ConcreteState::makeInitial(system);
        for (const auto& [p, name] : places)
            for (Location* l : system.processAt(p)->locations)
                if (l->name == name)
                    s->setLocation(p, l);
        for (size_t i = 0; i < clocks.size(); ++i)
            s->clockValues()[i + 1] = clocks[i];
        return s;
    }

    /** The edge of process p from one location to another. */
    Edge* edge(size_t p, const std::string& from, const std::string& to)
    {
        for (const auto& e : game.checker->getSystem()->processAt(p)->edges)
            if (e->source->name == from && e->target->name == to)
                return e.get();
        ADD_FAILURE() << "no edge " << from << " -> " << to;
        return nullptr;
    }

    Game game;
    std::shared_ptr<kolu::Strategy> strategy;

private:
    static VerificationOptions options(uint8_t store)
    {
        VerificationOptions o = games_testing::defaultOptions();
        o.strategyStore = store;
        return o;
    }
};

/** The clock after a delay d, as a run lets it pass (one rounding: d * 1 + x). */
double after(double x, double d)
{
    return std::fma(d, 1.0, x);
}

class WaitEnd : public ::testing::TestWithParam<uint8_t>
{};

// The only safe way out of L0 (invariant x <= 3) is L0 -> L1 at x = 3 exactly, the invariant's
// end; the loop L0 -> L0 is safe at every moment. The strategy's zones in L0 are x <= 3: a wait
// from x ends at most at x = 3, and one that ends at the zones' end ends there exactly. A
// valuation a rounding short of 3 (a sum of steps) has nothing left to wait but the gap: the
// wait it chooses is the gap itself, and x becomes 3.0, not 3 minus a smaller rounding.
const char* const safetyGame = R"(<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="P0"><name>L0</name><label kind="invariant">x &lt;= 3</label><label kind="exponentialrate">1</label></location>
    <location id="P1"><name>L1</name><label kind="exponentialrate">1</label></location>
    <init ref="P0"/>
    <transition><source ref="P0"/><target ref="P1"/></transition>
    <transition><source ref="P0"/><target ref="P0"/></transition>
  </template>
  <system>system P;</system>
</nta>)";

TEST_P(WaitEnd, ASafetyWaitEndsAtTheZonesBoundItself)
{
    SolvedGame g(safetyGame, GetParam(), "strategy S = control: A[] !(P.L1 && x > 0 && x < 3)");
    ASSERT_TRUE(g.strategy);
    const double point3 = 0.1 + 0.2;  // 0.30000000000000004
    for (const double x : {0.7, point3, 0.7 + point3 + 1.1, 2.999999999999999, 3 - 1e-14,
                           std::nextafter(3.0, 0.0)}) {
        SCOPED_TRACE(x);
        auto s = g.at({}, {x, x});
        double lower = -1;
        double upper = -1;
        ASSERT_TRUE(g.strategy->delayBounds(*s, nullptr, lower, upper));
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(after(x, upper), 3.0) << "the offered wait ends at the bound itself";
        // The move out is offered at the bound only, exactly there.
        ASSERT_TRUE(g.strategy->delayBounds(*s, g.edge(0, "L0", "L1"), lower, upper));
        EXPECT_EQ(after(x, lower), 3.0);
        EXPECT_EQ(after(x, upper), 3.0);
        // Every chosen wait stays within the zones; one that ends at their end (any wait from
        // a rounding short of it) ends at 3.0.
        for (uint32_t seed = 1; seed <= 50; ++seed) {
            g.strategy->reseedRandom(seed);
            const double d = g.strategy->chooseDelay(*s);
            const double reached = after(x, d);
            EXPECT_LE(reached, 3.0);
            if (3.0 - reached < 1e-12) {
                EXPECT_EQ(reached, 3.0) << "a wait of " << d << " stops a rounding short of the bound";
            }
        }
    }
}

// P must reach G; L0 -> G opens at x = 3 (guard x >= 3) and L0 ends at x = 5. Q's loop is
// forced at y = 1 and resets y, so Q moves whenever x is whole: after its move at x = 3 the
// run's x may lie a rounding short of 3 (the sum of the delays), with y = 0; x - y is whole
// in every play, up to the rounding of the sums. The search under S
// waits in L0 while x < 3 and moves at the move's first point, x = 3: from a valuation short of
// it the play waits the gap and moves at x = 3.0 (x >= 3 is the move's zone; the wait's zone
// x < 3 holds the valuation). The zones end where Q must move (y = 1): from valuations with
// y + 3 - x <= 1 (at most equal: x - y = 2 meets both ends at once) the wait ends at x = 3.0
// and the move is made there.
const char* const reachGame = R"(<nta>
  <declaration>clock x, y;</declaration>
  <template>
    <name>P</name>
    <location id="P0"><name>L0</name><label kind="invariant">x &lt;= 5</label><label kind="exponentialrate">1</label></location>
    <location id="P1"><name>G</name><label kind="exponentialrate">1</label></location>
    <init ref="P0"/>
    <transition><source ref="P0"/><target ref="P1"/><label kind="guard">x &gt;= 3</label></transition>
  </template>
  <template>
    <name>Q</name>
    <location id="Q0"><name>M</name><label kind="invariant">y &lt;= 1</label><label kind="exponentialrate">1</label></location>
    <init ref="Q0"/>
    <transition controllable="false"><source ref="Q0"/><target ref="Q0"/><label kind="guard">y &gt;= 1</label><label kind="assignment">y = 0</label></transition>
  </template>
  <system>system P, Q;</system>
</nta>)";

TEST_P(WaitEnd, AReachabilityWaitEndsAtTheMovesFirstPoint)
{
    SolvedGame g(reachGame, GetParam(), "strategy S = control: A<> P.G");
    ASSERT_TRUE(g.strategy);
    const double point3 = 0.1 + 0.2;
    struct Case
    {
        double x, y;
    };
    for (const Case c : {Case{2.7, 0.7}, Case{2 + point3, point3}, Case{2 + 0.1 + 0.6, 0.1 + 0.6},
                         Case{2.999999999999999, 0}, Case{3 - 4e-15, 0}, Case{std::nextafter(3.0, 0.0), 0}}) {
        SCOPED_TRACE(::testing::Message() << "x = " << c.x << ", y = " << c.y);
        auto s = g.at({}, {c.x, c.x, c.y});
        double lower = -1;
        double upper = -1;
        ASSERT_TRUE(g.strategy->delayBounds(*s, nullptr, lower, upper));
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(after(c.x, upper), 3.0) << "the wait ends at the move's first point";
        ASSERT_TRUE(g.strategy->delayBounds(*s, g.edge(0, "L0", "G"), lower, upper));
        EXPECT_EQ(after(c.x, lower), 3.0) << "the move is made at x = 3 exactly";
        EXPECT_EQ(after(c.x, upper), 3.0);
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            g.strategy->reseedRandom(seed);
            const auto [e, d] = g.strategy->nextMove(*s, std::numeric_limits<double>::infinity());
            EXPECT_EQ(e, g.edge(0, "L0", "G"));
            EXPECT_EQ(after(c.x, d), 3.0);
        }
    }
    // Inside the move's zone (after Q's move at x = 3: x - y = 3) the move is made at once.
    for (const double x : {3.0, 3.5, 3 + 1e-15}) {
        SCOPED_TRACE(x);
        auto s = g.at({}, {x, x, x - 3});
        double lower = -1;
        double upper = -1;
        ASSERT_TRUE(g.strategy->delayBounds(*s, g.edge(0, "L0", "G"), lower, upper));
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 0);
        ASSERT_TRUE(g.strategy->delayBounds(*s, nullptr, lower, upper));
        EXPECT_EQ(upper, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, WaitEnd, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Federations" : "Diagrams"; });

}  // namespace
}  // namespace strategy_wait_end_test
