// Typing of assignments, increments, array subscripts, calls and the
// expressions that spawn, end and count dynamic processes.

#include "qova/checking/type_checker.h"

#include <algorithm>

namespace QOVA {

namespace {

/** The dynamic template named by the first operand; null when there is none. */
template_t* namedDynamicTemplate(Document& document, const expression_t& e)
{
    if (e.getSize() == 0)
        return nullptr;
    return document.findDynamicTemplate(e[0].getSymbol().getName());
}

}  // namespace

bool TypeChecker::checkParameterCompatible(const type_t& parameter, const expression_t& argument)
{
    if (parameterAccepts(parameter, argument))
        return true;
    handleError(argument, "$Incompatible_argument");
    return false;
}

bool TypeChecker::checkCallArguments(const expression_t& e)
{
    const type_t function = e[0].getType();
    // The builder already reported a call whose argument count differs from
    // the parameter count; only the pairs that exist are compared, so such a
    // call never reads past its last argument.
    const std::size_t parameters = function.size() > 0 ? function.size() - 1 : 0;
    const std::size_t arguments = e.getSize() - 1;
    const std::size_t n = std::min(parameters, arguments);
    bool ok = true;
    for (uint32_t i = 1; i <= n; ++i)
        ok = checkParameterCompatible(function[i], e[i]) && ok;
    return ok;
}

bool TypeChecker::typeAssignmentExpression(const expression_t& e, type_t& result)
{
    const kind_t kind = e.getKind();
    switch (kind) {
    case ASSIGN:
        if (!canAssign(e[0].getType(), e[1].getType(), false)) {
            handleError(e, "$Incompatible_types");
            return false;
        }
        if (!isWritableLValue(e[0])) {
            handleError(e[0], "$Left_hand_side_value_expected");
            return false;
        }
        result = e[0].getType();
        return true;
    case ASSPLUS:
        // Both reports leave the node typed: the update is still usable.
        if (!((isInteger(e[0]) || isCost(e[0])) && isIntegral(e[1])))
            handleError(e, "$Increment_operator_can_only_be_used_for_integers_and_cost_variables");
        else if (!isWritableLValue(e[0]))
            handleError(e[0], "$Left_hand_side_value_expected");
        result = e[0].getType();
        return true;
    case POSTINCREMENT:
    case PREINCREMENT:
    case POSTDECREMENT:
    case PREDECREMENT:
        if (!isWritableLValue(e[0])) {
            handleError(e[0], "$Left_hand_side_value_expected");
            return false;
        }
        if (!isInteger(e[0])) {
            handleError(e, "$Integer_expected");
            return false;
        }
        result = primitive(INT);
        return true;
    case ARRAY: {
        const type_t arrayType = e[0].getType();
        if (!arrayType.is(ARRAY)) {
            handleError(e[0], "$Array_expected");
            return false;
        }
        result = arrayType.getSub();
        const type_t size = arrayType.indexType();
        if (size.is(INT) && isIntegral(e[1]))
            return true;
        if (size.is(SCALAR) && e[1].getType().is(SCALAR)) {
            if (scalarTypesMatch(size, e[1].getType()))
                return true;
            handleError(e[1], "$Incompatible_type");
            return false;
        }
        handleError(e[1], "$Incompatible_type");  // the element is still typed
        return true;
    }
    case SPAWN: {
        template_t* templ = namedDynamicTemplate(*document, e);
        if (templ == nullptr) {
            handleError(e, "It appears your trying to spawn a non-dynamic template");
            return false;
        }
        const uint32_t parameters = templ->parameters.getSize();
        if (parameters != e.getSize() - 1) {
            handleError(e, "Wrong number of arguments");
            return false;
        }
        for (uint32_t i = 0; i < parameters; ++i)
            if (!checkParameterCompatible(templ->parameters[static_cast<int32_t>(i)].getType(), e[i + 1]))
                return false;
        if (!templ->isDefined) {
            handleError(e, "Template is only declared - not defined");
            return false;
        }
        result = primitive(INT);
        return true;
    }
    case EXIT:
        // Outside every template (a global function, a query) there is no
        // dynamic template to leave: the same message as in a static one.
        if (currentTemplate == nullptr || !currentTemplate->dynamic) {
            handleError(e, "Exit can only be used in templates declared as dynamic");
            return false;
        }
        result = primitive(INT);
        return true;
    case NUMOF:
        if (namedDynamicTemplate(*document, e) == nullptr) {
            handleError(e, "Not a dynamic template");
            return false;
        }
        result = primitive(INT);
        return true;
    default:
        if (isAssignmentKind(kind)) {  // the compound assignments other than +=
            if (!(isIntegral(e[0]) && isIntegral(e[1]))) {
                handleError(e, "$Non-integer_types_must_use_regular_assignment_operator");
                return false;
            }
            if (!isWritableLValue(e[0])) {
                handleError(e[0], "$Left_hand_side_value_expected");
                return false;
            }
            result = e[0].getType();
        }
        return true;
    }
}

}  // namespace QOVA
