// Expression code generation: instruction listings before optimisation for the
// shapes that matter, and values computed by running the code on the initial
// state of small models, checked against values derived by hand or computed
// directly in C++.

#include "compiler/compiler_test_util.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/expr/test_contexts.h"
#include "model/network/edge.h"
#include "model/network/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using compiler_testing::CompilerTest;
using Listing = std::vector<std::string>;

// Globals shared by most tests. Layout: "#t(0)" 0, "#time" 1, the 25
// predefined constants of every document (INT8_MIN .. M_SQRT1_2) 2..26, then
// a[0..2] 27..29, i 30, b 31, x 32, flag 33, d 34, e 35, c1 36, c2 37,
// r1.f 38, r1.g 39, r2.f 40, r2.g 41.
const char* const globals = R"(
int a[3];
int i;
int b;
int x;
bool flag;
double d;
double e;
clock c1, c2;
struct { int f; bool g; } r1, r2;
)";

// Fixture for tests that need only global variables. Tests with listings check which instructions
// are emitted, while tests using run, evaluateInt and evaluateDouble execute the code and read
// cells back. Literal operands such as 27 or 30 in the listings are cell indices from the table
// above, so adding or reordering a declaration in globals shifts them.
class EmitExpression : public CompilerTest
{
protected:
    // A fatal failure while compiling the globals ends SetUp, and GoogleTest then skips the test
    // body, so no test runs on a half-built program.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compileXTA(globals)); }

    /** A CompileError with the key at the expression's position. */
    void expectCompileError(const QOVA::expression_t& e, const std::string& key)
    {
        // Returning normally counts as a failure too, recorded by ADD_FAILURE without stopping the
        // test. An exception of another type is not caught here and fails the test through
        // GoogleTest.
        try {
            compiler->emitExpression(e);
            ADD_FAILURE() << "no error for " << e.toString();
        } catch (const CompileError& error) {
            // The message is compared as the raw key, including its leading $, so rewording a key
            // in the compiler breaks these checks.
            EXPECT_EQ(std::string(error.what()), key);
            EXPECT_EQ(error.getPosition(), e.getPosition());
        }
    }
};

TEST_F(EmitExpression, GlobalLayoutIsTheOneTheListingsAssume)
{
    // Each scalar, double or clock takes one cell, and a record takes consecutive cells for its
    // fields: a starts at 27 and has three cells, so i lands on 30, and r1 fills 38 and 39 before
    // r2 starts at 40. If this test fails, correct the layout before looking at other listings.
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"a[0]", 27}, {"a[2]", 29}, {"i", 30}, {"b", 31}, {"x", 32}, {"flag", 33}, {"d", 34},
        {"e", 35}, {"c1", 36}, {"c2", 37}, {"r1.f", 38}, {"r1.g", 39}, {"r2.f", 40}, {"r2.g", 41}};
    for (const auto& [name, index] : expected)
        EXPECT_EQ(indexOf(name), index) << name;
}

TEST_F(EmitExpression, ArrayElementAssignmentListing)
{
    // The left side stays an address because store needs one, so no load follows the array
    // instruction. The index i and the operand b are read with loadN. The pair push 0, plus
    // applies the lower bound 0 of a; it adds nothing but is still present because listings are
    // taken before optimisation.
    EXPECT_EQ(emitted("a[i] = b + 1"),
              (Listing{"push 27", "push 30", "loadN 1", "push 0", "plus", "array 3 1 0", "push 31", "loadN 1",
                       "push 1", "plus", "store"}));
}

TEST_F(EmitExpression, RecordFieldListingAndValues)
{
    // Field g sits at offset 1 of r2 (index 15): push 15; push 1; plus.
    EXPECT_EQ(emitted("r2.g = 5"), (Listing{"push 40", "push 1", "plus", "push 5", "not", "not", "store"}));
    // Storing 5 in the bool field leaves 1, not 5, because the two not instructions map 5 to 0 and
    // then to 1. The later sum is therefore 7 + 1 = 8 rather than 12.
    run("r2.g = 5");
    EXPECT_EQ(valueOf("r2.g"), 1);
    run("r1.f = 7");
    EXPECT_EQ(evaluateInt("r1.f + r2.g"), 8);
}

TEST_F(EmitExpression, BooleanConnectiveListings)
{
    // a && b: the jump goes past the `and`; a || b is !(!a && !b).
    const int32_t start = program->size();
    const Listing conjunction = emitted("flag && b > 0");
    // push 8; loadN 1; copy; jmpz END; push 6; loadN 1; push 0; le; not; and; END:
    ASSERT_EQ(conjunction.size(), 10u);
    EXPECT_EQ(conjunction[2], "copy");
    // The size is read straight after emission, when it is the address just past the and. The jump
    // consumes the copied operand, and the original stays on the stack as the result: with flag at
    // 0 the code leaves that 0 without touching b.
    EXPECT_EQ(conjunction[3], "jmpz " + std::to_string(program->size()));
    EXPECT_EQ(conjunction[9], "and");
    EXPECT_GE(program->size(), start);

    const Listing disjunction = emitted("flag || i");
    // push 8; loadN 1; not; copy; jmpz END; push 5; loadN 1; not; and; END: not
    ASSERT_EQ(disjunction.size(), 10u);
    EXPECT_EQ(disjunction[2], "not");
    EXPECT_EQ(disjunction[3], "copy");
    // The target is one word before the end because the closing not has to run on both paths. With
    // flag at 1, the first not gives 0, the jump is taken with 0 left on the stack, and the last
    // not turns it into 1.
    EXPECT_EQ(disjunction[4], "jmpz " + std::to_string(program->size() - 1));
    EXPECT_EQ(disjunction[8], "and");
    EXPECT_EQ(disjunction[9], "not");
}

TEST_F(EmitExpression, BooleanConnectivesAgainstCpp)
{
    // The values 2 and -3 separate logical from bitwise operators. For i=2 and b=1 a bitwise and
    // gives 0 where && must give 1, and a bitwise xor gives 3 where the logical one must give 0.
    const std::vector<int32_t> values = {0, 1, 2, -3};
    for (const int32_t p : values)
        for (const int32_t q : values) {
            SCOPED_TRACE("i=" + std::to_string(p) + " b=" + std::to_string(q));
            set("i", p);
            set("b", q);
            const int32_t conjunction = evaluateInt("i && b");
            // a non-zero i leaves the value of `and` (0/1); a zero i leaves 0
            EXPECT_EQ(conjunction, (p != 0 && q != 0) ? 1 : 0);
            EXPECT_EQ(evaluateInt("i || b"), (p != 0 || q != 0) ? 1 : 0);
            EXPECT_EQ(evaluateInt("i xor b"), ((p != 0) != (q != 0)) ? 1 : 0);
            EXPECT_EQ(evaluateInt("!i"), p == 0 ? 1 : 0);
        }
}

TEST_F(EmitExpression, ShortCircuitSkipsTheRightOperand)
{
    set("i", 0);
    set("x", 1);
    // The assignment inside the right operand is the probe: x changes only if that operand is
    // executed. x is put back to 1 before the || cases, so a leftover 5 cannot be confused with a
    // fresh result.
    run("i && (x = 5) > 0");
    EXPECT_EQ(valueOf("x"), 1);  // not evaluated
    set("i", 3);
    run("i && (x = 5) > 0");
    EXPECT_EQ(valueOf("x"), 5);
    set("x", 1);
    run("i || (x = 6) > 0");
    EXPECT_EQ(valueOf("x"), 1);  // i is true: not evaluated
    set("i", 0);
    run("i || (x = 6) > 0");
    EXPECT_EQ(valueOf("x"), 6);
}

TEST_F(EmitExpression, IntegerOperatorsAgainstCpp)
{
    struct Case
    {
        const char* text;
        // A plain function pointer is enough because the lambdas capture nothing. Their return
        // type must be exactly int32_t for the conversion, which is why the comparisons below cast
        // their bool result.
        int32_t (*expected)(int32_t, int32_t);
    };
    // Shift counts are masked to 0..7, so even a negative b gives a valid count, for instance -3 &
    // 7 is 5. The left shift goes through uint32_t in the expected value because shifting a
    // negative signed number left is undefined before C++20.
    const std::vector<Case> cases = {
        {"i + b", [](int32_t p, int32_t q) { return p + q; }},
        {"i - b", [](int32_t p, int32_t q) { return p - q; }},
        {"i * b", [](int32_t p, int32_t q) { return p * q; }},
        {"i / b", [](int32_t p, int32_t q) { return p / q; }},
        {"i % b", [](int32_t p, int32_t q) { return p % q; }},
        {"i & b", [](int32_t p, int32_t q) { return p & q; }},
        {"i | b", [](int32_t p, int32_t q) { return p | q; }},
        {"i ^ b", [](int32_t p, int32_t q) { return p ^ q; }},
        {"i << (b & 7)", [](int32_t p, int32_t q) { return static_cast<int32_t>(static_cast<uint32_t>(p) << (q & 7)); }},
        {"i >> (b & 7)", [](int32_t p, int32_t q) { return p >> (q & 7); }},
        {"i <? b", [](int32_t p, int32_t q) { return std::min(p, q); }},
        {"i >? b", [](int32_t p, int32_t q) { return std::max(p, q); }},
        {"-i", [](int32_t p, int32_t) { return -p; }},
        {"i < b", [](int32_t p, int32_t q) { return static_cast<int32_t>(p < q); }},
        {"i <= b", [](int32_t p, int32_t q) { return static_cast<int32_t>(p <= q); }},
        {"i > b", [](int32_t p, int32_t q) { return static_cast<int32_t>(p > q); }},
        {"i >= b", [](int32_t p, int32_t q) { return static_cast<int32_t>(p >= q); }},
        {"i == b", [](int32_t p, int32_t q) { return static_cast<int32_t>(p == q); }},
        {"i != b", [](int32_t p, int32_t q) { return static_cast<int32_t>(p != q); }},
        {"i > 0 ? i : b", [](int32_t p, int32_t q) { return p > 0 ? p : q; }},
    };
    // The fixed seed repeats the same operands on each run with a given standard library. With
    // operands in -40..40 the largest product is 1600 and the largest shifted value 5120, so no
    // expected value overflows.
    std::mt19937 random(15);
    std::uniform_int_distribution<int32_t> value(-40, 40);
    // the same results whether or not the peephole optimiser rewrites the code
    for (const bool optimising : {true, false}) {
        // The setting is applied before the cases are parsed and evaluated, so the full table runs
        // in both modes: 2 modes, 20 expressions and 20 operand pairs make 800 checks.
        program->setOptimising(optimising);
        for (const Case& c : cases) {
            const QOVA::expression_t e = parse(c.text);
            for (int n = 0; n < 20; ++n) {
                const int32_t p = value(random);
                int32_t q = value(random);
                // A zero divisor would be undefined behaviour in the C++ lambdas for / and %, so
                // it is replaced for the whole table.
                if (q == 0)
                    q = 3;
                SCOPED_TRACE(std::string(c.text) + " with i=" + std::to_string(p) + " b=" + std::to_string(q) +
                             (optimising ? " optimised" : ""));
                set("i", p);
                set("b", q);
                EXPECT_EQ(evaluateInt(e), c.expected(p, q));
            }
        }
    }
}

TEST_F(EmitExpression, DoubleComparisonsWithNaNAreFalse)
{
    // Checked against the comparison operators of C++ on the same doubles.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is paired with itself and with ordinary values, 2.5 meets the literal used below on
    // equality, and minus infinity checks the lower end. All 25 ordered pairs are run, so NaN
    // appears on either side.
    const std::vector<double> values = {nan, 1.0, 2.5, 3.0, -std::numeric_limits<double>::infinity()};
    for (const double p : values)
        for (const double q : values) {
            SCOPED_TRACE("d=" + std::to_string(p) + " e=" + std::to_string(q));
            setDouble("d", p);
            setDouble("e", q);
            EXPECT_EQ(evaluateInt("d > e"), p > q ? 1 : 0);
            EXPECT_EQ(evaluateInt("d >= e"), p >= q ? 1 : 0);
            EXPECT_EQ(evaluateInt("d < e"), p < q ? 1 : 0);
            EXPECT_EQ(evaluateInt("d <= e"), p <= q ? 1 : 0);
            EXPECT_EQ(evaluateInt("d == e"), p == q ? 1 : 0);
            // Inequality is the exception among the six operators: with a NaN operand it yields 1,
            // as in C++, so it must not be lumped with the ordered comparisons.
            EXPECT_EQ(evaluateInt("d != e"), p != q ? 1 : 0);
            EXPECT_EQ(evaluateInt("d > 2.5"), p > 2.5 ? 1 : 0);
            EXPECT_EQ(evaluateInt("i >= e"), 0 >= q ? 1 : 0);  // i is 0: int compared as double
        }
}

TEST_F(EmitExpression, GreaterThanOnDoublesIsALessThanWithSwappedOperands)
{
    // x > 2.5 is 2.5 < x, so that it is false when x is NaN.
    EXPECT_EQ(emitted("d > 2.5"), (Listing{"doublePush 2.5", "push 34", "doubleLoadN 1", "doubleLT"}));
    // The same swap applies to >=: e at cell 35 is loaded before d at cell 34, and doubleLE tests
    // e <= d.
    EXPECT_EQ(emitted("d >= e"), (Listing{"push 35", "doubleLoadN 1", "push 34", "doubleLoadN 1", "doubleLE"}));
    // integers keep the negated form
    EXPECT_EQ(emitted("i > b"), (Listing{"push 30", "loadN 1", "push 31", "loadN 1", "le", "not"}));
}

TEST_F(EmitExpression, DoubleArithmeticAndTheNonLinearFlag)
{
    struct Case
    {
        const char* text;
        bool nonLinear;
    };
    // In this table the flag goes up when both operands are double and the operator is *, /, <? or
    // >?. Sums and differences leave it down, and so do i * d and 3 / d, where one operand is an
    // integer.
    const std::vector<Case> cases = {
        {"i * d", false}, {"d * 2.0", true}, {"d * e", true}, {"d / e", true}, {"d <? e", true},
        {"d >? e", true}, {"d + e", false}, {"d - e", false}, {"3 / d", false}, {"i * b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Emitting the code is what raises the flag, so it is cleared for each case; otherwise a
        // true left by d * 2.0 would spoil the later cases that expect false.
        system->usesFloats = false;
        emitted(c.text);
        EXPECT_EQ(system->usesFloats, c.nonLinear);
    }
    setDouble("d", 1.5);
    setDouble("e", -4.0);
    set("i", 3);
    // The operands 1.5 and -4.0 are exact in binary, so the expected values carry no rounding: 3 *
    // 1.5 is 4.5, 1.5 / -4 is -0.375 and 1.5 + 4 is 5.5.
    EXPECT_DOUBLE_EQ(evaluateDouble("i * d"), 4.5);
    EXPECT_DOUBLE_EQ(evaluateDouble("d / e"), -0.375);
    EXPECT_DOUBLE_EQ(evaluateDouble("d - e"), 5.5);
    EXPECT_DOUBLE_EQ(evaluateDouble("-d"), -1.5);
    EXPECT_DOUBLE_EQ(evaluateDouble("d <? e"), -4.0);
    EXPECT_DOUBLE_EQ(evaluateDouble("d >? e"), 1.5);
}

TEST_F(EmitExpression, RecordAndArrayEqualityCompareAllCells)
{
    // Both sides are pushed as base addresses without loads; compareN reads the two cells of each
    // record itself. The inequality reuses the same instruction and negates its result.
    EXPECT_EQ(emitted("r1 == r2"), (Listing{"push 38", "push 40", "compareN 2"}));
    EXPECT_EQ(emitted("r1 != r2"), (Listing{"push 38", "push 40", "compareN 2", "not"}));
    // Nothing has been assigned yet, so both records still hold equal initial cells. The two runs
    // below make the second field differ and then match again, while f stays equal throughout.
    EXPECT_EQ(evaluateInt("r1 == r2"), 1);
    run("r2.g = true");
    EXPECT_EQ(evaluateInt("r1 == r2"), 0);  // the second cell differs
    EXPECT_EQ(evaluateInt("r1 != r2"), 1);
    run("r1.g = true");
    EXPECT_EQ(evaluateInt("r1 == r2"), 1);
}

TEST_F(EmitExpression, RecordAssignmentCopiesEveryCell)
{
    // The destination address comes first and the source second, and the operand 2 is the number
    // of cells. Exchanging the pushes would copy r1 over r2.
    EXPECT_EQ(emitted("r1 = r2"), (Listing{"push 38", "push 40", "assignN 2"}));
    // The two fields get different non-initial values, so a copy that stopped after the first
    // cell, or swapped the two, would be noticed.
    run("r2.f = -6");
    run("r2.g = true");
    run("r1 = r2");
    EXPECT_EQ(valueOf("r1.f"), -6);
    EXPECT_EQ(valueOf("r1.g"), 1);
}

TEST_F(EmitExpression, BoolAssignmentStoresZeroOrOne)
{
    // The double not sits between the value and the store, so the cell receives 0 or 1 whatever
    // integer is on the right: 5 becomes 0, then 1.
    EXPECT_EQ(emitted("flag = 5"), (Listing{"push 33", "push 5", "not", "not", "store"}));
    run("flag = 5");
    EXPECT_EQ(valueOf("flag"), 1);
    run("flag = 0");
    EXPECT_EQ(valueOf("flag"), 0);
}

TEST_F(EmitExpression, IncrementsAndDecrements)
{
    set("x", 4);
    // These checks form a chain, since each evaluation changes x for the next one: 4, 5, 4, 5 and
    // 4 again. Reordering them changes the expected values.
    EXPECT_EQ(evaluateInt("x++"), 4);  // the old value
    EXPECT_EQ(valueOf("x"), 5);
    EXPECT_EQ(evaluateInt("x--"), 5);
    EXPECT_EQ(valueOf("x"), 4);
    EXPECT_EQ(evaluateInt("++x"), 5);  // a reference, loaded by emitValue
    EXPECT_EQ(evaluateInt("--x"), 4);
    // With x at 4 the stack goes 32; 32 32; 32 4; after swap 4 32; after copy and load 4 32 4;
    // after plus 4 32 5. The store leaves the address 32, which the final pop removes, so the old
    // value 4 remains as the result.
    EXPECT_EQ(emitted("x++"), (Listing{"push 32", "copy", "load", "swap", "copy", "load", "push 1", "plus", "store",
                                       "pop"}));
    // The copied address is used up by the load and the first one serves the store. There is no
    // pop at the end: the address left by store is the result, which is what makes the prefix form
    // assignable.
    EXPECT_EQ(emitted("--x"), (Listing{"push 32", "copy", "load", "push -1", "plus", "store"}));
    // ++x designates x: it can be assigned to
    run("(++x) = 9");
    // The increment is carried out first, giving 5, and the outer assignment then overwrites the
    // same cell with 9.
    EXPECT_EQ(valueOf("x"), 9);
}

TEST_F(EmitExpression, CompoundAssignmentsAgainstCpp)
{
    struct Case
    {
        const char* text;
        int32_t (*expected)(int32_t, int32_t);
    };
    // The two shifts use literal counts, so their lambdas ignore the second parameter. Multiplying
    // by 8 states the left shift without shifting a negative number. For x = -17 the expected
    // results are -3 for /= 5, -2 for %= 5 and -5 for >>= 2, so division truncates towards zero
    // while the shift rounds down.
    const std::vector<Case> cases = {
        {"x += b", [](int32_t p, int32_t q) { return p + q; }},
        {"x -= b", [](int32_t p, int32_t q) { return p - q; }},
        {"x *= b", [](int32_t p, int32_t q) { return p * q; }},
        {"x /= b", [](int32_t p, int32_t q) { return p / q; }},
        {"x %= b", [](int32_t p, int32_t q) { return p % q; }},
        {"x &= b", [](int32_t p, int32_t q) { return p & q; }},
        {"x |= b", [](int32_t p, int32_t q) { return p | q; }},
        {"x ^= b", [](int32_t p, int32_t q) { return p ^ q; }},
        {"x <<= 3", [](int32_t p, int32_t) { return p * 8; }},
        {"x >>= 2", [](int32_t p, int32_t) { return p >> 2; }},
    };
    for (const Case& c : cases)
        for (const auto& [p, q] : std::vector<std::pair<int32_t, int32_t>>{{17, 5}, {-17, 5}, {6, -4}, {0, 9}}) {
            SCOPED_TRACE(std::string(c.text) + " with x=" + std::to_string(p) + " b=" + std::to_string(q));
            set("x", p);
            set("b", q);
            // Evaluating the text performs the assignment and then loads through the resulting
            // address; the next check reads the cell on its own. Both must agree, and the
            // assignment must have run exactly once.
            EXPECT_EQ(evaluateInt(c.text), c.expected(p, q));  // the result designates x
            EXPECT_EQ(valueOf("x"), c.expected(p, q));
        }
}

TEST_F(EmitExpression, BoolCompoundAssignmentStoresZeroOrOne)
{
    run("flag = true");
    set("b", 6);
    // The raw result of 1 | 6 is 7, so reading back 1 shows that the value is reduced to 0 or 1
    // before it is stored.
    run("flag |= b");
    EXPECT_EQ(valueOf("flag"), 1);
    run("flag &= b");  // 1 & 6 is 0
    EXPECT_EQ(valueOf("flag"), 0);
}

TEST_F(EmitExpression, ConditionalOfReferencesAndValues)
{
    set("i", 1);
    set("b", 20);
    set("x", 30);
    // both branches references: the result designates the chosen variable
    run("(i ? b : x) = 7");
    // Both variables are checked because assigning through the conditional must reach only the
    // chosen branch: b changes from 20 to 7 and x keeps its 30.
    EXPECT_EQ(valueOf("b"), 7);
    EXPECT_EQ(valueOf("x"), 30);
    set("i", 0);
    run("(i ? b : x) = 8");
    EXPECT_EQ(valueOf("x"), 8);
    // one branch a value: the reference branch is loaded
    EXPECT_EQ(evaluateInt("i ? 5 : x"), 8);
    EXPECT_EQ(evaluateInt("i ? x : 5"), 5);
    set("i", 2);
    // A condition of 2 must select the first branch just as 1 does, since any non-zero value
    // counts as true.
    EXPECT_EQ(evaluateInt("i ? 5 : x"), 5);
    EXPECT_EQ(evaluateInt("i ? x : 5"), 8);
    setDouble("d", 2.25);
    EXPECT_DOUBLE_EQ(evaluateDouble("i ? d : 1.5"), 2.25);
    set("i", 0);
    // The double branches differ, 2.25 and 1.5, so the result shows which one was taken for each
    // value of i.
    EXPECT_DOUBLE_EQ(evaluateDouble("i ? d : 1.5"), 1.5);
}

TEST_F(EmitExpression, ConditionalListings)
{
    // value/value: jmp END and a nop fill the three reserved words
    const int32_t start = program->label();
    const Listing values = emitted("i ? 1 : 2");
    // Targets count words, not instructions: an instruction takes one word plus one for each
    // operand. The push, loadN, jmpz and push take 8 words, and jmp with nop fills 3 more, so the
    // else branch starts at offset 11. It takes 2 words and ends at 13.
    EXPECT_EQ(values, (Listing{"push 30", "loadN 1", "jmpz " + std::to_string(start + 11), "push 1",
                               "jmp " + std::to_string(start + 13), "nop", "push 2"}));
    // reference/value: the reserved words load the then branch and jump
    const int32_t second = program->label();
    const Listing mixed = emitted("i ? x : 2");
    // Here load takes the place of the nop, placed before the jump rather than after it, so the
    // offsets 11 and 13 stay the same as for two values.
    EXPECT_EQ(mixed, (Listing{"push 30", "loadN 1", "jmpz " + std::to_string(second + 11), "push 32", "load",
                              "jmp " + std::to_string(second + 13), "push 2"}));
}

TEST_F(EmitExpression, CommaYieldsTheRightOperand)
{
    // Comma expressions come from update lists; built here by hand.
    const QOVA::position_t where(1, 2);
    // The result takes the type of the right operand, whatever the left one is. The parsed right
    // side is kept in a local because both the expression and its type are needed.
    const auto comma = [&](const char* left, const char* right) {
        const QOVA::expression_t r = parse(right);
        return QOVA::expression_t::createBinary(QOVA::COMMA, parse(left), r, where, r.getType());
    };
    set("x", 1);
    // The operands must run from left to right: b becomes 3 first, so x becomes 3 + 1 = 4. The
    // opposite order would read the initial b.
    compiler->compileProgramExpression(comma("b = 3", "x = b + 1"))->evaluate(*context);
    EXPECT_EQ(valueOf("b"), 3);
    EXPECT_EQ(valueOf("x"), 4);
    EXPECT_EQ(evaluateInt(comma("b = 5", "x")), 4);  // the right operand designates x
    EXPECT_EQ(valueOf("b"), 5);
    // An assignment leaves its address on the stack, so the pop is needed before the right operand
    // is pushed. Without it the stack would grow by one entry.
    EXPECT_EQ(emitted(comma("b = 5", "x")), (Listing{"push 31", "push 5", "store", "pop", "push 32"}));
    // a double left operand is dropped from the double stack
    setDouble("d", 0.5);
    EXPECT_EQ(evaluateInt(comma("d + 1.0", "x")), 4);
    // A double result is not on the integer stack, so pop alone cannot remove it. doubleIsNaN
    // takes it off the double stack and leaves an integer, which pop then discards.
    EXPECT_EQ(emitted(comma("d * 2.0", "x")),
              (Listing{"push 34", "doubleLoadN 1", "doublePush 2", "doubleMul", "doubleIsNaN", "pop", "push 32"}));
}

TEST_F(EmitExpression, ClockAssignments)
{
    system->hasClockCopies = false;
    run("c1 = 5");
    EXPECT_DOUBLE_EQ(doubleOf("c1"), 5.0);
    // This check must come before the copy below, which raises the flag. A reset to an integer is
    // not a clock copy and must leave it down.
    EXPECT_FALSE(system->hasClockCopies);
    run("c2 = c1");
    EXPECT_DOUBLE_EQ(doubleOf("c2"), 5.0);
    EXPECT_TRUE(system->hasClockCopies);
    run("d = c2");
    EXPECT_DOUBLE_EQ(doubleOf("d"), 5.0);
    // The source clock is loaded from its cell and the dedicated clockCopy instruction replaces
    // store, while the reset to 5 in the next listing uses the plain integer store.
    EXPECT_EQ(emitted("c2 = c1"), (Listing{"push 37", "push 36", "loadN 1", "clockCopy"}));
    EXPECT_EQ(emitted("c1 = 5"), (Listing{"push 36", "push 5", "store"}));
}

TEST_F(EmitExpression, IntegralClockResetsStayIntegral)
{
    // Zones take integer resets and clock copies only: an integral right side
    // must reach the clocks as setClock, never as a double.
    model_testing::TestClocks clocks(std::vector<double>(system->clockCount(), 0.0));
    EvaluationContext clockContext(state.get(), &clocks);
    // The type of the right side decides the call, not its current value: d still holds its
    // initial value here, yet c1 = d must go through setClockDouble because d is declared double.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"c1 = 5", "setClock"}, {"c1 = b + 2", "setClock"}, {"c2 = c1", "copyClock"}, {"c1 = 2.5", "setClockDouble"},
        {"c1 = d", "setClockDouble"}};
    for (const auto& [text, call] : cases) {
        SCOPED_TRACE(text);
        // The log is emptied for each case because the comparison expects exactly one entry; a
        // second clock call for one assignment fails as well.
        clocks.log.clear();
        compiler->compileProgramExpression(parse(text))->evaluate(clockContext);
        EXPECT_EQ(clocks.log, std::vector<std::string>{call});
    }
    set("b", 4);
    compiler->compileProgramExpression(parse("c2 = b * 2"))->evaluate(clockContext);
    // The index is the clock's number, not its cell index 37. With b at 4 the value is 4 * 2 = 8,
    // and at() throws if the clock vector is too short.
    EXPECT_DOUBLE_EQ(clocks.values.at(3), 8.0);  // c2 is clock 3
}

TEST_F(EmitExpression, DoubleAssignments)
{
    run("d = 2");  // an integral right side is converted
    EXPECT_DOUBLE_EQ(doubleOf("d"), 2.0);
    run("e = d * 1.25");
    EXPECT_DOUBLE_EQ(doubleOf("e"), 2.5);
    // The literal is converted while compiling, so a doublePush appears directly and no conversion
    // instruction runs.
    EXPECT_EQ(emitted("d = 2"), (Listing{"push 34", "doublePush 2", "doubleStore"}));
}

TEST_F(EmitExpression, ConstantsOfEveryType)
{
    EXPECT_EQ(emitted("7"), (Listing{"push 7"}));
    EXPECT_EQ(emitted("true"), (Listing{"push 1"}));
    EXPECT_EQ(emitted("0.25"), (Listing{"doublePush 0.25"}));
    EXPECT_DOUBLE_EQ(evaluateDouble("0.25"), 0.25);
    // The smallest int32_t is reached by subtraction because its magnitude, 2147483648, does not
    // fit in int32_t as a positive number.
    EXPECT_EQ(evaluateInt("-2147483647 - 1"), std::numeric_limits<int32_t>::min());
}

TEST_F(EmitExpression, UnknownKindsAreRefusedAtTheirPosition)
{
    const QOVA::expression_t i = parse("i");
    const QOVA::position_t where(3, 9);
    // The expression trees are built by hand so that they reach the emitter directly. The position
    // is given only to the outer node, while the operands keep their own, so the check shows which
    // node the error refers to.
    expectCompileError(QOVA::expression_t::createBinary(QOVA::POW, i, i, where, i.getType()),
                       "$Cannot_build_expression");
    expectCompileError(QOVA::expression_t::createDeadlock(where), "$Cannot_build_expression");
    expectCompileError(QOVA::expression_t::createUnary(QOVA::RATE, parse("c1"), where, i.getType()),
                       "$Cannot_build_expression");
    expectCompileError(QOVA::expression_t::createBinary(QOVA::EF, i, i, where, i.getType()),
                       "$Cannot_build_expression");
}

TEST_F(EmitExpression, ReferenceOfAValueIsABug)
{
    // A sum has no cell to designate. Asking for its address is a mistake in the calling code
    // rather than in the model, hence Bug and not CompileError; the array element is the
    // counterpart that does have an address.
    EXPECT_THROW(compiler->emitReference(parse("i + 1")), Bug);
    EXPECT_NO_THROW(compiler->emitReference(parse("a[1]")));
}

TEST_F(EmitExpression, ProgramExpressionsThatWriteAreNotConstant)
{
    const auto constant = compiler->compileProgramExpression(parse("2 + 3"));
    EXPECT_TRUE(constant->isConstant());
    EXPECT_EQ(constant->evaluate(*context), 5);
    const auto write = compiler->compileProgramExpression(parse("x = 3"));
    // Treating a writing expression as constant would allow its result to be reused and the write
    // to be skipped. The random draw below is not constant for a similar reason: one reused value
    // would replace the fresh draws.
    EXPECT_FALSE(write->isConstant());
    write->evaluate(*context);
    EXPECT_EQ(valueOf("x"), 3);
    const auto draw = compiler->compileProgramExpression(parse("random(2.0)"));
    EXPECT_FALSE(draw->isConstant());
}

TEST_F(EmitExpression, SubstituteReplacesEveryOccurrenceWithItsPosition)
{
    QOVA::Document& doc = document;
    ASSERT_NO_FATAL_FAILURE(static_cast<void>(doc));
    const QOVA::expression_t e = parse("i + i * b");
    // For i + i * b the child e[0] is the first i, e[1] the product, e[1][0] the second i and
    // e[1][1] the variable b. The symbol is taken from the first occurrence and must match the
    // second one too.
    const QOVA::symbol_t symbol = e[0].getSymbol();
    const QOVA::expression_t s = compiler->substitute(e, symbol, 4);
    EXPECT_EQ(s.toString(), "4 + 4 * b");
    EXPECT_EQ(s[0].getPosition(), e[0].getPosition());
    EXPECT_EQ(s[1][0].getPosition(), e[1][0].getPosition());
    EXPECT_TRUE(s[1][1].sameData(e[1][1]));  // leaves without the symbol are shared
    EXPECT_EQ(e.toString(), "i + i * b");     // the original is unchanged
}

// ---- static quantifiers ------------------------------------------------------------

TEST_F(EmitExpression, QuantifiersAgainstBruteForce)
{
    std::mt19937 random(16);
    // The narrow range makes zeros, signs and ties frequent, so 40 rounds give both outcomes of
    // the first two quantifiers a good chance to occur.
    std::uniform_int_distribution<int32_t> value(-2, 2);
    const QOVA::expression_t all = parse("forall (k : int[0,2]) a[k] > 0");
    const QOVA::expression_t some = parse("exists (k : int[0,2]) a[k] == 0");
    const QOVA::expression_t total = parse("sum (k : int[0,2]) a[k] * k");
    // This one holds for any contents, since m may equal k and a[k] >= a[k]. It exercises a
    // quantifier nested in another whose body uses both variables.
    const QOVA::expression_t tail = parse("forall (k : int[1,2]) exists (m : int[0,2]) a[m] >= a[k]");
    for (int n = 0; n < 40; ++n) {
        // Even rounds run with the optimiser and odd ones without it, 20 each.
        program->setOptimising(n % 2 == 0);
        // Elements of a braced list are evaluated from left to right, so the three draws have a
        // defined order.
        const std::vector<int32_t> v = {value(random), value(random), value(random)};
        SCOPED_TRACE(std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]));
        for (int k = 0; k < 3; ++k)
            set("a[" + std::to_string(k) + "]", v[k]);
        EXPECT_EQ(evaluateInt(all), (v[0] > 0 && v[1] > 0 && v[2] > 0) ? 1 : 0);
        EXPECT_EQ(evaluateInt(some), (v[0] == 0 || v[1] == 0 || v[2] == 0) ? 1 : 0);
        // The element at k = 0 is multiplied by zero and drops out, leaving v[1] + 2 * v[2].
        EXPECT_EQ(evaluateInt(total), v[1] + 2 * v[2]);
        EXPECT_EQ(evaluateInt(tail), 1);
    }
}

TEST_F(EmitExpression, QuantifiersOverEmptyRanges)
{
    // An empty range yields the neutral value: true for forall, false for exists and zero for sum.
    // A single push shows that the body is not emitted at all, so a[3], which lies beyond the
    // array, is not indexed.
    EXPECT_EQ(emitted("forall (k : int[3,2]) a[k] > 0"), (Listing{"push 1"}));
    EXPECT_EQ(emitted("exists (k : int[3,2]) a[k] > 0"), (Listing{"push 0"}));
    EXPECT_EQ(emitted("sum (k : int[3,2]) a[k]"), (Listing{"push 0"}));
    EXPECT_EQ(evaluateInt("forall (k : int[3,2]) false"), 1);
    EXPECT_EQ(evaluateInt("exists (k : int[3,2]) true"), 0);
    EXPECT_DOUBLE_EQ(evaluateDouble("sum (k : int[3,2]) d"), 0.0);
}

TEST_F(EmitExpression, QuantifierOverOneValueHasNoConditionalJump)
{
    const int32_t start = program->label();
    const Listing one = emitted("forall (k : int[2,2]) a[k] > 0");
    // the body for k = 2, a jump over the never-reached push 0
    EXPECT_EQ(one, (Listing{"push 27", "push 2", "push 0", "plus", "array 3 1 0", "loadN 1", "push 0", "le", "not",
                            "jmp " + std::to_string(start + 21), "push 0"}));
}

TEST_F(EmitExpression, ExistsListingOverTwoValues)
{
    const int32_t start = program->label();
    const Listing listing = emitted("exists (k : int[0,1]) k == i");
    // For k = 0, a match gives 1 from eq and 0 from not, so jmpz goes to the push 1 at offset 19.
    // Otherwise the comparison for k = 1 becomes the result, and the jump to offset 21 passes over
    // that push.
    EXPECT_EQ(listing, (Listing{"push 0", "push 30", "loadN 1", "eq", "not", "jmpz " + std::to_string(start + 19),
                                "push 1", "push 30", "loadN 1", "eq", "jmp " + std::to_string(start + 21),
                                "push 1"}));
}

TEST_F(EmitExpression, DoubleSum)
{
    setDouble("d", 0.25);
    // The terms are 0.25 times 1, 2, 3 and 4, so the sum is 0.25 * 10 = 2.5. The code begins with
    // a double zero even when there is only one term.
    EXPECT_DOUBLE_EQ(evaluateDouble("sum (k : int[1,4]) d * k"), 2.5);
    EXPECT_EQ(emitted("sum (k : int[1,1]) d")[0], "doublePush 0");
}

// ---- lists, synchronisations, assignments the checker does not build ---------------

TEST_F(EmitExpression, ListWithWrongNumberOfElementsIsRefused)
{
    const QOVA::expression_t one = parse("1");
    const QOVA::position_t where(40, 47);
    const QOVA::type_t arrayType = parse("a").getType();
    const auto list = QOVA::expression_t::createNary(QOVA::LIST, {one, one}, where, arrayType);
    // The array type of a has three elements and the list has two. With three, the values are
    // pushed in order and nothing is stored, as storing belongs to an assignment.
    expectCompileError(list, "$Wrong_number_of_elements_in_array_initialiser");
    const auto three = QOVA::expression_t::createNary(QOVA::LIST, {one, parse("2"), parse("3")}, where, arrayType);
    EXPECT_EQ(emitted(three), (Listing{"push 1", "push 2", "push 3"}));
}

TEST_F(EmitExpression, DoubleCompoundAssignmentsUseDoubleInstructions)
{
    const QOVA::expression_t dRef = parse("d");
    const QOVA::position_t where(5, 12);
    // The left operand and the position are shared by all the compound forms, so each case varies
    // only in operator and right side. d carries over from one evaluation to the next: 1.5, 1.75,
    // -0.25, 1.5, 3.0 and finally 4.0.
    const auto compound = [&](QOVA::kind_t kind, const char* right) {
        return QOVA::expression_t::createBinary(kind, dRef, parse(right), where, dRef.getType());
    };
    setDouble("d", 1.5);
    compiler->compileProgramExpression(compound(QOVA::ASSPLUS, "0.25"))->evaluate(*context);
    EXPECT_DOUBLE_EQ(doubleOf("d"), 1.75);
    compiler->compileProgramExpression(compound(QOVA::ASSMINUS, "2"))->evaluate(*context);
    EXPECT_DOUBLE_EQ(doubleOf("d"), -0.25);
    compiler->compileProgramExpression(compound(QOVA::ASSMULT, "-6.0"))->evaluate(*context);
    EXPECT_DOUBLE_EQ(doubleOf("d"), 1.5);
    compiler->compileProgramExpression(compound(QOVA::ASSDIV, "0.5"))->evaluate(*context);
    EXPECT_DOUBLE_EQ(doubleOf("d"), 3.0);
    // The address is duplicated because doubleLoad uses one copy and doubleStore needs the other.
    EXPECT_EQ(emitted(compound(QOVA::ASSPLUS, "0.25")),
              (Listing{"push 34", "copy", "doubleLoad", "doublePush 0.25", "doublePlus", "doubleStore"}));
    const auto increment = QOVA::expression_t::createUnary(QOVA::PREINCREMENT, dRef, where, dRef.getType());
    compiler->compileProgramExpression(increment)->evaluate(*context);
    EXPECT_DOUBLE_EQ(doubleOf("d"), 4.0);
    // no double form: refused at the expression's position
    expectCompileError(compound(QOVA::ASSMOD, "2.0"), "$Cannot_build_expression");
    expectCompileError(compound(QOVA::ASSAND, "1"), "$Cannot_build_expression");
    expectCompileError(QOVA::expression_t::createUnary(QOVA::POSTINCREMENT, dRef, where, dRef.getType()),
                       "$Cannot_build_expression");
}

}  // namespace

// ---- names that need more than globals -------------------------------------------

const char* const withProcesses = R"(
clock c1;
chan ch[2];
int c[int[2,4]];
const string s1 = "ab";
const string s2 = "cd";
int n;
double p[2], q[2];
int u[3], v[3];
clock ca[2], cb[2];
int below(int limit) { if (c1 <= limit) return 1; return 0; }
int other(int value) { if (c1 != value) return 1; return 0; }
void bump(int &v, int by) { v += by; }
process P(int[0,1] id) { state s, t; init s; }
system P;
)";

// Fixture for tests that need processes, channels, functions, strings or several arrays. Cell
// positions are looked up with indexOf instead of being written out, so declarations can be added
// without renumbering the listings.
class EmitNames : public CompilerTest
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compileXTA(withProcesses)); }
};

TEST_F(EmitNames, ArrayAssignmentsByElementType)
{
    // int arrays copy with assignN, double arrays with doubleAssignN, clock
    // arrays with clockCopyN; brace lists store with storeN / doubleStoreN.
    const int32_t q0 = indexOf("q[0]");
    const int32_t p0 = indexOf("p[0]");
    // The operand counts elements: 2 for the double arrays here, and 3 for the integer arrays u
    // and v below.
    EXPECT_EQ(emitted("q = p"), (Listing{"push " + std::to_string(q0), "push " + std::to_string(p0), "doubleAssignN 2"}));
    setDouble("p[0]", 0.5);
    setDouble("p[1]", -2.0);
    run("q = p");
    EXPECT_DOUBLE_EQ(doubleOf("q[0]"), 0.5);
    EXPECT_DOUBLE_EQ(doubleOf("q[1]"), -2.0);
    const int32_t u0 = indexOf("u[0]");
    const int32_t v0 = indexOf("v[0]");
    EXPECT_EQ(emitted("u = v"), (Listing{"push " + std::to_string(u0), "push " + std::to_string(v0), "assignN 3"}));
    // Both arrays still hold equal initial values. Changing only v[2] then shows that the
    // comparison reaches the last cell.
    EXPECT_EQ(evaluateInt("u == v"), 1);
    set("v[2]", 11);
    EXPECT_EQ(evaluateInt("u == v"), 0);  // only the last cell differs
    EXPECT_EQ(emitted("u != v").back(), "not");
    run("u = v");
    EXPECT_EQ(valueOf("u[2]"), 11);
    EXPECT_EQ(evaluateInt("u == v"), 1);
    setDouble("cb[1]", 4.0);
    run("ca = cb");
    EXPECT_DOUBLE_EQ(doubleOf("ca[1]"), 4.0);
    EXPECT_EQ(emitted("ca = cb").back(), "clockCopyN 2");
}

TEST_F(EmitNames, ArrayWithNonZeroLowerBound)
{
    const int32_t first = indexOf("c[2]");
    // The lower bound 2 is subtracted by adding -2, so index 3 becomes offset 1. The last operand
    // of array repeats that bound; it is 0 for an array declared with a plain size.
    EXPECT_EQ(emitted("c[3]"), (Listing{"push " + std::to_string(first), "push 3", "push -2", "plus", "array 3 1 2"}));
    run("c[4] = 9");
    EXPECT_EQ(valueOf("c[4]"), 9);
    EXPECT_EQ(evaluateInt("c[2] + c[4]"), 9);
}

TEST_F(EmitNames, LocationOfAProcessWrittenWithBrackets)
{
    // P(1).location is printed P[1].location; the process is named P(1).
    ASSERT_EQ(system->processes.size(), 2u);
    // The parameter range 0..1 makes two instances of P, and the argument 1 selects the second, so
    // loadL takes 1.
    const QOVA::expression_t e = parse("P(1).location");
    EXPECT_EQ(emitted(e), (Listing{"loadL 1"}));
}

TEST_F(EmitNames, SynchronisationsAreSignedChannelIds)
{
    // ch[0] and ch[1] are the channels 1 and 2.
    const QOVA::expression_t channel = parse("ch[1]");
    const QOVA::position_t where(7, 9);
    // Ids starting at 1 leave room for the sign to tell the two directions apart; an id of 0 would
    // read the same for send and receive.
    EXPECT_EQ(evaluateInt(QOVA::expression_t::createSync(channel, 1, where)), 2);   // send
    EXPECT_EQ(evaluateInt(QOVA::expression_t::createSync(channel, 0, where)), -2);  // receive
    const Listing receive = emitted(QOVA::expression_t::createSync(parse("ch[0]"), 0, where));
    EXPECT_EQ(receive.back(), "uminus");
}

TEST_F(EmitNames, ClockComparisonsInsideFunctionsCompareValues)
{
    // The value 5.0 tests the boundary, where <= holds and != does not. The value 5.5 must not be
    // truncated, because 5 <= 5 would wrongly give 1.
    for (const auto& [clock, expected] : std::vector<std::pair<double, int32_t>>{{3.0, 1}, {5.0, 1}, {5.5, 0}}) {
        SCOPED_TRACE(clock);
        setDouble("c1", clock);
        EXPECT_EQ(evaluateInt("below(5)"), expected);
        EXPECT_EQ(evaluateInt("other(5)"), clock != 5.0 ? 1 : 0);
    }
}

TEST_F(EmitNames, ClockInequalityOutsideFunctionsIsRefusedAtItsPosition)
{
    // x != 3 is no convex constraint: as model code outside a function body it
    // cannot be emitted (queries compile it as a disjunction instead).
    const QOVA::expression_t e = parse("c1 != 3");
    // The check is written out because expectCompileError belongs to the EmitExpression fixture
    // and is not available in this class.
    try {
        compiler->emitExpression(e);
        ADD_FAILURE() << "c1 != 3 was emitted";
    } catch (const CompileError& error) {
        EXPECT_EQ(std::string(error.what()), "$Cannot_build_expression");
        EXPECT_EQ(error.getPosition(), e.getPosition());
    }
}

TEST_F(EmitNames, ReferenceParameterDesignatesTheArgument)
{
    set("n", 4);
    // The function writes to its parameter, and the new value 4 + 3 = 7 must appear in n itself
    // rather than in a copy. The second call does the same for an array element, which starts at 0
    // and ends at -2.
    run("bump(n, 3)");
    EXPECT_EQ(valueOf("n"), 7);
    run("bump(c[3], -2)");
    EXPECT_EQ(valueOf("c[3]"), -2);
}

TEST_F(EmitNames, StringsCompareByIndexAndAreNeverAssigned)
{
    EXPECT_EQ(evaluateInt("s1 == s1"), 1);
    EXPECT_EQ(evaluateInt("s1 == s2"), 0);
    EXPECT_EQ(evaluateInt("s1 != s2"), 1);
    // the checker keeps strings constant; an assignment built by hand is refused
    const QOVA::expression_t left = parse("s1");
    const QOVA::position_t where(11, 18);
    // The position belongs to the assignment alone, so comparing it with the error's position
    // shows that the whole assignment is refused and not one of its operands.
    const auto assignment = QOVA::expression_t::createBinary(QOVA::ASSIGN, left, parse("s2"), where, left.getType());
    try {
        compiler->emitExpression(assignment);
        ADD_FAILURE() << "string assignment was built";
    } catch (const CompileError& error) {
        EXPECT_EQ(std::string(error.what()), "$Cannot_build_expression");
        EXPECT_EQ(error.getPosition(), where);
    }
}

// This fixture adds no SetUp because the test compiles its own document in its body.
class EmitQuantifierBounds : public CompilerTest {};

TEST_F(EmitQuantifierBounds, ScalarsetsAndConstantExpressionsAsBounds)
{
    // The macro is needed in the body too: a fatal failure inside a called function returns only
    // from that function, and the test would otherwise go on without a compiled model.
    ASSERT_NO_FATAL_FAILURE(compileXTA("typedef scalar[3] S; const int N = 4; int v[S]; int w[N];"));
    EXPECT_EQ(evaluateInt("sum (k : S) 1"), 3);  // the values 0, 1, 2
    EXPECT_EQ(evaluateInt("forall (k : S) v[k] == 0"), 1);
    set("v[2]", 1);
    // Only the last element differs from 0, so the quantifier has to cover the full scalar set to
    // notice it.
    EXPECT_EQ(evaluateInt("forall (k : S) v[k] == 0"), 0);
    EXPECT_EQ(evaluateInt("exists (k : S) v[k] == 1"), 1);
    for (int k = 0; k < 4; ++k)
        set("w[" + std::to_string(k) + "]", 10 * k);
    // sum over k = 0..3 of 10k + k
    EXPECT_EQ(evaluateInt("sum (k : int[0, N - 1]) w[k] + k"), 66);
}

class EmitReferences : public CompilerTest {};

TEST_F(EmitReferences, ReferenceParametersOfAProcessDesignateTheirArguments)
{
    // v and w are references: their cells hold the indices of g and h[0];
    // v = v + 1 and w[1] = 5 go through them to the globals.
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; int h[2];\n"
                                       "process P(int &v, int &w[2]) { state s; init s;\n"
                                       "  trans s -> s { assign v = v + 1, w[1] = 5; }; }\n"
                                       "Q = P(g, h);\nsystem Q;\n"));
    ASSERT_EQ(system->processes.size(), 1u);
    const auto& process = *system->processes[0];
    // The edges are taken from pendingEdges as long as edges is empty, so the test works in either
    // stage of the process.
    const auto& edges = process.edges.empty() ? process.pendingEdges : process.edges;
    ASSERT_EQ(edges.size(), 1u);
    set("g", 41);
    // The update is evaluated directly, without taking the edge, so guards and locations play no
    // part.
    edges[0]->update->evaluate(*context);
    EXPECT_EQ(valueOf("g"), 42);
    EXPECT_EQ(valueOf("h[1]"), 5);
    // The offset 1 of w[1] must be added to the index held by the reference. That h[0] keeps its 0
    // shows the write went to the second element only.
    EXPECT_EQ(valueOf("h[0]"), 0);
}
