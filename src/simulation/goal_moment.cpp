#include "simulation/goal_moment.h"

#include "base/words.h"
#include "model/expr/expression.h"
#include "model/state/delay_context.h"
#include "simulation/tolerances.h"

#include <limits>

namespace simulation {

double goalMoment(Expression& predicate, ConcreteState& state, const std::vector<double>& rates)
{
    constexpr double never = std::numeric_limits<double>::infinity();
    DelayEvalContext context(&state, &rates);
    predicate.evaluate(context);
    if (context.isBlocked())
        return never;
    const double lower = context.getLower();
    const double upper = context.getUpper();
    // A lower end of 0: the clock constraints hold now (or the predicate's other parts are
    // false, which cut its evaluation short); either way no moment lies ahead.
    if (!(lower > 0) || upper < lower)
        return never;
    const double past = base::stepUp(lower, delay_cut);
    return upper < past ? upper : past;
}

}  // namespace simulation
