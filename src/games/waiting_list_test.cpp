// The game waiting lists of every search priority: the order of forward and
// backward entries, priority marks, the alternating list, the purge of dropped
// records, finish and clearBackward giving every removed entry back, the
// properties and the "Load" figure. Records are plain state_t objects; the
// state set is a recorder. After every operation the tests check that size is
// the sum of the lists' own counts.

#include "games/waiting_list.h"

#include "base/errors.h"
#include "games/keys.h"
#include "games/recording_state_set_test_util.h"
#include "pipeline/keys.h"
#include "pipeline/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using games_testing::RecordingStateSet;
using kolu::BACKWARD_ENTRY;
using kolu::FORWARD_ENTRY;
using kolu::GeneralWaitingList;
using kolu::waitingkey_t;
using Record = kolu::KoluStateSet::state_t;
using Release = RecordingStateSet::Release;

constexpr int listPriorities[] = {0, 1, 2, 3, 4};

class WaitingListTest : public ::testing::Test
{
protected:
    /** A record per index, stored (0x2) and referenced (0x1). */
    Record* record(size_t i)
    {
        while (records.size() <= i) {
            records.push_back(std::make_unique<Record>());
            records.back()->flags = kolu::flag::STORED | kolu::flag::REFERENCED;
        }
        return records[i].get();
    }

    std::unique_ptr<GeneralWaitingList> make(int priority)
    {
        auto* list = dynamic_cast<GeneralWaitingList*>(kolu::makeWaitingList(priority));
        EXPECT_NE(list, nullptr) << priority;
        if (list != nullptr)
            list->setProperty(kolu::key::STATESET, &stateSet);
        return std::unique_ptr<GeneralWaitingList>(list);
    }

    static void checkCounts(GeneralWaitingList& list)
    {
        const auto c = list.counts();
        EXPECT_EQ(list.size(), c.priorityForward + c.priorityBackward + c.forward + c.backward);
        EXPECT_EQ(list.getStatistic(GeneralWaitingList::LOAD_ID), static_cast<int64_t>(list.size()));
    }

    /** Puts a key of record i whose payload is the single byte tag. */
    void put(GeneralWaitingList& list, size_t i, uint32_t direction, uint8_t tag)
    {
        waitingkey_t key{record(i), direction, {tag}};
        EXPECT_TRUE(list.put(&key));
        checkCounts(list);
    }

    /** The tags of every key got until the list is empty. */
    std::vector<int> drain(GeneralWaitingList& list)
    {
        std::vector<int> tags;
        waitingkey_t key;
        while (list.get(key)) {
            checkCounts(list);
            EXPECT_EQ(key.payload.size(), 1u);
            tags.push_back(key.payload.empty() ? -1 : key.payload[0]);
        }
        checkCounts(list);
        return tags;
    }

    RecordingStateSet stateSet;
    std::vector<std::unique_ptr<Record>> records;
};

TEST_F(WaitingListTest, GetOnEmptyAnswersFalseAndLeavesKeyUnchanged)
{
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        auto list = make(p);
        waitingkey_t key{record(0), FORWARD_ENTRY, {7, 8}};
        EXPECT_FALSE(list->get(key));
        EXPECT_EQ(key.state, record(0));
        EXPECT_EQ(key.direction, FORWARD_ENTRY);
        EXPECT_EQ(key.payload, (std::vector<uint8_t>{7, 8}));
        // Also after a put and a get emptied it again.
        put(*list, 1, BACKWARD_ENTRY, 1);
        EXPECT_TRUE(list->get(key));
        EXPECT_EQ(key.state, record(1));
        EXPECT_FALSE(list->get(key));
        EXPECT_EQ(key.state, record(1));
        EXPECT_EQ(key.payload, (std::vector<uint8_t>{1}));
        EXPECT_EQ(list->size(), 0u);
    }
}

// Three entries of one direction put as 1, 2, 3 on unmarked records; the order they come out
// in. No key: the default orders (forward first-in first-out, backward last-in first-out).
struct ListOrderCase
{
    const char* name;
    int priority;
    uint32_t direction;
    const char* key;    // a key of kolu::key, or null
    int value;          // its value (byte or 32-bit int)
    std::vector<int> expected;
};

TEST_F(WaitingListTest, OrderOfOneDirection)
{
    const std::vector<int> fifo{1, 2, 3}, lifo{3, 2, 1};
    const ListOrderCase cases[] = {
        {"forward default", 0, FORWARD_ENTRY, nullptr, 0, fifo},
        {"forward default", 1, FORWARD_ENTRY, nullptr, 0, fifo},
        {"forward default", 2, FORWARD_ENTRY, nullptr, 0, fifo},
        {"forward default", 3, FORWARD_ENTRY, nullptr, 0, fifo},
        {"forward default", 4, FORWARD_ENTRY, nullptr, 0, fifo},
        {"forward depth-first", 1, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 1, lifo},
        {"forward depth-first", 2, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 1, lifo},
        {"forward depth-first", 3, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 1, lifo},
        {"forward depth-first", 4, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 1, lifo},
        {"forward order 0", 1, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 0, fifo},
        {"forward order 2", 2, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 2, fifo},
        // The automatic list ignores the forward order key.
        {"automatic ignores forward order", 0, FORWARD_ENTRY, kolu::key::FORWARDSEARCH, 1, fifo},
        {"backward default", 0, BACKWARD_ENTRY, nullptr, 0, lifo},
        {"backward default", 1, BACKWARD_ENTRY, nullptr, 0, lifo},
        {"backward default", 2, BACKWARD_ENTRY, nullptr, 0, lifo},
        {"backward default", 3, BACKWARD_ENTRY, nullptr, 0, lifo},
        {"backward default", 4, BACKWARD_ENTRY, nullptr, 0, lifo},
        {"backward breadth-first", 1, BACKWARD_ENTRY, kolu::key::BACKWARDSEARCH, 0, fifo},
        {"backward breadth-first", 2, BACKWARD_ENTRY, kolu::key::BACKWARDSEARCH, 0, fifo},
        {"backward breadth-first", 3, BACKWARD_ENTRY, kolu::key::BACKWARDSEARCH, 0, fifo},
        {"backward breadth-first", 4, BACKWARD_ENTRY, kolu::key::BACKWARDSEARCH, 0, fifo},
        {"backward order 2", 1, BACKWARD_ENTRY, kolu::key::BACKWARDSEARCH, 2, lifo},
        {"automatic ignores backward order", 0, BACKWARD_ENTRY, kolu::key::BACKWARDSEARCH, 0, lifo},
        // The default key decides the automatic list's orders, and only its.
        {"automatic safety default", 0, BACKWARD_ENTRY, kolu::key::DEFAULTSEARCH, 1, fifo},
        {"automatic other default", 0, BACKWARD_ENTRY, kolu::key::DEFAULTSEARCH, 0, lifo},
        {"automatic default keeps forward", 0, FORWARD_ENTRY, kolu::key::DEFAULTSEARCH, 1, fifo},
        {"one list ignores default", 1, BACKWARD_ENTRY, kolu::key::DEFAULTSEARCH, 1, lifo},
        {"forward first ignores default", 2, BACKWARD_ENTRY, kolu::key::DEFAULTSEARCH, 1, lifo},
        {"alternate ignores default", 4, BACKWARD_ENTRY, kolu::key::DEFAULTSEARCH, 1, lifo},
    };
    for (const ListOrderCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " priority " + std::to_string(c.priority));
        auto list = make(c.priority);
        uint8_t byte = static_cast<uint8_t>(c.value);
        int32_t word = c.value;
        if (c.key == kolu::key::DEFAULTSEARCH)
            list->setProperty(c.key, &word);
        else if (c.key != nullptr)
            list->setProperty(c.key, &byte);
        for (uint8_t tag = 1; tag <= 3; ++tag)
            put(*list, tag, c.direction, tag);
        EXPECT_EQ(drain(*list), c.expected);
    }
}

TEST_F(WaitingListTest, AutomaticListKeepsBreadthFirstForwardAfterDefaultAndForwardKeys)
{
    // The automatic list of priority 0: neither the forward key (before or after the
    // default key) nor the default key makes forward entries depth-first.
    auto list = make(0);
    uint8_t depthFirst = 1;
    int32_t other = 0;
    list->setProperty(kolu::key::FORWARDSEARCH, &depthFirst);
    list->setProperty(kolu::key::DEFAULTSEARCH, &other);
    list->setProperty(kolu::key::FORWARDSEARCH, &depthFirst);
    for (uint8_t tag = 1; tag <= 3; ++tag)
        put(*list, tag, FORWARD_ENTRY, tag);
    EXPECT_EQ(drain(*list), (std::vector<int>{1, 2, 3}));
}

// Puts, in this order: an unmarked forward entry (tag 1), an unmarked backward entry (2), a
// marked backward entry (3) and a marked forward entry (4). The marked ones come first,
// forward before backward; the rest follows the variant (default orders). For the single
// list: 1 linked at the front, 2 at the back, get takes the back: 2, 1. Alternating: the
// swap before every get alternates even while the priority lists serve, so after 4 and 3
// (two swaps) the forward list is first again: 1, 2.
TEST_F(WaitingListTest, PriorityMarksComeFirstForwardBeforeBackward)
{
    const std::vector<int> expected[] = {
        {4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 1, 2}, {4, 3, 2, 1}, {4, 3, 1, 2}};
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        records.clear();
        auto list = make(p);
        record(3)->flags |= kolu::flag::PRIORITY;
        record(4)->flags |= kolu::flag::PRIORITY;
        put(*list, 1, FORWARD_ENTRY, 1);
        put(*list, 2, BACKWARD_ENTRY, 2);
        put(*list, 3, BACKWARD_ENTRY, 3);
        put(*list, 4, FORWARD_ENTRY, 4);
        const auto c = list->counts();
        EXPECT_EQ(c.priorityForward, 1u);
        EXPECT_EQ(c.priorityBackward, 1u);
        EXPECT_EQ(c.forward + c.backward, 2u);
        EXPECT_EQ(drain(*list), expected[p]);
        // The marked backward entry was taken as the depth-first step of its record: its mark
        // gives way to 0x80. The marked forward entry keeps its record's mark.
        EXPECT_FALSE(record(3)->has(kolu::flag::PRIORITY));
        EXPECT_TRUE(record(3)->has(kolu::flag::POSTPONED));
        EXPECT_TRUE(record(4)->has(kolu::flag::PRIORITY));
        EXPECT_FALSE(record(4)->has(kolu::flag::POSTPONED));
    }
}

// Interleaved puts f1 b2 f3 b4 f5 (tag = record index). Derivations: forward first-in first-out,
// backward last-in first-out.
//   forward first: 1 3 5, then 4 2;  backward first: 4 2, then 1 3 5;
//   alternating (forward first, then in turn; a list that runs empty leaves the other): 1 4 3 2 5.
//   one list: forward entries linked at the front, backward at the back:
//   front [5 3 1 2 4] back; get takes the back: 4 2 1 3 5.
TEST_F(WaitingListTest, InterleavedDirectionsPerVariant)
{
    const std::vector<int> expected[] = {
        {4, 2, 1, 3, 5}, {4, 2, 1, 3, 5}, {1, 3, 5, 4, 2}, {4, 2, 1, 3, 5}, {1, 4, 3, 2, 5}};
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        auto list = make(p);
        for (uint8_t i = 1; i <= 5; ++i)
            put(*list, i, i % 2 == 1 ? FORWARD_ENTRY : BACKWARD_ENTRY, i);
        EXPECT_EQ(drain(*list), expected[p]);
    }
}

TEST_F(WaitingListTest, AlternateStartsForwardEvenWhenBackwardWasPutFirst)
{
    // b1 b2 f3: forward 3 first, then backward last-in first-out 2, 1 (forward list empty).
    // Then f4 f5 b6 put into the now-empty list: the backward list was served last, so
    // forward 4, backward 6, forward 5.
    auto list = make(4);
    put(*list, 1, BACKWARD_ENTRY, 1);
    put(*list, 2, BACKWARD_ENTRY, 2);
    put(*list, 3, FORWARD_ENTRY, 3);
    EXPECT_EQ(drain(*list), (std::vector<int>{3, 2, 1}));
    put(*list, 4, FORWARD_ENTRY, 4);
    put(*list, 5, FORWARD_ENTRY, 5);
    put(*list, 6, BACKWARD_ENTRY, 6);
    EXPECT_EQ(drain(*list), (std::vector<int>{4, 6, 5}));
}

// Which gets mark the record (clear 0x20, set 0x80): backward entries taken depth-first, that
// is, from the priority list or from the regular backward list while backward order is
// last-in first-out. Forward entries never.
TEST_F(WaitingListTest, DepthFirstBackwardGetMarksTheRecord)
{
    struct Case
    {
        int priority;
        bool breadthFirstBackward;
        uint32_t direction;
        bool marked;      // the record carries 0x20 when put
        bool expectMark;  // 0x80 set and 0x20 cleared after get
    };
    const Case cases[] = {
        {1, false, BACKWARD_ENTRY, false, true},  {2, false, BACKWARD_ENTRY, false, true},
        {4, false, BACKWARD_ENTRY, false, true},  {1, true, BACKWARD_ENTRY, false, false},
        {3, true, BACKWARD_ENTRY, false, false},  {1, true, BACKWARD_ENTRY, true, true},
        {3, true, BACKWARD_ENTRY, true, true},    {1, false, FORWARD_ENTRY, false, false},
        {2, false, FORWARD_ENTRY, true, false},   {0, false, FORWARD_ENTRY, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "priority " << c.priority << " bfs " << c.breadthFirstBackward
                                          << " dir " << c.direction << " marked " << c.marked);
        records.clear();
        auto list = make(c.priority);
        uint8_t order = 0;
        if (c.breadthFirstBackward)
            list->setProperty(kolu::key::BACKWARDSEARCH, &order);
        if (c.marked)
            record(0)->flags |= kolu::flag::PRIORITY;
        put(*list, 0, c.direction, 0);
        // A record marked after its entry went into a regular list loses the mark too.
        record(0)->flags |= kolu::flag::PRIORITY;
        waitingkey_t key;
        ASSERT_TRUE(list->get(key));
        EXPECT_EQ(record(0)->has(kolu::flag::POSTPONED), c.expectMark);
        EXPECT_EQ(record(0)->has(kolu::flag::PRIORITY), !c.expectMark);
        EXPECT_TRUE(stateSet.releases.empty()); // the reference passes to the caller
    }
}

// Purge: with n entries after the put and g dropped records, the put purges when n / 4 < g.
TEST_F(WaitingListTest, PutOfDroppedRecordPurgesItsOwnEntry)
{
    for (int p : listPriorities) {
        for (uint32_t dir : {FORWARD_ENTRY, BACKWARD_ENTRY}) {
            SCOPED_TRACE(::testing::Message() << "priority " << p << " dir " << dir);
            records.clear();
            stateSet.releases.clear();
            stateSet.droppedCount = 0;
            auto list = make(p);
            put(*list, 1, FORWARD_ENTRY, 1);
            put(*list, 2, BACKWARD_ENTRY, 2);
            record(3)->flags &= ~kolu::flag::STORED;
            stateSet.droppedCount = 1;
            // n = 3: 3 / 4 = 0 < 1, so the put of the dropped record's key removes it again.
            put(*list, 3, dir, 3);
            EXPECT_EQ(stateSet.releases, (std::vector<Release>{{record(3), dir == FORWARD_ENTRY}}));
            EXPECT_EQ(list->size(), 2u);
            auto tags = drain(*list);
            std::sort(tags.begin(), tags.end());
            EXPECT_EQ(tags, (std::vector<int>{1, 2}));
        }
    }
}

TEST_F(WaitingListTest, PurgeRemovesOnlyDroppedEntriesFromEveryList)
{
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        records.clear();
        stateSet.releases.clear();
        stateSet.droppedCount = 0;
        auto list = make(p);
        // Records 1-4 will be dropped: one entry in each of the four lists.
        record(2)->flags |= kolu::flag::PRIORITY;
        record(4)->flags |= kolu::flag::PRIORITY;
        put(*list, 1, FORWARD_ENTRY, 1);
        put(*list, 2, FORWARD_ENTRY, 2);
        put(*list, 3, BACKWARD_ENTRY, 3);
        put(*list, 4, BACKWARD_ENTRY, 4);
        put(*list, 5, FORWARD_ENTRY, 5);
        put(*list, 6, BACKWARD_ENTRY, 6);
        put(*list, 7, FORWARD_ENTRY, 7);
        for (size_t i = 1; i <= 4; ++i)
            record(i)->flags &= ~kolu::flag::STORED;
        // n = 8 after the next put: 8 / 4 = 2 is not below 2: no purge.
        stateSet.droppedCount = 2;
        put(*list, 8, BACKWARD_ENTRY, 8);
        EXPECT_TRUE(stateSet.releases.empty());
        EXPECT_EQ(list->size(), 8u);
        // n = 9: 9 / 4 = 2 < 3: purge.
        stateSet.droppedCount = 3;
        put(*list, 9, FORWARD_ENTRY, 9);
        auto released = stateSet.releases;
        std::sort(released.begin(), released.end());
        std::vector<Release> expected{{record(1), true}, {record(2), true}, {record(3), false}, {record(4), false}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(released, expected);
        EXPECT_EQ(list->size(), 5u);
        auto tags = drain(*list);
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags, (std::vector<int>{5, 6, 7, 8, 9}));
    }
}

TEST_F(WaitingListTest, FinishReleasesEveryEntry)
{
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        records.clear();
        stateSet.releases.clear();
        auto list = make(p);
        record(3)->flags |= kolu::flag::PRIORITY;
        record(4)->flags |= kolu::flag::PRIORITY;
        put(*list, 1, FORWARD_ENTRY, 1);
        put(*list, 2, BACKWARD_ENTRY, 2);
        put(*list, 3, FORWARD_ENTRY, 3);
        put(*list, 4, BACKWARD_ENTRY, 4);
        put(*list, 5, FORWARD_ENTRY, 5);
        put(*list, 1, BACKWARD_ENTRY, 6); // a record with entries of both directions
        list->finish();
        checkCounts(*list);
        EXPECT_EQ(list->size(), 0u);
        auto released = stateSet.releases;
        std::sort(released.begin(), released.end());
        std::vector<Release> expected{{record(1), true}, {record(1), false}, {record(2), false},
                                      {record(3), true}, {record(4), false}, {record(5), true}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(released, expected);
        // The priority lists go first, forward before backward.
        ASSERT_EQ(stateSet.releases.size(), 6u);
        EXPECT_EQ(stateSet.releases[0], (Release{record(3), true}));
        EXPECT_EQ(stateSet.releases[1], (Release{record(4), false}));
        waitingkey_t key;
        EXPECT_FALSE(list->get(key));
    }
}

TEST_F(WaitingListTest, DestructorFreesEntriesWithoutReleasing)
{
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        stateSet.releases.clear();
        auto list = make(p);
        put(*list, 1, FORWARD_ENTRY, 1);
        put(*list, 2, BACKWARD_ENTRY, 2);
        waitingkey_t key;
        ASSERT_TRUE(list->get(key)); // one node goes to the free list
        list.reset();
        EXPECT_TRUE(stateSet.releases.empty());
    }
}

// clearBackward: every backward entry goes (priority ones too); forward entries stay, except
// in the single list those of records no longer stored (the list walks its one list).
TEST_F(WaitingListTest, ClearBackwardKeepsForwardEntriesOfStoredRecords)
{
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        records.clear();
        stateSet.releases.clear();
        auto list = make(p);
        record(3)->flags |= kolu::flag::PRIORITY;
        record(4)->flags |= kolu::flag::PRIORITY;
        record(2)->flags &= ~kolu::flag::STORED;
        put(*list, 1, FORWARD_ENTRY, 1);   // stored forward: stays
        put(*list, 2, FORWARD_ENTRY, 2);   // dropped forward
        put(*list, 3, BACKWARD_ENTRY, 3);  // marked backward: goes
        put(*list, 4, FORWARD_ENTRY, 4);   // marked forward: stays
        put(*list, 5, BACKWARD_ENTRY, 5);  // backward: goes
        list->clearBackward();
        checkCounts(*list);
        const bool single = p <= 1;
        std::vector<Release> expected{{record(3), false}, {record(5), false}};
        if (single)
            expected.push_back({record(2), true});
        auto released = stateSet.releases;
        std::sort(released.begin(), released.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(released, expected);
        auto tags = drain(*list);
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags, single ? (std::vector<int>{1, 4}) : (std::vector<int>{1, 2, 4}));
    }
}

TEST_F(WaitingListTest, LoadFigureAndUnknownId)
{
    for (int p : listPriorities) {
        SCOPED_TRACE(p);
        auto collector = std::make_shared<DefaultStatisticsCollector>();
        auto list = make(p);
        list->setProperty(pipeline::key::STATISTICS, collector.get());
        ASSERT_EQ(collector->size(), 1u);
        const StatisticsEntry* entry = collector->find("Load");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->id, 2);
        EXPECT_EQ(entry->group, "Waiting set");
        EXPECT_EQ(entry->unit, "states");
        EXPECT_EQ(entry->flag0, 0);
        EXPECT_EQ(entry->flag1, 1);
        EXPECT_EQ(entry->weight, 1);
        EXPECT_EQ(entry->provider, static_cast<StatisticsProvider*>(list.get()));
        put(*list, 1, FORWARD_ENTRY, 1);
        put(*list, 2, BACKWARD_ENTRY, 2);
        EXPECT_EQ(entry->provider->getStatistic(entry->id), 2);
        for (int32_t id : {0, 1, 3, -1}) {
            try {
                list->getStatistic(id);
                ADD_FAILURE() << "no Bug for id " << id;
            } catch (const Bug& bug) {
                EXPECT_STREQ(bug.what(), "Unknown statistics ID");
            }
        }
        list->finish();
        list.reset();
        EXPECT_EQ(collector->size(), 0u); // withdrawn with the list
    }
}

TEST_F(WaitingListTest, FactoriesPerPriority)
{
    for (int p : listPriorities) {
        std::unique_ptr<kolu::WaitingList> list(kolu::makeWaitingList(p));
        ASSERT_NE(list, nullptr) << p;
        auto* general = dynamic_cast<GeneralWaitingList*>(list.get());
        ASSERT_NE(general, nullptr);
        EXPECT_EQ(general->size(), 0u);
        EXPECT_TRUE(general->isForwardFifo());
        EXPECT_FALSE(general->isBackwardFifo());
        auto* single = dynamic_cast<kolu::SingleWaitingList*>(list.get());
        EXPECT_EQ(single != nullptr, p <= 1) << p;
        if (single != nullptr) {
            EXPECT_EQ(single->isAutomatic(), p == 0);
        }
        EXPECT_EQ(dynamic_cast<kolu::DoubleWaitingList*>(list.get()) != nullptr, p >= 2) << p;
        EXPECT_EQ(dynamic_cast<kolu::AlternateWaitingList*>(list.get()) != nullptr, p == 4) << p;
    }
    for (int p : {5, 6, 255, -1})
        EXPECT_EQ(kolu::makeWaitingList(p), nullptr) << p;
    std::unique_ptr<kolu::WaitingList> automatic(kolu::makeAutomaticWaitingList());
    auto* single = dynamic_cast<kolu::SingleWaitingList*>(automatic.get());
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(single->isAutomatic());
}

TEST_F(WaitingListTest, PayloadSurvivesNodeReuse)
{
    // A long payload, then a short one through the same (recycled) node, then an empty one.
    auto list = make(1);
    const std::vector<std::vector<uint8_t>> payloads{{1, 2, 3, 4, 5, 6, 7, 8, 9}, {42}, {}};
    for (const auto& payload : payloads) {
        waitingkey_t in{record(0), FORWARD_ENTRY, payload};
        ASSERT_TRUE(list->put(&in));
        waitingkey_t out{record(1), BACKWARD_ENTRY, {0xEE, 0xEE}};
        ASSERT_TRUE(list->get(out));
        EXPECT_EQ(out.state, record(0));
        EXPECT_EQ(out.direction, FORWARD_ENTRY);
        EXPECT_EQ(out.payload, payload);
    }
}

// A seeded random run of puts, gets, clearBackward and purges on every list: size stays the sum
// of the lists' counts, and every key put leaves the list exactly once, handed out or given
// back (finish at the end), with the direction it came in with.
TEST_F(WaitingListTest, RandomRunConservesEntries)
{
    for (int p : listPriorities) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "priority " << p << " seed " << seed);
            std::mt19937 random(seed);
            records.clear();
            stateSet.releases.clear();
            stateSet.droppedCount = 0;
            for (size_t i = 0; i < 12; ++i)
                record(i);
            auto list = make(p);
            std::multiset<std::pair<const Record*, bool>> in, out;
            for (int step = 0; step < 400; ++step) {
                const int op = static_cast<int>(random() % 10);
                Record* r = record(random() % 12);
                if (op < 5) {
                    const uint32_t dir = random() % 2 == 0 ? FORWARD_ENTRY : BACKWARD_ENTRY;
                    r->flags = (r->flags & ~kolu::flag::PRIORITY) | (random() % 3 == 0 ? kolu::flag::PRIORITY : 0);
                    in.insert({r, dir == FORWARD_ENTRY});
                    waitingkey_t key{r, dir, {static_cast<uint8_t>(step)}};
                    ASSERT_TRUE(list->put(&key));
                } else if (op < 8) {
                    waitingkey_t key;
                    if (list->get(key))
                        out.insert({key.state, key.direction == FORWARD_ENTRY});
                } else if (op == 8) {
                    // Drop or restore a record; the dropped count follows.
                    r->flags ^= kolu::flag::STORED;
                    stateSet.droppedCount = 0;
                    for (auto& rec : records)
                        stateSet.droppedCount += rec->has(kolu::flag::STORED) ? 0 : 1;
                } else if (random() % 8 == 0) {
                    list->clearBackward();
                }
                checkCounts(*list);
                ASSERT_EQ(list->size() + out.size() + stateSet.releases.size(), in.size());
            }
            list->finish();
            checkCounts(*list);
            EXPECT_EQ(list->size(), 0u);
            for (const Release& r : stateSet.releases)
                out.insert({r.record, r.forward});
            EXPECT_EQ(out, in);
        }
    }
}

} // namespace
