#include "pipeline/lists/bit_state_passed_waiting_list.h"

#include "base/errors.h"
#include "pipeline/keys.h"
#include "pipeline/statistics.h"
#include "pipeline/lists/lists_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

namespace {

using lists_test::ListSystem;
using lists_test::RecordingSink;

class BitStateListTest : public ::testing::Test
{
protected:
    ListSystem s;
    std::shared_ptr<CSS> css = s.makeStore();
    RecordingSink sink;
    std::unique_ptr<CSSBitStateHashingPassedWaitingList> list;

    void make(int bits, int order = 0)
    {
        list = std::make_unique<CSSBitStateHashingPassedWaitingList>();
        list->setProperty(pipeline::key::STATE_ORDER, &order);
        list->setProperty(pipeline::key::COLOR_STATE_SET, css.get());
        list->setProperty(pipeline::key::PASSEDSIZE, &bits);
        list->connect(&sink);
        list->prepare();
    }
    void SetUp() override { make(20); }
    bool put(SymbolicState* state)
    {
        Successor successor(state, Transition::empty());
        return list->put(&successor);
    }
    /** Pops one waiting state: (i, j) and its store flag; written back with remove. */
    bool take(std::pair<int, int>& out, bool remove = false)
    {
        SymbolicStateReference* ref = nullptr;
        if (!list->get(ref))
            return false;
        SymbolicState* work = s.system.newSymbolicState();
        work->storeFlag = 5;
        EXPECT_EQ(ref->read(*work), work->storeFlag);
        out = {work->intValues[0], work->intValues[1]};
        work->release();
        ref->write(remove);
        return true;
    }
};

TEST_F(BitStateListTest, PassedStatesAreBitsOnly)
{
    SymbolicState* a = s.state(0, 1, 0, {{0, 1}});
    a->storeFlag = 1;
    EXPECT_TRUE(put(a));
    EXPECT_FALSE(put(s.state(0, 1, 0, {{0, 1}}))); // covered by the waiting entry
    EXPECT_EQ(list->size(), 1u);
    std::pair<int, int> got;
    ASSERT_TRUE(take(got));
    EXPECT_EQ(got, (std::pair<int, int>{1, 0}));
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(css->size(), 0u); // written back: the entry is gone, its bit is set
    // The same state is stored again as waiting and passed on, but get skips it.
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}})));
    EXPECT_EQ(list->size(), 1u);
    EXPECT_FALSE(take(got));
    // Skipped: no longer counted as waiting, still stored, and it stops the same state.
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(list->getStatistic(1), 0);
    EXPECT_EQ(css->size(), 1u);
    EXPECT_FALSE(put(s.state(0, 1, 0, {{0, 1}})));
    // A state that contains it replaces it.
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 2}})));
    EXPECT_EQ(css->size(), 1u);
    EXPECT_EQ(list->size(), 1u);
    list->clear();
    EXPECT_EQ(css->size(), 0u);
    EXPECT_EQ(css->pool().bytesInUse(), 0u);
    EXPECT_EQ(list->getStoredCount(), 0u);
    EXPECT_EQ(list->enumerate(), nullptr);
}

TEST_F(BitStateListTest, WriteWithRemoveSetsNoBit)
{
    EXPECT_TRUE(put(s.state(0, 2, 0, {{0, 1}, {3, 4}})));
    EXPECT_EQ(list->size(), 2u); // one waiting entry per zone
    std::pair<int, int> got;
    ASSERT_TRUE(take(got, true));
    ASSERT_TRUE(take(got, true));
    EXPECT_FALSE(take(got));
    EXPECT_TRUE(put(s.state(0, 2, 0, {{0, 1}})));
    EXPECT_TRUE(take(got)); // not passed: handed out again
}

TEST_F(BitStateListTest, ASizeChangeWhileStatesWaitStaysInsideTheTable)
{
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(put(s.state(0, i, 0, {{0, 1}})));
    int bits = 5;
    list->setProperty(pipeline::key::PASSEDSIZE, &bits); // frees the 2^20-bit table
    EXPECT_FALSE(list->getTable().isAllocated());
    std::set<int> handed;
    std::pair<int, int> got;
    while (take(got))
        handed.insert(got.first);
    // 40 zones on 32 bits: some are taken for passed ones, none is handed out twice.
    EXPECT_GE(handed.size(), 1u);
    EXPECT_LE(handed.size(), 32u);
    EXPECT_EQ(list->size(), 0u);
}

TEST_F(BitStateListTest, StatisticsAndClear)
{
    EXPECT_TRUE(put(s.state(0, 1, 0, {{0, 1}})));
    EXPECT_TRUE(put(s.state(0, 2, 0, {{0, 1}})));
    EXPECT_EQ(list->getStatistic(1), 2);
    EXPECT_THROW(list->getStatistic(2), Bug);
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    list->setProperty(pipeline::key::STATISTICS, collector.get());
    EXPECT_EQ(collector->size(), 1u); // "Load" only
    EXPECT_EQ(collector->find("Size"), nullptr);
    ASSERT_NE(collector->find("Load"), nullptr);
    EXPECT_EQ(collector->find("Load")->provider->getStatistic(collector->find("Load")->id), 2);
    std::pair<int, int> got;
    ASSERT_TRUE(take(got));
    list->clear();
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(css->size(), 0u);
    EXPECT_FALSE(take(got));
    // The table was zeroed: the passed state is new again.
    EXPECT_TRUE(put(s.state(0, got.first, 0, {{0, 1}})));
    EXPECT_TRUE(take(got));
}

TEST_F(BitStateListTest, NeverHandsOutAPassedStateAgain)
{
    // A search over an explicit graph of (i, j) states, with x in [0, 1]. Oracle: breadth-first
    // enumeration. No state is handed out twice, whatever the table size; with a large table
    // (no collisions among these few states) every reachable state is handed out.
    const auto successors = [](int i, int j) {
        std::vector<std::pair<int, int>> out;
        if (i < 6)
            out.push_back({i + 1, j});
        out.push_back({i, (j + i) % 4});
        if (i == 6)
            out.push_back({0, (j + 1) % 4});
        return out;
    };
    std::set<std::pair<int, int>> reachable{{0, 0}};
    std::deque<std::pair<int, int>> todo{{0, 0}};
    while (!todo.empty()) {
        const auto [i, j] = todo.front();
        todo.pop_front();
        for (const auto& n : successors(i, j))
            if (reachable.insert(n).second)
                todo.push_back(n);
    }
    for (int bits : {5, 7, 24}) {
        for (int order : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "bits " << bits << " order " << order);
            make(bits, order);
            std::map<std::pair<int, int>, int> handed;
            put(s.state(0, 0, 0, {{0, 1}}));
            std::pair<int, int> got;
            int steps = 0;
            while (take(got) && ++steps < 1000) {
                ++handed[got];
                for (const auto& [i, j] : successors(got.first, got.second))
                    put(s.state(0, i, j, {{0, 1}}));
            }
            for (const auto& [state, n] : handed) {
                EXPECT_EQ(n, 1) << state.first << "," << state.second;
                EXPECT_EQ(reachable.count(state), 1u);
            }
            if (bits == 24) {
                EXPECT_EQ(handed.size(), reachable.size());
            }
            EXPECT_EQ(list->size(), 0u); // nothing counts as waiting once the search is over
            list.reset();
            sink.reset();
        }
    }
}

} // namespace
