// Exact inclusion and relations of federations, zones and matrices, and the
// removal of members covered by the others.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

namespace dbm
{
namespace
{
dbm_t zoneOf(uint32_t dim, std::initializer_list<clock_constraint_t> cs)
{
    oracle::Matrix m = oracle::universal(dim);
    oracle::applyConstraints(m, dim, cs);
    EXPECT_TRUE(oracle::referenceClose(m, dim));
    return dbm_t(m.data(), dim);
}

dbm_t interval(int32_t lo, int32_t hi)
{
    return zoneOf(2, {{0, 1, boundLe(-lo)}, {1, 0, boundLe(hi)}});
}

dbm_t box(int32_t lo1, int32_t hi1, int32_t lo2, int32_t hi2)
{
    return zoneOf(3, {{0, 1, boundLe(-lo1)}, {1, 0, boundLe(hi1)}, {0, 2, boundLe(-lo2)},
                      {2, 0, boundLe(hi2)}});
}

fed_t listOf(uint32_t dim, std::initializer_list<dbm_t> zones)
{
    fed_t f(dim);
    std::vector<fdbm_t*> nodes;
    for (const dbm_t& z : zones) {
        nodes.push_back(fdbm_t::create(z, nullptr));
    }
    if (!nodes.empty()) {
        f.attachMembers(nodes.data(), nodes.size());
    }
    return f;
}

TEST(FedRelation, InclusionAndRelationTable)
{
    const fed_t empty2(2), otherEmpty2(2), empty3(3);
    const fed_t split = listOf(2, {interval(0, 1), interval(1, 2)});
    const fed_t whole(interval(0, 2));
    const fed_t half(interval(0, 1));
    const fed_t apart = listOf(2, {interval(0, 1), interval(5, 6)});
    const struct
    {
        const char* name;
        const fed_t& a;
        const fed_t& b;
        bool included;
        relation_t relation;
    } cases[] = {
        {"empty in empty", empty2, otherEmpty2, true, kEqual},
        {"empty in non-empty", empty2, whole, true, kSubset},
        {"non-empty in empty", whole, empty2, false, kSuperset},
        {"itself", split, split, true, kEqual},
        {"split in whole", split, whole, true, kEqual},
        {"whole in split (by subtraction)", whole, split, true, kEqual},
        {"whole in half", whole, half, false, kSuperset},
        {"half in split", half, split, true, kSubset},
        {"apart and whole", apart, whole, false, kDifferent},
        {"different dimensions", whole, empty3, false, kDifferent},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.isIncludedIn(c.b), c.included) << c.name;
        EXPECT_EQ(c.a.relationExact(c.b), c.relation) << c.name;
    }
}

TEST(FedRelation, ZoneInsideAFederationCoveredOnlyByTheUnion)
{
    // The box [0,2]^2 is covered by two halves together, by neither alone.
    const fed_t halves = listOf(3, {box(0, 1, 0, 2), box(1, 2, 0, 2)});
    EXPECT_TRUE(box(0, 2, 0, 2).isIncludedIn(halves));
    EXPECT_FALSE(box(0, 2, 0, 3).isIncludedIn(halves));
    EXPECT_TRUE(dbm_t(3).isIncludedIn(halves));
    EXPECT_FALSE(box(0, 1, 0, 1).isIncludedIn(fed_t(3)));

    EXPECT_EQ(halves.relationToZone(box(0, 2, 0, 2)), kEqual);
    EXPECT_EQ(halves.relationToZone(box(0, 5, 0, 5)), kSubset);
    EXPECT_EQ(halves.relationToZone(box(1, 1, 1, 1)), kSuperset);
    EXPECT_EQ(halves.relationToZone(dbm_t(3)), kSuperset);
    EXPECT_EQ(fed_t(3).relationToZone(dbm_t(3)), kEqual);
    EXPECT_EQ(halves.relationToZone(interval(0, 1)), kDifferent);

    EXPECT_TRUE(halves.containsMatrix(box(0, 2, 0, 2).getMatrix(), 3));
    EXPECT_FALSE(halves.containsMatrix(box(0, 3, 0, 2).getMatrix(), 3));
    EXPECT_EQ(halves.relationToMatrix(box(0, 2, 0, 2).getMatrix(), 3), kEqual);
    EXPECT_EQ(halves.relationToMatrix(box(0, 2, 0, 2).getMatrix(), 2), kDifferent);
}

TEST(FedRelation, RemoveRedundantMembersDropsMembersCoveredByTheOthers)
{
    // The middle box is covered by its two neighbours together.
    const dbm_t left = box(0, 2, 0, 2), middle = box(1, 3, 0, 2), right = box(2, 4, 0, 2);
    fed_t f = listOf(3, {middle, left, right});
    f.removeRedundantMembers();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f.front().getBlock(), left.getBlock());
    EXPECT_EQ(f.getHead()->next->zone.getBlock(), right.getBlock());

    // A member including all the others stays alone.
    fed_t g = listOf(3, {box(0, 4, 0, 4), left, right});
    g.removeRedundantMembers();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(g.front() == box(0, 4, 0, 4));

    // Nothing redundant: every member stays in its place.
    fed_t h = listOf(3, {left, box(5, 6, 5, 6)});
    h.removeRedundantMembers();
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.front().getBlock(), left.getBlock());
}

}  // namespace
}  // namespace dbm
