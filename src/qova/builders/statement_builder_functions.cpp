// Statement builder: functions and the statement trees of their bodies.
//
// Every statement operation leaves exactly one new statement as the last
// statement of the top block; the end of a compound statement takes its
// sub-statements back from the end of that block and its expressions from the
// expression stack. Operations never read outside a stack or a block: after a
// syntax error the grammar may call an end operation whose parts are missing,
// and then a false constant or an empty statement stands in for them.

#include "qova/builders/statement_builder.h"

#include <utility>

namespace QOVA {

// ---- blocks ------------------------------------------------------------------

void StatementBuilder::openBlock(BlockStatement* block, std::unique_ptr<BlockStatement> owned, frame_t frame)
{
    OpenBlock open;
    open.block = block;
    open.owned = std::move(owned);
    open.expressionDepth = expressionStack.size();
    open.typeDepth = typeStack.size();
    open.ifDepth = ifStack.size();
    pushFrame(std::move(frame));
    open.scopeIndex = scopeStack.size() - 1;
    blockStack.push_back(std::move(open));
}

StatementBuilder::OpenBlock StatementBuilder::closeBlock()
{
    OpenBlock open = std::move(blockStack.back());
    blockStack.pop_back();
    // For well-formed input nothing lies above these depths; after a syntax
    // error inside the block it is what the broken statement left behind.
    if (expressionStack.size() > open.expressionDepth)
        expressionStack.resize(open.expressionDepth);
    if (typeStack.size() > open.typeDepth)
        typeStack.resize(open.typeDepth);
    if (ifStack.size() > open.ifDepth)
        ifStack.resize(open.ifDepth);
    closeScope(open.scopeIndex, open.block->frame);
    return open;
}

void StatementBuilder::append(StatementPtr statement)
{
    if (!blockStack.empty())
        blockStack.back().block->push(std::move(statement));
}

StatementPtr StatementBuilder::takeLast()
{
    if (blockStack.empty() || blockStack.back().block->empty())
        return std::make_unique<EmptyStatement>();
    return blockStack.back().block->pop();
}

void StatementBuilder::abandonFunction()
{
    if (currentFunction == nullptr && blockStack.empty())
        return;
    // Close the body's scope (and everything opened inside it) when it is
    // still open; a parse entry may have closed it already.
    if (!blockStack.empty()) {
        const OpenBlock& bottom = blockStack.front();
        closeScope(bottom.scopeIndex, bottom.block->frame);
        if (ifStack.size() > bottom.ifDepth)
            ifStack.resize(bottom.ifDepth);
    }
    while (!blockStack.empty())
        blockStack.pop_back();  // destroys the owned blocks; the body stays with its function
    currentFunction = nullptr;
}

void StatementBuilder::blockBegin()
{
    frame_t frame = frame_t::createFrame(innermostFrame());
    auto block = std::make_unique<BlockStatement>(frame);
    BlockStatement* raw = block.get();
    openBlock(raw, std::move(block), std::move(frame));
}

void StatementBuilder::blockEnd()
{
    // The function body is closed by declFuncEnd only.
    if (blockStack.empty() || !blockStack.back().owned)
        return;
    OpenBlock closed = closeBlock();
    append(std::move(closed.owned));
}

// ---- functions ---------------------------------------------------------------

frame_t StatementBuilder::beginFunction(bool external, type_t returnType, const std::string& alias)
{
    std::vector<type_t> types;
    std::vector<std::string> names;
    for (const symbol_t& parameter : parameterFrame) {
        types.push_back(parameter.getType());
        names.push_back(parameter.getName());
    }
    type_t type = external ? type_t::createExternalFunction(std::move(returnType), types, names, position)
                           : type_t::createFunction(std::move(returnType), types, names, position);
    bool fresh = false;
    try {
        fresh = addFunction(std::move(type), alias, position_t());
    } catch (...) {
        // A builder that refuses functions: the parameters were meant for
        // this function and must not reach the next declaration.
        parameterFrame = frame_t::createFrame();
        throw;
    }
    if (!fresh)
        report(duplicateDefinitionError(alias).what());
    frame_t scope = frame_t::createFrame(innermostFrame());
    parameterFrame.moveTo(scope);
    return scope;
}

void StatementBuilder::declFuncBegin(const char* name)
{
    abandonFunction();
    type_t returnType = takeType();
    frame_t scope = beginFunction(false, std::move(returnType), name);
    auto body = std::make_unique<BlockStatement>(scope);
    BlockStatement* raw = body.get();
    if (currentFunction != nullptr)
        currentFunction->body = std::move(body);
    openBlock(raw, currentFunction != nullptr ? nullptr : std::move(body), std::move(scope));
}

void StatementBuilder::declFuncEnd()
{
    if (blockStack.empty()) {
        currentFunction = nullptr;
        return;
    }
    while (blockStack.size() > 1)
        closeBlock();  // blocks left open by a body that did not parse to its end
    if (currentFunction != nullptr) {
        const type_t type = currentFunction->uid.getType();
        const type_t result = type.size() > 0 ? type[0] : type_t();
        BlockStatement* body = blockStack.front().block;
        if (!result.is(VOID) && !body->returns())
            report("$Return_statement_expected");
    }
    closeBlock();
    currentFunction = nullptr;
}

void StatementBuilder::exprCallBegin()
{
    ExpressionBuilder::exprCallBegin();
    if (currentFunction != nullptr && !expressionStack.empty() &&
        expressionStack.back().getSymbol() == currentFunction->uid)
        report("$Recursion_is_not_allowed");
}

// ---- simple statements -----------------------------------------------------------

void StatementBuilder::emptyStatement()
{
    append(std::make_unique<EmptyStatement>());
}

void StatementBuilder::exprStatement()
{
    append(std::make_unique<ExprStatement>(takeExpression()));
}

void StatementBuilder::assertStatement()
{
    append(std::make_unique<AssertStatement>(takeExpression()));
}

void StatementBuilder::returnStatement(bool hasValue)
{
    if (currentFunction == nullptr) {
        report("$Cannot_return_outside_of_function_declaration");
        // The value was pushed for this statement: take it, so that the
        // operations after it find the stack as they expect.
        if (hasValue && !expressionStack.empty())
            expressionStack.pop_back();
        return;
    }
    const type_t type = currentFunction->uid.getType();
    const bool returnsVoid = type.size() > 0 && type[0].is(VOID);
    if (hasValue) {
        if (returnsVoid)
            report("$return_with_a_value_in_function_returning_void");
        append(std::make_unique<ReturnStatement>(takeExpression()));
    } else {
        if (!returnsVoid)
            report("$return_with_no_value_in_function_returning_non-void");
        append(std::make_unique<ReturnStatement>());
    }
}

// ---- loops -------------------------------------------------------------------

void StatementBuilder::forBegin() {}

void StatementBuilder::forEnd()
{
    StatementPtr body = takeLast();
    expression_t step = takeExpression();
    expression_t condition = takeExpression();
    expression_t init = takeExpression();
    append(std::make_unique<ForStatement>(std::move(init), std::move(condition), std::move(step), std::move(body)));
}

void StatementBuilder::iterationBegin(const char* name)
{
    type_t type = takeType();
    // The constant wrapper keeps the written type's range, so that errors
    // about the loop's type point at it.
    if (!type.is(CONSTANT))
        type = type_t::createPrefix(CONSTANT, type, type.getPosition());
    frame_t scope = frame_t::createFrame(innermostFrame());
    pushFrame(scope);
    const std::size_t scopeIndex = scopeStack.size() - 1;
    variable_t* variable = nullptr;
    try {
        variable = addVariable(std::move(type), name, expression_t(), position_t());
    } catch (...) {
        // No loop statement is made; iterationEnd then keeps the body as a
        // plain statement, and the loop's scope must not stay open.
        closeScope(scopeIndex, scope);
        throw;
    }
    append(std::make_unique<IterationStatement>(variable->uid, std::move(scope)));
}

void StatementBuilder::iterationEnd(const char* /*name*/)
{
    StatementPtr body = takeLast();
    if (blockStack.empty() || blockStack.back().block->empty())
        return;  // the body is destroyed
    auto* iteration = dynamic_cast<IterationStatement*>(blockStack.back().block->back());
    if (iteration == nullptr) {
        // Not the loop of iterationBegin (an unbalanced call sequence): keep
        // the statement where it was rather than losing it.
        append(std::move(body));
        return;
    }
    iteration->body = std::move(body);
    // Close the loop variable's scope (and anything left open above it).
    for (std::size_t i = scopeStack.size(); i-- > 1;) {
        if (scopeStack[i] == iteration->frame) {
            truncateScopes(i);
            break;
        }
    }
}

void StatementBuilder::whileBegin() {}

void StatementBuilder::whileEnd()
{
    StatementPtr body = takeLast();
    append(std::make_unique<WhileStatement>(takeExpression(), std::move(body)));
}

void StatementBuilder::doWhileBegin() {}

void StatementBuilder::doWhileEnd()
{
    StatementPtr body = takeLast();
    append(std::make_unique<DoWhileStatement>(std::move(body), takeExpression()));
}

// ---- if ------------------------------------------------------------------------

void StatementBuilder::ifBegin()
{
    OpenIf open;
    open.start = position.start;
    open.expressionDepth = expressionStack.size();
    ifStack.push_back(open);
}

void StatementBuilder::ifCondition()
{
    if (ifStack.empty())
        return;
    OpenIf& open = ifStack.back();
    if (expressionStack.size() > open.expressionDepth) {
        open.hasCondition = true;
        open.conditionIndex = expressionStack.size() - 1;
    }
}

void StatementBuilder::ifThen() {}

void StatementBuilder::ifThenElse(bool hasElse)
{
    StatementPtr elseStatement = hasElse ? takeLast() : nullptr;
    StatementPtr thenStatement = takeLast();
    expression_t condition;
    // The if's own record starts where this range starts. Without one the
    // head failed before ifBegin ran, and the expressions on the stack belong
    // to the enclosing statements.
    if (!ifStack.empty() && ifStack.back().start == position.start) {
        const OpenIf open = ifStack.back();
        ifStack.pop_back();
        if (open.hasCondition && open.conditionIndex < expressionStack.size()) {
            condition = expressionStack[open.conditionIndex];
            expressionStack.resize(open.conditionIndex);
        } else if (expressionStack.size() > open.expressionDepth) {
            expressionStack.resize(open.expressionDepth);  // what a broken condition left behind
        }
    }
    if (condition.empty())
        condition = makeFalse();
    append(std::make_unique<IfStatement>(std::move(condition), std::move(thenStatement), std::move(elseStatement)));
}

}  // namespace QOVA
