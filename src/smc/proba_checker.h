#pragma once
// ProbaChecker: the statistical checker of the four probability queries
// Pr[bound](<> f) >= p, Pr[bound]([] f) >= p, Pr[bound](<> f) and
// Pr[bound]([] f) (checker kinds 6, 5, 8, 7).
//
// Every run from the initial state is one Bernoulli outcome: the run is
// bounded by time on a clock or by a number of transitions, the stop predicate
// (the compiled f, or its negation for the [] forms) ends it when it becomes
// true, and the run is satisfied when it reached the predicate within the bound.
//   - With a probability bound p (test mode) Wald's sequential probability ratio
//     test decides between Pr >= p + delta_up (answer true) and Pr <= p -
//     delta_low (answer false) with the error bounds alpha and beta.
//   - Without one (estimation) the Clopper-Pearson interval at level alpha is
//     refined run by run until both its half-widths are at most epsilon (answer
//     true), or over the number of runs that the query fixes.
// The job receives the trial and success counts (successes are counted in both
// modes) and the interval; in estimation the times (or step counts) at which
// runs were satisfied become the job's histogram. The feedback text is
// "(successes/runs runs) ". A witness run goes to the job per the trace option:
// 1 the last satisfied run, 2 the shortest satisfied run. Runs are recorded (as
// ConcreteTrace) only under these two options; a run that reaches an invalid
// state ends the check and hands its recorded trace (none without recording) to
// the job before the error passes on.
//
// Probability log (option --probability-log): the file gets one character per
// judged run, "1" or "0"; at the end of the check the same text is echoed to
// standard error as "Simulations log: [" ... "]" and a line break (standard
// output carries the protocol). The file is closed on every path. A file that
// cannot be opened means no log; a file that is not a regular file, or is one of
// the server's standard streams, is refused (PROBABILITY_LOG_REFUSED) before the
// first run, so that no outcome lands in the protocol stream and no open waits
// for the reader of a FIFO. A write or close that fails (a full disk) ends the
// check with PROBABILITY_LOG_REFUSED and the reason: an answer never stands
// beside a log that silently lacks its runs.
//
// Under the environment variable VELTRA_DUMP_STATE every run writes its
// outcome, a blank and the discrete part of its final state to standard error.

#include "pipeline/statistics.h"
#include "smc/checker_frame.h"

#include <cstdint>
#include <memory>

class FilterConfiguration;

namespace smc {

namespace checker_text {
/** A refused probability log: the file's name and why (base/output_file.h). */
inline constexpr const char* PROBABILITY_LOG_REFUSED = "Failed to write to file \"%s\": %s";
} // namespace checker_text

class ProbaChecker : public StatisticalChecker, public AbstractStatisticsProvider
{
public:
    /** A new stage: silent, time-bounded, estimation mode, theta 0.5; the registry is not used. */
    explicit ProbaChecker(FilterConfiguration* registry = nullptr);
    ~ProbaChecker() override;

    /** Besides the common keys: "verifier:JOB" also sets invert (checker kind 5 or 7);
     * "verifier:PROBABILITY_BOUND" (double*) sets theta and estimation mode when theta <= 0;
     * "verifier:EXPRESSION" the stop predicate; "verifier:STATISTICS" is ignored. */
    void setProperty(const char* key, void* value) override;
    /** The whole check from the initial state; answers (and passes downstream) whether the
     * probability is at least theta (test) or the estimate reached its precision. */
    bool put(ConcreteState* initial) override;
    /** No statistics are registered: Bug for every id. */
    int64_t getStatistic(int32_t id) override;

    bool invert = false;                  ///< the [] forms: an outcome is the negated satisfaction
    bool estimate = true;                 ///< no probability bound: estimation
    double theta = 0.5;                   ///< the probability bound
    std::shared_ptr<Expression> predicate;  ///< the stop predicate of every run
    uint64_t runs = 0;                    ///< runs judged in the last check
    uint64_t successes = 0;               ///< runs with outcome 1 in the last check

private:
    /** The histogram label: "run length in steps" or "run duration in time" for a constant
     * bound kind, otherwise the text of the bound expression. */
    std::string histogramLabel() const;
};

/** Whether both half-widths of the Clopper-Pearson interval of k successes in n runs at level
 * alpha are at most epsilon (n > 0, k <= n). Decided from the binomial tails at the estimate
 * plus and minus epsilon: the interval's ends are where those tails equal alpha/2 and the
 * tails are monotone in the probability, so two incomplete beta functions replace the two
 * inversions that computing the interval takes (the estimation asks this after every run). */
bool clopperPearsonWithin(uint64_t n, uint64_t k, double alpha, double epsilon);

/** The registry factory. */
pipeline::Connectable* makeProbaChecker(FilterConfiguration& registry);

} // namespace smc
