#include "stats/histogram.h"

#include "stats/statistics.h"

#include "base/integer_from_double.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace
{
/** 2^-52: the width of the single bucket of a real-valued sample without spread, and the
 * relative enlargement of a width so that a fractional maximum falls into the last bucket. */
constexpr double epsilonWidth = 2.220446049250313e-16;
/** Magnitude from which a double has no fractional bits. */
constexpr double wholeLimit = 4503599627370496.0;  // 2^52

bool isWhole(double x) { return std::fabs(x) >= wholeLimit || std::floor(x) == x; }

void checkBucketCount(uint64_t count)
{
    if (count > max_histogram_buckets)
        throw tooManyHistogramBuckets(std::to_string(count));
}

struct Layout
{
    double width;
    uint64_t count;
};

Layout realLayout(uint32_t barCount, size_t n, double span, bool wholeMaximum, double barWidth)
{
    uint64_t k;
    if (barWidth > 0) {
        k = base::saturatingFrom<uint64_t>(std::floor(span / barWidth));
        if (k == 0)
            return {barWidth, 1};
    } else if (barCount > 0) {
        // A whole maximum opens one more bucket of its own below.
        k = wholeMaximum ? barCount - 1 : barCount;
    } else {
        k = base::saturatingFrom<uint64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    }
    checkBucketCount(k);
    if (k == 0)  // one bar asked for and a whole maximum: one bucket over the whole span
        return {span > 0 ? span : epsilonWidth, 1};
    const double width = span / static_cast<double>(k);
    if (width == 0)
        return {epsilonWidth, 1};
    if (wholeMaximum)
        return {width, k + 1};
    return {width * (1 + epsilonWidth), k};
}

Layout integerLayout(uint32_t barCount, size_t n, double span, double barWidth)
{
    uint64_t k;
    if (barWidth > 0) {
        k = base::saturatingFrom<uint64_t>(std::floor(span / barWidth));
        if (k == 0)
            return {1, 1};
    } else {
        k = barCount > 0 ? barCount : base::saturatingFrom<uint64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    }
    checkBucketCount(k);
    const double t = span / static_cast<double>(k);
    if (t == 0)
        return {1, 1};
    const double width = std::max(1.0, std::round(t));
    return {width, base::saturatingFrom<uint64_t>(std::floor(span / width)) + 1};
}
}  // namespace

std::length_error tooManyHistogramBuckets(const std::string& count)
{
    return std::length_error("Too many histogram buckets (" + count + ", at most " +
                             std::to_string(max_histogram_buckets) + ")");
}

void Histogram::build(bool isReal, uint32_t barCount, const std::vector<double>& values, uint64_t runCount,
                      const std::string& text, double barWidth)
{
    if (values.empty())
        return;
    const size_t n = values.size();
    const double lo = sampleMinimum(values);
    const double hi = sampleMaximum(values);
    const double span = hi - lo;

    Layout layout;
    if (!std::isfinite(span))  // an infinite or NaN value: no span to divide
        layout = {barWidth > 0 ? barWidth : 1, 1};
    else if (isReal)
        layout = realLayout(barCount, n, span, isWhole(hi), barWidth);
    else
        layout = integerLayout(barCount, n, span, barWidth);
    checkBucketCount(layout.count);

    // Fill a new vector before anything is replaced, so that a failure leaves the
    // histogram whole.
    std::vector<double> counts(layout.count, 0.0);
    for (double v : values) {
        double q = (v - lo) / layout.width;
        if (std::fabs(q) < wholeLimit)
            q = std::floor(q);
        uint64_t index = base::saturatingFrom<uint64_t>(q);  // a NaN value counts in the first bucket
        if (index >= layout.count)
            index = layout.count - 1;
        counts[index] += 1;
    }

    sample = values;
    label = text;
    realValued = isReal;
    buckets = std::move(counts);
    // Every value comes from a run: fewer runs than values would make "remaining" wrap.
    runs = std::max<uint64_t>(runCount, n);
    remaining = runs - n;
    maxCount = base::saturatingFrom<uint64_t>(*std::max_element(buckets.begin(), buckets.end()));
    minimum = lo;
    maximum = hi;
    mean = sampleSum(values) / static_cast<double>(n);
    bucketWidth = layout.width;
    bucketCount = layout.count;
}

namespace
{
/** Significant digits of the sample's numbers: enough to show the mean to a few digits
 * beyond the half-width of its interval. */
int summaryPrecision(const std::vector<double>& values, double alpha)
{
    double h;
    if (alpha > 0) {
        const ConfidenceInterval ci = meanConfidenceInterval(values, alpha);
        h = (ci.upper - ci.lower) / 2;
    } else {
        // No confidence asked for: the interval of the mean is unbounded (for one value
        // it is the value itself).
        h = values.size() > 1 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    const double m = std::fabs(sampleSum(values) / static_cast<double>(values.size()));
    double p = 15;
    if (m > 0 && h > 0)
        p = std::round(std::log10(m) - std::log10(h)) + 3;
    else if (h > 0)
        p = std::round(-std::log10(h)) + 3;
    // A negative precision writes six significant digits; keep the conversion defined.
    if (!(p >= -1))
        p = -1;
    if (p > 1000)
        p = 1000;
    return static_cast<int>(p);
}
}  // namespace

std::string Histogram::summary(double alpha, double epsilon) const
{
    std::ostringstream out;
    out.precision(5);
    if (alpha > 0)
        out << "Parameters: \u03b1=" << alpha << ", \u03b5=" << epsilon << ", bucket width=" << bucketWidth
            << ", bucket count=" << bucketCount << '\n';
    const double shareRemaining = static_cast<double>(remaining) / static_cast<double>(runs) * 100;
    out << "Runs: " << runs << " in total, " << runs - remaining << " (" << 100 - shareRemaining
        << "%) displayed, " << remaining << " (" << shareRemaining << "%) remaining\n";

    out.precision(summaryPrecision(sample, alpha));
    if (sample.size() > 5) {
        out << "Span of displayed sample: [" << minimum << ", " << maximum << "]\n";
    } else {
        out << "Displayed sample set: { ";
        for (size_t i = 0; i < sample.size(); ++i)
            out << (i == 0 ? "" : ", ") << sample[i];
        out << " }\n";
    }
    if (sample.size() > 1 && alpha > 0) {
        out << "Mean estimate of displayed sample: ";
        printMeanEstimate(out, meanConfidenceInterval(sample, alpha));
    }
    return out.str();
}
