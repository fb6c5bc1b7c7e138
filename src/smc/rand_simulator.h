#pragma once
// RandSimulator: the randomized search for E<> and A[] queries (--exploration 1).
//
// Instead of a symbolic search it makes random walks (RandomWalker) from the
// initial state and looks for a concrete run that reaches the predicate (for
// A[] p the model checker hands it not p). Walks start short: depth 16 (1 when
// the maximum depth is below 16), doubled every 11 walks up to --rdepth, as
// long as no witness was found (or always under the fastest-trace option).
// The search ends at the first reaching walk, or, when the trace option is 2,
// only at the time limit (--rtimeout seconds on a monotonic clock), the walk
// limit or a stop; then every later reaching walk replaces the witness. The
// answer is whether a reaching walk was found; reaching the time or walk limit
// never takes a found answer back. The witness run becomes the job's trace
// (none under trace option 0).
//
// A predicate that holds in the initial state is reached without a walk. A walk
// that meets an invalid state of the model (an invariant that cannot hold, an
// evaluation error) ends the search: the failing walk's recorded run goes to
// the job and the error passes on.

#include "pipeline/statistics.h"
#include "smc/checker_frame.h"
#include "smc/random_walker.h"
#include "verifier/checker/randomized_options.h"

#include <cstdint>
#include <functional>
#include <memory>

class FilterConfiguration;

namespace smc {

class RandSimulator : public StatisticalChecker, public AbstractStatisticsProvider
{
public:
    /** Walks at most per search. */
    static constexpr uint64_t walk_limit = 165000000;

    explicit RandSimulator(FilterConfiguration* registry = nullptr);
    ~RandSimulator() override;

    /** Besides the common keys: "verifier:JOB" also takes the job's simulation filter,
     * "verifier:EXPRESSION" the predicate, "verifier:OPTIMALITY" (uint8_t*),
     * "verifier:LIVENESS" (bool*), "verifier:RANDOPTIONS" (RandomizedSearchOptions*);
     * "verifier:STOP" also stops the walk in progress; "verifier:STATISTICS" is ignored. */
    void setProperty(const char* key, void* value) override;
    /** The whole search from the initial state; answers whether a reaching walk was found. */
    bool put(ConcreteState* initial) override;
    /** No statistics are registered: Bug for every id. */
    int64_t getStatistic(int32_t id) override;

    /** The depth the first walks get. */
    static int32_t initialDepth(int32_t maxDepth) noexcept { return maxDepth >= 16 ? 16 : 1; }

    std::shared_ptr<Expression> predicate;       ///< "verifier:EXPRESSION"
    bool filtered = false;                       ///< the job's simulation filters runs
    std::shared_ptr<Expression> filter;          ///< the simulation's accepting predicate
    uint8_t optimality = 0;                      ///< "verifier:OPTIMALITY"; 1 keeps deepening after a witness
    bool liveness = false;                       ///< "verifier:LIVENESS"
    const RandomizedSearchOptions* randOptions = nullptr;  ///< "verifier:RANDOPTIONS"
    uint64_t walks = 0;                          ///< walks of the last search
    uint64_t walkLimit = walk_limit;             ///< a search ends after this many walks
    std::unique_ptr<RandomWalker> walker;        ///< made anew at every put
    /** Called after every walk with (walks so far, the walk's depth, its transitions, reached);
     * empty by default. For tracing and tests. */
    std::function<void(uint64_t, int32_t, uint64_t, bool)> afterWalk;
};

/** The registry factory. */
pipeline::Connectable* makeRandSimulator(FilterConfiguration& registry);

} // namespace smc
