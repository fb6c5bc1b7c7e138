#pragma once
// Fixture of the typing tests: a document declared from model text, one
// expression (or query) parsed against its globals and typed by a fresh
// checker, and the findings written as "key@text" where text is the part of
// the parsed expression that the finding points at.

#include "qova/builders/document_builder.h"
#include "qova/builders/expression_builder.h"
#include "qova/checking/type_checker.h"
#include "qova/document/document.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace QOVA::testing {

/** Declarations shared by most typing tests. */
inline const char* standardDeclarations()
{
    return "const int N = 3;\n"
           "const int k = 2;\n"
           "const double cd = 0.5;\n"
           "int i, j;\n"
           "int[0,5] r;\n"
           "bool b;\n"
           "double d;\n"
           "clock x, y;\n"
           "clock xs[3];\n"
           "hybrid clock h;\n"
           "chan c;\n"
           "urgent chan uc;\n"
           "broadcast chan bc;\n"
           "int a[3];\n"
           "double da[3];\n"
           "typedef scalar[3] S;\n"
           "typedef scalar[3] T;\n"
           "S s;\n"
           "T t;\n"
           "int sa[S];\n"
           "struct { int p; bool q; } rec;\n"
           "int f(int v) { return v; }\n"
           "int f2(int v, int w) { return v + w; }\n"
           "void g() { }\n"
           "void setI(int &v) { v = 1; }\n"
           "void readC(const int &v) { }\n";
}

/** An expression builder that leaves an edge update or a query on its stack. */
class UpdateBuilder : public ExpressionBuilder
{
public:
    using ExpressionBuilder::ExpressionBuilder;
    void procUpdate() override {}
    void property() override {}
    void strategyDeclaration(const char*) override {}
};

class TypingTest : public ::testing::Test
{
protected:
    /** Reads the declarations (with a one-process system) into a fresh document. */
    void declare(const std::string& declarations, const std::string& templates = "")
    {
        document = std::make_unique<Document>();
        DocumentBuilder builder(*document);
        const std::string text = declarations + "\n" + templates +
                                 "\nprocess Main() { state s0; init s0; }\nsystem Main;\n";
        ASSERT_EQ(parseXTA(text.c_str(), &builder, true), 0);
        ASSERT_TRUE(document->errors.empty()) << document->errors.front().toString();
        checker = std::make_unique<TypeChecker>(*document, false);
    }

    /** Parses one expression against the globals; no typing. A text that
     * begins with "update: " is read as an edge update (where the comma
     * operator is written), one that begins with "query: " as a query. */
    expression_t parse(std::string text, bool query = false)
    {
        errorsBefore = document->errors.size();
        warningsBefore = document->warnings.size();
        UpdateBuilder builder(*document);
        xta_part_t part = PART_EXPRESSION;
        if (text.rfind("update: ", 0) == 0) {
            text = text.substr(8);
            part = PART_ASSIGN;
        } else if (text.rfind("query: ", 0) == 0) {
            text = text.substr(7);
            query = true;
        }
        if (query)
            parseProperty(text.c_str(), &builder, "");
        else
            parseXTA(text.c_str(), &builder, true, part, "");
        base = document->positions.entries().back().position;
        source = text;
        return builder.getExpressions().empty() ? expression_t() : builder.getExpressions().back();
    }

    /** Parses and types; remembers the outcome. Findings of the parse count
     * among the findings of the expression. */
    expression_t typed(const std::string& text, bool query = false)
    {
        expression_t e = parse(text, query);
        EXPECT_FALSE(e.empty()) << text;
        lastResult = checker->checkExpression(e);
        return e;
    }

    std::string textAt(const position_t& p) const
    {
        if (p.isUnknown())
            return "?";
        if (p.start < base || p.end > base + source.size() || p.end < p.start)
            return "<outside>";
        return source.substr(p.start - base, p.end - p.start);
    }

    std::vector<std::string> findings(const std::vector<error_t>& list, std::size_t from) const
    {
        std::vector<std::string> out;
        for (std::size_t n = from; n < list.size(); ++n)
            out.push_back(list[n].message + "@" + textAt(list[n].position));
        return out;
    }
    std::vector<std::string> errors() const { return findings(document->errors, errorsBefore); }
    std::vector<std::string> warnings() const { return findings(document->warnings, warningsBefore); }

    /** The base kind of an expression's type ("INT", "GUARD", ...), "-" when untyped. */
    static std::string kindOf(const expression_t& e)
    {
        const type_t t = e.getType();
        if (t.unknown())
            return "-";
        return std::string(kindName(t.strip().getKind()));
    }

    symbol_t global(const std::string& name) const
    {
        const int32_t index = document->globals.frame.getIndexOf(name);
        EXPECT_GE(index, 0) << name;
        return index >= 0 ? document->globals.frame[index] : symbol_t();
    }

    std::unique_ptr<Document> document;
    std::unique_ptr<TypeChecker> checker;
    bool lastResult{false};
    uint32_t base{0};
    std::string source;
    std::size_t errorsBefore{0};
    std::size_t warningsBefore{0};
};

}  // namespace QOVA::testing
