/*
 * Checks which builder calls parseXTA makes for well-formed expressions and label texts, and in
 * which order. Operands are recorded before the operation that takes them, so a call list reads as
 * the expression in postfix form and shows precedence, associativity and the extent of quantifier
 * bodies. One table covers plain expressions; further tests cover the bodies of dynamic sums, the
 * source range given with each call, and the start rules selected by the part argument. A
 * RecordingBuilder takes the place of a real builder throughout.
 */
#include "base/test_param_name.h"
#include "qova/parser/parser.h"
#include "qova/parser/recording_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QOVA;
using QOVA::testing::RecordingBuilder;

struct ExpressionGolden
{
    // Parsed as PART_EXPRESSION, with T known as a type name.
    const char* text;
    // The whole recording, joined with "; ". It is compared exactly, so an extra or missing call
    // fails the row.
    const char* calls;
};

// Holds only the parameter. The instantiated suite is registered as
// ExpressionGolden/ExpressionGrammar, which keeps it apart from the plain tests of the same name
// below.
class ExpressionGrammar : public ::testing::TestWithParam<ExpressionGolden>
{};

TEST_P(ExpressionGrammar, MakesTheCallsInOrder)
{
    RecordingBuilder builder;
    // Decides how a quantifier is read. In "forall (i : T)" the name is a type and gives
    // typeName(0,T) and exprForAllBegin; P is not listed, so "forall (p : P)" gives exprId(P) and
    // exprForAllDynamicBegin.
    builder.typeNames = {"T"};
    EXPECT_EQ(parseXTA(GetParam().text, &builder, true, PART_EXPRESSION, ""), 0);
    EXPECT_EQ(builder.calls(), GetParam().calls);
    // A result of 0 alone is not enough, because the parser also returns 0 after recovering from
    // an error.
    EXPECT_EQ(builder.errorMessages(), "");
}

// Some rows fix choices that differ from C or from mathematical habit. "a ** b ** c" groups to the
// left, and the sign in "-a ** b" belongs to a alone. "++a.x" increments a before the member is
// taken, whereas "-a.x" negates the member and "++a++" applies the postfix operator first. "a
// imply b" has no operation of its own and becomes NOT a OR b. "-2147483648" is one literal, but
// "- 2147483647" is a literal and a unary minus. The number given to exprCallEnd is the count of
// arguments.
const ExpressionGolden expressionCases[] = {
    {"1 + 2 * 3", "exprNar(1); exprNar(2); exprNar(3); exprBinary(MULT); exprBinary(PLUS)"},
    {"(1 + 2) * 3", "exprNar(1); exprNar(2); exprBinary(PLUS); exprNar(3); exprBinary(MULT)"},
    {"a - b - c", "exprId(a); exprId(b); exprBinary(MINUS); exprId(c); exprBinary(MINUS)"},
    {"a ** b ** c", "exprId(a); exprId(b); exprBinary(POW); exprId(c); exprBinary(POW)"},
    {"a / b % c", "exprId(a); exprId(b); exprBinary(DIV); exprId(c); exprBinary(MOD)"},
    {"a << 1 + 2", "exprId(a); exprNar(1); exprNar(2); exprBinary(PLUS); exprBinary(BIT_LSHIFT)"},
    {"a | b ^ c & d", "exprId(a); exprId(b); exprId(c); exprId(d); exprBinary(BIT_AND); exprBinary(BIT_XOR); "
                      "exprBinary(BIT_OR)"},
    {"a < b < c", "exprId(a); exprId(b); exprBinary(LT); exprId(c); exprBinary(LT)"},
    {"a == b != c", "exprId(a); exprId(b); exprBinary(EQ); exprId(c); exprBinary(NEQ)"},
    {"a <= b >= c > d", "exprId(a); exprId(b); exprBinary(LE); exprId(c); exprBinary(GE); exprId(d); "
                        "exprBinary(GT)"},
    {"a <? b >? c", "exprId(a); exprId(b); exprBinary(MIN); exprId(c); exprBinary(MAX)"},
    {"a <? b << c", "exprId(a); exprId(b); exprId(c); exprBinary(BIT_LSHIFT); exprBinary(MIN)"},
    {"a && b || c and d", "exprId(a); exprId(b); exprBinary(AND); exprId(c); exprId(d); exprBinary(AND); "
                          "exprBinary(OR)"},
    {"a or b xor c", "exprId(a); exprId(b); exprBinary(OR); exprId(c); exprBinary(XOR)"},
    {"a xor b ^ c", "exprId(a); exprId(b); exprId(c); exprBinary(BIT_XOR); exprBinary(XOR)"},
    {"a imply b", "exprId(a); exprUnary(NOT); exprId(b); exprBinary(OR)"},
    {"not a and b", "exprId(a); exprUnary(NOT); exprId(b); exprBinary(AND)"},
    {"-a ** b", "exprId(a); exprUnary(MINUS); exprId(b); exprBinary(POW)"},
    {"+a", "exprId(a); exprUnary(PLUS)"},
    {"!f(x)", "exprId(f); exprCallBegin(); exprId(x); exprCallEnd(1); exprUnary(NOT)"},
    {"-a.x", "exprId(a); exprDot(x); exprUnary(MINUS)"},
    {"-a++", "exprId(a); exprPostIncrement(); exprUnary(MINUS)"},
    {"++a.x", "exprId(a); exprPreIncrement(); exprDot(x)"},
    {"--a[i]", "exprId(a); exprPreDecrement(); exprId(i); exprArray()"},
    {"++a++", "exprId(a); exprPostIncrement(); exprPreIncrement()"},
    {"a--", "exprId(a); exprPostDecrement()"},
    {"a.b[i](x)'", "exprId(a); exprDot(b); exprId(i); exprArray(); exprCallBegin(); exprId(x); exprCallEnd(1); "
                   "exprUnary(RATE)"},
    {"x''", "exprId(x); exprUnary(RATE); exprUnary(RATE)"},
    {"p.location", "exprId(p); exprLocation()"},
    {"-2147483648", "exprNar(-2147483648)"},
    {"-2147483648 * 2", "exprNar(-2147483648); exprNar(2); exprBinary(MULT)"},
    {"- 2147483647", "exprNar(2147483647); exprUnary(MINUS)"},
    {"a + -2147483648", "exprId(a); exprNar(-2147483648); exprBinary(PLUS)"},
    {"a - -2147483648", "exprId(a); exprNar(-2147483648); exprBinary(MINUS)"},
    {"x = y += 2", "exprId(x); exprId(y); exprNar(2); exprAssignment(ASSPLUS); exprAssignment(ASSIGN)"},
    {"a = b = c", "exprId(a); exprId(b); exprId(c); exprAssignment(ASSIGN); exprAssignment(ASSIGN)"},
    {"a := b", "exprId(a); exprId(b); exprAssignment(ASSIGN)"},
    {"a -= 1 + (b *= 2) + (c /= 3)", "exprId(a); exprNar(1); exprId(b); exprNar(2); exprAssignment(ASSMULT); "
                                     "exprBinary(PLUS); exprId(c); exprNar(3); exprAssignment(ASSDIV); "
                                     "exprBinary(PLUS); exprAssignment(ASSMINUS)"},
    {"a %= 1", "exprId(a); exprNar(1); exprAssignment(ASSMOD)"},
    {"a &= 1", "exprId(a); exprNar(1); exprAssignment(ASSAND)"},
    {"a |= 1", "exprId(a); exprNar(1); exprAssignment(ASSOR)"},
    {"a ^= 1", "exprId(a); exprNar(1); exprAssignment(ASSXOR)"},
    {"a <<= 1", "exprId(a); exprNar(1); exprAssignment(ASSLSHIFT)"},
    {"a >>= 1", "exprId(a); exprNar(1); exprAssignment(ASSRSHIFT)"},
    {"a = b ? c : d", "exprId(a); exprId(b); exprId(c); exprId(d); exprInlineIf(); exprAssignment(ASSIGN)"},
    {"c ? a : b = 1", "exprId(c); exprId(a); exprId(b); exprNar(1); exprAssignment(ASSIGN); exprInlineIf()"},
    {"a ? b : c ? d : e", "exprId(a); exprId(b); exprId(c); exprId(d); exprId(e); exprInlineIf(); exprInlineIf()"},
    {"a || b ? c : d", "exprId(a); exprId(b); exprBinary(OR); exprId(c); exprId(d); exprInlineIf()"},
    {"f()", "exprId(f); exprCallBegin(); exprCallEnd(0)"},
    {"f(1, g(2))", "exprId(f); exprCallBegin(); exprNar(1); exprId(g); exprCallBegin(); exprNar(2); "
                   "exprCallEnd(1); exprCallEnd(2)"},
    {"true && false", "exprTrue(); exprFalse(); exprBinary(AND)"},
    {"1.5 + \"s\"", "exprDouble(1.5); exprString(\"s\"); exprBinary(PLUS)"},
    {"A + U + W + R + E + M", "exprId(A); exprId(U); exprBinary(PLUS); exprId(W); exprBinary(PLUS); exprId(R); "
                              "exprBinary(PLUS); exprId(E); exprBinary(PLUS); exprId(M); exprBinary(PLUS)"},
    {"sup + inf + simulation + Pmax", "exprId(sup); exprId(inf); exprBinary(PLUS); exprId(simulation); "
                                      "exprBinary(PLUS); exprId(Pmax); exprBinary(PLUS)"},
    {"sqrt(2) + pow(2, 3)", "exprNar(2); exprBuiltinFunction1(SQRT); exprNar(2); exprNar(3); "
                            "exprBuiltinFunction2(POW_FUNCTION); exprBinary(PLUS)"},
    {"fma(1, 2, 3)", "exprNar(1); exprNar(2); exprNar(3); exprBuiltinFunction3(FMA)"},
    {"random_tri(1, 2, 3) + random_poisson(1) + random_weibull(1, 2)",
     "exprNar(1); exprNar(2); exprNar(3); exprBuiltinFunction3(RANDOM_TRI); exprNar(1); "
     "exprBuiltinFunction1(RANDOM_POISSON); exprBinary(PLUS); exprNar(1); exprNar(2); "
     "exprBuiltinFunction2(RANDOM_WEIBULL); exprBinary(PLUS)"},
    {"abs(x) + fabs(x) + ln(x) + isunordered(x)",
     "exprId(x); exprBuiltinFunction1(ABS); exprId(x); exprBuiltinFunction1(FABS); exprBinary(PLUS); exprId(x); "
     "exprBuiltinFunction1(LN); exprBinary(PLUS); exprId(x); exprBuiltinFunction1(ISUNORDERED); exprBinary(PLUS)"},
    {"forall (i : int[0,3]) a[i] == 0 && b",
     "exprNar(0); exprNar(3); typeBoundedInt(0); exprForAllBegin(i); exprId(a); exprId(i); exprArray(); "
     "exprNar(0); exprBinary(EQ); exprId(b); exprBinary(AND); exprForAllEnd(i)"},
    {"forall (i : int[0,3]) a = b",
     "exprNar(0); exprNar(3); typeBoundedInt(0); exprForAllBegin(i); exprId(a); exprId(b); "
     "exprAssignment(ASSIGN); exprForAllEnd(i)"},
    {"exists (i : T) f(i) || sum (j : T) j",
     "typeName(0,T); exprExistsBegin(i); exprId(f); exprCallBegin(); exprId(i); exprCallEnd(1); "
     "typeName(0,T); exprSumBegin(j); exprId(j); exprSumEnd(j); exprBinary(OR); exprExistsEnd(i)"},
    {"(forall (i : T) i > 0) && b",
     "typeName(0,T); exprForAllBegin(i); exprId(i); exprNar(0); exprBinary(GT); exprForAllEnd(i); exprId(b); "
     "exprBinary(AND)"},
    {"forall (p : P) (p.x > 0)",
     "exprId(P); exprForAllDynamicBegin(p,P); exprId(p); exprDot(x); exprNar(0); exprBinary(GT); "
     "exprForAllDynamicEnd(p)"},
    {"exists (p : P) (p.l) && c",
     "exprId(P); exprExistsAllDynamicBegin(p,P); exprId(p); exprDot(l); exprExistsAllDynamicEnd(p); exprId(c); "
     "exprBinary(AND)"},
    {"sum (p : P) (p.x)", "exprId(P); exprSumDynamicBegin(p,P); exprId(p); exprDot(x); exprSumDynamicEnd(p)"},
    {"spawn P(1, 2)", "exprId(P); exprNar(1); exprNar(2); exprSpawn(2)"},
    {"spawn P()", "exprId(P); exprSpawn(0)"},
    {"exit()", "exprExit()"},
    {"numOf(P)", "exprId(numOf); exprCallBegin(); exprId(P); exprCallEnd(1)"},
};

// The index goes along with the text because GoogleTest rejects duplicate names, and texts that
// differ only in operators may look alike once punctuation is gone.
INSTANTIATE_TEST_SUITE_P(ExpressionGolden, ExpressionGrammar, ::testing::ValuesIn(expressionCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// The body of a sum over the instances of a dynamic template extends as far
// as the body of a sum over a type: «sum (p : P) p.x» sums p.x.
TEST(ExpressionGrammarFaults, DynamicSumBodyExtendsLikeTheTypedSum)
{
    // Where the body ends shows in the position of exprSumDynamicEnd. In the second row PLUS comes
    // before it, so a + b is summed as a whole. In the third the parentheses close the sum first,
    // and 1 is added to the finished result.
    const ExpressionGolden cases[] = {
        {"sum (p : P) p.x", "exprId(P); exprSumDynamicBegin(p,P); exprId(p); exprDot(x); exprSumDynamicEnd(p)"},
        {"sum (p : P) a + b",
         "exprId(P); exprSumDynamicBegin(p,P); exprId(a); exprId(b); exprBinary(PLUS); exprSumDynamicEnd(p)"},
        {"(sum (p : P) p.x) + 1",
         "exprId(P); exprSumDynamicBegin(p,P); exprId(p); exprDot(x); exprSumDynamicEnd(p); exprNar(1); "
         "exprBinary(PLUS)"},
    };
    for (const auto& golden : cases) {
        // A new builder for each text, so that calls() holds the calls of that text alone.
        RecordingBuilder builder;
        EXPECT_EQ(parseXTA(golden.text, &builder, true, PART_EXPRESSION, ""), 0) << golden.text;
        EXPECT_EQ(builder.calls(), golden.calls) << golden.text;
    }
}

// Guards the source ranges handed over with the calls: an operation must span its whole construct,
// not just the token that completed it.
TEST(ExpressionGrammar, RangesCoverTheWholeConstruct)
{
    RecordingBuilder builder;
    ASSERT_EQ(parseXTA("a + f(b)", &builder, true, PART_EXPRESSION, ""), 0);
    // Start of the text; the offsets in the rows are counted from here.
    const uint32_t p = builder.lines.at(0).position;
    struct Row
    {
        const char* call;
        uint32_t start, end;
    };
    // Ends are exclusive. In "a + f(b)" the f is at offset 4 and the closing parenthesis at 7. So
    // exprCallBegin covers "f(" as 4 to 6, exprCallEnd covers "f(b)" as 4 to 8, and the sum runs
    // from 0 to 8, although its last operand was begun at 4.
    const Row rows[] = {
        {"exprId(a)", p, p + 1},          {"exprId(f)", p + 4, p + 5},   {"exprCallBegin()", p + 4, p + 6},
        {"exprId(b)", p + 6, p + 7},      {"exprCallEnd(1)", p + 4, p + 8}, {"exprBinary(PLUS)", p, p + 8},
    };
    for (const auto& row : rows) {
        // Looked up by the full text of the call; this works because no two calls of this
        // expression have the same text.
        const auto* call = builder.find(row.call);
        // An assertion rather than an expectation, since the pointer is used next. A missing call
        // therefore ends the test and skips the remaining rows.
        ASSERT_NE(call, nullptr) << row.call;
        EXPECT_EQ(call->start, row.start) << row.call;
        EXPECT_EQ(call->end, row.end) << row.call;
    }
}

// The part argument selects the start rule, and with it the call that closes the label. The same
// assignment text ends in procUpdate() under PART_ASSIGN and in procLscUpdate() under PART_UPDATE.
TEST(ExpressionGrammar, StartRulesOfLabelParts)
{
    struct Row
    {
        xta_part_t part;
        // Passed on as the third argument of parseXTA. The single row with false checks that an
        // assignment label gives the same kind of calls in that mode.
        bool newSyntax;
        const char* text;
        const char* calls;
    };
    // Comma lists are folded into one expression: "x = 1, y++" records both updates, then one
    // exprComma(), and only then the closing call. Invariants, expression lists and parameters
    // have no closing call at all. The last argument of declParameter is 1 for the parameter
    // written with & and 0 for the other.
    const Row rows[] = {
        {PART_GUARD, true, "x > 1", "exprId(x); exprNar(1); exprBinary(GT); procGuard()"},
        {PART_ASSIGN, true, "x = 1, y++", "exprId(x); exprNar(1); exprAssignment(ASSIGN); exprId(y); "
                                          "exprPostIncrement(); exprComma(); procUpdate()"},
        {PART_ASSIGN, false, "x := 1", "exprId(x); exprNar(1); exprAssignment(ASSIGN); procUpdate()"},
        {PART_PROBABILITY, true, "2", "exprNar(2); procProb()"},
        {PART_INVARIANT, true, "x <= 5", "exprId(x); exprNar(5); exprBinary(LE)"},
        {PART_EXPRESSION_LIST, true, "1, 2", "exprNar(1); exprNar(2); exprComma()"},
        {PART_UPDATE, true, "x = 1", "exprId(x); exprNar(1); exprAssignment(ASSIGN); procLscUpdate()"},
        {PART_CONDITION, true, "x", "exprId(x); procCondition()"},
        {PART_PARAMETERS, true, "int a, bool &b", "typeInt(0); declParameter(a,0); typeBool(0); declParameter(b,1)"},
    };
    for (const auto& row : rows) {
        RecordingBuilder builder;
        EXPECT_EQ(parseXTA(row.text, &builder, row.newSyntax, row.part, ""), 0) << row.text;
        EXPECT_EQ(builder.calls(), row.calls) << row.text;
        // Recovery would also return 0, so the absence of errors is checked separately.
        EXPECT_EQ(builder.errorMessages(), "") << row.text;
    }
}

}  // namespace
