// Edges: select parameters, guard, synchronisation (with the urgent and
// broadcast facts and the synchronisation style), update and probability;
// the check of update expressions shared with statements and chart updates.

#include "qova/checking/rate_decomposer.h"
#include "qova/checking/type_checker.h"

namespace QOVA {

// Both predicates run the same search and keep one side of its result: x > 5 has a strict lower
// bound only, x < 5 a strict upper bound only.
bool hasStrictLowerBound(const expression_t& e) { return findStrictClockBounds(e).lower; }

bool hasStrictUpperBound(const expression_t& e) { return findStrictClockBounds(e).upper; }

// The labels are checked in a fixed order because the synchronisation rules read the guard's type
// and strict bounds. A fault in one label does not stop the checks of the next.
void TypeChecker::visitEdge(edge_t& edge)
{
    // Stays false when the guard is empty or fails checking.
    bool strictGuard = false;

    // With a variable i, the range in "select k : int[0,i]" is reported at i.
    for (const symbol_t& parameter : edge.select) checkDeclaredType(parameter.getType(), false, false);

    const expression_t guard = edge.guard;
    // isGuard reads the type that checkExpression sets, so the check has to come first.
    if (!guard.empty() && checkExpression(guard)) {
        if (isGuard(guard)) {
            if (guard.changesAnyVariable()) handleError(guard, "$Guard_must_be_side-effect_free");
        } else {
            handleError(guard, "$Expression_of_type " + guard.getType().toString() + " $cannot_be_used_as_a_guard");
        }
        // Looked up for a typed guard even if it was rejected just above.
        const StrictClockBounds bounds = findStrictClockBounds(guard);
        if (bounds.lower && edge.control) document->recordStrictLowerBoundOnControllableEdges();
        strictGuard = bounds.lower || bounds.upper;
    }

    const expression_t sync = edge.sync;
    if (!sync.empty() && checkExpression(sync)) {
        // Operand 0 is the channel; without operands an empty expression stands in, which avoids
        // indexing past the end.
        const expression_t channel = sync.getSize() > 0 ? sync[0] : expression_t();
        const type_t channelType = channel.getType();
        if (!channelType.is(CHANNEL)) {
            handleError(channel, "$Channel_expected");
        } else if (sync.changesAnyVariable()) {
            handleError(sync, "$Synchronisation_must_be_side-effect_free");
        } else {
            // An integral guard such as i == 1 does not count as a clock guard, while x >= 3 does.
            const bool clockGuard = !guard.empty() && !isIntegral(guard);
            const bool urgent = channelType.is(URGENT);
            // getSync() is 0 for "c?", 1 for "c!" and 2 for a bare "c" (CSP).
            if (channelType.is(BROADCAST) && sync.getSync() == 0) {
                if (clockGuard && urgent) {
                    document->urgentEdgeClockGuards = true;
                    handleWarning(sync, "$Clock_guards_are_not_allowed_on_urgent_edges");
                } else if (!clockGuard) {
                    // dst is null when the edge leads into a branchpoint.
                    if (guard.isTrue() && edge.dst == nullptr)
                        handleWarning(sync, "SMC requires input edges to be deterministic");
                } else {
                    // Recorded without a warning: the guard x >= 3 is accepted with b?.
                    document->guardedBroadcastReceivers = true;
                }
            } else if (clockGuard && urgent) {
                document->urgentEdgeClockGuards = true;
                handleWarning(sync, "$Clock_guards_are_not_allowed_on_urgent_edges");
            }
            // Points at the guard, so x < 3 with u? yields two warnings, one on each label.
            if (strictGuard && urgent) handleWarning(guard, "$Strict_bounds_on_urgent_edges_may_not_make_sense");
        }

        // The synchronisation style: the checker's own, and the document's,
        // which later stages read to choose the transition rules.
        const int32_t kind = sync.getSync();
        // Reached even after a channel or side-effect fault, so a faulty synchronisation still
        // counts towards the style.
        const bool csp = kind == 2;
        // The style is 0 before the first synchronisation, then 1 for IO or 2 for CSP, and -1 once
        // mixed. It never leaves -1, so for c, c?, c! the last two are both reported.
        if (syncStyle == 0) {
            syncStyle = csp ? 2 : 1;
        } else if (syncStyle == -1 || (syncStyle == 1 && csp) || (syncStyle == 2 && !csp)) {
            syncStyle = -1;
            handleError(sync, "$CSP_and_IO_synchronisations_cannot_be_mixed");
        }
        document->syncStyle = syncStyle;

        if (refinementWarnings) {
            if (kind == 1) {
                if (edge.control) handleWarning(sync, "$Outputs_should_be_uncontrollable_for_refinement_checking");
            } else if (kind == 0) {
                if (!edge.control) handleWarning(sync, "$Inputs_should_be_controllable_for_refinement_checking");
            } else {
                handleWarning(sync, "$CSP_synchronisations_are_incompatible_with_refinement_checking");
            }
        }
    }

    // Called without a test for empty, since an empty update is reported as invalid; the constant
    // 1 passes silently.
    checkAssignmentExpression(edge.assign);

    const expression_t probability = edge.prob;
    if (!probability.empty() && checkExpression(probability)) {
        // A clock is accepted as a probability, but a bool is not. i++ has a numeric type and so
        // gets as far as the side-effect test.
        if (!probability.getType().isClockOrNumber())
            handleError(probability, "$Expression_of_type " + probability.getType().toString() +
                                         " $cannot_be_used_as_a_probability");
        else if (probability.changesAnyVariable())
            handleError(probability, "$Probability_must_be_side-effect_free");
    }
}

bool TypeChecker::checkAssignmentExpression(expression_t expr)
{
    if (!checkExpression(expr)) return false;
    // checkExpression accepts an empty expression, so emptiness is tested here, before the type is
    // read. Void is let through for updates that yield no value.
    if (expr.empty() || !(isValueType(expr.getType()) || isVoid(expr))) {
        handleError(expr, "$Invalid_assignment_expression");
        return false;
    }
    if (expr.getKind() == CONSTANT && expr.getType().is(INT) && expr.getValue() == 1) return true;
    // Only a warning: the expression still counts as valid and the result stays true.
    warnIfWithoutEffect(expr);
    return true;
}

}  // namespace QOVA
