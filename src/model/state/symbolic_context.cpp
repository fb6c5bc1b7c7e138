// Evaluation contexts over symbolic states: rejections of numeric clock and
// double use, the predecessor recorder and the invariant recorder.

#include "model/state/symbolic_context.h"

#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "model/state/zone_clocks.h"

#include <sstream>

namespace {
QOVA::position_t positionOf(const QOVA::position_t* where)
{
    // A null position becomes the unknown one, so an error can be raised for an expression that
    // carries no source position.
    return where != nullptr ? *where : QOVA::position_t::unknown();
}
} // namespace

// The one state serves as both base arguments, the continuous and the discrete side.
// StepBackContext later points the discrete side at its own copy.
SymbolicEvalContext::SymbolicEvalContext(SymbolicState* state) noexcept:
    EvaluationContext(state, state), state(state)
{}

SymbolicState* SymbolicEvalContext::getSymbolicState() { return state; }
ConcreteState* SymbolicEvalContext::getConcreteState() { return nullptr; }

bool SymbolicEvalContext::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where,
                                        double bound)
{
    std::ostringstream message;
    message << "When using symbolic methods you cannot use doubles in clock-guards or clock-invariants. \n"
            << "SymbolicState: " << state->clockName(i) << " - " << state->clockName(j) << " <"
            << (strict ? "" : "= ") << bound;
    throw SymbolicEvaluationError(message.str(), positionOf(where), std::string(), -1);
}

void SymbolicEvalContext::setClockDouble(int32_t clock, const QOVA::position_t* where, double)
{
    // Clocks are matched by their clock index, not by their place in hybridClocks. A match returns
    // before the error is built and leaves the zone as it was.
    for (const ClockVariable* hybrid : state->system->hybridClocks)
        if (hybrid->getClockIndex() == clock)
            return;
    const std::string name = state->clockName(clock);
    throw SymbolicEvaluationError("When using symbolic methods double variables cannot be assigned to non-hybrid "
                                  "clocks:\nclock " + name + " cannot store double value.",
                                  positionOf(where), name, -1);
}

double SymbolicEvalContext::getClock(int32_t clock, const QOVA::position_t* where)
{
    const std::string name = state->clockName(clock);
    throw SymbolicEvaluationError("When using symbolic methods clock cannot be read as double value:\nclock " + name +
                                      " cannot be read as double",
                                  positionOf(where), name, -1);
}

namespace {
std::string doubleName(const System& system, size_t index)
{
    // An index past the end gives an empty name, so the caller can still build and throw its
    // error.
    return index < system.doubleVariables.size() ? system.doubleVariables[index]->getName() : std::string();
}
} // namespace

double SymbolicEvalContext::getDouble(size_t index, const QOVA::position_t* where)
{
    const std::string name = doubleName(*state->system, index);
    throw SymbolicEvaluationError("When using symbolic methods you cannot get state-doubles. \n"
                                  "SymbolicState: variable: " + name,
                                  positionOf(where), name, -1);
}

double SymbolicEvalContext::setDouble(size_t index, const QOVA::position_t* where, double)
{
    const std::string name = doubleName(*state->system, index);
    throw SymbolicEvaluationError("When using symbolic methods you cannot set state-doubles. \n"
                                  "SymbolicState: variable: " + name,
                                  positionOf(where), name, -1);
}

// ---- StepBackContext ----------------------------------------------------------------

StepBackContext::StepBackContext(SymbolicState* state): SymbolicEvalContext(state), discreteCopy(*state)
{
    // Integer and meta writes made through this context now land in the private copy. The pointer
    // refers to a member of this very object, so the context must stay where it was built.
    discrete = &discreteCopy;
}

bool StepBackContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    // The constraint list belongs to this context; only the dimension is taken from the state's
    // zone. The result is true whatever the zone holds, since nothing is intersected here.
    zone_clocks::appendWithin(this->constraints, constraints, count, state->zone.getDimension());
    return true;
}

// The sign of the second number tells a value from a source clock, so value must not be negative:
// (1, 0) sets clock 1 to 0, while (1, -2) copies clock 2 into it.
void StepBackContext::setClock(int32_t clock, int32_t value) { resets.emplace_back(clock, value); }

void StepBackContext::copyClock(int32_t i, int32_t j) { resets.emplace_back(i, -j); }

void StepBackContext::apply(dbm::fed_t& federation, uint32_t normalClocks) const
{
    // Later assignments must be undone first. Take x := 0, then y := x, and the target y <= 1:
    // undoing the copy gives x <= 1, and undoing the reset then frees x, so any x is a
    // predecessor. In forward order x <= 1 would wrongly remain.
    for (auto it = resets.rbegin(); it != resets.rend(); ++it) {
        const auto [x, v] = *it;
        if (x < 0 || static_cast<uint32_t>(x) >= normalClocks)
            continue;
        const auto clock = static_cast<uint32_t>(x);
        if (v >= 0) {
            // Only target valuations that the assignment can produce are kept. If none has this
            // value the federation becomes empty and stays so.
            federation.constrainClockToValue(clock, v);
        } else if (static_cast<uint32_t>(-v) < normalClocks) {
            const auto source = static_cast<uint32_t>(-v);
            // Equality is written as two bounds, x - y <= 0 and y - x <= 0. They carry what the
            // target demands of x over to y before x is freed.
            const dbm::clock_constraint_t equal[2] = {{clock, source, dbm::kLeZero}, {source, clock, dbm::kLeZero}};
            federation.constrainAll(equal, 2);
        }
        // The assignment overwrote the clock, so its earlier value may have been anything.
        federation.freeClock(clock);
    }
    // Guards and invariants speak of the values before the assignments, so they come after the
    // undoing. Applied earlier, a guard x >= 3 would clash with x = 0 from a reset and empty the
    // federation.
    if (!constraints.empty())
        federation.constrainAll(constraints);
}

// ---- ConstraintRecorderContext --------------------------------------------------------

ConstraintRecorderContext::ConstraintRecorderContext(SymbolicState* state,
                                                     std::vector<dbm::clock_constraint_t>* out) noexcept:
    SymbolicEvalContext(state), out(out)
{}

bool ConstraintRecorderContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    // The list is appended to and not cleared, so the constraints of several invariants gather in
    // it.
    zone_clocks::appendWithin(*out, constraints, count, state->zone.getDimension());
    return true;
}

bool ConstraintRecorderContext::satisfies(int32_t, int32_t, dbm::packed_bound_t) { return false; }
bool ConstraintRecorderContext::satisfiesDouble(int32_t, int32_t, bool, double) { return false; }
// Assignments are swallowed here because the base context would carry them out on the state's
// zone.
void ConstraintRecorderContext::setClock(int32_t, int32_t) {}
void ConstraintRecorderContext::copyClock(int32_t, int32_t) {}
