#pragma once
// ProbaCompareChecker: the statistical checker of the comparison
// Pr[bound1](op1 f1) >= Pr[bound2](op2 f2) (checker kind 9), where each op is
// <> or [] and each side may run under its own strategy.
//
// Runs are drawn in pairs, one per side. Only the pairs whose outcomes differ
// tell the sides apart: among them side 1 wins with probability u / (1 + u),
// u = p1 (1 - p2) / (p2 (1 - p1)) the odds ratio of the two probabilities. A
// sequential probability ratio test on those pairs decides u <= u0 (side 1 is
// smaller) against u >= u1 (side 1 is greater). A second sequential test over
// all pairs, on how often the two outcomes agree (at least 1 - delta_up against
// at most 1 - delta_up - delta_low), recognises sides that cannot be told apart.
// Two sides written alike (formula, quantifier, bound) under the same strategy,
// or both under none, are indistinguishable without a run: their ratio is 1,
// inside the ratio test's indifference region, where that test could end either
// way and claim a ratio it does not have.
//
// Parametric comparison: when the option is on and both sides have the same
// bound of the same sort (both in steps, or both in time), the pair of tests
// runs at once for a series of bound values t_i = i * step (i = 1 .. g; step the
// histogram bar width when set, else bound / g with g the bar count or 200),
// judging each run at t_i by where it reached (<>) or violated ([]) its
// formula. Every point is fed by the same pairs of runs, so the curve costs no
// extra runs. The job's ComparisonData then holds one value per point (0 side 1
// smaller, 0.5 indistinguishable, 1 side 1 greater).
//
// The answer is true when side 1's probability is at least side 2's (the last
// point is indistinguishable or greater); the job's ComparisonData::verdict
// tells which of the three outcomes ended the check. The feedback text is
// "(" runs " runs) ", runs counting the runs of both sides.

#include "pipeline/statistics.h"
#include "smc/checker_frame.h"

#include <cstdint>
#include <memory>
#include <vector>

class FilterConfiguration;

namespace smc {

/** Texts of the comparison checker. */
namespace compare_text {
inline constexpr const char* U0_NOT_POSITIVE = "u0 must be > 0";
inline constexpr const char* U1_NOT_POSITIVE = "u1 must be > 0";
inline constexpr const char* U_NOT_ORDERED = "u0 and u1 must respect u0 < u1";
inline constexpr const char* INCOMPLETE_STATS = "Incomplete stats";
} // namespace compare_text

/** The two tests at one bound value. */
struct ComparisonPoint
{
    /** Decision of a point. */
    enum State : int32_t {
        undecided = 0,        ///< neither test decided
        different = 1,        ///< the agreement test rejected; the ratio test runs on
        indistinguishable = 2,
        greater = 3,          ///< side 1 is more probable
        smaller = 4,          ///< side 1 is less probable
    };

    uint64_t discordant = 0;    ///< pairs whose outcomes differed
    uint64_t firstWins = 0;     ///< discordant pairs won by side 1
    uint64_t concordant = 0;    ///< pairs whose outcomes agreed
    double acceptLine = 0;      ///< firstWins at or below it: side 1 is smaller
    double rejectLine = 0;      ///< firstWins at or above it: side 1 is greater
    double agreementSum = 0;    ///< log-likelihood ratio of the agreement test
    int32_t state = undecided;

    bool decided() const noexcept { return state >= indistinguishable; }
};

class ProbaCompareChecker : public StatisticalChecker
{
public:
    /** A new stage: silent, no strategies; the registry is not used. */
    explicit ProbaCompareChecker(FilterConfiguration* registry = nullptr);
    ~ProbaCompareChecker() override;

    /** Besides the common keys: the first "verifier:STRATEGY" sets strategy1, every later
     * one strategy2 (a null value included: it leaves that side without strategy; the
     * launcher sends both, so that a strategy of side 2 alone is not taken for side 1's);
     * "verifier:STATISTICS" is ignored. */
    void setProperty(const char* key, void* value) override;
    /** The whole comparison from the initial state; answers (and passes downstream) whether
     * side 1's probability is at least side 2's. */
    bool put(ConcreteState* initial) override;

    std::shared_ptr<StrategyInterface> strategy1;  ///< strategy of side 1's runs; may be empty
    std::shared_ptr<StrategyInterface> strategy2;  ///< strategy of side 2's runs; may be empty
    int64_t runs = 0;                              ///< runs of both sides in the last check
    std::vector<ComparisonPoint> points;           ///< the points of the last check

private:
    int32_t strategiesSeen = 0;
};

/** The registry factory. */
pipeline::Connectable* makeProbaCompareChecker(FilterConfiguration& registry);

} // namespace smc
