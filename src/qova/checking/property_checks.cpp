// Checks of one query as a whole, after its expression has been typed: side
// effects, strategy commands, the formula class, nesting of path quantifiers,
// the observation rules of partial-observability control and the placement
// of MITL quantifiers, and the MITL operators the statistical engine cannot judge at every
// moment of a stretch of time.
#include "qova/checking/type_checker.h"
#include "qova/document/mitl_judgement.h"

namespace QOVA {

namespace {

/** Query kinds whose operands may themselves hold path quantifiers. */
bool allowsNestedQuantifiers(kind_t k)
{
    switch (k) {
    case CONTROL:
    case PO_CONTROL:
    case EF_CONTROL:
    case CONTROL_T2:
    case CONTROL_T1:
    case CONTROL_T0:
    case CONTROL_BOUNDED:
    case SUP:
    case INF:
    case SCENARIO:
    case PROBA_QUALITATIVE_BOX:
    case PROBA_QUALITATIVE_DIAMOND:
    case PROBA_QUANTITATIVE_BOX:
    case PROBA_QUANTITATIVE_DIAMOND:
    case PROBA_COMPARE:
    case PROBA_EXPECTED:
    case SIMULATE:
    case SIMULATE_WITH_PREDICATE:
    case MITL_FORMULA:
    case MIN_EXP:
    case MAX_EXP:
        return true;
    default:
        return false;
    }
}

/** The parsed query's MITL nodes as the judgement rule reads them (mitl_judgement.h): below
 * an until or release, operands 0 and 3 are its sides and 1 and 2 its window's bounds; below a
 * quantifier, operand 2 is its body. */
struct ParsedMitl
{
    using node = expression_t;
    static mitl_judgement::shape shape_of(const expression_t& e)
    {
        if (e.empty())
            return mitl_judgement::shape::other;
        switch (e.getKind()) {
        case MITL_UNTIL:
        case MITL_RELEASE: return mitl_judgement::shape::window;
        case MITL_EXISTS:
        case MITL_FORALL: return mitl_judgement::shape::quantifier;
        case MITL_NEXT: return mitl_judgement::shape::next;
        case MITL_CONJ:
        case MITL_DISJ: return mitl_judgement::shape::junction;
        default: return mitl_judgement::shape::other;
        }
    }
    static expression_t operand(const expression_t& e, int k)
    {
        switch (e.getKind()) {
        case MITL_UNTIL:
        case MITL_RELEASE: return k == 0 ? e[0] : e[3];
        case MITL_EXISTS:
        case MITL_FORALL: return e[2];
        default: return e[static_cast<uint32_t>(k)];
        }
    }
    static bool point_window(const expression_t& e)
    {
        return e[1].getKind() == CONSTANT && e[2].getKind() == CONSTANT && e[1].getValue() == e[2].getValue();
    }
};

/** The first until or release whose window's lower bound passes its upper bound (a window
 * that holds no moment); the empty expression when there is none. */
expression_t reversedMitlWindow(const expression_t& e)
{
    if (e.empty())
        return expression_t();
    if ((e.getKind() == MITL_UNTIL || e.getKind() == MITL_RELEASE) && e[1].getKind() == CONSTANT &&
        e[2].getKind() == CONSTANT && e[1].getValue() > e[2].getValue())
        return e;
    for (uint32_t i = 0; i < e.getSize(); ++i)
        if (expression_t found = reversedMitlWindow(e[i]); !found.empty())
            return found;
    return expression_t();
}

}  // namespace

bool containsMitlQuantifier(const expression_t& e)
{
    if (e.empty())
        return false;
    if (e.getKind() == MITL_EXISTS || e.getKind() == MITL_FORALL)
        return true;
    for (uint32_t i = 0; i < e.getSize(); ++i)
        if (containsMitlQuantifier(e[i]))
            return true;
    return false;
}

void TypeChecker::checkProperty(expression_t query)
{
    if (!checkExpression(query))
        return;
    if (query.changesAnyVariable())
        handleError(query, "$Property_must_be_side-effect_free");

    const kind_t kind = query.getKind();
    if (kind == SAVE_STRAT || kind == LOAD_STRAT) {
        // The file name is the only operand of a save and the last one of a
        // load (after its two feature lists).
        const std::size_t size = query.getSize();
        const uint32_t path = (kind == LOAD_STRAT && size > 0) ? static_cast<uint32_t>(size - 1) : 0;
        if (size == 0 || !query[path].getType().is(STRING))
            handleError(query, "$loadStrategy_and_saveStrategy_expect_a_string");
        return;
    }
    if (!isFormula(query))
        handleError(query, "$Property_must_be_a_valid_formula");
    if (!allowsNestedQuantifiers(kind)) {
        // Only an operand that holds a path quantifier (a formula beyond the
        // constraint class) is a nested one; an operand of another type has
        // been reported as no formula above.
        for (uint32_t i = 0; i < query.getSize(); ++i)
            if (!isConstraint(query[i]) && isFormula(query[i]))
                handleError(query[i], "$Nesting_of_path_quantifiers_is_not_allowed");
    }
    if (kind == PO_CONTROL)
        checkObservationConstraints(query);
    if (kind != MITL_FORMULA && containsMitlQuantifier(query))
        handleError(query, "MITL inside forall or exists in non-MITL property");
    if (kind == MITL_FORMULA) {
        if (const expression_t reversed = reversedMitlWindow(query); !reversed.empty())
            handleError(reversed, "The window [" + std::to_string(reversed[1].getValue()) + "," +
                                      std::to_string(reversed[2].getValue()) +
                                      "] holds no moment: its lower bound passes its upper bound");
        const auto unjudged = mitl_judgement::first_unjudged<ParsedMitl>(query[0]);
        if (unjudged.why != mitl_judgement::reason::none)
            handleError(unjudged.node, mitl_judgement::message(unjudged.why));
    }
}

void TypeChecker::checkObservationConstraints(const expression_t& e)
{
    if (e.empty())
        return;
    for (uint32_t i = 0; i < e.getSize(); ++i)
        checkObservationConstraints(e[i]);

    const kind_t k = e.getKind();
    if (!isComparisonKind(k) || e.getSize() != 2)
        return;
    const expression_t& a = e[0];
    const expression_t& b = e[1];
    const bool badBound = ((k == LT || k == GE) && isIntegral(a) && isClock(b)) ||
                          ((k == LE || k == GT) && isClock(a) && isIntegral(b)) ||
                          ((k == EQ || k == NEQ) &&
                           ((isClock(a) && isIntegral(b)) || (isIntegral(a) && isClock(b))));
    if (badBound) {
        handleError(e, "$Clock_lower_bound_must_be_weak_and_upper_bound_strict");
        return;
    }
    if ((isClock(a) && isClock(b)) || (isDiff(a) && isInteger(b)) || (isInteger(a) && isDiff(b)))
        handleError(e, "$Clock_differences_are_not_supported");
}

}  // namespace QOVA
