// Initial values of declarations (defaults, brace lists, computed values) and
// the channel lists of priority declarations, through small models compiled
// end to end; expectations are worked out by hand from the model text.

#include "compiler/model_test_util.h"

#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace model_testing;

/** Global declarations with one trivial template and its system line. */
std::string withGlobals(const std::string& globals)
{
    return globals + "\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n";
}

/** The initial value of the static table entry of that name (as a double). */
double initialOf(const System& system, const std::string& name)
{
    const auto& v = system.findVariable(name);
    if (!v) {
        ADD_FAILURE() << "no variable " << name;
        return std::nan("");
    }
    if (dynamic_cast<ClockVariable*>(v.get()) != nullptr || dynamic_cast<FPVariable*>(v.get()) != nullptr)
        return v->getFPInitial();
    return v->getInitial();
}

struct InitialCase
{
    const char* name;
    double initial;
};

void expectInitials(const std::string& globals, const std::vector<InitialCase>& cases)
{
    SCOPED_TRACE(globals);
    auto m = model_testing::compile(withGlobals(globals));
    ASSERT_TRUE(m && m->system);
    for (const auto& c : cases)
        EXPECT_EQ(initialOf(*m->system, c.name), c.initial) << c.name;
}

TEST(InitialValues, DefaultsDependOnTheType)
{
    // 0 when the range holds it, else the lower bound; doubles and clocks 0.0.
    expectInitials("int[3,7] x; int[-5,5] y; int[-7,-2] z; int w; bool b; double d; clock c; "
                   "int[0,0] zero; int[-3,-3] minus;",
                   {{"x", 3}, {"y", 0}, {"z", -7}, {"w", 0}, {"b", 0}, {"d", 0.0}, {"c", 0.0},
                    {"zero", 0}, {"minus", -3}});
}

TEST(InitialValues, RecordsAndArraysDefaultCellByCell)
{
    expectInitials("typedef struct { int[1,2] a; bool f; int[-4,-1] g; } S; S s; S r[2]; int[2,9] v[3];",
                   {{"s.a", 1}, {"s.f", 0}, {"s.g", -4}, {"r[0].a", 1}, {"r[0].g", -4}, {"r[1].a", 1},
                    {"r[1].f", 0}, {"r[1].g", -4}, {"v[0]", 2}, {"v[1]", 2}, {"v[2]", 2}});
}

TEST(InitialValues, BraceListsAreTakenInDeclarationOrder)
{
    expectInitials("typedef struct { int[0,9] a; bool f; } S; int a[2] = {4, 5}; "
                   "S r[2] = {{2, true}, {7, false}}; int m[2][3] = {{1, 2, 3}, {4, 5, 6}};",
                   {{"a[0]", 4}, {"a[1]", 5}, {"r[0].a", 2}, {"r[0].f", 1}, {"r[1].a", 7}, {"r[1].f", 0},
                    {"m[0][0]", 1}, {"m[0][2]", 3}, {"m[1][0]", 4}, {"m[1][2]", 6}});
}

TEST(InitialValues, InitialisersAreComputedAtCompileTime)
{
    expectInitials("const int N = 3; int k = N * 2 + 1; int q[3] = {N, N + 1, N - 4}; "
                   "double e = 1.5 * 2; double h = N / 2; bool t = N > 2; clock x = 2;",
                   {{"k", 7}, {"q[0]", 3}, {"q[1]", 4}, {"q[2]", -1}, {"e", 3.0}, {"h", 1.0}, {"t", 1},
                    {"x", 2.0}});
}

TEST(InitialValues, CompoundValuesThatAreNotBraceListsAreEvaluatedWhole)
{
    // An element of an array of records, or a whole array constant, is one
    // value of several cells: its operands (the array and the index) are not
    // its elements.
    expectInitials("typedef struct { int[0,9] a; bool f; } S; const S cs[2] = {{1, true}, {2, false}}; "
                   "S t = cs[1];",
                   {{"t.a", 2}, {"t.f", 0}});
    expectInitials("const int row[2] = {8, 9}; int copy[2] = row;", {{"copy[0]", 8}, {"copy[1]", 9}});
}

TEST(InitialValues, EvaluationErrorsReachTheCaller)
{
    auto m = model_testing::load(withGlobals("const int Z = 0; int k = 1 / Z;"));
    ASSERT_TRUE(m);
    try {
        m->compiler->compileSystem(0);
        ADD_FAILURE() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
}

// A value computed at compile time whose integer arithmetic leaves 32 bits is refused with
// "$Overflow" at the operation (through a function too), not wrapped; values at the ends
// of the range are kept. The position is the offset in the declarations text.
TEST(InitialValues, ConstantsBeyondThirtyTwoBitsAreRefusedAtTheirOperation)
{
    struct Case
    {
        const char* globals;
        const char* operation;  ///< the text the error's position covers; null: no error
        int32_t value;          ///< the value of `c` when there is no error
    };
    const Case cases[] = {
        {"const int c = 2147483647 + 1;", "2147483647 + 1", 0},
        {"const int m = -2147483647 - 1; const int c = m / -1;", "m / -1", 0},
        {"const int m = -2147483647 - 1; const int c = -m;", "-m", 0},
        {"const int c = 65536 * 32768;", "65536 * 32768", 0},
        {"typedef int[-2147483648, 2147483647] full; full f(full x) { return x * 2; } const int c = f(1073741824);",
         "x * 2", 0},
        {"int[0, 2147483647 + 1] c;", "2147483647 + 1", 0},
        // Shifts and conversions: a count of 32 or more, bits shifted out, a double whose
        // truncation is no int32 (a run would take 1 << 32 as 1 << 0 and fint(1e10) as
        // -2147483648).
        {"const int c = 1 << 32;", "1 << 32", 0},
        {"const int c = 1 << 33;", "1 << 33", 0},
        {"const int c = 3 << 30;", "3 << 30", 0},
        {"const int c = 1 << 31;", "1 << 31", 0},
        {"const int c = 1 >> 32;", "1 >> 32", 0},
        {"const int c = fint(1e10);", "fint(1e10)", 0},
        {"const int c = fint(-3e9);", "fint(-3e9)", 0},
        {"int[0, 1 << 32] c;", "1 << 32", 0},
        {"int c[1 << 32];", "1 << 32", 0},
        {"const int k = 40; const int c = 2 << k;", "2 << k", 0},
        {"const int c = -1 << 31;", nullptr, INT32_MIN},
        {"const int c = 1 << 30;", nullptr, 1073741824},
        {"const int c = -2147483647 >> 31;", nullptr, -1},
        {"const int c = fint(2147483647.5);", nullptr, INT32_MAX},
        {"const int c = fint(-2.7);", nullptr, -2},
        {"const int c = -2147483647 - 1;", nullptr, INT32_MIN},
        {"const int c = 65536 * -32768;", nullptr, INT32_MIN},
        {"const int c = -2147483648;", nullptr, INT32_MIN},
        {"typedef int[-2147483648, 2147483647] full; full f(full x) { return x * 2; } const int c = f(1073741823);",
         nullptr, 2147483646},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globals);
        const std::string text = withGlobals(c.globals);
        auto m = model_testing::load(text);
        ASSERT_TRUE(m);
        if (c.operation == nullptr) {
            expectInitials(std::string(c.globals) + " int[-2147483648, 2147483647] v = c;", {{"v", static_cast<double>(c.value)}});
            continue;
        }
        try {
            m->compiler->compileSystem(0);
            ADD_FAILURE() << "no error";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), "$Overflow");
            EXPECT_EQ(e.getPosition().end - e.getPosition().start, std::string(c.operation).size());
        }
    }
}

TEST(InitialValues, ReferenceParameterTakesTheVariableIndex)
{
    auto m = model_testing::compile("int[0,5] u; int[0,5] v = 3;\nprocess T(int[0,5] &r) {\nstate A;\ninit A;\n}\n"
                     "Q = T(v);\nsystem Q;\n");
    ASSERT_TRUE(m && m->system);
    const auto& v = m->system->findVariable("v");
    ASSERT_TRUE(v);
    // The reference cell is the first cell of process Q after its index constant.
    bool found = false;
    for (const auto& cell : m->system->variables)
        if (cell->getIndex() > v->getIndex() && cell->getInitial() == v->getIndex())
            found = true;
    EXPECT_TRUE(found);
}

TEST(InitialValues, ReferenceWithoutStorageIsRefused)
{
    // The checker refuses such bindings in model text; a symbol built here
    // shows the compiler's own check.
    auto m = model_testing::compile(withGlobals("const int N = 2; int v;"));
    ASSERT_TRUE(m && m->system);
    Symbol reference;
    reference.name = "r";
    reference.ref = true;
    reference.type = QOVA::type_t::createPrimitive(QOVA::INT).createPrefix(QOVA::REF);
    reference.value = QOVA::parseExpression("N + 1", *m->document, true);
    ASSERT_FALSE(reference.value.empty());
    try {
        m->compiler->computeInitialValues(reference);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), compiler_messages::not_a_reference);
        EXPECT_EQ(e.getPosition(), reference.value.getPosition());
    }
    // Bound to the variable itself, the value is v's table index.
    reference.value = QOVA::parseExpression("v", *m->document, true);
    m->compiler->computeInitialValues(reference);
    EXPECT_EQ(m->compiler->nextInitialValue(QOVA::position_t::unknown()).intValue,
              m->system->findVariable("v")->getIndex());
}

TEST(InitialValues, ScratchCodeIsRemoved)
{
    auto m = model_testing::compile(withGlobals("const int N = 4; int v;"));
    ASSERT_TRUE(m && m->system);
    const int32_t size = m->compiler->getProgram()->size();
    const size_t cells = m->system->variableCount();
    Symbol s;
    s.name = "s";
    s.type = QOVA::type_t::createPrimitive(QOVA::INT);
    s.value = QOVA::parseExpression("N * N - 1", *m->document, true);
    m->compiler->computeInitialValues(s);
    EXPECT_EQ(m->compiler->nextInitialValue(QOVA::position_t::unknown()).intValue, 15);
    EXPECT_EQ(m->compiler->getProgram()->size(), size);
    EXPECT_EQ(m->system->variableCount(), cells);
    // A failing evaluation leaves nothing behind either.
    s.value = QOVA::parseExpression("N / (N - 4)", *m->document, true);
    EXPECT_THROW(m->compiler->computeInitialValues(s), CannotEvaluateExpression);
    EXPECT_EQ(m->compiler->getProgram()->size(), size);
    EXPECT_EQ(m->system->variableCount(), cells);
}

struct ChannelListCase
{
    const char* expression;
    std::vector<int32_t> ids;
};

TEST(ChannelLists, ChannelsArraysAndDefault)
{
    // a is channel 1, b[0..2] are 2..4, c 5, d[0][0..1], d[1][0..1] are 6..9.
    auto m = model_testing::compile(withGlobals("chan a; chan b[3]; urgent chan c; broadcast chan d[2][2];"));
    ASSERT_TRUE(m && m->system);
    ASSERT_EQ(m->system->channelCount(), 9u);
    const ChannelListCase cases[] = {
        {"a", {1}}, {"b", {2, 3, 4}}, {"b[1]", {3}}, {"c", {5}}, {"d", {6, 7, 8, 9}}, {"d[1]", {8, 9}}, {"", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        QOVA::expression_t e;
        if (*c.expression != '\0') {
            e = QOVA::parseExpression(c.expression, *m->document, true);
            ASSERT_FALSE(e.empty());
        }
        std::vector<int32_t> list{42};  // appended to
        std::vector<uint32_t> bits;
        m->compiler->compileChannelList(e, list, bits);
        std::vector<int32_t> expected{42};
        expected.insert(expected.end(), c.ids.begin(), c.ids.end());
        EXPECT_EQ(list, expected);
        uint32_t mask = 0;
        for (int32_t id : c.ids)
            mask |= uint32_t{1} << id;
        ASSERT_EQ(bits.size(), 1u);
        EXPECT_EQ(bits[0], mask);
    }
}

TEST(ChannelLists, BitsBeyondOneWord)
{
    auto m = model_testing::compile(withGlobals("chan many[40]; chan last;"));
    ASSERT_TRUE(m && m->system);
    std::vector<int32_t> list;
    std::vector<uint32_t> bits;
    m->compiler->compileChannelList(QOVA::parseExpression("last", *m->document, true), list, bits);
    EXPECT_EQ(list, std::vector<int32_t>{41});
    ASSERT_EQ(bits.size(), 2u);
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], uint32_t{1} << 9);
}

}  // namespace
