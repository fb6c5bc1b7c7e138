// Runs under a strategy where the run comes to a moment by a rounding or a snap of its clocks:
// the kept samples of the race must end where the run's clocks say the moment is. Each case
// is one seeded run under a scripted strategy; the moments are derived by hand.

#include "simulation/run_loop.h"

#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/strategy_interface.h"
#include "simulation/run_test_util.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <iomanip>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rounding_branches_test {

/** A strategy that makes no move and imposes its waits one after the other, one per decision
 * (none once they are used up). */
class Waits : public StrategyInterface
{
public:
    std::vector<double> waits;
    size_t next = 0;

    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    double chooseDelay(ConcreteState&) override { return next < waits.size() ? waits[next++] : 0.0; }
    void resetRun() override { next = 0; }
};

/** Records the value of clock x at every transition (by the lead edge's process name) and the
 * delays; the run ends after `transitions` transitions. */
struct MovesSeen
{
    size_t x = 0;
    size_t transitions = 1;
    std::vector<std::pair<std::string, double>> moves;
    std::vector<double> delays;

    std::pair<bool, double> beforeDelay(const ConcreteState&, const std::vector<double>&, double d) { return {true, d}; }
    bool afterDelay(const ConcreteState&, int64_t, double d)
    {
        delays.push_back(d);
        return delays.size() < 100;
    }
    void onTransition(const ConcreteState& s, Edge* const* t)
    {
        moves.emplace_back(t[0]->process->name, s.clockValues()[x]);
    }
    bool afterTransition(const ConcreteState&, Edge* const*) { return moves.size() < transitions; }
    void reset()
    {
        moves.clear();
        delays.clear();
    }
    void finish() {}
};

struct RunFixture : sim_testing::RunModel
{
    using RunModel::RunModel;
    /** One run under the strategy from the seed; the moves it saw. */
    MovesSeen under(const std::shared_ptr<StrategyInterface>& strategy, uint32_t seed, size_t transitions = 1)
    {
        MovesSeen o;
        o.x = sim_testing::clockOf(*system, "x");
        o.transitions = transitions;
        generator->strategy = strategy;
        generator->random.reseed(seed);
        EXPECT_TRUE(simulation::generateRun(*generator, *initial, o));
        return o;
    }
};

// Q must leave A (x <= 2) at x = 2 exactly; its sample, drawn at x = 0, is 2. The strategy
// waits first: a wait that ends within the snapping distance of 2 (2e-9) puts x onto 2, where
// Q's kept sample still had the wait's shortfall to run. Q moves at x = 2, its invariant's end,
// never past it (where x <= 2 no longer holds: the sample counted on from the snapped clock
// ended 1e-9 past it). A wait that ends farther from 2 leaves x where it ended, and Q moves at
// 2 after the rest of its sample. Values derived by hand. Fault planted and caught: with the
// samples kept after the snap, Q moved at x = 2 + 1e-9, after a second delay.
TEST(RoundingBranches, a_wait_that_a_snap_carries_onto_an_invariants_end_leaves_no_sample_past_it)
{
    RunFixture f("clock x;\n"
          "process P() { state W; init W; }\n"
          "process Q() { state A { x <= 2 }, B; init A; trans A -u-> B { guard x >= 2; }; }\n"
          "system P, Q;");
    ASSERT_TRUE(f.generator);
    struct Case
    {
        const char* what;
        double wait;
        size_t delays;  // before Q's move
    };
    const Case cases[] = {
        {"1e-9 short of 2", 2 - 1e-9, 1},
        {"1.5e-9 short of 2", 2 - 1.5e-9, 1},
        {"1e-9 short of 1", 1 - 1e-9, 2},
        {"1e-6 short of 2", 2 - 1e-6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto strategy = std::make_shared<Waits>();
        strategy->waits = {c.wait};
        for (uint32_t seed : {1u, 7u}) {
            const MovesSeen o = f.under(strategy, seed);
            ASSERT_EQ(o.moves.size(), 1u);
            EXPECT_EQ(o.moves[0].first, "Q");
            EXPECT_EQ(o.moves[0].second, 2.0) << "Q moves at its invariant's end, not at x = " << std::setprecision(17)
                                              << o.moves[0].second;
            // The delays before Q's move: the wait, and the rest of Q's sample unless the wait
            // came to 2 (a delay of 0 there is no time passing).
            size_t positive = 0;
            for (double d : o.delays)
                positive += d > 0 ? 1 : 0;
            EXPECT_EQ(positive, c.delays);
        }
    }
}

/** A strategy that makes no move and must reach Q in A with x >= 2: it reports the moment its
 * goal begins to hold as 2 - x moved by `offset` (a rounding of its own), and optionally waits
 * to that moment first, as a strategy whose zones end at its goal does. */
class GoalAtTwo : public StrategyInterface
{
public:
    const Location* goalLocation = nullptr;
    size_t x = 0;
    double offset = 0;
    bool waitToGoal = false;
    bool waited = false;

    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    bool goalReached(ConcreteState& s) override { return s.getLocation(1) == goalLocation && s.clockValues()[x] >= 2; }
    double goalDelay(ConcreteState& s, const std::vector<double>&) override
    {
        const double left = 2 - s.clockValues()[x];
        return s.getLocation(1) == goalLocation && left > 0 ? left + offset : std::numeric_limits<double>::infinity();
    }
    double chooseDelay(ConcreteState& s) override
    {
        if (!waitToGoal || waited)
            return 0.0;
        waited = true;
        return 2 - s.clockValues()[x];
    }
    void resetRun() override { waited = false; }
};

// P (the controller's) may leave W (x <= 4) for D once x >= 3; Q must leave A (x <= 2) at x = 2.
// The strategy's goal, Q in A with x >= 2, begins to hold at x = 2, where Q's move is due: the
// run lets go of the strategy there, before Q's move, and P's edge then races as the model lets
// it: P moves to D, in [3, 4]. Equal to Q's delay or a rounding either side of it, and with the
// strategy waiting to its goal first or not, the answer is the same. Fault mended: the run let
// go of the strategy only where the goal's moment came strictly before both Q's move and the
// end of the strategy's wait; otherwise Q moved first and the strategy, still holding the run
// in B, never moved P (the run ended at x = 4, where W's invariant ends).
TEST(RoundingBranches, a_goal_met_where_the_environments_move_is_due_frees_the_run_first)
{
    RunFixture f("clock x;\n"
                 "process P() { state W { x <= 4 }, D; init W; trans W -> D { guard x >= 3; }; }\n"
                 "process Q() { state A { x <= 2 }, B; init A; trans A -u-> B { guard x >= 2; }; }\n"
                 "system P, Q;");
    ASSERT_TRUE(f.generator);
    const double rounding = std::nextafter(2.0, 3.0) - 2.0;
    for (const bool waitToGoal : {false, true}) {
        for (const double offset : {0.0, -rounding, rounding, -2 * rounding}) {
            SCOPED_TRACE(std::string(waitToGoal ? "waiting to the goal, " : "no wait, ") + "goal off by " +
                         std::to_string(offset / rounding) + " roundings");
            auto strategy = std::make_shared<GoalAtTwo>();
            strategy->goalLocation = f.system->processes[1]->edges.at(0)->source;
            strategy->x = sim_testing::clockOf(*f.system, "x");
            strategy->offset = offset;
            strategy->waitToGoal = waitToGoal;
            for (uint32_t seed : {1u, 5u}) {
                const MovesSeen o = f.under(strategy, seed, 2);
                EXPECT_EQ(o.moves.size(), 2u);
                if (o.moves.size() != 2)
                    continue;
                EXPECT_EQ(o.moves[0].first, "Q");
                EXPECT_EQ(o.moves[0].second, 2.0);
                EXPECT_EQ(o.moves[1].first, "P");
                EXPECT_GE(o.moves[1].second, 3.0);
                EXPECT_LE(o.moves[1].second, 4.0);
            }
        }
    }
}

}  // namespace rounding_branches_test
