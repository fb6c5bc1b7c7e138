#include "stats/statistics.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ios>
#include <limits>
#include <sstream>
#include <stdexcept>

std::pair<double, double> sampleMeanVariance(Sample sample)
{
    if (sample.size() < 2)
        throw std::logic_error("not enough samples for estimating variance (require at least 2)");
    // Two passes over the values taken relative to the first one: sums of squares of the
    // values themselves would cancel to rounding where the values are large beside their
    // spread (runs that all end at 2.999997997 would get a spread of about 4e-8), and a
    // sample without spread gets its value as the mean and a variance of exactly 0.
    const double n = static_cast<double>(sample.size());
    const double first = sample[0];
    double shift = 0;
    for (double v : sample)
        shift += v - first;
    const double mean = first + shift / n;
    double squares = 0, residue = 0;
    for (double v : sample) {
        const double d = v - mean;
        squares += d * d;
        residue += d;
    }
    // The residue corrects the rounding of the mean (it is 0 in exact arithmetic).
    const double variance = (squares - residue * residue / n) / (n - 1);
    return {mean, variance < 0 ? 0.0 : variance};
}

double sampleMinimum(Sample sample)
{
    if (sample.empty())
        return std::numeric_limits<double>::infinity();
    double result = sample[0];
    for (double v : sample.subspan(1))
        if (v < result)
            result = v;
    return result;
}

double sampleMaximum(Sample sample)
{
    if (sample.empty())
        return -std::numeric_limits<double>::infinity();
    double result = sample[0];
    for (double v : sample.subspan(1))
        if (v > result)
            result = v;
    return result;
}

double sampleSum(Sample sample)
{
    double sum = 0;
    for (double v : sample)
        sum += v;
    return sum;
}

ConfidenceInterval clopperPearsonInterval(uint64_t n, uint64_t k, double alpha)
{
    if (k > n)
        throw std::logic_error("Number of successes is larger than trials");
    if (n == 0)
        return {0, 1, 0.5, 1};
    const double trials = static_cast<double>(n);
    const double successes = static_cast<double>(k);
    ConfidenceInterval ci;
    ci.lower = k == 0 ? 0.0 : boost::math::ibeta_inv(successes, trials - successes + 1, alpha / 2);
    ci.upper = k == n ? 1.0 : boost::math::ibetac_inv(successes + 1, trials - successes, alpha / 2);
    ci.estimate = successes / trials;
    ci.alpha = alpha;
    return ci;
}

ConfidenceInterval meanConfidenceInterval(Sample sample, double alpha)
{
    if (sample.empty())
        throw std::logic_error("no samples for Student's t-test");
    if (sample.size() == 1)
        return {sample[0], sample[0], sample[0], 1};
    // The variance's differences turn an infinite value into NaN (inf - inf): decide
    // the non-finite samples first.
    bool positive = false, negative = false;
    for (double v : sample) {
        if (std::isnan(v))
            return {std::nan(""), std::nan(""), std::nan(""), alpha};
        positive = positive || v == std::numeric_limits<double>::infinity();
        negative = negative || v == -std::numeric_limits<double>::infinity();
    }
    if (positive && negative)
        return {std::nan(""), std::nan(""), std::nan(""), alpha};
    if (positive || negative) {
        const double infinity = positive ? std::numeric_limits<double>::infinity()
                                         : -std::numeric_limits<double>::infinity();
        return {infinity, infinity, infinity, alpha};
    }
    const auto [mean, variance] = sampleMeanVariance(sample);
    const double n = static_cast<double>(sample.size());
    const double se = std::sqrt(variance / n);
    double q = 0;
    if (alpha != 1)
        q = boost::math::quantile(boost::math::students_t(n - 1), 1 - alpha / 2);
    return {mean - q * se, mean + q * se, mean, alpha};
}

double binomialTest(std::pair<uint64_t, uint64_t> count, double p)
{
    const auto [n, k] = count;
    const boost::math::binomial_distribution<double> dist(static_cast<double>(n), p);
    auto P = [&](uint64_t j) { return boost::math::pdf(dist, static_cast<double>(j)); };
    const double pk = P(k);
    // Outcomes as likely as k in exact arithmetic may differ from it by rounding;
    // within this relative margin they count as "not more likely".
    const double limit = pk * (1 + 1e-7);
    double sum = 0;
    if (p >= static_cast<double>(k) / static_cast<double>(n)) {
        for (uint64_t j = 0; j <= k; ++j)
            sum += P(j);
        for (uint64_t j = n; j > k; --j) {
            const double pj = P(j);
            if (pj > limit)
                break;
            sum += pj;
        }
    } else {
        for (uint64_t j = k; j <= n; ++j)
            sum += P(j);
        for (uint64_t j = 0; j < k; ++j) {
            const double pj = P(j);
            if (pj > limit)
                break;
            sum += pj;
        }
    }
    return std::min(sum, 1.0);
}

double studentTTest(Sample sample, double value)
{
    const auto [mean, variance] = sampleMeanVariance(sample);
    const double n = static_cast<double>(sample.size());
    const double nu = n - 1;
    if (variance == 0) {
        // No spread: the mean is either the value itself or certainly not it.
        if (mean == value)
            return 1;
        if (!std::isnan(mean - value))
            return 0;
    }
    const double t = (mean - value) / (std::sqrt(variance) / std::sqrt(n));
    if (std::isnan(t))  // NaN in the sample: the distribution refuses the variate
        return boost::math::cdf(boost::math::students_t(nu), t);
    if (t == 0)
        return 1;
    if (std::isinf(t))
        return 0;
    if (nu > 4503599627370496.0)  // 2^52 degrees of freedom: the normal limit
        return boost::math::erfc(std::fabs(t) / std::sqrt(2.0));
    const double t2 = t * t;
    if (2 * t2 >= nu)
        return boost::math::ibeta(nu / 2, 0.5, nu / (nu + t2));
    // Small |t|: the p-value is near 1, and 1 - I_y(1/2, nu/2) with the small y = 1 - x
    // keeps its full absolute accuracy (Boost's complemented function loses about 1e-11
    // there).
    return 1 - boost::math::ibeta(0.5, nu / 2, t2 / (nu + t2));
}

namespace
{
// A stream whose precision is negative writes 6 significant digits, as printf does.
constexpr int kDefaultDigits = 6;
// Every decimal of 15 significant digits reads back from the double nearest to it.
constexpr int kFullDigits = 15;
// 17 significant digits tell every two doubles apart: more say nothing.
constexpr int kMostDigits = 17;

bool generalFormat(const std::ostream& out)
{
    return (out.flags() & std::ios_base::floatfield) == std::ios_base::fmtflags{};
}

int leastDigits(const std::ostream& out)
{
    const std::streamsize precision = out.precision();
    if (precision < 0)
        return kDefaultDigits;
    return static_cast<int>(std::clamp<std::streamsize>(precision, 1, 1000));
}

/** The decimal exponent of the first significant digit of a finite value other than 0,
 * read from its exact scientific text (a logarithm can round 999.9999999999999 up to 3). */
int decimalExponent(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const char* e = std::find(text, written.ptr, 'e');
    int exponent = 0;
    if (e != written.ptr)
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), written.ptr, exponent);
    return exponent;
}

/** Whether value written with the given significant digits reads back as value. */
bool readsBack(double value, int digits)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    double back = 0;
    std::from_chars(text, written.ptr, back);
    return back == value;
}

/** Writes value with the given significant digits, leaving the stream's precision as it was. */
void printWithDigits(std::ostream& out, double value, int digits)
{
    const std::streamsize precision = out.precision(digits);
    out << value;
    out.precision(precision);
}

/** Writes value beside an interval of the given half-width: with the stream's digits, and more
 * where its last digit would stand above the half-width's first significant digit. */
void printBeside(std::ostream& out, double value, double halfWidth)
{
    if (!generalFormat(out) || !std::isfinite(value) || value == 0 || !std::isfinite(halfWidth) || !(halfWidth > 0)) {
        out << value;
        return;
    }
    const int least = leastDigits(out);
    const int needed = std::min(decimalExponent(value) - decimalExponent(halfWidth) + 1, kMostDigits);
    printWithDigits(out, value, std::max(least, needed));
}

void printConfidence(std::ostream& out, double alpha) { out << " (" << 100 * (1 - alpha) << "% CI)"; }

/** "mid ± half": the midpoint of the ends beside the half-width. */
void printMidAndHalf(std::ostream& out, const ConfidenceInterval& ci)
{
    const double mid = (ci.lower + ci.upper) * 0.5;
    const double half = ci.upper - mid;
    printBeside(out, mid, half);
    out << " \u00b1 " << half;
}
}  // namespace

std::ostream& printInFull(std::ostream& out, double value)
{
    if (!generalFormat(out) || !std::isfinite(value) || value == 0)
        return out << value;
    int digits = leastDigits(out);
    const int exponent = decimalExponent(value);
    if (exponent < kFullDigits)
        digits = std::max(digits, exponent + 1);
    while (digits < kFullDigits && !readsBack(value, digits))
        ++digits;
    printWithDigits(out, value, digits);
    return out;
}

std::ostream& printInterval(std::ostream& out, const ConfidenceInterval& ci)
{
    if (ci.lower == ci.upper) {
        out << "\u2248 ";
        return printInFull(out, ci.lower);
    }
    const double half = (ci.upper - ci.lower) * 0.5;
    out << '[';
    printBeside(out, ci.lower, half);
    out << ',';
    printBeside(out, ci.upper, half);
    out << ']';
    printConfidence(out, ci.alpha);
    return out;
}

std::ostream& printEstimate(std::ostream& out, const ConfidenceInterval& ci)
{
    if (ci.lower == ci.upper) {
        out << "\u2248 ";
        return printInFull(out, ci.estimate);
    }
    const double half = (ci.upper - ci.lower) * 0.5;
    if (ci.estimate == 0) {
        out << "\u2264 ";
        printBeside(out, ci.upper, half);
    } else if (ci.estimate == 1) {
        out << "\u2265 ";
        printBeside(out, ci.lower, half);
    } else {
        printMidAndHalf(out, ci);
    }
    printConfidence(out, ci.alpha);
    return out;
}

std::ostream& printMeanEstimate(std::ostream& out, const ConfidenceInterval& ci)
{
    if (ci.lower == ci.upper) {
        out << "\u2248 ";
        return printInFull(out, ci.estimate);
    }
    printMidAndHalf(out, ci);
    printConfidence(out, ci.alpha);
    return out;
}

std::string estimateToString(const ConfidenceInterval& ci)
{
    std::ostringstream out;
    printEstimate(out, ci);
    return out.str();
}

std::string meanEstimateToString(const ConfidenceInterval& ci)
{
    std::ostringstream out;
    printMeanEstimate(out, ci);
    return out.str();
}
