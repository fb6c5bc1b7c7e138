// Splitting of checked invariants into kept conjuncts and the cost rate.
#include "qova/checking/rate_decomposer.h"

#include "qova/checking/type_checker.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

namespace {

using namespace QOVA;

/** Hand-typed invariant parts over a clock x, a hybrid-free clock y and the cost. */
class RateDecomposerTest : public ::testing::Test
{
protected:
    RateDecomposerTest()
    {
        document.addPosition(0, 0, 1, "/nta");
        x = document.globals.frame.add("x", type_t::createPrimitive(CLOCK), position_t(0, 1));
        cost = document.globals.frame.add("cost", type_t::createPrimitive(COST), position_t(0, 1));
    }
    static type_t typeOf(kind_t k) { return type_t::createPrimitive(k); }
    expression_t id(const symbol_t& s) const { return expression_t::createIdentifier(s, position_t(1, 2)); }
    static expression_t constant(int v) { return expression_t::createConstant(v, position_t(3, 4)); }
    expression_t bound(kind_t k, int v) const
    {
        return expression_t::createBinary(k, id(x), constant(v), position_t(5, 6), typeOf(INVARIANT));
    }
    expression_t rate(const symbol_t& s, int v) const
    {
        const expression_t r = expression_t::createUnary(RATE, id(s), position_t(7, 8), typeOf(RATE));
        return expression_t::createBinary(EQ, r, constant(v), position_t(7, 9), typeOf(INVARIANT_WITH_RATE));
    }
    static expression_t conj(expression_t a, expression_t b, kind_t typeKind)
    {
        return expression_t::createBinary(AND, a, b, position_t(10, 11), typeOf(typeKind));
    }

    Document document;
    symbol_t x;
    symbol_t cost;
};

TEST_F(RateDecomposerTest, CostRateMovesOutOfTheInvariant)
{
    RateDecomposer d;
    const expression_t le = bound(LE, 5);
    d.decompose(conj(le, rate(cost, 3), INVARIANT_WITH_RATE), false);
    EXPECT_EQ(d.countCostRates, 1u);
    ASSERT_FALSE(d.costRate.empty());
    EXPECT_EQ(d.costRate.getValue(), 3);
    EXPECT_FALSE(d.hasClockRates);
    EXPECT_FALSE(d.hasStrictInvariant);
    // 1 && x <= 5, at the position of x <= 5, typed INVARIANT
    ASSERT_EQ(d.invariant.getKind(), AND);
    EXPECT_EQ(d.invariant[0].getValue(), 1);
    EXPECT_TRUE(d.invariant[1].sameData(le));
    EXPECT_EQ(d.invariant.getType().getKind(), INVARIANT);
    EXPECT_EQ(d.invariant.getPosition(), le.getPosition());
}

TEST_F(RateDecomposerTest, LastOfSeveralCostRatesIsKept)
{
    RateDecomposer d;
    d.decompose(conj(rate(cost, 3), rate(cost, 4), INVARIANT_WITH_RATE), false);
    EXPECT_EQ(d.countCostRates, 2u);
    EXPECT_EQ(d.costRate.getValue(), 4);
    // only the starting constant is left
    EXPECT_EQ(d.invariant.getKind(), CONSTANT);
}

TEST_F(RateDecomposerTest, ClockRateIsKeptAndNoted)
{
    RateDecomposer d;
    const expression_t r = rate(x, 0);
    d.decompose(conj(r, bound(LT, 5), INVARIANT_WITH_RATE), false);
    EXPECT_TRUE(d.hasClockRates);
    EXPECT_TRUE(d.hasStrictInvariant);
    ASSERT_EQ(d.invariant.getKind(), AND);  // (1 && x' == 0) && x < 5
    EXPECT_EQ(d.invariant.getType().getKind(), INVARIANT);
    EXPECT_EQ(d.invariant[0].getType().getKind(), INVARIANT_WITH_RATE);
    EXPECT_TRUE(d.invariant[0][1].sameData(r));
}

TEST_F(RateDecomposerTest, QuantifierStaysWholeButIsScanned)
{
    // forall (i : int[0,1]) (x' == 0 && x < 5 && cost' == 2): the body is
    // scanned for rates and strict bounds, the quantifier is kept as a whole
    // and the cost rate is taken out all the same.
    symbol_t i = document.globals.frame.add("i", typeOf(INT), position_t(0, 1));
    const expression_t body =
        conj(conj(rate(x, 0), bound(LT, 5), INVARIANT_WITH_RATE), rate(cost, 2), INVARIANT_WITH_RATE);
    const expression_t forall =
        expression_t::createBinary(FORALL, id(i), body, position_t(12, 13), typeOf(INVARIANT_WITH_RATE));
    RateDecomposer d;
    d.decompose(forall, false);
    EXPECT_TRUE(d.hasClockRates);
    EXPECT_TRUE(d.hasStrictInvariant);
    EXPECT_EQ(d.countCostRates, 1u);
    ASSERT_EQ(d.invariant.getKind(), AND);
    EXPECT_TRUE(d.invariant[1].sameData(forall));
    EXPECT_EQ(d.invariant.getType().getKind(), INVARIANT_WITH_RATE);
}

}  // namespace

namespace {

using namespace QOVA;

TEST(LocationCostRates, OnlyOneCostRateIsAllowed)
{
    // Written cost rates reach the location check as untyped trees here; the
    // checker types them, splits them off and keeps the last one.
    Document document;
    document.addPosition(0, 0, 1, "/nta");
    const symbol_t cost = document.globals.frame.add("cost", type_t::createPrimitive(COST), position_t(0, 1));
    auto rate = [&cost](int v, uint32_t p) {
        const expression_t r =
            expression_t::createUnary(RATE, expression_t::createIdentifier(cost, position_t(p, p + 1)), position_t(p, p + 2));
        return expression_t::createBinary(EQ, r, expression_t::createConstant(v, position_t(p + 3, p + 4)),
                                          position_t(p, p + 4));
    };
    location_t location;
    location.invariant = expression_t::createBinary(AND, rate(3, 10), rate(4, 20), position_t(10, 24));
    TypeChecker checker(document, false);
    checker.visitLocation(location);
    std::vector<std::string> messages;
    for (const auto& e : document.errors) messages.push_back(e.message);
    EXPECT_EQ(messages, std::vector<std::string>{"$Only_one_cost_rate_is_allowed"});
    ASSERT_FALSE(location.costRate.empty());
    EXPECT_EQ(location.costRate.getValue(), 4);
    EXPECT_EQ(location.invariant.getKind(), CONSTANT);
    EXPECT_FALSE(document.hasStopWatch());
}

}  // namespace
