#include "pipeline/lists/css_passed_list.h"

#include "pipeline/keys.h"
#include "pipeline/lists/lists_test_util.h"

#include <gtest/gtest.h>

namespace {

using lists_test::Interval;
using lists_test::ListSystem;
using lists_test::RecordingSink;

template <typename List>
class CSSPassedListTest : public ::testing::Test
{
protected:
    ListSystem s;
    std::shared_ptr<CSS> css = s.makeStore();
    RecordingSink sink;
    List list;

    void SetUp() override
    {
        list.setProperty(pipeline::key::COLOR_STATE_SET, css.get());
        list.connect(&sink);
        list.prepare();
    }
    bool put(SymbolicState* state)
    {
        Successor successor(state, Transition::empty());
        return list.put(&successor);
    }
    void add(SymbolicState* state)
    {
        list.add(state);
        state->release();
    }
    uint64_t stored() const { return css->count(list.getColour()); }
};

using ExactTest = CSSPassedListTest<CSSPassedList>;
using HullTest = CSSPassedListTest<CHPassedList>;

TEST_F(ExactTest, PutOnlyTestsAddStoresUncoveredZones)
{
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}}))); // put never stores
    EXPECT_EQ(stored(), 0u);

    add(s.state(0, 1, 0, {{0, 1}, {3, 4}}));
    EXPECT_EQ(stored(), 2u);
    SymbolicState* covered = s.state(0, 1, 0, {{3, 4}});
    const size_t pooled = s.system.statePool.size();
    EXPECT_FALSE(put(covered));
    EXPECT_EQ(s.system.statePool.size(), pooled + 1); // the covered state went back to the pool
    EXPECT_FALSE(put(s.state(0, 1, 0, {{0, 1}, {3, 3}})));
    // Partly covered: passed on without the covered zones, the store unchanged.
    ASSERT_TRUE(put(s.state(0, 1, 0, {{0, 1}, {6, 7}})));
    EXPECT_EQ(sink.seen.back()->zone.size(), 1u);
    EXPECT_FALSE(lists_test::admits(sink.seen.back()->zone, 2));
    EXPECT_TRUE(lists_test::admits(sink.seen.back()->zone, 26));
    EXPECT_EQ(stored(), 2u);
    // Another discrete state is not covered.
    EXPECT_TRUE(put(s.state(0, 2, 0, {{0, 1}})));
    EXPECT_TRUE(put(s.state(2, 1, 0, {{0, 1}})));

    // A dominating add replaces the entry it contains: [0,5] contains [0,1] and [3,4].
    add(s.state(0, 1, 0, {{0, 5}}));
    EXPECT_EQ(stored(), 1u);
    add(s.state(0, 1, 0, {{1, 2}})); // covered: nothing stored
    EXPECT_EQ(stored(), 1u);

    // A passed list holds no references: its entries are not held.
    for (CSS::Iterator it = css->first(ColourSet{list.getColour()}); it; css->next(it))
        EXPECT_FALSE(CSS::entry(it.reference()).held());

    list.clear();
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(css->size(), 0u);
    EXPECT_TRUE(put(s.state(0, 1, 0, {{1, 2}})));
}

TEST_F(ExactTest, ListsSharingAStoreKeepTheirOwnStates)
{
    CSSPassedList other;
    other.setProperty(pipeline::key::COLOR_STATE_SET, css.get());
    EXPECT_NE(other.getColour(), list.getColour());
    SymbolicState* a = s.state(0, 1, 0, {{0, 1}});
    other.add(a);
    a->release();
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}}))); // the other list's state does not cover
    list.clear();
    EXPECT_EQ(css->count(other.getColour()), 1u);
}

TEST_F(ExactTest, AStoreWithoutSharedOwnerIsRefused)
{
    add(s.state(0, 1, 0, {{0, 1}}));
    CSS loose(false, std::make_shared<base::DataAllocator>(), storage::createDiscreteStorage(s.builder.system, 0));
    EXPECT_THROW(list.setProperty(pipeline::key::COLOR_STATE_SET, &loose), std::bad_weak_ptr);
    EXPECT_EQ(stored(), 0u); // the old entries were removed first
}

TEST_F(HullTest, AddKeepsOneHullPerDiscreteState)
{
    add(s.state(0, 1, 0, {{0, 1}}));
    add(s.state(0, 1, 0, {{3, 4}}));
    EXPECT_EQ(stored(), 1u); // x <= 4
    EXPECT_FALSE(put(s.state(0, 1, 0, {{2, 2}})));
    // Not covered: the state passed on is its hull widened by the stored hull.
    ASSERT_TRUE(put(s.state(0, 1, 0, {{6, 7}})));
    const dbm::fed_t& widened = sink.seen.back()->zone;
    EXPECT_EQ(widened.size(), 1u);
    for (int q : {0, 10, 20, 28})
        EXPECT_TRUE(lists_test::admits(widened, q)) << q;
    EXPECT_FALSE(lists_test::admits(widened, 29));
    // A state that contains the hull passes on unchanged.
    ASSERT_TRUE(put(s.state(0, 1, 0, {{0, 9}})));
    EXPECT_TRUE(lists_test::admits(sink.seen.back()->zone, 36));
    // A dominating add replaces the hull; a covered add stores nothing.
    add(s.state(0, 1, 0, {{0, 6}}));
    add(s.state(0, 1, 0, {{5, 5}}));
    EXPECT_EQ(stored(), 1u);
    EXPECT_FALSE(put(s.state(0, 1, 0, {{5, 6}})));
    // Unknown discrete state: passed on as it is.
    EXPECT_TRUE(put(s.state(1, 1, 0, {{5, 6}})));
    list.clear();
    EXPECT_TRUE(put(s.state(0, 1, 0, {{2, 2}})));
}

} // namespace
