// Dynamic processes: code of the quantifiers over live instances of a dynamic
// template, of spawn, exit, numof and member access of a bound process
// variable, and the compilation of an instance when a run spawns it.
//
// A process variable is bound to a state variable V of the System whose value,
// at run time, is the process index of the instance being visited. Member
// accesses through it are numbered per template: the k-th member expression of
// a template is compiled into every instance of that template as its k-th
// member expression, which the DynamicEval instruction evaluates.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

#include <limits>
#include <memory>
#include <string>

using QOVA::expression_t;
using QOVA::kind_t;
using QOVA::position_t;
using QOVA::type_t;
using Opcode = bytecode::Opcode;

// Adds an integer cell that starts at -1 and may hold -1 or any non-negative int32. The value -1
// has to be in range because it means "no instance" for a bound variable and "before the first"
// for a counter.
std::shared_ptr<Variable> CompilerVisitor::addProcessIndexVariable(const std::string& name)
{
    return system->addIntVariable(name, -1, std::numeric_limits<int32_t>::max(), -1, true);
}

// Finds the template by its symbol's name and never returns null: an unknown name raises Bug with
// the caller's text, so callers use the result unchecked.
QOVA::template_t* CompilerVisitor::dynamicTemplateOf(const expression_t& name, const char* missing)
{
    QOVA::template_t* templ = document->findDynamicTemplate(name.getSymbol().getName());
    if (templ == nullptr)
        throw Bug(missing);
    return templ;
}

// Returns the innermost binding of the name, so a nested quantifier that reuses a name hides the
// outer one. An unbound name is a CompileError at the variable's position. The reference points
// into processBindings and must not be kept past the matching unbind.
const CompilerVisitor::ProcessBinding& CompilerVisitor::bindingOf(const expression_t& variable)
{
    auto found = processBindings.find(variable.getSymbol().getName());
    if (found == processBindings.end() || found->second.empty())
        throw CompileError(compiler_messages::cannot_build_expression, variable.getPosition());
    return found->second.back();
}

// Bindings of one name form a stack, so each call needs exactly one later unbindProcessVariable to
// bring the outer binding back.
void CompilerVisitor::bindProcessVariable(const std::string& name, Variable* variable, QOVA::template_t* templ)
{
    processBindings[name].emplace_back(variable, templ);
}

void CompilerVisitor::unbindProcessVariable(const std::string& name)
{
    auto found = processBindings.find(name);
    if (found == processBindings.end())
        return;
    found->second.pop_back();
    // Dropping the empty stack keeps every entry left by an unbind non-empty, which the pop_back
    // above relies on. A name without an entry is ignored.
    if (found->second.empty())
        processBindings.erase(found);
}

// Emits the code for one dynamic construct and returns null in every handled case, as none of them
// yields a symbol. Other kinds raise CompileError.
Symbol* CompilerVisitor::emitDynamicExpression(const expression_t& expression)
{
    const position_t& position = expression.getPosition();
    switch (expression.getKind()) {
    case QOVA::IDENTIFIER: {
        const ProcessBinding& binding = bindingOf(expression);
        program->emit(position, Opcode::push, binding.first->getIndex());
        program->emit(position, Opcode::load);
        return nullptr;
    }
    case QOVA::SPAWN: {
        QOVA::template_t* templ = dynamicTemplateOf(expression[0], "t should not be nullptr at this time");
        // Operand 0 names the template, so operand i belongs to parameter i - 1. The size test
        // comes first in the condition so that the parameter list is not indexed past its end; a
        // surplus operand is emitted as a value.
        for (uint32_t i = 1; i < expression.getSize(); ++i) {
            const bool reference = i - 1 < templ->parameters.getSize() &&
                                   templ->parameters[static_cast<int32_t>(i - 1)].getType().is(QOVA::REF);
            if (reference)
                emitReference(expression[i]);
            else
                emitValue(expression[i]);
        }
        // The template number is pushed after the arguments and so lies on top of them when spawn
        // executes.
        program->emit(position, Opcode::push, templ->dynindex);
        program->emit(position, Opcode::spawn);
        return nullptr;
    }
    case QOVA::EXIT:
        if (currentDynamicProcess == nullptr)
            throw Bug("Attempt to exit statically instantiated component");
        // The process index is written into the code as a constant. This works because every
        // instance is compiled separately, and it means that the code of one instance cannot serve
        // another.
        program->emit(position, Opcode::push, currentDynamicProcess->index);
        program->emit(position, Opcode::exit);
        return nullptr;
    case QOVA::NUMOF: {
        QOVA::template_t* templ = dynamicTemplateOf(expression[0], "t should not be nullptr at this time");
        program->emit(position, Opcode::push, templ->dynindex);
        program->emit(position, Opcode::NumOf);
        return nullptr;
    }
    case QOVA::DYNAMIC_EVAL: {
        const ProcessBinding& binding = bindingOf(expression[1]);
        // The member list belongs to this compilation, not to the document.
        std::vector<expression_t>& members = dynamicMembers[binding.second->dynindex];
        // The number is the list size before the append: with two members already recorded, this
        // one becomes k = 2. Entries must never be removed or reordered, since emitted code holds
        // k as a constant.
        const auto k = static_cast<int32_t>(members.size());
        members.push_back(expression[0]);
        program->emit(position, Opcode::push, k);
        program->emit(position, Opcode::push, binding.first->getIndex());
        program->emit(position, Opcode::load);
        program->emit(position, Opcode::DynamicEval);
        // The load has to match the member's type, because DynamicEval itself is emitted the same
        // way for integer and double members.
        program->emit(position, expression.getType().is(QOVA::DOUBLE) ? Opcode::doubleLoad : Opcode::load);
        return nullptr;
    }
    case QOVA::FORALL_DYNAMIC:
    case QOVA::EXISTS_DYNAMIC:
    case QOVA::SUM_DYNAMIC: emitDynamicQuantifier(expression); return nullptr;
    default: throw CompileError(compiler_messages::cannot_build_expression, position);
    }
}

// Emits a loop over the live instances of a template. The counter cell holds the position in the
// instance list, while the bound cell holds the process index found there, which is what the body
// reads. The result, a truth value or the sum, is left on the stack.
void CompilerVisitor::emitDynamicQuantifier(const expression_t& expression)
{
    const kind_t kind = expression.getKind();
    const position_t& position = expression.getPosition();
    QOVA::template_t* templ = dynamicTemplateOf(expression[1], "temp should not be nullptr at this time");
    const char* name = kind == QOVA::FORALL_DYNAMIC ? "FORALL" : kind == QOVA::EXISTS_DYNAMIC ? "EXISTS" : "SUM";
    Variable* bound = addProcessIndexVariable(name).get();
    Variable* counter = addProcessIndexVariable(std::string(name) + "COUNTER").get();
    // The name must be bound before the body is emitted, because member accesses in it find their
    // cell and template through bindingOf.
    const ProcessVariableScope scope(*this, expression[0].getSymbol().getName(), bound, templ);

    const int32_t boundIndex = bound->getIndex();
    const int32_t counterIndex = counter->getIndex();
    // counter = -1
    program->emit(position, Opcode::push, counterIndex);
    // The counter is reset by code on each evaluation, as the previous one leaves it at its last
    // position. It starts at -1 because the loop head increments before it reads, so the first
    // position is 0.
    program->emit(position, Opcode::push, -1);
    program->emit(position, Opcode::store);
    // store leaves the cell's address on the stack; it is dropped here, whereas the loop head uses
    // it for a load.
    program->emit(position, Opcode::pop);

    // Next instance: counter += 1; bound = its process index (-1 when none);
    // leaves 1 while there is an instance.
    auto emitHead = [&]() {
        program->emit(position, Opcode::push, counterIndex);
        program->emit(position, Opcode::push, 1);
        program->emit(position, Opcode::increment);
        program->emit(position, Opcode::load);
        program->emit(position, Opcode::push, templ->dynindex);
        program->emit(position, Opcode::DynProcessIndex);
        program->emit(position, Opcode::push, boundIndex);
        // store wants the address below the value, but the process index was computed first, so
        // the two are exchanged.
        program->emit(position, Opcode::swap);
        program->emit(position, Opcode::store);
        program->emit(position, Opcode::load);
        // Turns the index into a flag: index 7 compares unequal to -1, giving 0 and then 1, while
        // -1 gives 1 and then 0. Index 0 is a valid instance and also gives 1.
        program->emit(position, Opcode::push, -1);
        program->emit(position, Opcode::eq);
        program->emit(position, Opcode::not_);
    };
    const expression_t& body = expression[2];

    // The running total stays on the stack beneath everything the loop head pushes; the head
    // leaves just its flag, which jmpz consumes. Body values 2 and 3 take the total from 0 to 2 to
    // 5, and without instances the result is 0.
    if (kind == QOVA::SUM_DYNAMIC) {
        // One decision governs both the initial zero and the addition, which must agree on the
        // operand type.
        const bool isDouble = isDoubleValued(body);
        if (isDouble)
            program->emitDoublePush(position, 0.0);
        else
            program->emit(position, Opcode::push, 0);
        const int32_t head = program->label();
        emitHead();
        const int32_t toEnd = program->emitForwardJump(position, Opcode::jmpz);
        if (isDouble) {
            emitDouble(body, true);
            program->emit(position, Opcode::doublePlus);
        } else {
            emitValue(body);
            program->emit(position, Opcode::plus);
        }
        program->emit(position, Opcode::jmp, head);
        // The exit address is known only now, so the jump emitted at the loop head is completed
        // here.
        program->setArgument(toEnd, program->label());
        return;
    }

    const bool forall = kind == QOVA::FORALL_DYNAMIC;
    // Both exits are placed before the loop, so the conditional jumps inside it can name addresses
    // already known. The first jump skips over them, and only that jump and the two leading to the
    // end need their targets filled in later.
    const int32_t toHead = program->emitForwardJump(position, Opcode::jmp);
    const int32_t trueLabel = program->label();
    program->emit(position, Opcode::push, 1);
    const int32_t trueToEnd = program->emitForwardJump(position, Opcode::jmp);
    const int32_t falseLabel = program->label();
    program->emit(position, Opcode::push, 0);
    const int32_t falseToEnd = program->emitForwardJump(position, Opcode::jmp);
    const int32_t head = program->label();
    program->setArgument(toHead, head);
    emitHead();
    // No further instance: FORALL holds, EXISTS fails.
    program->emit(position, Opcode::jmpz, forall ? trueLabel : falseLabel);
    program->label();
    emitValue(body);
    // jmpz leaves the loop on 0. FORALL stops at a false body, so it needs no change; EXISTS stops
    // at a true one, so its value is inverted: body 1 becomes 0 and jumps to the exit that pushes
    // 1.
    if (!forall)
        program->emit(position, Opcode::not_);
    program->emit(position, Opcode::jmpz, forall ? falseLabel : trueLabel);
    program->label();
    program->emit(position, Opcode::jmp, head);
    const int32_t end = program->label();
    program->setArgument(trueToEnd, end);
    program->setArgument(falseToEnd, end);
}

// A body without clocks is compiled as an ordinary expression. One that uses clocks is compiled as
// a constraint and wrapped in a node that is given the iterator and template number, instead of
// the bytecode loop. A kind other than EXISTS_DYNAMIC is treated as FORALL here.
std::shared_ptr<Expression> CompilerVisitor::compileInstanceQuantifier(const expression_t& e)
{
    const expression_t& body = e[2];
    if (!body.usesClock())
        return compileExpression(e);
    const bool exists = e.getKind() == QOVA::EXISTS_DYNAMIC;
    QOVA::template_t* templ = dynamicTemplateOf(e[1], "temp should not be nullptr at this time");
    Variable* iterator = addProcessIndexVariable(exists ? "EXISTS" : "FORALL").get();
    const ProcessVariableScope scope(*this, e[0].getSymbol().getName(), iterator, templ);
    auto result = std::make_shared<InstanceQuantifierExpr>(exists, iterator, templ->dynindex,
                                                           compileConstraint(body, nullptr));
    result->position = e.getPosition();
    return result;
}

std::shared_ptr<Expression> CompilerVisitor::compileDynamicQuery(const expression_t& e)
{
    const bool sum = e.getKind() == QOVA::SUM_DYNAMIC;
    QOVA::template_t* templ = dynamicTemplateOf(e[1], "temp should not be nullptr at this time");
    Variable* iterator = addProcessIndexVariable(sum ? "SUM" : "FOREACH").get();
    std::shared_ptr<Expression> body;
    {
        // The binding is needed only while the body is compiled, so the block ends it before the
        // result node is built.
        const ProcessVariableScope scope(*this, e[0].getSymbol().getName(), iterator, templ);
        const expression_t& c = e[2];
        const type_t& type = c.getType();
        // A sum's body always takes the constraint route, as do guards and invariants under
        // foreach; other foreach bodies are compiled as plain expressions.
        if (sum || type.isGuard() || type.isInvariant())
            body = std::make_shared<ValueClockExpr>(compileConstraint(c, nullptr));
        else
            body = compileExpression(c, true);
    }
    std::shared_ptr<Expression> result;
    if (sum) {
        result = std::make_shared<DynamicSumExpression>(body, iterator);
    } else {
        result = std::make_shared<ForeachExpr>(e[2].toString(), iterator, templ->dynindex, body);
    }
    result->position = e.getPosition();
    return result;
}

// ---- spawning ---------------------------------------------------------------------------

int32_t CompilerVisitor::spawn(int32_t templateNumber, const std::vector<int32_t>& values,
                               EvaluationContext& context, const position_t& position)
{
    // Spawning needs a concrete state, so evaluation without one fails before anything is
    // compiled. After that the order matters: find or compile an instance, resize the state, fill
    // the cells, complete the member expressions, and only then set the location.
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr)
        throw CannotEvaluateExpression("Spawn is supported only in SMC", position);
    if (templateNumber < 0 || static_cast<size_t>(templateNumber) >= system->dynamicTemplates.size())
        throw Bug("Spawn of an unknown dynamic template");
    QOVA::template_t& templ = *system->dynamicTemplates[static_cast<size_t>(templateNumber)];

    // An exited instance is reused only when it was compiled with the same
    // arguments: its code may hold the values of constant parameters (array
    // sizes, initialisers, folded constants), which a reset of the cells
    // cannot change.
    std::shared_ptr<Process> process;
    // An instance counts as free when its location slot is null or lies beyond the end of the
    // state's locations. One compiled with argument 3 is passed over for a spawn with argument 4,
    // even when free.
    for (const auto& candidate : system->dynamicProcesses) {
        const auto index = static_cast<size_t>(candidate->index);
        if (candidate->templateId != templateNumber ||
            (index < state->locations.size() && state->locations[index] != nullptr))
            continue;
        auto instance = dynamicInstances.find(candidate.get());
        if (instance != dynamicInstances.end() && instance->second.arguments == values) {
            process = candidate;
            break;
        }
    }
    if (!process) {
        // New code goes after everything compiled so far; the code that runs
        // this spawn stays where it is.
        program->label();
        try {
            process = instantiateDynamic(templ, values);
        } catch (const CompileError& error) {
            // Compilation happens during a run here, so its errors are passed on as evaluation
            // errors, placed at the spawn when they carry no position of their own.
            throw CannotEvaluateExpression(error.what(),
                                           error.getPosition().isUnknown() ? position : error.getPosition());
        }
    }
    // Must come after compilation, which may have added variables and a process, and before the
    // first cell is written.
    state->resize();

    // Fresh values for the instance's cells.
    for (const IntervalSet::Interval& interval : process->localIntegers)
        for (int64_t i = interval.lo; i <= interval.hi; ++i) {
            // The loop counter is 64 bits wide, so the loop also ends when an interval reaches the
            // largest int32.
            Variable* v = getVariable(static_cast<int32_t>(i));
            v->assign(context, v->getInitial());
        }
    // Counts across all intervals, not within one: for intervals [10,11] and [15,15] the values 4,
    // 5, 6 go to cells 10, 11 and 15. Cells beyond the supplied values are not assigned here.
    // Running after the local integers lets an argument win over an initial value.
    size_t argument = 0;
    for (const IntervalSet::Interval& interval : process->parameterIntegers)
        for (int64_t i = interval.lo; i <= interval.hi; ++i, ++argument) {
            if (argument < values.size())
                getVariable(static_cast<int32_t>(i))->assign(context, values[argument]);
        }
    for (const IntervalSet::Interval& interval : process->localClocks)
        for (int64_t i = interval.lo; i <= interval.hi; ++i) {
            Variable* v = getVariable(static_cast<int32_t>(i));
            v->assignDouble(context, v->getFPInitial());
        }
    for (const IntervalSet::Interval& interval : process->localDoubles)
        for (int64_t i = interval.lo; i <= interval.hi; ++i) {
            Variable* v = getVariable(static_cast<int32_t>(i));
            v->assignDouble(context, v->getFPInitial());
        }

    try {
        // A reused instance may have been compiled before further member accesses were recorded,
        // so it is brought up to date too. If this throws, the location has not been set.
        compileDynamicEvaluations(*process, templateNumber);
    } catch (const CompileError& error) {
        throw CannotEvaluateExpression(error.what(), error.getPosition().isUnknown() ? position : error.getPosition());
    }
    // This makes the instance live: from here on the search above skips it, until its location is
    // null again.
    state->setLocation(static_cast<size_t>(process->index), process->initialLocation);
    return process->index;
}

// Compiles a new instance of the template for these argument values and records it for later
// reuse. Errors pass through to the caller after the compiler's mode and scope are restored.
std::shared_ptr<Process> CompilerVisitor::instantiateDynamic(QOVA::template_t& templ, const std::vector<int32_t>& values)
{
    // Whatever happens, leave the compiler in its normal (static) mode and scope.
    struct Restore
    {
        CompilerVisitor& visitor;
        std::shared_ptr<Symbol> scope;
        ~Restore()
        {
            visitor.dynamicMode = false;
            visitor.currentDynamicProcess = nullptr;
            if (scope)
                visitor.enterScope(*scope);
        }
    } restore{*this, currentScope};

    // The guard above has to exist before this line, since it captures the scope that enterScope
    // is about to replace.
    dynamicMode = true;
    std::shared_ptr<Symbol> instance = rootScope->addProcess(templ);
    enterScope(*instance);
    std::vector<int32_t> bound = values;
    std::shared_ptr<Process> process = compileProcess(templ.uid.getName(), *instance, bound, true);
    if (!process)
        throw Bug("Dynamic template compiled into a set of processes");
    // spawn compares the recorded arguments and compileDynamicEvaluations enters the recorded
    // scope, so the entry must exist before either sees the process. The key is the object's
    // address.
    dynamicInstances[process.get()] = DynamicInstance{instance, values};
    process->analyse(*system, true);
    return process;
}

// Compiles the member expressions this instance still lacks: with two compiled and five recorded,
// it adds k = 2, 3 and 4. It returns at once when nothing is recorded or nothing is lacking.
void CompilerVisitor::compileDynamicEvaluations(Process& process, int32_t templateNumber)
{
    auto members = dynamicMembers.find(templateNumber);
    if (members == dynamicMembers.end() || process.memberExpressions.size() >= members->second.size())
        return;
    auto instance = dynamicInstances.find(&process);
    if (instance == dynamicInstances.end())
        throw Bug("Dynamic process without its scope");
    std::shared_ptr<Symbol> outer = currentScope;
    const bool wasDynamic = dynamicMode;
    dynamicMode = true;
    // Members are compiled in the instance's own scope, so the same expression refers to different
    // cells in different instances.
    enterScope(*instance->second.scope);
    try {
        program->label();
        // Appending in list order keeps each expression at the position k that the emitted code
        // pushes for DynamicEval.
        for (size_t k = process.memberExpressions.size(); k < members->second.size(); ++k)
            process.memberExpressions.push_back(compileProgramExpression(members->second[k]));
    } catch (...) {
        // Expressions finished before the failure stay in the process, so a later call resumes at
        // the one that failed.
        dynamicMode = wasDynamic;
        enterScope(*outer);
        throw;
    }
    dynamicMode = wasDynamic;
    enterScope(*outer);
}
