#pragma once
// Numeric tolerances of concrete simulation, in one place. Every one of them
// absorbs rounding of double arithmetic on clock values and delays; none is a
// modelling parameter.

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
