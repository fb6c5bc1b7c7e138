// The rule set of the decision-diagram strategy: copy on write, growth of the slot table,
// the overlap rule, and conversion back to federations when the diagram library knows more
// clocks than the strategy's zones have.

#include "cdd/cdd.h"
#include "games/cdd_strategy.h"

#include <gtest/gtest.h>

namespace kolu {
namespace {

constexpr uint32_t dim = 3;

/** x_1 within [lo, hi] (x_2 free) as a diagram and as a federation. */
dbm::fed_t band(int32_t lo, int32_t hi)
{
    dbm::fed_t f(dim);
    f.setUniversal();
    f.constrain(0, 1, dbm::boundLe(-lo));
    f.constrain(1, 0, dbm::boundLe(hi));
    return f;
}
cdd::cdd_t diagram(const dbm::fed_t& f)
{
    return CddRuleTraits::fromFed(f, dim);
}
bool same(cdd::Ref d, const dbm::fed_t& f)
{
    return cdd_partition_t::toFederation(d, dim).relationExact(f) == dbm::kEqual;
}

TEST(CddPartition, CopiesBeforeChangingASharedBlock)
{
    cdd_partition_t a;
    EXPECT_TRUE(a.isEmpty());
    cdd::cdd_t d = diagram(band(0, 5));
    cdd_partition_t::add(a, 0, d);
    EXPECT_EQ(d.get(), cdd::falseRef());  // the argument is consumed
    cdd_partition_t b = a;                 // shares the block
    EXPECT_EQ(a.getBlock(), b.getBlock());
    cdd::cdd_t more = diagram(band(3, 9));
    cdd_partition_t::add(b, 7, more);
    EXPECT_NE(a.getBlock(), b.getBlock());
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(same(a.getUnion(), band(0, 5)));
    ASSERT_EQ(b.size(), 2u);
    dbm::fed_t above5 = band(3, 9);
    above5.constrain(0, 1, dbm::boundLt(-5));
    EXPECT_TRUE(same(b.get(7), above5));  // (5, 9]: what [0, 5] does not cover
    EXPECT_TRUE(same(b.getUnion(), band(0, 9)));
}

TEST(CddPartition, CoveredZonesAddNothing)
{
    cdd_partition_t plain(false);
    cdd::cdd_t d = diagram(band(0, 5));
    cdd_partition_t::add(plain, 0, d);
    const auto* before = plain.getBlock();
    cdd::cdd_t inside = diagram(band(1, 2));
    cdd_partition_t::add(plain, 9, inside);
    EXPECT_EQ(plain.getBlock(), before);
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.get(9), cdd::falseRef());

    // With overlaps, actions keep their whole zones; waiting still loses the covered part.
    cdd_partition_t overlap(true);
    EXPECT_TRUE(overlap.hasOverlap());
    cdd::cdd_t w = diagram(band(0, 5));
    cdd_partition_t::add(overlap, 0, w);
    cdd::cdd_t t = diagram(band(1, 2));
    cdd_partition_t::add(overlap, 9, t);
    EXPECT_TRUE(same(overlap.get(9), band(1, 2)));
    cdd::cdd_t w2 = diagram(band(0, 7));
    cdd_partition_t::add(overlap, 0, w2);
    // band(0, 7) minus the union [0, 5] is (5, 7]; united with [0, 5] it is [0, 7].
    EXPECT_TRUE(same(overlap.get(0), band(0, 7)));
}

TEST(CddPartition, GrowsAtThreeQuartersAndKeepsEveryKey)
{
    cdd_partition_t p;
    // Disjoint bands [4k, 4k + 1] under keys 1 .. 20 (several sharing a home slot).
    for (uint64_t k = 1; k <= 20; ++k) {
        cdd::cdd_t d = diagram(band(static_cast<int32_t>(4 * k), static_cast<int32_t>(4 * k + 1)));
        cdd_partition_t::add(p, k * 8, d);
        const auto* b = p.getBlock();
        // Never more than three quarters of the slots in use.
        EXPECT_LE(b->used * 4, static_cast<uint64_t>(b->mask) * 3 + 3) << k;
    }
    EXPECT_EQ(p.size(), 20u);
    EXPECT_EQ(p.getBlock()->mask, 31);
    for (uint64_t k = 1; k <= 20; ++k)
        EXPECT_TRUE(same(p.get(k * 8), band(static_cast<int32_t>(4 * k), static_cast<int32_t>(4 * k + 1)))) << k;
}

TEST(CddPartition, ConversionUsesTheZonesDimension)
{
    // Another user of the process-wide library may have added more clocks; the rules still
    // convert to federations of the strategy's own dimension.
    cdd::ensureClocks(0, 8, 0);
    cdd_partition_t p;
    cdd::cdd_t d = diagram(band(2, 4));
    cdd_partition_t::add(p, 0, d);
    const dbm::fed_t back = cdd_partition_t::toFederation(p.get(0), dim);
    EXPECT_EQ(back.getDimension(), dim);
    EXPECT_EQ(back.relationExact(band(2, 4)), dbm::kEqual);
}

} // namespace
} // namespace kolu
