#include "stats/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
const double eps52 = 2.220446049250313e-16;  // 2^-52
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> range(int from, int to)
{
    std::vector<double> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// ---- bucket layout -------------------------------------------------------------------

TEST(HistogramBuild, BucketLayoutsDerivedByHand)
{
    struct Case
    {
        const char* name;
        bool real;
        uint32_t barCount;
        double barWidth;
        std::vector<double> values;
        double width;
        std::vector<double> counts;
    } cases[] = {
        // Integer-valued, automatic: k = ceil(sqrt 10) = 4, t = 9/4 = 2.25 rounds to 2,
        // 9/2 + 1 = 5 buckets.
        {"integers 1..10", false, 0, 0, range(1, 10), 2, {2, 2, 2, 2, 2}},
        // Real-valued, automatic: k = ceil(sqrt 5) = 3, width 4/3; the whole maximum gets a
        // bucket of its own.
        {"reals 0..4", true, 0, 0, range(0, 4), 4.0 / 3, {2, 1, 1, 1}},
        {"reals 0..4, four bars", true, 4, 0, range(0, 4), 4.0 / 3, {2, 1, 1, 1}},
        // A fractional maximum: width 1 enlarged by 2^-52, so 1.5 stays in the first bucket.
        {"fractional maximum", true, 0, 0, {0.5, 1.5, 2.5}, 1 + eps52, {2, 1}},
        {"one bar, fractional maximum", true, 1, 0, {0, 0.25, 0.5}, 0.5 * (1 + eps52), {3}},
        // A bar width: k = floor(span / W), and the width is span / k, not W.
        {"reals, width 1", true, 0, 1, range(0, 4), 1, {1, 1, 1, 1, 1}},
        {"reals, width 1.5", true, 0, 1.5, range(0, 4), 2, {2, 2, 1}},
        {"width decides over count", true, 2, 1, range(0, 4), 1, {1, 1, 1, 1, 1}},
        // Integer-valued widths are whole: t = 10/3 rounds to 3, 10/3 + 1 = 4 buckets.
        {"integers, width 3", false, 0, 3, range(0, 10), 3, {3, 3, 3, 2}},
        {"integers, halves round up", false, 2, 0, range(0, 5), 3, {3, 3}},
        {"integer span 3, four bars", false, 4, 0, range(0, 3), 1, {1, 1, 1, 1}},
        // Everything in one bucket.
        {"equal reals", true, 0, 0, {3, 3, 3}, eps52, {3}},
        {"equal reals, width", true, 0, 0.5, {3, 3, 3}, 0.5, {3}},
        {"equal integers", false, 0, 0, {3, 3, 3}, 1, {3}},
        {"real width above span", true, 0, 5, {1, 2, 1.5}, 5, {3}},
        {"integer width above span", false, 0, 5, {1, 2, 2}, 1, {3}},
        {"single value", true, 0, 0, {0.7}, eps52, {1}},
        // One bar and a whole maximum: k = 0 would divide by zero; one bucket spans all.
        {"one bar, whole maximum", true, 1, 0, {0, 1, 2}, 2, {3}},
        {"one bar, equal whole values", true, 1, 0, {2, 2}, eps52, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Histogram h;
        h.build(c.real, c.barCount, c.values, 10, "x", c.barWidth);
        EXPECT_DOUBLE_EQ(h.bucketWidth, c.width);
        EXPECT_GT(h.bucketWidth, 0);
        EXPECT_EQ(h.bucketCount, c.counts.size());
        EXPECT_EQ(h.buckets, c.counts);
        double largest = 0;
        for (double n : c.counts)
            largest = std::max(largest, n);
        EXPECT_EQ(h.maxCount, largest);
    }
}

TEST(HistogramBuild, StoresTheSampleAndItsFigures)
{
    Histogram h;
    const std::vector<double> values{2.5, 0.5, 1.5};
    h.build(true, 0, values, 4, "run duration in time", 0);
    EXPECT_EQ(h.sample, values);  // in the given order
    EXPECT_EQ(h.label, "run duration in time");
    EXPECT_TRUE(h.realValued);
    EXPECT_EQ(h.runs, 4u);
    EXPECT_EQ(h.remaining, 1u);
    EXPECT_EQ(h.minimum, 0.5);
    EXPECT_EQ(h.maximum, 2.5);
    EXPECT_EQ(h.mean, 1.5);

    // An empty sample keeps what the histogram held.
    h.build(false, 3, {}, 7, "other", 0);
    EXPECT_EQ(h.sample, values);
    EXPECT_EQ(h.label, "run duration in time");
    EXPECT_EQ(h.runs, 4u);

    // A fresh histogram is labelled "values" and empty.
    Histogram fresh;
    EXPECT_EQ(fresh.label, "values");
    EXPECT_EQ(fresh.bucketCount, 0u);
    EXPECT_EQ(fresh.bucketWidth, 0);
    EXPECT_TRUE(fresh.buckets.empty());
}

TEST(HistogramBuild, FewerRunsThanValuesLeaveNoneRemaining)
{
    Histogram h;
    h.build(false, 0, {1, 2, 3}, 2, "x", 0);
    EXPECT_EQ(h.runs, 3u);
    EXPECT_EQ(h.remaining, 0u);
}

TEST(HistogramBuild, NonFiniteValuesGiveOneUsableBucket)
{
    for (const std::vector<double>& values : {std::vector<double>{0, inf}, std::vector<double>{-inf, 1},
                                              std::vector<double>{nan, 1, 2}}) {
        for (bool real : {true, false}) {
            SCOPED_TRACE(std::to_string(values[0]) + (real ? " real" : " integer"));
            Histogram h;
            h.build(real, 0, values, 5, "x", 0);
            EXPECT_EQ(h.bucketCount, 1u);
            EXPECT_EQ(h.buckets, std::vector<double>{double(values.size())});
            EXPECT_GT(h.bucketWidth, 0);
        }
    }
    // A NaN after the first value counts in a bucket without disturbing the extremes.
    Histogram h;
    h.build(true, 0, {1, nan, 2, 3}, 4, "x", 0);
    EXPECT_EQ(h.minimum, 1);
    EXPECT_EQ(h.maximum, 3);
    double total = 0;
    for (double n : h.buckets)
        total += n;
    EXPECT_EQ(total, 4);
}

TEST(HistogramBuild, RefusedBucketCountLeavesTheHistogramWhole)
{
    Histogram h;
    h.build(true, 0, {1, 2, 3}, 3, "kept", 0);
    const Histogram before = h;
    // A bar width of 1e-12 over a span of 1000 asks for 10^15 buckets; 4e9 bars likewise.
    EXPECT_THROW(h.build(true, 0, {0, 1000}, 2, "x", 1e-12), std::length_error);
    EXPECT_THROW(h.build(true, 4000000000u, {0, 0.5}, 2, "x", 0), std::length_error);
    EXPECT_THROW(h.build(false, 0, {0, 1e300}, 2, "x", 1e-300), std::length_error);
    EXPECT_EQ(h.label, before.label);
    EXPECT_EQ(h.sample, before.sample);
    EXPECT_EQ(h.buckets, before.buckets);
    EXPECT_EQ(h.bucketCount, before.bucketCount);
    EXPECT_EQ(h.bucketWidth, before.bucketWidth);
    EXPECT_EQ(h.runs, before.runs);
}

/** The bucket of v found by scanning the left edges x_i = minimum + i * width that the
 * plots draw: the last edge at or below v (to within rounding of the edge). */
size_t scanBucket(const Histogram& h, double v)
{
    size_t index = 0;
    for (size_t i = 1; i < h.bucketCount; ++i) {
        const double edge = h.minimum + double(i) * h.bucketWidth;
        if (v >= edge - 1e-9 * std::max(1.0, std::fabs(edge)))
            index = i;
    }
    return index;
}

TEST(HistogramBuild, RandomSamplesAgainstAnEdgeScan)
{
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 400; ++round) {
        const bool real = rng() % 2 == 0;
        const size_t n = 1 + rng() % 40;
        const uint32_t barCount = rng() % 3 == 0 ? uint32_t(1 + rng() % 12) : 0;
        const double barWidth = rng() % 4 == 0 ? 0.25 * double(1 + rng() % 16) : 0;
        std::vector<double> values;
        for (size_t i = 0; i < n; ++i) {
            if (real)
                values.push_back(std::uniform_real_distribution<double>(-5, 20)(rng));
            else
                values.push_back(double(int64_t(rng() % 60) - 10));
        }
        SCOPED_TRACE("round " + std::to_string(round) + (real ? " real" : " integer") + " n=" + std::to_string(n) +
                     " B=" + std::to_string(barCount) + " W=" + std::to_string(barWidth));
        Histogram h;
        h.build(real, barCount, values, n + 2, "x", barWidth);
        ASSERT_GE(h.bucketCount, 1u);
        ASSERT_EQ(h.buckets.size(), h.bucketCount);
        ASSERT_GT(h.bucketWidth, 0);
        if (!real) {
            EXPECT_EQ(h.bucketWidth, std::floor(h.bucketWidth));
        }
        std::vector<double> expected(h.bucketCount, 0);
        for (double v : values)
            expected[scanBucket(h, v)] += 1;
        EXPECT_EQ(h.buckets, expected);
        // The largest value falls into the last bucket, except that a real-valued whole
        // maximum opens a bucket of its own which rounding may leave empty.
        const double top = *std::max_element(values.begin(), values.end());
        if (!real || top != std::floor(top)) {
            EXPECT_EQ(scanBucket(h, top), h.bucketCount - 1);
        }
        EXPECT_EQ(h.remaining, 2u);
    }
}

// ---- summary ---------------------------------------------------------------------------

TEST(HistogramSummary, ExampleOfThreeValuesOutOfFourRuns)
{
    Histogram h;
    h.build(true, 0, {0.5, 1.5, 2.5}, 4, "x", 0);
    // Mean 1.5, standard error 1/sqrt(3), t_{0.975,2} = 4.302653: half-width 2.48414, so
    // the precision is round(log10 1.5 - log10 2.48414) + 3 = 3 significant digits.
    EXPECT_EQ(h.summary(0.05, 0.01),
              "Parameters: \u03b1=0.05, \u03b5=0.01, bucket width=1, bucket count=2\n"
              "Runs: 4 in total, 3 (75%) displayed, 1 (25%) remaining\n"
              "Displayed sample set: { 0.5, 1.5, 2.5 }\n"
              "Mean estimate of displayed sample: 1.5 \u00b1 2.48 (95% CI)");
}

TEST(HistogramSummary, TextsDerivedByHand)
{
    struct Case
    {
        const char* name;
        std::vector<double> values;
        uint64_t runs;
        double alpha;
        const char* text;
    } cases[] = {
        // One value: precision 15, no mean estimate.
        {"single value", {0.12345678901234567}, 1, 0.05,
         "Parameters: \u03b1=0.05, \u03b5=0.01, bucket width=2.2204e-16, bucket count=1\n"
         "Runs: 1 in total, 1 (100%) displayed, 0 (0%) remaining\n"
         "Displayed sample set: { 0.123456789012346 }\n"},
        // Mean exactly 0: precision round(-log10 h) + 3 with h = 3.182446 * sqrt(1/3) =
        // 1.83739, so 3 digits; a mean of 0 is a mean like any other, no probability.
        {"mean zero", {-1, 1, -1, 1}, 4, 0.05,
         "Parameters: \u03b1=0.05, \u03b5=0.01, bucket width=1, bucket count=3\n"
         "Runs: 4 in total, 4 (100%) displayed, 0 (0%) remaining\n"
         "Displayed sample set: { -1, 1, -1, 1 }\n"
         "Mean estimate of displayed sample: 0 \u00b1 1.84 (95% CI)"},
        // A mean far below its half-width (0.001 against 12706.2) gives a negative
        // precision: six significant digits.
        {"negative precision", {-1000, 1000.002}, 3, 0.05,
         "Parameters: \u03b1=0.05, \u03b5=0.01, bucket width=1000, bucket count=2\n"
         "Runs: 3 in total, 2 (66.667%) displayed, 1 (33.333%) remaining\n"
         "Displayed sample set: { -1000, 1000 }\n"
         "Mean estimate of displayed sample: 0.001 \u00b1 12706.2 (95% CI)"},
        // More than five values: the span only. Mean 3.5, h = 2.570582 * 1.870829 / sqrt 6
        // = 1.96330: precision round(0.544 - 0.293) + 3 = 3.
        {"span", {1, 2, 3, 4, 5, 6}, 6, 0.05,
         "Parameters: \u03b1=0.05, \u03b5=0.01, bucket width=1.6667, bucket count=4\n"
         "Runs: 6 in total, 6 (100%) displayed, 0 (0%) remaining\n"
         "Span of displayed sample: [1, 6]\n"
         "Mean estimate of displayed sample: 3.5 \u00b1 1.96 (95% CI)"},
        // No level: neither the parameters nor the mean estimate, numbers with six digits.
        {"alpha zero", {1.23456789, 2, 3}, 3, 0,
         "Runs: 3 in total, 3 (100%) displayed, 0 (0%) remaining\n"
         "Displayed sample set: { 1.23457, 2, 3 }\n"},
        {"alpha negative, one value", {1.23456789}, 2, -1,
         "Runs: 2 in total, 1 (50%) displayed, 1 (50%) remaining\n"
         "Displayed sample set: { 1.23456789 }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Histogram h;
        h.build(true, 0, c.values, c.runs, "x", 0);
        EXPECT_EQ(h.summary(c.alpha, 0.01), c.text);
    }
}
}  // namespace
