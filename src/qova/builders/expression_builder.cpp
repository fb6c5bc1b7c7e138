// Expression builder: construction, positions and errors, scopes and the
// small shared operations on which every other builder operation rests.

#include "qova/builders/expression_builder.h"

#include "base/errors.h"

namespace QOVA {

// Keeps the working state that builder operations share: stacks of expressions, types and scopes,
// with the document's global frame as the bottom scope. Pushing checks a size limit and replaces
// an oversized entry by a small placeholder, so the number of entries stays as the caller expects.
// Popping first checks that enough entries exist and throws Bug if not. Errors and warnings go to
// the document at the builder's current position.
ExpressionBuilder::ExpressionBuilder(Document& document): document(document)
{
    scopeStack.push_back(document.globals.frame);
}

ExpressionBuilder::~ExpressionBuilder()
{
    // Release in the documented order: dynamic bindings, scopes, types, expressions.
    dynamicBindings.clear();
    dynamicFrames.clear();
    scopeStack.clear();
    typeStack.clear();
    expressionStack.clear();
}

void ExpressionBuilder::addPosition(uint32_t position, uint32_t offset, uint32_t line, const std::string& path)
{
    document.addPosition(position, offset, line, path);
}

// The report gets the position set at this moment, so it must be made before the builder moves on
// to another range.
void ExpressionBuilder::handleError(const std::exception& error)
{
    document.addError(position, std::string(error.what()), "");
}

void ExpressionBuilder::handleWarning(const std::exception& warning)
{
    document.addWarning(position, std::string(warning.what()), "");
}

// An unknown name gives false. The innermost meaning counts, so a variable that hides a type name
// gives false too.
bool ExpressionBuilder::isType(const char* name)
{
    symbol_t symbol;
    if (!resolve(std::string(name), symbol))
        return false;
    return symbol.getType().getKind() == TYPEDEF;
}

bool ExpressionBuilder::allowProcessReferences()
{
    return false;
}

// Just the innermost frame is asked and the stack is not walked. Outer names are found as far as
// that frame itself leads to them.
bool ExpressionBuilder::resolve(const std::string& name, symbol_t& out) const
{
    return scopeStack.back().resolve(name, out);
}

expression_t ExpressionBuilder::makeConstant(int32_t value) const
{
    return expression_t::createConstant(value, position);
}

// The prefix is matched as a whole value, not bit by bit. The one combination handled is 6, that
// is 2 and 4 together, which puts BROADCAST around URGENT; a value without a case returns the type
// unchanged.
type_t ExpressionBuilder::applyPrefix(uint32_t prefix, type_t type) const
{
    switch (prefix) {
    case 1: return type_t::createPrefix(CONSTANT, type, position);
    case 2: return type_t::createPrefix(URGENT, type, position);
    case 4: return type_t::createPrefix(BROADCAST, type, position);
    case 6: return type_t::createPrefix(BROADCAST, type_t::createPrefix(URGENT, type, position), position);
    case 8: return type_t::createPrefix(META, type, position);
    case 16: return type_t::createPrefix(HYBRID, type, position);
    default: return type;
    }
}

void ExpressionBuilder::popExpressions(uint32_t count)
{
    // Checked first, because the unsigned subtraction below would wrap around if count were larger
    // than the stack.
    requireExpressions(count);
    expressionStack.resize(expressionStack.size() - count);
}

void ExpressionBuilder::pushFrame(frame_t frame)
{
    scopeStack.push_back(std::move(frame));
}

void ExpressionBuilder::popFrame()
{
    if (scopeStack.size() <= 1)
        throw Bug("popFrame: the global scope cannot be closed");
    scopeStack.pop_back();
}

void ExpressionBuilder::truncateScopes(std::size_t depth)
{
    // A depth of 0 is treated as 1, so the global scope stays and resolve has a frame to ask.
    if (depth < 1)
        depth = 1;
    // Dynamic bindings made deeper than the target are closed first, newest first, while their
    // scopes are still on the stack. With depth 2, a binding at scope depth 3 is closed and one at
    // 2 stays.
    while (!dynamicBindings.empty() && dynamicBindings.back().scopeDepth > depth)
        closeDynamicBinding();
    while (scopeStack.size() > depth)
        scopeStack.pop_back();
}

// Stacks are cut back but never grown: with a saved depth of 2, five entries become two, while a
// single entry stays as it is.
void ExpressionBuilder::restoreDepths(const Depths& depths)
{
    if (expressionStack.size() > depths.expressions)
        expressionStack.resize(depths.expressions);
    if (typeStack.size() > depths.types)
        typeStack.resize(depths.types);
    truncateScopes(depths.scopes);
}

bool ExpressionBuilder::isMitlFormula(const expression_t& expression)
{
    const int32_t kind = expression.getKind();
    // Relies on the MITL kinds forming one unbroken run in the enumeration; a kind placed outside
    // that run is not recognised.
    return kind >= MITL_FORMULA && kind <= MITL_FORALL;
}

expression_t ExpressionBuilder::makeMitlAtom(const expression_t& expression)
{
    return expression_t::createUnary(MITL_ATOM, expression, position_t(), type_t());
}

expression_t ExpressionBuilder::liftToMitl(const expression_t& expression)
{
    return isMitlFormula(expression) ? expression : makeMitlAtom(expression);
}

// ---- stack helpers -------------------------------------------------------

void ExpressionBuilder::requireExpressions(std::size_t count) const
{
    // Too few entries means that builder calls are out of step, not that the model is wrong, so
    // this throws Bug instead of reporting at a position.
    if (expressionStack.size() < count)
        throw Bug("builder expression stack holds " + std::to_string(expressionStack.size()) +
                  " entries where " + std::to_string(count) + " are needed");
}

void ExpressionBuilder::requireTypes(std::size_t count) const
{
    if (typeStack.size() < count)
        throw Bug("builder type stack holds " + std::to_string(typeStack.size()) + " entries where " +
                  std::to_string(count) + " are needed");
}

void ExpressionBuilder::pushExpression(expression_t expression)
{
    expressionStack.push_back(std::move(expression));
    // The limit works on the stored entry in place, so a replaced expression still occupies its
    // one slot.
    limitDepth(expressionStack.back());
}

void ExpressionBuilder::limitDepth(expression_t& expression)
{
    // An expression of exactly the maximum depth is accepted.
    if (expression.getDepth() <= maxExpressionDepth)
        return;
    // Walk down the deepest operands to the start of the chain: one of our
    // own placeholders among the operands on the way means that this is the
    // expression reported before, grown on past the limit again.
    if (!tooDeepPlaceholders.empty()) {
        const expression_t* node = &expression;
        while (node->getSize() > 0) {
            const expression_t* deepest = nullptr;
            for (uint32_t i = 0; i < node->getSize(); ++i) {
                const expression_t& operand = (*node)[i];
                if (operand.empty())
                    continue;
                if (auto found = tooDeepPlaceholders.find(operand); found != tooDeepPlaceholders.end()) {
                    // Reusing the earlier placeholder and returning here avoids a second report
                    // for the same chain.
                    expression = *found;
                    return;
                }
                if (deepest == nullptr || operand.getDepth() > deepest->getDepth())
                    deepest = &operand;
            }
            node = deepest;
        }
    }
    expression = makeFalse();
    // Remembered so that the search above can recognise this placeholder once more operators have
    // been built on top of it.
    tooDeepPlaceholders.insert(expression);
    report(expression_builder_text::TOO_DEEP);
}

void ExpressionBuilder::pushType(type_t type)
{
    typeStack.push_back(std::move(type));
    limitSize(typeStack.back());
}

void ExpressionBuilder::limitSize(type_t& type)
{
    // Both measures are needed, since a type can be shallow and still hold a great many nodes.
    if (type.getDepth() <= maxTypeDepth && type.getNodeCount() <= maxTypeNodes)
        return;
    type = type_t::createPrimitive(VOID, position);
    report(expression_builder_text::TYPE_TOO_LARGE);
}

expression_t ExpressionBuilder::popExpression()
{
    requireExpressions(1);
    expression_t top = std::move(expressionStack.back());
    expressionStack.pop_back();
    return top;
}

expression_t& ExpressionBuilder::topExpression()
{
    requireExpressions(1);
    // The caller receives a reference and may enlarge the top entry without a push, so the limit
    // is checked again on each access.
    limitDepth(expressionStack.back());
    return expressionStack.back();
}

// Depth counts down from the top: with three entries, 0 is the newest and 2 the oldest. Unlike
// topExpression, it does not check the size limit.
expression_t& ExpressionBuilder::expressionAt(std::size_t depth)
{
    requireExpressions(depth + 1);
    return expressionStack[expressionStack.size() - 1 - depth];
}

type_t ExpressionBuilder::popType()
{
    requireTypes(1);
    type_t top = std::move(typeStack.back());
    typeStack.pop_back();
    return top;
}

type_t& ExpressionBuilder::topType()
{
    requireTypes(1);
    limitSize(typeStack.back());
    return typeStack.back();
}

// The exception object just carries the text and is not thrown, so the calling operation goes on
// after the report.
void ExpressionBuilder::report(const std::string& text)
{
    handleError(TypeException(text));
}

std::string ExpressionBuilder::textOf(const expression_t& expression)
{
    try {
        return expression.toString(true);
    } catch (const std::exception&) {
        // A node without a model text (only made by queries) still names its kind.
        return std::string(kindName(expression.getKind()));
    }
}

expression_t ExpressionBuilder::makeFalse() const
{
    expression_t e = expression_t::createConstant(0, position);
    // The type is set explicitly so that the placeholder counts as a boolean and not just as the
    // number 0.
    e.setType(type_t::createPrimitive(BOOL, position_t()));
    return e;
}

// Swaps the operands of a failed operation for a single false, leaving the stack as high as
// success would have. With count 2 it shrinks by one; with count 0 it grows by one.
void ExpressionBuilder::replaceByPlaceholder(std::size_t count)
{
    requireExpressions(count);
    expressionStack.resize(expressionStack.size() - count);
    exprFalse();
}

}  // namespace QOVA
