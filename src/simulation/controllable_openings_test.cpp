// When the environment can first move while time passes (the question a strategy's wait asks
// before it goes to its window's end in one step). Each model has P with x = 1 (and y = 0.5
// where named), rates 1 unless the location stops a clock; the answers are derived by hand.

#include "simulation/controllable_openings.h"

#include "model/state/concrete_state.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace controllable_openings_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(EnvironmentOpening, the_least_delay_after_which_an_environment_edge_can_be_taken)
{
    struct Case
    {
        const char* what;
        const char* model;
        double opening;
    };
    const Case cases[] = {
        {"opens at x = 3", "process P() { state A, B; init A; trans A -u-> B { guard x >= 3; }; }", 2},
        {"enabled now", "process P() { state A, B; init A; trans A -u-> B { guard x >= 0.5; }; }", 0},
        {"no guard", "process P() { state A, B; init A; trans A -u-> B { }; }", 0},
        {"closed for good", "process P() { state A, B; init A; trans A -u-> B { guard x <= 0.5; }; }", inf},
        {"its data guard is false", "int k;\nprocess P() { state A, B; init A; trans A -u-> B { guard k > 0 && x >= 3; }; }",
         inf},
        {"the soonest of two", "process P() { state A, B; init A; trans A -u-> B { guard x >= 4; }, A -u-> B { guard y >= 2; }; }",
         1.5},
        {"controllable edges are the controller's", "process P() { state A, B; init A; trans A -> B { guard x >= 2; }; }",
         inf},
        {"an edge that only receives waits for a sender",
         "chan c;\nprocess P() { state A, B; init A; trans A -u-> B { guard x >= 2; sync c?; }; }", inf},
        {"an edge that sends counts", "chan c;\nprocess P() { state A, B; init A; trans A -u-> B { guard x >= 2; sync c!; }; }",
         1},
        {"a stopped clock never reaches its bound",
         "process P() { state A { x' == 0 }, B; init A; trans A -u-> B { guard x >= 3; }; }", inf},
        {"time cannot pass in a committed location",
         "process P() { state A, B; commit A; init A; trans A -u-> B { guard x >= 3; }; }", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = sim_testing::loadSystem(std::string("clock x, y;\n") + c.model + "\nsystem P;");
        ASSERT_TRUE(model);
        System& system = *model->system;
        auto state = ConcreteState::makeInitial(system);
        state->clockValues()[sim_testing::clockOf(system, "x")] = 1;
        state->clockValues()[sim_testing::clockOf(system, "y")] = 0.5;
        std::vector<double> rates(state->getValueCount(), 1.0);
        if (std::string(c.model).find("x' == 0") != std::string::npos)
            rates[sim_testing::clockOf(system, "x")] = 0;
        EXPECT_EQ(simulation::nextEnvironmentOpening(system, *state, rates), c.opening);
    }
}

}  // namespace
}  // namespace controllable_openings_test
