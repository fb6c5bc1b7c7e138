#pragma once
// ProbaSimulator: the stage that answers simulate[bound; N]{e1, ..., ek} and
// its filtered form simulate[bound; N; M]{e1, ..., ek} : p. Inside its one put
// it generates bounded random runs watched by a TrajectoryObserver, which
// records the observed expressions' trajectories into the job's
// SimulationJob. Unfiltered, every run is kept (N of them). Filtered, a run is
// kept only when it reaches the accepting predicate p (a run whose initial
// state satisfies p is accepting without being generated); the check ends
// after N runs or once M accepting runs were found, and the job receives the
// number of runs tried, the number accepted and their Clopper-Pearson
// interval; the feedback reads "Tried N runs in total and found K accepting
// runs.".
//
// Every run is handed to the observer exactly once, with its own keep flag:
// a rejected last run leaves no trajectory, and an interrupted check never
// commits a run twice.
//
// Files in the working directory: "sampling.log" when the sampling time is
// not 0, "simulation_tail.log" when VELTRA_DUMP_STATE is present; a file that
// cannot be opened, written or closed is reported with std::system_error.
//
// Registered as engine_name::PROBA_SIMULATOR ("proba-simulator").

#include "smc/checker_frame.h"

#include <memory>
#include <string>

class ConcreteState;
class Expression;
class FilterConfiguration;

namespace smc {

namespace checker_text {
inline constexpr const char* SAMPLING_LOG_FILE = "sampling.log";
inline constexpr const char* TAIL_LOG_FILE = "simulation_tail.log";
inline constexpr const char* FAILED_TO_WRITE = "Failed to write to ";
} // namespace checker_text

class ProbaSimulator : public StatisticalChecker
{
public:
    /** A stage with every pointer empty, silent and time-bounded (the registry is not used). */
    explicit ProbaSimulator(FilterConfiguration* registry = nullptr);

    /** "verifier:JOB" also reads the SimulationJob's filter; the common keys as
     * StatisticalChecker. */
    void setProperty(const char* key, void* value) override;
    /** The whole check from the initial state; true when some run was accepting. */
    bool put(ConcreteState* initial) override;

    bool filtered = false;               ///< only accepting runs are kept
    std::shared_ptr<Expression> filter;  ///< the accepting predicate; empty when none
};

/** The registry's factory of "proba-simulator". */
pipeline::Connectable* makeProbaSimulator(FilterConfiguration& registry);

} // namespace smc
