#pragma once
// Verdicts and texts of a finished check: the QueryStatus from the checker
// kind, the search outcome and the approximations in force; the result texts
// (hypothesis tests, supremum and infimum lists); the test-mode verdict lines.
// All pure functions of their inputs, so that they are tested on their own.

#include "verifier/abstract_job.h"
#include "verifier/checker/model_checker.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

/** The status of a check: found is the run's outcome flag (a counterexample for kinds 0, 3,
 * 4 and 43, the property otherwise), over/under the approximations in force. */
int32_t decideStatus(int32_t kind, bool found, bool over, bool under) noexcept;

/** The "sup: ..." (or "inf: ...") text of a supremum (infimum) query over the job's
 * arguments 1..m and their records. */
std::string supInfText(bool supremum, const AbstractJob& job, const std::vector<SupInfRecord>& table);

/** The result text of a hypothesis test (kinds 5, 6), a probability estimate (7, 8; the
 * interval, no final line break), an expected value (10), a probability comparison (9) and
 * an MITL estimate (13); empty for kinds without a text of their own (and for estimates not
 * found). */
std::string statisticalText(int32_t kind, bool found, const AbstractJob& job, const VerificationOptions& options);

/** The test-mode verdict line of a finished job ("" when none is due). A numeric
 * expectation of a statistical outcome passes when the exact binomial test (probabilities)
 * or Student's t-test (expected values) gives a p-value above testAlpha. */
std::string verdictLine(const AbstractJob& job, double testAlpha = 0);

/** Where verdict lines are written: standard error unless set (null restores it). Never
 * standard output, which carries only protocol replies. */
void setVerdictStream(std::ostream* stream) noexcept;
std::ostream& verdictStream() noexcept;
