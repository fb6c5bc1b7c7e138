// Expression builder: expressions over dynamic templates (spawn, exit, numof),
// the quantifiers over their live instances, and member selection through
// the process variable such a quantifier binds.
//
// A quantifier binds its process variable to the frame of its template's
// declarations in dynamicFrames, so that p.x looks x up there. Bindings nest:
// the Begin remembers what the name meant before, and the End restores it, so
// an inner quantifier that reuses the outer variable's name does not make the
// outer variable unusable after it.

#include "qova/builders/expression_builder.h"

#include "base/errors.h"

namespace QOVA {

void ExpressionBuilder::exprSpawn(int32_t arguments)
{
    const std::size_t count = static_cast<std::size_t>(arguments < 0 ? 0 : arguments) + 1;
    requireExpressions(count);
    std::vector<expression_t> operands(expressionStack.end() - std::ptrdiff_t(count), expressionStack.end());
    expressionStack.resize(expressionStack.size() - count);
    type_t type = operands[0].getType();
    pushExpression(expression_t::createNary(SPAWN, std::move(operands), position, type));
}

void ExpressionBuilder::exprExit()
{
    pushExpression(expression_t::createExit(position));
}

void ExpressionBuilder::exprNumOf()
{
    expression_t& templ = topExpression();
    templ = expression_t::createUnary(NUMOF, templ, position, type_t::createPrimitive(INT, position));
}

void ExpressionBuilder::dynamicBegin(const char* name, const char* templateName)
{
    const std::string variable(name);
    pushFrame(frame_t::createFrame(innermostFrame()));
    scopeStack.back().add(variable, type_t::createPrimitive(PROCESS_VAR, position), position, nullptr);

    // Remember the binding the name had, and hide it: inside this quantifier
    // the name is this quantifier's variable, even when its template turns out
    // to be unusable below.
    DynamicBinding saved;
    saved.name = variable;
    saved.scopeDepth = scopeStack.size();
    if (auto found = dynamicFrames.find(variable); found != dynamicFrames.end()) {
        saved.hadEntry = true;
        saved.previous = found->second;
        dynamicFrames.erase(found);
    }
    dynamicBindings.push_back(std::move(saved));

    template_t* templ = document.findDynamicTemplate(std::string(templateName));
    if (templ == nullptr)
        throw unknownDynamicTemplateError(templateName);
    if (!templ->isDefined)
        throw TypeException("Template referenced before used");
    dynamicFrames[variable] = templ->frame;
}

void ExpressionBuilder::closeDynamicBinding()
{
    DynamicBinding saved = std::move(dynamicBindings.back());
    dynamicBindings.pop_back();
    if (saved.hadEntry)
        dynamicFrames[saved.name] = saved.previous;
    else
        dynamicFrames.erase(saved.name);
}

void ExpressionBuilder::dynamicEnd(int32_t kind, type_t type, expression_t body)
{
    requireExpressions(2);
    const frame_t& scope = innermostFrame();
    if (scopeStack.size() <= 1 || scope.getSize() == 0)
        throw Bug("dynamic quantifier end without an open quantifier scope");
    expression_t variable = expression_t::createIdentifier(scope[0], position);
    expression_t templ = expressionAt(1);
    expressionStack.resize(expressionStack.size() - 2);
    pushExpression(expression_t::createTernary(static_cast<kind_t>(kind), variable, templ, std::move(body),
                                               position, std::move(type)));
    popFrame();
    if (!dynamicBindings.empty())
        closeDynamicBinding();
}

void ExpressionBuilder::exprForAllDynamicBegin(const char* name, const char* templateName)
{
    dynamicBegin(name, templateName);
}

void ExpressionBuilder::exprExistsAllDynamicBegin(const char* name, const char* templateName)
{
    dynamicBegin(name, templateName);
}

void ExpressionBuilder::exprSumDynamicBegin(const char* name, const char* templateName)
{
    dynamicBegin(name, templateName);
}

void ExpressionBuilder::exprForeachDynamicBegin(const char* name, const char* templateName)
{
    dynamicBegin(name, templateName);
}

namespace {

/** The kind of a forall or exists over instances: the MITL quantifier when
 * the body is an MITL formula. A body that is a single MITL atom is unwrapped
 * to (a copy of) its operand and quantified as a plain expression. */
kind_t dynamicQuantifierKind(expression_t& body, kind_t plain, kind_t mitl)
{
    if (body.getKind() == MITL_ATOM) {
        body = body[0].clone();
        return plain;
    }
    return ExpressionBuilder::isMitlFormula(body) ? mitl : plain;
}

}  // namespace

void ExpressionBuilder::exprForAllDynamicEnd(const char*)
{
    expression_t body = topExpression();
    const kind_t kind = dynamicQuantifierKind(body, FORALL_DYNAMIC, MITL_FORALL);
    dynamicEnd(kind, type_t::createPrimitive(BOOL, position), std::move(body));
}

void ExpressionBuilder::exprExistsAllDynamicEnd(const char*)
{
    expression_t body = topExpression();
    const kind_t kind = dynamicQuantifierKind(body, EXISTS_DYNAMIC, MITL_EXISTS);
    dynamicEnd(kind, type_t::createPrimitive(BOOL, position), std::move(body));
}

void ExpressionBuilder::exprSumDynamicEnd(const char*)
{
    expression_t body = topExpression();
    type_t type = body.getType();
    dynamicEnd(SUM_DYNAMIC, std::move(type), std::move(body));
}

void ExpressionBuilder::exprForeachDynamicEnd(const char*)
{
    expression_t body = topExpression();
    dynamicEnd(FOREACH_DYNAMIC, type_t::createPrimitive(INT, position), std::move(body));
}

void ExpressionBuilder::dotProcessVariable(const char* name)
{
    expression_t& e = topExpression();
    const std::string variable = e.getSymbol().getName();
    auto found = dynamicFrames.find(variable);
    if (found == dynamicFrames.end())
        throw unknownIdentifierError(variable);

    // The member is looked up in the template's frame and its ancestors only,
    // not in the scopes of the enclosing quantifiers.
    symbol_t member;
    if (!found->second.resolve(std::string(name), member)) {
        // The false constant takes the place of the selection, so that the
        // stack holds one entry for it as after a success.
        popExpression();
        exprFalse();
        throw unknownIdentifierError(name);
    }
    expression_t identifier = expression_t::createIdentifier(member, position);
    type_t type = identifier.getType().is(LOCATION) ? type_t::createPrimitive(BOOL, position)
                                                    : identifier.getType();
    e = expression_t::createBinary(DYNAMIC_EVAL, identifier, e, position, std::move(type));
}

}  // namespace QOVA
