// The errors that stop a run: the exact message, position, context and code of
// each, raised from the run generator operation that detects it, and the two
// report texts (time-lock, Zeno) as a client reads them.

#include "simulation/errors.h"

#include "simulation/trace_generator_test_util.h"

#include "model/state/delay_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using sim_testing::load;
using sim_testing::Loaded;
using sim_testing::startRun;

// Goes through ConcreteState::print, so the report tests compare against whatever the state prints
// at the moment of the call. Call it once the error has been raised if the run may have changed
// the state before that.
std::string printed(const ConcreteState& state)
{
    std::ostringstream out;
    state.print(out);
    return out.str();
}

/** Runs the first step of a run up to the edge choice (delay taken, edge chosen, receivers
 * collected, transition fired). */
void firstTransition(TraceGenerator& g, ConcreteState& s)
{
    // The rates are computed into the generator's own g.rates before a delay is drawn or applied;
    // the integrated-step case below keeps the same order when it calls delay itself.
    g.computeRates(s, g.rates);
    const TraceGenerator::Step step = g.nextDelay(s);
    g.delay(s, step.delay);
    // The edge is chosen after the delay, because a guard may open only as time passes: with guard
    // x >= 2 the edge is closed at x = 0 and open once the delay has brought x to 2. The chosen
    // edge then goes to collectTransition, whose array is what fire executes.
    Edge* const* t = g.collectTransition(s, g.chooseEdge(s));
    ConcreteEvalContext context(&s);
    g.fire(s, context, t);
}

// ---- model errors: message, position, context, code ------------------------------------------

struct ModelErrorCase
{
    const char* name;
    // Model text passed to load. It must declare a clock named x when the field x below is not 0.
    const char* model;
    /** What the run does until the error; the clock x (if any) is set to `x` first. */
    std::function<void(TraceGenerator&, ConcreteState&, const Loaded&)> run;
    // A value of 0 means the clock is left as startRun set it, which also lets a case use a model
    // without a clock.
    double x;
    // Compared with what() as a whole, so even a change of wording or of a leading $ fails the
    // case.
    const char* message;
    /** The expression or element whose position the error carries. */
    std::function<QOVA::position_t(const Loaded&)> position;
    // Compared exactly as well; an empty string demands an empty context and does not skip the
    // check.
    const char* context;
};

// The clock values are picked so that only the intended check can fail. With x = 2 the invariant x
// <= 1 is already false when the step starts. In the case after the transition, x starts at 0, the
// guard x >= 2 and the invariant x <= 5 put the move between 2 and 5, and so x <= 1 in B is false
// on arrival. For the hybrid guard, x = 2 and d = 1.0 make x >= d true at once.
const ModelErrorCase modelErrors[] = {
    {"invariant false when delays are drawn",
     "clock x;\nprocess P() { state A { x <= 1 }, B; init A; trans A -> B { }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 2.0,
     "Reached state with invalid invariant", [](const Loaded& m) { return m.location("P", "A").invariant->position; },
     ""},
    {"invariant false for the invariant bound",
     "clock x;\nprocess P() { state A { x <= 1 }, B; init A; trans A -> B { }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { g.invariantBound(s); }, 2.0,
     "Reached state with invalid invariant", [](const Loaded& m) { return m.location("P", "A").invariant->position; },
     ""},
    {"invariant false after the transition",
     "clock x;\nprocess P() { state A { x <= 5 }, B { x <= 1 }; init A; trans A -> B { guard x >= 2; }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 0.0,
     "Reached state with invalid invariant", [](const Loaded& m) { return m.location("P", "B").invariant->position; },
     ""},
    {"invariant false after time passed in an integrated step",
     "clock x;\nprocess P() { state A { x <= 1 }, B; init A; trans A -> B { }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) {
         g.computeRates(s, g.rates);
         g.hybrid = true;
         // The delay is given by hand instead of being drawn: 1.5 takes x from 0 to 1.5, past the
         // bound of 1, so the check made after time has passed must raise the error.
         g.delay(s, 1.5);
     },
     0.0, "Reached state with invalid invariant",
     [](const Loaded& m) { return m.location("P", "A").invariant->position; }, ""},
    {"no invariant and no exit rate", "process P() { state A, B; init A; trans A -> B { }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 0.0,
     "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate",
     [](const Loaded& m) { return m.location("P", "A").position; }, "P.A"},
    {"negative exit rate", "double r = -0.5;\nprocess P() { state L { ; r }, B; init L; trans L -> B { }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 0.0,
     "$Exponential_rate_is_negative", [](const Loaded& m) { return m.location("P", "L").exitRate->position; },
     "Rate -0.500000 in P.L"},
    {"branch weights all zero",
     "clock x;\nprocess P() { state A { x <= 1 }, B, C; branchpoint X; init A;\n"
     "trans A -> X { }, X -> B { probability 0; }, X -> C { probability 0; }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 0.0,
     "$Sum_of_branch_weights_must_be_greater_than_0", [](const Loaded& m) { return m.location("P", "A").position; },
     ""},
    {"branch weights negative and zero",
     "clock x;\nprocess P() { state A { x <= 1 }, B, C; branchpoint X; init A;\n"
     "trans A -> X { }, X -> B { probability -1.5; }, X -> C { probability 0; }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 0.0,
     "$Sum_of_branch_weights_must_be_greater_than_0", [](const Loaded& m) { return m.location("P", "A").position; },
     ""},
    {"two enabled inputs on a broadcast",
     "broadcast chan b;\nprocess S() { state A { ; 1 }, B; init A; trans A -> B { sync b!; }; }\n"
     "process R() { state A, B, C; init A; trans A -> B { sync b?; }, A -> C { sync b?; }; }\nsystem S, R;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 0.0,
     "$Non_deterministic_input_is_not_supported_by_SMC",
     [](const Loaded& m) { return m.edge("R", "A", "C").syncSource.getPosition(); }, "b?"},
    {"general hybrid guard without urgent synchronisation",
     "double d = 1.0; clock x;\nprocess P() { state A { x <= 5 }, B; init A; trans A -> B { guard x >= d; }; }\n"
     "system P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded&) { firstTransition(g, s); }, 2.0,
     "A general hybrid guard is enabled without urgent synchronisation",
     [](const Loaded& m) { return m.edge("P", "A", "B").clockGuard->position; }, ""},
    {"checked transition: clock guard",
     "clock x; int v;\nprocess P() { state A, B; init A; trans A -> B { guard x >= 2 && v == 0; }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded& m) {
         // The edge array ends with a null pointer, since no length is passed to Transition.
         Edge* t[] = {&m.edge("P", "A", "B"), nullptr};
         // With x = 1 and v = 0 the integer half v == 0 holds and the clock half x >= 2 fails, so
         // the error can only come from the clock guard.
         g.takeTransition(s, Transition(t));
     },
     1.0, "Clock guard not satisfied", [](const Loaded& m) { return m.edge("P", "A", "B").clockGuard->position; },
     ""},
    {"checked transition: integer guard",
     "clock x; int v = 1;\nprocess P() { state A, B; init A; trans A -> B { guard x >= 2 && v == 0; }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded& m) {
         Edge* t[] = {&m.edge("P", "A", "B"), nullptr};
         // The reverse of the case before: x = 3 satisfies x >= 2, while v = 1 breaks v == 0. The
         // guards are checked on their own here, without taking the transition.
         g.checkGuards(s, Transition(t));
     },
     3.0, "Integer guard not satisfied", [](const Loaded& m) { return m.edge("P", "A", "B").guard->position; }, ""},
    {"checked transition: invariant after it",
     "clock x;\nprocess P() { state A, B { x <= 1 }; init A; trans A -> B { }; }\nsystem P;",
     [](TraceGenerator& g, ConcreteState& s, const Loaded& m) {
         Edge* t[] = {&m.edge("P", "A", "B"), nullptr};
         // The edge has no guard, so it can be taken at x = 2, and only B's invariant x <= 1
         // fails. The message differs from the one a generated step gives for a false invariant.
         g.takeTransition(s, Transition(t));
     },
     2.0, "Invariant not satisfied", [](const Loaded& m) { return m.location("P", "B").invariant->position; }, ""},
};

TEST(SimulationErrors, ModelErrorsCarryMessagePositionAndContext)
{
    // Each case loads its own model and makes its own generator, because an error leaves the state
    // and generator of a run unusable.
    for (const ModelErrorCase& c : modelErrors) {
        SCOPED_TRACE(c.name);
        auto m = load(c.model);
        ASSERT_TRUE(m);
        auto g = m.generator(3);
        ConcreteState& s = startRun(*g, m);
        if (c.x != 0.0)
            sim_testing::setClock(m, s, "x", c.x);
        try {
            c.run(*g, s, m);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            const QOVA::position_t expected = c.position(m);
            // Without this, an element that had no position would equal an error that had none,
            // and the next check would pass without proving anything.
            EXPECT_FALSE(expected == QOVA::position_t::unknown());
            EXPECT_EQ(e.getPosition(), expected);
            EXPECT_EQ(e.getContext(), c.context);
            // The code given to the error is read back as the process index; -1 means no process
            // was attached.
            EXPECT_EQ(e.getProcessIndex(), -1);
        }
    }
}

TEST(SimulationErrors, ErrorClassesKeepTheirFamilies)
{
    // The positioned errors are caught as model errors; the run reports as invalid states.
    auto m = load("clock x;\nprocess P() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 2; }; }\n"
                  "system P;");
    ASSERT_TRUE(m);
    auto g = m.generator(3);
    ConcreteState& s = startRun(*g, m);
    EXPECT_THROW(firstTransition(*g, s), InvalidStateReachedError);  // the time-lock of the edge choice
    // Overwrites x after the failed step, so that x <= 1 is false whatever value that step left
    // behind.
    s.clockValues()[sim_testing::clockIndex(m, "x")] = 5.0;
    EXPECT_THROW(g->invariantBound(s), CannotEvaluateExpression);

    // Built directly with a code other than the default -1, to show that 7 comes back from
    // getProcessIndex.
    const ViolatedInvariantError violated(QOVA::position_t(3, 9), "ctx", 7);
    EXPECT_EQ(violated.getProcessIndex(), 7);
    const NonPositiveSumOfWeights weights(QOVA::position_t(1, 2));
    EXPECT_EQ(weights.getContext(), "");
    EXPECT_EQ(weights.getProcessIndex(), -1);
    const NoTransitionAvailableException none("Deadlock: There are no outgoing transitions to choose from");
    EXPECT_STREQ(none.what(), "Deadlock: There are no outgoing transitions to choose from");
}

// ---- run errors: the full report texts --------------------------------------------------------

TEST(SimulationErrors, TimeLockReports)
{
    struct Case
    {
        const char* name;
        const char* model;
        double x;
        // Must include its own line break, because the expected text is joined without separators;
        // it is empty when no process is named.
        const char* processLine;  // between the heading and the state
    };
    // In the first case x = 2 already sits on the bound x <= 2 and the guard x < 1 has closed, so
    // neither time nor an edge is left. In the second, time can still pass from 0 to 1, and only
    // then does the edge choice find x >= 2 closed.
    const Case cases[] = {
        // The race finds nobody able to move and no time to pass: no process named.
        {"race", "clock x;\nprocess P() { state A { x <= 2 }, B; init A; trans A -> B { guard x < 1; }; }\nsystem P;", 2.0,
         ""},
        // P must leave at x = 1 and its edge opens at 2: the edge choice names it.
        {"edge choice", "clock x;\nprocess P() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 2; }; }\nsystem P;",
         0.0, "in P.A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = load(c.model);
        ASSERT_TRUE(m);
        auto g = m.generator(3);
        ConcreteState& s = startRun(*g, m);
        sim_testing::setClock(m, s, "x", c.x);
        try {
            firstTransition(*g, s);
            ADD_FAILURE() << "no time-lock";
        } catch (const TimeLockError& e) {
            // The state is printed here and not before the step, because the report shows it as it
            // was at the throw: in the second case the delay has already moved x.
            EXPECT_EQ(std::string(e.what()), std::string("Time-lock error:\n") + c.processLine + "State:\n" + printed(s));
        }
    }
}

TEST(SimulationErrors, ZenoReport)
{
    auto m = load("clock x; int v = 3;\nprocess P() { state A; init A; }\nsystem P;");
    ASSERT_TRUE(m);
    // Constructed directly from the model's initial state, so the text can be checked without a
    // run that really loops; the count and the time appear in the message as passed in.
    const ZenoError e(*m.initial, 100000, 0.0035);
    EXPECT_EQ(std::string(e.what()),
              "Probably Zeno behavior (infinitely many discrete transitions in finite amount of time):\n"
              "Executed more than 100000 discrete transition while delaying only 0.0035 time units.\n"
              "State: " +
                  printed(*m.initial) + "\n");
}

TEST(SimulationErrors, MovingFromALocationNotInTheState)
{
    auto m = load("process P() { state A, B, C; init A; trans A -> B { }, B -> C { }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(3);
    ConcreteState& s = startRun(*g, m);
    // Starts in B while the process is still in A, so the origin of the edge does not match the
    // state.
    Edge* t[] = {&m.edge("P", "B", "C"), nullptr};
    try {
        g->takeTransition(s, Transition(t));
        FAIL() << "moved from B while in A";
    } catch (const CannotEvaluateExpression&) {
        // This handler stands before the one for std::logic_error, so that a positioned model
        // error is reported as the wrong family before its text is compared.
        FAIL() << "wrong family";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "Tried to move from location not in state for process P. Current location: A, Edge origin "
                     "location: B");
    }
    // Reached only through the std::logic_error handler, since both FAIL calls return from the
    // test. It proves that the origin is checked before the location changes.
    EXPECT_EQ(s.getLocation(0)->name, "A");  // nothing moved
}

TEST(SimulationErrors, PositiveWeightAmongZerosIsNoError)
{
    auto m = load("clock x;\nprocess P() { state A { x <= 1 }, B, C; branchpoint X; init A;\n"
                  "trans A -> X { }, X -> B { probability 0; }, X -> C { probability 0.25; }; }\nsystem P;");
    ASSERT_TRUE(m);
    auto g = m.generator(3);
    // C holds the whole sum, 0 + 0.25 = 0.25, so B must not be picked in any run. One run could
    // end in C by luck; repeated draws from the same generator make a wrongly chosen zero weight
    // likely to show.
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        ConcreteState& s = startRun(*g, m);
        firstTransition(*g, s);
        EXPECT_EQ(s.getLocation(0)->name, "C");
    }
}

}  // namespace
