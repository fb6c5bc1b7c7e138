/*
 * Checks the text produced for expressions and types by building small trees by hand and comparing
 * strings exactly, spaces included. Expression cases take their operands from a fixture with one
 * frame of named symbols. Type cases build their own types and compare a nested diagnostic form
 * with a declaration form. Kinds that have no text must throw instead of printing something.
 */
#include "qova/document/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace QOVA {
namespace {

type_t textPrim(kind_t k)
{
    return type_t::createPrimitive(k);
}

expression_t textNum(int32_t v)
{
    return expression_t::createConstant(v);
}

// Keeps the value and replaces the type, which decides how a constant is printed: 7 retyped as
// BOOL reads true, 2 retyped as STRING reads string#2.
expression_t typed(expression_t e, kind_t type)
{
    e.setType(textPrim(type));
    return e;
}

// GoogleTest builds a fresh fixture for each test, so symbols that one test adds to the frame are
// not seen by another.
class TextTest : public ::testing::Test
{
protected:
    // Must stay ahead of the symbols below: their initialisers add to it, and members are
    // initialised in declaration order.
    frame_t frame = frame_t::createFrame();
    symbol_t a = frame.add("a", textPrim(INT), position_t());
    symbol_t b = frame.add("b", textPrim(INT), position_t());
    symbol_t c = frame.add("c", textPrim(INT), position_t());
    symbol_t p = frame.add("p", textPrim(BOOL), position_t());
    symbol_t q = frame.add("q", textPrim(BOOL), position_t());
    symbol_t clk = frame.add("t", textPrim(CLOCK), position_t());
    symbol_t i = frame.add("i", textPrim(INT).createRange(textNum(0), textNum(5)), position_t());

    expression_t id(const symbol_t& s) { return expression_t::createIdentifier(s); }
    expression_t un(kind_t k, expression_t e) { return expression_t::createUnary(k, e); }
    expression_t bin(kind_t k, expression_t l, expression_t r) { return expression_t::createBinary(k, l, r); }
    expression_t tern(kind_t k, expression_t x, expression_t y, expression_t z)
    {
        return expression_t::createTernary(k, x, y, z);
    }
    expression_t nary(kind_t k, std::vector<expression_t> v) { return expression_t::createNary(k, std::move(v)); }
};

// Pins where parentheses appear. A left operand of equal precedence needs none and a right one
// keeps them, so the two nestings of MINUS over a, b and c give a - b - c and a - (b - c).
// Assignments and conditionals nested on the right are parenthesised too. XOR wraps both operands
// even when they are plain names.
TEST_F(TextTest, OperatorsAndParentheses)
{
    expression_t A = id(a), B = id(b), C = id(c);
    // The blank after A[p U q] belongs to the expectation. SAVE_STRAT prints dots in place of its
    // operand, and DYNAMIC_EVAL prints its second operand first. The second argument of createSync
    // selects the suffix: 0 for a question mark, 1 for an exclamation mark, 2 for none.
    struct Case
    {
        expression_t e;
        const char* text;
    } cases[] = {
        {bin(MINUS, bin(MINUS, A, B), C), "a - b - c"},
        {bin(MINUS, A, bin(MINUS, B, C)), "a - (b - c)"},
        {bin(MULT, bin(PLUS, A, B), C), "(a + b) * c"},
        {bin(PLUS, bin(MULT, A, B), C), "a * b + c"},
        {bin(ASSIGN, A, bin(ASSIGN, B, C)), "a = (b = c)"},
        {un(NOT, bin(AND, id(p), id(q))), "!(p && q)"},
        {bin(LT, un(NOT, A), B), "!a < b"},
        {un(NOT, bin(LT, A, B)), "!(a < b)"},
        {bin(XOR, id(p), id(q)), "(p) xor (q)"},
        {bin(BIT_OR, A, B), "a | b"},
        {bin(OR, id(p), id(q)), "p || q"},
        {bin(ASSOR, A, B), "a |= b"},
        {bin(MIN, A, B), "a <? b"},
        {bin(POW, A, B), "a ** b"},
        {tern(INLINE_IF, id(p), A, bin(PLUS, B, C)), "p ? a : b + c"},
        {tern(INLINE_IF, id(p), A, tern(INLINE_IF, id(q), B, C)), "p ? a : (q ? b : c)"},
        {tern(INLINE_IF, bin(ASSIGN, A, B), A, C), "(a = b) ? a : c"},
        {bin(COMMA, A, B), "a, b"},
        {un(UNARY_MINUS, bin(PLUS, A, B)), "-(a + b)"},
        // A minus before a minus would read back as the decrement "--".
        {un(UNARY_MINUS, un(UNARY_MINUS, A)), "-(-a)"},
        {un(UNARY_MINUS, textNum(-3)), "-(-3)"},
        {un(UNARY_MINUS, un(PREDECREMENT, A)), "-(--a)"},
        {bin(MINUS, A, textNum(-3)), "a - -3"},
        {un(POSTINCREMENT, A), "a++"},
        {un(PREDECREMENT, A), "--a"},
        {bin(ARRAY, A, bin(PLUS, B, textNum(1))), "a[b + 1]"},
        {un(RATE, id(clk)), "t'"},
        {expression_t::createSync(id(c), 0), "c?"},
        {expression_t::createSync(id(c), 1), "c!"},
        {expression_t::createSync(id(c), 2), "c"},
        {expression_t::createDeadlock(), "deadlock"},
        {un(SQRT, A), "sqrt(a)"},
        {bin(FMOD, A, B), "fmod(a,b)"},
        {tern(FMA, A, B, C), "fma(a,b,c)"},
        {bin(ISUNORDERED, A, B), "isunordered(a,b)"},
        {nary(FUNCALL, {A, B, C}), "a(b, c)"},
        {nary(LIST, {}), ""},
        {nary(LIST, {A, B}), "a, b"},
        {un(EF, bin(GT, A, textNum(3))), "E<> a > 3"},
        {bin(LEADSTO, id(p), id(q)), "p --> q"},
        {bin(A_UNTIL, id(p), id(q)), "A[p U q] "},
        {bin(AG_AND_AF, id(p), id(q)), "A[] ((p) and A<> q) "},
        {un(CONTROL, id(p)), "control: p"},
        {tern(CONTROL_T2, A, B, id(p)), "control_t*(a,b): p"},
        {bin(SUP, id(p), A), "sup{p}: a"},
        {un(SAVE_STRAT, A), "saveStrategy (...)"},
        {bin(MITL_CONJ, id(p), id(q)), "p/\\q"},
        {bin(MITL_DISJ, id(p), id(q)), "p\\/q"},
        {nary(LIST, {}), ""},
        {expression_t::createExit(), "EXIT"},
        {un(NUMOF, A), "numof(a)"},
        {tern(SUM_DYNAMIC, A, B, C), "sum (a : b )( c)"},
        {bin(DYNAMIC_EVAL, A, B), "b.a"},
    };
    for (const Case& cs : cases)
        EXPECT_EQ(cs.e.toString(), cs.text);
}

// The flag turns plain assignment into := and leaves compound forms such as += as they are.
TEST_F(TextTest, AssignmentFlag)
{
    EXPECT_EQ(bin(ASSIGN, id(a), textNum(1)).toString(), "a = 1");
    EXPECT_EQ(bin(ASSIGN, id(a), textNum(1)).toString(true), "a := 1");
    EXPECT_EQ(bin(ASSPLUS, id(a), textNum(1)).toString(true), "a += 1");
    // The root is a list here, so the flag has to be passed down to both assignments inside it.
    expression_t nested = nary(LIST, {bin(ASSIGN, id(a), textNum(1)), bin(ASSIGN, id(b), textNum(2))});
    EXPECT_EQ(nested.toString(true), "a := 1, b := 2");
}

TEST_F(TextTest, Constants)
{
    EXPECT_EQ(expression_t::createDouble(0.5).toString(), "0.500000");
    EXPECT_EQ(typed(textNum(7), BOOL).toString(), "true");
    EXPECT_EQ(typed(textNum(0), BOOL).toString(), "false");
    EXPECT_EQ(typed(textNum(2), STRING).toString(), "string#2");
    EXPECT_EQ(textNum(-12).toString(), "-12");
    EXPECT_EQ(expression_t::createVarIndex(4).toString(), "4");
}

// Model text must read back to the same numbers: six decimals are kept where
// they are exact enough, otherwise the shortest text that reads back.
TEST(TextNumbers, DoublesReadBackToTheSameValue)
{
    // Six decimals would lose digits of one third, so it takes the shortest form, with sixteen
    // digits; 0.1 stays at 0.100000 because that already reads back as the same double.
    struct Case
    {
        double value;
        const char* text;  // null: only the read-back is checked
    } cases[] = {{0.5, "0.500000"}, {2.0, "2.000000"}, {-1.25, "-1.250000"}, {0.1, "0.100000"},
                 {1e-9, "1e-09"},   {1.0 / 3.0, "0.3333333333333333"},    {1e300, "1e+300"},
                 {123456.000001, nullptr}, {6.02214076e23, nullptr},
                 // Infinity has no literal; a literal beyond the largest double reads back as it.
                 {HUGE_VAL, "1e999"}, {-HUGE_VAL, "-1e999"}};
    for (const Case& c : cases) {
        std::string text = expression_t::createDouble(c.value).toString();
        // A null text must not reach EXPECT_EQ, because comparing a std::string with a null
        // pointer is undefined.
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        // Exact equality is required, not closeness. For 1e999 strtod overflows and returns
        // HUGE_VAL, so the infinities satisfy it as well.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;  // reads as a floating literal
        // Written out with six decimals, 1e300 would take more than 300 characters, which this
        // bound rules out.
        EXPECT_LT(text.size(), 64u) << text;
    }
}

TEST_F(TextTest, QuantifiersNameTheirVariableAndType)
{
    expression_t e = bin(FORALL, id(i), bin(GT, id(i), textNum(0)));
    EXPECT_EQ(e.toString(), "forall (i:int[0,5]) i > 0");
    EXPECT_EQ(bin(EXISTS, id(i), id(p)).toString(), "exists (i:int[0,5]) p");
    // The builders give the bound variable a constant type of their own.
    symbol_t j = frame.add("j", textPrim(INT).createRange(textNum(1), textNum(3)).createPrefix(CONSTANT), position_t());
    // The constant prefix is left out: j is declared const int[1,3] but printed as int[1,3].
    EXPECT_EQ(bin(SUM, id(j), id(j)).toString(), "sum (j:int[1,3]) j");
    symbol_t k = frame.add("k", textPrim(INT).createRange(textNum(0), textNum(2)).createLabel("T").createPrefix(CONSTANT),
                           position_t());
    // A label takes the place of what it wraps, so T is printed and not int[0,2].
    EXPECT_EQ(bin(FORALL, id(k), id(p)).toString(), "forall (k:T) p");
}

// For a record the number selects the field, counted from 0, so 1 in a record of f and g gives
// r.g. On a plain int the whole expression prints as empty text instead of failing.
TEST_F(TextTest, DotPrintsFieldsOfRecordsAndProcessesOnly)
{
    type_t record = type_t::createRecord({textPrim(INT), textPrim(BOOL)}, {"f", "g"});
    symbol_t r = frame.add("r", record, position_t());
    EXPECT_EQ(expression_t::createDot(id(r), 1).toString(), "r.g");
    EXPECT_EQ(expression_t::createDot(id(a), 0).toString(), "");
    symbol_t loc = frame.add("P", type_t::createProcess(frame_t::createFrame()), position_t());
    // The largest 32-bit index is no field number here; on a process it prints as location.
    EXPECT_EQ(expression_t::createDot(id(loc), 2147483647).toString(), "P.location");
}

TEST_F(TextTest, QueryForms)
{
    // The operand before the bound says what is bounded. The constant 0 prints as #<=, the
    // constant 1 as a bare <=, and a clock by its name, as in t<=.
    expression_t steps = textNum(0), time = textNum(1);
    expression_t qualitative = expression_t(PROBA_QUALITATIVE_DIAMOND, position_t());
    qualitative[0] = steps;
    qualitative[1] = textNum(100);
    qualitative[2] = bin(GT, id(a), textNum(3));
    qualitative[3] = expression_t::createDouble(0.9);
    EXPECT_EQ(qualitative.toString(), "Pr[#<=100](<> a > 3) >= 0.900000");

    expression_t quantitative(PROBA_QUANTITATIVE_BOX, position_t());
    quantitative[0] = time;
    quantitative[1] = textNum(10);
    quantitative[2] = id(p);
    EXPECT_EQ(quantitative.toString(), "Pr[<=10]([] p) ?");

    expression_t clockBound(PROBA_QUANTITATIVE_DIAMOND, position_t());
    clockBound[0] = id(clk);
    clockBound[1] = textNum(10);
    clockBound[2] = id(p);
    EXPECT_EQ(clockBound.toString(), "Pr[t<=10](<> p) ?");

    expression_t expected(PROBA_EXPECTED, position_t());
    expected[0] = time;
    expected[1] = textNum(20);
    expected[2] = textNum(100);
    expected[3] = id(a);
    // Slot 4 is a switch, not a printed operand: 1 yields max and 0 yields min, placed before the
    // expression from slot 3.
    expected[4] = textNum(1);
    EXPECT_EQ(expected.toString(), "E[<=20; 100] (max: a)");
    expected[4] = textNum(0);
    EXPECT_EQ(expected.toString(), "E[<=20; 100] (min: a)");

    // One operand list carries the count, the bound kind, the bound and then the expressions that
    // go between the braces.
    expression_t simulate = nary(SIMULATE, {textNum(5), time, textNum(10), id(a), id(b)});
    EXPECT_EQ(simulate.toString(), "simulate[5x <=10]{a, b}");

    // Boolean constants in the last two slots stand for absent lists, so just the string operand
    // is printed; the next case puts a and b there and gets {a} -> {b}.
    expression_t load = tern(LOAD_STRAT, typed(textNum(2), STRING), typed(textNum(1), BOOL), typed(textNum(1), BOOL));
    EXPECT_EQ(load.toString(), "loadStrategy (string#2)");
    expression_t loadLists = tern(LOAD_STRAT, typed(textNum(2), STRING), id(a), id(b));
    EXPECT_EQ(loadLists.toString(), "loadStrategy (string#2, {a} -> {b})");

    expression_t until(MITL_UNTIL, position_t());
    until[0] = id(p);
    until[1] = textNum(0);
    until[2] = textNum(5);
    until[3] = id(q);
    EXPECT_EQ(until.toString(), "pU[0;5]q");
}

TEST_F(TextTest, KindsWithoutTextThrow)
{
    // Turns the outcome into a string, so a call that fails to throw shows up as a readable
    // mismatch. Exceptions not derived from std::logic_error pass through and fail the test.
    auto message = [](const expression_t& e) {
        try {
            e.toString();
        } catch (const std::logic_error& ex) {
            return std::string(ex.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message(expression_t(MIN_EXP, position_t())), "Support is not implemented for the given expression type");
    EXPECT_EQ(message(expression_t(BOX, position_t())), "Unknown precedence of the expression");
    EXPECT_EQ(message(expression_t(INT, position_t())), "Unknown precedence of the expression");
    // Deep inside a tree as well.
    EXPECT_EQ(message(bin(PLUS, id(a), expression_t(MITL_EXISTS, position_t()))),
              "Unknown precedence of the expression");
    EXPECT_THROW(expression_t::getPrecedence(DYNAMIC_SUM_TYPE), std::logic_error);
    // Here -1 is an ordinary answer and no error mark; a kind without a precedence throws, as
    // checked just above.
    EXPECT_EQ(expression_t::getPrecedence(PROCESS_VAR), -1);
    EXPECT_EQ(expression_t::getPrecedence(ARRAY), 105);
}

// ---- types -------------------------------------------------------------------

TEST(TypeText, DiagnosticAndDeclarationForms)
{
    type_t range = textPrim(INT).createRange(textNum(0), textNum(5));
    // These bounds are the 16-bit limits, and the declaration form leaves them out, giving int;
    // the diagnostic form still shows them.
    type_t full = textPrim(INT).createRange(textNum(-32768), textNum(32767));
    // The diagnostic form puts parentheses around each nested type, while the declaration form
    // drops them. Some kinds have no word in a declaration and fall back to type(number); those
    // numbers are pinned, so a change in them fails here.
    struct Case
    {
        const char* name;
        type_t type;
        const char* diagnostic;
        const char* declaration;
    } cases[] = {
        {"empty", type_t(), "unknown", "unknown"},
        {"unknown", textPrim(UNKNOWN), "(unknown)", "unknown"},
        {"int", textPrim(INT), "(int)", "int"},
        {"const int", textPrim(INT).createPrefix(CONSTANT), "(const (int))", "const int"},
        {"unnamed kind", textPrim(INVARIANT_WITH_RATE), "(type(164))", "type(164)"},
        {"channel", textPrim(CHANNEL), "(channel)", "chan"},
        {"urgent chan", textPrim(CHANNEL).createPrefix(URGENT), "(urgent (channel))", "urgent chan"},
        {"location", textPrim(LOCATION_EXPR), "(location)", "type(160)"},
        {"bounded", range, "(range (int) \"0\" \"5\")", "int[0,5]"},
        {"full range", full, "(range (int) \"-32768\" \"32767\")", "int"},
        {"label", range.createLabel("T"), "(label T:(range (int) \"0\" \"5\"))", "T"},
        {"typedef", type_t::createTypeDef("T", range), "(def T:(range (int) \"0\" \"5\"))", "typedef int[0,5] T"},
        {"record", type_t::createRecord({textPrim(INT), textPrim(BOOL)}, {"a", "b"}), "(struct a:(int) b:(bool))",
         "struct a:int b:bool"},
        {"function", type_t::createFunction(textPrim(INT), {textPrim(BOOL)}, {"x"}), "(function (int) x:(bool))",
         "function int x:bool"},
        {"process var", textPrim(PROCESS_VAR), "(PROCESSVAR)", "type(208)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.toString(), c.diagnostic) << c.name;
        EXPECT_EQ(c.type.toDeclarationString(), c.declaration) << c.name;
    }
    // A range keeps its bounds as children, and child 1 holds the lower one. It prints as a quoted
    // 0 in the diagnostic form and as nothing in a declaration.
    type_t holder = range[1];
    EXPECT_EQ(holder.toString(), "\"0\"");
    EXPECT_EQ(holder.toDeclarationString(), "");
}

TEST(TypeText, ArraySizesAreWrittenAsDeclared)
{
    frame_t f = frame_t::createFrame();
    symbol_t n = f.add("N", textPrim(INT).createPrefix(CONSTANT), position_t());
    // The builders make the size of an array of n elements the range 0..n-1.
    auto sizeOf = [](expression_t count) {
        return textPrim(INT).createRange(textNum(0), expression_t::createBinary(MINUS, count, textNum(1)));
    };
    // The upper bound is the tree N - 1, and the text must give back N. In the folded case below
    // the bound is a plain 3, so one is added to reach the declared 4.
    type_t byName = type_t::createArray(textPrim(INT), sizeOf(expression_t::createIdentifier(n)));
    EXPECT_EQ(byName.toDeclarationString(), "int[N]");
    type_t folded = type_t::createArray(textPrim(BOOL), textPrim(INT).createRange(textNum(0), textNum(3)));
    EXPECT_EQ(folded.toDeclarationString(), "bool[4]");
}

// An array of bounded integers must be declared as "int[0,5] x[3]": the
// element type's brackets belong to the type, the array's to the name.
TEST(TypeText, DeclaratorsPutArraySizesAfterTheName)
{
    auto sizeOf = [](int32_t count) {
        return textPrim(INT).createRange(textNum(0), expression_t::createBinary(MINUS, textNum(count), textNum(1)));
    };
    type_t bounded = textPrim(INT).createRange(textNum(0), textNum(5));
    type_t record = type_t::createRecord({textPrim(INT), type_t::createArray(textPrim(BOOL), sizeOf(2))}, {"a", "b"});
    // Outer sizes come first: an array of 2 whose elements are arrays of 4 prints as x[2][4]. A
    // label ends the expansion, so a labelled array prints as A x with no brackets, whereas an
    // array of labelled elements keeps its own size, as in T x[3]. Prefixes stand before the type,
    // except the reference, which is written next to the name.
    struct Case
    {
        const char* name;
        type_t type;
        const char* text;
    } cases[] = {
        {"int", textPrim(INT), "int x"},
        {"bounded array", type_t::createArray(bounded, sizeOf(3)), "int[0,5] x[3]"},
        {"const matrix", type_t::createArray(type_t::createArray(textPrim(INT), sizeOf(4)), sizeOf(2)).createPrefix(CONSTANT),
         "const int x[2][4]"},
        {"named element", type_t::createArray(bounded.createLabel("T"), sizeOf(3)), "T x[3]"},
        {"named array", type_t::createArray(textPrim(INT), sizeOf(3)).createLabel("A"), "A x"},
        {"reference", textPrim(INT).createPrefix(REF), "int &x"},
        {"array reference", type_t::createArray(textPrim(INT), sizeOf(3)).createPrefix(REF), "int &x[3]"},
        {"meta", textPrim(INT).createPrefix(META), "meta int x"},
        {"hybrid clock", textPrim(CLOCK).createPrefix(HYBRID), "hybrid clock x"},
        {"broadcast chan", textPrim(CHANNEL).createPrefix(BROADCAST), "broadcast chan x"},
        // The model syntax admits "urgent broadcast" in this order only, however the prefixes nest.
        {"urgent broadcast chan", textPrim(CHANNEL).createPrefix(URGENT).createPrefix(BROADCAST),
         "urgent broadcast chan x"},
        {"broadcast urgent chan", textPrim(CHANNEL).createPrefix(BROADCAST).createPrefix(URGENT),
         "urgent broadcast chan x"},
        {"record", record, "struct { int a; bool b[2]; } x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type.toDeclarationString("x"), c.text) << c.name;
    EXPECT_EQ(type_t::createTypeDef("A", type_t::createArray(bounded, sizeOf(3))).toDeclarationString(),
              "typedef int[0,5] A[3]");
    // With no name to attach to, the array size directly follows the element type.
    EXPECT_EQ(type_t::createArray(bounded, sizeOf(3)).toModelString(), "int[0,5][3]");
    EXPECT_EQ(textPrim(INT).createPrefix(CONSTANT).toModelString(), "const int");
}

// Scalar sets carry labels of the builders ("#scalarset0", "P::") over a
// range of SCALAR from 0 to n - 1; model text writes them as scalar[n].
TEST(TypeText, ScalarSetsAreWrittenInModelSyntax)
{
    type_t range = textPrim(SCALAR).createRange(textNum(0), expression_t::createBinary(MINUS, textNum(3), textNum(1)));
    type_t global = range.createLabel("#scalarset0");
    // Both labels have to be looked through to reach the range, while the const prefix between
    // them and the range must survive in the text.
    type_t local = range.createPrefix(CONSTANT).createLabel("#scalarset1").createLabel("P::");
    EXPECT_EQ(global.toDeclarationString("s"), "scalar[3] s");
    EXPECT_EQ(local.toDeclarationString("s"), "const scalar[3] s");
    EXPECT_EQ(type_t::createTypeDef("S", global).toDeclarationString(), "typedef scalar[3] S");
    // The label S lies outside the builder's label and is a usable name, so it is printed in place
    // of scalar[3].
    type_t named = global.createLabel("S");
    EXPECT_EQ(named.toDeclarationString("s"), "S s");
    // An array indexed by a named scalar set gets that name as its size.
    EXPECT_EQ(type_t::createArray(textPrim(INT), named).toDeclarationString("a"), "int a[S]");
}

}  // namespace
}  // namespace QOVA
