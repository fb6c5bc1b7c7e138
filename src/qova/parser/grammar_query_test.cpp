// Query texts: every query form makes its builder calls in the fixed order
// (operands, clauses, the query operation, property), query lists hold one
// query per line, and syntax errors end the text after the queries completed
// before them.
#include "base/test_param_name.h"
#include "qova/parser/parse_state.h"
#include "qova/parser/parser.h"
#include "qova/parser/recording_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QOVA;
using QOVA::testing::RecordingBuilder;

// One well-formed query text and its complete recording; the four tables below share it and the
// single test that runs them.
struct QueryGolden
{
    const char* text;
    const char* calls;
};

// Instantiated once for each table. The prefixes Symbolic, Control, Statistical and Lists keep the
// resulting suites apart, so a row may appear in more than one of them.
class QueryGrammar : public ::testing::TestWithParam<QueryGolden>
{};

TEST_P(QueryGrammar, MakesTheCallsInOrder)
{
    RecordingBuilder builder;
    EXPECT_EQ(parseProperty(GetParam().text, &builder, ""), 0);
    EXPECT_EQ(builder.calls(), GetParam().calls);
    // parseProperty can return 0 although an error was reported, for instance after recovery
    // inside parentheses, so this needs its own check.
    EXPECT_EQ(builder.errorMessages(), "");
}

// The path operator follows its operand, and property() completes the query. Texts that are empty
// or hold only line breaks make no calls, not even property(). sup and inf have two operands in
// either form: when the predicate in braces is left out, exprTrue() takes its place, and the
// expressions are gathered in a LIST with their count. "under S" is recorded after the path
// operator in "A[] p under S", but before the list is built in "inf: z under S".
const QueryGolden symbolicCases[] = {
    {"", ""},
    {"\n\n", ""},
    {"A<> p", "exprId(p); exprUnary(AF); property()"},
    {"A[] p", "exprId(p); exprUnary(AG); property()"},
    {"E<> p", "exprId(p); exprUnary(EF); property()"},
    {"E[] p", "exprId(p); exprUnary(EG); property()"},
    {"p --> q", "exprId(p); exprId(q); exprBinary(LEADSTO); property()"},
    {"A[] p under S", "exprId(p); exprUnary(AG); subjection(S); property()"},
    {"A[] (p && A<> q)", "exprId(p); exprId(q); exprUnary(AF); exprBinary(AND); exprUnary(AG); property()"},
    {"A[] (p and A<> q)", "exprId(p); exprId(q); exprUnary(AF); exprBinary(AND); exprUnary(AG); property()"},
    {"A[ p U q ]", "exprId(p); exprId(q); exprBinary(A_UNTIL); property()"},
    {"A[ p W q ]", "exprId(p); exprId(q); exprBinary(A_WEAKUNTIL); property()"},
    // A, U, W, R and E stay variable names inside expressions.
    {"A[] A > 0", "exprId(A); exprNar(0); exprBinary(GT); exprUnary(AG); property()"},
    {"E<> U == W + R", "exprId(U); exprId(W); exprId(R); exprBinary(PLUS); exprBinary(EQ); exprUnary(EF); property()"},
    {"E<> deadlock", "exprDeadlock(); exprUnary(EF); property()"},
    {"sup: x, y", "exprTrue(); exprId(x); exprId(y); exprNary(LIST,2); exprBinary(SUP); property()"},
    {"sup{p}: x", "exprId(p); exprId(x); exprNary(LIST,1); exprBinary(SUP); property()"},
    {"inf: z under S", "exprTrue(); exprId(z); subjection(S); exprNary(LIST,1); exprBinary(INF); property()"},
    {"inf{p}: z", "exprId(p); exprId(z); exprNary(LIST,1); exprBinary(INF); property()"},
    {"sat: chart", "scenario(chart); exprScenario(chart); property()"},
    // Pmax reads as an identifier: the lexer never delivers its keyword.
    {"E<> Pmax", "exprId(Pmax); exprUnary(EF); property()"},
};

// Query texts are mostly punctuation, which GoogleTest does not allow in names; the index tells
// apart rows that are alike without it.
INSTANTIATE_TEST_SUITE_P(Symbolic, QueryGrammar, ::testing::ValuesIn(symbolicCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// The control operation is applied last, after the path formula and a possible subjection, and
// strategyDeclaration comes after property(). The arity of control_t* follows its arguments: two
// give a ternary node, one a binary and none a unary one. The first bound operand is 1 for "<=10",
// 0 for "#<=5" and the expression itself for "x<=10". In "A<> x > 1 && s && t" the first AND joins
// s and t, and the second joins that result to the finished A<> (x > 1).
const QueryGolden controlCases[] = {
    {"control: A[] safe", "exprId(safe); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] safe under S", "exprId(safe); exprUnary(AG); subjection(S); exprUnary(CONTROL); property()"},
    {"E<> control: A<> goal", "exprId(goal); exprUnary(AF); exprUnary(EF_CONTROL); property()"},
    {"{o1, o2} control: A[] safe",
     "exprId(o1); exprId(o2); exprNary(LIST,2); exprId(safe); exprUnary(AG); exprBinary(PO_CONTROL); property()"},
    {"{} control: A<> g", "exprNary(LIST,0); exprId(g); exprUnary(AF); exprBinary(PO_CONTROL); property()"},
    {"control_t*(u, g): A<> goal",
     "exprId(u); exprId(g); exprId(goal); exprUnary(AF); exprTernary(CONTROL_T2,0); property()"},
    {"control_t*(u): A[ p U q ]",
     "exprId(u); exprId(p); exprId(q); exprBinary(A_UNTIL); exprBinary(CONTROL_T1); property()"},
    {"control_t*: A<> goal", "exprId(goal); exprUnary(AF); exprUnary(CONTROL_T0); property()"},
    {"strategy S = control: A<> goal",
     "exprId(goal); exprUnary(AF); exprUnary(CONTROL); property(); strategyDeclaration(S)"},
    {"loadStrategy(f)", "exprTrue(); exprTrue(); exprId(f); exprLoadStrategy(); property()"},
    {"strategy S = loadStrategy {a} -> {b, c} (f)",
     "exprId(a); exprNary(LIST,1); exprId(b); exprId(c); exprNary(LIST,2); exprId(f); exprLoadStrategy(); property(); "
     "strategyDeclaration(S)"},
    {"saveStrategy(f, S)", "exprId(f); subjection(S); exprSaveStrategy(); property()"},
    // The bounded control query: the two bound operands, then the objective,
    // make one CONTROL_BOUNDED node.
    {"control[<=10]: A<> g", "exprNar(1); exprNar(10); exprId(g); exprUnary(AF); exprTernary(CONTROL_BOUNDED,0); property()"},
    {"control[#<=5]: A<> g", "exprNar(0); exprNar(5); exprId(g); exprUnary(AF); exprTernary(CONTROL_BOUNDED,0); property()"},
    {"strategy S = control[x<=10]: A[ p U q ] under T",
     "exprId(x); exprNar(10); exprId(p); exprId(q); exprBinary(A_UNTIL); subjection(T); "
     "exprTernary(CONTROL_BOUNDED,0); property(); strategyDeclaration(S)"},
    // The Büchi objectives over A[]: A<> right after A[], and the conjunction
    // with the A<> on either side; the A<> operand in front of a conjunction
    // ends at the conjunction.
    {"control: A[] A<> g", "exprId(g); exprUnary(AF); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] A<> g || h",
     "exprId(g); exprId(h); exprBinary(OR); exprUnary(AF); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] (true && A<> g)",
     "exprTrue(); exprId(g); exprUnary(AF); exprBinary(AND); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] (A<> g && s)",
     "exprId(g); exprUnary(AF); exprId(s); exprBinary(AND); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] (A<> g and s)",
     "exprId(g); exprUnary(AF); exprId(s); exprBinary(AND); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] (A<> x > 1 && s && t)",
     "exprId(x); exprNar(1); exprBinary(GT); exprUnary(AF); exprId(s); exprId(t); exprBinary(AND); "
     "exprBinary(AND); exprUnary(AG); exprUnary(CONTROL); property()"},
    {"control: A[] (A<> (g && h) && s)",
     "exprId(g); exprId(h); exprBinary(AND); exprUnary(AF); exprId(s); exprBinary(AND); exprUnary(AG); "
     "exprUnary(CONTROL); property()"},
    {"strategy S = control: A[] A<> g under T",
     "exprId(g); exprUnary(AF); exprUnary(AG); subjection(T); exprUnary(CONTROL); property(); "
     "strategyDeclaration(S)"},
    {"E<> control: A[] A<> g", "exprId(g); exprUnary(AF); exprUnary(AG); exprUnary(EF_CONTROL); property()"},
    // Outside a control query the forms parse too; the type checker refuses them.
    {"A[] A<> g", "exprId(g); exprUnary(AF); exprUnary(AG); property()"},
};

// Same test as for the symbolic queries; only the prefix and the table differ.
INSTANTIATE_TEST_SUITE_P(Control, QueryGrammar, ::testing::ValuesIn(controlCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// A bound gives two operands and, in Pr, simulate and E, a third for the number of runs: -1 when
// it is omitted, 1000 for "; 1000". A quantitative Pr has two formula operands, so "<> goal" is
// followed by exprTrue() while "a U b" supplies both. In "simulate ... : 5 : goal" the 5 is passed
// as a number and goal is the operand; with ": 5" alone, 5 becomes the operand and the number is
// 0. 0.95 appears as 0.94999999999999996 because doubles are printed with 17 significant digits.
const QueryGolden statisticalCases[] = {
    {"Pr[<=10](<> goal)",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(goal); exprTrue(); exprProbaQuantitative(DIAMOND); property()"},
    {"Pr[#<=100; 1000]([] safe) >= 0.95",
     "exprNar(0); exprNar(100); exprNar(1000); exprId(safe); exprProbaQualitative(BOX,GE,0.94999999999999996); "
     "property()"},
    {"Pr[x<=10](<> a) <= 0.1",
     "exprId(x); exprNar(10); exprNar(-1); exprId(a); exprProbaQualitative(DIAMOND,LE,0.10000000000000001); "
     "property()"},
    {"Pr[<=10](a U b)",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a); exprId(b); exprProbaQuantitative(DIAMOND); property()"},
    {"Pr[<=10](<> a) >= Pr[<=20]([] b)",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a); exprNar(1); exprNar(20); exprNar(-1); exprId(b); "
     "exprProbaCompare(DIAMOND,BOX); property()"},
    {"Pr[<=10](<> a) under S >= Pr[<=20](<> b) under T",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a); subjection(S); exprNar(1); exprNar(20); exprNar(-1); "
     "exprId(b); subjection(T); exprProbaCompare(DIAMOND,DIAMOND); property()"},
    {"Pr[<=10](<> a) under S",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a); subjection(S); exprTrue(); exprProbaQuantitative(DIAMOND); "
     "property()"},
    {"simulate [<=100] {x, y}",
     "exprNar(1); exprNar(100); exprNar(-1); exprId(x); exprId(y); exprSimulate(2,0,0); property()"},
    {"simulate [<=100; 10] {x} : 5 : goal",
     "exprNar(1); exprNar(100); exprNar(10); exprId(x); exprId(goal); exprSimulate(1,1,5); property()"},
    {"simulate [<=100] {x} : 5",
     "exprNar(1); exprNar(100); exprNar(-1); exprId(x); exprNar(5); exprSimulate(1,1,0); property()"},
    {"E[<=10; 100](max: x)",
     "exprNar(1); exprNar(10); exprNar(100); exprId(x); exprProbaExpected(max); property()"},
    {"maxPr [<=10] : <> goal",
     "exprNar(1); exprNar(10); exprTrue(); exprTrue(); exprId(goal); exprMinMaxExp(MAX_EXP,2,DIAMOND); property()"},
    {"minE [#<=5] {a} -> {b} : [] g under S imitate T",
     "exprNar(0); exprNar(5); exprId(a); exprNary(LIST,1); exprId(b); exprNary(LIST,1); exprId(g); subjection(S); "
     "imitation(T); exprMinMaxExp(MIN_EXP,0,BOX); property()"},
    {"strategy S = minE(c) [<=10] {x} -> {} : <> g",
     "exprId(c); exprNar(1); exprNar(10); exprId(x); exprNary(LIST,1); exprNary(LIST,0); exprId(g); "
     "exprMinMaxExp(MIN_EXP,1,DIAMOND); property(); strategyDeclaration(S)"},
    {"Pr (a U[0,10] b)", "exprId(a); exprId(b); exprMitlUntil(0,10); exprMitlFormula(); property()"},
    {"Pr (X a)", "exprId(a); exprMitlNext(); exprMitlFormula(); property()"},
    {"Pr ((<>[0,5] a) R[0,10] b)",
     "exprId(a); exprMitlDiamond(0,5); exprId(b); exprMitlRelease(0,10); exprMitlFormula(); property()"},
    {"Pr ([][1,2] a)", "exprId(a); exprMitlBox(1,2); exprMitlFormula(); property()"},
    {"Pr ((a U[0,5] b) && c)",
     "exprId(a); exprId(b); exprMitlUntil(0,5); exprId(c); exprBinary(AND); exprMitlFormula(); property()"},
};

// Changing how doubles are printed by the recording builder would break the rows of this table
// that hold probabilities.
INSTANTIATE_TEST_SUITE_P(Statistical, QueryGrammar, ::testing::ValuesIn(statisticalCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// Each query ends with its own property(), which is how the recording shows where one stops and
// the next starts. Blank lines, a trailing line break, "\r\n" and comments, even one running over
// two lines, add no calls.
const QueryGolden listCases[] = {
    {"E<> p\nA[] q", "exprId(p); exprUnary(EF); property(); exprId(q); exprUnary(AG); property()"},
    {"E<> p\n\nA[] q\n", "exprId(p); exprUnary(EF); property(); exprId(q); exprUnary(AG); property()"},
    {"E<> p\r\nsup: x\r\n",
     "exprId(p); exprUnary(EF); property(); exprTrue(); exprId(x); exprNary(LIST,1); exprBinary(SUP); property()"},
    {"// first\nE<> p /* second\nline */\nA<> q",
     "exprId(p); exprUnary(EF); property(); exprId(q); exprUnary(AF); property()"},
};

INSTANTIATE_TEST_SUITE_P(Lists, QueryGrammar, ::testing::ValuesIn(listCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// One faulty query text. Unlike the table for declarations and expressions, this one has no
// optional fields: errors and calls are compared in every row.
struct QueryError
{
    // 0 in the rows where the error lies inside parentheses and the parser recovers there, -1 in
    // the others.
    int result;
    const char* text;
    const char* errors;
    // Includes the calls made before the error, and after it where the parser recovered.
    const char* calls;
};

// A fixture separate from QueryGrammar because its parameter type differs; GoogleTest ties one
// parameter type to each fixture.
class QuerySyntaxErrors : public ::testing::TestWithParam<QueryError>
{};

TEST_P(QuerySyntaxErrors, AreReported)
{
    RecordingBuilder builder;
    EXPECT_EQ(parseProperty(GetParam().text, &builder, ""), GetParam().result);
    EXPECT_EQ(builder.errorMessages(), GetParam().errors);
    EXPECT_EQ(builder.calls(), GetParam().calls);
}

// A result of -1 does not mean that nothing was built: in "A[] p under S, T" the query is
// complete, property() included, when the comma is met. "p" alone fails at the end of the text
// because a query needs a path operator or "-->". In "Pr[x <= 10 && y]" the whole condition is
// taken as one expression, so no bound comparison is left when the bracket closes. The threshold
// after ">=" must be a floating literal or another Pr, which is why 1 is refused.
const QueryError queryErrors[] = {
    {-1, "A[] p U q", "$syntax_error: $unexpected 'U'", "exprId(p)"},
    // Inside parentheses the expression grammar recovers with a false operand.
    {0, "A[] (p || A<> q)", "$syntax_error: $unexpected T_AF", "exprId(p); exprFalse(); exprUnary(AG); property()"},
    {-1, "E<> A[] p", "$syntax_error: $unexpected T_AG", ""},
    {-1, "E<> control: goal", "$syntax_error: $unexpected end of file", "exprId(goal)"},
    {-1, "control_t*(u, g): A<> goal under S", "$syntax_error: $unexpected T_SUBJECT, $expecting end of file $or '\\n'",
     "exprId(u); exprId(g); exprId(goal); exprUnary(AF); exprTernary(CONTROL_T2,0); property()"},
    {-1, "strategy S = A<> goal", "$syntax_error: $unexpected T_AF", ""},
    {-1, "minE(c) [<=10; 100] : <> g", "$syntax_error: $unexpected ';', $expecting ']'",
     "exprId(c); exprNar(1); exprNar(10)"},
    {-1, "Pr[x <= 10 && y](<> a)", "$syntax_error: $unexpected ']'",
     "exprId(x); exprNar(10); exprBinary(LE); exprId(y); exprBinary(AND)"},
    {-1, "Pr[<=10](<> a) >= 1", "$syntax_error: $unexpected T_NAT, $expecting T_PROBA $or T_FLOATING",
     "exprNar(1); exprNar(10); exprNar(-1); exprId(a)"},
    {-1, "A[] p under S, T", "$syntax_error: $unexpected ',', $expecting end of file $or '\\n'",
     "exprId(p); exprUnary(AG); subjection(S); property()"},
    // The first line is complete before the error on the second.
    {-1, "E<> p\nA[] (q", "$syntax_error: $unexpected end of file", "exprId(p); exprUnary(EF); property(); exprId(q)"},
    {-1, "p", "$syntax_error: $unexpected end of file", "exprId(p)"},
    // An A<> in front of a conjunction needs the conjunction; a disjunction
    // after its operand binds into the operand and leaves no conjunction.
    // Inside the parentheses the expression grammar recovers with a false operand.
    {0, "control: A[] (A<> g)", "$syntax_error: $unexpected ')'",
     "exprId(g); exprFalse(); exprUnary(AG); exprUnary(CONTROL); property()"},
    {0, "control: A[] (A<> g || h && s)", "$syntax_error: $unexpected ')'",
     "exprId(g); exprId(h); exprId(s); exprBinary(AND); exprBinary(OR); exprFalse(); exprUnary(AG); "
     "exprUnary(CONTROL); property()"},
};

// The texts again need the index for unique names, since several differ only in punctuation.
INSTANTIATE_TEST_SUITE_P(Table, QuerySyntaxErrors, ::testing::ValuesIn(queryErrors),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// A failing operation inside a multi-call action does not stop the calls
// after it: the query is still completed.
TEST(QueryActions, GoOnAfterAFailingOperation)
{
    RecordingBuilder builder;
    // Makes the builder fail in exprBinary, which is neither the first nor the last call for this
    // query, so calls on both sides of the failure can be checked.
    builder.throwOn = "exprBinary";
    // The failure is reported as an error, but it is no syntax error, so the result stays 0.
    ASSERT_EQ(parseProperty("sup: x", &builder, ""), 0);
    // The failing call itself is in the list, because the builder records a call before throwing
    // from it.
    EXPECT_EQ(builder.calls(), "exprTrue(); exprId(x); exprNary(LIST,1); exprBinary(SUP); property()");
    EXPECT_EQ(builder.errorMessages(), "$test_failure");
}

// A builder without query support ends a query text at its first refused
// operation.
TEST(QueryActions, RefusedOperationsLeaveAQueryText)
{
    RecordingBuilder builder;
    // Selects an exception of another kind than throwOn does: it is not turned into an error
    // message but leaves parseProperty as a std::runtime_error.
    builder.throwOtherOn = "property";
    EXPECT_THROW(parseProperty("E<> p\nA[] q", &builder, ""), std::runtime_error);
    // The recording stops at the refused property() of the first line; nothing of the second query
    // may follow.
    EXPECT_EQ(builder.calls(), "exprId(p); exprUnary(EF); property()");
}

// property() is the last call made, yet its range must not grow to take in the "under" clause that
// was read before it.
TEST(QueryRanges, PropertyCoversThePathFormulaOnly)
{
    RecordingBuilder builder;
    //                                0123456789012345
    ASSERT_EQ(parseProperty("A[] p under S", &builder, ""), 0);
    // Start of the query text; the expected ranges below are offsets from it.
    const uint32_t base = builder.lines.at(0).position;
    const auto* property = builder.find("property()");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->start, base);
    // "A[] p" takes up offsets 0 to 4, and the end is exclusive.
    EXPECT_EQ(property->end, base + 5);
    const auto* subjection = builder.find("subjection(S)");
    ASSERT_NE(subjection, nullptr);
    // The range is that of the name S alone, without the word "under", which starts at offset 6.
    EXPECT_EQ(subjection->start, base + 12);
    EXPECT_EQ(subjection->end, base + 13);
}

// Checks the line table that lets a position be traced back to a line of the query text and to the
// path given by the caller.
TEST(QueryRanges, LinesOfAQueryListAreNumbered)
{
    RecordingBuilder builder;
    ASSERT_EQ(parseProperty("E<> p\nA[] q", &builder, "/nta/queries"), 0);
    // One entry for each line, although both lines were handed over in a single call.
    ASSERT_EQ(builder.lines.size(), 2u);
    EXPECT_EQ(builder.lines[1].line, 2u);
    // "E<> p" and its line break are six characters, so the second line starts at offset 6. Lines
    // are counted from 1, offsets from 0.
    EXPECT_EQ(builder.lines[1].offset, 6u);
    // The path is the third argument of parseProperty and is kept with later lines as well.
    EXPECT_EQ(builder.lines[1].path, "/nta/queries");
    const auto* second = builder.find("exprUnary(AG)");
    ASSERT_NE(second, nullptr);
    // Ties the two kinds of data together: the second formula begins its line, so the range of its
    // operator must start exactly at the position recorded for that line.
    EXPECT_EQ(second->start, builder.lines[1].position);
}

}  // namespace
