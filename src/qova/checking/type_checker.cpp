// Construction of the type checker, the small walk hooks and the reporting of
// errors and warnings into the document.

#include "qova/checking/type_checker.h"

namespace QOVA {

TypeChecker::TypeChecker(Document& document, bool refinementWarnings):
    document(&document), refinementWarnings(refinementWarnings)
{
    // The compile-time set must be complete before any check asks it, so a
    // constant declared after its first use still counts as computable.
    document.accept(compileTimeComputableValues);
    checkExpression(document.getBeforeUpdate());
    checkExpression(document.getAfterUpdate());
}

TypeChecker::~TypeChecker() = default;

bool TypeChecker::visitTemplateBefore(template_t& templ)
{
    currentTemplate = &templ;
    return true;
}

void TypeChecker::visitTemplateAfter(template_t&) { currentTemplate = nullptr; }

void TypeChecker::visitInstanceLine(instanceLine_t&) {}

int32_t TypeChecker::visitEmptyStatement(EmptyStatement*) { return 0; }

void TypeChecker::handleError(const type_t& type, const std::string& message)
{
    document->addError(type.getPosition(), message, typecheckingContext);
}

void TypeChecker::handleError(const expression_t& expr, const std::string& message)
{
    document->addError(expr.getPosition(), message, typecheckingContext);
}

void TypeChecker::handleWarning(const expression_t& expr, const std::string& message)
{
    document->addWarning(expr.getPosition(), message, typecheckingContext);
}

}  // namespace QOVA
