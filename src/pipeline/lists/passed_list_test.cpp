#include "pipeline/lists/passed_list.h"

#include "pipeline/keys.h"
#include "pipeline/lists/lists_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using lists_test::Interval;
using lists_test::ListSystem;
using lists_test::RecordingSink;

class BitStatePassedListTest : public ::testing::Test
{
protected:
    ListSystem s;
    RecordingSink sink;
    BitStatePassedList list;

    void SetUp() override
    {
        list.connect(&sink);
    }
    void size(int bits)
    {
        list.setProperty(pipeline::key::PASSEDSIZE, &bits);
        list.prepare();
    }
    bool put(SymbolicState* state)
    {
        Successor successor(state, Transition::empty());
        return list.put(&successor);
    }
    /** add takes no ownership: the test gives the state back. */
    void add(SymbolicState* state)
    {
        list.add(state);
        state->release();
    }
};

TEST_F(BitStatePassedListTest, SizesAreClampedAndANewSizeFreesTheTable)
{
    struct Case { int requested; int32_t bits; size_t words; };
    for (const Case& c : {Case{27, 27, size_t{1} << 22}, Case{5, 5, 1}, Case{0, 5, 1}, Case{-3, 32, size_t{1} << 27},
                          Case{12, 12, 128}, Case{40, 32, size_t{1} << 27}}) {
        SCOPED_TRACE(c.requested);
        BitStatePassedList l;
        int value = c.requested;
        l.prepare();
        ASSERT_TRUE(l.getTable().isAllocated());
        l.setProperty(pipeline::key::PASSEDSIZE, &value);
        EXPECT_EQ(l.getTable().getBits(), c.bits);
        EXPECT_EQ(l.getTable().wordCount(), c.words);
        // A changed size frees the table until the next prepare; the same size keeps it.
        EXPECT_EQ(l.getTable().isAllocated(), c.bits == BitStateTable::defaultBits);
        if (c.bits <= 12) {
            l.prepare();
            EXPECT_TRUE(l.getTable().isAllocated());
        }
    }
}

TEST_F(BitStatePassedListTest, PutOnlyTestsAndAddRemembers)
{
    size(20);
    EXPECT_TRUE(put(s.state(0, 1, 2, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 1, 2, {{0, 1}}))); // put never sets bits
    add(s.state(0, 1, 2, {{0, 1}}));
    EXPECT_FALSE(put(s.state(0, 1, 2, {{0, 1}})));
    EXPECT_EQ(sink.seen.size(), 2u);

    // Partly known: the added zone is taken out of the passed federation.
    ASSERT_TRUE(put(s.state(0, 1, 2, {{0, 1}, {3, 4}})));
    ASSERT_EQ(sink.seen.size(), 3u);
    const dbm::fed_t& passed = sink.seen.back()->zone;
    EXPECT_EQ(passed.size(), 1u);
    EXPECT_FALSE(lists_test::admits(passed, 2));  // x = 1/2 was in [0,1]
    EXPECT_TRUE(lists_test::admits(passed, 14));  // x = 3.5

    // Another discrete part or another zone is not known (with 2^20 bits these do not collide).
    EXPECT_TRUE(put(s.state(1, 1, 2, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 1, 3, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 1, 2, {{0, 2}})));

    list.clear();
    EXPECT_TRUE(put(s.state(0, 1, 2, {{0, 1}})));

    // A new size after prepare frees the table; the next add or put makes it again, empty.
    add(s.state(0, 1, 2, {{0, 1}}));
    int bits = 12;
    list.setProperty(pipeline::key::PASSEDSIZE, &bits);
    EXPECT_FALSE(list.getTable().isAllocated());
    EXPECT_TRUE(put(s.state(0, 1, 2, {{0, 1}})));
    EXPECT_TRUE(list.getTable().isAllocated());
}

TEST_F(BitStatePassedListTest, WithFiveBitsUnrelatedStatesCollide)
{
    size(5);
    // 32 bits: among 33 distinct zones two share a bit (pigeonhole), so some state is stopped
    // although it was never added.
    std::set<uint32_t> used;
    int collided = -1;
    for (int k = 0; k < 33 && collided < 0; ++k) {
        SymbolicState* probe = s.state(0, k, 0, {{0, 1}});
        const uint32_t index = list.getTable().indexOf(*probe, probe->zone.front());
        if (!used.insert(index).second) {
            EXPECT_FALSE(put(probe)); // same bit as an added state: stopped
            collided = k;
        } else {
            add(probe);
        }
    }
    EXPECT_GE(collided, 1);
}

TEST_F(BitStatePassedListTest, NeverPassesAnAddedStateOn)
{
    // Oracle: an explicit set of the added (location, i, j, interval) zones. Whatever the
    // table size, a put of an added zone is always stopped; zones that the oracle does not
    // know may be stopped too (collisions), but only when their bit was set.
    for (int bits : {5, 8, 16}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(::testing::Message() << "bits " << bits << " seed " << seed);
            list.clear();
            size(bits);
            std::mt19937 rng(seed);
            std::uniform_int_distribution<int> loc(0, 3), val(0, 3), lo(0, 5), len(0, 3);
            std::set<std::tuple<int, int, int, int, int>> added;
            for (int step = 0; step < 300; ++step) {
                const int l = loc(rng), iv = val(rng), jv = val(rng), a = lo(rng), b = a + len(rng);
                const auto key = std::make_tuple(l, iv, jv, a, b);
                if (rng() % 3 == 0) {
                    add(s.state(l, iv, jv, {{a, b}}));
                    added.insert(key);
                    continue;
                }
                SymbolicState* probe = s.state(l, iv, jv, {{a, b}});
                const bool bitSet = list.getTable().test(list.getTable().indexOf(*probe, probe->zone.front()));
                const bool passed = put(probe);
                if (added.count(key) != 0) {
                    EXPECT_FALSE(passed) << "added zone passed on at step " << step;
                }
                EXPECT_EQ(passed, !bitSet) << "step " << step;
            }
            sink.reset();
        }
    }
}

} // namespace
