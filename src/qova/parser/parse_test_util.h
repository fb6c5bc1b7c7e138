#pragma once
// Helpers shared by the tests and benchmarks that parse model text into a
// document: a statement builder that declares into the document, the parse of
// a declaration text, and the document's records as one text.
#include "qova/parser/parser.h"

#include "qova/builders/statement_builder.h"
#include "qova/document/document.h"

#include <string>
#include <utility>
#include <vector>

namespace QOVA::testing {

/** Declares variables into the current function or the globals, and
 * functions into the globals, as the document builder does for global
 * declarations. */
class DeclaringBuilder : public StatementBuilder
{
public:
    using StatementBuilder::StatementBuilder;

    variable_t* addVariable(type_t type, const std::string& name, expression_t initialiser,
                            position_t position) override
    {
        if (currentFunction != nullptr) {
            return document.addVariableToFunction(*currentFunction, innermostFrame(), std::move(type), name,
                                                  std::move(initialiser), position);
        }
        return document.addVariable(document.globals, std::move(type), name, std::move(initialiser), position);
    }
    bool addFunction(type_t type, const std::string& name, position_t position) override
    {
        return document.globals.addFunction(std::move(type), name, position, currentFunction);
    }
};

/** Parses a declaration text (at the path of the global declarations) into
 * the builder, after the built-in declarations when withBuiltins; answers
 * what the parser answers for the text. */
inline int parseDeclarationText(StatementBuilder& builder, const std::string& text, bool newSyntax,
                                bool withBuiltins)
{
    if (withBuiltins) parseXTA(builtinDeclarations(), &builder, true, PART_DECLARATION, "");
    return parseXTA(text.c_str(), &builder, newSyntax, PART_DECLARATION, "/nta/declaration");
}

/** The records (errors or warnings) as text, one after another, separated by
 * " | ". */
inline std::string joinedRecords(const std::vector<error_t>& records)
{
    std::string out;
    for (const auto& record : records) {
        if (!out.empty()) out += " | ";
        out += record.toString();
    }
    return out;
}

/** The records as text, one a line. */
inline std::string recordLines(const std::vector<error_t>& records)
{
    std::string out;
    for (const auto& record : records) out += record.toString() + "\n";
    return out;
}

}  // namespace QOVA::testing
