// Calls of model functions, the cells of function frames and call results,
// and symbol layouts: values computed by running compiled calls, layouts and
// listings derived by hand from small models.
#include "compiler/compiler_test_util.h"

#include "model/analysis/read_write.h"
#include "model/network/interval_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compiler_testing::CompilerTest;

class FunctionCallTest : public CompilerTest
{};

}  // namespace

TEST_F(FunctionCallTest, CallsComputeTheValuesOfTheirFunctions)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        typedef struct { int a; int b; } Pair;
        const Pair rec = {1, 2};
        const int arr[3] = {4, 5, 6};
        int twice(int a) { return a * 2; }
        int sub(int a, int b) { return a - b; }
        int pick(bool b) { return b ? 10 : 20; }
        int total(Pair x) { return x.a + x.b; }
        int first(int a[3]) { return a[0] + 10 * a[2]; }
        int byRef(const int &x) { return x + 1; }
        bool nonZero(int v) { return v; }
        Pair make(int v) { Pair t = {v, v + 1}; return t; }
    )"));
    struct Case
    {
        std::string expression;
        int32_t expected;
    };
    const Case cases[] = {
        {"twice(3)", 6},
        {"twice(twice(1))", 4},         // the inner call's result is the outer call's argument
        {"twice(1) + twice(5)", 12},     // two call sites, two result cells
        {"sub(10, 3)", 7},               // arguments in parameter order
        {"pick(3)", 10},                 // 3 passed to a bool parameter is true
        {"pick(0)", 20},
        {"total(rec)", 3},               // a record passed by value
        {"first(arr)", 64},              // an array passed by value
        {"byRef(7)", 8},                 // a constant passed by reference (a temporary cell)
        {"byRef(arr[1])", 6},            // an array element passed by reference
        {"nonZero(5)", 1},               // an int value returned as bool is 1
        {"nonZero(0)", 0},
        {"make(4).b", 5},                // a record result, field of the call site's cells
        {"make(4).a + make(7).b", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(evaluateInt(c.expression), c.expected);
    }
}

TEST_F(FunctionCallTest, ReferenceParametersWriteTheCallersVariables)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int g = 1;
        int a[3];
        void inc(int &x) { x++; }
        void swap(int &x, int &y) { int t = x; x = y; y = t; }
    )"));
    run("inc(g)");
    run("inc(g)");
    EXPECT_EQ(evaluateInt("g"), 3);
    run("inc(a[1])");
    EXPECT_EQ(evaluateInt("a[1]"), 1);
    EXPECT_EQ(evaluateInt("a[0] + a[2]"), 0);
    run("swap(g, a[1])");
    EXPECT_EQ(evaluateInt("g"), 1);
    EXPECT_EQ(evaluateInt("a[1]"), 3);

    // The update's write set names what the function writes through its
    // reference parameters: the arguments' cells.
    const auto update = compiler->compileProgramExpression(parse("swap(g, a[2])"));
    ReadWriteVisitor visitor(*system);
    update->accept(visitor);
    EXPECT_TRUE(visitor.writtenVariables.contains(indexOf("g")));
    EXPECT_TRUE(visitor.writtenVariables.contains(indexOf("a[2]")));
    EXPECT_FALSE(visitor.writtenVariables.contains(indexOf("a[1]")));
}

TEST_F(FunctionCallTest, DoubleParametersAndResultsConvertIntegers)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        double half(double d) { return d / 2; }
        double three() { return 3; }
        double addTo(double &d, double v) { d = d + v; return d; }
        double acc = 0.5;
    )"));
    EXPECT_DOUBLE_EQ(evaluateDouble("half(3)"), 1.5);
    EXPECT_DOUBLE_EQ(evaluateDouble("half(2.5)"), 1.25);
    EXPECT_DOUBLE_EQ(evaluateDouble("three()"), 3.0);
    run("addTo(acc, 2)");
    EXPECT_DOUBLE_EQ(evaluateDouble("acc"), 2.5);
}

TEST_F(FunctionCallTest, VoidCallLeavesZero)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; void set(int v) { g = v; }"));
    EXPECT_EQ(evaluateInt("set(7)"), 0);
    EXPECT_EQ(evaluateInt("g"), 7);
}

TEST_F(FunctionCallTest, VoidCallListing)
{
    // Before optimisation: the function's index stays for `call`; the
    // argument is stored into the parameter cell at the function's index
    // plus its offset (entry cell, return cell, then the parameter: 2).
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; void set(int v) { g = v; }"));
    const std::string f = std::to_string(indexOf("g") + 1);
    EXPECT_EQ(indexOf("set::v"), indexOf("g") + 3);
    EXPECT_EQ(emitted("set(5)"), (std::vector<std::string>{"push " + f, "push " + f, "push 2", "plus", "push 5",
                                                          "store", "pop", "call", "push 0"}));
}

TEST_F(FunctionCallTest, ResultCallListingPointsTheReturnCellAtTheCallSite)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int id(int v) { return v; }"));
    const int32_t f = indexOf("id::v") - 2;
    const int32_t before = static_cast<int32_t>(system->variableCount());
    const std::vector<std::string> code = emitted("id(4)");
    // The call site got its own result cell, at the index the table had before.
    ASSERT_EQ(static_cast<int32_t>(system->variableCount()), before + 1);
    EXPECT_EQ(system->variableAt(static_cast<size_t>(before))->getName(), "return return value");
    const std::string F = std::to_string(f);
    const std::string R = std::to_string(before);
    EXPECT_EQ(code, (std::vector<std::string>{
                        "push " + F, "copy", "push 1", "plus", "push " + R, "store", "pop",   // return cell := R
                        "push " + F, "push 2", "plus", "push 4",                             // parameter, argument
                        "push " + F, "push 1", "plus", "push " + R, "store", "pop",          // again after the argument
                        "store", "pop", "call", "push " + R}));
}

TEST_F(FunctionCallTest, FrameCellsOfParametersAndLocals)
{
    // The function block: entry address, "return", then parameters and the
    // locals of the body, named after the function, each with its declared
    // range and the range's lower bound as initial value.
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int g;
        int[0,9] f(int[-3,3] a, bool b, double d) { int[0,2] arr[3]; int[2,5] k; const int u = 4; return a; }
    )"));
    const int32_t entry = indexOf("g") + 1;
    struct Cell
    {
        std::string name;
        int32_t index, minimum, maximum, initial;
    };
    const Cell cells[] = {
        {"return", entry + 1, INT32_MIN, INT32_MAX, 0},
        {"f::a", entry + 2, -3, 3, -3},
        {"f::b", entry + 3, 0, 1, 0},
        {"f::arr[0]", entry + 5, 0, 2, 0},
        {"f::arr[1]", entry + 6, 0, 2, 0},
        {"f::arr[2]", entry + 7, 0, 2, 0},
        {"f::k", entry + 8, 2, 5, 2},
        {"f::u", entry + 9, INT32_MIN, INT32_MAX, INT32_MIN},  // an int without range
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.name);
        Variable* v = system->variableAt(static_cast<size_t>(c.index));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->getName(), c.name);
        EXPECT_EQ(v->getMinimum(), c.minimum);
        EXPECT_EQ(v->getMaximum(), c.maximum);
        EXPECT_EQ(v->getInitial(), c.initial);
    }
    Variable* d = system->variableAt(static_cast<size_t>(entry + 4));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getName(), "f::d");
    EXPECT_EQ(d->getKind(), Variable::kSystemMetaFP);
    // The entry cell holds the code address of the body.
    Variable* address = system->variableAt(static_cast<size_t>(entry));
    EXPECT_EQ(address->getKind(), Variable::kConstant);
    EXPECT_GE(address->getInitial(), 0);
    EXPECT_LT(address->getInitial(), program->size());
}

TEST_F(FunctionCallTest, RefusedFrameCellsNameTheirType)
{
    // Clocks and strings cannot live in a function's frame, nor ranges whose
    // upper bound lies below the lower one; the error names the position of
    // the refused type.
    struct Case
    {
        std::string model;
        std::string key;
        std::string typeText;
    };
    const Case cases[] = {
        {"void f() { clock c; }", "$Clock_type_not_allowed,_please_use_a_reference", "clock"},
        {"int f(const string s) { return 0; }", "$String_type_not_allowed,_please_use_a_reference", "const string"},
        {"void f() { int[5,2] x; }", "$Upper_bound_must_be_larger_than_lower_bound", "int[5,2]"},
        {"void f() { int a[4 - 5]; }", "$Upper_bound_must_be_larger_than_lower_bound", "[4 - 5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        QOVA::Document local;
        const std::string text = withSystem(c.model);
        ASSERT_TRUE(QOVA::loadXTA(text.c_str(), local, true) && !local.hasErrors()) << compiler_testing::errorText(local);
        CompilerVisitor visitor(&local);
        try {
            visitor.compileSystem(0);
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& e) {
            EXPECT_EQ(std::string(e.what()), c.key);
            ASSERT_NE(e.getPosition().start, QOVA::position_t::unknown_value);
            const auto& line = local.findPosition(e.getPosition().start);
            const std::string typeText =
                text.substr(e.getPosition().start - line.position, e.getPosition().end - e.getPosition().start);
            EXPECT_EQ(typeText, c.typeText);
        }
    }
}

TEST_F(FunctionCallTest, RecursiveCallIsRefusedAtTheCall)
{
    // Functions have one static frame, so a call from inside the function's
    // own body would overwrite the caller's parameters and locals. The
    // checker refuses recursion; the compiler refuses it on its own too (here
    // with the checker's error taken away).
    const std::string text = withSystem("int f(int n) { return n <= 0 ? 0 : 1 + f(n - 1); }");
    EXPECT_FALSE(QOVA::loadXTA(text.c_str(), document, true));
    ASSERT_TRUE(document.hasErrors());
    document.errors.clear();
    compiler = std::make_unique<CompilerVisitor>(&document);
    try {
        compiler->compileSystem(0);
        FAIL() << "a recursive function compiled";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "$Recursion_is_not_supported");
        // The call f(n - 1) on line 1 of the model text.
        const auto at = text.find("f(n - 1)");
        const auto& line = document.findPosition(e.getPosition().start);
        EXPECT_EQ(line.line, 1u);
        EXPECT_EQ(e.getPosition().start - line.position, at);
        EXPECT_EQ(e.getPosition().end - e.getPosition().start, std::string("f(n - 1)").size());
    }
}

TEST_F(FunctionCallTest, ClockValuesReachDoubleParametersAndResults)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        clock x;
        double now() { return x; }
        double plusHalf(double v) { return v + 0.5; }
    )"));
    run("x = 3");
    EXPECT_DOUBLE_EQ(evaluateDouble("now()"), 3.0);
    EXPECT_DOUBLE_EQ(evaluateDouble("plusHalf(x)"), 3.5);
}

TEST_F(FunctionCallTest, UsingACallsValueReadsWhatTheFunctionReadsOnly)
{
    // temp = warmer(temp) reads temp (the argument) and what warmer reads
    // (rate); the value of the call designates no model storage (in
    // particular not the cells from 0 on: the clocks "#t(0)" and "#time").
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int rate = 2;
        int temp;
        int warmer(int from) { return from + rate; }
    )"));
    const auto update = compiler->compileProgramExpression(parse("temp = warmer(temp) - 1"));
    ReadWriteVisitor visitor(*system);
    update->accept(visitor);
    const int32_t rate = indexOf("rate");
    const int32_t temp = indexOf("temp");
    ASSERT_EQ(temp, rate + 1);
    EXPECT_EQ(visitor.readVariables, (IntervalSet{{rate, temp}}));
    EXPECT_TRUE(visitor.readClocks.empty());
    EXPECT_EQ(visitor.writtenVariables, (IntervalSet{{temp, temp}}));
    run("temp = warmer(temp) - 1");
    EXPECT_EQ(evaluateInt("temp"), 1);
}

TEST_F(FunctionCallTest, ValuePassedByReferenceGoesThroughATemporaryCell)
{
    // id(7) with a reference parameter: the call site gets its result cell R
    // and a temporary T = R + 1; 7 is stored into T and T's index into the
    // parameter cell.
    ASSERT_NO_FATAL_FAILURE(compileXTA("int id(const int &x) { return x; }"));
    const std::string F = std::to_string(indexOf("id::x") - 2);
    const int32_t before = static_cast<int32_t>(system->variableCount());
    const std::vector<std::string> code = emitted("id(7)");
    ASSERT_EQ(static_cast<int32_t>(system->variableCount()), before + 2);
    const std::string R = std::to_string(before);
    const std::string T = std::to_string(before + 1);
    EXPECT_EQ(system->variableAt(static_cast<size_t>(before + 1))->getName(), "");
    EXPECT_EQ(code, (std::vector<std::string>{
                        "push " + F, "copy", "push 1", "plus", "push " + R, "store", "pop",
                        "push " + F, "push 2", "plus", "push 7",
                        "push " + F, "push 1", "plus", "push " + R, "store", "pop",
                        "push " + T, "swap", "store",     // T := 7, T's index stays
                        "store", "pop",                   // the parameter cell := T
                        "call", "push " + R}));
}

TEST_F(FunctionCallTest, LayoutGivesSizesOffsetsAndBounds)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        typedef struct { int a; bool b[2]; } S;
        S arr[3];
        int[1,4] m[2][3];
    )"));
    Symbol* arr = compiler->getRootScope()->resolve(parse("arr[0].a")[0][0].getSymbol());
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->size, 9);
    EXPECT_EQ(arr->lower, 0);
    EXPECT_EQ(arr->upper, 2);
    Symbol* element = arr->firstChild.get();
    EXPECT_EQ(element->size, 3);
    EXPECT_EQ(element->offset, 0);
    Symbol* a = element->firstChild.get();
    Symbol* b = a->next.get();
    EXPECT_EQ(a->offset, 0);
    EXPECT_EQ(a->size, 1);
    EXPECT_EQ(b->offset, 1);
    EXPECT_EQ(b->size, 2);
    EXPECT_EQ(b->upper, 1);
    Symbol* m = compiler->getRootScope()->resolve(parse("m[0][0]")[0][0].getSymbol());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size, 6);
    EXPECT_EQ(m->firstChild->size, 3);
    EXPECT_EQ(m->firstChild->firstChild->size, 1);
    // The cells follow the layout: arr[1].b[1] is cell 1 + 3 + 1 of arr.
    EXPECT_EQ(indexOf("arr[1].b[1]"), arr->getAbsoluteOffset() + 5);
    EXPECT_EQ(indexOf("m[1][2]"), m->getAbsoluteOffset() + 5);
}

TEST_F(FunctionCallTest, RecordArgumentIsCopiedWithOneBlockAssignment)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        typedef struct { int a; int b; int c; } T;
        T t = {1, 2, 3};
        void use(T x) { }
    )"));
    const std::string F = std::to_string(indexOf("use::x.a") - 2);
    const std::string t = std::to_string(indexOf("t.a"));
    EXPECT_EQ(emitted("use(t)"), (std::vector<std::string>{"push " + F, "push " + F, "push 2", "plus", "push " + t,
                                                          "assignN 3", "pop", "call", "push 0"}));
}

TEST_F(FunctionCallTest, CallsInConstantInitialisersAreComputedAtCompileTime)
{
    // N's value comes from running twice(3) while compiling; the scratch
    // code and the call's result cell are gone again afterwards.
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int twice(int a) { return a * 2; }
        const int N = twice(3);
        int arr[N];
        int after;
    )"));
    EXPECT_EQ(evaluateInt("N"), 6);
    EXPECT_EQ(indexOf("after"), indexOf("arr[0]") + 6);
    EXPECT_EQ(indexOf("arr[0]"), indexOf("twice::a") + 2);  // N's constant cell between
}
