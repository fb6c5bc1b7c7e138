#pragma once
// Where a delay of a random run ends. A delay from a state ends at the least of: the end of
// the current invariants (time stops there), the time bound of the run, the next opening of a
// controllable guard (a strategy that decides among the edges enabled now is asked again
// there) and the end the strategy sets (its wait, its move, its zone). The race's own delays
// come from kept samples counted down step after step, so one of them can differ from such an
// end by a few roundings while meaning the same moment: a delay within rounding of the end is
// the end itself, so that the run comes to the end moment exactly (never a rounding step past
// it, where the invariant no longer holds, and never a rounding step short of it, where the
// move due at the end is not due yet).

#include <cstdint>
#include <limits>

class ConcreteState;

namespace simulation {


/** Which bound ends a delay. */
enum class DelayEndKind : uint8_t
{
    none,          ///< nothing bounds the delay: time may pass for ever
    invariant,     ///< the current invariants end there: time stops
    timeBound,     ///< the run's time bound
    guardOpening,  ///< a controllable edge opens there
    strategy,      ///< the end the strategy sets (its wait, its move, its zone's end)
};

/** The end of a delay: how long it lasts and what ends it. */
struct DelayEnd
{
    double delay = std::numeric_limits<double>::infinity();
    DelayEndKind kind = DelayEndKind::none;
};

/** The candidate ends of a delay, each +infinity when it bounds nothing. */
struct DelayEndCandidates
{
    double invariant = std::numeric_limits<double>::infinity();
    double timeBound = std::numeric_limits<double>::infinity();
    double guardOpening = std::numeric_limits<double>::infinity();
    double strategy = std::numeric_limits<double>::infinity();
};

/** Relative distance within which two delays from one state name the same moment: the
 * rounding of counting a delay down over a few steps. */
inline constexpr double same_moment = 1e-12;

/** The two delays from one state name the same moment: equal, or within `same_moment` of
 * each other relative to the larger of 1 and either one. */
bool sameMoment(double a, double b) noexcept;

/** The least of the candidates and which one it is. A tie goes to the kind listed first in
 * DelayEndKind (an invariant's end before the time bound, before a guard's opening, before
 * the strategy's end), so that a delay that ends where time stops says so; a candidate within
 * rounding of the least (see sameMoment) ties with it, and the end takes the value of the
 * kind that wins (the moment read from the clocks, not a count a rounding short of it). */
DelayEnd leastEnd(const DelayEndCandidates& candidates) noexcept;

/** The delay to let pass for a proposed delay d: the end's delay when d names the same
 * moment (see sameMoment), else d itself. */
double landOn(double d, const DelayEnd& end) noexcept;

}  // namespace simulation
