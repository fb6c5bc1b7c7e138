// Expression code generation: one typed document expression becomes
// instructions at the end of the Program. An expression leaves a value (one
// int, one double on the double stack, one value per element for a brace list)
// or a reference (the variable index of the first cell of its storage; the
// Symbol describing the storage is the result of emitExpression).
//
// Every instruction carries the position of the expression node whose rule
// emits it. Forward jumps are emitted with target 0 and patched once the
// target address is known; jumps and their targets close the optimiser's
// window, so the peephole rules never move code across them.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/compiler_messages.h"
#include "compiler/opcodes.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <algorithm>

using QOVA::expression_t;
using QOVA::firstBuiltinKind;
using QOVA::kind_t;
using QOVA::lastBuiltinKind;
using QOVA::position_t;
using QOVA::symbol_t;
using QOVA::type_t;
using enum QOVA::kind_t;
using bytecode::Opcode;

namespace {

bool isIntegral(const expression_t& e) { return e.getType().isIntegral(); }

/** The opcode of an integer compound assignment; nop for the other kinds. */
Opcode compoundOpcode(kind_t kind)
{
    // += and -= also give nop here: emitCompoundAssignment handles them with the increment
    // instruction before it asks this table.
    switch (kind) {
    case ASSDIV: return Opcode::div;
    case ASSMOD: return Opcode::mod;
    case ASSMULT: return Opcode::mult;
    case ASSAND: return Opcode::band;
    case ASSOR: return Opcode::bor;
    case ASSXOR: return Opcode::bxor;
    case ASSLSHIFT: return Opcode::blsh;
    case ASSRSHIFT: return Opcode::brsh;
    default: return Opcode::nop;
    }
}

/** The double opcode of a compound assignment on a double; nop when there is none. */
Opcode doubleCompoundOpcode(kind_t kind)
{
    switch (kind) {
    case ASSPLUS: return Opcode::doublePlus;
    case ASSMINUS: return Opcode::doubleMinus;
    case ASSMULT: return Opcode::doubleMul;
    case ASSDIV: return Opcode::doubleDiv;
    default: return Opcode::nop;
    }
}

/** True when the symbol or an enclosing one is a function (its return cell is set). */
bool insideFunction(const Symbol* scope)
{
    // A scope nested in a function may have no return cell itself, so the search climbs through
    // the parents. The answer decides whether clock comparisons become constraints or are computed
    // by value.
    for (; scope != nullptr; scope = scope->parent)
        if (scope->returnCell != 0)
            return true;
    return false;
}

/** Whether an assignment gives a clock of the zones (not hybrid) the value of a hybrid clock. */
bool copiesHybridIntoZone(const expression_t& lhs, const expression_t& rhs)
{
    return rhs.usesHybrid() && !lhs.getType().stripArray().is(HYBRID);
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

Symbol* CompilerVisitor::emitReference(const expression_t& expression)
{
    // A null symbol means that the expression left a value instead of an address. This shows only
    // after its instructions have been appended, so they are still in the program when the
    // exception is thrown.
    Symbol* symbol = emitExpression(expression);
    if (symbol == nullptr)
        throw Bug(compiler_messages::not_a_reference);
    return symbol;
}

void CompilerVisitor::emitValue(const expression_t& expression)
{
    // A reference is followed by a load of as many cells as the storage has: a record of three
    // ints leaves three ints. For a clock the loaded cell holds the clock's index, which clockLoad
    // must still turn into a value.
    if (Symbol* symbol = emitExpression(expression))
        program->emit(expression.getPosition(), Opcode::loadN, symbol->size);
}

void CompilerVisitor::emitArithmetic(const expression_t& expression, Opcode intOpcode, Opcode doubleOpcode,
                                     Opcode extraOpcode)
{
    const position_t& position = expression.getPosition();
    // One non-integral operand is enough to move the whole operation to the double stack: in i +
    // 2.5 the int i is converted by emitDouble before doublePlus runs.
    if (isIntegral(expression[0]) && isIntegral(expression[1])) {
        emitValue(expression[0]);
        emitValue(expression[1]);
        program->emit(position, intOpcode);
    } else {
        emitDouble(expression[0], true);
        emitDouble(expression[1], true);
        program->emit(position, doubleOpcode);
    }
    if (extraOpcode != Opcode::nop)
        program->emit(position, extraOpcode);
}

std::shared_ptr<Expression> CompilerVisitor::compileProgramExpression(const expression_t& expression)
{
    // Taking a label closes the optimiser's window, so the first instructions of this expression
    // cannot be merged with the end of the code before it.
    const int32_t start = program->label();
    emitExpression(expression);
    program->emit(expression.getPosition(), Opcode::halt);
    indexrange_t reads;
    indexrange_t writes;
    if (!expression.empty()) {
        analyser->collectReads(expression, reads);
        analyser->collectWrites(expression, writes);
    }
    if (isRecordingLayout())
        recordExpressionLine(start, reads, writes, expression);
    return program->makeExpression(start, reads, writes);
}

expression_t CompilerVisitor::substitute(const expression_t& expression, const symbol_t& symbol, int32_t value)
{
    if (expression.empty())
        return expression;
    // The comparison is by symbol and not by name, so a different variable of the same name inside
    // the body is left alone. The constant takes over the identifier's position, so errors still
    // point at the text.
    if (expression.getKind() == IDENTIFIER && expression.getSymbol() == symbol)
        return expression_t::createConstant(value, expression.getPosition());
    if (expression.getSize() == 0)
        return expression;
    // emitQuantifier instantiates the same body once for each value, so the node is cloned before
    // its children are replaced. Writing into the original would leave the first value in place
    // for the later ones.
    expression_t copy = expression.clone();
    for (uint32_t i = 0; i < expression.getSize(); ++i)
        copy[i] = substitute(expression[i], symbol, value);
    return copy;
}

// ---- dispatch ----------------------------------------------------------------------

Symbol* CompilerVisitor::emitExpression(const expression_t& expression)
{
    // An absent expression (an edge without guard or update) is the value 1.
    if (expression.empty()) {
        program->emit(position_t::unknown(), Opcode::push, 1);
        return nullptr;
    }
    const kind_t kind = expression.getKind();
    const position_t& position = expression.getPosition();
    const type_t type = expression.getType();

    // The logical operators are dealt with before the test for clock comparisons below, so a
    // conjunction over clocks is split here and each operand is lowered by itself.
    switch (kind) {
    case AND: {
        emitValue(expression[0]);
        // The copy is consumed by jmpz and the original stays as the result. A left value of 0
        // jumps with that 0 on the stack and skips the right operand; otherwise and_ combines the
        // two values into one.
        program->emit(position, Opcode::copy);
        const int32_t end = program->emitForwardJump(position, Opcode::jmpz);
        emitValue(expression[1]);
        program->emit(position, Opcode::and_);
        program->setArgument(end, program->label());
        return nullptr;
    }
    case OR: {
        emitValue(expression[0]);
        // Computes a || b as !(!a && !b), because the jump tests for zero. With a = 1 the stack
        // holds 0 when the jump is taken; the final not_ lies behind the jump target, so it makes
        // that 0 a 1.
        program->emit(position, Opcode::not_);
        program->emit(position, Opcode::copy);
        const int32_t end = program->emitForwardJump(position, Opcode::jmpz);
        emitValue(expression[1]);
        program->emit(position, Opcode::not_);
        program->emit(position, Opcode::and_);
        program->setArgument(end, program->label());
        program->emit(position, Opcode::not_);
        return nullptr;
    }
    case XOR:
        emitValue(expression[0]);
        emitValue(expression[1]);
        program->emit(position, Opcode::xor_);
        return nullptr;
    case FORALL:
    case EXISTS:
    case SUM:
        emitQuantifier(expression);
        return nullptr;
    default: break;
    }

    if ((kind >= SPAWN && kind <= DYNAMIC_EVAL) || (kind == IDENTIFIER && type.is(PROCESS_VAR)))
        return emitDynamicExpression(expression);

    // Comparisons over clocks outside function bodies become clock-difference constraints.
    if (type.isGuard() && !type.isIntegral() && !insideFunction(currentScope.get())) {
        // Inside a function body the same comparison does not enter here and reaches the
        // comparison cases below, where the clock values are loaded and compared as doubles.
        emitClockComparison(expression);
        return nullptr;
    }

    if (kind >= firstBuiltinKind && kind <= lastBuiltinKind) {
        emitBuiltinFunction(expression);
        return nullptr;
    }

    switch (kind) {
    case NOT:
        emitValue(expression[0]);
        program->emit(position, Opcode::not_);
        return nullptr;

    // ---- arithmetic --------------------------------------------------------------
    case PLUS: emitArithmetic(expression, Opcode::plus, Opcode::doublePlus, Opcode::nop); return nullptr;
    case MINUS: emitArithmetic(expression, Opcode::minus, Opcode::doubleMinus, Opcode::nop); return nullptr;
    case MULT:
    case DIV:
    case MIN:
    case MAX: {
        if (!isIntegral(expression[0]) && !isIntegral(expression[1]))
            system->usesFloats = true;
        switch (kind) {
        case MULT: emitArithmetic(expression, Opcode::mult, Opcode::doubleMul, Opcode::nop); break;
        case DIV: emitArithmetic(expression, Opcode::div, Opcode::doubleDiv, Opcode::nop); break;
        case MIN: emitArithmetic(expression, Opcode::min, Opcode::doubleMin, Opcode::nop); break;
        default: emitArithmetic(expression, Opcode::max, Opcode::doubleMax, Opcode::nop); break;
        }
        return nullptr;
    }
    case MOD:
    case BIT_AND:
    case BIT_OR:
    case BIT_XOR:
    case BIT_LSHIFT:
    case BIT_RSHIFT: {
        emitValue(expression[0]);
        emitValue(expression[1]);
        // The table is indexed by the distance from MOD, so its order has to match the order of
        // these six kinds in the enumeration, with no other kind between them.
        static constexpr Opcode opcodes[] = {Opcode::mod, Opcode::band, Opcode::bor,
                                             Opcode::bxor, Opcode::blsh, Opcode::brsh};
        program->emit(position, opcodes[kind - MOD]);
        return nullptr;
    }
    case UNARY_MINUS:
        if (isIntegral(expression[0])) {
            emitValue(expression[0]);
            program->emit(position, Opcode::uminus);
        } else {
            emitDouble(expression[0], false);
            program->emit(position, Opcode::doubleNeg);
        }
        return nullptr;
    case DIFF:
        emitDouble(expression[0], true);
        emitDouble(expression[1], true);
        program->emit(position, Opcode::doubleMinus);
        return nullptr;

    // ---- comparisons -------------------------------------------------------------
    case LT: emitArithmetic(expression, Opcode::lt, Opcode::doubleLT, Opcode::nop); return nullptr;
    case LE: emitArithmetic(expression, Opcode::le, Opcode::doubleLE, Opcode::nop); return nullptr;
    case GE:
    case GT:
        if (isIntegral(expression[0]) && isIntegral(expression[1])) {
            // For ints, a > b is built as !(a <= b) and a >= b as !(a < b): for 5 > 3, le gives 0
            // and not_ gives 1. The nop in the double place is not emitted, as both operands are
            // integral here.
            emitArithmetic(expression, kind == GT ? Opcode::le : Opcode::lt, Opcode::nop, Opcode::not_);
        } else {
            // b < a rather than !(a <= b): a comparison with NaN is false.
            emitDouble(expression[1], true);
            // The operands are pushed in exchanged order, so a side effect in the right operand
            // happens before one in the left.
            emitDouble(expression[0], true);
            program->emit(position, kind == GT ? Opcode::doubleLT : Opcode::doubleLE);
        }
        return nullptr;
    case EQ:
    case NEQ:
        emitEquality(expression);
        return nullptr;

    // ---- constants, names and storage ----------------------------------------------
    case CONSTANT:
    case VAR_INDEX: {
        const bool whole = type.isIntegral() || type.is(STRING) || type.is(SCALAR) ||
                           (type.unknown() && !expression.holdsDouble());
        if (!whole)
            program->emitDoublePush(position, expression.getDoubleValue());
        else if (type.is(INT) || type.is(STRING) || type.is(BOOL))
            program->emit(position, Opcode::push, expression.getValue());
        else
            program->emit(position, Opcode::push, expression.getIndex());
        return nullptr;
    }
    case IDENTIFIER: {
        Symbol* symbol = lookupSymbol(expression);
        program->emit(position, Opcode::push, symbol->getAbsoluteOffset());
        // The cell of a reference holds the address of the storage it refers to. One load replaces
        // the cell's own address by that one, and from there on the first child describes the
        // storage.
        if (symbol->ref) {
            program->emit(position, Opcode::load);
            if (!symbol->firstChild)
                throw CompileError(compiler_messages::cannot_build_expression, position);
            return symbol->firstChild.get();
        }
        return symbol;
    }
    case ARRAY: {
        Symbol* array = emitReference(expression[0]);
        Symbol* element = array->firstChild.get();
        if (element == nullptr)
            throw CompileError(compiler_messages::cannot_build_expression, position);
        // The index lands above the array's address and is shifted to start at 0. For bounds 3 to
        // 6 an index of 5 becomes 5 + (-3) = 2, the third of 4 elements. One child symbol
        // describes each element, whatever the index.
        emitValue(expression[1]);
        program->emit(position, Opcode::push, bytecode::negated(array->lower));
        program->emit(position, Opcode::plus);
        const int64_t count = static_cast<int64_t>(array->upper) - array->lower + 1;
        program->emit(position, Opcode::array, static_cast<int32_t>(count), element->size, array->lower);
        return element;
    }
    case DOT: {
        if (type.is(LOCATION_EXPR)) {
            // The process is looked up by its printed name with round brackets in place of square
            // ones: the text P[2] is searched as P(2).
            std::string name = expression[0].toString();
            std::replace(name.begin(), name.end(), '[', '(');
            std::replace(name.begin(), name.end(), ']', ')');
            const Process* process = system->getProcess(name);
            if (process == nullptr)
                throw CompileError(compiler_messages::cannot_build_expression, position);
            program->emit(position, Opcode::loadL, process->index);
            return nullptr;
        }
        Symbol* record = emitReference(expression[0]);
        Symbol* field = record->findChild(expression.getIndex());
        if (field == nullptr)
            throw CompileError(compiler_messages::cannot_build_expression, position);
        // Field offsets count from the start of the record, unlike the absolute offset pushed for
        // an identifier, so the offset is added to the address already on the stack.
        program->emit(position, Opcode::push, field->offset);
        program->emit(position, Opcode::plus);
        if (field->ref) {
            program->emit(position, Opcode::load);
            if (!field->firstChild)
                throw CompileError(compiler_messages::cannot_build_expression, position);
            return field->firstChild.get();
        }
        return field;
    }
    case LIST: {
        if (type.is(ARRAY)) {
            // The bounds are inclusive, so an array from 2 to 4 needs 4 - 2 + 1 = 3 elements.
            // Lists of other types, such as records, are not counted here.
            const auto [lower, upper] = type.getArraySize().getRange();
            const int64_t low = evaluate(lower);
            const int64_t high = evaluate(upper);
            if (high - low + 1 != static_cast<int64_t>(expression.getSize()))
                throw CompileError("$Wrong_number_of_elements_in_array_initialiser", position);
        }
        // The elements are pushed in source order, doubles on the double stack and the rest on the
        // int stack, ready for a storeN or doubleStoreN.
        for (uint32_t i = 0; i < expression.getSize(); ++i) {
            if (isDoubleValued(expression[i]))
                emitDouble(expression[i], true);
            else
                emitValue(expression[i]);
        }
        return nullptr;
    }
    case SYNC:
        emitValue(expression[0]);
        if (expression.getSync() == 0)  // a receiving synchronisation
            program->emit(position, Opcode::uminus);
        return nullptr;
    case COMMA: {
        const Symbol* left = emitExpression(expression[0]);
        if (left == nullptr && isDoubleValued(expression[0])) {
            // A double value: drop it from the double stack.
            program->emit(position, Opcode::doubleIsNaN);
        }
        // The left operand is computed for its effects. An address or an int value is one int to
        // pop; for a double, doubleIsNaN has just exchanged it for an int, so the same pop fits.
        program->emit(position, Opcode::pop);
        return emitExpression(expression[1]);
    }
    case FUNCALL: return emitFunctionCall(expression);
    case FUNCALL_EXT: return emitFunctionCall(expression);

    // ---- assignments -----------------------------------------------------------------
    case ASSIGN: return emitAssignment(expression);
    case ASSPLUS:
    case ASSMINUS:
    case ASSDIV:
    case ASSMOD:
    case ASSMULT:
    case ASSAND:
    case ASSOR:
    case ASSXOR:
    case ASSLSHIFT:
    case ASSRSHIFT:
    case PREINCREMENT:
    case PREDECREMENT:
    case POSTINCREMENT:
    case POSTDECREMENT: return emitCompoundAssignment(expression);
    case INLINE_IF: return emitConditional(expression);
    default: throw CompileError(compiler_messages::cannot_build_expression, position);
    }
}

// ---- names -------------------------------------------------------------------------

Symbol* CompilerVisitor::lookupSymbol(const expression_t& identifier)
{
    // A missing scope is a mistake in the compiler and has no place in the text to report; an
    // unresolved name is an error of the document and carries its position.
    if (!currentScope)
        throw Bug("No scope to resolve names in");
    Symbol* symbol = currentScope->resolve(identifier.getSymbol());
    if (symbol == nullptr)
        throw CompileError(compiler_messages::cannot_build_expression, identifier.getPosition());
    return symbol;
}

// ---- equality ----------------------------------------------------------------------

void CompilerVisitor::emitEquality(const expression_t& expression)
{
    const position_t& position = expression.getPosition();
    const type_t left = expression[0].getType();
    const type_t right = expression[1].getType();
    const auto numeric = [](const type_t& t) { return t.is(DOUBLE) || t.is(CLOCK) || t.is(DIFF); };
    const auto timed = [](const type_t& t) { return t.is(CLOCK) || t.is(DIFF); };
    if ((timed(left) || timed(right)) && !insideFunction(currentScope.get())) {
        // Outside function bodies a clock comparison is a constraint on the
        // zone; an inequality (x != 3) is no convex constraint and cannot be
        // emitted as one.
        throw CompileError(compiler_messages::cannot_build_expression, position);
    }
    if (numeric(left) || numeric(right)) {
        // Doubles, and clocks inside function bodies, compare by value.
        emitDouble(expression[0], true);
        emitDouble(expression[1], true);
        program->emit(position, Opcode::doubleEQ);
    } else if (left.isIntegral() || left.is(SCALAR)) {
        emitValue(expression[0]);
        emitValue(expression[1]);
        program->emit(position, Opcode::eq);
    } else if (!left.is(STRING) && !right.is(STRING)) {
        // Records and arrays are compared in place: both addresses are pushed and compareN gets
        // the size of the left operand. The right operand's size is not looked at, so both must
        // have the same layout.
        const Symbol* storage = emitReference(expression[0]);
        emitReference(expression[1]);
        program->emit(position, Opcode::compareN, storage->size);
    } else {
        emitValue(expression[0]);
        emitValue(expression[1]);
        program->emit(position, Opcode::eq);
    }
    if (expression.getKind() == NEQ)
        program->emit(position, Opcode::not_);
}

// ---- assignments -------------------------------------------------------------------

Symbol* CompilerVisitor::emitAssignment(const expression_t& expression)
{
    const position_t& position = expression.getPosition();
    const expression_t& lhs = expression[0];
    const expression_t& rhs = expression[1];
    const type_t left = lhs.getType();
    const type_t right = rhs.getType();

    // Strings are constants: an assignment to one cannot be built.
    if (left.is(STRING) || (left.is(ARRAY) && left.stripArray().is(STRING)))
        throw CompileError(compiler_messages::cannot_build_expression, position);

    // The address goes on the stack before the right side is computed, so the stores find the
    // value above it. They leave the address there, which is why the target can be returned and a
    // = b = 1 can be built.
    Symbol* target = emitReference(lhs);
    if (left.is(INT) || left.is(SCALAR) || left.is(CLOCK) || left.is(DOUBLE)) {
        if (designatesClock(rhs)) {
            // A double target needs the value behind the clock's index, while clockCopy takes the
            // index itself. An int or scalar target is refused.
            emitValue(rhs);  // the clock's index
            if (left.is(DOUBLE)) {
                program->emit(position, Opcode::clockLoad);
                program->emit(position, Opcode::doubleStore);
            } else if (left.is(CLOCK)) {
                program->emit(position, Opcode::clockCopy);
                system->hasClockCopies = true;
                // The symbolic engines keep no hybrid clock in their zones: a clock that
                // takes a hybrid clock's value would keep its old value there.
                if (copiesHybridIntoZone(lhs, rhs))
                    system->floatClockBounds = true;
            } else {
                throw CompileError(compiler_messages::cannot_build_expression, position);
            }
        } else if (right.is(CLOCK) || right.is(DIFF) || right.is(DOUBLE)) {
            // Here a clock-typed right side is a computed value, such as x + 1, and no single
            // clock whose index could be copied.
            emitDouble(rhs, false);
            program->emit(position, left.is(CLOCK) ? Opcode::clockStore : Opcode::doubleStore);
        } else if (left.is(DOUBLE)) {
            emitDouble(rhs, true);  // an integral value, converted
            program->emit(position, Opcode::doubleStore);
        } else {
            // An integral value; a clock takes it as an integer reset, which
            // symbolic states support.
            emitValue(rhs);
            program->emit(position, Opcode::store);
        }
        return target;
    }
    if (left.is(BOOL)) {
        emitValue(rhs);
        // Two negations reduce a nonzero value to 1: 5 becomes 0 and then 1. Without them, two
        // true values could compare as unequal later.
        if (expression.getType().is(BOOL)) {
            program->emit(position, Opcode::not_);
            program->emit(position, Opcode::not_);
        }
        program->emit(position, Opcode::store);
        return target;
    }
    if (left.is(RECORD) || left.is(ARRAY)) {
        const type_t element = left.stripArray();
        // A symbol means that the source's address is on the stack, so the cells are copied from
        // storage to storage. Without one the values themselves are on the stack, as for {1, 2,
        // 3}, which a target of three ints takes with storeN 3.
        const Symbol* source = emitExpression(rhs);
        const int32_t n = target->size;
        if (source != nullptr) {
            if (element.is(CLOCK)) {
                program->emit(position, Opcode::clockCopyN, n);
                if (copiesHybridIntoZone(lhs, rhs))
                    system->floatClockBounds = true;
            } else if (element.is(DOUBLE))
                program->emit(position, Opcode::doubleAssignN, n);
            else
                program->emit(position, Opcode::assignN, n);
        } else {
            if (element.is(CLOCK))
                program->emit(position, Opcode::clockStoreN, n);
            else if (element.is(DOUBLE))
                program->emit(position, Opcode::doubleStoreN, n);
            else
                program->emit(position, Opcode::storeN, n);
        }
        return target;
    }
    throw Bug("Not supported");
}

Symbol* CompilerVisitor::emitCompoundAssignment(const expression_t& expression)
{
    const kind_t kind = expression.getKind();
    const position_t& position = expression.getPosition();
    const expression_t& lhs = expression[0];
    const bool increment = kind == PREINCREMENT || kind == PREDECREMENT;
    const bool postfix = kind == POSTINCREMENT || kind == POSTDECREMENT;
    const int32_t step = (kind == PREINCREMENT || kind == POSTINCREMENT) ? 1 : -1;

    if (lhs.getType().is(DOUBLE)) {
        // Doubles are updated with the double instructions; the forms without
        // a double instruction (%=, the bit operators, x++) cannot be built.
        if (increment) {
            Symbol* target = emitReference(lhs);
            // The copy of the address is used up by the load and the original waits for the store.
            // For ++d with d = 2.5, the double stack gets 2.5 and 1, and 3.5 is stored; the
            // address remains as the result.
            program->emit(position, Opcode::copy);
            program->emit(position, Opcode::doubleLoad);
            program->emitDoublePush(position, static_cast<double>(step));
            program->emit(position, Opcode::doublePlus);
            program->emit(position, Opcode::doubleStore);
            return target;
        }
        const Opcode op = doubleCompoundOpcode(kind);
        // Refused before any instruction is emitted, so no half-built assignment is left in the
        // program.
        if (op == Opcode::nop || postfix)
            throw CompileError(compiler_messages::cannot_build_expression, position);
        Symbol* target = emitReference(lhs);
        program->emit(position, Opcode::copy);
        program->emit(position, Opcode::doubleLoad);
        emitDouble(expression[1], true);
        program->emit(position, op);
        program->emit(position, Opcode::doubleStore);
        return target;
    }
    // A clock on the left ends here too: it may be assigned, but x += 1 is refused.
    if (!lhs.getType().isIntegral() && !lhs.getType().is(SCALAR))
        throw CompileError(compiler_messages::cannot_build_expression, position);

    if (kind == ASSPLUS || kind == ASSMINUS) {
        Symbol* target = emitReference(lhs);
        // increment takes the address and an amount, so the old value need not be loaded here. The
        // minus applies to the whole right side: i -= a + b adds -(a + b).
        emitValue(expression[1]);
        if (kind == ASSMINUS)
            program->emit(position, Opcode::uminus);
        program->emit(position, Opcode::increment);
        return target;
    }
    if (increment) {
        Symbol* target = emitReference(lhs);
        program->emit(position, Opcode::copy);
        program->emit(position, Opcode::load);
        program->emit(position, Opcode::push, step);
        program->emit(position, Opcode::plus);
        program->emit(position, Opcode::store);
        return target;
    }
    if (postfix) {
        // The stack for i++ with i = 3, top on the right: address, 3 after the load; 3, address
        // after the swap; 3, address, 4 before the store. The store leaves 3, address and the pop
        // drops the address, so the old value is the result. It lies in no storage, hence the null
        // symbol.
        emitReference(lhs);
        program->emit(position, Opcode::copy);
        program->emit(position, Opcode::load);
        program->emit(position, Opcode::swap);
        program->emit(position, Opcode::copy);
        program->emit(position, Opcode::load);
        program->emit(position, Opcode::push, step);
        program->emit(position, Opcode::plus);
        program->emit(position, Opcode::store);
        program->emit(position, Opcode::pop);
        return nullptr;
    }
    Symbol* target = emitReference(lhs);
    program->emit(position, Opcode::copy);
    // The old value is loaded before the right side is computed, since div, mod and the shifts
    // depend on the order of their operands.
    program->emit(position, Opcode::load);
    emitValue(expression[1]);
    program->emit(position, compoundOpcode(kind));
    // An integer operator can take a bool beyond 0 and 1, for example 1 << 2 = 4; the two
    // negations store it as 1.
    if (lhs.getType().is(BOOL)) {
        program->emit(position, Opcode::not_);
        program->emit(position, Opcode::not_);
    }
    program->emit(position, Opcode::store);
    return target;
}

// ---- conditional ---------------------------------------------------------------------

Symbol* CompilerVisitor::emitConditional(const expression_t& expression)
{
    const position_t& position = expression.getPosition();
    emitValue(expression[0]);
    const int32_t toElse = program->emitForwardJump(position, Opcode::jmpz);
    Symbol* thenSymbol = emitExpression(expression[1]);
    // How the first branch must end depends on whether the second leaves an address or a value,
    // which is known only once that is compiled. Three words hold either a load and a two-word
    // jump, or the jump and a nop.
    const int32_t reserved = program->reserve(position, 3);
    program->setArgument(toElse, program->label());
    Symbol* elseSymbol = emitExpression(expression[2]);

    const auto loadOf = [](const Symbol* symbol) {
        return symbol->type.is(DOUBLE) ? Opcode::doubleLoad : Opcode::load;
    };
    // When one branch leaves an address and the other a value, the address is loaded from, so both
    // end with a value. Here that is the second branch, which is still open at the end of the
    // program.
    if (thenSymbol == nullptr && elseSymbol != nullptr)
        program->emit(position, loadOf(elseSymbol));
    // Taken after that load, so the first branch jumps past it; its result is a value already and
    // no address to load from.
    const int32_t end = program->label();
    if (thenSymbol != nullptr && elseSymbol == nullptr) {
        program->setOpcode(reserved, loadOf(thenSymbol));
        program->setOpcode(reserved + 1, Opcode::jmp);
        program->setArgument(reserved + 2, end);
        return nullptr;
    }
    // Both branches left the same kind of result, so the jump comes first. The nop behind it is
    // not run, as the else branch begins after the reserved words.
    program->setOpcode(reserved, Opcode::jmp);
    program->setArgument(reserved + 1, end);
    program->setOpcode(reserved + 2, Opcode::nop);
    // With two addresses, the first symbol describes both, so the branches must have the same
    // layout. An expression like k > 2 ? x : y can thus still stand for a clock.
    return (thenSymbol != nullptr && elseSymbol != nullptr) ? thenSymbol : nullptr;
}

// ---- static quantifiers ------------------------------------------------------------

void CompilerVisitor::emitQuantifier(const expression_t& expression)
{
    const kind_t kind = expression.getKind();
    const position_t& position = expression.getPosition();
    const symbol_t bound = expression[0].getSymbol();
    const expression_t& body = expression[1];
    // The quantifier is unrolled at compile time, one copy of the body for each value, so the code
    // grows with the range. Both bounds are included.
    const auto [low, high] = quantifierBounds(expression);

    // The total starts from 0, which is also the sum over an empty range. For a body 2 * v over 1
    // to 3 the code computes ((0 + 2) + 4) + 6 = 12.
    if (kind == SUM) {
        const bool integral = body.getType().isIntegral();
        if (integral)
            program->emit(position, Opcode::push, 0);
        else
            program->emitDoublePush(position, 0.0);
        // The counter has 64 bits, so the step past the largest int ends the loop instead of
        // overflowing.
        for (int64_t v = low; v <= high; ++v) {
            const expression_t instance = substitute(body, bound, static_cast<int32_t>(v));
            if (integral) {
                emitValue(instance);
                program->emit(position, Opcode::plus);
            } else {
                emitDouble(instance, false);
                program->emit(position, Opcode::doublePlus);
            }
        }
        return;
    }

    const bool forall = kind == FORALL;
    // Over no values, FORALL is true and EXISTS is false. The code below emits the body for high
    // unconditionally and so needs at least one value.
    if (high < low) {
        program->emit(position, Opcode::push, forall ? 1 : 0);
        return;
    }
    // Every body but the last can decide the result: FORALL stops at the first
    // false body, EXISTS at the first true one.
    std::vector<int32_t> toDecided;
    for (int64_t v = low; v < high; ++v) {
        emitValue(substitute(body, bound, static_cast<int32_t>(v)));
        // jmpz leaves on zero, so EXISTS inverts the body to leave on a true one.
        if (!forall)
            program->emit(position, Opcode::not_);
        toDecided.push_back(program->emitForwardJump(position, Opcode::jmpz));
    }
    // The last body needs no test, since its value is the result when no earlier one decided. For
    // FORALL over 0 to 2, bodies 0 and 1 are each followed by a jmpz, and body 2 by a jump over
    // the push below.
    emitValue(substitute(body, bound, high));
    const int32_t toEnd = program->emitForwardJump(position, Opcode::jmp);
    const int32_t decided = program->label();
    for (const int32_t address : toDecided)
        program->setArgument(address, decided);
    // Each jmpz has taken the tested value off the stack, so this push gives the early exit the
    // one int that the last body leaves on the other path.
    program->emit(position, Opcode::push, forall ? 0 : 1);
    program->setArgument(toEnd, program->label());
}
