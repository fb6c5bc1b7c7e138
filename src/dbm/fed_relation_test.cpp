// Exact inclusion and relations of federations, zones and matrices, and the
// removal of members covered by the others.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/zone_test_util.h"

namespace dbm
{
namespace
{
using fixtures::zoneOf;
using fixtures::interval;
using fixtures::box;
using fixtures::listOf;

// Each row checks the inclusion of a in b and the relation of a to b, which also needs the
// inclusion of b in a. The rows cover the early returns as well as the case that only subtraction
// can settle.
TEST(FedRelation, InclusionAndRelationTable)
{
    const fed_t empty2(2), otherEmpty2(2), empty3(3);
    const fed_t split = listOf(2, {interval(0, 1), interval(1, 2)});
    const fed_t whole(interval(0, 2));
    const fed_t half(interval(0, 1));
    // The member [0,1] lies in [0,2] but [5,6] does not, and [0,2] is not covered either, so
    // neither flag is set.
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
    // The part with the second clock in (2,3] is covered by neither half.
    EXPECT_FALSE(box(0, 2, 0, 3).isIncludedIn(halves));
    // dbm_t(3) is the empty zone of dimension 3, included in any federation.
    EXPECT_TRUE(dbm_t(3).isIncludedIn(halves));
    EXPECT_FALSE(box(0, 1, 0, 1).isIncludedIn(fed_t(3)));

    EXPECT_EQ(halves.relationToZone(box(0, 2, 0, 2)), kEqual);
    // Both halves fit in the larger box, which in turn sticks out of their union.
    EXPECT_EQ(halves.relationToZone(box(0, 5, 0, 5)), kSubset);
    // The single point (1,1) lies on the common edge of the halves, so each contains it.
    EXPECT_EQ(halves.relationToZone(box(1, 1, 1, 1)), kSuperset);
    EXPECT_EQ(halves.relationToZone(dbm_t(3)), kSuperset);
    // Empty against empty sets both flags.
    EXPECT_EQ(fed_t(3).relationToZone(dbm_t(3)), kEqual);
    // The interval has dimension 2 and the halves dimension 3; the dimension check answers before
    // a matrix is read.
    EXPECT_EQ(halves.relationToZone(interval(0, 1)), kDifferent);

    EXPECT_TRUE(halves.containsMatrix(box(0, 2, 0, 2).getMatrix(), 3));
    EXPECT_FALSE(halves.containsMatrix(box(0, 3, 0, 2).getMatrix(), 3));
    EXPECT_EQ(halves.relationToMatrix(box(0, 2, 0, 2).getMatrix(), 3), kEqual);
    // The matrix is the same as in the line above; only the stated dimension differs, and that
    // alone gives kDifferent.
    EXPECT_EQ(halves.relationToMatrix(box(0, 2, 0, 2).getMatrix(), 2), kDifferent);
}

TEST(FedRelation, RemoveRedundantMembersDropsMembersCoveredByTheOthers)
{
    // The middle box is covered by its two neighbours together.
    const dbm_t left = box(0, 2, 0, 2), middle = box(1, 3, 0, 2), right = box(2, 4, 0, 2);
    // The covered member stands first, so the walk must remove the head of the list and go on from
    // its successor.
    fed_t f = listOf(3, {middle, left, right});
    f.removeRedundantMembers();
    ASSERT_EQ(f.size(), 2u);
    // Comparing blocks rather than values shows that the survivors kept their order and their
    // storage.
    EXPECT_EQ(f.front().getBlock(), left.getBlock());
    EXPECT_EQ(f.getHead()->next->zone.getBlock(), right.getBlock());

    // A member including all the others stays alone.
    fed_t g = listOf(3, {box(0, 4, 0, 4), left, right});
    // The first member contains both others, so they are released together and the walk stops at
    // once.
    g.removeRedundantMembers();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(g.front() == box(0, 4, 0, 4));

    // Nothing redundant: every member stays in its place.
    fed_t h = listOf(3, {left, box(5, 6, 5, 6)});
    h.removeRedundantMembers();
    // Each box is taken out, found not covered and linked back, so the count must come out as it
    // was.
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.front().getBlock(), left.getBlock());
}

}  // namespace
}  // namespace dbm
