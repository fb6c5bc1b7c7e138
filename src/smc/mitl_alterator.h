#pragma once
// Alterator: the progression of an MITL formula along a run.
//
// A run is seen as a sequence of points and stretches. A point is one state at
// one moment: the state a run is in before a delay, the state at the end of a
// delay (before the transition due there, which the run leaves at the instant
// it reaches it) and the state after a transition; several points may share a
// moment. A stretch is the open stretch of time (now, now + d) of a delay,
// during which the monitor (smc/proba_mitl.h) makes sure that no atom changes
// its truth and no window opens or closes: an atom's value there is its value
// inside the stretch (PredicateDelays), not at its start.
//
// At a point or over a stretch the formula is rewritten into the formula the
// rest of the run must satisfy: atoms become the constants true or false,
// decided parts fold away, a quantifier is expanded over the live instances of
// its template (an expanded quantifier node is then updated in place; every
// other node is immutable and shared between the old and the new formula).
// An instance's run ends where it exits: the exit is the step at which its
// run ends, so at the first point after its exit what its formula still waits
// for is judged as at the end of a run (mitlAtRunEnd): an X met in its last
// step has no next step and is false, whatever its operand.
//
// Windows: an until or release met at a point at time t gets its window fixed
// once, [t + a, t + b] with the bounds the formula writes (anchored node, see
// mitl/mitl_expr.h); after that the run's times are compared with these ends
// (with the relative tolerance of the concrete clock checks) and never
// subtracted again, so that a point window [5, 5] still holds the state a run
// reaches at 5. p U[a,b] q holds when q holds at some moment t within the
// window and p at every moment before t:
//   - at a point in the window, q decides (true); otherwise p must hold there,
//     or else only a later state at the same moment can still meet q;
//   - over a stretch, p must hold inside it (it precedes every later moment and
//     every moment t inside it has part of the stretch before it), and when the
//     window meets the stretch, q holding inside it decides;
//   - once the window has closed, the until is false.
// Release is its exact dual (p R q = not (not p U not q)).
//
// Next: the run is a sequence of steps, the run's own whatever the formula: a
// step starts in the initial state, in the state after each transition and in
// the state at the end of each delay of the run that no transition follows;
// the state before a delay that follows a transition at once is the same
// state at the same moment, so it belongs to the step the transition started.
// A moment at which the monitor cut a delay for its own reading of atoms and
// windows (MitlStep::within) is no step. X p met at any point becomes its
// yielded form (a MitlNext node with yielded set, whatever p is): the points
// and stretches up to the next step leave it as it is, and where the next step
// starts p is read. X p met at the end of a delay becomes its held form (held
// set): when a transition follows, its next step is the state after that
// transition, where p is read at once; when none does, the end of the delay
// and the state before the next delay are one step start, where the held node
// yields p as any X met there. A run whose last delay is unbounded goes on
// passing time in steps of one unit (see smc/proba_mitl.h), so every X has a
// next step; an instance that exits has none after its exit. Every X still
// waiting is a MitlNext node, so the end of a run judges them in one place
// (mitlAtRunEnd). A next node keeps its two forms once made (mitl/mitl_expr.h):
// meeting it again allocates nothing.
//
// Constants come from the shared nodes mitlTrue() and mitlFalse(): a decided
// formula allocates nothing.

#include "mitl/mitl_expr.h"
#include "model/state/predicate_delays.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

class ConcreteState;

/** What a point of the run is to next operators (see the file comment). */
enum class MitlStep : uint8_t
{
    start,            ///< the initial state, or the state at the end of a delay no transition follows
    afterTransition,  ///< the state after a transition: a step starts
    same,             ///< a point of the step that started before it at the same moment
    delayEnd,         ///< the state at the end of a delay (a transition or a step start follows)
    within,           ///< a moment inside a delay of the run (the monitor cut it there): no step
                      ///< starts; next operators yield their operand to the next step
};

class Alterator final : public MitlVisitor
{
public:
    /** One step from a formula met at time 0: the point of the state at 0 (taking next
     * operators), then the stretch (0, elapsed) with the state unchanged (atoms keep their
     * value at the point). */
    MitlPtr alter(const MitlPtr& formula, ConcreteState& state, double elapsed);
    /** Progresses the formula at a point: the state at time now; step: what the point is to
     * next operators. */
    MitlPtr atPoint(const MitlPtr& formula, ConcreteState& state, double now, MitlStep step);
    /** Progresses the formula over the open stretch (now, now + length) of a delay from the
     * state with the clock rates (atoms are read inside the stretch); length > 0. */
    MitlPtr overStretch(const MitlPtr& formula, ConcreteState& state, const std::vector<double>& rates, double now,
                        double length);

    void visitConj(MitlConj& node) override;
    void visitDisj(MitlDisj& node) override;
    void visitUntil(MitlUntil& node) override;
    void visitRelease(MitlRelease& node) override;
    void visitAtom(MitlAtom& node) override;
    void visitNext(MitlNext& node) override;
    void visitTrue(MitlTrue& node) override;
    void visitFalse(MitlFalse& node) override;
    void visitExists(MitlExists& node) override;
    void visitForall(MitlForall& node) override;

    ConcreteState* state = nullptr;  ///< the state of the point or at the stretch's start; not owned
    double now = 0;                  ///< the time of the point, or the stretch's start
    double elapsed = 0;              ///< 0 at a point; the stretch's length
    bool stretch = false;            ///< the step is a stretch
    bool takesNext = false;          ///< a point (next operators yield or hold their operand)
    MitlStep step = MitlStep::start; ///< at a point: what it is to next operators
    const std::vector<double>* rates = nullptr;  ///< clock rates over a stretch; null: atoms read at its start
    MitlPtr result;                  ///< the progressed formula of the last visit
    /** Nested operators and quantifiers whose truth at the step is known from outside (the
     * monitor's signals, smc/mitl_signals.h): such a node progresses to its value. */
    std::vector<std::pair<const MitlExpr*, bool>> given;

private:
    /** The node's value when given: result set and true. */
    bool takeGiven(const MitlExpr& node);
    /** Progresses a sub-formula with the same step. */
    MitlPtr progress(MitlExpr& formula);
    /** Runs the step over the whole formula. */
    MitlPtr run(const MitlPtr& formula);
    /** The quantifier step; exists: true ends the visit, else false does. */
    void visitQuantifier(MitlQuantifier& node, bool exists);
    /** The node itself when anchored, else a new anchored node with the window from now. */
    template <typename Node>
    MitlPtr anchor(Node& node, double start, double end);
    /** A new anchored node whose window [start, now] closes at this point's moment. */
    template <typename Node>
    MitlPtr atThisMoment(MitlPtr left, MitlPtr right, double start);

    PredicateDelays delays;                ///< atoms' truth inside a stretch
    double printAt = std::numeric_limits<double>::quiet_NaN();  ///< alter(): where made windows print from
};

/** The relative tolerance with which run times are compared with window ends (as concrete
 * clock checks compare clocks with non-strict bounds); 0 for infinite times. */
double mitlTimeTolerance(double t);

/** t lies before u by more than rounding (u may be infinite). */
inline bool mitlBefore(double t, double u) { return t < u - mitlTimeTolerance(u); }

/** A pending formula judged where its run ends (the run of an instance that exits): a next
 * operator, held or yielded, has no next step and is false whatever its operand; an until
 * still waiting (an eventually not met) is false, a release (an always not broken) true;
 * connectives and quantifiers fold their parts. */
MitlPtr mitlAtRunEnd(const MitlExpr& formula);

/** Folds a conjunction of two progressed formulas. */
MitlPtr mitlAnd(MitlPtr left, MitlPtr right);
/** Folds a disjunction of two progressed formulas. */
MitlPtr mitlOr(MitlPtr left, MitlPtr right);
