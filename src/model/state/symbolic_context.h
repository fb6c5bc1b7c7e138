#pragma once
// Evaluation contexts over symbolic states.
//
// Under symbolic semantics clocks are zones: clock constraints narrow the zone,
// resets reset clocks in the zone, and anything that needs a clock or a double
// as a number is an error of the model for this method (SymbolicEvaluationError
// at the expression's position, telling which construct is not allowed).
// Assigning a double to a hybrid clock is ignored (hybrid clocks are not in the
// zone).
//
// StepBackContext evaluates a transition without executing it: it records the
// constraints and clock assignments met, with integer and meta writes going to
// a private copy of the discrete part; apply turns the records into the
// predecessor of a federation. ConstraintRecorderContext only collects the
// constraints of the invariants evaluated through it. None of them takes a bound on
// a clock outside the zone (a hybrid clock) into the zone or a record (zone_clocks.h).
//
// All are stack objects of one call.

#include "dbm/fed.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <cstdint>
#include <utility>
#include <vector>

class SymbolicEvalContext : public EvaluationContext
{
public:
    explicit SymbolicEvalContext(SymbolicState* state) noexcept;

    SymbolicState* getSymbolicState() override;
    ConcreteState* getConcreteState() override;
    /** Rejects: double bounds in clock constraints. */
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;
    /** Ignored for a hybrid clock; rejected for any other clock. */
    void setClockDouble(int32_t clock, const QOVA::position_t* where, double value) override;
    /** Rejects: clocks cannot be read as numbers. */
    double getClock(int32_t clock, const QOVA::position_t* where) override;
    /** Rejects: double state variables. */
    double getDouble(size_t index, const QOVA::position_t* where) override;
    /** Rejects: double state variables. */
    double setDouble(size_t index, const QOVA::position_t* where, double value) override;

    SymbolicState* state;  ///< the state under evaluation; not owned
};

class StepBackContext : public SymbolicEvalContext
{
public:
    /** Over the state, with a private copy of its discrete part for the writes. */
    explicit StepBackContext(SymbolicState* state);

    /** Records the constraints on zone clocks (zone_clocks.h); the zone is untouched. */
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /** Records (clock, value). */
    void setClock(int32_t clock, int32_t value) override;
    /** Records (i, -j): a copy from the reference clock is a reset to 0. */
    void copyClock(int32_t i, int32_t j) override;

    /** Undoes the recorded assignments in federation (last first; clocks not below
     * normalClocks are skipped), then applies the recorded constraints. */
    void apply(dbm::fed_t& federation, uint32_t normalClocks) const;

    std::vector<dbm::clock_constraint_t> constraints;   ///< every constraint met, in order
    std::vector<std::pair<int32_t, int32_t>> resets;    ///< (clock, value >= 0) or (clock, -source clock)
    DiscreteState discreteCopy;                         ///< receives the integer and meta writes
};

class ConstraintRecorderContext : public SymbolicEvalContext
{
public:
    ConstraintRecorderContext(SymbolicState* state, std::vector<dbm::clock_constraint_t>* out) noexcept;

    /** Appends the constraints on zone clocks to out (zone_clocks.h). */
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /** False. */
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override;
    /** False. */
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override;
    /** Nothing. */
    void setClock(int32_t clock, int32_t value) override;
    /** Nothing. */
    void copyClock(int32_t i, int32_t j) override;

    std::vector<dbm::clock_constraint_t>* out;  ///< the caller's list
};
