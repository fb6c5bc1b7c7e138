#pragma once
// Trajectories: the (time, value) point lists of observed expressions, kept
// small while they are filled (repeats dropped, collinear and close points
// merged, corners kept).

#include "qova/document/position.h"

#include <string>
#include <vector>

struct TrajectoryPoint
{
    double time = 0;
    double value = 0;
    friend bool operator==(const TrajectoryPoint&, const TrajectoryPoint&) = default;
};

using Trajectory = std::vector<TrajectoryPoint>;

/** The last point offered to one trajectory and whether it was stored. A fresh one has
 * stored true: nothing is pending before the first offer. */
struct PendingPoint
{
    bool stored = true;
    double time = 0;
    double value = 0;
};

/** Offers (time, value) to the trajectory; true when stored (appended or written over the
 * last point), false when merged away. The caller stores {result, time, value} into its
 * pending point after every call. An infinite or NaN value throws
 * CannotEvaluateExpression "Overflow on observed variable: " + name at the position. */
bool appendTrajectoryPoint(Trajectory& trajectory, const PendingPoint& pending, const std::string& name,
                           QOVA::position_t position, double time, double value, double resolution);

/** Some point's value is NaN (times are not looked at). */
bool hasNaNValue(const Trajectory& trajectory);

struct SimulationJob;

/** Removes from every observed expression of the job the trajectories holding a NaN value,
 * then the observed expressions left without any trajectory; the order of what stays is
 * kept. */
void dropNaNTrajectories(SimulationJob& job);
