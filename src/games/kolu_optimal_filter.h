#pragma once
// The time-optimal game search (control_t* queries). KoluOptimalFilter is a
// KoluFilter that measures time on the System's time clock, cuts every
// successor whose zone lies wholly beyond the best time known so far (the
// KoluUpperBoundFilter, placed between the extrapolation and the forward
// stage, so that nothing beyond the bound is stored), and each time the initial
// state is found winning lowers that bound ("tightening": the stored zones are
// restricted to the new bound and the states affected are propagated again).
//
// Verdict and output (the stage's integer output, received by the checker's
// stop sink):
//   won:                   put answers true and sends a pointer to the optimal
//                          time (the final bound);
//   optimum is a limit:    the initial state was winning at some bound but is no
//                          longer winning at the tightened one (a strict guard:
//                          the infimum is not attained): put answers false and
//                          sends a pointer to the last time found;
//   never won (e.g. a time bound below the optimum), initial state cut by the
//   bound, or stopped:     put answers false and sends nothing.
// getOptimalTime() gives the time sent (-1 when none was sent).
//
// Every search needs a state set of its own: the search restricts the stored
// zones to its bound, and a graph stored by another query would not hold the
// time clock free in the initial state.

#include "games/kolu_filter.h"
#include "pipeline/statistics.h"

#include <cstdint>
#include <memory>

class Expression;
class FilterConfiguration;
class Successor;
class SymbolicState;
class System;

/** The bound cut: passes a successor on only when its zone, constrained in place by
 * time clock <= bound - estimate (non-strict), is not empty; otherwise its state goes back to
 * the pool and the successor is dropped. */
class KoluUpperBoundFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    static constexpr int32_t INITIAL_BOUND = 1073741823;  ///< 2^30 - 1

    explicit KoluUpperBoundFilter(int32_t bound = INITIAL_BOUND) noexcept: bound(bound) {}

    /** "verifier:SYSTEM" (the time clock's index) and "kolu:KOLUSTATESET"; then to the next stage. */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* successor) override;

    int32_t getBound() const noexcept { return bound; }
    void setBound(int32_t value) noexcept { bound = value; }
    const std::shared_ptr<Expression>& getEstimate() const noexcept { return estimate; }
    void setEstimate(std::shared_ptr<Expression> value) noexcept { estimate = std::move(value); }
    int32_t getTimeClock() const noexcept { return timeClock; }
    /** Successors dropped by the cut (since construction). */
    uint64_t getCutCount() const noexcept { return cut; }

private:
    std::shared_ptr<Expression> estimate;  ///< remaining-time estimate; null reads as 0
    int32_t bound;
    int32_t timeClock = 0;
    kolu::KoluStateSet* stateSet = nullptr;
    System* system = nullptr;
    uint64_t cut = 0;
};

class KoluOptimalFilter : public KoluFilter, public AbstractStatisticsProvider
{
public:
    /** The KoluFilter construction (weakObjective as given, no Büchi) with a new
     * KoluUpperBoundFilter appended to the children. */
    KoluOptimalFilter(FilterConfiguration& configuration, kolu::KoluStateSet& stateSet, bool weakObjective = false);
    ~KoluOptimalFilter() override;

    /** KoluFilter's wiring, then extrapolation -> bound cut -> serializer. */
    void prepare() override;
    /** KoluFilter's handling; then "kolu:KOLUFORCE_EXPLORE_ALL", "verifier:STATISTICS" (group
     * "KoluOptimalFilter", entry "Known best" in "time units") and "verifier:JOB" (argument 2:
     * the time bound, argument 3: the remaining-time estimate; null arguments read as 268435455
     * and 0). */
    void setProperty(const char* key, void* value) override;
    /** Id 1: the current time bound; Bug "Unknown statistics ID" otherwise. */
    int64_t getStatistic(int32_t id) override;

    KoluUpperBoundFilter& getUpperBound() const noexcept { return *upperBound; }
    /** The time sent to the output by the last search; -1 when none was sent. */
    int32_t getOptimalTime() const noexcept { return sentTime; }
    /** Bound tightenings made by the last search. */
    uint32_t getTighteningCount() const noexcept { return tightenings; }
    /** Time the tightenings of the last search spent restricting the stored states to their new
     * bounds (restrictTime), in nanoseconds: read once per tightening, for the benchmarks. */
    uint64_t getRestrictNanoseconds() const noexcept { return restrictNanoseconds; }

    static constexpr int32_t DEFAULT_TIME_BOUND = 268435455;
    static constexpr int32_t STATISTIC_KNOWN_BEST = 1;

protected:
    bool solve(SymbolicState& initial) override;

private:
    /** Lowers the bound to what the initial state's winning zones allow; -1 when the initial state
     * is still winning at the zero valuation afterwards, else the new bound. */
    int32_t tighten();
    /** Hands the list's backward keys to the backward stage until it is empty or the stage is
     * stopped; forward keys move to the search's waiting list (or, from that list, are given
     * back). */
    void drainInto(kolu::WaitingList& list);
    void send(int32_t time);

    bool exploreAll = false;
    KoluUpperBoundFilter* upperBound;  ///< owned through the child list
    std::shared_ptr<Expression> timeBound;
    int32_t sentTime = -1;
    int32_t sentValue = 0;  ///< the value the output's pointer points at
    uint32_t tightenings = 0;
    uint64_t restrictNanoseconds = 0;
};

namespace kolu {

/** The top stage of the time-optimal control queries (kinds 24-29). weakObjective is handed to
 * KoluFilter and is false for every one of these kinds (A<> g and A[p U q] are both until
 * objectives; the flag exists for the base's wiring only). The caller owns the new stage; the
 * state set must be held by a shared pointer. See the top of this file for the verdict and
 * the output. */
pipeline::CompoundFilter<SymbolicState, int>* makeOptimalFilter(FilterConfiguration& configuration,
                                                                 KoluStateSet& stateSet, bool weakObjective = false);

} // namespace kolu
