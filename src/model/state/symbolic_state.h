#pragma once
// SymbolicState: the state of the symbolic searches, the game engine and the
// symbolic simulator: a DiscreteState plus a zone (a federation over the
// System's normal clocks, the reference clock included) and a few fields the
// engines keep with each state.
//
// States are recycled through their System's pool (System::newSymbolicState,
// release): the pool is a stack, so the state handed out is the one released
// last, with its old contents; every taker overwrites what it needs. Copies
// share the zone's federation block (copy on write in the zone library), so a
// copy costs the discrete vectors only, and none allocates once the pool holds
// a state of the right sizes. Double values are not used by symbolic states
// and are not copied.
//
// Every process has a current location (models with dynamic processes are not
// analysed symbolically).

#include "dbm/fed.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/state/transition.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

class Expression;

class SymbolicState : public ContinuousState, public DiscreteState
{
public:
    /** Hook ranking states for coverage (lower values are better). */
    using OptimalityFunction = int32_t (*)(const SymbolicState&);

    /** A fresh state of the System: empty zone of the normal-clock dimension, mark and tag 0,
     * no payload, trace index -1. Engines take states from System::newSymbolicState. */
    explicit SymbolicState(System* system);
    SymbolicState(const SymbolicState&) = delete;
    /** Shares the source's zone and copies locations, integer and meta values, mark, tag,
     * payload and trace index. */
    SymbolicState& operator=(const SymbolicState& other);
    ~SymbolicState() override;

    // ---- ContinuousState ------------------------------------------------------
    /** Intersects every member with the constraints on zone clocks (a bound on a hybrid
     * clock is left out, see zone_clocks.h); the zone is non-empty. */
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /** Bug: double bounds never reach a symbolic state. */
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;
    /** Some member admits x_i - x_j within the bound (any member, for a clock outside the
     * zone); the zone is unchanged. */
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override;
    /** Only the no-bound value 2^30 - 1 is accepted (tested as satisfies); otherwise Bug. */
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override;
    /** Resets a normal clock to the value; other clocks are ignored. */
    void setClock(int32_t clock, int32_t value) override;
    /** x_i := x_j for normal clocks; other clocks are ignored. */
    void copyClock(int32_t i, int32_t j) override;
    /** A whole number in [0, 2^30 - 1] goes to setClock; anything else is a SymbolicEvaluationError. */
    void setClockDouble(int32_t clock, const QOVA::position_t* where, double value) override;
    /** Bug: clock values are not numbers here. */
    double getClock(int32_t clock, const QOVA::position_t* where) override;

    /** A pooled state with the zone shared and the discrete fields copied. */
    virtual SymbolicState* clone() const;
    /** The discrete part, the zone text and a line break. */
    std::ostream& print(std::ostream& out) const override;

    /** Same as clone, non-virtual. */
    SymbolicState* copy() const;
    /** A pooled state with the discrete fields copied; its zone is whatever it held (callers set it). */
    SymbolicState* cloneDiscrete() const;
    /** Copies locations, integer and meta values, trace index, mark, tag and payload. */
    void copyDiscreteTo(SymbolicState& target) const;
    /** Empties the payload and returns the state to its System's pool. */
    void release();

    /** Same locations and integer values. */
    bool equalsDiscrete(const SymbolicState& other) const noexcept { return DiscreteState::equalsDiscrete(other); }
    /** Lets time pass (holding the stopped clocks of the current locations). */
    void delay();
    /** 0 different, 1 this contains other, 2 this is contained in other, 3 equal (with the
     * optimality hook, a state covers another only if it is at least as good). */
    int32_t relation(const SymbolicState& other) const;
    /** Installs (or clears, with null) the process-wide optimality hook. */
    static void setOptimalityFunction(OptimalityFunction function) noexcept;
    static OptimalityFunction getOptimalityFunction() noexcept;
    /** The hook's value for this state; 0 without a hook. */
    int32_t getOptimalityValue() const;
    /** No edge's process is in a loop head here (false for a null or empty transition). */
    bool avoidsLoopHeads(Transition transition) const noexcept;

    /** The zone as readable constraints ("x>1 and x<=5", members joined by " or "). */
    std::ostream& printZone(std::ostream& out) const;
    /** Locations, variables and the readable zone on separate lines. */
    std::ostream& printReadable(std::ostream& out) const;

    /** Computes in predecessors the discrete-step predecessor of predecessors through the
     * transition from this (source) state; extra (may be null) is evaluated with the source
     * invariants. predecessors is changed only when every evaluation succeeded. */
    void stepBack(Transition transition, dbm::fed_t& predecessors, Expression* extra = nullptr);
    /** Appends the constraints of the source invariants of every non-receiving edge of the
     * transition, in edge order. */
    void recordSourceInvariants(std::vector<dbm::clock_constraint_t>& out, Transition transition);

    /** Name of the clock with that index (for messages). */
    std::string clockName(int32_t clock) const;

    dbm::fed_t zone;                ///< clock valuations over the normal clocks; shared with copies
    /** Kept by the searches and stored with the state in the passed/waiting lists
     * (0 for a new state, copied by every copy). The searches know it by the role it
     * plays for them: `storeFlag` (the state stays stored as passed) and `keepFlag`
     * (the state must stay in the list after it was taken); all three names are the
     * one field. */
    union {
        int32_t mark = 0;
        int32_t storeFlag;
        int32_t keepFlag;
    };
    int32_t tag = 0;                ///< kept by the partial-observability game engine
    std::vector<uint8_t> payload;   ///< carried for the game engine; emptied on release
    int32_t traceIndex = -1;        ///< entry in the trace store; -1 when none

private:
    void copyDiscreteFrom(const SymbolicState& source);
};
