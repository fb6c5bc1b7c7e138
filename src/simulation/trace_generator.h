#pragma once
// TraceGenerator: generator of random concrete runs under the stochastic
// semantics.
//
// Every process proposes its own delay (drawn from the windows in which its
// edges are enabled, bounded by its invariant, exponential beyond the last
// window when the invariant gives no bound), the process with the smallest
// delay wins the race and takes an edge (uniformly among enabled edges and
// branch points, by weight inside a branch point) together with its receivers
// (one enabled input drawn among all other processes on a binary channel, one
// enabled input of every other process on a broadcast channel; an output
// without receivers is taken alone), and clocks advance at the rates the current
// locations give: in closed form, or integrated numerically (adaptive
// Runge-Kutta-Fehlberg 4(5)) for hybrid models.
//
// One generator serves one run at a time and is reused run after run; it owns
// its random engine (seeded from the process-wide seed counter at
// construction), the clock-rate vector, one slot per process and the working
// copy of the run's state. Steady-state steps allocate nothing: every scratch
// vector keeps its capacity.
//
// The operations are spread over several files by topic:
//   trace_generator.cpp          construction, rates, time passing, nextDelay,
//                                delay sampling and windows, race, edge choice,
//                                transition collection and firing, checked steps
//   trace_generator_dynamics.cpp numerical integration and the simulator's delays
//   trace_generator_windows.cpp  the windows shown by the concrete simulator

#include "base/random_generator.h"
#include "model/state/transition.h"
#include "simulation/controllable_openings.h"
#include "simulation/simulator_watch.h"
#include "simulation/statistical_parameters.h"
#include "simulation/tolerances.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class ConcreteEvalContext;
class ConcreteState;
class DelayEvalContext;
class Edge;
class EvaluationContext;
class Location;
class Process;
class StrategyInterface;
class System;

/** One process's share of the race. Only static processes keep samples across steps;
 * a dynamic process draws a fresh delay at every step. */
struct ProcessSlot
{
    bool hasSample = false;  ///< `delay` is a kept sample
    bool committed = false;  ///< the process's current location is committed
    bool canFire = false;    ///< an edge of the process is enabled at the end of its delay
    double delay = 0.0;      ///< remaining delay of the process
};

/** A strategy's pending move: the edge it wants to take and the remaining delay before it;
 * edge null for none. */
struct StrategyMove
{
    double delay = 0.0;
    Edge* edge = nullptr;
};

/** A window of delays {from, to} measured from the current state; from > to means empty. */
struct DelayWindow
{
    double from = 1.0;
    double to = 0.0;
    bool empty() const noexcept { return from > to; }
};

/** Windows sorted by start, pairwise disjoint. */
using DelayWindows = std::vector<DelayWindow>;

/** Merges [w.from, w.to] into the sorted disjoint list: a window that overlaps a stored one
 * or lies within one representable double of it is joined with it. Empty windows are
 * ignored. */
void mergeWindow(DelayWindows& windows, DelayWindow w);

/** The windows in which one outgoing edge of a current location can be taken, as the
 * concrete simulator shows them. */
struct EdgeWindows
{
    Edge* edge = nullptr;
    DelayWindows windows;
    bool fromCommitted = false;  ///< the edge's source location is committed
};

/** A transition with the windows in which it can be taken. */
struct TransitionWindows
{
    Transition transition;
    DelayWindows windows;
};

class TraceGenerator
{
public:
    /** {timeOnly, delay, invariantEnd} of nextDelay. */
    struct Step
    {
        bool timeOnly = false;
        double delay = 0.0;
        /** Under a strategy, the invariants' end of the state the step was computed from, as
         * invariantBound answers it (0 in a committed or urgent location, +infinity in an
         * integrated step), read once while the race's delays were drawn; +infinity without a
         * strategy, whose runs never land a delay on it. */
        double invariantEnd = std::numeric_limits<double>::infinity();
    };

    TraceGenerator(System& system, const StatisticalParameters& params);
    virtual ~TraceGenerator();
    TraceGenerator(const TraceGenerator&) = delete;
    TraceGenerator& operator=(const TraceGenerator&) = delete;

    // ---- rates, time passing and the step (trace_generator.cpp) ---------------

    /** Fills rates with the clock rates of the state: 1.0 unless a current location sets
     * the rate of a clock (a later declaration for the same clock wins). */
    void computeRates(ConcreteState& state, std::vector<double>& rates);
    /** Lets d time units pass: clock values advance by d x rate (snapped onto integers
     * within `snap_to_integer` when d exceeds it), the strategy move and every slot count
     * down; in hybrid mode the current invariants must still hold. */
    void delay(ConcreteState& state, double d);
    /** Under a strategy: the run's clock values are as the run made them now (by a delay or a
     * transition); keepClocksTogether measures the checks' moves from here. */
    void markClocks(const ConcreteState& state);
    /** Under a strategy, a clock check that met a lower bound a rounding short (x == 2 at
     * x = 2 - 1e-9) put that clock alone onto it (ConcreteState's rule): the run is at the
     * moment of the bound, and the time to it passes for every clock, so that the differences of
     * clocks stay what the run made them (a strategy's zones hold them exactly). The largest
     * forward move since markClocks (per unit of rate) passes for every running clock; kept
     * samples and the strategy's pending move count it down (not below 0). Moves of more than
     * ConcreteState::tolerance of the clock's value are no check's and are left alone. Marks the
     * clocks again. */
    void keepClocksTogether(ConcreteState& state);
    /** After a delay that landed on where it ends (see simulation::landOn), the kept samples
     * and the strategy's pending move that end within rounding of that moment end now: a
     * remaining delay within rounding of 0 (either side, at the state's momentScale) becomes 0. */
    void clampRoundedDelays(double scale) noexcept;
    /** Prepares one step: samples delays, runs the race and reports how much time passes
     * next. timeOnly: the delay passes and no transition follows. */
    Step nextDelay(ConcreteState& state);

    // ---- delay sampling (trace_generator.cpp) ---------------------------------

    /** Rebuilds `integratedRanges`; true when the current locations need integration. */
    bool needsIntegration(ConcreteState& state);
    /** needsIntegration, or some outgoing edge has a general hybrid guard. */
    bool hasHybridDynamics(ConcreteState& state);
    /** The least upper bound of the static processes' invariants on the delay (0 in a
     * committed or urgent location). */
    double invariantBound(ConcreteState& state);
    /** The invariants' end as the concrete simulator shows it (the largest delay the state
     * allows): invariantBound with the state's own rates, where in an integrated location only
     * the invariants with static clock bounds that read no integrated clock have an end known
     * before integration. Rebuilds `integratedRanges`; `rates` must be the state's. */
    double shownInvariantBound(ConcreteState& state);
    /** The window of delays in which the edge is enabled; (1, 0) when it never opens. The
     * data part of the guard is judged on the state apart from its clock constraints, which
     * shape the window. */
    DelayWindow enabledWindow(Edge& edge, DelayEvalContext& context, double bound);
    /** Stores the process's delay in its slot; true when an urgent synchronisation enabled
     * now makes it 0 (otherwise zero is passed through). The soonest urgent edge caps the
     * delay. */
    bool sampleDelay(ConcreteState& state, size_t process, bool zero);

    // ---- race, edge choice and transitions (trace_generator.cpp) --------------

    /** The winning process, -1 for none (time passes without a transition). In a committed
     * location time cannot pass: no committed process able to move is a time-lock. */
    int64_t selectProcess(ConcreteState& state, bool zero);
    /** The attached strategy's move (edge null for none), with its branch drawn. */
    StrategyMove strategyChoice(ConcreteState& state, double time);
    /** How long time may pass before the attached strategy must be asked again: a strategy
     * that chooses only among the edges enabled now and has no pending move is asked when the
     * next controllable edge opens; +infinity otherwise. */
    double decisionHorizon(ConcreteState& state);
    /** Some move of the controller's (simulation::controllerMove) other than `besides` is enabled
     * in the state: its lead edge's guards hold and its synchronisation is not an input. The
     * state is left as it was (a bound met within tolerance does not move its clock). */
    bool controllerCanMove(ConcreteState& state, const Edge* besides = nullptr) const;
    /** The strategy's move edge, due now, starts a loop of the strategy's own moves at this
     * moment: every move the strategy allows now, here and in the states its moves lead to,
     * only moves a process (no synchronisation, no branch point, an update that writes the
     * values variables and clocks have: movesInPlace), and in each of those states time cannot
     * pass (an invariant's end, or a window of the strategy's within rounding of now) and no
     * edge of the environment is due now (a process that draws again draws 0 only where its own
     * location lets no time pass). The run would go round among them for ever without time
     * passing (a loop that changes nothing, or a cycle A -> B -> A): the strategy holds it
     * there. Game strategies only (a learned strategy chooses among the edges enabled now, and
     * is asked again after each of them). */
    bool strategyLoopsInPlace(ConcreteState& state, const Edge& edge);
    /** Records the state (its locations, variables and clock values) among those of the current
     * moment and counts the returns to a state recorded before at this moment; true once the run
     * has come back `limit` times without time passing. With moment_return_limit: it goes round
     * among the same states, and a way out of them (a move it may draw there) would have been
     * drawn long before (a way out drawn one time in a hundred is missed 1000 times in a row
     * with probability 4e-5). At most moment_state_limit states are recorded (a run that visits
     * more meets the Zeno guard). Allocates nothing. */
    bool heldMomentRevisited(const ConcreteState& state, size_t limit);
    /** Returns to the states of a held moment after which a run ends there. */
    static constexpr size_t moment_return_limit = 1000;
    /** Time passed (or a run begins): the states of the last moment are forgotten. */
    void forgetMomentStates() noexcept
    {
        momentStateCount = 0;
        momentReturns = 0;
    }
    /** Taking the edge (its process alone) in the state leaves every variable and clock as it
     * is: no update, or one that writes the values they have (x = 0 where x is 0). */
    bool movesInPlace(ConcreteState& state, const Edge& edge);
    /** The edge the winner takes. Without a winner (-1) only a pending strategy edge due
     * now can be taken; otherwise TimeLockError without a process. */
    Edge* chooseEdge(ConcreteState& state);
    /** Fills groupScratch and branchEdges with the process's edge groups enabled now (under a
     * strategy the environment's alone). */
    void collectGroups(ConcreteState& state, size_t process, const Location& location);
    /** Draws an edge among groupScratch (a branch point's branches drawn by weight); null when
     * no group yields one. */
    Edge* drawGroup(ConcreteState& state, const Location& location);
    /** An edge of the environment's of another process tied with the race's winner that leads
     * on (not a loop that changes nothing), its process made the winner; null when none. */
    Edge* dueEnvironmentMoveElsewhere(ConcreteState& state);
    /** The lead edge with its receivers, null-terminated: on a binary channel one enabled
     * input drawn uniformly among those of all other processes, on a broadcast channel one
     * enabled input of every other process that has one (NonDeterministicInputs when a
     * process has two); none when nobody listens. A receiving edge into a branch point
     * brings its branch drawn by weight. On a binary channel `side`, the side that makes the
     * move, keeps the inputs that may meet the lead for it (simulation::joinsMove): the
     * strategy's move meets controllable inputs only, the environment's move of a controllable
     * lead uncontrollable ones. The array lives in the generator until the next call. */
    Edge* const* collectTransition(ConcreteState& state, Edge* lead,
                                   simulation::MoveSide side = simulation::MoveSide::any);
    /** Takes the transition: locations move, updates run in context, samples that the
     * transition invalidates are dropped, invariants are checked. */
    void fire(ConcreteState& state, EvaluationContext& context, Edge* const* transition);
    /** The checks of a client-chosen transition: sources current, guards hold. */
    void checkGuards(ConcreteState& state, Transition transition);
    /** checkGuards, then locations, updates and invariants; slots untouched. */
    void takeTransition(ConcreteState& state, Transition transition);

    // ---- continuous dynamics (trace_generator_dynamics.cpp) -------------------

    /** One adaptive RKF4(5) step from the state (first entry of `stages` holds the rates at
     * the start); answers {taken, next} and leaves `rates` set to the rate vector to use. */
    std::pair<double, double> integrate(ConcreteState& state, double previous, double h);
    /** `rates` := the rates at the state; first entry of `stages` := a copy. */
    void snapshotRates(ConcreteState& state);
    /** Lets x pass in integration steps; answers the new value of the time clock. */
    double integrateOver(ConcreteState& state, double x);
    /** Rejects infinite and NaN clock values (std::logic_error with the hint). */
    void checkIntegration(ConcreteState& state);
    /** Lets x pass with the current rates, without checks (snap within 1e-10). */
    void plainDelay(ConcreteState& state, double x);
    /** Integrated or plain passing of x. */
    void delayBy(ConcreteState& state, double x);
    /** The concrete simulator's step: x passes, then the transition is taken checked. */
    void step(ConcreteState& state, Transition transition, double x);
    /** One integration step of at most x; answers the delay taken. */
    double recordIntegrationStep(ConcreteState& state, double x);

    // ---- windows for the concrete simulator (trace_generator_windows.cpp) -----

    /** The windows of every outgoing edge of the static processes' current locations up to
     * the horizon; only entries with a window. The state is not changed. */
    std::vector<EdgeWindows> edgeWindows(const ConcreteState& state, double horizon);
    /** The windows in which the attached strategy allows the transition. */
    DelayWindows strategyWindows(const ConcreteState& state, Transition transition, double horizon);
    /** Intersects every entry's windows with the strategy's and drops entries left empty;
     * nothing without a strategy. */
    void restrictToStrategy(const ConcreteState& state, std::vector<TransitionWindows>& entries, double horizon);

    // ---- run state -------------------------------------------------------------

    /** Forgets the delay every process drew for the race: the next step draws them again. */
    void dropSamples() noexcept;
    /** Replaces the run state by a copy of s0 resized to the System, dynamic processes
     * inactive; answers it. */
    ConcreteState& resetRunState(const ConcreteState& s0);
    /** Empties the per-run fields (slots, rates, candidates, race and Zeno fields, the
     * strategy move); no winner (-1). */
    void resetRun();

    base::RandomGenerator random;                  ///< the generator's own engine
    System* system;                                ///< not owned
    std::shared_ptr<StrategyInterface> strategy;   ///< controls the controllable edges; may be null
    std::unique_ptr<ConcreteState> runState;       ///< working copy of the current run
    std::vector<ProcessSlot> slots;                ///< one per process (static, then dynamic)
    std::vector<double> rates;                     ///< rate of every clock of the state
    std::vector<std::pair<int32_t, int32_t>> integratedRanges;  ///< union of the current integration intervals
    std::vector<std::vector<double>> stages;       ///< rate vectors of the integration step
    std::vector<uint64_t> candidates;              ///< processes tied in the race
    size_t candidateCount = 0;                     ///< how many of candidates the last race tied
    int64_t winner = -1;                           ///< process of the current step, -1 for none
    const StatisticalParameters* params;           ///< not owned
    double lastStep;                               ///< last accepted integration step
    double nextStep;                               ///< proposed next integration step
    double maxDelay = 0.0;                         ///< largest delay the current step may take
    bool strategyEdgeWon = false;                  ///< the strategy's pending edge won the race
    StrategyMove strategyMove;                     ///< the strategy's pending move
    bool hasRateLocations = false;                 ///< some location declares clock rates
    double zenoTime = 0.0;                         ///< time since the Zeno guard was reset
    uint64_t zenoCount = 0;                        ///< transitions counted by the Zeno guard
    bool stopRequested = false;                    ///< the owning check was interrupted
    bool controllerHeld = false;                   ///< the strategy holds the moment the run is at: a
                                                   ///< decision at it (or the one waited from) let an
                                                   ///< enabled move of the controller's pass
    bool hybrid = false;                           ///< the current step is integrated
    /** Called after every step of integrateOver (the concrete simulator's long delays); may
     * throw to stop the delay. None in the runs of checks. */
    simulation::SimulatorWatch watch;

private:
    // Scratch buffers reused from step to step (no allocation per step).
    DelayWindows windowScratch;                    ///< windows of the process being sampled
    std::vector<Edge*> transitionScratch;    ///< the transition collectTransition builds
    static constexpr size_t moment_state_limit = 64;
    std::array<uint64_t, moment_state_limit> momentStates{};  ///< hashes of the moment's states
    size_t momentStateCount = 0;                             ///< recorded in momentStates
    size_t momentReturns = 0;  ///< returns to a recorded state at this moment
    std::vector<double> clockScratch;              ///< saved clock values of an integration attempt
    /** One choice among the outgoing edges of a location: the entries [first, last) of
     * `branchEdges` (several for the branches of one branch point). */
    struct EdgeGroup
    {
        uint32_t first;
        uint32_t last;
    };
    std::vector<Edge*> branchEdges;                ///< the edges of the groups below, group after group
    std::vector<EdgeGroup> groupScratch;           ///< the groups chooseEdge draws from
    std::vector<double> weightScratch;             ///< branch weights of the group being drawn
    std::vector<std::pair<size_t, EdgeGroup>> receiverScratch;  ///< enabled inputs (process, group) of an output
    int32_t windowSync = 0;                        ///< synchronisation value seen by the last enabledWindow
    double sampledInvariantEnd = 0.0;              ///< the invariant's end the last sampleDelay read (0 in a
                                                   ///< committed or urgent location)
    /** The end of the location's invariant for a delay from the state (0 in a committed or
     * urgent location or where the invariant blocks time); ViolatedInvariantError when it does
     * not hold now. */
    double locationInvariantEnd(ConcreteState& state, const Location& location);
    /** The least end of the static processes' invariants among the locations `counts` accepts
     * (0 in a committed or urgent location; every invariant is read, so a violated one is an
     * error even where it does not count). */
    template <typename Counts>
    double staticInvariantsEnd(ConcreteState& state, Counts counts);

    /** rates covers every clock of the state (missing entries 1.0). */
    void coverRates(const ConcreteState& state);
    /** The branch of the group drawn by weight (a group of one edge is answered at once);
     * null when rounding leaves the draw unreached. */
    Edge* drawBranch(ConcreteState& state, const Location& location, EdgeGroup group);
    /** Appends to `receiverScratch` the enabled inputs of process i's current location for
     * an output on channel v (each input an edge of its own or the branches of one branch
     * point). With `unique`, a second enabled input raises NonDeterministicInputs. Without it
     * (a binary channel) only the inputs that may meet `lead` for `side` (simulation::joinsMove). */
    void enabledInputs(ConcreteEvalContext& context, size_t process, const Location& location, int32_t v,
                       bool unique, const Edge* lead, simulation::MoveSide side);
    std::vector<double> openingRates;              ///< clock rates of decisionHorizon
    std::vector<Location*> loopLocations;          ///< location vectors strategyLoopsInPlace explored
    std::vector<char> loopMoved;                   ///< processes strategyLoopsInPlace moved
    std::unique_ptr<ConcreteState> loopState;      ///< the state strategyLoopsInPlace judges them in
    std::unique_ptr<ConcreteState> inPlaceState;   ///< the copy movesInPlace runs an update on
    std::vector<double> askedClocks;               ///< the clocks strategyChoice keeps from going back
    std::vector<double> madeClocks;                ///< the clocks as the run made them (markClocks)
    // (run generator core: add private members above this line)

    // ---- dynamics and windows: add private members below this line ----
    // sim-run: scratch of the numerical integration, sized once and reused.
    std::vector<double> integrationStart;  ///< y0: the clock values an integration attempt starts from
    std::vector<double> plainRates;        ///< the rates plainDelay applies
};
