// Symbolic states: zones over the normal clocks, the System's state pool,
// delay with stopped clocks, relations and the text forms.

#include "model/state/symbolic_state.h"

#include "base/errors.h"
#include "dbm/stack_buffer.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/network/system_clock_accessor.h"
#include "model/state/symbolic_context.h"
#include "model/state/zone_clocks.h"

#include <array>
#include <cmath>
#include <ostream>
#include <sstream>

namespace {
// One hook serves the states of all Systems in the program. It is handed out by reference so that
// the setter and the readers share the same variable, and null means that no optimality is used.
SymbolicState::OptimalityFunction& optimalityHook() noexcept
{
    static SymbolicState::OptimalityFunction hook = nullptr;
    return hook;
}

constexpr double largest_clock_value = 1073741823.0;  // 2^30 - 1, the zone library's no-bound value
} // namespace

// The zone takes its dimension from the clocks present now, so normal clocks have to be added
// before states are made.
SymbolicState::SymbolicState(System* system):
    DiscreteState(system), zone(static_cast<uint32_t>(system->clocks.size()))
{}

SymbolicState::~SymbolicState() = default;

SymbolicState& SymbolicState::operator=(const SymbolicState& other)
{
    if (this != &other) {
        zone = other.zone;
        copyDiscreteFrom(other);
    }
    return *this;
}

// Copies everything but the zone. Assignment, cloneDiscrete and copyDiscreteTo all go through
// here, so a new discrete member must be added to this list or copies will lack it.
void SymbolicState::copyDiscreteFrom(const SymbolicState& source)
{
    locations = source.locations;
    intValues = source.intValues;
    metaValues = source.metaValues;
    mark = source.mark;
    tag = source.tag;
    payload = source.payload;
    traceIndex = source.traceIndex;
}

std::string SymbolicState::clockName(int32_t clock) const
{
    const SystemClockAccessor names(*system, this);
    return names.getClockName(static_cast<uint32_t>(clock));
}

// ---- ContinuousState --------------------------------------------------------------

bool SymbolicState::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    // A bound on a clock outside the zone (a hybrid clock) is left out (zone_clocks.h).
    const uint32_t dim = zone.getDimension();
    // The common case has no outside clock. The scan then reaches count and the caller's array is
    // used without copying it.
    size_t inZone = 0;
    while (inZone < count && zone_clocks::within(constraints[inZone], dim))
        ++inZone;
    if (inZone == count)
        return zone.constrainAll(constraints, count);
    // Constraints on x, h and y are packed to those on x and y, with n = 2. The buffer has room
    // for count entries, which n cannot exceed.
    dbm::StackBuffer<dbm::clock_constraint_t, 16> kept(count);
    size_t n = 0;
    for (size_t k = 0; k < count; ++k)
        if (zone_clocks::within(constraints[k], dim))
            kept[n++] = constraints[k];
    // If nothing is left to apply, the answer is still whether the zone has a valuation.
    return n == 0 ? !zone.isEmpty() : zone.constrainAll(kept.data(), n);
}

bool SymbolicState::tightenDouble(int32_t, int32_t, bool, const QOVA::position_t*, double)
{
    // Not reached through a SymbolicEvalContext, which rejects double bounds with an error of the
    // model before they get here.
    throw Bug("SymbolicState::tightenDouble should never be called");
}

bool SymbolicState::satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound)
{
    // A bound on a clock outside the zone holds wherever the zone has a valuation (zone_clocks.h).
    if (!zone_clocks::within(i, j, zone.getDimension()))
        return !zone.isEmpty();
    return zone.satisfies(static_cast<uint32_t>(i), static_cast<uint32_t>(j), bound);
}

bool SymbolicState::satisfiesDouble(int32_t i, int32_t j, bool strict, double bound)
{
    // Only the no-bound value has a meaning here and is turned into the zone library's infinity.
    // Comparing doubles exactly works because 2^30 - 1 is exactly representable.
    if (bound == largest_clock_value)
        return satisfies(i, j, dbm::makeBound(dbm::kInfinityValue, strict));
    throw Bug("SymbolicState::satisfiesDouble should never be called");
}

void SymbolicState::setClock(int32_t clock, int32_t value)
{
    // An assignment to a clock outside the zone is dropped, as the zone has no row for it.
    if (clock >= 0 && static_cast<uint32_t>(clock) < zone.getDimension())
        zone.updateValue(static_cast<uint32_t>(clock), value);
}

void SymbolicState::copyClock(int32_t i, int32_t j)
{
    const uint32_t dim = zone.getDimension();
    if (i >= 0 && j >= 0 && static_cast<uint32_t>(i) < dim && static_cast<uint32_t>(j) < dim)
        zone.updateClock(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
}

void SymbolicState::setClockDouble(int32_t clock, const QOVA::position_t* where, double value)
{
    // The value 3.0 is stored as 3, while 2.5, -1 and NaN go on to the error. The range test comes
    // first and keeps the cast to int32_t within its limits.
    if (value >= 0 && value <= largest_clock_value && std::trunc(value) == value) {
        setClock(clock, static_cast<int32_t>(value));
        return;
    }
    const std::string name = clockName(clock);
    std::ostringstream message;
    message << "Symbolic methods cannot use values other than integers.\n"
            << "SymbolicState: clock: " << name << " attempted set to " << value;
    throw SymbolicEvaluationError(message.str(), where != nullptr ? *where : QOVA::position_t::unknown(), name, -1);
}

double SymbolicState::getClock(int32_t, const QOVA::position_t*)
{
    throw Bug("Clock value is not available in symbolic state");
}

// ---- pool and copies ----------------------------------------------------------------

SymbolicState* SymbolicState::clone() const { return copy(); }

SymbolicState* SymbolicState::copy() const
{
    // The assignment below replaces both the zone and the discrete part of the state obtained
    // here.
    SymbolicState* result = system->newSymbolicState();
    *result = *this;
    return result;
}

// The zone stays as newSymbolicState delivered it and is not taken from this state, so the caller
// has to set it before relying on it.
SymbolicState* SymbolicState::cloneDiscrete() const
{
    SymbolicState* result = system->newSymbolicState();
    result->copyDiscreteFrom(*this);
    return result;
}

void SymbolicState::copyDiscreteTo(SymbolicState& target) const { target.copyDiscreteFrom(*this); }

// The pointer must not be used after this call, and release must run once for each state taken: a
// second call would put the same object into the pool twice and lower statesOut too far.
void SymbolicState::release()
{
    // The payload is dropped now so that a pooled state does not keep it.
    payload.clear();
    system->statePool.push_back(this);
    --system->statesOut;
}

// ---- delay and relations ------------------------------------------------------------

void SymbolicState::delay()
{
    if (!system->hasStopWatches) {
        zone.up();
        return;
    }
    // Up to 32 clocks need 2 words and 33 to 64 clocks need 4. The array on the stack therefore
    // lasts up to 1024 clocks, beyond which the vector takes over; both start out zeroed.
    const size_t words = 2 * ((system->clocks.size() + 31) / 32);
    std::array<uint32_t, 64> local{};
    std::vector<uint32_t> large;
    uint32_t* bits = local.data();
    if (words > local.size()) {
        large.assign(words, 0);
        bits = large.data();
    }
    SymbolicEvalContext context(this);
    // Which clocks stand still depends on the current state, so it is worked out at each delay. If
    // none does, the plain delay is enough and stopWatchesUsed is left alone.
    if (system->computeStoppedClocks(context, bits)) {
        system->stopWatchesUsed = true;
        zone.upWithStopped(bits);
    } else {
        zone.up();
    }
}

int32_t SymbolicState::relation(const SymbolicState& other) const
{
    // Zones are compared only between states with equal locations and integers; others count as
    // different. Meta values take no part.
    if (locations != other.locations || intValues != other.intValues)
        return 0;
    const dbm::relation_t r = zone.relationMemberwise(other.zone);
    const OptimalityFunction hook = optimalityHook();
    if (hook == nullptr) {
        // Without a hook the zone relation is the answer: 0 different, 1 superset, 2 subset, 3
        // equal.
        if (r <= dbm::kEqual)
            return static_cast<int32_t>(r);
        throw Bug("Strange result from relation");
    }
    const int32_t a = hook(*this);
    const int32_t b = hook(other);
    switch (r) {
    case dbm::kDifferent:
        return 0;
    case dbm::kSuperset:
        // The larger zone counts as a superset only if its value is no higher than the other's.
        // With a = 5 and b = 3 the states are different, with a = 3 and b = 5 the result is 1.
        return b >= a ? 1 : 0;
    case dbm::kSubset:
        // The mirror case: a = 5 and b = 3 gives 2, while a = 3 and b = 5 gives 0.
        return a < b ? 0 : 2;
    case dbm::kEqual:
        // Between equal zones the lower value wins: a = 5 and b = 3 gives 2, a = 3 and b = 5 gives
        // 1, and equal values give 3.
        if (a > b)
            return 2;
        if (b > a)
            return 1;
        return 3;
    default:
        throw Bug("Strange result from relation");
    }
}

void SymbolicState::setOptimalityFunction(OptimalityFunction function) noexcept { optimalityHook() = function; }
SymbolicState::OptimalityFunction SymbolicState::getOptimalityFunction() noexcept { return optimalityHook(); }

int32_t SymbolicState::getOptimalityValue() const
{
    const OptimalityFunction hook = optimalityHook();
    return hook != nullptr ? hook(*this) : 0;
}

bool SymbolicState::avoidsLoopHeads(Transition transition) const noexcept
{
    // A missing or empty transition avoids nothing and yields false.
    if (!transition || transition[0] == nullptr)
        return false;
    for (const Edge* edge : transition) {
        // Looks at where this state stands, not at the targets of the edges, and only for
        // processes that take part in the transition.
        const Location* l = locations[static_cast<size_t>(edge->process->index)];
        if (l != nullptr && l->loopHead)
            return false;
    }
    return true;
}

// ---- text forms ---------------------------------------------------------------------

std::ostream& SymbolicState::print(std::ostream& out) const
{
    DiscreteState::print(out);
    const SystemClockAccessor names(*system, this);
    out << zone.toString(names) << '\n';
    return out;
}

std::ostream& SymbolicState::printZone(std::ostream& out) const
{
    // The time clock's row and column are skipped below, so no constraint that involves it is
    // printed.
    const auto t = static_cast<uint32_t>(system->timeClock);
    // Several members are printed as (...) or (...), a single one without parentheses. An empty
    // federation prints nothing.
    const bool several = zone.size() > 1;
    bool firstMember = true;
    for (const dbm::dbm_t& member : zone) {
        if (!firstMember)
            out << " or ";
        firstMember = false;
        if (several)
            out << '(';
        const uint32_t dim = member.getDimension();
        const dbm::packed_bound_t* m = member.getMatrix();
        bool firstConstraint = true;
        for (uint32_t i = 0; i < dim; ++i) {
            if (i == t)
                continue;
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == t || i == j)
                    continue;
                // Entry i * dim + j bounds clock i minus clock j.
                const dbm::packed_bound_t b = m[i * dim + j];
                if (dbm::isInfinite(b))
                    continue;
                // In row 0 this bound says only that a clock is not negative, which holds anyway.
                if (i == 0 && b == dbm::kLeZero)
                    continue;
                if (!firstConstraint)
                    out << " and ";
                firstConstraint = false;
                if (i != 0) {
                    out << system->clocks[i]->getName();
                    if (j != 0)
                        out << '-' << system->clocks[j]->getName();
                    out << (dbm::isStrict(b) ? "<" : "<=") << dbm::boundValue(b);
                } else {
                    // Row 0 holds lower bounds with their sign turned: 0 - x <= -3 is printed as
                    // x>=3. Negating in 64 bits cannot overflow.
                    out << system->clocks[j]->getName() << (dbm::isStrict(b) ? ">" : ">=")
                        << -int64_t{dbm::boundValue(b)};
                }
            }
        }
        if (several)
            out << ')';
    }
    return out;
}

std::ostream& SymbolicState::printReadable(std::ostream& out) const
{
    printLocations(out);
    if (!system->stateVariables.empty()) {
        out << '\n';
        printVariables(out);
    }
    if (system->clocks.size() > 2) {
        out << '\n';
        printZone(out);
    }
    return out;
}

// ---- predecessors --------------------------------------------------------------------

void SymbolicState::stepBack(Transition transition, dbm::fed_t& predecessors, Expression* extra)
{
    // This state must be the source of the transition. Everything is first gathered in the
    // context, and predecessors is touched only by the final apply, so an exception on the way
    // leaves it unchanged.
    StepBackContext context(this);
    // The invariants of all processes count, including those that do not move, because all of them
    // must hold in the source state.
    for (size_t p = 0; p < system->processes.size(); ++p) {
        const Location* l = context.getLocation(p);
        if (l != nullptr && l->invariant)
            l->invariant->evaluate(context);
    }
    if (extra != nullptr)
        extra->evaluate(context);
    // Guards are evaluated before the updates, so they read the integers as they were before the
    // step.
    for (Edge* edge : transition)
        edge->evalClockGuard(context);
    // Integer updates change the context's copy, so later ones can build on earlier ones while
    // this state keeps its values.
    system->applyUpdates(context, transition);
    context.apply(predecessors, static_cast<uint32_t>(system->clocks.size()));
}

void SymbolicState::recordSourceInvariants(std::vector<dbm::clock_constraint_t>& out, Transition transition)
{
    ConstraintRecorderContext context(this, &out);
    for (Edge* edge : transition) {
        // A negative sync value marks a receiving edge, whose source invariant is left out. Edges
        // without a sync and sending edges go on to the recording.
        if (edge->sync && edge->sync->evaluate(context) < 0)
            continue;
        // The invariant is evaluated for its side effect: the context appends its clock
        // constraints to out and leaves the zone as it is.
        if (edge->source != nullptr && edge->source->invariant)
            edge->source->invariant->evaluate(context);
    }
}
