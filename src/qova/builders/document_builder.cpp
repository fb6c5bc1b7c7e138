// Construction of the document builder, where declarations land, and the
// queries written in model text.

#include "qova/builders/document_builder.h"

#include "base/errors.h"

#include <utility>

namespace QOVA {

DocumentBuilder::DocumentBuilder(Document& document, std::vector<std::filesystem::path> librarySearchPaths):
    StatementBuilder(document, std::move(librarySearchPaths))
{}

DocumentBuilder::~DocumentBuilder() = default;

declarations_t& DocumentBuilder::currentDeclarations()
{
    if (currentTemplate != nullptr)
        return *currentTemplate;
    return document.globals;
}

variable_t* DocumentBuilder::addVariable(type_t type, const std::string& name, expression_t initialiser,
                                         position_t position)
{
    if (currentFunction != nullptr)
        return document.addVariableToFunction(*currentFunction, innermostFrame(), std::move(type), name,
                                              std::move(initialiser), position);
    return document.addVariable(currentDeclarations(), std::move(type), name, std::move(initialiser), position);
}

bool DocumentBuilder::addFunction(type_t type, const std::string& name, position_t position)
{
    return currentDeclarations().addFunction(std::move(type), name, position, currentFunction);
}

template_t& DocumentBuilder::openTemplate(const char* operation)
{
    if (currentTemplate == nullptr)
        throw Bug(std::string(operation) + " called outside a template");
    return *currentTemplate;
}

expression_t DocumentBuilder::takeLabel()
{
    if (expressionStack.empty())
        return {};
    return popExpression();
}

// A model text may end with query blocks. This builder stores only the
// queries of the document's query list, so each query of a model text becomes
// one error at its range, and the parse goes on with the next block. The
// operations that name strategies and charts come before or after the
// query's property call and consume nothing; the query is reported once.

void DocumentBuilder::property()
{
    report(document_builder_text::QUERY_IN_MODEL);
    // The query's operands are all that can be on the stacks at this point
    // of a model text; drop them so that what follows starts clean.
    expressionStack.clear();
    typeStack.clear();
}

void DocumentBuilder::scenario(const char*) {}

void DocumentBuilder::strategyDeclaration(const char*) {}

void DocumentBuilder::subjection(const char*) {}

void DocumentBuilder::imitation(const char*) {}

}  // namespace QOVA
