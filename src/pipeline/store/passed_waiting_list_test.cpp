/*
 * Checks the passed/waiting list from single calls up to a whole search. The fixture wires one
 * list to a shared store, a system, a priority function and a recording sink; its helpers put
 * states built from a location, an integer a and some zones, and get them back by that integer.
 * Many tests end by asking the store's pool for zero bytes in use, which shows that no entry is
 * still held. Random runs then compare the list with a naive model, and a small pipeline compares
 * its stored states with an explicit enumeration.
 */
#include "pipeline/store/passed_waiting_list.h"

#include "base/errors.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"
#include "pipeline/store/store_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

using namespace store_testing;
using PointSet = dbm::oracle::PointSet;

// Serves as priority and as pruning cost, so the integer a of a test state decides both its rank
// in the priority order and whether a bound stops it.
int32_t costOfA(const SymbolicState& s)
{
    return s.intValues[0];
}

/** What the stage after the list saw: the integer a and the zones of each state passed on. */
struct Received
{
    std::vector<int32_t> values;
    // Runs parallel to values; counts the zones left after put has taken the covered ones out.
    std::vector<uint64_t> zoneCounts;
};

/** A sink that records and releases every state it receives. */
pipeline::Sink<Successor>* recorder(Received& received)
{
    // The sink is the last stage and owns what it receives, so it has to release each state after
    // noting it.
    return pipeline::makeSinkAdapter<Successor>([&received](Successor* s) {
        received.values.push_back(s->state->intValues[0]);
        received.zoneCounts.push_back(s->state->zone.size());
        s->state->release();
        return true;
    });
}

class ListTest : public ::testing::Test
{
protected:
    // The configuration runs in the constructor body, when the store, the sink and the list below
    // have been built. Tests get a queue, kind 0, by default.
    explicit ListTest(int kind = 0) { configure(list, kind); }

    void configure(CSSPassedWaitingList& l, int kind)
    {
        // The order must exist before the priority function is sent, because the list forwards
        // each key to the orders it has at that moment. The list reads kind during the call, so a
        // pointer to the parameter is enough.
        l.setProperty(pipeline::key::STATE_ORDER, &kind);
        l.setProperty(pipeline::key::COLOR_STATE_SET, fx.store.get());
        l.setProperty(pipeline::key::SYSTEM, &fx.system());
        l.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(costOfA));
        l.connect(sink.get());
        l.prepare();
    }

    /** Puts a state with trace index and store flag set. */
    bool put(CSSPassedWaitingList& l, int location, int32_t a, std::initializer_list<dbm::dbm_t> zones,
             int32_t traceIndex = -1, int32_t storeFlag = 0)
    {
        // put takes the state over, also when it answers false, so nothing is released here.
        SymbolicState* s = fx.state(location, a, 0, zones);
        s->traceIndex = traceIndex;
        s->storeFlag = storeFlag;
        Successor successor(s, Transition());
        return l.put(&successor);
    }
    bool put(int location, int32_t a, std::initializer_list<dbm::dbm_t> zones)
    {
        return put(list, location, a, zones);
    }

    /** Gets the next waiting state and reads it; -1 when none is left. */
    int32_t getA(CSSPassedWaitingList& l, bool writeBack = true)
    {
        // Since -1 means that none is left, tests that use this helper store values of a from 0
        // up.
        SymbolicStateReference* ref = nullptr;
        if (!l.get(ref))
            return -1;
        // The list itself is the reference, so a pointer kept from an earlier get now speaks of
        // the entry handed out last.
        EXPECT_EQ(ref, static_cast<SymbolicStateReference*>(&l));
        StateGuard s(fx.system().newSymbolicState());
        ref->read(*s);
        if (writeBack)
            ref->write(false);
        return s->intValues[0];
    }

    // The order of these members matters: the sink writes into received, and the list, declared
    // last and so destroyed first, still needs the store in fx when it clears itself.
    ModelFixture fx;
    Received received;
    std::unique_ptr<pipeline::Sink<Successor>> sink{recorder(received)};
    CSSPassedWaitingList list;
};

TEST_F(ListTest, eachWaitingOrderHandsStatesOutInItsOrder)
{
    // The states go in with a = 3, 1, 2, 1. The queue repeats that, the stack reverses it to 1, 2,
    // 1, 3, and the priority order sorts it to 1, 1, 2, 3, smallest cost first.
    struct Case
    {
        int kind;
        std::vector<int32_t> expected;
    } cases[] = {{0, {3, 1, 2, 1}}, {1, {1, 2, 1, 3}}, {2, {1, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CSSPassedWaitingList l;
        // This list shares the store with the fixture's list but gets two colours of its own, so
        // the entries of one do not cover states of the other.
        configure(l, c.kind);
        // Four discrete states; the last two have equal priority and the later one is newest.
        EXPECT_TRUE(put(l, 0, 3, {fx.xBetween(0, 1)}));
        EXPECT_TRUE(put(l, 0, 1, {fx.xBetween(0, 1)}));
        EXPECT_TRUE(put(l, 0, 2, {fx.xBetween(0, 1)}));
        // Location 1 makes this a different discrete state from the earlier one with a = 1, so its
        // equal zone is not covered.
        EXPECT_TRUE(put(l, 1, 1, {fx.xBetween(0, 1)}));
        EXPECT_EQ(l.size(), 4u);
        std::vector<int32_t> order;
        for (int32_t a = getA(l); a >= 0; a = getA(l))
            order.push_back(a);
        EXPECT_EQ(order, c.expected);
        EXPECT_EQ(l.size(), 0u);
        // getA wrote the four states back as passed: none waits any more, but all still count as
        // stored.
        EXPECT_EQ(l.getStoredCount(), 4u);
    }
}

TEST_F(ListTest, aCoveredStateIsStoppedAndADominatedWaitingEntryIsSkipped)
{
    // The zone 1 to 2 covers the 1 to 1 put next, and is itself covered by the 0 to 3 put after
    // that.
    EXPECT_TRUE(put(0, 1, {fx.xBetween(1, 2)}));
    EXPECT_FALSE(put(0, 1, {fx.xBetween(1, 1)})) << "covered by the waiting entry";
    EXPECT_EQ(received.values.size(), 1u) << "a stopped state is not passed on";
    // A wider zone of the same discrete state removes the waiting entry.
    EXPECT_TRUE(put(0, 1, {fx.xBetween(0, 3)}));
    // The order still holds two references here, while the count by colour sees just the wide
    // entry. The next get pops the narrow one, finds it without the waiting colour and goes on to
    // the wide one.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.getStoredCount(), 1u);
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(list.get(ref));
    StateGuard s(fx.system().newSymbolicState());
    ref->read(*s);
    EXPECT_EQ(fx.points(s->zone.front()), fx.points(fx.xBetween(0, 3))) << "the removed entry is skipped";
    ref->write(false);
    EXPECT_FALSE(list.get(ref));
    // Passed entries cover too.
    EXPECT_FALSE(put(0, 1, {fx.xBetween(2, 3)}));
    // The dominated entry left the store when get popped it, so the passed one is alone.
    EXPECT_EQ(fx.store->size(), 1u);
}

TEST_F(ListTest, aStateWithAnEmptyZoneIsStoppedEvenWithNothingStored)
{
    // A state without zones has an empty federation; put answers before it asks the store about
    // inclusion.
    EXPECT_FALSE(put(1, 1, {}));
    EXPECT_TRUE(received.values.empty());
    EXPECT_EQ(list.getStoredCount(), 0u);
}

TEST_F(ListTest, aFederationOfTwoZonesGivesTwoWaitingEntriesAndThePartlyCoveredRestIsPassedOn)
{
    EXPECT_TRUE(put(2, 4, {fx.xBetween(0, 0)}));
    // x = 0 is already stored, so 2 and 3 remain: one entry from the first put and two from this
    // one make three waiting.
    EXPECT_TRUE(put(2, 4, {fx.xBetween(0, 0), fx.xBetween(2, 2), fx.xBetween(3, 3)}));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(received.zoneCounts, (std::vector<uint64_t>{1, 2})) << "the covered zone is taken out";
    // Nothing was dominated, so the order and the count by colour agree.
    EXPECT_EQ(list.getOrder()->size(), 3u);
}

TEST_F(ListTest, readGivesTheStoredStateAndWriteMovesItToPassedOrRemovesIt)
{
    // The trace index 42 and the flag 1 are values a fresh state does not get from the helper's
    // defaults, so reading them back shows that they were stored with the entry.
    ASSERT_TRUE(put(list, 1, 7, {fx.xBetween(1, 2)}, 42, 1));
    ASSERT_TRUE(put(list, 1, 8, {fx.xBetween(1, 2)}, -1, 0));
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(list.get(ref));
    StateGuard s(fx.system().newSymbolicState());
    EXPECT_EQ(ref->read(*s), 42);
    EXPECT_EQ(s->traceIndex, 42);
    EXPECT_EQ(s->storeFlag, 1);
    EXPECT_EQ(fx.locationOf(*s), 1);
    EXPECT_EQ(s->intValues[0], 7);
    EXPECT_EQ(fx.pointsOf(s->zone), std::vector<PointSet>{fx.points(fx.xBetween(1, 2))});
    // The first state becomes passed: one is left waiting, one is passed, and two are stored.
    ref->write(false);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(fx.store->count(list.getPassedColour()), 1u);
    EXPECT_EQ(list.getStoredCount(), 2u);

    ASSERT_TRUE(list.get(ref));
    EXPECT_EQ(ref->read(*s), -1);
    // The second state, with a = 8, is dropped instead. Just the passed a = 7 remains, so nothing
    // covers a = 8 when it is put again.
    ref->write(true);
    EXPECT_EQ(list.getStoredCount(), 1u) << "removed from the store";
    EXPECT_TRUE(put(list, 1, 8, {fx.xBetween(1, 2)})) << "a removed state is new again";
}

TEST_F(ListTest, writingBackAnEntryThatANewStateRemovedOnlyFreesIt)
{
    // The zone 1 to 1 is handed out first and then falls within 0 to 3, so the entry loses its
    // colour while the list still holds it.
    ASSERT_TRUE(put(0, 2, {fx.xBetween(1, 1)}));
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(list.get(ref));
    // While the search expands it, a successor of the same discrete state dominates it.
    ASSERT_TRUE(put(0, 2, {fx.xBetween(0, 3)}));
    EXPECT_EQ(list.getStoredCount(), 1u);
    // write finds colour 0 and must not turn the entry into a passed one: the stored count stays
    // at the one wide entry.
    ref->write(false);
    EXPECT_EQ(list.getStoredCount(), 1u);
    EXPECT_EQ(fx.store->count(list.getPassedColour()), 0u);
    // This is the wide entry, which has the same a; after it the queue is empty.
    EXPECT_EQ(getA(list), 2);
    EXPECT_EQ(getA(list), -1);
    list.clear();
    EXPECT_EQ(fx.store->pool().bytesInUse(), 0u);
}

TEST_F(ListTest, anUnknownStateOrderIsRefusedAndTheListKeepsItsOrder)
{
    // One waiting state serves as witness: a refused order must be turned down before the list
    // clears itself, or this state would be lost.
    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    StateOrder<CSS::Reference>* before = list.getOrder();
    for (int bad : {3, -1, 100}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(list.setProperty(pipeline::key::STATE_ORDER, &bad), Bug);
        EXPECT_EQ(list.getOrder(), before);
    }
    EXPECT_THROW(list.setProperty(pipeline::key::STATE_ORDER, nullptr), Bug);
    EXPECT_THROW(list.setProperty(pipeline::key::COLOR_STATE_SET, nullptr), Bug);
    EXPECT_EQ(list.getOrder(), before);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(getA(list), 1);

    CSSPassedWaitingList bare;
    bare.setProperty(pipeline::key::COLOR_STATE_SET, fx.store.get());
    // For a moment the guard and put both own this state. put releases it although it throws, so
    // the guard has to give it up at the end, or it would be released a second time.
    StateGuard s(fx.state(0, 1, 0, {fx.xBetween(0, 1)}));
    Successor successor(s.state, Transition());
    EXPECT_THROW(bare.put(&successor), Bug) << "no order: refused, not a null dereference";
    SymbolicStateReference* ref = nullptr;
    EXPECT_THROW(bare.get(ref), Bug);
    s.take();  // put released it
}

TEST_F(ListTest, aStateThatCannotBeQueuedLeavesNothingHeldInTheStore)
{
    CSSPassedWaitingList l;
    int priority = 2;
    l.setProperty(pipeline::key::STATE_ORDER, &priority);  // no priority function follows
    l.setProperty(pipeline::key::COLOR_STATE_SET, fx.store.get());
    // Queueing the first zone already throws. The list takes that entry back out of the store, and
    // the second zone is not inserted at all.
    SymbolicState* s = fx.state(0, 1, 0, {fx.xBetween(0, 1), fx.xBetween(3, 3)});
    Successor successor(s, Transition());
    EXPECT_THROW(l.put(&successor), Bug);
    EXPECT_EQ(l.getStoredCount(), 0u);
    EXPECT_EQ(fx.store->size(), 0u);
    EXPECT_EQ(fx.store->pool().bytesInUse(), 0u);
}

TEST_F(ListTest, aStoreNotHeldBySharedPointerIsRefused)
{
    // A store on the stack has no shared_ptr behind it, so shared_from_this throws
    // std::bad_weak_ptr and the list is left without a store.
    CSS local(false, std::make_shared<base::DataAllocator>(), storage::createDiscreteStorage(fx.model->system, 0));
    CSSPassedWaitingList l;
    EXPECT_THROW(l.setProperty(pipeline::key::COLOR_STATE_SET, &local), std::bad_weak_ptr);
}

TEST_F(ListTest, changingTheOrderOrTheStoreClearsTheList)
{
    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 2, {fx.xBetween(0, 1)}));
    // After this the list has one passed and one waiting entry, so the change of order below has
    // to clear both kinds.
    EXPECT_EQ(getA(list), 1);
    int stack = 1;
    list.setProperty(pipeline::key::STATE_ORDER, &stack);
    EXPECT_EQ(list.getStoredCount(), 0u);
    EXPECT_EQ(fx.store->size(), 0u);
    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 2, {fx.xBetween(0, 1)}));
    // The stack hands out the newest state first, where the queue above began with a = 1.
    EXPECT_EQ(getA(list), 2);

    auto other = fx.makeStore(false);
    list.setProperty(pipeline::key::COLOR_STATE_SET, other.get());
    EXPECT_EQ(fx.store->size(), 0u) << "the old store lost this list's entries";
    // A new store numbers its colours from the start, and the list asks for the passed colour
    // before the waiting one: 1 and 2.
    EXPECT_EQ(list.getPassedColour(), 1u);
    EXPECT_EQ(list.getWaitingColour(), 2u);
    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    EXPECT_EQ(other->size(), 1u);
    list.clear();
}

TEST_F(ListTest, clearForgetsEverythingAndGetAnswersFalse)
{
    // Three states end up in three places: a = 1 is passed, a = 2 is handed out and a = 3 is still
    // in the order. clear has to free an entry in each of them.
    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 2, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 3, {fx.xBetween(0, 1)}));
    EXPECT_EQ(getA(list), 1);
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(list.get(ref));  // handed out, never written back
    list.clear();
    // Store and order stay in place after clear, so get answers false instead of throwing.
    EXPECT_FALSE(list.get(ref));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.getStoredCount(), 0u);
    EXPECT_EQ(fx.store->size(), 0u);
    EXPECT_EQ(fx.store->pool().bytesInUse(), 0u) << "every entry freed, the handed-out one too";
    EXPECT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
}

TEST_F(ListTest, enumerateWalksPassedAndWaitingStatesOfThisListOnly)
{
    CSSPassedWaitingList other;
    // The second list works on the same store, so a walk that ignored the colours would also come
    // across a = 9.
    configure(other, 0);
    ASSERT_TRUE(put(other, 2, 9, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 2, {fx.xBetween(0, 1)}));
    ASSERT_TRUE(put(0, 3, {fx.xBetween(0, 1)}));
    // a = 1 is passed now while 2 and 3 wait, so the walk has to follow both colours.
    EXPECT_EQ(getA(list), 1);
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> walk(list.enumerate());
    ASSERT_NE(walk, nullptr);
    // A multiset keeps repeats, so an entry handed out twice would show up as a difference.
    std::multiset<int32_t> seen;
    SymbolicStateReference* ref = nullptr;
    StateGuard s(fx.system().newSymbolicState());
    while (walk->get(ref)) {
        ref->read(*s);
        ref->write(true);  // does nothing
        seen.insert(s->intValues[0]);
    }
    EXPECT_EQ(seen, (std::multiset<int32_t>{1, 2, 3}));
    // Still three, although the loop asked for the removal of each: the walk's references do not
    // change the list.
    EXPECT_EQ(list.getStoredCount(), 3u);
    other.clear();
}

TEST_F(ListTest, statisticsReportSizeAndLoadThroughTheCollector)
{
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    list.setProperty(pipeline::key::STATISTICS, collector.get());
    list.setProperty(pipeline::key::STATISTICS, collector.get());
    EXPECT_EQ(collector->size(), 2u) << "attaching twice leaves one set of entries";
    const StatisticsEntry* size = collector->find("Size");
    const StatisticsEntry* load = collector->find("Load");
    ASSERT_NE(size, nullptr);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(size->group, "Passed/Waiting set");
    EXPECT_EQ(load->unit, "states");
    // Asks the provider anew on each call, so the figure is that of the moment and not of the
    // registration.
    auto value = [](const StatisticsEntry* e) { return e->provider->getStatistic(e->id); };

    ASSERT_TRUE(put(0, 1, {fx.xBetween(0, 1)}));
    // Two zones that do not cover each other give two entries, so with the first state there are 1
    // + 2 = 3.
    ASSERT_TRUE(put(0, 2, {fx.xBetween(0, 1), fx.xBetween(3, 3)}));
    EXPECT_EQ(value(size), 3);
    EXPECT_EQ(value(load), 3);
    EXPECT_EQ(getA(list), 1);
    // Passed entries still count towards Size; Load loses the one that no longer waits, 3 to 2.
    EXPECT_EQ(value(size), 3);
    EXPECT_EQ(value(load), 2);
    EXPECT_THROW(list.getStatistic(3), Bug);
    EXPECT_THROW(list.getStatistic(0), Bug);
    static_assert(std::is_same_v<decltype(list.getStatistic(1)), int64_t>, "figures are not cut to 32 bits");
    {
        // Its two figures join the two of the fixture's list, and its destructor takes them out
        // again at the end of this block.
        CSSPassedWaitingList gone;
        configure(gone, 0);
        gone.setProperty(pipeline::key::STATISTICS, collector.get());
        EXPECT_EQ(collector->size(), 4u);
    }
    EXPECT_EQ(collector->size(), 2u) << "a destroyed list withdraws its figures";
    // The name is found again with the same address, so the withdrawal removed the other list's
    // entry and left this one in place.
    EXPECT_EQ(collector->find("Load"), load);
}

TEST_F(ListTest, costPruningStopsStatesAndLaterRemovesOnlyThisListsEntries)
{
    CSSPassedWaitingList other;
    configure(other, 0);
    // The other list gets the pruning function but no bound, so it neither stops nor removes its
    // costs 12 and 20.
    other.setProperty(pipeline::key::PRUNING, pipeline::fromStateFunction(costOfA));
    list.setProperty(pipeline::key::PRUNING, pipeline::fromStateFunction(costOfA));
    // Entries of costs 5, 12, 15 (passed) and 13 (waiting) in this list, 12 and 20 in the other.
    for (int32_t a : {5, 12, 15})
        ASSERT_TRUE(put(0, a, {fx.xBetween(0, 1)}));
    // Drains the queue so that 5, 12 and 15 are passed before 13 is put, which gives the pass both
    // kinds of entry to remove.
    while (getA(list) >= 0) {}
    ASSERT_TRUE(put(0, 13, {fx.xBetween(0, 1)}));
    for (int32_t a : {12, 20})
        ASSERT_TRUE(put(other, 0, a, {fx.xBetween(0, 1)}));

    // The bound arrives after the costly states were stored; set earlier, it would have stopped
    // them in put.
    int bound = 10;
    list.setProperty(pipeline::key::MINCOST, &bound);
    EXPECT_FALSE(put(0, 10, {fx.xBetween(2, 2)})) << "cost at the bound";
    EXPECT_FALSE(put(0, 11, {fx.xBetween(2, 2)}));
    EXPECT_TRUE(put(0, 9, {fx.xBetween(2, 2)}));
    // This is the first get after the bound, and the one for cost 9 is the second.
    EXPECT_EQ(getA(list), 13) << "the waiting entry is not pruned yet";
    EXPECT_EQ(getA(list), 9);
    ASSERT_TRUE(put(0, 14, {fx.xBetween(3, 3)}) == false);
    // 1000 gets after the bound arrived leave the entries; the 1001st prunes.
    SymbolicStateReference* ref = nullptr;
    // Gets 3 to 1000 bring the countdown from 998 down to 0 without a pass.
    for (int k = 3; k <= 1000; ++k)
        ASSERT_FALSE(list.get(ref));
    // Costs 5, 9, 12, 13 and 15 are all still stored. The next get finds the countdown at 0 and
    // removes 12, 13 and 15.
    EXPECT_EQ(list.getStoredCount(), 5u);
    EXPECT_FALSE(list.get(ref));
    EXPECT_EQ(list.getStoredCount(), 2u) << "costs 5 and 9 stay";
    EXPECT_EQ(other.getStoredCount(), 2u) << "the other list's entries are not touched";
    // No further pass: the countdown is spent.
    for (int k = 0; k < 2000; ++k)
        ASSERT_FALSE(list.get(ref));
    EXPECT_EQ(list.getStoredCount(), 2u);
    // Without a bound nothing is stopped.
    list.clear();
    // clear forgets the bound but not the pruning function, so cost 50 is accepted again.
    EXPECT_EQ(list.getBestCost(), pipeline::noCostBound);
    EXPECT_TRUE(put(0, 50, {fx.xBetween(0, 1)}));
    other.clear();
    list.clear();
}

TEST_F(ListTest, aPrunedWaitingEntryIsSkippedByGet)
{
    list.setProperty(pipeline::key::PRUNING, pipeline::fromStateFunction(costOfA));
    // 1000 cheap states, then one of cost 30 that is still waiting when the pass comes.
    int cheap = 0;
    // Three locations, 19 values of a and 18 points x = k allow 3 * 19 * 18 = 1026 states, and the
    // loops stop at 1000. Each zone is a single point, so no state covers another one of the same
    // discrete part.
    for (int l = 0; l < 3 && cheap < 1000; ++l)
        for (int32_t a = 0; a < 19 && cheap < 1000; ++a)
            for (int32_t k = 0; k < 18 && cheap < 1000; ++k, ++cheap)
                ASSERT_TRUE(put(list, l, a, {fx.zone({{fx.clock(0), 0, dbm::boundLe(k)}, {0, fx.clock(0), dbm::boundLe(-k)}})}));
    ASSERT_TRUE(put(0, 30, {fx.xBetween(0, 1)}));
    // Lies above the largest cheap cost, 18, and below 30, so the pass can remove just the last
    // state.
    int bound = 20;
    list.setProperty(pipeline::key::MINCOST, &bound);
    // The queue hands out the 1000 cheap states first, which uses up the countdown exactly while
    // the state of cost 30 still waits.
    for (int k = 0; k < 1000; ++k)
        ASSERT_LT(getA(list), 19) << k;
    EXPECT_EQ(list.size(), 1u);
    // This call prunes before it pops. The order still holds the entry of cost 30, but get finds
    // it without the waiting colour and has nothing else to offer.
    EXPECT_EQ(getA(list), -1) << "the 1001st get prunes the waiting entry and skips it";
    EXPECT_EQ(list.getStoredCount(), 1000u);
    list.clear();
    EXPECT_EQ(fx.store->pool().bytesInUse(), 0u);
}

// ---- random runs against a naive list --------------------------------------------

using Matrix = dbm::oracle::Matrix;

// Compares bound by bound, which decides inclusion for closed matrices of the same dimension.
// Equal zones are within each other both ways.
bool pwlWithin(const Matrix& a, const Matrix& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] > b[k])
            return false;
    return true;
}

Matrix pwlMatrixOf(const dbm::dbm_t& z)
{
    // A zone of dimension 3 gives 3 * 3 = 9 bounds. Widening the first factor makes the product a
    // size_t.
    return Matrix(z.getMatrix(), z.getMatrix() + size_t{z.getDimension()} * z.getDimension());
}

/** The naive list: every stored zone with its discrete part and status, and the queue of waiting
 * items in groups (the zones of one put, whose order among themselves is the zone library's). */
struct NaiveList
{
    enum Status { waiting, passed, removed };
    struct Item
    {
        int location;
        int32_t a;
        Matrix zone;
        Status status;
    };
    // Items are marked as removed but not erased, so the indices in queue and current stay valid.
    std::vector<Item> items;
    std::vector<std::vector<size_t>> queue;  ///< groups of item indices, oldest first
    // SIZE_MAX means that nothing is handed out.
    size_t current = SIZE_MAX;

    size_t count(Status s) const
    {
        return static_cast<size_t>(std::count_if(items.begin(), items.end(), [s](const Item& i) { return i.status == s; }));
    }
};

TEST_F(ListTest, randomRunsMatchANaiveList)
{
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        std::mt19937 rng(seed);
        NaiveList naive;
        // The previous seed may leave entries and a handed-out state behind; the naive list starts
        // empty, so the real one must too.
        list.clear();
        SymbolicStateReference* ref = nullptr;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
            // Of the ten values five put, four get, and the last clears in one case out of four,
            // so about one step in forty starts over.
            const int action = std::uniform_int_distribution<int>(0, 9)(rng);
            if (action < 5) {
                // Put a state of 1 or 2 unrelated zones.
                const int location = std::uniform_int_distribution<int>(0, 1)(rng);
                // Two locations and two values of a give just four discrete states, so covered and
                // dominating zones come up often.
                const int32_t a = std::uniform_int_distribution<int32_t>(0, 1)(rng);
                std::vector<dbm::dbm_t> zones;
                std::vector<Matrix> matrices;
                const int wanted = std::uniform_int_distribution<int>(1, 2)(rng);
                for (int k = 0; k < wanted; ++k) {
                    Matrix m = dbm::oracle::randomClosedZone(rng, fx.dim, 2);
                    // A second zone that contains the first or lies in it is dropped, so the model
                    // need not know how a federation would merge the two. Such a state goes in
                    // with one zone.
                    if (!matrices.empty() && (pwlWithin(m, matrices[0]) || pwlWithin(matrices[0], m)))
                        continue;
                    zones.emplace_back(m.data(), fx.dim);
                    matrices.push_back(std::move(m));
                }
                // A zone counts as covered when a single live item contains it; a zone covered
                // just by several items together is still new.
                std::vector<Matrix> uncovered;
                for (const Matrix& m : matrices) {
                    bool covered = false;
                    for (const auto& i : naive.items)
                        covered = covered || (i.status != NaiveList::removed && i.location == location &&
                                              i.a == a && pwlWithin(m, i.zone));
                    if (!covered)
                        uncovered.push_back(m);
                }
                Successor successor(fx.state(location, a, 0, zones), Transition());
                ASSERT_EQ(list.put(&successor), !uncovered.empty());
                if (!uncovered.empty()) {
                    // A new zone removes the live items strictly inside it, a handed-out one
                    // included. An equal item stays, since it is what covers that zone.
                    for (auto& i : naive.items)
                        for (const Matrix& m : matrices)
                            if (i.status != NaiveList::removed && i.location == location && i.a == a &&
                                i.zone != m && pwlWithin(i.zone, m))
                                i.status = NaiveList::removed;
                    std::vector<size_t> group;
                    for (const Matrix& m : uncovered) {
                        group.push_back(naive.items.size());
                        naive.items.push_back({location, a, m, NaiveList::waiting});
                    }
                    naive.queue.push_back(group);
                }
            } else if (action < 9) {
                // Get (writing back the previous one first when the search would have).
                if (naive.current != SIZE_MAX) {
                    const bool remove = std::uniform_int_distribution<int>(0, 4)(rng) == 0;
                    ref->write(remove);
                    NaiveList::Item& c = naive.items[naive.current];
                    // A handed-out item still counts as waiting until it is written back. If a put
                    // has removed it meanwhile, it stays removed whatever the write asks for.
                    if (c.status == NaiveList::waiting)
                        c.status = remove ? NaiveList::removed : NaiveList::passed;
                    naive.current = SIZE_MAX;
                }
                // The oracle's candidates: the live items of the oldest group that has any.
                std::vector<size_t> candidates;
                // Groups without a live item are dropped from the front, as get lets go of entries
                // that no longer wait. The loop ends with an empty queue or with candidates from
                // its first group.
                while (!naive.queue.empty() && candidates.empty()) {
                    for (size_t k : naive.queue.front())
                        if (naive.items[k].status == NaiveList::waiting)
                            candidates.push_back(k);
                    if (candidates.empty())
                        naive.queue.erase(naive.queue.begin());
                }
                const bool got = list.get(ref);
                ASSERT_EQ(got, !candidates.empty());
                if (got) {
                    StateGuard s(fx.system().newSymbolicState());
                    ref->read(*s);
                    const Matrix zone = pwlMatrixOf(s->zone.front());
                    // The order of zones within one put is left open, so a match with one of the
                    // candidates will do; a state from a later group would fail.
                    auto match = std::find_if(candidates.begin(), candidates.end(), [&](size_t k) {
                        const NaiveList::Item& i = naive.items[k];
                        return i.location == fx.locationOf(*s) && i.a == s->intValues[0] && i.zone == zone;
                    });
                    ASSERT_NE(match, candidates.end());
                    naive.current = *match;
                    auto& group = naive.queue.front();
                    // Takes out just the item that was handed out; the rest of its group remains
                    // next in line.
                    group.erase(std::find(group.begin(), group.end(), *match));
                }
            } else if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                list.clear();
                // This resets current as well, so the next get does not write back a reference
                // that clear has already let go.
                naive = NaiveList();
            }
            ASSERT_EQ(list.size(), naive.count(NaiveList::waiting));
            ASSERT_EQ(list.getStoredCount(), naive.count(NaiveList::waiting) + naive.count(NaiveList::passed));
        }
    }
    list.clear();
    EXPECT_EQ(fx.store->pool().bytesInUse(), 0u);
}

// ---- a small pipeline ------------------------------------------------------------

/** Successors of the test's discrete graph: from (l, a) to ((l + 1) % 3, (3a + 1) % 17) and
 * ((l + 2) % 3, (a + 5) % 17), each with the zone 0 <= x <= k, k = (a + l) % 4 for the first and
 * (a * l) % 4 for the second. The zone depends on the source's discrete part only. */
struct Move
{
    int location;
    int32_t a;
    // The upper bound of x; the lower one is 0, so of two zones for one discrete state the one
    // with the larger k contains the other.
    int32_t k;
};
std::vector<Move> movesFrom(int l, int32_t a)
{
    // From (0, 0) this gives (1, 1) and (2, 5), both with k = 0; from (1, 1) it gives (2, 4) with
    // k = 2 and (0, 6) with k = 1.
    return {{(l + 1) % 3, (3 * a + 1) % 17, (a + l) % 4}, {(l + 2) % 3, (a + 5) % 17, (a * l) % 4}};
}

/** Expands a state into the successors of movesFrom. */
class ExpandStage : public pipeline::AbstractFilter<SymbolicState, Successor>
{
public:
    explicit ExpandStage(const ModelFixture& fx): fx(fx) {}
    void setProperty(const char* key, void* value) override
    {
        if (key == pipeline::key::SYSTEM)
            system = static_cast<System*>(value);
    }
    bool put(SymbolicState* state) override
    {
        // Fails unless the system key sent to the compound stage has reached this child.
        EXPECT_EQ(system, &fx.system());
        for (const Move& m : movesFrom(fx.locationOf(*state), state->intValues[0])) {
            // Each successor gets a fresh state that the next stage takes over; the state being
            // expanded remains the caller's to release.
            Successor s(fx.state(m.location, m.a, 0, {fx.xBetween(0, m.k)}), Transition());
            next->put(&s);
        }
        return true;
    }

private:
    const ModelFixture& fx;
    System* system = nullptr;
};

/** Expansion and list as one compound stage: prepare wires expansion -> list -> next. */
class Search : public pipeline::CompoundFilter<SymbolicState, Successor>
{
public:
    explicit Search(const ModelFixture& fx)
    {
        expand = new ExpandStage(fx);
        list = new CSSPassedWaitingList();
        // children owns both stages; the two pointers below just give the test direct access to
        // them.
        children.add(expand);
        children.add(list);
    }
    void prepare() override
    {
        // next must be set by then, so connect has to come before prepare. Wiring first means the
        // children are connected when their own prepare runs.
        expand->connect(list);
        list->connect(next);
        pipeline::CompoundFilter<SymbolicState, Successor>::prepare();
    }
    bool put(SymbolicState* state) override { return expand->put(state); }

    ExpandStage* expand;
    CSSPassedWaitingList* list;
};

TEST_F(ListTest, aSearchThroughThePipelineStoresExactlyTheReachableStates)
{
    // Explicit enumeration: reachable discrete states and the widest zone bound each receives.
    std::map<std::pair<int, int32_t>, int32_t> widest{{{0, 0}, 3}};
    // The start state (0, 0) counts with bound 3, the zone the search below begins with.
    std::vector<std::pair<int, int32_t>> work{{0, 0}};
    while (!work.empty()) {
        auto [l, a] = work.back();
        work.pop_back();
        for (const Move& m : movesFrom(l, a)) {
            // A new discrete state is expanded once; a known one just has its bound raised. That
            // is enough, because successors depend on the discrete part and not on the zone.
            auto [at, isNew] = widest.try_emplace({m.location, m.a}, m.k);
            if (isNew)
                work.push_back({m.location, m.a});
            else
                at->second = std::max(at->second, m.k);
        }
    }

    // The orders may differ in how often a state is expanded but not in the result: the widest
    // zone of each discrete state covers or replaces the narrower ones.
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        auto collector = std::make_shared<DefaultStatisticsCollector>();
        size_t passedOn = 0;
        std::unique_ptr<pipeline::Sink<Successor>> end(pipeline::makeSinkAdapter<Successor>([&](Successor* s) {
            ++passedOn;
            s->state->release();
        }));
        Search search(fx);
        // The checker's broadcast (keys the list does not use included), then the run's keys.
        bool reduce = false, reuse = true, silent = true;
        int passedSize = 27;
        search.setProperty(pipeline::key::STATE_ORDER, &kind);
        search.setProperty(pipeline::key::REDUCE, &reduce);
        search.setProperty(pipeline::key::COLOR_STATE_SET, fx.store.get());
        search.setProperty(pipeline::key::REUSE, &reuse);
        search.setProperty(pipeline::key::SYSTEM, &fx.system());
        search.setProperty(pipeline::key::SILENT, &silent);
        search.setProperty(pipeline::key::PASSEDSIZE, &passedSize);
        search.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(costOfA));
        search.setProperty(pipeline::key::STATISTICS, collector.get());
        search.connect(end.get());
        search.prepare();

        Successor initial(fx.state(0, 0, 0, {fx.xBetween(0, 3)}), Transition());
        // The initial state goes straight into the list; sent to the compound stage it would be
        // expanded without being stored.
        ASSERT_TRUE(search.list->put(&initial));
        SymbolicStateReference* ref = nullptr;
        size_t expanded = 0;
        while (search.list->get(ref)) {
            SymbolicState* s = fx.system().newSymbolicState();
            ref->read(*s);
            // The state read is a decoded copy, so the entry can become passed before the
            // expansion, and a successor may then dominate it.
            ref->write(false);
            search.put(s);
            s->release();
            // Keeps a faulty list from running on for ever. There are at most 3 * 17 = 51 discrete
            // states, each accepted again just for a wider k out of 0 to 3, so 51 * 4 = 204
            // expansions are the limit.
            ASSERT_LT(++expanded, 1000u);
        }
        search.finish();

        std::map<std::pair<int, int32_t>, int32_t> stored;
        std::unique_ptr<pipeline::Source<SymbolicStateReference*>> walk(search.list->enumerate());
        StateGuard s(fx.system().newSymbolicState());
        while (walk->get(ref)) {
            ref->read(*s);
            ASSERT_EQ(s->zone.size(), 1u);
            // Stays -1 when the zone matches none of the four bounds, which makes the comparison
            // with widest fail.
            int32_t k = -1;
            for (int32_t bound = 0; bound <= 3; ++bound)
                if (fx.points(s->zone.front()) == fx.points(fx.xBetween(0, bound)))
                    k = bound;
            EXPECT_TRUE(stored.emplace(std::make_pair(fx.locationOf(*s), s->intValues[0]), k).second)
                << "one entry per discrete state";
        }
        EXPECT_EQ(stored, widest);
        EXPECT_EQ(search.list->size(), 0u);
        // A state whose zone was widened later has been passed on more than once, so the sink may
        // see more states than are stored.
        EXPECT_GE(passedOn, widest.size());
        EXPECT_EQ(collector->find("Size")->provider->getStatistic(collector->find("Size")->id),
                  static_cast<int64_t>(widest.size()));
        EXPECT_EQ(collector->find("Load")->provider->getStatistic(collector->find("Load")->id), 0);
        search.list->clear();
    }
}

} // namespace
