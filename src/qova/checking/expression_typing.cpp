// The frame of expression typing: operands first, then the rule of the node's
// kind, then the common end that types the node or reports "$Type_error".
// Also the type-class predicates the rules and the other checks are stated in.

#include "qova/checking/type_checker.h"

namespace QOVA {

// These predicates read the type stored in the node, so for operators and the like they are
// meaningful only after checkExpression has succeeded.
bool isIntegral(const expression_t& e) { return e.getType().isIntegral(); }
bool isInvariant(const expression_t& e) { return e.getType().isInvariant(); }
bool isInvariantWithRate(const expression_t& e)
{
    return isInvariant(e) || e.getType().is(INVARIANT_WITH_RATE);
}
bool isGuard(const expression_t& e) { return e.getType().isGuard(); }
bool isConstraint(const expression_t& e) { return e.getType().isConstraint(); }
bool isFormula(const expression_t& e) { return e.getType().isFormula(); }
bool isInteger(const expression_t& e) { return e.getType().is(INT); }
bool isCost(const expression_t& e) { return e.getType().is(COST); }
bool isClock(const expression_t& e) { return e.getType().is(CLOCK); }
bool isDiff(const expression_t& e) { return e.getType().is(DIFF); }
bool isVoid(const expression_t& e) { return e.getType().is(VOID); }
bool isIntOrDouble(const expression_t& e)
{
    type_t t = e.getType();
    return t.is(INT) || t.is(DOUBLE);
}
// Clocks and clock differences count as double valued, and therefore also as numbers in isNumber.
bool isDoubleValued(const expression_t& e) { return e.getType().is(DOUBLE) || isClock(e) || isDiff(e); }
bool isNumber(const expression_t& e) { return isDoubleValued(e) || isIntegral(e); }
// Tests the node kind as well, so an int variable does not pass.
bool isIntConstant(const expression_t& e) { return e.getKind() == CONSTANT && e.getType().is(INT); }

// Decides by recursion: an array follows its element type, and a record needs each field to be a
// value, so one without fields passes.
bool isValueType(const type_t& t)
{
    if (t.empty())
        return false;
    switch (t.getKind()) {
    case CLOCK:
    case INT:
    case DOUBLE:
    case STRING:
    case BOOL:
    case SCALAR:
    case COST: return true;
    case ARRAY: return isValueType(t[0]);
    case RECORD:
        for (uint32_t i = 0; i < t.size(); ++i)
            if (!isValueType(t[i]))
                return false;
        return true;
    // Other kinds are looked through to their first child type; one without children is no value.
    default: return t.size() > 0 && isValueType(t[0]);
    }
}

namespace {

enum class RuleGroup { none, operators, assignments, builtins, queries, call };

// The range tests depend on the order in which the kinds are enumerated, so inserting or moving a
// kind can change its group.
RuleGroup ruleGroupOf(int32_t kind)
{
    // Tested ahead of the ranges, so these kinds go to the builtins whatever range they lie in.
    if (kind == FORALL || kind == EXISTS || kind == SUM || kind == SUM_DYNAMIC)
        return RuleGroup::builtins;
    if (kind >= PLUS && kind <= NOT)
        return RuleGroup::operators;
    if (isBuiltinKind(kind))
        return RuleGroup::builtins;
    if (isAssignmentKind(kind))
        return RuleGroup::assignments;
    if ((kind >= EF && kind <= SIMULATE_WITH_PREDICATE) || (kind >= CONTROL && kind <= MAX_EXP) ||
        (kind >= SUP && kind <= SCENARIO_BOUNDS) || (kind >= MITL_FORMULA && kind <= MITL_ATOM))
        return RuleGroup::queries;
    switch (kind) {
    case ARRAY:
    case POSTINCREMENT:
    case PREINCREMENT:
    case POSTDECREMENT:
    case PREDECREMENT:
    case SPAWN:
    case EXIT:
    case NUMOF: return RuleGroup::assignments;
    case UNARY_MINUS:
    case INLINE_IF:
    case COMMA: return RuleGroup::operators;
    case FUNCALL:
    case FUNCALL_EXT: return RuleGroup::call;
    default: return RuleGroup::none;
    }
}

}  // namespace

// Works bottom up, since a node's rule reads its operands' types. Callers read the type from their
// own expression afterwards, so setType has to act on a node shared with this by-value parameter.
bool TypeChecker::checkExpression(expression_t expr)
{
    // Empty counts as success, so callers that need an expression must test for it themselves.
    if (expr.empty())
        return true;
    // Every operand is checked, even after a failure, so that independent
    // faults of one expression are all reported in one pass.
    bool operandsOk = true;
    const std::size_t size = expr.getSize();
    // The recursive call stands left of &&; the other way round, the first failure would skip the
    // remaining operands.
    for (uint32_t i = 0; i < size; ++i)
        operandsOk = checkExpression(expr[i]) && operandsOk;
    if (!operandsOk)
        return false;  // reported below; ancestors stay untyped and silent

    type_t result;
    bool ok = true;
    switch (ruleGroupOf(expr.getKind())) {
    // Kinds without a rule succeed and keep the type they already have.
    case RuleGroup::none: return true;
    // Returns directly, so the common end below does not set a type for calls.
    case RuleGroup::call: return checkCallArguments(expr);
    case RuleGroup::operators: ok = typeOperatorExpression(expr, result); break;
    case RuleGroup::assignments: ok = typeAssignmentExpression(expr, result); break;
    case RuleGroup::builtins: ok = typeBuiltinExpression(expr, result); break;
    case RuleGroup::queries: ok = typeQueryExpression(expr, result); break;
    }
    if (!ok)
        return false;
    // Catches a rule that returned true without settling on a type. When a rule returns false, no
    // further error is added here.
    if (result.unknown()) {
        handleError(expr, "$Type_error");
        return false;
    }
    expr.setType(result);
    return true;
}

}  // namespace QOVA
