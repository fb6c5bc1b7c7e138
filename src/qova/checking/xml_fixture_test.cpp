// End-to-end fixtures: XML models under tests/models/checking loaded through
// loadXMLBuffer, their queries checked one by one, and every error and
// warning compared with the model's .expected file (message, path, line and
// column of the record's start), in the order they were reported.
#include "qova/checking/model_loader.h"
#include "qova/checking/query_collector_test_util.h"
#include "qova/checking/type_checker.h"

#include "qova/builders/document_builder.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace QOVA;

std::filesystem::path fixtureDirectory()
{
    // The test programs run with VELTRA_TEST_DATA naming tests/; __FILE__ serves a manual run.
    if (const char* data = std::getenv("VELTRA_TEST_DATA"))
        return std::filesystem::path(data) / "models" / "checking";
    // The file lies three directories below the source root (src/qova/checking), so three steps up
    // lead to the directory that holds tests/.
    return std::filesystem::path(__FILE__).parent_path() / "../../../tests/models/checking";
}

// A file that cannot be opened yields an empty string, not an exception; callers have to tell a
// missing file from its empty text.
std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string record(const char* kind, const QOVA::error_t& e)
{
    std::string place = "?";
    if (!e.hasUnknownPosition())
        place = std::to_string(e.start.line) + ":" + std::to_string(e.position.start - e.start.position);
    // This layout must match the .expected lines character for character, including the two spaces
    // before "?" when the path is empty.
    return std::string(kind) + " " + e.message + " @ " + e.start.path + " " + place;
}

// Blank lines and lines starting with # are dropped. A missing file gives no records, which makes
// the test expect a model without errors or warnings.
std::vector<std::string> expectedRecords(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

class CheckingFixture : public ::testing::TestWithParam<const char*>
{};

TEST_P(CheckingFixture, ReportsTheExpectedErrorsAndWarnings)
{
    const std::filesystem::path base = fixtureDirectory() / GetParam();
    const std::string xml = readFile(base.string() + ".xml");
    ASSERT_FALSE(xml.empty()) << base;

    Document document;
    // The return value 0 only says that the buffer was loaded; errors found in the model are still
    // collected in the document and compared below.
    ASSERT_EQ(loadXMLBuffer(xml, document, true), 0);
    // Each query gets its own collector and checker, but they share the document, so reports
    // accumulate across queries. The loop refers into the document's query vector, which therefore
    // must not grow during the checks.
    for (const query_t& query : document.getQueries()) {
        checking_testing::QueryCollector collector(document);
        parseProperty(query.formula.c_str(), &collector, query.location);
        TypeChecker checker(document, false);
        for (const expression_t& q : collector.queries)
            checker.checkProperty(q);
    }

    // Errors and warnings sit in separate lists, so their order relative to each other is not
    // known; all errors are put first.
    std::vector<std::string> actual;
    for (const QOVA::error_t& e : document.errors)
        actual.push_back(record("error", e));
    for (const QOVA::error_t& e : document.warnings)
        actual.push_back(record("warning", e));
    // The expected lines are regrouped the same way, errors before warnings, so the file may
    // interleave them. Order within each kind still counts.
    std::vector<std::string> expected;
    for (const std::string& line : expectedRecords(base.string() + ".expected"))
        if (line.rfind("error ", 0) == 0)
            expected.push_back(line);
    for (const std::string& line : expectedRecords(base.string() + ".expected"))
        if (line.rfind("warning ", 0) == 0)
            expected.push_back(line);
    EXPECT_EQ(actual, expected);
}

// Each name is both the file stem of a model and the suffix of the test name, so it may hold only
// characters that GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Models, CheckingFixture,
                         ::testing::Values("declarations", "templates", "edges", "statements", "queries", "charts"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
