#pragma once
// The truth of nested MITL operators (and quantifiers) along a recorded piece of a run, as
// signals.
//
// An until or release nested inside another one is met at every moment s the
// outer operator asks about, each with its own window [s + a, s + b]; its truth
// as a function of s is a union of intervals whose ends need not be moments at
// which an atom changes (<>[1,1] (x <= 2) holds at s iff s <= 1, whatever the
// atoms do at 1). The monitor (smc/proba_mitl.h) therefore records the run as
// a sequence of elements, points and open stretches (cut where an atom
// changes, so that atoms are constant inside a stretch), and asks here for the
// truth of each nested node over them once the run has gone far enough past an
// element to decide it (its horizon: the sum of the upper bounds along the
// node's nesting).
//
// A signal gives, per element, the moments inside a stretch at which the value
// changes (cuts) and the values of the open pieces and of the cut points
// between them. The meaning is the one of progression (smc/mitl_alterator.h):
// positions in the run's order (several states at one moment, in the order the
// run passes them); p U[a,b] q at position i holds when some position j >= i
// has q at a moment t within [s + a, s + b] and p holds at every position from
// i on at a moment before t (at t itself only q is asked); release is its dual.
// Window ends are compared with run times with the tolerance of clock tests
// (mitlTimeTolerance): a computed moment within it of another one is that one.

#include "mitl/mitl_expr.h"
#include "qova/document/mitl_judgement.h"
#include "smc/mitl_alterator.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class ConcreteState;

/** One element of a recorded run: a point (one state at one moment) or an open stretch
 * (start, start + length) of a delay from a state with clock rates. */
struct MitlRunElement
{
    double start = 0;                       ///< the point's moment, or the stretch's start
    double length = 0;                      ///< 0: a point; > 0 (maybe infinite): a stretch
    std::unique_ptr<ConcreteState> state;   ///< the state at the point, or at the stretch's start
    std::vector<double> rates;              ///< a stretch's clock rates
    MitlStep step = MitlStep::same;         ///< a point: what it is to next operators
    bool cut = false;                       ///< a stretch the monitor ended before the run's delay ended
    bool endless = false;                   ///< a stretch of a delay that never ends (nothing happens any more)

    bool point() const { return !(length > 0); }
    double end() const { return start + length; }
};

/** The values over one element: for a point one value; for a stretch, the sorted moments
 * strictly inside it where the value may change, and 2 * cuts + 1 values: the open piece
 * before the first cut, the first cut, the open piece after it, and so on. */
struct MitlElementSignal
{
    std::vector<double> cuts;
    std::vector<uint8_t> values;

    /** The value at a moment of the element taken as a point (a cut, or inside a piece). */
    bool at(double moment) const;
    /** The value inside the open piece of the element around the moment (not a cut). */
    bool inside(double moment) const;
};

using MitlSignal = std::vector<MitlElementSignal>;

/** The until and release nodes of the formula that stand inside an operand of another until
 * or release, and the quantifiers anywhere, that stand under no next operator and whose own
 * sub-formulas hold none; the outermost ones only (those inside them are part of their
 * signal). A quantifier's signal at an element ranges over the instances live there,
 * each read with the body's signal for that instance (as an expanded quantifier does). */
std::vector<const MitlExpr*> mitlNestedNodes(const MitlExpr& formula);

/** The first node that some moment inside a stretch of time asks about and whose value there
 * cannot be computed, and why; node null and reason none when there is none. The rule is
 * mitl_judgement::first_unjudged, the one the query checks apply to the parsed query: a
 * nested until, release or quantifier has a signal only when it holds no next operator and
 * stands under none (otherwise mitlNestedNodes leaves it out), and a next operator has no
 * single next step to read at a moment inside a stretch. The monitor refuses such formulas
 * rather than judge them wrongly. */
mitl_judgement::finding<const MitlExpr*> mitlUnjudged(const MitlExpr& formula);

/** How far past a moment the run must be known to decide the formula there: the sum of the
 * upper bounds along its deepest nesting (0 for a formula without a window). */
double mitlHorizonOf(const MitlExpr& formula);

/** The signal of a formula of mitlNestedNodes over the elements of the run (only values at
 * elements the run has passed by more than the formula's horizon are final). */
MitlSignal mitlSignalOf(const MitlExpr& formula, const std::deque<MitlRunElement>& run);
