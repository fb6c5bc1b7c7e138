// System-level checks: channel priority declarations, and the check of an
// expression that must denote a clock.

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

void checkPriorityChannel(TypeChecker& checker, const expression_t& e)
{
    if (e.empty()) return;  // the word default
    if (!checker.checkExpression(e)) return;
    // Array layers are peeled off the type, so a whole array of channels may be named without
    // subscripts.
    type_t type = e.getType();
    while (type.is(ARRAY)) type = type.getSub();
    if (!type.is(CHANNEL)) checker.handleError(e, "$Channel_expected");
    // The walk starts at the outermost subscript: for ca2[i][j] it meets j first and then i, which
    // fixes the order of the errors. It also runs after $Channel_expected was reported.
    for (expression_t c = e; c.getKind() == ARRAY; c = c.get(0)) {
        const expression_t index = c.get(1);
        if (!checker.computableAtCompileTime(index))
            checker.handleError(index, "$Must_be_computable_at_compile_time");
        else if (e.changesAnyVariable())
            checker.handleError(index, "$Index_must_be_side-effect_free");
    }
}

}  // namespace

// This hook runs after the templates, so priority errors follow theirs. In each tail entry only
// the second member is checked.
void TypeChecker::visitSystemAfter(Document* doc)
{
    if (doc == nullptr) return;
    for (const chan_priority_t& priority : doc->getChanPriorities()) {
        checkPriorityChannel(*this, priority.head);
        for (const chan_priority_t::entry& entry : priority.tail) checkPriorityChannel(*this, entry.second);
    }
}

void TypeChecker::checkClockReference(expression_t expr)
{
    if (!checkExpression(expr)) return;
    // At most one of the two errors is reported: xs[i++] is a clock and fails only for its
    // subscript.
    if (!isClock(expr))
        handleError(expr, "$Clock_expected");
    else if (expr.changesAnyVariable())
        handleError(expr, "$Index_must_be_side-effect_free");
}

}  // namespace QOVA
