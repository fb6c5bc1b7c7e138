/*
 * Evaluates an edge's whole guard against a concrete state through a clock valuation that accepts
 * every constraint, so that the data part alone decides the result. Reads of a clock's value still
 * reach the state, while an attempt to write a clock throws and leaves the test without an answer.
 */
#include "simulation/data_guard.h"

#include "model/errors.h"
#include "model/network/edge.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

namespace {

/** The clock valuation of a data-guard test: every clock constraint holds and changes
 * nothing; clock values are read from the state. */
class DataPartValuation final : public ContinuousState
{
public:
    explicit DataPartValuation(ConcreteState& state) noexcept: state(state) {}
    // Answering true lets the data conjuncts decide: k > 0 && x >= 3 fails at k = 0 whatever x is,
    // and holds at k = 1 even with x = 1.
    bool tighten(const dbm::clock_constraint_t*, size_t) override { return true; }
    bool tightenDouble(int32_t, int32_t, bool, const QOVA::position_t*, double) override { return true; }
    bool satisfies(int32_t, int32_t, dbm::packed_bound_t) override { return true; }
    bool satisfiesDouble(int32_t, int32_t, bool, double) override { return true; }
    void setClock(int32_t, int32_t) override { refuse(nullptr); }
    void copyClock(int32_t, int32_t) override { refuse(nullptr); }
    void setClockDouble(int32_t, const QOVA::position_t* where, double) override { refuse(where); }
    double getClock(int32_t clock, const QOVA::position_t* where) override { return state.getClock(clock, where); }

private:
    // The integer clock writes carry no source position and pass null, which is reported as the
    // unknown position.
    [[noreturn]] static void refuse(const QOVA::position_t* where)
    {
        throw CannotEvaluateExpression("Clocks cannot be assigned in a guard",
                                       where != nullptr ? *where : QOVA::position_t::unknown());
    }
    // Held by reference, not owned: the state must outlive the valuation.
    ConcreteState& state;
};

}  // namespace

bool simulation::dataGuardHolds(const Edge& edge, ConcreteState& state)
{
    DataPartValuation valuation(state);
    ConcreteEvalContext context(&state, &state, &valuation);
    return edge.evalGuard(context);
}
