/*
 * Pins the exact text of both error reports against a small system with one static and one dynamic
 * process. Each test builds that system afresh, places P by hand and compares whole strings, so a
 * change in the state's print form also shows up here.
 */
#include "model/expr/simulation_errors.h"

#include "model/state/concrete_state.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

namespace {

/** Clocks t0 and x, static process P (A), dynamic process D (Z). */
struct ReportSystem
{
    test_systems::SystemBuilder b;
    Process* p = nullptr;
    Process* d = nullptr;

    ReportSystem()
    {
        b.system->addClock("t0", false, false, 0);
        b.system->addClock("x", false, false, 0);
        p = &b.addProcess("P", {{"A"}});
        // The last argument makes D dynamic; it has no location until a test sets one.
        d = &b.addProcess("D", {{"Z"}}, true);
        b.finish();
    }
};

TEST(SimulationErrorsTest, TimeLockTexts)
{
    ReportSystem r;
    ConcreteState state(r.b.system.get());
    state.setLocation(0, r.p->locations[0]);
    // Clock 1 is x, because t0 was added first.
    state.clockValues()[1] = 1.5;
    struct Case
    {
        int32_t process;
        const char* expected;
    };
    // Index 1 reaches D while it has no location; -1 and 7 name no process, so the "in" line is
    // missing.
    const Case cases[] = {
        {-1, "Time-lock error:\nState:\n( P.A ) t0=0 x=1.5\n"},
        {0, "Time-lock error:\nin P.A\nState:\n( P.A ) t0=0 x=1.5\n"},
        {1, "Time-lock error:\nin D.(inactive)\nState:\n( P.A ) t0=0 x=1.5\n"},
        {7, "Time-lock error:\nState:\n( P.A ) t0=0 x=1.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process);
        EXPECT_EQ(makeTimeLockMessage(*r.b.system, state, c.process), c.expected);
    }
    // A dynamic process is named by its instance and current location.
    state.setLocation(1, r.d->locations[0]);
    EXPECT_EQ(makeTimeLockMessage(*r.b.system, state, 1),
              "Time-lock error:\nin D.Z\nState:\n( P.A D.Z ) t0=0 x=1.5\n");
}

TEST(SimulationErrorsTest, ZenoText)
{
    ReportSystem r;
    ConcreteState state(r.b.system.get());
    state.setLocation(0, r.p->locations[0]);
    // No clock was set here, so x prints as 0.
    EXPECT_EQ(makeZenoMessage(state, 100000, 0.5),
              "Probably Zeno behavior (infinitely many discrete transitions in finite amount of time):\n"
              "Executed more than 100000 discrete transition while delaying only 0.5 time units.\n"
              "State: ( P.A ) t0=0 x=0\n\n");
    // Default formatting: six significant digits.
    EXPECT_NE(makeZenoMessage(state, 3, 1.0 / 3).find("only 0.333333 time"), std::string::npos);
}

} // namespace
