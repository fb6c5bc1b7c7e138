// Expression builder state: construction, type names, errors and warnings at
// the current range, prefixes, constants, the expression stack and scopes.

#include "qova/builders/expression_builder_test_util.h"

#include "base/errors.h"

namespace QOVA::testing {
namespace {

using ExpressionBuilderState = BuilderTest;

TEST_F(ExpressionBuilderState, NewBuilder)
{
    Document empty;
    ExpressionBuilder fresh(empty);
    EXPECT_TRUE(fresh.getExpressions().empty());
    EXPECT_TRUE(fresh.getTypes().empty());
    ASSERT_EQ(fresh.getScopes().size(), 1u);
    EXPECT_EQ(fresh.getScopes().front(), empty.globals.frame);
    EXPECT_TRUE(fresh.position.isUnknown());
    EXPECT_FALSE(fresh.isType("int"));
    EXPECT_FALSE(fresh.isType("x"));
    EXPECT_FALSE(fresh.allowProcessReferences());
    EXPECT_TRUE(fresh.getDynamicFrames().empty());
}

TEST_F(ExpressionBuilderState, IsTypeOnlyForTypeNames)
{
    declareSymbol("T", type_t::createTypeDef("T", intType()));
    declare("x", rangeType(0, 3));
    // A constant of a type name is a variable, not a type name.
    declare("c", type_t::createPrefix(CONSTANT, type_t::createTypeDef("U", intType())));
    EXPECT_TRUE(builder.isType("T"));
    EXPECT_FALSE(builder.isType("x"));
    EXPECT_FALSE(builder.isType("c"));
    EXPECT_FALSE(builder.isType("undeclared"));
}

TEST_F(ExpressionBuilderState, ErrorsAndWarningsAtTheCurrentRange)
{
    builder.setPosition(5, 9);
    builder.handleError(unknownIdentifierError("x"));
    builder.setPosition(12, 14);
    builder.handleWarning(TypeException("$careful"));
    ASSERT_EQ(document.errors.size(), 1u);
    EXPECT_EQ(document.errors[0].message, "$Unknown_identifier: x");
    EXPECT_EQ(document.errors[0].position, position_t(5, 9));
    EXPECT_EQ(document.errors[0].context, "");
    ASSERT_EQ(document.warnings.size(), 1u);
    EXPECT_EQ(document.warnings[0].message, "$careful");
    EXPECT_EQ(document.warnings[0].position, position_t(12, 14));
}

TEST_F(ExpressionBuilderState, AddPositionFillsTheDocumentTable)
{
    builder.addPosition(100, 0, 1, "/nta/template/label");
    builder.addPosition(130, 30, 2, "/nta/template/label");
    EXPECT_EQ(document.positions.size(), 3u);
    EXPECT_EQ(document.findPosition(131).line, 2u);
    EXPECT_THROW(builder.addPosition(50, 0, 1, "x"), std::logic_error);
}

TEST_F(ExpressionBuilderState, ApplyPrefix)
{
    struct Case
    {
        uint32_t prefix;
        const char* shape;
    };
    const Case cases[] = {
        {0, "CLOCK"},          {1, "CONSTANT(CLOCK)"}, {2, "URGENT(CLOCK)"},
        {4, "BROADCAST(CLOCK)"}, {6, "BROADCAST(URGENT(CLOCK))"}, {8, "META(CLOCK)"},
        {16, "HYBRID(CLOCK)"}, {3, "CLOCK"},          {5, "CLOCK"},
        {9, "CLOCK"},          {32, "CLOCK"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape(builder.applyPrefix(c.prefix, type_t::createPrimitive(CLOCK))), c.shape) << c.prefix;
    builder.setPosition(4, 8);
    EXPECT_EQ(builder.applyPrefix(1, type_t::createPrimitive(INT)).getPosition(), position_t(4, 8));
}

TEST_F(ExpressionBuilderState, MakeConstantCarriesTheRange)
{
    expression_t five = builder.makeConstant(5);
    EXPECT_EQ(tree(five), "5");
    EXPECT_TRUE(five.getType().is(INT));
    EXPECT_TRUE(five.getPosition().isUnknown());
    builder.setPosition(3, 6);
    EXPECT_EQ(builder.makeConstant(-2).getPosition(), position_t(3, 6));
}

TEST_F(ExpressionBuilderState, PopExpressions)
{
    for (int32_t v : {1, 2, 3})
        act([v](ParserBuilder& b) { b.exprNar(v); });
    builder.popExpressions(0);
    EXPECT_EQ(stack().size(), 3u);
    builder.popExpressions(2);
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "1");
    // Taking more than the stack holds is the caller's fault; it is refused
    // without touching the stack.
    EXPECT_THROW(builder.popExpressions(2), Bug);
    EXPECT_EQ(stack().size(), 1u);
}

TEST_F(ExpressionBuilderState, ScopesHideAndReveal)
{
    symbol_t outer = declare("x", rangeType(0, 1))->uid;
    frame_t block = frame_t::createFrame(document.globals.frame);
    symbol_t inner = block.add("x", intType(), position_t(), nullptr);
    builder.pushFrame(block);
    symbol_t found;
    ASSERT_TRUE(builder.resolve("x", found));
    EXPECT_EQ(found, inner);
    builder.popFrame();
    ASSERT_TRUE(builder.resolve("x", found));
    EXPECT_EQ(found, outer);
    symbol_t untouched = outer;
    EXPECT_FALSE(builder.resolve("nothing", untouched));
    EXPECT_EQ(untouched, outer);
    // The global scope stays.
    EXPECT_THROW(builder.popFrame(), Bug);
    EXPECT_EQ(builder.getScopes().size(), 1u);
}

TEST_F(ExpressionBuilderState, TruncateScopesUnwindsQuantifiers)
{
    act([](ParserBuilder& b) { b.typeInt(0); });
    act([](ParserBuilder& b) { b.exprForAllBegin("i"); });
    act([](ParserBuilder& b) { b.typeInt(0); });
    act([](ParserBuilder& b) { b.exprSumBegin("j"); });
    EXPECT_EQ(builder.scopeDepth(), 3u);
    builder.truncateScopes(1);
    EXPECT_EQ(builder.scopeDepth(), 1u);
    symbol_t s;
    EXPECT_FALSE(builder.resolve("i", s));
    builder.truncateScopes(0);  // never below the global scope
    EXPECT_EQ(builder.scopeDepth(), 1u);
}

TEST_F(ExpressionBuilderState, RestoreDepthsUndoesAnAbortedParse)
{
    act([](ParserBuilder& b) { b.exprNar(7); });  // left by an earlier text
    act([](ParserBuilder& b) { b.typeClock(0); });
    const auto saved = builder.depths();
    template_t& dyn = document.addDynamicTemplate("T", frame_t::createFrame(), position_t(0, 1));
    dyn.isDefined = true;
    act([](ParserBuilder& b) {
        b.exprId("T");
        b.exprForAllDynamicBegin("p", "T");
        b.typeInt(0);
        b.exprNar(1);
    });
    EXPECT_EQ(builder.getDynamicFrames().size(), 1u);
    builder.restoreDepths(saved);
    EXPECT_EQ(builder.getScopes().size(), 1u);
    EXPECT_TRUE(builder.getDynamicFrames().empty());
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(top(), "7");
    ASSERT_EQ(builder.getTypes().size(), 1u);
    EXPECT_EQ(topType(), "CLOCK");
}

TEST_F(ExpressionBuilderState, MitlHelpers)
{
    expression_t plain = expression_t::createConstant(1);
    EXPECT_FALSE(ExpressionBuilder::isMitlFormula(plain));
    expression_t atom = ExpressionBuilder::makeMitlAtom(plain);
    EXPECT_EQ(tree(atom), "MITL_ATOM(1)");
    EXPECT_TRUE(atom.getPosition().isUnknown());
    EXPECT_TRUE(atom.getType().empty());
    for (kind_t k : {MITL_FORMULA, MITL_ATOM, MITL_FORALL})
        EXPECT_TRUE(ExpressionBuilder::isMitlFormula(expression_t(k, position_t())));
    for (kind_t k : {SCENARIO, SPAWN, AND})
        EXPECT_FALSE(ExpressionBuilder::isMitlFormula(expression_t(k, position_t())));
    EXPECT_TRUE(ExpressionBuilder::liftToMitl(atom).sameData(atom));
}

// Left-associative chains grow a tree one level per operator; past the limit
// the builder reports the expression and keeps a false constant instead, so
// that no walk over the tree runs out of stack.
TEST_F(ExpressionBuilderState, ChainsDeeperThanTheLimitAreReported)
{
    struct Chain
    {
        const char* name;
        std::function<void(ParserBuilder&)> grow;  // adds one level on top
    };
    const Chain chains[] = {
        {"1 + 1 + ...", [](ParserBuilder& b) { b.exprNar(1); b.exprBinary(PLUS); }},
        {"i++++...", [](ParserBuilder& b) { b.exprPostIncrement(); }},
    };
    for (const Chain& chain : chains) {
        document.errors.clear();
        act([](auto& b) { b.exprNar(1); });
        for (uint32_t level = 1; level < maxExpressionDepth; ++level)
            act(chain.grow);
        ASSERT_EQ(stack().size(), 1u) << chain.name;
        EXPECT_EQ(stack().back().getDepth(), maxExpressionDepth) << chain.name;
        EXPECT_TRUE(errors().empty()) << chain.name;
        act(30, 40, chain.grow);
        act(30, 40, chain.grow);
        ASSERT_EQ(stack().size(), 1u) << chain.name;
        EXPECT_LE(stack().back().getDepth(), 2u) << chain.name;
        EXPECT_EQ(errors(), std::vector<std::string>{"$Expression_is_nested_too_deeply"}) << chain.name;
        EXPECT_EQ(document.errors.back().position, position_t(30, 40)) << chain.name;
        builder.popExpressions(1);
    }
}

// A chain many times longer than the limit is cut each time it passes the
// limit but reported once; a second too-deep expression beside it, and one
// built after it, are reported on their own.
TEST_F(ExpressionBuilderState, ChainsFarDeeperThanTheLimitAreReportedOnce)
{
    const auto plusOne = [](ParserBuilder& b) { b.exprNar(1); b.exprBinary(PLUS); };
    const auto chain = [&](uint32_t start, uint32_t levels) {
        act(start, start + 1, [](auto& b) { b.exprNar(1); });
        for (uint32_t level = 0; level < levels; ++level) act(start, start + 1, plusOne);
    };
    // Five times past the limit in one chain: one error, at the first cut.
    chain(100, 5 * maxExpressionDepth + 7);
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_LE(stack().back().getDepth(), maxExpressionDepth);
    EXPECT_EQ(errors(), std::vector<std::string>{"$Expression_is_nested_too_deeply"});
    EXPECT_EQ(document.errors.back().position, position_t(100, 101));

    // A second deep operand of the same sum is a too-deep expression of its own.
    chain(200, 2 * maxExpressionDepth + 3);
    EXPECT_EQ(document.errors.size(), 2u);
    EXPECT_EQ(document.errors.back().position, position_t(200, 201));
    act(300, 301, [](auto& b) { b.exprBinary(PLUS); });
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(document.errors.size(), 2u);

    // A fresh chain after it is reported again.
    builder.popExpressions(1);
    chain(400, maxExpressionDepth + 1);
    EXPECT_EQ(errors(), std::vector<std::string>(3, "$Expression_is_nested_too_deeply"));
    EXPECT_EQ(document.errors.back().position, position_t(400, 401));
    builder.popExpressions(1);
}

}  // namespace
}  // namespace QOVA::testing
