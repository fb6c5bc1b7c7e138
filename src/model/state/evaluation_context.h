#pragma once
// Evaluation contexts: the one interface through which compiled code, run-time
// expressions and variables read and write a state.
//
// A context holds two non-owning pointers, `discrete` (locations, integer, meta
// and double vectors of a DiscreteState) and `continuous` (a clock valuation),
// and the double result register `doubleResult` (NaN until a double-valued
// expression stores a value). The base operations forward to these two; a
// context without a discrete part (or without clocks) refuses every access to
// what it lacks with CannotEvaluateExpression instead of dereferencing null, so
// that model code run in the state-less default context fails cleanly.
//
// Clock conventions: clock 0 is the reference clock; (i, j, bound) means
// x_i - x_j < bound when strict, <= bound otherwise; a dbm::packed_bound_t
// carries the strictness in its low bit (1 = <=). "where" is the source position
// of the expression being evaluated (or null); contexts that reject an operation
// report the error there.
//
// Contexts are short-lived stack objects: construction writes a few words and
// allocates nothing; no operation of the contexts here allocates.

#include "dbm/constraints.h"
#include "qova/document/position.h"

#include <cstddef>
#include <cstdint>
#include <limits>

class ConcreteState;
class DiscreteState;
class Location;
class SymbolicState;
class System;

/** A clock valuation as the evaluation contexts see it (concrete states and
 * symbolic states implement it). */
class ContinuousState
{
public:
    virtual ~ContinuousState() = default;

    /** Applies every constraint in order; false when the valuation is no longer satisfiable. */
    virtual bool tighten(const dbm::clock_constraint_t* constraints, size_t count) = 0;
    /** Applies x_i - x_j (<, <=) bound. */
    virtual bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) = 0;
    /** Tests one packed bound without narrowing the valuation. */
    virtual bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) = 0;
    /** Tests x_i - x_j (<, <=) bound without narrowing the valuation. */
    virtual bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) = 0;
    /** x_clock := value. */
    virtual void setClock(int32_t clock, int32_t value) = 0;
    /** x_i := x_j. */
    virtual void copyClock(int32_t i, int32_t j) = 0;
    /** x_clock := value. */
    virtual void setClockDouble(int32_t clock, const QOVA::position_t* where, double value) = 0;
    /** The value of x_clock. */
    virtual double getClock(int32_t clock, const QOVA::position_t* where) = 0;
};

class EvaluationContext
{
public:
    /** A context without a state (both pointers null). */
    EvaluationContext() noexcept = default;
    /** A context over the given parts (either may be null). */
    EvaluationContext(DiscreteState* discrete, ContinuousState* continuous) noexcept:
        discrete(discrete), continuous(continuous)
    {}
    EvaluationContext(const EvaluationContext&) noexcept = default;
    EvaluationContext& operator=(const EvaluationContext&) noexcept = default;
    virtual ~EvaluationContext() = default;

    /** The symbolic state under evaluation; null here. */
    virtual SymbolicState* getSymbolicState();
    /** The concrete state under evaluation; null here. */
    virtual ConcreteState* getConcreteState();
    /** ContinuousState::tighten of `continuous`. */
    virtual bool tighten(const dbm::clock_constraint_t* constraints, size_t count);
    /** ContinuousState::tightenDouble of `continuous`. */
    virtual bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound);
    /** ContinuousState::satisfies of `continuous`. */
    virtual bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound);
    /** ContinuousState::satisfiesDouble of `continuous`. */
    virtual bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound);
    /** ContinuousState::setClock of `continuous`. */
    virtual void setClock(int32_t clock, int32_t value);
    /** ContinuousState::copyClock of `continuous` (x_i := x_j). */
    virtual void copyClock(int32_t i, int32_t j);
    /** ContinuousState::setClockDouble of `continuous`. */
    virtual void setClockDouble(int32_t clock, const QOVA::position_t* where, double value);
    /** ContinuousState::getClock of `continuous`. */
    virtual double getClock(int32_t clock, const QOVA::position_t* where);
    /** Entry of the integer vector. */
    virtual int32_t getInt(size_t index);
    /** Stores into the integer vector; answers the value. */
    virtual int32_t setInt(size_t index, int32_t value);
    /** Entry of the double vector. */
    virtual double getDouble(size_t index, const QOVA::position_t* where);
    /** Stores into the double vector; answers the value. */
    virtual double setDouble(size_t index, const QOVA::position_t* where, double value);
    /** Entry of the meta vector. */
    virtual int32_t getMeta(size_t index);
    /** Stores into the meta vector; answers the value. */
    virtual int32_t setMeta(size_t index, int32_t value);
    /** A system-held variable changed to value (hook; nothing here). */
    virtual void notifyWrite(int32_t variableIndex, int32_t value);
    /** A system-held double variable changed to value (hook; nothing here). */
    virtual void notifyWriteDouble(int32_t variableIndex, double value);
    /** A system-held variable is read (hook; nothing here). */
    virtual void notifyRead(int32_t variableIndex);
    /** A system-held double variable is read (hook; nothing here). */
    virtual void notifyReadDouble(int32_t variableIndex);
    /** Current location of a process; null for an inactive process (also one
     * beyond the state's location vector). */
    virtual Location* getLocation(size_t process);

    /** The System of the discrete part. */
    System* getSystem() const;
    /** tighten with the one constraint x_i - x_j bounded by the packed bound. */
    bool tightenRaw(int32_t i, int32_t j, dbm::packed_bound_t bound)
    {
        const dbm::clock_constraint_t constraint{static_cast<uint32_t>(i), static_cast<uint32_t>(j), bound};
        return tighten(&constraint, 1);
    }

    DiscreteState* discrete = nullptr;        ///< discrete part read and written; null: none
    ContinuousState* continuous = nullptr;    ///< clock valuation; null: none
    double doubleResult = std::numeric_limits<double>::quiet_NaN();  ///< double result register

protected:
    /** The discrete part, or CannotEvaluateExpression at where when there is none. */
    DiscreteState& requireDiscrete(const QOVA::position_t* where) const;
    /** The clock valuation, or CannotEvaluateExpression at where when there is none. */
    ContinuousState& requireContinuous(const QOVA::position_t* where) const;
};

/** The process-wide context without a state: evaluates constants and the
 * model's construct and destruct functions. Created on first use. */
EvaluationContext& defaultEvaluationContext();

/** A context over a concrete state: the state is both the discrete part and the
 * clock valuation. */
class ConcreteEvalContext : public EvaluationContext
{
public:
    /** Over a concrete state (null allowed: no state). Instantiated where
     * ConcreteState is complete. */
    template <typename State = ConcreteState>
    explicit ConcreteEvalContext(State* state) noexcept: ConcreteEvalContext(state, state, state)
    {}
    /** Over a state given by its parts (for states whose parts are reached separately). */
    ConcreteEvalContext(ConcreteState* state, DiscreteState* discrete, ContinuousState* continuous) noexcept:
        EvaluationContext(discrete, continuous), concrete(state)
    {}

    /** The concrete state. */
    ConcreteState* getConcreteState() override;

private:
    ConcreteState* concrete;  ///< the state under evaluation (may be null)
};

/** Buffers the integer variables while a transition's updates run: integer
 * reads and writes go to the caller's buffer and reach the state only at
 * commit; meta and double variables and clocks are written at once. */
class ModestContext : public EvaluationContext
{
public:
    /** Copies inner's pointers and register, then the first count integers of
     * inner's discrete state into buffer (at most as many as the state holds). */
    ModestContext(EvaluationContext& inner, int32_t* buffer, size_t count);

    SymbolicState* getSymbolicState() override;
    ConcreteState* getConcreteState() override;
    /** The buffered entry (a slot beyond the buffer: the state's entry). */
    int32_t getInt(size_t index) override;
    /** Writes the buffered entry (a slot beyond the buffer: the state's entry); answers the value. */
    int32_t setInt(size_t index, int32_t value) override;

    /** Copies the buffered integers back into the discrete state. */
    void commit();

private:
    size_t count;               ///< number of buffered integers
    int32_t* buffer;            ///< the caller's buffer of count integers
    EvaluationContext* inner;   ///< the caller's context, not owned
};

namespace protocol
{
/** Evaluates the invariants of a concrete state's locations and keeps the
 * interval of delays they admit (clocks at rate 1) instead of narrowing the
 * valuation. The interval starts as [0, largest double) and counts as
 * non-empty while lower < upper, or lower = upper with neither end strict. */
class InvCollectorCtx : public ConcreteEvalContext
{
public:
    /** Instantiated where ConcreteState is complete. */
    template <typename State = ConcreteState>
    explicit InvCollectorCtx(State* state) noexcept: InvCollectorCtx(state, state, state)
    {}
    /** Over a state given by its parts. */
    InvCollectorCtx(ConcreteState* state, DiscreteState* discrete, ContinuousState* continuous) noexcept:
        ConcreteEvalContext(state, discrete, continuous), state(state)
    {}

    /** Collects each constraint in order; false at the first violated one. */
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /** Collects one constraint; false when it is violated now or the interval is empty. */
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;

    /** The interval is non-empty. */
    bool intervalNonEmpty() const noexcept
    {
        return lowerDelay < upperDelay || (lowerDelay == upperDelay && !lowerStrict && !upperStrict);
    }

    ConcreteState* state;                                     ///< the state (same as the base's)
    double lowerDelay = 0.0;                                  ///< least admissible delay
    double upperDelay = std::numeric_limits<double>::max();  ///< greatest admissible delay
    bool lowerStrict = false;                                 ///< lower end excluded
    bool upperStrict = true;                                  ///< upper end excluded

private:
    /** One constraint; false when an upper or diagonal constraint is violated now. */
    bool collect(int32_t i, int32_t j, bool strict, double bound);
};
}  // namespace protocol
