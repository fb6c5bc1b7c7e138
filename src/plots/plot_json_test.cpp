/*
 * Pins down the exact JSON text of plots and series, and checks the numbers inside it against
 * values worked out independently. Small text helpers play the caller's part of the writing
 * contract: they open the object, call the writer function and close the object, then hand back
 * the text for comparison. Tests of layout compare whole strings, while tests of confidence limits
 * parse the y values back out of the text and put them into the binomial equations they must
 * solve. Most inputs come from one tiny histogram or a few hand-made trajectories, small enough
 * for each expected number to be checked by hand.
 */
#include "plots/plot_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace
{
const double inf = std::numeric_limits<double>::infinity();
// Being inside the unnamed namespace, this name hides the C library function nan for the code
// below. A NaN compares unequal to itself, so expectations about it are made on the written text
// and not on parsed values.
const double nan = std::numeric_limits<double>::quiet_NaN();

/** A number as the protocol writes it (scientific, 18 digits). */
std::string N(double x) { return json_writer::format_double(x); }

// The numbers go through 19 significant digits, so an expected point matches only when the code
// arrives at the very same double. P(3, 0.6) therefore holds for 3 / 5, but would fail for the sum
// 0.2 + 0.4, which rounds to 0.6000000000000001.
std::string P(double x, double y) { return "{\"x\":" + N(x) + ",\"y\":" + N(y) + "}"; }

/** Text of one plot object: "{", the plot's fields, "}". */
template <typename Plot>
std::string plotText(const Plot& plot)
{
    std::ostringstream out;
    json_writer w(out);
    // Supplies the "{" and the first-field state that write_plot relies on; end_object below
    // writes the matching "}".
    w.begin_object();
    write_plot(w, plot);
    w.end_object();
    // The text is taken from the writer itself and not from the stream, so the result does not
    // depend on when the writer passes its text on.
    return w.pending();
}

// The static type of the argument picks the write_plot_series overload, so passing a plot_series
// would go through the variant overload instead of a concrete one.
template <typename Series>
std::string seriesText(const Series& series)
{
    std::ostringstream out;
    json_writer w(out);
    w.begin_object();
    write_plot_series(w, series);
    w.end_object();
    return w.pending();
}

/** The y values of the points of a series text, in order (NaN for null). */
std::vector<double> yValues(const std::string& text)
{
    std::vector<double> ys;
    // The search can run over a whole plot as well as one series: inside strings the quotes are
    // escaped, so a label can never contain the key in this form. In a whole plot the average mark
    // is the last series, which makes its upper end the last value returned.
    for (size_t at = text.find("\"y\":"); at != std::string::npos; at = text.find("\"y\":", at + 1)) {
        // Skips the four characters of the key, quotes and colon included, so start points at the
        // first character of the number.
        const char* start = text.c_str() + at + 4;
        if (std::string_view(start, 4) == "null")
            ys.push_back(nan);
        else if (std::string_view(start, 8) == "Infinity")
            ys.push_back(inf);
        else
            ys.push_back(std::strtod(start, nullptr));
    }
    return ys;
}

/** Integer values 1, 2, 2, 3 out of 5 runs: buckets of width 1 at 1, 2, 3 holding 1, 2, 1;
 * mean 2; one run without value. */
std::shared_ptr<const Histogram> smallHistogram(const std::string& label = "x")
{
    auto h = std::make_shared<Histogram>();
    // The list holds only the runs that gave a value, and 5 is the run total. Shares are taken
    // over the total, so the value 2 gets 2/5 = 0.4 and not 2/4.
    h->build(false, 0, {1, 2, 2, 3}, 5, label, 0);
    return h;
}

// The summary of the small histogram: mean 2, half-width 3.182446 * sqrt(2/3/4) = 1.29923,
// so round(log10 2 - log10 1.29923) + 3 = 3 significant digits.
const std::string smallSummary =
    "Parameters: \u03b1=0.05, \u03b5=0.01, bucket width=1, bucket count=3\\n"
    "Runs: 5 in total, 4 (80%) displayed, 1 (20%) remaining\\n"
    "Displayed sample set: { 1, 2, 2, 3 }\\n"
    "Mean estimate of displayed sample: 2 \u00b1 1.3 (95% CI)";

std::string average(double x, double y0, double y1)
{
    // Both points share the same x, so the mark is a vertical line at the mean from y0 up to y1.
    return "{\"title\":\"average\",\"type\":\"pl\",\"color\":\"0x00DD00\",\"points\":[" + P(x, y0) + "," + P(x, y1) +
           "]}";
}

// ---- histogram plots -------------------------------------------------------------------

TEST(PlotJson, FrequencyHistogramWholeText)
{
    // The digits are spelled out here instead of being built with P, because P uses the writer's
    // own number formatting and would follow a change in it. The mark stands at the mean
    // (1+2+2+3)/4 = 2 and reaches the largest count, also 2.
    const std::string expected =
        "{\"title\":\"Frequency Histogram\",\"xlabel\":\"x\",\"ylabel\":\"count\",\"data\":["
        "{\"title\":\"count\",\"type\":\"b(1.000000)\",\"color\":\"0x0000FF\",\"points\":["
        "{\"x\":1.000000000000000000e+00,\"y\":1.000000000000000000e+00},"
        "{\"x\":2.000000000000000000e+00,\"y\":2.000000000000000000e+00},"
        "{\"x\":3.000000000000000000e+00,\"y\":1.000000000000000000e+00}]},"
        "{\"title\":\"average\",\"type\":\"pl\",\"color\":\"0x00DD00\",\"points\":["
        "{\"x\":2.000000000000000000e+00,\"y\":0.000000000000000000e+00},"
        "{\"x\":2.000000000000000000e+00,\"y\":2.000000000000000000e+00}]}],"
        "\"comments\":\"" + smallSummary + "\"}";
    EXPECT_EQ(plotText(frequency_histogram_plot{{smallHistogram(), 0.05, 0.01}}), expected);
}

TEST(PlotJson, DistributionPlotsOfTheSmallHistogram)
{
    const histogram_view view{smallHistogram(), 0.05, 0.01};
    const std::string bar = "\"type\":\"b(1.000000)\"";
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"probability", plotText(probability_plot{view}),
         "{\"title\":\"Probability Distribution\",\"xlabel\":\"x\",\"ylabel\":\"probability\",\"data\":["
         "{\"title\":\"probability\"," + bar + ",\"color\":\"0x0000FF\",\"points\":[" +
             P(1, 0.2) + "," + P(2, 0.4) + "," + P(3, 0.2) + "]}," + average(2, 0, 0.4) +
             "],\"comments\":\"" + smallSummary + "\"}"},
        // Width 1: the densities equal the probabilities.
        {"density", plotText(probability_density_plot{view}),
         "{\"title\":\"Probability Density Distribution\",\"xlabel\":\"x\",\"ylabel\":\"probability density\","
         "\"data\":[{\"title\":\"density\"," + bar + ",\"color\":\"0x0000FF\",\"points\":[" +
             P(1, 0.2) + "," + P(2, 0.4) + "," + P(3, 0.2) + "]}," + average(2, 0, 0.4) +
             "],\"comments\":\"" + smallSummary + "\"}"},
        // The buckets before each point: 0, 1, 3 of 5 runs; the last bucket is in no point.
        // The mark reaches the share of runs with a value, 4/5.
        {"cumulative", plotText(cumulative_probability_plot{view}),
         "{\"title\":\"Cumulative Probability Distribution\",\"xlabel\":\"x\",\"ylabel\":\"probability\","
         "\"data\":[{\"title\":\"cumulative\",\"type\":\"l\",\"color\":\"0x000000\",\"points\":[" +
             P(1, 0) + "," + P(2, 0.2) + "," + P(3, 0.6) + "]}," + average(2, 0, 0.8) +
             "],\"comments\":\"" + smallSummary + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(PlotJson, ConfidencePlotsListTheirSeriesInOrder)
{
    const histogram_view view{smallHistogram(), 0.05, 0.01};
    struct Case
    {
        std::string text;
        const char* title;
        const char* ylabel;
        // Each entry is a raw piece of JSON that starts inside the title string and stops inside
        // the colour string; the loop below adds the opening and the closing around it.
        std::vector<const char*> series;  // "title|type|color" in order
    } cases[] = {
        {plotText(cumulative_probability_ci_plot{view}), "Cumulative Probability Confidence Intervals", "probability",
         {"upper limit\",\"type\":\"k\",\"color\":\"0x0000DD", "lower limit\",\"type\":\"k\",\"color\":\"0xDD0000",
          "cumulative\",\"type\":\"l\",\"color\":\"0x000000", "average\",\"type\":\"pl\",\"color\":\"0x00DD00"}},
        {plotText(probability_ci_plot{view}), "Probability Confidence Intervals", "probability",
         {"upper limit\",\"type\":\"b(1.000000)\",\"color\":\"0xA0A0FF",
          "lower limit\",\"type\":\"b(1.000000)\",\"color\":\"0x0000FF",
          "average\",\"type\":\"pl\",\"color\":\"0x00DD00"}},
        {plotText(probability_density_ci_plot{view}), "Probability Density Confidence Intervals",
         "probability density",
         {"upper limit\",\"type\":\"b(1.000000)\",\"color\":\"0xA0A0FF",
          "lower limit\",\"type\":\"b(1.000000)\",\"color\":\"0x0000FF",
          "average\",\"type\":\"pl\",\"color\":\"0x00DD00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string head = std::string("{\"title\":\"") + c.title + "\",\"xlabel\":\"x\",\"ylabel\":\"" +
                                 c.ylabel + "\",\"data\":[";
        ASSERT_EQ(c.text.substr(0, head.size()), head);
        // From here on, at is the position where the next series object must begin.
        size_t at = head.size();
        for (const char* s : c.series) {
            const std::string start = std::string("{\"title\":\"") + s + "\",\"points\":[";
            ASSERT_EQ(c.text.substr(at, start.size()), start);
            // The first "]}" after the start of a series closes its points and the series itself,
            // since points hold no nested arrays. Moving two characters on lands on the comma
            // before the next series or on the "]" that ends the data.
            at = c.text.find("]}", at) + 2;
            if (c.text[at] == ',')
                ++at;
        }
        // After the last listed series the data array must close at once, so an extra series would
        // fail here too.
        EXPECT_EQ(c.text.substr(at), "],\"comments\":\"" + smallSummary + "\"}");
    }
}

/** P(X >= k) for X binomial (n, p), summed term by term. */
double upperTail(int n, int k, double p)
{
    // An empty sum gives 0, so k = n + 1 is a valid argument, and k = 0 gives the whole
    // distribution, 1. The sum is kept in long double because the callers compare to within 1e-12.
    long double sum = 0;
    for (int j = k; j <= n; ++j) {
        // Builds the binomial coefficient (n over j) factor by factor. Multiplying before dividing
        // keeps each intermediate value a whole number: for n = 12 and j = 2 it goes 1, 12, 12 *
        // 11 / 2 = 66.
        long double c = 1;
        for (int i = 0; i < j; ++i)
            c = c * (n - i) / (i + 1);
        sum += c * std::pow((long double)p, j) * std::pow(1 - (long double)p, n - j);
    }
    return double(sum);
}

TEST(PlotJson, LimitSeriesSolveTheBinomialTailsByBruteForce)
{
    // Integer values over 12 runs: buckets 0..4 of width 1 hold 1, 3, 0, 2, 4 (10 values).
    auto h = std::make_shared<Histogram>();
    // Ten values out of twelve runs: the limits must use n = 12, so the two runs without a value
    // count as misses for each bucket.
    h->build(false, 5, {0, 1, 1, 1, 3, 3, 4, 4, 4, 4}, 12, "x", 0);
    ASSERT_EQ(h->buckets, (std::vector<double>{1, 3, 0, 2, 4}));
    const int n = 12;
    for (double alpha : {0.05, 0.2}) {
        SCOPED_TRACE(alpha);
        const histogram_view view{h, alpha, 0.01};
        // before[i] is the number of values in the buckets ahead of bucket i: 0, then 1, 1+3 = 4,
        // 4+0 = 4, 4+2 = 6. The 4 values of the last bucket enter none of them.
        const std::vector<int> counts{1, 3, 0, 2, 4}, before{0, 1, 4, 4, 6};
        const auto pu = yValues(seriesText(probability_upper_series{view}));
        const auto pl = yValues(seriesText(probability_lower_series{view}));
        const auto cu = yValues(seriesText(cumulative_upper_series{view}));
        const auto cl = yValues(seriesText(cumulative_lower_series{view}));
        ASSERT_EQ(pu.size(), 5u);
        ASSERT_EQ(cl.size(), 5u);
        // The upper limit u for k hits is the probability at which k or fewer hits have the chance
        // alpha/2. P(X <= k) is written as 1 - P(X >= k+1) to reuse upperTail. The equation has no
        // solution for k = n, but the counts here stay at 6 or below out of 12.
        auto checkUpper = [&](double u, int k) {
            EXPECT_NEAR(1 - upperTail(n, k + 1, u), alpha / 2, 1e-12) << "U(" << k << ")";
        };
        // The lower limit l is the probability at which k or more hits have the chance alpha/2.
        // For k = 0 that chance is 1 whatever l is, so nothing can be solved and the limit must be
        // exactly 0.
        auto checkLower = [&](double l, int k) {
            if (k == 0)
                EXPECT_EQ(l, 0);
            else
                EXPECT_NEAR(upperTail(n, k, l), alpha / 2, 1e-12) << "L(" << k << ")";
        };
        for (size_t i = 0; i < 5; ++i) {
            checkUpper(pu[i], counts[i]);
            checkLower(pl[i], counts[i]);
            checkUpper(cu[i], before[i]);
            checkLower(cl[i], before[i]);
        }
        // Closed forms of an empty count: U(0) = 1 - (alpha/2)^(1/n), L(0) = 0.
        EXPECT_NEAR(pu[2], 1 - std::pow(alpha / 2, 1.0 / n), 1e-14);
        // No run lies before the first cumulative point, so it has the same limit as the empty
        // bucket 2. With k = 0 the equation is (1-u)^12 = alpha/2, which for alpha = 0.05 gives u
        // of about 0.265.
        EXPECT_NEAR(cu[0], 1 - std::pow(alpha / 2, 1.0 / n), 1e-14);
        EXPECT_EQ(cl[0], 0);
    }
}

TEST(PlotJson, LimitEdgeCases)
{
    // A bucket holding every run: upper 1, lower (alpha/2)^(1/n).
    auto all = std::make_shared<Histogram>();
    all->build(false, 0, {4, 4, 4}, 3, "x", 0);
    const histogram_view allView{all, 0.05, 0.01};
    // With 3 hits in 3 runs, P(X <= 3) is 1 for any probability, so the upper limit is set to
    // exactly 1. The lower one solves l^3 = 0.025, about 0.292.
    EXPECT_EQ(yValues(seriesText(probability_upper_series{allView})), std::vector<double>{1});
    EXPECT_NEAR(yValues(seriesText(probability_lower_series{allView}))[0], std::pow(0.025, 1.0 / 3), 1e-14);

    // An empty bucket among 100 runs: upper 1 - 0.025^(1/100), about 0.0362.
    auto sparse = std::make_shared<Histogram>();
    sparse->build(false, 0, {0, 2}, 100, "x", 0);
    // The value 1 never occurs but keeps its own bucket between 0 and 2; upper[1] below reads that
    // bucket.
    ASSERT_EQ(sparse->buckets, (std::vector<double>{1, 0, 1}));
    const auto upper = yValues(seriesText(probability_upper_series{{sparse, 0.05, 0.01}}));
    EXPECT_NEAR(upper[1], 1 - std::pow(0.025, 0.01), 1e-14);
    EXPECT_NEAR(upper[1], 0.0362, 5e-5);

    // Width 0.5: densities are twice the probabilities, limits included, and may pass 1.
    auto half = std::make_shared<Histogram>();
    // Each of the three values falls into its own bucket, so each share is 1/3 and each density
    // (1/3) / 0.5 = 2/3.
    half->build(true, 0, {0, 0.5, 1}, 3, "x", 0.5);
    ASSERT_EQ(half->bucketWidth, 0.5);
    const histogram_view halfView{half, 0.05, 0.01};
    const auto du = yValues(seriesText(density_upper_series{halfView}));
    const auto pu = yValues(seriesText(probability_upper_series{halfView}));
    const auto dl = yValues(seriesText(density_lower_series{halfView}));
    const auto pl = yValues(seriesText(probability_lower_series{halfView}));
    for (size_t i = 0; i < 3; ++i) {
        // Exact equality is right here, because scaling a double by two does not round.
        EXPECT_EQ(du[i], 2 * pu[i]);
        EXPECT_EQ(dl[i], 2 * pl[i]);
    }
    // One hit in three runs has an upper probability limit of about 0.906, so its density limit is
    // about 1.81.
    EXPECT_GT(du[0], 1);
    EXPECT_EQ(yValues(seriesText(density_series{halfView})), (std::vector<double>{2.0 / 3, 2.0 / 3, 2.0 / 3}));

    // The mark of the probability band reaches the upper limit of the largest bucket,
    // above its plain share 2/5; the density band's mark is that over the width.
    const histogram_view small{smallHistogram(), 0.05, 0.01};
    const auto bandUpper = yValues(seriesText(probability_upper_series{small}));
    const auto marks = yValues(plotText(probability_ci_plot{small}));
    // bandUpper[1] belongs to the value 2, the fullest bucket with 2 of 5 runs, whose upper limit
    // is about 0.853. The mark has to reach it to span the band.
    EXPECT_EQ(marks.back(), bandUpper[1]);
    EXPECT_GT(marks.back(), 0.4);
    // The bucket width is 1, so dividing by it leaves the same number.
    EXPECT_EQ(yValues(plotText(probability_density_ci_plot{small})).back(), bandUpper[1]);
}

TEST(PlotJson, OneBucketHistogramKeepsTwoAverageMarkPoints)
{
    auto h = std::make_shared<Histogram>();
    h->build(true, 0, {2.5}, 3, "x", 0);
    const histogram_view view{h, 0.05, 0.01};
    // A single value still gives one bar, holding 1 of the 3 runs. Its type shows 0.000000, as any
    // width below half a millionth does.
    EXPECT_EQ(seriesText(probability_series{view}),
              "{\"title\":\"probability\",\"type\":\"b(0.000000)\",\"color\":\"0x0000FF\",\"points\":[" +
                  P(2.5, 1.0 / 3) + "]}");
    // One value: the cumulative series is the single point (minimum, 0).
    EXPECT_EQ(yValues(seriesText(cumulative_series{view})), std::vector<double>{0});
    // A run total of 3 with one displayed value: the cumulative mark goes up to 1/3.
    const auto ys = yValues(plotText(cumulative_probability_plot{view}));
    // One cumulative point plus the two ends of the average mark. ys[0] is the cumulative point,
    // ys[1] the foot of the mark and ys[2] its top.
    ASSERT_EQ(ys.size(), 3u);
    EXPECT_EQ(ys[1], 0);
    EXPECT_DOUBLE_EQ(ys[2], 1.0 / 3);
}

TEST(PlotJson, BarTypeText)
{
    EXPECT_EQ(bar_series_type(0.5), "b(0.500000)");
    // Six decimals are written whatever the size of the width, so a tiny width shows as zero and a
    // huge one, as in the last line, is spelled out without an exponent.
    EXPECT_EQ(bar_series_type(2.220446049250313e-16), "b(0.000000)");
    EXPECT_EQ(bar_series_type(1234.5678901), "b(1234.567890)");
    EXPECT_EQ(bar_series_type(1e20), "b(100000000000000000000.000000)");
}

// ---- comparison ------------------------------------------------------------------------

TEST(PlotJson, ComparisonPlotWholeText)
{
    ComparisonData data;
    data.label = "time";
    data.values = {0, 0.5, 1};
    // Value i is drawn at x = start + i * step, which with start still at its default gives 0, 2
    // and 4.
    data.step = 2;
    data.count = 3;
    data.end = 6;
    EXPECT_EQ(plotText(probability_comparison_plot{&data, 1.0, nullptr}),
              "{\"title\":\"Probability Comparison\",\"xlabel\":\"time\",\"ylabel\":\"comparison\",\"data\":["
              "{\"title\":\"Probability comparison\",\"type\":\"b\",\"color\":\"0xA0A0A0\",\"points\":[" +
                  P(0, 0) + "," + P(2, 0.5) + "," + P(4, 1) +
                  "]}],\"comments\":\"Value 0.0 means less-than is true.\\n"
                  "Value 0.5 means probabilities are indistinguishable.\\n"
                  "Value 1.0 means greater-than is true.\\n\"}");
    // The factor scales the values; the start shifts x.
    data.start = 1;
    EXPECT_EQ(yValues(seriesText(comparison_series{&data, 2.0})), (std::vector<double>{0, 1, 2}));
    // The last point after the change: x = 1 + 2 * 2 = 5 and y = 1 * 2.0 = 2.
    EXPECT_NE(seriesText(comparison_series{&data, 2.0}).find(P(5, 2)), std::string::npos);
}

// ---- simulations --------------------------------------------------------------------------

SimulationJob twoExpressionsThreeRuns()
{
    SimulationJob job;
    // Both expressions get the same points, so only title and colour tell their series apart. The
    // y values, run and run + 0.5, show which run a series came from.
    for (const char* text : {"x", "y"}) {
        ObservedExpression e;
        e.text = text;
        for (int run = 0; run < 3; ++run)
            e.trajectories.push_back({{0, double(run)}, {1.5, double(run) + 0.5}});
        job.expressions.push_back(std::move(e));
    }
    return job;
}

TEST(PlotJson, SimulationsPlotSeriesTitlesAndColours)
{
    auto job = std::make_shared<SimulationJob>(twoExpressionsThreeRuns());
    const std::string text = plotText(simulations_plot{job, "time"});
    std::string expected = "{\"title\":\"Simulations (3)\",\"xlabel\":\"time\",\"ylabel\":\"value\",\"data\":[";
    const char* titles[6] = {"x", "", "", "y", "", ""};
    // Red for the first expression, cyan (180 degrees) for the second, paler per run.
    const char* colours[6] = {"0xff0000", "0xff1e1e", "0xff3c3c", "0x00ffff", "0x1effff", "0x3cffff"};
    for (int k = 0; k < 6; ++k) {
        // Series are ordered expression by expression: k = 4 is run 1 of the second expression.
        const int run = k % 3;
        expected += std::string(k ? "," : "") + "{\"title\":\"" + titles[k] + "\",\"type\":\"l\",\"color\":\"" +
                    colours[k] + "\",\"points\":[" + P(0, run) + "," + P(1.5, run + 0.5) + "]}";
    }
    expected += "],\"comments\":\"\"}";
    EXPECT_EQ(text, expected);

    const trajectory_series s = make_trajectory_series(job->expressions, 1, 2);
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.type, "l");
    EXPECT_EQ(s.color, "0x3cffff");
    // The series points into the job's own trajectory and holds no copy, so it must not outlive
    // the expressions it was made from.
    EXPECT_EQ(s.points, &job->expressions[1].trajectories[2]);
}

// The whole text of a simulations plot whose values and title are the hard cases of the
// format, written out by hand (the digits are those of printf's "%.18e"): negative zero, the
// smallest subnormal, the smallest normal, 1e-300, the largest double, the infinities, NaN
// (null), and a title with quotes, backslashes, control characters (NUL too) and UTF-8.
TEST(PlotJson, SimulationsPlotBytesOfTheHardCases)
{
    SimulationJob job;
    ObservedExpression e;
    // The length 15 is given because the text ends in a NUL, at which the constructor without a
    // length would stop.
    e.text = std::string("a\"b\\c\n\t\x01 \xE2\x89\xA4 d\0", 15);
    e.trajectories.push_back({{-0.0, 5e-324}, {1e-300, 1.7976931348623157e308}});
    e.trajectories.push_back({{inf, -inf}, {nan, 2.2250738585072009e-308}, {0.1, -2.5}});
    job.expressions.push_back(std::move(e));
    const std::string expected =
        "{\"title\":\"Simulations (2)\",\"xlabel\":\"time\",\"ylabel\":\"value\",\"data\":["
        "{\"title\":\"a\\\"b\\\\c\\n\\t\\u0001 \xE2\x89\xA4 d\\u0000\",\"type\":\"l\",\"color\":\"0xff0000\",\"points\":["
        "{\"x\":-0.000000000000000000e+00,\"y\":4.940656458412465442e-324},"
        "{\"x\":1.000000000000000025e-300,\"y\":1.797693134862315708e+308}]},"
        "{\"title\":\"\",\"type\":\"l\",\"color\":\"0xff2d2d\",\"points\":["
        "{\"x\":Infinity,\"y\":-Infinity},"
        "{\"x\":null,\"y\":2.225073858507200889e-308},"
        "{\"x\":1.000000000000000056e-01,\"y\":-2.500000000000000000e+00}]}"
        "],\"comments\":\"\"}";
    EXPECT_EQ(plotText(simulations_plot{std::make_shared<SimulationJob>(std::move(job)), "time"}), expected);
}

TEST(PlotJson, SimulationsPlotWithoutRunsIsAnEmptyObject)
{
    auto none = std::make_shared<SimulationJob>();
    // Not even the title or the given label appears. The second case below has an expression but
    // no run, and must come out the same.
    EXPECT_EQ(plotText(simulations_plot{none, "steps"}), "{}");
    auto noRuns = std::make_shared<SimulationJob>();
    noRuns->expressions.push_back(ObservedExpression{"x", nullptr, {}, -1, false, false});
    EXPECT_EQ(plotText(simulations_plot{noRuns, "steps"}), "{}");
}

// ---- values and texts that JSON cannot carry raw -------------------------------------------

TEST(PlotJson, NaNIsNullAndInfinitiesKeepTheirSign)
{
    // The text is compared, not parsed values, since NaN would never equal itself. The x of the
    // mark is written twice, so the null must show up in both points.
    EXPECT_EQ(seriesText(average_series{nan, -inf, inf}),
              "{\"title\":\"average\",\"type\":\"pl\",\"color\":\"0x00DD00\",\"points\":["
              "{\"x\":null,\"y\":-Infinity},{\"x\":null,\"y\":Infinity}]}");
    SimulationJob job;
    job.expressions.push_back(ObservedExpression{"v", nullptr, {{{0, nan}, {1, 2}}}, -1, false, false});
    const std::string text = plotText(simulations_plot{std::make_shared<SimulationJob>(job), "time"});
    EXPECT_NE(text.find("{\"x\":" + N(0) + ",\"y\":null}"), std::string::npos);
    // None of the labels in this plot contains these letters, so searching the whole text is
    // enough to show that no number was printed as nan.
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("NaN"), std::string::npos);
}

TEST(PlotJson, StringsEscapeQuotesBackslashesAndControlCharacters)
{
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \u03b1", "\"plain \u03b1\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak\ttab\rret", "\"line\\nbreak\\ttab\\rret\""},
        {std::string("\x01\x1f\b\f", 4), "\"\\u0001\\u001f\\b\\f\""},
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
    };
    // The string writer adds the surrounding quotes itself and needs no open object around it.
    for (const Case& c : cases) {
        std::ostringstream out;
        json_writer w(out);
        write_plot_string(w, c.in);
        EXPECT_EQ(w.pending(), c.out);
    }
    // Labels and expression texts reach the plots through the same escaping.
    const std::string text = plotText(frequency_histogram_plot{{smallHistogram("max: a[\"k\"]\n"), 0.05, 0.01}});
    // The label's own line break has to come out as backslash and n.
    EXPECT_NE(text.find("\"xlabel\":\"max: a[\\\"k\\\"]\\n\""), std::string::npos);
    // This covers the comments too, whose several lines are joined by escaped breaks, so that the
    // whole plot stays on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// ---- the list of plots ---------------------------------------------------------------------

TEST(PlotJson, PlotArrayAndTheFieldAfterIt)
{
    ComparisonData data;
    data.values = {1};
    data.count = 1;
    auto none = std::make_shared<SimulationJob>();
    // The plot that writes no field comes first, so that the comma after an empty object is
    // checked as well.
    const std::vector<statistics_plot> plots{simulations_plot{none, "time"}, probability_comparison_plot{&data, 1.0, nullptr}};
    std::ostringstream out;
    json_writer w(out);
    w.begin_object();
    w.write_field_key("plots");
    write_plot_array(w, plots);
    // A field written after the array must get its comma, so write_plot_array has to leave the
    // writer in the state that follows a finished field.
    w.write_null_field("trace");
    w.end_object();
    const std::string text = w.pending();
    EXPECT_EQ(text.substr(0, 14), "{\"plots\":[{},{");
    EXPECT_EQ(text.substr(text.size() - 19), "\\n\"}],\"trace\":null}");

    std::ostringstream empty;
    json_writer e(empty);
    write_plot_array(e, {});
    EXPECT_EQ(e.pending(), "[]");
}

TEST(PlotJson, ValuelessPlotRaises)
{
    struct Throws
    {
        operator simulations_plot() const { throw std::runtime_error("no"); }
    };
    statistics_plot plot = frequency_histogram_plot{{smallHistogram(), 0.05, 0.01}};
    // emplace drops the old plot before it builds the new one, and the conversion throws in the
    // middle of that. The standard only says that the variant may then be left without a value, so
    // the next line makes sure that it is.
    EXPECT_THROW(plot.emplace<simulations_plot>(Throws{}), std::runtime_error);
    ASSERT_TRUE(plot.valueless_by_exception());
    std::ostringstream out;
    json_writer w(out);
    EXPECT_THROW(write_plot(w, plot), std::bad_variant_access);
}

TEST(PlotJson, VariantDispatchReachesEveryAlternative)
{
    const histogram_view view{smallHistogram(), 0.05, 0.01};
    ComparisonData data;
    auto job = std::make_shared<SimulationJob>(twoExpressionsThreeRuns());
    const std::vector<std::pair<statistics_plot, std::string>> plots{
        {frequency_histogram_plot{view}, "Frequency Histogram"},
        {cumulative_probability_plot{view}, "Cumulative Probability Distribution"},
        {cumulative_probability_ci_plot{view}, "Cumulative Probability Confidence Intervals"},
        {probability_plot{view}, "Probability Distribution"},
        {probability_ci_plot{view}, "Probability Confidence Intervals"},
        {probability_density_ci_plot{view}, "Probability Density Confidence Intervals"},
        {probability_density_plot{view}, "Probability Density Distribution"},
        {simulations_plot{job, "time"}, "Simulations (3)"},
        {probability_comparison_plot{&data, 1.0, nullptr}, "Probability Comparison"},
    };
    for (const auto& [plot, title] : plots) {
        std::ostringstream out;
        json_writer w(out);
        w.begin_object();
        write_plot(w, plot);
        // The opening up to the title takes 10 characters and the closing quote one more, hence 11
        // plus the title's length. Only this start is read, so the object is left open.
        EXPECT_EQ(w.pending().substr(0, 11 + title.size()), "{\"title\":\"" + title + "\"") << title;
    }
    // The limit series share their titles, so here only the dispatch is checked; their values are
    // tested against the binomial tails above.
    const std::vector<std::pair<plot_series, std::string>> series{
        {density_series{view}, "density"},          {density_upper_series{view}, "upper limit"},
        {density_lower_series{view}, "lower limit"}, {probability_series{view}, "probability"},
        {probability_upper_series{view}, "upper limit"}, {probability_lower_series{view}, "lower limit"},
        {cumulative_series{view}, "cumulative"},     {cumulative_upper_series{view}, "upper limit"},
        {cumulative_lower_series{view}, "lower limit"}, {count_series{view}, "count"},
        {comparison_series{&data, 1.0}, "Probability comparison"}, {average_series{1, 0, 1}, "average"},
    };
    for (const auto& [s, title] : series) {
        std::ostringstream out;
        json_writer w(out);
        w.begin_object();
        write_plot_series(w, s);
        EXPECT_EQ(w.pending().substr(0, 11 + title.size()), "{\"title\":\"" + title + "\"") << title;
    }
}
}  // namespace
