// Double values, built-in functions and the lowering of clock comparisons into
// clock-difference constraint instructions, checked on compiled models: code
// listings before peephole optimisation, and results of the compiled code on
// hand-set clock valuations against the comparisons computed directly.

#include "compiler/clock_query_test_util.h"

#include "base/errors.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using clock_query_testing::CompiledModel;
using clock_query_testing::StateWithClocks;
using clock_query_testing::expectHoldsOnGrid;

// The scalars start with values, but several tests overwrite d and k in the state they evaluate
// on. k is bounded to 0..10, so a value set for it must lie in that range. c, da, flag and ch
// supply a clock array, a double array, a bool and a value that is no number.
const char* const kDeclarations =
    "clock x, y, z;\n"
    "clock c[2];\n"
    "int i = 3;\n"
    "int[0,10] k = 4;\n"
    "double d = 2.5;\n"
    "double da[2];\n"
    "bool flag = true;\n"
    "chan ch;\n";

class EmitDoubleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a model that was not built.
        ASSERT_EQ(model.problem(), "");
        // The expected listings name each instruction as it is emitted, so the peephole pass has
        // to be off before the first text is compiled.
        model.program->setOptimising(false);
    }

    /** Compiles the text as a (double) value and answers its listing. */
    std::vector<std::string> compiledListing(const std::string& text, bool asDouble = false)
    {
        const QOVA::expression_t e = model.parse(text);
        // All compilations append to the one program of the model, so the size before compiling
        // marks where this listing begins. Reading it after compileExpression would give an empty
        // listing.
        const int32_t start = model.program->size();
        model.compiler->compileExpression(e, asDouble);
        return model.listing(start);
    }

    /** Clock values by clock index: x, y, z as given, every other clock 0. */
    std::vector<double> valuation(double xv, double yv, double zv = 0.0)
    {
        return clock_query_testing::valuation(model, {{"x", xv}, {"y", yv}, {"z", zv}});
    }

    // The instruction that pushes the address of a variable's first cell. The number is asked from
    // the model, so the expected listings do not depend on the storage layout.
    std::string ref(const std::string& name) { return "push " + std::to_string(model.cell(name)); }

    // GoogleTest builds a new fixture for each test, so the instructions and flags of one test do
    // not reach the next.
    CompiledModel model{kDeclarations};
};

// ---- lowering of clock comparisons --------------------------------------------------------

TEST_F(EmitDoubleTest, ClockComparisonsBecomeDifferenceConstraints)
{
    // plus clock, minus clock, bound, then cexpr/cdexpr with the strict flag:
    // x_plus - x_minus (<, <=) bound; an empty clock slot is the reference clock 0.
    const std::string X = ref("x"), Y = ref("y");
    struct Case
    {
        const char* text;
        std::vector<std::string> code;
    };
    // In these listings push and loadN 1 together yield the index of a clock. An upper bound puts
    // the clock in the first slot and a lower bound in the second, which is why x > 5 starts with
    // push 0. A difference such as x - y < 3 fills both slots and needs no push 0.
    const std::vector<Case> cases = {
        {"x <= 5", {X, "loadN 1", "push 0", "push 5", "cexpr 0", "halt"}},
        {"x < 5", {X, "loadN 1", "push 0", "push 5", "cexpr 1", "halt"}},
        // x >= 5 is 0 - x <= -5
        {"x >= 5", {"push 0", X, "loadN 1", "push 5", "uminus", "cexpr 0", "halt"}},
        {"x > 5", {"push 0", X, "loadN 1", "push 5", "uminus", "cexpr 1", "halt"}},
        {"x - y < 3", {X, "loadN 1", Y, "loadN 1", "push 3", "cexpr 1", "halt"}},
        // 5 < x: the bound on the positive side is negated: 0 - x < -5
        {"5 < x", {"push 0", X, "loadN 1", "push 5", "uminus", "cexpr 1", "halt"}},
        // x + 1 < y: x - y < -1
        {"x + 1 < y", {X, "loadN 1", Y, "loadN 1", "push 1", "uminus", "cexpr 1", "halt"}},
        // x == 4: x - 0 <= 4 and 0 - x <= -4
        {"x == 4",
         {X, "loadN 1", "push 0", "push 4", "cexpr 0", "push 0", X, "loadN 1", "push 4", "uminus", "cexpr 0", "and",
          "halt"}},
        // a double bound: cdexpr over the double stack
        {"x < 2.5", {X, "loadN 1", "push 0", "doublePush 2.5", "cdexpr 1", "halt"}},
        {"x > 2.5", {"push 0", X, "loadN 1", "doublePush 2.5", "doubleNeg", "cdexpr 1", "halt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compiledListing(c.text), c.code);
    }
}

// Looks the instructions up by address and not by listing index. The two differ, because push and
// loadN take two words each.
TEST_F(EmitDoubleTest, ConstraintInstructionsCarryNoPosition)
{
    const QOVA::expression_t e = model.parse("x <= 5");
    const int32_t start = model.program->size();
    model.compiler->compileExpression(e);
    const std::vector<std::string> code = model.listing(start);
    // Pins down the layout that the addresses below rest on: if cexpr were not the fifth
    // instruction, start + 8 would point elsewhere. A listing that is too short makes at throw.
    ASSERT_EQ(code.at(4), "cexpr 0");
    // push x (2 words), loadN 1 (2), push 0 (2), push 5 (2): cexpr at start + 8
    EXPECT_EQ(model.program->getPosition(start + 8), QOVA::position_t::unknown());
    EXPECT_EQ(model.program->getPosition(start + 4), QOVA::position_t::unknown());  // push 0 of the empty slot
}

// Each lambda repeats the comparison in plain C++ on x and y, with k and d replaced by the numbers
// they hold. With k at 3, x > k - 1 becomes x > 2, and (k > 5 ? x : y) - x >= 1 chooses y and
// becomes y - x >= 1. Terms on both sides have to be collected: 2 - y >= 1 - x means x - y >= -1.
TEST_F(EmitDoubleTest, LoweredComparisonsAgreeWithTheComparisonOnEveryValuation)
{
    using Predicate = std::function<bool(double, double)>;
    struct Case
    {
        const char* text;
        Predicate holds;
    };
    // k holds 3 in the state below, d holds 2.5.
    const std::vector<Case> cases = {
        {"x <= 2", [](double x, double) { return x <= 2; }},
        {"x < 2", [](double x, double) { return x < 2; }},
        {"x >= 2", [](double x, double) { return x >= 2; }},
        {"x > 2", [](double x, double) { return x > 2; }},
        {"x == 2", [](double x, double) { return x == 2; }},
        {"2 < x", [](double x, double) { return 2 < x; }},
        {"3 >= x", [](double x, double) { return 3 >= x; }},
        {"x - y < 1", [](double x, double y) { return x - y < 1; }},
        {"x - y <= -1", [](double x, double y) { return x - y <= -1; }},
        {"x - y >= 1", [](double x, double y) { return x - y >= 1; }},
        {"y - x > 0", [](double x, double y) { return y - x > 0; }},
        {"x - y == 1", [](double x, double y) { return x - y == 1; }},
        {"x == y", [](double x, double y) { return x == y; }},
        {"x < y", [](double x, double y) { return x < y; }},
        {"x + 1 < y", [](double x, double y) { return x + 1 < y; }},
        {"x < y + 1", [](double x, double y) { return x < y + 1; }},
        {"x + 2 <= y + 1", [](double x, double y) { return x + 2 <= y + 1; }},
        {"x - 1 <= 2", [](double x, double) { return x - 1 <= 2; }},
        {"1 - y + x > 0", [](double x, double y) { return 1 - y + x > 0; }},
        {"x <= k", [](double x, double) { return x <= 3; }},
        {"x > k - 1", [](double x, double) { return x > 2; }},
        {"x <= k && y > 1", [](double x, double y) { return x <= 3 && y > 1; }},
        {"x < 2.5", [](double x, double) { return x < 2.5; }},
        {"x >= 1.5", [](double x, double) { return x >= 1.5; }},
        {"x == 2.5", [](double x, double) { return x == 2.5; }},
        {"x - y < 0.5", [](double x, double y) { return x - y < 0.5; }},
        {"x <= d", [](double x, double) { return x <= 2.5; }},
        {"x > d", [](double x, double) { return x > 2.5; }},
        {"x - y <= d", [](double x, double y) { return x - y <= 2.5; }},
        // a clock chosen at run time
        {"(k > 2 ? x : y) < 3", [](double x, double) { return x < 3; }},
        // bound terms on both sides, integer and double
        {"x + 1 < 2.5", [](double x, double) { return x + 1 < 2.5; }},
        {"x - y + 1 <= 2", [](double x, double y) { return x - y + 1 <= 2; }},
        {"2 - y >= 1 - x", [](double x, double y) { return 2 - y >= 1 - x; }},
        {"(k > 5 ? x : y) - x >= 1", [](double x, double y) { return y - x >= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto compiled = model.compiler->compileExpression(model.parse(c.text));
        expectHoldsOnGrid(model, *compiled, c.holds);
    }
}

// Moving all clocks to one side shows why these are refused: x - y < z needs x - y - z < 0 with
// three clocks, and x - y == z - x needs x twice. The last text checks that the refusal also comes
// through from inside a conjunction.
TEST_F(EmitDoubleTest, SecondClockOnOneSideIsRefusedAtTheComparison)
{
    // The checker accepts these, but no single difference x_i - x_j can express
    // them; the second clock must not silently replace the first.
    for (const char* text : {"x - y < z", "x < y - z", "x - y <= z + 1", "x - y > z", "x == y - z", "x - y == z",
                             "x - y == z - x", "x - y >= z && x < 3"}) {
        SCOPED_TRACE(text);
        const QOVA::expression_t e = model.parse(text);
        // The refused comparison is the first operand of the conjunction in the last case.
        const QOVA::expression_t comparison = e.getKind() == QOVA::AND ? e[0] : e;
        try {
            model.compiler->compileExpression(e);
            // ADD_FAILURE does not end the test, so the remaining texts are still tried. An
            // exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            EXPECT_STREQ(error.what(), "$Cannot_build_expression");
            EXPECT_EQ(error.getPosition(), comparison.getPosition());
        }
    }
}

// A comparison with NaN is false in IEEE arithmetic, and the lowering must keep that. Negating the
// bound for x > d leaves it NaN, so 0 - x < -d has to fail as well, and x == d fails through both
// of its halves. The last two texts have the double on the left side.
TEST_F(EmitDoubleTest, NaNDoubleBoundMakesEveryClockComparisonFalse)
{
    const std::vector<const char*> texts = {"x < d", "x <= d", "x > d", "x >= d", "x == d", "x - y < d",
                                            "x - y <= d", "d > x", "d <= x"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto compiled = model.compiler->compileExpression(model.parse(text));
        for (double xv : {0.0, 1.0, 2.5, 4.0}) {
            StateWithClocks state(*model.system, valuation(xv, 1.0));
            // The bound is set after compilation, so the NaN reaches the constraint through the
            // variable d and not as a constant in the code.
            ASSERT_TRUE(model.system->findVariable("d")->setDoubleValue(state.context,
                                                                         std::numeric_limits<double>::quiet_NaN()));
            EXPECT_EQ(compiled->evaluate(state.context), 0) << "x = " << xv;
        }
    }
}

// ---- double values -----------------------------------------------------------------------

TEST_F(EmitDoubleTest, DoubleValueListings)
{
    const std::string I = ref("i"), X = ref("x"), Y = ref("y");
    struct Case
    {
        const char* text;
        std::vector<std::string> code;
    };
    // A clock takes two steps: loadN 1 gets its index and clockLoad exchanges the index for the
    // clock's value. The literal 7 is turned into a double at compile time, while the variable i
    // is loaded as an int and converted by int2Double when the code runs.
    const std::vector<Case> cases = {
        {"2.5", {"doublePush 2.5", "doubleRet", "halt"}},
        {"7", {"doublePush 7", "doubleRet", "halt"}},
        {"i", {I, "loadN 1", "int2Double", "doubleRet", "halt"}},
        {"x", {X, "loadN 1", "clockLoad", "doubleRet", "halt"}},
        {"x - y", {X, "loadN 1", "clockLoad", Y, "loadN 1", "clockLoad", "doubleMinus", "doubleRet", "halt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compiledListing(c.text, true), c.code);
    }
    // A double array element is a reference loaded from the double cells.
    const std::vector<std::string> element = compiledListing("da[1]", true);
    ASSERT_GE(element.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(element.end() - 3, element.end()),
              (std::vector<std::string>{"doubleLoadN 1", "doubleRet", "halt"}));
}

TEST_F(EmitDoubleTest, DoubleValuesOnAState)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    // x = 1.5, y = 0.5, i = 3, d = 2.5, k = 4. A clock difference plus a number
    // (x - y + 1) is a sum: it must not be computed as a difference.
    const std::vector<Case> cases = {
        {"x", 1.5},           {"x - y", 1.0},        {"y - x", -1.0},          {"i", 3.0},
        {"d", 2.5},           {"x + 1", 2.5},        {"x - 1", 0.5},           {"x - y + 1", 2.0},
        {"1 + (x - y)", 2.0}, {"x - y - 1", 0.0},    {"x + 1 - y", 2.0},       {"(x - y) + (y - x)", 0.0},
        {"k > 2 ? x : y", 1.5}, {"k > 5 ? x : y", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto compiled = model.compiler->compileExpression(model.parse(c.text), true);
        StateWithClocks state(*model.system, valuation(1.5, 0.5));
        // The values are written into this state, so the expected numbers do not depend on the
        // initial values in the declarations.
        ASSERT_TRUE(model.system->findVariable("i")->setValue(state.context, 3));
        ASSERT_TRUE(model.system->findVariable("k")->setValue(state.context, 4));
        ASSERT_TRUE(model.system->findVariable("d")->setDoubleValue(state.context, 2.5));
        // The int that evaluate returns is not used for a double expression; the result is read
        // from the context afterwards.
        compiled->evaluate(state.context);
        // Exact equality works because all operands and results are multiples of 0.5, which binary
        // doubles hold without rounding: 1.5 - 0.5 + 1 is exactly 2.
        EXPECT_EQ(state.context.doubleResult, c.expected);
    }
}

// In this table no text is both. A clock is not counted as double-valued although its value is a
// real number, because its storage yields an index that clockLoad must still resolve. x + 1 is a
// computed number and so designates no clock, and an int or bool is neither.
TEST_F(EmitDoubleTest, WhatDesignatesAClockAndWhatIsDoubleValued)
{
    struct Case
    {
        const char* text;
        bool designatesClock;
        bool doubleValued;
    };
    const std::vector<Case> cases = {
        {"x", true, false},     {"c[1]", true, false}, {"x + 1", false, true}, {"x - 1", false, true},
        {"x - y", false, true}, {"d", false, true},    {"da", false, true},    {"da[0]", false, true},
        {"i", false, false},    {"flag", false, false}, {"2.5", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QOVA::expression_t e = model.parse(c.text);
        EXPECT_EQ(model.compiler->designatesClock(e), c.designatesClock);
        EXPECT_EQ(model.compiler->isDoubleValued(e), c.doubleValued);
    }
}

// Calls emitDouble directly, so the refusal is checked in that method itself and not in a rule
// that might reject the channel earlier.
TEST_F(EmitDoubleTest, ValueWithoutNumberOrGuardTypeIsRefusedAtItsPosition)
{
    const QOVA::expression_t channel = model.parse("ch");
    try {
        model.compiler->emitDouble(channel, true);
        ADD_FAILURE() << "emitted";
    } catch (const CompileError& error) {
        EXPECT_STREQ(error.what(), "$Cannot_build_expression");
        EXPECT_EQ(error.getPosition(), channel.getPosition());
    }
}

// ---- built-in functions ---------------------------------------------------------------------

TEST_F(EmitDoubleTest, BuiltinFunctionsEmitTheirInstructionAndCompute)
{
    struct Case
    {
        const char* text;
        const char* opcode;
        double expected;  // NaN: value not checked here
    };
    const double pi = 3.14159265358979323846;
    // Some of the values worked by hand: fma gives 2 * 3 + 1 = 7, ldexp gives 1.5 * 2^3 = 12, and
    // round takes 2.5 away from zero to 3. pow occurs with both kinds of exponent because each has
    // its own instruction.
    const std::vector<Case> doubles = {
        {"fabs(-2.5)", "doubleFAbs", 2.5},
        {"fmod(7.5, 2.0)", "doubleFMod", 1.5},
        {"fma(2.0, 3.0, 1.0)", "doubleFMA", 7.0},
        {"fmax(1.0, 4.0)", "doubleFMax", 4.0},
        {"fmin(1.0, 4.0)", "doubleFMin", 1.0},
        {"fdim(5.0, 3.0)", "doubleFDim", 2.0},
        {"exp(0.0)", "doubleExp", 1.0},
        {"exp2(3.0)", "doubleExp2", 8.0},
        {"expm1(0.0)", "doubleExpM1", 0.0},
        {"ln(1.0)", "doubleLn", 0.0},
        {"log(1.0)", "doubleLog", 0.0},
        {"log10(1000.0)", "doubleLog10", 3.0},
        {"log2(8.0)", "doubleLog2", 3.0},
        {"log1p(0.0)", "doubleLog1P", 0.0},
        {"sqrt(16.0)", "doubleSqrt", 4.0},
        {"cbrt(27.0)", "doubleCbrt", 3.0},
        {"hypot(3.0, 4.0)", "doubleHypot", 5.0},
        {"sin(0.0)", "doubleSin", 0.0},
        {"cos(0.0)", "doubleCos", 1.0},
        {"tan(0.0)", "doubleTan", 0.0},
        {"asin(1.0)", "doubleASin", pi / 2},
        {"acos(1.0)", "doubleACos", 0.0},
        {"atan(0.0)", "doubleATan", 0.0},
        {"atan2(0.0, 1.0)", "doubleATan2", 0.0},
        {"sinh(0.0)", "doubleSinH", 0.0},
        {"cosh(0.0)", "doubleCosH", 1.0},
        {"tanh(0.0)", "doubleTanH", 0.0},
        {"asinh(0.0)", "doubleASinH", 0.0},
        {"acosh(1.0)", "doubleACosH", 0.0},
        {"atanh(0.0)", "doubleATanH", 0.0},
        {"erf(0.0)", "doubleErf", 0.0},
        {"erfc(0.0)", "doubleErfc", 1.0},
        {"tgamma(5.0)", "doubleTGamma", 24.0},
        {"lgamma(1.0)", "doubleLGamma", 0.0},
        {"ceil(1.25)", "doubleCeil", 2.0},
        {"floor(-1.5)", "doubleFloor", -2.0},
        {"trunc(-2.75)", "doubleTrunc", -2.0},
        {"round(2.5)", "doubleRound", 3.0},
        {"logb(8.0)", "doubleLogB", 3.0},
        {"nextafter(1.0, 1.0)", "doubleNextAfter", 1.0},
        {"copysign(3.0, -1.0)", "doubleCopySign", -3.0},
        {"ldexp(1.5, 3)", "doubleLDExp", 12.0},
        {"pow(2.0, 10)", "doublePowInt", 1024.0},
        {"pow(4.0, 0.5)", "doublePow", 2.0},
        {"pow(i, 2)", "doublePowInt", std::numeric_limits<double>::quiet_NaN()},
    };
    // Functions with an int result, read through evaluate instead of evaluateDouble. fint drops
    // the fraction, so -2.75 becomes -2 and not -3. fpclassify is checked for its instruction
    // alone, as the C standard leaves the class numbers to the library.
    const std::vector<Case> integers = {
        {"abs(-3)", "abs", 3},          {"fint(-2.75)", "double2Int", -2}, {"ilogb(8.0)", "doubleILogB", 3},
        {"signbit(-1.0)", "doubleSignBit", 1}, {"isnan(1.0)", "doubleIsNaN", 0}, {"isinf(1.0)", "doubleIsInf", 0},
        {"isfinite(1.0)", "doubleIsFinite", 1}, {"isnormal(1.0)", "doubleIsNormal", 1},
        {"fpclassify(1)", "doubleClassify", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const bool asDouble : {true, false}) {
        for (const Case& c : asDouble ? doubles : integers) {
            SCOPED_TRACE(c.text);
            const QOVA::expression_t e = model.parse(c.text);
            // Cleared for each function, since a flag raised by an earlier built-in would hide a
            // later one that does not raise it.
            model.system->usesFloats = false;
            const int32_t start = model.program->size();
            model.compiler->compileExpression(e, asDouble);
            const std::vector<std::string> code = model.listing(start);
            EXPECT_NE(std::find(code.begin(), code.end(), c.opcode), code.end());
            EXPECT_TRUE(model.system->usesFloats);  // every built-in marks the model non-linear
            // NaN compares unequal to itself, so the marker for an unchecked value has to be found
            // with isnan.
            if (std::isnan(c.expected))
                continue;
            if (asDouble)
                EXPECT_DOUBLE_EQ(model.compiler->evaluateDouble(e), c.expected);  // libm results within 4 ulp
            else
                EXPECT_EQ(model.compiler->evaluate(e), static_cast<int32_t>(c.expected));
        }
    }
}

TEST_F(EmitDoubleTest, OneArgumentIsUnorderedIsRefusedAtItsPosition)
{
    // The language gives isunordered one argument; its instruction compares two.
    const QOVA::expression_t e = model.parse("isunordered(d)");
    try {
        model.compiler->compileExpression(e);
        ADD_FAILURE() << "compiled";
    } catch (const CompileError& error) {
        EXPECT_STREQ(error.what(), "$Cannot_build_expression");
        EXPECT_EQ(error.getPosition(), e.getPosition());
    }
}

TEST_F(EmitDoubleTest, PowWithIntegralExponentUsesTheIntegerPower)
{
    // The type of the exponent decides, not its value: 2 and 2.0 are the same number, but the
    // first is pushed as an int and the second as a double.
    const std::vector<std::string> integral = compiledListing("pow(d, 2)", true);
    const std::vector<std::string> real = compiledListing("pow(d, 2.0)", true);
    ASSERT_GE(integral.size(), 4u);
    ASSERT_GE(real.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(integral.end() - 4, integral.end()),
              (std::vector<std::string>{"push 2", "doublePowInt", "doubleRet", "halt"}));
    EXPECT_EQ(std::vector<std::string>(real.end() - 4, real.end()),
              (std::vector<std::string>{"doublePush 2", "doublePow", "doubleRet", "halt"}));
}

TEST_F(EmitDoubleTest, RandomDrawIsCompiledAndStaysInItsRange)
{
    const QOVA::expression_t e = model.parse("random(2.0)");
    const int32_t start = model.program->size();
    model.compiler->compileExpression(e, true);
    const std::vector<std::string> code = model.listing(start);
    EXPECT_NE(std::find(code.begin(), code.end(), "doubleRandom"), code.end());
    // A draw has no fixed value, so the test checks the half-open range from 0 to 2 on twenty
    // draws instead.
    for (int n = 0; n < 20; ++n) {
        const double v = model.compiler->evaluateDouble(e);
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 2.0);
    }
}

}  // namespace
