// The diagram store: levels, unique nodes, table growth, counts, death,
// revival and collection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdd/cdd.h"

namespace
{
using namespace cdd;
using dbm::boundLe;
using dbm::boundLt;

// Runs the diagram store through its public calls, with a store started and shut down around each
// test, so counts and table statistics begin at zero and exact figures can be asserted. Tests
// build nodes with split or makeNode. A new node counts its children but has no count itself until
// ref or a cdd_t holds it, and collectGarbage frees what is left at count zero.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(initialise(64, 1000, 100), 0);
        setCollectHandler(nullptr);
        setRehashHandler(nullptr);
    }
    void TearDown() override { done(); }

    /** The node "x_i - x_j within b is lo, else hi" on a level. */
    static Ref split(uint32_t level, dbm::packed_bound_t b, Ref lo, Ref hi)
    {
        // The first child is stored uncomplemented: its complement bit is taken out of both
        // children and put back on the result. With lo TRUE and hi FALSE, c is 1, so the stored
        // children are FALSE, TRUE and the returned reference is complemented.
        const Ref c = lo & 1u;
        // The last element has to carry kNoBound, so that hi covers all differences above b.
        const Elem e[2] = {{lo ^ c, b}, {hi ^ c, kNoBound}};
        return makeNode(level, e, 2) ^ c;
    }
};

TEST_F(StoreTest, AddClocksNumbersLevelsPairByPair)
{
    addClocks(3);
    EXPECT_EQ(clockCount(), 3);
    ASSERT_EQ(levelCount(), 3);
    const int expected[][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
    // Clocks 0, 1 and 2 give just the first three pairs; the other three appear once a fourth
    // clock is added, without renumbering the earlier levels.
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(levelInfo(l).type, 0);
        EXPECT_EQ(levelInfo(l).clock1, expected[l][0]);
        EXPECT_EQ(levelInfo(l).clock2, expected[l][1]);
    }
    addClocks(1);
    EXPECT_EQ(clockCount(), 4);
    ASSERT_EQ(levelCount(), 6);
    for (int l = 0; l < 6; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(levelInfo(l).clock1, expected[l][0]);
        EXPECT_EQ(levelInfo(l).clock2, expected[l][1]);
        // For the pair (3, 1) this is 3 * 2 / 2 + 1 = 4, which is also its level.
        EXPECT_EQ(levelInfo(l).diff, expected[l][0] * (expected[l][0] - 1) / 2 + expected[l][1]);
        EXPECT_EQ(pairLevel(expected[l][0], expected[l][1]), static_cast<uint32_t>(l));
    }
    // Booleans come after; ensureClocks only tops up.
    EXPECT_EQ(addBooleans(2), 6);
    EXPECT_EQ(levelInfo(7).type, 1);
    ensureClocks(1, 3, 2);
    EXPECT_EQ(booleanCount(), 2);
    EXPECT_EQ(clockCount(), 4);
    EXPECT_EQ(terminalCount(), 2);
    EXPECT_EQ(terminalIndex(terminal(1)), 1);
}

TEST_F(StoreTest, SecondInitialiseReportsAndChangesNothing)
{
    addClocks(2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(initialise(64, 10000, 10000), -5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CDD Error: -5\n");
    ensureInitialised();
    EXPECT_EQ(clockCount(), 2);
    EXPECT_EQ(isInitialised(), 1);
    EXPECT_STREQ(version(), "ZK CDD package release 0.3");
    EXPECT_EQ(versionNumber(), 3);
}

TEST_F(StoreTest, SameNodeTwiceIsTheSameReference)
{
    addClocks(3);
    const Ref a = split(0, boundLe(3), falseRef(), trueRef());
    EXPECT_EQ(split(0, boundLe(3), falseRef(), trueRef()), a);
    EXPECT_NE(split(0, boundLt(3), falseRef(), trueRef()), a);
    EXPECT_NE(split(1, boundLe(3), falseRef(), trueRef()), a);
    // The complement of a node with TRUE first is made from the node with FALSE first.
    EXPECT_EQ(split(0, boundLe(3), trueRef(), falseRef()), negation(a));
    EXPECT_FALSE(isComplemented(split(0, boundLe(3), falseRef(), trueRef())));
    // Equal children collapse.
    EXPECT_EQ(makeBddNode(0, trueRef(), trueRef()), trueRef());
}

TEST_F(StoreTest, TableDoublesAtItsCapacityAndKeepsEveryNode)
{
    addClocks(2);
    std::vector<cdd_t> held;
    // The handles keep the nodes counted, so they cannot be collected while the table fills.
    for (int k = 0; k < 1024; ++k) held.emplace_back(split(0, boundLe(k), falseRef(), trueRef()));
    TableStats t = tableStats(0, 2);
    EXPECT_EQ(t.buckets, 256u);
    EXPECT_EQ(t.keys, 1024u);
    // Growth happens on the insertion that finds the table full: 1024 keys still fit in 256
    // buckets, and key 1025 doubles them.
    held.emplace_back(split(0, boundLe(1024), falseRef(), trueRef()));
    t = tableStats(0, 2);
    EXPECT_EQ(t.buckets, 512u);
    EXPECT_EQ(t.capacity, 2048u);
    // The shift drops by one per doubling: 2^(32 - 24) = 256 buckets become 2^(32 - 23) = 512.
    EXPECT_EQ(t.shift, 23u);
    EXPECT_EQ(t.keys, 1025u);
    for (int k = 0; k <= 1024; ++k) EXPECT_EQ(split(0, boundLe(k), falseRef(), trueRef()), held[k].get());
    // Had the rehash lost a node, the loop above would have inserted a duplicate and raised this
    // number.
    EXPECT_EQ(tableStats(0, 2).keys, 1025u);
}

TEST_F(StoreTest, DerefAtZeroReportsAndChangesNothing)
{
    addClocks(3);
    const Ref child = split(1, boundLe(2), falseRef(), trueRef());
    const Ref n = split(0, boundLe(5), falseRef(), child);
    ref(n);
    deref(n);  // n dies, child follows
    ASSERT_TRUE(isDead(n));
    ASSERT_TRUE(isDead(child));
    const StoreStats before = storeStats();
    ::testing::internal::CaptureStderr();
    deref(n);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CDD Error: -4\n");
    // A second release of the children would take this unsigned count below zero.
    EXPECT_EQ(countOf(child), 0u);
    EXPECT_EQ(storeStats().deadNodes, before.deadNodes);
}

TEST_F(StoreTest, DeadNodeAskedForAgainIsRevived)
{
    addClocks(3);
    const Ref child = split(1, boundLe(2), falseRef(), trueRef());
    const Ref n = split(0, boundLe(5), falseRef(), child);
    ref(n);
    EXPECT_EQ(countOf(child), 1u);
    deref(n);
    EXPECT_EQ(tableStats(0, 2).dead, 1u);
    EXPECT_EQ(tableStats(1, 2).dead, 1u);
    // Asked for again: the same node, its child counted again, both alive.
    EXPECT_EQ(split(0, boundLe(5), falseRef(), child), n);
    EXPECT_FALSE(isDead(n));
    EXPECT_FALSE(isDead(child));
    EXPECT_EQ(countOf(child), 1u);
    EXPECT_EQ(tableStats(0, 2).dead, 0u);
    EXPECT_EQ(tableStats(1, 2).dead, 0u);
    // One count on n is enough to keep both nodes, since n in turn counts its child.
    cdd_t keep(n);
    collectGarbage();
    EXPECT_EQ(storeStats().nodesInUse, 2u);
}

// A fresh node (made, never counted) is not dead: finding it again must not
// count its children a second time, and a collection must release its children.
TEST_F(StoreTest, FreshNodeFoundAgainKeepsCountsAndCollectionReleasesItsChildren)
{
    addClocks(3);
    const Ref child = split(1, boundLe(2), falseRef(), trueRef());
    const Ref n = split(0, boundLe(5), falseRef(), child);
    EXPECT_EQ(countOf(child), 1u);
    EXPECT_EQ(split(0, boundLe(5), falseRef(), child), n);
    EXPECT_EQ(countOf(child), 1u);
    EXPECT_FALSE(isDead(n));
    EXPECT_EQ(storeStats().nodesInUse, 2u);
    // Freeing n drops the child from 1 to 0, and the same collection must free the child too.
    collectGarbage();
    EXPECT_EQ(storeStats().nodesInUse, 0u);
    EXPECT_EQ(storeStats().deadNodes, 0u);
    EXPECT_EQ(tableStats(0, 2).keys, 0u);
    EXPECT_EQ(tableStats(1, 2).keys, 0u);
}

// Counts are wide: a node counted well past 1023 times is freed once every count is gone.
TEST_F(StoreTest, HighCountsReturnToZeroAndTheNodeIsFreed)
{
    addClocks(2);
    const Ref n = split(0, boundLe(1), falseRef(), trueRef());
    for (int k = 0; k < 5000; ++k) ref(n);
    EXPECT_EQ(countOf(n), 5000u);
    for (int k = 0; k < 4999; ++k) deref(n);
    EXPECT_FALSE(isDead(n));
    deref(n);
    EXPECT_TRUE(isDead(n));
    collectGarbage();
    EXPECT_EQ(storeStats().nodesInUse, 0u);
}

// Nodes wider than the pool table at start get a pool of their own size.
TEST_F(StoreTest, NodesOfMoreThanMaxElementsAreMade)
{
    addClocks(2);
    // 65 is one more than the 64 passed to initialise; 300 exceeds the 254 elements that fit a
    // 4096-byte page, so that node needs a larger block.
    for (uint32_t n : {65u, 300u}) {
        SCOPED_TRACE(n);
        std::vector<Elem> e;
        // Neighbouring children differ and bounds rise, so no elements can be merged; FALSE comes
        // first, which keeps the reference uncomplemented.
        for (uint32_t k = 0; k + 1 < n; ++k) e.push_back({k % 2 ? trueRef() : falseRef(), boundLe(static_cast<int32_t>(k))});
        e.push_back({(n - 1) % 2 ? trueRef() : falseRef(), kNoBound});
        const Ref r = makeNode(0, e.data(), n);
        ASSERT_NE(r, 0u);
        EXPECT_EQ(levelOf(r), 0u);
        EXPECT_EQ(makeNode(0, e.data(), n), r);
        EXPECT_EQ(tableStats(0, n).keys, 1u);
        // Alignment leaves the low bit of the address free for the complement mark.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
    }
    collectGarbage();
    EXPECT_EQ(storeStats().nodesInUse, 0u);
}

TEST_F(StoreTest, BooleanNodesNormaliseTheComplement)
{
    const int first = addBooleans(2);
    const Ref v = makeBddNode(first, falseRef(), trueRef());
    EXPECT_FALSE(isComplemented(v));
    EXPECT_EQ(makeBddNode(first, trueRef(), falseRef()), negation(v));
    const Ref w = makeBddNode(first + 1, falseRef(), trueRef());
    const Ref both = makeBddNode(first, falseRef(), w);
    // TRUE, not w is stored as FALSE, w with the complement moved to the result, so the existing
    // node is found.
    EXPECT_EQ(makeBddNode(first, trueRef(), negation(w)), negation(both));
    // Finding that node again adds no second count to w.
    EXPECT_EQ(countOf(w), 1u);
}

}  // namespace
