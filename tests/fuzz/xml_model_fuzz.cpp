// libFuzzer target: an XML model loaded into a fresh document, then each of its
// queries parsed and checked against it. Bad input may end only in document
// errors or the model exceptions; the document and the parse state are released
// before the next input.
//
// The model is read in the new syntax; an input that holds the comment
// "<!--old syntax-->" anywhere is read in the old one.

#include "fuzz_support.h"

#include "qova/builders/document_builder.h"
#include "qova/checking/model_loader.h"
#include "qova/checking/query_collector_test_util.h"
#include "qova/checking/type_checker.h"
#include "qova/document/document.h"
#include "qova/parser/parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using namespace QOVA;

constexpr std::string_view old_syntax_mark = "<!--old syntax-->";

using checking_testing::QueryCollector;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const bool newSyntax = xml.find(old_syntax_mark) == std::string::npos;
    fuzz::expect_model_outcome([&] {
        Document document;
        loadXMLBuffer(xml, document, newSyntax);
        for (const query_t& query : document.getQueries()) {
            QueryCollector collector(document);
            parseProperty(query.formula.c_str(), &collector, query.location);
            if (document.hasErrors())
                continue;
            TypeChecker checker(document, false);
            for (const expression_t& q : collector.queries)
                checker.checkProperty(q);
        }
    });
    return 0;
}
