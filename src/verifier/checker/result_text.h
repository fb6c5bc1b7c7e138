#pragma once
// Verdicts and texts of a finished check: the approximations a query is
// answered under; the QueryStatus from the checker kind, the search outcome and
// those approximations; the result texts
// (hypothesis tests, supremum and infimum lists); the test-mode verdict lines.
// All pure functions of their inputs, so that they are tested on their own.

#include "verifier/abstract_job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/verification_options.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

/** Whether a query of the checker kind is answered by a symbolic search over zones. The
 * others (estimates, hypothesis tests, comparisons, expected values, simulations and MITL,
 * kinds 5 to 13; strategy learning, 36 and 37; strategy files, 38 and 39) are answered from
 * concrete runs or without any search: no approximation of the symbolic searches touches
 * them. */
bool answeredBySymbolicSearch(int32_t kind) noexcept;

/** What the model, the compiled query and the checker hold that bears on the exactness of a
 * symbolic search. */
struct ExactnessFacts
{
    bool clockDifferences = false;        ///< the model or the query compares clock differences
    bool nonZeroClockAssignments = false; ///< the model assigns clocks values other than 0
    bool exactReachability = false;       ///< the search may use the exact reachability check
    bool traceStore = false;              ///< found traces are kept (and confirmed, under a convex hull)
};

/** The approximations one query is answered under. Decided once per query, by
 * approximationsOf, from the query's own kind, the options and the facts; nothing of an
 * earlier query takes part, so no verdict of one query marks the next. */
struct QueryApproximation
{
    bool symbolic = true;      ///< answered by a symbolic search (answeredBySymbolicSearch)
    bool refused = false;      ///< inexact extrapolation under an under-approximation: not checked
    bool over = false;         ///< an over-approximation is in force from the start
    bool under = false;        ///< an under-approximation is in force
    bool tracesAllowed = true; ///< a found trace may be taken from the trace store

    /** The over-approximation after the query's own run: a symbolic search that let time
     * pass with stopped clocks over-approximates as well (stoppedClocks: this run met some). */
    bool overAfterRun(bool stoppedClocks) const noexcept { return over || (symbolic && stoppedClocks); }
};

/** The approximations of a query of the checker kind under the options and facts. */
QueryApproximation approximationsOf(int32_t kind, const VerificationOptions& options,
                                    const ExactnessFacts& facts) noexcept;

/** The status of a check: found is the run's outcome flag (a counterexample for kinds 0, 3,
 * 4 and 43, the property otherwise), over/under the approximations in force. */
int32_t decideStatus(int32_t kind, bool found, bool over, bool under) noexcept;

/** The "sup: ..." (or "inf: ...") text of a supremum (infimum) query over the job's
 * arguments 1..m and their records. */
std::string supInfText(bool supremum, const AbstractJob& job, const std::vector<SupInfRecord>& table);

/** The result text of a hypothesis test (kinds 5, 6), of a probability comparison (9), and
 * of the estimates that reached their precision (probabilities 7, 8 and MITL 13 with their
 * interval, expected values 10 with their estimate); empty for kinds without a text of
 * their own. */
std::string statisticalText(int32_t kind, bool found, const AbstractJob& job, const VerificationOptions& options);

/** The test-mode verdict line of a finished job ("" when none is due); a numeric
 * expectation of a statistical result passes when the p-value of its test is above
 * testAlpha (the --test-alpha level). */
std::string verdictLine(const AbstractJob& job, double testAlpha);

/** Where verdict lines are written: standard error unless set (null restores it). Never
 * standard output, which carries only protocol replies. */
void setVerdictStream(std::ostream* stream) noexcept;
std::ostream& verdictStream() noexcept;
