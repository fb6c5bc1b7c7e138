#pragma once
// DiscreteGuardContext: evaluates edge guards on the discrete part of a state
// alone. An edge's guard is compiled whole, clock constraints included, and in
// a symbolic context those constraints would narrow the zone of the state they
// are evaluated on. Here they hold without touching anything: the stages that
// enumerate transitions decide on the discrete part, and the clock guards are
// applied to each successor's own copy later.

#include "model/errors.h"
#include "model/state/evaluation_context.h"

class SymbolicState;

/** A clock valuation in which every clock constraint holds; clocks cannot be set or read. */
class AnyClockValuation final : public ContinuousState
{
public:
    bool tighten(const dbm::clock_constraint_t*, size_t) override { return true; }
    bool tightenDouble(int32_t, int32_t, bool, const QOVA::position_t*, double) override { return true; }
    bool satisfies(int32_t, int32_t, dbm::packed_bound_t) override { return true; }
    bool satisfiesDouble(int32_t, int32_t, bool, double) override { return true; }
    void setClock(int32_t, int32_t) override { refuse(nullptr); }
    void copyClock(int32_t, int32_t) override { refuse(nullptr); }
    void setClockDouble(int32_t, const QOVA::position_t* where, double) override { refuse(where); }
    double getClock(int32_t, const QOVA::position_t* where) override { refuse(where); }

private:
    [[noreturn]] static void refuse(const QOVA::position_t* where)
    {
        throw CannotEvaluateExpression("Clocks cannot be used in a guard of the discrete part",
                                       where != nullptr ? *where : QOVA::position_t::unknown());
    }
};

/** Reads and writes the discrete part of the state; clock constraints hold. */
class DiscreteGuardContext final : public EvaluationContext
{
public:
    explicit DiscreteGuardContext(DiscreteState* state) noexcept: EvaluationContext(state, &valuation) {}
    DiscreteGuardContext(const DiscreteGuardContext&) = delete;
    DiscreteGuardContext& operator=(const DiscreteGuardContext&) = delete;

private:
    AnyClockValuation valuation;
};
