#pragma once
// Predicate delays: the delays at which a state predicate holds while time
// passes in a concrete state, and the moments a run must stop at to see it.
//
// During a delay only the clocks move (each at its own rate; locations and
// variables stay as they are), so the delays at which a predicate holds form a
// union of intervals, found bottom-up over the predicate:
//   - a clock bound x_i - x_j (<, <=) b is one interval (its end is where the
//     moving difference crosses b), a ClockExpr the intersection of its bounds;
//   - a part without clocks holds at every delay or at none (its value now);
//   - `&&` intersects, `||` unites; negation was pushed down to the bounds when
//     the predicate was compiled (a negated bound is its complement);
//   - a quantifier over the live instances of a dynamic template whose body
//     compares clocks (InstanceQuantifierExpr) unites (exists) or intersects
//     (forall) the body's delays instance by instance.
// The operands keep their short-circuit meaning: the right operand of `&&` is
// evaluated only when the left one holds at some delay within the horizon, the
// second operand of `||` only when the first leaves some delay out (so that
// `z != 0 && x <= 10 / z` never divides by zero).
//
// Interval ends are open or closed, as the bounds say. Rounding: a run checks
// a non-strict bound with a relative tolerance (ConcreteState::tolerance), so
// two bounds on different clocks that meet in one moment (x >= 3 && y <= 2 with
// x = y + 1) may cross in the wrong order by a rounding error. Each closed end
// therefore carries its reach, the farthest delay at which the concrete test
// still accepts that bound (half its tolerance, to stay inside it); an
// intersection that is empty only by less than the reach is the one moment in
// both reaches, and a half-open window no wider than the reach of its closed
// end is empty.
//
// The answers a run needs:
//   - firstMoment: the first delay within [0, horizon] (or (0, horizon]) at
//     which the predicate holds, as a delay to let pass: a closed start exactly
//     (a point x == 3 is met there), an open start (x > 3) just past it, at
//     base::stepUp(start, past_step), or within a window narrower than that;
//   - nextChange: the delay after which the predicate's truth differs from its
//     truth now, as the moment to look at the new value (the start of a closed
//     interval, just past an open one or past the closed end of a holding one).
//
// The interval lists live in one buffer that the object reuses: once it has
// grown to the size a predicate needs, no evaluation allocates. The free
// functions use one object per thread.

#include <cstddef>
#include <span>
#include <vector>

class ConcreteState;
class Expression;

/** How far past an open start (or past the end of a holding interval) a run steps to see
 * the predicate's new value. */
inline constexpr double past_step = 2e-6;

/** One interval of delays. Nominal ends lo <= hi (hi may be infinite); reaches: the
 * concrete test still accepts the interval on [loReach, hiReach] (loReach <= lo and
 * hiReach >= hi; an open end's reach is the end itself). */
struct DelayInterval
{
    double lo;        ///< first delay
    double hi;        ///< last delay
    double loReach;   ///< least delay the concrete test accepts for lo's bound
    double hiReach;   ///< greatest delay the concrete test accepts for hi's bound
    bool loOpen;      ///< lo itself is excluded
    bool hiOpen;      ///< hi itself is excluded
};

/** A moment within a delay: found, and the delay to let pass. */
struct DelayMoment
{
    bool found = false;  ///< the predicate holds within the horizon
    double delay = 0;    ///< the delay to let pass (meaningful when found)
};

class PredicateDelays
{
public:
    /** Reserves room for the interval lists of small predicates. */
    PredicateDelays();

    /** The delays in [0, infinity) at which the predicate holds in the state while clock c
     * runs at rates[c] (entry 0 is never read), as sorted disjoint intervals; operands are
     * evaluated as short-circuit evaluation at some delay within [0, horizon] would evaluate
     * them. Valid until the next call. The state's values are not changed. */
    std::span<const DelayInterval> delays(Expression& predicate, ConcreteState& state,
                                          const std::vector<double>& rates, double horizon);

    /** The first moment within [0, horizon] at which the predicate holds (see the file
     * comment); with afterNow, within (0, horizon]: the predicate holding now does not
     * count, holding from now on gives the first step past 0. */
    DelayMoment firstMoment(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                            double horizon, bool afterNow = false);

    /** The positive delay at which a run sees the predicate's truth change (see the file
     * comment); infinity when it never changes. Operands as delays with the horizon. */
    double nextChange(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                      double horizon);

    /** The first moment of a set of sorted disjoint intervals (as firstMoment). */
    static DelayMoment firstMomentOf(std::span<const DelayInterval> set, double horizon, bool afterNow);
    /** The change moment of a set of sorted disjoint intervals (as nextChange). */
    static double nextChangeOf(std::span<const DelayInterval> set);
    /** The first end of an interval of the set (a start or an end, open or closed) beyond
     * the threshold: the exact delay at which the predicate's truth changes, with no step
     * past it; infinity when there is none. Ends within the threshold are what rounding left
     * of a change at the current moment and are passed over. */
    static double nextBoundaryOf(std::span<const DelayInterval> set, double threshold);
    /** The set holds at delay t (its nominal ends, open or closed as they are). */
    static bool holdsAt(std::span<const DelayInterval> set, double t);

private:
    /** Appends the set of e at the end of the buffer; answers where it starts. */
    size_t solve(Expression& e);
    /** Appends the one interval of a leaf (or nothing). */
    void solveLeaf(Expression& e);
    /** Replaces the two sets [a, b) and [b, end) by their intersection, starting at a. */
    void intersectTop(size_t a, size_t b);
    /** Replaces the two sets [a, b) and [b, end) by their union, starting at a. */
    void uniteTop(size_t a, size_t b);
    /** The set [a, end) holds at no delay within the horizon. */
    bool emptyWithinHorizon(size_t a) const;
    /** The set [a, end) holds at every delay within the horizon. */
    bool coversHorizon(size_t a) const;

    std::vector<DelayInterval> buffer;           ///< sets of the evaluation, one after another
    ConcreteState* state = nullptr;              ///< the state of the current evaluation
    const std::vector<double>* rates = nullptr;  ///< its clock rates
    double horizon = 0;                          ///< the delays that matter: [0, horizon]
};

/** The first moment within [0, horizon] (or (0, horizon] with afterNow) at which the
 * predicate holds in the state while clocks run at the rates: PredicateDelays::firstMoment
 * on this thread's object. The one question "when does a run meet this predicate" of run
 * observers and strategies' goals. */
DelayMoment firstMomentWithin(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                              double horizon, bool afterNow = false);

/** PredicateDelays::nextBoundaryOf on this thread's object: the exact delay at which the
 * predicate's truth changes next (beyond the threshold), infinity when never. Operands as
 * delays with the horizon. */
double nextTruthBoundary(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                         double horizon, double threshold);

/** Whether the predicate holds at delay t while clocks run at the rates (operands as delays
 * with the horizon), on this thread's object. */
bool holdsAtDelay(Expression& predicate, ConcreteState& state, const std::vector<double>& rates, double horizon,
                  double t);

/** PredicateDelays::nextChange on this thread's object: where a monitor must look next to
 * see the predicate change its truth. */
double nextTruthChange(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                       double horizon);
