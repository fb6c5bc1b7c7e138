#include "smc/proba_simulator.h"

#include "base/errors.h"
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

} // namespace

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
    if (options->samplingTime != 0)
        openLog(samplingLog, checker_text::SAMPLING_LOG_FILE);
    if (dumpStateRequested())
        openLog(tailLog, checker_text::TAIL_LOG_FILE);

    makeGenerator();
    TrajectoryObserver observer(system->shared_from_this(), simulation,
                                samplingLog.is_open() ? &samplingLog : nullptr,
                                tailLog.is_open() ? &tailLog : nullptr, filtered ? filter : nullptr, interval,
                                options->samplingTime, clock, observerTimeBound(), observerStepBound());
    observer.job = job;
    observer.silent = silent;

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
        if (wanted != 0 && simulation->accepted >= wanted)
            break;
    }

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
