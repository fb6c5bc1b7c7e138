// Stored queries, expectations and model options; queries in model text.

#include "qova/builders/document_builder_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

using DocumentBuilderQueries = DocumentBuilderTest;

// Runs the calls in the full order of a complete query, nested expectation included, and then
// checks each stored field.
TEST_F(DocumentBuilderQueries, QueryWithEverything)
{
    act([](auto& b) {
        b.modelOption("--search-order", "1");
        b.queryBegin();
        b.queryComment("safety");
        b.queryFormula("A[] not deadlock", "/nta/queries/query[1]/formula");
        b.queryOption("--diagnostic", "0");
        // An option without a value is not an error; it is stored with an empty text, as checked
        // below.
        b.queryOption("--hashtable-size", nullptr);
        b.expectationBegin();
        b.expectationValue("maybe_false", "probability", "0.95");
        b.expectResource("time", "12", "s");
        // The unit is left out here and given for time above, to tell an absent unit from a
        // present one.
        b.expectResource("memory", "3", nullptr);
        b.expectationEnd();
        // The results calls come between the expectation and the end of the query, and must
        // disturb neither.
        b.queryResultsBegin();
        b.queryResultsEnd();
        b.queryEnd();
        b.done();
    });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    ASSERT_EQ(document.getOptions().size(), 1u);
    EXPECT_EQ(document.getOptions()[0].name, "--search-order");
    EXPECT_EQ(document.getOptions()[0].value, "1");
    ASSERT_EQ(document.getQueries().size(), 1u);
    const query_t& q = document.getQueries()[0];
    EXPECT_EQ(q.formula, "A[] not deadlock");
    EXPECT_EQ(q.comment, "safety");
    EXPECT_EQ(q.location, "/nta/queries/query[1]/formula");
    ASSERT_EQ(q.options.size(), 2u);
    EXPECT_EQ(q.options[0].name, "--diagnostic");
    EXPECT_EQ(q.options[1].name, "--hashtable-size");
    EXPECT_EQ(q.options[1].value, "");
    // The codes for maybe_false and probability, which differ from the fallback codes 4 and 3.
    EXPECT_EQ(q.expectation.status, 3);
    EXPECT_EQ(q.expectation.value_type, 1);
    EXPECT_EQ(q.expectation.value, "0.95");
    ASSERT_EQ(q.expectation.resources.size(), 2u);
    EXPECT_EQ(q.expectation.resources[0].unit, std::optional<std::string>("s"));
    EXPECT_FALSE(q.expectation.resources[1].unit.has_value());
    // Both slots must be empty again: expectationEnd clears one and queryEnd the other.
    EXPECT_EQ(builder.getPendingQuery(), nullptr);
    EXPECT_EQ(builder.getPendingExpectation(), nullptr);
}

TEST_F(DocumentBuilderQueries, ExpectationCodes)
{
    struct Case
    {
        const char* outcome;
        const char* type;
        int32_t status;
        int32_t valueType;
    };
    // Each known word appears at least once. The rest covers the fallbacks: null and unknown
    // words, other capitals and a trailing space give 4 for the outcome or 3 for the type, each
    // independently of the other.
    const Case cases[] = {
        {"success", "symbolic", 0, 0},   {"failure", "value", 1, 2},     {"maybe_true", "probability", 2, 1},
        {"maybe_false", nullptr, 3, 3},  {nullptr, "other", 4, 3},       {"SUCCESS", "Symbolic", 4, 3},
        {"success ", "value", 4, 2},
    };
    for (const Case& c : cases) {
        act([&](auto& b) {
            b.queryBegin();
            b.expectationBegin();
            // The value is null, so it must keep its initial empty text.
            b.expectationValue(c.outcome, c.type, nullptr);
            b.expectationEnd();
            b.queryEnd();
        });
        // Each round records one more query, so the last one belongs to the current case.
        const expectation_t& e = document.getQueries().back().expectation;
        EXPECT_EQ(e.status, c.status) << (c.outcome ? c.outcome : "null");
        EXPECT_EQ(e.value_type, c.valueType) << (c.type ? c.type : "null");
        EXPECT_EQ(e.value, "");
    }
}

TEST_F(DocumentBuilderQueries, MissingAttributesAreReported)
{
    act(1, 2, [](auto& b) {
        b.modelOption(nullptr, "1");
        b.queryBegin();
        b.queryOption(nullptr, "x");
        b.expectationBegin();
        b.expectationValue("success", "symbolic", "");
        // Both name and value are missing here, yet only the name is reported; this is why four
        // errors are expected and not five.
        b.expectResource(nullptr, nullptr, "s");
        b.expectResource("time", nullptr, nullptr);
        b.expectationEnd();
        b.queryEnd();
    });
    EXPECT_EQ(errors(), (std::vector<std::string>{"options tag found without attribute 'key'@1-2",
                                                  "options tag found without attribute 'key'@1-2",
                                                  "missing name of resource in expectation@1-2",
                                                  "missing value of resource in expectation@1-2"}));
    EXPECT_TRUE(document.getOptions().empty());
    // The errors cost only the faulty option and resources; the query itself is still recorded.
    ASSERT_EQ(document.getQueries().size(), 1u);
    EXPECT_TRUE(document.getQueries()[0].options.empty());
    EXPECT_TRUE(document.getQueries()[0].expectation.resources.empty());
}

TEST_F(DocumentBuilderQueries, OnlyCompletedQueriesAreRecorded)
{
    act([](auto& b) {
        b.queryBegin();
        b.queryFormula("E<> first", nullptr);
        // The first query was never ended, so this second begin discards it.
        b.queryBegin();
        b.queryFormula("E<> second", nullptr);
        // A null formula must not wipe the one set by the call before, while the location is still
        // taken over.
        b.queryFormula(nullptr, "/nta/queries/query[2]/formula");
        b.queryEnd();
        // Operations of a query that is not open leave recorded queries alone.
        b.queryFormula("E<> stray", "x");
        b.queryComment("stray");
        // A second end without an open query must not record an empty one.
        b.queryEnd();
        // Left open on purpose, so that the count below shows that a begin alone records nothing.
        b.queryBegin();
    });
    ASSERT_EQ(document.getQueries().size(), 1u);
    EXPECT_EQ(document.getQueries()[0].formula, "E<> second");
    EXPECT_EQ(document.getQueries()[0].location, "/nta/queries/query[2]/formula");
    EXPECT_EQ(document.getQueries()[0].comment, "");
    // The builder's end releases the query still pending, unrecorded.
}

// A query block of a model text ends as one positioned document error per
// query; the parse goes on, the stacks are clean.
TEST_F(DocumentBuilderQueries, QueryInModelTextIsAPositionedError)
{
    // Declared so that the name p resolves and the query error is the only one reported in each
    // block.
    global("p", type_t::createPrimitive(BOOL));
    // query { control: A[] p under S }
    act(40, 52, [](auto& b) {
        // Operands come before their operators: p is wrapped by A[], then by control, and property
        // ends the query by taking the finished expression.
        b.exprId("p");
        b.exprUnary(AG);
        b.subjection("S");
        b.exprUnary(CONTROL);
        b.property();
    });
    // query { strategy T = A<> p }, with its declaration after the property.
    act(60, 70, [](auto& b) {
        b.exprId("p");
        b.exprUnary(AF);
        b.property();
        // These calls come after the property has been reported and must add no error of their
        // own.
        b.strategyDeclaration("T");
        b.imitation("T");
        b.scenario("C");
    });
    // One error for each property call, placed at the range of its own block; the second shows
    // that the first did not stop the work.
    EXPECT_EQ(errors(), (std::vector<std::string>{"$Queries_are_not_supported_in_model_text@40-52",
                                                  "$Queries_are_not_supported_in_model_text@60-70"}));
    EXPECT_TRUE(document.getQueries().empty());
    // The rejected expressions must still have been taken off the stack.
    expectBalanced();
}

}  // namespace
}  // namespace QOVA::testing
