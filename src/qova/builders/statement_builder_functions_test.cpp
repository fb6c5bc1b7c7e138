// Function and statement building: call sequences as the grammar makes them,
// the statement trees they give, the reports of the function operations, and
// the stacks staying balanced when the grammar recovers from syntax errors.

#include "qova/builders/statement_builder_test_util.h"

#include <functional>
#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

using Strings = std::vector<std::string>;

class FunctionTest : public StatementBuilderTest
{
protected:
    FunctionTest()
    {
        global("a", boolType());
        global("b", boolType());
        global("x", intType());
    }

    /** Return type and parameters pushed, then declFuncBegin. */
    void begin(const char* name, const Call& returnType = [](auto& b) { b.typeVoid(); },
               const std::vector<const char*>& intParameters = {})
    {
        act(returnType);
        for (const char* p : intParameters) {
            act([](auto& b) { b.typeInt(0); });
            act([&](auto& b) { b.declParameter(p, false); });
        }
        act([&](auto& b) { b.declFuncBegin(name); });
    }
    void end()
    {
        act([](auto& b) { b.declFuncEnd(); });
    }
    static void intReturn(TestStatementBuilder& b) { b.typeInt(0); }
    void returnValue(int32_t value)
    {
        num(value);
        act([](auto& b) { b.returnStatement(true); });
    }
    /** if (a) then-part [else else-part], under the grammar's ranges: the
     * if's range starts at start. */
    void ifStatement(uint32_t start, const char* condition, const std::function<void()>& thenPart,
                     const std::function<void()>& elsePart = nullptr)
    {
        act(start, start + 3, [](auto& b) { b.ifBegin(); });
        id(condition);
        act(start + 3, start + 4, [](auto& b) { b.ifCondition(); });
        thenPart();
        act(start, start + 50, [](auto& b) { b.ifThen(); });
        if (elsePart)
            elsePart();
        act(start, start + 60, [&](auto& b) { b.ifThenElse(static_cast<bool>(elsePart)); });
    }
};

TEST_F(FunctionTest, FunctionTextThroughTheDocumentPrinter)
{
    // int f(int p, int q) { int l = 2; l = p; while (b) { l = 1; } return l; }
    begin("f", intReturn, {"p", "q"});
    act([](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.typeDuplicate(); });
    num(2);
    act([](auto& b) { b.declVar("l", true); });
    act([](auto& b) { b.typePop(); });
    act([](auto& b) {
        b.exprId("l");
        b.exprId("p");
        b.exprAssignment(ASSIGN);
        b.exprStatement();
    });
    act([](auto& b) { b.whileBegin(); });
    id("b");
    act([](auto& b) { b.blockBegin(); });
    assign("l", 1);
    act([](auto& b) { b.blockEnd(); });
    act([](auto& b) { b.whileEnd(); });
    id("l");
    act([](auto& b) { b.returnStatement(true); });
    end();

    EXPECT_TRUE(errors().empty());
    function_t* f = function("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->toString(), "int f(int p, int q)\n"
                             "{\n"
                             "    int l = 2;\n"
                             "\tl = p;\n"
                             "\twhile(b)\n"
                             "\t{\n"
                             "\t\tl = 1;\n"
                             "\t}\n"
                             "\treturn l;\n"
                             "}");
    // The parameters are the first symbols of the body's scope.
    const frame_t& scope = f->body->frame;
    ASSERT_EQ(scope.getSize(), 3u);
    EXPECT_EQ(scope[0].getName(), "p");
    EXPECT_EQ(scope[1].getName(), "q");
    EXPECT_EQ(scope[2].getName(), "l");
    EXPECT_EQ(typeShape(f->uid.getType()),
              "FUNCTION(RANGE[-32768,32767](INT), p:RANGE[-32768,32767](INT), q:RANGE[-32768,32767](INT))");
    expectBalanced();
}

TEST_F(FunctionTest, CompoundStatementsTakeTheirPartsInOrder)
{
    begin("g");
    // for (x = 0; x < 3; x++) a = 1;
    act([](auto& b) {
        b.exprId("x");
        b.exprNar(0);
        b.exprAssignment(ASSIGN);
        b.exprId("x");
        b.exprNar(3);
        b.exprBinary(LT);
        b.exprId("x");
        b.exprPostIncrement();
        b.forBegin();
    });
    assign("a", 1);
    act([](auto& b) { b.forEnd(); });
    // do { b = 0; ; } while (a);
    act([](auto& b) { b.doWhileBegin(); });
    act([](auto& b) { b.blockBegin(); });
    assign("b", 0);
    act([](auto& b) { b.emptyStatement(); });
    act([](auto& b) { b.blockEnd(); });
    id("a");
    act([](auto& b) { b.doWhileEnd(); });
    // assert(a);
    id("a");
    act([](auto& b) { b.assertStatement(); });
    // if (a) if (b) x = 1; else x = 2;  -- the else belongs to the inner if
    ifStatement(100, "a", [&] {
        ifStatement(110, "b", [&] { assign("x", 1); }, [&] { assign("x", 2); });
    });
    end();
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(body("g"), "{FOR(x = 0; x < 3; x++, E(a = 1)) DO({E(b = 0) ;}, a) A(a) "
                         "IF(a, IF(b, E(x = 1), E(x = 2)), -)}");
    expectBalanced();
}

TEST_F(FunctionTest, IterationDeclaresAConstantLoopVariableInItsOwnScope)
{
    struct Case
    {
        const char* what;
        Call pushRange;
        const char* variableType;
    };
    const std::vector<Case> cases = {
        {"int[0,3]", [](auto& b) { b.exprNar(0); b.exprNar(3); b.typeBoundedInt(0); },
         "CONSTANT(RANGE[0,3](INT))"},
        {"const int[0,3]", [](auto& b) { b.exprNar(0); b.exprNar(3); b.typeBoundedInt(prefix::CONST); },
         "CONSTANT(RANGE[0,3](INT))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(c.what);
        act(c.pushRange);
        act([](auto& b) { b.iterationBegin("i"); });
        EXPECT_EQ(builder.scopeDepth(), 3u);
        symbol_t i;
        ASSERT_TRUE(builder.resolve("i", i));
        EXPECT_EQ(typeShape(i.getType()), c.variableType);
        assign("i", 1);
        act([](auto& b) { b.iterationEnd("i"); });
        EXPECT_FALSE(builder.resolve("i", i));
        end();
        EXPECT_EQ(body(c.what), "{ITER(i, E(i = 1))}");
        expectBalanced();
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(FunctionTest, BlockLocalsAreHiddenAfterTheBlockAndTheBlockIsTheLastStatement)
{
    begin("h");
    act([](auto& b) { b.blockBegin(); });
    act([](auto& b) { b.typeBool(0); });
    act([](auto& b) { b.typeDuplicate(); });
    act([](auto& b) { b.declVar("x", false); });  // hides the global int x
    act([](auto& b) { b.typePop(); });
    symbol_t x;
    ASSERT_TRUE(builder.resolve("x", x));
    EXPECT_EQ(x.getType().getKind(), BOOL);
    act([](auto& b) { b.blockEnd(); });
    ASSERT_TRUE(builder.resolve("x", x));
    EXPECT_NE(x.getType().getKind(), BOOL);
    act([](auto& b) { b.emptyStatement(); });
    end();
    EXPECT_EQ(body("h"), "{{} ;}");
    EXPECT_EQ(function("h")->variables.size(), 1u);  // block locals belong to the function
    expectBalanced();
}

// ---- reports of the function operations ------------------------------------------

TEST_F(FunctionTest, ReportsOfReturnsRecursionAndDuplicates)
{
    auto intRet = [](auto& b) { b.typeInt(0); };
    struct Case
    {
        const char* what;
        std::function<void()> build;
        Strings reports;
    };
    const std::vector<Case> cases = {
        {"int f() { }", [&] { begin("f1", intRet); end(); }, {"$Return_statement_expected"}},
        {"void f() { }", [&] { begin("f2"); end(); }, {}},
        {"int f() { return 1; }", [&] { begin("f3", intRet); returnValue(1); end(); }, {}},
        {"int f() { if (a) return 1; }",
         [&] {
             begin("f4", intRet);
             ifStatement(200, "a", [&] { returnValue(1); });
             end();
         },
         {"$Return_statement_expected"}},
        {"int f() { if (a) return 1; else return 2; }",
         [&] {
             begin("f5", intRet);
             ifStatement(200, "a", [&] { returnValue(1); }, [&] { returnValue(2); });
             end();
         },
         {}},
        {"int f() { while (true) { return 1; } }",
         [&] {
             begin("f6", intRet);
             act([](auto& b) { b.whileBegin(); b.exprTrue(); b.blockBegin(); });
             returnValue(1);
             act([](auto& b) { b.blockEnd(); b.whileEnd(); });
             end();
         },
         {"$Return_statement_expected"}},
        {"int f() { { return 1; } }",
         [&] {
             begin("f7", intRet);
             act([](auto& b) { b.blockBegin(); });
             returnValue(1);
             act([](auto& b) { b.blockEnd(); });
             end();
         },
         {}},
        {"void f() { return 1; }", [&] { begin("f8"); returnValue(1); end(); },
         {"$return_with_a_value_in_function_returning_void"}},
        {"int f() { return; }",
         [&] {
             begin("f9", intRet);
             act([](auto& b) { b.returnStatement(false); });
             end();
         },
         {"$return_with_no_value_in_function_returning_non-void"}},
        {"int f(int p) { return f(p); }",
         [&] {
             begin("f10", intRet, {"p"});
             act([](auto& b) {
                 b.exprId("f10");
                 b.exprCallBegin();
                 b.exprId("p");
                 b.exprCallEnd(1);
                 b.returnStatement(true);
             });
             end();
         },
         {"$Recursion_is_not_allowed"}},
        {"int g() { return f3(); }",
         [&] {
             begin("f11", intRet);
             act([](auto& b) {
                 b.exprId("f3");
                 b.exprCallBegin();
                 b.exprCallEnd(0);
                 b.returnStatement(true);
             });
             end();
         },
         {}},
        {"void f2() { x = 1; } again",
         [&] {
             begin("f2");
             assign("x", 1);
             end();
         },
         {"$Duplicate_definition_of f2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document.errors.clear();
        c.build();
        EXPECT_EQ(errors(), c.reports);
        expectBalanced();
    }
    // The duplicate was built completely and the name now denotes it.
    symbol_t f2;
    ASSERT_TRUE(builder.resolve("f2", f2));
    auto* second = static_cast<function_t*>(f2.getData());
    EXPECT_EQ(tree(second->body.get()), "{E(x = 1)}");
    // void f8() { return 1; } keeps the value.
    EXPECT_EQ(body("f8"), "{R(1)}");
    EXPECT_EQ(body("f9"), "{R()}");
}

TEST_F(FunctionTest, ReportsCarryTheRangeOfTheirCall)
{
    begin("r", [](auto& b) { b.typeInt(0); });
    act(70, 80, [](auto& b) { b.returnStatement(false); });
    end();
    begin("s", [](auto& b) { b.typeInt(0); });
    act(90, 91, [](auto& b) { b.declFuncEnd(); });
    ASSERT_EQ(document.errors.size(), 2u);
    EXPECT_EQ(document.errors[0].position, position_t(70, 80));
    EXPECT_EQ(document.errors[1].position, position_t(90, 91));
}

// Fault mended: a return outside a function reports and takes the value the
// grammar pushed for it, so that the stack stays balanced.
TEST_F(FunctionTest, ReturnOutsideAFunctionReportsAndTakesItsValue)
{
    num(1);
    act([](auto& b) { b.returnStatement(true); });
    act([](auto& b) { b.returnStatement(false); });
    EXPECT_EQ(errors(), (Strings{"$Cannot_return_outside_of_function_declaration",
                                 "$Cannot_return_outside_of_function_declaration"}));
    expectBalanced();
}

// ---- balance after syntax errors ------------------------------------------------------

// Fault mended: an if whose condition failed to parse (no ifCondition, maybe
// no ifBegin) must not take the pending expressions of the statements around
// it as its condition.
TEST_F(FunctionTest, IfWithAFailedConditionDoesNotStealTheEnclosingConditions)
{
    begin("c");
    // if (a) { for (x = 0; b; x++) if (<error>) x = 5; }
    ifStatement(100, "a", [&] {
        act([](auto& b) { b.blockBegin(); });
        act([](auto& b) {
            b.exprId("x");
            b.exprNar(0);
            b.exprAssignment(ASSIGN);
            b.exprId("b");
            b.exprId("x");
            b.exprPostIncrement();
            b.forBegin();
        });
        // Without ifBegin: the head's first token could not start an expression.
        assign("x", 5);
        act(130, 131, [](auto& b) { b.ifThen(); });
        act(130, 150, [](auto& b) { b.ifThenElse(false); });
        act([](auto& b) { b.forEnd(); });
        // With ifBegin, and a partial condition left on the stack: if (a b) x = 6;
        act(160, 163, [](auto& b) { b.ifBegin(); });
        id("a");
        assign("x", 6);
        act(160, 170, [](auto& b) { b.ifThen(); });
        act(160, 180, [](auto& b) { b.ifThenElse(false); });
        act([](auto& b) { b.blockEnd(); });
    });
    end();
    EXPECT_EQ(body("c"), "{IF(a, {FOR(x = 0; b; x++, IF(false, E(x = 5), -)) IF(false, E(x = 6), -)}, -)}");
    expectBalanced();
}

TEST_F(FunctionTest, BlockEndDropsWhatABrokenStatementLeftBehind)
{
    begin("d");
    act([](auto& b) { b.blockBegin(); });
    // int <error> ;  leaves its type; x + <error> ;  leaves x; a for whose
    // body failed leaves its three expressions and never ends.
    act([](auto& b) { b.typeInt(0); });
    id("x");
    act([](auto& b) {
        b.exprId("x");
        b.exprId("a");
        b.exprId("x");
        b.forBegin();
    });
    // for (i : int[0,1]) <error>: the loop's scope stays open.
    act([](auto& b) { b.exprNar(0); b.exprNar(1); b.typeBoundedInt(0); b.iterationBegin("i"); });
    assign("x", 1);  // the next statement still builds correctly
    act([](auto& b) { b.blockEnd(); });
    EXPECT_EQ(builder.scopeDepth(), 2u);  // the function's scope only
    EXPECT_TRUE(builder.getExpressions().empty());
    EXPECT_TRUE(builder.getTypes().empty());
    assign("x", 2);
    end();
    EXPECT_EQ(body("d"), "{{ITER(i, null) E(x = 1)} E(x = 2)}");
    expectBalanced();
}

TEST_F(FunctionTest, FunctionEndClosesBlocksLeftOpenByABrokenBody)
{
    begin("e", [](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.blockBegin(); });
    act([](auto& b) { b.blockBegin(); });
    id("x");  // the error is absorbed by the end of the body
    end();
    EXPECT_EQ(errors(), Strings{"$Return_statement_expected"});
    EXPECT_EQ(body("e"), "{}");
    expectBalanced();
}

// Fault mended: a parse abandoned inside a function body left the body's
// scope open, so the next function was declared inside the abandoned one.
TEST_F(FunctionTest, NextFunctionAfterAnAbandonedBodyStartsFromTheGlobalScope)
{
    begin("lost", [](auto& b) { b.typeInt(0); }, {"p"});
    act([](auto& b) { b.blockBegin(); });
    act([](auto& b) { b.typeInt(0); b.declVar("inner", false); });
    // The parse ends here (no blockEnd, no declFuncEnd).
    begin("next");
    EXPECT_EQ(builder.scopeDepth(), 2u);
    symbol_t s;
    EXPECT_FALSE(builder.resolve("p", s));
    EXPECT_FALSE(builder.resolve("inner", s));
    end();
    expectBalanced();
    // The abandoned body stays with its function.
    ASSERT_NE(function("lost"), nullptr);
    EXPECT_EQ(body("lost"), "{}");

    // The same through abandonFunction, as a parse entry calls it.
    begin("lost2");
    act([](auto& b) { b.blockBegin(); });
    builder.abandonFunction();
    expectBalanced();
}

TEST_F(FunctionTest, EndOperationsWithMissingPartsUsePlaceholders)
{
    begin("m");
    act([](auto& b) { b.forEnd(); });
    act([](auto& b) { b.whileEnd(); });
    act([](auto& b) { b.ifThenElse(true); });
    act([](auto& b) { b.exprStatement(); });
    act([](auto& b) { b.iterationEnd("i"); });
    act([](auto& b) { b.blockEnd(); });  // never closes the body
    EXPECT_EQ(builder.openBlocks(), 1u);
    end();
    // forEnd: empty body and false parts; whileEnd takes the for as its body;
    // the if takes the while as its else-part and an empty then-part;
    // iterationEnd finds no loop and keeps the expression statement.
    EXPECT_EQ(body("m"), "{IF(false, ;, WHILE(false, FOR(false; false; false, ;))) E(false)}");
    expectBalanced();
    // Outside any function the statements are dropped, the operands taken.
    num(1);
    act([](auto& b) { b.exprStatement(); b.emptyStatement(); b.ifThenElse(false); b.blockEnd(); });
    expectBalanced();
}

}  // namespace
}  // namespace QOVA::testing

namespace QOVA::testing {
namespace {

/** Refuses every declaration, as the query builders do. */
class RefusingBuilder : public StatementBuilder
{
public:
    using StatementBuilder::StatementBuilder;
    variable_t* addVariable(type_t, const std::string&, expression_t, position_t) override
    {
        throw TypeException("$Not_allowed");
    }
    bool addFunction(type_t, const std::string&, position_t) override { throw TypeException("$Not_allowed"); }
};

TEST(RefusedDeclarations, LeaveNoParametersScopesOrBlocksBehind)
{
    Document document;
    document.addPosition(0, 0, 1, "/q");
    RefusingBuilder builder(document);
    auto act = [&](const std::function<void(RefusingBuilder&)>& call) {
        try {
            call(builder);
        } catch (const TypeException& e) {
            builder.handleError(e);
        }
    };
    // int f(int p) { for (i : int[0,1]) ; return 1; }
    act([](auto& b) { b.typeInt(0); b.typeInt(0); b.declParameter("p", false); });
    act([](auto& b) { b.declFuncBegin("f"); });
    act([](auto& b) { b.exprNar(0); b.exprNar(1); b.typeBoundedInt(0); });
    act([](auto& b) { b.iterationBegin("i"); });
    act([](auto& b) { b.emptyStatement(); b.iterationEnd("i"); });
    act([](auto& b) { b.exprNar(1); b.returnStatement(true); });
    act([](auto& b) { b.declFuncEnd(); });
    // import-style external declaration: int g(int q);
    act([](auto& b) { b.typeInt(0); b.typeInt(0); b.declParameter("q", false); });
    act([](auto& b) { b.declExternalFunc("g", "g"); });
    EXPECT_TRUE(builder.getParameterFrame().empty());
    EXPECT_EQ(builder.scopeDepth(), 1u);
    EXPECT_EQ(builder.openBlocks(), 0u);
    EXPECT_TRUE(builder.getExpressions().empty());
    EXPECT_TRUE(builder.getTypes().empty());
    EXPECT_EQ(builder.getCurrentFunction(), nullptr);
    ASSERT_FALSE(document.errors.empty());
    EXPECT_EQ(document.errors.front().message, "$Not_allowed");
}

}  // namespace
}  // namespace QOVA::testing
