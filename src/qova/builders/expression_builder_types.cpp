// Expression builder: the type operations. Each pushes one type for the type
// written in the source; a failing one pushes a void type first, so that the
// declaration that follows still finds a type to work on.

#include "qova/builders/expression_builder.h"

#include <set>

namespace QOVA {

// Tells whether the symbol's data may be read as a variable_t, which restrictDependencies and the
// gathering in the statement builder then do with an unchecked static_cast. A new kind of symbol
// that carries other data has to join the list below, or those casts would read the wrong
// structure.
bool ExpressionBuilder::denotesVariable(const symbol_t& symbol)
{
    // Type names and parameters are added to their frames with null data, so they stop here.
    if (symbol.getData() == nullptr)
        return false;
    const type_t type = symbol.getType();
    // Both tests are made because is() also looks beneath the outermost kind: typeArrayOfType can
    // find RANGE and INT in one and the same type.
    for (kind_t kind : {FUNCTION, EXTERNAL_FUNCTION, TYPEDEF, INSTANCE, LSC_INSTANCE, PROCESS, PROCESS_SET,
                        LOCATION, BRANCHPOINT, INSTANCE_LINE})
        if (type.getKind() == kind || type.is(kind))
            return false;
    return true;
}

void ExpressionBuilder::typeDuplicate()
{
    // The copy stands on its own before the push, which may move the stack's storage.
    type_t top = topType();
    pushType(std::move(top));
}

void ExpressionBuilder::typePop()
{
    popType();
}

void ExpressionBuilder::typeBool(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createPrimitive(BOOL, position)));
}

void ExpressionBuilder::typeInt(int32_t prefix)
{
    type_t t = type_t::createPrimitive(INT, position);
    // The whole prefix value is compared: 0 and 8 give the range -32768 to 32767, while 1 leaves a
    // plain INT under CONSTANT.
    if (prefix != 1)
        t = type_t::createRange(t, makeConstant(-32768), makeConstant(32767), position);
    pushType(applyPrefix(prefix, std::move(t)));
}

void ExpressionBuilder::typeString(int32_t prefix)
{
    if (prefix != 1) {
        // Pushed ahead of the throw, since nothing after the throw runs and the declaration will
        // take a type from the stack.
        pushType(type_t::createPrimitive(VOID, position_t()));
        throw TypeException("$Strings_should_always_be_const");
    }
    pushType(type_t::createPrefix(CONSTANT, type_t::createPrimitive(STRING, position), position));
}

void ExpressionBuilder::typeDouble(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createPrimitive(DOUBLE, position)));
}

void ExpressionBuilder::typeBoundedInt(int32_t prefix)
{
    requireExpressions(2);
    // Bounds were pushed in source order, so the upper one comes off first: for int[0,5] that is
    // 5, then 0.
    expression_t upper = popExpression();
    expression_t lower = popExpression();
    type_t range = type_t::createRange(type_t::createPrimitive(INT, position), std::move(lower), std::move(upper), position);
    pushType(applyPrefix(prefix, std::move(range)));
}

void ExpressionBuilder::typeChannel(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createPrimitive(CHANNEL, position)));
}

void ExpressionBuilder::typeClock(int32_t prefix)
{
    pushType(applyPrefix(prefix, type_t::createPrimitive(CLOCK, position)));
}

void ExpressionBuilder::typeVoid()
{
    pushType(type_t::createPrimitive(VOID, position));
}

void ExpressionBuilder::typeScalar(int32_t prefix)
{
    // Checked before the literal 1 is pushed, which would otherwise count as the size itself.
    requireExpressions(1);
    // The upper bound is size - 1, built through the builder's own operations
    // so that a derived builder sees them.
    exprNar(1);
    exprBinary(MINUS);
    expression_t upper = popExpression();
    expression_t lower = makeConstant(0);
    type_t range = type_t::createRange(type_t::createPrimitive(SCALAR, position), lower, upper, position);
    type_t t = applyPrefix(prefix, std::move(range));
    // Each scalar type uses up a number, so two scalar[2] get the labels #scalarset0 and
    // #scalarset1 and stay distinct.
    const int32_t number = scalarSetCount++;
    t = t.createLabel("#scalarset" + std::to_string(number), position);
    if (currentTemplate != nullptr) {
        t = t.createLabel(currentTemplate->uid.getName() + "::", position);
        // The bound is still needed here, which is why it was copied into the range and not moved.
        restrictDependencies(upper);
    }
    pushType(std::move(t));
}

void ExpressionBuilder::restrictDependencies(const expression_t& bound)
{
    std::set<symbol_t> work;
    std::set<symbol_t> followed;
    bound.collectPossibleReads(work, false);
    while (!work.empty()) {
        symbol_t symbol = *work.begin();
        work.erase(work.begin());
        // Functions are recorded too, although they have no initialiser to follow.
        currentTemplate->restricted.insert(symbol);
        // Each variable's initialiser is followed once, so that the closure
        // ends even if initialisers refer to one another.
        if (!followed.insert(symbol).second)
            continue;
        if (denotesVariable(symbol)) {
            const auto* variable = static_cast<const variable_t*>(symbol.getData());
            variable->init.collectPossibleReads(work, false);
        }
    }
}

void ExpressionBuilder::typeName(int32_t prefix, const char* name)
{
    symbol_t symbol;
    if (resolve(std::string(name), symbol) && symbol.getType().getKind() == TYPEDEF) {
        type_t named = symbol.getType()[0];
        // The label goes on before the prefix, so a const R reads CONSTANT(LABEL'R'(...)).
        pushType(applyPrefix(prefix, named.createLabel(symbol.getName(), position)));
        return;
    }
    pushType(type_t::createPrimitive(VOID, position_t()));
    throw TypeException("$Identifier_is_undeclared_or_not_a_type_name");
}

}  // namespace QOVA
