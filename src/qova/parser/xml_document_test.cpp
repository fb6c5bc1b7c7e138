// Whole XML models read through the document builder into documents: the
// templates, processes, charts and queries they hold, and the errors of the
// model at their element, line and column.
#include "qova/parser/xml_reader.h"

#include "qova/builders/document_builder.h"
#include "qova/document/document.h"
#include "qova/parser/parse_test_util.h"
#include "qova/parser/position_tracker.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace QOVA;

// Reads a whole model file from the xml directory of the test models. A file that cannot be opened
// raises nothing here: the result is then an empty string, and it is left to the expectations of
// the calling test to notice.
std::string fixture(const std::string& name)
{
    // The test programs run with VELTRA_TEST_DATA naming tests/; __FILE__ serves a manual run.
    const char* data = std::getenv("VELTRA_TEST_DATA");
    // The parentheses are needed because / binds tighter than ?: and without them "xml" and the
    // name would be appended to the __FILE__ branch only.
    const auto file = (data != nullptr ? std::filesystem::path(data) / "models"
                                       : std::filesystem::path(__FILE__).parent_path() / "../../../tests/models") /
                      "xml" / name;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One load of one XML text, done in the constructor, with the document it filled. Tests then look
// only at the document, so the builder need not outlive the load.
struct XmlLoaded
{
    std::unique_ptr<Document> document = std::make_unique<Document>();
    // What parseXMLBuffer returned. It is 0 for a document that was handed to the reader, even
    // when the model is full of errors, and -1 when no reading took place, so a test of a good
    // model has to check errors() as well.
    int result{0};
    // With newSyntax set, the reader parses the built-in declarations ahead of the document's own,
    // at the path of the root element.
    explicit XmlLoaded(const std::string& xml, bool newSyntax = true)
    {
        DocumentBuilder builder(*document);
        result = parseXMLBuffer(xml.c_str(), &builder, newSyntax);
    }
    std::string errors() const { return QOVA::testing::recordLines(document->errors); }
    std::string warnings() const { return QOVA::testing::recordLines(document->warnings); }
    // Throws on a missing template instead of handing out a null reference, so the test fails with
    // the name that was looked for.
    template_t& templ(const std::string& name)
    {
        template_t* found = document->findTemplate(name);
        if (found == nullptr) throw std::runtime_error("no template " + name);
        return *found;
    }
};

// Prints an expression for comparison; an empty one gives the empty string, without toString being
// called on it.
std::string text(const expression_t& expression)
{
    return expression.empty() ? std::string() : expression.toString();
}

// Covers a timed-automata model from end to end. Sizes are checked with ASSERT before elements are
// indexed, since an EXPECT would let the test run on and read past the end of a short list.
TEST(XmlDocument, WorkersModelLoadsWithItsTemplatesLabelsAndProcesses)
{
    XmlLoaded loaded(fixture("workers.xml"));
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.errors(), "");

    template_t& worker = loaded.templ("Worker");
    ASSERT_EQ(worker.locations.size(), 3u);
    EXPECT_EQ(worker.locations[0].uid.getName(), "idle");
    EXPECT_EQ(text(worker.locations[0].exponentialRate), "2");
    EXPECT_TRUE(worker.locations[0].invariant.empty());
    EXPECT_EQ(text(worker.locations[1].invariant), "x <= 5");
    EXPECT_EQ(worker.branchpoints.size(), 1u);
    EXPECT_EQ(worker.init.getName(), "idle");
    ASSERT_EQ(worker.edges.size(), 5u);
    EXPECT_EQ(text(worker.edges[0].guard), "served < 3 && i == 0");
    EXPECT_EQ(text(worker.edges[0].sync), "grab?");
    EXPECT_EQ(text(worker.edges[0].assign), "x = 0, rounds++");
    // The reader passes true when the controllable attribute is absent or reads exactly "true",
    // and false for any other text; the two edges cover both outcomes.
    EXPECT_TRUE(worker.edges[0].control);
    EXPECT_FALSE(worker.edges[1].control);
    // Compared by address: the edge has to point at the entry in the template's own list, not at
    // an equal copy. The reader gets there through the id, which it registers under the name "_"
    // followed by the id.
    EXPECT_EQ(worker.edges[1].dstb, &worker.branchpoints[0]);
    EXPECT_EQ(text(worker.edges[2].prob), "3");
    EXPECT_EQ(worker.edges[4].src, &worker.locations[2]);

    template_t& lock = loaded.templ("Lock");
    EXPECT_EQ(lock.locations.size(), 2u);
    EXPECT_EQ(lock.edges.size(), 2u);

    // The two lists differ: Lock is a process although it is no entry of instances, while W1 and
    // W2 stand in both. The strings also fix the order of the entries.
    std::string instances;
    for (const auto& instance : loaded.document->instances) instances += instance.uid.getName() + " ";
    EXPECT_EQ(instances, "W1 W2 ");
    std::string processes;
    for (const auto& process : loaded.document->processes) processes += process.uid.getName() + " ";
    EXPECT_EQ(processes, "W1 W2 Lock ");

    ASSERT_EQ(loaded.document->getQueries().size(), 1u);
    EXPECT_EQ(loaded.document->getQueries()[0].formula, "A[] not deadlock");
    // The location is the path of the formula element, not of the query around it. Only query
    // carries an index, because formula is a segment without one.
    EXPECT_EQ(loaded.document->getQueries()[0].location, "/nta/queries/query[1]/formula");
    ASSERT_EQ(loaded.document->getOptions().size(), 1u);
    EXPECT_EQ(loaded.document->getOptions()[0].name, "--search-order");
}

// Covers a chart, which shares the template type with automata and is told apart by isTA: the
// reader opens it with false where it opens a template with true.
TEST(XmlDocument, ChartDocumentLoads)
{
    XmlLoaded loaded(fixture("chart.xml"));
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.errors(), "");
    template_t& chart = loaded.templ("Exchange");
    EXPECT_FALSE(chart.isTA);
    EXPECT_EQ(chart.type, "Universal");
    EXPECT_EQ(chart.mode, "invariant");
    EXPECT_TRUE(chart.hasPrechart);
    ASSERT_EQ(chart.instances.size(), 2u);
    ASSERT_EQ(chart.messages.size(), 2u);
    EXPECT_EQ(chart.messages[0].location, 20);
    // The reader counts an element as part of the prechart when its y is less than the prechart's
    // own. The message at 20 is therefore above that coordinate, and the second message is level
    // with it or below.
    EXPECT_TRUE(chart.messages[0].isInPrechart);
    EXPECT_FALSE(chart.messages[1].isInPrechart);
    EXPECT_EQ(chart.messages[0].src, &chart.instances[0]);
    EXPECT_EQ(chart.messages[0].dst, &chart.instances[1]);
    EXPECT_FALSE(chart.messages[1].label.empty());
    ASSERT_EQ(chart.conditions.size(), 1u);
    // Hot only when the temperature element reads exactly "hot"; any other name gives false.
    EXPECT_TRUE(chart.conditions[0].isHot);
    EXPECT_EQ(chart.conditions[0].anchors.size(), 2u);
    EXPECT_EQ(text(chart.conditions[0].label), "v == 0");
    ASSERT_EQ(chart.updates.size(), 1u);
    EXPECT_EQ(chart.updates[0].anchor, &chart.instances[1]);
    EXPECT_EQ(text(chart.updates[0].label), "v = 1");
}

// Covers model options, which stand directly under queries, apart from the options of a single
// query, and the expectation with its resources. Warnings must be empty too, since a known element
// in a wrong place is skipped with no more than a warning.
TEST(XmlDocument, QueriesBlockLoadsWithOptionsExpectationsAndResources)
{
    XmlLoaded loaded(fixture("queries.xml"));
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.errors(), "");
    EXPECT_EQ(loaded.warnings(), "");
    const auto& options = loaded.document->getOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].name, "--diagnostic");
    EXPECT_EQ(options[0].value, "1");
    EXPECT_EQ(options[1].name, "--seed");
    EXPECT_EQ(options[2].name, "--state-representation");

    const auto& queries = loaded.document->getQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].formula, "E<> n == 1");
    EXPECT_EQ(queries[0].comment, "Reachable.");
    ASSERT_EQ(queries[0].options.size(), 1u);
    EXPECT_EQ(queries[0].options[0].value, "2");
    EXPECT_EQ(queries[0].expectation.status, 1);      // failure
    EXPECT_EQ(queries[0].expectation.value_type, 0);  // symbolic
    EXPECT_EQ(queries[1].formula, "Pr[<=10](<> n == 1)");
    EXPECT_EQ(queries[1].comment, "Comment first.");
    // The index counts query elements only, so the options standing beside them under queries do
    // not shift it.
    EXPECT_EQ(queries[1].location, "/nta/queries/query[2]/formula");
    EXPECT_EQ(queries[1].expectation.status, 0);      // success
    EXPECT_EQ(queries[1].expectation.value_type, 1);  // probability
    EXPECT_EQ(queries[1].expectation.value, "0.5");
    ASSERT_EQ(queries[1].expectation.resources.size(), 2u);
    EXPECT_EQ(queries[1].expectation.resources[0].name, "time");
    // An attribute that is absent reaches the builder as a null pointer, not as an empty text. The
    // unit keeps that difference: "ms" for the first resource, no value at all for the second.
    EXPECT_EQ(queries[1].expectation.resources[0].unit, std::optional<std::string>("ms"));
    EXPECT_EQ(queries[1].expectation.resources[1].value, "2");
    EXPECT_FALSE(queries[1].expectation.resources[1].unit.has_value());
}

// Errors of the model through the document: message, path, line and column
// (from 0) of the record's start.
struct DocumentError
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::string xml;
    // Chooses the list that is searched: the document's warnings when true, its errors when false.
    bool warning;
    std::string message;
    // Empty for faults of the XML text itself, which are placed by line and column alone.
    std::string path;
    // Counted from 1, unlike the column.
    uint32_t line;
    uint32_t column;
};

class XmlDocumentErrors : public ::testing::TestWithParam<DocumentError>
{};

// Checks the place of the first record with the expected message. Other records are allowed beside
// it, because one fault in a model can lead to further reports.
TEST_P(XmlDocumentErrors, AtTheirPlace)
{
    const DocumentError& expected = GetParam();
    XmlLoaded loaded(expected.xml);
    // Holds for the truncated document and the wrong root as well: they are reported as errors of
    // the document, not through the result.
    EXPECT_EQ(loaded.result, 0);
    const auto& records = expected.warning ? loaded.document->warnings : loaded.document->errors;
    for (const auto& record : records) {
        if (record.message != expected.message) continue;
        EXPECT_EQ(record.start.path, expected.path);
        EXPECT_EQ(record.start.line, expected.line);
        // Both values are positions in the one running count over all texts; start.position is
        // where the record's line begins, so the difference is the column.
        EXPECT_EQ(record.position.start - record.start.position, expected.column);
        return;
    }
    // Reached only when no record had the message; the records that were found are printed to show
    // what came instead.
    ADD_FAILURE() << "no " << expected.message << " among:\n" << loaded.errors() << loaded.warnings();
}

// Wraps a template body into a complete model with a global g and one template P. Everything is on
// one XML line, and the template is always /nta/template[1].
std::string model(const std::string& templateBody, const std::string& system = "system P;")
{
    return "<nta><declaration>int g;</declaration><template><name>P</name>" + templateBody + "</template><system>" +
           system + "</system></nta>";
}

// The smallest body that loads without a missing initial location. Bodies that add transitions
// start with it, so their source can refer to id a.
const std::string L0 = "<location id=\"a\"><name>A</name></location><init ref=\"a\"/>";

INSTANTIATE_TEST_SUITE_P(
    Table, XmlDocumentErrors,
    ::testing::Values(
        DocumentError{"UnknownIdentifierInGuard",
                      model(L0 + "<transition><source ref=\"a\"/><target ref=\"a\"/>"
                                 "<label kind=\"guard\">g &gt; 0 &amp;&amp;\n   h &gt; 1</label></transition>"),
                      false, "$Unknown_identifier: h", "/nta/template[1]/transition[1]/label[1]", 2, 3},
        DocumentError{"UnknownProcessInSystemLine", model(L0, "system P, Q;"), false, "$No_such_process: Q",
                      "/nta/system", 1, 10},
        DocumentError{"MissingInitialLocation", model("<location id=\"a\"/>"), false, "$Missing_initial_location",
                      "/nta/template[1]", 1, 0},
        DocumentError{"DuplicateLocationName",
                      model("<location id=\"a\"><name>A</name></location><location id=\"b\"><name>A</name></location>"
                            "<init ref=\"a\"/>"),
                      false, "$Duplicate_definition_of A", "/nta/template[1]/location[2]", 1, 0},
        DocumentError{"KeywordAsName", model("<location id=\"a\"><name>const</name></location><init ref=\"a\"/>"),
                      false, "$Keywords_are_not_allowed_here", "/nta/template[1]/location[1]/name", 1, 0},
        DocumentError{"RepeatedId",
                      model("<location id=\"a\"><name>A</name></location><location id=\"a\"><name>B</name></location>"
                            "<init ref=\"a\"/>"),
                      true, "$Non-unique_id_attribute_value: a", "/nta/template[1]/location[2]", 1, 0},
        DocumentError{"CommittedAndUrgent",
                      model("<location id=\"a\"><name>A</name><urgent/><committed/></location><init ref=\"a\"/>"),
                      false, "$States_cannot_be_committed_and_urgent_at_the_same_time",
                      "/nta/template[1]/location[1]", 1, 0},
        DocumentError{"MissingSource",
                      model(L0 + "<transition><target ref=\"a\"/></transition>"), false, "Missing source element",
                      "/nta/template[1]/transition[1]", 1, 0},
        DocumentError{"MissingTarget",
                      model(L0 + "<transition><source ref=\"a\"/></transition>"), false, "Missing target element",
                      "/nta/template[1]/transition[1]", 1, 0},
        DocumentError{"MissingReference",
                      model(L0 + "<transition><source ref=\"a\"/><target ref=\"nowhere\"/></transition>"), false,
                      "Missing reference", "/nta/template[1]/transition[1]/target", 1, 0},
        DocumentError{"BadCoordinate",
                      "<nta><lsc><name>C</name><instance id=\"i\"><name>P</name></instance>"
                      "<prechart><lsclocation>  x1</lsclocation></prechart></lsc><system>system P;</system></nta>",
                      false, "Invalid LSC location", "/nta/lscTemplate[1]/prechart/lsclocation", 1, 0},
        DocumentError{"WrongRoot", "<?xml version=\"1.0\"?>\n<model/>", false, "$Missing_nta_or_project_tag", "", 2,
                      0},
        DocumentError{"Truncated", "<nta>\n<declaration>int g;</declaration>\n<temp", false,
                      "Malformed XML: Couldn't find end of Start Tag temp", "", 3, 5}),
    [](const ::testing::TestParamInfo<DocumentError>& info) { return std::string(info.param.name); });

// The builder takes both expressions from a stack, the invariant pushed first. The reader
// therefore collects the labels and parses them by kind; parsed in document order, as written
// here, the 3 and x <= 7 would change places.
TEST(XmlDocument, RateBeforeInvariantKeepsEachInItsPlace)
{
    XmlLoaded loaded(model("<declaration>clock x;</declaration><location id=\"a\"><name>A</name>"
                        "<label kind=\"exponentialrate\">3</label><label kind=\"invariant\">x &lt;= 7</label>"
                        "</location><init ref=\"a\"/>"));
    EXPECT_EQ(loaded.errors(), "");
    template_t& templ = loaded.templ("P");
    ASSERT_EQ(templ.locations.size(), 1u);
    EXPECT_EQ(text(templ.locations[0].invariant), "x <= 7");
    EXPECT_EQ(text(templ.locations[0].exponentialRate), "3");
}

// The second transition has no target, so no edge is made for it and its labels are never parsed.
// If they were, they would land on the edge before it, whose guard has to stay g > 1.
TEST(XmlDocument, LabelsOfAFailedEdgeDoNotReachTheEdgeBeforeIt)
{
    XmlLoaded loaded(model(L0 + "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">g &gt; 1</label>"
                             "</transition><transition><source ref=\"a\"/>"
                             "<label kind=\"guard\">g &lt; 0</label><label kind=\"assignment\">g = 5</label>"
                             "</transition>"));
    template_t& templ = loaded.templ("P");
    ASSERT_EQ(templ.edges.size(), 1u);
    EXPECT_EQ(text(templ.edges[0].guard), "g > 1");
    // An edge without an assignment label may hold either no expression or the constant 1; what
    // matters is that g = 5 is not there.
    EXPECT_TRUE(templ.edges[0].assign.empty() || text(templ.edges[0].assign) == "1");
    EXPECT_EQ(loaded.errors(), "Missing target element in /nta/template[1]/transition[2] at line 1 column 0 to line 1 column 1\n");
}

TEST(XmlDocument, PositionCounterNearItsEndRestartsWithTheNextDocument)
{
    // Near the largest value every range would collapse onto it and no error
    // could be placed; the next document starts the count afresh.
    PositionTracker::instance().position = INT32_MAX - 100;
    XmlLoaded loaded(model(L0, "system P, Q;"));
    ASSERT_EQ(loaded.document->errors.size(), 1u);
    const auto& error = loaded.document->errors[0];
    EXPECT_EQ(error.message, "$No_such_process: Q");
    EXPECT_EQ(error.start.path, "/nta/system");
    EXPECT_EQ(error.position.start - error.start.position, 10u);
    // A loose bound: it shows that the count restarted without fixing how many positions one load
    // takes.
    EXPECT_LT(PositionTracker::instance().position, 1'000'000);
}

// Loads share process-wide state such as the position tracker. The printed errors, with their
// lines and columns, must not depend on how many documents were read before.
TEST(XmlDocument, RepeatedLoadsIntoFreshDocumentsGiveTheSameErrors)
{
    const std::string xml = model(L0, "system P, Q;");
    std::string first;
    for (int i = 0; i < 20; ++i) {
        XmlLoaded loaded(xml);
        if (i == 0) first = loaded.errors();
        EXPECT_EQ(loaded.errors(), first);
    }
    // Without this the loop would also pass if no load reported anything.
    EXPECT_NE(first, "");
}

}  // namespace
