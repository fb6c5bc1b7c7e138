#pragma once
// Test helper of the query checks: a document builder that keeps every parsed query, as a
// query builder does, instead of adding it to the document.

#include "qova/builders/document_builder.h"
#include "qova/document/expression.h"

#include <vector>

namespace checking_testing {

/** Collects the parsed queries in the order they are read. */
class QueryCollector : public QOVA::DocumentBuilder
{
public:
    using DocumentBuilder::DocumentBuilder;
    void property() override
    {
        queries.push_back(getExpressions().back());
        getExpressions().pop_back();
    }
    void subjection(const char*) override {}
    void imitation(const char*) override {}
    void strategyDeclaration(const char*) override {}
    std::vector<QOVA::expression_t> queries;
};

}  // namespace checking_testing
