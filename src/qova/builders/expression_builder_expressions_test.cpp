// Expression building: call sequences as the grammar makes them, checked by
// structure, provisional type, position and the errors with their ranges; and
// every failure leaves one entry in place of the operands.

#include "qova/builders/expression_builder_test_util.h"

namespace QOVA::testing {
namespace {

// Declares the names that the call sequences below look up through exprId. The bounds, element
// types and field order chosen here reappear literally in the expected trees and type shapes, so a
// change here means changing the tables too.
class ExpressionBuilding : public BuilderTest
{
protected:
    ExpressionBuilding()
    {
        x = declare("x", rangeType(0, 10))->uid;
        y = declare("y", rangeType(0, 10))->uid;
        a = declare("a", type_t::createArray(type_t::createPrimitive(BOOL), rangeType(0, 3)))->uid;
        d = declare("d", type_t::createPrimitive(DOUBLE))->uid;
        // The result is DOUBLE while both parameters are int, so a call's type can't be mistaken
        // for that of an argument. Having two parameters is also what makes f(1) an error in
        // FailuresLeaveOneEntry.
        f = declareSymbol("f", type_t::createFunction(type_t::createPrimitive(DOUBLE), {intType(), intType()},
                                                      {"p", "q"}));
        // Being external is what turns the same call sequence into FUNCALL_EXT instead of FUNCALL.
        g = declareSymbol("g", type_t::createExternalFunction(intType(), {intType()}, {"p"}));
        // Field order matters: c is the second field, index 1, hence DOT#1 for s.c. There is no
        // field g, although a function g exists, which the s.g failure case relies on.
        s = declare("s", type_t::createRecord({intType(), type_t::createPrimitive(CLOCK)}, {"f", "c"}))->uid;
    }
    symbol_t x, y, a, d, f, g, s;
};

struct ExpressionCase
{
    // Only a label for failure output; nothing parses it, so it has to be kept in step with the
    // calls by hand.
    const char* source;
    // Operands come first and their operator last, the order in which a bottom-up parser reduces
    // them.
    std::function<void(ParserBuilder&)> calls;
    const char* tree;
    const char* type;  ///< shape of the provisional type; "<>" for none
};

// Runs the whole table on one builder. An expected "<>" means the node is built without a
// provisional type, and that is no error: the list of errors must still be empty after the last
// case.
TEST_F(ExpressionBuilding, BuildsTheWrittenExpression)
{
    const std::vector<ExpressionCase> cases = {
        {"true", [](ParserBuilder& b) { b.exprTrue(); }, "1b", "BOOL"},
        {"false", [](ParserBuilder& b) { b.exprFalse(); }, "0b", "BOOL"},
        {"42", [](ParserBuilder& b) { b.exprNar(42); }, "42", "INT"},
        {"3.5", [](ParserBuilder& b) { b.exprDouble(3.5); }, "3.5d", "DOUBLE"},
        {"x", [](ParserBuilder& b) { b.exprId("x"); }, "x", "RANGE[0,10](INT)"},
        {"deadlock", [](ParserBuilder& b) { b.exprDeadlock(); }, "DEADLOCK()", "CONSTRAINT"},
        {"x + y * 2",
         [](ParserBuilder& b) {
             // Precedence lies purely in the order of calls. The stack goes x, y, 2; MULT takes
             // the top two and leaves x, MULT(y, 2); PLUS then joins these.
             b.exprId("x");
             b.exprId("y");
             b.exprNar(2);
             b.exprBinary(MULT);
             b.exprBinary(PLUS);
         },
         "PLUS(x, MULT(y, 2))", "<>"},
        {"-x", [](ParserBuilder& b) { b.exprId("x"); b.exprUnary(MINUS); }, "UNARY_MINUS(x)", "<>"},
        {"+x", [](ParserBuilder& b) { b.exprId("x"); b.exprUnary(PLUS); }, "x", "RANGE[0,10](INT)"},
        {"!x", [](ParserBuilder& b) { b.exprId("x"); b.exprUnary(NOT); }, "NOT(x)", "<>"},
        {"x = y",
         [](ParserBuilder& b) {
             b.exprId("x");
             b.exprId("y");
             b.exprAssignment(ASSIGN);
         },
         "ASSIGN(x, y)", "RANGE[0,10](INT)"},
        {"d += 1",
         [](ParserBuilder& b) {
             // An assignment takes the type of its left side: DOUBLE from d here, though the right
             // side is the integer 1.
             b.exprId("d");
             b.exprNar(1);
             b.exprAssignment(ASSPLUS);
         },
         "ASSPLUS(d, 1)", "DOUBLE"},
        {"x++", [](ParserBuilder& b) { b.exprId("x"); b.exprPostIncrement(); }, "POSTINCREMENT(x)", "<>"},
        {"++x", [](ParserBuilder& b) { b.exprId("x"); b.exprPreIncrement(); }, "PREINCREMENT(x)",
         "RANGE[0,10](INT)"},
        {"x--", [](ParserBuilder& b) { b.exprId("x"); b.exprPostDecrement(); }, "POSTDECREMENT(x)", "<>"},
        {"--d", [](ParserBuilder& b) { b.exprId("d"); b.exprPreDecrement(); }, "PREDECREMENT(d)", "DOUBLE"},
        {"a[x]",
         [](ParserBuilder& b) {
             // The array is pushed before its index, and the result has the element type, BOOL.
             b.exprId("a");
             b.exprId("x");
             b.exprArray();
         },
         "ARRAY(a, x)", "BOOL"},
        {"x[1] (not an array)",
         [](ParserBuilder& b) {
             // A subscript on something that isn't an array is still built, without a type and
             // without an error being recorded.
             b.exprId("x");
             b.exprNar(1);
             b.exprArray();
         },
         "ARRAY(x, 1)", "<>"},
        {"x ? y : d",
         [](ParserBuilder& b) {
             // Condition, then-branch and else-branch are pushed in this order. The type is that
             // of the then-branch: y's range, even though d is a DOUBLE.
             b.exprId("x");
             b.exprId("y");
             b.exprId("d");
             b.exprInlineIf();
         },
         "INLINE_IF(x, y, d)", "RANGE[0,10](INT)"},
        {"x, d",
         [](ParserBuilder& b) {
             // The comma expression takes the type of its right operand, so d gives DOUBLE.
             b.exprId("x");
             b.exprId("d");
             b.exprComma();
         },
         "COMMA(x, d)", "DOUBLE"},
        {"f(x, 2)",
         [](ParserBuilder& b) {
             b.exprId("f");
             b.exprCallBegin();
             b.exprId("x");
             b.exprNar(2);
             // The count covers the arguments only. The callee lies beneath them, so this call
             // turns three entries, f, x and 2, into one.
             b.exprCallEnd(2);
         },
         "FUNCALL(f, x, 2)", "DOUBLE"},
        {"g(1)",
         [](ParserBuilder& b) {
             b.exprId("g");
             b.exprCallBegin();
             b.exprNar(1);
             b.exprCallEnd(1);
         },
         "FUNCALL_EXT(g, 1)", "INT"},
        {"s.c", [](ParserBuilder& b) { b.exprId("s"); b.exprDot("c"); }, "DOT#1(s)", "CLOCK"},
        {"ternary A[x U y]",
         [](ParserBuilder& b) {
             // With false as the second argument all three operands come from the stack, the
             // deepest one becoming the first operand.
             b.exprId("x");
             b.exprId("y");
             b.exprNar(3);
             b.exprTernary(CONTROL_T2, false);
         },
         "CONTROL_T2(x, y, 3)", "<>"},
        {"ternary with a true first operand",
         [](ParserBuilder& b) {
             // With true only two operands are pushed; the constant 1 is put in front of them as
             // the first operand.
             b.exprId("x");
             b.exprId("y");
             b.exprTernary(CONTROL_T2, true);
         },
         "CONTROL_T2(1, x, y)", "<>"},
        {"n-ary list",
         [](ParserBuilder& b) {
             b.exprNar(1);
             b.exprNar(2);
             b.exprNar(3);
             // The count says how many entries to take, and their order is kept. With a count of
             // 0, as in the next case, nothing is taken and an empty LIST() is pushed.
             b.exprNary(LIST, 3);
         },
         "LIST(1, 2, 3)", "<>"},
        {"empty n-ary list", [](ParserBuilder& b) { b.exprNary(LIST, 0); }, "LIST()", "<>"},
        {"sqrt(d)", [](ParserBuilder& b) { b.exprId("d"); b.exprBuiltinFunction1(SQRT); }, "SQRT(d)", "<>"},
        {"fmax(d, x)",
         [](ParserBuilder& b) {
             b.exprId("d");
             b.exprId("x");
             b.exprBuiltinFunction2(FMAX);
         },
         "FMAX(d, x)", "DOUBLE"},
        {"fma(x, d, 1)",
         [](ParserBuilder& b) {
             // The type is copied from the first argument alone, so x gives a range although d is
             // a DOUBLE. In fmax(d, x) above, the first argument is d and the result is DOUBLE.
             b.exprId("x");
             b.exprId("d");
             b.exprNar(1);
             b.exprBuiltinFunction3(FMA);
         },
         "FMA(x, d, 1)", "RANGE[0,10](INT)"},
    };
    for (const ExpressionCase& c : cases) {
        // Results of earlier cases stay on the stack, so the size is compared with the one before
        // the case. A sequence that took one entry too many would eat its predecessor's result and
        // fail here.
        const std::size_t before = stack().size();
        // One range serves for all calls of a case, so the finished node must carry exactly 40 to
        // 50.
        act(40, 50, c.calls);
        ASSERT_EQ(stack().size(), before + 1) << c.source;
        EXPECT_EQ(top(), c.tree) << c.source;
        EXPECT_EQ(shape(stack().back().getType()), c.type) << c.source;
        EXPECT_EQ(stack().back().getPosition(), position_t(40, 50)) << c.source;
    }
    EXPECT_TRUE(document.errors.empty());
    // One scope is left, the one the builder began with: no sequence in the table may leave
    // another open.
    EXPECT_EQ(builder.getScopes().size(), 1u);
}

// The position belongs to the expression, not to its type, which must stay unknown even when the
// builder has a current range.
TEST_F(ExpressionBuilding, LiteralTypesHaveNoPosition)
{
    act(1, 2, [](ParserBuilder& b) { b.exprTrue(); });
    act(1, 2, [](ParserBuilder& b) { b.exprDouble(0.25); });
    for (const expression_t& e : stack()) {
        EXPECT_EQ(e.getPosition(), position_t(1, 2));
        EXPECT_TRUE(e.getType().getPosition().isUnknown());
    }
}

TEST_F(ExpressionBuilding, StringLiteralsShareOneTableEntry)
{
    const char* literals[] = {"\"abc\"", "\"\"", "\"abc\"", "\"a\\\"b\""};
    for (const char* text : literals)
        act([text](ParserBuilder& b) { b.exprString(text); });
    // Four literals give three entries, since the second "abc" finds the first again. The outer
    // quotes are removed, but the backslash before the inner quote is kept as written.
    EXPECT_EQ(document.strings, (std::vector<std::string>{"abc", "", "a\\\"b"}));
    ASSERT_EQ(stack().size(), 4u);
    EXPECT_EQ(tree(stack()[0]), "0s");
    EXPECT_EQ(tree(stack()[1]), "1s");
    EXPECT_EQ(tree(stack()[2]), "0s");
    // Index 2, not 3, because the repeated literal added nothing to the table.
    EXPECT_EQ(tree(stack()[3]), "2s");
}

TEST_F(ExpressionBuilding, UnknownIdentifierLeavesFalseAndTheSumIsStillBuilt)
{
    act(5, 6, [](ParserBuilder& b) { b.exprId("nope"); });
    act(9, 10, [](ParserBuilder& b) { b.exprNar(1); });
    // The placeholder counts as an ordinary operand, so PLUS still finds two entries. The error
    // keeps the range of the name, 5 to 6, not that of the sum, 5 to 10.
    act(5, 10, [](ParserBuilder& b) { b.exprBinary(PLUS); });
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "PLUS(0b, 1)");
    ASSERT_EQ(document.errors.size(), 1u);
    EXPECT_EQ(document.errors[0].message, "$Unknown_identifier: nope");
    EXPECT_EQ(document.errors[0].position, position_t(5, 6));
}

struct FailureCase
{
    const char* source;
    std::function<void(ParserBuilder&)> calls;
    const char* tree;     ///< what stands on top afterwards
    const char* message;  ///< the one error recorded
};

// Covers both ways of failing: some results keep the operand or the built node, while x(1, 2)
// drops callee and arguments for a single 0. The stack must hold one entry in either case, or
// later operators would take the wrong operands.
TEST_F(ExpressionBuilding, FailuresLeaveOneEntry)
{
    const std::vector<FailureCase> cases = {
        {"f(1)",
         [](ParserBuilder& b) {
             b.exprId("f");
             b.exprCallBegin();
             b.exprNar(1);
             // A wrong argument count is reported, yet the call is built with the argument it was
             // given.
             b.exprCallEnd(1);
         },
         "FUNCALL(f, 1)", "$Wrong_number_of_arguments"},
        {"x(1, 2)",
         [](ParserBuilder& b) {
             b.exprId("x");
             b.exprCallBegin();
             b.exprNar(1);
             b.exprNar(2);
             b.exprCallEnd(2);
         },
         "0", "$Function_expected"},
        {"s.g", [](ParserBuilder& b) { b.exprId("s"); b.exprDot("g"); }, "s", "$has_no_member_named g"},
        {"5.f", [](ParserBuilder& b) { b.exprNar(5); b.exprDot("f"); }, "5", "5 $is_not_a_structure"},
        {"x.location", [](ParserBuilder& b) { b.exprId("x"); b.exprLocation(); }, "x", "x $is_not_a_process"},
    };
    for (const FailureCase& c : cases) {
        // A new builder for each case allows the stack size to be compared with plain 1. The
        // document is shared, so its errors pile up and are counted from errorsBefore.
        ExpressionBuilder over(document);
        const std::size_t errorsBefore = document.errors.size();
        over.setPosition(60, 70);
        // A throw skips the remaining calls of the lambda, so the failing call has to come last in
        // each sequence. Cases that record their error without throwing pass straight through;
        // both must end with one error.
        try {
            c.calls(over);
        } catch (const TypeException& e) {
            over.handleError(e);
        }
        ASSERT_EQ(over.getExpressions().size(), 1u) << c.source;
        EXPECT_EQ(tree(over.getExpressions().back()), c.tree) << c.source;
        ASSERT_EQ(document.errors.size(), errorsBefore + 1) << c.source;
        EXPECT_EQ(document.errors.back().message, c.message) << c.source;
        EXPECT_EQ(document.errors.back().position, position_t(60, 70)) << c.source;
    }
}

TEST_F(ExpressionBuilding, MessageForAnOperandWithoutModelTextNamesItsKind)
{
    // The printer has no text for a scenario query; the report must not turn
    // into a failure of the whole parse.
    act([](ParserBuilder& b) { b.exprScenario("s"); });
    // Secures the premise: if the printer learned to print a scenario, the check below would no
    // longer exercise the fallback to the kind's name.
    EXPECT_THROW(stack().back().toString(true), std::logic_error);
    act([](ParserBuilder& b) { b.exprDot("f"); });
    EXPECT_EQ(errors(), std::vector<std::string>{"SCENARIO $is_not_a_structure"});
    EXPECT_EQ(stack().size(), 1u);
}

TEST_F(ExpressionBuilding, CallOfAnUnknownNameReportsBothFaults)
{
    // Each call guarded on its own, as the grammar's actions are.
    act(1, 8, [](ParserBuilder& b) { b.exprId("unknown"); });
    act(1, 8, [](ParserBuilder& b) { b.exprCallBegin(); });
    act(9, 10, [](ParserBuilder& b) { b.exprNar(1); });
    act(1, 11, [](ParserBuilder& b) { b.exprCallEnd(1); });
    ASSERT_EQ(stack().size(), 1u);
    // The integer 0 replaces the whole call, including the false that stood in for the unknown
    // name; that one would print as 0b.
    EXPECT_EQ(top(), "0");
    EXPECT_EQ(errors(), (std::vector<std::string>{"$Unknown_identifier: unknown", "$Function_expected"}));
    // The second error spans the whole call, 1 to 11, since it is raised by exprCallEnd under that
    // range.
    EXPECT_EQ(document.errors[1].position, position_t(1, 11));
}

TEST_F(ExpressionBuilding, BinaryWithMitlOperandsBecomesMitl)
{
    act([](ParserBuilder& b) { b.exprId("x"); });
    act([](ParserBuilder& b) { b.exprId("y"); });
    // Applies to the top entry only: y becomes MITL_NEXT(MITL_ATOM(y)) while x stays a plain
    // expression until the AND.
    act([](ParserBuilder& b) { b.exprMitlNext(); });
    // One MITL operand is enough to turn AND into MITL_CONJ, and the plain operand x is wrapped in
    // MITL_ATOM to match.
    act([](ParserBuilder& b) { b.exprBinary(AND); });
    EXPECT_EQ(top(), "MITL_CONJ(MITL_ATOM(x), MITL_NEXT(MITL_ATOM(y)))");
    act([](ParserBuilder& b) { b.exprId("x"); });
    // Here the left side is already MITL and is not wrapped again; only the new x gets an atom.
    act([](ParserBuilder& b) { b.exprBinary(OR); });
    EXPECT_EQ(top(), "MITL_DISJ(MITL_CONJ(MITL_ATOM(x), MITL_NEXT(MITL_ATOM(y))), MITL_ATOM(x))");
}

/** A template P(int[0,1] i, int[0,2] j) with a location l and a local n of
 * type int[0,k] for its parameter k, and processes over it. */
class ProcessExpressions : public BuilderTest
{
protected:
    ProcessExpressions()
    {
        frame_t parameters = frame_t::createFrame();
        i = parameters.add("i", rangeType(0, 1), position_t(), nullptr);
        j = parameters.add("j", rangeType(0, 2), position_t(), nullptr);
        P = &document.addTemplate("P", parameters, position_t(0, 1));
        P->addLocation("l", {}, {}, position_t(2, 3));
        document.addProcess(*P, position_t(4, 5));  // P: a set of 2 x 3 processes

        frame_t qParameters = frame_t::createFrame();
        k = qParameters.add("k", intType(), position_t(), nullptr);
        Q = &document.addTemplate("Q", qParameters, position_t(0, 1));
        Q->addLocation("idle", {}, {}, position_t(2, 3));
        // The upper bound refers to k itself, not to a number, so the type of q.n is only right if
        // k is replaced by the argument.
        document.addVariable(*Q, type_t::createRange(intType(), expression_t::createConstant(0),
                                                     expression_t::createIdentifier(k)),
                             "n", {}, position_t(6, 7));
        // Binds k to 4 and has no parameters of its own, so q stands for one process where P
        // stands for a set.
        instance_t& q = document.addInstance("q", *Q, frame_t::createFrame(), {expression_t::createConstant(4)},
                                             position_t(8, 9));
        document.addProcess(q, position_t(8, 9));
    }
    symbol_t i, j, k;
    template_t* P{nullptr};
    template_t* Q{nullptr};
};

TEST_F(ProcessExpressions, CallOfAProcessSetIsASubscriptChain)
{
    act(20, 30, [](ParserBuilder& b) {
        b.exprId("P");
        b.exprCallBegin();
        b.exprNar(1);
        b.exprNar(2);
        b.exprCallEnd(2);
    });
    EXPECT_TRUE(document.errors.empty());
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "ARRAY(ARRAY(P, 1), 2)");
    // P's identifier now has the array type: indexed by i outside, by j inside.
    expression_t callee = stack().back()[0][0];
    EXPECT_EQ(shape(callee.getType().getArraySize()), "RANGE[0,1](INT)");
    EXPECT_EQ(shape(stack().back()[0].getType().getArraySize()), "RANGE[0,2](INT)");
    // Each subscript strips one array level; after both, a plain process is left.
    EXPECT_TRUE(stack().back().getType().is(PROCESS));
}

TEST_F(ProcessExpressions, CallOfAProcessSetWithTooManyArguments)
{
    act(20, 30, [](ParserBuilder& b) {
        b.exprId("P");
        b.exprNar(1);
        b.exprNar(2);
        b.exprNar(0);
        b.exprCallEnd(3);
    });
    EXPECT_EQ(errors(), std::vector<std::string>{"$Wrong_number_of_arguments"});
    ASSERT_EQ(stack().size(), 1u);
    // All three arguments become subscripts although P has two parameters, so the operands are
    // still used up and one entry remains.
    EXPECT_EQ(top(), "ARRAY(ARRAY(ARRAY(P, 1), 2), 0)");
}

TEST_F(ProcessExpressions, LocationsAndMembersOfAProcess)
{
    act([](ParserBuilder& b) { b.exprId("q"); b.exprDot("idle"); });
    // The index is looked up rather than written out, so the test doesn't depend on where the
    // template's frame places its symbols.
    EXPECT_EQ(top(), "DOT#" + std::to_string(Q->frame.getIndexOf("idle")) + "(q)");
    EXPECT_EQ(shape(stack().back().getType()), "BOOL");

    // q.n: the template's parameter k is replaced by q's argument 4.
    act([](ParserBuilder& b) { b.exprId("q"); b.exprDot("n"); });
    EXPECT_EQ(top(), "DOT#" + std::to_string(Q->frame.getIndexOf("n")) + "(q)");
    EXPECT_EQ(shape(stack().back().getType()), "RANGE[0,4](INT)");

    act([](ParserBuilder& b) { b.exprId("q"); b.exprDot("zz"); });
    EXPECT_EQ(top(), "q");
    EXPECT_EQ(errors(), std::vector<std::string>{"$has_no_member_named zz"});

    act([](ParserBuilder& b) { b.exprId("q"); b.exprLocation(); });
    EXPECT_EQ(top(), "DOT#2147483647(q)");
    EXPECT_EQ(shape(stack().back().getType()), "LOCATION_EXPR");
    // Four blocks, four entries: the failed q.zz leaves its operand q behind just as the
    // successful ones leave their result.
    EXPECT_EQ(stack().size(), 4u);
}

}  // namespace
}  // namespace QOVA::testing
