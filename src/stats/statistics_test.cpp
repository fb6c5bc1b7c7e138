#include "stats/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
const double statsInf = std::numeric_limits<double>::infinity();
const double statsNan = std::numeric_limits<double>::quiet_NaN();

/** Runs f and returns the message of the exception of type E it throws ("" when none). */
template <typename E, typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// ---- sample figures --------------------------------------------------------------

TEST(SampleFigures, MeanAndUnbiasedVariance)
{
    struct Case
    {
        std::vector<double> values;
        double mean, variance;
    } cases[] = {
        {{1, 2, 3, 4}, 2.5, 1.6666666666666667},
        {{2, 4}, 3, 2},
        {{-1, 1, -1, 1}, 0, 4.0 / 3},
        {{5, 5, 5}, 5, 0},
    };
    for (const Case& c : cases) {
        const auto [mean, variance] = sampleMeanVariance(c.values);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(variance, c.variance);
    }
}

TEST(SampleFigures, VarianceOfASampleWithoutSpreadIsNeverNegative)
{
    // The one-pass sums of three times 0.1 leave a variance of about -1.7e-18: its square
    // root would turn the interval of the mean into NaN.
    const std::vector<double> values{0.1, 0.1, 0.1};
    EXPECT_EQ(sampleMeanVariance(values).second, 0.0);
    const ConfidenceInterval ci = meanConfidenceInterval(values, 0.05);
    EXPECT_FALSE(std::isnan(ci.lower));
    EXPECT_EQ(ci.lower, ci.upper);
    EXPECT_EQ(studentTTest(values, ci.estimate), 1.0);
}

// Samples the one-pass sums (of the values and of their squares) get wrong: their squares
// are large beside the spread, and the difference of the two sums keeps only rounding.
// - 50 runs that all end at 2.999997997: no spread, so the interval of the mean is the value
//   itself ("≈"); the one-pass form gave a variance of about 1.4e-15 (± 3.7e-8 at 95%).
// - 1e9 + 1, + 2, + 3: mean 1e9 + 2, variance ((-1)^2 + 0 + 1^2) / 2 = 1 exactly; the squares
//   are about 1e18, where a double is 128 apart.
// - 1e8 + 0.1 and 1e8 - 0.1 (about 0.2 apart once rounded): half the square of their difference.
TEST(SampleFigures, TheVarianceKeepsItsPrecisionBesideLargeValues)
{
    const std::vector<double> same(50, 2.999997997);
    EXPECT_EQ(sampleMeanVariance(same).first, 2.999997997);
    EXPECT_EQ(sampleMeanVariance(same).second, 0.0);
    const ConfidenceInterval ci = meanConfidenceInterval(same, 0.05);
    EXPECT_EQ(ci.lower, ci.upper);
    EXPECT_EQ(ci.estimate, 2.999997997);
    // Without spread the value is written in full, not rounded to 3.
    EXPECT_EQ(estimateToString(ci), "\u2248 2.999997997");

    const auto [mean, variance] = sampleMeanVariance(std::vector<double>{1e9 + 1, 1e9 + 2, 1e9 + 3});
    EXPECT_EQ(mean, 1e9 + 2);
    EXPECT_EQ(variance, 1.0);
    // Two values a and b: variance (a - b)^2 / 2, and a - b is exact for doubles this close.
    const double a = 1e8 + 0.1, b = 1e8 - 0.1;
    EXPECT_DOUBLE_EQ(sampleMeanVariance(std::vector<double>{a, b}).second, (a - b) * (a - b) / 2);
}

TEST(SampleFigures, TooFewValuesForAVariance)
{
    for (const std::vector<double>& values : {std::vector<double>{}, std::vector<double>{5}})
        EXPECT_EQ(messageOf<std::logic_error>([&] { sampleMeanVariance(values); }),
                  "not enough samples for estimating variance (require at least 2)");
}

TEST(SampleFigures, MinimumMaximumAndSum)
{
    struct Case
    {
        std::vector<double> values;
        double minimum, maximum, sum;
    } cases[] = {
        {{}, statsInf, -statsInf, 0},  // an empty maximum is below everything, not +infinity
        {{3}, 3, 3, 3},
        {{2, -1, 7, 0.5}, -1, 7, 8.5},
        {{-statsInf, 1, statsInf}, -statsInf, statsInf, statsNan},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampleMinimum(c.values), c.minimum);
        EXPECT_EQ(sampleMaximum(c.values), c.maximum);
        if (std::isnan(c.sum))
            EXPECT_TRUE(std::isnan(sampleSum(c.values)));
        else
            EXPECT_EQ(sampleSum(c.values), c.sum);
    }
    // A NaN after the first position never replaces the running result; a leading NaN stays.
    const std::vector<double> later{4, statsNan, 1, 9};
    EXPECT_EQ(sampleMinimum(later), 1);
    EXPECT_EQ(sampleMaximum(later), 9);
    const std::vector<double> leading{statsNan, 1, 9};
    EXPECT_TRUE(std::isnan(sampleMinimum(leading)));
    EXPECT_TRUE(std::isnan(sampleMaximum(leading)));
}

// ---- Clopper-Pearson ---------------------------------------------------------------

/** P(X >= k) for X binomial (n, p), summed term by term. */
long double upperTail(int n, int k, long double p)
{
    long double sum = 0;
    for (int j = k; j <= n; ++j) {
        long double c = 1;
        for (int i = 0; i < j; ++i)
            c = c * (n - i) / (i + 1);
        sum += c * std::pow(p, j) * std::pow(1 - p, n - j);
    }
    return sum;
}

TEST(ClopperPearson, EndsSolveTheExactBinomialTailsByBruteForce)
{
    // The lower end is the p at which k or more successes have probability alpha/2, the
    // upper end the p at which k or fewer have probability alpha/2.
    for (double alpha : {0.05, 0.1, 0.01})
        for (int n = 1; n <= 12; ++n)
            for (int k = 0; k <= n; ++k) {
                SCOPED_TRACE("n=" + std::to_string(n) + " k=" + std::to_string(k) +
                             " alpha=" + std::to_string(alpha));
                const ConfidenceInterval ci = clopperPearsonInterval(n, k, alpha);
                EXPECT_DOUBLE_EQ(ci.estimate, double(k) / n);
                EXPECT_EQ(ci.alpha, alpha);
                EXPECT_LE(ci.lower, ci.estimate);
                EXPECT_GE(ci.upper, ci.estimate);
                if (k == 0)
                    EXPECT_EQ(ci.lower, 0);
                else
                    EXPECT_NEAR(double(upperTail(n, k, ci.lower)), alpha / 2, 1e-12);
                if (k == n)
                    EXPECT_EQ(ci.upper, 1);
                else
                    EXPECT_NEAR(double(1 - upperTail(n, k + 1, ci.upper)), alpha / 2, 1e-12);
            }
}

TEST(ClopperPearson, ClosedFormsAndDegenerateCounts)
{
    ConfidenceInterval all = clopperPearsonInterval(10, 10, 0.05);
    EXPECT_NEAR(all.lower, std::pow(0.025, 0.1), 1e-14);  // about 0.6915
    EXPECT_EQ(all.upper, 1);
    EXPECT_EQ(all.estimate, 1);
    ConfidenceInterval none = clopperPearsonInterval(10, 0, 0.05);
    EXPECT_EQ(none.lower, 0);
    EXPECT_NEAR(none.upper, 1 - std::pow(0.025, 0.1), 1e-14);
    EXPECT_EQ(none.estimate, 0);
    // No trials: nothing is known, and the level field says so.
    ConfidenceInterval empty = clopperPearsonInterval(0, 0, 0.05);
    EXPECT_EQ(empty.lower, 0);
    EXPECT_EQ(empty.upper, 1);
    EXPECT_EQ(empty.estimate, 0.5);
    EXPECT_EQ(empty.alpha, 1);
}

TEST(ClopperPearson, Errors)
{
    EXPECT_EQ(messageOf<std::logic_error>([] { clopperPearsonInterval(3, 4, 0.05); }),
              "Number of successes is larger than trials");
    EXPECT_NE(messageOf<std::domain_error>([] { clopperPearsonInterval(10, 5, 3.0); })
                  .find("Argument p outside the range [0,1] in the incomplete beta function inverse"),
              std::string::npos);
}

// ---- Student-t interval of a mean ----------------------------------------------------

TEST(MeanInterval, HalfWidthIsTheTabledStudentQuantileTimesTheStandardError)
{
    // t quantiles at 0.975 from printed tables: 3 degrees of freedom 3.182446305, 9
    // degrees 2.262157163; at 0.95 with 3 degrees 2.353363435.
    struct Case
    {
        std::vector<double> values;
        double alpha, quantile;
    } cases[] = {
        {{1, 2, 3, 4}, 0.05, 3.182446305},
        {{1, 2, 3, 4}, 0.10, 2.353363435},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.05, 2.262157163},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantile);
        double sum = 0, squares = 0;
        for (double v : c.values)
            sum += v;
        const double n = double(c.values.size()), mean = sum / n;
        for (double v : c.values)
            squares += (v - mean) * (v - mean);
        const double se = std::sqrt(squares / (n - 1) / n);
        const ConfidenceInterval ci = meanConfidenceInterval(c.values, c.alpha);
        EXPECT_DOUBLE_EQ(ci.estimate, mean);
        EXPECT_NEAR(ci.lower, mean - c.quantile * se, 1e-8);
        EXPECT_NEAR(ci.upper, mean + c.quantile * se, 1e-8);
        EXPECT_EQ(ci.alpha, c.alpha);
    }
}

TEST(MeanInterval, SmallSamplesAndLevelsAtTheEdges)
{
    const ConfidenceInterval one = meanConfidenceInterval(std::vector<double>{7}, 0.05);
    EXPECT_EQ(one.lower, 7);
    EXPECT_EQ(one.upper, 7);
    EXPECT_EQ(one.estimate, 7);
    EXPECT_EQ(one.alpha, 1);
    EXPECT_EQ(messageOf<std::logic_error>([] { meanConfidenceInterval(std::vector<double>{}, 0.05); }),
              "no samples for Student's t-test");
    const std::vector<double> values{1, 2, 3, 4};
    // Level 1: no confidence, an interval of width 0 at the mean.
    const ConfidenceInterval zero = meanConfidenceInterval(values, 1);
    EXPECT_EQ(zero.lower, 2.5);
    EXPECT_EQ(zero.upper, 2.5);
    // Level 0 asks for an infinite quantile; a level above 2 is outside the domain.
    EXPECT_THROW(meanConfidenceInterval(values, 0), std::overflow_error);
    EXPECT_NE(messageOf<std::domain_error>([&] { meanConfidenceInterval(values, 3); })
                  .find("but must be >= 0 and <= 1 !"),
              std::string::npos);
}

TEST(MeanInterval, InfiniteValuesMakeAnInfiniteMeanAndNaNOrBothSignsNone)
{
    // One infinite value among finite ones makes the sum, hence the mean, that infinity: the
    // interval is that point, whatever the finite values (the one-pass variance would give
    // inf - inf = NaN at both ends).
    struct Case
    {
        std::vector<double> values;
        double expected;  // NaN: no mean
    } cases[] = {
        {{statsInf, statsInf, statsInf}, statsInf},
        {{1, statsInf, 3}, statsInf},
        {{-statsInf, 2}, -statsInf},
        {{statsInf, -statsInf, 0}, statsNan},
        {{1, statsNan, 2}, statsNan},
        {{statsInf, statsNan}, statsNan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        const ConfidenceInterval ci = meanConfidenceInterval(c.values, 0.05);
        EXPECT_EQ(ci.alpha, 0.05);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(ci.lower) && std::isnan(ci.upper) && std::isnan(ci.estimate));
        } else {
            EXPECT_EQ(ci.lower, c.expected);
            EXPECT_EQ(ci.upper, c.expected);
            EXPECT_EQ(ci.estimate, c.expected);
        }
    }
    // Its text is the point: "≈ inf".
    EXPECT_EQ(estimateToString(meanConfidenceInterval(std::vector<double>{2, statsInf}, 0.05)), "\u2248 inf");
    EXPECT_EQ(estimateToString(meanConfidenceInterval(std::vector<double>{-statsInf, -statsInf}, 0.05)), "\u2248 -inf");
}

// ---- binomial test ---------------------------------------------------------------------

/** The exact two-sided p-value for success probability a/8, in integers: the terms
 * C(n,j) a^j (8-a)^(n-j) are compared exactly and summed; the result is the sum over 8^n. */
double exactBinomialTest(int n, int k, int a)
{
    using u128 = unsigned __int128;
    std::vector<u128> term(n + 1);
    for (int j = 0; j <= n; ++j) {
        u128 c = 1;
        for (int i = 0; i < j; ++i)
            c = c * (n - i) / (i + 1);
        for (int i = 0; i < j; ++i)
            c *= a;
        for (int i = 0; i < n - j; ++i)
            c *= 8 - a;
        term[j] = c;
    }
    u128 sum = 0;
    // Rule: the tail of k in full, then from the far end of the other tail every outcome
    // not more likely than k, stopping at the first that is.
    const bool lowerTail = 8 * k <= a * n;  // p >= k/n
    if (lowerTail) {
        for (int j = 0; j <= k; ++j)
            sum += term[j];
        for (int j = n; j > k && term[j] <= term[k]; --j)
            sum += term[j];
    } else {
        for (int j = k; j <= n; ++j)
            sum += term[j];
        for (int j = 0; j < k && term[j] <= term[k]; ++j)
            sum += term[j];
    }
    long double total = 1;
    for (int i = 0; i < n; ++i)
        total *= 8;
    return std::min(1.0, double((long double)sum / total));
}

TEST(BinomialTest, MatchesTheExactIntegerComputation)
{
    for (int a = 1; a <= 7; ++a)
        for (int n = 1; n <= 16; ++n)
            for (int k = 0; k <= n; ++k) {
                SCOPED_TRACE("p=" + std::to_string(a) + "/8 n=" + std::to_string(n) + " k=" + std::to_string(k));
                const double expected = exactBinomialTest(n, k, a);
                EXPECT_NEAR(binomialTest({n, k}, a / 8.0), expected, 1e-12 * expected + 1e-300);
            }
}

TEST(BinomialTest, HandValues)
{
    struct Case
    {
        uint64_t n, k;
        double p, value;
    } cases[] = {
        {10, 5, 0.5, 1.0},                     // every outcome is at most as likely as 5
        {10, 0, 0.5, 2 * std::pow(0.5, 10)},   // 0.001953125
        {10, 3, 0.5, 2 * 176.0 / 1024},        // 7 is exactly as likely as 3: both tails count
        {10, 10, 1.0, 1.0},
        {10, 0, 0.0, 1.0},
        {10, 4, 0.0, 0.0},                     // impossible under p = 0
        {0, 0, 0.3, 1.0},
        // Outcomes exactly as likely as k that the computed probabilities put a few ulps
        // above it: 3 and 4 of 9 under p = 2/5, 0 and 1 of 4 under p = 1/5. Every outcome
        // is at most as likely as k, so the p-value is 1 (not 0.749 or 0.590).
        {9, 3, 0.4, 1.0},
        {4, 1, 0.2, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "," + std::to_string(c.k));
        EXPECT_NEAR(binomialTest({c.n, c.k}, c.p), c.value, 1e-15);
    }
}

TEST(BinomialTest, ProbabilityOutsideTheUnitInterval)
{
    for (double p : {-0.1, 1.5, statsNan, statsInf})
        EXPECT_NE(messageOf<std::domain_error>([&] { binomialTest({10, 3}, p); })
                      .find("Success fraction argument is"),
                  std::string::npos)
            << p;
}

// ---- Student's t-test ----------------------------------------------------------------------

TEST(StudentTTest, ClosedFormsForOneAndTwoDegreesOfFreedom)
{
    // {0, 2}: mean 1, standard error 1, one degree of freedom: p = 1 - (2/pi) atan|t|.
    // {0, 1, 2}: mean 1, standard error 1/sqrt(3), two degrees: p = 1 - |t| / sqrt(2 + t^2).
    const double pi = std::acos(-1.0);
    for (double value : {1.0, 0.5, -3.0, 2.0, 40.0, 1.0 + 1e-9}) {
        SCOPED_TRACE(value);
        const double t1 = 1 - value;
        EXPECT_NEAR(studentTTest(std::vector<double>{0, 2}, value), 1 - 2 / pi * std::atan(std::fabs(t1)), 1e-13);
        const double t2 = (1 - value) * std::sqrt(3.0);
        EXPECT_NEAR(studentTTest(std::vector<double>{0, 1, 2}, value), 1 - std::fabs(t2) / std::sqrt(2 + t2 * t2),
                    1e-13);
    }
}

TEST(StudentTTest, TabledQuantileGivesFivePercent)
{
    // Ten values; the value at t_{0.975,9} = 2.262157163 standard errors below the mean
    // has the two-sided p-value 0.05.
    const std::vector<double> values{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double se = std::sqrt(82.5 / 9 / 10);  // squared deviations from 4.5 sum to 82.5
    EXPECT_NEAR(studentTTest(values, 4.5 - 2.262157163 * se), 0.05, 1e-9);
    EXPECT_NEAR(studentTTest(values, 4.5 + 2.262157163 * se), 0.05, 1e-9);
}

TEST(StudentTTest, SamplesWithoutSpread)
{
    const std::vector<double> flat{3, 3, 3};
    EXPECT_EQ(studentTTest(flat, 3), 1.0);  // the mean is the value: nothing to reject
    EXPECT_EQ(studentTTest(flat, 3.5), 0.0);
    EXPECT_EQ(studentTTest(flat, -statsInf), 0.0);
}

TEST(StudentTTest, Errors)
{
    EXPECT_THROW(studentTTest(std::vector<double>{1}, 1), std::logic_error);
    EXPECT_THROW(studentTTest(std::vector<double>{1, statsNan, 2}, 1), std::domain_error);
}

// ---- texts -----------------------------------------------------------------------------------

TEST(IntervalTexts, DefaultFormat)
{
    struct Case
    {
        ConfidenceInterval ci;
        const char* interval;
        const char* estimate;
    } cases[] = {
        {{0.2, 0.4, 0.3, 0.05}, "[0.2,0.4] (95% CI)", "0.3 \u00b1 0.1 (95% CI)"},
        {{0, 0.1, 0, 0.05}, "[0,0.1] (95% CI)", "\u2264 0.1 (95% CI)"},
        {{0.9, 1, 1, 0.05}, "[0.9,1] (95% CI)", "\u2265 0.9 (95% CI)"},
        {{0.5, 0.5, 0.5, 0.05}, "\u2248 0.5", "\u2248 0.5"},
        {{0.25, 0.25, 0.3, 0.01}, "\u2248 0.25", "\u2248 0.3"},
        {{0.1, 0.3, 0.15, 0.1}, "[0.1,0.3] (90% CI)", "0.2 \u00b1 0.1 (90% CI)"},
        {{statsNan, 0.4, 0.3, 0.05}, "[nan,0.4] (95% CI)", "nan \u00b1 nan (95% CI)"},
        {{0.2, 0.4, statsNan, 0.05}, "[0.2,0.4] (95% CI)", "0.3 \u00b1 0.1 (95% CI)"},
        {{0.123456789, 0.2, 0.15, 0.05}, "[0.123457,0.2] (95% CI)", "0.161728 \u00b1 0.0382716 (95% CI)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        std::ostringstream interval, estimate;
        EXPECT_EQ(&printInterval(interval, c.ci), &interval);
        EXPECT_EQ(&printEstimate(estimate, c.ci), &estimate);
        EXPECT_EQ(interval.str(), c.interval);
        EXPECT_EQ(estimate.str(), c.estimate);
        EXPECT_EQ(estimateToString(c.ci), c.estimate);
    }
}

TEST(IntervalTexts, UseTheStreamsNumberFormat)
{
    const ConfidenceInterval ci{0.123456789, 0.2, 0.15, 0.05};
    std::ostringstream out;
    out.precision(3);
    out << "x=";
    printInterval(out, ci) << "; ";
    printEstimate(out, ci);
    EXPECT_EQ(out.str(), "x=[0.123,0.2] (95% CI); 0.162 \u00b1 0.0383 (95% CI)");
}

// Estimates of large values beside small half-widths. The midpoint gets at least six
// significant digits and as many more as reach the place of the half-width's first
// significant digit: with the midpoint's first digit at 10^a and the half-width's at 10^b,
// a - b + 1 digits. Every end below is a multiple of 2^-11, exact at 2e9 (where doubles are
// 2^-22 apart), so that the midpoint and the half-width are the intended ones exactly.
// - half-width 3 * 2^-11 = 0.00146484375 (first digit at 10^-3; written 0.00146484), midpoint
//   M + 1.875: 1.875 and 1001.875 fit in six or seven digits (a = 0 and 3), 1000001.875 takes
//   6 + 3 + 1 = 10, 1000000001.875 and 2000000001.875 take 9 + 3 + 1 = 13.
// - half-width 0.125 (10^-1), midpoint M + 1.75: 2.75 and 1001.75 in six digits, 1000001.75
//   to the tenths takes 6 + 1 + 1 = 8 digits (1000001.8, the 5 rounded to even), 1000000001.75
//   and 2000000001.75 take 11 (1000000001.8, 2000000001.8).
// A probability and an expected value write the midpoint alike, and so do the ends of the
// interval text.
TEST(IntervalTexts, LargeValuesKeepTheDigitsTheirHalfWidthNeeds)
{
    const double fine = 3.0 / 2048;
    struct Case
    {
        double mid;
        double half;
        const char* estimate;
        const char* interval;
    } cases[] = {
        {1 + 1.875, fine, "2.875 \u00b1 0.00146484 (95% CI)", "[2.87354,2.87646] (95% CI)"},
        {1000 + 1.875, fine, "1001.875 \u00b1 0.00146484 (95% CI)", "[1001.874,1001.876] (95% CI)"},
        {1e6 + 1.875, fine, "1000001.875 \u00b1 0.00146484 (95% CI)", "[1000001.874,1000001.876] (95% CI)"},
        {1e9 + 1.875, fine, "1000000001.875 \u00b1 0.00146484 (95% CI)",
         "[1000000001.874,1000000001.876] (95% CI)"},
        {2e9 + 1.875, fine, "2000000001.875 \u00b1 0.00146484 (95% CI)",
         "[2000000001.874,2000000001.876] (95% CI)"},
        {1 + 1.75, 0.125, "2.75 \u00b1 0.125 (95% CI)", "[2.625,2.875] (95% CI)"},
        {1000 + 1.75, 0.125, "1001.75 \u00b1 0.125 (95% CI)", "[1001.62,1001.88] (95% CI)"},
        {1e6 + 1.75, 0.125, "1000001.8 \u00b1 0.125 (95% CI)", "[1000001.6,1000001.9] (95% CI)"},
        {1e9 + 1.75, 0.125, "1000000001.8 \u00b1 0.125 (95% CI)", "[1000000001.6,1000000001.9] (95% CI)"},
        {2e9 + 1.75, 0.125, "2000000001.8 \u00b1 0.125 (95% CI)", "[2000000001.6,2000000001.9] (95% CI)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        const ConfidenceInterval ci{c.mid - c.half, c.mid + c.half, c.mid, 0.05};
        EXPECT_EQ(meanEstimateToString(ci), c.estimate);
        EXPECT_EQ(estimateToString(ci), c.estimate);
        std::ostringstream interval;
        printInterval(interval, ci);
        EXPECT_EQ(interval.str(), c.interval);
    }
}

// The same through the Student-t interval of runs: 200 values, 100 of M + 1.5 and 100 of
// M + 2, M = 1e6; mean M + 1.75, variance 200 * 0.25^2 / 199 = 0.0628141, standard error
// sqrt(0.0628141 / 200) = 0.0177220, half-width t_{0.975,199} (1.971957) * 0.0177220 =
// 0.0349471, first digit at 10^-2: the mean takes 6 + 2 + 1 = 9 digits, 1000001.75.
TEST(IntervalTexts, TheMeanOfRunsOfLargeValuesKeepsItsDigits)
{
    std::vector<double> values;
    for (int i = 0; i < 100; ++i) {
        values.push_back(1e6 + 1.5);
        values.push_back(1e6 + 2.0);
    }
    const std::string text = meanEstimateToString(meanConfidenceInterval(values, 0.05));
    EXPECT_EQ(text, "1000001.75 \u00b1 0.0349471 (95% CI)");
}

// A value without spread is written in full: the fewest digits (at least six) that read back
// as it, all digits of its integer part, at most 15 (the rounding of 0.1 + 0.2 is not shown).
TEST(IntervalTexts, AValueWithoutSpreadIsWrittenInFull)
{
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {
        {1000001.876, "\u2248 1000001.876"},
        {2e9, "\u2248 2000000000"},
        {2e9 + 0.5, "\u2248 2000000000.5"},
        {1e6, "\u2248 1000000"},
        {0.25, "\u2248 0.25"},
        {0.1 + 0.2, "\u2248 0.3"},
        {1.0 / 3, "\u2248 0.333333333333333"},
        {-12345678.5, "\u2248 -12345678.5"},
        {1e20, "\u2248 1e+20"},
        {1.5e-7, "\u2248 1.5e-07"},
        {0, "\u2248 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConfidenceInterval ci{c.value, c.value, c.value, 0.05};
        EXPECT_EQ(meanEstimateToString(ci), c.text);
        EXPECT_EQ(estimateToString(ci), c.text);
        std::ostringstream interval;
        printInterval(interval, ci);
        EXPECT_EQ(interval.str(), c.text);
    }
    std::ostringstream out;
    printInFull(out, 0.35) << ' ';
    printInFull(out, 0.3 + 0.05) << ' ';
    printInFull(out, 1 - 0.05);
    EXPECT_EQ(out.str(), "0.35 0.35 0.95");
}

// An expected value whose mean is exactly 0 or 1 is a mean like any other: "mean ± half".
// Two runs of 0 and 2 (or -1 and 1): mean 1 (0), variance 2, half-width
// t_{0.975,1} * sqrt(2 / 2) = tan(0.475 pi) = 12.7062. Only a probability estimated as 0
// or 1 is written as a one-sided bound.
TEST(IntervalTexts, AnExpectedValueOfZeroOrOneIsNoProbability)
{
    EXPECT_EQ(meanEstimateToString(meanConfidenceInterval(std::vector<double>{0, 2}, 0.05)),
              "1 \u00b1 12.7062 (95% CI)");
    EXPECT_EQ(meanEstimateToString(meanConfidenceInterval(std::vector<double>{-1, 1}, 0.05)),
              "0 \u00b1 12.7062 (95% CI)");
    EXPECT_EQ(meanEstimateToString(meanConfidenceInterval(std::vector<double>{1, 3}, 0.05)),
              "2 \u00b1 12.7062 (95% CI)");
    EXPECT_EQ(meanEstimateToString({0, 0.1, 0, 0.05}), "0.05 \u00b1 0.05 (95% CI)");
    EXPECT_EQ(estimateToString({0, 0.1, 0, 0.05}), "\u2264 0.1 (95% CI)");
    EXPECT_EQ(estimateToString({0.9, 1, 1, 0.05}), "\u2265 0.9 (95% CI)");
}
}  // namespace
