// MITL formulas that quantify over the live instances of a dynamic template,
// checked through the model checker on small models whose instances are
// spawned and exit at known times. Every answer below is derived by hand from
// the model's timeline; deterministic models must satisfy all runs or none,
// the coin model a share judged with a tolerance from the number of runs.

#include "mitl/mitl_expr.h"
#include "smc/smc_test_util.h"
#include "smc/spawn_test_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using SmcModel = smc_testing::Model;

// Timeline, by hand: D(4) is spawned at 2 (done at 6, exits at 8), D(6) at 4
// (done at 10, exits at 12). Every event lies at an even time; the queries look
// at odd times, so no evaluation point coincides with an event.
const std::string quantifier_two_instances = smc_testing::twoSpawnedInstances;

// At 2 a fair coin spawns D(4) or nothing.
const std::string coin_spawn = std::string(smc_testing::spawnInstanceTemplate) + R"(
process C() {
  state S0 { t <= 2 }, S1;
  init S0;
  trans S0 -> S1 { guard t >= 2; assign spawn D(4); },
        S0 -> S1 { guard t >= 2; };
}
system C;
)";

struct Case
{
    const char* query;
    double probability;  ///< by hand
    const char* why;
};

void expectEstimates(const std::string& model, const Case* begin, const Case* end)
{
    SmcModel m(model);
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->query);
        SCOPED_TRACE(c->why);
        const checker_testing::Outcome out = m.run(c->query, 5);
        ASSERT_TRUE(out.job);
        ASSERT_EQ(out.job->runs, 738u) << out.message;
        const double share = static_cast<double>(out.job->successes) / static_cast<double>(out.job->runs);
        // Four standard deviations of a share estimated from the runs.
        EXPECT_NEAR(share, c->probability, 4 * std::sqrt(0.25 / 738.0)) << out.message;
    }
}

TEST(MitlQuantifiers, quantifiers_with_temporal_bodies_compile_into_quantifier_nodes)
{
    SmcModel m(quantifier_two_instances);
    struct Shape
    {
        const char* query;
        bool exists;
    } shapes[] = {{"Pr exists (p : D) ((<>[0,20] p.done == 1))", true},
                  {"Pr forall (p : D) (([][0,20] p.done == 1))", false}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.query);
        auto job = m.countingJob(s.query);
        ASSERT_TRUE(job);
        std::shared_ptr<AbstractJob> compiled = job;
        m.checker->compileProperty(compiled);
        const std::shared_ptr<Expression> formula = job->getArgument(0);
        if (s.exists) {
            auto* q = dynamic_cast<MitlExists*>(formula.get());
            ASSERT_NE(q, nullptr);
            EXPECT_FALSE(q->expanded);
            EXPECT_TRUE(dynamic_cast<MitlUntil*>(q->body.get()) != nullptr);
        } else {
            auto* q = dynamic_cast<MitlForall*>(formula.get());
            ASSERT_NE(q, nullptr);
            EXPECT_FALSE(q->expanded);
            EXPECT_TRUE(dynamic_cast<MitlRelease*>(q->body.get()) != nullptr);
        }
    }
}

TEST(MitlQuantifiers, deterministic_spawns_and_exits)
{
    const Case cases[] = {
        {"Pr exists (p : D) ((<>[0,20] p.done == 1))", 0, "at 0 no instance lives: the existential is false"},
        {"Pr forall (p : D) (([][0,20] p.done == 1))", 1, "at 0 no instance lives: the universal is true"},
        {"Pr (<>[3,3] forall (p : D) ((<>[0,4] p.done == 1)))", 1, "at 3 only D(4) lives; done at 6 <= 7"},
        {"Pr (<>[3,3] forall (p : D) ((<>[0,2] p.done == 1)))", 0, "at 3 D(4) is done only at 6 > 5"},
        {"Pr (<>[3,3] exists (p : D) ((<>[0,2] p.done == 1)))", 0, "at 3 D(4) is done only at 6 > 5"},
        {"Pr (<>[5,5] forall (p : D) ((<>[0,2] p.done == 1)))", 0, "at 5 D(6) is done only at 10 > 7"},
        {"Pr (<>[5,5] exists (p : D) ((<>[0,2] p.done == 1)))", 1, "at 5 D(4) is done at 6 <= 7"},
        {"Pr (<>[5,5] forall (p : D) ((<>[0,6] p.done == 1)))", 1, "at 5 both are done by 10 <= 11"},
        // The instances spawned after the expansion are not added: at 3 the universal
        // covers D(4) alone, so D(6) (x = 6 from 4 on) does not falsify it.
        {"Pr (<>[3,3] forall (p : D) (([][0,2] p.x == 4)))", 1, "expanded at 3 over D(4) only"},
        {"Pr (<>[5,5] forall (p : D) (([][0,2] p.x == 4)))", 0, "expanded at 5 over D(4) and D(6)"},
        // An instance that exited is no longer quantified over: at 9 D(4) is gone.
        {"Pr (<>[9,9] forall (p : D) ((<>[0,2] p.x == 6)))", 1, "at 9 only D(6) lives"},
        {"Pr (<>[9,9] exists (p : D) ((<>[0,2] p.x == 4)))", 0, "at 9 D(4) has exited"},
        {"Pr (<>[13,13] exists (p : D) ((<>[0,2] p.x >= 0)))", 0, "at 13 every instance has exited"},
        {"Pr (<>[13,13] forall (p : D) ((<>[0,2] p.x < 0)))", 1, "at 13 every instance has exited"},
        // Each pending instance reads its own process at every later point: both stay
        // undecided at 5; D(4) becomes done at 6 (x = 4), D(6) only at 10.
        {"Pr (<>[5,5] exists (p : D) ((<>[0,2] (p.done == 1 && p.x == 4))))", 1, "D(4) done at 6"},
        {"Pr (<>[5,5] exists (p : D) ((<>[0,2] (p.done == 1 && p.x == 6))))", 0, "D(6) done at 10 > 7"},
        {"Pr (<>[5,5] forall (p : D) (([][0,2] (p.done == 0 || p.x == 6))))", 0, "D(4) done at 6 with x = 4"},
        {"Pr (<>[5,5] forall (p : D) (([][0,2] (p.done == 0 || p.x == 4))))", 1, "D(6) stays undone until 10"},
        // A quantifier inside an until is expanded anew at each point: some point in
        // [0, 20] has an instance done within the next unit (at 5, D(4) done at 6).
        {"Pr (<>[0,20] exists (p : D) ((<>[0,1] p.done == 1)))", 1, "D(4) done at 6"},
        {"Pr ([][0,20] forall (p : D) ((<>[0,7] p.done == 1)))", 1, "every instance is done within 6 of any point"},
        {"Pr ([][0,20] forall (p : D) ((<>[0,5] p.done == 1)))", 0, "D(6) seen at 4 is done only at 10"},
    };
    expectEstimates(quantifier_two_instances, std::begin(cases), std::end(cases));
}

TEST(MitlQuantifiers, spawned_by_a_coin)
{
    const Case cases[] = {
        {"Pr (<>[3,3] exists (p : D) ((<>[0,4] p.done == 1)))", 0.5, "D(4) lives on heads and is done at 6"},
        {"Pr (<>[3,3] forall (p : D) ((<>[0,4] p.done == 1)))", 1, "heads: done at 6; tails: no instance"},
        {"Pr (<>[3,3] forall (p : D) ((<>[0,2] p.done == 1)))", 0.5, "true on tails only (no instance)"},
        {"Pr (<>[3,3] exists (p : D) ((<>[0,2] p.done == 1)))", 0, "heads: done at 6 > 5; tails: none"},
    };
    expectEstimates(coin_spawn, std::begin(cases), std::end(cases));
}

} // namespace
