#include "pipeline/lists/ch_passed_waiting_list.h"

#include "pipeline/keys.h"
#include "pipeline/lists/lists_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using lists_test::Interval;
using lists_test::ListSystem;
using lists_test::RecordingSink;

class CHPassedWaitingListTest : public ::testing::Test
{
protected:
    ListSystem s;
    std::shared_ptr<CSS> css = s.makeStore();
    RecordingSink sink;
    CHPassedWaitingList list;

    void SetUp() override
    {
        int queue = 0;
        list.setProperty(pipeline::key::STATE_ORDER, &queue);
        list.setProperty(pipeline::key::COLOR_STATE_SET, css.get());
        list.setProperty(pipeline::key::SYSTEM, &s.system);
        list.connect(&sink);
        list.prepare();
    }
    bool put(SymbolicState* state)
    {
        Successor successor(state, Transition::empty());
        return list.put(&successor);
    }
    struct Stored
    {
        uint32_t colour;
        int32_t traceIndex, storeFlag;
        dbm::fed_t zone;
    };
    /** Every entry of the list with its colour and reference data (through enumerate). */
    std::vector<Stored> stored()
    {
        std::vector<Stored> out;
        std::unique_ptr<pipeline::Source<SymbolicStateReference*>> all(list.enumerate());
        SymbolicStateReference* ref = nullptr;
        SymbolicState* work = s.system.newSymbolicState();
        for (CSS::Iterator it = css->first(list.getColours()); it; css->next(it)) {
            EXPECT_TRUE(all->get(ref));
            ref->read(*work);
            out.push_back({CSS::colourOf(it.reference()), work->traceIndex, work->storeFlag, work->zone});
        }
        work->release();
        return out;
    }
    /** Takes every waiting state: its zone, written back as passed. */
    std::vector<dbm::fed_t> drain()
    {
        std::vector<dbm::fed_t> out;
        SymbolicStateReference* ref = nullptr;
        SymbolicState* work = s.system.newSymbolicState();
        while (list.get(ref)) {
            ref->read(*work);
            out.push_back(work->zone);
            ref->write(false);
        }
        work->release();
        return out;
    }
};

TEST_F(CHPassedWaitingListTest, OneHullPerDiscreteState)
{
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 1, 0, {{3, 4}})));
    EXPECT_EQ(list.size(), 1u); // the first entry was replaced by the hull x <= 4
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 1u);
    for (int q = 0; q <= 16; ++q)
        EXPECT_TRUE(lists_test::admits(entries[0].zone, q)) << q;
    EXPECT_FALSE(lists_test::admits(entries[0].zone, 17));
    EXPECT_FALSE(put(s.state(0, 1, 0, {{2, 2}})));
    // The hull is what the search gets, once (the replaced entry is skipped).
    const auto zones = drain();
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_TRUE(lists_test::admits(zones[0], 8));
    // A passed hull still covers and still merges.
    EXPECT_FALSE(put(s.state(0, 1, 0, {{1, 3}})));
    EXPECT_TRUE(put(s.state(0, 1, 0, {{5, 6}})));
    EXPECT_EQ(list.getStoredCount(), 1u);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(CHPassedWaitingListTest, TheHullContainsEveryPutZone)
{
    // Oracle: every quarter point of every zone put for a discrete state lies in that discrete
    // state's stored entry (over-approximation); points beyond the largest put bound do not.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        list.clear();
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> loc(0, 2), lo(0, 8), len(0, 3), fedSize(1, 2);
        std::map<int, std::vector<Interval>> put_;
        for (int step = 0; step < 40; ++step) {
            const int l = loc(rng);
            std::vector<Interval> zones;
            for (int k = fedSize(rng); k > 0; --k) {
                const int a = lo(rng);
                zones.push_back({a, a + len(rng)});
            }
            SymbolicState* st = s.state(l, 0, 0, {});
            for (const Interval& z : zones)
                st->zone.unionWith(s.interval(z));
            put(st);
            put_[l].insert(put_[l].end(), zones.begin(), zones.end());
        }
        std::map<int, int> entries;
        std::unique_ptr<pipeline::Source<SymbolicStateReference*>> all(list.enumerate());
        SymbolicStateReference* ref = nullptr;
        SymbolicState* work = s.system.newSymbolicState();
        while (all->get(ref)) {
            ref->read(*work);
            const int l = work->getLocation(0)->localIndex;
            ++entries[l];
            int highest = 0;
            for (const Interval& z : put_[l]) {
                highest = std::max(highest, z.hi);
                for (int q = 4 * z.lo; q <= 4 * z.hi; ++q)
                    EXPECT_TRUE(lists_test::admits(work->zone, q)) << "location " << l << " x = " << q / 4.0;
            }
            EXPECT_FALSE(lists_test::admits(work->zone, 4 * highest + 1));
        }
        work->release();
        for (const auto& [l, n] : entries)
            EXPECT_EQ(n, 1) << "location " << l;
        EXPECT_EQ(entries.size(), put_.size());
    }
}

TEST_F(CHPassedWaitingListTest, RefineGivesEveryEntryReferenceDataAndAHolder)
{
    // The record of a replaced entry is reused by later entries: its old reference data
    // (trace index 99, store flag 0) must not show through.
    SymbolicState* first = s.state(0, 1, 0, {{0, 1}});
    first->traceIndex = 99;
    EXPECT_TRUE(put(first));
    SymbolicState* second = s.state(0, 1, 0, {{3, 4}});
    second->traceIndex = 98;
    EXPECT_TRUE(put(second));
    drain();
    ASSERT_EQ(stored().size(), 1u);
    const uint32_t passed = stored()[0].colour;

    SymbolicState* refined = s.state(0, 1, 0, {{0, 1}, {3, 4}});
    refined->traceIndex = 5;
    list.refineState(refined);
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 2u);
    for (const Stored& e : entries) {
        EXPECT_EQ(e.colour, passed); // the old entry's colour
        EXPECT_EQ(e.traceIndex, 5);
        EXPECT_EQ(e.storeFlag, 1);
    }
    // The refinement stays: a zone between the two is not merged into a hull again.
    EXPECT_FALSE(put(s.state(0, 1, 0, {{3, 3}})));
    EXPECT_TRUE(put(s.state(0, 1, 0, {{2, 2}})));
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_EQ(list.size(), 1u);
    // Passed entries queued by the refinement are let go when they come out; only the new
    // waiting state is handed out.
    const auto zones = drain();
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_TRUE(lists_test::admits(zones[0], 8));
    EXPECT_FALSE(lists_test::admits(zones[0], 4));
    refined->release();
    // Every entry had a holder: nothing stays allocated once the list is cleared.
    list.clear();
    EXPECT_EQ(css->pool().bytesInUse(), 0u);
}

TEST_F(CHPassedWaitingListTest, RefiningAWaitingHullWaitsForEveryZone)
{
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 1, 0, {{3, 4}})));
    SymbolicState* refined = s.state(0, 1, 0, {{0, 1}, {3, 4}});
    list.refineState(refined);
    refined->release();
    EXPECT_EQ(list.size(), 2u);
    const auto zones = drain(); // both zones are explored, none is left waiting
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_NE(lists_test::admits(zones[0], 2), lists_test::admits(zones[1], 2));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.getStoredCount(), 2u);
    list.clear();
    EXPECT_EQ(css->pool().bytesInUse(), 0u);
}

TEST_F(CHPassedWaitingListTest, DiscardRemovesTheHull)
{
    SymbolicState* unknown = s.state(3, 1, 0, {{0, 1}});
    list.discardState(unknown); // nothing stored: no effect
    list.refineState(unknown);
    EXPECT_EQ(list.getStoredCount(), 0u);
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 4}})));
    SymbolicState* probe = s.state(0, 1, 0, {{2, 2}});
    list.discardState(probe);
    EXPECT_EQ(list.getStoredCount(), 0u);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(put(probe)); // nothing covers it any more
    unknown->release();
}

} // namespace
