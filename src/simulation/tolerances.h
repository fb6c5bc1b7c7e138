#pragma once
// Numeric tolerances of concrete simulation, in one place. Every one of them
// absorbs rounding of double arithmetic on clock values and delays; none is a
// modelling parameter.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace simulation {

/** Relative error below which a concrete clock check moves a clock onto a
 * non-strict bound it just missed (ConcreteState's own rule, repeated here for
 * reference). */
inline constexpr double relative_bound_tolerance = 1e-9;

/** The run generator snaps a clock value within this distance of an integer
 * onto it after a delay longer than this; shorter delays never snap, so that
 * tiny steps cannot accumulate onto an integer. */
inline constexpr double snap_to_integer = 2e-9;

/** The simulator's plain passing of time snaps a value strictly within this
 * distance of an integer onto it. */
inline constexpr double plain_snap_to_integer = 1e-10;

/** Where a delay ends (an invariant's end, a strategy's window end or wait, a kept sample of
 * the race counted down over a few steps), the same moment is reached by different sums and
 * differences of delays and clock values, each off by its rounding. Two delays from one state
 * that differ by no more than this, relative to the scale of that rounding, name the same
 * moment (see sameMoment). */
inline constexpr double same_moment = 1e-12;

/** The scale of that rounding stops growing here: the tolerance stays at most
 * same_moment times it (1e-7), far below the steps the simulators take across a bound. */
inline constexpr double largest_moment_scale = 1e5;

/** The scale of the rounding of delays read from these clock values: their largest magnitude,
 * at least 1 (a run's clock values are sums of delays, off by rounding that grows with them). */
inline double momentScale(const double* values, size_t count) noexcept
{
    double largest = 1;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, std::fabs(values[i]));
    return std::min(largest, largest_moment_scale);
}

/** The delays a and b from one state name the same moment: equal, or within same_moment of
 * each other relative to the larger of the state's momentScale and either delay (at most
 * largest_moment_scale). An infinite delay is no moment: it is the same only as itself. */
inline bool sameMoment(double a, double b, double scale) noexcept
{
    if (a == b)
        return true;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    const double s = std::min(std::max({scale, 1.0, std::fabs(a), std::fabs(b)}), largest_moment_scale);
    return std::fabs(a - b) <= same_moment * s;
}

/** The delay to let pass for a proposed delay d when the delay ends at `end`: the end itself
 * when d names the same moment (see sameMoment), so that the run comes to that moment exactly
 * (never a rounding past it, where an invariant no longer holds, and never a rounding short of
 * it, where the move due there is not due yet); else d. */
inline double landOn(double d, double end, double scale) noexcept
{
    return sameMoment(d, end, scale) ? end : d;
}

/** Many delay cuts step over a boundary by this much, so that the next
 * evaluation lies strictly beyond it (a strategy window search moves on by
 * this; a value up to it counts as inside a window now). */
inline constexpr double delay_cut = 2e-6;

/** Slack added to an integration step when it limits a window. */
inline constexpr double integration_step_slack = 1e-9;

/** Trajectory points within this distance in time and in value are repeats;
 * three points whose cross product is within it are collinear. */
inline constexpr double trajectory_epsilon = 1e-9;

/** The random walker snaps values within this distance. */
inline constexpr double walker_snap = 5e-10;

/** Upper bound of the steps of a strategy window search: a search over an
 * unbounded or very long horizon stops after this many strategy answers. */
inline constexpr long strategy_window_steps = 1000000;

/** Consecutive steps after which a run that lets almost no time pass is
 * reported as Zeno behaviour. */
inline constexpr unsigned long zeno_step_limit = 100000;

}  // namespace simulation

namespace simulation {

/** Floor of the integration step: the smallest discretization step the
 * options dialog offers. A discretization of 0 (which the option string
 * admits) would otherwise make every integration step 0 and a delay never end. */
inline constexpr double smallest_integration_step = 1e-10;

/** An integration attempt whose error estimate is exactly 0 (all rates
 * constant along the step, e.g. 0) carries no information on how far the
 * step may grow: it is accepted and the next proposal grows by at most this
 * factor ... */
inline constexpr double zero_error_growth = 5.0;

/** ... and stays within this many discretization steps, so that a long
 * stretch of frozen dynamics cannot push the proposal to a length at which
 * the stage points overflow once the dynamics move again. */
inline constexpr double zero_error_step_cap = 1000.0;

}  // namespace simulation

namespace simulation {

/** The concrete simulator integrates at most this many steps for one window search or one
 * random step: a horizon far beyond what integration steps can cover ends the search there,
 * as if the horizon had been reached, instead of holding the server. */
inline constexpr long simulator_integration_steps = 100000;

}  // namespace simulation
