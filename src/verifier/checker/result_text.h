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

/** The result text of a hypothesis test (kinds 5, 6), of a probability comparison (9), and
 * of the estimates that reached their precision (probabilities 7, 8 and MITL 13 with their
 * interval, expected values 10 with their estimate); empty for kinds without a text of
 * their own. */
std::string statisticalText(int32_t kind, bool found, const AbstractJob& job, const VerificationOptions& options);

/** The test-mode verdict line of a finished job ("" when none is due). */
std::string verdictLine(const AbstractJob& job);

/** Where verdict lines are written: standard error unless set (null restores it). Never
 * standard output, which carries only protocol replies. */
void setVerdictStream(std::ostream* stream) noexcept;
std::ostream& verdictStream() noexcept;
