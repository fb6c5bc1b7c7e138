#include "simulation/controllable_openings.h"

#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/state/evaluation_context.h"
#include "simulation/data_guard.h"

#include <algorithm>
#include <limits>

namespace {

/** The edge only receives: it has synchronisation values and all are negative. */
bool onlyReceives(const Edge& edge)
{
    if (edge.syncValues.empty())
        return false;
    for (const auto& interval : edge.syncValues)
        if (interval.hi >= 0)
            return false;
    return true;
}

/** Calls visit(i, edge) for every outgoing edge of the current location of every process i of
 * the state, in process and edge order, until visit answers true (then true). */
template <typename Visit>
bool anyCurrentEdge(const System& system, const ConcreteState& state, Visit visit)
{
    const size_t n = std::min(system.processCount(), state.locations.size());
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        const Process* process = system.processAt(i);
        if (location == nullptr || process == nullptr)
            continue;
        const auto index = static_cast<size_t>(location->localIndex);
        if (index >= process->outgoing.size())
            continue;
        for (const auto& shared : process->outgoing[index])
            if (visit(i, *shared))
                return true;
    }
    return false;
}

/** The least delay after which an edge of a current location of the given side (controllable
 * or not) that sends or is unsynchronised can be taken, its clocks at `rates`. Controllable:
 * only edges that open later count (a positive delay), and edges whose clock guard has no
 * static clock bounds are left out. Environment: an edge that can be taken now counts with 0,
 * and so does one whose clock guard has no static clock bounds (nothing tells when it opens). */
double soonestOpening(const System& system, ConcreteState& state, const std::vector<double>& rates, bool controllable)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double soonest = infinity;
    anyCurrentEdge(system, state, [&](size_t, const Edge& edge) {
        if (onlyReceives(edge))
            return false;
        const simulation::MoveOwners owners = simulation::moveOwners(system, state, edge);
        if (!(controllable ? owners.controller : owners.environment))
            return false;
        const bool bounded = edge.clockGuard && edge.clockGuard->hasStaticClockBounds();
        if (controllable && !bounded)
            return false;
        if (!simulation::dataGuardHolds(edge, state))
            return false;
        if (!bounded) {
            soonest = 0;
            return !edge.clockGuard;  // nothing but its data guard: it can be taken now
        }
        DelayEvalContext context(&state, &rates);
        context.reset();
        edge.evalClockGuard(context);
        // Enabled now (lower 0), never again (blocked), or opening later.
        const double lower = context.getLower();
        if (context.isBlocked() || !(lower <= context.getUpper()))
            return false;
        if (lower > 0 || !controllable)
            soonest = std::min(soonest, lower);
        return false;
    });
    return soonest;
}

}  // namespace

double simulation::nextControllableOpening(const System& system, ConcreteState& state,
                                           const std::vector<double>& rates)
{
    if (state.hasCommittedLocation() || state.hasUrgentLocation())
        return std::numeric_limits<double>::infinity();
    return soonestOpening(system, state, rates, true);
}

double simulation::nextEnvironmentOpening(const System& system, ConcreteState& state,
                                          const std::vector<double>& rates)
{
    if (state.hasCommittedLocation() || state.hasUrgentLocation())
        return 0;
    return soonestOpening(system, state, rates, false);
}

namespace {

/** The receivers that could take part in the move an edge leads, by side: an edge of another
 * process's current location that receives the edge's channel and whose data guard holds; now:
 * its clock guard holds too. */
struct Receivers
{
    bool sends = false;      ///< the edge sends on a channel of the System
    bool broadcast = false;  ///< ... a broadcast one
    bool controllerNow = false;
    bool environmentNow = false;
    bool controllerPresent = false;
    bool environmentPresent = false;
};

/** The receivers of the edge's send in the state. The clocks are left as they were. */
Receivers receiversOf(const System& system, ConcreteState& state, const Edge& edge)
{
    Receivers r;
    if (edge.syncValues.empty() || onlyReceives(edge))
        return r;
    // A question: the receivers' clock guards are read, no clock is moved.
    AskingEvalContext context(&state);
    const int32_t v = edge.sync->evaluate(context);
    if (v <= 0 || static_cast<size_t>(v) > system.channelCount())
        return r;
    r.sends = true;
    r.broadcast = system.channelById(v).broadcast;
    const size_t n = std::min(system.processCount(), state.locations.size());
    const auto sender = static_cast<size_t>(edge.process->index);
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        const Process* process = system.processAt(i);
        if (i == sender || location == nullptr || process == nullptr || !location->syncValues.contains(-v))
            continue;
        for (const auto& shared : process->outgoing[static_cast<size_t>(location->localIndex)]) {
            const Edge& receiver = *shared;
            if (receiver.sync->evaluate(context) != -v || !simulation::dataGuardHolds(receiver, state))
                continue;
            (receiver.controllable ? r.controllerPresent : r.environmentPresent) = true;
            if (receiver.evalClockGuard(context))
                (receiver.controllable ? r.controllerNow : r.environmentNow) = true;
        }
    }
    return r;
}

}  // namespace

simulation::MoveOwners simulation::moveOwners(const System& system, ConcreteState& state, const Edge& edge)
{
    const MoveOwners alone{edge.controllable, !edge.controllable};
    if (edge.syncValues.empty())
        return alone;
    const Receivers r = receiversOf(system, state, edge);
    if (!r.sends)
        return alone;
    if (r.broadcast) {
        // Every receiver enabled now takes part: one of the environment's makes the move its own.
        return r.environmentNow ? MoveOwners{false, true} : alone;
    }
    // A handshake is a move of the sender and one receiver: each receiver it may meet makes a
    // move of its own, the controller's only when both edges are controllable. The receivers
    // enabled now decide; where none is, those that may open later.
    if (!edge.controllable)
        return alone;
    const bool now = r.controllerNow || r.environmentNow;
    const bool controller = now ? r.controllerNow : r.controllerPresent;
    const bool environment = now ? r.environmentNow : r.environmentPresent;
    if (!controller && !environment)
        return alone;  // no partner at all: the send leads no move, and stays the sender's
    return {controller, environment};
}

bool simulation::joinsMove(const Edge& lead, const Edge& receiver, MoveSide side)
{
    // Which side makes the move matters for a controllable sender: the controller's move meets
    // only controllable receivers, the environment's move (a handshake) only the environment's.
    // A broadcast takes every receiver enabled, whoever makes it.
    if (side == MoveSide::any || !lead.controllable)
        return true;
    return side == MoveSide::controller ? receiver.controllable : !receiver.controllable;
}

bool simulation::sendsToNobody(const System& system, ConcreteState& state, const Edge& edge)
{
    const Receivers r = receiversOf(system, state, edge);
    return r.broadcast && !r.controllerNow && !r.environmentNow;
}

bool simulation::controllerMove(const System& system, ConcreteState& state, const Edge& edge)
{
    return moveOwners(system, state, edge).controller;
}

bool simulation::environmentMove(const System& system, ConcreteState& state, const Edge& edge)
{
    return moveOwners(system, state, edge).environment;
}

bool simulation::urgentSendEnabled(const System& system, ConcreteState& state, size_t process, const Edge& edge)
{
    if (!system.hasUrgentChannels() || edge.syncValues.empty() || onlyReceives(edge) || !dataGuardHolds(edge, state))
        return false;
    ConcreteEvalContext context(&state);
    const int32_t v = edge.sync->evaluate(context);
    if (v <= 0 || static_cast<size_t>(v) > system.channelCount() || !system.channelById(v).urgent)
        return false;
    // A broadcast goes with or without receivers; a handshake needs a partner (urgent
    // synchronisations carry no clock guards: the data guards decide).
    if (system.channelById(v).broadcast)
        return true;
    return anyCurrentEdge(system, state, [&](size_t j, const Edge& receiver) {
        const Location* other = state.getLocation(j);
        return j != process && other->syncValues.contains(-v) && dataGuardHolds(receiver, state) &&
               receiver.sync->evaluate(context) == -v;
    });
}

bool simulation::urgentSyncEnabled(const System& system, ConcreteState& state)
{
    if (!system.hasUrgentChannels())
        return false;
    return anyCurrentEdge(system, state,
                          [&](size_t i, const Edge& edge) { return urgentSendEnabled(system, state, i, edge); });
}
