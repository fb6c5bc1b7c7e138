#pragma once
// ConcreteState: the state of the concrete simulators and statistical engines,
// a DiscreteState plus one double value per clock.
//
// Clock values are one flat array indexed by clock index: the normal and hybrid
// clocks first (`clockCount` entries, index 0 the reference clock whose value
// stays 0), then the clocks of dynamic processes (`dynamicClockCount`). The
// simulators read and write the array in place (clockValues); delays add
// rate * time to each value.
//
// Concrete clock checks absorb rounding: a non-strict bound x_i - x_j <= b that
// is missed by a relative error below 1e-9 (relative to the bounded clock's
// value) moves the clock onto the bound and counts as met; strict bounds are
// never moved. Checks allocate nothing. Asking is not moving: a check made as a
// question (may this edge be taken now? does that receiver's guard hold?) reads
// the clocks through AskingEvalContext (below), which holds where the check
// would and moves nothing; only the check of a move taken puts a clock onto its
// bound. Moved by a question, the clock would move alone, and the run's clocks
// would lose the differences they hold (a strategy's zones hold them exactly).
//
// Copies require both states to belong to the same System; a state must not
// outlive a removal of dynamic clocks from its System.

#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

class Process;

class ConcreteState : public ContinuousState, public DiscreteState
{
public:
    /** Relative error below which a missed non-strict bound moves the clock onto it. */
    static constexpr double tolerance = 1e-9;

    /** x_i - x_j (<, <=) bound holds by the tolerance rule of the clock checks, the clocks
     * only read: a non-strict bound holds also a difference within the tolerance above it
     * (where a move's check puts the clock onto the bound). */
    bool holds(int32_t i, int32_t j, bool strict, double bound) const noexcept
    {
        assert(static_cast<size_t>(i) < valueCount && static_cast<size_t>(j) < valueCount);
        const double d = values[i] - values[j];
        if (strict)
            return d < bound;
        if (d <= bound)
            return true;
        const int32_t m = i != 0 ? i : j;
        // Relative error; a clock at 0 never admits a move.
        return values[m] != 0.0 && std::fabs(d - bound) < tolerance * std::fabs(values[m]);
    }

    /** A state of the System: every location null, every value 0, sized by resize. */
    explicit ConcreteState(System* system);
    /** Copies the discrete part and the clock values (into an array at least as large as
     * both the source's and the System's current clock counts). */
    ConcreteState(const ConcreteState& other);
    /** Copies the discrete part and the source's clock values (growing this state's array
     * when the source holds more). */
    ConcreteState& operator=(const ConcreteState& other);
    ~ConcreteState() override;

    // ---- ContinuousState ------------------------------------------------------
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override;
    void setClock(int32_t clock, int32_t value) override;
    void copyClock(int32_t i, int32_t j) override;
    void setClockDouble(int32_t clock, const QOVA::position_t* where, double value) override;
    double getClock(int32_t clock, const QOVA::position_t* where) override;

    /** The discrete part, one blank, the variables, then "name=value" per clock (precision 30)
     * and a line break. The stream keeps precision 30. */
    std::ostream& print(std::ostream& out) const override;

    /** The clock value array (by clock index). */
    double*& clockValues() noexcept { return values; }
    const double* clockValues() const noexcept { return values; }
    size_t getValueCount() const noexcept { return valueCount; }
    size_t getClockCount() const noexcept { return clockCount; }
    size_t getDynamicClockCount() const noexcept { return dynamicClockCount; }

    /** Follows growth of the System: locations, variable vectors and the clock array
     * (which never shrinks). */
    void resize();
    /** The initial concrete state of the System (InitialStateUndefinedException when an
     * initial invariant fails). */
    static std::unique_ptr<ConcreteState> makeInitial(System& system);

    /** Some marked active process (all when mask is null) is in an urgent or committed location. */
    bool hasUrgentLocation(const char* mask = nullptr) const noexcept;
    /** Some active process is in a committed location. */
    bool hasCommittedLocation() const noexcept;
    /** An urgent synchronisation among the marked processes is enabled (data guards evaluated
     * over this state). */
    bool hasEnabledUrgentSync(const char* mask = nullptr);
    /** Time may pass: neither an urgent location nor an enabled urgent synchronisation. */
    bool canDelay(const char* mask = nullptr);

    /** Counts one entry into every active current location. */
    void countEntered() const noexcept;
    /** Adds d to the time spent in every active current location. */
    void addTimeInLocations(double d) const noexcept;
    /** Subtracts d from the time spent in every active current location. */
    void subtractTimeInLocations(double d) const noexcept;
    /** Deactivates the process at that position of the System (static, then dynamic list). */
    void terminateProcess(size_t position);
    /** Deactivates every dynamic process. */
    void clearDynamicProcesses() noexcept;
    /** The first inactive dynamic process of the template; null when every one is active. */
    std::shared_ptr<Process> findFreeProcess(int32_t templateId) const;

private:
    /** The tolerance rule for x_i - x_j (<, <=) bound; may move a clock onto the bound. */
    bool check(int32_t i, int32_t j, bool strict, double bound) noexcept;

    double* values = nullptr;      ///< clock values by clock index (owned)
    size_t valueCount = 0;         ///< entries of values
    size_t dynamicClockCount = 0;  ///< entries for dynamic clocks
    size_t clockCount = 0;         ///< entries for normal and hybrid clocks
};

/** Evaluates over a concrete state as ConcreteEvalContext does, for a question: every clock
 * check (guard, invariant, bound) reads the clocks by ConcreteState::holds and moves none, so
 * asking whether something holds leaves the state as it was. Updates still write. */
class AskingEvalContext final : public ConcreteEvalContext
{
public:
    explicit AskingEvalContext(ConcreteState* state) noexcept: ConcreteEvalContext(state), asked(state) {}

    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override;

private:
    const ConcreteState* asked;  ///< the state asked about (not owned)
};
