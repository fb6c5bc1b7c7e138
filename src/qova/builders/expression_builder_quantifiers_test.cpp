// Quantifiers over bounded types: the scope of the bound variable, its type,
// nesting, the range error; and the built-in functions.

#include "qova/builders/expression_builder_test_util.h"

namespace QOVA::testing {
namespace {

class Quantifiers : public BuilderTest
{
protected:
    Quantifiers()
    {
        // Deliberately has the name of the bound variable but another type, so that shadowing and
        // its end can be observed.
        globalI = declare("i", type_t::createPrimitive(BOOL))->uid;
        declare("a", type_t::createArray(type_t::createPrimitive(BOOL), rangeType(0, 3)));
    }
    /** Pushes int[lo,hi] on the type stack as the grammar does. */
    void rangeOnTypeStack(int32_t lo, int32_t hi, int32_t prefix = 0)
    {
        // The lower bound goes first, as typeBoundedInt takes both numbers from the expression
        // stack. The resulting type must be on the type stack before a quantifier's Begin, which
        // pops it.
        act([&](ParserBuilder& b) {
            b.exprNar(lo);
            b.exprNar(hi);
            b.typeBoundedInt(prefix);
        });
    }
    symbol_t globalI;
};

TEST_F(Quantifiers, BoundVariableIsConstantAndScopedToTheBody)
{
    rangeOnTypeStack(0, 3);
    act(0, 14, [](ParserBuilder& b) { b.exprForAllBegin("i"); });
    EXPECT_EQ(builder.getScopes().size(), 2u);
    EXPECT_TRUE(builder.getTypes().empty());
    symbol_t bound;
    ASSERT_TRUE(builder.resolve("i", bound));
    EXPECT_NE(bound, globalI);
    EXPECT_EQ(shape(bound.getType()), "CONSTANT(RANGE[0,3](INT))");
    EXPECT_EQ(bound.getPosition(), position_t(0, 14));
    // This parent link is what lets the body find the global a from inside the quantifier's scope.
    EXPECT_EQ(builder.getScopes().back().getParent(), document.globals.frame);

    act([](ParserBuilder& b) {
        b.exprId("a");
        b.exprId("i");
        b.exprArray();
    });
    act(0, 20, [](ParserBuilder& b) { b.exprForAllEnd("i"); });
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "FORALL(i, ARRAY(a, i))");
    const expression_t& forall = stack().back();
    // Symbols are compared because the printed tree can't tell the two apart: a body that wrongly
    // used the global i would read the same.
    EXPECT_EQ(forall[0].getSymbol(), bound);
    EXPECT_EQ(forall[1][1].getSymbol(), bound);
    EXPECT_TRUE(forall.getType().empty());
    EXPECT_EQ(forall.getPosition(), position_t(0, 20));

    // The global of the same name is found again after the quantifier.
    EXPECT_EQ(builder.getScopes().size(), 1u);
    symbol_t after;
    ASSERT_TRUE(builder.resolve("i", after));
    EXPECT_EQ(after, globalI);
    EXPECT_TRUE(document.errors.empty());
}

TEST_F(Quantifiers, KindsOfTheThreeQuantifiers)
{
    struct Case
    {
        void (ParserBuilder::*begin)(const char*);
        void (ParserBuilder::*end)(const char*);
        const char* tree;
    };
    const Case cases[] = {
        {&ParserBuilder::exprForAllBegin, &ParserBuilder::exprForAllEnd, "FORALL(k, k)"},
        {&ParserBuilder::exprExistsBegin, &ParserBuilder::exprExistsEnd, "EXISTS(k, k)"},
        {&ParserBuilder::exprSumBegin, &ParserBuilder::exprSumEnd, "SUM(k, k)"},
    };
    for (const Case& c : cases) {
        // Drops the previous case's result; on the first pass the count is 0.
        builder.popExpressions(static_cast<uint32_t>(stack().size()));
        rangeOnTypeStack(1, 2);
        act([&](ParserBuilder& b) { (b.*c.begin)("k"); });
        act([](ParserBuilder& b) { b.exprId("k"); });
        act([&](ParserBuilder& b) { (b.*c.end)("k"); });
        EXPECT_EQ(top(), c.tree);
        EXPECT_EQ(builder.getScopes().size(), 1u);
    }
    EXPECT_TRUE(document.errors.empty());
}

TEST_F(Quantifiers, OnlyIntegersAndScalarSetsMayBeQuantifiedOver)
{
    act([](ParserBuilder& b) { b.typeBool(0); });
    // The error is reported after the scope has been opened and b added, so the body still
    // resolves b and the End has a scope to close.
    act(3, 17, [](ParserBuilder& b) { b.exprForAllBegin("b"); });
    act([](ParserBuilder& b) { b.exprId("b"); });
    act([](ParserBuilder& b) { b.exprForAllEnd("b"); });
    EXPECT_EQ(top(), "FORALL(b, b)");
    EXPECT_EQ(errors(), std::vector<std::string>{"$Quantifier_must_range_over_integer_or_scalar_set"});
    EXPECT_EQ(document.errors[0].position, position_t(3, 17));

    // A scalar set is accepted; a constant type is not wrapped a second time.
    act([](ParserBuilder& b) {
        b.exprNar(3);
        // The argument 1 yields a type that is already CONSTANT, so Begin must leave it as it is.
        // The bound is kept as an expression, MINUS(3, 1), rather than computed to 2.
        b.typeScalar(1);
    });
    act([](ParserBuilder& b) { b.exprSumBegin("s"); });
    symbol_t s;
    ASSERT_TRUE(builder.resolve("s", s));
    EXPECT_EQ(shape(s.getType()), "LABEL'#scalarset0'(CONSTANT(RANGE[0,MINUS(3, 1)](SCALAR)))");
    act([](ParserBuilder& b) { b.exprId("s"); });
    act([](ParserBuilder& b) { b.exprSumEnd("s"); });
    EXPECT_EQ(document.errors.size(), 1u);
}

// With the global scope at the bottom, the two Begins make three scopes, and i is found from the
// innermost one through its parent.
TEST_F(Quantifiers, NestedScopesCloseInnermostFirst)
{
    rangeOnTypeStack(0, 1);
    act([](ParserBuilder& b) { b.exprForAllBegin("i"); });
    rangeOnTypeStack(0, 2);
    act([](ParserBuilder& b) { b.exprExistsBegin("j"); });
    ASSERT_EQ(builder.getScopes().size(), 3u);
    EXPECT_EQ(builder.getScopes()[2].getParent(), builder.getScopes()[1]);
    act([](ParserBuilder& b) {
        b.exprId("i");
        b.exprId("j");
        b.exprBinary(LT);
    });
    // The End functions ignore the name passed and close whatever scope is innermost. Calling the
    // forall's End first would bind j to it and give EXISTS(i, FORALL(j, LT(i, j))), so the order
    // alone pairs each End with its Begin.
    act([](ParserBuilder& b) { b.exprExistsEnd("j"); });
    act([](ParserBuilder& b) { b.exprForAllEnd("i"); });
    EXPECT_EQ(top(), "FORALL(i, EXISTS(j, LT(i, j)))");
    EXPECT_EQ(builder.getScopes().size(), 1u);
    EXPECT_EQ(stack().size(), 1u);
}

}  // namespace
}  // namespace QOVA::testing
