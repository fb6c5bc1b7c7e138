#pragma once
// KoluSMC: the strategy-learning engine of the learning queries (control with
// A<> or A[ p U q ] goals, minE/maxE and minPr/maxPr). It learns a strategy by
// simulation: batches of random runs under the strategy being learned (and,
// during an imitation phase, under an imitated strategy) are handed to a
// trainer, which turns the runs that count into samples; after every batch
// the refitted strategy is evaluated greedily on fresh runs, the best one is
// kept as a copy, and learning restarts when it stops improving.
//
// The checker fills a LearningQuery (the compiled goal, cost, bound and
// features of the query) and hands over its options; learn() runs the whole
// learning from the initial state and leaves the best strategy in the result
// slot. Runs tick the job (unless silent); stop() (called from the job's tick
// when the user interrupts) ends the current run at its next step, the batch
// or evaluation after it, and the learning after the current iteration.
//
// Which runs count, per query:
// - a run that reaches the goal is a success; for A[ p U q ] a run in which p
//   fails before q holds ends at once as a failure;
// - minPr learns to avoid the goal: every run that ends normally is a sample
//   (value 1 when it reached the goal, 0 when it ended at the bound without
//   it), and the best strategy is the one with the fewest successes;
// - maxPr learns from the successes (value 1) and, with a trainer whose
//   learners estimate each action's value (Q-learning, model learning), from
//   the runs that ended at the bound without the goal as well (value 0), so
//   that an action whose success the environment only sometimes grants is
//   valued at its odds; a batch counts its successes;
// - every other query learns from the successes only and prefers the strategy
//   with the most successes, ties broken by the lower evaluation value (the mean
//   run value over the successes, negated when maximising).

#include "learning/abstract_learning_strategy.h"
#include "learning/trainers.h"
#include "pipeline/pipeline.h"
#include "smc/run_observer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AbstractJob;
class ConcreteState;
class Expression;
class StrategyInterface;
class System;
class TraceGenerator;
struct StatisticalParameters;
struct VerificationOptions;

namespace learning {

/** Checker kinds of the learning queries. */
inline constexpr int32_t kind_control_until = 34;     ///< control[bound]: A[ p U q ]
inline constexpr int32_t kind_control_eventually = 35;  ///< control[bound]: A<> q
inline constexpr int32_t kind_minimise = 36;          ///< minE / minPr
inline constexpr int32_t kind_maximise = 37;          ///< maxE / maxPr

/** What the checker compiled of a learning query. */
struct LearningQuery
{
    int32_t kind = kind_minimise;
    /** minPr / maxPr: the quantity is whether the goal is reached (the cost is ignored). */
    bool probability = false;
    std::shared_ptr<Expression> goal;       ///< ends a run as a success as soon as it holds
    std::string goalText;                   ///< the goal as the query wrote it
    /** A[ p U q ]: the negation of p; a run in which it holds before the goal fails. */
    std::shared_ptr<Expression> violation;
    /** The run value is its value at the end of the run; empty or constant: the global time. */
    std::shared_ptr<Expression> cost;
    /** The clock of a clock bound; empty: the global time. */
    std::shared_ptr<Expression> boundClock;
    int32_t bound = 0;        ///< 0 bounds nothing
    bool timeBounded = true;  ///< false: the bound counts transitions
    /** Features of the learned strategy; both empty and not given: the defaults of the system. */
    AbstractLearningStrategy::Expressions stateVariables, pointVariables;
    /** The query lists its features, perhaps none at all ({} -> {}: one key for every state). */
    bool featuresGiven = false;
    AbstractLearningStrategy::Names stateVariableNames, pointVariableNames;
};

/** The query of a learning job, from the arguments the game query compiler stores:
 * argument 0 is the negated left operand of an until (kind 34; not used by the other kinds),
 * argument 1 the goal, argument 2 the bound clock when the bound kind is 2; then, at u = 3
 * for that bound kind and u = 2 otherwise, the cost (absent for the control kinds, whose run
 * value is the time) and, from u + 2 on, the feature lists with their features (absent: the
 * defaults). The probability flag is left false: the caller knows the price form. */
LearningQuery queryFromJob(const AbstractJob& job);

/** The learning options the engine reads (the rest go to the trainer and the strategy). */
struct EngineOptions
{
    int32_t learningMethod = 4;
    uint64_t goodRuns = 200;
    uint64_t totalRuns = 500;
    uint64_t evalRuns = 100;
    uint64_t maxIterations = 30;
    uint64_t resetNoBetter = 10;
    uint64_t maxImitation = 5;
    uint64_t maxResetLearning = 3;
    TrainerOptions trainer;
};

/** The learning block of the verifier's options. */
EngineOptions engineOptionsOf(const VerificationOptions& options);

/** The default features of a system: state variables are every static process's location
 * (named "<process>.location") and every static integer state variable whose name does not
 * begin with '#'; point variables are every clock but "t(0)" (normal, hybrid, dynamic), then
 * every static double variable. */
void defaultFeatures(const System& system, LearningQuery& query);

/** The feature lists of a query whose arguments from `first` on are: the source list of
 * state features (n elements), the source list of point features (m elements), then the n +
 * m compiled features. Answers false (and leaves the query alone) when the two lists are not
 * there, or when the job holds fewer than n + m features after them. */
bool featuresFromArguments(const AbstractJob& job, size_t first, LearningQuery& query);

/** The figures of an evaluation: successful runs and the mean run value over them (negated
 * when maximising). */
struct EvaluationResult
{
    uint64_t successes = 0;
    double value = 0.0;
};

/** Learning statistics reported with the verdict: taken when the best strategy was found. */
struct LearningStatistics
{
    uint64_t resets = 0;
    uint64_t iterationsInReset = 0;
    uint64_t iterations = 0;  ///< iterations in total (the best's iteration + 1; 0 without best)
};

/** Observer of learning runs: bounds the run, ends it at the goal (reached) or, for A[ p U q ],
 * when p fails first (violated), keeps the cost's value in the latest state (runValue), and
 * forwards transitions to the recorder (the trainer in training runs). */
class LearningRunObserver : public smc::RunObserver
{
public:
    LearningRunObserver(std::shared_ptr<System> system, const std::shared_ptr<Expression>& boundClock,
                        std::shared_ptr<Expression> goal, std::shared_ptr<Expression> violation, int32_t timeBound,
                        uint64_t stepBound, std::shared_ptr<Expression> cost);

    void reset(ConcreteState& start);
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    bool afterTransition(const ConcreteState& state, Edge* const* edges);

    std::shared_ptr<Expression> violation;  ///< may be empty
    std::vector<std::shared_ptr<Expression>> costList;  ///< the cost expression
    VariableReader costReader;                          ///< reads costList
    double runValue = 0;
    bool violated = false;

private:
    void readCost(const ConcreteState& state);
    /** violated := the violation holds while the goal does not; answers !violated. */
    bool judge(const ConcreteState& state);
};

class KoluSMC
{
public:
    /** result: the slot the best strategy is written to (not written when none is found).
     * under: the query's "under" strategy, may be empty. */
    KoluSMC(const EngineOptions& options, const StatisticalParameters& smcOptions,
            std::shared_ptr<StrategyInterface>* result, std::shared_ptr<StrategyInterface> under);
    ~KoluSMC();
    KoluSMC(const KoluSMC&) = delete;
    KoluSMC& operator=(const KoluSMC&) = delete;

    /** The system the runs belong to (it must be owned by a shared pointer). */
    void setSystem(System* value) { system = value; }
    /** The job ticked during runs (may be empty); silent: never tick. */
    void setJob(std::shared_ptr<AbstractJob> value, bool silentRuns);
    /** Where the statistics text goes; may be null. */
    void setFeedback(std::string* value) { feedback = value; }
    /** The strategy followed by about half of the training runs of the imitation phase; a
     * strategy that is not a learned one throws Bug "Imitation strategy type not supported". */
    void setImitated(const std::shared_ptr<StrategyInterface>& value);
    /** Takes the query; with no features given, the system's defaults. */
    void setQuery(LearningQuery query);
    /** Makes the trainer and the learned strategy (after setSystem and setQuery). */
    void prepare();
    /** Learns from the start state; answers whether a best strategy was found. */
    bool learn(const ConcreteState& initial);
    /** Interrupts the learning. */
    void stop();

    const LearningStatistics& statistics() const noexcept { return reported; }
    uint64_t runsGenerated() const noexcept { return runs; }
    /** Resets done by the last learning (the reported figure is the count when the best was found). */
    uint64_t resetCount() const noexcept { return resets; }
    const EvaluationResult& bestResult() const noexcept { return best; }
    Trainer* trainer() const noexcept { return trainerPtr.get(); }
    /** A better than B for this query. */
    bool better(const EvaluationResult& a, const EvaluationResult& b) const;

private:
    uint64_t runBatch(const std::vector<const ConcreteState*>& starts);
    EvaluationResult evaluate(const std::shared_ptr<AbstractLearningStrategy>& strategy,
                              const std::vector<const ConcreteState*>& starts);
    /** One run from a drawn start state; answers whether it counts as a success. */
    bool runOne(const std::vector<const ConcreteState*>& starts, AbstractTraceRecorder* recorder);
    void restart();
    bool minimisingProbability() const noexcept { return query.probability && query.kind == kind_minimise; }
    /** The worst result, the start of every comparison of a reset. */
    EvaluationResult worst() const;

    EngineOptions options;
    const StatisticalParameters* smcOptions;
    std::shared_ptr<StrategyInterface>* result;
    std::shared_ptr<StrategyInterface> underStrategy;
    System* system = nullptr;
    std::shared_ptr<AbstractJob> job;
    bool silent = false;
    std::string* feedback = nullptr;
    LearningQuery query;
    std::shared_ptr<Trainer> trainerPtr;
    std::unique_ptr<TraceGenerator> generator;
    std::unique_ptr<LearningRunObserver> observer;
    base::RandomGenerator random;
    bool stopped = false;
    uint64_t iteration = 0;
    uint64_t resets = 0;
    uint64_t iterationsInReset = 0;
    uint64_t runs = 0;
    uint64_t acceptedInReset = 0;
    uint64_t noBetter = 0;
    EvaluationResult best;
    bool hasBest = false;
    EvaluationResult resetBest;
    LearningStatistics reported;
    std::shared_ptr<AbstractLearningStrategy> imitated;
    std::shared_ptr<AbstractLearningStrategy> restartPoint;
};

/** The engine as a pipeline stage: the model checker sets its properties ("verifier:SYSTEM",
 * "verifier:SILENT", "verifier:JOB" after the system, "verifier:FEEDBACK" as a std::string*,
 * "verifier:STRATEGY" for the imitated strategy, "verifier:STOP" to interrupt; every key is
 * also handed to the children), prepares it, puts the initial state and reads the verdict
 * from the connected sink. The job's query is read with queryFromJob; a minPr/maxPr query
 * must mark its probability form through query() before prepare. */
class KoluSMCStage : public pipeline::CompoundFilter<ConcreteState, bool>
{
public:
    KoluSMCStage(const EngineOptions& options, const StatisticalParameters& smcOptions,
                 std::shared_ptr<StrategyInterface>* result, std::shared_ptr<StrategyInterface> under);

    void setProperty(const char* key, void* value) override;
    void prepare() override;
    /** Learns from the state; answers what the downstream sink answered (true without one). */
    bool put(ConcreteState* initial) override;

    KoluSMC& core() noexcept { return engine; }
    /** The query read from the job; changes take effect at prepare. */
    LearningQuery& query() noexcept { return pending; }

private:
    KoluSMC engine;
    std::shared_ptr<AbstractJob> job;
    bool silent = false;
    LearningQuery pending;
};

}  // namespace learning
