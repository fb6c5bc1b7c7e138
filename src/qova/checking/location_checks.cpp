// Locations: the invariant (typed, then split into kept conjuncts and the
// cost rate), the exit rate, and the deprecated reset annotation.

#include "qova/checking/rate_decomposer.h"
#include "qova/checking/type_checker.h"

namespace QOVA {

// Type-checks a location in three independent steps: the invariant, the exit rate, then the
// reserved name. An invariant with a fitting type and no side effects is replaced by its
// decomposed form, and what the decomposer found sets the document's flags. A fault in the
// invariant neither returns early nor stops the later steps.
void TypeChecker::visitLocation(location_t& location)
{
    if (!location.invariant.empty() && checkExpression(location.invariant)) {
        const expression_t invariant = location.invariant;
        if (!isInvariantWithRate(invariant)) {
            handleError(invariant, "$Expression_of_type " + invariant.getType().toString() +
                                       " $cannot_be_used_as_an_invariant");
        } else if (invariant.changesAnyVariable()) {
            handleError(invariant, "$Invariant_must_be_side-effect_free");
        } else {
            RateDecomposer decomposer;
            decomposer.decompose(invariant, false);
            location.invariant = decomposer.invariant;
            location.costRate = decomposer.costRate;
            // The fields are already overwritten here, so a second cost rate is reported but does
            // not undo the rewrite.
            if (decomposer.countCostRates > 1) handleError(location.invariant, "$Only_one_cost_rate_is_allowed");
            if (decomposer.hasClockRates) document->recordStopWatch();
            if (decomposer.hasStrictInvariant) {
                document->recordStrictInvariant();
                handleWarning(location.invariant, "$Strict_invariant");
            }
        }
    }

    const expression_t rate = location.exponentialRate;
    if (!rate.empty() && checkExpression(rate)) {
        // A ratio such as "3 : 2" passes by its kind, "2" as integral and "0.5" by its double
        // type, while a clock matches none of them.
        if (!(isIntegral(rate) || rate.getKind() == FRACTION || rate.getType().is(DOUBLE)))
            handleError(rate, "$Number_expected");
    }

    if (location.uid.getName() == "__RESET__") {
        document->addWarning(location.uid.getPosition(),
                             "Deprecated __RESET__ annotation: use \"{ integers } -> { floats }\" in learning "
                             "query.",
                             typecheckingContext);
    }
}

}  // namespace QOVA
