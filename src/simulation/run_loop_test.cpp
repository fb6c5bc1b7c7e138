#include "simulation/run_loop.h"

#include "model/expr/simulation_errors.h"
#include "model/expr/test_allocation_counter.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "simulation/concrete_trace.h"
#include "simulation/example_models.h"
#include "simulation/run_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using simulation::generateRun;

constexpr double loopInf = std::numeric_limits<double>::infinity();

/** A configurable observer for delays and transitions: a time bound on the time clock
 * (cut and end as a time-bounded query does), an optional cut of every delay, a step limit,
 * an optional recorder, and logs of what it saw. */
struct Observer
{
    TraceGenerator* generator = nullptr;
    AbstractTraceRecorder* recorder = nullptr;
    double timeBound = -1;       ///< < 0: none
    double cutTo = -1;           ///< < 0: none; else every delay is cut to at most this (continue)
    uint64_t delayLimit = 0;     ///< 0: none; else afterDelay ends the run at this many delays
    uint64_t transitionLimit = 0;
    bool stopOnTransition = false;  ///< asks the generator to stop when a transition is announced
    const Edge* counted = nullptr;  ///< transitions led by this edge are counted in `countedTaken`
    uint64_t countedTaken = 0;
    bool reached = true;            ///< cleared by the run preparation

    uint64_t delays = 0, transitions = 0, afterTransitions = 0, resets = 0, finishes = 0;
    std::vector<int64_t> processes;   ///< process arguments of afterDelay (first 32)
    std::vector<uint64_t> zenoCounts; ///< the generator's Zeno count after each delay (first 32)
    double finalTime = -1;

    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>& rates, double d)
    {
        if (recorder != nullptr)
            recorder->beforeDelay(s, rates, d);
        if (cutTo >= 0 && d > cutTo)
            return {true, cutTo};
        if (timeBound >= 0) {
            const double t = s.clockValues()[1];
            if (d + t > timeBound)
                return {false, timeBound - t};
        }
        return {true, d};
    }
    bool afterDelay(const ConcreteState& s, int64_t process, double d)
    {
        if (recorder != nullptr)
            recorder->afterDelay(s, process, d);
        ++delays;
        if (processes.size() < 32)
            processes.push_back(process);
        if (generator != nullptr && zenoCounts.size() < 32)
            zenoCounts.push_back(generator->zenoCount);
        return delayLimit == 0 || delays < delayLimit;
    }
    // The transition order (edges, state) of the recorders.
    void onTransition(Edge* const* t, const ConcreteState& s)
    {
        if (recorder != nullptr)
            recorder->onTransition(t, s);
        ++transitions;
        if (t[0] == counted)
            ++countedTaken;
        if (stopOnTransition)
            generator->stopRequested = true;
    }
    bool afterTransition(const ConcreteState&, Edge* const*)
    {
        ++afterTransitions;
        return transitionLimit == 0 || afterTransitions < transitionLimit;
    }
    void reset() { ++resets; }
    void finish(const ConcreteState& s)
    {
        ++finishes;
        finalTime = s.clockValues()[1];
        if (recorder != nullptr)
            recorder->onEnd(s);
    }
};

/** A strategy that imposes a delay once per run and proposes one fixed move. */
class ScriptedStrategy : public StrategyInterface
{
public:
    Edge* edge = nullptr;
    double moveDelay = 0;
    double imposed = 0;
    int imposedLeft = 0;

    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    std::pair<Edge*, double> nextMove(ConcreteState&, double) override { return {edge, moveDelay}; }
    double chooseDelay(ConcreteState&) override { return imposedLeft-- > 0 ? imposed : 0.0; }
    void resetRun() override { imposedLeft = 1; }
};

struct Fixture : sim_testing::RunModel
{
    using RunModel::RunModel;
    std::string printed(const ConcreteState& s) const
    {
        std::ostringstream out;
        s.print(out);
        return out.str();
    }
};

const char* const committed_cycle = R"(
process P() { state A, B; commit A, B; init A; trans A -> B { }, B -> A { }; }
system P;
)";

const char* const idle = R"(
clock x;
process P() { state A; init A; }
system P;
)";

// A -> B at x = 1 (x reset), B -> C at x = 1, C has no way out.
const char* const two_moves = R"(
clock x;
process P() {
    state A { x <= 1 }, B { x <= 1 }, C;
    init A;
    trans A -> B { guard x >= 1; assign x = 0; }, B -> C { guard x >= 1; };
}
system P;
)";

TEST(RunLoop, committed_cycle_is_reported_as_zeno_after_100000_steps)
{
    Fixture f(committed_cycle);
    ASSERT_TRUE(f.ok());
    Observer o;
    try {
        generateRun(*f.generator, *f.initial, o);
        FAIL() << "no ZenoError";
    } catch (const ZenoError& e) {
        // 100000 zero delays, the transition after the last one is not taken: 99999
        // transitions, an odd number, leave P in B.
        EXPECT_EQ(o.delays, 100000u);
        EXPECT_EQ(o.afterTransitions, 99999u);
        EXPECT_STREQ(e.what(),
                     "Probably Zeno behavior (infinitely many discrete transitions in finite amount of time):\n"
                     "Executed more than 100000 discrete transition while delaying only 0 time units.\n"
                     "State: ( P.B ) #t(0)=0 #time=0\n\n");
    }
    EXPECT_EQ(o.finishes, 0u) << "an error skips the closing steps";
}

TEST(RunLoop, time_passing_beyond_the_discretization_step_resets_the_zeno_guard)
{
    // Nobody can move; every delay is cut to 0.004 (D = 0.01): the guard counts 1, 2 and
    // is reset by the third delay (0.012 > 0.01), and so on for more than 100000 steps.
    Fixture f(idle);
    ASSERT_TRUE(f.ok());
    Observer o;
    o.generator = f.generator.get();
    o.cutTo = 0.004;
    o.delayLimit = 100010;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
    EXPECT_EQ(o.delays, 100010u);
    EXPECT_EQ(o.transitions, 0u);
    const std::vector<uint64_t> expected{1, 2, 0, 1, 2, 0, 1, 2, 0};
    EXPECT_EQ(std::vector<uint64_t>(o.zenoCounts.begin(), o.zenoCounts.begin() + 9), expected);
    EXPECT_EQ(o.processes.front(), -1) << "time passed without a winner";
}

TEST(RunLoop, an_idle_run_is_recorded_as_one_final_delay)
{
    struct Case
    {
        const char* name;
        double timeBound;
        double delay;
    };
    // With a bound the infinite proposal is cut to it; without, the infinite delay passes
    // and ends the run.
    const Case cases[] = {{"time bound 5", 5, 5}, {"no bound", -1, loopInf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(idle);
        ASSERT_TRUE(f.ok());
        ConcreteTrace trace(*f.initial);
        Observer o;
        o.recorder = &trace;
        o.timeBound = c.timeBound;
        EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
        ASSERT_EQ(trace.size(), 1u);
        const TraceStep& step = trace.getSteps()[0];
        EXPECT_EQ(step.delay, c.delay);
        EXPECT_TRUE(step.transition.isEmpty());
        EXPECT_EQ(step.state.clockValues()[1], c.delay);
        EXPECT_EQ(f.printed(trace.initialState()), "( P.A ) #t(0)=0 #time=0 x=0\n");
        EXPECT_EQ(o.resets, 1u);
        EXPECT_EQ(o.finishes, 1u) << "the same observer finishes once";
        EXPECT_FALSE(o.reached) << "the preparation clears the reached mark";
    }
}

TEST(RunLoop, two_transitions_and_a_final_delay_are_three_steps)
{
    Fixture f(two_moves);
    ASSERT_TRUE(f.ok());
    ConcreteTrace trace(*f.initial);
    Observer o;
    o.recorder = &trace;
    o.timeBound = 5;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
    ASSERT_EQ(trace.size(), 3u);
    const auto& steps = trace.getSteps();
    Process& p = *f.system->processes[0];
    const Location* b = steps[0].state.getLocation(0);
    EXPECT_EQ(steps[0].delay, 1);
    ASSERT_EQ(steps[0].transition.size(), 2u);
    EXPECT_EQ(steps[0].transition[0]->target, b);
    EXPECT_EQ(b->name, "B");
    EXPECT_EQ(f.printed(steps[0].state), "( P.B ) #t(0)=0 #time=1 x=0\n");
    EXPECT_EQ(steps[1].delay, 1);
    EXPECT_EQ(steps[1].transition[0]->source, b);
    EXPECT_EQ(f.printed(steps[1].state), "( P.C ) #t(0)=0 #time=2 x=1\n");
    EXPECT_EQ(steps[2].delay, 3);
    EXPECT_TRUE(steps[2].transition.isEmpty());
    EXPECT_EQ(f.printed(steps[2].state), "( P.C ) #t(0)=0 #time=5 x=4\n");
    EXPECT_EQ(&trace.lastState(), &steps[2].state);
    EXPECT_EQ(p.name, "P");
    EXPECT_EQ(o.processes, (std::vector<int64_t>{0, 0, -1}));
}

TEST(RunLoop, a_time_lock_after_a_finite_delay_is_an_error)
{
    // Without any edge, the race finds nobody after the delay of 2 (no process line).
    {
        Fixture f("clock x;\nprocess P() { state A { x <= 2 }; init A; }\nsystem P;\n");
        ASSERT_TRUE(f.ok());
        Observer o;
        try {
            generateRun(*f.generator, *f.initial, o);
            FAIL() << "no TimeLockError";
        } catch (const TimeLockError& e) {
            EXPECT_STREQ(e.what(), "Time-lock error:\nState:\n( P.A ) #t(0)=0 #time=2 x=2\n");
        }
        EXPECT_EQ(o.delays, 1u);
    }

    Fixture f("clock x;\nprocess P() { state A { x <= 2 }, B; init A; trans A -> B { guard x >= 3; }; }\nsystem P;\n");
    ASSERT_TRUE(f.ok());
    Observer o;
    try {
        generateRun(*f.generator, *f.initial, o);
        FAIL() << "no TimeLockError";
    } catch (const TimeLockError& e) {
        // The edge's window opens at 3, beyond the invariant: P still counts as able to fire,
        // wins the race at delay 2 and then has nothing to take.
        EXPECT_STREQ(e.what(), "Time-lock error:\nin P.A\nState:\n( P.A ) #t(0)=0 #time=2 x=2\n");
    }
    EXPECT_EQ(o.delays, 1u);
}

TEST(RunLoop, strategy_moves_negative_delays_and_imposed_delays)
{
    Fixture f(two_moves);
    ASSERT_TRUE(f.ok());
    auto strategy = std::make_shared<ScriptedStrategy>();
    f.generator->strategy = strategy;
    Edge* aToB = f.system->processes[0]->edges.at(0).get();
    ASSERT_TRUE(aToB->controllable);

    // A move with a negative delay: the loop answers false at once, and the run is still
    // closed (observers finish).
    strategy->edge = aToB;
    strategy->moveDelay = -1;
    Observer o;
    EXPECT_FALSE(generateRun(*f.generator, *f.initial, o));
    EXPECT_EQ(o.delays, 0u);
    EXPECT_EQ(o.finishes, 1u);

    // A delay of 0.25 imposed first: afterDelay gets the imposed-delay process (not -1, the
    // run goes on), then the strategy's move at its delay 0.75 wins (A -> B at x = 1 is
    // the only edge, and it is controllable).
    strategy->moveDelay = 0.75;
    strategy->imposed = 0.25;
    ConcreteTrace trace(*f.initial);
    Observer p;
    p.recorder = &trace;
    p.transitionLimit = 1;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, p));
    ASSERT_GE(p.processes.size(), 2u);
    EXPECT_EQ(p.processes[0], simulation::imposed_delay_process);
    EXPECT_EQ(p.processes[1], 0);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace.getSteps()[0].delay, 1.0) << "0.25 imposed, then 0.75 of the move";
    EXPECT_EQ(f.printed(trace.lastState()), "( P.B ) #t(0)=0 #time=1 x=0\n");
}

// Q moves at a drawn time t in [1, 5) (guard x >= 1, invariant x <= 5), the same t in every
// run from one seed; P has no edge, so the strategy's only part is the wait it imposes first.
// A wait that ends a rounding from t names the same moment: the run comes to it in one delay
// and Q moves there. Before, a wait a rounding short of t cut the delay there and left Q's
// sample a rounding above 0: a second delay of a rounding came before Q's move. A wait farther
// from t is a moment of its own (two delays when it comes first, one when Q's move does).
// Delays counted by hand.
TEST(RunLoop, a_strategys_wait_that_ends_a_rounding_from_the_races_move_is_one_moment_with_it)
{
    const char* const drawnMove = R"(
clock x;
process P() { state W; init W; }
process Q() { state A { x <= 5 }, B; init A; trans A -u-> B { guard x >= 1; }; }
system P, Q;
)";
    // One run under the strategy's wait: the delays before Q's move, and when Q moved.
    auto run = [&](double wait, uint64_t& delays, double& movedAt) {
        Fixture f(drawnMove);
        ASSERT_TRUE(f.ok());
        auto strategy = std::make_shared<ScriptedStrategy>();
        strategy->imposed = wait;
        f.generator->strategy = strategy;
        f.generator->random.reseed(11);
        Observer o;
        o.counted = f.system->processes[1]->edges.at(0).get();
        o.stopOnTransition = true;
        o.generator = f.generator.get();
        ASSERT_TRUE(generateRun(*f.generator, *f.initial, o));
        ASSERT_EQ(o.countedTaken, 1u);
        delays = o.delays;
        movedAt = o.finalTime;
    };
    uint64_t delays = 0;
    double t = 0;
    run(100, delays, t);
    ASSERT_EQ(delays, 1u);
    ASSERT_GT(t, 1);
    ASSERT_LT(t, 5);

    struct Case
    {
        const char* what;
        double wait;
        uint64_t delaysBeforeTheMove;
    };
    const Case cases[] = {
        {"a rounding short of the move", std::nextafter(t, 0.0), 1},
        {"two roundings short of the move", std::nextafter(std::nextafter(t, 0.0), 0.0), 1},
        {"a rounding past the move", std::nextafter(t, 5.0), 1},
        {"at the move", t, 1},
        {"1e-9 short of the move", t - 1e-9, 2},
        {"half way to the move", t / 2, 2},
        {"past the move", t + 0.5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double movedAt = 0;
        run(c.wait, delays, movedAt);
        EXPECT_EQ(delays, c.delaysBeforeTheMove);
        EXPECT_EQ(movedAt, t) << "Q moves at its drawn time";
    }
}

TEST(RunLoop, an_interrupted_run_ends_at_the_next_check_with_true)
{
    Fixture f(two_moves);
    ASSERT_TRUE(f.ok());
    Observer o;
    o.generator = f.generator.get();
    o.stopOnTransition = true;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
    EXPECT_EQ(o.transitions, 1u);
    EXPECT_EQ(o.afterTransitions, 0u) << "the stop is seen right after firing";
    EXPECT_EQ(f.printed(*f.generator->runState), "( P.B ) #t(0)=0 #time=1 x=0\n");
    EXPECT_EQ(o.finishes, 1u);
    // The next run starts afresh.
    o.stopOnTransition = false;
    o.timeBound = 3;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
    EXPECT_EQ(o.finalTime, 3);
}

/** Separate delay and transition observers, the latter with the (state, edges) order and a
 * finish without the state. */
struct DelayOnly
{
    double bound = 4;
    int resets = 0, finishes = 0;
    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>&, double d)
    {
        const double t = s.clockValues()[1];
        return d + t > bound ? std::pair{false, bound - t} : std::pair{true, d};
    }
    bool afterDelay(const ConcreteState&, int64_t, double) { return true; }
    void reset() { ++resets; }
    void finish(const ConcreteState&) { ++finishes; }
};
struct TransitionsOnly
{
    std::vector<std::string> seen;
    int resets = 0, finishes = 0;
    void onTransition(const ConcreteState& s, Edge* const* t) { seen.push_back(s.getLocation(0)->name + ">" + t[0]->target->name); }
    bool afterTransition(const ConcreteState&, Edge* const*) { return true; }
    void reset() { ++resets; }
    void finish() { ++finishes; }
};

TEST(RunLoop, separate_observers_are_each_reset_and_finished_once)
{
    Fixture f(two_moves);
    ASSERT_TRUE(f.ok());
    DelayOnly o;
    TransitionsOnly p;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, o, p));
    EXPECT_EQ(p.seen, (std::vector<std::string>{"A>B", "B>C"}));
    EXPECT_EQ(o.resets + o.finishes + p.resets + p.finishes, 4);
    EXPECT_EQ(f.generator->runState->clockValues()[1], 4);
}

// The loop and the generator allocate nothing per step once a run has warmed the buffers.
TEST(RunLoop, steps_allocate_nothing_in_steady_state)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool spawns;  ///< the first edge of the first process spawns a process
        bool underStrategy = false;  ///< the run goes under a strategy that leaves it to the race
    };
    // Under a strategy every step also reads the invariants' end and where the delay ends.
    const std::string environmentLoops =
        "clock x, y;\n"
        "process P() { state A { x <= 2 }; init A; trans A -u-> A { guard x >= 1; assign x = 0; }; }\n"
        "process Q() { state C { y <= 3 }; init C; trans C -u-> C { guard y >= 1; assign y = 0; }; }\n"
        "system P, Q;\n";
    const Case cases[] = {
        {"exponential race", simulation_models::exponentialRace(4), false},
        {"broadcast network", simulation_models::broadcastNetwork(12), false},
        {"leaking tank", simulation_models::leakingTank, false},
        {"spawning workers", simulation_models::spawningWorkers, true},
        {"environment loops under a strategy", environmentLoops, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.text);
        ASSERT_TRUE(f.ok());
        if (c.underStrategy)
            f.generator->strategy = std::make_shared<ScriptedStrategy>();
        Observer o;
        o.timeBound = 50;
        if (c.spawns)
            o.counted = f.system->processes[0]->edges.at(0).get();
        generateRun(*f.generator, *f.initial, o);  // warm-up
        const uint64_t warm = o.afterTransitions;
        ASSERT_GT(warm, 20u);
        o.timeBound = 1000;
        o.countedTaken = 0;
        size_t allocations = 0;
        {
            model_testing::CountAllocations counter;
            generateRun(*f.generator, *f.initial, o);
            allocations = counter.count();
        }
        EXPECT_GT(o.afterTransitions, warm + 500);
        // Spawning copies the spawn's arguments in the bytecode machine (one allocation per
        // spawn, outside the simulation); nothing else allocates.
        EXPECT_LE(allocations, o.countedTaken);
        if (c.spawns) {
            EXPECT_GT(o.countedTaken, 100u);
        }
    }
}

}  // namespace

namespace {

/** A strategy that takes its edge as soon as the edge is enabled, and otherwise waits; it
 * tells the run loop whether it decides only among the edges enabled now. */
class TakeWhenEnabled : public StrategyInterface
{
public:
    Edge* edge = nullptr;
    bool onEnabledEdges = true;
    std::vector<double> askedAt;  ///< x at every question (first 32)

    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    bool decidesOnEnabledEdges() const override { return onEnabledEdges; }
    std::pair<Edge*, double> nextMove(ConcreteState& state, double) override
    {
        if (askedAt.size() < 32)
            askedAt.push_back(state.clockValues()[2]);
        ConcreteEvalContext context(&state);
        if (state.getLocation(0) == edge->source && edge->evalClockGuard(context))
            return {edge, 0.0};
        return {nullptr, 0.0};
    }
};

// The controllable edge W -> G opens at x = 1 (or just after, for x > 1; for the one point
// x = 1 only, for x == 1), the environment's W -> B at x = 4. A strategy that decides only on
// enabled edges is asked again when the controllable edge opens and takes it there; one that
// plans its own moves is not (it can only wait at x = 0 and the environment moves to B).
TEST(RunLoop, a_strategy_deciding_on_enabled_edges_is_asked_again_when_an_edge_opens)
{
    struct Case
    {
        const char* guard;
        bool onEnabledEdges;
        const char* end;
        double time;  // when the run leaves W (-1: somewhere in [4, 10])
    } cases[] = {
        {"x >= 1", true, "G", 1.0},
        {"x > 1", true, "G", 1.0},
        {"x == 1", true, "G", 1.0},
        {"x >= 1", false, "B", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.guard) + (c.onEnabledEdges ? " on enabled edges" : " plans its moves"));
        const std::string text = std::string("clock x;\nprocess P() { state W { x <= 10 }, G, B; init W;\n") +
                                 "trans W -> G { guard " + c.guard + "; }, W -u-> B { guard x >= 4; }; }\nsystem P;\n";
        Fixture f(text);
        ASSERT_TRUE(f.ok());
        auto strategy = std::make_shared<TakeWhenEnabled>();
        strategy->edge = f.system->processes[0]->edges.at(0).get();
        strategy->onEnabledEdges = c.onEnabledEdges;
        ASSERT_TRUE(strategy->edge->controllable);
        ASSERT_FALSE(f.system->processes[0]->edges.at(1)->controllable);
        f.generator->strategy = strategy;
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(run);
            ConcreteTrace trace(*f.initial);
            Observer o;
            o.recorder = &trace;
            o.transitionLimit = 1;
            strategy->askedAt.clear();
            EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
            ASSERT_EQ(trace.size(), 1u);
            EXPECT_EQ(trace.lastState().getLocation(0)->name, c.end);
            const double left = trace.lastState().clockValues()[1];
            if (c.time >= 0) {
                EXPECT_NEAR(left, c.time, 1e-6);
                // Asked at x = 0, then where the edge opens.
                ASSERT_GE(strategy->askedAt.size(), 2u);
                EXPECT_EQ(strategy->askedAt.front(), 0.0);
                EXPECT_NEAR(strategy->askedAt.back(), c.time, 1e-6);
            } else {
                EXPECT_GE(left, 4.0);
                EXPECT_LE(left, 10.0);
            }
        }
    }
}

}  // namespace

namespace run_loop_waits {

/** A strategy of P's one edge A -> B: in A it waits until x = moveAt and moves there (or
 * names the move with its delay at once, without waiting, when `waits` is false); in B it
 * waits until x = 10 and has no move. */
class WaitThenMove : public StrategyInterface
{
public:
    Edge* edge = nullptr;
    double moveAt = 0;
    bool waits = true;

    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    double chooseDelay(ConcreteState& state) override
    {
        const double x = state.clockValues()[2];
        if (state.getLocation(0) == edge->source)
            return waits ? std::max(0.0, moveAt - x) : 0.0;
        return std::max(0.0, 10.0 - x);
    }
    std::pair<Edge*, double> nextMove(ConcreteState& state, double) override
    {
        if (state.getLocation(0) != edge->source)
            return {nullptr, 0.0};
        return {edge, std::max(0.0, moveAt - state.clockValues()[2])};
    }
};

/** Records x at every transition of P and of Q; the run ends at time 20. */
struct MoveTimes
{
    std::vector<double> p, q;
    bool reached = false;

    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>&, double d)
    {
        const double t = s.clockValues()[1];
        if (d + t > 20)
            return {false, 20 - t};
        return {true, d};
    }
    bool afterDelay(const ConcreteState&, int64_t, double) { return true; }
    void onTransition(const ConcreteState& s, Edge* const* t)
    {
        (t[0]->process->index == 0 ? p : q).push_back(s.clockValues()[2]);
    }
    bool afterTransition(const ConcreteState&, Edge* const*) { return true; }
    void reset()
    {
        p.clear();
        q.clear();
    }
    void finish() {}
};

// P's controllable A -> B beside Q's uncontrollable q0 -> q1, which the race makes at some
// x in [1, 4] (uniform: guard x >= 1, invariant x <= 4). While the strategy waits, the
// environment and time go on: Q moves at its drawn time whatever the strategy does, P moves
// exactly where the strategy says, and the strategy's wait in B (until x = 10) lets Q's move
// come as drawn. Faults mended: the strategy's wait passed outside the race, so Q could not
// move during it (with a wait until x = 3 in A, Q never moved before x = 3), and a wait that
// passed over the time Q had drawn left Q's sample behind the clock: the loop then answered
// a negative delay (false), which ends a whole batch of runs.
TEST(RunLoop, while_a_strategy_waits_the_environment_makes_its_moves)
{
    const char* const text = R"(
clock x;
process P() { state A, B; init A; trans A -> B { }; }
process Q() { state q0 { x <= 4 }, q1; init q0; trans q0 -u-> q1 { guard x >= 1; }; }
system P, Q;
)";
    struct Case
    {
        const char* name;
        bool waits;
        double moveAt;
    } cases[] = {
        {"waits in A until x = 3, then moves", true, 3.0},
        {"moves at x = 0.5 without waiting, then waits in B", false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(text);
        ASSERT_TRUE(f.ok());
        auto strategy = std::make_shared<WaitThenMove>();
        strategy->edge = f.system->processes[0]->edges.at(0).get();
        ASSERT_TRUE(strategy->edge->controllable);
        ASSERT_FALSE(f.system->processes[1]->edges.at(0)->controllable);
        strategy->moveAt = c.moveAt;
        strategy->waits = c.waits;
        f.generator->strategy = strategy;
        int qFirst = 0;
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE(run);
            MoveTimes o;
            EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
            ASSERT_EQ(o.p.size(), 1u);
            ASSERT_EQ(o.q.size(), 1u);
            EXPECT_NEAR(o.p[0], c.moveAt, 1e-9);
            EXPECT_GE(o.q[0], 1.0);
            EXPECT_LE(o.q[0], 4.0);
            qFirst += o.q[0] < c.moveAt ? 1 : 0;
        }
        // Q's time is uniform on [1, 4]: before x = 3 in 2 of 3 runs; no run can have it
        // before x = 0.5.
        if (c.moveAt > 1) {
            EXPECT_GT(qFirst, 0);
        }
    }
}

/** A strategy that steers P from A: it moves A -> B at once (`move`, null: it never moves);
 * its goal is P in B, past which it has no rules: asked there, it fails the run. */
class GoalThenNothing : public StrategyInterface
{
public:
    Edge* move = nullptr;
    const Location* goal = nullptr;
    int askedPastGoal = 0;

    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return false; }
    bool goalReached(ConcreteState& state) override { return state.getLocation(0) == goal; }
    std::pair<Edge*, double> nextMove(ConcreteState& state, double) override
    {
        if (state.getLocation(0) == goal) {
            ++askedPastGoal;
            throw std::logic_error("asked past its goal");
        }
        return {move, 0.0};
    }
};

/** Records the locations P enters and the time of the run's end; the run ends at time 5. */
struct PlacesSeen
{
    std::vector<std::string> places;
    double end = -1;
    bool reached = false;

    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>&, double d)
    {
        const double t = s.clockValues()[1];
        if (d + t > 5)
            return {false, 5 - t};
        return {true, d};
    }
    bool afterDelay(const ConcreteState&, int64_t, double) { return true; }
    void onTransition(const ConcreteState&, Edge* const* t) { places.push_back(t[0]->target->name); }
    bool afterTransition(const ConcreteState&, Edge* const*) { return true; }
    void reset() { places.clear(); }
    void finish(const ConcreteState& s) { end = s.clockValues()[1]; }
};

// P: A (x <= 1) -> B (x <= 2) -> C, both edges controllable; B -> C needs x >= 2 (x is never
// reset, so P must leave B at time 2 exactly).
// - A strategy that moves A -> B at once and has its goal in B lets go of the run there: the
//   controller's B -> C then races as the model lets it, at time 2, and the run goes on to
//   its end at 5. Fault mended: the run kept asking the strategy past its goal, where a
//   strategy store has no rules (one of them failed the run with an error there).
// - A strategy that never moves holds the run in A: at x = 1 time cannot pass and only the
//   controller could move, so the run ends there, normally (fault mended: a time-lock error
//   ended the whole batch of runs). A time-lock of the model itself stays an error: in the A
//   of a second model (x <= 1, no edge) nobody can move, with or without a strategy.
const char* const goal_chain = R"(
clock x;
process P() { state A { x <= 1 }, B { x <= 2 }, C; init A; trans A -> B { }, B -> C { guard x >= 2; }; }
system P;
)";

TEST(RunLoop, a_strategy_lets_go_of_the_run_past_its_goal)
{
    Fixture f(goal_chain);
    ASSERT_TRUE(f.ok());
    auto strategy = std::make_shared<GoalThenNothing>();
    Edge* aToB = f.system->processes[0]->edges.at(0).get();
    ASSERT_TRUE(aToB->controllable);
    strategy->goal = aToB->target;
    f.generator->strategy = strategy;

    strategy->move = aToB;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        PlacesSeen o;
        EXPECT_TRUE(generateRun(*f.generator, *f.initial, o));
        EXPECT_EQ(o.places, (std::vector<std::string>{"B", "C"}));
        EXPECT_EQ(o.end, 5.0);
        EXPECT_EQ(strategy->askedPastGoal, 0);
        // The generator has its strategy back for the next run.
        EXPECT_EQ(f.generator->strategy, strategy);
    }
}

TEST(RunLoop, a_strategy_that_never_moves_holds_the_run_where_only_the_controller_could_move)
{
    Fixture f(goal_chain);
    ASSERT_TRUE(f.ok());
    auto strategy = std::make_shared<GoalThenNothing>();
    strategy->goal = f.system->processes[0]->edges.at(0)->target;
    f.generator->strategy = strategy;
    PlacesSeen held;
    EXPECT_TRUE(generateRun(*f.generator, *f.initial, held));
    EXPECT_TRUE(held.places.empty());
    EXPECT_EQ(held.end, 1.0);

    const char* const locked = R"(
clock x;
process P() { state A { x <= 1 }; init A; }
system P;
)";
    Fixture g(locked);
    ASSERT_TRUE(g.ok());
    g.generator->strategy = strategy;
    PlacesSeen none;
    EXPECT_THROW(generateRun(*g.generator, *g.initial, none), TimeLockError);
}

}  // namespace run_loop_waits
