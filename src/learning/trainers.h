#pragma once
// Trainers: turn the random runs of strategy learning into samples for the
// learned strategy. A trainer is the recorder of every training run: the run
// loop announces each transition to it (onTransition, before the transition
// fires), and the learning engine tells it how the run ended (acceptRun when
// the run is one to learn from: it reached the goal, or, for the probability
// queries, it ended at the bound as well (see kolu_smc.h); rejectRun
// otherwise), when a batch ends (update) and when learning restarts (reset).
//
// A step is recorded only when the strategy that drives the run made a
// decision since the last recorded step (a choice among two or more
// candidates); the trainer then clears that decision. Actions are stored as
// their representative edges (null for waiting).
//
// Two families:
// - SMCTrainer (the learning-library methods) chains every step of an accepted
//   run to the step that followed it and hands the chain, last step first, to
//   the strategy's addSample (naming, for a step that comes back to a state the
//   run moved from at the same moment, the moves it took there); it also keeps
//   the indifference statistics and the exploration schedule of the strategy.
// - FilterTrainer<F> (the cloud methods) offers, per discrete state, each
//   step's point, action and value to a run filter F, and at the end of the
//   batch refits the state's regressor from the filter's kept samples (or, for
//   the splitting method, updates the split trees, which live across batches).
//
// Feature vectors (the values of the strategy's state or point variables in a
// state) are shared: equal vectors built by one trainer hold one array.

#include "learning/abstract_learning_strategy.h"
#include "learning/learning_types.h"
#include "learning/run_filters.h"
#include "learning/split_filter.h"
#include "simulation/concrete_trace.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class ConcreteState;
class Edge;
class Expression;

/** The learning options the trainers read, and the learners' options they hand on. */
struct TrainerOptions
{
    int32_t learningMethod = 4;            ///< -1 external .. 5 model learning
    uint64_t filter = 0;                   ///< 0 local heap, 1 sweep, 2 global heap
    uint64_t runsPrState = 100;            ///< samples a filter keeps per discrete state
    double randomSearchLimit = 0.5;        ///< exploration schedule: below it, explore freely
    double deterministicSearchLimit = 0.5; ///< exploration schedule: above it, greedy
    uint64_t indifferenceSmoothing = 10;   ///< window of the indifference mean
    LearningOptions library;               ///< handed to the strategy's sample operations
};

/** Feature vectors built by one trainer: an equal vector that was built before is answered
 * with the stored one, so that the many steps of one state share one array. */
class FeatureVectors
{
public:
    /** Vectors stored for sharing at most: past it a new vector is handed out unshared. A
     * run of millions of distinct states would otherwise grow the table until a single
     * rehash of it stalls the learning (no progress report, no interrupt) for seconds. */
    static constexpr size_t default_limit = size_t{1} << 20;

    explicit FeatureVectors(size_t limit = default_limit): limit(limit) {}

    /** The stored vector equal to the values (count may be 0), stored first when new and
     * the table is below its limit; else a new copy of the values. */
    StateKey intern(const double* values, uint64_t count);
    /** The values of the expressions in the state, interned. */
    StateKey read(const ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions);
    /** The same, read through a reader kept for that list. */
    StateKey read(const ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions,
                  VariableReader& reader);
    void clear() { vectors.clear(); }
    size_t size() const noexcept { return vectors.size(); }
    /** Hands the stored vectors out (and stores none). */
    std::unordered_set<StateKey, StateKeyHash> take() { return std::exchange(vectors, {}); }

    VariableReader stateReader;  ///< for the learned strategy's state variables
    VariableReader pointReader;  ///< for its point variables

private:
    size_t limit;
    std::unordered_set<StateKey, StateKeyHash> vectors;
    std::vector<double> scratch;
};

class Trainer : public AbstractTraceRecorder
{
public:
    explicit Trainer(const TrainerOptions& options, bool minimise);
    ~Trainer() override;

    // --- recorder events: only transitions are recorded -----------------------------------
    void beforeDelay(const ConcreteState& /*state*/, const std::vector<double>& /*rates*/,
                     double /*delay*/) override
    {}
    void afterDelay(const ConcreteState& /*state*/, int64_t /*process*/, double /*delay*/) override {}
    void onEnd(const ConcreteState& /*state*/) override {}

    // --- the engine's events --------------------------------------------------------------
    /** End of a batch that accepted at least one run: refit the strategy. */
    virtual void update() = 0;
    /** Forget everything learned and recorded. */
    virtual void reset();
    /** A run starts from the state (accepted: runs accepted so far in the batch). */
    virtual void beginRun(const ConcreteState& /*start*/, uint64_t /*accepted*/, uint64_t /*totalRuns*/) {}
    /** The run is one to learn from, with the run value; its steps become samples. expected and
     * acceptedInReset steer the exploration schedule of the SMC trainer. */
    virtual void acceptRun(const ConcreteState& finalState, uint64_t expected, uint64_t acceptedInReset,
                           double runValue) = 0;
    /** The run is none to learn from: its steps are dropped. */
    virtual void rejectRun() = 0;
    /** Whether the trainer learns from the runs of either outcome of maxPr (its learners
     * estimate each action's value), rather than from the successes only (it learns which
     * actions the best runs took). */
    virtual bool learnsFromEveryOutcome() const { return false; }
    /** Drops what the runs recorded so far (steps, feature vectors, the batch's filters) with
     * nothing learned from it, freeing it on a thread of its own: the records of long runs
     * are millions of small blocks. */
    virtual void releaseRecords() {}

    void setStrategy(std::shared_ptr<AbstractLearningStrategy> value) { learned = std::move(value); }
    const std::shared_ptr<AbstractLearningStrategy>& strategy() const noexcept { return learned; }
    /** The strategy that drives the current run (the learned one or an imitated one). */
    void setRunStrategy(std::shared_ptr<AbstractLearningStrategy> value) { running = std::move(value); }
    const std::shared_ptr<AbstractLearningStrategy>& runStrategy() const noexcept { return running; }
    /** The expression whose value in a state is that state's cost (the run value at the end). */
    void setCost(std::shared_ptr<Expression> expression);
    /** Sets the learned strategy's deterministic flag (nothing without a strategy). */
    void setDeterministic(bool value);

    const TrainerOptions& trainerOptions() const noexcept { return options; }
    bool minimising() const noexcept { return minimise; }

    double explorationMean = 0;
    double explorationCount = 0;

    /** Called now and then by the loops over the steps of a run and over the states of a
     * batch, which may be long (a run of millions of steps): it reports progress and answers
     * true when the learning is to stop, which ends the loop and drops what it had left.
     * Empty: never called. */
    std::function<bool()> poll;

protected:
    /** Every this many items a loop calls poll. */
    static constexpr uint64_t pollPeriod = 4096;
    /** Counts one item of a loop; answers true when poll asks to stop. */
    bool polledStop(uint64_t& count) const { return (++count % pollPeriod) == 0 && poll && poll(); }

    /** The value of the cost in the state (0 without a cost expression). */
    double costIn(const ConcreteState& state) const;
    /** Whether the run strategy made a decision since the last recorded step; if so, its
     * representative edge (null for waiting) is written to `chosen` and the decision is
     * cleared. */
    bool takeDecision(const Edge*& chosen);

    TrainerOptions options;
    bool minimise = false;
    std::shared_ptr<AbstractLearningStrategy> learned;
    std::shared_ptr<AbstractLearningStrategy> running;
    std::vector<std::shared_ptr<Expression>> costList;  ///< the cost expression, or empty
    mutable VariableReader costReader;                  ///< reads costList
    base::RandomGenerator random;
};

/** One recorded step of the SMC trainer. */
struct SMCStep
{
    StateKey state;                  ///< state features
    StateKey point;                  ///< point features
    double cost = 0;                 ///< cost in the state the transition is taken in
    std::vector<uint64_t> candidates;  ///< the actions open in the state (openActionKeys)
    const Edge* chosen = nullptr;    ///< the run strategy's decision (representative)
    const Edge* taken = nullptr;     ///< the edge taken (representative)
    double time = 0;                 ///< `#time` in the state
    /** When the step leads back to a state the run took moves from at the same moment (it
     * closes a cycle of the run's own moves), the action keys of those moves. */
    std::vector<uint64_t> returnActions;
};

/** The trainer of the learning-library methods: chained samples. */
class SMCTrainer : public Trainer
{
public:
    using Trainer::Trainer;

    void onTransition(Edge* const* transition, const ConcreteState& state) override;
    /** A pending decision to wait becomes a step in the state it was made in. */
    void beforeDelay(const ConcreteState& state, const std::vector<double>& rates, double delay) override;
    void update() override;
    void reset() override;
    void beginRun(const ConcreteState& start, uint64_t accepted, uint64_t totalRuns) override;
    void acceptRun(const ConcreteState& finalState, uint64_t expected, uint64_t acceptedInReset,
                   double runValue) override;
    void rejectRun() override;
    void releaseRecords() override;
    /** The learners value each action by the runs that took it, whatever their outcome. */
    bool learnsFromEveryOutcome() const override { return true; }

    const std::deque<SMCStep>& recordedSteps() const noexcept { return steps; }

    double indifferenceMean = 0;
    double indifferenceCount = 0;

private:
    /** Records a step in the state (chosen and taken are null for a wait), giving the step
     * before it its sample. */
    void recordStep(const ConcreteState& state, const Edge* chosen, const Edge* taken);
    /** The last step as the end of the run, with the value (to addOnlineSample). */
    void onlineLast(double value);
    /** The exploration threshold after an accepted run. */
    void schedule(uint64_t expected, uint64_t acceptedInReset);
    /** Forgets the steps of the run (and where they were). */
    void clearSteps();

    std::deque<SMCStep> steps;  // a deque: a long run grows it without moving what it holds
    /** The states of the steps at the current moment (from momentStart, the time of its first
     * step, to at most AbstractLearningStrategy::moment_span later), each with the actions the
     * run took from it then: a step into one of them closes a cycle of moves that let no time
     * to speak of pass, whatever the clocks read. */
    std::unordered_map<StateKey, std::vector<uint64_t>, StateKeyHash> momentMoves;
    double momentStart = 0;
    FeatureVectors features;
};

/** One recorded step of a filter trainer. */
struct FilterStep
{
    StateKey state;
    StateKey point;              ///< empty when the trainer uses no points
    const Edge* action = nullptr;  ///< representative of the decision; null for waiting
    double cost = 0;
};

/** The trainer of the cloud methods over run filters of type F (HeapFilter, SweepFilter,
 * SplitFilter<HeapFilter>, SplitFilter<SweepFilter>). */
template <typename F>
class FilterTrainer : public Trainer
{
public:
    FilterTrainer(const TrainerOptions& options, bool minimise);

    void onTransition(Edge* const* transition, const ConcreteState& state) override;
    /** A pending decision to wait becomes a step in the state it was made in. */
    void beforeDelay(const ConcreteState& state, const std::vector<double>& rates, double delay) override;
    void update() override;
    void reset() override;
    /** Drops steps a run left behind without being accepted or rejected. */
    void beginRun(const ConcreteState& start, uint64_t accepted, uint64_t totalRuns) override;
    void acceptRun(const ConcreteState& finalState, uint64_t expected, uint64_t acceptedInReset,
                   double runValue) override;
    void rejectRun() override;
    /** Releases the steps and the feature vectors; the batch's filters stay. */
    void releaseRecords() override;

    /** The value a step of cost c gets in a run of value x. */
    double stepValue(double runValue, double cost) const;

    const std::deque<FilterStep>& recordedSteps() const noexcept { return steps; }
    /** Filters per state (for the split instances: the roots of the split trees). */
    std::unordered_map<StateKey, std::unique_ptr<F>, StateKeyHash> filters;
    bool usePoints = true;

private:
    /** Records a step in the state with the decided action (null for a wait). */
    void recordStep(const ConcreteState& state, const Edge* action);

    std::deque<FilterStep> steps;
    FeatureVectors features;
};

/** The trainer of a learning method: 0, 2, 3 filter trainers over sweep (--filter 1) or heap
 * filters, 1 over split trees of sweep or heap filters, every other method the SMC trainer. */
std::shared_ptr<Trainer> makeTrainer(const TrainerOptions& options, bool minimise);

extern template class FilterTrainer<HeapFilter>;
extern template class FilterTrainer<SweepFilter>;
extern template class FilterTrainer<SplitFilter<HeapFilter>>;
extern template class FilterTrainer<SplitFilter<SweepFilter>>;
