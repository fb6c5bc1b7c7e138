// Statement code of function bodies. Every statement leaves the int and double
// stacks as it found them, except that a loop over a range keeps its
// counter's variable index on the int stack while its body runs. Forward
// jumps are emitted with target 0 and patched once their label is known.
#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/compiler_messages.h"
#include "compiler/opcodes.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "qova/document/statement.h"

#include <cstdint>

using QOVA::expression_t;
using QOVA::position_t;
using QOVA::type_t;
using enum QOVA::kind_t;  // kind constants

namespace {

/** The type under all array levels. */
type_t innermostElement(const type_t& type)
{
    type_t t = type;
    // For bool b[2][3] this passes two ARRAY levels and stops at bool; a type that is no array is
    // returned as it is.
    while (t.is(ARRAY))
        t = t.getSub(0);
    return t;
}

}  // namespace

// ---- helpers --------------------------------------------------------------------

namespace {

/** Makes the jump whose target word is at `word` land at the current end. */
void patchJump(Program& program, int32_t word)
{
    // The target is read from the program's end at the time of the call, so call this after
    // emitting everything the jump must skip and before emitting the code it should reach.
    program.setArgument(word, program.label());
}

}  // namespace

// ---- simple statements -----------------------------------------------------------

int32_t CompilerVisitor::visitEmptyStatement(QOVA::EmptyStatement*)
{
    return 0;
}

void CompilerVisitor::emitDiscarded(const expression_t& expression)
{
    const position_t position = expression.getPosition();
    // A non-null storage means the int stack holds a cell index rather than a value: `g = i`, for
    // example, leaves the index of g. That is one int even for a double variable, so only a double
    // without storage needs the conversion below.
    Symbol* storage = emitExpression(expression);
    // A double value lives on the double stack: turn it into an int to drop it.
    if (storage == nullptr && isDoubleValued(expression))
        program->emit(position, Opcode::doubleIsNaN);
    program->emit(position, Opcode::pop);
}

int32_t CompilerVisitor::visitExprStatement(QOVA::ExprStatement* stat)
{
    if (!stat->expression.empty())
        emitDiscarded(stat->expression);
    return 0;
}

int32_t CompilerVisitor::visitAssertStatement(QOVA::AssertStatement* stat)
{
    // The asserted value, also when the expression designates a variable.
    emitValue(stat->expression);
    program->emit(stat->expression.getPosition(), Opcode::assert_);
    return 0;
}

// ---- loops and conditionals --------------------------------------------------------

int32_t CompilerVisitor::visitForStatement(QOVA::ForStatement* stat)
{
    if (!stat->init.empty())
        emitDiscarded(stat->init);
    // The label comes after the initialiser, which therefore runs once, while the condition is
    // tested again on every pass.
    const int32_t top = program->label();
    // -1 marks a loop without a condition: it has no exit jump, so nothing is patched at the end
    // and only a return in the body leaves it.
    int32_t exit = -1;
    if (!stat->condition.empty()) {
        emitValue(stat->condition);
        exit = program->emitForwardJump(stat->condition.getPosition(), Opcode::jmpz);
    }
    if (stat->body)
        stat->body->accept(this);
    if (!stat->step.empty())
        emitDiscarded(stat->step);
    program->emit(position_t::unknown(), Opcode::jmp, top);
    if (exit >= 0)
        patchJump(*program, exit);
    else
        program->label();
    return 0;
}

int32_t CompilerVisitor::visitIterationStatement(QOVA::IterationStatement* stat)
{
    const position_t none = position_t::unknown();
    const auto [lowBound, highBound] = stat->symbol.getType().getRange();
    if (lowBound.empty() || highBound.empty())
        throw CompileError(compiler_messages::cannot_build_expression, stat->symbol.getType().getPosition());
    // Both bounds are evaluated now, at compile time, and go into the code as constants.
    const int32_t low = evaluate(lowBound);
    const int32_t high = evaluate(highBound);
    // The emitted loop tests after the body, so an empty range has to be caught here. For int[3,2]
    // the body would run with 3, and the counter would then move away from the 2 it is compared
    // with.
    if (high < low)
        return 0;  // an empty range: no code at all
    Symbol* counter = currentScope->resolve(stat->symbol);
    if (counter == nullptr)
        throw Bug("Iteration variable without symbol");
    const int32_t v = counter->getAbsoluteOffset();
    program->emit(none, Opcode::push, v);
    program->emit(none, Opcode::push, low);
    // The store takes the value and leaves the counter's index on the stack. Every pass must reach
    // the label below with exactly that one extra int.
    program->emit(none, Opcode::store);
    const int32_t top = program->label();
    if (stat->body)
        stat->body->accept(this);
    // The load replaces the index left under the body by the counter's value, so the body must
    // have restored the stack. For int[2,5] the test gives -3, -2, -1 and then 0, which leaves the
    // loop after the pass with 5.
    program->emit(none, Opcode::load);
    program->emit(none, Opcode::push, bytecode::negated(high));  // v - high is 0 exactly when v == high
    program->emit(none, Opcode::plus);
    const int32_t exit = program->emitForwardJump(none, Opcode::jmpz);
    // The test used up the index, so it is pushed again; increment leaves it in place for the next
    // pass. On exit nothing is left on the stack. Because the test comes first, the loop code
    // never increments the counter beyond high.
    program->emit(none, Opcode::push, v);
    program->emit(none, Opcode::push, 1);
    program->emit(none, Opcode::increment);
    program->emit(none, Opcode::jmp, top);
    patchJump(*program, exit);
    return 0;
}

int32_t CompilerVisitor::visitWhileStatement(QOVA::WhileStatement* stat)
{
    const int32_t top = program->label();
    emitValue(stat->condition);
    const int32_t exit = program->emitForwardJump(stat->condition.getPosition(), Opcode::jmpz);
    if (stat->body)
        stat->body->accept(this);
    program->emit(position_t::unknown(), Opcode::jmp, top);
    patchJump(*program, exit);
    return 0;
}

int32_t CompilerVisitor::visitDoWhileStatement(QOVA::DoWhileStatement* stat)
{
    const int32_t top = program->label();
    if (stat->body)
        stat->body->accept(this);
    const position_t position = stat->condition.getPosition();
    emitValue(stat->condition);
    // There is only a jump on zero, so the condition is inverted: a true condition becomes 0 and
    // jumps back to the body. The target is already known, so no patching is needed.
    program->emit(position, Opcode::not_);
    program->emit(position, Opcode::jmpz, top);
    return 0;
}

int32_t CompilerVisitor::visitIfStatement(QOVA::IfStatement* stat)
{
    const position_t position = stat->condition.getPosition();
    emitValue(stat->condition);
    const int32_t otherwise = program->emitForwardJump(position, Opcode::jmpz);
    if (stat->thenStatement)
        stat->thenStatement->accept(this);
    if (stat->elseStatement) {
        // This jump belongs to the then branch and must be emitted before `otherwise` is patched.
        // A false condition then lands behind it, on the first word of the else code, instead of
        // on the jump that skips that code.
        const int32_t end = program->emitForwardJump(position_t::unknown(), Opcode::jmp);
        patchJump(*program, otherwise);
        stat->elseStatement->accept(this);
        patchJump(*program, end);
    } else {
        patchJump(*program, otherwise);
    }
    return 0;
}

// ---- blocks --------------------------------------------------------------------------

int32_t CompilerVisitor::visitBlockStatement(QOVA::BlockStatement* stat)
{
    // All initialisations are emitted ahead of the statements, in frame order, so an initialiser
    // can use variables declared before it. They are ordinary code and run again each time the
    // block is entered.
    for (uint32_t i = 0; i < stat->frame.getSize(); ++i) {
        Symbol* local = currentScope->resolve(stat->frame[static_cast<int32_t>(i)]);
        if (local == nullptr || !local->hasValue)
            continue;
        const expression_t initialiser = local->value.empty() ? defaultInitialiser(*local) : local->value;
        emitInitialisation(*local, initialiser);
    }
    for (auto& statement : stat->statements)
        statement->accept(this);
    return 0;
}

void CompilerVisitor::emitInitialisation(Symbol& symbol, const expression_t& initialiser)
{
    const position_t position = initialiser.getPosition();
    const type_t element = innermostElement(symbol.type);
    // The target index goes below the values, where the store instructions expect it. They leave
    // it on the stack, so the pop at the end removes it.
    program->emit(position, Opcode::push, symbol.getAbsoluteOffset());
    if (element.is(DOUBLE)) {
        emitDouble(initialiser, true);
        program->emit(position, Opcode::doubleStoreN, symbol.size);
    } else {
        emitValue(initialiser);
        // Applying not_ twice turns any non-zero value into 1 and keeps 0: 7 becomes 0, then 1. An
        // initialiser already of type bool does not need it.
        if (element.is(BOOL) && !initialiser.getType().is(BOOL)) {
            program->emit(position, Opcode::not_);
            program->emit(position, Opcode::not_);
        }
        program->emit(position, Opcode::storeN, symbol.size);
    }
    program->emit(position, Opcode::pop);
}

// ---- return ------------------------------------------------------------------------------

int32_t CompilerVisitor::visitReturnStatement(QOVA::ReturnStatement* stat)
{
    const position_t none = position_t::unknown();
    if (stat->value.empty()) {
        program->emit(none, Opcode::return_);
        return 0;
    }
    const expression_t& value = stat->value;
    const position_t position = value.getPosition();
    // A return may stand in nested blocks, so the search climbs from the current scope to the
    // nearest one with a return cell; 0 means the scope has none. The function's first child
    // supplies the type and size of the result.
    Symbol* function = currentScope.get();
    while (function != nullptr && function->returnCell == 0)
        function = function->parent;
    if (function == nullptr || !function->firstChild)
        throw Bug("Return outside a function");
    const type_t resultType = function->firstChild->type;
    const type_t element = innermostElement(resultType);

    // The destination of the result is put on the int stack first, below the value, as in
    // emitInitialisation.
    program->emit(position, Opcode::lid, function->returnCell);
    // A clock value takes the double path whatever result type the function declares.
    const bool clockValue = designatesClock(value) || (value.getKind() == DYNAMIC_EVAL && value.getType().is(CLOCK));
    if (clockValue || (element.is(DOUBLE) && function->firstChild->size <= 1)) {
        // A scalar double result: integers, doubles and clock values alike.
        emitDouble(value, !clockValue);
        program->emit(position, Opcode::doubleStore);
    } else if (function->firstChild->size <= 1) {
        // A scalar result: its value, true values of a bool result made 1.
        emitValue(value);
        if (resultType.is(BOOL) && !value.getType().is(BOOL)) {
            program->emit(position, Opcode::not_);
            program->emit(position, Opcode::not_);
        }
        program->emit(position, Opcode::store);
    } else if (Symbol* storage = emitExpression(value)) {
        // Here the value is an array or record that lies in variables: the stack holds its index
        // and the cells are copied from there. In the last branch the elements themselves are on
        // the stack and are stored from it.
        program->emit(position, isDoubleValued(value) ? Opcode::doubleAssignN : Opcode::assignN, storage->size);
    } else {
        program->emit(position, element.is(DOUBLE) ? Opcode::doubleStoreN : Opcode::storeN,
                      function->firstChild->size);
    }
    program->emit(none, Opcode::return_);
    return 0;
}

// ---- statements the model grammar does not build ---------------------------------------

int32_t CompilerVisitor::visitSwitchStatement(QOVA::SwitchStatement*)
{
    // Arriving here, or in the four visitors below, is an internal error and not a mistake in the
    // model, hence Bug and not CompileError.
    throw Bug("Not implemented");
}

int32_t CompilerVisitor::visitCaseStatement(QOVA::CaseStatement*)
{
    throw Bug("Not implemented");
}

int32_t CompilerVisitor::visitDefaultStatement(QOVA::DefaultStatement*)
{
    throw Bug("Not implemented");
}

int32_t CompilerVisitor::visitBreakStatement(QOVA::BreakStatement*)
{
    throw Bug("Not implemented");
}

int32_t CompilerVisitor::visitContinueStatement(QOVA::ContinueStatement*)
{
    throw Bug("Not implemented");
}
