/*
 * Feeds malformed texts to parseXTA and checks its return value, the reported errors and the calls
 * that reached a RecordingBuilder. Calls made before an error stay recorded, so the expected lists
 * show how far the parser got and, where it recovered, what it did afterwards. A result of 0
 * together with errors means that the parser recovered and read on to the end; -1 means that it
 * gave up. Single inputs sit in a table, while the separate tests cover error positions, several
 * errors in one text, closing an open function and the depth limit.
 */
#include "base/test_param_name.h"
#include "qova/parser/parse_state.h"
#include "qova/parser/parser.h"
#include "qova/parser/recording_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QOVA;
using QOVA::testing::RecordingBuilder;

struct ErrorCase
{
    xta_part_t part;
    const char* text;
    int result;
    // null: the wording is not checked, but at least one error must be reported. Several messages
    // are joined with " | ".
    const char* errors;
    const char* calls;  ///< null: not checked
};

// Carries the parameter only. The plain tests below can use the same suite name because GoogleTest
// registers the instantiated suite with its prefix, as Table/SyntaxErrors.
class SyntaxErrors : public ::testing::TestWithParam<ErrorCase>
{};

TEST_P(SyntaxErrors, AreReportedWithTheirKeys)
{
    const ErrorCase& c = GetParam();
    RecordingBuilder builder;
    EXPECT_EQ(parseXTA(c.text, &builder, true, c.part, ""), c.result);
    if (c.errors != nullptr) {
        EXPECT_EQ(builder.errorMessages(), c.errors);
    } else {
        EXPECT_FALSE(builder.errors.empty());
    }
    if (c.calls != nullptr) {
        EXPECT_EQ(builder.calls(), c.calls);
    }
}

// Whether the parser recovers depends on where the error lies. In "(1 +) + (2 *)" each pair of
// parentheses recovers on its own: 1 is already recorded, exprFalse() stands in for the broken
// content, and the outer exprBinary(PLUS) is still made. An error in call arguments is final, so
// "f(1 +)" gives -1 without exprCallEnd. The argument count of sqrt and pow is part of the
// grammar, so a wrong count is a syntax error at the comma or parenthesis. 2147483648 needs a
// prefix minus; the binary minus in "a - 2147483648" does not help.
const ErrorCase errorCases[] = {
    {PART_EXPRESSION, "", -1, "$syntax_error: $unexpected end of file", ""},
    {PART_EXPRESSION, "a +", -1, "$syntax_error: $unexpected end of file", "exprId(a)"},
    {PART_EXPRESSION, "sqrt(2, 3)", -1, "$syntax_error: $unexpected ','", "exprNar(2)"},
    {PART_EXPRESSION, "pow(2)", -1, "$syntax_error: $unexpected ')'", "exprNar(2)"},
    {PART_EXPRESSION, "f(1 +)", -1, "$syntax_error: $unexpected ')'",
     "exprId(f); exprCallBegin(); exprNar(1)"},
    {PART_EXPRESSION, "a[1 +]", 0, "$syntax_error: $unexpected ']'", "exprId(a); exprNar(1); exprFalse()"},
    {PART_EXPRESSION, "(1 +)", 0, "$syntax_error: $unexpected ')'", "exprNar(1); exprFalse()"},
    {PART_EXPRESSION, "(1 +) + (2 *)", 0, "$syntax_error: $unexpected ')' | $syntax_error: $unexpected ')'",
     "exprNar(1); exprFalse(); exprNar(2); exprFalse(); exprBinary(PLUS)"},
    {PART_EXPRESSION, "2147483648", -1, "$syntax_error: $unexpected T_POS_NEG_MAX", ""},
    {PART_EXPRESSION, "a - 2147483648", -1, "$syntax_error: $unexpected T_POS_NEG_MAX", "exprId(a)"},
    {PART_EXPRESSION, "a \\ b", -1, "$syntax_error: $unexpected invalid token", "exprId(a)"},
    {PART_EXPRESSION, "a $ b", -1, "$Unknown_symbol | $syntax_error: $unexpected T_ERROR", "exprId(a)"},
    {PART_GUARD, "x > 1 y", -1, "$syntax_error: $unexpected T_ID", "exprId(x); exprNar(1)"},
    {PART_GUARD, "x y", -1, "$syntax_error: $unexpected T_ID", "exprId(x)"},
    {PART_DECLARATION, "void f() { do x; while (a) 1 }", 0, "$syntax_error: $unexpected T_NAT, $expecting ';'",
     "typeVoid(); declFuncBegin(f); doWhileBegin(); exprId(x); exprStatement(); exprId(a); declFuncEnd()"},
    // An identifier after the function closed at the error begins an
    // instantiation, which the closing brace then breaks: no recovery point
    // is left before the end of the text.
    {PART_DECLARATION, "void f() { do x; while (a) y }", -1, "$syntax_error: $unexpected T_ID, $expecting ';'",
     "typeVoid(); declFuncBegin(f); doWhileBegin(); exprId(x); exprStatement(); exprId(a); declFuncEnd()"},
    {PART_DECLARATION, "void f(int a b) { }", 0, "$syntax_error: $unexpected T_ID, $expecting ')' $or ','",
     "typeVoid(); typeInt(0); declParameter(a,0); declFuncBegin(f); declFuncEnd()"},
    {PART_DECLARATION, "typedef int S", -1, "$syntax_error: $unexpected end of file, $expecting ';' $or ','",
     "typeInt(0); typeDuplicate(); declTypeDef(S)"},
    {PART_DECLARATION, "int x = ; int y;", 0, "$syntax_error: $unexpected ';'",
     "typeInt(0); typeDuplicate(); typeInt(0); typeDuplicate(); declVar(y,0); typePop()"},
    {PART_DECLARATION, "int x = ; int y = ; int z;", 0,
     "$syntax_error: $unexpected ';' | $syntax_error: $unexpected ';'", nullptr},
    {PART_DECLARATION, "struct { } s;", 0, "$syntax_error: $unexpected '}'",
     "typeStruct(0,0); typeDuplicate(); declVar(s,0); typePop()"},
    {PART_DECLARATION, "typedef 3; int y;", 0, "$syntax_error: $unexpected T_NAT",
     "typeInt(0); typeDuplicate(); declVar(y,0); typePop()"},
    {PART_DECLARATION, "void f() { for (;;) x; }", 0, "$syntax_error: $unexpected ';'",
     "typeVoid(); declFuncBegin(f); exprId(x); exprStatement(); declFuncEnd()"},
    {PART_DECLARATION, "void f() { while (x y) z; }", 0, "$syntax_error: $unexpected T_ID",
     "typeVoid(); declFuncBegin(f); whileBegin(); exprId(x); exprId(z); exprStatement(); declFuncEnd()"},
    {PART_DECLARATION, "void f() { if (x y) z; }", 0, "$syntax_error: $unexpected T_ID",
     "typeVoid(); declFuncBegin(f); ifBegin(); exprId(x); exprId(z); exprStatement(); ifThen(); ifThenElse(0); "
     "declFuncEnd()"},
    {PART_DECLARATION, "void f() { x = ; y = 1; }", 0, "$syntax_error: $unexpected ';'",
     "typeVoid(); declFuncBegin(f); exprId(x); exprId(y); exprNar(1); exprAssignment(ASSIGN); exprStatement(); "
     "declFuncEnd()"},
    {PART_DECLARATION, "void f() { x = 1; int y; }", -1, nullptr, nullptr},
    {PART_DECLARATION, "const a = 1;", 0, "$syntax_error: $unexpected T_ID", nullptr},
    {PART_DECLARATION, "int a[; int b;", -1, "$syntax_error: $unexpected ';'", "typeInt(0); typeDuplicate()"},
};

// GoogleTest wants unique names without punctuation, while these texts consist largely of
// operators, so the name is made from the text and the index together.
INSTANTIATE_TEST_SUITE_P(Table, SyntaxErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

TEST(SyntaxErrors, AreReportedAtTheLookaheadRange)
{
    RecordingBuilder builder;
    ASSERT_EQ(parseXTA("x > 1 yy", &builder, true, PART_GUARD, ""), -1);
    ASSERT_EQ(builder.errors.size(), 1u);
    // Ranges are compared relative to the recorded start of the first line, so the test does not
    // depend on where positions begin.
    const uint32_t p = builder.lines.at(0).position;
    // The unexpected token is "yy", characters 6 and 7 of the text; the end is exclusive, hence 8.
    EXPECT_EQ(builder.errors[0].start, p + 6);
    EXPECT_EQ(builder.errors[0].end, p + 8);
    // The error comes before the guard is complete, so its closing call must not be made.
    EXPECT_EQ(builder.find("procGuard()"), nullptr);
}

TEST(SyntaxErrors, LaterErrorsAreStillReported)
{
    RecordingBuilder builder;
    // The first and third declarations are broken; b and d can only be declared if the parser
    // resumes after each bad one.
    ASSERT_EQ(parseXTA("int a = ;\nint b;\nbool c = 1 +;\nint d;", &builder, true, PART_DECLARATION, ""), 0);
    ASSERT_EQ(builder.errors.size(), 2u);
    EXPECT_LT(builder.errors[0].start, builder.errors[1].start);
    EXPECT_NE(builder.find("declVar(b,0)"), nullptr);
    EXPECT_NE(builder.find("declVar(d,0)"), nullptr);
}

TEST(SyntaxErrors, FunctionBodyErrorStillClosesTheFunction)
{
    RecordingBuilder builder;
    // The missing semicolon is met at the closing brace. The result is deliberately not compared:
    // what matters is that a function once begun is also ended.
    parseXTA("void f() { x = 1 }", &builder, true, PART_DECLARATION, "");
    EXPECT_FALSE(builder.errors.empty());
    EXPECT_NE(builder.find("declFuncEnd()"), nullptr) << builder.calls();
}

// Wraps 1 in depth pairs of parentheses: nested(2) is "((1))". depth must not be negative, since
// the cast would turn it into a huge length.
std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '(') + "1" + std::string(static_cast<std::size_t>(depth), ')');
}

TEST(SyntaxErrors, StackLimit)
{
    RecordingBuilder deep;
    // Together with the depth of 150 below, this pins the limit between the two: 150 levels must
    // parse and 200 must not.
    EXPECT_EQ(parseXTA(nested(200).c_str(), &deep, true, PART_EXPRESSION, ""), -1);
    EXPECT_EQ(deep.errorMessages(), "$memory_exhausted");
    // The only operand is the innermost 1, and the stack runs out before it is read, so nothing
    // has been built.
    EXPECT_EQ(deep.calls(), "");
    // Reported at the lookahead: one of the opening parentheses.
    const uint32_t p = deep.lines.at(0).position;
    ASSERT_EQ(deep.errors.size(), 1u);
    EXPECT_EQ(deep.errors[0].end, deep.errors[0].start + 1);
    EXPECT_GE(deep.errors[0].start, p);
    // The opening parentheses take up offsets 0 to 199, so a start of p + 200 would already be the
    // number.
    EXPECT_LT(deep.errors[0].start, p + 200);

    RecordingBuilder fine;
    EXPECT_EQ(parseXTA(nested(150).c_str(), &fine, true, PART_EXPRESSION, ""), 0);
    // Parentheses only group; they make no calls of their own.
    EXPECT_EQ(fine.calls(), "exprNar(1)");
    EXPECT_TRUE(fine.errors.empty());

    // The parse after an exhausted one starts afresh.
    RecordingBuilder next;
    EXPECT_EQ(parseXTA("int x;", &next, true, PART_DECLARATION, ""), 0);
    EXPECT_TRUE(next.errors.empty());
    // This state is reached without a builder and so outlives a single parse; entries left over
    // from the abandoned one would show here.
    EXPECT_EQ(parseState().indexTypes.size(), 0u);
}

}  // namespace
