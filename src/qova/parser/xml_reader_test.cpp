// The XML model reader over a recording builder: the structure it reports,
// the texts it hands to the grammar with their paths, and the errors and
// warnings it reports at their elements.
#include "qova/parser/xml_reader.h"

#include "qova/parser/xml_test_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <cstddef>
#include <vector>

#include <unistd.h>

#include <cstdlib>

#include <set>
#include <string>

namespace {

using namespace QOVA;
using QOVA::testing::XmlRecordingBuilder;

// Names of the builder operations that make up a model's structure, the filter behind
// Read::calls(). Operations that come from the grammar, such as exprId, declVar, procGuard or
// instanceName, are absent, so an expected call string stays free of the expressions in the texts.
// An operation left out of this set does not show in calls(); tests that need one ask the builder
// for it with only() or find().
const std::set<std::string> structure = {
    "lscProcBegin",    "procEnd",     "procState",        "procStateCommit", "procStateUrgent",
    "procStateInit",   "procBranchpoint", "procEdgeBegin", "procEdgeEnd",    "procInstanceLine",
    "chartMessage",    "chartCondition", "chartUpdate",  "hasPrechart",     "done",
    "modelOption",     "queryBegin",  "queryFormula",     "queryComment",    "queryOption",
    "expectationBegin", "expectationValue", "expectResource", "expectationEnd", "queryEnd",
};

// One load of a document together with everything the builder recorded of it. The constructor does
// the whole load, so a test builds a Read and then only inspects it; a second document needs a
// second Read.
struct Read
{
    XmlRecordingBuilder builder;
    int result{0};
    // The old syntax is the default, since most documents here are "nta" models. Explicit, so that
    // a string is not turned into a load by accident.
    explicit Read(const std::string& xml, bool newSyntax = false)
    {
        // The buffer is passed as a C string without its length, so a document that holds a zero
        // byte ends there for the reader. The UTF-16 and UTF-32 cases below depend on that.
        result = parseXMLBuffer(xml.c_str(), &builder, newSyntax);
    }
    std::string calls() const { return builder.only(structure); }
    /** Paths of the texts handed to the grammar, in order. */
    std::string textPaths() const
    {
        // The recorded places hold marks of elements as well as texts, so the result also contains
        // paths such as "/nta/template[2]", set before the builder is called for that element. An
        // expected string has to list those marks too.
        std::string out;
        for (const auto& line : builder.lines) {
            if (line.line != 1) continue;
            if (!out.empty()) out += " ";
            out += line.path;
        }
        return out;
    }
};

std::string nta(const std::string& inside)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>" + inside + "</nta>";
}

// The body follows the name, so its elements get paths below "/nta/template[1]". The system
// element is there because a document without one earns "$Missing_system_tag", which would spoil
// the tests that expect no error or one certain error.
std::string oneTemplate(const std::string& body)
{
    return nta("<template><name>P</name>" + body + "</template><system>system P;</system>");
}

TEST(XmlReader, TemplateStructureReachesTheBuilderInDocumentOrder)
{
    // The document mixes the defaults with their exceptions: a location with a name and one
    // without, a branch point, and transitions with and without the controllable and action
    // attributes. The nail has no counterpart among the expected calls.
    Read read(oneTemplate("<declaration>clock x;</declaration>"
                          "<location id=\"id0\"><name>A</name><committed/></location>"
                          "<location id=\"id1\"><urgent/><committed/></location>"
                          "<branchpoint id=\"id2\"/>"
                          "<init ref=\"id0\"/>"
                          "<transition><source ref=\"id0\"/><target ref=\"id2\"/></transition>"
                          "<transition controllable=\"false\" action=\"go\"><source ref=\"id2\"/>"
                          "<target ref=\"id1\"/><nail x=\"1\" y=\"2\"/></transition>"
                          "<transition controllable=\"True\"><source ref=\"id1\"/><target ref=\"id0\"/></transition>"));
    EXPECT_EQ(read.result, 0);
    // An element without a name is called "_" plus its id, hence _id1 and _id2. For id1 the commit
    // comes before the urgent mark although the document writes them the other way round. An edge
    // without attributes gets 1 and SKIP; controllable="false" gives 0, and so does "True",
    // because its capital letter keeps it from counting as true.
    EXPECT_EQ(read.calls(),
              "lscProcBegin(P,1,,); procState(A,0,0); procStateCommit(A); procState(_id1,0,0); "
              "procStateCommit(_id1); procStateUrgent(_id1); procBranchpoint(_id2); procStateInit(A); "
              "procEdgeBegin(A,_id2,1,SKIP); procEdgeEnd(A,_id2); procEdgeBegin(_id2,_id1,0,go); "
              "procEdgeEnd(_id2,_id1); procEdgeBegin(_id1,A,0,SKIP); procEdgeEnd(_id1,A); procEnd(); done()");
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReader, TextsReachTheGrammarWithTheirElementPaths)
{
    // An empty label and a label of a kind that is not read still count for
    // the index of the guard's label.
    Read read(nta("<declaration>int g;</declaration><template/><template><name>Q</name>"
                  "<parameter>int a</parameter><location id=\"a\"><label kind=\"invariant\">g &lt; 2</label>"
                  "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
                  "<label kind=\"guard\"/><label kind=\"comments\">text</label>"
                  "<label kind=\"guard\">g &gt; 1</label></transition></template>"
                  "<instantiation></instantiation><system>system Q;</system>"));
    // The empty template tag leaves no record of its own but still counts, so the next template is
    // template[2]. The instantiation element has no text and its path is recorded all the same.
    // The label of kind "comments" is absent, while the guard behind it is label[3].
    EXPECT_EQ(read.textPaths(),
              "/nta/declaration /nta/template[2]/name /nta/template[2]/parameter /nta/template[2] "
              "/nta/template[2]/location[1]/label[1] /nta/template[2]/location[1] /nta/template[2] "
              "/nta/template[2]/transition[1] /nta/template[2]/transition[1]/label[3] /nta/template[2] "
              "/nta/instantiation /nta/system");
    // The invariant is parsed before procState, whose first flag (here 1) tells the builder that
    // an invariant was parsed for it. The guard follows later, inside its edge, and so gives the
    // second exprId(g).
    EXPECT_EQ(read.builder.only({"exprId", "procGuard", "procState"}), "exprId(g); procState(_a,1,0); exprId(g); procGuard()");
}

// The two syntaxes differ in what is parsed before the document's own texts: the new one first
// parses built-in declarations, recorded at the path of the root element, while the old one starts
// with the first text of the document.
TEST(XmlReader, NewSyntaxParsesTheBuiltInDeclarationsAtTheRootPath)
{
    Read oldSyntax(nta("<system>system P;</system>"));
    Read newSyntax("<project><system>system P;</system></project>", true);
    EXPECT_EQ(oldSyntax.textPaths(), "/nta/system");
    EXPECT_EQ(newSyntax.textPaths(), "/project /project/system");
    // INT8_MIN does not occur in the document, so finding it shows that the built-in declarations
    // went through the grammar. Its second argument is 1, where a plain "int v;" elsewhere in
    // these tests gives 0.
    EXPECT_NE(newSyntax.builder.find("declVar(INT8_MIN,1)"), nullptr);
}

// Errors and warnings of the reader, each at its element: message, path,
// line and column (counted from 0).
struct Expected
{
    // Becomes the last part of the generated test's name, so it must be unique within its table
    // and made of letters and digits, as googletest requires.
    const char* name;
    std::string xml;
    // Chooses the list that is searched: the builder's warnings when true, its errors when false.
    // A report of the right text in the other list does not satisfy the row.
    bool warning;
    std::string message;
    std::string path;
    // Counted from 1, unlike the column. With an empty path, line and column are a place in the
    // XML text; with an element's path they are relative to that element, which is why those rows
    // all say 1 and 0.
    uint32_t line;
    uint32_t column;
};

// Carries only the parameter type. The general table and the chart table below both instantiate
// this suite, so a row of either one runs through the same check.
class XmlReaderReports : public ::testing::TestWithParam<Expected>
{};

// Looks for the first report with the expected text and compares its place. Other reports are
// tolerated, since one fault in a document may well cause several; the tests that need the exact
// list compare errorMessages() instead. The result must be 0 even for broken XML, because such
// problems go to the builder.
TEST_P(XmlReaderReports, AtTheirElement)
{
    const Expected& expected = GetParam();
    Read read(expected.xml);
    EXPECT_EQ(read.result, 0);
    const auto& records = expected.warning ? read.builder.warnings : read.builder.errors;
    // Gathers each report passed on the way, with its path, so that a row whose message never
    // turns up fails with a list of what was reported instead.
    std::string seen;
    for (const auto& record : records) {
        seen += record.text + " @ " + read.builder.placeOf(record.start).path + "\n";
        if (record.text != expected.message) continue;
        const auto place = read.builder.placeOf(record.start);
        EXPECT_EQ(place.path, expected.path);
        EXPECT_EQ(place.line, expected.line);
        EXPECT_EQ(place.column, expected.column);
        // Leaves at the first match, whether or not its place was right. Going on would reach the
        // failure below, which is meant for a message that was not found.
        return;
    }
    ADD_FAILURE() << "no " << expected.message << " among:\n" << seen;
}

// Path of the one template that oneTemplate() builds; indices in paths start at 1.
const std::string T1 = "/nta/template[1]";

// Rows with a path are problems of the model, rows with an empty path mostly places in the XML
// text. Columns there lie just behind what libxml2 had read: the third line of TruncatedDocument
// is "<queries><query>", 9 + 7 characters, hence 16, and in MismatchedEndTag 2 + 8 + 9 + 6
// characters end behind "</sys>" at 25. A blank id counts as none. A repeated id and a known
// element in the wrong place are warnings, so the model is still read.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlReaderReports,
    ::testing::Values(
        Expected{"IdentifierExpected", oneTemplate("<location id=\"a\"><name> 2x</name></location><init ref=\"a\"/>"),
                 false, "Identifier expected", T1 + "/location[1]/name", 1, 0},
        Expected{"InvalidIdentifier", oneTemplate("<location id=\"a\"><name>a b</name></location><init ref=\"a\"/>"),
                 false, "Invalid identifier", T1 + "/location[1]/name", 1, 0},
        Expected{"KeywordAsName", oneTemplate("<location id=\"a\"><name>const</name></location><init ref=\"a\"/>"),
                 false, "$Keywords_are_not_allowed_here", T1 + "/location[1]/name", 1, 0},
        Expected{"KeywordAsTemplateName", nta("<template><name>\n int</name></template><system>s</system>"),
                 false, "$Keywords_are_not_allowed_here", T1 + "/name", 1, 0},
        Expected{"LocationWithoutId", oneTemplate("<location><name>A</name></location>"), false,
                 "Every location must have a unique id attribute value", T1 + "/location[1]", 1, 0},
        Expected{"BranchpointWithBlankId", oneTemplate("<branchpoint id=\" \"/>"), false,
                 "Branchpoint must have a unique \"id\" attribute", T1 + "/branchpoint[1]", 1, 0},
        Expected{"RepeatedId",
                 oneTemplate("<location id=\"a\"/><location id=\"a\"><name>B</name></location><init ref=\"a\"/>"),
                 true, "$Non-unique_id_attribute_value: a", T1 + "/location[2]", 1, 0},
        Expected{"LabelWithoutKind",
                 oneTemplate("<location id=\"a\"><label>x</label></location><init ref=\"a\"/>"), false,
                 "A label must have a \"kind\" attribute", T1 + "/location[1]/label[1]", 1, 0},
        Expected{"MissingInitialLocation", oneTemplate("<location id=\"a\"/>"), false, "$Missing_initial_location",
                 T1, 1, 0},
        Expected{"InitWithoutRef", oneTemplate("<location id=\"a\"/><init/>"), false, "$Missing_initial_location",
                 T1, 1, 0},
        Expected{"InitOfUnknownId", oneTemplate("<location id=\"a\"/><init ref=\"b\"/>"), false,
                 "Missing reference", T1 + "/init", 1, 0},
        Expected{"MissingSource",
                 oneTemplate("<location id=\"a\"/><init ref=\"a\"/><transition><target ref=\"a\"/></transition>"),
                 false, "Missing source element", T1 + "/transition[1]", 1, 0},
        Expected{"MissingTarget",
                 oneTemplate("<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/></transition>"),
                 false, "Missing target element", T1 + "/transition[1]", 1, 0},
        Expected{"SourceOfUnknownId",
                 oneTemplate("<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"zz\"/>"
                             "<target ref=\"a\"/></transition>"),
                 false, "Missing reference", T1 + "/transition[1]/source", 1, 0},
        Expected{"TargetWithoutRef",
                 oneTemplate("<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/>"
                             "<target/></transition>"),
                 false, "Missing reference", T1 + "/transition[1]/target", 1, 0},
        Expected{"SystemWithoutText", nta("<system>  \n </system>"), false, "$syntax_error: $unexpected $end",
                 "/nta/system", 1, 0},
        Expected{"EmptySystemTag", nta("<system/>"), false, "$syntax_error: $unexpected $end", "/nta/system", 1, 0},
        Expected{"MissingSystem", nta("<declaration>int x;</declaration>"), false, "$Missing_system_tag", "/nta", 1,
                 0},
        Expected{"MissingSystemInProject", "<project/>", false, "$Missing_system_tag", "/project", 1, 0},
        Expected{"UnexpectedElement", oneTemplate("<location id=\"a\"><system>x</system></location><init ref=\"a\"/>"),
                 true, "Unexpected element ignored: system", T1 + "/location[1]/system", 1, 0},
        Expected{"WrongRoot", "<?xml version=\"1.0\"?>\n\n<model><nta><system>s</system></nta></model>", false,
                 "$Missing_nta_or_project_tag", "", 3, 0},
        // libxml2 names a document that ends too early by the content it
        // misses at its end.
        Expected{"TruncatedDocument", "<nta>\n<system>system P;</system>\n<queries><query>", false,
                 "Malformed XML: Extra content at the end of the document", "", 3, 16},
        Expected{"MismatchedEndTag", "<nta>\n  <system>system P;</sys></nta>", false,
                 "Malformed XML: Opening and ending tag mismatch: system line 2 and sys", "", 2, 25},
        Expected{"EntityWithoutSemicolon", "<nta><system>system P &amp system Q;</system></nta>", false,
                 "Malformed XML: EntityRef: expecting ';'", "", 1, 26},
        Expected{"EmptyText", "", false, "Malformed XML: Extra content at the end of the document", "", 1, 0},
        Expected{"NotXml", "\x01\x02\x03 binary \x7f\xff", false, "Malformed XML: Document is empty", "", 1, 0},
        Expected{"EmptyRoot", "<nta/>", false, "$Missing_system_tag", "/nta", 1, 0}),
    [](const ::testing::TestParamInfo<Expected>& info) { return std::string(info.param.name); });

// Charts: their structure and their reports.
std::string chart(const std::string& type, const std::string& body)
{
    // Builds a chart with two instances for the body to refer to: i0 stands for "A" and i1 for
    // "B(1, 2)", and those names, not the ids, appear in the expected calls. The tag is lsc, but
    // paths print it as lscTemplate. A system element is added for the same reason as in
    // oneTemplate().
    return nta("<lsc><name>C</name><type>" + type + "</type><mode>invariant</mode>"
               "<instance id=\"i0\"><name>A</name></instance><instance id=\"i1\"><name>B(1, 2)</name></instance>" +
               body + "</lsc><system>system A;</system>");
}

TEST(XmlReaderCharts, StructureWithPrechart)
{
    // The prechart ends at 100, and the two messages lie on both sides of that border, at 99 and
    // at exactly 100. The conditions vary the spelling of coordinate and temperature, and the
    // update has a negative coordinate.
    Read read(chart("Universal",
                    "<prechart><lsclocation>100</lsclocation></prechart>"
                    "<message><source ref=\"i0\"/><target ref=\"i1\"/><lsclocation>99</lsclocation>"
                    "<label kind=\"message\">c</label></message>"
                    "<message><source ref=\"i1\"/><target ref=\"i0\"/><lsclocation>100</lsclocation>"
                    "<label kind=\"message\">d</label></message>"
                    "<condition><anchor instanceid=\"i0\"/><anchor instanceid=\"i1\"/><lsclocation>120px</lsclocation>"
                    "<temperature> hot </temperature><label kind=\"condition\">true</label></condition>"
                    "<condition><anchor instanceid=\"i1\"/><lsclocation>130</lsclocation>"
                    "<temperature>HOT</temperature><label kind=\"condition\">true</label></condition>"
                    "<update><anchor instanceid=\"i1\"/><lsclocation>-5</lsclocation>"
                    "<label kind=\"update\">x = 1</label></update>"));
    // The flag after a coordinate tells whether the element lies in the prechart, that is, whether
    // its coordinate is below 100: 99 and -5 give 1, 100 gives 0. "120px" is read as 120. The last
    // argument of a condition is 1 for " hot ", whose blanks are dropped, and 0 for "HOT", since
    // letter case counts.
    EXPECT_EQ(read.calls(),
              "lscProcBegin(C,0,Universal,invariant); procInstanceLine(); procInstanceLine(); hasPrechart(1); "
              "chartMessage(A,B(1, 2),99,1); chartMessage(B(1, 2),A,100,0); chartCondition(A|B(1, 2)|,120,0,1); "
              "chartCondition(B(1, 2)|,130,0,0); chartUpdate(B(1, 2),-5,1); procEnd(); done()");
    // The builder also keeps a list of chart names, apart from its call log. The test of a failing
    // chart further down relies on that list being filled separately.
    EXPECT_EQ(read.builder.lscTemplateNames, std::vector<std::string>{"C"});
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderCharts, WithoutPrechartEveryElementIsOutsideUnlessBelowMinusOne)
{
    // Without a prechart the border keeps its initial value -1, and the same comparison is made:
    // -2 is below it and gives 1, 0 is not and gives 0. hasPrechart(0) still comes once, before
    // the first message, so the builder knows the answer by the time elements arrive.
    Read read(chart("Existential",
                    "<message><source ref=\"i0\"/><target ref=\"i1\"/><lsclocation>-2</lsclocation>"
                    "<label kind=\"message\">c</label></message>"
                    "<message><source ref=\"i0\"/><target ref=\"i1\"/><lsclocation>0</lsclocation>"
                    "<label kind=\"message\">c</label></message>"));
    EXPECT_EQ(read.builder.only({"hasPrechart", "chartMessage"}),
              "hasPrechart(0); chartMessage(A,B(1, 2),-2,1); chartMessage(A,B(1, 2),0,0)");
}

TEST(XmlReaderCharts, InstanceLineTextsReachTheGrammarUnchanged)
{
    // A location's name must be one identifier, but an instance's name may carry arguments, as in
    // "B(1, 2)". It therefore goes to the grammar as a text with its own path instead of being
    // checked by the reader.
    Read read(chart("Universal", ""));
    EXPECT_NE(read.builder.find("instanceName(A,0)"), nullptr) << read.builder.calls();
    const auto paths = read.textPaths();
    EXPECT_NE(paths.find("/nta/lscTemplate[1]/instance[2]/name"), std::string::npos) << paths;
}

// Chart rows for the suite above, under their own prefix. A coordinate that is no number, or too
// large, is reported at its lsclocation; 2147483648 is one more than an int32_t holds. A
// coordinate that was not given is reported at the element around it, and -1 is treated the same
// way because it is the value that stands for "none". A label written as an empty tag does not
// count as a label.
INSTANTIATE_TEST_SUITE_P(
    Charts, XmlReaderReports,
    ::testing::Values(
        Expected{"ExistentialWithPrechart", chart("existential", "<prechart><lsclocation>5</lsclocation></prechart>"),
                 false, "$Existential_charts_must_not_have_prechart", "/nta/lscTemplate[1]/prechart", 1, 0},
        Expected{"MessageWithoutCoordinate",
                 chart("Universal", "<message><source ref=\"i0\"/><target ref=\"i1\"/>"
                                    "<label kind=\"message\">c</label></message>"),
                 false, "Missing LSC location", "/nta/lscTemplate[1]/message[1]", 1, 0},
        Expected{"CoordinateMinusOne",
                 chart("Universal", "<update><anchor instanceid=\"i0\"/><lsclocation>-1</lsclocation>"
                                    "<label kind=\"update\">x=1</label></update>"),
                 false, "Missing LSC location", "/nta/lscTemplate[1]/update[1]", 1, 0},
        Expected{"CoordinateNotANumber",
                 chart("Universal", "<prechart><lsclocation>-</lsclocation></prechart>"), false,
                 "Invalid LSC location", "/nta/lscTemplate[1]/prechart/lsclocation", 1, 0},
        Expected{"CoordinateTooLarge",
                 chart("Universal", "<prechart><lsclocation>2147483648</lsclocation></prechart>"), false,
                 "Invalid LSC location", "/nta/lscTemplate[1]/prechart/lsclocation", 1, 0},
        Expected{"AnchorOfUnknownInstance",
                 chart("Universal", "<update><anchor instanceid=\"i7\"/><lsclocation>3</lsclocation>"
                                    "<label kind=\"update\">x=1</label></update>"),
                 false, "Missing reference", "/nta/lscTemplate[1]/update[1]/anchor[1]", 1, 0},
        Expected{"ConditionWithoutAnchor",
                 chart("Universal", "<condition><lsclocation>3</lsclocation><temperature>hot</temperature>"
                                    "<label kind=\"condition\">true</label></condition>"),
                 false, "Missing anchor element", "/nta/lscTemplate[1]/condition[1]", 1, 0},
        Expected{"ConditionWithoutTemperature",
                 chart("Universal", "<condition><anchor instanceid=\"i0\"/><lsclocation>3</lsclocation>"
                                    "<label kind=\"condition\">true</label></condition>"),
                 false, "Missing temperature", "/nta/lscTemplate[1]/condition[1]", 1, 0},
        Expected{"MessageWithoutLabel",
                 chart("Universal", "<message><source ref=\"i0\"/><target ref=\"i1\"/><lsclocation>3</lsclocation>"
                                    "<label kind=\"message\"/></message>"),
                 false, "$Message_label_is_required", "/nta/lscTemplate[1]/message[1]", 1, 0},
        Expected{"UpdateWithoutLabel",
                 chart("Universal", "<update><anchor instanceid=\"i0\"/><lsclocation>3</lsclocation></update>"), false,
                 "$Update_label_is_required", "/nta/lscTemplate[1]/update[1]", 1, 0},
        Expected{"InstanceWithoutId", nta("<lsc><name>C</name><instance><name>A</name></instance></lsc><system>s</system>"),
                 false, "Instance tag must have a unique \"id\" attribute", "/nta/lscTemplate[1]/instance[1]", 1, 0},
        Expected{"InstanceWithoutName", nta("<lsc><name>C</name><instance id=\"i\"/></lsc><system>s</system>"), false,
                 "$Instance_name_is_required", "/nta/lscTemplate[1]/instance[1]", 1, 0}),
    [](const ::testing::TestParamInfo<Expected>& info) { return std::string(info.param.name); });

TEST(XmlReaderCharts, ElementsAfterAConditionAreStillRead)
{
    // A condition has more kinds of children than a message, and reading must stop exactly at its
    // end tag. Were it to go one element too far, the message behind it would vanish from the
    // calls.
    Read read(chart("Universal",
                    "<condition><anchor instanceid=\"i0\"/><lsclocation>3</lsclocation><temperature>cold</temperature>"
                    "<label kind=\"condition\">true</label></condition>"
                    "<message><source ref=\"i0\"/><target ref=\"i1\"/><lsclocation>4</lsclocation>"
                    "<label kind=\"message\">c</label></message>"));
    // "cold" gives 0 as the last argument, like any temperature that is not "hot".
    EXPECT_EQ(read.builder.only({"chartCondition", "chartMessage", "procEnd"}),
              "chartCondition(A|,3,0,0); chartMessage(A,B(1, 2),4,0); procEnd()");
}

TEST(XmlReaderCharts, ChartNameIsEnteredEvenWhenTheChartFails)
{
    // With lscProcBegin failing, neither chart gets any further: no instance line and no procEnd.
    // The document is still read to its end, so done() comes.
    XmlRecordingBuilder builder;
    builder.failOn = {"lscProcBegin"};
    parseXMLBuffer(nta("<lsc><name>C</name><instance id=\"i\"><name>A</name></instance></lsc>"
                       "<lsc><instance id=\"j\"><name>A</name></instance></lsc><system>system P;</system>")
                       .c_str(),
                   &builder, false);
    // Both names are in the list although both charts failed, so a name is entered independently
    // of whether lscProcBegin succeeds. A chart without a name element is entered as an empty
    // string.
    EXPECT_EQ(builder.lscTemplateNames, (std::vector<std::string>{"C", ""}));
    EXPECT_EQ(builder.only({"procInstanceLine", "procEnd", "done"}), "done()");
    EXPECT_EQ(builder.errorMessages(), "$test_failure | $test_failure");
}

// Queries and model options.
TEST(XmlReaderQueries, FullQueriesBlock)
{
    // Covers options of the model and of a query, an expectation with resources, a result element
    // that is passed over without a warning, and queries with little or nothing in them.
    Read read(nta("<system>system P;</system><queries>"
                  "<option key=\"--search-order\" value=\"1\"></option><option key=\"--seed\"/>"
                  "<query><formula>A[] not deadlock</formula><comment>safe</comment>"
                  "<option key=\"--diagnostic\" value=\"0\"/>"
                  "<expect outcome=\"success\" type=\"quantity\" value=\"3\"><resource type=\"time\" value=\"5\" unit=\"s\"/>"
                  "<resource type=\"memory\" value=\"10\"/></expect>"
                  "<result outcome=\"success\"><details>x</details><plot><series>1</series></plot></result></query>"
                  "<query/><query></query>"
                  "<query><formula></formula></query>"
                  "</queries>"));
    // An attribute that is not there arrives as null, not as an empty string, and so does a
    // formula without text. The two queries without content yield a single begin and end between
    // them, yet both count for the index, which is why the last formula is at query[4]. Formulas
    // reach the builder as plain text with their path.
    EXPECT_EQ(read.calls(),
              "modelOption(--search-order,1); modelOption(--seed,null); queryBegin(); "
              "queryFormula(A[] not deadlock,/nta/queries/query[1]/formula); queryComment(safe); "
              "queryOption(--diagnostic,0); expectationBegin(); expectationValue(success,quantity,3); "
              "expectResource(time,5,s); expectResource(memory,10,null); expectationEnd(); queryEnd(); "
              "queryBegin(); queryEnd(); queryBegin(); queryFormula(null,/nta/queries/query[4]/formula); queryEnd(); "
              "done()");
    EXPECT_EQ(read.builder.errorMessages(), "");
    EXPECT_TRUE(read.builder.warnings.empty());
}

TEST(XmlReaderQueries, ValidQueriesElementsLoad)
{
    // Each row pairs a queries element with the complete structural calls it must give. All of
    // them end in done(), since none of these forms may stop the reading.
    const struct
    {
        const char* queries;
        const char* calls;
    } cases[] = {
        {"<queries/>", "done()"},
        {"<queries>\n</queries>", "done()"},
        {"<queries><option key=\"a\" value=\"1\"/></queries>", "modelOption(a,1); done()"},
        // An option between queries is an option of the model; the query
        // after it is read.
        {"<queries><query><formula>E&lt;&gt; true</formula></query><option key=\"b\" value=\"2\"/>"
         "<query><formula>A[] true</formula></query></queries>",
         "queryBegin(); queryFormula(E<> true,/nta/queries/query[1]/formula); queryEnd(); modelOption(b,2); "
         "queryBegin(); queryFormula(A[] true,/nta/queries/query[2]/formula); queryEnd(); done()"},
        // A comment before the formula: both are read.
        {"<queries><query><comment>c</comment><formula>E&lt;&gt; true</formula></query></queries>",
         "queryBegin(); queryComment(c); queryFormula(E<> true,/nta/queries/query[1]/formula); queryEnd(); done()"},
        // An expectation written as an empty tag is an expectation.
        {"<queries><query><formula>f</formula><expect outcome=\"failure\"/></query></queries>",
         "queryBegin(); queryFormula(f,/nta/queries/query[1]/formula); expectationBegin(); "
         "expectationValue(failure,null,null); expectationEnd(); queryEnd(); done()"},
    };
    for (const auto& c : cases) {
        // The system element comes first here, so that no row can fail over "$Missing_system_tag"
        // and errors, if any, come from the queries themselves.
        Read read(nta(std::string("<system>system P;</system>") + c.queries));
        EXPECT_EQ(read.calls(), c.calls) << c.queries;
        EXPECT_EQ(read.builder.errorMessages(), "") << c.queries;
    }
}

TEST(XmlReaderQueries, SystemAfterTheQueriesIsRead)
{
    // Reading has to go on at the root's level after the queries element ends, otherwise the
    // system text would be lost and reported as absent.
    Read read(nta("<declaration>int x;</declaration><queries><query><formula>f</formula></query></queries>"
                  "<system>system P;</system>"));
    // The query appears as an element mark. Its formula has no record of its own, because the text
    // is handed to the builder together with its path and not to the grammar.
    EXPECT_EQ(read.textPaths(), "/nta/declaration /nta/queries/query[1] /nta/system");
    EXPECT_EQ(read.builder.errorMessages(), "");
    EXPECT_EQ(read.calls(), "queryBegin(); queryFormula(f,/nta/queries/query[1]/formula); queryEnd(); done()");
}

// Faults of element order and of failed elements.
TEST(XmlReaderOrder, LocationLabelsAreTakenByKind)
{
    // The rate written before the invariant is still parsed after it, so
    // the invariant lies beneath the rate on the builder's stack.
    Read read(oneTemplate("<location id=\"a\"><label kind=\"exponentialrate\">3</label>"
                          "<label kind=\"invariant\">x &lt;= 7</label><label kind=\"guard\">y</label></location>"
                          "<init ref=\"a\"/>"));
    // The builder sees x and 7 before 3, the reverse of the document's order, and both flags of
    // procState are 1. No exprId(y) appears: a guard has no meaning on a location and its text is
    // not parsed.
    EXPECT_EQ(read.builder.only({"exprNar", "exprId", "procState"}),
              "exprId(x); exprNar(7); exprNar(3); procState(_a,1,1)");
    // Searching for the two paths side by side checks the order as well as the presence: label[2],
    // the invariant, is parsed directly before label[1], the rate.
    EXPECT_NE(read.textPaths().find("/location[1]/label[2] /nta/template[1]/location[1]/label[1]"),
              std::string::npos)
        << read.textPaths();
}

TEST(XmlReaderOrder, LabelsOfAFailedEdgeAreNotParsed)
{
    // Three edges, each with a guard of its own name: a complete one, one without a target and one
    // whose target is an unknown id. The names g1, g2 and g3 tell which guard was parsed.
    Read read(oneTemplate("<location id=\"a\"/><init ref=\"a\"/>"
                          "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">g1</label></transition>"
                          "<transition><source ref=\"a\"/><label kind=\"guard\">g2</label></transition>"
                          "<transition><source ref=\"a\"/><target ref=\"q\"/><label kind=\"guard\">g3</label></transition>"));
    // Labels are held back until the edge has begun. Parsing a guard of an edge that never began
    // would hand procGuard an expression with no edge to attach it to, so g2 and g3 must not show
    // up at all.
    EXPECT_EQ(read.builder.only({"exprId", "procGuard", "procEdgeBegin", "procEdgeEnd"}),
              "procEdgeBegin(_a,_a,1,SKIP); exprId(g1); procGuard(); procEdgeEnd(_a,_a)");
    EXPECT_EQ(read.builder.errorMessages(), "Missing target element | Missing reference");
}

TEST(XmlReaderOrder, TargetBeforeSourceMakesTheEdge)
{
    // Source, target and labels are collected first and used only once the transition has been
    // read, so their order inside it is free.
    Read read(oneTemplate("<location id=\"a\"/><location id=\"b\"/><init ref=\"a\"/>"
                          "<transition><target ref=\"b\"/><label kind=\"guard\">g</label><source ref=\"a\"/></transition>"
                          "<transition><source ref=\"b\"/><target ref=\"a\"/></transition>"));
    // The guard stands before the source in the document but is parsed after procEdgeBegin. The
    // second edge has no label and must not inherit the first one's, which matters because the
    // reader reuses its label buffers.
    EXPECT_EQ(read.builder.only({"exprId", "procGuard", "procEdgeBegin"}),
              "procEdgeBegin(_a,_b,1,SKIP); exprId(g); procGuard(); procEdgeBegin(_b,_a,1,SKIP)");
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderOrder, InitBeforeItsLocationIsResolvedAtTheEndOfTheTemplate)
{
    // The init element names "b" before that id exists. Its reference is kept and resolved later,
    // so procStateInit comes after both locations.
    Read read(oneTemplate("<init ref=\"b\"/><location id=\"a\"/><location id=\"b\"/>"));
    EXPECT_EQ(read.calls(), "lscProcBegin(P,1,,); procState(_a,0,0); procState(_b,0,0); procStateInit(_b); procEnd(); done()");
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderOrder, LocationWithoutIdDoesNotStopTheRestOfTheTemplate)
{
    // The location without an id is reported and gives no procState, not even under its name X,
    // since nothing could refer to it. The next location and the init are read as usual.
    Read read(oneTemplate("<location><name>X</name><label kind=\"invariant\">x</label></location>"
                          "<location id=\"a\"/><init ref=\"a\"/>"));
    EXPECT_EQ(read.calls(), "lscProcBegin(P,1,,); procState(_a,0,0); procStateInit(_a); procEnd(); done()");
    EXPECT_EQ(read.builder.errorMessages(), "Every location must have a unique id attribute value");
}

TEST(XmlReaderOrder, RepeatedIdRefersToTheLaterLocation)
{
    // The later location replaces the earlier one in the table from ids to names. A reference that
    // comes after both therefore means B, for the init as well as for both ends of the edge.
    Read read(oneTemplate("<location id=\"a\"><name>A</name></location><location id=\"a\"><name>B</name></location>"
                          "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/></transition>"));
    EXPECT_EQ(read.builder.only({"procStateInit", "procEdgeBegin"}), "procStateInit(B); procEdgeBegin(B,B,1,SKIP)");
}

TEST(XmlReaderOrder, ElementsOutsideTheFormatAreSkippedWhole)
{
    // A location inside an element of another vocabulary is not the
    // template's; the rest of the template is read.
    Read read(oneTemplate("<extension><location id=\"z\"/></extension><location id=\"a\"/><init ref=\"a\"/>"));
    // The init finds "a", the only location that reached the builder; "z" was skipped along with
    // the element around it.
    EXPECT_EQ(read.calls(), "lscProcBegin(P,1,,); procState(_a,0,0); procStateInit(_a); procEnd(); done()");
    // An element name the format does not know is skipped in silence. The warning "Unexpected
    // element ignored" is for known elements in a place where they do not belong, such as a system
    // element inside a location.
    EXPECT_TRUE(read.builder.warnings.empty());
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderOrder, TypeErrorOfALocationEndsOnlyThatLocation)
{
    XmlRecordingBuilder builder;
    // The recording builder notes a call before it fails, so procState still appears in the log
    // for both locations.
    builder.failOn = {"procState"};
    parseXMLBuffer(oneTemplate("<location id=\"a\"><name>A</name><committed/></location><location id=\"b\"/>"
                               "<init ref=\"a\"/>")
                       .c_str(),
                   &builder, false);
    // The committed mark of A is dropped, since the failure leaves the rest of that location. Its
    // id was already tied to its name by then, so the init still resolves to A instead of adding a
    // "Missing reference".
    EXPECT_EQ(builder.only(structure),
              "lscProcBegin(P,1,,); procState(A,0,0); procState(_b,0,0); procStateInit(A); procEnd(); done()");
    EXPECT_EQ(builder.errorMessages(), "$test_failure | $test_failure");
}

TEST(XmlReaderOrder, TypeErrorOfATemplateSkipsItAndReadsTheNext)
{
    XmlRecordingBuilder builder;
    builder.failOn = {"lscProcBegin"};
    parseXMLBuffer(nta("<template><name>P</name><location id=\"a\"/></template>"
                       "<template><name>Q</name></template><system>system P;</system>")
                       .c_str(),
                   &builder, false);
    // Neither the location of the first template nor a procEnd follows a failed lscProcBegin: no
    // template was begun that could be filled or ended. The second template is tried on its own
    // and fails for itself.
    EXPECT_EQ(builder.only(structure), "lscProcBegin(P,1,,); lscProcBegin(Q,1,,); done()");
    ASSERT_EQ(builder.errors.size(), 2u);
    // The second failure is placed at the second template, so the place moves on with the element
    // being read.
    EXPECT_EQ(builder.placeOf(builder.errors[1].start).path, "/nta/template[2]");
}

TEST(XmlReaderOrder, BuilderFailureInAQueryIsReportedAtTheQuery)
{
    XmlRecordingBuilder builder;
    builder.failOn = {"queryFormula"};
    parseXMLBuffer(nta("<system>system P;</system><queries><query><formula>a</formula></query>"
                       "<query><formula>b</formula></query></queries>")
                       .c_str(),
                   &builder, false);
    // The failure leaves the query before queryEnd, so a builder has to cope with a queryBegin
    // whose query was never ended. The next query starts afresh.
    EXPECT_EQ(builder.only({"queryBegin", "queryEnd", "done"}), "queryBegin(); queryBegin(); done()");
    ASSERT_EQ(builder.errors.size(), 2u);
    // The place is the query and not the formula inside it, because the error is reported for the
    // element whose reading was given up.
    EXPECT_EQ(builder.placeOf(builder.errors[1].start).path, "/nta/queries/query[2]");
}

TEST(XmlReaderOrder, OtherBuilderExceptionsLeaveTheReader)
{
    XmlRecordingBuilder builder;
    // Makes the builder throw something other than a TypeException. Such an exception is not a
    // problem of the document, so it has to reach the caller instead of becoming one more error in
    // the list.
    builder.throwOtherOn = "procGuard";
    EXPECT_THROW(parseXMLBuffer(oneTemplate("<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/>"
                                            "<target ref=\"a\"/><label kind=\"guard\">g</label></transition>")
                                    .c_str(),
                                &builder, false),
                 std::runtime_error);
}

// Malformed and unusual input.
TEST(XmlReaderInput, NothingIsReadAfterAFailureAndDoneIsNotCalled)
{
    // The document stops inside a template. What was complete up to there has already gone to the
    // builder, which is why a caller cannot take earlier calls as a sign of a complete document.
    Read read("<nta><template><name>P</name><location id=\"a\"/>");
    EXPECT_EQ(read.result, 0);
    // Neither procEnd nor done() follows, so a missing done() is how a builder can tell that the
    // document was not read to its end.
    EXPECT_EQ(read.calls(), "lscProcBegin(P,1,,); procState(_a,0,0)");
    ASSERT_FALSE(read.builder.errors.empty());
    // The message behind the prefix is libxml2's, so only the beginning is compared; rfind with
    // position 0 answers 0 exactly when the text starts with it.
    EXPECT_EQ(read.builder.errors.back().text.rfind("Malformed XML: ", 0), 0u) << read.builder.errors.back().text;
}

TEST(XmlReaderInput, LargeAttributeIsRead)
{
    // Two million characters is well within the limit of ten million for a start tag, so the value
    // must come through unshortened, both as the location's name and as the key that the init
    // looks up.
    const std::string id(2'000'000, 'i');
    Read read(oneTemplate("<location id=\"" + id + "\"/><init ref=\"" + id + "\"/>"));
    EXPECT_EQ(read.builder.only({"procState", "procStateInit"}),
              "procState(_" + id + ",0,0); procStateInit(_" + id + ")");
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderInput, HugeAttributeIsAPositionedErrorNotAHang)
{
    // libxml2 would take minutes over an attribute beyond ten million
    // characters; a text of that size is read (next test).
    const std::string id(10'000'001, 'i');
    Read read("<nta>\n<template>\n  <location x=\"1\" id=\"" + id + "\"/></template><system>s</system></nta>");
    // Not even the template before the location was begun: the lengths of all start tags are
    // checked before reading begins.
    EXPECT_EQ(read.calls(), "");
    ASSERT_EQ(read.builder.errors.size(), 1u);
    EXPECT_EQ(read.builder.errors[0].text, "Malformed XML: start tag longer than 10000000 characters");
    // The place is that of the tag's "<", on the third line behind two blanks, and not that of the
    // long value.
    EXPECT_EQ(read.builder.placeOf(read.builder.errors[0].start), (XmlRecordingBuilder::Place{"", 3, 2}));
}

// A document in UTF-16 or UTF-32 with a byte-order mark (handed over as a C string, it ends at
// its first zero byte) is refused with a text that says why, at its start.
TEST(XmlReaderInput, ADocumentInUtf16IsRefusedWithTheReason)
{
    // The length is given because the text is full of zero bytes, at which a std::string made from
    // the plain literal would end: six characters of two bytes each make 12.
    const std::string nta16le("<\0n\0t\0a\0/\0>\0", 12);
    const std::string nta16be("\0<\0n\0t\0a\0/\0>", 12);
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"UTF-16, little end first", "\xFF\xFE" + nta16le},
        {"UTF-16, big end first", "\xFE\xFF" + nta16be},
        {"UTF-32, little end first", std::string("\xFF\xFE\0\0<\0\0\0", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the bytes before the first zero arrive: the mark and "<" for the first case, the
        // mark alone for the other two. The refusal must therefore rest on the mark, not on what
        // follows it.
        Read read(c.text);
        EXPECT_EQ(read.calls(), "");
        ASSERT_EQ(read.builder.errors.size(), 1u);
        EXPECT_EQ(read.builder.errors[0].text,
                  "Malformed XML: the document is in UTF-16 or UTF-32 (it begins with a byte-order mark of one): a "
                  "model is read in UTF-8 or in an encoding whose XML declaration reads as ASCII (such as "
                  "ISO-8859-1, windows-1252 or Shift_JIS)");
        EXPECT_EQ(read.builder.placeOf(read.builder.errors[0].start), (XmlRecordingBuilder::Place{"", 1, 0}));
    }
}

TEST(XmlReaderInput, HugeTextIsRead)
{
    // The text is over the ten million characters at which a start tag is refused, so this shows
    // that the limit is not applied to texts. The variable stands at the very end, which makes its
    // declVar proof that the whole text arrived.
    std::string declaration(10'500'000, ' ');
    declaration += "int v;";
    Read read(nta("<declaration>" + declaration + "</declaration><system>system P;</system>"));
    EXPECT_NE(read.builder.find("declVar(v,0)"), nullptr);
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderInput, LongTextIsReadWhole)
{
    std::string declaration;
    // The last variable, v1999, is the one looked for afterwards, so a text cut short anywhere
    // would be noticed.
    for (int i = 0; i < 2'000; ++i) declaration += "int v" + std::to_string(i) + ";\n";
    Read read(oneTemplate("<declaration>" + declaration + "</declaration><location id=\"a\"/><init ref=\"a\"/>"));
    EXPECT_NE(read.builder.find("declVar(v1999,0)"), nullptr);
    EXPECT_EQ(read.builder.lines.back().line, 1u);  // the location's mark after the 2,000 lines
    EXPECT_EQ(read.builder.errorMessages(), "");
}

TEST(XmlReaderInput, EveryPrefixOfADocumentEndsWithAPositionedErrorOrLoads)
{
    // Contains a name, a label, an init and a transition, so that the cuts fall within names,
    // attributes, texts and tags alike.
    const std::string whole = oneTemplate("<location id=\"a\"><name>A</name><label kind=\"invariant\">x</label>"
                                          "</location><init ref=\"a\"/><transition><source ref=\"a\"/>"
                                          "<target ref=\"a\"/></transition>") ;
    // Steps of seven characters keep the number of loads small while still varying where the cut
    // falls. It starts with the empty document and stops short of the whole one, so each prefix
    // lacks at least part of the root's end tag and must give an error.
    for (std::size_t n = 0; n < whole.size(); n += 7) {
        Read read(whole.substr(0, n));
        EXPECT_EQ(read.result, 0);
        ASSERT_FALSE(read.builder.errors.empty()) << n;
        // Every error of the reader points at a recorded place.
        for (const auto& error : read.builder.errors) {
            // Lines count from 1, so a line of 0 means that the position belongs to no recorded
            // place.
            EXPECT_NE(read.builder.placeOf(error.start).line, 0u) << n << " " << error.text;
        }
    }
}

TEST(XmlReaderInput, PositionsGrowWithinADocumentAndRestartWithTheNext)
{
    // Every document numbers its positions from the start again: loading the
    // same document twice gives the same positions, and within one document
    // they only grow.
    std::vector<uint32_t> first;
    // Each round makes a new Read and so a new builder. Any position carried over from the
    // previous document would have to come from state outside of it, which the comparison with the
    // first round would show.
    for (int i = 0; i < 3; ++i) {
        Read read(oneTemplate("<location id=\"a\"/><init ref=\"a\"/>"));
        ASSERT_FALSE(read.builder.lines.empty());
        std::vector<uint32_t> positions;
        for (std::size_t k = 0; k < read.builder.lines.size(); ++k) {
            positions.push_back(read.builder.lines[k].position);
            if (k > 0) {
                // Equal positions are allowed, because two marks may follow each other with no
                // text in between.
                EXPECT_LE(read.builder.lines[k - 1].position, read.builder.lines[k].position);
            }
        }
        if (i == 0) {
            first = positions;
        } else {
            EXPECT_EQ(positions, first);
        }
    }
}

}  // namespace

namespace {

// A refused name costs the location only its name: it still reaches the builder, called "_a" after
// its id, so references to it keep working. Blanks around a name are dropped before it is checked.
TEST(XmlReaderNames, NameTextsAreOneIdentifierAndNoKeywordOfTheOldSyntaxOrOfQueries)
{
    const struct
    {
        const char* text;
        const char* name;  ///< the location's name, "_a" when the text is refused
        const char* error;
    } cases[] = {
        {"  _x#1$ ", "_x#1$", ""},
        {"select", "select", ""},  // reserved in the new syntax only
        {"   ", "_a", ""},         // blanks only: no name, no report
        {"2x", "_a", "Identifier expected"},
        {"a b", "_a", "Invalid identifier"},
        {"a-b", "_a", "Invalid identifier"},
        {"const", "_a", "$Keywords_are_not_allowed_here"},
        {"A", "A", ""},
    };
    for (const auto& c : cases) {
        // Loaded with the old syntax, which is why "select" passes here.
        Read read(oneTemplate(std::string("<location id=\"a\"><name>") + c.text + "</name></location><init ref=\"a\"/>"));
        EXPECT_EQ(read.builder.only({"procState"}), std::string("procState(") + c.name + ",0,0)") << c.text;
        EXPECT_EQ(read.builder.errorMessages(), c.error) << c.text;
    }
}

TEST(XmlReaderCharts, LabelsOfAFailedMessageAreNotParsed)
{
    // The counterpart for messages of what is checked for edges above: the second message has no
    // target, so chartMessage is not called and its label must stay unparsed.
    Read read(chart("Universal",
                    "<message><source ref=\"i0\"/><target ref=\"i1\"/><lsclocation>1</lsclocation>"
                    "<label kind=\"message\">first</label></message>"
                    "<message><source ref=\"i0\"/><lsclocation>2</lsclocation>"
                    "<label kind=\"message\">second</label></message>"));
    EXPECT_NE(read.builder.find("exprId(first)"), nullptr);
    EXPECT_EQ(read.builder.find("exprId(second)"), nullptr);
    EXPECT_EQ(read.builder.errorMessages(), "Missing target element");
}

TEST(XmlReaderInput, EntityDefinitionsAreNotExpanded)
{
    // Ten to the thirteenth characters if expanded.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE nta [\n<!ENTITY e0 \"aaaaaaaaaa\">\n";
    // Each entity holds ten references to the one before it, so the length grows tenfold with each
    // step, from 10 characters for e0 to 10 to the power of 13 for e12. The definitions themselves
    // stay short, far below the limit on the internal subset.
    for (int i = 1; i <= 12; ++i) {
        xml += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) xml += "&e" + std::to_string(i - 1) + ";";
        xml += "\">\n";
    }
    xml += "]>\n<nta><declaration>&e12;</declaration><system>system P;</system></nta>";
    Read read(xml);
    // The declaration's only content is the reference, and it contributes no text, so nothing of
    // that element reaches the grammar. The system element after it is read normally.
    EXPECT_EQ(read.textPaths(), "/nta/system");
    EXPECT_EQ(read.calls(), "done()");
}

// Every shape of long markup, made of '>' (the character that made each of them cost time in
// the square of its length): a document of 4 MB of it loads in at most 6 times the time of one
// of 1 MB (linear growth gives 4, square growth 16). Times are the least of three loads, and
// a load under 250 ms counts as 250 ms (times that small are noise on a loaded machine under the
// sanitizers; a square growth at 4 MB takes seconds, 16 s and more). Shapes the reader reads (comments, instructions, CDATA sections, attribute values)
// load without an error, also inside a document type's internal subset; the declarations of
// such a subset (an entity value, an attribute default, many small declarations) are refused,
// past 64 KB of declarations, at the document type with the reason, before anything is read.
TEST(XmlReaderInput, LongMarkupOfEveryShapeLoadsInLinearTime)
{
    // Each shape turns a body of '>' characters into a document. The builders are lambdas without
    // captures, so that they convert to a plain function pointer; refused says which of the two
    // outcomes below is expected.
    const struct
    {
        const char* name;
        std::string (*document)(const std::string& body);
        bool refused;
    } shapes[] = {
        {"entity value",
         [](const std::string& b) { return "<?xml version=\"1.0\"?>\n<!DOCTYPE nta [<!ENTITY e \"" + b + "\">]>\n<nta><system>system P;</system></nta>"; },
         true},
        {"attribute default",
         [](const std::string& b) { return "<!DOCTYPE nta [\n<!ATTLIST nta a CDATA '" + b + "'>]><nta><system>system P;</system></nta>"; },
         true},
        {"many declarations",
         [](const std::string& b) {
             std::string d = "<!DOCTYPE nta [";
             // One declaration is 16 characters long, so as many of them as fit into the body's
             // length are written: 65,536 for 1 MB. Declaring the same entity again is allowed in
             // XML.
             for (std::size_t i = 0; i < b.size() / 16; ++i) d += "<!ENTITY e '>>'>";
             return d + "]><nta><system>system P;</system></nta>";
         },
         true},
        {"comment", [](const std::string& b) { return "<nta><!--" + b + "--><system>system P;</system></nta>"; }, false},
        {"comment inside the internal subset",
         [](const std::string& b) { return "<!DOCTYPE nta [<!ENTITY e 'v'><!--" + b + "-->]><nta><system>system P;</system></nta>"; },
         false},
        {"comment before the root", [](const std::string& b) { return "<!--" + b + "-->\n<nta><system>system P;</system></nta>"; }, false},
        {"processing instruction", [](const std::string& b) { return "<nta><?p " + b + "?><system>system P;</system></nta>"; }, false},
        {"CDATA section", [](const std::string& b) { return "<nta><![CDATA[" + b + "]]><system>system P;</system></nta>"; }, false},
        {"unread attribute value", [](const std::string& b) { return "<nta color=\"" + b + "\"><system>system P;</system></nta>"; }, false},
        {"read attribute value",
         [](const std::string& b) {
             // The body is used twice, as the id and as the reference to it. Each copy sits in its
             // own start tag, and 4 MB is below the ten million characters at which a tag is
             // refused.
             return "<nta><template><name>T</name><location id=\"" + b + "\"/><init ref=\"" + b +
                    "\"/></template><system>system P;</system></nta>";
         },
         false},
    };
    // The allocator hands blocks of megabytes out as fresh mappings under a threshold that it
    // moves as blocks come and go: each such block faults its pages in anew, a cost of the
    // allocator's history (4 MB values loaded slower than 16 MB ones) rather than of the
    // reading. Fixed thresholds keep such blocks in the heap while the loads are timed.
    ::mallopt(M_MMAP_THRESHOLD, 512 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    constexpr std::size_t MB = std::size_t{1} << 20;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        double seconds[2] = {0, 0};
        for (int size = 0; size < 2; ++size) {
            // The document is built before the clock starts, so only the load is timed.
            const std::string document = shape.document(std::string(size == 0 ? MB : 4 * MB, '>'));
            double least = 1e300;
            for (int repeat = 0; repeat < 3; ++repeat) {
                const auto start = std::chrono::steady_clock::now();
                Read read(document);
                // The time is taken while the Read is still alive, which leaves the release of its
                // records out of the measurement.
                least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                // The outcome is the same in each repetition, so it is checked once; the other two
                // loads serve only the timing.
                if (repeat > 0) continue;
                if (shape.refused) {
                    EXPECT_EQ(read.calls(), "");
                    EXPECT_EQ(read.builder.errors.size(), 1u);
                    // Skips the checks of the place when there is no error to look at. The size
                    // check just above has already failed the test by then.
                    if (read.builder.errors.empty()) continue;
                    EXPECT_EQ(read.builder.errors[0].text,
                              "Malformed XML: internal subset of the document type longer than 65536 bytes");
                    // The document type's "<!": after the declaration's line, on the first line.
                    const bool second = document.starts_with("<?xml");
                    const auto place = read.builder.placeOf(read.builder.errors[0].start);
                    EXPECT_EQ(place.path, "");
                    EXPECT_EQ(place.line, second ? 2u : 1u);
                    EXPECT_EQ(place.column, 0u);  // counted from 0 here
                } else {
                    EXPECT_EQ(read.builder.errorMessages(), "");
                    EXPECT_NE(read.builder.find("done()"), nullptr);
                }
            }
            // The floor keeps tiny times from producing large ratios: 0.03 s and 0.2 s both become
            // 0.25 and give 1 instead of almost 7. Growth in the square still shows, as 0.1 s and
            // 1.6 s give 0.25 and 1.6, a ratio of 6.4.
            seconds[size] = std::max(least, 0.25);
        }
        EXPECT_LT(seconds[1] / seconds[0], 6.0) << "1 MB: " << seconds[0] << " s, 4 MB: " << seconds[1] << " s";
    }
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

// A subset up to the limit is read as before, whatever it holds (the entity of a value of
// '>' is defined and never used); one that the document's end cuts off within the limit gets
// the reader's own error, not the length's.
TEST(XmlReaderInput, InternalSubsetsUpToTheLimitAreRead)
{
    const std::string value(60'000, '>');
    // The value stays under 65,536 bytes together with its declaration. The comment and the
    // instruction hold brackets, none of which may be taken for the end of the subset.
    Read read("<!DOCTYPE nta [<!ENTITY e \"" + value + "\"><!-- ]]] --><?p [ ] ?>]><nta><system>system P;</system></nta>");
    EXPECT_EQ(read.builder.errorMessages(), "");
    EXPECT_NE(read.builder.find("done()"), nullptr);
    // A '[' and a ']' in the external identifier's literals.
    Read literal("<!DOCTYPE nta SYSTEM \"a[b]\" [<!ENTITY e \"" + value + "\">]><nta><system>system P;</system></nta>");
    EXPECT_EQ(literal.builder.errorMessages(), "");
    Read cut("<!DOCTYPE nta [<!ENTITY e \"" + value);
    ASSERT_FALSE(cut.builder.errors.empty());
    // Only the absence of the length message is checked, since the wording for a document that is
    // cut off is libxml2's.
    EXPECT_EQ(cut.builder.errorMessages().find("internal subset"), std::string::npos) << cut.builder.errorMessages();
    // Comments and instructions do not count towards the limit (the reader passes over them
    // in linear time): a subset of a long comment beside short declarations is read.
    Read comment("<!DOCTYPE nta [<!ENTITY e 'v'><!--" + std::string(200'000, '>') + "--><?p " +
                 std::string(200'000, '>') + "?>]><nta><system>system P;</system></nta>");
    EXPECT_EQ(comment.builder.errorMessages(), "");
    EXPECT_NE(comment.builder.find("done()"), nullptr);
    // Declarations past the limit by a byte, with a comment between them: refused.
    const std::string declarations(65'537 - 17, ' ');  // with "<!ENTITY e '", "'>" and the blanks: 65,537
    // The markup around the blanks is 12 + 2 characters and three more blanks follow the comment,
    // which makes 17; with 65,520 blanks in the value that is 65,537. The eight characters of the
    // comment are not counted, otherwise the sum would not be exactly one over.
    Read over("<!DOCTYPE nta [<!ENTITY e '" + declarations + "'><!--c-->   ]><nta><system>system P;</system></nta>");
    EXPECT_EQ(over.builder.errorMessages().find("Malformed XML: internal subset of the document type longer than 65536 bytes"),
              0u)
        << over.builder.errorMessages();
    // The same declarations a byte shorter are read.
    Read under("<!DOCTYPE nta [<!ENTITY e '" + declarations.substr(1) + "'><!--c-->   ]><nta><system>system P;</system></nta>");
    // 65,536 bytes are still read, so the limit itself is allowed.
    EXPECT_EQ(under.builder.errorMessages(), "");
}

TEST(XmlReaderInput, FilesAndDescriptorsAreReadWithoutBlankTexts)
{
    // An array and not a pointer to a literal, because mkstemp writes the name it chose over the X
    // characters.
    char name[] = "/tmp/veltra_xml_reader_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string xml = nta("<system>  </system>");
    ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
    XmlRecordingBuilder fromFile, fromFd;
    EXPECT_EQ(parseXMLFile(name, &fromFile, false), 0);
    // The write left the descriptor's offset at the end of the file, and reading by descriptor
    // starts from that offset. Without going back to the start the reader would find an empty
    // document. The load by name above is not affected, as it opens the file itself.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(parseXMLFd(fd, &fromFd, false), 0);
    // The reader leaves the descriptor open, so closing it stays with the caller.
    close(fd);
    unlink(name);
    for (const auto* builder : {&fromFile, &fromFd}) {
        // libxml2 drops the blanks here, so the element looks empty; the report is the same as for
        // a blank text read from a buffer, where the blanks do arrive.
        EXPECT_EQ(builder->errorMessages(), "$syntax_error: $unexpected $end");
        EXPECT_EQ(builder->placeOf(builder->errors.at(0).start).path, "/nta/system");
        EXPECT_EQ(builder->only({"done"}), "done()");
    }
    // A file that cannot be opened gives no libxml2 reader: -1, no calls.
    XmlRecordingBuilder missing;
    // Without a libxml2 reader the builder is not touched at all: no done() and no error. The
    // return value is the only sign, and the caller has to report the failure itself.
    EXPECT_EQ(parseXMLFile("/nonexistent/model.xml", &missing, false), -1);
    EXPECT_TRUE(missing.log.empty());
    EXPECT_TRUE(missing.errors.empty());
}

}  // namespace

namespace {

TEST(XmlReaderOrder, RootChildrenAreReadInDocumentOrderWhateverItIs)
{
    // imports is passed over; a declaration after a template, and a second
    // template after the system line, are read where they stand.
    Read read(nta("<imports>lib</imports><template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
                  "<declaration>int late;</declaration><system>system P;</system>"
                  "<template><name>Q</name><location id=\"b\"/><init ref=\"b\"/></template>"));
    // The second template is template[2] although other elements stand between the two, because an
    // index counts elements of the same name. Its texts come after the system text, which shows
    // that nothing is sorted or held back until the system element.
    EXPECT_EQ(read.textPaths(), "/nta/template[1]/name /nta/template[1] /nta/template[1]/location[1] /nta/template[1] "
                                "/nta/template[1] /nta/declaration /nta/system /nta/template[2]/name /nta/template[2] "
                                "/nta/template[2]/location[1] /nta/template[2] /nta/template[2]");
    // done() comes once, after the last child of the root and not after the system element.
    EXPECT_EQ(read.builder.only({"lscProcBegin", "declVar", "done"}),
              "lscProcBegin(P,1,,); declVar(late,0); lscProcBegin(Q,1,,); done()");
    EXPECT_TRUE(read.builder.warnings.empty());
}

}  // namespace
