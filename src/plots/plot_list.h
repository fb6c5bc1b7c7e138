#pragma once
// The plot list of a finished statistical check, in the order a result carries
// its plots: the trajectories of a simulation; the distribution plots of the
// sampled values (all sharing one copy of the histogram); the comparison curve.

#include "plots/statistics_plot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/**
 * checkerKind: the query's checker kind (11 and 12 simulations, 7 and 8 probability
 * estimates). simulation and simulationLabel: the job's simulation record and the x label
 * of its runs ("steps", "time" or the text of the bounding clock), read for simulations
 * only; a simulation that filters runs and accepted none gets no plot. The distribution
 * plots come when the histogram has a bucket of positive width: none at all, and then no
 * comparison plot either, for kind 7; the confidence-band plots only for kind 8. The
 * comparison plot points into comparison, which must outlive the list; it comes when the
 * comparison has values.
 */
std::vector<statistics_plot> make_statistics_plots(int32_t checkerKind,
                                                   const std::shared_ptr<const SimulationJob>& simulation,
                                                   const std::string& simulationLabel, const Histogram& histogram,
                                                   const ComparisonData& comparison, double alpha, double epsilon);
