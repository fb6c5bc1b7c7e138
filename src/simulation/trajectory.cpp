// Placeholder definitions until trajectories land.
#include "simulation/trajectory.h"

#include "base/errors.h"

bool appendTrajectoryPoint(Trajectory&, const PendingPoint&, const std::string&, QOVA::position_t, double, double,
                           double)
{
    throw Bug("Trajectories not built");
}
bool hasNaNValue(const Trajectory&) { throw Bug("Trajectories not built"); }
