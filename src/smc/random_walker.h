#pragma once
// RandomWalker: random walks through the concrete states of a timed-automata
// network, for the randomized search of E<> and A[] queries.
//
// A walk starts from a start state and repeats, up to a depth:
//   1. list the transitions that can be taken now or after some delay, each
//      with its window of delays (binary handshakes pair a send with every
//      enabled receiver; a broadcast send is split by a sweep over the windows
//      of its receivers into segments in which the set of joining receivers is
//      fixed; edges without synchronisation are taken alone);
//   2. pick one by the heuristic and a delay in its window;
//   3. let the delay pass, take the transition, and let the RunObserver look at
//      the state after the delay and after the transition.
// A transition whose target invariant fails at the chosen delay is not taken
// there: the whole state goes back to the step's start (updates included) and
// the latest valid delay on the integer grid within [lower, delay] is looked
// for by bisection; when there is none the transition is dropped for this step.
// A state whose own invariant is false (no delay at all is possible) is a model
// error: ViolatedInvariantError, as in the other simulations.
//
// With channel or process priorities, a transition is not taken at a delay at
// which a transition of higher priority is enabled: each candidate's window
// loses the windows of the candidates above it (widened by the margin of strict
// bounds, so that a window end moved inward never lets a blocked delay through).
//
// A walk claims the predicate only where it holds beyond rounding
// (holdsRobustly); the observer's own judgement, which absorbs rounding in
// favour of a missed bound, may neither claim a state nor move its clocks.
//
// Heuristics (--rand-heur): 0 RET (uniform over the transitions), 1 RLC (least
// visited edges first, visit counters zeroed before every walk), 2 RLC-A (the
// same, counters kept), 3 tokenized (walks start from a pool of diverse states
// found earlier), 4 SEM (a delay uniform over the union of the windows, then a
// transition enabled at it). Delays other than SEM's prefer the ends of the
// window by a rotating pair of weights (rotateDelayWeights).
//
// Steady-state steps allocate nothing: candidate lists, edge lists, saved
// states and sweep events are scratch members that keep their capacity.

#include "base/random_generator.h"
#include "model/state/concrete_state.h"
#include "verifier/checker/randomized_options.h"

#include <cstdint>
#include <memory>
#include <vector>

class DelayEvalContext;
class Edge;
class Expression;
class Process;
class System;

namespace smc {

class RunObserver;

/** Texts of the randomized search. */
namespace walker_text {
inline constexpr const char* PRECISION_ISSUES = "Precision issues!";
} // namespace walker_text

/** Relative margin by which a strict clock bound must be met to count in holdsRobustly:
 * far above the rounding of a walk's clock arithmetic, below the 1e-9 by which strict
 * windows end inside their bound. */
inline constexpr double robust_margin = 1e-10;

/** The predicate holds in the state beyond rounding: a non-strict clock bound
 * x_i - x_j <= b holds only when the values meet it as they are (no tolerance moves a
 * clock onto a missed bound), a strict one x_i - x_j < b only when the difference stays
 * below b by robust_margin x max(1, |x_i|, |x_j|). Negations are pushed into the bounds
 * when predicates are compiled, so a claimed state is never one whose truth rounding
 * decided. Nothing in the state changes. */
bool holdsRobustly(Expression& predicate, const ConcreteState& state);

/** A state walks may start from. */
struct StartState
{
    std::unique_ptr<ConcreteState> state;
    int32_t depth = 0;  ///< the step at which it was found; 0 for the initial state
    int32_t uses = 0;   ///< walks started from it
};

/** How long a process's invariant still lets time pass. */
struct ProcessBound
{
    bool valid = false;      ///< bound is up to date
    bool committed = false;  ///< the current location is committed
    double bound = 0.0;      ///< remaining delay; reduced by every delay
};

/** A transition that can be taken within [lower, upper] from the current state: the
 * null-terminated edge list at `first` in the walker's edge pool. */
struct WalkCandidate
{
    uint32_t first = 0;
    double lower = 0.0;
    double upper = 0.0;
};

/** One end of a window in the broadcast sweep. */
struct WalkEvent
{
    Edge* edge = nullptr;
    double time = 0.0;
    bool isStart = false;
    bool isSender = false;
};

class RandomWalker
{
public:
    static constexpr int32_t RET = 0;
    static constexpr int32_t RLC = 1;
    static constexpr int32_t RLC_A = 2;
    static constexpr int32_t TOKENIZED = 3;
    static constexpr int32_t SEM = 4;

    /** Entries of the tokenized pool at most; an entry other than the initial state retires
     * after this many uses. */
    static constexpr size_t pool_capacity = 100;
    static constexpr int32_t retire_uses = 5;
    /** Clock values this close to an integer are snapped onto it after a delay. */
    static constexpr double snap = 5e-10;

    /** A walker over the System; liveness changes how a walk ends (see walk). The random
     * engine takes the next seed of the counter. */
    RandomWalker(System& system, bool liveness, const RandomizedSearchOptions& options);
    RandomWalker(const RandomWalker&) = delete;
    RandomWalker& operator=(const RandomWalker&) = delete;
    ~RandomWalker();

    /** Appends a copy of the state to the pool (depth 0, no use). */
    void addStartState(const ConcreteState& state);

    /** One walk of at most maxDepth steps (counted from the start entry's depth). Answers
     * true (a model error throws: ViolatedInvariantError when a state's invariant cannot
     * hold, evaluation errors of the model as they come). Afterwards reached() tells whether the walk ended in a state satisfying the
     * observer's predicate. Throws std::out_of_range when the pool is empty. */
    bool walk(RunObserver& delayObserver, RunObserver& transitionObserver, int32_t maxDepth);

    bool reached() const noexcept { return reachedFlag; }
    /** The next pair of end-preference weights. */
    void rotateDelayWeights() noexcept;

    /** The state of the walk in progress (or of the last walk). */
    const ConcreteState& state() const noexcept { return *current; }

    // ---- the steps of a walk, public for tests ---------------------------------

    /** The walk's state becomes a copy of the state, with fresh process bounds. */
    void startAt(const ConcreteState& state);
    /** Rebuilds the process bounds of the current state (all invalid). */
    void beginSteps();
    /** SEM: a delay uniform over the union of the candidates' windows, and the index of a
     * candidate whose window holds it. */
    size_t chooseSemantic(double& d);
    /** The transitions that can be taken from the current state with their windows. */
    const std::vector<WalkCandidate>& enabledCandidates();
    /** The edges of a candidate (null-terminated). */
    Edge* const* edgesOf(const WalkCandidate& candidate) const noexcept { return &edgePool[candidate.first]; }
    /** A delay in [lo, hi] by the current end-preference weights. */
    double chooseDelay(double lo, double hi);
    /** Lets d pass: clocks advance by d x rate (snapped within 5e-10 of an integer) and the
     * process bounds shrink. */
    void delay(ConcreteState& state, double d);
    /** Takes the candidate in the current state; false when a current invariant fails
     * afterwards (the state is then left as the failed attempt made it). */
    bool fire(ConcreteState& state, Edge* const* edges);
    /** The least remaining invariant bound; 0 in a committed or urgent location. Throws
     * ViolatedInvariantError when a current invariant cannot hold at all. */
    double maxDelay(ConcreteState& state);
    /** The number of processes, normal clocks and variables whose values differ. */
    static int32_t distance(const System& system, const ConcreteState& a, const ConcreteState& b);

    int32_t lowerWeight = 40;      ///< percent of delays at the window's start
    int32_t upperWeight = 60;      ///< percent of delays at the window's end
    uint32_t weightIndex = 0;
    bool stopRequested = false;    ///< set by the search on "verifier:STOP"
    std::vector<StartState> pool;  ///< start states; entry 0 the initial state
    std::vector<StartState> retired;
    std::vector<double> rates;     ///< rate per clock index
    base::RandomGenerator random;

private:
    /** A step: choose and take a transition; false when the walk ends (no candidate). */
    bool step(RunObserver& delayObserver, RunObserver& transitionObserver, int32_t depth, bool& goOn);
    void computeRates();
    void handshakeCandidates(double maxDelay, Edge& sender, int32_t channel, DelayEvalContext& context);
    void broadcastCandidates(double maxDelay, Edge& sender, int32_t channel, DelayEvalContext& context);
    void sweepEvents();
    /** With priorities: every candidate keeps only the delays at which no candidate of
     * higher priority is enabled (it may split into several, or vanish). */
    void applyPriorities();
    /** Transition a has priority over transition b (channel priorities, then the
     * processes' priorities). */
    bool above(const WalkCandidate& a, const WalkCandidate& b) const;
    /** After the transition: the observers see the state (their rounding-absorbing checks
     * work on a copy of the clocks, which are put back), and the walk claims the predicate
     * only where holdsRobustly says so. Answers whether the walk goes on. */
    bool observeTransition(RunObserver& delayObserver, RunObserver& transitionObserver, Edge* const* edges,
                           const ConcreteState& afterDelay, double d);
    /** Appends a candidate of the edges given (the pool entries get a null terminator). */
    void addCandidate(Edge* const* edges, size_t count, double lower, double upper);
    /** The window [lo, hi] in which the receiving edge can join a send open on [lo, hi];
     * false when it cannot. */
    bool receiverWindow(Edge& edge, DelayEvalContext& context, double lo, double hi, double& rl, double& ru);
    /** Calls visit(receiver, lower, upper) for every receiving edge of another process that
     * takes channel value c with a window meeting [lo, hi] (lower and upper its window). */
    template <typename Visit>
    void forEachReceiver(const Edge& sender, int32_t c, DelayEvalContext& context, double lo, double hi,
                         Visit&& visit);
    /** All current invariants hold. */
    bool invariantsHold(ConcreteState& state);
    /** The current state back at the step's start (clocks, variables, locations, bounds). */
    void restoreStepStart();
    /** The latest delay in [lower, d] on the integer grid at which the candidate can be taken
     * with every invariant holding afterwards; -1 when none. The state is left at the step's
     * start. */
    double latestValidDelay(Edge* const* edges, double lower, double d);
    /** From the step's start: d passes and the transition is taken; false when an invariant
     * fails (the state then stands wherever the attempt left it). */
    bool attempt(Edge* const* edges, double d);
    /** Tokenized: keeps a new, diverse state. */
    void poolUpkeep(int32_t step, size_t candidateCount, const WalkCandidate& chosen);
    Process& processAt(size_t index) const;

    System& system;
    bool liveness;
    bool stopWatches;
    int32_t heuristic;
    bool reachedFlag = false;
    uint32_t stepsSincePoolAdd = 0;
    uint32_t poolInterval = 100;
    int32_t noveltyThreshold = 0;
    double noveltyFraction = 0.1;
    std::unique_ptr<ConcreteState> current;
    std::unique_ptr<ConcreteState> stepStart;   ///< the state at the start of the step
    std::unique_ptr<ConcreteState> delayed;     ///< the state after the delay, before the transition
    std::vector<ProcessBound> processes;
    std::vector<ProcessBound> processesAtStart;
    std::vector<WalkCandidate> candidates;
    std::vector<Edge*> edgePool;
    std::vector<WalkEvent> events;
    std::vector<Edge*> active;
    std::vector<std::pair<double, double>> unionScratch;
    std::vector<size_t> indexScratch;
    std::vector<WalkCandidate> pieceScratch;
    std::vector<std::pair<double, double>> windowScratch;
    std::vector<std::pair<double, double>> splitScratch;
    std::vector<double> clockScratch;
};

} // namespace smc
