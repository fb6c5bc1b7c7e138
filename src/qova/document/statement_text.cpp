// Statements written back as model text. Nested statements are indented by
// one more tab; expressions are written with plain assignment as " = ".

#include "qova/document/statement.h"

namespace QOVA {

namespace {

std::string text(const expression_t& e)
{
    return e.toString(false);
}

}  // namespace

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
           body->toString(prefix + "\t") + "}";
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
    return prefix + "for (" + symbol.getName() + " : " + range + ")\n{\n" + body->toString(prefix + "\t") + "}";
}

std::string WhileStatement::toString(const std::string& prefix) const
{
    return prefix + "while(" + text(condition) + ")\n" + prefix + "{\n" + body->toString(prefix + "\t") + prefix +
           "}";
}

std::string DoWhileStatement::toString(const std::string& prefix) const
{
    // The condition follows the closing brace, as the model language writes it.
    return prefix + "do {\n" + body->toString(prefix + "\t") + prefix + "} while (" + text(condition) + ");";
}

std::string IfStatement::toString(const std::string& prefix) const
{
    std::string result = prefix + "if (" + text(condition) + ")\n" + prefix + "{\n" +
                         thenStatement->toString(prefix + "\t") + prefix + "}";
    if (elseStatement)
        result += "else {\n" + elseStatement->toString(prefix + "\t") + prefix + "}";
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
    return blockText(prefix);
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
