// Which symbols and expressions have values known before any run, and which
// lvalues designate one fixed place.

#include "qova/checking/compile_time_values.h"

#include "qova/checking/type_checker.h"

namespace QOVA {

namespace {

/** A random draw anywhere in the expression: its value is only known in a run. */
bool containsRandomDraw(const expression_t& expr)
{
    const int32_t kind = expr.getKind();
    if (kind >= RANDOM && kind <= RANDOM_WEIBULL)
        return true;
    const std::size_t size = expr.getSize();
    for (uint32_t i = 0; i < size; ++i)
        if (containsRandomDraw(expr[i]))
            return true;
    return false;
}

}  // namespace

void CompileTimeComputableValues::visitVariable(variable_t& variable)
{
    if (variable.uid.getType().isConstant())
        variables.insert(variable.uid);
}

void CompileTimeComputableValues::visitInstance(instance_t& instance)
{
    for (uint32_t i = 0; i < instance.parameters.getSize(); ++i) {
        const symbol_t& parameter = instance.parameters[static_cast<int32_t>(i)];
        type_t type = parameter.getType();
        if (!type.is(REF) && type.isConstant() && !type.is(DOUBLE))
            variables.insert(parameter);
    }
}

void CompileTimeComputableValues::add(const symbol_t& symbol) { variables.insert(symbol); }

bool CompileTimeComputableValues::contains(const symbol_t& symbol) const { return variables.count(symbol) != 0; }

bool TypeChecker::computableAtCompileTime(const expression_t& expr) const
{
    // The reads of an expression mark only a random draw at its root; one
    // nested deeper (1 + random(2)) is no more known before a run.
    if (containsRandomDraw(expr))
        return false;
    expression_t::symbol_set reads;
    expr.collectPossibleReads(reads, true);
    for (const symbol_t& symbol : reads) {
        if (symbol.empty())
            return false;  // a random draw
        type_t type = symbol.getType();
        if (type.is(FUNCTION) || type.is(EXTERNAL_FUNCTION))
            continue;
        if (!compileTimeComputableValues.contains(symbol))
            return false;
    }
    return true;
}

bool TypeChecker::isFixedReference(const expression_t& expr) const
{
    const int32_t kind = expr.getKind();
    switch (kind) {
    case IDENTIFIER: return true;
    case ARRAY: return isFixedReference(expr[0]) && computableAtCompileTime(expr[1]);
    case DOT: return isFixedReference(expr[0]);
    case PREINCREMENT:
    case PREDECREMENT: return isFixedReference(expr[0]);
    case COMMA: return isFixedReference(expr[1]);
    default: break;
    }
    if (isAssignmentKind(kind))
        return isFixedReference(expr[0]);
    return false;
}

}  // namespace QOVA
