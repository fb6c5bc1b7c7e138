/*
 * Evaluates the clock rate pairs of a state's current locations over that same state and writes
 * the results into a vector indexed by clock, on top of a default of 1.
 */
#include "model/state/clock_rates.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/network/location.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

#include <cmath>
#include <cstdint>
#include <limits>

void readClockRates(ConcreteState& state, std::vector<double>& rates)
{
    rates.assign(state.getValueCount(), 1.0);
    ConcreteEvalContext context(&state);
    const size_t n = state.locations.size();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        for (const Location::ClockRate& pair : location->clockRates) {
            // The clock is an expression too, so its index is known only after evaluation and is
            // checked before it is used to write into rates.
            const int32_t clock = pair.clock->evaluate(context);
            if (clock < 0 || static_cast<size_t>(clock) >= rates.size())
                throw Bug("Clock rate of a clock outside the state");
            // An integer rate leaves the double result unset.
            context.doubleResult = std::numeric_limits<double>::quiet_NaN();
            const int32_t value = pair.rate->evaluate(context);
            // Pairs are applied in location order, so when two of them name the same clock the
            // later one wins.
            rates[static_cast<size_t>(clock)] =
                std::isnan(context.doubleResult) ? static_cast<double>(value) : context.doubleResult;
        }
    }
}
