// When the environment can first move while time passes (the question a strategy's wait asks
// before it goes to its window's end in one step). Each model has P with x = 1 (and y = 0.5
// where named), rates 1 unless the location stops a clock; the answers are derived by hand.

#include "simulation/controllable_openings.h"

#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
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

// The owners of one send asked again and again while the state it is asked in changes, one part
// at a time (a clock, an integer, a location): every answer must be the one of the state it is
// asked in, whatever was asked before. S sends c (the controller's edge); R receives it by the
// controller's edge when k == 0 and y >= 1, and by the environment's edge when x >= 2. The rule
// of a controllable handshake send: the receivers enabled now decide (each makes a move of its
// own side), where none is the receivers whose data guard holds, and without any receiver the
// send stays its sender's (the controller's).
TEST(MoveOwners, each_answer_is_the_one_of_the_state_asked_in)
{
    auto model = sim_testing::loadSystem("clock x, y; int k; chan c;\n"
                                         "process S() { state A, B; init A; trans A -> B { sync c!; }; }\n"
                                         "process R() { state A, B; init A; trans A -> B { guard k == 0 && y >= 1; sync c?; },"
                                         " A -u-> B { guard x >= 2; sync c?; }; }\n"
                                         "system S, R;");
    ASSERT_TRUE(model);
    System& system = *model->system;
    auto state = ConcreteState::makeInitial(system);
    const size_t x = sim_testing::clockOf(system, "x");
    const size_t y = sim_testing::clockOf(system, "y");
    const size_t k = sim_testing::intSlotOf(system, "k");
    const Edge& send = *system.processAt(0)->edges.at(0);
    auto locationOfR = [&](const std::string& name) -> Location* {
        for (Location* l : system.processAt(1)->locations)
            if (l != nullptr && l->name == name)
                return l;
        ADD_FAILURE() << "R." << name;
        return nullptr;
    };
    ASSERT_FALSE(send.syncValues.empty());
    struct Case
    {
        const char* what;
        double x;
        double y;
        int32_t k;
        const char* rLocation;
        bool controller;
        bool environment;
    };
    const Case cases[] = {
        {"only the controller's receiver is enabled", 0, 1, 0, "A", true, false},
        {"the same state asked again", 0, 1, 0, "A", true, false},
        {"x opens the environment's receiver too", 2, 1, 0, "A", true, true},
        {"k closes the controller's receiver", 2, 1, 1, "A", false, true},
        {"k opens it again", 2, 1, 0, "A", true, true},
        {"y closes it now, its data guard still holds", 2, 0.5, 0, "A", false, true},
        {"neither enabled now: both data guards hold", 1, 0.5, 0, "A", true, true},
        {"neither enabled now: only the environment's data guard holds", 1, 0.5, 1, "A", false, true},
        {"R left A: no receiver, the send stays the sender's", 1, 0.5, 1, "B", true, false},
        {"R back in A", 1, 1, 0, "A", true, false},
        // x a rounding short of 2 reads as on the bound (the run's clock check moves a clock
        // within its tolerance onto a bound it misses): enabled now, and x stays where it was.
        {"x a rounding short of the environment's bound", 2 - 1e-12, 1, 0, "A", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->clockValues()[x] = c.x;
        state->clockValues()[y] = c.y;
        state->intValues[k] = c.k;
        state->setLocation(1, locationOfR(c.rLocation));
        const simulation::MoveOwners owners = simulation::moveOwners(system, *state, send);
        EXPECT_EQ(owners.controller, c.controller);
        EXPECT_EQ(owners.environment, c.environment);
        EXPECT_EQ(simulation::controllerMove(system, *state, send), c.controller);
        EXPECT_EQ(simulation::environmentMove(system, *state, send), c.environment);
        // Asking leaves the clocks as they were.
        EXPECT_EQ(state->clockValues()[x], c.x);
        EXPECT_EQ(state->clockValues()[y], c.y);
    }
}

}  // namespace
}  // namespace controllable_openings_test
