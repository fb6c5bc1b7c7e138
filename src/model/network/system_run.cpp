// The System's operations while engines run: updates of a transition, the
// initialiser, invariants of the current locations, stopped clocks, and the
// run statistics of locations and edges.

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/network/system_clock_accessor.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <ostream>

// With modestUpdates set, the before-update, the edge updates and the after-update all run against
// one ModestContext, and its commit comes once at the very end. An evaluation that throws leaves
// the method before that commit.
void System::applyUpdates(EvaluationContext& context, Transition transition)
{
    EvaluationContext* target = &context;
    std::optional<ModestContext> modest;
    if (modestUpdates) {
        // The buffer only grows here, so a longer one from an earlier call is reused as it is. The
        // count passed on is therefore intCount, not the buffer's size.
        if (modestBuffer.size() < intCount)
            modestBuffer.assign(intCount, 0);
        modest.emplace(context, modestBuffer.data(), intCount);
        target = &*modest;
    }
    if (beforeUpdate)
        beforeUpdate->evaluate(*target);
    for (Edge* edge : transition)
        if (edge->update)
            edge->update->evaluate(*target);
    if (afterUpdate)
        afterUpdate->evaluate(*target);
    if (modest)
        modest->commit();
}

void System::evaluateInitialiser(EvaluationContext& context)
{
    if (initialiser)
        initialiser->evaluate(context);
}

// An invariant that evaluates to 0 is violated. The scan stops at the first such process, so later
// invariants are not evaluated, and failing stays untouched when the answer is true.
bool System::checkInvariants(EvaluationContext& context, int32_t* failing)
{
    for (size_t i = 0; i < processes.size(); ++i) {
        const Location* location = context.getLocation(i);
        if (location != nullptr && location->invariant && location->invariant->evaluate(context) == 0) {
            if (failing != nullptr)
                *failing = static_cast<int32_t>(i);
            return false;
        }
    }
    return true;
}

bool System::computeStoppedClocks(EvaluationContext& context, uint32_t* bits)
{
    // The caller must provide 2 * words entries: 33 clocks give (33 + 31) / 32 = 2 words per set,
    // so 4 in all.
    const size_t words = (clocks.size() + 31) / 32;
    uint32_t* stopped = bits;
    uint32_t* rated = bits + words;
    // Cleared on every call: a reused buffer must not keep the bits of the
    // previous locations.
    std::memset(bits, 0, 2 * words * sizeof(uint32_t));
    bool result = false;
    for (size_t i = 0; i < processes.size(); ++i) {
        const Location* location = context.getLocation(i);
        if (location == nullptr)
            continue;
        for (const Location::ClockRate& pair : location->clockRates) {
            const int32_t c = pair.clock->evaluate(context);
            assert(c >= 0 && static_cast<size_t>(c) < clockCount() && "clock index out of range");
            // getClock expects a list position, while c is a clock index. For a normal clock the
            // two agree; a reversed hybrid index still lands inside the hybrid block, so this test
            // answers correctly either way.
            if (getClock(static_cast<size_t>(c))->isHybrid())
                continue;
            // The rate is read from context.doubleResult, not from the return value, so it must be
            // fetched before anything else is evaluated in this context.
            pair.rate->evaluate(context);
            const double x = context.doubleResult;
            if (x != 0.0 && x != 1.0)
                throw CannotEvaluateExpression("Symbolic simulation, the clock rate must be 0 or 1.",
                                               pair.rate->position, std::string());
            assert(static_cast<size_t>(c) < clocks.size() && "rated clock is not a normal clock");
            // Clock 37, for example, is bit 5 of word 1 in both sets.
            const size_t w = static_cast<size_t>(c) / 32;
            const uint32_t bit = uint32_t{1} << (c % 32);
            const bool wasRated = (rated[w] & bit) != 0;
            // The two bits encode three cases: neither set means no rate seen yet, rated alone
            // means rate 1, both mean rate 0. Several processes may give the same clock a rate as
            // long as they agree.
            const bool wasStopped = (stopped[w] & bit) != 0;
            if (x == 1.0) {
                if (wasStopped)
                    throw RuntimeException("[%s.%s] Conflicting %s'==1", processes[i]->name.c_str(),
                                           location->name.c_str(), getClock(static_cast<size_t>(c))->getName().c_str());
                rated[w] |= bit;
            } else {
                // An earlier rate of 1 for the same clock conflicts just as a
                // rate of 1 after a 0 does.
                if (wasRated && !wasStopped)
                    throw RuntimeException("[%s.%s] Conflicting %s'==0", processes[i]->name.c_str(),
                                           location->name.c_str(), getClock(static_cast<size_t>(c))->getName().c_str());
                stopped[w] |= bit;
                rated[w] |= bit;
                result = true;
            }
        }
    }
    return result;
}

// Reads only the stopWatchesUsed flag; computeStoppedClocks reports through its return value and
// does not set that flag itself.
void System::checkNoStopwatches() const
{
    if (stopWatchesUsed)
        throw LogicError("KOLU does not support stop-watches");
}

// ---- symbolic states ---------------------------------------------------------------

SymbolicState* System::newSymbolicState()
{
    // Asked before anything changes, so a refusal by exception leaves the pool and statesOut as
    // they were.
    if (takeGuard != nullptr)
        takeGuard();
    SymbolicState* state;
    if (statePool.empty()) {
        state = new SymbolicState(this);
    } else {
        state = statePool.back();
        statePool.pop_back();
    }
    // Counted only once the state exists: a constructor that throws leaves the balance intact.
    ++statesOut;
    return state;
}

// Deletes only the states lying in the pool. Those still held by callers are unaffected, and
// statesOut keeps counting them.
void System::clearStatePool() noexcept
{
    for (SymbolicState* state : statePool)
        delete state;
    statePool.clear();
    statePool.shrink_to_fit();
}

SymbolicState* System::initialSymbolicState()
{
    SymbolicState* s = newSymbolicState();
    try {
        // A pooled state still holds its last holder's values, so every slot is zeroed first;
        // otherwise a slot that no later step writes would carry an old value into the initial
        // state.
        std::fill(s->intValues.begin(), s->intValues.end(), 0);
        std::fill(s->metaValues.begin(), s->metaValues.end(), 0);
        std::fill(s->doubleValues.begin(), s->doubleValues.end(), 0.0);
        for (const auto& process : processes)
            s->setLocation(static_cast<size_t>(process->index), process->initialLocation);
        // A pooled state keeps the zone it had, of whatever dimension its last holder left.
        s->zone.setEmptyWithDimension(static_cast<uint32_t>(clocks.size()));
        // The dimension must be right before this call and before the clock values below are
        // written through the context.
        s->zone.setZero();
        SymbolicEvalContext context(s);
        for (Variable* v : stateVariables) {
            const int32_t kind = v->getKind();
            if (kind != Variable::kConstantFP && kind != Variable::kFP)
                v->setValue(context, v->getInitial(), nullptr);
        }
        // Normal clocks take their initial value cut to a 32 bit integer, hybrid clocks the full
        // double: 2.5 becomes 2 for the former and stays 2.5 for the latter.
        for (ClockVariable* clock : clocks)
            clock->setValue(context, truncateToInt32(clock->getFPInitial()), nullptr);
        for (ClockVariable* clock : hybridClocks)
            clock->setDoubleValue(context, clock->getFPInitial(), nullptr);
        // Runs after the defaults, so it can read and override them, and before the invariants, so
        // that they judge the final values.
        if (initialiser)
            initialiser->evaluate(context);
        for (size_t i = 0; i < processes.size(); ++i) {
            const Location* location = context.getLocation(i);
            if (location != nullptr && location->invariant && location->invariant->evaluate(context) == 0)
                throw InitialStateUndefinedException(location->invariant->position,
                                                     location->invariantSource.toString(true));
        }
    } catch (...) {
        // The caller never receives the pointer when an exception leaves, so the state is given
        // back here, which keeps statesOut balanced.
        s->release();
        throw;
    }
    return s;
}

// ---- run statistics ------------------------------------------------------------------

void System::resetStatistics()
{
    for (size_t i = 0; i < locations.size(); ++i) {
        Location* location = locations.get(i);
        location->enteredCount = 0;
        location->timeSpent = 0.0;
    }
    for (const auto& process : processes)
        for (const auto& edge : process->edges)
            edge->visitCount = 0;
}

void System::printStatistics(std::ostream& out) const
{
    out << "\nEntered locations:\n";
    for (size_t i = 0; i < locations.size(); ++i) {
        const Location* l = locations.get(i);
        // processIndex is used directly on the static process list, so every location in the store
        // must belong to a static process.
        out << processes[l->processIndex]->name << "." << l->name << " => " << l->enteredCount << "\n";
    }
    out << "\nTime spent in locations:\n";
    for (size_t i = 0; i < locations.size(); ++i) {
        const Location* l = locations.get(i);
        out << processes[l->processIndex]->name << "." << l->name << " => " << l->timeSpent << "\n";
    }
    out << "\nVisited edges: \n";
    for (const auto& process : processes)
        for (const auto& edge : process->edges) {
            edge->print(out, 0);
            out << " => " << edge->visitCount << "\n";
        }
}

SystemClockAccessor::SystemClockAccessor(const System& system, const DiscreteState* state):
    system(&system), positions(system.clockCount(), 0)
{
    EvaluationContext context(const_cast<DiscreteState*>(state), nullptr);
    for (size_t p = 0; p < positions.size(); ++p) {
        // A clock's value is its clock index. A negative one is not stored, which leaves that
        // entry at 0.
        const int32_t index = system.getClock(p)->getValue(context);
        if (index >= 0)
            positions[p] = static_cast<uint32_t>(index);
    }
}

SystemClockAccessor::~SystemClockAccessor() = default;

// With 2 normal and 3 hybrid clocks, list positions 2, 3, 4 hold indices 4, 3, 2. Index 4 reads
// positions[4] = 2, and the clock at position 2 is the one numbered 4. An index scheme that is not
// its own inverse would yield wrong names here.
const std::string& SystemClockAccessor::getClockName(uint32_t clock) const
{
    assert(clock < positions.size() && "clock index of another System");
    return system->getClock(positions[clock])->getName();
}
