// The value horizon of a concrete state: the clocks and variables of a copy
// of the state as time passes without transitions, recorded as trajectories
// (clocks through the merging filler, so that long straight stretches of an
// integrated curve keep few points).
#include "simulation/horizon.h"

#include "base/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "simulation/clock_lookup.h"
#include "simulation/trace_generator.h"

#include <cmath>
#include <stdexcept>

namespace {

/** Points the series of `to` at its own trajectories, at the places the series of `from`
 * point at in `from`. */
void rebindSeries(HorizonResult& to, const HorizonResult& from)
{
    // Tells by address which vector a series pointer came from: it gives null when p lies outside
    // source, otherwise the element of target at the same index. A p at from.clocks[2] has offset
    // 2 and becomes &to.clocks[2]. The caller must have copied source into target first, since the
    // index is not checked against target.
    auto rebind = [](const Trajectory* p, const std::vector<Trajectory>& source,
                     const std::vector<Trajectory>& target) -> const Trajectory* {
        if (p == nullptr || source.empty() || p < source.data() || p >= source.data() + source.size())
            return nullptr;
        return &target[static_cast<size_t>(p - source.data())];
    };
    // The series were copied along with the rest, so their pointers still lead into from. The four
    // vectors are tried in turn, and a pointer found in none of them ends up null.
    for (HorizonSeries& series : to.series) {
        const Trajectory* p = series.points;
        const Trajectory* mapped = rebind(p, from.clocks, to.clocks);
        if (mapped == nullptr)
            mapped = rebind(p, from.integers, to.integers);
        if (mapped == nullptr)
            mapped = rebind(p, from.doubles, to.doubles);
        if (mapped == nullptr)
            mapped = rebind(p, from.metas, to.metas);
        series.points = mapped;
    }
}

// The state's own clock for elapsed time, used as the time coordinate of each recorded point.
double timeOf(const ConcreteState& state)
{
    return state.clockValues()[static_cast<size_t>(state.getSystem()->timeClock)];
}

/** The points the trajectories hold. */
size_t pointCount(const std::vector<Trajectory>& trajectories)
{
    size_t n = 0;
    for (const Trajectory& t : trajectories)
        n += t.size();
    return n;
}

/** Appends (t, value) unless the trajectory's last point is exactly that. */
void appendChange(Trajectory& trajectory, double t, double value)
{
    // Both comparisons are exact. A value that stays the same is stored again at a later time, so
    // a constant gets a point at each end, while a second recording at the same time (horizon 0)
    // adds nothing.
    if (trajectory.empty() || trajectory.back().time != t || trajectory.back().value != value)
        trajectory.push_back({t, value});
}

}  // namespace

// Copying member by member would leave the series pointing into other, and dangling once other is
// destroyed.
HorizonResult::HorizonResult(const HorizonResult& other):
    pending(other.pending), clocks(other.clocks), integers(other.integers), doubles(other.doubles),
    metas(other.metas), series(other.series)
{
    rebindSeries(*this, other);
}

// Moving a vector keeps its elements where they are: the series stay valid.
HorizonResult::HorizonResult(HorizonResult&& other) noexcept = default;

HorizonResult& HorizonResult::operator=(const HorizonResult& other)
{
    // Rebinding comes last because assigning the vectors may move their elements to new storage.
    if (this != &other) {
        pending = other.pending;
        clocks = other.clocks;
        integers = other.integers;
        doubles = other.doubles;
        metas = other.metas;
        series = other.series;
        rebindSeries(*this, other);
    }
    return *this;
}

// The vectors hand over their storage here too, so the series point at trajectories this result
// now owns.
HorizonResult& HorizonResult::operator=(HorizonResult&& other) noexcept = default;

HorizonResult concreteHorizon(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                              const StatisticalParameters& params, const ConcreteState& state, double horizon,
                              const simulation::SimulatorWatch& watch)
{
    // This test comes first because a NaN would pass the comparison below, and it gives negative
    // infinity the message for infinite horizons.
    if (std::isnan(horizon) || std::isinf(horizon))
        throw std::logic_error("Invalid horizon: Cannot be infinite or NaN");
    // A negative horizon would move the clocks backwards.
    if (horizon < 0)
        throw std::logic_error("Invalid horizon: Cannot be negative");
    // Time passes in this copy only, so the caller's state stays as it was even when the watch or
    // a step throws.
    ConcreteState copy(state);
    TraceGenerator generator(system, params);
    generator.strategy = strategy;

    HorizonResult result;
    // Every vector gets one slot per variable of the system, whatever its kind. Slots that no
    // clock or variable uses stay empty and get no series.
    const size_t entries = system.variableCount();
    result.pending.assign(entries, PendingPoint{true, 0, -1});
    result.clocks.resize(entries);
    result.integers.resize(entries);
    result.doubles.resize(entries);
    result.metas.resize(entries);

    recordDiscreteValues(result, copy);
    recordClockValues(result, copy, 0);
    // Without integration each clock runs in a straight line, so one delay and a sample at each
    // end describe it. A clock at 1 with rate 2 is at 11 after a horizon of 5.
    if (!generator.hasHybridDynamics(copy)) {
        generator.delayBy(copy, horizon);
        recordClockValues(result, copy, horizon);
    } else {
        // The target is a point on the state's time clock, not a duration. Each step is given the
        // time that is left, and with horizon 0 the loop does not run at all.
        const double target = horizon + timeOf(copy);
        for (double now = timeOf(copy); now < target;) {
            const double step = generator.recordIntegrationStep(copy, target - now);
            recordClockValues(result, copy, step);
            const double later = timeOf(copy);
            // Written as a negation so that a NaN time is caught too. Without this check a step
            // too small to change the time would repeat forever.
            if (!(later > now))
                throw Bug("Integrated time does not advance");
            now = later;
            if (watch)
                watch(now, pointCount(result.clocks));
        }
    }
    // Variables do not change while time passes, so this second point closes a level line from the
    // first.
    recordDiscreteValues(result, copy);
    if (watch)
        watch(timeOf(copy), pointCount(result.clocks) + pointCount(result.integers) + pointCount(result.doubles) +
                                pointCount(result.metas));

    // Each series keeps the address of a trajectory inside result, so the trajectory vectors must
    // not be resized from here on. Returning result elides the copy or moves it, and both keep the
    // addresses good.
    auto add = [&result](const std::string& title, const Trajectory& points) {
        result.series.push_back(HorizonSeries{title, "pl", "red", &points});
    };
    for (size_t i = 0; i < copy.getValueCount(); ++i) {
        const ClockVariable* clock = simulation::clockWithIndex(system, i);
        add(clock != nullptr ? clock->getName() : std::string(), result.clocks.at(i));
    }
    // The slot number runs on from the static variables into the dynamic ones: with two static
    // integers, the first dynamic one has slot 2. recordDiscreteValues fills the slots in this
    // same order, so the two must change together.
    size_t k = 0;
    for (const auto* list : {&system.intVariables, &system.dynamicIntVariables})
        for (const Variable* v : *list)
            add(v->getName(), result.integers.at(k++));
    k = 0;
    for (const auto* list : {&system.doubleVariables, &system.dynamicDoubleVariables})
        for (const Variable* v : *list)
            add(v->getName(), result.doubles.at(k++));
    k = 0;
    for (const Variable* v : system.metaVariables)
        add(v->getName(), result.metas.at(k++));
    return result;
}

void recordClockValues(HorizonResult& result, const ConcreteState& state, double resolution)
{
    const double t = timeOf(state);
    const double* values = state.clockValues();
    for (size_t i = 0; i < state.getValueCount(); ++i) {
        PendingPoint& pending = result.pending.at(i);
        const double v = values[i];
        // The name only matters to the overflow error: it says which clock ran away.
        const ClockVariable* clock = std::isfinite(v) || state.getSystem() == nullptr
                                         ? nullptr
                                         : simulation::clockWithIndex(*state.getSystem(), i);
        // The previous sample goes in with the new one, and the result says whether the new one
        // was stored.
        const bool stored =
            appendTrajectoryPoint(result.clocks.at(i), pending, clock != nullptr ? clock->getName() : std::string(),
                                  QOVA::position_t::unknown(), t, v, resolution);
        // The sample is remembered whether stored or not, as the next call for this clock needs
        // it. Recordings must therefore follow each other in time order on the same result.
        pending = PendingPoint{stored, t, v};
    }
}

void recordDiscreteValues(HorizonResult& result, const ConcreteState& state)
{
    const double t = timeOf(state);
    // Reading through a context changes nothing; the context only wants a mutable pointer.
    ConcreteEvalContext context(const_cast<ConcreteState*>(&state));
    const System& system = *state.getSystem();
    // Each kind has its own vector, so the slot number starts again at 0 for each of them, as it
    // does where the series are titled.
    size_t k = 0;
    for (const auto* list : {&system.intVariables, &system.dynamicIntVariables})
        for (const Variable* v : *list)
            appendChange(result.integers.at(k++), t, static_cast<double>(v->getValue(context)));
    k = 0;
    for (const auto* list : {&system.doubleVariables, &system.dynamicDoubleVariables})
        for (const Variable* v : *list)
            appendChange(result.doubles.at(k++), t, v->getDoubleValue(context));
    k = 0;
    for (const Variable* v : system.metaVariables)
        appendChange(result.metas.at(k++), t, static_cast<double>(v->getValue(context)));
}
