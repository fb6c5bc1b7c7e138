// Typing of arithmetic, bitwise and logical operators, rates and fractions,
// comparisons (which decide the clock-constraint class of a comparison),
// unary minus, the inline if and the comma.

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

using Test = bool (*)(const expression_t&);

/** (p, q) or, when `symmetric`, also (q, p). */
bool pair(const expression_t& a, const expression_t& b, Test p, Test q, bool symmetric = false)
{
    // With isInteger and isClock, "3 + x" matches directly, but "x + 3" only through the swapped
    // half.
    return (p(a) && q(b)) || (symmetric && q(a) && p(b));
}

bool isRate(const expression_t& e) { return e.getType().is(RATE); }
bool isIntegralOrDoubleValued(const expression_t& e) { return isIntegral(e) || isDoubleValued(e); }

// Finds the result type from the operand classes; an empty type means that no rule fits. Integral
// operands are tried first, then the clock forms, and what leaves the switch may still become
// DOUBLE. So "i + 1" is INT, "x + 3" is CLOCK and "2 * 1.5" is DOUBLE.
type_t typeArithmetic(kind_t kind, const expression_t& a, const expression_t& b)
{
    const bool integral = isIntegral(a) && isIntegral(b);
    switch (kind) {
    case PLUS:
        if (integral)
            return primitive(INT);
        if (pair(a, b, isInteger, isClock, true))
            return primitive(CLOCK);
        if (pair(a, b, isDiff, isInteger, true))
            return primitive(DIFF);
        break;
    case MINUS:
        if (integral)
            return primitive(INT);
        // Not symmetric, unlike PLUS: "x - 3" is a shifted clock, but "3 - x" is not.
        if (pair(a, b, isClock, isInteger))
            return primitive(CLOCK);
        if (pair(a, b, isDiff, isInteger, true) || pair(a, b, isClock, isClock))
            return primitive(DIFF);
        break;
    case MULT:
    case DIV:
    case POW:
    case MIN:
    case MAX:
        if (integral)
            return primitive(INT);
        break;
    default:  // MOD and the bitwise operators
        // Returns instead of breaking, so these operators never reach the DOUBLE rule below: "5 %
        // 1.5" gets no type.
        return integral ? primitive(INT) : type_t();
    }
    if (isNumber(a) && isNumber(b))
        return primitive(DOUBLE);
    return type_t();
}

// Tries the classes in a fixed order and takes the first that fits both operands, so reordering
// the tests can change the class of an expression. Plain conditions come first: "i < 3 && i > 0"
// stays BOOL.
type_t typeLogical(kind_t kind, const expression_t& a, const expression_t& b)
{
    switch (kind) {
    case AND:
        if (isIntegral(a) && isIntegral(b))
            return primitive(BOOL);
        if (isInvariant(a) && isInvariant(b))
            return primitive(INVARIANT);
        if (isInvariantWithRate(a) && isInvariantWithRate(b))
            return primitive(INVARIANT_WITH_RATE);
        if (isGuard(a) && isGuard(b))
            return primitive(GUARD);
        if (isConstraint(a) && isConstraint(b))
            return primitive(CONSTRAINT);
        if (isFormula(a) && isFormula(b))
            return primitive(FORMULA);
        return type_t();
    case OR:
        // A disjunction keeps a clock class only next to a plain condition.
        if (isIntegral(a) && isIntegral(b))
            return primitive(BOOL);
        // "i < 3 || x <= 5" remains an INVARIANT. With a clock bound on both sides, as in "x <= 5
        // || y <= 5", neither operand is integral, and only the constraint test further down can
        // apply.
        if (pair(a, b, isIntegral, isInvariant, true))
            return primitive(INVARIANT);
        if (pair(a, b, isIntegral, isInvariantWithRate, true))
            return primitive(INVARIANT_WITH_RATE);
        if (pair(a, b, isIntegral, isGuard, true))
            return primitive(GUARD);
        if (isConstraint(a) && isConstraint(b))
            return primitive(CONSTRAINT);
        return type_t();
    default:  // XOR
        // Exclusive or has no clock form; both operands must be integral.
        return isIntegral(a) && isIntegral(b) ? primitive(BOOL) : type_t();
    }
}

/** Clock forms of an ordering or disequality; `bound` is the accepted bound class. */
bool clockForm(const expression_t& a, const expression_t& b, Test bound)
{
    // Two clocks need no bound test. A bound may stand on either side, so "5 > x" is treated like
    // "x < 5".
    return pair(a, b, isClock, isClock) || pair(a, b, isClock, bound, true) || pair(a, b, isDiff, bound, true);
}

}  // namespace

// The return value does not say whether a type was found. False means that an error was already
// reported here, which happens only for the inline if and the comma. Operands that fit no rule
// give true without a usable type in result, so the caller has to look at result as well.
bool TypeChecker::typeOperatorExpression(const expression_t& e, type_t& result)
{
    const kind_t kind = e.getKind();
    switch (kind) {
    case PLUS:
    case MINUS:
    case MULT:
    case DIV:
    case MOD:
    case BIT_AND:
    case BIT_OR:
    case BIT_XOR:
    case BIT_LSHIFT:
    case BIT_RSHIFT:
    case POW:
    case MIN:
    case MAX: result = typeArithmetic(kind, e[0], e[1]); return true;
    case AND:
    case OR:
    case XOR: result = typeLogical(kind, e[0], e[1]); return true;
    case NOT:
        // The negation of a clock condition is typed only as CONSTRAINT, even if the operand was
        // an invariant: "!(x < 5)" is no longer one.
        if (isIntegral(e[0]))
            result = primitive(BOOL);
        else if (isConstraint(e[0]))
            result = primitive(CONSTRAINT);
        return true;
    case UNARY_MINUS:
        if (isIntegral(e[0]))
            result = primitive(INT);
        else if (isNumber(e[0]))
            result = primitive(DOUBLE);
        return true;
    case RATE:
        if (isCost(e[0]) || isClock(e[0]))
            result = primitive(RATE);
        return true;
    case FRACTION:
        // Both parts must be integral, so "3 : 2" has a type and "3 : 0.5" has none.
        if (isIntegral(e[0]) && isIntegral(e[1]))
            result = primitive(FRACTION);
        return true;
    case LT:
    case LE:
    case GE:
    case GT: {
        const expression_t& a = e[0];
        const expression_t& b = e[1];
        // Under < and <= a double bound still makes an invariant; under >= and
        // > only an integer bound does.
        const Test bound = (kind == LT || kind == LE) ? isIntOrDouble : isInteger;
        // The order decides the class. "x <= 2.5" fits the clock form and is an INVARIANT; "x >=
        // 2.5" fails it, because the bound must be an integer there, and becomes a GUARD through
        // the next test. "i < 1.5" involves no clock and ends as BOOL.
        if (isIntegral(a) && isIntegral(b))
            result = primitive(BOOL);
        else if (clockForm(a, b, bound))
            result = primitive(INVARIANT);
        else if (pair(a, b, isNumber, isClock, true))
            result = primitive(GUARD);
        else if (isNumber(a) && isNumber(b))
            result = primitive(BOOL);
        return true;
    }
    case EQ: {
        const expression_t& a = e[0];
        const expression_t& b = e[1];
        // Clock forms go before the general comparison, so "x == y" is a GUARD whatever
        // equalityComparable says about two clocks. An equation on a rate, such as "x' == 0", is
        // handled further down and gives INVARIANT_WITH_RATE.
        if (pair(a, b, isClock, isClock) || pair(a, b, isClock, isNumber, true) || pair(a, b, isDiff, isNumber, true))
            result = primitive(GUARD);
        else if (equalityComparable(a.getType(), b.getType()))
            result = primitive(BOOL);
        else if (pair(a, b, isRate, isIntegralOrDoubleValued, true))
            result = primitive(INVARIANT_WITH_RATE);
        else if (isNumber(a) && isNumber(b))
            result = primitive(BOOL);
        return true;
    }
    case NEQ: {
        const expression_t& a = e[0];
        const expression_t& b = e[1];
        // Here the general comparison goes first, the reverse of EQ. In the clock form only an
        // integer bound counts, and the result is the weaker CONSTRAINT, as a disequality gives no
        // upper bound.
        if (equalityComparable(a.getType(), b.getType()))
            result = primitive(BOOL);
        else if (clockForm(a, b, isInteger))
            result = primitive(CONSTRAINT);
        else if (isNumber(a) && isNumber(b))
            result = primitive(BOOL);
        return true;
    }
    case INLINE_IF:
        // A guard is accepted as the condition too, so clocks may choose the branch.
        if (!isIntegral(e[0]) && !isGuard(e[0])) {
            handleError(e, "$First_argument_of_inline_if_must_be_an_integer");
            return false;
        }
        if (!branchTypesCompatible(e[1].getType(), e[2].getType())) {
            handleError(e, "$Incompatible_arguments_to_inline_if");
            return false;
        }
        // The branches need only be compatible, not equal; the type of the first one stands for
        // the whole.
        result = e[1].getType();
        return true;
    case COMMA:
        // Void operands are allowed, so a call that returns nothing can stand on either side.
        for (uint32_t i = 0; i < 2; ++i) {
            if (!isValueType(e[i].getType()) && !isVoid(e[i])) {
                handleError(e[i], "$Incompatible_type_for_comma_expression");
                return false;
            }
        }
        // Only the left operand is examined, since its value is thrown away; the right one
        // supplies the value and the type.
        warnIfWithoutEffect(e[0]);
        result = e[1].getType();
        return true;
    // Other kinds are not typed here: result is left untouched and no error is reported.
    default: return true;
    }
}

}  // namespace QOVA
