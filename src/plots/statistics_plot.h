#pragma once
// Plot records of a statistical result and the series they are drawn with.
//
// A result carries its plots as a list of statistics_plot, made once after the
// check and written once. The seven histogram plots of one result share one copy
// of the job's histogram (held through shared pointers, so later changes to the
// job do not reach them), with the levels alpha and epsilon of the session's
// options. A simulations plot shares the job's SimulationJob; a comparison plot
// points into the job's ComparisonData, so the result is written while its job
// lives.
//
// Series exist only while a plot is written: the plot writer builds the short
// list its kind needs, writes it and drops it.

#include "simulation/simulation_job.h"
#include "plots/comparison_data.h"
#include "stats/histogram.h"

#include <memory>
#include <string>
#include <variant>

/** What every histogram plot and histogram series holds. */
struct histogram_view
{
    std::shared_ptr<const Histogram> histogram;
    double alpha = 0;    ///< --alpha when the result was built
    double epsilon = 0;  ///< --epsilon when the result was built
};

// ---- plots ---------------------------------------------------------------------------

struct frequency_histogram_plot : histogram_view {};        ///< "Frequency Histogram"
struct cumulative_probability_plot : histogram_view {};     ///< "Cumulative Probability Distribution"
struct cumulative_probability_ci_plot : histogram_view {};  ///< "Cumulative Probability Confidence Intervals"
struct probability_plot : histogram_view {};                ///< "Probability Distribution"
struct probability_ci_plot : histogram_view {};             ///< "Probability Confidence Intervals"
struct probability_density_ci_plot : histogram_view {};     ///< "Probability Density Confidence Intervals"
struct probability_density_plot : histogram_view {};        ///< "Probability Density Distribution"

/** "Simulations (N)": the trajectories of every observed expression. */
struct simulations_plot
{
    std::shared_ptr<const SimulationJob> simulation;
    std::string xlabel;  ///< "steps", "time" or the text of the clock bounding the runs
};

/** "Probability Comparison": the comparison curve scaled by factor. */
struct probability_comparison_plot
{
    const ComparisonData* data = nullptr;
    double factor = 1.0;
    /** Keeps data alive when the plot owns it (a plot made from a job outlives the job). */
    std::shared_ptr<const ComparisonData> owner;
};

using statistics_plot =
    std::variant<frequency_histogram_plot, cumulative_probability_plot, cumulative_probability_ci_plot,
                 probability_plot, probability_ci_plot, probability_density_ci_plot, probability_density_plot,
                 simulations_plot, probability_comparison_plot>;

// ---- series --------------------------------------------------------------------------

struct density_series : histogram_view {};
struct density_upper_series : histogram_view {};
struct density_lower_series : histogram_view {};
struct probability_series : histogram_view {};
struct probability_upper_series : histogram_view {};
struct probability_lower_series : histogram_view {};
struct cumulative_series : histogram_view {};
struct cumulative_upper_series : histogram_view {};
struct cumulative_lower_series : histogram_view {};
struct count_series : histogram_view {};

struct comparison_series
{
    const ComparisonData* data = nullptr;
    double factor = 1.0;
};

/** A vertical mark at x from y0 to y1 (two points). */
struct average_series
{
    double x = 0;
    double y0 = 0;
    double y1 = 0;
};

using plot_series =
    std::variant<density_series, density_upper_series, density_lower_series, probability_series,
                 probability_upper_series, probability_lower_series, cumulative_series, cumulative_upper_series,
                 cumulative_lower_series, count_series, comparison_series, average_series>;

/** The series of run j of observed expression i of a simulation. */
struct trajectory_series
{
    std::string title;
    std::string type;
    std::string color;
    const Trajectory* points = nullptr;
};
