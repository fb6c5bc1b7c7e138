#include "simulation/trace_generator.h"

#include "model/errors.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/state/concrete_state.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const decay = R"(
hybrid clock x = 1.0;
process P() { state A { x' == -x }; init A; }
system P;
)";

StatisticalParameters dynamicsParameters(double D, double T, double E)
{
    StatisticalParameters params;
    params.discretization = D;
    params.truncationTimeError = T;
    params.truncationError = E;
    return params;
}

/** A model compiled as the checker does, its initial state and a generator with
 * its own discretization step D, truncation time error T and truncation error E. */
struct Dynamics : sim_testing::RunModel
{
    explicit Dynamics(const std::string& text, double D = 0.01, double T = 0.01, double E = 0.01)
        : RunModel(text, dynamicsParameters(D, T, E))
    {
    }
    double& clock(const std::string& name) { return initial->clockValues()[sim_testing::clockOf(*system, name)]; }
    std::vector<double> values() const
    {
        return {initial->clockValues(), initial->clockValues() + initial->getValueCount()};
    }
    std::string printed() const
    {
        std::ostringstream out;
        initial->print(out);
        return out.str();
    }
};

TEST(Dynamics, decay_follows_the_exponential_within_the_tolerance)
{
    struct Case
    {
        double horizon;
        double tolerance;  // truncation error E and truncation time error T
        double start;
    };
    const Case cases[] = {{1, 0.01, 1}, {0.5, 0.01, 1}, {2.5, 0.01, 3}, {1, 1e-4, 1}, {3, 1e-6, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "horizon " << c.horizon << " tolerance " << c.tolerance);
        Dynamics m(decay, 0.01, c.tolerance, c.tolerance);
        ASSERT_TRUE(m.ok());
        m.clock("x") = c.start;
        m.generator->delayBy(*m.initial, c.horizon);
        EXPECT_NEAR(m.clock("x"), c.start * std::exp(-c.horizon), c.tolerance);
        EXPECT_EQ(m.clock("#time"), c.horizon) << "integration ends exactly at the target";
    }
}

// After one adaptive step, the rate vector and the step it answers must agree with the
// curve: passing the whole step lands on x0 e^-h, half of it stays within the tolerance
// of the curve (the straight line is what time passing follows). The state itself is
// left as it was.
TEST(Dynamics, one_adaptive_step_follows_the_curve_at_its_end_and_inside)
{
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> starts(0.1, 10.0);
    const double tolerances[] = {1e-2, 1e-4, 1e-6};
    const double proposals[] = {0.01, 0.3, 3.0};
    for (int round = 0; round < 60; ++round) {
        const double tol = tolerances[round % 3];
        const double proposal = proposals[(round / 3) % 3];
        const double x0 = starts(engine);
        SCOPED_TRACE(testing::Message() << "round " << round << " x0 " << x0 << " tol " << tol << " h " << proposal);
        Dynamics m(decay, 0.01, tol, tol);
        ASSERT_TRUE(m.ok());
        const size_t x = sim_testing::clockOf(*m.system, "x");
        m.initial->clockValues()[x] = x0;
        const std::vector<double> before = m.values();
        m.generator->snapshotRates(*m.initial);
        const auto [taken, next] = m.generator->integrate(*m.initial, proposal, proposal);
        EXPECT_EQ(m.values(), before);
        ASSERT_GT(taken, 0);
        EXPECT_GT(next, 0);
        const double rate = m.generator->rates[x];
        EXPECT_NEAR(x0 + taken * rate, x0 * std::exp(-taken), tol * 1e-2) << "taken " << taken;
        // A step of D is taken whatever its error: only longer steps answer for the tolerance.
        if (taken > 0.01) {
            EXPECT_NEAR(x0 + taken / 2 * rate, x0 * std::exp(-taken / 2), tol * 1.5) << "taken " << taken;
        }
        EXPECT_EQ(m.generator->rates[1], 1.0) << "the time clock keeps rate 1 exactly";
    }
}

TEST(Dynamics, without_time_tolerance_every_step_is_the_discretization_step)
{
    Dynamics m(decay, 0.01, 0.0, 0.01);
    ASSERT_TRUE(m.ok());
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m.generator->recordIntegrationStep(*m.initial, 1.0), 0.01);
        EXPECT_EQ(m.generator->lastStep, 0.01);
        EXPECT_EQ(m.generator->nextStep, 0.01);
    }
    EXPECT_EQ(m.generator->recordIntegrationStep(*m.initial, 0.004), 0.004) << "a shorter remainder is taken";
}

TEST(Dynamics, a_step_of_the_discretization_step_is_taken_whatever_its_error)
{
    // E = 1e-300: every error estimate exceeds the tolerance.
    for (double proposal : {0.01, 0.08, 5.0}) {
        SCOPED_TRACE(proposal);
        Dynamics m(decay, 0.01, 1.0, 1e-300);
        ASSERT_TRUE(m.ok());
        m.clock("x") = 7;
        m.generator->snapshotRates(*m.initial);
        const auto [taken, next] = m.generator->integrate(*m.initial, proposal, proposal);
        EXPECT_EQ(taken, 0.01);
        EXPECT_EQ(next, 0.01);
    }
}

TEST(Dynamics, an_exact_step_is_taken_and_the_next_proposal_is_bounded)
{
    // All rates constant: the error estimate is exactly 0.
    const char* frozen = "hybrid clock h = 2.0;\nprocess P() { state A { h' == 0 }; init A; }\nsystem P;\n";
    struct Case
    {
        double D, T, h, next;
    };
    const Case cases[] = {
        {0.01, 0.01, 0.02, 0.1},  // grows by 5
        {0.01, 0.01, 5.0, 10.0},  // capped at 1000 D
        {0.01, 0.01, 20.0, 20.0}, // beyond the cap: kept, not grown
        {0.01, 0.0, 0.02, 0.01},  // no time tolerance: back to D
        {0.0, 0.01, 0.02, 0.02},  // D = 0: kept, not grown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D " << c.D << " T " << c.T << " h " << c.h);
        Dynamics m(frozen, c.D, c.T, 0.01);
        ASSERT_TRUE(m.ok());
        m.generator->snapshotRates(*m.initial);
        const auto [taken, next] = m.generator->integrate(*m.initial, c.h, c.h);
        EXPECT_EQ(taken, c.h);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(m.generator->rates[sim_testing::clockOf(*m.system, "h")], 0.0);
        EXPECT_EQ(m.generator->rates[1], 1.0);
    }
}

TEST(Dynamics, a_discretization_step_of_zero_still_ends_a_delay)
{
    Dynamics m(decay, 0.0, 0.01, 0.01);
    ASSERT_TRUE(m.ok());
    m.generator->delayBy(*m.initial, 1.0);
    EXPECT_EQ(m.clock("#time"), 1.0);
    EXPECT_NEAR(m.clock("x"), std::exp(-1.0), 0.01);
}

TEST(Dynamics, plain_delays_snap_onto_integers_and_touch_nothing_else)
{
    const char* text = "clock x, y;\nprocess P() { state A { y' == 2 }; init A; }\nsystem P;\n";
    struct Case
    {
        double x0, delay, x, y;
    };
    // y runs at rate 2 from 0; x at rate 1. Values strictly within 1e-10 of an integer snap.
    const Case cases[] = {
        {0.7, 0.3, 1.0, 0.6},
        {1.0, 1e-11, 1.0, 0.0},
        {1.0, 1e-9, 1.0 + 1e-9, 2e-9},
        {2.25, 0.5, 2.75, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " + " << c.delay);
        Dynamics m(text);
        ASSERT_TRUE(m.ok());
        m.clock("x") = c.x0;
        m.generator->strategyMove.delay = 5;
        m.generator->slots.assign(1, ProcessSlot{true, false, true, 3.0});
        m.generator->plainDelay(*m.initial, c.delay);
        EXPECT_EQ(m.clock("x"), c.x);
        EXPECT_EQ(m.clock("y"), c.y);
        EXPECT_EQ(m.clock("#t(0)"), 0.0);
        EXPECT_EQ(m.generator->strategyMove.delay, 5.0);
        EXPECT_EQ(m.generator->slots[0].delay, 3.0);
    }
}

TEST(Dynamics, delays_of_zero_change_nothing)
{
    for (const char* text : {decay, "clock x;\nprocess P() { state A; init A; }\nsystem P;\n"}) {
        SCOPED_TRACE(text);
        Dynamics m(text);
        ASSERT_TRUE(m.ok());
        m.initial->clockValues()[1] = 0.75;
        const std::vector<double> before = m.values();
        m.generator->lastStep = 0.5;
        m.generator->nextStep = 0.25;
        m.generator->rates.assign(3, 7.0);
        m.generator->delayBy(*m.initial, 0);
        EXPECT_EQ(m.values(), before);
        EXPECT_EQ(m.generator->rates, std::vector<double>(3, 7.0)) << "delayBy(0) does nothing at all";
        EXPECT_EQ(m.generator->lastStep, 0.5);
        EXPECT_EQ(m.generator->nextStep, 0.25);
        EXPECT_EQ(m.generator->integrateOver(*m.initial, 0), 0.75);
        EXPECT_EQ(m.values(), before);
    }
}

TEST(Dynamics, infinite_and_nan_values_are_reported_with_the_hint)
{
    const std::string hint = "Try decreasing the discretization step in Options->Statistical Parameters:\n";
    // Integration that overflows: the rate is +-infinity.
    for (const char* rate : {"big * 10.0", "-big * 10.0"}) {
        SCOPED_TRACE(rate);
        Dynamics m(std::string("double big = 1e308;\nprocess P() { hybrid clock x; state A { x' == ") + rate +
                   " + x - x }; init A; }\nsystem P;\n");
        ASSERT_TRUE(m.ok());
        try {
            m.generator->delayBy(*m.initial, 1.0);
            FAIL() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), hint + "Overflow while integrating P.x");
        }
    }
    // The check itself: the first bad clock in index order is named.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double x, y;
        const char* message;
    };
    const Case cases[] = {
        {inf, 0, "Overflow while integrating x"},
        {-inf, nan, "Overflow while integrating x"},
        {nan, inf, "Arithmetic error while integrating x"},
        {1e308, nan, "Arithmetic error while integrating y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Dynamics m("clock x, y;\nprocess P() { state A; init A; }\nsystem P;\n");
        ASSERT_TRUE(m.ok());
        m.clock("x") = c.x;
        m.clock("y") = c.y;
        try {
            m.generator->checkIntegration(*m.initial);
            FAIL() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), hint + c.message);
        }
    }
}

TEST(Dynamics, a_failing_rate_inside_a_step_leaves_the_clocks_as_they_were)
{
    // The rate fails (integer division by 0) only at stage points beyond x = 1.2.
    Dynamics m("int n = 0;\nhybrid clock x = 1.19;\nprocess P() { state A { x' == (x > 1.2 ? 1 / n : 1) + x - x }; "
               "init A; }\nsystem P;\n");
    ASSERT_TRUE(m.ok());
    const std::vector<double> before = m.values();
    m.generator->snapshotRates(*m.initial);
    EXPECT_THROW(m.generator->integrate(*m.initial, 0.1, 0.1), CannotEvaluateExpression);
    EXPECT_EQ(m.values(), before);
}

TEST(Dynamics, the_simulator_step_passes_time_then_takes_the_transition_checked)
{
    Dynamics m("clock x;\nint n;\nprocess P() { state A, B; init A; trans A -> B { guard x >= 1; assign n = 3; }; }\n"
               "system P;\n");
    ASSERT_TRUE(m.ok());
    Edge* edge = m.system->processes[0]->edges.at(0).get();
    Edge* const edges[] = {edge, nullptr};
    const Transition t = Transition::intern(edges);
    m.generator->lastStep = m.generator->nextStep = 4;
    m.generator->step(*m.initial, t, 1.5);
    EXPECT_EQ(m.printed(), "( P.B ) n=3 #t(0)=0 #time=1.5 x=1.5\n");
    EXPECT_EQ(m.generator->lastStep, 0.01);
    EXPECT_EQ(m.generator->nextStep, 0.01);
    // Too early: the guard is checked.
    Dynamics early("clock x;\nprocess P() { state A, B; init A; trans A -> B { guard x >= 1; }; }\nsystem P;\n");
    ASSERT_TRUE(early.ok());
    Edge* const edges2[] = {early.system->processes[0]->edges.at(0).get(), nullptr};
    EXPECT_THROW(early.generator->step(*early.initial, Transition::intern(edges2), 0.5), CannotEvaluateExpression);
}

// A hybrid clock declared in a dynamic template gets a slot of its own at the end of the
// clock array; it used to be numbered below the hybrid base, onto the time clock, then the
// reference clock, and then below 0.
TEST(Dynamics, hybrid_clocks_of_spawned_processes_have_slots_of_their_own)
{
    Dynamics m(R"(
dynamic D();
process D() { hybrid clock h = 1.0; clock c; state A { h' == 2 }; init A; }
process C() { state L; init L; trans L -> L { assign spawn D(); }; }
system C;
)");
    ASSERT_TRUE(m.ok());
    ConcreteEvalContext context(m.initial.get());
    Edge& spawn = *m.system->processes[0]->edges.at(0);
    for (int k = 0; k < 3; ++k)
        spawn.update->evaluate(context);
    m.initial->resize();
    EXPECT_EQ(m.printed(), "( C.L D.A D.A D.A ) #t(0)=0 #time=0 D.h=1 D.c=0 D.h=1 D.c=0 D.h=1 D.c=0\n");
    m.generator->delayBy(*m.initial, 0.5);
    EXPECT_EQ(m.printed(), "( C.L D.A D.A D.A ) #t(0)=0 #time=0.5 D.h=2 D.c=0.5 D.h=2 D.c=0.5 D.h=2 D.c=0.5\n");
}

}  // namespace
