// The observation-set waiting lists of every search priority: the order of
// forward and backward keys under the order keys, the alternating list, the
// size and the "Load" figure. The sets are plain nodes; a key is told apart by
// the index of its set.

#include "games/po/set_waiting_list.h"

#include "base/errors.h"
#include "games/keys.h"
#include "pipeline/keys.h"
#include "pipeline/statistics.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using kolu::PO_BACKWARD;
using kolu::PO_FORWARD;
using kolu::SetWaitingList;
using kolu::setkey_t;

constexpr int priorities[] = {0, 1, 2, 3, 4};

class SetWaitingListTest : public ::testing::Test
{
protected:
    static std::unique_ptr<SetWaitingList> make(int priority)
    {
        std::unique_ptr<SetWaitingList> list(kolu::makeSetWaitingList(priority));
        EXPECT_NE(list, nullptr) << priority;
        return list;
    }

    /** Puts the key of set i; checks the answer and that size and "Load" grow by one. */
    void put(SetWaitingList& list, int i, uint32_t direction)
    {
        const size_t before = list.size();
        setkey_t key{&sets[static_cast<size_t>(i)], direction};
        EXPECT_TRUE(list.put(&key));
        EXPECT_EQ(list.size(), before + 1);
        EXPECT_EQ(list.getStatistic(SetWaitingList::LOAD_ID), static_cast<int64_t>(before + 1));
    }

    /** The set index of every key got until the list is empty, each with its direction
     * checked against the one its set was put with. */
    std::vector<int> drain(SetWaitingList& list, const std::array<uint32_t, 8>& directions)
    {
        std::vector<int> order;
        setkey_t key;
        while (list.get(key)) {
            const int i = index(key.set);
            order.push_back(i);
            if (i >= 0) {
                EXPECT_EQ(key.direction, directions[static_cast<size_t>(i)]) << i;
            }
            EXPECT_EQ(list.getStatistic(SetWaitingList::LOAD_ID), static_cast<int64_t>(list.size()));
        }
        EXPECT_EQ(list.size(), 0u);
        return order;
    }

    int index(const kolu::POSetNode* set) const
    {
        for (size_t i = 0; i < sets.size(); ++i)
            if (&sets[i] == set)
                return static_cast<int>(i);
        return -1;
    }

    /** Sends an order key: a byte for the forward and backward keys, an int32 for the
     * default key; nothing for a null key. */
    static void send(SetWaitingList& list, const char* key, int value)
    {
        uint8_t byte = static_cast<uint8_t>(value);
        int32_t word = value;
        if (key == kolu::key::DEFAULTSEARCH)
            list.setProperty(key, &word);
        else if (key != nullptr)
            list.setProperty(key, &byte);
    }

    std::array<kolu::POSetNode, 8> sets;
};

TEST_F(SetWaitingListTest, FactoryMakesOneVariantPerPriorityAndNothingOutside)
{
    const std::type_info* types[] = {&typeid(kolu::SingleSetWaitingList), &typeid(kolu::SingleSetWaitingList),
                                     &typeid(kolu::DoubleSetWaitingList), &typeid(kolu::DoubleSetWaitingList),
                                     &typeid(kolu::AlternateSetWaitingList)};
    for (int p : priorities) {
        auto list = make(p);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(typeid(*list), *types[p]) << p;
        EXPECT_TRUE(list->isForwardFifo()) << p;
        EXPECT_FALSE(list->isBackwardFifo()) << p;
        EXPECT_EQ(list->size(), 0u);
    }
    EXPECT_EQ(kolu::makeSetWaitingList(5), nullptr);
    EXPECT_EQ(kolu::makeSetWaitingList(-1), nullptr);
}

TEST_F(SetWaitingListTest, GetOnEmptyAnswersFalseAndLeavesKeyUnchanged)
{
    for (int p : priorities) {
        SCOPED_TRACE(p);
        auto list = make(p);
        setkey_t key{&sets[7], PO_FORWARD};
        EXPECT_FALSE(list->get(key));
        EXPECT_EQ(key.set, &sets[7]);
        EXPECT_EQ(key.direction, PO_FORWARD);
        // Also once a put and a get emptied it again (each direction).
        for (uint32_t direction : {PO_BACKWARD, PO_FORWARD}) {
            put(*list, 1, direction);
            EXPECT_TRUE(list->get(key));
            EXPECT_EQ(key.set, &sets[1]);
            EXPECT_EQ(key.direction, direction);
            key = setkey_t{&sets[6], 1 - direction};
            EXPECT_FALSE(list->get(key));
            EXPECT_EQ(key.set, &sets[6]);
            EXPECT_EQ(key.direction, 1 - direction);
            EXPECT_EQ(list->size(), 0u);
        }
    }
}

// Keys of sets 1, 2, 3 put in that order, all of one direction, after an order key (or
// none). get always takes the back of a list: a key put at the front waits for every key
// already held (first in, first out: 1 2 3), one put at the back comes next (3 2 1).
struct OneDirectionCase
{
    const char* name;
    int priority;
    uint32_t direction;
    const char* key;
    int value;
    bool fifo;
};

TEST_F(SetWaitingListTest, OrderOfOneDirection)
{
    using namespace kolu::key;
    const OneDirectionCase cases[] = {
        // No key: forward first-in first-out, backward last-in first-out everywhere.
        {"forward default", 0, PO_FORWARD, nullptr, 0, true},
        {"forward default", 1, PO_FORWARD, nullptr, 0, true},
        {"forward default", 2, PO_FORWARD, nullptr, 0, true},
        {"forward default", 3, PO_FORWARD, nullptr, 0, true},
        {"forward default", 4, PO_FORWARD, nullptr, 0, true},
        {"backward default", 0, PO_BACKWARD, nullptr, 0, false},
        {"backward default", 1, PO_BACKWARD, nullptr, 0, false},
        {"backward default", 2, PO_BACKWARD, nullptr, 0, false},
        {"backward default", 3, PO_BACKWARD, nullptr, 0, false},
        {"backward default", 4, PO_BACKWARD, nullptr, 0, false},
        // Forward order: 1 is depth first; 0 and 2 (and above) breadth first.
        {"forward depth-first", 1, PO_FORWARD, FORWARDSEARCH, 1, false},
        {"forward depth-first", 2, PO_FORWARD, FORWARDSEARCH, 1, false},
        {"forward depth-first", 3, PO_FORWARD, FORWARDSEARCH, 1, false},
        {"forward depth-first", 4, PO_FORWARD, FORWARDSEARCH, 1, false},
        {"forward order 0", 1, PO_FORWARD, FORWARDSEARCH, 0, true},
        {"forward order 2", 3, PO_FORWARD, FORWARDSEARCH, 2, true},
        {"forward order 255", 4, PO_FORWARD, FORWARDSEARCH, 255, true},
        // Backward order: only 0 is breadth first.
        {"backward breadth-first", 1, PO_BACKWARD, BACKWARDSEARCH, 0, true},
        {"backward breadth-first", 2, PO_BACKWARD, BACKWARDSEARCH, 0, true},
        {"backward breadth-first", 3, PO_BACKWARD, BACKWARDSEARCH, 0, true},
        {"backward breadth-first", 4, PO_BACKWARD, BACKWARDSEARCH, 0, true},
        {"backward order 1", 2, PO_BACKWARD, BACKWARDSEARCH, 1, false},
        {"backward order 2", 1, PO_BACKWARD, BACKWARDSEARCH, 2, false},
        // Priority 0 ignores both order keys and follows the default key alone.
        {"automatic ignores forward order", 0, PO_FORWARD, FORWARDSEARCH, 1, true},
        {"automatic ignores backward order", 0, PO_BACKWARD, BACKWARDSEARCH, 0, false},
        {"automatic safety default", 0, PO_BACKWARD, DEFAULTSEARCH, 1, true},
        {"automatic other default", 0, PO_BACKWARD, DEFAULTSEARCH, 0, false},
        {"automatic default 2", 0, PO_BACKWARD, DEFAULTSEARCH, 2, false},
        {"automatic default keeps forward", 0, PO_FORWARD, DEFAULTSEARCH, 1, true},
        // Every other list ignores the default key.
        {"one list ignores default", 1, PO_BACKWARD, DEFAULTSEARCH, 1, false},
        {"forward first ignores default", 2, PO_BACKWARD, DEFAULTSEARCH, 1, false},
        {"backward first ignores default", 3, PO_BACKWARD, DEFAULTSEARCH, 1, false},
        {"alternate ignores default", 4, PO_BACKWARD, DEFAULTSEARCH, 1, false},
    };
    for (const OneDirectionCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " priority " + std::to_string(c.priority));
        auto list = make(c.priority);
        send(*list, c.key, c.value);
        for (int i = 1; i <= 3; ++i)
            put(*list, i, c.direction);
        std::array<uint32_t, 8> directions{};
        directions.fill(c.direction);
        EXPECT_EQ(drain(*list, directions), c.fifo ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{3, 2, 1}));
    }
}

// Keys put in this order: forward 1, backward 2, forward 3, backward 4; then every key got.
// The expected orders, derived by hand (F = forward list, B = backward list, written front
// to back; get takes the back):
//  - one list, forward at the front, backward at the back: [1], [1 2], [3 1 2], [3 1 2 4]
//    -> 4 2 1 3;
//  - forward first: F = [3 1] -> 1 3, then B = [2 4] -> 4 2;
//  - backward first: B -> 4 2, then F -> 1 3;
//  - alternating, starting with the forward list: 1 4 3 2.
// With the forward order 1 and the backward order 0 the placements flip: one list [4 2 1 3]
// -> 3 1 2 4; F = [1 3] -> 3 1, B = [4 2] -> 2 4.
struct MixedCase
{
    const char* name;
    int priority;
    std::vector<std::pair<const char*, int>> keys;
    std::vector<int> expected;
};

TEST_F(SetWaitingListTest, OrderOfForwardAndBackwardKeys)
{
    using namespace kolu::key;
    const std::vector<std::pair<const char*, int>> none;
    const std::vector<std::pair<const char*, int>> flipped{{FORWARDSEARCH, 1}, {BACKWARDSEARCH, 0}};
    // The value 2 of both keys gives forward first-in first-out and backward last-in first-out,
    // whatever was set before.
    const std::vector<std::pair<const char*, int>> two{{FORWARDSEARCH, 1}, {BACKWARDSEARCH, 0},
                                                       {FORWARDSEARCH, 2}, {BACKWARDSEARCH, 2}};
    const std::vector<std::pair<const char*, int>> safety{{DEFAULTSEARCH, 1}};
    const MixedCase cases[] = {
        {"defaults", 0, none, {4, 2, 1, 3}},
        {"defaults", 1, none, {4, 2, 1, 3}},
        {"defaults", 2, none, {1, 3, 4, 2}},
        {"defaults", 3, none, {4, 2, 1, 3}},
        {"defaults", 4, none, {1, 4, 3, 2}},
        {"flipped orders", 0, flipped, {4, 2, 1, 3}},
        {"flipped orders", 1, flipped, {3, 1, 2, 4}},
        {"flipped orders", 2, flipped, {3, 1, 2, 4}},
        {"flipped orders", 3, flipped, {2, 4, 3, 1}},
        {"flipped orders", 4, flipped, {3, 2, 1, 4}},
        {"order 2", 1, two, {4, 2, 1, 3}},
        {"order 2", 2, two, {1, 3, 4, 2}},
        {"order 2", 3, two, {4, 2, 1, 3}},
        {"order 2", 4, two, {1, 4, 3, 2}},
        // Both kinds at the front of the one list: [4 3 2 1] -> 1 2 3 4.
        {"automatic safety", 0, safety, {1, 2, 3, 4}},
        {"one list ignores safety", 1, safety, {4, 2, 1, 3}},
    };
    std::array<uint32_t, 8> directions{};
    directions[1] = directions[3] = PO_FORWARD;
    directions[2] = directions[4] = PO_BACKWARD;
    for (const MixedCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " priority " + std::to_string(c.priority));
        auto list = make(c.priority);
        for (const auto& [key, value] : c.keys)
            send(*list, key, value);
        for (int i = 1; i <= 4; ++i)
            put(*list, i, directions[static_cast<size_t>(i)]);
        EXPECT_EQ(drain(*list, directions), c.expected);
    }
}

TEST_F(SetWaitingListTest, BackwardFirstListServesEveryBackwardKeyBeforeAnyForwardKey)
{
    // Forward keys put before, between and after the backward ones; a backward key put while
    // forward keys wait is still served first.
    auto list = make(3);
    std::array<uint32_t, 8> directions{};
    directions.fill(PO_FORWARD);
    directions[2] = directions[4] = directions[6] = PO_BACKWARD;
    for (int i = 1; i <= 5; ++i)
        put(*list, i, directions[static_cast<size_t>(i)]);
    setkey_t key;
    ASSERT_TRUE(list->get(key));
    EXPECT_EQ(index(key.set), 4); // backward last-in first-out: 4 before 2
    put(*list, 6, PO_BACKWARD);
    // Left: forward [5 3 1] (at the front each), backward [2 6].
    EXPECT_EQ(drain(*list, directions), (std::vector<int>{6, 2, 1, 3, 5}));
}

TEST_F(SetWaitingListTest, AlternatingListKeepsAlternatingAcrossPuts)
{
    auto list = make(4);
    std::array<uint32_t, 8> directions{};
    directions.fill(PO_FORWARD);
    directions[2] = directions[4] = directions[5] = PO_BACKWARD;
    setkey_t key;
    // Only forward keys: served from the forward list without a turn being lost.
    put(*list, 1, PO_FORWARD);
    ASSERT_TRUE(list->get(key));
    EXPECT_EQ(index(key.set), 1);
    // The forward list served last, so with both lists filled the backward one comes next.
    put(*list, 2, PO_BACKWARD);
    put(*list, 3, PO_FORWARD);
    ASSERT_TRUE(list->get(key));
    EXPECT_EQ(index(key.set), 2);
    put(*list, 4, PO_BACKWARD);
    put(*list, 5, PO_BACKWARD);
    // Forward [3], backward [4 5] (last in first out): 3, then 5, then 4 alone.
    EXPECT_EQ(drain(*list, directions), (std::vector<int>{3, 5, 4}));
}

TEST_F(SetWaitingListTest, LoadFigureIsRegisteredCountsKeysAndIsWithdrawn)
{
    for (int p : priorities) {
        SCOPED_TRACE(p);
        auto collector = std::make_shared<DefaultStatisticsCollector>();
        auto list = make(p);
        list->setProperty(pipeline::key::STATISTICS, collector.get());
        ASSERT_EQ(collector->size(), 1u);
        const StatisticsEntry* entry = collector->find("Load");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->id, 2);
        EXPECT_EQ(entry->group, "POWaiting set");
        EXPECT_EQ(entry->unit, "sets");
        // The two flag bytes read as one little-endian 16-bit word: 256.
        EXPECT_EQ(entry->flag0, 0);
        EXPECT_EQ(entry->flag1, 1);
        EXPECT_EQ(entry->weight, 1);
        EXPECT_EQ(entry->provider, static_cast<StatisticsProvider*>(list.get()));
        put(*list, 1, PO_FORWARD);
        put(*list, 2, PO_BACKWARD);
        EXPECT_EQ(entry->provider->getStatistic(entry->id), 2);
        for (int32_t id : {0, 1, 3, -1}) {
            try {
                list->getStatistic(id);
                ADD_FAILURE() << "no Bug for id " << id;
            } catch (const Bug& e) {
                EXPECT_STREQ(e.what(), "Unknown statistics ID");
            }
        }
        list.reset();
        EXPECT_EQ(collector->size(), 0u); // withdrawn with the list
    }
}

TEST_F(SetWaitingListTest, CollectorWithoutSharedOwnerIsRefused)
{
    DefaultStatisticsCollector unowned;
    auto list = make(2);
    EXPECT_THROW(list->setProperty(pipeline::key::STATISTICS, &unowned), std::bad_weak_ptr);
}

} // namespace
