// The run generator core: construction, clock rates, time passing, the step
// preparation (nextDelay), delay sampling over enabling windows, the race,
// edge choice, transition collection and firing, and the checked transition
// of the concrete simulator.
//
// Allocation: every scratch vector (windows, candidates, groups, weights,
// receivers, the transition array) is a member that keeps its capacity, so a
// step of a run allocates nothing once the vectors have grown to the model's
// sizes (the constructor reserves them from the model's largest location).

#include "simulation/trace_generator.h"

#include "simulation/controllable_openings.h"
#include "simulation/tolerances.h"
#include "simulation/data_guard.h"

#include "base/double_limits.h"
#include "base/errors.h"
#include "base/hash_fold.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/clock_rates.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/state/evaluation_context.h"
#include "model/strategy_interface.h"
#include "simulation/errors.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using base::infinity;
constexpr double largest = std::numeric_limits<double>::max();
constexpr double notSet = std::numeric_limits<double>::quiet_NaN();

/** The channel of a synchronisation value v (v != 0), or null when v names no channel. */
const ChannelLibrary::Channel* channelOf(const System& system, int32_t v)
{
    const int64_t id = v < 0 ? -static_cast<int64_t>(v) : v;
    if (id < 1 || static_cast<size_t>(id) > system.channelCount())
        return nullptr;
    return &system.channelById(static_cast<int32_t>(id));
}

bool isUrgentSync(const System& system, int32_t v)
{
    if (v == 0)
        return false;
    const ChannelLibrary::Channel* channel = channelOf(system, v);
    return channel != nullptr && channel->urgent;
}

/** The edge can only receive: it has synchronisation values and all are negative. */
bool edgeOnlyReceives(const Edge& edge)
{
    if (edge.syncValues.empty())
        return false;
    for (const auto& interval : edge.syncValues)
        if (interval.hi >= 0)
            return false;
    return true;
}

/** The edge has synchronisation values and none is positive (it never sends). */
bool neverSends(const Edge& edge)
{
    if (edge.syncValues.empty())
        return false;
    for (const auto& interval : edge.syncValues)
        if (interval.hi > 0)
            return false;
    return true;
}

/** An urgent send of the controller's alone (no edge of the environment's takes part) is
 * enabled now out of the process's location (simulation::urgentSendEnabled). */
bool controllerSendsUrgently(const System& system, ConcreteState& state, const Process& owner, const Location& location)
{
    for (const auto& shared : owner.outgoing[static_cast<size_t>(location.localIndex)]) {
        const Edge& edge = *shared;
        if (edge.controllable && simulation::urgentSendEnabled(system, state, static_cast<size_t>(owner.index), edge) &&
            !simulation::environmentMove(system, state, edge))
            return true;
    }
    return false;
}

/** The two index sets share a member. */
bool sharesIndex(const IntervalSet& set, const std::vector<std::pair<int32_t, int32_t>>& ranges)
{
    auto a = set.begin();
    auto b = ranges.begin();
    while (a != set.end() && b != ranges.end()) {
        if (a->hi < b->first)
            ++a;
        else if (b->second < a->lo)
            ++b;
        else
            return true;
    }
    return false;
}

/** A branch weight: the double the weight expression leaves in the result register, else
 * its integer value. The register is cleared first, so an integer weight never reads the
 * double of an earlier one. */
double weightOf(const Edge& edge, EvaluationContext& context)
{
    if (!edge.probability)
        return 1.0;
    context.doubleResult = notSet;
    const int32_t value = edge.probability->evaluate(context);
    return std::isnan(context.doubleResult) ? static_cast<double>(value) : context.doubleResult;
}

/** "P.L" for the location's process. */
std::string placeOf(const System& system, const Location& location)
{
    const Process* process = system.processAt(location.processIndex);
    return (process != nullptr ? process->name : std::string()) + "." + location.name;
}

[[noreturn]] void violatedInvariant(const Location& location)
{
    throw ViolatedInvariantError(location.invariant->position, std::string(), -1);
}

/** The text of an edge's synchronisation; "tau" without one. */
std::string syncText(const Edge& edge)
{
    const bool tau = edge.syncSource.empty() ||
                     (edge.syncSource.getKind() == QOVA::kind_t::CONSTANT && edge.syncSource.getValue() == 0);
    return tau ? std::string("tau") : edge.syncSource.toString(true);
}

/** Keeps of the sorted, disjoint windows only what lies in [t, u]. */
void restrictWindows(DelayWindows& windows, double t, double u)
{
    // The first window that reaches beyond u is the last one that can stay.
    auto beyond = std::find_if(windows.begin(), windows.end(), [u](const DelayWindow& w) { return w.to > u; });
    if (beyond != windows.end()) {
        const bool meets = t < beyond->from ? beyond->from <= u : beyond->to >= t;
        windows.erase(meets ? beyond + 1 : beyond, windows.end());
    }
    // The last window that starts before t is the first one that can stay.
    size_t keep = 0;
    for (size_t k = 0; k < windows.size() && windows[k].from < t; ++k)
        keep = k;
    windows.erase(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(keep));
    auto clamp = [t, u](DelayWindow& w) {
        w.to = std::min(w.to, u);
        w.from = std::max(w.from, t);
        return w.empty();
    };
    if (!windows.empty() && clamp(windows.back()))
        windows.pop_back();
    if (!windows.empty() && clamp(windows.front()))
        windows.erase(windows.begin());
}

}  // namespace

// ---- windows --------------------------------------------------------------------

void mergeWindow(DelayWindows& windows, DelayWindow w)
{
    if (w.empty())
        return;
    // Stored windows that end more than one double before w starts stay as they are.
    auto first = std::find_if(windows.begin(), windows.end(), [&w](const DelayWindow& stored) {
        return std::nexttoward(stored.to, infinity) >= w.from;
    });
    auto last = first;
    const double reach = std::nexttoward(w.to, infinity);
    while (last != windows.end() && last->from <= reach) {
        w.from = std::min(w.from, last->from);
        w.to = std::max(w.to, last->to);
        ++last;
    }
    if (first == last) {
        windows.insert(first, w);
        return;
    }
    *first = w;
    windows.erase(first + 1, last);
}

// ---- construction and run state ---------------------------------------------------

TraceGenerator::TraceGenerator(System& system, const StatisticalParameters& params):
    system(&system), params(&params), lastStep(params.discretization), nextStep(params.discretization)
{
    const size_t n = system.processCount();
    size_t widest = 0;
    for (size_t i = 0; i < n; ++i) {
        const Process* process = system.processAt(i);
        for (const Location* location : process->locations)
            if (location != nullptr && !location->clockRates.empty())
                hasRateLocations = true;
        for (const auto& edges : process->outgoing)
            widest = std::max(widest, edges.size());
    }
    if (n > 0)
        slots.resize(n);
    rates.assign(system.clockCount(), 1.0);
    // The scratch vectors get their working sizes now, so that steps do not allocate.
    candidates.reserve(n);
    transitionScratch.reserve(n + 1);
    receiverScratch.reserve(n * std::max<size_t>(widest, 1));
    branchEdges.reserve(n * std::max<size_t>(widest, 1));
    windowScratch.reserve(widest + 1);
    groupScratch.reserve(widest);
    weightScratch.reserve(widest);
}

TraceGenerator::~TraceGenerator() = default;

ConcreteState& TraceGenerator::resetRunState(const ConcreteState& s0)
{
    assert(s0.getSystem() == system && "initial state of another System");
    if (!runState) {
        runState = std::make_unique<ConcreteState>(s0);
    } else if (runState.get() != &s0) {
        *runState = s0;
        // Assignment keeps values beyond the source's (clocks of processes spawned in an
        // earlier run); a fresh copy would hold 0 there.
        double* values = runState->clockValues();
        std::fill(values + s0.getValueCount(), values + runState->getValueCount(), 0.0);
    }
    runState->resize();
    runState->clearDynamicProcesses();
    return *runState;
}

void TraceGenerator::dropSamples() noexcept
{
    for (ProcessSlot& slot : slots)
        slot.hasSample = false;
}

void TraceGenerator::resetRun()
{
    slots.clear();
    rates.clear();
    candidates.clear();
    strategyEdgeWon = false;
    strategyMove = StrategyMove{};
    winner = -1;
    maxDelay = 0.0;
    zenoTime = 0.0;
    zenoCount = 0;
    stopRequested = false;
    hybrid = false;
}

// ---- rates, time passing and the step -------------------------------------------

void TraceGenerator::computeRates(ConcreteState& state, std::vector<double>& out)
{
    if (!hasRateLocations && system->dynamicProcesses.empty()) {
        out.assign(state.getValueCount(), 1.0);  // no location sets a rate: skip the look-up
        return;
    }
    readClockRates(state, out);
}

void TraceGenerator::coverRates(const ConcreteState& state)
{
    if (rates.size() < state.getValueCount())
        rates.resize(state.getValueCount(), 1.0);
}

void TraceGenerator::delay(ConcreteState& state, double d)
{
    double* values = state.clockValues();
    const size_t count = state.getValueCount();
    const bool snap = d > simulation::snap_to_integer;
    bool moved = false;  // a snap put some clock elsewhere than the delay took it
    for (size_t i = 1; i < count; ++i) {
        const double rate = i < rates.size() ? rates[i] : 1.0;
        if (rate == 0.0)
            continue;  // a stopped clock stays put (also for an infinite delay)
        double value = std::fma(d, rate, values[i]);
        if (snap) {
            const double nearest = std::nearbyint(value);
            if (std::fabs(value - nearest) <= simulation::snap_to_integer) {
                moved = moved || value != nearest;
                value = nearest;
            }
        }
        values[i] = value;
    }
    // A delay ends where one process is due (the race's winner, or a strategy's moment), in
    // the midst of the other processes' kept samples. A sample was drawn for the clocks before
    // the snap: counted on from the snapped clocks it may end past an invariant's end (x <= 1
    // met at x = 1 by the snap, and a kept 1.5e-9 more, beyond the checks' rounding tolerance)
    // or past the point where its edge was open, and show the run a moment that does not
    // exist. The samples are drawn again from the state the run has now, with or without a
    // strategy.
    const bool stale = moved;
    strategyMove.delay -= d;
    const size_t n = system->processCount();
    if (slots.size() < n)
        slots.resize(n);
    for (size_t i = 0; i < n; ++i) {
        slots[i].delay -= d;
        if (stale)
            slots[i].hasSample = false;
        if (!hybrid)
            continue;
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        ConcreteEvalContext context(&state);
        if (location->invariant->evaluate(context) == 0)
            violatedInvariant(*location);
    }
}

void TraceGenerator::markClocks(const ConcreteState& state)
{
    if (strategy == nullptr)
        return;
    madeClocks.assign(state.clockValues(), state.clockValues() + state.getValueCount());
}

void TraceGenerator::keepClocksTogether(ConcreteState& state)
{
    if (strategy == nullptr)
        return;
    double* values = state.clockValues();
    const size_t count = std::min(state.getValueCount(), madeClocks.size());
    coverRates(state);
    double ahead = 0;
    for (size_t i = 1; i < count; ++i) {
        const double moved = values[i] - madeClocks[i];
        if (moved > 0 && rates[i] > 0 && moved < ConcreteState::tolerance * std::fabs(values[i]))
            ahead = std::max(ahead, moved / rates[i]);
    }
    if (ahead > 0) {
        // The time to the bound passes only up to the invariants' end of the state as the run
        // made it: two clocks a rounding apart, each put onto the end of its invariant by a
        // check, never take each other past it (time does not exist there).
        std::swap_ranges(values, values + count, madeClocks.begin());
        const double end = invariantBound(state);
        std::swap_ranges(values, values + count, madeClocks.begin());
        ahead = std::min(ahead, end);
    }
    if (ahead > 0) {
        for (size_t i = 1; i < count; ++i)
            if (rates[i] != 0)
                values[i] = std::max(values[i], madeClocks[i] + ahead * rates[i]);
        for (ProcessSlot& slot : slots)
            slot.delay = std::max(slot.delay - ahead, 0.0);
        if (strategyMove.edge != nullptr)
            strategyMove.delay = std::max(strategyMove.delay - ahead, 0.0);
    }
    markClocks(state);
}

void TraceGenerator::clampRoundedDelays(double scale) noexcept
{
    for (ProcessSlot& slot : slots)
        if (slot.delay != 0.0 && simulation::sameMoment(slot.delay, 0.0, scale))
            slot.delay = 0.0;
    if (strategyMove.delay != 0.0 && simulation::sameMoment(strategyMove.delay, 0.0, scale))
        strategyMove.delay = 0.0;
}

TraceGenerator::Step TraceGenerator::nextDelay(ConcreteState& state)
{
    const size_t n = system->processCount();
    if (candidates.size() < n)
        candidates.resize(n, 0);
    if (slots.size() != n)
        slots.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        slots[i].committed = location != nullptr && location->committed;
    }
    hybrid = false;
    coverRates(state);
    bool zero = strategy != nullptr && strategyMove.edge != nullptr && strategyMove.delay == 0.0;
    maxDelay = zero ? 0.0 : infinity;
    // Under a strategy the run lands a delay on the invariants' end: it is read here, where
    // the sampling reads each resampled process's invariant anyway (see invariantBound).
    const bool wantInvariantEnd = strategy != nullptr;
    double invariantEnd = state.hasCommittedLocation() && wantInvariantEnd ? 0.0 : infinity;

    if (!state.hasCommittedLocation()) {
        if (hasRateLocations || !system->dynamicProcesses.empty()) {
            computeRates(state, rates);
            hybrid = needsIntegration(state);
            if (hybrid && !zero) {
                if (stages.empty())
                    stages.emplace_back();
                stages.front().assign(rates.begin(), rates.end());
                std::tie(lastStep, nextStep) = integrate(state, nextStep, nextStep);
            }
        }
        const size_t statics = system->processes.size();
        for (size_t i = 0; i < n; ++i) {
            ProcessSlot& slot = slots[i];
            if (hybrid)
                slot.hasSample = false;
            const Location* location = state.getLocation(i);
            if (slot.hasSample) {
                zero = slot.delay == 0.0;
                // A kept sample read no invariant in this step (samples are never kept in an
                // integrated step).
                if (wantInvariantEnd && i < statics && location != nullptr)
                    invariantEnd = std::min(invariantEnd, locationInvariantEnd(state, *location));
            } else if (location != nullptr) {
                // Kept until a transition invalidates it; sampleDelay clears the mark again
                // for a delay that only says "not before the others move".
                slots[i].hasSample = i < statics;
                zero = sampleDelay(state, i, zero) || zero;
                // In an integrated step only an urgent location bounds the delay (time stops).
                if (wantInvariantEnd && i < statics && (!hybrid || location->urgent))
                    invariantEnd = std::min(invariantEnd, sampledInvariantEnd);
            }
        }
    }

    winner = selectProcess(state, zero);
    if (winner < 0)
        return {true, hybrid ? std::min(maxDelay, lastStep) : maxDelay, invariantEnd};
    const double d = slots[static_cast<size_t>(winner)].delay;
    if (hybrid && d > lastStep)
        return {true, lastStep, invariantEnd};
    return {false, d, invariantEnd};
}

// ---- delay sampling ----------------------------------------------------------------

bool TraceGenerator::needsIntegration(ConcreteState& state)
{
    integratedRanges.clear();
    bool dynamicBounds = false;
    const size_t n = system->processCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        for (const auto& interval : location->clockDependentRates)
            integratedRanges.emplace_back(interval.lo, interval.hi);
        if (location->invariant && !location->invariant->hasStaticClockBounds())
            dynamicBounds = true;
    }
    // Union of the intervals: sort, then join those that overlap or touch.
    std::sort(integratedRanges.begin(), integratedRanges.end());
    size_t kept = 0;
    for (size_t k = 0; k < integratedRanges.size(); ++k) {
        if (kept > 0 &&
            static_cast<int64_t>(integratedRanges[k].first) <= static_cast<int64_t>(integratedRanges[kept - 1].second) + 1)
            integratedRanges[kept - 1].second = std::max(integratedRanges[kept - 1].second, integratedRanges[k].second);
        else
            integratedRanges[kept++] = integratedRanges[k];
    }
    integratedRanges.resize(kept);
    return !integratedRanges.empty() || dynamicBounds;
}

bool TraceGenerator::hasHybridDynamics(ConcreteState& state)
{
    if (needsIntegration(state))
        return true;
    const size_t n = system->processCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        const Process* process = system->processAt(i);
        for (const auto& edge : process->outgoing[static_cast<size_t>(location->localIndex)])
            if (!edge->clockGuard->hasStaticClockBounds() || sharesIndex(edge->guardClocks, integratedRanges))
                return true;
    }
    return false;
}

double TraceGenerator::locationInvariantEnd(ConcreteState& state, const Location& location)
{
    if (location.committed || location.urgent)
        return 0.0;
    DelayEvalContext context(&state, &rates);
    if (location.invariant->evaluate(context) == 0)
        violatedInvariant(location);
    return context.isBlocked() ? 0.0 : context.getUpper();
}

template <typename Counts>
double TraceGenerator::staticInvariantsEnd(ConcreteState& state, Counts counts)
{
    coverRates(state);
    double bound = infinity;
    const size_t statics = system->processes.size();
    for (size_t i = 0; i < statics; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        if (location->committed || location->urgent)
            return 0.0;
        // Read even where it does not count: a violated invariant is an error either way.
        const double end = locationInvariantEnd(state, *location);
        if (counts(*location))
            bound = std::min(bound, end);
    }
    return bound;
}

double TraceGenerator::invariantBound(ConcreteState& state)
{
    return staticInvariantsEnd(state, [this](const Location&) { return !hybrid; });
}

double TraceGenerator::shownInvariantBound(ConcreteState& state)
{
    const bool integrated = needsIntegration(state);
    return staticInvariantsEnd(state, [&](const Location& location) {
        return !integrated ||
               (location.invariant->hasStaticClockBounds() && !sharesIndex(location.invariantClocks, integratedRanges));
    });
}


DelayWindow TraceGenerator::enabledWindow(Edge& edge, DelayEvalContext& context, double bound)
{
    assert(edge.process != nullptr && static_cast<size_t>(edge.process->index) < slots.size());
    ProcessSlot& slot = slots[static_cast<size_t>(edge.process->index)];
    context.reset();
    windowSync = 0;
    ConcreteState* state = context.getConcreteState();
    assert(state != nullptr && "delay context without a state");
    if (!simulation::dataGuardHolds(edge, *state))
        return {};
    if (!edge.clockGuard->hasStaticClockBounds() || sharesIndex(edge.guardClocks, integratedRanges)) {
        // A general hybrid guard: only its state now is known.
        hybrid = true;
        if (!edge.evalClockGuard(context))
            return {};
        slot.canFire = true;
        windowSync = edge.sync->evaluate(context);
        if (bound > 0 && !isUrgentSync(*system, windowSync))
            throw CannotEvaluateExpression("A general hybrid guard is enabled without urgent synchronisation",
                                           edge.clockGuard->position, std::string(), -1);
        if (context.getLower() == 0.0) {
            slot.delay = 0.0;
            return {0.0, 0.0};
        }
        return {context.getLower(), context.getUpper()};
    }
    const bool holds = edge.evalClockGuard(context);
    windowSync = edge.sync->evaluate(context);
    if (holds && context.getLower() <= 0) {
        slot.canFire = true;
        if (isUrgentSync(*system, windowSync)) {
            slot.delay = 0.0;
            return {0.0, 0.0};
        }
        return {context.getLower(), context.getUpper()};
    }
    if (context.getLower() <= 0 || context.isBlocked())
        return {};
    slot.canFire = true;
    return {context.getLower(), context.getUpper()};
}

bool TraceGenerator::sampleDelay(ConcreteState& state, size_t process, bool zero)
{
    assert(process < slots.size() && "sampleDelay before the slots were sized");
    Location* location = state.getLocation(process);
    assert(location != nullptr && "sampleDelay of an inactive process");
    ProcessSlot& slot = slots[process];
    coverRates(state);
    DelayEvalContext context(&state, &rates);
    windowScratch.clear();

    // The invariant bounds the delay. Time cannot pass in an urgent or committed location, nor
    // while a send on an urgent channel is enabled: under a strategy also where that send is the
    // controller's alone and races with no edge of the environment's (the urgency is the move's;
    // the strategy takes it or holds the run at this moment).
    double bound = 0.0;
    bool unbounded = false;
    if (location->committed || location->urgent || (strategy != nullptr && controllerSendsUrgently(*system, state, *system->processAt(process), *location))) {
        maxDelay = 0.0;
        sampledInvariantEnd = 0.0;
    } else {
        if (location->invariant->evaluate(context) == 0)
            violatedInvariant(*location);
        bound = context.getUpper();
        unbounded = context.isUnbounded() && !context.isBlocked();
        maxDelay = std::min(maxDelay, bound);
        sampledInvariantEnd = context.isBlocked() ? 0.0 : bound;
    }

    // The windows of the outgoing edges; an urgent edge caps the delay at its opening.
    slot.canFire = false;
    double urgentStart = infinity;
    int32_t lastBranch = 0;
    const Process* owner = system->processAt(process);
    for (const auto& shared : owner->outgoing[static_cast<size_t>(location->localIndex)]) {
        Edge& edge = *shared;
        if (strategy != nullptr && !simulation::environmentMove(*system, state, edge))
            continue;  // the strategy's alone: no part of the race
        if (edge.branchGroup != 0 && edge.branchGroup == lastBranch)
            continue;  // later branches of one branch point share the first one's guard
        if (edgeOnlyReceives(edge)) {
            lastBranch = edge.branchGroup;
            continue;
        }
        const DelayWindow window = enabledWindow(edge, context, bound);
        lastBranch = edge.branchGroup;
        if (window.empty())
            continue;
        mergeWindow(windowScratch, window);
        if (isUrgentSync(*system, windowSync)) {
            if (window.from == 0.0) {
                slot.delay = 0.0;
                return true;
            }
            // The soonest urgent edge decides, never later than the invariant allows.
            urgentStart = std::min({urgentStart, bound, window.from});
        }
    }

    if (windowScratch.empty() || windowScratch.front().from >= largest) {
        // Nothing was drawn: the delay is the invariant's end, read off the clocks. It is not
        // kept: counted down step by step it drifts from the clocks by the rounding of each
        // step (a few ulps), so that it could run out a little before the clock meets the
        // bound, where a strategy measuring from the clocks still sees time to pass, or after
        // it. Read again from the clocks in each step it stays the moment itself.
        slot.delay = bound;
        slot.hasSample = false;
        return zero;
    }
    const double start = windowScratch.front().from;
    // A location an edge of which opens, with no bound on the stay and no rate, gives no
    // delay to draw: that is the model's fault whether or not another process happens to
    // move first in this step (the processes are sampled in order, so the check must not
    // depend on who came before).
    if (unbounded && start < urgentStart && !location->exitRate)
        throw MissingInvariantAndRate(location->position, placeOf(*system, *location));
    if (maxDelay < start) {
        // Another process moves before this one's first window opens, so nothing is drawn.
        // The bound put in its place is no sample: kept, it would outlive that move (a move
        // that leaves this process's timing alone keeps the samples) and the process would
        // wait for its bound, or for ever, past windows it never drew from.
        slot.delay = bound;
        slot.hasSample = false;
        return zero;
    }

    if (unbounded) {
        if (start >= urgentStart) {
            // The urgent edge opens later (an urgent edge open now answered above): the
            // delay is positive, so the race must not be told that no time passes.
            slot.delay = urgentStart;
            return zero;
        }
        if (!location->exitRate)
            throw MissingInvariantAndRate(location->position, placeOf(*system, *location));
        context.doubleResult = notSet;
        const int32_t value = location->exitRate->evaluate(context);
        const double rate = std::isnan(context.doubleResult) ? static_cast<double>(value) : context.doubleResult;
        if (rate < 0 || std::isnan(rate)) {
            char text[64];
            std::snprintf(text, sizeof text, "%f", rate);
            throw NegativeExponentialRate(location->exitRate->position,
                                          std::string("Rate ") + text + " in " + placeOf(*system, *location));
        }
        if (rate == 0.0) {
            slot.delay = urgentStart;
            return zero;
        }
        double t = start + random.exponential(rate);
        for (;;) {
            if (t >= urgentStart) {
                slot.delay = urgentStart;
                break;
            }
            restrictWindows(windowScratch, t, infinity);
            if (windowScratch.empty()) {
                slot.delay = infinity;
                break;
            }
            if (windowScratch.front().from == t) {
                slot.delay = t;
                break;
            }
            t = windowScratch.front().from + random.exponential(rate);
        }
        return zero;
    }

    if (bound == start) {
        slot.delay = start;
        return zero;
    }
    // Uniform over [from, bound], the upper end included.
    const double above = std::nextafter(bound, largest);
    double t = random.uniformReal(start, above);
    for (;;) {
        if (t >= urgentStart) {
            slot.delay = urgentStart;
            break;
        }
        if (t > bound) {
            slot.delay = bound;
            break;
        }
        restrictWindows(windowScratch, t, bound);
        if (windowScratch.empty()) {
            slot.delay = bound;
            break;
        }
        if (windowScratch.front().from == t) {
            slot.delay = t;
            break;
        }
        // A draw in a gap moves on to the next window.
        t = random.uniformReal(windowScratch.front().from, above);
    }
    return zero;
}

// ---- race, edge choice and transitions ----------------------------------------------

int64_t TraceGenerator::selectProcess(ConcreteState& state, bool zero)
{
    strategyEdgeWon = false;
    const size_t n = system->processCount();
    if (candidates.size() < n)
        candidates.resize(n, 0);
    if (slots.size() < n)
        slots.resize(n);
    double best = zero ? 0.0 : infinity;
    size_t count = 0;
    const bool committed = state.hasCommittedLocation();

    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        ProcessSlot& slot = slots[i];
        if (!committed) {
            if (slot.delay < best) {
                best = slot.delay;
                count = 0;
                if (slot.canFire)
                    candidates[count++] = i;
            } else if (slot.delay == best && slot.canFire) {
                candidates[count++] = i;
            }
            continue;
        }
        if (!slot.committed)
            continue;
        // Committed mode: the first enabled edge now makes the process a candidate. A question:
        // the clocks are only read (the winner's move, when made, puts a clock onto its bound).
        AskingEvalContext context(&state);
        for (const auto& edge : system->processAt(i)->outgoing[static_cast<size_t>(location->localIndex)]) {
            if ((strategy != nullptr && !simulation::environmentMove(*system, state, *edge)) || neverSends(*edge))
                continue;
            if (edge->evalGuard(context) && edge->evalClockGuard(context)) {
                slot.delay = 0.0;
                candidates[count++] = i;
                break;
            }
        }
    }

    candidateCount = count;
    auto uniformCandidate = [&]() {
        return static_cast<int64_t>(candidates[static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(count) - 1))]);
    };
    auto strategyWins = [&](double d) {
        strategyEdgeWon = true;
        const auto index = static_cast<size_t>(strategyMove.edge->process->index);
        if (slots.size() <= index)
            slots.resize(index + 1);
        slots[index].delay = d;
        return static_cast<int64_t>(index);
    };

    if (strategyMove.edge != nullptr) {
        const double pending = strategyMove.delay;
        const bool fromCommitted = strategyMove.edge->source->committed;
        if (best < pending && count > 0)
            return uniformCandidate();
        if (!(committed && !fromCommitted)) {
            if (pending < best || (pending == best && count == 0))
                return strategyWins(zero || fromCommitted ? 0.0 : pending);
            if (!committed && fromCommitted)
                return strategyWins(0.0);
            if (count == 0)
                return strategyWins(pending);
            if (random.uniformInt(int64_t{0}, int64_t(count)) == int64_t(count))
                return strategyWins(pending);
        }
    }

    if (count > 0)
        return uniformCandidate();
    if (committed) {
        // Time cannot pass in a committed location: the slots' delays were not drawn
        // for this state and must not let time pass.
        maxDelay = 0.0;
    } else {
        for (size_t i = 0; i < n; ++i)
            if (state.getLocation(i) != nullptr)
                maxDelay = std::min(maxDelay, slots[i].delay);
    }
    if (maxDelay == 0.0)
        throw TimeLockError(*system, state, -1);
    return -1;
}

StrategyMove TraceGenerator::strategyChoice(ConcreteState& state, double time)
{
    if (strategy == nullptr)
        return {};
    // A strategy reads the guards of the controller's edges on the run's state, and a clock
    // check that meets a non-strict bound within rounding puts the clock onto it: x a rounding
    // past 2 read by a guard x <= 2 would go back to 2 while the run's time stays where it is,
    // and a run asked again and again there would see x stand still as time goes on. Asking is
    // not moving: a clock the answer put back is given its value again (one put forward onto a
    // lower bound it was a rounding short of stays there, as a move taken there must).
    const double* values = state.clockValues();
    askedClocks.assign(values, values + state.getValueCount());
    auto [edge, delay] = strategy->nextMove(state, time);
    for (size_t i = 0; i < askedClocks.size() && i < state.getValueCount(); ++i)
        state.clockValues()[i] = std::max(state.clockValues()[i], askedClocks[i]);
    keepClocksTogether(state);
    if (edge == nullptr)
        return {};
    if (edge->branchGroup == 0)
        return {delay, edge};
    const auto index = static_cast<size_t>(edge->process->index);
    const Location* location = state.getLocation(index);
    if (location == nullptr)
        throw Bug("Strategy move of an inactive process");
    const auto& edges = system->processAt(index)->outgoing[static_cast<size_t>(location->localIndex)];
    ConcreteEvalContext context(&state);
    weightScratch.clear();
    double sum = 0.0;
    for (const auto& e : edges) {
        double w = 0.0;
        if (e->controllable && e->branchGroup == edge->branchGroup)
            w = std::max(weightOf(*e, context), 0.0);
        weightScratch.push_back(w);
        sum += w;
    }
    if (!(sum > 0.0))
        throw NonPositiveSumOfWeights(location->position);
    const double u = random.uniformReal(0.0, sum);
    double running = 0.0;
    for (size_t k = 0; k < edges.size(); ++k) {
        if (weightScratch[k] <= 0.0)
            continue;
        running += weightScratch[k];
        if (running >= u)
            return {delay, edges[k].get()};
    }
    // Rounding left u unreached: the last positive weight takes it.
    for (size_t k = edges.size(); k-- > 0;)
        if (weightScratch[k] > 0.0)
            return {delay, edges[k].get()};
    throw Bug("Branch draw without a positive weight");
}

double TraceGenerator::decisionHorizon(ConcreteState& state)
{
    if (strategy == nullptr || strategyMove.edge != nullptr || !strategy->decidesOnEnabledEdges())
        return infinity;
    computeRates(state, openingRates);
    return simulation::nextControllableOpening(*system, state, openingRates);
}

Edge* TraceGenerator::drawBranch(ConcreteState& state, const Location& location, EdgeGroup group)
{
    if (group.last - group.first == 1)
        return branchEdges[group.first];
    ConcreteEvalContext context(&state);
    weightScratch.clear();
    double sum = 0.0;
    for (uint32_t k = group.first; k < group.last; ++k) {
        const double w = std::max(weightOf(*branchEdges[k], context), 0.0);
        weightScratch.push_back(w);
        sum += w;
    }
    if (!(sum > 0.0))
        throw NonPositiveSumOfWeights(location.position);
    // Uniform on [0, sum], the upper end included.
    const double u = random.uniformReal(0.0, std::nexttoward(sum, infinity));
    double running = 0.0;
    for (uint32_t k = group.first; k < group.last; ++k) {
        const double w = weightScratch[k - group.first];
        if (w <= 0.0)
            continue;
        running += w;
        if (running >= u)
            return branchEdges[k];
    }
    return nullptr;
}

bool TraceGenerator::controllerCanMove(ConcreteState& state, const Edge* besides) const
{
    // A question, not a move: a non-strict bound met within the run's tolerance would put the
    // clock onto the bound (ConcreteState::check), as a move taken there must. Asked between a
    // strategy's decision and the wait it chose, that would carry the run's clocks forward
    // (x from 1 - 2e-11 to 1 under a guard x >= 1) and the wait, drawn from the clocks before,
    // past the end of the strategy's zones. The guards are only read.
    AskingEvalContext context(&state);
    const bool committed = state.hasCommittedLocation();
    const size_t n = system->processCount();
    bool can = false;
    for (size_t i = 0; i < n && !can; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr || (committed && !location->committed))
            continue;
        for (const auto& edge : system->processAt(i)->outgoing[static_cast<size_t>(location->localIndex)]) {
            if (edge.get() == besides || neverSends(*edge) || !simulation::controllerMove(*system, state, *edge))
                continue;
            if (edge->evalGuard(context) && edge->evalClockGuard(context) && edge->sync->evaluate(context) >= 0) {
                can = true;
                break;
            }
        }
    }
    return can;
}

namespace {

/** The edge can be judged as a move in place: no other process goes along (no synchronisation,
 * or a broadcast that nobody receives now) and no branch point (no draw). Whether its update
 * changes anything is judged on the state (TraceGenerator::movesInPlace). */
bool movesOnlyItsProcess(const System& system, ConcreteState& state, const Edge& edge)
{
    return edge.branchGroup == 0 && (edge.syncValues.empty() || simulation::sendsToNobody(system, state, edge));
}

/** The most location vectors strategyLoopsInPlace explores: a loop of the strategy's own moves
 * at one moment that visits more is not judged a loop (the run goes on and meets the Zeno
 * guard). */
constexpr size_t loop_state_limit = 64;

}  // namespace

bool TraceGenerator::strategyLoopsInPlace(ConcreteState& state, const Edge& edge)
{
    if (strategy == nullptr || strategy->decidesOnEnabledEdges() || !movesOnlyItsProcess(*system, state, edge) ||
        !movesInPlace(state, edge))
        return false;
    const double scale = simulation::momentScale(state.clockValues(), state.getValueCount());
    // Time can pass where the window it may pass in is not the same moment as now: a window
    // within rounding of 0 (a safety wait that came to delaySlack before an open end, a closed
    // end met by the sum of the delays) lets no time pass, as one of length 0 does.
    auto timeCanPass = [scale](double upper) { return upper > 0 && !simulation::sameMoment(upper, 0.0, scale); };
    // The process whose edge the strategy names moves now: the race recorded the strategy's
    // delay in its slot, so its own draw is not known there.
    const size_t mover = static_cast<size_t>(edge.process->index);
    // The states the strategy's moves allowed now lead to, as location vectors (n entries each,
    // the run's state first): clocks and variables stay as they are, since every move explored
    // only moves its process. The run goes round among them for ever when in each of them time
    // cannot pass, no environment edge moves and every move the strategy allows leads to one
    // of them. Judged in a copy of the run's state whose locations are set to each in turn.
    double lower = 0;
    double upper = 0;
    const size_t n = system->processCount();
    if (state.locations.size() < n)
        return false;
    loopLocations.assign(state.locations.begin(), state.locations.begin() + static_cast<std::ptrdiff_t>(n));
    loopMoved.assign(n, 0);
    if (loopState == nullptr)
        loopState = std::make_unique<ConcreteState>(state);
    else
        *loopState = state;
    ConcreteState& c = *loopState;
    const bool goalNow = strategy->repeatsGoal(state);
    for (size_t k = 0; (k + 1) * n <= loopLocations.size(); ++k) {
        for (size_t i = 0; i < n; ++i)
            c.setLocation(i, loopLocations[k * n + i]);
        // The clock rates belong to the run's locations: where locations set rates, only the run's
        // own state is judged.
        if (k > 0 && hasRateLocations)
            return false;
        // Time goes on only where the invariants let it and the strategy waits: a safety strategy
        // whose zones end here (waiting would enter what it avoids) holds time as firmly as an
        // invariant's end.
        if (!c.hasCommittedLocation() && !simulation::urgentSyncEnabled(*system, c) && timeCanPass(invariantBound(c)) &&
            strategy->delayBounds(c, nullptr, lower, upper) && lower <= 0 && timeCanPass(upper))
            return false;
        // Where the strategy's goal holds the run is let go of it: the model's race goes on.
        if (k > 0 && strategy->goalReached(c))
            return false;
        // A Büchi strategy's moves at one moment that go round through its goal are made up to
        // the goal: the run ends there, having met it, rather than where it stands.
        if (k > 0 && !goalNow && strategy->repeatsGoal(c))
            return false;
        // The strategy's moves are read from delayBounds: a strategy that does not name the move
        // it makes now among them tells nothing of where its moves lead.
        if (k == 0 && edge.source != edge.target &&
            (!strategy->delayBounds(c, const_cast<Edge*>(&edge), lower, upper) || lower > 0))
            return false;
        bool moves = k == 0;  // the strategy's move due now is one of its moves here
        // Questions only: the guards and invariants are read at the run's own clocks, whose
        // differences the strategy's zones hold exactly, and no check moves a clock of the copy.
        AskingEvalContext context(&c);
        for (size_t i = 0; i < n; ++i) {
            const Location* location = c.getLocation(i);
            if (location == nullptr)
                continue;
            for (const auto& shared : system->processAt(i)->outgoing[static_cast<size_t>(location->localIndex)]) {
                Edge& other = *shared;
                if (neverSends(other) || !other.evalGuard(context) || !other.evalClockGuard(context) ||
                    other.sync->evaluate(context) < 0)
                    continue;
                if (!simulation::controllerMove(*system, c, other)) {
                    // The environment can move only where its race allows a move now: time cannot
                    // pass here, so a process whose drawn delay is positive (an exit rate's draw,
                    // a window it has not reached) stays where it is. A process the strategy has
                    // moved on the way (or moves now) draws again there: from a window that begins now
                    // and a stay that time could lengthen, that draw is positive, and time does not
                    // pass; only where its own location lets no time pass is the draw 0.
                    const bool drawsAgain = loopMoved[i] != 0 || i == mover;
                    const bool due = i >= slots.size() || (drawsAgain ? !timeCanPass(locationInvariantEnd(c, *location))
                                                                      : slots[i].delay <= 0);
                    if (!due)
                        continue;
                    // An environment loop due now that changes nothing goes round with the
                    // strategy's own where the strategy holds the moment (it let the controller's
                    // enabled edges pass to come here) or loops in place itself: it is no way on
                    // either. Alone beside a controller that can do nothing, it is the model's.
                    if ((controllerHeld || edge.controllable) && other.target == other.source && movesOnlyItsProcess(*system, c, other) &&
                        movesInPlace(c, other)) {
                        moves = true;
                        continue;
                    }
                    return false;
                }
                if (!strategy->delayBounds(c, &other, lower, upper) || lower > 0)
                    continue;  // not a move of the strategy's now
                if (!movesOnlyItsProcess(*system, c, other) || !movesInPlace(c, other))
                    return false;  // a move that changes more than a location
                moves = true;
                if (other.target == other.source)
                    continue;  // a loop that changes nothing
                // The state the move leads to: this one with process i in the edge's target.
                loopMoved[i] = 1;
                bool known = false;
                for (size_t j = 0; !known && (j + 1) * n <= loopLocations.size(); ++j) {
                    known = loopLocations[j * n + i] == other.target;
                    for (size_t p = 0; known && p < n; ++p)
                        if (p != i && loopLocations[j * n + p] != loopLocations[k * n + p])
                            known = false;
                }
                if (known)
                    continue;
                if (loopLocations.size() >= loop_state_limit * n)
                    return false;
                for (size_t p = 0; p < n; ++p)
                    loopLocations.push_back(p == i ? other.target : loopLocations[k * n + p]);
                // The move's target must hold its invariant, as the strategy's moves do.
                c.setLocation(i, other.target);
                AskingEvalContext target(&c);
                const bool holds = other.target->invariant->evaluate(target) != 0;
                c.setLocation(i, loopLocations[k * n + i]);
                if (!holds)
                    return false;
            }
        }
        // A state with no move of the strategy's is where the loop would end, not go round: the
        // run goes there.
        if (!moves)
            return false;
    }
    return true;
}

bool TraceGenerator::heldMomentRevisited(const ConcreteState& state, size_t limit)
{
    // One hash of the whole state: the location pointers, the integers, the doubles and the
    // clock values, each part folded into the running seed.
    const auto part = [](const void* data, size_t bytes, uint64_t seed) {
        return XXH3_64bits_withSeed(base::hashableBytes(data, bytes), bytes, seed);
    };
    uint64_t h = part(state.locations.data(), state.locations.size() * sizeof(state.locations[0]), 0);
    h = part(state.intValues.data(), state.intValues.size() * sizeof(state.intValues[0]), h);
    h = part(state.doubleValues.data(), state.doubleValues.size() * sizeof(state.doubleValues[0]), h);
    h = part(state.clockValues(), state.getValueCount() * sizeof(double), h);
    const auto end = momentStates.begin() + static_cast<std::ptrdiff_t>(momentStateCount);
    if (std::find(momentStates.begin(), end, h) != end)
        return ++momentReturns >= limit;
    if (momentStateCount < moment_state_limit)
        momentStates[momentStateCount++] = h;
    return false;
}

bool TraceGenerator::movesInPlace(ConcreteState& state, const Edge& edge)
{
    if (!edge.update || edge.update->isConstant())  // an empty update is the constant 1
        return true;
    // The update is run on a copy: a move whose update leaves every variable and clock as it was
    // (x = 0 where x is 0) changes nothing but its process's location.
    if (inPlaceState == nullptr)
        inPlaceState = std::make_unique<ConcreteState>(state);
    else
        *inPlaceState = state;
    ConcreteState& copy = *inPlaceState;
    Edge* const alone[2] = {const_cast<Edge*>(&edge), nullptr};
    ConcreteEvalContext context(&copy);
    system->applyUpdates(context, Transition(alone));
    if (copy.intValues != state.intValues || copy.doubleValues != state.doubleValues ||
        copy.getValueCount() != state.getValueCount())
        return false;
    // A clock reset where it stands a rounding above 0 (the waits of a loop that converges leave
    // such residues) names the same moment: it changes nothing either.
    const double scale = simulation::momentScale(state.clockValues(), state.getValueCount());
    for (size_t i = 0; i < state.getValueCount(); ++i)
        if (!simulation::sameMoment(state.clockValues()[i], copy.clockValues()[i], scale))
            return false;
    return true;
}

void TraceGenerator::collectGroups(ConcreteState& state, size_t process, const Location& location)
{
    // Groups: an edge of its own, or the branches of one branch point (which share the
    // guard of the edge into the branch point: only the first one's clock guard counts).
    groupScratch.clear();
    branchEdges.clear();
    ConcreteEvalContext context(&state);
    int32_t lastStarted = 0;
    for (const auto& shared : system->processAt(process)->outgoing[static_cast<size_t>(location.localIndex)]) {
        Edge& edge = *shared;
        if (strategy != nullptr && !simulation::environmentMove(*system, state, edge))
            continue;
        if (!edge.evalGuard(context) || edge.sync->evaluate(context) < 0)
            continue;
        if (edge.branchGroup != 0 && edge.branchGroup == lastStarted) {
            if (!branchEdges.empty() && branchEdges.back()->branchGroup == edge.branchGroup) {
                branchEdges.push_back(&edge);
                ++groupScratch.back().last;
            }
            continue;
        }
        lastStarted = edge.branchGroup;
        if (edge.evalClockGuard(context)) {
            const auto at = static_cast<uint32_t>(branchEdges.size());
            branchEdges.push_back(&edge);
            groupScratch.push_back({at, at + 1});
        }
    }
}

Edge* TraceGenerator::drawGroup(ConcreteState& state, const Location& location)
{
    while (!groupScratch.empty()) {
        const auto g = static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(groupScratch.size()) - 1));
        if (Edge* chosen = drawBranch(state, location, groupScratch[g]))
            return chosen;
        groupScratch.erase(groupScratch.begin() + static_cast<std::ptrdiff_t>(g));
    }
    return nullptr;
}

Edge* TraceGenerator::dueEnvironmentMoveElsewhere(ConcreteState& state)
{
    // The other processes tied with the winner, from a drawn one on: each is due at this
    // moment as the winner is.
    const size_t count = std::min(candidateCount, candidates.size());
    if (count < 2)
        return nullptr;
    const auto first = static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(count) - 1));
    for (size_t k = 0; k < count; ++k) {
        const auto process = static_cast<size_t>(candidates[(first + k) % count]);
        if (static_cast<int64_t>(process) == winner)
            continue;
        const Location* location = state.getLocation(process);
        if (location == nullptr)
            continue;
        collectGroups(state, process, *location);
        // A loop that changes nothing is no way on: taken, it leaves the run where it stands,
        // with the same race to run again.
        std::erase_if(groupScratch, [&](const EdgeGroup& group) {
            const Edge& edge = *branchEdges[group.first];
            return group.last == group.first + 1 && edge.source == edge.target &&
                   movesOnlyItsProcess(*system, state, edge) && movesInPlace(state, edge);
        });
        if (Edge* chosen = drawGroup(state, *location)) {
            winner = static_cast<int64_t>(process);
            return chosen;
        }
    }
    return nullptr;
}

Edge* TraceGenerator::chooseEdge(ConcreteState& state)
{
    if (strategyEdgeWon)
        return strategyMove.edge;
    const bool pendingNow = strategyMove.edge != nullptr && strategyMove.delay == 0.0;
    if (winner < 0) {
        // Nobody won the race: only a strategy edge due now can be taken.
        if (pendingNow)
            return strategyMove.edge;
        throw TimeLockError(*system, state, -1);
    }
    const auto process = static_cast<size_t>(winner);
    const Location* location = state.getLocation(process);
    if (location == nullptr)
        throw TimeLockError(*system, state, static_cast<int32_t>(winner));

    collectGroups(state, process, *location);
    if (groupScratch.empty()) {
        if (pendingNow)
            return strategyMove.edge;
        // Under a strategy the winner may have won with nothing of the environment's to take
        // (its edges open later, or are the controller's, which run in no race). An edge of the
        // environment's due at this very moment in another process is made at this moment all
        // the same: the run stops here only where no such edge leads on.
        if (strategy != nullptr) {
            const int64_t raceWinner = winner;
            if (Edge* chosen = dueEnvironmentMoveElsewhere(state))
                return chosen;
            winner = raceWinner;
        }
        throw TimeLockError(*system, state, static_cast<int32_t>(winner));
    }
    if (Edge* chosen = drawGroup(state, *location))
        return chosen;
    throw TimeLockError(*system, state, static_cast<int32_t>(winner));
}

void TraceGenerator::enabledInputs(ConcreteEvalContext& context, size_t process, const Location& location, int32_t v,
                                   bool unique, const Edge* lead, simulation::MoveSide side)
{
    const auto& edges = system->processAt(process)->outgoing[static_cast<size_t>(location.localIndex)];
    bool found = false;
    size_t k = 0;
    while (k < edges.size()) {
        // An input is one edge, or the run of edges into one branch point (sharing its guard).
        size_t end = k + 1;
        if (edges[k]->branchGroup != 0)
            while (end < edges.size() && edges[end]->branchGroup == edges[k]->branchGroup)
                ++end;
        Edge& edge = *edges[k];
        // A handshake meets only the receivers of the side that makes the move (a broadcast
        // takes every one: its owner was read from all of them).
        const bool side_ok = unique || lead == nullptr || simulation::joinsMove(*lead, edge, side);
        if (side_ok && edge.sync->evaluate(context) == -v && edge.evalGuard(context) && edge.evalClockGuard(context)) {
            if (found && unique)
                throw NonDeterministicInputs(edge.syncSource.getPosition(), syncText(edge));
            found = true;
            const auto at = static_cast<uint32_t>(branchEdges.size());
            for (size_t b = k; b < end; ++b)
                branchEdges.push_back(edges[b].get());
            receiverScratch.push_back({process, EdgeGroup{at, static_cast<uint32_t>(branchEdges.size())}});
        }
        k = end;
    }
}

Edge* const* TraceGenerator::collectTransition(ConcreteState& state, Edge* lead, simulation::MoveSide side)
{
    transitionScratch.clear();
    transitionScratch.push_back(lead);
    ConcreteEvalContext context(&state);
    const int32_t v = lead->sync->evaluate(context);
    if (v > 0) {
        const ChannelLibrary::Channel* channel = channelOf(*system, v);
        if (channel == nullptr)
            throw Bug("Synchronisation on a channel the System does not have");
        const auto sender = static_cast<size_t>(lead->process->index);
        const size_t n = system->processCount();
        receiverScratch.clear();
        branchEdges.clear();
        for (size_t i = 0; i < n; ++i) {
            const Location* location = state.getLocation(i);
            if (i == sender || location == nullptr || !location->syncValues.contains(-v))
                continue;
            // Broadcast: every process that listens takes its one enabled input.
            // Binary: the inputs of all processes compete for the one output.
            enabledInputs(context, i, *location, v, channel->broadcast, lead, side);
        }
        if (channel->broadcast) {
            for (const auto& [process, group] : receiverScratch)
                if (Edge* edge = drawBranch(state, *state.getLocation(process), group))
                    transitionScratch.push_back(edge);
        } else if (!receiverScratch.empty()) {
            const auto pick =
                static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(receiverScratch.size()) - 1));
            const auto& [process, group] = receiverScratch[pick];
            if (Edge* edge = drawBranch(state, *state.getLocation(process), group))
                transitionScratch.push_back(edge);
        }
    }
    transitionScratch.push_back(nullptr);
    return transitionScratch.data();
}

void TraceGenerator::fire(ConcreteState& state, EvaluationContext& context, Edge* const* transition)
{
    size_t n = system->processCount();
    if (slots.size() < n)
        slots.resize(n);
    bool resample = false;
    for (Edge* const* e = transition; *e != nullptr; ++e) {
        Edge& edge = **e;
        resample = resample || edge.writesShared;
        const auto index = static_cast<size_t>(edge.process->index);
        ProcessSlot& slot = slots[index];
        slot.hasSample = false;
        state.setLocation(index, edge.target);
        slot.committed = edge.target->committed;
    }
    system->applyUpdates(context, Transition(transition));
    // The updates may have spawned processes.
    n = system->processCount();
    if (slots.size() < n)
        slots.resize(n);
    for (size_t i = 0; i < n; ++i) {
        ProcessSlot& slot = slots[i];
        const Location* location = state.getLocation(i);
        if (location == nullptr) {
            if (resample)
                slot.hasSample = false;
            continue;
        }
        if (location->localTiming && slot.hasSample)
            continue;  // nothing the transition did can change this process's timing
        ConcreteEvalContext check(&state);
        if (location->invariant->evaluate(check) == 0)
            violatedInvariant(*location);
        if (resample && !location->localTiming)
            slot.hasSample = false;
    }
}

void TraceGenerator::checkGuards(ConcreteState& state, Transition transition)
{
    if (!transition || transition.isEmpty())
        return;
    ConcreteEvalContext context(&state);
    for (Edge* edge : transition) {
        const Location* current = state.getLocation(static_cast<size_t>(edge->process->index));
        if (current != edge->source)
            throw std::logic_error("Tried to move from location not in state for process " + edge->process->name +
                                   ". Current location: " + (current != nullptr ? current->name : std::string()) +
                                   ", Edge origin location: " + edge->source->name);
        if (!edge->evalClockGuard(context))
            throw CannotEvaluateExpression("Clock guard not satisfied", edge->clockGuard->position, std::string(), -1);
        if (!edge->evalGuard(context))
            throw CannotEvaluateExpression("Integer guard not satisfied", edge->guard->position, std::string(), -1);
    }
}

void TraceGenerator::takeTransition(ConcreteState& state, Transition transition)
{
    if (!transition || transition.isEmpty())
        return;
    checkGuards(state, transition);
    for (Edge* edge : transition)
        state.setLocation(static_cast<size_t>(edge->process->index), edge->target);
    ConcreteEvalContext context(&state);
    system->applyUpdates(context, transition);
    int32_t failing = -1;
    if (!system->checkInvariants(context, &failing)) {
        const Location* location = failing >= 0 ? state.getLocation(static_cast<size_t>(failing)) : nullptr;
        throw CannotEvaluateExpression("Invariant not satisfied",
                                       location != nullptr ? location->invariant->position : QOVA::position_t::unknown(),
                                       std::string(), -1);
    }
}
