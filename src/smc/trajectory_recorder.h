#pragma once
// TrajectoryObserver: the run observer of simulation queries
// (simulate[bound; N]{e1, ..., ek} and its filtered form). It bounds and stops
// a run exactly as RunObserver does (time or step bound, stop predicate) and
// records the values of the observed expressions of the SimulationJob as
// (x, value) points, x being the bound clock's value for a time-bounded query
// and the step count for a step-bounded one. appendTrajectoryPoint keeps the
// trajectories short (repeats dropped, collinear or close points merged).
//
// When an expression is recorded:
//   - at the start and at the end of a run (all of them);
//   - after a transition, those that read what the transition wrote (the write
//     log of the transition, met with each expression's read regions), or test
//     the location of a process that moved; all of them with dynamic templates;
//     a discrete expression is drawn as a vertical step at the transition;
//   - before and after every delay, those that read a clock (time-dependent).
// Before a delay the time-dependent expressions are asked for their next jump
// (a clock constraint changing its truth value; for a Boolean formula over
// clocks, where a run sees its truth change, PredicateDelays::nextChange: a
// point x == 3 at 3 itself); the delay is cut there (just past the jump of a
// clock test inside a value), so that the jump appears at its exact time.
//
// Per run: start, the run loop, finish, then endRun(keep): a kept run takes
// the next trajectory slot; a dropped run's slot is emptied and reused. Slots
// are made as runs are kept, up to the number of runs that can be kept (N, or
// M when the query wants fewer accepting runs than it tries: slotCount), and
// closeSlots drops the open one at the end, so that a check stopped early or
// keeping few runs holds (and answers) only the runs it kept, never millions
// of empty slots. The observer sums what the kept runs cost (keptBytes) so
// that the checker can stop a check whose kept runs would not fit in memory.
//
// Optional text logs: the sampling log (values every samplingStep time units,
// linearly interpolated between recorded points) and the tail log (one line
// per run with the last point of every expression). A run writes at most
// MAX_SAMPLES_PER_RUN sampling rows: a smaller step is refused before any run
// (the writing of a step of 1e-300 would never end, one of 1e-6 fills a disk).
// The rows are written with a tick of the job every SAMPLES_PER_TICK rows, and
// the writing stops for good once the check's stop flag is set.
//
// Foreach expressions over dynamic templates get one observed expression per
// spawned process (named by the expression's printed form); once the process
// has exited its trajectory stops.
//
// No virtual operations; the per-step work allocates nothing once the buffers
// have their capacity.

#include "simulation/simulation_job.h"
#include "smc/checker_frame.h"
#include "smc/memory_regions.h"
#include "smc/run_observer.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

class ConcreteState;
class Edge;
class EvaluationContext;
class Expression;
class System;
class TraceGenerator;

namespace smc {

class TrajectoryObserver : public RunObserver
{
public:
    /** Streams may be null (no log). samplingStep 0 switches the sampling log off; a
     * negative step is refused with std::invalid_argument. */
    TrajectoryObserver(std::shared_ptr<System> system, std::shared_ptr<SimulationJob> simulation,
                       std::ostream* samplingStream, std::ostream* tailStream, std::shared_ptr<Expression> predicate,
                       double resolution, double samplingStep,
                       const std::shared_ptr<Expression>& boundClockExpression, int32_t timeBound,
                       uint64_t stepBound);

    TrajectoryObserver(const TrajectoryObserver&) = delete;
    TrajectoryObserver& operator=(const TrajectoryObserver&) = delete;

    /** Starts a run in the state: reached cleared, step count 0, every expression recorded. */
    void start(const ConcreteState& state);
    /** Records the time-dependent expressions, bounds the delay as RunObserver does, then
     * cuts it where the earliest jump of a time-dependent expression is seen. */
    std::pair<bool, double> beforeDelay(const ConcreteState& state, const std::vector<double>& rates, double delay);
    /** RunObserver's answer; then every expression is recorded when some is time-dependent. */
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    /** The context the transition's updates run through: the write log, emptied. */
    EvaluationContext& transitionContext(ConcreteState& state) noexcept;
    /** Counts and bounds the transition, tests the predicate, records what it changed. */
    bool afterTransition(const ConcreteState& state, Edge* const* edges);
    /** Ends a run: the recorder (if any) gets the final state and is detached; every
     * expression is recorded. */
    void finish(const ConcreteState& state);
    /** Closes the run: a tail-log line; keep: the last points are committed and the next run
     * takes the next slot (made unless every slot is used); otherwise the slot's
     * trajectories are emptied. */
    void endRun(bool keep);
    /** Ends the check: the open slot is dropped, every observed expression keeps one
     * trajectory per kept run. */
    void closeSlots();

    /** The trajectory slot of the current run (the number of kept runs). */
    uint64_t slot() const noexcept { return runSlot; }
    /** What the kept runs cost so far (keptTrajectoryBytes of every kept trajectory). */
    uint64_t keptBytes() const noexcept { return keptTotal; }

    /** The most sampling rows a run writes (rows at 0, samplingStep, 2 samplingStep, ...
     * up to its bound). */
    static constexpr uint64_t MAX_SAMPLES_PER_RUN = 1'000'000;
    /** Sampling rows written between two ticks of the job. */
    static constexpr uint64_t SAMPLES_PER_TICK = 4096;
    /** Whether a run of the given bound (time units, or transitions) writes at most
     * MAX_SAMPLES_PER_RUN rows with the sampling step (not 0). */
    static bool samplingStepFits(double bound, double samplingStep) noexcept;

    /** The check's stop flag: once it is set, no more sampling rows are written. May be null. */
    const bool* stopFlag = nullptr;

    /** The number of trajectory slots of a simulation: the runs that can be kept, N, or M
     * when 0 < M < N. */
    static uint64_t slotCount(const SimulationJob& simulation) noexcept;
    /** Bytes a kept trajectory of the given number of points costs until the reply is
     * written: the vector, its block and its points, and the series object of the reply
     * with the points' text (counted twice: the reply's buffer grows by doubling). */
    static uint64_t keptTrajectoryBytes(uint64_t points) noexcept
    {
        return TRAJECTORY_BYTES + points * POINT_BYTES;
    }
    /** Per trajectory: the vector (24), its block's header (16) and the series object of
     * the reply around the points (52 characters, twice). */
    static constexpr uint64_t TRAJECTORY_BYTES = 24 + 16 + 2 * 52;
    /** Per point: the point (16) and its text in the reply (62 characters, twice). */
    static constexpr uint64_t POINT_BYTES = 16 + 2 * 62;

private:
    /** One observed expression's value; false when it is not evaluated (a foreach expression
     * without live process). rates null: the current truth value of clock constraints. */
    bool evaluate(size_t k, const ConcreteState& state, const std::vector<double>* rates, double& value,
                  bool& integral);
    bool evaluable(size_t k) const;
    double abscissa(const ConcreteState& state) const;
    Trajectory& current(size_t k) { return simulation->expressions[k].trajectories[runSlot]; }
    bool offer(size_t k, double x, double y, double res);
    void recordObservedValues(const ConcreteState& state, const std::vector<uint32_t>& indices);
    void recordAllValues(const ConcreteState& state);
    void addDynamicInstances(const ConcreteState& state, const std::vector<uint32_t>& indices);
    void writeSamples(double x);
    void sizeSlots(ObservedExpression& e) const;
    void addExpression(size_t k);

    std::shared_ptr<SimulationJob> simulation;
    double resolution;
    double samplingStep;
    std::ostream* samplingStream;
    std::ostream* tailStream;
    uint64_t slotLimit;                   ///< slots that can be filled (slotCount())
    bool dynamic;                         ///< the System has dynamic templates
    std::vector<PendingPoint> pending;    ///< per observed expression
    std::vector<uint32_t> timeDependent;  ///< observed expressions that read a clock, increasing
    std::vector<uint8_t> timeDependentFlag;
    std::vector<ReadRegions> regions;     ///< what each observed expression reads
    std::vector<bool> jumping;            ///< expressions that jump at the end of the current delay
    std::vector<double> sampledValues;
    std::vector<uint32_t> all;            ///< 0 .. count - 1
    std::vector<uint32_t> affected;       ///< buffer of afterTransition
    std::vector<double> zeroRates;        ///< rates for plain truth values of clock constraints
    IntervalSet liveInstances;            ///< dynamic processes that have their observed expression
    uint64_t runSlot = 0;
    uint64_t keptTotal = 0;               ///< keptTrajectoryBytes of the kept trajectories
    bool samplingFresh = true;
    bool samplingStopped = false;         ///< the stop flag was seen: no more rows
    uint64_t samplesSinceTick = 0;        ///< rows written since the last tick
    bool firstRowWritten = false;
    double nextSampleTime = 0;
    double lastSampleTime = 0;
    bool runStart = true;
    ConcreteDWLogCtx log{nullptr};
    const ConcreteDWLogCtx* writeLog = nullptr;  ///< log of the latest transition; null: unknown
};

/** One run from the initial state watched by the observer: the generator's per-run fields,
 * its run state (a copy of the initial state), the strategy's run start and the model's
 * begin function, TrajectoryObserver::start, the run loop, TrajectoryObserver::finish and the
 * model's end function. Answers the loop's answer (false only when the generator proposed a
 * negative delay); an exception of the run skips the closing steps. */
bool generateTrajectoryRun(TraceGenerator& generator, const ConcreteState& initial, TrajectoryObserver& observer);

} // namespace smc
