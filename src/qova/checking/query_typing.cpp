// Typing of the expressions that only occur in queries: path formulas,
// control objectives, probability tests and estimates, expectations,
// simulations, learning objectives, sup and inf, scenarios and MITL formulas,
// with the checks of their run counts, bounds, predicates and values.

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

// A pure test that reports nothing, so each caller picks its own message. Constraints count as
// well as integrals, which lets `x < 2 || b` through as a predicate while `d` is refused.
bool isPredicateType(const expression_t& e) { return isIntegral(e) || isConstraint(e); }

}  // namespace

// Stricter than checkBoundValue: the node itself has to be an integer constant. `3` passes, while
// `N` is computable at compile time and still gets "$Integer_expected". The first failing test
// returns, so one operand yields at most one error.
bool TypeChecker::checkNrOfRuns(const expression_t& e)
{
    if (!computableAtCompileTime(e)) {
        handleError(e, "$Must_be_computable_at_compile_time");
        return false;
    }
    if (!isIntConstant(e)) {
        handleError(e, "$Integer_expected");
        return false;
    }
    return true;
}

// Accepts a whole constant expression, not just a literal, so `N + 1` is a valid bound. The two
// tests catch different faults: `i` is not computable at compile time, whereas `2.5` is computable
// but not integral.
bool TypeChecker::checkBoundValue(const expression_t& e)
{
    if (!computableAtCompileTime(e)) {
        handleError(e, "$Must_be_computable_at_compile_time");
        return false;
    }
    if (!isIntegral(e)) {
        handleError(e, "$Integer_expected");
        return false;
    }
    return true;
}

// The integer constant covers queries that name no clock, such as `Pr[<=10]`; its value is not
// examined here. Anything else has to be a clock, so `d<=10` is reported at `d`.
bool TypeChecker::checkBoundKind(const expression_t& e)
{
    if (isIntConstant(e) || isClock(e))
        return true;
    handleError(e, "$Clock_expected");
    return false;
}

// The type is judged before side effects, and only the first fault is reported. `i++ > 0` passes
// the type test and is then refused for changing `i`.
bool TypeChecker::checkPredicate(const expression_t& e)
{
    if (!isPredicateType(e)) {
        handleError(e, "$Boolean_expected");
        return false;
    }
    if (e.changesAnyVariable()) {
        handleError(e, "$Property_must_be_side-effect_free");
        return false;
    }
    return true;
}

// Both conditions are needed: the node has to be a literal and its type DOUBLE. `0.5` passes, `1`
// fails on its type, and an expression that merely evaluates to a double is not enough.
bool TypeChecker::checkProbabilityBound(const expression_t& e)
{
    if (e.getKind() == CONSTANT && e.getType().is(DOUBLE))
        return true;
    handleError(e, "Floating point number expected as probability bound");
    return false;
}

// The operand's meaning depends on the query kind, so the kind is passed in. Only the diamond
// demands a predicate type here; the same `d` that it refuses goes through for the box.
bool TypeChecker::checkGoalOperand(kind_t queryKind, const expression_t& e)
{
    if (queryKind == PROBA_QUANTITATIVE_DIAMOND && !isPredicateType(e)) {
        handleError(e, "$Boolean_expected");
        return false;
    }
    // A node whose own kind is the number of the BOOL type kind: no builder
    // makes one, the test is kept for Documents built by hand.
    if (queryKind == PROBA_QUANTITATIVE_BOX && e.getKind() == BOOL && e.getValue() != 0) {
        handleError(e, "Must be false");
        return false;
    }
    return true;
}

// Only the form is checked, not which number it is: `117` passes and `b` does not.
bool TypeChecker::checkPathQuantifier(const expression_t& e)
{
    if (isIntConstant(e))
        return true;
    handleError(e, "Bug: bad path quantifier");
    return false;
}

// The value is read only once the node is known to be an integer constant, which gives two
// distinct messages: `k` is a bad expression, `2` a bad value.
bool TypeChecker::checkAggregationOperator(const expression_t& e)
{
    if (!isIntConstant(e)) {
        handleError(e, "Bug: bad aggregation operator expression");
        return false;
    }
    if (e.getValue() > 1) {
        handleError(e, "Bug: bad aggregation operator value");
        return false;
    }
    return true;
}

// Wider than checkPredicate, since clocks, clock differences and doubles can be measured too.
// Records are refused here, although a simulation may record them.
bool TypeChecker::checkValueExpression(const expression_t& e)
{
    if (!(isIntegral(e) || isClock(e) || isDoubleValued(e) || e.getType().is(DYNAMIC_GUARD_SUM) ||
          isConstraint(e))) {
        handleError(e, "$Integer_or_clock_expected");
        return false;
    }
    if (e.changesAnyVariable()) {
        handleError(e, "$Property_must_be_side-effect_free");
        return false;
    }
    return true;
}

// False means an error has been reported here. True with `result` untouched means nothing was
// reported but no type was found either; this is how `E<> d` ends up as a "$Type_error" on the
// whole query. Kinds not listed in the switch leave by the same route, so a new query kind needs
// its own case to become a FORMULA.
bool TypeChecker::typeQueryExpression(const expression_t& e, type_t& result)
{
    const kind_t kind = e.getKind();
    const std::size_t size = e.getSize();
    // Setting the type and returning true in one call lets `return ok && formula()` assign FORMULA
    // only when every operand check has passed.
    auto formula = [&]() {
        result = primitive(FORMULA);
        return true;
    };
    // Returns true when the shape is wrong and already reported. Callers have to leave at once
    // then, because the code after it indexes operands up to `expected - 1`.
    auto wrongShape = [&](std::size_t expected, const char* message) {
        if (size == expected)
            return false;
        handleError(e, message);
        return true;
    };

    switch (kind) {
    case EF:
    case EG:
    case AF:
    case AG:
    case PMAX:
    case CONTROL:
    case EF_CONTROL:
    case CONTROL_T2:
    case CONTROL_T1:
    case CONTROL_T0:
        // Side effects are not judged for these kinds, so `E<> i++ > 0` is still typed FORMULA.
        if (isFormula(e[0]))
            return formula();
        return true;
    case LEADSTO:
    case A_UNTIL:
    case A_WEAKUNTIL:
    case AG_AND_AF:
    case SCENARIO_BOUNDS:
        if (isFormula(e[0]) && isFormula(e[1]))
            return formula();
        return true;
    case MITL_FORMULA:
    case MITL_RELEASE:
    case MITL_UNTIL:
    case MITL_CONJ:
    case MITL_DISJ:
    case MITL_NEXT:
    case MITL_ATOM:
    // These kinds are typed without looking at their operands.
    case SCENARIO: return formula();
    case PROBA_QUALITATIVE_BOX:
    case PROBA_QUALITATIVE_DIAMOND: {
        if (wrongShape(5, "Bug: wrong number of arguments"))
            return false;
        bool ok = checkNrOfRuns(e[0]);
        // The value may be read only if checkNrOfRuns succeeded, hence the `ok` guard. A positive
        // count is refused, so `Pr[<=10; 5](<> b) >= 0.5` fails, while the same query without a
        // count passes.
        if (ok && e[0].getValue() > 0) {
            handleError(e[0], "Explicit number of runs is not supported here");
            ok = false;
        }
        // The call stands left of `&& ok` so that it runs even after an earlier failure. Swapping
        // the two would hide later faults: `Pr[<=i](<> d) >= 0.5` has to report both `i` and `d`.
        ok = checkBoundKind(e[1]) && ok;
        ok = checkBoundValue(e[2]) && ok;
        ok = checkPredicate(e[3]) && ok;
        ok = checkProbabilityBound(e[4]) && ok;
        return ok && formula();
    }
    case PROBA_QUANTITATIVE_BOX:
    case PROBA_QUANTITATIVE_DIAMOND: {
        if (wrongShape(5, "Bug: wrong number of arguments in Pr[](<>)"))
            return false;
        bool ok = checkNrOfRuns(e[0]);
        ok = checkBoundKind(e[1]) && ok;
        ok = checkBoundValue(e[2]) && ok;
        ok = checkPredicate(e[3]) && ok;
        ok = checkGoalOperand(kind, e[4]) && ok;
        return ok && formula();
    }
    case PROBA_COMPARE: {
        if (wrongShape(8, "Bug: wrong number of arguments in Pr[]() <=> Pr[]()"))
            return false;
        bool ok = true;
        // The operands are two groups of four, at 0 to 3 and 4 to 7, each holding bound kind,
        // bound value, path quantifier and predicate. A fault in the first group does not stop the
        // second from being checked.
        for (uint32_t half = 0; half < 8; half += 4) {
            ok = checkBoundKind(e[half]) && ok;
            ok = checkBoundValue(e[half + 1]) && ok;
            ok = checkPathQuantifier(e[half + 2]) && ok;
            ok = checkPredicate(e[half + 3]) && ok;
        }
        return ok && formula();
    }
    case PROBA_EXPECTED: {
        if (wrongShape(5, "Bug: wrong number of arguments in E[...]()"))
            return false;
        bool ok = checkNrOfRuns(e[0]);
        ok = checkBoundKind(e[1]) && ok;
        ok = checkBoundValue(e[2]) && ok;
        ok = checkAggregationOperator(e[3]) && ok;
        ok = checkValueExpression(e[4]) && ok;
        return ok && formula();
    }
    case CONTROL_BOUNDED: {
        if (wrongShape(3, "Bug: wrong number of arguments"))
            return false;
        bool ok = checkBoundKind(e[0]);
        ok = checkBoundValue(e[1]) && ok;
        // Both bound operands are reported before leaving; the objective is looked at only when
        // the bound is sound.
        if (!ok)
            return false;
        if (isFormula(e[2]))
            return formula();
        return true;
    }
    case PO_CONTROL: {
        const expression_t& observations = e[0];
        // A first operand that is not a LIST, or any observation that is not a formula, leaves
        // `result` untouched without an error of its own.
        if (observations.getKind() != LIST || !isFormula(e[1]))
            return true;
        for (uint32_t i = 0; i < observations.getSize(); ++i)
            if (!isFormula(observations[i]))
                return true;
        return formula();
    }
    case MIN_EXP:
    case MAX_EXP: {
        // The outcome is remembered instead of returned, so that the bound value is checked too.
        // `minE(i)[d<=1e9]` therefore reports `d` first and `1e9` second.
        const bool boundOk = isIntConstant(e[0]) || isClock(e[0]);
        if (!boundOk)
            handleError(e[0], "$Clock_expected");
        // The bound is read as every other query's bound: a compile-time integer (a
        // double such as 1e9 would otherwise be taken as the integer 0).
        if (!checkBoundValue(e[1]))
            return false;
        if (!boundOk)
            return false;
        // An operand that is not a formula does not end the case: the remaining operands are still
        // checked for side effects.
        if (isFormula(e[2]))
            result = primitive(FORMULA);
        // Operands from index 3 on are only required to be free of side effects; their types are
        // not examined here. `minE(i++)` fails in this loop.
        for (uint32_t i = 3; i < size; ++i) {
            if (e[i].changesAnyVariable()) {
                handleError(e[i], "$Property_must_be_side-effect_free");
                return false;
            }
        }
        return true;
    }
    case SUP:
    case INF: {
        if (!isPredicateType(e[0])) {
            handleError(e[0], "$Boolean_expected");
            return false;
        }
        const expression_t& list = e[1];
        if (list.getKind() != LIST)
            return true;
        for (uint32_t i = 0; i < list.getSize(); ++i) {
            const expression_t& element = list[i];
            // Integral elements are additionally tested for side effects, clocks are accepted as
            // they are, and the rest, such as `d`, is a type error. The first bad element ends the
            // check.
            if (isIntegral(element)) {
                if (element.changesAnyVariable()) {
                    handleError(element, "$Expression_must_be_side-effect_free");
                    return false;
                }
            } else if (!isClock(element)) {
                handleError(element, "$Type_error");
                return false;
            }
        }
        return formula();
    }
    case SIMULATE:
    case SIMULATE_WITH_PREDICATE: {
        const bool withPredicate = kind == SIMULATE_WITH_PREDICATE;
        // A node too short to hold its fixed operands is a builder fault;
        // it is reported instead of being read past its end.
        if (size < (withPredicate ? 5u : 3u)) {
            handleError(e, "Bug: wrong number of arguments");
            return false;
        }
        // Unlike the probability queries, a simulation returns at its first faulty operand, so
        // usually one error is reported.
        if (!isIntConstant(e[0])) {
            handleError(e[0], "$Integer_expected");
            return false;
        }
        if (!checkBoundKind(e[1]))
            return false;
        if (!computableAtCompileTime(e[2])) {
            handleError(e[2], "$Must_be_computable_at_compile_time");
            return false;
        }
        if (!isIntegral(e[2])) {
            handleError(e[2], "$Integer_expected");
            return false;
        }
        // Recorded expressions fill the operands from 3 up to this index. For `simulate[<=10]{i,
        // x} : 3 : b` the size is 7, with `b` at 5 and `3` at 6, so the end becomes 5 and only `i`
        // and `x` are checked as recorded values.
        std::size_t recordedEnd = size;
        if (withPredicate) {
            const expression_t& last = e[static_cast<uint32_t>(size - 1)];
            const expression_t& predicate = e[static_cast<uint32_t>(size - 2)];
            if (!isIntConstant(last)) {
                handleError(last, "$Integer_expected");
                return false;
            }
            // Type and side effects of the predicate are judged independently, so one predicate
            // can yield two errors, unlike in checkPredicate.
            bool ok = true;
            if (!isPredicateType(predicate)) {
                handleError(predicate, "$Boolean_expected");
                ok = false;
            }
            if (predicate.changesAnyVariable()) {
                handleError(predicate, "$Property_must_be_side-effect_free");
                ok = false;
            }
            if (!ok)
                return false;
            recordedEnd = size - 2;
        }
        for (uint32_t i = 3; i < recordedEnd; ++i) {
            const expression_t& recorded = e[i];
            const type_t type = recorded.getType();
            // The same types as in checkValueExpression, plus whole records and arrays.
            if (!(isIntegral(recorded) || isClock(recorded) || isDoubleValued(recorded) ||
                  type.is(DYNAMIC_GUARD_SUM) || isConstraint(recorded) || type.is(RECORD) || type.is(ARRAY))) {
                handleError(recorded, "$Integer_or_clock_expected");
                return false;
            }
            if (recorded.changesAnyVariable()) {
                handleError(recorded, "$Property_must_be_side-effect_free");
                return false;
            }
        }
        return formula();
    }
    default: return true;
    }
}

}  // namespace QOVA
