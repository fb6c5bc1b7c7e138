// Function compilation: the hook functions, the read/write table of
// functions under their qualified names, and the code at a function's end.
#include "compiler/compiler_test_util.h"

#include "compiler/expression_analyser.h"
#include "model/analysis/read_write.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compiler_testing::CompilerTest;
using interval_t = ExpressionAnalyser::interval_t;

class CompileFunctionTest : public CompilerTest
{
protected:
    /** The intervals of an effects entry; "none" when there is no entry. */
    static std::vector<interval_t> intervals(const ExpressionAnalyser::indexrange_t* set)
    {
        return set == nullptr ? std::vector<interval_t>{{-1, -1}} : set->getIntervals();
    }
    static inline const std::vector<interval_t> none{{-1, -1}};

    /** Compiles the loaded model; the key of the CompileError it throws
     * ("" when it compiles), which must carry no position. */
    std::string compileError(const std::string& model)
    {
        QOVA::Document local;
        const std::string text = withSystem(model);
        EXPECT_TRUE(QOVA::loadXTA(text.c_str(), local, true) && !local.hasErrors())
            << compiler_testing::errorText(local);
        CompilerVisitor visitor(&local);
        try {
            auto compiled = visitor.compileSystem(0);
            hooks = {compiled->constructFunctions.size(), compiled->destructFunctions.size(),
                     compiled->beginFunctions.size(), compiled->endFunctions.size()};
            return "";
        } catch (const CompileError& e) {
            EXPECT_EQ(e.getPosition().start, QOVA::position_t::unknown_value);
            return e.what();
        }
    }
    std::vector<size_t> hooks;  ///< construct, destruct, begin, end hooks of the last compilation
};

}  // namespace

TEST_F(CompileFunctionTest, HooksAreCheckedAndListed)
{
    const std::string stateKey = "$Constructor_and_destructor_must_not_read_or_write_state_variables";
    struct Case
    {
        std::string model;
        std::string error;                 ///< "" when it compiles
        std::vector<size_t> hooks;         ///< construct, destruct, begin, end
    };
    const Case cases[] = {
        {"meta int m; void __ON_CONSTRUCT__() { m = 1; }", "", {1, 0, 0, 0}},
        {"const int k = 3; meta int m; void __ON_DESTRUCT__() { m = k; }", "", {0, 1, 0, 0}},
        {"int g; void __ON_BEGIN__() { g = 1; } void __ON_END__() { g = 2; }", "", {0, 0, 1, 1}},
        {"int g; void __ON_CONSTRUCT__() { g = 1; }", stateKey, {}},
        {"int g; meta int m; void __ON_DESTRUCT__() { m = g; }", stateKey, {}},       // a read counts too
        {"double d; void __ON_CONSTRUCT__() { d = 1.5; }", stateKey, {}},
        {"clock x; void __ON_CONSTRUCT__() { x = 0; }", stateKey, {}},
        {"bool b[2]; void __ON_CONSTRUCT__() { b[1] = true; }", stateKey, {}},
        {"int g; void set() { g = 1; } void __ON_CONSTRUCT__() { set(); }", stateKey, {}},  // through a call
        {"int __ON_BEGIN__() { return 1; }", "$Initializer_and_deinitializers_must_be_void", {}},
        {"void __ON_END__(int a) { }", "$Initializer_and_deinitializers_must_not_accept_arguments", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        hooks.clear();
        EXPECT_EQ(compileError(c.model), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(hooks, c.hooks);
        }
    }
}

TEST_F(CompileFunctionTest, ConstructHookRunsWhenTheSystemIsInitialised)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("meta int m = 4; void __ON_CONSTRUCT__() { m = m * 10 + 1; }"));
    system->initialise();
    EXPECT_EQ(variable("m")->getValue(defaultEvaluationContext()), 41);
}

TEST_F(CompileFunctionTest, EffectsAreKeptUnderTheQualifiedName)
{
    // A global f and a template function f of processes P(0) and P(1): each
    // has its own entry; a plain-name entry shared by all would hold only the
    // last one compiled.
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int g;
        int h;
        void f() { g = h; }
        int pure(int a) { return a + 1; }
        process P(const int[0,1] id) {
            int v;
            void f() { v = id + h; }
            void callsF() { f(); }
            state s;
            init s;
        }
        system P;
    )"));
    const int32_t g = indexOf("g");
    const int32_t h = indexOf("h");
    const int32_t v0 = indexOf("P(0).v");
    const int32_t v1 = indexOf("P(1).v");
    ASSERT_NE(v0, v1);
    EXPECT_EQ(intervals(compiler->getFunctionWrites("f")), (std::vector<interval_t>{{g, g}}));
    ASSERT_NE(compiler->getFunctionReads("f"), nullptr);
    EXPECT_TRUE(compiler->getFunctionReads("f")->contains(h));
    EXPECT_EQ(intervals(compiler->getFunctionWrites("P(0).f")), (std::vector<interval_t>{{v0, v0}}));
    EXPECT_EQ(intervals(compiler->getFunctionWrites("P(1).f")), (std::vector<interval_t>{{v1, v1}}));
    ASSERT_NE(compiler->getFunctionReads("P(1).f"), nullptr);
    EXPECT_TRUE(compiler->getFunctionReads("P(1).f")->contains(h));
    // A function calling f of its own process takes over that f's effects.
    EXPECT_EQ(intervals(compiler->getFunctionWrites("P(1).callsF")), (std::vector<interval_t>{{v1, v1}}));
    // A function that reads and writes nothing but its own frame has no entry.
    EXPECT_EQ(compiler->getFunctionReads("pure"), nullptr);
    EXPECT_EQ(compiler->getFunctionWrites("pure"), nullptr);
}

TEST_F(CompileFunctionTest, CallsInProcessCodeUseTheirProcesssEffects)
{
    // The range analysis of an update f() inside process P(1) must see the
    // writes of P(1)'s f, not those of the global f or of P(0)'s.
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int g;
        void f() { g = 1; }
        process P(const int[0,1] id) {
            int v;
            void f() { v = 1; }
            state s;
            init s;
            trans s -> s { assign f(); };
        }
        system P;
    )"));
    const int32_t v1 = indexOf("P(1).v");
    Process* p1 = system->getProcess("P(1)");
    ASSERT_NE(p1, nullptr);
    const auto& edges = p1->edges.empty() ? p1->pendingEdges : p1->edges;
    ASSERT_EQ(edges.size(), 1u);
    const auto& update = edges.front()->update;
    ASSERT_NE(update, nullptr);
    ReadWriteVisitor visitor(*system);
    update->accept(visitor);
    EXPECT_TRUE(visitor.writtenVariables.contains(v1));
    EXPECT_FALSE(visitor.writtenVariables.contains(indexOf("g")));
    EXPECT_FALSE(visitor.writtenVariables.contains(indexOf("P(0).v")));

    // After the processes, a call of the global f (query code) writes g only.
    const auto global = compiler->compileProgramExpression(parse("f()"));
    visitor.clear();
    global->accept(visitor);
    EXPECT_TRUE(visitor.writtenVariables.contains(indexOf("g")));
    EXPECT_FALSE(visitor.writtenVariables.contains(v1));
}

TEST_F(CompileFunctionTest, VoidFunctionEndsWithReturnAfterItsBody)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; void early() { g = 1; return; } void empty() { }"));
    // The entry cell sits right after g (early) and after early's two cells (empty).
    const int32_t early = system->variableAt(static_cast<size_t>(indexOf("g") + 1))->getInitial();
    const int32_t empty = system->variableAt(static_cast<size_t>(indexOf("g") + 3))->getInitial();
    EXPECT_EQ(compiler_testing::instructionText(*program, empty), "return");
    // early: its body's own return, then the appended one, which ends the code.
    const std::vector<std::string> code = compiler_testing::listing(*program, early, empty);
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[code.size() - 2], "return");
    EXPECT_EQ(code[code.size() - 1], "return");
}

TEST_F(CompileFunctionTest, CompilingTwiceGivesTheSameEffects)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int g; int h; void f() { g = h; }"));
    const auto reads = intervals(compiler->getFunctionReads("f"));
    const auto writes = intervals(compiler->getFunctionWrites("f"));
    ASSERT_NO_FATAL_FAILURE(compile());
    EXPECT_EQ(intervals(compiler->getFunctionReads("f")), reads);
    EXPECT_EQ(intervals(compiler->getFunctionWrites("f")), writes);
}

TEST_F(CompileFunctionTest, MemberCallsOfAProcessUseThatProcesssEffects)
{
    // P(1).f(...) from global code: its reads are those of P(1)'s f, also
    // when an argument is itself a call (the name is the callee's, not the
    // text of the whole call cut at its last parenthesis).
    ASSERT_NO_FATAL_FAILURE(compileXTA(R"(
        int h = 1;
        int out;
        int same(int a) { return a; }
        process P(const int[0,1] id) {
            int v;
            int f(int a) { return v + a + h; }
            state s;
            init s;
        }
        system P;
    )"));
    const int32_t v0 = indexOf("P(0).v");
    const int32_t v1 = indexOf("P(1).v");
    for (const std::string text : {"out = P(1).f(2)", "out = P(1).f(same(2))", "out = P(1).f(P(1).f(2))"}) {
        SCOPED_TRACE(text);
        const auto update = compiler->compileProgramExpression(parse(text));
        ReadWriteVisitor visitor(*system);
        update->accept(visitor);
        EXPECT_TRUE(visitor.readVariables.contains(v1));
        EXPECT_TRUE(visitor.readVariables.contains(indexOf("h")));
        EXPECT_FALSE(visitor.readVariables.contains(v0));
    }
    run("out = P(1).f(P(1).f(2))");
    EXPECT_EQ(evaluateInt("out"), 4);  // f(2) = 0 + 2 + 1 = 3, f(3) = 4
}
