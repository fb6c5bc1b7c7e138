#pragma once
// Statistics over samples of doubles and over success counts: the sample mean
// and variance, minimum, maximum and sum; the exact (Clopper-Pearson) interval
// of a proportion and the Student-t interval of a mean; the exact two-sided
// binomial test and Student's t-test; and the texts of intervals and estimates.
//
// Every function is pure. Failures are exceptions: std::logic_error for too few
// samples or more successes than trials, and Boost.Math's std::domain_error or
// std::overflow_error for arguments outside a distribution's domain or an
// infinite quantile.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>

/** An interval estimate: the point estimate (a success ratio or a mean) between its two
 * ends, made for the significance level alpha (confidence 100 x (1 - alpha) percent). */
struct ConfidenceInterval
{
    double lower = 0;
    double upper = 1;
    double estimate = 0.5;
    double alpha = 0.05;
};

/** A sample: the values, read only, in their order. */
using Sample = std::span<const double>;

/** (mean, unbiased variance), from the values' differences to the first value and then to
 * the mean: a sample without spread has its value as the mean and variance 0. Fewer than two
 * values throw std::logic_error. */
std::pair<double, double> sampleMeanVariance(Sample sample);
/** Smallest value by "<" from the first on (a later NaN never replaces it); +infinity when
 * the sample is empty. */
double sampleMinimum(Sample sample);
/** Largest value by ">" from the first on; -infinity when the sample is empty. */
double sampleMaximum(Sample sample);
/** Sum of the values in their order; 0 when empty. */
double sampleSum(Sample sample);

/** Exact two-sided interval of k successes in n trials at level alpha; n = 0 gives
 * {0, 1, 0.5, 1}. k > n throws std::logic_error. */
ConfidenceInterval clopperPearsonInterval(uint64_t n, uint64_t k, double alpha);
/** Student-t interval of the mean at level alpha; one value x gives {x, x, x, 1}; an empty
 * sample throws std::logic_error. A sample holding infinite values of one sign (the others
 * finite) has that infinity as its mean, exactly: {inf, inf, inf, alpha} (or -inf). A sample
 * holding a NaN, or both infinities, has no mean: lower, upper and estimate are NaN. */
ConfidenceInterval meanConfidenceInterval(Sample sample, double alpha);

/** Two-sided p-value of count = (trials n, successes k) under success probability p: the
 * tail of k in full plus the outcomes of the other tail, from its far end, that are not
 * more likely than k. */
double binomialTest(std::pair<uint64_t, uint64_t> count, double p);
/** Two-sided p-value of Student's t-test of the sample mean against value (at least two
 * values). A sample without spread gives 1 when its mean equals value, else 0. */
double studentTTest(Sample sample, double value);

// The texts of estimates. Numbers are written in the stream's format; in the general format
// (the default) a number beside an interval gets more significant digits than the stream's
// precision where the interval needs them: its last digit reaches at least the place of the
// first significant digit of the interval's half-width (1000001.876 beside a half-width of
// 0.157 is written 1000001.9, not 1e+06). A number without spread is written in full
// (printInFull).

/** "[lower,upper] (C% CI)", or "≈ lower" (in full) when both ends are equal. */
std::ostream& printInterval(std::ostream& out, const ConfidenceInterval& ci);
/** The estimate of a probability: "≈ estimate" (in full) when both ends are equal;
 * otherwise "≤ upper" (estimate 0), "≥ lower" (estimate 1) or "mid ± half", followed by
 * " (C% CI)". */
std::ostream& printEstimate(std::ostream& out, const ConfidenceInterval& ci);
/** The estimate of an expected value: "≈ estimate" (in full) when both ends are equal,
 * otherwise "mid ± half (C% CI)", whatever the mean (a mean of 0 or 1 is no probability). */
std::ostream& printMeanEstimate(std::ostream& out, const ConfidenceInterval& ci);
/** printEstimate into a fresh stream (general format, at least 6 significant digits). */
std::string estimateToString(const ConfidenceInterval& ci);
/** printMeanEstimate into a fresh stream (general format, at least 6 significant digits). */
std::string meanEstimateToString(const ConfidenceInterval& ci);

/** Writes value in full: in the general format with the fewest significant digits, from
 * the stream's precision up to 15, that read back as value, and at least the digits of its
 * integer part below 10^15 (2000000000, not 2e+09); where no such text reads back (the
 * last bits are the rounding of arithmetic, as in 0.1 + 0.2) 15 digits. Other formats
 * write value as the stream's format says. */
std::ostream& printInFull(std::ostream& out, double value);
