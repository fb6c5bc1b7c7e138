/*
 * Maintains the compiler's current scope, caches bytecode for integer constants, and presents the
 * system's static and dynamic variables as one index space, static cells first.
 */
#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/program.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"

// scalarsetInfo is declared before document, so its constructor receives this while document is
// still unset.
CompilerVisitor::CompilerVisitor(QOVA::Document* document): scalarsetInfo(this), document(document) {}

CompilerVisitor::~CompilerVisitor() = default;

void CompilerVisitor::enterScope(Symbol& symbol)
{
    // Shared ownership keeps the scope alive while the analyser holds only a raw pointer to it.
    currentScope = symbol.shared_from_this();
    if (analyser)
        analyser->setScope(currentScope.get());
}

std::shared_ptr<Expression> CompilerVisitor::constantExpression(int32_t value)
{
    if (auto it = constantExpressions.find(value); it != constantExpressions.end())
        return it->second;
    if (!program)
        throw Bug("Constant expression requested before compilation");
    // Taken before emitting, so the expression starts at its own push.
    const int32_t start = program->label();
    program->emit(QOVA::position_t::unknown(), Opcode::push, value);
    program->emit(QOVA::position_t::unknown(), Opcode::halt);
    auto expression = program->makeExpression(start, std::vector<Program::Interval>{}, std::vector<Program::Interval>{});
    // A new entry raises keptCodeCount(), showing that code emitted since a checkpoint is still
    // referenced.
    constantExpressions.emplace(value, expression);
    return expression;
}

int32_t CompilerVisitor::variableCount(bool dynamic) const
{
    if (!system)
        return 0;
    const size_t count = dynamic ? system->variables.size() + system->dynamicVariables.size() : system->variables.size();
    return static_cast<int32_t>(count);
}

Variable* CompilerVisitor::getVariable(int32_t index)
{
    if (!system || index < 0)
        return nullptr;
    const auto i = static_cast<size_t>(index);
    if (i < system->variables.size())
        return system->variables[i].get();
    // With 5 static and 2 dynamic variables, index 6 gives j = 1, the last dynamic one; index 7
    // gives null.
    const size_t j = i - system->variables.size();
    if (j < system->dynamicVariables.size())
        return system->dynamicVariables[j].get();
    return nullptr;
}
