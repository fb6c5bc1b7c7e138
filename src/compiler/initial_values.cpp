// Initial values of declarations and channel lists of priority declarations.
//
// A declaration takes one initial value per scalar cell, in the depth-first
// order in which its cells are created (records field by field, arrays from
// the lowest index). The values are computed now, by running scratch code at
// the end of the Program against the default evaluation context, and queued in
// `initialValues`; declareVariable takes them from the front.
#include "compiler/compiler_visitor.h"

#include "base/words.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <cstddef>

using QOVA::expression_t;
using QOVA::position_t;
using QOVA::type_t;

namespace {

constexpr const char* notAReference = compiler_messages::not_a_reference;

}  // namespace

void CompilerVisitor::computeInitialValues(Symbol& symbol, bool)
{
    initialValues.clear();
    expression_t initialiser = symbol.value;
    if (initialiser.empty())
        initialiser = defaultInitialiser(symbol);
    const int32_t designates = evaluateInitialiserList(initialiser, symbol.ref);
    if (symbol.ref && designates == 0)
        throw CompileError(notAReference, initialiser.getPosition());
}

int32_t CompilerVisitor::evaluateInitialiserList(const expression_t& expression, bool asReference)
{
    using namespace QOVA;
    // A brace list is taken apart element by element. Any other expression
    // with a compound value (an array element that is a record, a conditional
    // over arrays) is evaluated whole: its operands are not its elements.
    if (expression.getKind() == LIST) {
        int32_t designates = 0;
        for (uint32_t i = 0; i < expression.getSize(); ++i)
            designates |= evaluateInitialiserList(expression[i], asReference);
        return designates;
    }
    // Plain constants (every default is one) need no code.
    if (expression.getKind() == CONSTANT) {
        if (expression.getType().is(DOUBLE) || expression.holdsDouble())
            initialValues.emplace_back(expression.getPosition(), expression.getDoubleValue());
        else
            initialValues.emplace_back(expression.getValue(), expression.getPosition());
        return 0;
    }
    return evaluateInitialiser(expression, asReference);
}

int32_t CompilerVisitor::evaluateInitialiser(const expression_t& expression, bool asReference)
{
    // Compile-time runs start at the bottom of the stacks unless a run is in
    // progress (a spawn compiling code); results lie above these bases.
    const size_t intBase = program->intStackInUse;
    const size_t doubleBase = program->doubleStackInUse;
    const position_t position = expression.getPosition();

    Symbol* reference = nullptr;
    int32_t cells = 0;
    const int32_t top = runScratchCode(
        [&] {
            if (asReference)
                reference = emitExpression(expression);
            else if (isDoubleValued(expression))
                emitDouble(expression, true);
            else
                emitValue(expression);
        },
        position, cells);

    const std::vector<int32_t>& ints = program->getIntStack();
    if (reference != nullptr) {
        // The variable index of the designated storage is the value.
        initialValues.emplace_back(ints[static_cast<size_t>(top)], position);
        return 1;
    }
    dropScratchCells(cells);

    const size_t intTop = static_cast<size_t>(top);
    const size_t doubleTop = program->doubleResultTop;
    const bool hasInts = intTop > intBase;
    const bool hasDoubles = doubleTop > doubleBase;
    if (hasInts == hasDoubles)
        throw CompileError(compiler_messages::cannot_build_expression, position);
    for (size_t i = intBase + 1; i <= intTop && hasInts; ++i)
        initialValues.emplace_back(ints[i], position);
    const std::vector<double>& doubles = program->getDoubleStack();
    for (size_t i = doubleBase; i < doubleTop; ++i)
        initialValues.emplace_back(position, doubles[i]);
    return 0;
}

expression_t CompilerVisitor::defaultInitialiser(Symbol& symbol)
{
    using namespace QOVA;
    const type_t& type = symbol.type;
    if (type.is(ARRAY)) {
        const auto [lowBound, highBound] = type.getArraySize().getRange();
        const int64_t low = evaluate(lowBound);
        const int64_t high = evaluate(highBound);
        std::vector<expression_t> elements;
        if (high >= low && symbol.firstChild) {
            // Every element has the same default: one (shared) expression.
            elements.assign(static_cast<size_t>(high - low + 1), defaultInitialiser(*symbol.firstChild));
        }
        return expression_t::createNary(LIST, std::move(elements), type.getPosition(), type);
    }
    if (type.is(RECORD)) {
        std::vector<expression_t> fields;
        for (Symbol* field = symbol.firstChild.get(); field != nullptr; field = field->next.get())
            fields.push_back(defaultInitialiser(*field));
        return expression_t::createNary(LIST, std::move(fields), type.getPosition(), type);
    }
    if (type.is(INT) || type.is(SCALAR)) {
        if (!type.is(RANGE))
            return expression_t::createConstant(0);
        const auto [lowBound, highBound] = type.getRange();
        const int32_t low = evaluate(lowBound);
        const int32_t high = evaluate(highBound);
        return expression_t::createConstant(low <= 0 && 0 <= high ? 0 : low);
    }
    if (type.is(DOUBLE) || type.is(CLOCK))
        return expression_t::createDouble(0.0);
    return expression_t::createConstant(0);
}

void CompilerVisitor::compileChannelList(const expression_t& expression, std::vector<int32_t>& list,
                                         std::vector<uint32_t>& set)
{
    if (expression.empty()) {
        // The level "default".
        base::setBit(set, 0);
        list.push_back(0);
        return;
    }
    initialValues.clear();
    evaluateInitialiser(expression, false);
    const int32_t first = nextInitialValue(expression.getPosition()).asInt();
    // The value is the id of a channel (the first of an array of channels);
    // anything else would name bits outside the priority matrix.
    if (first < 1 || static_cast<size_t>(first) > system->channelCount())
        throw CompileError(compiler_messages::cannot_build_expression, expression.getPosition());
    const size_t before = list.size();
    collectChannelIndices(first, expression.getType(), list, set);
    for (size_t i = before; i < list.size(); ++i)
        if (static_cast<size_t>(list[i]) > system->channelCount())
            throw CompileError(compiler_messages::cannot_build_expression, expression.getPosition());
}

int32_t CompilerVisitor::collectChannelIndices(int32_t first, const type_t& type, std::vector<int32_t>& list,
                                               std::vector<uint32_t>& set)
{
    if (type.is(QOVA::ARRAY)) {
        const auto [lowBound, highBound] = type.getArraySize().getRange();
        const int32_t low = evaluate(lowBound);
        const int32_t high = evaluate(highBound);
        const type_t element = type.getSub(0);
        for (int64_t i = low; i <= high; ++i)
            first = collectChannelIndices(first, element, list, set);
        return first;
    }
    base::setBit(set, static_cast<size_t>(first));  // first >= 1 (checked by the caller)
    list.push_back(first);
    return first + 1;
}
