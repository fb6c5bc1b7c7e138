// The target condition of an edge: its update evaluated in a RateResetContext
// stops every clock it assigns, so that the target invariant bounds the delay
// before the edge only through the clocks the edge leaves running.

#include "simulation/rate_reset_context.h"

#include "model/network/process.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double rateInf = std::numeric_limits<double>::infinity();

TEST(RateResetContext, AssignedClocksStopAndTheTargetInvariantBoundsTheOthers)
{
    auto model = model_testing::loadModel(R"(clock x, y;
process P() { state a, b { x <= 2 && y <= 4 }; init a;
  trans a -> b { }, a -> b { assign x = 0; }, a -> b { assign y = x; }, a -> b { assign x = 1.5; },
        a -> b { assign x = 0, y = 0; }; }
system P;
)");
    ASSERT_TRUE(model && model->system);
    System& system = *model->system;
    const size_t x = model_testing::clockIndex(system, "x");
    const size_t y = model_testing::clockIndex(system, "y");
    struct Case
    {
        const char* update;
        double x, y;                // values after the update
        double rateX, rateY;        // rates after the update
        bool holds;                 // target invariant at delay 0
        double lower, upper;        // its delay interval
    };
    // Before the edge: x = 1, y = 1, both running at rate 1 (x at 2 for the last case).
    const Case cases[] = {
        {"none", 1, 1, 1, 1, true, 0, 1},           // x <= 2 bounds: 1 more
        {"x = 0", 0, 1, 0, 1, true, 0, 3},          // x stays 0: y <= 4 bounds
        {"y = x", 1, 1, 1, 0, true, 0, 1},          // y stays 1: x <= 2 bounds
        {"x = 1.5", 1.5, 1, 0, 1, true, 0, 3},      // x stays 1.5
        {"x = 0, y = 0", 0, 0, 0, 0, true, 0, rateInf}, // nothing bounds the delay
    };
    const Process& p = *system.processes[0];
    ASSERT_EQ(p.edges.size(), std::size(cases));
    auto state = ConcreteState::makeInitial(system);
    state->clockValues()[x] = 1;
    state->clockValues()[y] = 1;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.update);
        const Edge& e = *p.edges[k];
        ConcreteState target(*state);
        std::vector<double> rates(target.getValueCount(), 1.0);
        RateResetContext context(&target, &rates);
        e.update->evaluate(context);
        EXPECT_EQ(target.clockValues()[x], c.x);
        EXPECT_EQ(target.clockValues()[y], c.y);
        EXPECT_EQ(rates[x], c.rateX);
        EXPECT_EQ(rates[y], c.rateY);
        EXPECT_EQ(e.target->invariant->evaluate(context) != 0, c.holds);
        EXPECT_DOUBLE_EQ(context.getLower(), c.lower);
        EXPECT_EQ(context.getUpper(), c.upper);
        // The state the copy was made from is untouched.
        EXPECT_EQ(state->clockValues()[x], 1);
        EXPECT_EQ(state->clockValues()[y], 1);
    }
}

}  // namespace
