// Expression builder: forall, exists and sum over the values of a bounded
// type, and the built-in functions of one, two and three arguments.
//
// A quantifier's Begin opens a scope whose first symbol is the bound variable;
// the body is built in that scope, and the End finds the variable again as
// the first symbol of the innermost scope and closes it.

#include "qova/builders/expression_builder.h"

#include "base/errors.h"

namespace QOVA {

void ExpressionBuilder::exprForAllBegin(const char* name)
{
    type_t type = popType();
    if (!type.is(CONSTANT))
        type = type_t::createPrefix(CONSTANT, type, position_t());
    pushFrame(frame_t::createFrame(innermostFrame()));
    scopeStack.back().add(std::string(name), type, position, nullptr);
    if (!type.is(INT) && !type.is(SCALAR))
        report("$Quantifier_must_range_over_integer_or_scalar_set");
}

void ExpressionBuilder::exprExistsBegin(const char* name)
{
    exprForAllBegin(name);
}

void ExpressionBuilder::exprSumBegin(const char* name)
{
    exprForAllBegin(name);
}

namespace {

/** Kind(bound variable, body), the bound variable being the first symbol of
 * the quantifier's scope. */
expression_t quantified(kind_t kind, const std::deque<frame_t>& scopes, const expression_t& body,
                        position_t position)
{
    const frame_t& scope = scopes.back();
    if (scopes.size() <= 1 || scope.getSize() == 0)
        throw Bug("quantifier end without an open quantifier scope");
    expression_t variable = expression_t::createIdentifier(scope[0], position);
    return expression_t::createBinary(kind, variable, body, position, type_t());
}

}  // namespace

void ExpressionBuilder::exprForAllEnd(const char*)
{
    expression_t& body = topExpression();
    body = quantified(FORALL, scopeStack, body, position);
    popFrame();
}

void ExpressionBuilder::exprExistsEnd(const char*)
{
    expression_t& body = topExpression();
    body = quantified(EXISTS, scopeStack, body, position);
    popFrame();
}

void ExpressionBuilder::exprSumEnd(const char*)
{
    expression_t& body = topExpression();
    body = quantified(SUM, scopeStack, body, position);
    popFrame();
}

void ExpressionBuilder::exprBuiltinFunction1(int32_t kind)
{
    expression_t& argument = topExpression();
    argument = expression_t::createUnary(static_cast<kind_t>(kind), argument, position, type_t());
}

void ExpressionBuilder::exprBuiltinFunction2(int32_t kind)
{
    requireExpressions(2);
    expression_t second = popExpression();
    expression_t first = popExpression();
    type_t type = first.getType();
    pushExpression(expression_t::createBinary(static_cast<kind_t>(kind), first, second, position, type));
}

void ExpressionBuilder::exprBuiltinFunction3(int32_t kind)
{
    requireExpressions(3);
    expression_t third = popExpression();
    expression_t second = popExpression();
    expression_t first = popExpression();
    type_t type = first.getType();
    pushExpression(expression_t::createTernary(static_cast<kind_t>(kind), first, second, third, position, type));
}

}  // namespace QOVA
