// Typing of built-in functions and random draws, of the bounded quantifiers
// and sums, and of sums over dynamic processes.

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

// Derives the result type of built-in function calls, of quantifiers and sums over a bound
// variable, and of sums over dynamic processes. typeBuiltinExpression deals with the binding forms
// first and returns from there. Any other kind is reduced by signatureOf to a Signature, and one
// switch over it tests the operands and sets the result. A false return follows a reported fault
// and leaves result untouched, while quantifiers and bounded sums return true even after a report.
enum class Signature {
    intToInt,          // integral -> INT
    numberToInt,       // number -> INT
    numberToDouble,    // number -> DOUBLE
    twoToDouble,       // number, number -> DOUBLE
    threeToDouble,     // number, number, number -> DOUBLE
    ldexp,             // number, integral -> DOUBLE
    numberToBool,      // number -> BOOL
};

Signature signatureOf(kind_t kind)
{
    switch (kind) {
    case ABS:
    case FPCLASSIFY: return Signature::intToInt;
    case FINT:
    case ILOGB: return Signature::numberToInt;
    case FMOD:
    case FMAX:
    case FMIN:
    case FDIM:
    case POW_FUNCTION:
    case HYPOT:
    case ATAN2:
    case NEXTAFTER:
    case COPYSIGN:
    case RANDOM_ARCSINE:
    case RANDOM_BETA:
    case RANDOM_GAMMA:
    case RANDOM_NORMAL:
    case RANDOM_WEIBULL: return Signature::twoToDouble;
    case FMA:
    case RANDOM_TRI: return Signature::threeToDouble;
    case LDEXP: return Signature::ldexp;
    case ISFINITE:
    case ISINF:
    case ISNAN:
    case ISNORMAL:
    case SIGNBIT:
    case ISUNORDERED: return Signature::numberToBool;
    // Unlisted kinds count as functions of one number yielding DOUBLE. A new built-in with two or
    // more operands needs its own case, otherwise only operand 0 is tested.
    default: return Signature::numberToDouble;
    }
}

}  // namespace

bool TypeChecker::typeBuiltinExpression(const expression_t& e, type_t& result)
{
    const kind_t kind = e.getKind();
    // Operands are tested from the last to the first; the first fault ends the rule.
    auto number = [&](uint32_t i) {
        if (isNumber(e[i]))
            return true;
        handleError(e[i], "$Number_expected");
        return false;
    };
    auto integral = [&](uint32_t i) {
        if (isIntegral(e[i]))
            return true;
        handleError(e[i], "$Integer_expected");
        return false;
    };

    if (kind == FORALL || kind == EXISTS || kind == SUM) {
        const symbol_t variable = e[0].getSymbol();
        // From here on computableAtCompileTime accepts reads of this variable, so an element a[v]
        // indexed by the bound variable v counts as a fixed reference. Nothing in this method
        // takes the symbol out again.
        compileTimeComputableValues.add(variable);
        // The variable's range obeys the same rules as a declared one: its bounds must be integers
        // known at compile time.
        checkDeclaredType(variable.getType(), false, false);
        const expression_t& body = e[1];
        if (kind == FORALL) {
            // The first test that holds decides the type, so the order is part of the rule: an
            // integral body gives BOOL even if a later class would accept it too.
            if (isIntegral(body))
                result = primitive(BOOL);
            else if (isInvariant(body))
                result = primitive(INVARIANT);
            else if (isInvariantWithRate(body))
                result = primitive(INVARIANT_WITH_RATE);
            else if (isGuard(body))
                result = primitive(GUARD);
            else if (isConstraint(body))
                result = primitive(CONSTRAINT);
            else
                handleError(body, "$Boolean_expected");
        } else if (kind == EXISTS) {
            if (isIntegral(body))
                result = primitive(BOOL);
            else if (isConstraint(body))
                result = primitive(CONSTRAINT);
            else
                handleError(body, "$Boolean_expected");
        } else {
            // Integral is tried before number so that a sum of integers stays INT instead of
            // widening to DOUBLE.
            if (isIntegral(body))
                result = primitive(INT);
            else if (isNumber(body))
                result = primitive(DOUBLE);
            else
                handleError(body, "$Number_expected");
        }
        // Not fatal: the node is still typed.
        if (body.changesAnyVariable())
            handleError(body, "$Expression_must_be_side-effect_free");
        return true;
    }

    if (kind == SUM_DYNAMIC) {
        // The body is operand 2 here, not operand 1 as in the forms above.
        const expression_t& body = e[2];
        if (isIntegral(body) || isDoubleValued(body)) {
            // The sum takes over the body's own type, whereas SUM above builds a plain INT or
            // DOUBLE.
            result = body.getType();
            return true;
        }
        if (isInvariant(body) || isGuard(body)) {
            result = primitive(DYNAMIC_GUARD_SUM);
            return true;
        }
        handleError(e, "A sum can only  be made over integer, double, invariant or guard expressions.");
        return false;
    }

    switch (signatureOf(kind)) {
    case Signature::intToInt:
        if (!integral(0))
            return false;
        result = primitive(INT);
        return true;
    case Signature::numberToInt:
        if (!number(0))
            return false;
        result = primitive(INT);
        return true;
    case Signature::numberToDouble:
        if (!number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case Signature::twoToDouble:
        if (!number(1) || !number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case Signature::threeToDouble:
        // The || stops at the first false: if operands 0 and 2 are both faulty, only operand 2 is
        // reported.
        if (!number(2) || !number(1) || !number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case Signature::ldexp:
        // The exponent must be integral although the result is DOUBLE, so a double as operand 1 is
        // refused even where operand 0 may be one.
        if (!integral(1) || !number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case Signature::numberToBool:
        if (!number(0))
            return false;
        result = primitive(BOOL);
        return true;
    }
    // Each Signature has a returning case above. An enumerator added without one would end here,
    // returning true with result unset.
    return true;
}

}  // namespace QOVA
