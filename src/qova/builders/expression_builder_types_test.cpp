// Type building: what each type operation leaves on the type stack, the two
// errors, scalar-set naming and the symbols a template's scalar set depends on.

#include "qova/builders/expression_builder_test_util.h"

namespace QOVA::testing {
namespace {

using TypeBuilding = BuilderTest;

// One row of the table: the source text is just the label printed on failure, the calls stand for
// what the parser would report, and the shape is the printed form expected on the type stack.
struct TypeCase
{
    const char* source;
    std::function<void(ParserBuilder&)> calls;
    const char* shape;
};

TEST_F(TypeBuilding, PushesTheWrittenType)
{
    const std::vector<TypeCase> cases = {
        {"bool", [](ParserBuilder& b) { b.typeBool(0); }, "BOOL"},
        {"int", [](ParserBuilder& b) { b.typeInt(0); }, "RANGE[-32768,32767](INT)"},
        {"const int", [](ParserBuilder& b) { b.typeInt(1); }, "CONSTANT(INT)"},
        {"meta int", [](ParserBuilder& b) { b.typeInt(8); }, "META(RANGE[-32768,32767](INT))"},
        {"const string", [](ParserBuilder& b) { b.typeString(1); }, "CONSTANT(STRING)"},
        {"double", [](ParserBuilder& b) { b.typeDouble(0); }, "DOUBLE"},
        {"chan", [](ParserBuilder& b) { b.typeChannel(0); }, "CHANNEL"},
        {"urgent broadcast chan", [](ParserBuilder& b) { b.typeChannel(6); }, "BROADCAST(URGENT(CHANNEL))"},
        {"broadcast chan", [](ParserBuilder& b) { b.typeChannel(4); }, "BROADCAST(CHANNEL)"},
        {"clock", [](ParserBuilder& b) { b.typeClock(0); }, "CLOCK"},
        {"hybrid clock", [](ParserBuilder& b) { b.typeClock(16); }, "HYBRID(CLOCK)"},
        {"void", [](ParserBuilder& b) { b.typeVoid(); }, "VOID"},
        {"int[0,5]",
         [](ParserBuilder& b) {
             // The lower bound is pushed first, matching the order in which typeBoundedInt pops
             // them.
             b.exprNar(0);
             b.exprNar(5);
             b.typeBoundedInt(0);
         },
         "RANGE[0,5](INT)"},
        {"const int[-1,x+1]",
         [](ParserBuilder& b) {
             b.exprNar(-1);
             // Here 7 takes the place of x, so the bound stays an unevaluated PLUS(7, 1) in the
             // range and no symbol has to be declared.
             b.exprNar(7);
             b.exprNar(1);
             b.exprBinary(PLUS);
             b.typeBoundedInt(1);
         },
         "CONSTANT(RANGE[-1,PLUS(7, 1)](INT))"},
        {"scalar[4]",
         [](ParserBuilder& b) {
             // The bound 3 is not folded either: the shape keeps MINUS(4, 1), built by typeScalar
             // through exprBinary.
             b.exprNar(4);
             b.typeScalar(0);
         },
         "LABEL'#scalarset0'(RANGE[0,MINUS(4, 1)](SCALAR))"},
    };
    for (const TypeCase& c : cases) {
        // A fresh document and builder for each row keep the stacks and the scalar-set counter
        // from carrying over, which the expected #scalarset0 and the stack size of one depend on.
        Document doc;
        doc.addPosition(0, 0, 1, "");
        ExpressionBuilder b(doc);
        b.setPosition(3, 9);
        c.calls(b);
        // An assertion and not an expectation, because the next lines call back() on the stack,
        // which is undefined when it is empty.
        ASSERT_EQ(b.getTypes().size(), 1u) << c.source;
        EXPECT_EQ(shape(b.getTypes().back()), c.shape) << c.source;
        EXPECT_EQ(b.getTypes().back().getPosition(), position_t(3, 9)) << c.source;
        // Bounds and sizes must have been consumed by the type operation; a leftover would be
        // taken by whatever comes next.
        EXPECT_TRUE(b.getExpressions().empty()) << c.source;
        EXPECT_TRUE(doc.errors.empty()) << c.source;
    }
}

TEST_F(TypeBuilding, DefaultIntBoundsAreConstantsAtTheTypeRange)
{
    act(4, 7, [](ParserBuilder& b) { b.typeInt(0); });
    auto [lower, upper] = builder.getTypes().back().getRange();
    // The bounds are not written in the source, so they take the position of the type itself.
    EXPECT_EQ(lower.getPosition(), position_t(4, 7));
    EXPECT_EQ(upper.getPosition(), position_t(4, 7));
    EXPECT_TRUE(upper.getType().is(INT));
}

TEST_F(TypeBuilding, ErrorsLeaveAVoidTypeWithoutPosition)
{
    // A known name that is a variable must fail like an unknown one, so typeName is tried with
    // both v and nothing.
    declare("v", rangeType(0, 1));
    struct Case
    {
        std::function<void(ParserBuilder&)> call;
        const char* message;
    };
    const Case cases[] = {
        {[](ParserBuilder& b) { b.typeString(0); }, "$Strings_should_always_be_const"},
        {[](ParserBuilder& b) { b.typeString(2); }, "$Strings_should_always_be_const"},
        {[](ParserBuilder& b) { b.typeName(0, "v"); }, "$Identifier_is_undeclared_or_not_a_type_name"},
        {[](ParserBuilder& b) { b.typeName(1, "nothing"); }, "$Identifier_is_undeclared_or_not_a_type_name"},
    };
    for (const Case& c : cases) {
        // The builder is shared by the cases and each leaves its void type behind, so sizes are
        // compared with those before the call.
        const std::size_t types = builder.getTypes().size();
        const std::size_t errorCount = document.errors.size();
        act(30, 35, c.call);
        ASSERT_EQ(builder.getTypes().size(), types + 1);
        EXPECT_EQ(topType(), "VOID");
        // The void type has no position while the error carries 30 to 35, which tells this
        // placeholder apart from a written void, whose position is set.
        EXPECT_TRUE(builder.getTypes().back().getPosition().isUnknown());
        ASSERT_EQ(document.errors.size(), errorCount + 1);
        EXPECT_EQ(document.errors.back().message, c.message);
        EXPECT_EQ(document.errors.back().position, position_t(30, 35));
    }
}

TEST_F(TypeBuilding, TypeNameLabelsTheNamedType)
{
    // The typedef wraps the range; typeName must drop that wrapper and put the label R in its
    // place.
    declareSymbol("R", type_t::createTypeDef("R", rangeType(0, 3)));
    act([](ParserBuilder& b) { b.typeName(0, "R"); });
    EXPECT_EQ(topType(), "LABEL'R'(RANGE[0,3](INT))");
    // With a prefix the constant lies outside the label, so the name still marks the type beneath
    // it.
    act([](ParserBuilder& b) { b.typeName(1, "R"); });
    EXPECT_EQ(topType(), "CONSTANT(LABEL'R'(RANGE[0,3](INT)))");
    EXPECT_TRUE(document.errors.empty());
}

TEST_F(TypeBuilding, DuplicateAndPop)
{
    act([](ParserBuilder& b) { b.typeClock(0); });
    act([](ParserBuilder& b) { b.typeDuplicate(); });
    ASSERT_EQ(builder.getTypes().size(), 2u);
    // Equality of the two entries shows that the duplicate is the same type and not a rebuilt one.
    EXPECT_EQ(builder.getTypes()[0], builder.getTypes()[1]);  // shares the type
    act([](ParserBuilder& b) { b.typePop(); });
    ASSERT_EQ(builder.getTypes().size(), 1u);
    EXPECT_EQ(topType(), "CLOCK");
}

TEST_F(TypeBuilding, ScalarSetsAreNumberedPerBuilderAndQualifiedInTemplates)
{
    // The same size three times must still give three different sets, numbered 0, 1 and 2.
    for (int i = 0; i < 3; ++i) {
        act([](ParserBuilder& b) {
            b.exprNar(2);
            b.typeScalar(0);
        });
        EXPECT_EQ(builder.getTypes().back().getLabel(0), "#scalarset" + std::to_string(i));
    }
    template_t& templ = document.addTemplate("P", frame_t::createFrame(), position_t(0, 1));
    // Set by hand, as no template was opened through the builder; from here on typeScalar adds the
    // template label and records dependencies.
    builder.currentTemplate = &templ;
    act([](ParserBuilder& b) {
        b.exprNar(3);
        b.typeScalar(1);
    });
    // The counter goes on from 2 to 3 when the template is entered. The template label lies
    // outermost, then the set's label, then the prefix and the range.
    EXPECT_EQ(topType(), "LABEL'P::'(LABEL'#scalarset3'(CONSTANT(RANGE[0,MINUS(3, 1)](SCALAR))))");
    EXPECT_EQ(builder.scalarSetCount, 4);
    EXPECT_TRUE(templ.restricted.empty());  // a literal size depends on nothing
}

TEST_F(TypeBuilding, TemplateScalarSetRestrictsWhatItsSizeDependsOn)
{
    // const int M = 2; const int N = M + 1; int f(); inside P: scalar[N + f()]
    type_t constInt = type_t::createPrefix(CONSTANT, intType());
    // The initialisers matter here: N reads M, so M can be reached only by following N's
    // initialiser.
    symbol_t m = declare("M", constInt, expression_t::createConstant(2))->uid;
    symbol_t n = declare("N", constInt,
                         expression_t::createBinary(PLUS, expression_t::createIdentifier(m),
                                                    expression_t::createConstant(1)))
                     ->uid;
    // A function symbol is expected in the result although denotesVariable turns it down, because
    // it is recorded before that test.
    symbol_t f = declareSymbol("f", type_t::createFunction(intType(), {}, {}));
    // Guards against recording every constant in scope in place of those the size reads.
    declare("unused", constInt, expression_t::createConstant(9));
    template_t& templ = document.addTemplate("P", frame_t::createFrame(), position_t(0, 1));
    builder.currentTemplate = &templ;
    // Built as PLUS(N, f()), from which typeScalar makes the upper bound N + f() - 1.
    act([](ParserBuilder& b) {
        b.exprId("N");
        b.exprId("f");
        b.exprCallEnd(0);
        b.exprBinary(PLUS);
        b.typeScalar(0);
    });
    EXPECT_TRUE(document.errors.empty());
    // N and f are read by the size itself, and M comes in through N.
    EXPECT_EQ(templ.restricted, (std::set<symbol_t>{m, n, f}));
}

}  // namespace
}  // namespace QOVA::testing
