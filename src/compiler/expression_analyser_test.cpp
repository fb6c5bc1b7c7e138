/*
 * Checks the value ranges and the sets of memory cells that ExpressionAnalyser derives from
 * expressions. One group of tests enumerates concrete operand values, computes each result with a
 * small interpreter, and demands that the predicted range contains it; this proves coverage, not
 * tightness. The other group compares with ranges and cells worked out by hand, which also catches
 * answers that are too wide. The fixtures build a symbol tree by hand, give its symbols sizes and
 * offsets, and pass it to setScope before cells are asked for, while a fake compiler supplies
 * variables and per-function read and write sets. The last fixture compiles a real model instead
 * and queries the analyser that belongs to its compiler.
 */
#include "compiler/expression_analyser.h"

#include "compiler/compiler_test_util.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/variable.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <random>
#include <vector>

// The file's own namespace keeps its using-directives to itself (the test files of
// a program may be compiled as one unit).
namespace expression_analyser_test {

using namespace QOVA;
using range_t = ExpressionAnalyser::range_t;
using indexrange_t = ExpressionAnalyser::indexrange_t;
using interval_t = ExpressionAnalyser::interval_t;

namespace {

// ---- an oracle of the machine's integer semantics ---------------------------------
// What one operator yields at run time for two int32 operands: wrapping
// arithmetic, failures (no value) for a zero divisor and a negative shift count,
// only the five low bits of a shift count, logical operators yielding 0 or 1.
// -2^31 / -1 may wrap to -2^31 or fail: the wrapped value is what must be covered.
std::optional<int32_t> run(kind_t kind, int32_t x, int32_t y)
{
    // Sums, differences, products and left shifts go through uint32_t because signed overflow is
    // undefined in C++, while unsigned arithmetic wraps modulo 2^32. INT32_MAX + 1 becomes
    // 0x80000000, which converts back to INT32_MIN, and 65536 * 65536 becomes 0.
    const auto ux = static_cast<uint32_t>(x);
    const auto uy = static_cast<uint32_t>(y);
    switch (kind) {
    case PLUS: return static_cast<int32_t>(ux + uy);
    case MINUS: return static_cast<int32_t>(ux - uy);
    case MULT: return static_cast<int32_t>(ux * uy);
    case DIV:
        if (y == 0) return std::nullopt;
        // Has to come before the plain division: the quotient 2^31 does not fit into int32_t, so
        // evaluating x / y here would be undefined behaviour in the test itself.
        if (x == INT32_MIN && y == -1) return INT32_MIN;
        return x / y;
    case MOD:
        if (y == 0) return std::nullopt;
        // Any number modulo -1 is 0. Answering early avoids INT32_MIN % -1, which C++ leaves
        // undefined just like the matching division.
        if (y == -1) return 0;
        // The remainder takes the sign of the dividend, so -7 % 3 is -1 and 7 % -3 is 1. Ranges
        // for MOD therefore reach below zero only through a negative left operand.
        return x % y;
    case BIT_AND: return x & y;
    case BIT_OR: return x | y;
    case BIT_XOR: return x ^ y;
    case BIT_LSHIFT:
        if (y < 0) return std::nullopt;
        // The mask also keeps the C++ shift defined, since a count of 32 or more would not be. A
        // count of 33 becomes 1, so 3 << 33 gives 6.
        return static_cast<int32_t>(ux << (uy & 31u));
    case BIT_RSHIFT:
        if (y < 0) return std::nullopt;
        // Relies on the right shift of a negative number copying the sign bit: -16 >> 2 is -4, and
        // -16 >> 31 is -1.
        return x >> (y & 31);
    // Both operands are already plain values here, so there is no short circuit to model.
    // RandomExpressions::evaluate handles AND and OR itself because there a failing right operand
    // may not run at all.
    case AND: return (x != 0 && y != 0) ? 1 : 0;
    case OR: return (x != 0 || y != 0) ? 1 : 0;
    case XOR: return ((x != 0) != (y != 0)) ? 1 : 0;
    case MIN: return x <= y ? x : y;
    case MAX: return y <= x ? x : y;
    case LT: return x < y ? 1 : 0;
    case LE: return x <= y ? 1 : 0;
    case EQ: return x == y ? 1 : 0;
    case NEQ: return x != y ? 1 : 0;
    case GE: return x >= y ? 1 : 0;
    case GT: return x > y ? 1 : 0;
    // An unlisted kind looks the same as a failing operation to the callers, which then skip the
    // value. A kind added to binaryKinds needs its own case above, or its results go unchecked.
    default: return std::nullopt;
    }
}

// Shared by the exhaustive sweep over operand ranges and by the generator of random trees. Each
// kind listed has a case in run, and binaryRange must return a range for each of them; POW and
// ASSIGN have neither.
const kind_t binaryKinds[] = {PLUS, MINUS, MULT, DIV, MOD, BIT_AND, BIT_OR, BIT_XOR, BIT_LSHIFT, BIT_RSHIFT,
                              AND, OR, XOR, MIN, MAX, LT, LE, EQ, NEQ, GE, GT};

/** A random small non-empty range somewhere interesting: around 0, around a
 * power of two, or at an end of int32. */
range_t randomRange(std::mt19937& rng)
{
    std::uniform_int_distribution<int32_t> pick(0, 5);
    std::uniform_int_distribution<int32_t> width(0, 6);
    std::uniform_int_distribution<int32_t> small(-40, 40);
    std::uniform_int_distribution<int32_t> power(0, 30);
    // A width of 0 to 6 means one to seven values per range, so a pair of random ranges has at
    // most 49 operand combinations to enumerate.
    const int32_t w = width(rng);
    int64_t low = 0;
    switch (pick(rng)) {
    // Two of the six picks land here, so ranges near zero come up about twice as often as each of
    // the other sorts. They are where sign changes, zero divisors and small shift counts meet.
    case 0:
    case 1: low = small(rng); break;
    // Starting three below the power lets a width of 3 or more straddle it. With power 5 and width
    // 6 the range is 29 to 35, on both sides of 32.
    case 2: low = (int64_t{1} << power(rng)) - 3; break;
    // The mirror image below zero: power 5 and width 6 give -34 to -28, which crosses -32.
    case 3: low = -(int64_t{1} << power(rng)) - 2; break;
    // The offset w % 3 puts the low end at INT32_MIN or one or two above it, so both the extreme
    // value and its near neighbours are tried.
    case 4: low = INT32_MIN + (w % 3); break;
    // The high end falls on INT32_MAX when w is a multiple of 3 and otherwise one or two below it:
    // w = 5 gives INT32_MAX - 7 to INT32_MAX - 2.
    default: low = int64_t{INT32_MAX} - w - (w % 3); break;
    }
    // The upper limit is INT32_MAX - w, not INT32_MAX, because the high end is computed as low + w
    // and must fit into int32_t as well.
    low = std::clamp<int64_t>(low, INT32_MIN, int64_t{INT32_MAX} - w);
    return {static_cast<int32_t>(low), static_cast<int32_t>(low + w)};
}

// ---- a compiler stand-in ------------------------------------------------------------

class FakeCompiler : public ExpressionAnalyser::CompilerServices
{
public:
    // Folds literals and negations of literals by recursion: -(-3) gives 3 after two nested calls.
    // Anything else throws, so a test that makes the analyser evaluate a non-constant expression
    // fails with the expression in the message.
    int32_t evaluate(const expression_t& e) override
    {
        if (e.getKind() == CONSTANT)
            return e.getValue();
        if (e.getKind() == UNARY_MINUS)
            return -evaluate(e[0]);
        throw std::logic_error("not a constant: " + e.toString());
    }
    // Returns null for a cell without an entry. The map keeps ownership, so the pointer is valid
    // until the test replaces or erases that entry.
    Variable* getVariable(int32_t index) override
    {
        auto it = variables.find(index);
        return it == variables.end() ? nullptr : it->second.get();
    }
    // Looks up with find, not operator[], so that asking about an unrecorded function yields null
    // and does not leave an empty set behind. The pointer refers into the map and survives later
    // insertions, as std::map does not move its nodes.
    const indexrange_t* getFunctionReads(const std::string& name) override
    {
        auto it = reads.find(name);
        return it == reads.end() ? nullptr : &it->second;
    }
    const indexrange_t* getFunctionWrites(const std::string& name) override
    {
        auto it = writes.find(name);
        return it == writes.end() ? nullptr : &it->second;
    }

    // Keyed by absolute cell offset, the number a test passes to setAbsoluteOffset. The two maps
    // below are keyed by function name, qualified with the process where there is one. Tests fill
    // all three directly.
    std::map<int32_t, std::shared_ptr<Variable>> variables;
    std::map<std::string, indexrange_t> reads;
    std::map<std::string, indexrange_t> writes;
};

// Wraps both bounds, which are inclusive, in constant expressions, the form that
// FakeCompiler::evaluate accepts.
type_t intRange(int32_t lo, int32_t hi)
{
    return type_t::createPrimitive(INT).createRange(expression_t::createConstant(lo),
                                                    expression_t::createConstant(hi));
}

class AnalyserTest : public ::testing::Test
{
protected:
    /** An identifier of a fresh global variable declared with the range. */
    expression_t var(int32_t lo, int32_t hi, const std::string& name = "v")
    {
        // The default name is reused by several calls within one test, even within one expression.
        // That works because the identifier is built from the symbol that add returns, not from a
        // lookup by name.
        symbol_t s = globals.add(name, intRange(lo, hi), position_t());
        return expression_t::createIdentifier(s);
    }
    expression_t constant(int32_t v) { return expression_t::createConstant(v); }
    // Gives the node the bare INT type whatever the operator is. A bare int spans all of int32, so
    // a narrower expected range in these tests has to come from the operator and its operands, not
    // from the type of the node.
    expression_t binary(kind_t k, expression_t a, expression_t b)
    {
        return expression_t::createBinary(k, std::move(a), std::move(b), position_t(),
                                          type_t::createPrimitive(INT));
    }

    // Declared before the analyser, which stores or uses its address from construction on: members
    // are built in this order and destroyed in reverse, so the compiler exists for the whole life
    // of the analyser.
    FakeCompiler compiler;
    ExpressionAnalyser analyser{&compiler};
    // googletest creates a new fixture object for each test, so symbols added here do not leak
    // from one test into the next.
    frame_t globals = frame_t::createFrame();
};

}  // namespace

// ---- binary operators against the oracle ------------------------------------------

TEST(RangeOfBinary, EveryOperatorCoversEveryValueOfRandomOperandRanges)
{
    // The fixed seed makes a failing trial repeatable with the same standard library. Adding or
    // removing a draw, or reordering binaryKinds, changes the operands of the trials that follow.
    std::mt19937 rng(20261212);
    for (kind_t kind : binaryKinds)
        for (int trial = 0; trial < 400; ++trial) {
            const range_t l = randomRange(rng);
            // Every fifth trial takes a fixed wide right operand that mixes negative values, zero
            // and counts beyond 31. It brings failing and succeeding shifts and divisions into one
            // range, which the narrow random ranges rarely do.
            const range_t r = trial % 5 == 0 ? range_t{-3, 40} : randomRange(rng);
            const auto result = ExpressionAnalyser::binaryRange(l, kind, r);
            SCOPED_TRACE(testing::Message() << kindName(kind) << " (" << l.low << ", " << l.high << ") ("
                                            << r.low << ", " << r.high << ") trial " << trial);
            // Required even when no operand pair succeeds, such as a division by (0, 0): a
            // supported operator has a range regardless of the run-time failures of its operands.
            ASSERT_TRUE(result.has_value());
            // The counters are 64 bits wide because high may be INT32_MAX; an int32_t counter
            // would overflow at the increment instead of leaving the loop.
            for (int64_t x = l.low; x <= l.high; ++x)
                for (int64_t y = r.low; y <= r.high; ++y) {
                    const auto v = run(kind, static_cast<int32_t>(x), static_cast<int32_t>(y));
                    // A failing operation produces no value, so there is nothing for the range to
                    // contain. Only the pairs that do yield a value constrain the result.
                    if (v) {
                        ASSERT_TRUE(result->contains(*v)) << "x=" << x << " y=" << y << " gives " << *v
                                                          << ", range (" << result->low << ", "
                                                          << result->high << ")";
                    }
                }
        }
}

TEST(RangeOfBinary, SmallRangesAreExactWhereTheOperatorAllowsIt)
{
    // Over small non-negative operands the answers are tight enough to matter:
    // bit operations never lose the operands' values (1 & 1 is 1, 8 & 8 is 8).
    struct Case
    {
        kind_t kind;
        range_t l, r, expected;
    };
    // Some expected ranges are exact and some are deliberate bounds. MULT of (-3, 2) and (-5, 4)
    // has corner products 15, -12, -10 and 8, hence (-12, 15). BIT_OR of 8 and 1 is 9, but the
    // bound fills the low bits up to 15. DIV of (7, 9) by (-2, 3) is widest at divisors -1 and 1,
    // hence (-9, 9), and a divisor of just 0 gives the same bound. MOD of (-7, 20) by (0, 5) has a
    // largest divisor of 5, so remainders stay within -4 to 4.
    const Case cases[] = {
        {BIT_AND, {1, 1}, {1, 1}, {0, 1}},
        {BIT_AND, {8, 8}, {8, 8}, {0, 8}},
        {BIT_OR, {8, 8}, {1, 1}, {8, 15}},
        {BIT_OR, {-4, -4}, {3, 3}, {-4, -1}},
        {BIT_XOR, {5, 5}, {-1, -1}, {-8, -1}},
        {BIT_LSHIFT, {1, 1}, {30, 30}, {1 << 30, 1 << 30}},
        {BIT_LSHIFT, {1, 1}, {31, 31}, ExpressionAnalyser::fullRange},  // 2^31 wraps
        {BIT_LSHIFT, {1, 2}, {30, 31}, ExpressionAnalyser::fullRange},  // 2 << 30 wraps
        {BIT_LSHIFT, {3, 3}, {33, 33}, {6, 6}},                         // count 33 shifts by 1
        {BIT_RSHIFT, {-16, 16}, {-2, 2}, {-16, 16}},
        {BIT_RSHIFT, {-16, -16}, {0, 40}, {-16, -1}},
        {PLUS, {INT32_MAX, INT32_MAX}, {1, 1}, ExpressionAnalyser::fullRange},
        {MULT, {65536, 65536}, {65536, 65536}, ExpressionAnalyser::fullRange},
        {MULT, {-3, 2}, {-5, 4}, {-12, 15}},
        {DIV, {INT32_MIN, INT32_MIN}, {-1, -1}, ExpressionAnalyser::fullRange},
        {DIV, {7, 9}, {-2, 3}, {-9, 9}},
        {DIV, {7, 9}, {0, 0}, {-9, 9}},
        {MOD, {7, 7}, {3, 3}, {1, 1}},
        {MOD, {-7, 20}, {0, 5}, {-4, 4}},
        {GE, {0, 10}, {5, 5}, {0, 1}},
        {LT, {0, 10}, {5, 5}, {0, 1}},
        {GE, {6, 10}, {5, 5}, {1, 1}},
        {LE, {5, 5}, {3, 7}, {0, 1}},  // 5 <= 3 is false
        {LE, {3, 5}, {5, 9}, {1, 1}},
        {EQ, {2, 2}, {2, 2}, {1, 1}},
        {EQ, {0, 1}, {2, 3}, {0, 0}},
        {NEQ, {0, 1}, {2, 3}, {1, 1}},
        {AND, {1, 1}, {0, 5}, {0, 1}},  // 1 && 5 is 1, never 5
        {AND, {0, 0}, {1, 1}, {0, 0}},
        {OR, {0, 0}, {2, 7}, {1, 1}},
        {XOR, {1, 1}, {1, 3}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kindName(c.kind) << " (" << c.l.low << ", " << c.l.high << ") ("
                                        << c.r.low << ", " << c.r.high << ")");
        const auto result = ExpressionAnalyser::binaryRange(c.l, c.kind, c.r);
        ASSERT_TRUE(result.has_value());
        // Both ends are compared for equality, so a change that makes a range wider but still
        // correct fails here too and needs a new expected value.
        EXPECT_EQ(result->low, c.expected.low);
        EXPECT_EQ(result->high, c.expected.high);
    }
}

// No range is a different answer from the full range: the latter says that any int32 may result,
// the former that the kind is not handled as an integer operator at all. ASSIGN has a range
// through getRange, which looks at the target's declaration, but none through binaryRange.
TEST(RangeOfBinary, KindsWithoutAnIntegerOperatorHaveNoRange)
{
    EXPECT_FALSE(ExpressionAnalyser::binaryRange({0, 1}, POW, {0, 1}).has_value());
    EXPECT_FALSE(ExpressionAnalyser::binaryRange({0, 1}, ASSIGN, {0, 1}).has_value());
}

TEST(RangePacking, LowInTheLowerHalf)
{
    const range_t r{-5, 7};
    // The low end -5 is 0xfffffffb and must enter the lower half without sign extension. Extended
    // to 64 bits it would set the upper 32 bits as well and destroy the high end, 7.
    EXPECT_EQ(static_cast<uint64_t>(r.pack()), (uint64_t{7} << 32) | uint64_t{0xfffffffbu});
    EXPECT_EQ(range_t::unpack(r.pack()), r);
    // The extreme case of the round trip: the low half is 0x80000000 and the high half 0x7fffffff,
    // so a sign error in either direction would show.
    EXPECT_EQ(range_t::unpack(ExpressionAnalyser::fullRange.pack()), ExpressionAnalyser::fullRange);
}

// ---- expressions --------------------------------------------------------------------

TEST_F(AnalyserTest, TypesGiveTheirDeclaredRanges)
{
    // A bare int is unbounded (a declared plain int is a 16-bit RANGE already).
    EXPECT_EQ(analyser.getRange(type_t::createPrimitive(INT)), ExpressionAnalyser::fullRange);
    // The constant prefix is looked through, here and for the bounded type further down, where
    // (-3, 9) survives it.
    EXPECT_EQ(analyser.getRange(type_t::createPrimitive(INT).createPrefix(CONSTANT)), ExpressionAnalyser::fullRange);
    EXPECT_EQ(analyser.getRange(intRange(-32768, 32767)), (range_t{-32768, 32767}));
    EXPECT_EQ(analyser.getRange(type_t::createPrimitive(BOOL)), (range_t{0, 1}));
    EXPECT_EQ(analyser.getRange(type_t::createPrimitive(CLOCK)), ExpressionAnalyser::fullRange);
    EXPECT_EQ(analyser.getRange(type_t::createPrimitive(STRING)), (range_t{0, INT32_MAX}));
    EXPECT_EQ(analyser.getRange(intRange(-3, 9).createPrefix(CONSTANT)), (range_t{-3, 9}));
    // For an array type the answer is the range of its elements, (2, 4), not that of its index
    // type, (0, 9).
    EXPECT_EQ(analyser.getRange(type_t::createArray(intRange(2, 4), intRange(0, 9))), (range_t{2, 4}));
    // Written as try and catch because the message is checked too; FAIL covers the case in which
    // nothing is thrown.
    try {
        analyser.getRange(type_t::createPrimitive(CHANNEL));
        FAIL() << "a channel has no range";
    } catch (const UndefinedRangeException& e) {
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // starts-with test. The rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("ExpressionAnalyser::getRange(type_t): ", 0), 0u);
    }
}

TEST_F(AnalyserTest, UnaryOperatorsCoverEveryValue)
{
    // Tests the unary operators the way the binary sweep does, but through getRange on an
    // identifier, so the path from a declared type to an operand range is exercised as well.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const range_t r = randomRange(rng);
        SCOPED_TRACE(testing::Message() << "(" << r.low << ", " << r.high << ") trial " << trial);
        const expression_t x = var(r.low, r.high);
        const type_t intType = type_t::createPrimitive(INT);
        const range_t minus = analyser.getRange(expression_t::createUnary(UNARY_MINUS, x, position_t(), intType));
        const range_t abs = analyser.getRange(expression_t::createUnary(ABS, x, position_t(), intType));
        const range_t negation = analyser.getRange(expression_t::createUnary(NOT, x, position_t(), intType));
        for (int64_t v = r.low; v <= r.high; ++v) {
            // Negating in unsigned arithmetic keeps INT32_MIN defined: it wraps back to INT32_MIN.
            // Ranges at that end must therefore contain INT32_MIN as the result of both the minus
            // and the absolute value.
            const auto u = static_cast<uint32_t>(v);
            EXPECT_TRUE(minus.contains(static_cast<int32_t>(0u - u))) << v;
            EXPECT_TRUE(abs.contains(v < 0 ? static_cast<int32_t>(0u - u) : static_cast<int32_t>(v))) << v;
            EXPECT_TRUE(negation.contains(v == 0 ? 1 : 0)) << v;
        }
    }
}

TEST_F(AnalyserTest, HandComputedExpressionRanges)
{
    const type_t intType = type_t::createPrimitive(INT);
    // The operand crosses zero, so the smallest absolute value is 0 and not 3; the largest is the
    // greater of 7 and 3.
    EXPECT_EQ(analyser.getRange(expression_t::createUnary(ABS, var(-7, 3), position_t(), intType)),
              (range_t{0, 7}));
    // Negation swaps the ends: the high end 5 gives the new low end -5, the low end 2 the new high
    // end -2.
    EXPECT_EQ(analyser.getRange(expression_t::createUnary(UNARY_MINUS, var(2, 5), position_t(), intType)),
              (range_t{-5, -2}));
    // The constant 5 lies inside (0, 10), so the comparison can go either way. Against (6, 10) it
    // holds for every value and the range shrinks to 1.
    EXPECT_EQ(analyser.getRange(binary(GE, var(0, 10), constant(5))), (range_t{0, 1}));
    EXPECT_EQ(analyser.getRange(binary(GE, var(6, 10), constant(5))), (range_t{1, 1}));
    EXPECT_EQ(analyser.getRange(binary(MOD, constant(7), constant(3))), (range_t{1, 1}));
    // A condition that is always false takes the else branch, always true the then branch.
    EXPECT_EQ(analyser.getRange(expression_t::createTernary(INLINE_IF, var(0, 0), var(1, 2), var(5, 9),
                                                            position_t(), intType)),
              (range_t{5, 9}));
    EXPECT_EQ(analyser.getRange(expression_t::createTernary(INLINE_IF, var(3, 4), var(1, 2), var(5, 9),
                                                            position_t(), intType)),
              (range_t{1, 2}));
    // An undecided condition joins both branches into one interval, so the gap between 2 and 5 is
    // included although neither branch yields 3 or 4.
    EXPECT_EQ(analyser.getRange(expression_t::createTernary(INLINE_IF, var(0, 1), var(1, 2), var(5, 9),
                                                            position_t(), intType)),
              (range_t{1, 9}));
    // An assignment of (0, 100) to a variable declared (0, 10) gives (0, 10).
    EXPECT_EQ(analyser.getRange(binary(ASSIGN, var(0, 10), var(0, 100))), (range_t{0, 10}));
    // The sum alone would be (0, 110). Like a plain assignment, the compound form is cut down to
    // the declared range of its target.
    EXPECT_EQ(analyser.getRange(binary(ASSPLUS, var(0, 10), var(0, 100))), (range_t{0, 10}));
    // Unlike the assignments above, the increment is not cut to the declared range: both ends
    // simply move up by one, past the declared limit of 10.
    EXPECT_EQ(analyser.getRange(expression_t::createUnary(PREINCREMENT, var(0, 10), position_t(), intType)),
              (range_t{1, 11}));
    // The value of a comma expression is that of its right operand; the range of the left one
    // plays no part.
    EXPECT_EQ(analyser.getRange(binary(COMMA, var(0, 10), var(3, 4))), (range_t{3, 4}));
    // A double used as an integer may be rounded either way.
    EXPECT_EQ(analyser.getRange(expression_t::createUnary(CEIL, expression_t::createDouble(2.5), position_t(),
                                                          intType)),
              (range_t{2, 3}));
    // fpclassify of a NaN is class 0 with the C library's numbering.
    EXPECT_TRUE(analyser.getRange(expression_t::createUnary(FPCLASSIFY, expression_t::createDouble(1.0),
                                                            position_t(), intType))
                    .contains(0));
}

TEST_F(AnalyserTest, SumAddsTheRangesOfEveryIteration)
{
    // The iterator lives in a child frame of the globals, apart from the variable that the body
    // uses.
    frame_t scope = frame_t::createFrame(globals);
    symbol_t i = scope.add("i", intRange(1, 3), position_t());
    const expression_t iterator = expression_t::createIdentifier(i);
    const expression_t body = binary(MULT, iterator, var(0, 2, "w"));
    // A sum is a binary node with the iterator identifier on the left and the body on the right.
    // The upper ends for i = 1, 2 and 3 are 2, 4 and 6, which add up to 12.
    const expression_t sum = binary(SUM, iterator, body);
    // iteration i contributes (0, 2i); the first iteration also includes 0
    EXPECT_EQ(analyser.getRange(sum), (range_t{0, 12}));

    symbol_t big = scope.add("k", intRange(0, 1), position_t());
    // The body does not mention the iterator but still counts once per iteration: two times
    // INT32_MAX is 2^32 - 2, beyond int32.
    const expression_t huge = binary(SUM, expression_t::createIdentifier(big), constant(INT32_MAX));
    EXPECT_EQ(analyser.getRange(huge), ExpressionAnalyser::fullRange);  // the sum wraps
}

TEST_F(AnalyserTest, ExpressionsWithoutARangeAreReported)
{
    const expression_t sync = expression_t::createSync(var(0, 1), 1);
    try {
        analyser.getRange(sync);
        FAIL() << "a synchronisation has no range";
    } catch (const UndefinedRangeException& e) {
        // Failures for expressions start with a different text than those for types, so the two
        // overloads can be told apart by their messages.
        EXPECT_EQ(std::string(e.what()).rfind("getRange: ", 0), 0u);
    }
    // POW has no result from binaryRange; through getRange this has to surface as an exception and
    // not as some default range.
    EXPECT_THROW(analyser.getRange(binary(POW, var(0, 1), var(0, 1))), UndefinedRangeException);
}

TEST_F(AnalyserTest, ConstantsTakeTheirValuesFromTheVariableTable)
{
    // const int c = 4 at cell 3, resolved through a scope.
    symbol_t c = globals.add("c", intRange(-100, 100).createPrefix(CONSTANT), position_t());
    auto root = std::make_shared<Symbol>();
    root->addFrame(globals, position_t());
    Symbol* cs = root->resolve(c);
    ASSERT_NE(cs, nullptr);
    cs->size = 1;
    // This offset is the link to the variable table: cell 3 is the key under which the constant is
    // stored below.
    cs->setAbsoluteOffset(3);
    // Must precede the query, since the analyser finds the cell of an identifier through the scope
    // it was given.
    analyser.setScope(root.get());
    // The stored value 4 decides, not the declared range (-100, 100). The expected result (4, 4)
    // would not come out if only the type were consulted.
    compiler.variables[3] = std::make_shared<ConstantVariable>(4, false);
    EXPECT_EQ(analyser.getRange(expression_t::createIdentifier(c)), (range_t{4, 4}));
    // A cell that is not a constant is an internal fault.
    compiler.variables[3] = std::make_shared<StateVariable>(0, 0, 5, "x", 0);
    // Reported as Bug and not as UndefinedRangeException: the symbol is declared constant, so a
    // state variable in its cell means the tables contradict each other.
    EXPECT_THROW(analyser.getRange(expression_t::createIdentifier(c)), Bug);
}

// ---- index sets -----------------------------------------------------------------

TEST(IndexRange, InsertMergesOverlappingAndTouchingIntervals)
{
    struct Case
    {
        std::vector<interval_t> inserted;
        std::vector<interval_t> expected;
    };
    // Intervals hold integers, so (1, 2) and (3, 4) touch and merge, while (1, 2) and (4, 5) leave
    // out 3 and stay apart. Inserting (2, 10) bridges three stored intervals at once. An interval
    // with low above high is empty and changes nothing. The last case guards the test for
    // touching: INT32_MAX + 1 computed in 32 bits would wrap to INT32_MIN and join the two ends.
    const Case cases[] = {
        {{{1, 2}, {3, 4}}, {{1, 4}}},
        {{{1, 2}, {4, 5}}, {{1, 2}, {4, 5}}},
        {{{10, 12}, {1, 2}, {5, 6}}, {{1, 2}, {5, 6}, {10, 12}}},
        {{{10, 12}, {1, 2}, {5, 6}, {2, 10}}, {{1, 12}}},
        {{{5, 4}}, {}},
        {{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {0, 0}},
         {{INT32_MIN, INT32_MIN}, {0, 0}, {INT32_MAX, INT32_MAX}}},
    };
    for (const Case& c : cases) {
        indexrange_t set;
        for (const interval_t& i : c.inserted)
            set.insert(i.low, i.high);
        // Compares with an ordered list, so the intervals must come out ascending and disjoint
        // whatever order they went in.
        EXPECT_EQ(set.getIntervals(), c.expected);
    }
    indexrange_t a, b;
    a.insert(1, 2);
    b.insert(3, 3);
    b.insert(8, 9);
    // Inserting a whole set follows the same merging rules: (3, 3) touches (1, 2) and extends it
    // to (1, 3), whereas (8, 9) stays separate.
    a.insert(b);
    EXPECT_EQ(a.getIntervals(), (std::vector<interval_t>{{1, 3}, {8, 9}}));
    EXPECT_TRUE(a.contains(9));
    EXPECT_FALSE(a.contains(5));
}

// ---- cells of array accesses, reads and writes -----------------------------------------

class CellTest : public AnalyserTest
{
protected:
    // Declares the symbols first, then hangs the frame into the tree and lays out the cells. Index
    // variables that a test adds afterwards through var get no cell from this method; the array
    // tests use them for their declared ranges.
    void SetUp() override
    {
        // int a[10] at cells 20..29 and int x at cell 5, int y at cell 6.
        array = globals.add("a", type_t::createArray(intRange(0, 7), intRange(0, 9)), position_t());
        x = globals.add("x", intRange(0, 7), position_t());
        y = globals.add("y", intRange(0, 7), position_t());
        root->addFrame(globals, position_t());
        Symbol* a = root->resolve(array);
        a->lower = 0;
        a->upper = 9;
        a->size = 10;
        a->setAbsoluteOffset(20);
        // The size of the element is the step between neighbouring indices. With one cell per
        // element, index i designates cell 20 + i, and ten elements fill the array's size of 10.
        a->firstChild->size = 1;
        root->resolve(x)->size = 1;
        root->resolve(x)->setAbsoluteOffset(5);
        root->resolve(y)->size = 1;
        root->resolve(y)->setAbsoluteOffset(6);
        analyser.setScope(root.get());
    }

    // Builds a[index] with the array on the left. The type given to the node is that of an
    // element, not of the array.
    expression_t element(expression_t index)
    {
        return expression_t::createBinary(ARRAY, expression_t::createIdentifier(array), std::move(index),
                                          position_t{40, 41}, intRange(0, 7));
    }

    // Owns the symbol tree. The analyser receives a bare pointer to it, so it has to stay alive
    // while the tests run queries.
    std::shared_ptr<Symbol> root = std::make_shared<Symbol>();
    symbol_t array, x, y;
};

TEST_F(CellTest, ArrayAccessDesignatesTheCellsOfItsIndexRange)
{
    // The index range (0, 3) is shifted by the array's first cell, 20, which gives cells 20 to 23.
    EXPECT_EQ(analyser.collectCells(element(var(0, 3, "i"))).getIntervals(), (std::vector<interval_t>{{20, 23}}));
    // An index range that only overlaps the bounds keeps the part inside.
    EXPECT_EQ(analyser.collectCells(element(var(8, 15, "j"))).getIntervals(), (std::vector<interval_t>{{28, 29}}));
    // No index in (12, 15) is within 0 to 9, so the access can never succeed. That is an error in
    // the model and raises CompileError, in contrast to Bug, which marks faults inside the
    // compiler.
    try {
        analyser.collectCells(element(var(12, 15, "k")));
        FAIL() << "index out of bounds";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "Array index out of bounds");
    }
}

TEST_F(CellTest, WritesOfBothOperandsOfLogicalOperatorsAreSeen)
{
    // The assigned value 1 is true and would already decide the OR at run time, so the assignment
    // to y would not execute. The analysis must still report y, because it collects the cells that
    // may be written.
    const expression_t assignX = binary(ASSIGN, expression_t::createIdentifier(x), constant(1));
    const expression_t assignY = binary(ASSIGN, expression_t::createIdentifier(y), constant(1));
    for (kind_t kind : {AND, OR, XOR}) {
        SCOPED_TRACE(kindName(kind));
        indexrange_t writes;
        analyser.collectWrites(binary(kind, assignX, assignY), writes);
        // Cells 5 and 6 belong to different variables but are neighbours, so the set reports them
        // as one interval.
        EXPECT_EQ(writes.getIntervals(), (std::vector<interval_t>{{5, 6}}));
    }
}

TEST_F(CellTest, ReadsAndWritesOfAssignments)
{
    const expression_t ex = expression_t::createIdentifier(x);
    const expression_t ey = expression_t::createIdentifier(y);
    indexrange_t reads, writes;
    // a[y] = x: reads x and y, writes the cells y may designate.
    const expression_t store = binary(ASSIGN, element(ey), ex);
    // The reads are the index y in cell 6 and the value x in cell 5. The element stored into is
    // not read, so none of the array's cells may appear.
    analyser.collectReads(store, reads);
    analyser.collectWrites(store, writes);
    EXPECT_EQ(reads.getIntervals(), (std::vector<interval_t>{{5, 6}}));
    // y is declared (0, 7), which selects cells 20 to 27; the last two cells of the array are out
    // of its reach.
    EXPECT_EQ(writes.getIntervals(), (std::vector<interval_t>{{20, 27}}));
    // x += 1 reads x as well as writing it.
    indexrange_t compoundReads;
    analyser.collectReads(binary(ASSPLUS, ex, constant(1)), compoundReads);
    EXPECT_EQ(compoundReads.getIntervals(), (std::vector<interval_t>{{5, 5}}));
    // x++ reads and writes x.
    indexrange_t incReads, incWrites;
    // The increment is a read followed by a write, so the same cell has to turn up in both sets.
    const expression_t inc = expression_t::createUnary(POSTINCREMENT, ex, position_t(), intRange(0, 7));
    analyser.collectReads(inc, incReads);
    analyser.collectWrites(inc, incWrites);
    EXPECT_EQ(incReads.getIntervals(), (std::vector<interval_t>{{5, 5}}));
    EXPECT_EQ(incWrites.getIntervals(), (std::vector<interval_t>{{5, 5}}));
}

TEST_F(CellTest, UnsupportedKindsAreInternalFaults)
{
    indexrange_t cells;
    try {
        analyser.collectWrites(binary(POW, expression_t::createIdentifier(x), constant(2)), cells);
        FAIL() << "POW has no writes analysis";
    } catch (const Bug& e) {
        // Compares the complete message including its number, so a change to either in the
        // analyser has to be repeated here.
        EXPECT_STREQ(e.what(), "Expression not supported (13)");
    }
    EXPECT_THROW(analyser.collectReads(expression_t::createDeadlock(), cells), Bug);
}

TEST_F(CellTest, ReadsOfNestedLogicalOperatorsAreCollected)
{
    // (x xor y) && a[1]: every operand is read as a value; the xor itself
    // designates no storage.
    const expression_t ex = expression_t::createIdentifier(x);
    const expression_t ey = expression_t::createIdentifier(y);
    indexrange_t reads;
    // The constant index 1 picks exactly cell 21. The cells of x and y merge into (5, 6), and 21
    // stays apart.
    analyser.collectReads(binary(AND, binary(XOR, ex, ey), element(constant(1))), reads);
    EXPECT_EQ(reads.getIntervals(), (std::vector<interval_t>{{5, 6}, {21, 21}}));
}

// ---- records, references and calls ---------------------------------------------------

TEST_F(AnalyserTest, RecordFieldsAndBoundReferencesDesignateTheirCells)
{
    // struct { int[0,3] f; int[4,9] g; } r at cells 10..11; a process whose
    // parameter `int &q` is bound to cell 42, `int &s` to the global r.g and
    // `int[0,9] k` to the value 6.
    const type_t record = type_t::createRecord({intRange(0, 3), intRange(4, 9)}, {"f", "g"});
    // Only the record itself gets an absolute offset below. Its fields carry offsets relative to
    // it, so f is at 10 + 0 and g at 10 + 1.
    symbol_t r = globals.add("r", record, position_t());
    auto root = std::make_shared<Symbol>();
    root->addFrame(globals, position_t());
    Symbol* rs = root->resolve(r);
    rs->setAbsoluteOffset(10);
    rs->size = 2;
    rs->findChild(0)->size = 1;
    rs->findChild(1)->size = 1;
    rs->findChild(1)->offset = 1;

    template_t templ;
    templ.templ = &templ;
    templ.parameters = frame_t::createFrame();
    symbol_t q = templ.parameters.add("q", type_t::createPrefix(REF, intRange(0, 5)), position_t());
    symbol_t s = templ.parameters.add("s", type_t::createPrefix(REF, intRange(0, 5)), position_t());
    symbol_t k = templ.parameters.add("k", intRange(0, 9), position_t());
    templ.frame = frame_t::createFrame();
    // The parameters are part of the template's own frame too, so the same symbols serve as keys
    // of the mapping and as names inside the process.
    templ.frame.addAll(templ.parameters);
    instance_t process;
    process.templ = &templ;
    // Left empty because the three parameters are all bound through the mapping; this frame also
    // forms the type of the process.
    process.parameters = frame_t::createFrame();
    const expression_t rg = expression_t::createDot(expression_t::createIdentifier(r), 1, position_t(), intRange(4, 9));
    process.mapping[q] = expression_t::createVarIndex(42);
    process.mapping[s] = rg;
    process.mapping[k] = expression_t::createConstant(6);
    auto ps = root->addSymbol("P", type_t::createProcess(process.parameters), &process, position_t());
    // The scope is the process and not the root: the parameters are looked up from inside it,
    // while the global r must still be found from there.
    analyser.setScope(ps.get());

    EXPECT_EQ(analyser.collectCells(rg).getIntervals(), (std::vector<interval_t>{{11, 11}}));
    EXPECT_EQ(analyser.getRange(rg), (range_t{4, 9}));

    indexrange_t cells;
    analyser.collectPossibleIndex(expression_t::createIdentifier(q), cells);
    EXPECT_EQ(cells.getIntervals(), (std::vector<interval_t>{{42, 42}}));
    indexrange_t through;
    // Follows two steps: s is mapped to the expression r.g, and that designates cell 11. The query
    // for q ends after one step, at the cell index it is bound to.
    analyser.collectPossibleIndex(expression_t::createIdentifier(s), through);
    EXPECT_EQ(through.getIntervals(), (std::vector<interval_t>{{11, 11}}));
    // A reference bound to a variable takes the range of that variable's type.
    EXPECT_EQ(analyser.getRange(expression_t::createIdentifier(s)), (range_t{4, 9}));
    // A reference bound to a cell by index takes the range of its declared type.
    EXPECT_EQ(analyser.getRange(expression_t::createIdentifier(q)), (range_t{0, 5}));
    // A value parameter takes the range of its argument.
    EXPECT_EQ(analyser.getRange(expression_t::createIdentifier(k)), (range_t{6, 6}));
}

TEST_F(AnalyserTest, CallsReadAndWriteWhatTheCompilerRecordedForTheFunction)
{
    auto root = std::make_shared<Symbol>();
    symbol_t x = globals.add("x", intRange(0, 7), position_t());
    symbol_t f = globals.add("f", type_t::createFunction(type_t::createPrimitive(INT), {intRange(0, 7)}, {"a"}),
                             position_t());
    root->addFrame(globals, position_t());
    root->resolve(x)->setAbsoluteOffset(3);
    root->resolve(x)->size = 1;
    analyser.setScope(root.get());
    // Recorded under the plain name because this test sets no qualified name on the function's
    // symbol.
    compiler.reads["f"].insert(30, 31);
    compiler.writes["f"].insert(32);

    // f(x++) reads x and what f reads, writes x and what f writes.
    const expression_t ex = expression_t::createIdentifier(x);
    // The first operand of a call node is the function itself; the arguments follow from the
    // second operand on.
    const expression_t call = expression_t::createNary(
        FUNCALL,
        {expression_t::createIdentifier(f),
         expression_t::createUnary(POSTINCREMENT, ex, position_t(), intRange(0, 7))},
        position_t(), type_t::createPrimitive(INT));
    indexrange_t reads, writes;
    analyser.collectReads(call, reads);
    analyser.collectWrites(call, writes);
    // The result joins two sources: cell 3 from evaluating the argument x++, and cells 30 to 31
    // from the recorded effects of f. The writes are joined in the same way.
    EXPECT_EQ(reads.getIntervals(), (std::vector<interval_t>{{3, 3}, {30, 31}}));
    EXPECT_EQ(writes.getIntervals(), (std::vector<interval_t>{{3, 3}, {32, 32}}));
    // f returns an unbounded int: every int32 value is possible.
    EXPECT_EQ(analyser.getRange(call), ExpressionAnalyser::fullRange);
}

TEST_F(AnalyserTest, ArgumentsOfWritableReferenceParametersAreWritten)
{
    // void f(int &a, const int &b, int c): a call f(x, y, z) may write x
    // through a, but neither y (constant reference) nor z (by value).
    auto root = std::make_shared<Symbol>();
    symbol_t x = globals.add("x", intRange(0, 7), position_t());
    symbol_t y = globals.add("y", intRange(0, 7), position_t());
    symbol_t z = globals.add("z", intRange(0, 7), position_t());
    // The two reference types differ only in the constant prefix beneath REF, and that alone
    // decides whether an argument counts as written.
    const type_t ref = type_t::createPrefix(REF, intRange(0, 7));
    const type_t constRef = type_t::createPrefix(REF, intRange(0, 7).createPrefix(CONSTANT));
    symbol_t f = globals.add(
        "f", type_t::createFunction(type_t::createPrimitive(VOID), {ref, constRef, intRange(0, 7)}, {"a", "b", "c"}),
        position_t());
    root->addFrame(globals, position_t());
    int32_t cell = 5;
    // Cells are handed out in this order, so x, y and z end up at 5, 6 and 7, and the expected
    // intervals below depend on it.
    for (const symbol_t& s : {x, y, z}) {
        root->resolve(s)->setAbsoluteOffset(cell++);
        root->resolve(s)->size = 1;
    }
    analyser.setScope(root.get());
    const expression_t call = expression_t::createNary(
        FUNCALL,
        {expression_t::createIdentifier(f), expression_t::createIdentifier(x), expression_t::createIdentifier(y),
         expression_t::createIdentifier(z)},
        position_t(), type_t::createPrimitive(VOID));
    indexrange_t writes;
    analyser.collectWrites(call, writes);
    // The fake compiler has nothing recorded for this f, so cell 5 comes from the parameter's type
    // alone. A missing record must be accepted without an exception.
    EXPECT_EQ(writes.getIntervals(), (std::vector<interval_t>{{5, 5}}));
    indexrange_t reads;
    analyser.collectReads(call, reads);
    // Passing x by writable reference counts as a read as well, so all three argument cells are
    // reported.
    EXPECT_EQ(reads.getIntervals(), (std::vector<interval_t>{{5, 7}}));
}

TEST_F(AnalyserTest, CallsAreLookedUpUnderTheQualifiedNameOfTheCompiledFunction)
{
    // A template function f compiled for process P is recorded under "P.f";
    // the global entry "f" belongs to another function and must not be used.
    auto root = std::make_shared<Symbol>();
    symbol_t f = globals.add("f", type_t::createFunction(type_t::createPrimitive(VOID), {}, {}), position_t());
    root->addFrame(globals, position_t());
    // The loop below rewrites the qualified name on this one symbol. The call expression is built
    // once and has to follow the current name at each query.
    Symbol* function = root->resolve(f);
    ASSERT_NE(function, nullptr);
    analyser.setScope(root.get());
    compiler.reads["f"].insert(1);
    compiler.writes["f"].insert(2);
    compiler.reads["P.f"].insert(10, 11);
    compiler.writes["P.f"].insert(12);
    const expression_t call = expression_t::createNary(FUNCALL, {expression_t::createIdentifier(f)}, position_t(),
                                                       type_t::createPrimitive(VOID));

    struct Case
    {
        std::string qualified;
        std::vector<interval_t> reads, writes;
    };
    // The sets for f and P.f share no cell, so a lookup under the wrong name cannot pass by
    // chance. For Q.f the expected sets are empty, which rules out falling back to the plain name
    // once a qualified one is known.
    const Case cases[] = {
        {"", {{1, 1}}, {{2, 2}}},          // not compiled yet: the plain name
        {"f", {{1, 1}}, {{2, 2}}},         // a global function
        {"P.f", {{10, 11}}, {{12, 12}}},   // compiled for process P
        {"Q.f", {}, {}},                   // nothing recorded for Q.f: no effects
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qualified);
        function->qualifiedName = c.qualified;
        // Declared inside the loop because the collect methods add to the set they are given; a
        // set kept across cases would mix their cells.
        indexrange_t reads, writes;
        analyser.collectReads(call, reads);
        analyser.collectWrites(call, writes);
        EXPECT_EQ(reads.getIntervals(), c.reads);
        EXPECT_EQ(writes.getIntervals(), c.writes);
    }
}

// ---- whole expressions against the oracle ------------------------------------------------

namespace {

/** Random expression trees over a few small variables, and their value at run
 * time under one assignment of the variables (none when the run fails). */
class RandomExpressions
{
public:
    // Declares three variables with ranges of at most four values, so one tree needs no more than
    // 4 * 4 * 4 = 64 evaluations. A drawn range of 29 to 35 is trimmed to 29 to 32.
    RandomExpressions(frame_t& globals, std::mt19937& rng): rng(rng)
    {
        for (int i = 0; i < 3; ++i) {
            const range_t r = randomRange(rng);
            // The sum is formed in 64 bits because low may lie so near INT32_MAX that adding 3
            // would overflow. Taking the minimum with the drawn high end brings it back into
            // int32.
            const range_t small{r.low, static_cast<int32_t>(std::min<int64_t>(r.high, int64_t{r.low} + 3))};
            symbol_t s = globals.add("v" + std::to_string(i), intRange(small.low, small.high), position_t());
            variables.push_back({s, small});
        }
    }

    // Builds a tree by recursion with at most depth levels of operators. At depth 0 the draw is
    // limited to the two leaf shapes, an identifier or a constant, which ends the recursion.
    // Shapes 4 and 5 both fall into the default case, so binary operators are twice as likely as
    // each other shape.
    expression_t make(int depth)
    {
        const type_t intType = type_t::createPrimitive(INT);
        std::uniform_int_distribution<int> shape(0, depth == 0 ? 1 : 5);
        switch (shape(rng)) {
        case 0: {
            std::uniform_int_distribution<std::size_t> which(0, variables.size() - 1);
            return expression_t::createIdentifier(variables[which(rng)].symbol);
        }
        case 1: {
            // Chosen to hit the edges of the operators: zero and -1 as divisors, 31 and 32 as
            // shift counts on either side of the five-bit mask, and both ends of int32 for
            // wrapping.
            static const int32_t constants[] = {0, 1, -1, 2, 3, 31, 32, INT32_MIN, INT32_MAX, -7};
            std::uniform_int_distribution<std::size_t> which(0, std::size(constants) - 1);
            return expression_t::createConstant(constants[which(rng)]);
        }
        case 2: {
            static const kind_t unary[] = {UNARY_MINUS, NOT, ABS};
            std::uniform_int_distribution<std::size_t> which(0, std::size(unary) - 1);
            return expression_t::createUnary(unary[which(rng)], make(depth - 1), position_t(), intType);
        }
        case 3:
            // C++ does not fix the order in which these arguments are evaluated, so the same seed
            // may build other trees with another compiler. The printed expression, not the trial
            // number, identifies a failure reliably.
            return expression_t::createTernary(INLINE_IF, make(depth - 1), make(depth - 1), make(depth - 1),
                                               position_t(), intType);
        default: {
            std::uniform_int_distribution<std::size_t> which(0, std::size(binaryKinds) - 1);
            return expression_t::createBinary(binaryKinds[which(rng)], make(depth - 1), make(depth - 1),
                                              position_t(), intType);
        }
        }
    }

    // Interprets the tree with run-time semantics. A failure in a subexpression that is actually
    // evaluated makes the whole result empty; values must hold an entry for each variable, as at
    // throws for a missing one.
    std::optional<int32_t> evaluate(const expression_t& e, const std::map<symbol_t, int32_t>& values) const
    {
        switch (e.getKind()) {
        case IDENTIFIER: return values.at(e.getSymbol());
        case CONSTANT: return e.getValue();
        case UNARY_MINUS: {
            const auto v = evaluate(e[0], values);
            if (!v) return std::nullopt;
            return static_cast<int32_t>(0u - static_cast<uint32_t>(*v));
        }
        case ABS: {
            const auto v = evaluate(e[0], values);
            if (!v) return std::nullopt;
            return *v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(*v)) : *v;
        }
        case NOT: {
            const auto v = evaluate(e[0], values);
            if (!v) return std::nullopt;
            return *v == 0 ? 1 : 0;
        }
        // Only the chosen branch is evaluated, so a failure in the other one does not count: with
        // a true condition, 5 is the value even if the else branch divides by zero.
        case INLINE_IF: {
            const auto c = evaluate(e[0], values);
            if (!c) return std::nullopt;
            return evaluate(*c != 0 ? e[1] : e[2], values);
        }
        case AND:
        case OR: {
            // The right operand runs only when the left one does not decide.
            const auto a = evaluate(e[0], values);
            if (!a) return std::nullopt;
            // Compares two truth values to cover both operators at once. For AND with a = 0 both
            // sides are true and the result is 0; for OR with a = 3 both sides are false, which is
            // equal as well, and the result is 1. Otherwise the right operand decides.
            if ((e.getKind() == AND) == (*a == 0))
                return e.getKind() == AND ? 0 : 1;
            const auto b = evaluate(e[1], values);
            if (!b) return std::nullopt;
            return *b != 0 ? 1 : 0;
        }
        // Takes the remaining binary kinds, XOR among them, which needs both operands before it
        // can be decided. run supplies the arithmetic.
        default: {
            const auto a = evaluate(e[0], values);
            const auto b = evaluate(e[1], values);
            if (!a || !b) return std::nullopt;
            return run(e.getKind(), *a, *b);
        }
        }
    }

    struct variable
    {
        symbol_t symbol;
        // The trimmed range, identical to the declared one, so that enumerating it covers what the
        // analyser assumes about the variable.
        range_t range;
    };
    std::vector<variable> variables;

private:
    // Shared with the caller, not copied: each draw advances the caller's engine, so successive
    // trials get different variables and trees. The engine must outlive this object.
    std::mt19937& rng;
};

}  // namespace

TEST_F(AnalyserTest, RandomExpressionTreesStayInsideTheirRanges)
{
    std::mt19937 rng(424242);
    for (int trial = 0; trial < 300; ++trial) {
        // Each trial adds three more symbols named v0, v1 and v2 to the same frame. The map of
        // values is keyed by symbol, so the repeated names do not collide.
        RandomExpressions gen(globals, rng);
        const expression_t e = gen.make(3);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << e.toString());
        // Computed once, before any value is chosen: one range has to hold for each of the
        // assignments enumerated below. Trees that fail under all of them still check that
        // getRange accepts the expression.
        const range_t range = analyser.getRange(e);
        std::map<symbol_t, int32_t> values;
        const auto& vs = gen.variables;
        for (int64_t a = vs[0].range.low; a <= vs[0].range.high; ++a)
            for (int64_t b = vs[1].range.low; b <= vs[1].range.high; ++b)
                for (int64_t c = vs[2].range.low; c <= vs[2].range.high; ++c) {
                    values[vs[0].symbol] = static_cast<int32_t>(a);
                    values[vs[1].symbol] = static_cast<int32_t>(b);
                    values[vs[2].symbol] = static_cast<int32_t>(c);
                    const auto v = gen.evaluate(e, values);
                    if (v) {
                        ASSERT_TRUE(range.contains(*v)) << "value " << *v << " outside (" << range.low << ", "
                                                        << range.high << ") at " << a << ", " << b << ", " << c;
                    }
                }
    }
}

TEST_F(AnalyserTest, ALocationTestOfAProcessDesignatesTheLocationCells)
{
    // Process P at cell 50 with locations A (offset 1) and B (offset 2) and a
    // variable n (offset 0); P.A is a location test.
    template_t templ;
    templ.templ = &templ;
    templ.parameters = frame_t::createFrame();
    templ.frame = frame_t::createFrame();
    // The order of these additions matters: n, A and B become children 0, 1 and 2 of the process
    // symbol, and both findChild and createDot count that way.
    symbol_t n = templ.frame.add("n", intRange(0, 3), position_t());
    symbol_t a = templ.frame.add("A", type_t::createPrimitive(LOCATION), position_t());
    symbol_t b = templ.frame.add("B", type_t::createPrimitive(LOCATION), position_t());
    instance_t process;
    process.templ = &templ;
    process.parameters = frame_t::createFrame();
    symbol_t p = globals.add("P", type_t::createProcess(process.parameters), position_t(), &process);
    auto root = std::make_shared<Symbol>();
    root->addFrame(globals, position_t());
    Symbol* ps = root->resolve(p);
    ASSERT_NE(ps, nullptr);
    // Locations are placed relative to the process, so A is at 50 + 1 and B at 50 + 2, while n
    // keeps the first cell, 50.
    ps->setAbsoluteOffset(50);
    ps->findChild(0)->size = 1;
    ps->findChild(1)->offset = 1;
    ps->findChild(2)->offset = 2;
    analyser.setScope(root.get());
    (void)n;
    (void)b;

    const expression_t test = expression_t::createDot(expression_t::createIdentifier(p), 1, position_t(),
                                                      type_t::createPrimitive(LOCATION_EXPR));
    indexrange_t cells;
    // Although the expression names A, the cells cover both locations of the process, and the
    // symbol handed back is the one for B. Callers therefore learn where the process keeps its
    // locations, not which one is being tested.
    EXPECT_EQ(analyser.collectPossibleIndex(test, cells), ps->findChild(2));
    EXPECT_EQ(cells.getIntervals(), (std::vector<interval_t>{{51, 52}}));
    EXPECT_EQ(analyser.getRange(test), (range_t{0, 1}));  // the designated location symbol is a LOCATION

    // Reading a member variable of the process reads its cell.
    const expression_t member = expression_t::createDot(expression_t::createIdentifier(p), 0, position_t(),
                                                        intRange(0, 3));
    indexrange_t reads;
    // Field access on a process follows the same dot form as the location test, but an ordinary
    // variable designates just its own cell, 50 + 0.
    analyser.collectReads(member, reads);
    EXPECT_EQ(reads.getIntervals(), (std::vector<interval_t>{{50, 50}}));
    (void)a;
}

// ---- declared types of a compiled model -----------------------------------------------

namespace {

// Uses the compiler and parser of the base fixture, so types and symbols here come from model text
// and not from hand-built frames.
class AnalyserModelTest : public compiler_testing::CompilerTest
{};

}  // namespace

TEST_F(AnalyserModelTest, PlainIntsKeepTheirRangeAndUnboundedIntsSpanInt32)
{
    // A plain int is declared as int[-32768,32767]; only a bare int (a
    // constant's type) is unbounded, as its table cell is.
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int x;
        int[0,3] y;
        const int N = 100000;
        int f(int a) { return a; }
    )"));
    // The analyser is fetched after the model has been compiled, from the compiler that holds its
    // variables; the parsed expressions refer to that same model.
    ExpressionAnalyser& analyser = *compiler->getAnalyser();
    EXPECT_EQ(analyser.getRange(parse("x").getType()), (range_t{-32768, 32767}));
    EXPECT_EQ(analyser.getRange(parse("y").getType()), (range_t{0, 3}));
    EXPECT_EQ(analyser.getRange(parse("N").getType()), ExpressionAnalyser::fullRange);
    // The type of N says nothing about its value, but the expression is resolved to the constant
    // itself. 100000 also lies outside the 16-bit range, so a plain int's default bounds cannot
    // have been applied.
    EXPECT_EQ(analyser.getRange(parse("N")), (range_t{100000, 100000}));
    EXPECT_EQ(analyser.getRange(parse("x")), (range_t{-32768, 32767}));
    // The range is that of the declared return type; the argument 2 does not narrow it, although f
    // merely returns its parameter.
    EXPECT_EQ(analyser.getRange(parse("f(2)")), (range_t{-32768, 32767}));
    // The sum of two plain ints fits into int32 exactly.
    EXPECT_EQ(analyser.getRange(parse("x + x")), (range_t{-65536, 65534}));
}

}  // namespace expression_analyser_test
