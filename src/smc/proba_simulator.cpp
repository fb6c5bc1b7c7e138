#include "smc/proba_simulator.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "pipeline/keys.h"
#include "simulation/concrete_trace.h"
#include "simulation/errors.h"
#include "simulation/simulation_job.h"
#include "stats/statistics.h"
#include "smc/trajectory_recorder.h"
#include "verifier/abstract_job.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

namespace smc {

namespace {

/** Opens the log file for writing (created empty); std::system_error when it cannot be. */
void openLog(std::ofstream& stream, const char* name)
{
    errno = 0;
    stream.open(name, std::ios::out | std::ios::trunc);
    if (!stream.is_open())
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                std::string(checker_text::FAILED_TO_WRITE) + name);
}

/** Closes an opened log; a write that failed on the way or a failed close is reported. */
void closeLog(std::ofstream& stream, const char* name)
{
    if (!stream.is_open())
        return;
    errno = 0;
    stream.close();
    if (stream.fail())
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                std::string(checker_text::FAILED_TO_WRITE) + name);
}

/** a * b, saturated at the largest uint64_t. */
uint64_t saturatedProduct(uint64_t a, uint64_t b) noexcept
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

/** a + b, saturated at the largest uint64_t. */
uint64_t saturatedSum(uint64_t a, uint64_t b) noexcept
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

} // namespace

uint64_t keptTrajectoriesFloor(uint64_t slots, uint64_t expressions) noexcept
{
    // Every kept run has at least one point per expression (its start).
    return saturatedProduct(saturatedProduct(slots, expressions), TrajectoryObserver::keptTrajectoryBytes(1));
}

uint64_t keptTrajectoriesForecast(uint64_t slots, uint64_t expressions, uint64_t runs, uint64_t tried,
                                  uint64_t kept, uint64_t keptBytes) noexcept
{
    if (kept >= slots || tried == 0)
        return keptBytes;
    const uint64_t open = slots - kept;
    // The runs still to come keep runs at the rate seen so far, each costing what a kept
    // run cost on average; before a few runs were kept their cost is the floor.
    const uint64_t left = runs > tried ? runs - tried : 0;
    const long double rate = static_cast<long double>(kept) / static_cast<long double>(tried);
    const long double expected = static_cast<long double>(left) * rate;
    const uint64_t coming = expected >= static_cast<long double>(open) ? open : static_cast<uint64_t>(expected);
    const uint64_t perRun = kept >= forecast_runs ? keptBytes / kept : keptTrajectoriesFloor(1, expressions);
    return saturatedSum(keptBytes, saturatedProduct(coming, perRun));
}

ProbaSimulator::ProbaSimulator(FilterConfiguration*) {}

pipeline::Connectable* makeProbaSimulator(FilterConfiguration& registry) { return new ProbaSimulator(&registry); }

void ProbaSimulator::setProperty(const char* key, void* value)
{
    StatisticalChecker::setProperty(key, value);
    if (key == pipeline::key::JOB && job && job->simulation) {
        filtered = job->simulation->filtered;
        filter = job->simulation->predicate;
    }
}

bool ProbaSimulator::put(ConcreteState* initial)
{
    requireComplete();
    assert(initial != nullptr && "ProbaSimulator::put without an initial state");
    // shared_from_this raises std::bad_weak_ptr for a record no shared pointer owns.
    std::shared_ptr<SimulationJob> simulation = job->simulation->shared_from_this();

    const double interval = static_cast<double>(bound) / static_cast<double>(options->resolution);
    std::ofstream samplingLog;
    std::ofstream tailLog;
    // A step that would write more rows per run than a run may write is refused before the
    // log is opened (an earlier log stays as it was).
    if (options->samplingTime > 0 &&
        !TrajectoryObserver::samplingStepFits(static_cast<double>(bound), options->samplingTime))
        throw RuntimeException(checker_text::SAMPLING_TIME_TOO_SMALL, options->samplingTime, bound,
                               static_cast<unsigned long long>(TrajectoryObserver::MAX_SAMPLES_PER_RUN));
    if (options->samplingTime != 0)
        openLog(samplingLog, checker_text::SAMPLING_LOG_FILE);
    if (dumpStateRequested())
        openLog(tailLog, checker_text::TAIL_LOG_FILE);

    // Unfiltered, every run is kept: the least they will hold must fit before any is made.
    // Filtered, how many are kept shows only as they come (the forecast below).
    const uint64_t budget = keptMemoryBudget();
    const uint64_t slots = TrajectoryObserver::slotCount(*simulation);
    if (!filtered)
        kept_memory::require(keptTrajectoriesFloor(slots, simulation->expressions.size()), budget);

    makeGenerator();
    TrajectoryObserver observer(system->shared_from_this(), simulation,
                                samplingLog.is_open() ? &samplingLog : nullptr,
                                tailLog.is_open() ? &tailLog : nullptr, filtered ? filter : nullptr, interval,
                                options->samplingTime, clock, observerTimeBound(), observerStepBound());
    observer.job = job;
    observer.silent = silent;
    observer.stopFlag = &stop;

    simulation->tried = 0;
    simulation->accepted = 0;
    const uint64_t runs = simulation->runs;
    const uint64_t wanted = simulation->wanted;
    const bool acceptedAtStart = filtered && observer.holdsAtStart(*initial);
    while (!stop && simulation->tried < runs) {
        bool keep = true;
        if (acceptedAtStart) {
            // The run is accepting before it starts: its trajectories hold the initial values.
            observer.start(*initial);
            observer.finish(*initial);
            tickRun();
        } else {
            TracePointer trace = traceOption != 0 ? std::make_unique<ConcreteTrace>(*initial) : nullptr;
            const bool answered = runRecorded(*initial, observer, trace);
            if (!answered) {
                // The generator proposed a negative delay: the run is not judged and leaves
                // nothing behind.
                observer.endRun(false);
                stop = true;
                break;
            }
            keep = !filtered || observer.reached;
        }
        ++simulation->tried;
        if (keep)
            ++simulation->accepted;
        // Each run is handed on once, with its own keep flag.
        observer.endRun(keep);
        if (keep)
            kept_memory::require(keptTrajectoriesForecast(slots, simulation->expressions.size(), runs,
                                                          simulation->tried, observer.slot(), observer.keptBytes()),
                                 budget);
        if (wanted != 0 && simulation->accepted >= wanted)
            break;
    }

    observer.closeSlots();
    const bool answer = simulation->accepted != 0;
    deliver(answer);
    if (filtered) {
        job->runs = simulation->tried;
        job->successes = simulation->accepted;
        job->estimate = clopperPearsonInterval(simulation->tried, simulation->accepted, options->alpha);
        writeFeedback("Tried " + std::to_string(simulation->tried) + " runs in total and found " +
                      std::to_string(simulation->accepted) + " accepting runs.");
    }
    closeLog(samplingLog, checker_text::SAMPLING_LOG_FILE);
    closeLog(tailLog, checker_text::TAIL_LOG_FILE);
    return answer;
}

} // namespace smc
