/*
 * Checks which builder calls the parser makes for declarations and statements, in what order and
 * with what arguments. A text goes through parseXTA into a RecordingBuilder, whose log is compared
 * as one string with the expected calls, joined by "; ". Two tables feed the parameterised tests,
 * and separate tests cover the old syntax, error recovery, source ranges and a builder that
 * throws. Where a text uses type names, they must be set in the builder before the parse, because
 * they decide how an identifier is read.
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

struct Golden
{
    const char* text;
    const char* calls;
};

class DeclarationGrammar : public ::testing::TestWithParam<Golden>
{};

TEST_P(DeclarationGrammar, MakesTheCallsInOrder)
{
    RecordingBuilder builder;
    // With these names known, "[T]" is an index type and gives typeName and typeArrayOfType, while
    // "[N]" is an expression and gives exprId and typeArrayOfSize.
    builder.typeNames = {"T", "T1", "T2"};
    EXPECT_EQ(parseXTA(GetParam().text, &builder, true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(builder.calls(), GetParam().calls);
    EXPECT_EQ(builder.errorMessages(), "");
}

// The base type is pushed once; a declarator works on a copy from typeDuplicate, and typePop drops
// the original after the last one. Array suffixes are applied from the last to the first, and
// typeArrayOfType gets the number of index types still waiting: a[T1][T2] gives 2, then 1.
// Prefixes add up in the argument: urgent is 2 and broadcast 4, so "urgent broadcast chan" gives
// typeChannel(6). The literal -2147483648 must arrive as one number, since 2147483648 alone does
// not fit an int32_t.
const Golden declarationCases[] = {
    {"const int a[3] = {1, 2}, b = 5;",
     "typeInt(1); typeDuplicate(); exprNar(3); typeArrayOfSize(0); exprNar(1); declFieldInit(); exprNar(2); "
     "declFieldInit(); declInitialieserList(2); declVar(a,1); typeDuplicate(); exprNar(5); declVar(b,1); typePop()"},
    {"int x;", "typeInt(0); typeDuplicate(); declVar(x,0); typePop()"},
    {"int a[N][T];",
     "typeInt(0); typeDuplicate(); exprId(N); typeName(0,T); typeArrayOfType(1); typeArrayOfSize(0); "
     "declVar(a,0); typePop()"},
    {"int a[T1][T2];",
     "typeInt(0); typeDuplicate(); typeName(0,T1); typeName(0,T2); typeArrayOfType(2); typeArrayOfType(1); "
     "declVar(a,0); typePop()"},
    {"typedef int[0,3] a, b[2];",
     "exprNar(0); exprNar(3); typeBoundedInt(0); typeDuplicate(); declTypeDef(a); typeDuplicate(); exprNar(2); "
     "typeArrayOfSize(0); declTypeDef(b); typePop()"},
    {"typedef struct { int x, y; bool b[2]; } S; S s = { x: 1, y: 2, b: {true, false} };",
     "typeInt(0); typeDuplicate(); structField(x); typeDuplicate(); structField(y); typePop(); typeBool(0); "
     "typeDuplicate(); exprNar(2); typeArrayOfSize(0); structField(b); typePop(); typeStruct(0,3); "
     "typeDuplicate(); declTypeDef(S); typePop(); typeName(0,S); typeDuplicate(); exprNar(1); declFieldInit(x); "
     "exprNar(2); declFieldInit(y); exprTrue(); declFieldInit(); exprFalse(); declFieldInit(); "
     "declInitialieserList(2); declFieldInit(b); declInitialieserList(3); declVar(s,1); typePop()"},
    {"urgent broadcast chan c; urgent chan u; broadcast chan b; chan d;",
     "typeChannel(6); typeDuplicate(); declVar(c,0); typePop(); typeChannel(2); typeDuplicate(); declVar(u,0); "
     "typePop(); typeChannel(4); typeDuplicate(); declVar(b,0); typePop(); typeChannel(0); typeDuplicate(); "
     "declVar(d,0); typePop()"},
    {"meta int m; hybrid clock h; clock x; const bool t = true;",
     "typeInt(8); typeDuplicate(); declVar(m,0); typePop(); typeClock(16); typeDuplicate(); declVar(h,0); "
     "typePop(); typeClock(0); typeDuplicate(); declVar(x,0); typePop(); typeBool(1); typeDuplicate(); "
     "exprTrue(); declVar(t,1); typePop()"},
    {"double d; scalar[3] s; const string str = \"a\"; const T c = 1; meta int[0,1] k;",
     "typeDouble(0); typeDuplicate(); declVar(d,0); typePop(); exprNar(3); typeScalar(0); typeDuplicate(); "
     "declVar(s,0); typePop(); typeString(1); typeDuplicate(); exprString(\"a\"); declVar(str,1); typePop(); "
     "typeName(1,T); typeDuplicate(); exprNar(1); declVar(c,1); typePop(); exprNar(0); exprNar(1); "
     "typeBoundedInt(8); typeDuplicate(); declVar(k,0); typePop()"},
    {"int A, E, sup, T;",
     "typeInt(0); typeDuplicate(); declVar(A,0); typeDuplicate(); declVar(E,0); typeDuplicate(); declVar(sup,0); "
     "typeDuplicate(); declVar(T,0); typePop()"},
    {"void f(int &a, int b[2]) { return; }",
     "typeVoid(); typeInt(0); declParameter(a,1); typeInt(0); exprNar(2); typeArrayOfSize(0); "
     "declParameter(b,0); declFuncBegin(f); returnStatement(0); declFuncEnd()"},
    {"import \"libm.so\" { mycos = double ccos(double x); int f(); };",
     "dynamicLoad(\"libm.so\"); typeDouble(0); typeDouble(0); declParameter(x,0); declExternalFunc(ccos,mycos); "
     "typeInt(0); declExternalFunc(f,f)"},
    {"import \"l.so\" int g(int a);", "dynamicLoad(\"l.so\"); typeInt(0); typeInt(0); declParameter(a,0); "
                                       "declExternalFunc(g,g)"},
    {"dynamic P(int a); dynamic Q();",
     "typeInt(0); declParameter(a,0); declDynamicTemplate(P); declDynamicTemplate(Q)"},
    {"before_update { x = 1 } after_update { y++, z-- }",
     "exprId(x); exprNar(1); exprAssignment(ASSIGN); beforeUpdate(); exprId(y); exprPostIncrement(); exprId(z); "
     "exprPostDecrement(); exprComma(); afterUpdate()"},
    {"int x = -2147483648;", "typeInt(0); typeDuplicate(); exprNar(-2147483648); declVar(x,1); typePop()"},
};

// GoogleTest accepts only unique parameter names without spaces or punctuation, which a raw text
// such as "int x;" is not, so the helper builds the name from the text and its index.
INSTANTIATE_TEST_SUITE_P(Golden, DeclarationGrammar, ::testing::ValuesIn(declarationCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// Each array declarator keeps its own count of index types: a struct with an
// array field used as an index type must not disturb the count of the outer
// declarator.
TEST(DeclarationGrammarFaults, NestedArrayDeclaratorsKeepTheirOwnCounts)
{
    RecordingBuilder builder;
    builder.typeNames = {"T1", "T2"};
    ASSERT_EQ(parseXTA("int a[T1][struct { int b[T2]; }];", &builder, true, PART_DECLARATION, ""), 0);
    // The struct is the second index type of a. While it is read, T1 already waits in the outer
    // declarator, yet b[T2] must give typeArrayOfType(1); a shared count would include T1. After
    // the struct the outer count goes on with 2 and 1.
    EXPECT_EQ(builder.calls(),
              "typeInt(0); typeDuplicate(); typeName(0,T1); typeInt(0); typeDuplicate(); typeName(0,T2); "
              "typeArrayOfType(1); structField(b); typePop(); typeStruct(0,1); typeArrayOfType(2); "
              "typeArrayOfType(1); declVar(a,0); typePop()");
    // The counts live in the shared parse state, so an entry left here would still be there for
    // the next parse.
    EXPECT_EQ(parseState().indexTypes.size(), 0u);
}

TEST(DeclarationGrammarFaults, DiscardedArraySuffixesGiveBackTheirCounts)
{
    // The field declarator inside the struct lacks its ';'; recovery at the
    // struct's closing brace discards its open array suffix. The outer
    // declarator's count is still right afterwards.
    RecordingBuilder builder;
    builder.typeNames = {"T1", "T2"};
    ASSERT_EQ(parseXTA("int a[T1][struct { int b }]; int c[T1][T2];", &builder, true, PART_DECLARATION, ""), 0);
    const std::string calls = builder.calls();
    // Only the end of the log is fixed, from the point where recovery is complete. The struct has
    // 0 fields because b did not reach structField; the index types of a still count 2 and 1, and
    // the next declaration starts afresh with its own 2 and 1.
    const std::string tail = "typeStruct(0,0); typeArrayOfType(2); typeArrayOfType(1); declVar(a,0); typePop(); "
                             "typeInt(0); typeDuplicate(); typeName(0,T1); typeName(0,T2); typeArrayOfType(2); "
                             "typeArrayOfType(1); declVar(c,0); typePop()";
    // The sizes are unsigned, so a log shorter than the tail would make the subtraction below
    // wrap.
    ASSERT_GE(calls.size(), tail.size()) << calls;
    EXPECT_EQ(calls.substr(calls.size() - tail.size()), tail) << calls;
    EXPECT_EQ(builder.errors.size(), 1u);
}

TEST(DeclarationGrammar, OldSyntaxConstants)
{
    RecordingBuilder builder;
    // An old constant has neither a type word nor a '=': the parser supplies typeInt(1) itself and
    // takes the value or the braced list straight after the name. The "int x" that follows shows
    // that ordinary declarations work beside it.
    ASSERT_EQ(parseXTA("const a 1, b[2] {1, 2}; int x;", &builder, false, PART_DECLARATION, ""), 0);
    EXPECT_EQ(builder.calls(),
              "typeInt(1); typeDuplicate(); exprNar(1); declVar(a,1); typeDuplicate(); exprNar(2); "
              "typeArrayOfSize(0); exprNar(1); declFieldInit(); exprNar(2); declFieldInit(); "
              "declInitialieserList(2); declVar(b,1); typePop(); typeInt(0); typeDuplicate(); declVar(x,0); typePop()");
    EXPECT_EQ(builder.errorMessages(), "");

    RecordingBuilder assigned;
    // The '=' of the new syntax is an error here, reported once, and the parse still returns 0.
    EXPECT_EQ(parseXTA("const a = 1;", &assigned, false, PART_DECLARATION, ""), 0);
    EXPECT_EQ(assigned.errors.size(), 1u);

    // Words of the new syntax only are names in the old syntax.
    RecordingBuilder names;
    EXPECT_EQ(parseXTA("int select, struct;", &names, false, PART_LOCAL_DECL, ""), 0);
    EXPECT_EQ(names.calls(), "typeInt(0); typeDuplicate(); declVar(select,0); typeDuplicate(); declVar(struct,0); "
                             "typePop()");
}

TEST(DeclarationGrammar, EmptyTextsMakeNoCalls)
{
    for (xta_part_t part : {PART_DECLARATION, PART_LOCAL_DECL, PART_INST}) {
        for (bool newSyntax : {true, false}) {
            if (!newSyntax && part == PART_INST) continue;  // the old instantiation list comes with the system grammar
            RecordingBuilder builder;
            EXPECT_EQ(parseXTA("", &builder, newSyntax, part, "/nta/declaration"), 0);
            EXPECT_EQ(builder.calls(), "");
            EXPECT_TRUE(builder.errors.empty());
            // Even an empty text registers its first line, with offset 0 and the path given to
            // parseXTA, so that later positions can be resolved; no call position is set.
            ASSERT_EQ(builder.lines.size(), 1u);
            EXPECT_EQ(builder.lines[0].offset, 0u);
            EXPECT_EQ(builder.lines[0].line, 1u);
            EXPECT_EQ(builder.lines[0].path, "/nta/declaration");
            EXPECT_EQ(builder.setPositionCount, 0u);
        }
    }
}

class StatementGrammar : public ::testing::TestWithParam<Golden>
{};

TEST_P(StatementGrammar, MakesTheCallsInOrder)
{
    RecordingBuilder builder;
    builder.typeNames = {"T"};
    // Statements are legal only inside a function body, so the case is wrapped in one and the
    // expected log gets the matching calls around it. The "; " separators are added here, so a
    // case's calls must not be empty or end with one.
    const std::string text = std::string("void f() { ") + GetParam().text + " }";
    EXPECT_EQ(parseXTA(text.c_str(), &builder, true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(builder.calls(), std::string("typeVoid(); declFuncBegin(f); ") + GetParam().calls + "; declFuncEnd()");
    EXPECT_EQ(builder.errorMessages(), "");
}

// An if ends with ifThenElse even when it has no else: the argument is 1 with an else and 0
// without. In the first case the else goes to the inner if, so ifThenElse(1) comes before the
// outer ifThen() and ifThenElse(0). The three header expressions of a for are all made before
// forBegin, whereas whileBegin comes before its condition and doWhileEnd after it. As break and
// continue are not keywords, they appear as plain identifiers.
const Golden statementCases[] = {
    {"if (a) if (b) x = 1; else x = 2;",
     "ifBegin(); exprId(a); ifCondition(); ifBegin(); exprId(b); ifCondition(); exprId(x); exprNar(1); "
     "exprAssignment(ASSIGN); exprStatement(); ifThen(); exprId(x); exprNar(2); exprAssignment(ASSIGN); "
     "exprStatement(); ifThenElse(1); ifThen(); ifThenElse(0)"},
    {"if (a) ; else if (b) ; else ;",
     "ifBegin(); exprId(a); ifCondition(); emptyStatement(); ifThen(); ifBegin(); exprId(b); ifCondition(); "
     "emptyStatement(); ifThen(); emptyStatement(); ifThenElse(1); ifThenElse(1)"},
    {"for (i = 0; i < 3; i++) ;",
     "exprId(i); exprNar(0); exprAssignment(ASSIGN); exprId(i); exprNar(3); exprBinary(LT); exprId(i); "
     "exprPostIncrement(); forBegin(); emptyStatement(); forEnd()"},
    {"for (i : int[0,2]) { }",
     "exprNar(0); exprNar(2); typeBoundedInt(0); iterationBegin(i); blockBegin(); blockEnd(); iterationEnd(i)"},
    {"for (i : T) x += i;",
     "typeName(0,T); iterationBegin(i); exprId(x); exprId(i); exprAssignment(ASSPLUS); exprStatement(); "
     "iterationEnd(i)"},
    {"while (x < 3) x++;",
     "whileBegin(); exprId(x); exprNar(3); exprBinary(LT); exprId(x); exprPostIncrement(); exprStatement(); "
     "whileEnd()"},
    {"do { x--; } while (x > 0);",
     "doWhileBegin(); blockBegin(); exprId(x); exprPostDecrement(); exprStatement(); blockEnd(); exprId(x); "
     "exprNar(0); exprBinary(GT); doWhileEnd()"},
    {"{ int y; T z; y = 1; }",
     "blockBegin(); typeInt(0); typeDuplicate(); declVar(y,0); typePop(); typeName(0,T); typeDuplicate(); "
     "declVar(z,0); typePop(); exprId(y); exprNar(1); exprAssignment(ASSIGN); exprStatement(); blockEnd()"},
    {"return x + 1;", "exprId(x); exprNar(1); exprBinary(PLUS); returnStatement(1)"},
    {"assert x;", "exprId(x); assertStatement()"},
    {"break; continue;", "exprId(break); exprStatement(); exprId(continue); exprStatement()"},
    {"int i; typedef int U; ;", "typeInt(0); typeDuplicate(); declVar(i,0); typePop(); typeInt(0); "
                                "typeDuplicate(); declTypeDef(U); typePop(); emptyStatement()"},
};

INSTANTIATE_TEST_SUITE_P(Golden, StatementGrammar, ::testing::ValuesIn(statementCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

TEST(StatementGrammar, StatementRanges)
{
    RecordingBuilder builder;
    ASSERT_EQ(parseXTA("void f() { assert x; }", &builder, true, PART_DECLARATION, ""), 0);
    // Ranges are absolute, so the start of the line is the base. The statement begins 11
    // characters in and "assert x" is 8 long, which gives 11 to 19; declFuncBegin covers "void f",
    // 0 to 6, without the parenthesis.
    const uint32_t p = builder.lines.at(0).position;
    const auto* assertion = builder.find("assertStatement()");
    ASSERT_NE(assertion, nullptr);
    EXPECT_EQ(assertion->start, p + 11);  // without the ';'
    EXPECT_EQ(assertion->end, p + 19);
    const auto* begin = builder.find("declFuncBegin(f)");
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin->start, p);
    EXPECT_EQ(begin->end, p + 6);
}

// A TypeException of one call of an action is reported and the later calls of
// the same action still run.
TEST(StatementGrammar, ThrowingCallDoesNotStopTheAction)
{
    RecordingBuilder builder;
    // The call is still in the log, so it is recorded before it throws, and ifThenElse(0) of the
    // same action follows it. The single message shows that ifThenElse, whose name begins alike,
    // does not throw.
    builder.throwOn = "ifThen";
    ASSERT_EQ(parseXTA("void f() { if (a) x; }", &builder, true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(builder.calls(), "typeVoid(); declFuncBegin(f); ifBegin(); exprId(a); ifCondition(); exprId(x); "
                               "exprStatement(); ifThen(); ifThenElse(0); declFuncEnd()");
    EXPECT_EQ(builder.errorMessages(), "$test_failure");
    const auto* ifThen = builder.find("ifThen()");
    ASSERT_NE(ifThen, nullptr);
    EXPECT_EQ(builder.errors[0].start, ifThen->start);
    EXPECT_EQ(builder.errors[0].end, ifThen->end);
}

}  // namespace
