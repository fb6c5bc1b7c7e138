// The document's stored queries with their expected results, and model
// options. The texts are stored as read; nothing here parses a formula.

#include "qova/builders/document_builder.h"

#include "qova/document/type_exception.h"

#include <cstring>
#include <utility>

namespace QOVA {

namespace {

// Turns the words of an expectation into number codes and gathers each query in a pending slot
// until it is complete. queryBegin opens the slot, the calls after it fill in the fields, and
// queryEnd moves the result into the document. An expectation has a slot of its own between
// expectationBegin and expectationEnd, and joins the query only at that end, so it must be closed
// before the query is. Model options bypass both slots and go straight to the document.
int32_t valueTypeCode(const char* type)
{
    if (type == nullptr)
        return 3;
    if (std::strcmp(type, "symbolic") == 0)
        return 0;
    if (std::strcmp(type, "probability") == 0)
        return 1;
    if (std::strcmp(type, "value") == 0)
        return 2;
    return 3;
}

// The match is exact, so SUCCESS or a trailing space gives 4, the same code as a missing outcome.
// Null is tested first because strcmp must not receive it.
int32_t outcomeCode(const char* outcome)
{
    if (outcome == nullptr)
        return 4;
    if (std::strcmp(outcome, "success") == 0)
        return 0;
    if (std::strcmp(outcome, "failure") == 0)
        return 1;
    if (std::strcmp(outcome, "maybe_true") == 0)
        return 2;
    if (std::strcmp(outcome, "maybe_false") == 0)
        return 3;
    return 4;
}

}  // namespace

// Nothing is flushed here: a query that is still open does not reach the document.
void DocumentBuilder::done() {}

void DocumentBuilder::modelOption(const char* key, const char* value)
{
    if (key == nullptr) {
        report(document_builder_text::OPTION_WITHOUT_KEY);
        return;
    }
    // A missing value is stored as an empty text and cannot be told from an empty one later.
    document.getOptions().push_back(option_t{key, value != nullptr ? value : ""});
}

void DocumentBuilder::queryBegin()
{
    // A query left open by a missing queryEnd is discarded here. Its expectation goes too, so that
    // it cannot attach itself to the new query.
    pendingQuery = std::make_unique<query_t>();
    pendingExpectation.reset();
}

// The operations of an open query do nothing when no query is open (a
// reader that lost its place); they never touch a query already recorded.

void DocumentBuilder::queryFormula(const char* formula, const char* location)
{
    if (!pendingQuery)
        return;
    // Null leaves the field as it is, so formula and location may arrive in separate calls.
    if (formula != nullptr)
        pendingQuery->formula = formula;
    if (location != nullptr)
        pendingQuery->location = location;
}

void DocumentBuilder::queryComment(const char* text)
{
    if (pendingQuery && text != nullptr)
        pendingQuery->comment = text;
}

void DocumentBuilder::queryOption(const char* key, const char* value)
{
    // The key is checked before the slot, so a missing key is reported even when no query is open.
    if (key == nullptr) {
        report(document_builder_text::OPTION_WITHOUT_KEY);
        return;
    }
    if (pendingQuery)
        pendingQuery->options.push_back(option_t{key, value != nullptr ? value : ""});
}

void DocumentBuilder::expectationBegin()
{
    pendingExpectation = std::make_unique<expectation_t>();
}

void DocumentBuilder::expectationValue(const char* outcome, const char* type, const char* value)
{
    if (!pendingExpectation)
        return;
    // Both codes are set on each call, with null or unknown words falling back to 3 and 4; the
    // value text changes only if one is given.
    pendingExpectation->value_type = valueTypeCode(type);
    pendingExpectation->status = outcomeCode(outcome);
    if (value != nullptr)
        pendingExpectation->value = value;
}

void DocumentBuilder::expectResource(const char* name, const char* value, const char* unit)
{
    // The name is checked first, so a resource lacking both name and value gives one error.
    if (name == nullptr) {
        report(document_builder_text::RESOURCE_WITHOUT_NAME);
        return;
    }
    if (value == nullptr) {
        report(document_builder_text::RESOURCE_WITHOUT_VALUE);
        return;
    }
    if (!pendingExpectation)
        return;
    // Unlike an option's value, a missing unit stays distinct from an empty one.
    resource_t resource{name, value, std::nullopt};
    if (unit != nullptr)
        resource.unit = std::string(unit);
    pendingExpectation->resources.push_back(std::move(resource));
}

void DocumentBuilder::expectationEnd()
{
    // A second expectation for the same query replaces the first; one without an open query is
    // dropped.
    if (pendingExpectation && pendingQuery)
        pendingQuery->expectation = std::move(*pendingExpectation);
    pendingExpectation.reset();
}

void DocumentBuilder::queryResultsBegin() {}

void DocumentBuilder::queryResultsEnd() {}

void DocumentBuilder::queryEnd()
{
    if (!pendingQuery)
        return;
    // An expectation that was never ended is discarded, and the query is recorded without it.
    pendingExpectation.reset();
    document.addQuery(std::move(*pendingQuery));
    // The slot is emptied after the move, so stray calls that follow find no open query.
    pendingQuery.reset();
}

}  // namespace QOVA
