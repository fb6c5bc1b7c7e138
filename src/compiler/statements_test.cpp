// Statement code of function bodies: loops, conditionals, blocks with their
// initialisations, assert and return, checked by running the functions and
// (for the shapes that matter) by the code emitted.
#include "compiler/compiler_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compiler_testing::CompilerTest;

class StatementTest : public CompilerTest
{
protected:
    /** The code of the function whose entry cell sits at index, up to the next function's entry. */
    std::vector<std::string> code(int32_t entryCell, int32_t nextEntryCell)
    {
        const int32_t start = system->variableAt(static_cast<size_t>(entryCell))->getInitial();
        const int32_t end = system->variableAt(static_cast<size_t>(nextEntryCell))->getInitial();
        return compiler_testing::listing(*program, start, end);
    }
};

}  // namespace

TEST_F(StatementTest, FunctionsWithLoopsAndConditionalsComputeTheirValues)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int sumRange() { int s = 0; for (i : int[1,4]) { s += i; } return s; }
        int once() { int s = 0; for (i : int[2,2]) { s += i * 10; } return s; }
        int none() { int s = 7; for (i : int[3,2]) { s = 0; } return s; }
        int whileLoop(int n) { int c = 0; while (n > 0) { n--; c += 2; } return c; }
        int doLoop(int n) { int c = 0; do { c++; } while (c < n); return c; }
        int forLoop(int n) { int s = 0; int i; for (i = 0; i < n; i++) s += i; return s; }
        int sign(int x) { if (x > 0) return 1; else if (x < 0) return -1; return 0; }
        int nested() { int s = 0; for (i : int[0,2]) for (j : int[0,3]) s += i * j; return s; }
        int arrayWork() { int a[4]; int s = 0; for (i : int[0,3]) a[i] = i * i; for (i : int[0,3]) s += a[i]; return s; }
        int earlyExit(int n) { for (i : int[0,9]) { if (i == n) return i * 100; } return -1; }
    )"));
    struct Case
    {
        std::string call;
        int32_t expected;
    };
    const Case cases[] = {
        {"sumRange()", 10},
        {"once()", 20},           // [2, 2]: the body runs once
        {"none()", 7},            // an empty range: the body never runs
        {"whileLoop(3)", 6},
        {"whileLoop(0)", 0},
        {"doLoop(0)", 1},         // the body runs before the first test
        {"doLoop(3)", 3},
        {"forLoop(5)", 10},
        {"forLoop(0)", 0},
        {"sign(5)", 1},
        {"sign(-3)", -1},
        {"sign(0)", 0},
        {"nested()", 18},         // (0+1+2) * (0+1+2+3)
        {"arrayWork()", 14},      // 0 + 1 + 4 + 9
        {"earlyExit(4)", 400},    // a return from inside a loop
        {"earlyExit(10)", -1},
        {"sumRange() + earlyExit(2) + doLoop(2)", 212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(evaluateInt(c.call), c.expected);
    }
}

TEST_F(StatementTest, BlockVariablesAreInitialisedAtEveryEntry)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        typedef struct { int a; bool b; } Pair;
        int counter() { int c = 0; c++; return c; }
        int ranged() { int[3,7] v; return v; }
        int boolSeven() { bool b = 7; return b; }
        int defaults() { int x; bool b; int a[2]; Pair p; return x + b + a[0] + a[1] + p.a + p.b; }
        int listed() { int a[3] = {4, 5, 6}; Pair p = {2, true}; return a[0] * 100 + a[2] * 10 + p.a + p.b; }
        double half() { double d = 3; return d / 2; }
        int inner(int n) { int s = 1; if (n > 0) { int t = n * 2; s = t; } return s; }
    )"));
    struct Case
    {
        std::string call;
        int32_t expected;
    };
    const Case cases[] = {
        {"counter()", 1},
        {"counter() + counter()", 2},   // the local starts again from its initialiser
        {"ranged()", 3},                // no initialiser: the lower bound of a range without 0
        {"boolSeven()", 1},             // 7 stored into a bool is 1
        {"defaults()", 0},
        {"listed()", 463},
        {"inner(4)", 8},
        {"inner(0)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(evaluateInt(c.call), c.expected);
    }
    EXPECT_DOUBLE_EQ(evaluateDouble("half()"), 1.5);
}

TEST_F(StatementTest, AssertTestsTheValueOfAVariable)
{
    // assert(x) on a parameter x: the test must be x's value, not its cell
    // index (which is never 0 and would let every call pass).
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; void check(int x) { assert(x); g = 1; }"));
    EXPECT_EQ(evaluateInt("check(5)"), 0);
    EXPECT_EQ(evaluateInt("g"), 1);
    EXPECT_THROW(evaluateInt("check(0)"), CannotEvaluateExpression);
}

TEST_F(StatementTest, IterationListingKeepsTheCounterAndTestsAfterTheBody)
{
    // for (i : int[2,5]) { g = i; }: the counter's cell is set to 2 (its index
    // stays on the stack), the body runs, then i - 5 == 0 leaves the loop,
    // else the counter is incremented and the body runs again.
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; void f() { for (i : int[2,5]) { g = i; } }"));
    // Compile f once more, without the optimiser, at the end of the program.
    program->setOptimising(false);
    Symbol* f = compiler->getRootScope()->resolve(parse("f()")[0].getSymbol());
    ASSERT_NE(f, nullptr);
    const int32_t entry = static_cast<int32_t>(system->variableCount());
    compiler->compileFunction(*f, false, "");
    const int32_t i = entry + 2;  // after the entry and return cells
    EXPECT_EQ(system->variableAt(static_cast<size_t>(i))->getName(), "f::i");
    const int32_t start = system->variableAt(static_cast<size_t>(entry))->getInitial();
    const std::string I = std::to_string(i);
    const std::string g = std::to_string(indexOf("g"));
    // Word addresses: push I (start), push 2, store; the body from start + 5
    // (8 words); the test from start + 13; the increment from start + 19; the
    // end at start + 26.
    EXPECT_EQ(compiler_testing::listing(*program, start, program->size()),
              (std::vector<std::string>{
                  "push " + I, "push 2", "store",
                  "push " + g, "push " + I, "loadN 1", "store", "pop",
                  "load", "push -5", "plus", "jmpz " + std::to_string(start + 26),
                  "push " + I, "push 1", "increment", "jmp " + std::to_string(start + 5),
                  "return"}));
}

TEST_F(StatementTest, EmptyIterationEmitsNoCode)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; void f() { for (i : int[3,2]) { g = i; } } void next() { }"));
    const int32_t entry = indexOf("g") + 1;
    // f's cells: entry, return, i; then next's entry.
    EXPECT_EQ(code(entry, entry + 3), (std::vector<std::string>{"return"}));
}
