// Concrete states: clock values as doubles with the tolerance rule, the
// initial concrete state of a System, urgency tests and run statistics.

#include "model/state/concrete_state.h"

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/network/system_clock_accessor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ostream>

ConcreteState::ConcreteState(System* system): DiscreteState(system)
{
    clockCount = system->clocks.size() + system->hybridClocks.size();
    dynamicClockCount = system->dynamicClocks.size();
    valueCount = clockCount + dynamicClockCount;
    values = new double[valueCount]();
    // The array and its counts must be in place first: resize compares valueCount with the
    // System's clock count and copies out of values when it has to grow.
    resize();
}

// The array is owned, so the copy allocates its own. Entries beyond the source's count start at 0.
ConcreteState::ConcreteState(const ConcreteState& other): ContinuousState(other), DiscreteState(other)
{
    clockCount = system->clocks.size() + system->hybridClocks.size();
    // The System may have lost dynamic clocks since the source was made; the
    // array must still hold every value of the source.
    valueCount = std::max(clockCount + system->dynamicClocks.size(), other.valueCount);
    // Whatever exceeds the normal and hybrid clocks is booked as dynamic. With 2 such clocks, no
    // dynamic clocks left in the System and a source of 3 values, valueCount is 3 and this count
    // becomes 1.
    dynamicClockCount = valueCount - clockCount;
    values = new double[valueCount]();
    std::copy(other.values, other.values + other.valueCount, values);
}

// Reuses the present array when it is large enough. Entries past the source's count then keep
// their old values, and valueCount does not shrink.
ConcreteState& ConcreteState::operator=(const ConcreteState& other)
{
    if (this == &other)
        return *this;
    DiscreteState::operator=(other);
    if (valueCount < other.valueCount) {
        // Allocated before the old array is freed, so values still points at live memory if new
        // throws.
        double* grown = new double[other.valueCount]();
        delete[] values;
        values = grown;
        // Needs the old valueCount, so it has to come before the next assignment.
        dynamicClockCount += other.valueCount - valueCount;
        valueCount = other.valueCount;
    }
    std::copy(other.values, other.values + other.valueCount, values);
    return *this;
}

ConcreteState::~ConcreteState() { delete[] values; }

// ---- clock checks ---------------------------------------------------------------

bool ConcreteState::check(int32_t i, int32_t j, bool strict, double bound) noexcept
{
    if (!holds(i, j, strict, bound))
        return false;
    // After holds has agreed, a difference above a non-strict bound can only be a miss within the
    // tolerance. The bounded clock is i, or j when i is the reference clock. For x <= 5 at
    // 5.000000001, the miss of about 1e-9 is below 5e-9 and x becomes 5 + 0. For x >= 3, written 0
    // - x <= -3, at 2.9999999999, x becomes 0 - (-3) = 3.
    if (!strict && values[i] - values[j] > bound) {
        // Met within the tolerance: the clock goes onto the bound.
        if (i != 0)
            values[i] = bound + values[j];
        else
            values[j] = values[0] - bound;
    }
    return true;
}

bool ConcreteState::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    // The constraints are a conjunction checked in order. The first failure ends the loop, and
    // clocks already moved by earlier constraints stay moved. An empty list holds.
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        if (!check(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound),
                   static_cast<double>(dbm::boundValue(c.bound))))
            return false;
    }
    return true;
}

bool ConcreteState::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound)
{
    return check(i, j, strict, bound);
}

// Despite its name this may move a clock, because it goes through check like tighten does. Use
// AskingEvalContext when the state must stay as it is.
bool ConcreteState::satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound)
{
    return check(i, j, dbm::isStrict(bound), static_cast<double>(dbm::boundValue(bound)));
}

bool ConcreteState::satisfiesDouble(int32_t i, int32_t j, bool strict, double bound)
{
    return check(i, j, strict, bound);
}

void ConcreteState::setClock(int32_t clock, int32_t value)
{
    // A negative index becomes a huge size_t in the cast, so this one comparison covers both ends
    // of the range.
    assert(static_cast<size_t>(clock) < valueCount);
    values[clock] = value;
}

void ConcreteState::copyClock(int32_t i, int32_t j)
{
    assert(static_cast<size_t>(i) < valueCount && static_cast<size_t>(j) < valueCount);
    values[i] = values[j];
}

void ConcreteState::setClockDouble(int32_t clock, const QOVA::position_t*, double value)
{
    assert(static_cast<size_t>(clock) < valueCount);
    values[clock] = value;
}

double ConcreteState::getClock(int32_t clock, const QOVA::position_t*)
{
    assert(static_cast<size_t>(clock) < valueCount);
    return values[clock];
}

// ---- printing -------------------------------------------------------------------

std::ostream& ConcreteState::print(std::ostream& out) const
{
    DiscreteState::print(out);
    // The variable list ends without a blank; keep the clocks apart from it.
    bool separate = false;
    // rfind with position 0 looks only at the start of the name, so this tests for a leading '#'.
    // One variable without it is enough to ask for the blank.
    for (const Variable* v : system->stateVariables)
        separate = separate || v->getName().rfind('#', 0) != 0;
    const SystemClockAccessor names(*system, this);
    out.precision(30);
    for (size_t k = 0; k < valueCount; ++k) {
        // The first clock gets a blank only after variables; later clocks are always set apart by
        // one.
        if (k > 0 || separate)
            out << ' ';
        out << names.getClockName(static_cast<uint32_t>(k)) << '=' << values[k];
    }
    out << '\n';
    return out;
}

// ---- sizes and the initial state ------------------------------------------------

void ConcreteState::resize()
{
    // New location slots are null, which marks their processes as inactive. Static processes come
    // first, dynamic ones after them.
    locations.resize(system->processes.size() + system->dynamicProcesses.size(), nullptr);
    doubleValues.resize(system->doubleCount + system->dynamicDoubleCount, 0.0);
    intValues.resize(system->stateVariables.size() + system->dynamicIntCount, 0);
    metaValues.resize(system->metaCount, 0);
    const size_t r = system->clockCount();
    // The clock array only grows. All added entries count as dynamic and start at 0: with 1 value
    // and a System of 2 clocks, added is 1, dynamicClockCount rises by 1 and valueCount becomes 2.
    // The old values must be copied before their array is freed.
    if (valueCount < r) {
        const size_t added = r - valueCount;
        double* grown = new double[clockCount + dynamicClockCount + added]();
        std::copy(values, values + valueCount, grown);
        delete[] values;
        values = grown;
        dynamicClockCount += added;
        valueCount = clockCount + dynamicClockCount;
    }
}

// Builds the state in steps that rely on each other: variables and clocks get their declared
// initial values, static processes their initial locations, then the System's initialiser runs
// over that state. The invariants are checked last, so they judge the values the initialiser
// leaves behind.
std::unique_ptr<ConcreteState> ConcreteState::makeInitial(System& system)
{
    auto state = std::make_unique<ConcreteState>(&system);
    ConcreteEvalContext context(state.get());
    for (Variable* v : system.stateVariables)
        v->setValue(context, v->getInitial(), nullptr);
    for (Variable* v : system.doubleVariables)
        v->setDoubleValue(context, v->getFPInitial(), nullptr);
    for (ClockVariable* clock : system.clocks)
        context.setClockDouble(clock->getClockIndex(), &clock->position, clock->getFPInitial());
    for (ClockVariable* clock : system.hybridClocks)
        context.setClockDouble(clock->getClockIndex(), &clock->position, clock->getFPInitial());
    // Only static processes are placed; process->index is the slot in the state's locations.
    for (const auto& process : system.processes)
        state->setLocation(static_cast<size_t>(process->index), process->initialLocation);
    system.evaluateInitialiser(context);
    // Filled in by checkInvariants and then used as a location slot, so a false result has to come
    // with a valid process index.
    int32_t failing = -1;
    if (!system.checkInvariants(context, &failing)) {
        const Location* location = state->getLocation(static_cast<size_t>(failing));
        throw InitialStateUndefinedException(location->invariant->position, location->invariantSource.toString(true));
    }
    // Takes up any growth of the System since the state was constructed. Clearing follows, so that
    // dynamic slots, including the new ones, are inactive in the returned state.
    state->resize();
    state->clearDynamicProcesses();
    return state;
}

// ---- urgency --------------------------------------------------------------------

namespace {
// A null mask marks every process. Otherwise the mask is indexed by process position and must have
// an entry for each location slot, as its length is not checked.
bool marked(const char* mask, size_t process) noexcept { return mask == nullptr || mask[process] != 0; }
} // namespace

bool ConcreteState::hasUrgentLocation(const char* mask) const noexcept
{
    for (size_t p = 0; p < locations.size(); ++p) {
        const Location* l = locations[p];
        // Inactive processes have a null location and are skipped before anything is read. A
        // committed location blocks time just as an urgent one does.
        if (l != nullptr && marked(mask, p) && (l->committed || l->urgent))
            return true;
    }
    return false;
}

bool ConcreteState::hasCommittedLocation() const noexcept { return DiscreteState::hasCommittedLocation(); }

bool ConcreteState::hasEnabledUrgentSync(const char* mask)
{
    // Without urgent channels there is nothing to find, so no guard is evaluated.
    if (!system->hasUrgentChannels())
        return false;
    ConcreteEvalContext context(this);
    return enabledUrgentSync(context, mask);
}

// The location scan comes first, and a hit there spares the evaluation of synchronisation guards.
// The same mask limits both tests.
bool ConcreteState::canDelay(const char* mask) { return !hasUrgentLocation(mask) && !hasEnabledUrgentSync(mask); }

// ---- statistics and dynamic processes ---------------------------------------------

void ConcreteState::countEntered() const noexcept
{
    // The counters live in the Location objects, not in the state, which is why a const method can
    // change them. States that point at the same locations add to the same totals.
    for (Location* l : locations)
        if (l != nullptr)
            ++l->enteredCount;
}

void ConcreteState::addTimeInLocations(double d) const noexcept
{
    for (Location* l : locations)
        if (l != nullptr)
            l->timeSpent += d;
}

void ConcreteState::subtractTimeInLocations(double d) const noexcept
{
    for (Location* l : locations)
        if (l != nullptr)
            l->timeSpent -= d;
}

void ConcreteState::terminateProcess(size_t position)
{
    const Process* process = system->processAt(position);
    assert(process != nullptr && "no process at that position");
    // The slot written is the process's own index; the null location is what makes the process
    // inactive.
    setLocation(static_cast<size_t>(process->index), nullptr);
}

void ConcreteState::clearDynamicProcesses() noexcept
{
    // Static processes fill the slots below processes.size(), so starting there leaves them
    // untouched. With 1 static and 2 dynamic processes, slots 1 and 2 are cleared.
    for (size_t p = system->processes.size(); p < locations.size(); ++p)
        locations[p] = nullptr;
}

std::shared_ptr<Process> ConcreteState::findFreeProcess(int32_t templateId) const
{
    for (const auto& process : system->dynamicProcesses) {
        const auto index = static_cast<size_t>(process->index);
        // A process may have joined the System after this state was last resized. It has no slot
        // yet and counts as inactive, so the state needs a resize before that slot can be used.
        const bool inactive = index >= locations.size() || locations[index] == nullptr;
        if (inactive && process->templateId == templateId)
            return process->shared_from_this();
    }
    return nullptr;
}

// ---- questions ------------------------------------------------------------------

bool AskingEvalContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    // The same conjunction as ConcreteState::tighten, but every constraint is judged against the
    // clocks as they stand, since holds moves none.
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        if (!asked->holds(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound),
                          static_cast<double>(dbm::boundValue(c.bound))))
            return false;
    }
    return true;
}

bool AskingEvalContext::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound)
{
    return asked->holds(i, j, strict, bound);
}

bool AskingEvalContext::satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound)
{
    // Unpacks the bound exactly as ConcreteState::satisfies does, so both put the same strictness
    // and value to the tolerance rule.
    return asked->holds(i, j, dbm::isStrict(bound), static_cast<double>(dbm::boundValue(bound)));
}

bool AskingEvalContext::satisfiesDouble(int32_t i, int32_t j, bool strict, double bound)
{
    return asked->holds(i, j, strict, bound);
}
