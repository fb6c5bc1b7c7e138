#include "smc/proba_simulator.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/output_file.h"
#include "base/saturating.h"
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
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

namespace smc {

namespace {

/** A log file of the working folder. Its name is the server's own, so the file is written
 * only when it is a regular file (new, or emptied) that none of the server's standard
 * streams is, and never through a link (symbolic, or another name of the file): the
 * output-file check of every file the server writes. The log is written as a new file that
 * takes the name after its last byte, so a log that could not be written leaves the earlier
 * one as it was. A file that is refused, cannot be opened, or could not be written is
 * reported as "Failed to write to <name>" with the reason. */
class LogFile
{
public:
    explicit LogFile(const char* name): name(name) {}

    /** Opens the log (a new file; the name keeps its file until the close): RuntimeException for a refused file,
     * std::system_error when the open fails. */
    void open()
    {
        base::OpenedOutput opened = base::openOutputFile(name, base::Links::refused);
        if (opened.refusal != nullptr)
            throw RuntimeException("%s%s: %s", checker_text::FAILED_TO_WRITE, name, opened.refusal);
        if (opened.fd < 0)
            throw failure(opened.error);
        buffer = std::make_unique<base::OutputFileBuffer>(std::move(opened));
        stream = std::make_unique<std::ostream>(buffer.get());
    }
    /** The stream of an opened log, or null. */
    std::ostream* out() const noexcept { return stream.get(); }
    /** std::system_error once a write failed (a full disk). */
    void check() const
    {
        if (buffer && buffer->error() != 0)
            throw failure(buffer->error());
    }
    /** Writes the rest, closes an opened log and gives it the name; a failed write or close is
     * reported (and the earlier file kept). */
    void close()
    {
        if (buffer)
            if (const int error = buffer->close(); error != 0)
                throw failure(error);
    }

private:
    std::system_error failure(int error) const
    {
        return std::system_error(error != 0 ? error : EIO, std::generic_category(),
                                 std::string(checker_text::FAILED_TO_WRITE) + name);
    }

    const char* name;
    std::unique_ptr<base::OutputFileBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

} // namespace

uint64_t keptTrajectoriesFloor(uint64_t slots, uint64_t expressions) noexcept
{
    // Every kept run has at least one point per expression (its start).
    return base::saturatingMultiply<uint64_t>(base::saturatingMultiply<uint64_t>(slots, expressions), TrajectoryObserver::keptTrajectoryBytes(1));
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
    return base::saturatingAdd<uint64_t>(keptBytes, base::saturatingMultiply<uint64_t>(coming, perRun));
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
    LogFile samplingLog(checker_text::SAMPLING_LOG_FILE);
    LogFile tailLog(checker_text::TAIL_LOG_FILE);
    // A step that would write more rows per run than a run may write is refused before the
    // log is opened (an earlier log stays as it was).
    if (options->samplingTime > 0 &&
        !TrajectoryObserver::samplingStepFits(static_cast<double>(bound), options->samplingTime))
        throw RuntimeException(checker_text::SAMPLING_TIME_TOO_SMALL, options->samplingTime, bound,
                               static_cast<unsigned long long>(TrajectoryObserver::MAX_SAMPLES_PER_RUN));
    if (options->samplingTime != 0)
        samplingLog.open();
    if (dumpStateRequested())
        tailLog.open();

    // Unfiltered, every run is kept: the least they will hold must fit before any is made.
    // Filtered, how many are kept shows only as they come (the forecast below).
    const uint64_t budget = keptMemoryBudget();
    const uint64_t slots = TrajectoryObserver::slotCount(*simulation);
    if (!filtered)
        kept_memory::require(keptTrajectoriesFloor(slots, simulation->expressions.size()), budget);

    makeGenerator();
    TrajectoryObserver observer(system->shared_from_this(), simulation,
                                samplingLog.out(), tailLog.out(), filtered ? filter : nullptr, interval,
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
                refuseUnmadeRun(simulation->tried);
            }
            keep = !filtered || observer.reached;
        }
        ++simulation->tried;
        if (keep)
            ++simulation->accepted;
        // Each run is handed on once, with its own keep flag.
        observer.endRun(keep);
        // A log that could not be written (a full disk) ends the check at once.
        samplingLog.check();
        tailLog.check();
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
    samplingLog.close();
    tailLog.close();
    return answer;
}

} // namespace smc
