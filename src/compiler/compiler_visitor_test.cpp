// The compiler object itself: construction, scopes, the constant cache and the
// variable table seen through the range analysis's services.

#include "compiler/compiler_test_util.h"

#include "model/expr/expression.h"
#include "model/expr/variable.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using compiler_testing::CompilerTest;

// Built from a null pointer and never asked to compile, the object must still answer its getters
// with null, false and 0.
TEST(CompilerVisitor, FreshCompilerHasNothingCompiled)
{
    CompilerVisitor compiler(nullptr);
    EXPECT_EQ(compiler.getSystem(), nullptr);
    EXPECT_EQ(compiler.getProgram(), nullptr);
    EXPECT_EQ(compiler.getCurrentScope(), nullptr);
    EXPECT_FALSE(compiler.hasScalarsets());
    // Index 0 equals the count of an empty table, so it is already past the end and must give
    // null.
    EXPECT_EQ(compiler.getVariable(0), nullptr);
    EXPECT_EQ(compiler.variableCount(), 0);
}

class CompilerObject : public CompilerTest
{
protected:
    // The wrapper makes a fatal failure inside the compile step fatal for SetUp too, so gtest
    // skips the test body. The start value 4 of x is what later makes `y = x + 1` give 5.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compileXTA("int x = 4; int y;")); }
};

TEST_F(CompilerObject, ConstantExpressionsAreCachedPerValue)
{
    const auto seven = compiler->constantExpression(7);
    // The size is taken after the first request, so the code for 7 is already counted and any
    // growth comes from the second request.
    const int32_t size = program->size();
    EXPECT_EQ(compiler->constantExpression(7), seven);  // no new code for a cached value
    EXPECT_EQ(program->size(), size);
    EXPECT_EQ(seven->evaluate(*context), 7);
    EXPECT_TRUE(seven->isConstant());
    const auto minus = compiler->constantExpression(-3);
    EXPECT_NE(minus, seven);
    EXPECT_EQ(minus->evaluate(*context), -3);
}

TEST_F(CompilerObject, VariablesByIndex)
{
    // #t(0), #time, the 25 predefined constants, then x and y.
    ASSERT_NE(compiler->getVariable(27), nullptr);
    EXPECT_EQ(compiler->getVariable(27)->getName(), "x");
    EXPECT_EQ(compiler->getVariable(28)->getName(), "y");
    EXPECT_EQ(compiler->getVariable(0)->getName(), "#t(0)");
    // The valid indexes run from 0 to count - 1; the values just outside on both sides, -1 and
    // count, must give null.
    EXPECT_EQ(compiler->getVariable(-1), nullptr);
    const int32_t count = compiler->variableCount();
    EXPECT_EQ(count, static_cast<int32_t>(system->variables.size()));
    EXPECT_EQ(compiler->getVariable(count), nullptr);
    EXPECT_EQ(compiler->getVariable(count - 1), system->variables.back().get());
}

TEST_F(CompilerObject, EnterScopeNeedsASharedSymbol)
{
    // This symbol lives on the stack with no shared_ptr owning it, so a shared pointer cannot be
    // obtained from the reference.
    Symbol loose;
    EXPECT_THROW(compiler->enterScope(loose), std::bad_weak_ptr);
    auto owned = std::make_shared<Symbol>();
    compiler->enterScope(*owned);
    EXPECT_EQ(compiler->getCurrentScope(), owned.get());
    // Entering a scope has to move the range analyser along with the compiler, or the two would
    // resolve names differently.
    EXPECT_EQ(compiler->getAnalyser()->getScope(), owned.get());
    compiler->enterScope(*compiler->getRootScope());
    EXPECT_EQ(compiler->getCurrentScope(), compiler->getRootScope());
}

TEST_F(CompilerObject, ProgramExpressionsRecordTheirLayoutLine)
{
    compiler->setLayoutRecording(true);
    ASSERT_NO_FATAL_FAILURE(compile());
    // The size before compiling is the address of the first cell the new expression will take,
    // which opens the expected line.
    const int32_t start = program->size();
    const auto update = compiler->compileProgramExpression(parse("y = x + 1"));
    update->evaluate(*context);
    EXPECT_EQ(valueOf("y"), 5);
    std::ostringstream dump;
    compiler->writeLayoutDump(dump);
    // address : cells read : cells written : text, as the last line of the dump
    const std::string expected = std::to_string(start) + ":27:28:y = x + 1\n";
    const std::string text = dump.str();
    // The sizes are unsigned, so without this check a short dump would make the subtraction below
    // wrap round. Only the tail is compared because the dump may hold earlier lines.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

}  // namespace
