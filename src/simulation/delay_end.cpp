#include "simulation/delay_end.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace simulation {

bool sameMoment(double a, double b) noexcept
{
    if (a == b)
        return true;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
    return std::fabs(a - b) <= same_moment * scale;
}

DelayEnd leastEnd(const DelayEndCandidates& c) noexcept
{
    DelayEnd end;
    auto take = [&end](double delay, DelayEndKind kind) {
        if (delay < end.delay) {
            end.delay = delay;
            end.kind = kind;
        }
    };
    take(c.invariant, DelayEndKind::invariant);
    take(c.timeBound, DelayEndKind::timeBound);
    take(c.guardOpening, DelayEndKind::guardOpening);
    take(c.strategy, DelayEndKind::strategy);
    // A candidate listed before the least one that lies within rounding of it names the same
    // moment: it ends the delay, with its own value (an invariant's end read from the clocks
    // is the moment a wait counted down towards it means).
    if (end.kind == DelayEndKind::none)
        return end;
    const std::pair<double, DelayEndKind> earlier[] = {{c.invariant, DelayEndKind::invariant},
                                                       {c.timeBound, DelayEndKind::timeBound},
                                                       {c.guardOpening, DelayEndKind::guardOpening}};
    for (const auto& [delay, kind] : earlier) {
        if (kind >= end.kind)
            break;
        if (sameMoment(delay, end.delay))
            return DelayEnd{delay, kind};
    }
    return end;
}

double landOn(double d, const DelayEnd& end) noexcept
{
    return end.kind != DelayEndKind::none && sameMoment(d, end.delay) ? end.delay : d;
}

}  // namespace simulation
