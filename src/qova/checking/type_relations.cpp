// Relations between types (equivalence, assignability, comparability,
// parameter passing) and the lvalue rule. All tests look through prefixes,
// type names, references and ranges (type_t::is).

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

/** Range bounds compared as written (structurally), not by value. */
bool sameRange(const type_t& a, const type_t& b)
{
    // Since the bounds are compared as expressions, int[0,N] and int[0,3] differ even when N is 3.
    auto [lowerA, upperA] = a.getRange();
    auto [lowerB, upperB] = b.getRange();
    return lowerA.equal(lowerB) && upperA.equal(upperB);
}

// These prefixes are peeled off by scalarTypesMatch. LABEL and RANGE are not among them because
// both take part in the comparison.
bool isScalarWrapper(kind_t kind) { return kind == REF || kind == CONSTANT || kind == META; }

/** True when the expression starts (`spawn D(4)`) or ends (`exit()`) a dynamic process
 * somewhere in it: an effect on the set of processes, which writes no variable. */
bool startsOrEndsProcess(const expression_t& expr)
{
    // Absent operands end the recursion here.
    if (expr.empty())
        return false;
    if (expr.getKind() == SPAWN || expr.getKind() == EXIT)
        return true;
    for (uint32_t i = 0; i < expr.getSize(); ++i)
        if (startsOrEndsProcess(expr[i]))
            return true;
    return false;
}

bool hasEffect(const expression_t& expr) { return expr.changesAnyVariable() || startsOrEndsProcess(expr); }

}  // namespace

bool TypeChecker::typesEquivalent(const type_t& a, const type_t& b) const
{
    if (a.is(INT) && b.is(INT)) {
        // Ranges count only when both sides have one: int[0,3] and int[0,5] differ, but either
        // matches an int without a range. An int and a bool are not equivalent; callers that allow
        // the mix test isIntegral first.
        if (a.is(RANGE) && b.is(RANGE))
            return sameRange(a, b);
        return true;
    }
    if ((a.is(BOOL) && b.is(BOOL)) || (a.is(CLOCK) && b.is(CLOCK)))
        return true;
    if (a.is(CHANNEL) && b.is(CHANNEL)) {
        // Two urgent channels match whether or not they are broadcast. Urgent against non-urgent
        // fails, and the broadcast property decides only between two non-urgent channels.
        const bool urgentA = a.is(URGENT), urgentB = b.is(URGENT);
        if (urgentA && urgentB)
            return true;
        if (urgentA != urgentB)
            return false;
        return a.is(BROADCAST) == b.is(BROADCAST);
    }
    if (a.is(RECORD) && b.is(RECORD)) {
        const std::size_t n = a.getRecordSize();
        if (n != b.getRecordSize())
            return false;
        // Fields are matched by position, so two records with the same fields in a different order
        // are not equivalent.
        for (uint32_t i = 0; i < n; ++i) {
            if (a.getRecordLabel(i) != b.getRecordLabel(i) || !typesEquivalent(a.getSub(i), b.getSub(i)))
                return false;
        }
        return true;
    }
    if (a.is(ARRAY) && b.is(ARRAY)) {
        // Both index types must be integer ranges or both scalar sets, and they must agree before
        // the elements are compared. Arrays of arrays are handled by the recursion on the element
        // type.
        type_t indexA = a.indexType(), indexB = b.indexType();
        if (indexA.is(INT) && indexB.is(INT))
            return sameRange(indexA, indexB) && typesEquivalent(a.getSub(), b.getSub());
        if (indexA.is(SCALAR) && indexB.is(SCALAR))
            return scalarTypesMatch(indexA, indexB) && typesEquivalent(a.getSub(), b.getSub());
        return false;
    }
    if (a.is(SCALAR) && b.is(SCALAR))
        return scalarTypesMatch(a, b);
    if (a.is(DOUBLE) && b.is(DOUBLE))
        return true;
    if (a.is(STRING))
        return b.is(STRING);
    return false;
}

bool TypeChecker::scalarTypesMatch(const type_t& a, const type_t& b) const
{
    if (a.empty() || b.empty())
        return false;
    // One prefix is removed per call, from either side, so the two types may carry different
    // prefixes and still match.
    if (isScalarWrapper(a.getKind()))
        return scalarTypesMatch(a[0], b);
    if (isScalarWrapper(b.getKind()))
        return scalarTypesMatch(a, b[0]);
    // Named types match only under the same name. Two sets with equal ranges but different names
    // stay distinct, and a name on just one side fails.
    if (a.getKind() == LABEL && b.getKind() == LABEL)
        return a.getLabel(0) == b.getLabel(0) && scalarTypesMatch(a[0], b[0]);
    if (a.getKind() == SCALAR && b.getKind() == SCALAR)
        return true;
    if (a.getKind() == RANGE && b.getKind() == RANGE)
        return scalarTypesMatch(a[0], b[0]) && sameRange(a, b);
    return false;
}

bool TypeChecker::canAssign(const type_t& target, const type_t& value, bool initialiser) const
{
    // The two modes differ for a double target: the assignment d = x accepts a clock x, but as an
    // initialiser that falls through to typesEquivalent and is refused.
    if (initialiser) {
        if (target.is(CLOCK) && (value.is(DOUBLE) || value.isIntegral()))
            return true;
        if (target.is(DOUBLE) && (value.isIntegral() || value.is(DOUBLE)))
            return true;
    } else if ((target.is(CLOCK) || target.is(DOUBLE)) &&
               (value.isIntegral() || value.is(DOUBLE) || value.is(CLOCK))) {
        return true;
    }
    // Ranges play no part between integral types, so a value of type int[0,9] may go to an
    // int[0,3] target.
    if (target.isIntegral() && value.isIntegral())
        return true;
    return typesEquivalent(target, value);
}

bool TypeChecker::branchTypesCompatible(const type_t& a, const type_t& b) const
{
    // Nothing is widened here: an int and a double branch are not compatible.
    return (a.isIntegral() && b.isIntegral()) || typesEquivalent(a, b);
}

bool TypeChecker::equalityComparable(const type_t& a, const type_t& b) const
{
    return (a.isIntegral() && b.isIntegral()) || typesEquivalent(a, b);
}

bool TypeChecker::isWritableLValue(const expression_t& expr) const
{
    const int32_t kind = expr.getKind();
    // These expressions stand for the variable they have just written. The postfix forms are not
    // listed and end in the default case.
    if (isAssignmentKind(kind) || kind == PREINCREMENT || kind == PREDECREMENT)
        return true;
    switch (kind) {
    case IDENTIFIER: return expr.getType().isAssignable();
    case ARRAY: return isWritableLValue(expr[0]);
    // Members of a process cannot be written through its name; a record field is writable when the
    // record is.
    case DOT:
        if (expr[0].getType().is(PROCESS))
            return false;
        return isWritableLValue(expr[0]);
    case INLINE_IF:
        // Either branch may be the one written, so both must be writable and their types
        // equivalent; branches of int[0,3] and int[0,5] are refused.
        return isWritableLValue(expr[1]) && isWritableLValue(expr[2]) &&
               typesEquivalent(expr[1].getType(), expr[2].getType());
    case COMMA: return isWritableLValue(expr[1]);
    default: return false;
    }
}

bool TypeChecker::parameterAccepts(const type_t& parameter, const expression_t& argument) const
{
    const type_t argType = argument.getType();
    const bool reference = parameter.is(REF);
    const bool lvalue = isWritableLValue(argument);
    // A constant reference also takes a value that is no lvalue, which then goes on to the
    // canAssign test below.
    if (reference && !parameter.isConstant() && !lvalue)
        return false;
    // Channels are settled before the equivalence test, so a reference need not name the same
    // kind. An urgent parameter takes any channel, a broadcast one takes all but urgent, and a
    // plain one takes only plain channels.
    if (parameter.is(CHANNEL) && argType.is(CHANNEL)) {
        if (parameter.is(URGENT))
            return true;
        if (parameter.is(BROADCAST))
            return !argType.is(URGENT);
        return !argType.is(URGENT) && !argType.is(BROADCAST);
    }
    // A reference needs equivalent types, not just assignable ones: a variable of type int[0,5]
    // fits an int[0,3] parameter by value but not by reference.
    if (reference && lvalue)
        return typesEquivalent(argType, parameter);
    return canAssign(parameter, argType, false);
}

void TypeChecker::warnIfWithoutEffect(const expression_t& expr)
{
    if (hasEffect(expr)) {
        // In i = 1, j the left side has an effect, so the whole expression passes, but the warning
        // is placed at j alone.
        if (expr.getKind() == COMMA && !hasEffect(expr[1]))
            handleWarning(expr[1], "$Expression_does_not_have_any_effect");
        return;
    }
    handleWarning(expr, "$Expression_does_not_have_any_effect");
}

}  // namespace QOVA
