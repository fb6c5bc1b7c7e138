/*
 * Carries out reads and writes of a state for evaluated code, checking first that the part needed
 * is there and throwing CannotEvaluateExpression otherwise. The base context forwards to the
 * discrete vectors or the clock valuation. ModestContext diverts integers into a caller's buffer:
 * it is constructed, the updates run, and commit publishes them; without commit the buffered
 * writes never reach the state. InvCollectorCtx turns clock constraints into bounds on the delay
 * and leaves the clocks untouched.
 */
#include "model/state/evaluation_context.h"

#include "model/errors.h"
#include "model/state/discrete_state.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace
{
// Does not return, which lets the callers dereference their pointer right after the check. A null
// position is reported as unknown.
[[noreturn]] void throwNoState(const QOVA::position_t* where)
{
    throw CannotEvaluateExpression("Cannot access variables or locations without a state",
                                   where != nullptr ? *where : QOVA::position_t::unknown());
}

[[noreturn]] void throwNoClocks(const QOVA::position_t* where)
{
    throw CannotEvaluateExpression("Cannot access clocks without a state",
                                   where != nullptr ? *where : QOVA::position_t::unknown());
}
}  // namespace

DiscreteState& EvaluationContext::requireDiscrete(const QOVA::position_t* where) const
{
    if (discrete == nullptr) [[unlikely]] {
        throwNoState(where);
    }
    return *discrete;
}

ContinuousState& EvaluationContext::requireContinuous(const QOVA::position_t* where) const
{
    if (continuous == nullptr) [[unlikely]] {
        throwNoClocks(where);
    }
    return *continuous;
}

SymbolicState* EvaluationContext::getSymbolicState() { return nullptr; }
ConcreteState* EvaluationContext::getConcreteState() { return nullptr; }

// The signature has no source position, so a missing valuation is reported at an unknown place;
// the variants taking a position pass it on.
bool EvaluationContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    return requireContinuous(nullptr).tighten(constraints, count);
}

bool EvaluationContext::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound)
{
    return requireContinuous(where).tightenDouble(i, j, strict, where, bound);
}

bool EvaluationContext::satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound)
{
    return requireContinuous(nullptr).satisfies(i, j, bound);
}

bool EvaluationContext::satisfiesDouble(int32_t i, int32_t j, bool strict, double bound)
{
    return requireContinuous(nullptr).satisfiesDouble(i, j, strict, bound);
}

void EvaluationContext::setClock(int32_t clock, int32_t value) { requireContinuous(nullptr).setClock(clock, value); }
void EvaluationContext::copyClock(int32_t i, int32_t j) { requireContinuous(nullptr).copyClock(i, j); }

void EvaluationContext::setClockDouble(int32_t clock, const QOVA::position_t* where, double value)
{
    requireContinuous(where).setClockDouble(clock, where, value);
}

double EvaluationContext::getClock(int32_t clock, const QOVA::position_t* where)
{
    return requireContinuous(where).getClock(clock, where);
}

// The index is a state slot, not a variable number. Its range is only asserted, so with NDEBUG
// defined the caller alone must guarantee it; the same goes for the double and meta accessors.
int32_t EvaluationContext::getInt(size_t index)
{
    DiscreteState& state = requireDiscrete(nullptr);
    assert(index < state.intValues.size() && "integer slot out of range");
    return state.intValues[index];
}

int32_t EvaluationContext::setInt(size_t index, int32_t value)
{
    DiscreteState& state = requireDiscrete(nullptr);
    assert(index < state.intValues.size() && "integer slot out of range");
    state.intValues[index] = value;
    return value;
}

double EvaluationContext::getDouble(size_t index, const QOVA::position_t* where)
{
    DiscreteState& state = requireDiscrete(where);
    assert(index < state.doubleValues.size() && "double slot out of range");
    return state.doubleValues[index];
}

double EvaluationContext::setDouble(size_t index, const QOVA::position_t* where, double value)
{
    DiscreteState& state = requireDiscrete(where);
    assert(index < state.doubleValues.size() && "double slot out of range");
    state.doubleValues[index] = value;
    return value;
}

int32_t EvaluationContext::getMeta(size_t index)
{
    DiscreteState& state = requireDiscrete(nullptr);
    assert(index < state.metaValues.size() && "meta slot out of range");
    return state.metaValues[index];
}

int32_t EvaluationContext::setMeta(size_t index, int32_t value)
{
    DiscreteState& state = requireDiscrete(nullptr);
    assert(index < state.metaValues.size() && "meta slot out of range");
    state.metaValues[index] = value;
    return value;
}

// The hooks touch no state, so they can be called on a context that has none.
void EvaluationContext::notifyWrite(int32_t, int32_t) {}
void EvaluationContext::notifyWriteDouble(int32_t, double) {}
void EvaluationContext::notifyRead(int32_t) {}
void EvaluationContext::notifyReadDouble(int32_t) {}

Location* EvaluationContext::getLocation(size_t process)
{
    DiscreteState& state = requireDiscrete(nullptr);
    // Unlike the slot accessors, an index past the end is a legal question: a state does not grow
    // with its System, so a process created later counts as inactive.
    return process < state.locations.size() ? state.locations[process] : nullptr;
}

// Throws without a discrete part, but can still answer null when the state itself was made without
// a system.
System* EvaluationContext::getSystem() const { return requireDiscrete(nullptr).system; }

EvaluationContext& defaultEvaluationContext()
{
    // All callers share this one object, including its doubleResult, so a double result has to be
    // read before the next evaluation through it.
    static EvaluationContext context;
    return context;
}

// ---- ConcreteEvalContext ----------------------------------------------------

ConcreteState* ConcreteEvalContext::getConcreteState() { return concrete; }

// ---- ModestContext ----------------------------------------------------------

ModestContext::ModestContext(EvaluationContext& inner, int32_t* buffer, size_t count):
    EvaluationContext(inner.discrete, inner.continuous), count(count), buffer(buffer), inner(&inner)
{
    // The base constructor takes only the two pointers, so the register is copied separately.
    doubleResult = inner.doubleResult;
    // With a count of 0 the state is not touched, so a context without a discrete part can be
    // wrapped too.
    if (count > 0) {
        // Never buffer more integers than the state holds: commit writes them back.
        const DiscreteState& state = requireDiscrete(nullptr);
        // The parameter hides the member, hence the explicit this. If 5 are requested and the
        // state holds 3, then 3 are buffered and slots 3 and 4 are left to the direct path.
        this->count = std::min(count, state.intValues.size());
        std::memcpy(buffer, state.intValues.data(), this->count * sizeof(int32_t));
    }
}

// These two queries go to inner because the base versions would answer null. Other operations use
// the pointers copied at construction, so overrides in inner, or later changes to its pointers,
// have no effect on them.
SymbolicState* ModestContext::getSymbolicState() { return inner->getSymbolicState(); }
ConcreteState* ModestContext::getConcreteState() { return inner->getConcreteState(); }

// Slots beyond the buffer (integers of processes created after the buffer was
// sized) are not buffered: they go to the state directly instead of past the
// end of the caller's buffer.
int32_t ModestContext::getInt(size_t index)
{
    if (index < count) [[likely]] {
        return buffer[index];
    }
    // The qualified call bypasses virtual dispatch; an unqualified one would call this override
    // again without end.
    return EvaluationContext::getInt(index);
}

int32_t ModestContext::setInt(size_t index, int32_t value)
{
    if (index < count) [[likely]] {
        buffer[index] = value;
        return value;
    }
    // Such a write is visible in the state immediately and does not wait for commit.
    return EvaluationContext::setInt(index, value);
}

// Copies every buffered slot, changed or not, so anything written to those slots of the state
// behind this context's back is overwritten. The state's integer vector must not have shrunk since
// construction.
void ModestContext::commit()
{
    if (count > 0) {
        DiscreteState& state = requireDiscrete(nullptr);
        std::memcpy(state.intValues.data(), buffer, count * sizeof(int32_t));
    }
}

// ---- protocol::InvCollectorCtx -------------------------------------------------

namespace protocol
{
// Waiting raises all clocks equally, so an upper bound limits the delay from above, a lower bound
// from below, and a difference of two clocks stays as it is. With x=3, x<=5 gives an upper end of
// 2, and x>=5, written as 0 - x <= -5, gives a lower end of 2.
bool InvCollectorCtx::collect(int32_t i, int32_t j, bool strict, double bound)
{
    ContinuousState& clocks = requireContinuous(nullptr);
    if (i != 0) {
        const double vi = clocks.getClock(i, nullptr);
        const double d = vi - clocks.getClock(j, nullptr);
        // Judged at delay 0: with x=5, x<5 fails at once, while x<=5 passes and leaves an upper
        // end of 0.
        if (strict ? d >= bound : d > bound) {
            return false;
        }
        // Only a comparison with the reference clock limits the delay; a difference of two real
        // clocks is settled by the test above.
        if (j == 0) {
            const double candidate = bound - vi;
            if (upperDelay > candidate) {
                upperDelay = candidate;
                upperStrict = strict;
            } else if (upperDelay == candidate) {
                // At equal ends the stricter one wins: x<=5 followed by x<5 keeps the end but
                // excludes it.
                upperStrict = upperStrict || strict;
            }
        }
    } else {
        // An unmet lower bound is no violation, since waiting can still satisfy it. One already
        // met gives a negative candidate, such as -2 for x>=5 at x=7, which loses against the
        // initial 0.
        const double candidate = -bound - clocks.getClock(j, nullptr);
        if (lowerDelay < candidate) {
            lowerDelay = candidate;
            lowerStrict = strict;
        } else if (lowerDelay == candidate) {
            // For example, x>3 at x=3 gives candidate 0, so the end stays at 0 but delay 0 itself
            // is excluded.
            lowerStrict = lowerStrict || strict;
        }
    }
    return true;
}

// The interval carries over between calls, so the invariants of several locations are intersected.
// A false answer does not undo what was collected before it, and a new state needs a new context.
bool InvCollectorCtx::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        if (!collect(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound),
                     static_cast<double>(dbm::boundValue(c.bound)))) {
            return false;
        }
    }
    // Constraints that each pass can still exclude one another: an upper end of 2 from one clock
    // and a lower end of 5 from another leave no delay.
    return intervalNonEmpty();
}

bool InvCollectorCtx::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound)
{
    if (!collect(i, j, strict, bound)) {
        return false;
    }
    return intervalNonEmpty();
}
}  // namespace protocol
