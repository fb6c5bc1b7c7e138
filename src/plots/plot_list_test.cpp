/*
 * Checks which plots are made, in which order, and who owns their data. The first test runs a
 * table of checker kinds and inputs and compares only variant positions; the second opens
 * individual plots to compare pointers, levels and labels.
 */
#include "plots/plot_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/** The alternative indices of a plot list. */
std::vector<size_t> kinds(const std::vector<statistics_plot>& plots)
{
    // index() is the position in the statistics_plot variant, so reordering its alternatives
    // changes the expected numbers below.
    std::vector<size_t> out;
    for (const statistics_plot& p : plots)
        out.push_back(p.index());
    return out;
}

// Alternative indices: 0 frequency, 1 cumulative, 2 cumulative band, 3 probability,
// 4 probability band, 5 density band, 6 density, 7 simulations, 8 comparison.
TEST(PlotList, OrderPerCheckerKind)
{
    Histogram built;
    built.build(true, 0, {1, 2, 3}, 4, "x", 0);
    const Histogram empty;
    ComparisonData curve;
    curve.values = {0.5};
    // Set by hand next to values, because the plot list decides on count and does not look at the
    // size of values.
    curve.count = 1;
    const ComparisonData noCurve;
    auto sim = std::make_shared<SimulationJob>();
    // accepted keeps its default, which the case without plots relies on; filteredSome differs
    // from it only in that field.
    auto filteredNone = std::make_shared<SimulationJob>();
    filteredNone->filtered = true;
    auto filteredSome = std::make_shared<SimulationJob>();
    filteredSome->filtered = true;
    filteredSome->accepted = 2;
    struct Case
    {
        const char* name;
        int32_t kind;
        std::shared_ptr<const SimulationJob> simulation;
        // References, so the histograms and curves above must outlive the table.
        const Histogram& histogram;
        const ComparisonData& comparison;
        std::vector<size_t> expected;
    } cases[] = {
        {"estimate <>", 8, nullptr, built, noCurve, {6, 5, 3, 4, 1, 2, 0}},
        {"expected value", 10, nullptr, built, noCurve, {6, 3, 1, 2, 0}},
        {"MITL", 13, nullptr, built, noCurve, {6, 3, 1, 2, 0}},
        {"estimate [] stops at the histogram", 7, nullptr, built, curve, {}},
        {"estimate [] without histogram", 7, nullptr, empty, curve, {8}},
        {"no histogram", 6, nullptr, empty, noCurve, {}},
        {"comparison", 9, nullptr, empty, curve, {8}},
        {"simulation", 11, sim, empty, noCurve, {7}},
        {"filtered simulation that accepted none", 12, filteredNone, empty, noCurve, {}},
        {"filtered simulation", 12, filteredSome, empty, noCurve, {7}},
        {"simulation record of another kind is ignored", 10, sim, empty, noCurve, {}},
        {"everything", 11, sim, built, curve, {7, 6, 3, 1, 2, 0, 8}},
    };
    for (const Case& c : cases) {
        // Adds the row name to a failure message, since the loop reports the same source line for
        // each row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kinds(make_statistics_plots(c.kind, c.simulation, "time", c.histogram, c.comparison, 0.05, 0.01)),
                  c.expected);
    }
}

TEST(PlotList, HistogramPlotsShareOneCopyAndKeepTheLevels)
{
    Histogram job;
    job.build(true, 0, {1, 2, 3}, 4, "x", 0);
    ComparisonData curve;
    curve.values = {1};
    curve.count = 1;
    const auto plots = make_statistics_plots(8, nullptr, "", job, curve, 0.1, 0.02);
    // Seven histogram plots for kind 8 plus the comparison. ASSERT stops here on a wrong size,
    // before plots[7] is read.
    ASSERT_EQ(plots.size(), 8u);
    const auto& first = std::get<probability_density_plot>(plots[0]);
    EXPECT_NE(first.histogram.get(), &job);
    EXPECT_EQ(first.alpha, 0.1);
    EXPECT_EQ(first.epsilon, 0.02);
    // Compares the pointers held by the first and the last histogram plot, so equal contents in
    // two copies would fail.
    EXPECT_EQ(std::get<frequency_histogram_plot>(plots[6]).histogram, first.histogram);
    // Later changes to the job's histogram do not reach the plots.
    job.build(true, 0, {7, 8}, 2, "changed", 0);
    EXPECT_EQ(first.histogram->label, "x");
    // The comparison plot holds a copy of the job's curve, with the factor 1: the reply is
    // written after the job is gone.
    const auto& comparison = std::get<probability_comparison_plot>(plots[7]);
    ASSERT_NE(comparison.data, nullptr);
    EXPECT_NE(comparison.data, &curve);
    // The raw pointer must lead into the object that owner keeps alive.
    EXPECT_EQ(comparison.data, comparison.owner.get());
    EXPECT_EQ(comparison.data->values, curve.values);
    EXPECT_EQ(comparison.data->count, curve.count);
    EXPECT_EQ(comparison.factor, 1.0);

    auto sim = std::make_shared<SimulationJob>();
    // The empty histogram and comparison are temporaries that die with this statement; the list
    // holds nothing from them.
    const auto simulated = make_statistics_plots(11, sim, "steps", Histogram{}, ComparisonData{}, 0.05, 0.01);
    ASSERT_EQ(simulated.size(), 1u);
    // Pointer equality: the simulation record is shared, not copied.
    EXPECT_EQ(std::get<simulations_plot>(simulated[0]).simulation, sim);
    EXPECT_EQ(std::get<simulations_plot>(simulated[0]).xlabel, "steps");
}
}  // namespace
