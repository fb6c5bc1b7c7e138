// Simulations that observe a foreach expression over a dynamic template: every
// instance spawned during a run gets an observed expression of its own, whose
// trajectory starts at the spawn and stops when the instance exits. The models
// spawn and end their instances at known times; the points are derived by hand.

#include "smc/proba_simulator.h"

#include "base/random_generator.h"
#include "pipeline/keys.h"
#include "simulation/statistical_parameters.h"
#include "smc/simulator_test_util.h"
#include "smc/smc_test_util.h"
#include "smc/spawn_test_models.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

using value_testing::Model;

/** The simulator stage, configured at every check. */
struct Stage : smc_testing::SimulatorStage
{
    Stage(const std::string& text, const std::string& query): SimulatorStage(text, query)
    {
        configureEachCheck = true;
    }
};

std::string show(const Trajectory& t)
{
    std::ostringstream o;
    for (const TrajectoryPoint& p : t)
        o << "(" << p.time << "," << p.value << ")";
    return o.str();
}

// D(4) is spawned at 2 (done at 6, exits at 8), D(6) at 4 (done at 10, exits at 12).
const std::string two_instances = smc_testing::twoSpawnedInstances;

// D(1) is spawned at 1 (done at 2, exits at 4); a second D(1) at 5 takes the freed
// process slot (done at 6, exits at 8).
const std::string reused_slot = std::string(smc_testing::spawnInstanceTemplate) + R"(
process C() {
  state S0 { t <= 1 }, S1 { t <= 5 }, S2;
  init S0;
  trans S0 -> S1 { guard t >= 1; assign spawn D(1); },
        S1 -> S2 { guard t >= 5; assign spawn D(1); };
}
system C;
)";

using Points = std::vector<std::pair<double, double>>;

/** One observed expression as expected: bound process, ended flag, points per run slot. */
struct Series
{
    int32_t process;
    bool ended;
    std::vector<Points> slots;
};

void expectSeries(const std::vector<ObservedExpression>& observed, const std::vector<Series>& expected)
{
    ASSERT_EQ(observed.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("observed expression " + std::to_string(k) + " [" + observed[k].text + "]");
        EXPECT_EQ(observed[k].process, expected[k].process);
        EXPECT_EQ(observed[k].ended, expected[k].ended);
        ASSERT_EQ(observed[k].trajectories.size(), expected[k].slots.size());
        for (size_t slot = 0; slot < expected[k].slots.size(); ++slot) {
            const Trajectory& t = observed[k].trajectories[slot];
            const Points& want = expected[k].slots[slot];
            SCOPED_TRACE("slot " + std::to_string(slot) + ": " + show(t));
            ASSERT_EQ(t.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_NEAR(t[i].time, want[i].first, 1e-9) << i;
                EXPECT_NEAR(t[i].value, want[i].second, 1e-9) << i;
            }
        }
    }
}

TEST(ForeachSimulation, one_observed_expression_per_spawned_instance)
{
    struct Case
    {
        const char* name;
        const std::string* model;
        const char* query;
        std::vector<Series> series;  ///< by hand; entry 0 is the unbound foreach expression
    };
    const Case cases[] = {
        {"integer steps until each exit", &two_instances, "simulate[<=14; 1]{foreach (p : D) p.done}",
         {{-1, false, {{}}},
          {1, true, {{{2, 0}, {6, 0}, {6, 1}, {8, 1}}}},
          {2, true, {{{4, 0}, {10, 0}, {10, 1}, {12, 1}}}}}},
        {"instances alive at the bound, beside a plain expression", &two_instances,
         "simulate[<=7; 1]{foreach (p : D) p.x, t}",
         {{-1, false, {{}}},
          {-1, false, {{{0, 0}, {7, 7}}}},
          {1, false, {{{2, 4}, {7, 4}}}},
          {2, false, {{{4, 6}, {7, 6}}}}}},
        // Each run makes its own observed expressions: those of run 1 stay, ended, with an
        // empty slot for run 2. The clock y of an instance is reset when done.
        {"a clock of the instances over two runs", &two_instances, "simulate[<=14; 2]{foreach (p : D) p.y}",
         {{-1, false, {{}, {}}},
          {1, true, {{{2, 0}, {6, 4}, {6, 0}, {8, 2}}, {}}},
          {2, true, {{{4, 0}, {10, 6}, {10, 0}, {12, 2}}, {}}},
          {1, true, {{}, {{2, 0}, {6, 4}, {6, 0}, {8, 2}}}},
          {2, true, {{}, {{4, 0}, {10, 6}, {10, 0}, {12, 2}}}}}},
        // The second instance takes the process slot of the first, which has exited: it gets
        // an observed expression of its own and the first one's trajectory stays ended.
        {"a reused process slot", &reused_slot, "simulate[<=10; 1]{foreach (p : D) p.done}",
         {{-1, false, {{}}},
          {1, true, {{{1, 0}, {2, 0}, {2, 1}, {4, 1}}}},
          {1, true, {{{5, 0}, {6, 0}, {6, 1}, {8, 1}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(*c.model, c.query);
        ASSERT_TRUE(s.job);
        EXPECT_TRUE(s.check());
        expectSeries(s.observed(), c.series);
        // The instances' expressions are named alike, by the printed form of the expression.
        for (size_t k = 1; k < s.observed().size(); ++k) {
            if (s.observed()[k].process >= 0 && s.observed()[1].process >= 0) {
                EXPECT_EQ(s.observed()[k].text, s.observed()[1].text);
            }
        }
    }
}

} // namespace
