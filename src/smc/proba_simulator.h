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
// Memory: the kept runs must fit in the check's budget (kept_memory). Before
// the first run of an unfiltered simulation, where every run is kept, the
// least they can take (one point per expression and run) is checked; after
// every kept run, the forecast of what all kept runs will take
// (keptTrajectoriesForecast). Either beyond the budget ends the check with
// KEPT_RUNS_TOO_LARGE. The job holds (and the reply answers) the kept runs
// only, one trajectory per expression and kept run.
//
// Files in the working directory: "sampling.log" when the sampling time is
// not 0, "simulation_tail.log" when VELTRA_DUMP_STATE is present. Each goes
// through the output-file check (base/output_file.h) and is never written
// through a link: a name that is not a regular file, is one of the server's
// standard streams, is a symbolic link or a file with another name (a hard
// link) is refused with RuntimeException
// "Failed to write to <name>: <reason>" before anything is written; a file that
// cannot be opened, written (a full disk ends the check after the run that met
// it) or closed is reported with std::system_error.
//
// Registered as engine_name::PROBA_SIMULATOR ("proba-simulator").

#include "smc/checker_frame.h"

#include <cstdint>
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
/** A sampling time under which a run would write more rows than it may: the sampling time,
 * the run bound and the most rows a run writes. */
inline constexpr const char* SAMPLING_TIME_TOO_SMALL =
    "The sampling time %g is too small for the bound %d: a run writes at most %llu rows to sampling.log";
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

/** Kept runs after which their average cost replaces the floor in the forecast. */
inline constexpr uint64_t forecast_runs = 16;

/** The least the kept runs of a simulation hold: every slot kept with one point per
 * expression (saturated at the largest uint64_t). */
uint64_t keptTrajectoriesFloor(uint64_t slots, uint64_t expressions) noexcept;

/** What the kept runs of a simulation will hold at its end, forecast after `tried` runs of
 * `runs` of which `kept` were kept at a cost of keptBytes: the runs to come are kept at the
 * rate seen so far (at most the open slots), each costing the average of the kept ones
 * (the floor of one run until forecast_runs were kept). Saturated at the largest
 * uint64_t. */
uint64_t keptTrajectoriesForecast(uint64_t slots, uint64_t expressions, uint64_t runs, uint64_t tried,
                                  uint64_t kept, uint64_t keptBytes) noexcept;

/** The registry's factory of "proba-simulator". */
pipeline::Connectable* makeProbaSimulator(FilterConfiguration& registry);

} // namespace smc
