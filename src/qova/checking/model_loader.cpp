// The model loaders: reader or grammar into a document builder, then the
// type checker and (for XML buffers) the feature checker.
#include "qova/checking/model_loader.h"

#include "qova/builders/document_builder.h"
#include "qova/builders/expression_builder.h"
#include "qova/checking/feature_checker.h"
#include "qova/checking/type_checker.h"
#include "qova/parser/parser.h"
#include "qova/parser/xml_reader.h"

namespace QOVA {

namespace {

// Fills a document from a source and then checks it. Each loader puts a builder on the document,
// lets the reader or grammar drive it, and starts the type checker only if no error was recorded.
// The XML loaders hand back the reader's result, while the model text loaders judge by the
// document's errors. Only the XML buffer path goes on to decide the supported methods.
void typeCheck(Document& document)
{
    TypeChecker checker(document, false);
    document.accept(checker);
}

void decideMethods(Document& document)
{
    FeatureChecker features(document);
    document.setSupportedMethods(features.getSupportedMethods());
}

}  // namespace

int loadXMLBuffer(const char* xml, Document& document, bool newSyntax,
                  const std::vector<std::filesystem::path>& libraryPaths)
{
    // The builder lives until the checks are done, as the document's scopes
    // were made by it.
    DocumentBuilder builder(document, libraryPaths);
    const int result = parseXMLBuffer(xml, &builder, newSyntax);
    // Both conditions matter: the reader must report success and the document must hold no error.
    if (result == 0 && !document.hasErrors()) {
        typeCheck(document);
        // The condition above is not tested again, so the methods are decided even when the type
        // check has just recorded errors.
        decideMethods(document);
    }
    // Type errors do not change this value: a model with an ill-typed guard still gives 0, so
    // callers must also ask the document for errors.
    return result;
}

int loadXMLBuffer(const std::string& xml, Document& document, bool newSyntax,
                  const std::vector<std::filesystem::path>& libraryPaths)
{
    // Only the pointer is handed on, not the length.
    return loadXMLBuffer(xml.c_str(), document, newSyntax, libraryPaths);
}

int loadXMLFile(const char* fileName, Document& document, bool newSyntax,
                const std::vector<std::filesystem::path>& libraryPaths)
{
    DocumentBuilder builder(document, libraryPaths);
    const int result = parseXMLFile(fileName, &builder, newSyntax);
    if (result == 0 && !document.hasErrors())
        typeCheck(document);
    return result;
}

int loadXMLFd(int fd, Document& document, bool newSyntax, const std::vector<std::filesystem::path>& libraryPaths)
{
    DocumentBuilder builder(document, libraryPaths);
    const int result = parseXMLFd(fd, &builder, newSyntax);
    if (result == 0 && !document.hasErrors())
        typeCheck(document);
    return result;
}

bool loadXTA(const char* text, Document& document, bool newSyntax)
{
    DocumentBuilder builder(document);
    // The call's result is not used; the error list decides.
    parseXTA(text, &builder, newSyntax);
    if (!document.hasErrors())
        typeCheck(document);
    // Asked again after the type check, so type errors also give false.
    return !document.hasErrors();
}

bool loadXTA(FILE* stream, Document& document, bool newSyntax)
{
    DocumentBuilder builder(document);
    parseXTA(stream, &builder, newSyntax);
    if (!document.hasErrors())
        typeCheck(document);
    return !document.hasErrors();
}

expression_t parseExpression(const char* text, Document& document, bool newSyntax)
{
    ExpressionBuilder builder(document);
    parseXTA(text, &builder, newSyntax, PART_EXPRESSION, "");
    expression_t expression;
    // Calling back() on an empty list would be undefined, so the expression then stays empty.
    if (!builder.getExpressions().empty())
        expression = builder.getExpressions().back();
    // An error already in the document skips the typing too, and the expression is then returned
    // as parsed.
    if (!document.hasErrors() && !expression.empty()) {
        TypeChecker checker(document, false);
        checker.checkExpression(expression);
    }
    return expression;
}

}  // namespace QOVA
