/*
 * Turns the outcome of a finished query into an approximation record, a status, a result text and
 * a pass or fail line. approximationsOf works out which flags weaken an answer, and decideStatus
 * combines such flags with the found flag of a run. supInfText and statisticalText format figures,
 * and verdictLine compares the status or the figures of a job with its expectation, so these must
 * be in the job before the call. Branches hang on the integer checker kind, whose ranges recur
 * across the functions. The one piece of shared state is the stream pointer behind verdictStream.
 */
#include "verifier/checker/result_text.h"

#include "qova/document/kind.h"
#include "qova/document/type.h"
#include "stats/statistics.h"

#include <iostream>
#include <sstream>

namespace {

const char* const kEllipsis = "\xE2\x80\xA6"; // U+2026

// Borrowed, not owned: a stream set here must outlive its use through verdictStream. Null selects
// standard error.
std::ostream* verdictOut = nullptr;

std::string quoted(int32_t status)
{
    return std::string("\"") + queryStatusName(status) + "\"";
}

const char* const kPassed = " -- Test passed.\n";
// Left open, unlike its neighbours: the callers append the expected value, the actual one and the
// closing line break.
const char* const kFailed = " -- Test failed: expected ";
const char* const kQuantitative = " -- Test inconclusive: result is quantitative, but expectation is not.\n";
const char* const kQualitative = " -- Test inconclusive: result is qualitative, but expectation is not.\n";
const char* const kNotImplemented = " -- Test inconclusive: checks are not implemented.\n";

// A maybe expectation also accepts the firm answer on its own side, but a firm expectation refuses
// a maybe: expecting QUERY_MAYBE_SATISFIED passes on QUERY_SATISFIED, not the other way round.
bool outcomeMatches(int32_t expected, int32_t status)
{
    switch (expected) {
    case QUERY_SATISFIED: return status == QUERY_SATISFIED;
    case QUERY_UNSATISFIED: return status == QUERY_UNSATISFIED;
    case QUERY_MAYBE_SATISFIED: return status == QUERY_SATISFIED || status == QUERY_MAYBE_SATISFIED;
    case QUERY_MAYBE_UNSATISFIED: return status == QUERY_UNSATISFIED || status == QUERY_MAYBE_UNSATISFIED;
    case QUERY_ERROR: return status == QUERY_ERROR;
    // An expected code outside the five matches nothing, so verdictLine reports a failure for it.
    default: return false;
    }
}

std::string failedStatus(int32_t expected, int32_t status)
{
    return std::string(kFailed) + quoted(expected) + ", got " + quoted(status) + ".\n";
}

} // namespace

bool answeredBySymbolicSearch(int32_t kind) noexcept
{
    return !((kind >= 5 && kind <= 13) || (kind >= 36 && kind <= 39));
}

QueryApproximation approximationsOf(int32_t kind, const VerificationOptions& options,
                                    const ExactnessFacts& facts) noexcept
{
    QueryApproximation a;
    a.symbolic = answeredBySymbolicSearch(kind);
    // Runs over concrete states and strategy files know no zones: bit-state hashing, the
    // convex hull, randomized exploration and the extrapolations are options of the symbolic
    // searches only.
    if (!a.symbolic)
        return a;
    // Either setting alone is enough. This has to be settled first, because it decides below
    // whether an inexact extrapolation is refused or only marked.
    a.under = options.stateRepresentation == 2 || options.exploration == 1;
    bool inexact;
    // Without clock differences only extrapolation 4 is inexact, and the exact reachability check
    // lifts that. With them the check no longer helps: 3 and 4 are inexact outright, and nonzero
    // clock assignments are inexact under any extrapolation unless exploration is 1.
    if (!facts.clockDifferences)
        inexact = options.extrapolation == 4 && !facts.exactReachability;
    else
        inexact = (facts.nonZeroClockAssignments && options.exploration != 1) || options.extrapolation == 3 ||
                  options.extrapolation == 4;
    if (inexact && a.under) {
        // With states possibly missing and others possibly spurious, neither a found nor a missing
        // state would prove anything. over stays false and tracesAllowed stays true here, so
        // refused has to be looked at before them.
        a.refused = true;
    } else if (inexact) {
        // Taken ahead of the convex hull branch, so a trace store does not lift the
        // over-approximation when the extrapolation is inexact too.
        a.over = true;
        a.tracesAllowed = false;
    } else if (options.stateRepresentation == 3) {
        // With a trace store the search confirms every found trace on exact zones.
        a.over = !facts.traceStore;
    }
    return a;
}

int32_t decideStatus(int32_t kind, bool found, bool over, bool under) noexcept
{
    const bool counterexample = kind == 0 || kind == 3 || kind == 4 || kind == 43;
    const bool game = kind >= 14 && kind <= 33;
    if (counterexample) {
        // Only the approximation that can spoil the outcome counts: over may invent a
        // counterexample, under may miss one. Kind 0 with nothing found and over set is still
        // QUERY_SATISFIED, since even the larger state set held no counterexample.
        if (found)
            return over ? QUERY_MAYBE_UNSATISFIED : QUERY_UNSATISFIED;
        return under ? QUERY_MAYBE_SATISFIED : QUERY_SATISFIED;
    }
    if (game) {
        // Here under weakens a found win as well: kind 14 with found and under gives
        // QUERY_MAYBE_SATISFIED, where kind 1 gives QUERY_SATISFIED.
        if (found)
            return over || under ? QUERY_MAYBE_SATISFIED : QUERY_SATISFIED;
        if (!under)
            return over ? QUERY_MAYBE_UNSATISFIED : QUERY_UNSATISFIED;
        return QUERY_MAYBE_UNSATISFIED;
    }
    if (found)
        return over ? QUERY_MAYBE_SATISFIED : QUERY_SATISFIED;
    return under ? QUERY_MAYBE_UNSATISFIED : QUERY_UNSATISFIED;
}

std::string supInfText(bool supremum, const AbstractJob& job, const std::vector<SupInfRecord>& table)
{
    std::ostringstream head;
    std::ostringstream detail;
    head << (supremum ? "sup: " : "inf: ");
    // Argument 0 is not listed. The test for zero keeps the unsigned subtraction from wrapping to
    // a huge count.
    const size_t m = job.argumentCount() == 0 ? 0 : job.argumentCount() - 1;
    // Argument i belongs to record i - 1, and a table shorter than the argument list ends the
    // output early.
    for (size_t i = 1; i <= m && i - 1 < table.size(); ++i) {
        const SupInfRecord& r = table[i - 1];
        const QOVA::expression_t& e = job.getSourceArgument(i);
        if (i > 1)
            head << ", ";
        detail << e.toString();
        const int32_t value = supremum ? r.supValue : r.infValue;
        // Values that are not clocks print as they are, whatever seen holds; only clock records
        // carry encoded bounds.
        if (!e.getType().is(QOVA::CLOCK)) {
            head << value;
            detail << (supremum ? " <= " : " >= ") << value << "\n";
        } else if (r.seen == 0) {
            head << "???";
            detail << " ???\n";
        } else if (supremum && value == sup_inf::noBound) {
            // Must be caught before the decoding below, which would print noBound as an ordinary
            // number.
            head << "\xE2\x88\x9E"; // U+221E
            detail << " < \xE2\x88\x9E\n";
        } else {
            // The low bit marks a weak bound and the remaining bits hold the number: for a
            // supremum, 11 prints as <= 5 and 10 as < 5.
            const bool weak = (value & 1) != 0;
            head << (value >> 1);
            if (supremum)
                detail << (weak ? " <= " : " < ");
            else
                detail << (weak ? " >= " : " > ");
            detail << (value >> 1) << "\n";
        }
    }
    head << ":\n" << detail.str();
    return head.str();
}

std::string statisticalText(int32_t kind, bool found, const AbstractJob& job, const VerificationOptions& options)
{
    std::ostringstream out;
    switch (kind) {
    case 5:
    case 6: {
        const std::string path = std::string(kind == 5 ? "[] " : "<> ") + kEllipsis;
        // The bound and the confidence are numbers without spread: written in full.
        if (found) {
            // Each hypothesis has its own margin and error level: H0 adds upperDelta and uses
            // beta, H1 subtracts lowerDelta and uses alpha.
            out << "H0: Pr(" << path << ") >= ";
            printInFull(out, job.probabilityBound + options.smc.upperDelta) << "\nwith confidence ";
            printInFull(out, 1 - options.smc.beta) << ".\n";
        } else {
            out << "H1: Pr(" << path << ") <= ";
            printInFull(out, job.probabilityBound - options.smc.lowerDelta) << "\nwith confidence ";
            printInFull(out, 1 - options.smc.alpha) << ".\n";
        }
        break;
    }
    case 7:
    case 8:
        // An estimate that reached its precision: the interval, without a line break.
        if (found) {
            out << "Pr(" << (kind == 7 ? "[] " : "<> ") << kEllipsis << ") in ";
            printInterval(out, job.estimate);
        }
        break;
    case 10:
        if (found) {
            out << (job.maximise != 0 ? "E(max) = " : "E(min) = ");
            printMeanEstimate(out, job.estimate);
            out << "\n";
        }
        break;
    case 13:
        if (found) {
            out << "Pr(MITL) in ";
            printInterval(out, job.estimate);
            out << ".\n";
        }
        break;
    case 9:
        // Two probabilities that the agreement test could not tell apart are reported as
        // such (that conclusion errs with probability beta), not as a decided ratio.
        if (found && job.comparison.verdict == comparison_verdict::INDISTINGUISHABLE) {
            out << "Pr(" << kEllipsis << ") and Pr(" << kEllipsis << ") are indistinguishable with confidence ";
            printInFull(out, 1 - options.smc.beta) << ".\n";
        } else {
            // found picks the sign and the limit together, >= u1 or <= u0; both conclusions use
            // alpha for their confidence.
            out << "Pr(" << kEllipsis << ")/Pr(" << kEllipsis << ") " << (found ? ">= " : "<= ");
            printInFull(out, found ? options.smc.u1 : options.smc.u0) << " with confidence ";
            printInFull(out, 1 - options.smc.alpha) << ".\n";
        }
        break;
    default:
        break;
    }
    return out.str();
}

std::string verdictLine(const AbstractJob& job, double testAlpha)
{
    const PropertyRecord& record = job.getProperty();
    if (!record.expectation)
        return {};
    const Expectation& expected = *record.expectation;
    // An expectation of limits only names no outcome to compare with.
    if (!expected.hasValue && expected.outcome == expected_outcome::NONE)
        return {};
    const int32_t kind = job.getKind();
    const int32_t status = job.getStatus();
    // Tested before the status, so these kinds get this line even when the check ended in
    // QUERY_ERROR.
    if (kind == 5 || kind == 6 || kind == 9 || (kind >= 34 && kind <= 37) || kind == 42)
        return kNotImplemented;
    // Kind 11 is not among these, so it is judged by its status further down.
    const bool quantitative = kind == 7 || kind == 8 || kind == 10 || kind == 12 || kind == 13;
    if (quantitative) {
        if (status == QUERY_ERROR) {
            // One verdict for a failed check, whatever the expectation holds.
            if (!expected.hasValue)
                return expected.outcome == QUERY_ERROR ? kPassed : failedStatus(expected.outcome, status);
            std::ostringstream out;
            out << kFailed << expected.value << ", got " << quoted(QUERY_ERROR) << ".\n";
            return out.str();
        }
        if (!expected.hasValue)
            return kQuantitative;
        // The expected number against the figures of the check: a probability by the
        // exact binomial test of the successes in the runs, an expected value by
        // Student's t-test of the sample (one value must equal it; none fails).
        bool passed = false;
        if (kind == 10) {
            // A t-test needs at least two values to estimate a spread. A single one is compared
            // for exact equality, and an empty list leaves passed false.
            if (job.samples.size() > 1)
                passed = studentTTest(job.samples, expected.value) > testAlpha;
            else if (job.samples.size() == 1)
                passed = job.samples.front() == expected.value;
        } else {
            // The comparison is strict: a p-value equal to testAlpha fails.
            passed = binomialTest({job.runs, job.successes}, expected.value) > testAlpha;
        }
        if (passed)
            return kPassed;
        std::ostringstream out;
        out << kFailed << expected.value << ", got ";
        printInterval(out, job.estimate);
        out << ".\n";
        return out.str();
    }
    if (kind < -1 || kind > 43)
        return {};
    if (expected.hasValue)
        return kQualitative;
    if (outcomeMatches(expected.outcome, status))
        return kPassed;
    return failedStatus(expected.outcome, status);
}

void setVerdictStream(std::ostream* stream) noexcept
{
    verdictOut = stream;
}

std::ostream& verdictStream() noexcept
{
    // Looked up on each call, so a new stream counts from the next call on; a reference kept from
    // before still names the old one.
    return verdictOut != nullptr ? *verdictOut : std::cerr;
}
