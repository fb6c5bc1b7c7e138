// Operator precedence of the expression grammar: every pair of adjacent binary
// operator levels, each operator of one level against each of the other, in
// both orders, and the levels next to them (assignment and inline if below,
// prefix operators above). The expected calls are built from the tree that the
// levels give, written out by hand below, not from the parser.

#include "qova/parser/parser.h"
#include "qova/parser/recording_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QOVA;
using QOVA::testing::RecordingBuilder;

std::string callsOf(const std::string& text)
{
    RecordingBuilder builder;
    EXPECT_EQ(parseXTA(text.c_str(), &builder, true, PART_EXPRESSION, ""), 0) << text;
    EXPECT_EQ(builder.errorMessages(), "") << text;
    return builder.calls();
}

struct Operator
{
    const char* text;
    const char* kind;  // the kind passed to exprBinary

    // The calls of «left op right», given the calls of both operands.
    std::string calls(const std::string& left, const std::string& right) const
    {
        if (std::string(text) == "imply")  // a imply b is built as !a || b
            return left + "; exprUnary(NOT); " + right + "; exprBinary(OR)";
        return left + "; " + right + "; exprBinary(" + kind + ")";
    }
};

// The binary levels, loosest first.
const std::vector<std::vector<Operator>> levels = {
    {{"||", "OR"}, {"or", "OR"}, {"xor", "XOR"}, {"imply", "OR"}},
    {{"&&", "AND"}, {"and", "AND"}},
    {{"|", "BIT_OR"}},
    {{"^", "BIT_XOR"}},
    {{"&", "BIT_AND"}},
    {{"==", "EQ"}, {"!=", "NEQ"}},
    {{"<", "LT"}, {"<=", "LE"}, {">=", "GE"}, {">", "GT"}},
    {{"<?", "MIN"}, {">?", "MAX"}},
    {{"<<", "BIT_LSHIFT"}, {">>", "BIT_RSHIFT"}},
    {{"+", "PLUS"}, {"-", "MINUS"}},
    {{"*", "MULT"}, {"/", "DIV"}, {"%", "MOD"}},
    {{"**", "POW"}},
};

const std::string a = "exprId(a)", b = "exprId(b)", c = "exprId(c)";

TEST(OperatorPrecedence, EveryPairOfAdjacentBinaryLevels)
{
    for (size_t level = 0; level + 1 < levels.size(); ++level)
        for (const Operator& loose : levels[level])
            for (const Operator& tight : levels[level + 1]) {
                // a loose b tight c is a loose (b tight c).
                const std::string first = std::string("a ") + loose.text + " b " + tight.text + " c";
                EXPECT_EQ(callsOf(first), loose.calls(a, tight.calls(b, c))) << first;
                // a tight b loose c is (a tight b) loose c.
                const std::string second = std::string("a ") + tight.text + " b " + loose.text + " c";
                EXPECT_EQ(callsOf(second), loose.calls(tight.calls(a, b), c)) << second;
            }
}

TEST(OperatorPrecedence, OperatorsOfOneLevelAssociateToTheLeft)
{
    for (const auto& level : levels)
        for (const Operator& first : level)
            for (const Operator& second : level) {
                const std::string text = std::string("a ") + first.text + " b " + second.text + " c";
                EXPECT_EQ(callsOf(text), second.calls(first.calls(a, b), c)) << text;
            }
}

// Below the loosest binary level: assignments and the inline if; above the
// tightest: the prefix operators.
TEST(OperatorPrecedence, LevelsAroundTheBinaryOperators)
{
    struct Case
    {
        const char* text;
        std::string calls;
    } cases[] = {
        {"a = b || c", a + "; " + b + "; " + c + "; exprBinary(OR); exprAssignment(ASSIGN)"},
        {"a || b = c", a + "; " + b + "; exprBinary(OR); " + c + "; exprAssignment(ASSIGN)"},
        {"a += b xor c", a + "; " + b + "; " + c + "; exprBinary(XOR); exprAssignment(ASSPLUS)"},
        {"a ? b : c || a", a + "; " + b + "; " + c + "; " + a + "; exprBinary(OR); exprInlineIf()"},
        {"a or b ? c : a", a + "; " + b + "; exprBinary(OR); " + c + "; " + a + "; exprInlineIf()"},
        {"-a ** b", a + "; exprUnary(MINUS); " + b + "; exprBinary(POW)"},
        {"a ** -b", a + "; " + b + "; exprUnary(MINUS); exprBinary(POW)"},
        {"!a * b", a + "; exprUnary(NOT); " + b + "; exprBinary(MULT)"},
        {"a ** b++", a + "; " + b + "; exprPostIncrement(); exprBinary(POW)"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(callsOf(k.text), k.calls) << k.text;
}

}  // namespace
