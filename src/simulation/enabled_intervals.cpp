// Placeholder definitions until the enabled intervals land.
#include "simulation/enabled_intervals.h"

#include "base/errors.h"

EnabledIntervals computeEnabledIntervals(const ChannelLibrary&, TraceGenerator&, const ConcreteState&, double)
{
    throw Bug("Enabled intervals not built");
}
std::vector<GanttValue> evaluateGantt(const ConcreteState&) { throw Bug("Enabled intervals not built"); }
std::string syncLabel(const Edge&) { throw Bug("Enabled intervals not built"); }
