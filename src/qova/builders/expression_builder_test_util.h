#pragma once
// Helpers of the expression builder tests: structural texts of expressions
// and types written from the kinds alone (independent of the document's own
// printers), a builder that opens its protected state to the tests, and a
// fixture that drives it as the grammar does.

#include "qova/builders/expression_builder.h"
#include "qova/document/document.h"
#include "qova/document/kind.h"
#include "qova/document/type_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace QOVA::testing {

/** KIND(child, ...) with leaves as values (suffix b for booleans, s for
 * string indices, d for doubles) and identifiers as their names. */
inline std::string tree(const expression_t& e)
{
    if (e.empty())
        return "<>";
    const int32_t kind = e.getKind();
    if (kind == CONSTANT) {
        std::ostringstream out;
        if (e.holdsDouble()) {
            out << e.getDoubleValue() << 'd';
        } else {
            out << e.getIndex();
            if (e.getType().is(BOOL))
                out << 'b';
            else if (e.getType().is(STRING))
                out << 's';
        }
        return out.str();
    }
    if (kind == IDENTIFIER)
        return e.getSymbol().empty() ? "?" : e.getSymbol().getName();
    std::string out(kindName(kind));
    if (kind == DOT)
        out += "#" + std::to_string(e.getIndex());
    out += '(';
    for (std::size_t i = 0; i < e.getSize(); ++i) {
        if (i > 0)
            out += ", ";
        out += tree(e[static_cast<uint32_t>(i)]);
    }
    out += ')';
    return out;
}

/** KIND(child) for prefixes, LABEL'name'(child), RANGE[lo,hi](base), and the
 * kind name alone for leaves. */
inline std::string shape(const type_t& t)
{
    if (t.empty())
        return "<>";
    const int32_t kind = t.getKind();
    if (kind == RANGE)
        return "RANGE[" + tree(t[1].getExpression()) + "," + tree(t[2].getExpression()) + "](" + shape(t[0]) + ")";
    std::string out(kindName(kind));
    if (kind == LABEL || kind == TYPEDEF)
        out += "'" + t.getLabel(0) + "'";
    if (t.size() == 0)
        return out;
    out += '(';
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += shape(t[static_cast<uint32_t>(i)]);
    }
    out += ')';
    return out;
}

/** The expression builder with its protected state opened for the tests. */
class OpenExpressionBuilder : public ExpressionBuilder
{
public:
    using ExpressionBuilder::ExpressionBuilder;
    using ExpressionBuilder::currentTemplate;
    using ExpressionBuilder::scalarSetCount;
};

/** A document with one line entry, a builder over it, and the grammar's way
 * of calling: each call under setPosition, a TypeException handed to
 * handleError. */
class BuilderTest : public ::testing::Test
{
protected:
    BuilderTest() { document.addPosition(0, 0, 1, "/nta/declaration"); }

    /** Runs one builder call at the range as a grammar action does. */
    void act(uint32_t start, uint32_t end, const std::function<void(ParserBuilder&)>& call)
    {
        builder.setPosition(start, end);
        try {
            call(builder);
        } catch (const TypeException& e) {
            builder.handleError(e);
        }
    }
    /** Runs one builder call at the default range 10..20. */
    void act(const std::function<void(ParserBuilder&)>& call) { act(10, 20, call); }

    /** Declares a global variable. */
    variable_t* declare(const std::string& name, type_t type, expression_t init = {})
    {
        return document.addVariable(document.globals, std::move(type), name, std::move(init), position_t(1, 2));
    }
    /** Declares a global symbol of the type (no declared object). */
    symbol_t declareSymbol(const std::string& name, type_t type)
    {
        return document.globals.frame.add(name, std::move(type), position_t(1, 2), nullptr);
    }

    static type_t intType() { return type_t::createPrimitive(INT); }
    static type_t rangeType(int32_t lo, int32_t hi)
    {
        return type_t::createRange(intType(), expression_t::createConstant(lo), expression_t::createConstant(hi));
    }

    const std::vector<expression_t>& stack() const { return builder.getExpressions(); }
    std::string top() const { return stack().empty() ? "<empty>" : tree(stack().back()); }
    std::string topType() const { return builder.getTypes().empty() ? "<empty>" : shape(builder.getTypes().back()); }

    /** The messages of the document's errors, in order. */
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto& e : document.errors)
            out.push_back(e.message);
        return out;
    }

    Document document;
    OpenExpressionBuilder builder{document};
};

}  // namespace QOVA::testing
