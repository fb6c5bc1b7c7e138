// Member-wise federation operations, unions and member-wise relations: the
// examples worked out by hand, list orders, and sharing of blocks.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/zone_test_util.h"
#include "dbm/grid_oracle.h"

namespace dbm
{
namespace
{
using fixtures::zoneOf;
using fixtures::interval;
using fixtures::listOf;
using fixtures::blocksOf;
using fixtures::pointsOf;

// Pins down which zones a federation holds after an operation, in what order, and whether the
// memory behind them is shared or copied. The cases build small federations from intervals or
// constraint lists, apply an operation, and compare the outcome by value or by block address.
// Address comparison works because a test keeps its own handles on the zones it put in, so the
// address tells which of two equal zones survived. Entry (i, j) bounds x_i - x_j and index 0
// stands for the constant zero, so lower bounds appear negated: {0, 1, boundLe(-2)} means x1 >= 2.
// The closing case checks against point sets on a grid instead.
TEST(FedOperations, ConstrainThatEmptiesEveryMemberKeepsTheDimension)
{
    fed_t f = listOf(3, {zoneOf(3, {{0, 1, boundLe(-2)}}), zoneOf(3, {{0, 1, boundLe(-4)}})});
    // The strict bound matters: the first member starts at x1 = 2, so x1 < 2 empties it, while x1
    // <= 2 would leave that single point.
    EXPECT_FALSE(f.constrain(1, 0, boundLt(2)));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.getDimension(), 3u);

    // The block is made private even when no member changes.
    fed_t g(zoneOf(3, {{1, 0, boundLe(1)}}));
    fed_t h = g;
    // x1 <= 5 is implied by x1 <= 1, so no zone changes. The federation's own block is still split
    // from h's, while the zone inside stays shared, which the two block checks below tell apart.
    EXPECT_TRUE(g.constrain(1, 0, boundLe(5)));
    EXPECT_NE(g.getBlock(), h.getBlock());
    EXPECT_EQ(g.front().getBlock(), h.front().getBlock());
}

TEST(FedOperations, ConstrainDropsOnlyTheEmptiedMembers)
{
    fed_t f = listOf(2, {interval(0, 1), interval(3, 4), interval(6, 7)});
    // Traced per member: [0,1] shrinks to the point 1, [3,4] is untouched and [6,7] shrinks to the
    // point 6, so all three survive with uppers 1, 4 and 6 in list order.
    const clock_constraint_t cs[] = {{0, 1, boundLe(-1)}, {1, 0, boundLe(6)}};  // 1 <= x1 <= 6
    EXPECT_TRUE(f.constrainAll(cs, 2));
    ASSERT_EQ(f.size(), 3u);
    std::vector<packed_bound_t> uppers;
    for (const dbm_t& z : f) {
        uppers.push_back(z(1, 0));
    }
    EXPECT_EQ(uppers, (std::vector<packed_bound_t>{boundLe(1), boundLe(4), boundLe(6)}));
    // Of the members {1}, [3,4] and {6}, only the first has a point below 3. The strict bound is
    // what removes [3,4].
    EXPECT_TRUE(f.constrain(1, 0, boundLt(3)));
    EXPECT_EQ(f.size(), 1u);
}

TEST(FedOperations, UpdateClockOfAClockWithItselfKeepsTheBlockShared)
{
    fed_t f(zoneOf(3, {{1, 0, boundLe(2)}}));
    fed_t g = f;
    // Copying a clock to itself and adding 0 are both no-ops, and the federation must notice this
    // before it makes its block private. Compare constrain, which splits the block even when
    // nothing changes.
    f.updateClock(1, 1);
    EXPECT_EQ(f.getBlock(), g.getBlock());
    f.updateIncrement(2, 0);
    EXPECT_EQ(f.getBlock(), g.getBlock());
}

TEST(FedOperations, UnionWithAnEqualZoneReplacesTheMemberAtTheFront)
{
    const dbm_t a = interval(0, 1), b = interval(3, 4);
    fed_t f = listOf(2, {a, b});
    // Equal in value to b but built separately, so the block comparison can tell whether the old
    // or the new copy is kept. The new one wins and moves to the front, ahead of a.
    const dbm_t b2 = interval(3, 4);
    f.unionWithZone(b2);
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{b2.getBlock(), a.getBlock()}));
}

TEST(FedOperations, UnionWithAnOwnMemberKeepsTheFederation)
{
    // The zone added is the federation's own member (held by nobody else):
    // dropping the equal member must not lose the zone that is then added.
    fed_t f = listOf(2, {interval(0, 1), interval(3, 4)});
    // Precondition of the case: with a count of 1 the member is the sole owner, so dropping it
    // would release the very zone the argument refers to. A further handle would keep the block
    // alive and hide the problem.
    ASSERT_EQ(f.front().getBlock()->refCount, 1u);
    f.unionWithZone(f.front());
    ASSERT_EQ(f.size(), 2u);
    EXPECT_FALSE(f.hasEmptyMember());
    EXPECT_TRUE(f.hasMember(interval(0, 1)));
    EXPECT_TRUE(f.hasMember(interval(3, 4)));

    fed_t g = listOf(2, {interval(0, 1), interval(3, 4)});
    // Same situation through a bare matrix pointer, which holds no reference of its own on the
    // block it points into.
    g.unionWithMatrix(g.front().getMatrix());
    ASSERT_EQ(g.size(), 2u);
    EXPECT_TRUE(g.hasMember(interval(0, 1)));
    EXPECT_TRUE(g.hasMember(interval(3, 4)));
}

TEST(FedOperations, UnionWithAZoneBetweenTwoMembers)
{
    // c lies strictly inside big and strictly includes small.
    const dbm_t big = interval(0, 10), small = interval(2, 3), c = interval(1, 5);
    fed_t f = listOf(2, {big, small});
    // Two effects at once: [1,5] lies inside [0,10] and is not added, yet [2,3], which it covers,
    // is gone too. Only the block of big may remain.
    f.unionWithZone(c);
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{big.getBlock()}));
}

TEST(FedOperations, UnionWithFederationComparesItsMembersWithEachOther)
{
    const dbm_t a = interval(20, 30), m1 = interval(1, 2), m2 = interval(0, 5);
    fed_t f(a);
    const fed_t g = listOf(2, {m1, m2});
    // [1,2] lies inside [0,5], so only m2 arrives, in front of a. The source is const and must
    // still have both members afterwards.
    f.unionWith(g);
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{m2.getBlock(), a.getBlock()}));
    EXPECT_EQ(g.size(), 2u);

    fed_t empty(2);
    // An empty receiver takes over g's block as it is, without comparing members, so m1 stays in
    // the result although m2 includes it.
    empty.unionWith(g);
    EXPECT_EQ(empty.getBlock(), g.getBlock());
}

TEST(FedOperations, UnionTakingKeepsTheOthersCopyOfEqualMembers)
{
    const dbm_t a = interval(0, 1), b = interval(5, 6);
    const dbm_t a2 = interval(0, 1), b2 = interval(5, 6);
    fed_t f = listOf(2, {a, b});
    fed_t g = listOf(2, {a2, b2});
    // Both members have an equal partner in g, and in both pairs g's copy survives. The source
    // ends up empty but keeps its dimension, so it can still be used as a federation of two
    // clocks.
    f.unionTaking(g);
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.getDimension(), 2u);
    const std::vector<idbm_t*> blocks = blocksOf(f);
    EXPECT_EQ(blocks, (std::vector<idbm_t*>{a2.getBlock(), b2.getBlock()}));
}

TEST(FedOperations, TakingTheMembersOfTheFederationItselfKeepsThem)
{
    // A federation handed its own handle as the one to take members from must
    // neither lose its members nor link its list into a loop.
    const std::vector<std::pair<const char*, void (*)(fed_t&)>> takes = {
        {"unionTaking", [](fed_t& f) { f.unionTaking(f); }},
        {"appendMembers", [](fed_t& f) { f.appendMembers(f); }},
        {"prependMembers", [](fed_t& f) { f.prependMembers(f); }},
        {"appendMembersLast", [](fed_t& f) { f.appendMembersLast(f); }},
        {"appendAndReduce", [](fed_t& f) { f.appendAndReduce(f); }},
    };
    // The zones are rebuilt for each operation, and a and b stay held here, so the check demands
    // the same two blocks in the same order, neither lost nor doubled.
    for (const auto& [name, take] : takes) {
        const dbm_t a = interval(0, 1), b = interval(3, 4);
        fed_t f = listOf(2, {a, b});
        take(f);
        EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{a.getBlock(), b.getBlock()})) << name;
        EXPECT_EQ(f.size(), 2u) << name;
    }
}

TEST(FedOperations, AppendingJoinsTheShorterListFirst)
{
    const dbm_t a = interval(0, 1), b = interval(3, 4), c = interval(6, 7);
    fed_t f = listOf(2, {a, b});
    fed_t g = listOf(2, {c});
    // The receiver has two members and the argument one, so c lands in front of the receiver's
    // own. Callers that depend on order need one of the two variants below.
    f.appendMembers(g);
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{c.getBlock(), a.getBlock(), b.getBlock()}));
    EXPECT_TRUE(g.isEmpty());

    fed_t h = listOf(2, {a, b});
    fed_t k = listOf(2, {c});
    // Keeps the receiver's members first, whatever the lengths: a, b, then c.
    h.appendMembersLast(k);
    EXPECT_EQ(blocksOf(h), (std::vector<idbm_t*>{a.getBlock(), b.getBlock(), c.getBlock()}));
    fed_t p = listOf(2, {a});
    fed_t q = listOf(2, {b, c});
    // Puts the argument's members first even though its list is the longer one here.
    p.prependMembers(q);
    EXPECT_EQ(blocksOf(p), (std::vector<idbm_t*>{b.getBlock(), c.getBlock(), a.getBlock()}));
}

TEST(FedOperations, MemberwiseRelationIsSoundButNotExact)
{
    const fed_t f = listOf(2, {interval(0, 1), interval(1, 2)});
    const fed_t g(interval(0, 2));
    // Both [0,1] and [1,2] fit inside [0,2], so inclusion is found one way. The other way fails
    // because no single member of f holds all of [0,2]. A missing inclusion in the result
    // therefore means "not shown", not "disproved".
    EXPECT_EQ(f.relationMemberwise(g), kSubset);
    EXPECT_EQ(g.relationMemberwise(f), kSuperset);  // though the sets are equal
    EXPECT_EQ(f.relationMemberwise(f), kEqual);
    EXPECT_EQ(fed_t(2).relationMemberwise(fed_t(2)), kEqual);
    EXPECT_EQ(fed_t(2).relationMemberwise(g), kSubset);
    EXPECT_EQ(g.relationMemberwise(fed_t(2)), kSuperset);
    // The dimension is compared too: an empty federation of another dimension is unrelated, not a
    // subset.
    EXPECT_EQ(g.relationMemberwise(fed_t(3)), kDifferent);
    EXPECT_EQ(f.relationMemberwiseToZone(interval(0, 2)), kSubset);
    EXPECT_EQ(g.relationMemberwiseToZone(interval(1, 2)), kSuperset);
    // A zone built from a dimension alone is empty here, so it counts as included in everything
    // and equals the empty federation.
    EXPECT_EQ(f.relationMemberwiseToZone(dbm_t(2)), kSuperset);
    EXPECT_EQ(fed_t(2).relationMemberwiseToZone(dbm_t(2)), kEqual);
}

TEST(FedOperations, MaxValueWhenOthersZero)
{
    // Members needing x2 > 0 vanish: nothing is left.
    fed_t f = listOf(3, {zoneOf(3, {{0, 2, boundLt(0)}}), zoneOf(3, {{0, 2, boundLe(-1)}})});
    // The call changes the federation: members that cannot have x2 = 0 are removed, and with none
    // left the result is 0. Pass a copy if the original is still needed.
    EXPECT_EQ(f.maxValueWhenOthersZero(1), 0);
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.getDimension(), 3u);

    // x1 - x2 <= 3 with x2 = 0 gives x1 <= 3; the other member allows x1 < 7.
    fed_t g = listOf(3, {zoneOf(3, {{1, 2, boundLe(3)}}), zoneOf(3, {{1, 0, boundLt(7)}})});
    // The maximum over members, max(3, 7). The result is a plain number, so the strictness of x1 <
    // 7 is lost.
    EXPECT_EQ(g.maxValueWhenOthersZero(1), 7);
    EXPECT_EQ(g.size(), 2u);
    // This zone needs x2 >= 1 and cannot contribute. The unconstrained zone added next allows x2 =
    // 0 and leaves x1 without an upper bound.
    fed_t h(zoneOf(3, {{0, 2, boundLe(-1)}, {2, 0, boundLe(3)}}));
    h.unionWithZone(zoneOf(3, {}));
    EXPECT_EQ(h.maxValueWhenOthersZero(1), kInfinityValue);  // no upper bound counts as 2^30 - 1
}

TEST(FedOperations, ResizeKeepsTheTableWhenTheClockSetStaysAndCollapsesToDimensionOne)
{
    fed_t f(zoneOf(3, {{1, 0, boundLe(2)}}));
    uint32_t table[32];
    // A filler that no clock index in this test equals, so an entry still at 99 shows that resize
    // did not write it.
    std::fill(table, table + 32, 99u);
    // Clock sets are bit masks in which bit 0 is the reference clock; 0b111 is the reference plus
    // clocks 1 and 2, hence dimension 3.
    const uint32_t same[1] = {0b111};
    f.resize(same, same, 1, table);
    EXPECT_EQ(table[0], 99u);
    EXPECT_EQ(f.getDimension(), 3u);

    const uint32_t one[1] = {0b1};
    f.resize(same, one, 1, table);
    EXPECT_EQ(table[0], 0u);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.getDimension(), 1u);
    // A federation of dimension one uses the allocator's shared block instead of one of its own.
    EXPECT_EQ(f.front().getBlock(), dbmAllocator().getDimensionOneBlock());

    // Dropping clock 1 and adding clock 3: x2 keeps its bound, x3 is free.
    fed_t g(zoneOf(3, {{1, 0, boundLe(2)}, {2, 0, boundLe(4)}}));
    // Bits 0, 2 and 3 are set. The table maps an old clock number to its new index, so clock 2
    // becomes index 1 and clock 3 index 2, and the bound x2 <= 4 is then read at entry (1, 0).
    const uint32_t next[1] = {0b1101};
    g.resize(same, next, 1, table);
    EXPECT_EQ(g.getDimension(), 3u);
    EXPECT_EQ(table[2], 1u);
    EXPECT_EQ(table[3], 2u);
    EXPECT_EQ(g.front()(1, 0), boundLe(4));
    EXPECT_EQ(g.front()(2, 0), kInfinity);
}

TEST(FedOperations, WidenUpperBoundsLeavesUnboundedClocksUnbounded)
{
    fed_t f(zoneOf(3, {{1, 0, boundLe(2)}, {0, 2, boundLe(-1)}}));
    f.widenUpperBounds();
    // The bound (2, <=) becomes (3, <): the value goes up by one and turns strict. Clock 2 has
    // only a lower bound, and adding one to its infinite entry must not produce a finite bound.
    EXPECT_EQ(f.front()(1, 0), boundLt(3));
    EXPECT_EQ(f.front()(2, 0), kInfinity);
    EXPECT_TRUE(oracle::referenceIsClosed(f.front().getMatrix(), 3));
}

TEST(FedOperations, AddWidenedMembersKeepsEveryMemberClosed)
{
    // Relations and inclusion read member entries directly: every member,
    // widened or not, must be a closed matrix.
    const dbm_t a = zoneOf(3, {{1, 0, boundLe(1)}, {2, 1, boundLe(0)}});
    const dbm_t b = zoneOf(3, {{0, 1, boundLe(-4)}, {1, 0, boundLe(5)}, {0, 2, boundLe(-4)}});
    fed_t f = listOf(3, {a, b});
    f.addWidenedMembers();
    ASSERT_EQ(f.size(), 4u);
    for (const dbm_t& z : f) {
        // Closes a copy of the 3 * 3 entries with the reference routine; if the copy comes out
        // unchanged, the member was closed already.
        oracle::Matrix closed(z.getMatrix(), z.getMatrix() + 9);
        ASSERT_TRUE(oracle::referenceClose(closed, 3));
        EXPECT_EQ(oracle::Matrix(z.getMatrix(), z.getMatrix() + 9), closed);
    }
    // Widened members in their order, then the originals in reverse order.
    const std::vector<idbm_t*> blocks = blocksOf(f);
    EXPECT_EQ(blocks[2], b.getBlock());
    EXPECT_EQ(blocks[3], a.getBlock());
    // Upper and lower bounds widen differently: x1 <= 1 becomes x1 < 2, while x1 >= 4 in b only
    // turns strict, x1 > 4, with its value kept.
    EXPECT_EQ(f.front()(1, 0), boundLt(2));
    EXPECT_EQ(f.getHead()->next->zone(0, 1), boundLt(-4));
    // x1 = 1.5, x2 = 1.75 lies in the widened a (x1 < 2, x2 < 2), not in a.
    const double p[3] = {0, 1.5, 1.75};
    EXPECT_TRUE(f.front().containsPoint(p, 3));
    EXPECT_FALSE(a.containsPoint(p, 3));
}

TEST(FedOperations, ConvexHullAndConvexUnion)
{
    fed_t f = listOf(2, {interval(0, 1), interval(3, 4)});
    // The hull fills the gap between the members, so points such as 2, which were in neither, now
    // belong to the federation.
    f.convexHull();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.front() == interval(0, 4));

    fed_t g = listOf(2, {interval(6, 7), interval(9, 9)});
    f.convexUnion(g);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.front() == interval(0, 9));
    fed_t e(2);
    // An empty receiver adds nothing to the hull: the result starts at 6, not at 0.
    e.convexUnion(g);
    EXPECT_TRUE(e.front() == interval(6, 9));
}

TEST(FedOperations, SetZeroAndUniversalKeepAFederationAlreadyThere)
{
    fed_t f(3);
    f.setZero();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.containsZero());
    const dbm_t held = f.front();
    fed_t g = f;
    // The value is already there, so the call must leave the block shared with f. The second
    // setUniversal below is held to the same rule.
    g.setZero();
    EXPECT_EQ(g.getBlock(), f.getBlock());
    g.setUniversal();
    EXPECT_TRUE(raw::isUniversal(g.front().getMatrix(), 3));
    fed_t h = g;
    h.setUniversal();
    EXPECT_EQ(h.getBlock(), g.getBlock());
    fed_t one(1);
    one.setUniversal();
    EXPECT_EQ(one.front().getBlock(), dbmAllocator().getDimensionOneBlock());
}

TEST(FedOperations, TestsOnMembers)
{
    // x1 in [1,2] with x2 free, or x2 in [5,6] with x1 <= x2.
    const fed_t f = listOf(3, {zoneOf(3, {{0, 1, boundLe(-1)}, {1, 0, boundLe(2)}}),
                               zoneOf(3, {{0, 2, boundLe(-5)}, {2, 0, boundLe(6)}, {1, 2, boundLe(0)}})});
    // Here satisfies asks whether some valuation meets the constraint, not whether all do: x1 < 1
    // holds through the second member at x1 = 0. The second member also bounds x1 by 6, since x1
    // <= x2 <= 6, which rules out x1 > 6.
    const struct
    {
        const char* name;
        bool actual;
        bool expected;
    } cases[] = {
        {"satisfies x1 < 1", f.satisfies(1, 0, boundLt(1)), true},
        {"satisfies x1 > 6", f.satisfies(0, 1, boundLt(-6)), false},
        {"satisfies x2 - x1 > 6", f.satisfies(1, 2, boundLt(-6)), true},
        {"isUnbounded", f.isUnbounded(), false},
        {"containsZero", f.containsZero(), false},
        {"hasBoundAbove x1 <= 2", f.hasBoundAbove(1, 0, boundLe(2)), true},
        {"hasBoundAbove x2 <= 6", f.hasBoundAbove(0, 2, boundLe(0)), false},
        {"someMemberHasNoFixedClock", f.someMemberHasNoFixedClock(), true},
        {"hasMember", f.hasMember(zoneOf(3, {{0, 1, boundLe(-1)}, {1, 0, boundLe(2)}})), true},
        {"hasMember empty", f.hasMember(dbm_t(3)), true},
        {"someMemberContains",
         f.someMemberContains(zoneOf(3, {{0, 2, boundLe(-5)}, {2, 0, boundLe(5)}, {1, 0, boundLe(0)}})),
         true},
        {"isIncludedInZone", f.isIncludedInZone(zoneOf(3, {{2, 0, boundLe(100)}})), false},
        {"intersectsZone", f.intersectsZone(zoneOf(3, {{0, 1, boundLt(-3)}, {1, 0, boundLt(4)}})), true},
        {"intersects", f.intersects(fed_t(zoneOf(3, {{0, 1, boundLt(-6)}}))), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
    // With x1 = 4 only the second member can match: x2 = 5.5 lies in [5,6], while 4.5 falls short
    // of 5.
    const double in[3] = {0, 4, 5.5};
    const double out[3] = {0, 4, 4.5};
    EXPECT_TRUE(f.containsPoint(in, 3));
    EXPECT_FALSE(f.containsPoint(out, 3));
}

TEST(FedOperations, Measures)
{
    // First member: 1 <= x1 < 4 with x2 free. Second member: 2 < x1 <= 3 and x2 <= 9.
    const fed_t f = listOf(3, {zoneOf(3, {{1, 0, boundLt(4)}, {0, 1, boundLe(-1)}}),
                               zoneOf(3, {{1, 0, boundLe(3)}, {0, 1, boundLt(-2)}, {2, 0, boundLe(9)}})});
    EXPECT_EQ(f.maxUpperBound(1), boundLt(4));
    EXPECT_EQ(f.maxUpperBound(2), kInfinity);
    // The larger of (-1, <=) and (-2, <), which is the weaker lower bound, x1 >= 1.
    EXPECT_EQ(f.maxNegatedLowerBound(1), boundLe(-1));
    // With no members, the results that are packed bounds fall back to INT32_MIN, whereas
    // maxBoundedDifference, a plain number, falls back to -kInfinityValue.
    EXPECT_EQ(fed_t(3).maxUpperBound(1), INT32_MIN);
    EXPECT_EQ(fed_t(3).maxNegatedLowerBound(1), INT32_MIN);
    // Second member: x2 - x2 = 0 for x2 <= 9, x1 - x2 <= 3 for x1: max(9 - 0, 3 - 3) = 9.
    EXPECT_EQ(f.maxBoundedDifference(2), 9);
    EXPECT_EQ(fed_t(3).maxBoundedDifference(2), -kInfinityValue);

    dbm_t out(3);
    // The constant 5 becomes the strict bound x1 > 5; the ignored clock keeps just x2 >= 0.
    const int32_t lower[3] = {0, 5, kIgnoreConstant};
    f.tightestLowerBoundZone(out, lower);
    EXPECT_EQ(out(0, 1), boundLt(-5));
    EXPECT_EQ(out(0, 2), kLeZero);
}

TEST(FedOperations, RemoveIncludedMembersAndRemoveIncludedIn)
{
    const dbm_t a = interval(0, 5), b = interval(1, 2), c = interval(7, 8), a2 = interval(0, 5);
    // b comes before the zone that covers it and a2 after its equal, so inclusion has to be tested
    // in both directions. Of two equal members the earlier stays; otherwise a and a2 would remove
    // each other.
    fed_t f = listOf(2, {b, a, c, a2});
    f.removeIncludedMembers();
    EXPECT_EQ(blocksOf(f), (std::vector<idbm_t*>{a.getBlock(), c.getBlock()}));

    fed_t g = listOf(2, {b, c, interval(4, 9)});
    // [1,2] and [7,8] fit into [0,8] and go. [4,9] reaches past 8 and stays whole, since members
    // are dropped and never cut.
    g.removeIncludedIn(fed_t(interval(0, 8)));
    EXPECT_EQ(g.size(), 1u);
    fed_t h = g;
    h.removeIncludedIn(g);
    EXPECT_TRUE(h.isEmpty());
}

TEST(FedOperations, ShiftsAndResetsFollowTheGrid)
{
    // Independent check of a few transformations against point sets.
    const uint32_t dim = 3;
    const oracle::Grid grid = oracle::Grid::forConstants(dim, 8);
    const fed_t f = listOf(dim, {zoneOf(dim, {{0, 1, boundLe(-1)}, {1, 0, boundLt(3)}, {2, 0, boundLe(2)}}),
                                 zoneOf(dim, {{0, 2, boundLe(-4)}, {2, 0, boundLe(5)}, {1, 2, boundLe(-1)}})});
    const oracle::PointSet before = pointsOf(f, grid);
    fed_t shifted = f;
    shifted.updateIncrement(1, 2);  // x1 := x1 + 2
    // Works backwards: a point is in the shifted set exactly when the point with x1 lowered by 2
    // was in the original set. Grid coordinates count kUnit steps per time unit, hence the factor.
    const oracle::PointSet expected = grid.where([&](const int32_t* p) {
        int32_t q[3] = {p[0], p[1] - 2 * oracle::kUnit, p[2]};
        // Such a point has no predecessor, and a negative coordinate would wrap to a huge index in
        // the casts below.
        if (q[1] < 0) {
            return false;
        }
        // x1 varies fastest and one step of x2 skips maxUnits + 1 entries. The reference clock
        // takes no part in the index.
        const size_t idx = static_cast<size_t>(q[1]) + static_cast<size_t>(q[2]) *
                                                              (static_cast<size_t>(grid.maxUnits) + 1);
        return before[idx] != 0;
    });
    EXPECT_EQ(pointsOf(shifted, grid), expected);
    fed_t copied = f;
    copied.update(2, 1, 1);  // x2 := x1 + 1
    for (const dbm_t& z : copied) {
        // Together the two entries pin the difference: x2 - x1 <= 1 and x1 - x2 <= -1 leave only
        // x2 = x1 + 1.
        EXPECT_EQ(z(2, 1), boundLe(1));
        EXPECT_EQ(z(1, 2), boundLe(-1));
    }
}

}  // namespace
}  // namespace dbm
