// Calls of model functions, the system-held cells of function frames and call
// results, and the layout (sizes, offsets, bounds) of compiler symbols.
//
// Model functions have no run-time frames: a function owns one fixed block of
// cells (entry address, return cell, parameters, locals) and each call site
// owns the cells of its result. A call stores the argument values (or, for a
// reference parameter, the argument's variable index) into the parameter
// cells, sets the function's return cell to the call site's result cells and
// jumps to the entry address; `return` stores through the return cell.
// A call of a function from inside its own body would overwrite the frame of
// the activation in progress: it is refused at compile time.
#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "base/saturating.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/network/system.h"

#include <algorithm>
#include <climits>
#include <string>

using QOVA::expression_t;
using QOVA::position_t;
using QOVA::type_t;
using enum QOVA::kind_t;  // kind constants

namespace {

/** The refusal of a declaration that takes the model past its number of cells. */
CompileError modelTooLarge(const std::string& name, int64_t cells, int64_t before, int64_t limit, position_t position)
{
    // A size held at INT64_MAX is only known to be at least that.
    const std::string takes = cells == INT64_MAX ? "at least " + std::to_string(cells) : std::to_string(cells);
    return CompileError(compiler_messages::model_too_large(name, takes, before, limit), position);
}

constexpr const char* recursionNotSupported = "$Recursion_is_not_supported";
constexpr const char* stringNotAllowed = "$String_type_not_allowed,_please_use_a_reference";
constexpr const char* clockNotAllowed = "$Clock_type_not_allowed,_please_use_a_reference";
constexpr const char* channelNotAllowed = "$Channel_type_not_allowed,_please_use_a_reference";

/** True when the type under all array levels is double. */
bool elementIsDouble(const type_t& type)
{
    type_t t = type;
    while (t.is(ARRAY))
        t = t.getSub(0);
    return t.is(DOUBLE);
}

}  // namespace

Symbol* CompilerVisitor::emitFunctionCall(const expression_t& call)
{
    const position_t position = call.getPosition();
    const expression_t& callee = call[0];

    // 1. The function's variable index stays at the bottom for `call`.
    Symbol* function = emitReference(callee);
    if (std::find(functionsInCompilation.begin(), functionsInCompilation.end(), function) !=
        functionsInCompilation.end())
        throw CompileError(recursionNotSupported, position);
    Symbol* result = function->firstChild.get();
    if (result == nullptr)
        throw Bug("Function without result symbol");
    const bool hasResult = !result->type.is(VOID);

    // 2. The call site's own result cells; the return cell points at them.
    const int32_t resultIndex = variableCount();
    auto setReturnCell = [&](bool reloadFunction) {
        if (reloadFunction)
            emitReference(callee);
        else
            program->emit(position, Opcode::copy);
        program->emit(position, Opcode::push, 1);
        program->emit(position, Opcode::plus);
        program->emit(position, Opcode::push, resultIndex);
        program->emit(position, Opcode::store);
        program->emit(position, Opcode::pop);
    };
    if (hasResult) {
        allocateVariables("return ", *result, dynamicMode);
        setReturnCell(false);
    }

    // 3. Each argument with the variable index of its parameter beneath it.
    struct Pending
    {
        Symbol* parameter;
        bool reference;  ///< the argument left a variable index
    };
    std::vector<Pending> pending;
    Symbol* parameter = result->next.get();
    for (uint32_t i = 1; i < call.getSize(); ++i, parameter = parameter->next.get()) {
        if (parameter == nullptr)
            throw Bug("Too many arguments in call");
        const expression_t& argument = call[i];
        emitReference(callee);
        program->emit(position, Opcode::push, parameter->offset);
        program->emit(position, Opcode::plus);
        bool reference = false;
        const bool parameterDouble = parameter->type.is(DOUBLE);
        if (parameter->ref) {
            reference = emitExpression(argument) != nullptr;
        } else if (parameterDouble && parameter->size == 1) {
            // A double value: integers, doubles and clock values alike.
            emitDouble(argument, true);
        } else if (parameter->size == 1) {
            emitValue(argument);
        } else {
            reference = emitExpression(argument) != nullptr;
        }
        // An argument may itself call this function and move its return cell.
        if (hasResult)
            setReturnCell(true);
        if (!reference) {
            if (parameter->type.is(BOOL) && !argument.getType().is(BOOL)) {
                program->emit(position, Opcode::not_);
                program->emit(position, Opcode::not_);
            } else if (parameterDouble && parameter->ref && argument.getType().isIntegral()) {
                program->emit(position, Opcode::int2Double);
            }
        }
        pending.push_back({parameter, reference});
    }
    // 4. Complete the pairs from the last argument to the first.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        Symbol& p = *it->parameter;
        const bool isDouble = p.type.is(DOUBLE) || elementIsDouble(Symbol::stripReference(p.type));
        if (p.ref && it->reference) {
            program->emit(position, Opcode::store);
        } else if (p.ref) {
            // A value passed by reference lives in a temporary cell of this call site.
            if (isDouble)
                system->addSystemMetaFPVariable("", true, dynamicMode, 0.0);
            else
                system->addSystemMetaVariable("", true, INT32_MIN, INT32_MAX, 0, dynamicMode);
            const int32_t t = variableCount() - 1;
            if (isDouble) {
                program->emit(position, Opcode::push, t);
                program->emit(position, Opcode::doubleStore);
            } else {
                program->emit(position, Opcode::push, t);
                program->emit(position, Opcode::swap);
                program->emit(position, Opcode::store);
            }
            program->emit(position, Opcode::store);
        } else if (it->reference) {
            program->emit(position, isDouble ? Opcode::doubleAssignN : Opcode::assignN, p.size);
        } else if (p.size == 1) {
            program->emit(position, isDouble ? Opcode::doubleStore : Opcode::store);
        } else {
            // A brace list: one value per cell.
            program->emit(position, isDouble ? Opcode::doubleStoreN : Opcode::storeN, p.size);
        }
        program->emit(position, Opcode::pop);
    }

    // 5. The jump into the function (ecall runs an external one).
    program->emit(position, call.getKind() == FUNCALL_EXT ? Opcode::ecall : Opcode::call);

    // 6. The result.
    if (!hasResult) {
        program->emit(position, Opcode::push, 0);
        return nullptr;
    }
    program->emit(position, Opcode::push, resultIndex);
    return result;
}

void CompilerVisitor::allocateVariables(const std::string& prefix, Symbol& symbol, bool dynamic)
{
    const std::string name = prefix + symbol.name;
    const int32_t first = variableCount(dynamic);
    symbol.setAbsoluteOffset(first);
    const type_t& type = symbol.type;
    auto evaluateBounds = [&](const type_t& rangeType, int32_t& low, int32_t& high) {
        const auto [lowBound, highBound] = rangeType.getRange();
        if (lowBound.empty() || highBound.empty())
            throw CompileError(compiler_messages::cannot_build_expression, rangeType.getPosition());
        low = evaluate(lowBound);
        high = evaluate(highBound);
        if (high < low)
            throw CompileError(compiler_messages::upper_below_lower, rangeType.getPosition());
    };

    if (symbol.ref) {
        // Its one cell receives a variable index at every call.
        system->addSystemMetaVariable(name, true, 0, INT32_MAX, 0, dynamic);
        if (symbol.firstChild)
            computeLayout(*symbol.firstChild);
    } else if (type.is(ARRAY)) {
        Symbol* element = symbol.firstChild.get();
        if (element == nullptr)
            throw Bug("Array without element symbol");
        int32_t low = 0;
        int32_t high = 0;
        evaluateBounds(type.getArraySize(), low, high);
        symbol.lower = low;
        symbol.upper = high;
        for (int64_t i = low; i <= high; ++i)
            allocateVariables(name + "[" + std::to_string(i) + "]", *element, dynamic);
        // Element i is addressed as the array's cell plus (i - low) times its size.
        element->offset = 0;
    } else if (type.is(RECORD)) {
        for (Symbol* field = symbol.firstChild.get(); field != nullptr; field = field->next.get())
            allocateVariables(name + ".", *field, dynamic);
    } else if (type.is(INT) || type.is(SCALAR)) {
        int32_t low = INT32_MIN;
        int32_t high = INT32_MAX;
        const auto bounds = type.getRange();
        if (!bounds.first.empty() && !bounds.second.empty())
            evaluateBounds(type, low, high);
        system->addSystemMetaVariable(name, true, low, high, low, dynamic);
    } else if (type.is(BOOL)) {
        system->addSystemMetaVariable(name, true, 0, 1, 0, dynamic);
    } else if (type.is(DOUBLE)) {
        system->addSystemMetaFPVariable(name, true, dynamic, 0.0);
    } else if (type.is(STRING)) {
        throw CompileError(stringNotAllowed, type.getPosition());
    } else if (type.is(CLOCK)) {
        throw CompileError(clockNotAllowed, type.getPosition());
    } else if (type.is(CHANNEL)) {
        throw CompileError(channelNotAllowed, type.getPosition());
    } else {
        throw Bug("Cannot add variable");
    }
    symbol.size = variableCount(dynamic) - first;
}

namespace {

/** The size a symbol keeps: its cells, or INT32_MAX for a size that no model may have (the
 * declaration is refused before anything uses it). */
int32_t heldSize(int64_t cells) noexcept
{
    return cells > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cells);
}

}  // namespace

void CompilerVisitor::countModelCells(const Symbol& symbol, const std::string& prefix, int64_t cells)
{
    // Functions and locations have no cells of their own here (their size counts
    // nothing a state or the variable table holds).
    const type_t& type = symbol.type;
    if (type.is(FUNCTION) || type.is(EXTERNAL_FUNCTION) || type.is(LOCATION) || type.is(PROCESS_SET))
        return;
    countCells(prefix + symbol.name, cells, type.getPosition());
}

void CompilerVisitor::countCells(const std::string& name, int64_t cells, const position_t& position)
{
    // Both counts are at most the limit before the test, so the difference cannot wrap.
    if (cells > modelCellLimit() - modelCells)
        throw modelTooLarge(name, cells, modelCells, modelCellLimit(), position);
    modelCells += cells;
}

void CompilerVisitor::refuseCellsPastLimit(const std::string& name, int64_t cells, const position_t& position)
{
    if (cells > modelCellLimit() - modelCells)
        throw CompileError(compiler_messages::model_too_large(name, "at least " + std::to_string(cells), modelCells,
                                                              modelCellLimit()),
                           position);
}

void CompilerVisitor::requireLayoutFits(const Symbol& symbol, const std::string& name, int64_t cells)
{
    if (cells > INT32_MAX)
        throw modelTooLarge(name, cells, modelCells, modelCellLimit(), symbol.type.getPosition());
}

int64_t CompilerVisitor::computeLayout(Symbol& symbol)
{
    // Sizes are summed and multiplied in 64 bits and held at INT64_MAX: a record of two
    // 2^30-cell arrays takes 2^31 cells, not the -2^31 a 32-bit sum wraps to.
    const type_t& type = symbol.type;
    if (symbol.ref) {
        if (symbol.firstChild)
            requireLayoutFits(*symbol.firstChild, symbol.name, computeLayout(*symbol.firstChild));
        symbol.size = 1;
        return 1;
    }
    if (type.is(RECORD)) {
        int64_t total = 0;
        for (Symbol* field = symbol.firstChild.get(); field != nullptr; field = field->next.get()) {
            const int64_t cells = computeLayout(*field);
            field->offset = heldSize(total);
            total = base::saturatingAdd(total, cells);
        }
        symbol.size = heldSize(total);
        return total;
    }
    if (type.is(ARRAY)) {
        Symbol* element = symbol.firstChild.get();
        if (element == nullptr)
            throw Bug("Array without element symbol");
        const int64_t elementCells = computeLayout(*element);
        const type_t sizeType = type.getArraySize();
        const auto [lowBound, highBound] = sizeType.getRange();
        if (lowBound.empty() || highBound.empty())
            throw CompileError(compiler_messages::cannot_build_expression, sizeType.getPosition());
        const int32_t low = evaluate(lowBound);
        const int32_t high = evaluate(highBound);
        if (high < low)
            throw CompileError(compiler_messages::upper_below_lower, sizeType.getPosition());
        element->offset = 0;
        const int64_t size = base::saturatingMultiply(int64_t{high} - low + 1, elementCells);
        symbol.size = heldSize(size);
        symbol.lower = low;
        symbol.upper = high;
        return size;
    }
    if (type.is(PROCESS_SET)) {
        // One symbol level per unbound parameter, each holding that
        // parameter's bounds; the process members sit under the last level.
        const auto* process = static_cast<const QOVA::instance_t*>(symbol.declaration);
        Symbol* level = &symbol;
        if (process != nullptr)
            for (uint64_t i = 0; i < process->unbound && i < process->parameters.getSize() && level != nullptr; ++i) {
                const type_t parameterType = process->parameters[static_cast<int32_t>(i)].getType();
                const auto [lowBound, highBound] = parameterType.getRange();
                if (lowBound.empty() || highBound.empty())
                    throw CompileError(compiler_messages::cannot_build_expression, parameterType.getPosition());
                const int32_t low = evaluate(lowBound);
                const int32_t high = evaluate(highBound);
                if (high < low)
                    throw CompileError(compiler_messages::upper_below_lower, parameterType.getPosition());
                level->lower = low;
                level->upper = high;
                level = level->firstChild.get();
            }
    } else if (!symbol.firstChild) {
        symbol.size = 1;
    }
    return symbol.size;
}
