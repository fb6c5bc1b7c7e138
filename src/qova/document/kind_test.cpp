/*
 * Checks the kind numbering and the lookups built on it: fixed numbers at group edges, one
 * distinct name per number, operand counts and the model-text names of built-in functions. The
 * tests call free functions and share no state, so they can run in any order. Numbers outside the
 * range are expected to give an empty name and a count of 0 rather than an error.
 */
#include "qova/document/kind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace QOVA {
namespace {

// Pins the edges of ranges such as ABS = 28 to RANDOM_WEIBULL = 88, which isBuiltinKind() tests by
// comparison alone; a moved edge would change which kinds it accepts.
TEST(Kind, FixedNumbersOfTheGroupBoundaries)
{
    struct Case
    {
        kind_t kind;
        int32_t number;
    } cases[] = {{PLUS, 0},           {SUM, 27},           {ABS, 28},          {ISUNORDERED, 80},
                 {RANDOM_WEIBULL, 88}, {ASSIGN, 89},       {ASSRSHIFT, 99},    {EF, 100},
                 {BOX, 117},          {DIAMOND, 118},      {SCENARIO_BOUNDS, 133}, {VAR_INDEX, 134},
                 {CONSTANT, 136},     {FUNCALL_EXT, 150},  {UNKNOWN, 151},     {INT, 154},
                 {NUMBER, 170},       {RANGE, 175},        {RECORD, 177},      {TYPEDEF, 183},
                 {META, 187},         {LSC_INSTANCE, 190}, {MITL_FORMULA, 191}, {MITL_FORALL, 199},
                 {SPAWN, 200},        {DYNAMIC_EVAL, 207}, {PROCESS_VAR, 208}, {DYNAMIC_SUM_TYPE, 209}};
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int32_t>(c.kind), c.number) << kindName(c.kind);
}

TEST(Kind, EveryNumberFrom0To209HasExactlyOneName)
{
    std::set<std::string> names;
    for (int32_t k = 0; k < kindCount; ++k) {
        EXPECT_TRUE(isKind(k));
        std::string name(kindName(k));
        EXPECT_FALSE(name.empty()) << k;
        // insert() reports false for a name already in the set, so two numbers sharing a name fail
        // here at the second one.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // One below the range, the first number past it (kindCount is 210) and one far beyond.
    for (int32_t k : {-1, 210, 1000}) {
        EXPECT_FALSE(isKind(k));
        EXPECT_TRUE(kindName(k).empty());
        EXPECT_EQ(kindOperandCount(k), 0);
    }
}

TEST(Kind, OperandCounts)
{
    struct Case
    {
        kind_t kind;
        int32_t operands;
    } cases[] = {{PLUS, 2},          {RATE, 1},         {NOT, 1},        {FORALL, 2},       {ABS, 1},
                 {FMOD, 2},          {FMA, 3},          {RANDOM_TRI, 3}, {RANDOM_WEIBULL, 2}, {RANDOM_POISSON, 1},
                 {ASSIGN, 2},        {EF, 1},           {LEADSTO, 2},    {PMAX, 1},         {PROBA_QUALITATIVE_BOX, 5},
                 {PROBA_COMPARE, 8}, {PROBA_EXPECTED, 5}, {BOX, 0},      {CONTROL_T2, 3},   {MIN_EXP, 7},
                 {LOAD_STRAT, 3},    {SCENARIO_BOUNDS, 2}, {IDENTIFIER, 0}, {ARRAY, 2},     {DOT, 1},
                 {INLINE_IF, 3},     {SYNC, 1},         {DEADLOCK, 0},   {INT, 0},          {RECORD, 0},
                 {MITL_RELEASE, 4},  {MITL_EXISTS, 3},  {EXIT, 0},       {NUMOF, 1},        {FOREACH_DYNAMIC, 3},
                 {DYNAMIC_EVAL, 2},  {PROCESS_VAR, 0},  {DYNAMIC_SUM_TYPE, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(kindOperandCount(c.kind), c.operands) << kindName(c.kind);
    // The 0 here means that the count lives in the node; isNaryKind() tells it apart from the 0 of
    // a leaf such as IDENTIFIER.
    for (kind_t k : {SIMULATE, SIMULATE_WITH_PREDICATE, LIST, FUNCALL, FUNCALL_EXT, SPAWN}) {
        EXPECT_TRUE(isNaryKind(k));
        EXPECT_EQ(kindOperandCount(k), 0);
    }
}

// isunordered(x, y) tests two values and the bytecode pops two operands; a
// table that says one would drop the second argument.
TEST(Kind, IsunorderedTakesTwoArguments)
{
    EXPECT_EQ(kindOperandCount(ISUNORDERED), 2);
}

TEST(Kind, BuiltinNames)
{
    EXPECT_EQ(builtinFunctionName(ABS), "abs");
    EXPECT_EQ(builtinFunctionName(POW_FUNCTION), "pow");
    EXPECT_EQ(builtinFunctionName(FINT), "fint");
    EXPECT_EQ(builtinFunctionName(ISUNORDERED), "isunordered");
    EXPECT_EQ(builtinFunctionName(RANDOM_WEIBULL), "random_weibull");
    // PLUS lies below the built-in range and ASSIGN = 89 directly follows its last kind, so both
    // sides are covered.
    EXPECT_EQ(builtinFunctionName(PLUS), "");
    EXPECT_EQ(builtinFunctionName(ASSIGN), "");
}

}  // namespace
}  // namespace QOVA
