// Expression builder: literals, identifiers, location tests, calls,
// subscripts, increments, assignments, operators, member selection and the
// deadlock predicate. Every operation removes its operands from the top of
// the expression stack and pushes one result; an operation that reports an
// error still leaves exactly one entry in place of its operands.

#include "qova/builders/expression_builder.h"

#include <algorithm>

namespace QOVA {

// ---- literals --------------------------------------------------------------

void ExpressionBuilder::exprFalse()
{
    pushExpression(makeFalse());
}

void ExpressionBuilder::exprTrue()
{
    // True is the integer constant 1 with its type replaced by BOOL.
    expression_t e = makeConstant(1);
    e.setType(type_t::createPrimitive(BOOL, position_t()));
    pushExpression(std::move(e));
}

void ExpressionBuilder::exprNar(int32_t value)
{
    pushExpression(makeConstant(value));
}

void ExpressionBuilder::exprDouble(double value)
{
    expression_t e = expression_t::createDouble(position, value);
    e.setType(type_t::createPrimitive(DOUBLE, position_t()));
    pushExpression(std::move(e));
}

// The expression carries the index of the text in the document's string table, not the text
// itself. Equal literals share one index: with a table of a and b, the literal "b" gives 1, and a
// new "c" is appended and gives 2.
void ExpressionBuilder::exprString(const char* text)
{
    // Drop the enclosing quotes; nothing else is unescaped.
    std::string literal(text);
    // The length is tested before each removal, because a text of one character is already empty
    // after the first, and erasing from an empty string is undefined.
    if (!literal.empty())
        literal.pop_back();
    if (!literal.empty())
        literal.erase(literal.begin());
    auto& strings = document.strings;
    auto found = std::find(strings.begin(), strings.end(), literal);
    int32_t index;
    if (found != strings.end()) {
        index = static_cast<int32_t>(found - strings.begin());
    } else {
        strings.push_back(std::move(literal));
        // The literal has been moved from at this point, so the index is taken from the new size
        // of the table.
        index = static_cast<int32_t>(strings.size() - 1);
    }
    expression_t e = makeConstant(index);
    // Only the STRING type tells this index apart from an ordinary integer constant.
    e.setType(type_t::createPrimitive(STRING, position_t()));
    pushExpression(std::move(e));
}

// ---- identifiers and location tests -----------------------------------------

void ExpressionBuilder::exprId(const char* name)
{
    symbol_t symbol;
    if (resolve(std::string(name), symbol)) {
        pushExpression(expression_t::createIdentifier(symbol, position));
        return;
    }
    // The placeholder is pushed before the exception leaves, so whoever catches it finds the one
    // entry an identifier would have given.
    exprFalse();
    throw unknownIdentifierError(name);
}

void ExpressionBuilder::exprLocation()
{
    expression_t& e = topExpression();
    if (e.getType().is(PROCESS)) {
        // No particular member is selected, so position_t::unknown_value is stored where a dot
        // expression has its member index.
        e = expression_t::createDot(e, static_cast<int32_t>(position_t::unknown_value), position,
                                    type_t::createPrimitive(LOCATION_EXPR, position_t()));
        return;
    }
    // The operand is left as it was and serves as the single result.
    report(isNotAProcessError(textOf(e)).what());
}

// ---- calls -------------------------------------------------------------------

void ExpressionBuilder::exprCallBegin() {}

// The callee lies below its arguments. The kind of its type decides the result: a function call
// node, a chain of subscripts for a process set, or an error with a constant in its place.
void ExpressionBuilder::exprCallEnd(uint32_t arguments)
{
    // The count is widened before 1 is added, so that with a 64-bit size the largest uint32_t does
    // not wrap to 0 and pass the check.
    requireExpressions(std::size_t(arguments) + 1);
    std::vector<expression_t> operands(expressionStack.end() - (std::ptrdiff_t(arguments) + 1),
                                       expressionStack.end());
    expressionStack.resize(expressionStack.size() - (std::size_t(arguments) + 1));
    // The callee and its type are copied out here because the operand vector is moved into the
    // call node below.
    expression_t callee = operands[0];
    const type_t type = callee.getType();
    const int32_t kind = type.getKind();

    if (kind == FUNCTION || kind == EXTERNAL_FUNCTION) {
        // Child 0 of a function type is the result and the others are the parameters, so a call
        // f(x, y) needs a type of size 3. A mismatch is reported, but the call is still built with
        // the arguments given.
        if (type.size() != std::size_t(arguments) + 1)
            report("$Wrong_number_of_arguments");
        type_t result = type.size() > 0 ? type[0] : type_t();
        pushExpression(expression_t::createNary(kind == FUNCTION ? FUNCALL : FUNCALL_EXT, std::move(operands),
                                                position, result));
        return;
    }

    if (kind == PROCESS_SET) {
        // A call of a process set selects one of its processes: P(x, y) is
        // built as the subscript P[x][y] over an array type of processes.
        if (type.size() != arguments)
            report("$Wrong_number_of_arguments");
        symbol_t symbol = callee.getSymbol();
        auto* instance = static_cast<instance_t*>(symbol.getData());
        type_t arrayType;
        if (instance != nullptr && instance->templ != nullptr) {
            arrayType = type_t::createProcess(instance->templ->frame, position_t());
            const frame_t& parameters = instance->parameters;
            // The minimum keeps the loop below inside the parameter frame.
            const uint64_t unbound = std::min<uint64_t>(instance->unbound, parameters.getSize());
            // Built from the inside out: with two unbound parameters i runs 1, then 0, so the
            // outermost array is indexed by parameter 0 and the first argument peels that level.
            // The test comes before the decrement, so the body never sees a wrapped i.
            for (uint64_t i = unbound; i-- > 0;)
                arrayType = type_t::createArray(arrayType, parameters[static_cast<int32_t>(i)].getType(),
                                                position_t());
            // The base of the subscripts must have the array type, so that each level's type
            // agrees with the array below it.
            callee.setType(arrayType);
        } else {
            arrayType = type;
        }
        expression_t result = callee;
        type_t elementType = arrayType;
        // P(3, 4) becomes ARRAY(ARRAY(P, 3), 4). With no arguments the loop does not run and the
        // callee itself is the result.
        for (uint32_t i = 1; i <= arguments; ++i) {
            // getSub answers a leaf itself, so surplus arguments never read a
            // child that the type lacks.
            elementType = elementType.getSub();
            result = expression_t::createBinary(ARRAY, result, operands[i], position, elementType);
        }
        pushExpression(std::move(result));
        return;
    }

    report("$Function_expected");
    // The callee and its arguments are already off the stack, so this constant stands for the
    // whole call.
    pushExpression(makeConstant(0));
}

// ---- operators ---------------------------------------------------------------

void ExpressionBuilder::exprArray()
{
    // Checking both operands first means that an underflow throws before either one is removed.
    requireExpressions(2);
    expression_t index = popExpression();
    expression_t array = popExpression();
    const type_t type = array.getType();
    // Subscripting something that is not an array is not reported here; the result just gets an
    // empty type.
    type_t element = type.is(ARRAY) ? type.getSub() : type_t();
    pushExpression(expression_t::createBinary(ARRAY, array, index, position, element));
}

void ExpressionBuilder::exprPostIncrement()
{
    expression_t& e = topExpression();
    // The new node is built from the old top and then assigned over it, so the stack size stays
    // the same. The postfix forms leave the type empty, while the prefix forms take over the
    // operand's type.
    e = expression_t::createUnary(POSTINCREMENT, e, position, type_t());
}

void ExpressionBuilder::exprPreIncrement()
{
    expression_t& e = topExpression();
    e = expression_t::createUnary(PREINCREMENT, e, position, e.getType());
}

void ExpressionBuilder::exprPostDecrement()
{
    expression_t& e = topExpression();
    e = expression_t::createUnary(POSTDECREMENT, e, position, type_t());
}

void ExpressionBuilder::exprPreDecrement()
{
    expression_t& e = topExpression();
    e = expression_t::createUnary(PREDECREMENT, e, position, e.getType());
}

void ExpressionBuilder::exprAssignment(int32_t kind)
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    // An assignment has the type of its left side, whatever the kind of assignment.
    type_t type = left.getType();
    pushExpression(expression_t::createBinary(static_cast<kind_t>(kind), left, right, position, type));
}

void ExpressionBuilder::exprUnary(int32_t kind)
{
    expression_t& e = topExpression();
    // Unary plus adds no node, so the operand itself is the result.
    if (kind == PLUS)
        return;
    // MINUS is the binary operator's kind, so negation needs a kind of its own; the other kinds
    // pass through unchanged.
    const kind_t k = kind == MINUS ? UNARY_MINUS : static_cast<kind_t>(kind);
    e = expression_t::createUnary(k, e, position, type_t());
}

void ExpressionBuilder::exprBinary(int32_t kind)
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    // One MITL operand is enough to make the whole expression MITL. For AND with a formula f on
    // the left and x > 0 on the right, the result is MITL_CONJ(f, MITL_ATOM(x > 0)).
    if (!isMitlFormula(left) && !isMitlFormula(right)) {
        pushExpression(expression_t::createBinary(static_cast<kind_t>(kind), left, right, position, type_t()));
        return;
    }
    const kind_t mitl = kind == AND ? MITL_CONJ : MITL_DISJ;
    pushExpression(expression_t::createBinary(mitl, liftToMitl(left), liftToMitl(right), position, type_t()));
}

void ExpressionBuilder::exprNary(int32_t kind, uint32_t count)
{
    requireExpressions(count);
    // The operands are copied out in the order they were pushed, so the first one pushed becomes
    // child 0. A count of zero gives a node without operands.
    std::vector<expression_t> operands(expressionStack.end() - std::ptrdiff_t(count), expressionStack.end());
    expressionStack.resize(expressionStack.size() - count);
    pushExpression(expression_t::createNary(static_cast<kind_t>(kind), std::move(operands), position, type_t()));
}

void ExpressionBuilder::exprTernary(int32_t kind, bool firstIsTrue)
{
    // The caller pushed only two operands in this case, and the constant 1 takes the place of the
    // first.
    if (firstIsTrue) {
        requireExpressions(2);
        expression_t third = popExpression();
        expression_t second = popExpression();
        pushExpression(expression_t::createTernary(static_cast<kind_t>(kind), makeConstant(1), second, third,
                                                   position, type_t()));
        return;
    }
    requireExpressions(3);
    expression_t third = popExpression();
    expression_t second = popExpression();
    expression_t first = popExpression();
    pushExpression(expression_t::createTernary(static_cast<kind_t>(kind), first, second, third, position, type_t()));
}

void ExpressionBuilder::exprInlineIf()
{
    requireExpressions(3);
    expression_t otherwise = popExpression();
    expression_t then = popExpression();
    expression_t condition = popExpression();
    // The type comes from the first branch alone; the two branches are not compared here.
    type_t type = then.getType();
    pushExpression(expression_t::createTernary(INLINE_IF, condition, then, otherwise, position, type));
}

void ExpressionBuilder::exprComma()
{
    requireExpressions(2);
    expression_t right = popExpression();
    expression_t left = popExpression();
    // A comma expression has the value of its right side, hence that side's type.
    type_t type = right.getType();
    pushExpression(expression_t::createBinary(COMMA, left, right, position, type));
}

void ExpressionBuilder::exprDeadlock()
{
    pushExpression(expression_t::createDeadlock(position));
}

// ---- member selection ----------------------------------------------------------

void ExpressionBuilder::exprDot(const char* name)
{
    expression_t& e = topExpression();
    // The type is taken before the top entry is overwritten through e. It alone selects the case:
    // record, process, process variable, or an error.
    const type_t type = e.getType();
    const std::string member(name);

    if (type.is(RECORD)) {
        const int32_t index = type.findIndexOf(member);
        if (index == -1) {
            report(hasNoMemberError(member).what());
            // The record itself stays on the stack as the one result of the failed selection.
            return;
        }
        e = expression_t::createDot(e, index, position, type.getSub(static_cast<uint32_t>(index)));
        return;
    }

    if (type.is(PROCESS)) {
        const int32_t index = type.findIndexOf(member);
        if (index == -1) {
            report(hasNoMemberError(member).what());
            return;
        }
        type_t memberType = type.getSub(static_cast<uint32_t>(index));
        // A process's location used as a member is a test of whether the process is in it, so the
        // result is BOOL and not the location type.
        if (memberType.is(LOCATION)) {
            e = expression_t::createDot(e, index, position, type_t::createPrimitive(BOOL, position_t()));
            return;
        }
        // Re-qualify the member's type for this process: its labels name the
        // process instead of the template, and the template's parameters are
        // replaced by the process's arguments.
        symbol_t symbol = e.getSymbol();
        const auto* instance = static_cast<const instance_t*>(symbol.getData());
        if (instance != nullptr) {
            // For a process P1 of template T, the label prefix T:: becomes P1::, so that types of
            // different processes of one template can be told apart.
            if (instance->templ != nullptr)
                memberType = memberType.rename(instance->templ->uid.getName() + "::", symbol.getName() + "::");
            // If the parameter N is mapped to 5, a member type bounded by N becomes one bounded by
            // 5.
            for (const auto& [parameter, argument] : instance->mapping)
                memberType = memberType.subst(parameter, argument);
        }
        e = expression_t::createDot(e, index, position, memberType);
        return;
    }

    if (type.is(PROCESS_VAR)) {
        // This path signals its errors by throwing, while the other cases report theirs and
        // return.
        dotProcessVariable(name);
        return;
    }

    report(isNotAStructError(textOf(e)).what());
}

}  // namespace QOVA
