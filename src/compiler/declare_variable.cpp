// Declaration of variables: every declared name that needs storage at run time
// becomes one or more consecutive entries of the System's variable table, in
// declaration order, flattened depth first (records field by field, arrays from
// the lower to the upper index). Each scalar cell takes one pending initial value
// from the front of `initialValues`, which computeInitialValues filled in the
// same depth-first order.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/compiler_messages.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using QOVA::position_t;
using QOVA::type_t;

namespace {

constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();

/** Adds the cell to the process's parameter or local integer set. */
void addIntegerCell(Process* process, const Symbol& symbol, int32_t index)
{
    // A null process stands for a global declaration, whose cells belong to no process set.
    if (process == nullptr)
        return;
    (symbol.isBoundParameter ? process->parameterIntegers : process->localIntegers).insert(index);
}

/** A clock start that the integer zone bounds cannot express exactly. */
bool isNonIntegralClockValue(double value)
{
    if (value == 0.0)
        return false;
    // The range test is negated so that NaN, for which both comparisons are false, also counts as
    // inexact. 2.0 passes as exact, 0.5 differs from its truncated value 0, and 5e9 is whole but
    // above 2147483647.
    return !(value >= static_cast<double>(int32Min) && value <= static_cast<double>(int32Max)) ||
           value != std::trunc(value);
}

/** "name[i]", never cut. */
std::string elementName(const std::string& name, int32_t index) { return name + '[' + std::to_string(index) + ']'; }

} // namespace

// Values are consumed strictly from the front, so each kind of declaration must take exactly as
// many as were queued for it; one too many or too few shifts the values of all later cells. An
// empty queue raises the incomplete initialiser error at the caller's position.
CompilerVisitor::InitialValue CompilerVisitor::nextInitialValue(position_t position)
{
    if (initialValues.empty())
        throw CompileError(compiler_messages::incomplete_initialiser, position);
    InitialValue value = initialValues.front();
    initialValues.pop_front();
    return value;
}

// Errors point at the initialiser when there is one, otherwise at the declared type.
position_t CompilerVisitor::declarationPosition(const Symbol& symbol) const
{
    if (symbol.hasValue && !symbol.value.empty())
        return symbol.value.getPosition();
    return symbol.type.getPosition();
}

// Goes down one level per dimension: for `a[2][3]` two steps lead to the type of a single cell. An
// array without an element symbol ends the walk and gives its own type.
type_t CompilerVisitor::elementType(const Symbol& symbol) const
{
    const Symbol* element = &symbol;
    while (element->type.is(QOVA::ARRAY) && element->firstChild)
        element = element->firstChild.get();
    return element->type;
}

bool CompilerVisitor::declareVariable(Process* process, const std::string& prefix, Symbol& symbol, bool dynamic)
{
    // The recursion starts with neither prefix set; declareCells picks them up from the types on
    // the way down.
    return declareCells(process, prefix, symbol, dynamic, false, false);
}

// Recursive worker: records and arrays call it again for their fields and elements, and the scalar
// branches take the values and make the cells. The order of the branches matters, since the first
// match decides.
bool CompilerVisitor::declareCells(Process* process, const std::string& prefix, Symbol& symbol, bool dynamic,
                                   bool constant, bool meta)
{
    using namespace QOVA;
    const std::string name = prefix + symbol.name;
    const bool counted = dynamic || dynamicMode;
    // The offset must be read before any cell is made. The size at the end is the growth of the
    // same count, so both calls need the same `counted` argument.
    symbol.setAbsoluteOffset(variableCount(counted));
    const type_t& type = symbol.type;
    bool stateVariable = false;
    // A constant or meta record or array passes the prefix on to its fields
    // and elements, whose own types do not carry it.
    constant = constant || type.is(CONSTANT);
    meta = meta || type.is(META);

    // Tested before the type, so a reference takes one integer cell even if it refers to a record
    // or array. The cell holds the index of the target: for `Q = P(g, 3)` the cell of `r` holds
    // the index of g.
    if (symbol.ref) {
        const InitialValue value = nextInitialValue(declarationPosition(symbol));
        auto cell = system->addIntConstant(value.asInt(), dynamic);
        addIntegerCell(process, symbol, cell->getIndex());
    } else if (type.is(CLOCK)) {
        const InitialValue value = nextInitialValue(declarationPosition(symbol));
        const double start = value.asDouble();
        // Integer start values skip the check. The flag is only ever raised here, so a single
        // inexact clock settles it for the whole system.
        if (!value.isInt && isNonIntegralClockValue(start))
            system->floatClockBounds = true;
        auto clock = system->addClock(name, dynamic, type.is(HYBRID), start);
        if (process != nullptr)
            process->localClocks.insert(clock->getIndex());
        // Only a normal clock is the newest entry of the clock list (and in the zone).
        if (!type.is(HYBRID) && !dynamic && !system->clocks.empty())
            scalarsetInfo.addClock(static_cast<uint32_t>(system->clocks.size() - 1));
    } else if (type.is(CHANNEL)) {
        // The value is dropped, but it has to leave the queue or the next declaration would
        // receive it.
        nextInitialValue(declarationPosition(symbol));
        // The cell stores the channel's id, not a state: `chan ch[3]` followed by `u` gives
        // constants 1 to 4.
        const int32_t id = system->addChannel(type.is(URGENT), type.is(BROADCAST), name);
        system->addIntConstant(id, dynamic);
    } else if (type.is(DOUBLE)) {
        const double value = nextInitialValue(declarationPosition(symbol)).asDouble();
        std::shared_ptr<Variable> cell;
        // Constant is tested before meta and so wins if both are set. Only the last branch makes a
        // state variable.
        if (constant) {
            cell = system->addFPConstant(dynamic, value);
        } else if (meta) {
            cell = system->addSystemMetaFPVariable(name, false, dynamic, value);
        } else {
            cell = system->addFPVariable(name, dynamic, value);
            stateVariable = true;
        }
        if (process != nullptr)
            process->localDoubles.insert(cell->getIndex());
    } else if (type.is(STRING)) {
        if (!constant)
            throw CompileError(compiler_messages::strings_always_const, type.getPosition());
        // The integer is the index of the text in the system's string table.
        const InitialValue value = nextInitialValue(declarationPosition(symbol));
        auto cell = system->addIntConstant(value.asInt(), dynamic);
        addIntegerCell(process, symbol, cell->getIndex());
    } else if (type.is(INT) || type.is(SCALAR)) {
        // The full 32-bit range applies unless the type carries both bounds.
        int32_t lower = int32Min;
        int32_t upper = int32Max;
        const auto [lowerBound, upperBound] = type.getRange();
        if (!lowerBound.empty() && !upperBound.empty()) {
            lower = evaluate(lowerBound);
            upper = evaluate(upperBound);
            // The bounds are compared before the value is looked at, so `int[5,2] x = 5` is
            // reported as a bad range and not as a bad value.
            if (lower > upper)
                throw CompileError(compiler_messages::upper_below_lower, type.getPosition());
        }
        const InitialValue value = nextInitialValue(declarationPosition(symbol));
        const int32_t initial = value.asInt();
        // This comes before the choice of cell, so constants are held to their range too: `const
        // int[0,1] k = 2` is refused, although its cell keeps no bounds.
        if (initial < lower || initial > upper)
            throw CompileError(compiler_messages::initial_value_out_of_range, value.position);
        std::shared_ptr<Variable> cell;
        if (constant) {
            cell = system->addIntConstant(initial, dynamic);
        } else if (meta) {
            cell = system->addSystemMetaVariable(name, false, lower, upper, initial, dynamic);
            // The start value is also written to the default evaluation context, so reads through
            // that context find it.
            cell->setValue(defaultEvaluationContext(), initial);
        } else {
            cell = system->addIntVariable(name, lower, upper, initial, dynamic);
            scalarsetInfo.addVariable(type, cell.get());
            stateVariable = true;
        }
        addIntegerCell(process, symbol, cell->getIndex());
    } else if (type.is(BOOL)) {
        // Any non-zero value becomes 1, which keeps the cell within its range of 0 to 1.
        const int32_t initial = nextInitialValue(declarationPosition(symbol)).asInt() != 0 ? 1 : 0;
        std::shared_ptr<Variable> cell;
        if (constant) {
            cell = system->addIntConstant(initial, dynamic);
        } else if (meta) {
            cell = system->addSystemMetaVariable(name, false, 0, 1, initial, dynamic);
            cell->setValue(defaultEvaluationContext(), initial);
        } else {
            cell = system->addIntVariable(name, 0, 1, initial, dynamic);
            scalarsetInfo.addVariable(type, cell.get());
            stateVariable = true;
        }
        addIntegerCell(process, symbol, cell->getIndex());
    } else if (type.is(RECORD)) {
        // The `|=` does not short-circuit, so every field is declared even after one has reported
        // a state variable. The name grows on the way down, as in `r[1]` to `r[1].f`.
        for (Symbol* field = symbol.firstChild.get(); field != nullptr; field = field->next.get())
            stateVariable |= declareCells(process, name + ".", *field, dynamic, constant, meta);
    } else if (type.is(ARRAY)) {
        Symbol* element = symbol.firstChild.get();
        if (element == nullptr)
            throw Bug("Array without element symbol");
        // This has to precede the size computation below, where reversed bounds could give a
        // negative count that turns huge as size_t.
        if (symbol.lower > symbol.upper)
            throw CompileError(compiler_messages::upper_below_lower, type.getPosition());
        // Only an array directly over bool is packed. For `b[2][2]` the outer array recurses and
        // each inner row is packed by itself.
        const bool packedBits = element->type.is(BOOL) && !constant && !element->type.is(CONSTANT);
        if (packedBits) {
            std::vector<bool> bits;
            bits.reserve(static_cast<size_t>(int64_t{symbol.upper} - symbol.lower + 1));
            // The counter has 64 bits so that stepping past an upper bound of 2147483647 cannot
            // overflow. All values are taken first because the calls below create the cells from
            // the whole vector.
            for (int64_t i = symbol.lower; i <= symbol.upper; ++i)
                bits.push_back(nextInitialValue(declarationPosition(symbol)).asInt() != 0);
            if (meta || element->type.is(META)) {
                for (const auto& cell : system->addSystemMetaBitVariables(name, symbol.lower, false, bits))
                    if (process != nullptr)
                        process->localIntegers.insert(cell->getIndex());
            } else {
                const auto cells = system->addBitVariables(name, symbol.lower, bits, dynamic);
                scalarsetInfo.beginScope(type.getArraySize());
                // The cells come back in element order, so counting up from the lower bound gives
                // each cell its array index.
                int32_t index = symbol.lower;
                for (const auto& cell : cells) {
                    scalarsetInfo.pushValue(static_cast<uint64_t>(index));
                    scalarsetInfo.addVariable(element->type, cell.get());
                    scalarsetInfo.popValue();
                    if (process != nullptr)
                        process->localIntegers.insert(cell->getIndex());
                    ++index;
                }
                scalarsetInfo.endScope();
            }
            stateVariable = true;
        } else {
            // Each dimension opens its own scope, and the index pushed around an element stays in
            // place while nested arrays add theirs; every push needs its pop before the scope
            // ends.
            scalarsetInfo.beginScope(type.getArraySize());
            for (int64_t i = symbol.lower; i <= symbol.upper; ++i) {
                scalarsetInfo.pushValue(static_cast<uint64_t>(i));
                // The same element symbol is declared once per index, so its offset is overwritten
                // each time round. The prefix already holds the full element name, such as `a[1]`.
                stateVariable |= declareCells(process, elementName(name, static_cast<int32_t>(i)), *element,
                                              dynamic, constant, meta);
                scalarsetInfo.popValue();
            }
            scalarsetInfo.endScope();
            // Code generation addresses element i as the array's cell plus
            // (i - lower) times the element size: the element itself sits at 0.
            element->offset = 0;
        }
    } else if (type.is(LOCATION)) {
        compileLocation(symbol, dynamic, process);
    } else if (type.is(FUNCTION) || type.is(EXTERNAL_FUNCTION)) {
        // Functions receive the enclosing prefix, not `name`, which already includes the symbol's
        // own name.
        compileFunction(symbol, dynamic, prefix);
    }
    // COST and every other kind take no cell.

    symbol.size = variableCount(counted) - symbol.getAbsoluteOffset();
    // With a process given the result is false whatever was declared, since a template's own
    // variables are not shared state.
    return stateVariable && process == nullptr;
}
