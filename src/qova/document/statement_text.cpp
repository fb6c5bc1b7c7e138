// Statements and functions written back as model text. Nested statements are
// indented by one more tab; expressions are written with plain assignment as
// " = ".
//
// A function's locals are written at the top of its text, except where that
// would not read back as the same function: the variable of a loop over a
// range is declared by the loop itself, and the locals of a nested block stay
// in that block (braced), so that a name may be declared again in another
// block and an initialiser still runs after the statements before its block.

#include "qova/document/document.h"
#include "qova/document/statement.h"

#include <map>
#include <typeinfo>

namespace QOVA {

namespace {

std::string text(const expression_t& e)
{
    return e.toString(false);
}

using LocalsBySymbol = std::map<symbol_t, const variable_t*>;

/** The locals of the nested blocks of the function whose text is being
 * written; null when a statement is written on its own. */
thread_local const LocalsBySymbol* nestedLocals = nullptr;

/** Sets the locals of nested blocks for the time of one function's text. */
class NestedLocalsScope
{
public:
    explicit NestedLocalsScope(const LocalsBySymbol* locals): saved(nestedLocals) { nestedLocals = locals; }
    ~NestedLocalsScope() { nestedLocals = saved; }
    NestedLocalsScope(const NestedLocalsScope&) = delete;
    NestedLocalsScope& operator=(const NestedLocalsScope&) = delete;

private:
    const LocalsBySymbol* saved;
};

/** A plain block (not a switch, case or default, which keep the form without
 * declarations). */
const BlockStatement* plainBlock(const Statement* s)
{
    return s != nullptr && typeid(*s) == typeid(BlockStatement) ? static_cast<const BlockStatement*>(s) : nullptr;
}

/** The declarations of the block's own scope, one a line; empty outside a
 * function's text. */
std::string blockDeclarations(const BlockStatement& block, const std::string& prefix)
{
    std::string result;
    if (nestedLocals == nullptr)
        return result;
    for (const symbol_t& s : block.frame) {
        auto found = nestedLocals->find(s);
        if (found != nestedLocals->end())
            result += prefix + found->second->toString() + ";\n";
    }
    return result;
}

/** The statements of a block, each followed by a line feed. */
std::string statementsText(const BlockStatement& block, const std::string& prefix)
{
    std::string result;
    for (const StatementPtr& s : block.statements)
        result += s->toString(prefix) + "\n";
    return result;
}

/** The nested statement of a loop or a branch, whose braces the caller
 * writes: a block writes its own declarations first. */
std::string nested(const Statement& s, const std::string& prefix)
{
    if (const BlockStatement* block = plainBlock(&s))
        return blockDeclarations(*block, prefix) + statementsText(*block, prefix);
    return s.toString(prefix);
}

/** Collects the locals that the function text writes elsewhere than at its
 * top: those of nested plain blocks (written in the block) and the loop
 * variables of iterations (declared by the loop). */
void collectPlacedLocals(const Statement* s, const LocalsBySymbol& locals, LocalsBySymbol& nestedOut,
                         std::set<symbol_t>& loopVariables)
{
    if (s == nullptr)
        return;
    if (const auto* block = dynamic_cast<const BlockStatement*>(s)) {
        if (plainBlock(s) != nullptr) {
            for (const symbol_t& symbol : block->frame) {
                auto found = locals.find(symbol);
                if (found != locals.end())
                    nestedOut.insert(*found);
            }
        }
        for (const StatementPtr& child : block->statements)
            collectPlacedLocals(child.get(), locals, nestedOut, loopVariables);
    } else if (const auto* loop = dynamic_cast<const ForStatement*>(s)) {
        collectPlacedLocals(loop->body.get(), locals, nestedOut, loopVariables);
    } else if (const auto* iteration = dynamic_cast<const IterationStatement*>(s)) {
        loopVariables.insert(iteration->symbol);
        collectPlacedLocals(iteration->body.get(), locals, nestedOut, loopVariables);
    } else if (const auto* loop = dynamic_cast<const WhileStatement*>(s)) {
        collectPlacedLocals(loop->body.get(), locals, nestedOut, loopVariables);
    } else if (const auto* loop = dynamic_cast<const DoWhileStatement*>(s)) {
        collectPlacedLocals(loop->body.get(), locals, nestedOut, loopVariables);
    } else if (const auto* branch = dynamic_cast<const IfStatement*>(s)) {
        collectPlacedLocals(branch->thenStatement.get(), locals, nestedOut, loopVariables);
        collectPlacedLocals(branch->elseStatement.get(), locals, nestedOut, loopVariables);
    }
}

}  // namespace

std::string function_t::toString() const
{
    const type_t type = uid.getType();
    std::string result;
    if (type.size() > 0)
        result = type[0].toDeclarationString() + " ";
    result += uid.getName() + "(";
    bool first = true;
    for (uint32_t i = 1; i < type.size(); ++i) {
        const std::string& label = type.getLabel(i);
        if (label.empty())
            continue;
        if (!first)
            result += ", ";
        first = false;
        // An array parameter is written with its brackets after the name.
        result += type[i].toDeclarationString(label);
    }
    result += ")\n{\n";

    LocalsBySymbol locals;
    for (const variable_t& v : variables)
        locals.emplace(v.uid, &v);
    LocalsBySymbol inBlocks;
    std::set<symbol_t> loopVariables;
    if (body) {
        // The body's own statements: the body itself keeps its locals at the top.
        for (const StatementPtr& s : body->statements)
            collectPlacedLocals(s.get(), locals, inBlocks, loopVariables);
    }
    for (const variable_t& v : variables)
        if (inBlocks.count(v.uid) == 0 && loopVariables.count(v.uid) == 0)
            result += "    " + v.toString() + ";\n";
    if (body) {
        NestedLocalsScope scope(&inBlocks);
        result += statementsText(*body, "\t");
    }
    result += "}";
    return result;
}

std::string EmptyStatement::toString(const std::string&) const
{
    return "";
}

std::string ExprStatement::toString(const std::string& prefix) const
{
    return prefix + text(expression) + ";";
}

std::string AssertStatement::toString(const std::string& prefix) const
{
    return prefix + "assert(" + text(expression) + ");";
}

std::string ReturnStatement::toString(const std::string& prefix) const
{
    return prefix + "return " + text(value) + ";";
}

std::string BreakStatement::toString(const std::string& prefix) const
{
    return prefix + "break;";
}

std::string ContinueStatement::toString(const std::string& prefix) const
{
    return prefix + "continue;";
}

std::string ForStatement::toString(const std::string& prefix) const
{
    return prefix + "for (" + text(init) + "; " + text(condition) + "; " + text(step) + ")\n{\n" +
           nested(*body, prefix + "\t") + "}";
}

std::string IterationStatement::toString(const std::string& prefix) const
{
    // The loop variable is a constant over the declared range type. A range
    // named by a type name is written as that name; a range written with its
    // bounds is written as its declaration text, so that the loop reads back
    // over the same range.
    std::string range;
    type_t type = symbol.getType();
    if (type.size() > 0) {
        type_t declared = type[0];
        if (declared.size() > 0)
            range = declared.getLabel(0);
        if (range.empty())
            range = declared.toDeclarationString();
    } else {
        range = type.toDeclarationString();
    }
    return prefix + "for (" + symbol.getName() + " : " + range + ")\n{\n" + nested(*body, prefix + "\t") + "}";
}

std::string WhileStatement::toString(const std::string& prefix) const
{
    return prefix + "while(" + text(condition) + ")\n" + prefix + "{\n" + nested(*body, prefix + "\t") + prefix + "}";
}

std::string DoWhileStatement::toString(const std::string& prefix) const
{
    // The condition follows the closing brace, as the model language writes it.
    return prefix + "do {\n" + nested(*body, prefix + "\t") + prefix + "} while (" + text(condition) + ");";
}

std::string IfStatement::toString(const std::string& prefix) const
{
    std::string result = prefix + "if (" + text(condition) + ")\n" + prefix + "{\n" +
                         nested(*thenStatement, prefix + "\t") + prefix + "}";
    if (elseStatement)
        result += "else {\n" + nested(*elseStatement, prefix + "\t") + prefix + "}";
    return result;
}

std::string BlockStatement::blockText(const std::string& prefix) const
{
    std::string result;
    for (const StatementPtr& s : statements) {
        result += s->toString(prefix);
        result += "\n";
    }
    return result;
}

std::string BlockStatement::toString(const std::string& prefix) const
{
    // Within a function's text a nested block that declares locals keeps them
    // in braces of its own; otherwise the block writes its statements only.
    const std::string declarations = blockDeclarations(*this, prefix + "\t");
    if (declarations.empty())
        return blockText(prefix);
    return prefix + "{\n" + declarations + blockText(prefix + "\t") + prefix + "}";
}

std::string SwitchStatement::toString(const std::string& prefix) const
{
    return prefix + "switch(" + text(condition) + ")\n" + prefix + "{\n" + blockText(prefix + "\t") + prefix + "}";
}

std::string CaseStatement::toString(const std::string& prefix) const
{
    return prefix + "case " + text(condition) + ":\n" + blockText(prefix + "\t");
}

std::string DefaultStatement::toString(const std::string& prefix) const
{
    return prefix + "default:\n" + blockText(prefix + "\t");
}

}  // namespace QOVA
