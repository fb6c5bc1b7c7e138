#pragma once
// Fixture of the document builder tests: a document with one line entry, a
// document builder over it, and calls made as the grammar makes them (each
// under setPosition, a TypeException handed to handleError).

#include "qova/builders/document_builder.h"
#include "qova/document/document.h"
#include "qova/document/type_exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QOVA::testing {

/** Opens the protected state of the document builder to the tests. */
class TestDocumentBuilder : public DocumentBuilder
{
public:
    using DocumentBuilder::DocumentBuilder;
};

class DocumentBuilderTest : public ::testing::Test
{
protected:
    DocumentBuilderTest() { document.addPosition(0, 0, 1, "/nta"); }

    using Call = std::function<void(DocumentBuilder&)>;

    /** Runs builder calls at the range, as a grammar action does. */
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

    /** "message@start-end" of every error (or warning), in order. */
    static std::vector<std::string> texts(const std::vector<error_t>& list)
    {
        std::vector<std::string> out;
        for (const error_t& e : list)
            out.push_back(e.message + "@" + std::to_string(e.position.start) + "-" +
                          std::to_string(e.position.end));
        return out;
    }
    std::vector<std::string> errors() const { return texts(document.errors); }
    std::vector<std::string> warnings() const { return texts(document.warnings); }

    /** Declares a global variable directly in the document. */
    void global(const std::string& name, type_t type)
    {
        document.addVariable(document.globals, std::move(type), name, expression_t(), position_t(1, 2));
    }

    /** Declares one int parameter per name into the builder's parameter frame. */
    void intParameters(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            act([&](auto& b) {
                b.typeInt(0);
                b.declParameter(name.c_str(), false);
            });
    }

    /** A timed-automaton template with the given locations, left open. */
    void openTemplate(const char* name, const std::vector<std::string>& locations)
    {
        act([&](auto& b) { b.lscProcBegin(name, true, "", ""); });
        for (const std::string& l : locations)
            act([&](auto& b) { b.procState(l.c_str(), false, false); });
    }
    /** The template of that name (the last one made). */
    template_t* templ(const std::string& name)
    {
        template_t* found = nullptr;
        for (template_t& t : document.templates)
            if (t.uid.getName() == name)
                found = &t;
        return found;
    }

    /** No expression or type pending, the given number of scopes open. */
    void expectBalanced(std::size_t scopes = 1) const
    {
        EXPECT_TRUE(builder.getExpressions().empty());
        EXPECT_TRUE(builder.getTypes().empty());
        EXPECT_EQ(builder.scopeDepth(), scopes);
    }

    static std::string text(const expression_t& e) { return e.empty() ? std::string("<empty>") : e.toString(); }

    Document document;
    TestDocumentBuilder builder{document};
};

}  // namespace QOVA::testing
