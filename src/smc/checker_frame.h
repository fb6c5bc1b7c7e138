#pragma once
// The frame every statistical checker stage shares.
//
// A statistical query is decided inside one put of a pipeline stage: the model
// checker's launcher makes the stage from the registry, connects a sink that
// records a bool, sends the "verifier:" properties, prepares it, puts the
// initial ConcreteState once, finishes and deletes it. Inside that put the
// stage makes a fresh TraceGenerator (so every check starts from the next seed),
// generates as many runs as its method needs, writes its figures into the job,
// passes one bool downstream and returns it.
//
// What lives here:
//   BoundClock           reads a run's position on the clock that bounds it
//                        (the global time clock, or the clock named by the
//                        query's bound expression);
//   ConcreteDWLogCtx     the evaluation context through which a transition's
//                        updates run when an observer needs to know what they
//                        wrote (reused from transition to transition);
//   StatisticalChecker   the common stage: fields every checker keeps, the
//                        common property keys, prepare/finish, the run driving,
//                        the hand-over of witness runs and the final delivery;
//   dumpStateRequested   the VELTRA_DUMP_STATE switch, read at each use;
//   kept_memory          the memory a check may keep for its runs (recorded
//                        trajectories, samples) and the refusal beyond it.
//
// Conventions of every check:
//   - the run bound goes to the observer: a time-bounded query gives (time
//     bound = bound, step bound = 0), a step-bounded one (0, bound);
//   - a run that reaches an invalid state ends the check: the failing run's
//     recorded trace goes to the job (handOverFailingRun) and the error passes on;
//   - a run for which the loop answers false (the generator proposed a negative
//     delay) is not judged, and the check ends with an error that says so
//     (refuseUnmadeRun): an answer over fewer runs than asked would pass for one
//     over all of them;
//   - "verifier:STOP" sets the stop flag and the current generator's stop flag:
//     the run in progress ends at its next step, is judged like any other, and
//     no further run starts;
//   - the observers tick the job at the steps of a run; besides, a run judged
//     without being generated (its predicate holds at the start) ticks it once
//     (tickRun), and every RUNS_PER_TICK-th generated run ticks it once more,
//     for runs that end before their first tick (a step-bounded run in which
//     no process can move): however short the runs, the job reports progress
//     and an interruption reaches the check between two runs;
//   - what a check keeps per run is bounded by kept_memory: a check that would
//     keep more stops with KEPT_RUNS_TOO_LARGE instead of exhausting the host.

#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/network/interval_set.h"
#include "pipeline/pipeline.h"
#include "model/errors.h"
#include "simulation/concrete_trace.h"
#include "simulation/errors.h"
#include "simulation/run_loop.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"
#include "smc/run_observer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AbstractJob;
class Expression;
class StrategyInterface;
class System;

namespace smc {

/** Whether the environment variable VELTRA_DUMP_STATE is present (looked up at every call). */
bool dumpStateRequested();

/** Texts of the statistical checkers. */
namespace checker_text {
inline constexpr const char* INVALID_THETA_PLUS_DELTA = "Invalid theta+delta = %g";
inline constexpr const char* INVALID_THETA_MINUS_DELTA = "Invalid theta-delta = %g";
inline constexpr const char* SIMULATIONS_LOG = "Simulations log: [";
inline constexpr const char* STEPS_LABEL = "run length in steps";
inline constexpr const char* TIME_LABEL = "run duration in time";
inline constexpr const char* UNKNOWN_STATISTIC = "Unknown statistics ID";
inline constexpr const char* INCOMPLETE_STAGE = "A statistical checker was run without its system, job, options or sink";
/** A check whose kept runs would not fit in the memory it may use: the megabytes needed
 * (an estimate, rounded up) and the megabytes allowed (rounded down). */
inline constexpr const char* KEPT_RUNS_TOO_LARGE = "Too many runs to keep: they need about %llu MB, a check may use %llu MB";
/** A run the model's run generator could not finish: the run's number and the runs made before it. */
inline constexpr const char* RUN_NOT_MADE =
    "Run %llu could not be made: the run generator proposed a negative delay (%llu runs were made)";
} // namespace checker_text

/** The memory a check may keep for its runs.
 *
 * What a check keeps per run (the trajectories of a simulation, the sample of an estimate)
 * stays in memory until the reply is written, and the reply's text is larger still. A
 * request for more than the host can hold would otherwise grow the process until the
 * allocator fails, slowing the whole machine first. The rule: the kept runs of one check,
 * with the reply text they become, may take half of the host's physical memory, and no
 * more than half of the process's address-space limit when one is set. The other half
 * is left to the rest of the process and to the host. */
namespace kept_memory {
/** Fallback budget when the host's memory cannot be read: 1 GiB. */
inline constexpr uint64_t FALLBACK_BYTES = uint64_t{1} << 30;
/** The budget for the given figures: physicalKb the host's physical memory in kB (1 or 0:
 * unknown), addressLimitBytes the process's address-space limit (0: none). */
uint64_t budgetFor(uint64_t physicalKb, uint64_t addressLimitBytes) noexcept;
/** The budget in force, read now: VELTRA_CHECK_MEMORY_MB megabytes when that is set (the
 * budget of the server's checks), else budgetFor this host and process. */
uint64_t budget();
/** Throws RuntimeException KEPT_RUNS_TOO_LARGE when neededBytes exceeds budgetBytes. */
void require(uint64_t neededBytes, uint64_t budgetBytes);
} // namespace kept_memory

/** Reads the position of a run on the clock that bounds it. */
class BoundClock
{
public:
    /** An expression yielding the index of the bounding clock; empty: the System's global
     * time clock. */
    std::shared_ptr<Expression> clock;

    /** The value of the bounding clock in the state. With an expression, the expression is
     * evaluated over a copy of the state (it may not write the state) and the clock at the
     * index it yields is read. */
    double value(const ConcreteState& state) const;
};

/** A ConcreteEvalContext that logs what an evaluation writes: integer and double variables
 * whose value changed, meta variables whose value changed, clocks that were set (also by
 * copying) and system-held variables that were written. Each log is an IntervalSet of
 * indices (state slots, clock indices, System table indices).
 *
 * One object serves a whole check: restart points it at the state of the next transition
 * and empties the logs, which keep their capacity (no allocation in steady state). */
class ConcreteDWLogCtx : public ConcreteEvalContext
{
public:
    explicit ConcreteDWLogCtx(ConcreteState* state) noexcept: ConcreteEvalContext(state) {}

    /** Over the state, logs empty. */
    void restart(ConcreteState* state) noexcept;

    void setClock(int32_t clock, int32_t value) override;
    void setClockDouble(int32_t clock, const QOVA::position_t* where, double value) override;
    void copyClock(int32_t i, int32_t j) override;
    /** Logs and writes only when the value changes. */
    int32_t setInt(size_t index, int32_t value) override;
    /** Logs and writes only when the value changes (compared as doubles: NaN always changes). */
    double setDouble(size_t index, const QOVA::position_t* where, double value) override;
    /** Logs and writes only when the value changes. */
    int32_t setMeta(size_t index, int32_t value) override;
    void notifyWrite(int32_t variableIndex, int32_t value) override;
    void notifyWriteDouble(int32_t variableIndex, double value) override;

    /** Adds [first, last] to the set, merging it with every interval it overlaps or touches. */
    static void insert(IntervalSet& set, uint32_t first, uint32_t last);

    IntervalSet ints;        ///< integer state slots whose value changed
    IntervalSet doubles;     ///< double state slots whose value changed
    IntervalSet clocks;      ///< clock indices that were set
    IntervalSet systemVars;  ///< System table indices of written system-held variables
    IntervalSet metas;       ///< meta slots whose value changed
};

/** The common stage of the statistical checkers. A checker derives from it, handles its own
 * property keys before calling StatisticalChecker::setProperty (which forwards every key to
 * the children), and implements put. */
class StatisticalChecker : public pipeline::CompoundFilter<ConcreteState, bool>, public BoundClock
{
public:
    StatisticalChecker() = default;
    StatisticalChecker(const StatisticalChecker&) = delete;
    StatisticalChecker& operator=(const StatisticalChecker&) = delete;
    ~StatisticalChecker() override;

    /** Zeroes the System's location and edge counters, then prepares the children. */
    void prepare() override;
    /** The common keys: "verifier:SYSTEM", "verifier:STRATEGY" (ignored when null),
     * "verifier:SILENT", "verifier:JOB" (the job and its run bound), "verifier:OPTIONTRACE",
     * "verifier:STOP", "verifier:FEEDBACK", "verifier:SMCOPTIONS"; every key then goes to the
     * children. A job or strategy that no shared pointer owns raises std::bad_weak_ptr and is
     * not taken. */
    void setProperty(const char* key, void* value) override;

    // ---- fields every checker keeps (public for the launchers' tests) ------------
    System* system = nullptr;                         ///< "verifier:SYSTEM"; not owned
    bool silent = true;                               ///< "verifier:SILENT": runs never tick the job
    std::shared_ptr<AbstractJob> job;                 ///< "verifier:JOB"
    bool timeBounded = true;                          ///< the job's bound kind is not 0
    int32_t bound = 0;                                ///< the job's run bound
    bool stop = false;                                ///< "verifier:STOP"; read between runs
    std::shared_ptr<StrategyInterface> strategy;      ///< "verifier:STRATEGY"; may be empty
    std::string* feedback = nullptr;                  ///< "verifier:FEEDBACK"; may be null
    uint8_t traceOption = 0;                          ///< "verifier:OPTIONTRACE": 0 no witness, 1 last, 2 shortest
    const StatisticalParameters* options = nullptr;   ///< "verifier:SMCOPTIONS"; not owned
    std::unique_ptr<TraceGenerator> generator;        ///< made anew by every put
    /** Bytes the kept runs of a check may take; 0: kept_memory::budget(), read at each put
     * (tests set a small one). */
    uint64_t keptMemoryLimit = 0;
    /** Generated runs after which the frame ticks the job once more (see the file comment). */
    static constexpr uint64_t RUNS_PER_TICK = 64;
    uint64_t generatedRuns = 0;                       ///< runs of runOnce since the stage was made

protected:
    /** Throws Bug unless the System, the job, the options and the downstream sink are set. */
    void requireComplete() const;
    /** Replaces the generator by a new one over the System and the options (so it takes the
     * next seed), with the strategy. */
    TraceGenerator& makeGenerator();
    /** The time bound an observer gets: the bound for a time-bounded query, else 0. */
    int32_t observerTimeBound() const noexcept { return timeBounded ? bound : 0; }
    /** Ticks the job once, unless silent or without job (a run judged without being made). */
    void tickRun();
    /** keptMemoryLimit when set, else the host's budget. */
    uint64_t keptMemoryBudget() const;
    /** Appends a value to a sample of kept values (one per run); before the sample grows its
     * block, refuses (kept_memory::require) when the grown block and the histogram's copy
     * of the sample would not fit in the budget. */
    static void keepValue(std::vector<double>& sample, double value, uint64_t budget);

    /** The step bound an observer gets: the bound for a step-bounded query, else none. */
    uint64_t observerStepBound() const noexcept
    {
        return timeBounded ? no_step_bound : static_cast<uint64_t>(static_cast<uint32_t>(bound));
    }

    /** One run from the initial state with the observer(s) (simulation::generateRun): the
     * generator's per-run fields (its stop flag included), the run state, the strategy and
     * the model's begin function, the observers' reset, the loop, the observers' finish and
     * the model's end function; every RUNS_PER_TICK-th run then ticks the job. Answers the loop's
     * answer: false only when the generator proposed a negative delay. An exception of the
     * run skips the closing steps. */
    template <typename O, typename P>
    bool runOnce(const ConcreteState& initial, O& delayObserver, P& transitionObserver)
    {
        const bool answer = simulation::generateRun(*generator, initial, delayObserver, transitionObserver);
        if (++generatedRuns % RUNS_PER_TICK == 0)
            tickRun();
        return answer;
    }
    template <typename O>
    bool runOnce(const ConcreteState& initial, O& observer)
    {
        return runOnce(initial, observer, observer);
    }

    /** One run (runOnce) recorded into trace when it is not null: the trace is the observer's
     * recorder for the run and is detached afterwards. A run that fails (an invalid state, or
     * an evaluation error of model code) closes the trace at the state it failed in, hands it
     * to the job as the failing run and passes the error on. */
    template <typename O>
    bool runRecorded(const ConcreteState& initial, O& observer, std::unique_ptr<ConcreteTrace>& trace)
    {
        observer.recorder = trace.get();
        try {
            const bool answer = runOnce(initial, observer);
            observer.recorder = nullptr;
            return answer;
        } catch (const InvalidStateReachedError&) {
            failRecordedRun(observer.recorder, trace);
            throw;
        } catch (const CannotEvaluateExpression&) {
            failRecordedRun(observer.recorder, trace);
            throw;
        }
    }

    /** The failing run of an invalid state goes to the job as its witness (the job's earlier
     * one is deleted); trace may be null. Takes ownership. */
    void handOverFailingRun(ConcreteTrace* trace) noexcept;
    /** Hands the witness (may be null) to the job, deleting what the job held; takes
     * ownership. */
    void handOverWitness(ConcreteTrace* witness) noexcept;
    /** Detaches the recorder, closes the trace at the generator's run state and hands it
     * over as the failing run. */
    template <typename R>
    void failRecordedRun(R*& recorder, std::unique_ptr<ConcreteTrace>& trace) noexcept
    {
        recorder = nullptr;
        if (trace && generator && generator->runState) {
            try {
                trace->onEnd(*generator->runState);
            } catch (...) {
                // The trace stays as recorded so far; the run's own error is the one that matters.
            }
        }
        handOverFailingRun(trace.release());
    }
    /** Passes the answer to the downstream sink and returns it. */
    bool deliver(bool answer);
    /** Writes the feedback text when a feedback string is set. */
    void writeFeedback(const std::string& text) const;
    /** A run the loop could not finish (the generator proposed a negative delay): the check
     * ends with RuntimeException RUN_NOT_MADE, which says which run it was, rather than
     * answering over fewer runs than the query asked for as if they were all. */
    [[noreturn]] void refuseUnmadeRun(uint64_t made) const;
};

/** Owns a ConcreteTrace and deletes it unless released. */
using TracePointer = std::unique_ptr<ConcreteTrace>;

} // namespace smc
