/*
 * Appends plots in three independent blocks, so the list may end up empty: a simulation, a
 * histogram or a comparison each adds its plots only when its data passes a test. The one
 * exception is an early return inside the histogram block, which also skips the comparison.
 */
#include "plots/plot_list.h"

namespace
{
constexpr int32_t probabilityBoxKind = 7;        // Pr[..]([] f)
constexpr int32_t probabilityDiamondKind = 8;    // Pr[..](<> f)
constexpr int32_t simulateKind = 11;             // simulate[..]{..}
constexpr int32_t simulatePredicateKind = 12;    // simulate[..]{..} : predicate
}  // namespace

std::vector<statistics_plot> make_statistics_plots(int32_t checkerKind,
                                                   const std::shared_ptr<const SimulationJob>& simulation,
                                                   const std::string& simulationLabel, const Histogram& histogram,
                                                   const ComparisonData& comparison, double alpha, double epsilon)
{
    std::vector<statistics_plot> plots;
    // The null test must stay ahead of the reads through simulation. An unfiltered job passes even
    // with accepted at 0.
    if ((checkerKind == simulateKind || checkerKind == simulatePredicateKind) && simulation &&
        !(simulation->filtered && simulation->accepted == 0))
        plots.emplace_back(simulations_plot{simulation, simulationLabel});
    if (histogram.bucketCount >= 1 && histogram.bucketWidth > 0) {
        if (checkerKind == probabilityBoxKind)
            return plots;
        // Copying view into a plot copies the shared pointer, not the histogram.
        const histogram_view view{std::make_shared<const Histogram>(histogram), alpha, epsilon};
        const bool bands = checkerKind == probabilityDiamondKind;
        plots.emplace_back(probability_density_plot{view});
        if (bands)
            plots.emplace_back(probability_density_ci_plot{view});
        plots.emplace_back(probability_plot{view});
        if (bands)
            plots.emplace_back(probability_ci_plot{view});
        plots.emplace_back(cumulative_probability_plot{view});
        // Not tied to bands: kind 8 gets seven histogram plots, kind 10 five.
        plots.emplace_back(cumulative_probability_ci_plot{view});
        plots.emplace_back(frequency_histogram_plot{view});
    }
    if (comparison.count != 0) {
        // The plot is written after the job that holds the curve is gone: it keeps a copy.
        auto copy = std::make_shared<const ComparisonData>(comparison);
        // data and owner name the same object, so the pointer stays valid as long as the plot
        // exists.
        plots.emplace_back(probability_comparison_plot{copy.get(), 1.0, copy});
    }
    return plots;
}
