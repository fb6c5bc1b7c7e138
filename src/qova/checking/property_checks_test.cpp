// Query checks: each query text is parsed against a small model and checked
// by checkProperty; the errors are listed as message and the source text of
// the expression they point at, in the order they are reported.
#include "qova/checking/query_collector_test_util.h"
#include "qova/checking/type_checker.h"

#include "base/test_param_name.h"
#include "qova/builders/document_builder.h"
#include "qova/builders/expression_builder.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QOVA;

const char* const declarations =
    "clock x, y;\nint i;\ndouble d;\nbool p, q;\nconst int N = 3;\n"
    "dynamic D();\n"
    "process P() {\nstate A;\ninit A;\n}\n"
    "process D() {\nint v;\nstate B;\ninit B;\n}\n"
    "system P;\n";

class PropertyCheck : public ::testing::Test
{
protected:
    PropertyCheck()
    {
        DocumentBuilder builder(document);
        parseXTA(declarations, &builder, true);
    }

    /** Parses one query and checks it with a fresh checker; the errors the
     * check adds as "message@text". */
    std::vector<std::string> check(const std::string& query)
    {
        EXPECT_TRUE(document.errors.empty()) << document.errors[0].toString();
        checking_testing::QueryCollector collector(document);
        EXPECT_EQ(parseProperty(query.c_str(), &collector, ""), 0) << query;
        EXPECT_EQ(collector.queries.size(), 1u) << query;
        if (collector.queries.size() != 1u || !document.errors.empty())
            return {"<parse failed>"};
        TypeChecker checker(document, false);
        checker.checkProperty(collector.queries[0]);
        return errorTexts(query);
    }

    /** Checks an expression parsed as a model expression (not a query). */
    std::vector<std::string> checkExpressionQuery(const std::string& text)
    {
        ExpressionBuilder builder(document);
        parseXTA(text.c_str(), &builder, true, PART_EXPRESSION, "");
        if (builder.getExpressions().size() != 1u || !document.errors.empty())
            return {"<parse failed>"};
        TypeChecker checker(document, false);
        checker.checkProperty(builder.getExpressions().back());
        return errorTexts(text);
    }

    std::vector<std::string> errorTexts(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const QOVA::error_t& e : document.errors) {
            const uint32_t column = e.position.start - e.start.position;
            const uint32_t length = e.position.end - e.position.start;
            EXPECT_EQ(e.context, "(typechecking)");
            out.push_back(e.message + "@" + text.substr(column, length));
        }
        return out;
    }

    Document document;
};

using Errors = std::vector<std::string>;

struct QueryCase
{
    const char* query;
    Errors errors;
};

class PropertyCases : public PropertyCheck, public ::testing::WithParamInterface<QueryCase>
{};

TEST_P(PropertyCases, ReportsInWalkOrder)
{
    EXPECT_EQ(check(GetParam().query), GetParam().errors) << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(
    PathFormulas, PropertyCases,
    ::testing::Values(
        QueryCase{"A[] x > 3", {}},
        QueryCase{"E<> p && i < N", {}},
        QueryCase{"A<> q", {}},
        QueryCase{"E[] x - y < 2", {}},
        QueryCase{"p --> q", {}},
        QueryCase{"A[] not deadlock", {}},
        QueryCase{"E<> i++ > 0", {"$Property_must_be_side-effect_free@E<> i++ > 0"}},
        QueryCase{"A[] (i = 2) == 2", {"$Property_must_be_side-effect_free@A[] (i = 2) == 2"}}),
                         [](const auto& info) { return base::testParamName(info.param.query, info.index); });

INSTANTIATE_TEST_SUITE_P(
    QueryKinds, PropertyCases,
    ::testing::Values(
        QueryCase{"sup: x, i", {}},
        QueryCase{"inf{p}: x", {}},
        QueryCase{"control: A[] p", {}},
        QueryCase{"E<> control: A<> q", {}},
        QueryCase{"control_t*(i): A<> q", {}},
        QueryCase{"Pr[<=10](<> p)", {}},
        QueryCase{"Pr[<=10](<> p) >= 0.5", {}},
        QueryCase{"Pr[<=10](<> p) >= Pr[<=20]([] q)", {}},
        QueryCase{"E[<=10; 100](max: x)", {}},
        QueryCase{"simulate [<=100] {x, i}", {}},
        QueryCase{"Pr (p U[0,10] q)", {}}),
                         [](const auto& info) { return base::testParamName(info.param.query, info.index); });

INSTANTIATE_TEST_SUITE_P(
    Strategies, PropertyCases,
    ::testing::Values(
        QueryCase{"saveStrategy(\"s.json\", S)", {}},
        QueryCase{"saveStrategy(1, S)", {"$loadStrategy_and_saveStrategy_expect_a_string@saveStrategy(1"}},
        // The path of a strategy load is its last operand; the feature
        // lists before it are not strings and must not be taken for it.
        QueryCase{"loadStrategy(\"s.json\")", {}},
        QueryCase{"loadStrategy {i} -> {x} (\"s.json\")", {}},
        QueryCase{"loadStrategy(2)", {"$loadStrategy_and_saveStrategy_expect_a_string@loadStrategy(2)"}}),
                         [](const auto& info) { return base::testParamName(info.param.query, info.index); });

// Observation constraints of partial-observability control: a clock has only
// weak lower and strict upper bounds, and clocks are not compared.
INSTANTIATE_TEST_SUITE_P(
    Observations, PropertyCases,
    ::testing::Values(
        QueryCase{"{x >= 2, x < 5, 1 <= x, 5 > x, i == 1} control: A[] p", {}},
        QueryCase{"{x > 2} control: A[] p", {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@x > 2"}},
        QueryCase{"{x <= 2} control: A[] p", {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@x <= 2"}},
        QueryCase{"{2 < x} control: A[] p", {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@2 < x"}},
        QueryCase{"{2 >= x} control: A[] p", {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@2 >= x"}},
        QueryCase{"{x == 2} control: A[] p", {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@x == 2"}},
        QueryCase{"{2 != x} control: A[] p", {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@2 != x"}},
        QueryCase{"{x - y < 3} control: A[] p", {"$Clock_differences_are_not_supported@x - y < 3"}},
        QueryCase{"{x < y} control: A[] p", {"$Clock_differences_are_not_supported@x < y"}},
        // The goal is examined too, after the observations.
        QueryCase{"{x > 2} control: A[] x <= 3",
                  {"$Clock_lower_bound_must_be_weak_and_upper_bound_strict@x > 2",
                   "$Clock_lower_bound_must_be_weak_and_upper_bound_strict@x <= 3"}}),
                         [](const auto& info) { return base::testParamName(info.param.query, info.index); });

// Operands that hold no path quantifier are not reported as nested ones,
// whatever their type.
TEST_F(PropertyCheck, DoubleValuedExpressionIsNoFormula)
{
    EXPECT_EQ(checkExpressionQuery("d + 1.5"), Errors{"$Property_must_be_a_valid_formula@d + 1.5"});
}

TEST_F(PropertyCheck, BooleanExpressionOverIntegersIsAFormula)
{
    EXPECT_EQ(checkExpressionQuery("i + 1 > N"), Errors{});
}

// The grammar does not nest path quantifiers; other builders of queries can.
TEST_F(PropertyCheck, NestedPathQuantifierIsReportedAtTheInnerFormula)
{
    checking_testing::QueryCollector collector(document);
    ASSERT_EQ(parseProperty("E<> p", &collector, ""), 0);
    ASSERT_EQ(collector.queries.size(), 1u);
    const expression_t inner = collector.queries[0];
    TypeChecker checker(document, false);
    checker.checkProperty(expression_t::createUnary(AG, inner, inner.getPosition()));
    ASSERT_EQ(document.errors.size(), 1u);
    EXPECT_EQ(document.errors[0].message, "$Nesting_of_path_quantifiers_is_not_allowed");
    EXPECT_EQ(document.errors[0].position, inner.getPosition());
}

TEST_F(PropertyCheck, PathFormulasJoinedByAConjunctionAreBothReported)
{
    checking_testing::QueryCollector collector(document);
    ASSERT_EQ(parseProperty("E<> p", &collector, ""), 0);
    ASSERT_EQ(parseProperty("A[] q", &collector, ""), 0);
    ASSERT_EQ(collector.queries.size(), 2u);
    TypeChecker checker(document, false);
    const expression_t both = expression_t::createBinary(AND, collector.queries[0], collector.queries[1],
                                                         collector.queries[0].getPosition());
    checker.checkProperty(both);
    ASSERT_EQ(document.errors.size(), 2u);
    EXPECT_EQ(document.errors[0].message, "$Nesting_of_path_quantifiers_is_not_allowed");
    EXPECT_EQ(document.errors[0].position, collector.queries[0].getPosition());
    EXPECT_EQ(document.errors[1].message, "$Nesting_of_path_quantifiers_is_not_allowed");
    EXPECT_EQ(document.errors[1].position, collector.queries[1].getPosition());
}

TEST_F(PropertyCheck, MitlQuantifierOnlyInsideMitlFormulas)
{
    EXPECT_EQ(check("Pr forall (t : D) ((X t.v > 0))"), Errors{});
    checking_testing::QueryCollector collector(document);
    ASSERT_EQ(parseProperty("Pr forall (t : D) ((X t.v > 0))", &collector, ""), 0);
    ASSERT_EQ(collector.queries.size(), 1u);
    const expression_t mitl = collector.queries[0];
    ASSERT_EQ(mitl.getKind(), MITL_FORMULA);
    EXPECT_TRUE(containsMitlQuantifier(mitl));
    // The same quantifier placed in a reachability query.
    const expression_t misplaced = expression_t::createUnary(EF, mitl[0], mitl.getPosition());
    TypeChecker checker(document, false);
    const std::size_t before = document.errors.size();
    checker.checkProperty(misplaced);
    ASSERT_GT(document.errors.size(), before);
    EXPECT_EQ(document.errors.back().message, "MITL inside forall or exists in non-MITL property");
}

TEST_F(PropertyCheck, MitlQuantifierInAProbabilityQuery)
{
    const Errors errors = check("Pr[<=10](<> forall (t : D) ((X t.v > 0)))");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "MITL inside forall or exists in non-MITL property@"
                             "Pr[<=10](<> forall (t : D) ((X t.v > 0)))");
}

TEST(ContainsMitlQuantifier, FindsQuantifiersAtAnyDepth)
{
    const expression_t one = expression_t::createConstant(1);
    const expression_t exists = expression_t::createBinary(MITL_EXISTS, one, one);
    EXPECT_FALSE(containsMitlQuantifier(expression_t()));
    EXPECT_FALSE(containsMitlQuantifier(one));
    EXPECT_TRUE(containsMitlQuantifier(exists));
    const expression_t deep = expression_t::createUnary(
        NOT, expression_t::createBinary(AND, one, expression_t::createUnary(UNARY_MINUS, exists)));
    EXPECT_TRUE(containsMitlQuantifier(deep));
    EXPECT_FALSE(containsMitlQuantifier(expression_t::createBinary(FORALL_DYNAMIC, one, one)));
}

}  // namespace

// MITL formulas whose next operators or nested operators a moment inside a stretch of time
// would ask (the left side of an until or release, or its right side over a window of more
// than one moment, at any depth) are refused at the node; asked at single moments, or nested
// without a next operator, they are accepted.
TEST_F(PropertyCheck, MitlNodesAskedInsideAStretchOfTime)
{
    const std::string next =
        "A next operator (X) cannot be judged at every moment of a stretch of time: here an until or release "
        "asks it on its left side or over a window of more than one moment";
    const std::string nested =
        "A nested until, release or quantifier under or around a next operator cannot be judged at every moment "
        "of a stretch of time: here an outer until or release asks it on its left side or over a window of more "
        "than one moment";
    const struct
    {
        const char* query;
        Errors errors;
    } cases[] = {
        // Accepted: next operators at single moments, nested operators without one.
        {"Pr (X (p U[0,3] q))", {}},
        {"Pr (X ((p U[0,1] q) && q))", {}},
        {"Pr (<>[2,2] (X (<>[0,1] p)))", {}},
        {"Pr (p R[1,1] (X q))", {}},
        {"Pr ((p U[0,1] q) U[0,3] q)", {}},
        {"Pr (<>[0,3] forall (t : D) ((<>[0,1] t.v > 0)))", {}},
        {"Pr forall (t : D) (((p U[0,1] q) U[0,2] q))", {}},
        {"Pr (X forall (t : D) ((t.v > 0 U[0,2] q)))", {}},
        // A next operator asked inside a stretch: on a left side, over a wide window, deep.
        {"Pr ((X p) U[0,3] q)", {next + "@(X p)"}},
        {"Pr (q U[1,2] (X p))", {next + "@(X p)"}},
        {"Pr (<>[1,1] ((X p) U[0,1] q))", {next + "@(X p)"}},
        // A nested operator that holds one, or stands under one (or under a quantifier that
        // holds one).
        {"Pr (<>[0,3] ((p U[1,1] (X q)) || p))", {nested + "@(p U[1,1] (X q))"}},
        {"Pr (X ((p U[0,1] q) U[0,3] q))", {nested + "@(p U[0,1] q)"}},
        {"Pr (<>[2,2] (X (q U[0,3] (p U[0,1] q))))", {nested + "@(p U[0,1] q)"}},
        {"Pr (X forall (t : D) (((p U[0,1] q) U[0,2] q)))", {nested + "@(p U[0,1] q)"}},
        {"Pr forall (t : D) ((((p U[0,1] q) && (X p)) U[0,2] q))", {nested + "@(p U[0,1] q)"}},
        // The range of an eventually or always is the whole operator, its operand included.
        {"Pr ((<>[0,1] (X p)) U[0,3] q)", {nested + "@(<>[0,1] (X p))"}},
        {"Pr (q U[0,3] (([][0,1] (X p)) || q))", {nested + "@([][0,1] (X p))"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(check(c.query), c.errors);
        document.errors.clear();
    }
}

// A window whose lower bound passes its upper bound holds no moment: the query is refused at
// the operator that has it, at any depth; a window of one moment is a window.
TEST_F(PropertyCheck, MitlWindowsThatHoldNoMoment)
{
    const auto empty = [](const char* window, const char* at) {
        return Errors{std::string("The window ") + window + " holds no moment: its lower bound passes its upper bound@" + at};
    };
    const struct
    {
        const char* query;
        Errors errors;
    } cases[] = {
        {"Pr (<>[2,2] p)", {}},
        {"Pr (p U[0,3] q)", {}},
        {"Pr (<>[5,1] p)", empty("[5,1]", "(<>[5,1] p)")},
        {"Pr ([][2,1] p)", empty("[2,1]", "([][2,1] p)")},
        {"Pr (p U[3,2] q)", empty("[3,2]", "(p U[3,2] q)")},
        {"Pr (p R[1,0] q)", empty("[1,0]", "(p R[1,0] q)")},
        {"Pr (<>[0,5] (q && (p U[4,3] q)))", empty("[4,3]", "(p U[4,3] q)")},
        {"Pr forall (t : D) ((<>[9,8] t.v > 0))", empty("[9,8]", "(<>[9,8] t.v > 0)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(check(c.query), c.errors);
        document.errors.clear();
    }
}
