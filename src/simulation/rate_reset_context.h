#pragma once
// RateResetContext: a delay context for the condition a transition's target
// imposes on the delay before it.
//
// The edge's update is evaluated in this context over a copy of the state,
// then the target's invariant. A clock the update assigns has the assigned
// value whatever the delay before the edge, so every assignment also sets
// that clock's rate to 0 in the context's rate vector: the invariant then
// bounds the delay only through the clocks the edge leaves running.
//
// The rate vector is the one the delay context reads (a copy owned by the
// caller, one rate per clock index); the context writes into it.

#include "model/state/delay_context.h"

#include <cstdint>
#include <vector>

class RateResetContext : public DelayEvalContext
{
public:
    RateResetContext(ConcreteState* state, std::vector<double>* rates) noexcept;
    ~RateResetContext() override = default;

    /** The assignment, then the clock's rate := 0. */
    void setClock(int32_t clock, int32_t value) override;
    /** x_i := x_j, then the rate of x_i := 0. */
    void copyClock(int32_t i, int32_t j) override;
    /** The assignment, then the clock's rate := 0. */
    void setClockDouble(int32_t clock, const QOVA::position_t* where, double value) override;

    std::vector<double>* writableRates;  ///< the vector the delay context reads; not owned

private:
    void stopClock(int32_t clock);
};
