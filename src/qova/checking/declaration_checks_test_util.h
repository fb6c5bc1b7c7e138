#pragma once
// Fixture of the declaration and element check tests: a model text parsed
// through the document builder, then the type checker's whole pass over the
// document. Findings are written "message@excerpt", the excerpt being the
// model text the finding points at ("?" when it has no position).

#include "qova/builders/document_builder.h"
#include "qova/checking/type_checker.h"
#include "qova/document/document.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace QOVA::testing {

struct CheckedModel
{
    std::string text;
    std::unique_ptr<Document> document = std::make_unique<Document>();
    std::vector<std::string> parseErrors;

    /** The model text a finding's range covers; "?" when it cannot be mapped. */
    std::string excerpt(const error_t& e) const
    {
        if (e.hasUnknownPosition() || e.start.line == 0) return "?";
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (e.start.line > lines.size() || e.start.line != e.end.line) return "?";
        const std::string& line = lines[e.start.line - 1];
        const uint32_t column = e.position.start - e.start.position;
        if (column > line.size() || e.position.end < e.position.start) return "?";
        return line.substr(column, e.position.end - e.position.start);
    }
    std::vector<std::string> list(const std::vector<error_t>& entries) const
    {
        std::vector<std::string> out;
        for (const error_t& e : entries) out.push_back(e.message + "@" + excerpt(e));
        return out;
    }
    std::vector<std::string> errors() const { return list(document->errors); }
    std::vector<std::string> warnings() const { return list(document->warnings); }

    template_t& templ(const std::string& name)
    {
        for (template_t& t : document->templates)
            if (t.uid.getName() == name) return t;
        throw std::logic_error("no template " + name);
    }
    location_t& location(const std::string& templName, const std::string& name)
    {
        for (location_t& l : templ(templName).locations)
            if (l.uid.getName() == name) return l;
        throw std::logic_error("no location " + name);
    }
    variable_t& global(const std::string& name)
    {
        for (variable_t& v : document->globals.variables)
            if (v.uid.getName() == name) return v;
        throw std::logic_error("no variable " + name);
    }
    function_t& function(const std::string& name)
    {
        for (function_t& f : document->globals.functions)
            if (f.uid.getName() == name) return f;
        throw std::logic_error("no function " + name);
    }
};

/** Parses the model text (new syntax) and, when it parsed without error,
 * runs the type checker over it. Parse errors are kept apart so that tests
 * can assert the text itself was fine. */
inline CheckedModel checkModel(const std::string& text, bool refinementWarnings = false)
{
    CheckedModel model;
    model.text = text;
    {
        DocumentBuilder builder(*model.document);
        parseXTA(text.c_str(), &builder, true);
    }
    if (model.document->hasErrors()) {
        model.parseErrors = model.errors();
        return model;
    }
    TypeChecker checker(*model.document, refinementWarnings);
    model.document->accept(checker);
    return model;
}

/** A model whose global declarations are `declarations`, with one template P
 * (locations and edges as given in `body`) and the system line "system P;". */
inline std::string modelText(const std::string& declarations, const std::string& templateDeclarations = "",
                             const std::string& body = "state A; init A;")
{
    return declarations + "\nprocess P() {\n" + templateDeclarations + "\n" + body + "\n}\nsystem P;\n";
}

}  // namespace QOVA::testing
