// Delay context whose clock assignments stop the assigned clock.

#include "simulation/rate_reset_context.h"

#include "base/errors.h"

// Each override lets the base class make the assignment, then zeroes the assigned clock's entry in
// the caller's rate vector, which both classes reach through the same pointer.
RateResetContext::RateResetContext(ConcreteState* state, std::vector<double>* rates) noexcept:
    DelayEvalContext(state, rates), writableRates(rates)
{}

void RateResetContext::stopClock(int32_t clock)
{
    // The callers have already made the assignment when this throws. With two rates, only indices
    // 0 and 1 pass.
    if (clock < 0 || static_cast<size_t>(clock) >= writableRates->size())
        throw Bug("Assigned clock outside the rate vector");
    (*writableRates)[static_cast<size_t>(clock)] = 0.0;
}

void RateResetContext::setClock(int32_t clock, int32_t value)
{
    DelayEvalContext::setClock(clock, value);
    stopClock(clock);
}

void RateResetContext::copyClock(int32_t i, int32_t j)
{
    DelayEvalContext::copyClock(i, j);
    // Only the target stops: after y := x with both rates 1, y has rate 0 and x keeps 1.
    stopClock(i);
}

void RateResetContext::setClockDouble(int32_t clock, const QOVA::position_t* where, double value)
{
    DelayEvalContext::setClockDouble(clock, where, value);
    stopClock(clock);
}
