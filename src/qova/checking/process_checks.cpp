// Templates and partial instantiations, processes with free parameters, and
// functions (return type, body, and the symbols a function may write and read).

#include "qova/checking/type_checker.h"

#include <algorithm>
#include <list>

namespace QOVA {

// The frame holds the instance's own parameters first, matching the children of its type, then the
// bound ones. Each bound parameter finds its argument through the mapping, and a failed test moves
// on to the next parameter, so later tests see only arguments that passed the earlier ones.
void TypeChecker::visitInstance(instance_t& instance)
{
    const type_t type = instance.uid.getType();
    const uint32_t own = static_cast<uint32_t>(type.size());
    for (uint32_t i = 0; i < own; ++i) checkDeclaredType(type[i], false, false);

    // The bound template parameters follow the instance's own parameters in
    // its parameter frame; never read past the frame's end.
    const uint64_t frameSize = instance.parameters.getSize();
    const uint64_t end = std::min<uint64_t>(own + instance.arguments, frameSize);
    for (uint64_t i = own; i < end; ++i) {
        const symbol_t parameter = instance.parameters[static_cast<int32_t>(i)];
        const auto found = instance.mapping.find(parameter);
        const expression_t argument = found == instance.mapping.end() ? expression_t() : found->second;
        if (!checkExpression(argument)) continue;
        if (argument.changesAnyVariable()) {
            handleError(argument, "$Argument_must_be_side-effect_free");
            continue;
        }
        const type_t parameterType = parameter.getType();
        const bool ref = parameterType.is(REF);
        const bool constant = parameterType.isConstant();
        const bool computable = computableAtCompileTime(argument);
        // A value parameter and a constant reference both need an argument computable at compile
        // time, while a non-constant reference needs a fixed reference. For int &r, a[K] with a
        // constant K passes and a[k] with a variable k is refused.
        if ((!ref && !computable) || (ref && constant && !computable) ||
            (ref && !constant && !isFixedReference(argument))) {
            handleError(argument, "$Incompatible_argument");
            continue;
        }
        checkParameterCompatible(parameterType, argument);
    }
}

void TypeChecker::visitProcess(instance_t& process)
{
    // The unbound parameters lead the frame, so counting from index 0 reaches just those that
    // still lack an argument.
    const uint64_t free = std::min<uint64_t>(process.unbound, process.parameters.getSize());
    for (uint64_t i = 0; i < free; ++i) {
        const symbol_t parameter = process.parameters[static_cast<int32_t>(i)];
        const type_t type = parameter.getType();
        // A bool, a reference and a range spelled out as int[-32768,32767] all fail here. The next
        // test is not an else branch, so one parameter can be reported for both reasons.
        if (!((type.is(SCALAR) || type.is(RANGE)) && !type.is(REF) && !hasDefaultIntRange(type)))
            handleError(type, "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar");
        if (process.restricted.count(parameter) > 0)
            handleError(type,
                        "$Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_array_"
                        "declaration_or_select_expression");
    }
}

// Compares the written form of the bounds and evaluates nothing beyond a minus over a literal.
// Both bounds must match, so int[0,32767] still counts as bounded.
bool TypeChecker::hasDefaultIntRange(const type_t& type) const
{
    if (!type.isIntegral()) return false;
    const auto [lower, upper] = type.getRange();
    // A negative bound is written as a minus over a literal.
    auto isIntLiteral = [](const expression_t& e, int32_t value) {
        if (e.empty()) return false;
        if (e.getKind() == UNARY_MINUS && e.getSize() == 1) {
            const expression_t& operand = e[0];
            // For -32768 the operand is 32768. Negating in 64 bits keeps the smallest 32-bit value
            // from overflowing.
            return operand.getKind() == CONSTANT && operand.getType().is(INT) &&
                   -static_cast<int64_t>(operand.getValue()) == static_cast<int64_t>(value);
        }
        return e.getKind() == CONSTANT && e.getType().is(INT) && e.getValue() == value;
    };
    return isIntLiteral(lower, -32768) && isIntLiteral(upper, 32767);
}

// Judges a type by its outermost kind: ranges and labels defer to the type they wrap, and a record
// needs every field to pass. Void is refused too, so visitFunction exempts it before asking.
bool TypeChecker::returnTypeAllowed(const type_t& type) const
{
    switch (type.getKind()) {
    case INT:
    case DOUBLE:
    case BOOL:
    case SCALAR:
        return true;
    case RANGE:
    case LABEL:
        return type.size() > 0 && returnTypeAllowed(type[0]);
    case RECORD:
        for (uint32_t i = 0; i < type.size(); ++i) {
            if (!returnTypeAllowed(type[i])) return false;
        }
        return true;
    default:
        return false;
    }
}

bool TypeChecker::checkNoDynamicConstructs(Statement* statement)
{
    if (statement == nullptr) return true;
    std::list<expression_t> dynamic;
    CollectDynamicExpressions collector(dynamic);
    statement->accept(&collector);
    for (const expression_t& e : dynamic) handleError(e, "Dynamic constructs are only allowed on edges!");
    return dynamic.empty();
}

void TypeChecker::visitFunction(function_t& function)
{
    const type_t type = function.uid.getType();
    // Child 0 of a function type is the result; the children after it are the parameters.
    const type_t result = type.size() > 0 ? type[0] : type_t();
    checkDeclaredType(result, false, false);
    if (!result.is(VOID) && !returnTypeAllowed(result)) handleError(result, "$Invalid_return_type");

    BlockStatement* body = function.body.get();
    if (body == nullptr) return;
    // Set only while the body is being checked; the collecting walks below run with it cleared.
    currentFunction = &function;
    body->accept(this);
    currentFunction = nullptr;

    checkNoDynamicConstructs(body);

    CollectChangesVisitor changes(function.changes);
    body->accept(&changes);
    CollectDependenciesVisitor dependencies(function.depends);
    body->accept(&dependencies);

    // Callers care only about symbols that outlive the call, so locals and parameters are removed
    // after collecting. For a body "int local = p; g = h + local; return g;" the changes shrink to
    // g and the dependencies to g and h.
    for (const variable_t& local : function.variables) {
        function.changes.erase(local.uid);
        function.depends.erase(local.uid);
    }
    // The size test keeps the subtraction from wrapping around on an empty type. Parameters occupy
    // the first slots of the body's frame, so a function type with two children removes slot 0
    // only.
    const uint32_t parameters = type.size() > 0 ? static_cast<uint32_t>(type.size() - 1) : 0;
    for (uint32_t i = 0; i < parameters && i < body->frame.getSize(); ++i) {
        const symbol_t& parameter = body->frame[static_cast<int32_t>(i)];
        function.changes.erase(parameter);
        function.depends.erase(parameter);
    }
}

}  // namespace QOVA
