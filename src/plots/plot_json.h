#pragma once
// JSON form of plot records and series.
//
// A plot object is {"title","xlabel","ylabel","data":[series...],"comments"}; a
// series object is {"title","type","color","points":[{"x","y"}...]}. The caller
// of write_plot has written "{" and set the writer's first-field flag, and writes
// "}" afterwards; write_plot_series follows the same contract.
//
// Inside plots, strings escape double quotes, backslashes and every control
// character (\n, \t, \r, \b, \f, else \u00XX), so that a reply stays one line of
// valid JSON; a NaN number is written as null, infinities as Infinity and
// -Infinity, other doubles as the writer writes them.

#include "base/json_writer.h"
#include "plots/statistics_plot.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

void write_plot(json_writer& w, const frequency_histogram_plot& plot);
void write_plot(json_writer& w, const cumulative_probability_plot& plot);
void write_plot(json_writer& w, const cumulative_probability_ci_plot& plot);
void write_plot(json_writer& w, const probability_plot& plot);
void write_plot(json_writer& w, const probability_ci_plot& plot);
void write_plot(json_writer& w, const probability_density_ci_plot& plot);
void write_plot(json_writer& w, const probability_density_plot& plot);
/** Writes no field at all (the object stays {}) when nothing was observed or the first
 * observed expression has no run. */
void write_plot(json_writer& w, const simulations_plot& plot);
void write_plot(json_writer& w, const probability_comparison_plot& plot);
/** The alternative held; a valueless variant throws std::bad_variant_access. */
void write_plot(json_writer& w, const statistics_plot& plot);

/** The plots as a JSON array of objects, in their order. */
void write_plot_array(json_writer& w, const std::vector<statistics_plot>& plots);

void write_plot_series(json_writer& w, const density_series& series);
void write_plot_series(json_writer& w, const density_upper_series& series);
void write_plot_series(json_writer& w, const density_lower_series& series);
void write_plot_series(json_writer& w, const probability_series& series);
void write_plot_series(json_writer& w, const probability_upper_series& series);
void write_plot_series(json_writer& w, const probability_lower_series& series);
void write_plot_series(json_writer& w, const cumulative_series& series);
void write_plot_series(json_writer& w, const cumulative_upper_series& series);
void write_plot_series(json_writer& w, const cumulative_lower_series& series);
void write_plot_series(json_writer& w, const count_series& series);
void write_plot_series(json_writer& w, const comparison_series& series);
void write_plot_series(json_writer& w, const average_series& series);
void write_plot_series(json_writer& w, const plot_series& series);
void write_plot_series(json_writer& w, const trajectory_series& series);

/** The type text of a bar series: "b(" width as printf's "%f" writes it ")". */
std::string bar_series_type(double width);

/** Run j of observed expression i: titled with the expression's text for run 0 (empty
 * for the others), type "l", coloured by hue i and saturation level j. */
trajectory_series make_trajectory_series(const std::vector<ObservedExpression>& expressions, size_t i, size_t j);

/** The "data" array of a simulations plot: every run of every expression, expression by
 * expression. */
void write_simulation_series(json_writer& w, const std::vector<ObservedExpression>& expressions);

/** A string as plots write it (see above). */
void write_plot_string(json_writer& w, std::string_view text);
/** A number as plots write it (see above). */
void write_plot_number(json_writer& w, double value);
