/*
 * Writes statistics results as JSON plots: histograms, simulated trajectories and probability
 * comparisons. A write_plot overload writes the titles, axis labels, data array and comments of
 * one plot, and the series in the array end up in seriesFields, which writes a title, type, colour
 * and list of points. Histogram plots share histogramPlot, which appends an average mark to their
 * series, and histogramSeries, which feeds each bucket's count and the sum before it to a formula
 * of the series. The write_plot and write_plot_series overloads write fields only, so their caller
 * has to open and close the surrounding object.
 */
#include "plots/plot_json.h"

#include "base/errors.h"
#include "plots/plot_colors.h"

#include <boost/math/distributions/binomial.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

// ---- primitives ------------------------------------------------------------------------

void write_plot_string(json_writer& w, std::string_view text)
{
    // Runs of characters written as they are go to the writer whole; only the characters
    // JSON cannot carry raw are written one by one.
    static const char hex[] = "0123456789abcdef";
    w.write_raw('"');
    // Index of the first character not yet written. For a"b the loop writes a and the escaped
    // quote and leaves start at 2, and the tail after the loop writes b.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative there and be taken for control characters. With it they pass through unchanged.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            continue;
        w.write_raw(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"': w.write_raw("\\\""); break;
        case '\\': w.write_raw("\\\\"); break;
        case '\n': w.write_raw("\\n"); break;
        case '\t': w.write_raw("\\t"); break;
        case '\r': w.write_raw("\\r"); break;
        case '\b': w.write_raw("\\b"); break;
        case '\f': w.write_raw("\\f"); break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
            w.write_raw(std::string_view(escaped, sizeof escaped));
        }
        }
    }
    // Writes the whole text if nothing was escaped, and nothing if the last character was: start
    // then equals the size, which substr accepts.
    w.write_raw(text.substr(start));
    w.write_raw('"');
}

void write_plot_number(json_writer& w, double value)
{
    // JSON has no notation for NaN, so the point keeps its place with a null coordinate.
    if (std::isnan(value))
        w.write_raw("null");
    else
        w.write_double(value);
}

namespace
{
void field(json_writer& w, std::string_view key, std::string_view value)
{
    w.write_field_key(key);
    write_plot_string(w, value);
}

void point(json_writer& w, double x, double y)
{
    // The keys are fixed and contain nothing to escape, so they are written raw together with the
    // braces.
    w.write_raw("{\"x\":");
    write_plot_number(w, x);
    w.write_raw(",\"y\":");
    write_plot_number(w, y);
    w.write_raw('}');
}

/** Writes the fields of one series with the points that yOf(i) gives for i in [0, count),
 * each at x = xOf(i). */
template <typename X, typename Y>
void seriesFields(json_writer& w, std::string_view title, std::string_view type, std::string_view color,
                  size_t count, X xOf, Y yOf)
{
    field(w, "title", title);
    field(w, "type", type);
    field(w, "color", color);
    w.write_field_key("points");
    w.write_raw('[');
    // The comma goes before every point except the first, so a count of 0 leaves a valid empty
    // array.
    for (size_t i = 0; i < count; ++i) {
        if (i != 0)
            w.write_raw(',');
        point(w, xOf(i), yOf(i));
    }
    w.write_raw(']');
}

/** A series as an element of a "data" array: its object around its fields. */
template <typename S>
void seriesObject(json_writer& w, const S& series)
{
    w.begin_object();
    write_plot_series(w, series);
    w.end_object();
}

// The histogram plots call this before writing their first field, so a missing histogram throws
// before any field of the plot is out.
const Histogram& histogramOf(const histogram_view& view)
{
    if (!view.histogram)
        throw Bug("histogram plot without a histogram");
    return *view.histogram;
}

/** One point per bucket at the bucket's left edge; y from the bucket index, its count and
 * the sum of the counts before it. */
template <typename Y>
void histogramSeries(json_writer& w, const histogram_view& view, std::string_view title, std::string_view type,
                     std::string_view color, Y yOf)
{
    const Histogram& h = histogramOf(view);
    // Holds for each bucket the sum of the counts before it, without its own: counts 2, 5, 3 give
    // 0, 2, 7.
    std::vector<double> before(h.buckets.size());
    double sum = 0;
    for (size_t i = 0; i < h.buckets.size(); ++i) {
        before[i] = sum;
        sum += h.buckets[i];
    }
    // Each x is computed from its index instead of by repeated addition, so rounding errors do not
    // build up: minimum 10 and width 2 give 10, 12, 14. The lambdas refer to locals, which is fine
    // because seriesFields uses them only during the call.
    seriesFields(
        w, title, type, color, h.buckets.size(),
        [&](size_t i) { return h.minimum + static_cast<double>(static_cast<uint32_t>(i)) * h.bucketWidth; },
        [&](size_t i) { return yOf(h, h.buckets[i], before[i]); });
}

// The argument order decides what NaN becomes: std::max(0.0, NaN) tests 0.0 < NaN, which is false,
// and returns 0.0. With the arguments swapped NaN would pass through.
double clampUnit(double y) { return std::min(1.0, std::max(0.0, y)); }

/** Exact binomial confidence limits of k successes in the histogram's runs, each at level
 * alpha / 2 (the two-sided band at confidence 1 - alpha). */
double lowerLimit(const Histogram& h, double alpha, double k)
{
    using boost::math::binomial_distribution;
    // k must lie between 0 and the number of runs; Boost's default policy throws a domain error
    // otherwise. For k = 0 the limit is 0.
    return binomial_distribution<double>::find_lower_bound_on_p(
        static_cast<double>(h.runs), k, alpha / 2, binomial_distribution<double>::clopper_pearson_exact_interval);
}

double upperLimit(const Histogram& h, double alpha, double k)
{
    using boost::math::binomial_distribution;
    // For k equal to the number of runs the limit is 1. With 10 runs, k = 0 and alpha = 0.05 it is
    // 1 - 0.025^(1/10), about 0.31, so even an empty bucket has an upper limit above 0.
    return binomial_distribution<double>::find_upper_bound_on_p(
        static_cast<double>(h.runs), k, alpha / 2, binomial_distribution<double>::clopper_pearson_exact_interval);
}

// The conversion makes the divisions floating point. With zero runs, 0 / 0 is then NaN, which the
// callers turn into 0 or null, where an integer division would be undefined.
double runsOf(const Histogram& h) { return static_cast<double>(h.runs); }

// ---- plot objects ---------------------------------------------------------------------------

/** The fields of a histogram plot around its series list. */
template <typename... Series>
void histogramPlot(json_writer& w, const histogram_view& view, std::string_view title, std::string_view ylabel,
                   double averageTop, const Series&... series)
{
    const Histogram& h = histogramOf(view);
    field(w, "title", title);
    field(w, "xlabel", h.label);
    field(w, "ylabel", ylabel);
    w.write_field_key("data");
    w.write_raw('[');
    bool first = true;
    // Called once per series through a comma fold, which keeps the argument order. The shared flag
    // puts commas between elements and none before the first.
    auto one = [&](const auto& s) {
        if (!first)
            w.write_raw(',');
        first = false;
        seriesObject(w, s);
    };
    (one(series), ...);
    // The mark follows the plot's own series and runs at x = mean from 0 up to averageTop, which
    // the caller gives in the unit of its y axis.
    one(average_series{h.mean, 0, averageTop});
    w.write_raw(']');
    field(w, "comments", h.summary(view.alpha, view.epsilon));
}

/** The top of the average mark of the cumulative plots: the share of runs with a value. */
double displayedShare(const Histogram& h) { return 1 - static_cast<double>(h.remaining) / runsOf(h); }
}  // namespace

std::string bar_series_type(double width)
{
    // The first call only measures the text and the second writes it. The extra byte in the second
    // size is for the terminator, which falls on the one the string already keeps. A width of 0.5
    // gives b(0.500000).
    const int size = std::snprintf(nullptr, 0, "b(%f)", width);
    std::string text(static_cast<size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, "b(%f)", width);
    return text;
}

// ---- histogram series ---------------------------------------------------------------------

void write_plot_series(json_writer& w, const density_series& s)
{
    histogramSeries(w, s, "density", bar_series_type(histogramOf(s).bucketWidth), plot_color_blue,
                    [](const Histogram& h, double c, double) {
                        // Dividing by the width makes a bar's area the share of runs in it: 20 of
                        // 100 runs in a bucket of width 0.5 give a height of 0.4 and an area of
                        // 0.2.
                        const double y = c / (runsOf(h) * h.bucketWidth);
                        return y > 0 ? y : 0.0;  // never below 0; NaN gives 0
                    });
}

void write_plot_series(json_writer& w, const density_upper_series& s)
{
    // The limit is a probability, and dividing by the width puts it on the density scale. It is
    // not clamped to 1, since a density may exceed that: a limit of 0.3 at width 0.1 gives 3.
    histogramSeries(w, s, "upper limit", bar_series_type(histogramOf(s).bucketWidth), plot_color_light_blue,
                    [&](const Histogram& h, double c, double) { return upperLimit(h, s.alpha, c) / h.bucketWidth; });
}

void write_plot_series(json_writer& w, const density_lower_series& s)
{
    histogramSeries(w, s, "lower limit", bar_series_type(histogramOf(s).bucketWidth), plot_color_blue,
                    [&](const Histogram& h, double c, double) { return lowerLimit(h, s.alpha, c) / h.bucketWidth; });
}

void write_plot_series(json_writer& w, const probability_series& s)
{
    histogramSeries(w, s, "probability", bar_series_type(histogramOf(s).bucketWidth), plot_color_blue,
                    [](const Histogram& h, double c, double) { return clampUnit(c / runsOf(h)); });
}

void write_plot_series(json_writer& w, const probability_upper_series& s)
{
    histogramSeries(w, s, "upper limit", bar_series_type(histogramOf(s).bucketWidth), plot_color_light_blue,
                    [&](const Histogram& h, double c, double) { return clampUnit(upperLimit(h, s.alpha, c)); });
}

void write_plot_series(json_writer& w, const probability_lower_series& s)
{
    histogramSeries(w, s, "lower limit", bar_series_type(histogramOf(s).bucketWidth), plot_color_blue,
                    [&](const Histogram& h, double c, double) { return clampUnit(lowerLimit(h, s.alpha, c)); });
}

// The cumulative series count the buckets before bucket i: the first point is 0 and the
// last bucket's count is in no point.
void write_plot_series(json_writer& w, const cumulative_series& s)
{
    // Uses the sum before the bucket and ignores the bucket's own count. Unlike the two limit
    // series it is not clamped, so with zero runs the NaN reaches write_plot_number and is written
    // as null.
    histogramSeries(w, s, "cumulative", "l", plot_color_black,
                    [](const Histogram& h, double, double before) { return before / runsOf(h); });
}

void write_plot_series(json_writer& w, const cumulative_upper_series& s)
{
    histogramSeries(w, s, "upper limit", "k", plot_color_dark_blue, [&](const Histogram& h, double, double before) {
        return clampUnit(upperLimit(h, s.alpha, before));
    });
}

void write_plot_series(json_writer& w, const cumulative_lower_series& s)
{
    histogramSeries(w, s, "lower limit", "k", plot_color_dark_red, [&](const Histogram& h, double, double before) {
        return clampUnit(lowerLimit(h, s.alpha, before));
    });
}

void write_plot_series(json_writer& w, const count_series& s)
{
    histogramSeries(w, s, "count", bar_series_type(histogramOf(s).bucketWidth), plot_color_blue,
                    [](const Histogram&, double c, double) { return c; });
}

// ---- other series --------------------------------------------------------------------------

void write_plot_series(json_writer& w, const comparison_series& s)
{
    if (s.data == nullptr)
        throw Bug("comparison series without data");
    // The number of points comes from the values themselves, not from the separate count field.
    // The factor scales y only: with factor 20 the values 0, 0.5 and 1 are drawn at 0, 10 and 20.
    const ComparisonData& d = *s.data;
    seriesFields(
        w, "Probability comparison", "b", plot_color_grey, d.values.size(),
        [&](size_t j) { return d.start + static_cast<double>(j) * d.step; },
        [&](size_t j) { return d.values[j] * s.factor; });
}

void write_plot_series(json_writer& w, const average_series& s)
{
    // Both points share one x, so the series is a vertical line from y0 to y1.
    const double ys[2] = {s.y0, s.y1};
    seriesFields(
        w, "average", "pl", plot_color_green, 2, [&](size_t) { return s.x; }, [&](size_t i) { return ys[i]; });
}

void write_plot_series(json_writer& w, const plot_series& series)
{
    // Each alternative needs its own overload. Without one, the call could convert the value back
    // to a plot_series and end up in this function again, without end.
    std::visit([&w](const auto& s) { write_plot_series(w, s); }, series);
}

void write_plot_series(json_writer& w, const trajectory_series& s)
{
    // Stands in for a null pointer, so that such a series is written with an empty points array.
    static const Trajectory none;
    const Trajectory& points = s.points != nullptr ? *s.points : none;
    seriesFields(
        w, s.title, s.type, s.color, points.size(), [&](size_t k) { return points[k].time; },
        [&](size_t k) { return points[k].value; });
}

// ---- plots ------------------------------------------------------------------------------------

void write_plot(json_writer& w, const frequency_histogram_plot& p)
{
    const Histogram& h = histogramOf(p);
    histogramPlot(w, p, "Frequency Histogram", "count", static_cast<double>(h.maxCount), count_series{p});
}

void write_plot(json_writer& w, const cumulative_probability_plot& p)
{
    // The average mark ends at the share of runs that are not in remaining: 100 runs with 10
    // remaining give 0.9.
    histogramPlot(w, p, "Cumulative Probability Distribution", "probability", displayedShare(histogramOf(p)),
                  cumulative_series{p});
}

void write_plot(json_writer& w, const cumulative_probability_ci_plot& p)
{
    // The two limit curves come first in the array and the cumulative curve after them.
    histogramPlot(w, p, "Cumulative Probability Confidence Intervals", "probability", displayedShare(histogramOf(p)),
                  cumulative_upper_series{p}, cumulative_lower_series{p}, cumulative_series{p});
}

void write_plot(json_writer& w, const probability_plot& p)
{
    const Histogram& h = histogramOf(p);
    histogramPlot(w, p, "Probability Distribution", "probability", static_cast<double>(h.maxCount) / runsOf(h),
                  probability_series{p});
}

void write_plot(json_writer& w, const probability_ci_plot& p)
{
    // The average mark gets the formula of the upper limit series with maxCount in place of a
    // bucket's count.
    const Histogram& h = histogramOf(p);
    histogramPlot(w, p, "Probability Confidence Intervals", "probability",
                  upperLimit(h, p.alpha, static_cast<double>(h.maxCount)), probability_upper_series{p},
                  probability_lower_series{p});
}

void write_plot(json_writer& w, const probability_density_ci_plot& p)
{
    const Histogram& h = histogramOf(p);
    histogramPlot(w, p, "Probability Density Confidence Intervals", "probability density",
                  upperLimit(h, p.alpha, static_cast<double>(h.maxCount)) / h.bucketWidth, density_upper_series{p},
                  density_lower_series{p});
}

void write_plot(json_writer& w, const probability_density_plot& p)
{
    // The mark's height follows the density formula for maxCount, so it is on the same scale as
    // the bars.
    const Histogram& h = histogramOf(p);
    histogramPlot(w, p, "Probability Density Distribution", "probability density",
                  static_cast<double>(h.maxCount) / runsOf(h) / h.bucketWidth, density_series{p});
}

trajectory_series make_trajectory_series(const std::vector<ObservedExpression>& expressions, size_t i, size_t j)
{
    const ObservedExpression& e = expressions.at(i);
    // The indices change places here: run j selects the saturation among the expression's runs,
    // and expression i selects the hue.
    const uint32_t color = paletteColor(e.trajectories.size(), expressions.size(), j, i);
    // Only run 0 carries the expression's text; the others get an empty title. The series points
    // into expressions, which must therefore outlive it.
    return {j == 0 ? e.text : std::string(), "l", "0x" + colorToHex(color), &e.trajectories.at(j)};
}

void write_simulation_series(json_writer& w, const std::vector<ObservedExpression>& expressions)
{
    // The series of make_trajectory_series, written without making one: an interrupted
    // simulation may answer millions of short runs, where the series' own texts cost as much
    // as their points.
    w.write_raw('[');
    // The flag spans both loops, because an expression without trajectories writes nothing and the
    // indices alone would not tell whether an element came before.
    bool first = true;
    for (size_t i = 0; i < expressions.size(); ++i) {
        const ObservedExpression& e = expressions[i];
        for (size_t j = 0; j < e.trajectories.size(); ++j) {
            if (!first)
                w.write_raw(',');
            first = false;
            // Room for the 0x prefix and the longest digit text, with no terminator; the view
            // built below carries the length. The palette's colours fit in six digits, as in
            // 0xff1e1e.
            char color[2 + colorHexChars];
            color[0] = '0';
            color[1] = 'x';
            const size_t digits = writeColorHex(color + 2, paletteColor(e.trajectories.size(), expressions.size(), j, i));
            const Trajectory& points = e.trajectories[j];
            w.begin_object();
            // Title, type and colour must follow the same rules as make_trajectory_series, or the
            // two ways of writing a simulation would differ.
            seriesFields(
                w, j == 0 ? std::string_view(e.text) : std::string_view(), "l", std::string_view(color, 2 + digits),
                points.size(), [&](size_t k) { return points[k].time; }, [&](size_t k) { return points[k].value; });
            w.end_object();
        }
    }
    w.write_raw(']');
}

void write_plot(json_writer& w, const simulations_plot& p)
{
    if (!p.simulation)
        throw Bug("simulations plot without a simulation");
    const std::vector<ObservedExpression>& expressions = p.simulation->expressions;
    // Returns before any field is written, so in write_plot_array such a plot becomes an empty
    // object. Only the first expression is tested; a later one without runs just adds no series.
    if (expressions.empty() || expressions.front().trajectories.empty())
        return;
    // The number in the title is the run count of the first expression: five runs give
    // "Simulations (5)".
    field(w, "title", "Simulations (" + std::to_string(expressions.front().trajectories.size()) + ")");
    field(w, "xlabel", p.xlabel);
    field(w, "ylabel", "value");
    w.write_field_key("data");
    write_simulation_series(w, expressions);
    field(w, "comments", "");
}

void write_plot(json_writer& w, const probability_comparison_plot& p)
{
    // Tested before the first field, since the series' own check would throw only after the title
    // and labels were written.
    if (p.data == nullptr)
        throw Bug("comparison plot without data");
    field(w, "title", "Probability Comparison");
    field(w, "xlabel", p.data->label);
    field(w, "ylabel", "comparison");
    w.write_field_key("data");
    w.write_raw('[');
    seriesObject(w, comparison_series{p.data, p.factor});
    w.write_raw(']');
    field(w, "comments",
          "Value 0.0 means less-than is true.\n"
          "Value 0.5 means probabilities are indistinguishable.\n"
          "Value 1.0 means greater-than is true.\n");
}

void write_plot(json_writer& w, const statistics_plot& plot)
{
    std::visit([&w](const auto& p) { write_plot(w, p); }, plot);
}

void write_plot_array(json_writer& w, const std::vector<statistics_plot>& plots)
{
    w.write_raw('[');
    for (size_t i = 0; i < plots.size(); ++i) {
        if (i != 0)
            w.write_raw(',');
        // The object is opened here because write_plot adds only the fields. An empty list of
        // plots skips the loop and gives an empty array.
        w.begin_object();
        write_plot(w, plots[i]);
        w.end_object();
    }
    w.write_raw(']');
}
