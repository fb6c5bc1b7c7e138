// Trajectories: filling a (time, value) point list while a run goes on,
// keeping it small.
//
// Only the last three points (R, Q, P, P the last) are looked at. A new point
// that repeats P is dropped. One that is collinear with Q and P, or that lies
// with P within the resolution of Q in time, is merged: it moves P when it lies
// beyond P on the same side of Q, is dropped when it lies between Q and P, and,
// on the other side of Q, replaces the last two points when R, Q, P and it all
// lie within the resolution in time. Everything else is a corner and is
// appended, after the last merged-away point when there was one (so that the
// point where the curve turned is not lost).
#include "simulation/trajectory.h"

#include "model/errors.h"
#include "simulation/simulation_job.h"
#include "simulation/tolerances.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

void appendUnlessLast(Trajectory& trajectory, double time, double value)
{
    if (trajectory.empty() || trajectory.back().time != time || trajectory.back().value != value)
        trajectory.push_back({time, value});
}

}  // namespace

bool appendTrajectoryPoint(Trajectory& trajectory, const PendingPoint& pending, const std::string& name,
                           QOVA::position_t position, double time, double value, double resolution)
{
    using simulation::trajectory_epsilon;
    if (!(std::fabs(value) <= std::numeric_limits<double>::max()))
        throw CannotEvaluateExpression("Overflow on observed variable: " + name, position, std::string(), -1);

    const size_t n = trajectory.size();
    if (n >= 1) {
        const TrajectoryPoint& p = trajectory[n - 1];
        if (std::fabs(time - p.time) < trajectory_epsilon && std::fabs(value - p.value) < trajectory_epsilon)
            return false;
    }
    if (n >= 2) {
        TrajectoryPoint& p = trajectory[n - 1];
        TrajectoryPoint& q = trajectory[n - 2];
        const double dt1 = p.time - q.time;
        const double dv1 = p.value - q.value;
        const double dt2 = time - q.time;
        const double dv2 = value - q.value;
        const double cross = dt1 * dv2 - dv1 * dt2;
        const bool collinear = -trajectory_epsilon <= cross && cross <= trajectory_epsilon;
        const bool close = std::fabs(dt1) <= resolution && std::fabs(dt2) <= resolution;
        if (collinear || close) {
            const double dot = dv1 * dv2 + dt1 * dt2;
            if (dot >= 0) {
                if (dt2 * dt2 + dv2 * dv2 <= dt1 * dt1 + dv1 * dv1)
                    return false;
                p = {time, value};
                return true;
            }
            if (n >= 3) {
                const TrajectoryPoint& r = trajectory[n - 3];
                const double span = std::max({std::fabs(p.time - r.time), std::fabs(time - r.time),
                                              std::fabs(q.time - r.time)});
                if (span <= resolution) {
                    q = p;
                    p = {time, value};
                    return true;
                }
            }
        }
    }
    if (!pending.stored)
        appendUnlessLast(trajectory, pending.time, pending.value);
    appendUnlessLast(trajectory, time, value);
    return true;
}

bool hasNaNValue(const Trajectory& trajectory)
{
    return std::any_of(trajectory.begin(), trajectory.end(),
                       [](const TrajectoryPoint& point) { return std::isnan(point.value); });
}

void dropNaNTrajectories(SimulationJob& job)
{
    for (ObservedExpression& observed : job.expressions)
        std::erase_if(observed.trajectories, [](const Trajectory& t) { return hasNaNValue(t); });
    std::erase_if(job.expressions, [](const ObservedExpression& observed) { return observed.trajectories.empty(); });
}
