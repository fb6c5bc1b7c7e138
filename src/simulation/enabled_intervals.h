#pragma once
// What the concrete simulator shows for a concrete state: every transition that
// can be taken (one edge alone, a sender with one receiver, or a broadcast
// sender with a set of receivers) with the windows of delay in which it can be
// taken, the values of the gantt rows, and the largest delay the state allows.

#include "model/state/transition.h"

#include <cstdint>
#include <string>
#include <vector>

class ChannelLibrary;
class ConcreteState;
class Edge;
class TraceGenerator;

/** A closed interval of delays measured from the state; finish may be +infinity. */
struct TimeWindow
{
    double start = 0;
    double finish = 0;
    friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

struct EnabledTransition
{
    Transition transition;            ///< interned, null-terminated
    std::vector<TimeWindow> windows;  ///< sorted by start, disjoint, never empty
};

struct GanttValue
{
    int32_t id = 0;
    int32_t value = 0;
    friend bool operator==(const GanttValue&, const GanttValue&) = default;
};

struct EnabledIntervals
{
    const ConcreteState* state = nullptr;      ///< the state described; not owned
    std::vector<EnabledTransition> transitions;
    std::vector<GanttValue> gantt;
    double maxDelay = 0;                       ///< may be +infinity
};

/** The enabled transitions of the state with their windows up to the horizon (+infinity for
 * all), as the generator (with its strategy, if any) allows them. The state is not changed. */
EnabledIntervals computeEnabledIntervals(const ChannelLibrary& channels, TraceGenerator& generator,
                                         const ConcreteState& state, double horizon);

/** (row id, value) for every gantt mapping whose condition holds in the state. */
std::vector<GanttValue> evaluateGantt(const ConcreteState& state);

/** "tau" for an edge without synchronisation, else the synchronisation as model text. */
std::string syncLabel(const Edge& edge);
