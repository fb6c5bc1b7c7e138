#pragma once
// Helpers of the statement builder tests: a concrete statement builder that
// declares into the document as the document builder does, a fixture that
// calls it as the grammar does (each call under setPosition, a TypeException
// handed to handleError), and a structural text of statement trees written
// from the statement classes alone.

#include "qova/builders/statement_builder.h"
#include "qova/document/document.h"
#include "qova/document/statement.h"
#include "qova/document/type_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace QOVA::testing {

/** Declares variables into the current function (in the innermost scope) or
 * else into the current template or the globals, functions into the current
 * template or the globals. Opens the protected state to the tests. */
class TestStatementBuilder : public StatementBuilder
{
public:
    using StatementBuilder::StatementBuilder;
    using StatementBuilder::currentTemplate;
    using StatementBuilder::structFieldTypes;

    variable_t* addVariable(type_t type, const std::string& name, expression_t initialiser,
                            position_t position) override
    {
        if (currentFunction != nullptr)
            return document.addVariableToFunction(*currentFunction, innermostFrame(), std::move(type), name,
                                                  std::move(initialiser), position);
        return document.addVariable(declarations(), std::move(type), name, std::move(initialiser), position);
    }
    bool addFunction(type_t type, const std::string& name, position_t position) override
    {
        return declarations().addFunction(std::move(type), name, position, currentFunction);
    }

private:
    declarations_t& declarations()
    {
        return currentTemplate != nullptr ? static_cast<declarations_t&>(*currentTemplate) : document.globals;
    }
};

/** Structural text of a statement: {…} blocks, E(expr), A(expr), R(expr),
 * ";" for the empty statement, IF(c, then, else or -), FOR(i; c; s, body),
 * ITER(name, body), WHILE(c, body), DO(body, c). */
inline std::string tree(const Statement* s)
{
    if (s == nullptr)
        return "null";
    auto text = [](const expression_t& e) { return e.empty() ? std::string() : e.toString(); };
    if (auto* b = dynamic_cast<const BlockStatement*>(s)) {
        std::string out = "{";
        for (const StatementPtr& child : b->statements) {
            if (out.size() > 1)
                out += " ";
            out += tree(child.get());
        }
        return out + "}";
    }
    if (auto* e = dynamic_cast<const ExprStatement*>(s))
        return "E(" + text(e->expression) + ")";
    if (auto* a = dynamic_cast<const AssertStatement*>(s))
        return "A(" + text(a->expression) + ")";
    if (auto* r = dynamic_cast<const ReturnStatement*>(s))
        return "R(" + text(r->value) + ")";
    if (dynamic_cast<const EmptyStatement*>(s) != nullptr)
        return ";";
    if (auto* i = dynamic_cast<const IfStatement*>(s))
        return "IF(" + text(i->condition) + ", " + tree(i->thenStatement.get()) + ", " +
               (i->elseStatement ? tree(i->elseStatement.get()) : std::string("-")) + ")";
    if (auto* f = dynamic_cast<const ForStatement*>(s))
        return "FOR(" + text(f->init) + "; " + text(f->condition) + "; " + text(f->step) + ", " +
               tree(f->body.get()) + ")";
    if (auto* it = dynamic_cast<const IterationStatement*>(s))
        return "ITER(" + it->symbol.getName() + ", " + tree(it->body.get()) + ")";
    if (auto* w = dynamic_cast<const WhileStatement*>(s))
        return "WHILE(" + text(w->condition) + ", " + tree(w->body.get()) + ")";
    if (auto* d = dynamic_cast<const DoWhileStatement*>(s))
        return "DO(" + tree(d->body.get()) + ", " + text(d->condition) + ")";
    return "?";
}

/** KIND(children) of a type, LABEL'name'(child), RANGE[lo,hi](base) with
 * the bounds as model text, and the kind name alone for leaves. */
inline std::string typeShape(const type_t& t)
{
    if (t.empty())
        return "<>";
    const int32_t kind = t.getKind();
    if (kind == RANGE) {
        auto [lower, upper] = t.getRange();
        return "RANGE[" + lower.toString() + "," + upper.toString() + "](" + typeShape(t[0]) + ")";
    }
    std::string out(kindName(kind));
    if (kind == LABEL || kind == TYPEDEF)
        out += "'" + t.getLabel(0) + "'";
    if (t.size() == 0)
        return out;
    out += '(';
    for (uint32_t i = 0; i < t.size(); ++i) {
        if (i > 0)
            out += ", ";
        if (!t.getLabel(i).empty() && kind != LABEL && kind != TYPEDEF)
            out += t.getLabel(i) + ":";
        out += typeShape(t[i]);
    }
    return out + ')';
}

/** A document with one line entry and a statement builder over it. */
class StatementBuilderTest : public ::testing::Test
{
protected:
    StatementBuilderTest() { document.addPosition(0, 0, 1, "/nta/declaration"); }

    using Call = std::function<void(TestStatementBuilder&)>;

    /** Runs one builder call at the range, as a grammar action does. */
    void act(uint32_t start, uint32_t end, const Call& call)
    {
        builder.setPosition(start, end);
        try {
            call(builder);
        } catch (const TypeException& e) {
            builder.handleError(e);
        }
    }
    void act(const Call& call) { act(10, 20, call); }

    // ---- pieces of model text as the grammar reports them -----------------
    /** x = value; */
    void assign(const char* name, int32_t value)
    {
        act([&](auto& b) {
            b.exprId(name);
            b.exprNar(value);
            b.exprAssignment(ASSIGN);
            b.exprStatement();
        });
    }
    /** Pushes the identifier. */
    void id(const char* name)
    {
        act([&](auto& b) { b.exprId(name); });
    }
    /** Pushes the integer. */
    void num(int32_t value)
    {
        act([&](auto& b) { b.exprNar(value); });
    }
    /** A global variable declared directly in the document. */
    variable_t* global(const std::string& name, type_t type, expression_t init = {})
    {
        return document.addVariable(document.globals, std::move(type), name, std::move(init), position_t(1, 2));
    }
    static type_t boolType() { return type_t::createPrimitive(BOOL); }
    static type_t intType() { return type_t::createPrimitive(INT); }

    /** The function of that name among the globals (the last one declared). */
    function_t* function(const std::string& name)
    {
        function_t* found = nullptr;
        for (function_t& f : document.globals.functions)
            if (f.uid.getName() == name)
                found = &f;
        return found;
    }
    std::string body(const std::string& name)
    {
        function_t* f = function(name);
        return f == nullptr ? "no function" : tree(f->body.get());
    }

    /** The messages of the document's errors, in order. */
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const error_t& e : document.errors)
            out.push_back(e.message);
        return out;
    }

    /** Nothing pending: no expression, type, open block, extra scope or function. */
    void expectBalanced() const
    {
        EXPECT_TRUE(builder.getExpressions().empty());
        EXPECT_TRUE(builder.getTypes().empty());
        EXPECT_EQ(builder.openBlocks(), 0u);
        EXPECT_EQ(builder.scopeDepth(), 1u);
        EXPECT_EQ(builder.getCurrentFunction(), nullptr);
        EXPECT_TRUE(builder.getParameterFrame().empty());
    }

    Document document;
    TestStatementBuilder builder{document};
};

}  // namespace QOVA::testing
