// Chart messages, conditions and updates, progress measures and gantt charts.

#include "qova/checking/type_checker.h"

namespace QOVA {

// Checks the parts of charts: message, condition and update labels, progress measures and gantt
// entries. Each visit method types an expression through checkExpression or
// checkAssignmentExpression, then tests its class and reports through handleError, returning
// nothing to the caller. Messages and conditions stop when typing fails; progress measures and
// gantt entries go on to the class tests regardless.
void TypeChecker::visitMessage(message_t& message)
{
    const expression_t label = message.label;
    if (label.empty() || !checkExpression(label)) return;
    // A label without operands yields an empty expression here, since operand 0 may not be read.
    const expression_t channel = label.getSize() > 0 ? label[0] : expression_t();
    // At most one report per message: side effects are looked at only once the channel has the
    // right type.
    if (!channel.getType().is(CHANNEL))
        handleError(channel, "$Channel_expected");
    else if (label.changesAnyVariable())
        handleError(label, "$Message_must_be_side-effect_free");
}

void TypeChecker::visitCondition(condition_t& condition)
{
    const expression_t label = condition.label;
    if (label.empty() || !checkExpression(label)) return;
    if (isGuard(label)) {
        if (label.changesAnyVariable()) handleError(label, "$Condition_must_be_side-effect_free");
    } else {
        handleError(label, "$Expression_of_type " + label.getType().toString() + " $cannot_be_used_as_a_condition");
    }
}

void TypeChecker::visitUpdate(update_t& update)
{
    if (!update.label.empty()) checkAssignmentExpression(update.label);
}

void TypeChecker::visitProgressMeasure(progress_t& progress)
{
    checkExpression(progress.guard);
    checkExpression(progress.measure);
    // The guard is optional, as in "progress { i; }", so an empty one is exempt from the integral
    // test; the measure is not.
    if (!progress.guard.empty() && !isIntegral(progress.guard))
        handleError(progress.guard, "$Progress_guard_must_evaluate_to_a_boolean");
    if (!isIntegral(progress.measure)) handleError(progress.measure, "$Progress_measure_must_evaluate_to_a_value");
}

void TypeChecker::visitGanttChart(gantt_t& gantt)
{
    for (const symbol_t& parameter : gantt.parameters) checkDeclaredType(parameter.getType(), false, false);
    for (ganttmap_t& map : gantt.mapping) {
        for (const symbol_t& parameter : map.parameters) checkDeclaredType(parameter.getType(), false, false);
        checkExpression(map.predicate);
        // A predicate may also be a clock constraint such as x > 2, but the mapping below must be
        // an integral value.
        if (!isIntegral(map.predicate) && !isConstraint(map.predicate))
            handleError(map.predicate, "$Boolean_expected");
        checkExpression(map.mapping);
        if (!isIntegral(map.mapping)) handleError(map.mapping, "$Integer_expected");
    }
}

}  // namespace QOVA
