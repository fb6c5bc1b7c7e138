// The action-list algebra, the local passed/waiting store and its queue.
//
// The algebra is judged against a brute-force oracle: every list is turned into
// its membership over a small universe of ids (ids 8 and 9 never appear in a
// list, so they tell an all-except result from an explicit one). The store is
// driven with hand-made states of one process P (locations A, B) and one clock
// x; states are written as a location and an interval of x, and every expected
// entry, pending list and covered set is derived by hand in the test.

#include "games/po/pw_list.h"

#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/state_storage.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using kolu::ActionList;
using kolu::POPWEntry;
using kolu::POSuccessor;
namespace actions = kolu::actions;

/** A copy of an entry's list as an action list. */
ActionList listOf(std::span<const int32_t> list)
{
    return ActionList(list.begin(), list.end());
}

constexpr int32_t PW_ALL = kolu::action::ALL_EXCEPT;
constexpr int32_t PW_WD = kolu::action::WITHDRAW;

/** Ids 0..7 may appear in lists; 8 and 9 never do. */
constexpr int32_t kUniverse = 10;

/** Membership of ids 0..9 in the set a list stands for (a withdraw request: the list after its
 * marker). */
std::vector<bool> members(ActionList list)
{
    if (!list.empty() && list.front() == PW_WD)
        list.erase(list.begin());
    bool allExcept = !list.empty() && list.front() == PW_ALL;
    std::vector<bool> in(kUniverse, allExcept);
    for (size_t i = allExcept ? 1 : 0; i < list.size(); ++i)
        in[list[i]] = !allExcept;
    return in;
}

std::string text(const ActionList& list)
{
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i)
        out += (i ? " " : "") + std::to_string(list[i]);
    return out + "]";
}

bool allZero(const std::vector<uint8_t>& scratch)
{
    return std::all_of(scratch.begin(), scratch.end(), [](uint8_t b) { return b == 0; });
}

/** No id twice in the list. */
bool distinct(const ActionList& list)
{
    std::set<int32_t> seen(list.begin(), list.end());
    return seen.size() == list.size();
}

// ---- the algebra ----------------------------------------------------------------------------

struct AlgebraCase
{
    ActionList a;
    ActionList b;
    ActionList expected;  // derived by hand; compared as sets (same membership, same form)
};

TEST(ActionAlgebra, UniteTable)
{
    const std::vector<AlgebraCase> cases = {
        {{}, {}, {}},
        {{1, 2}, {2, 3}, {1, 2, 3}},               // {1,2} u {2,3}
        {{1, 2}, {PW_ALL, 2, 4}, {PW_ALL, 4}},           // {1,2} u all-but-{2,4} = all but 4
        {{PW_ALL, 2, 4}, {1, 2}, {PW_ALL, 4}},           // the same, the other way round
        {{PW_ALL, 2, 4}, {PW_ALL, 4, 5}, {PW_ALL, 4}},      // all but the ids both except
        {{PW_ALL}, {3}, {PW_ALL}},                       // every action stays every action
        {{}, {PW_ALL, 1}, {PW_ALL, 1}},
        {{5}, {PW_WD, 6}, {5, 6}},                    // a withdraw request stands for its ids
        {{5}, {PW_WD, PW_ALL, 5, 6}, {PW_ALL, 6}},          // ... in either form
    };
    std::vector<uint8_t> scratch;
    for (const AlgebraCase& c : cases) {
        ActionList into = c.a;
        actions::unite(into, c.b, scratch);
        EXPECT_EQ(members(into), members(c.expected)) << text(c.a) << " u " << text(c.b) << " = " << text(into);
        EXPECT_EQ(actions::isAllExcept(into), actions::isAllExcept(c.expected)) << text(into);
        EXPECT_TRUE(allZero(scratch));
    }
    // The ids of the first operand stay in front, in their order.
    ActionList into = {4, 1};
    actions::unite(into, {{0, 1, 2}}, scratch);
    EXPECT_EQ(into, (ActionList{4, 1, 0, 2}));
}

TEST(ActionAlgebra, SubtractTable)
{
    const std::vector<AlgebraCase> cases = {
        {{1, 2, 3}, {2, 5}, {1, 3}},               // explicit minus ids
        {{PW_ALL}, {2, 5}, {PW_ALL, 2, 5}},              // every action minus ids: they become exceptions
        {{PW_ALL, 1}, {1, 2}, {PW_ALL, 1, 2}},           // an exception already there stays once
        {{1, 2, 3}, {PW_ALL, 3, 4}, {3}},             // {1,2,3} minus all-but-{3,4} = {3}
        {{PW_ALL, 1}, {PW_ALL, 1, 2, 3}, {2, 3}},        // all-but-1 minus all-but-{1,2,3} = {2,3}
        {{PW_ALL, 1}, {PW_ALL, 1}, {}},
        {{}, {PW_ALL}, {}},
        {{4}, {PW_WD, 4}, {}},
    };
    std::vector<uint8_t> scratch(3, 0);  // too small: enlarged as needed
    for (const AlgebraCase& c : cases) {
        ActionList from = c.a;
        actions::subtract(from, c.b, scratch);
        EXPECT_EQ(members(from), members(c.expected)) << text(c.a) << " - " << text(c.b) << " = " << text(from);
        EXPECT_EQ(actions::isAllExcept(from), actions::isAllExcept(c.expected)) << text(from);
        EXPECT_TRUE(distinct(from)) << text(from);
        EXPECT_TRUE(allZero(scratch));
    }
}

TEST(ActionAlgebra, ContainsTable)
{
    struct Case
    {
        ActionList set;
        int32_t action;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{}, 0, false},     {{3}, 3, true},        {{3}, 4, false},      {{PW_ALL}, 7, true},
        {{PW_ALL, 3}, 3, false}, {{PW_ALL, 3}, 4, true}, {{PW_ALL}, PW_ALL, true},   {{3}, PW_ALL, false},
        {{PW_WD, 3}, 3, false},  // a request is not a set
    };
    for (const Case& c : cases)
        EXPECT_EQ(actions::contains(c.set, c.action), c.expected) << text(c.set) << " " << c.action;
}

/** A random list over ids 0..7 (repeats allowed), explicit or all-except. */
ActionList randomList(std::mt19937& random)
{
    ActionList list;
    if (random() % 2)
        list.push_back(PW_ALL);
    size_t n = random() % 5;
    for (size_t i = 0; i < n; ++i)
        list.push_back(static_cast<int32_t>(random() % 8));
    return list;
}

TEST(ActionAlgebra, AgreesWithMembershipOracle)
{
    std::mt19937 random(37);
    std::vector<uint8_t> scratch;
    for (int round = 0; round < 2000; ++round) {
        ActionList a = randomList(random);
        ActionList b = randomList(random);
        std::vector<bool> ma = members(a), mb = members(b);
        std::vector<bool> united(kUniverse), difference(kUniverse);
        for (int32_t i = 0; i < kUniverse; ++i) {
            united[i] = ma[i] || mb[i];
            difference[i] = ma[i] && !mb[i];
        }
        ActionList u = a;
        actions::unite(u, b, scratch);
        ASSERT_EQ(members(u), united) << text(a) << " u " << text(b) << " = " << text(u);
        ASSERT_TRUE(allZero(scratch));
        ActionList d = a;
        actions::subtract(d, b, scratch);
        ASSERT_EQ(members(d), difference) << text(a) << " - " << text(b) << " = " << text(d);
        ASSERT_TRUE(allZero(scratch));
        for (int32_t i = 0; i < kUniverse; ++i)
            ASSERT_EQ(actions::contains(a, i), ma[i]) << text(a) << " " << i;
        // A list with itself: the union is the list's set, the difference is empty.
        ActionList self = a;
        actions::unite(self, self, scratch);
        ASSERT_EQ(members(self), ma) << text(a);
        actions::subtract(self, self, scratch);
        ASSERT_EQ(members(self), std::vector<bool>(kUniverse, false)) << text(a);
    }
}

// ---- the store ------------------------------------------------------------------------------

const char* const kPwListModel = R"(
clock x;
process P() {
  state A, B;
  init A;
  trans A -> B { };
}
system P;
)";

/** Number of action ids the store is sized for (the store uses the System's count only to size
 * its arrays; the model's own edges carry no action name). */
constexpr int32_t kActions = 8;

class PWListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(kPwListModel);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        system->actionCount = kActions;
        storage = std::make_shared<kolu::POKoluStateStorage>();
        storage->setAllocator(kolu::testing::sharedAllocator());
        storage->setProperty(pipeline::key::SYSTEM, system);
        store = std::make_shared<kolu::POStatePWList>();
        store->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        store->setProperty(pipeline::key::SYSTEM, system);
        store->prepare();
        queue.setProperty(kolu::key::POPWLIST, store.get());
        queue.prepare();
    }

    void TearDown() override
    {
        queue.empty();
        EXPECT_EQ(storage->size(), 0u) << "records left behind";
    }

    /** A pooled state of P at the location with lo <= x <= hi. */
    SymbolicState* at(const std::string& location, int32_t lo, int32_t hi)
    {
        return model_testing::stateAt(*system, {location}, lo, hi);
    }

    /** Puts (location, [lo, hi], actions) into the queue; answers put's result. */
    bool put(const std::string& location, int32_t lo, int32_t hi, ActionList list)
    {
        POSuccessor successor{at(location, lo, hi), std::move(list)};
        return queue.put(&successor);
    }

    /** Store add of (location, [lo, hi], actions); an entry answered is queued, as put does. */
    POPWEntry* add(const std::string& location, int32_t lo, int32_t hi, ActionList list)
    {
        POSuccessor successor{at(location, lo, hi), std::move(list)};
        POPWEntry* entry = store->add(successor);
        EXPECT_EQ(successor.state, nullptr) << "add keeps no hold on the state";
        if (entry != nullptr)
            queue.push(entry);
        return entry;
    }

    /** The covered set of an entry over ids 0..kActions-1, through hasAction. */
    std::vector<int32_t> covered(const POPWEntry* entry)
    {
        std::vector<int32_t> ids;
        for (int32_t a = 0; a < kActions; ++a)
            if (store->hasAction(entry, a))
                ids.push_back(a);
        return ids;
    }

    /** Members of the entry's pending set among ids 0..kActions-1. */
    std::vector<int32_t> pending(const POPWEntry* entry)
    {
        std::vector<int32_t> ids;
        for (int32_t a = 0; a < kActions; ++a)
            if (actions::contains(listOf(store->pendingActions(entry)), a))
                ids.push_back(a);
        return ids;
    }

    /** Pops every queued entry and empties its pending actions, as the exploration does. */
    void drain()
    {
        POPWEntry* entry = nullptr;
        while (queue.pop(entry))
            store->clearPending(entry);
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::shared_ptr<kolu::POKoluStateStorage> storage;
    std::shared_ptr<kolu::POStatePWList> store;
    kolu::POStateWaitingList queue;
};

/** An entry by hand: covered list `ids` (explicit members, or the exceptions when allExcept). */
POPWEntry handEntry(bool allExcept, std::vector<int32_t> ids)
{
    POPWEntry entry;
    entry.actionBytes.assign(kActions, 0);
    for (int32_t a : ids)
        entry.actionBytes[a] = 1;
    entry.covered.assign(ids.begin(), ids.end());
    entry.allExcept = allExcept;
    return entry;
}

TEST_F(PWListTest, RemoveCoveredTable)
{
    struct Case
    {
        bool entryAllExcept;
        std::vector<int32_t> entryIds;
        ActionList m;
        ActionList expected;
    };
    const std::vector<Case> cases = {
        // Entry covers {1,3}; M = {1,2,4}: 1 is covered, left {2,4}.
        {false, {1, 3}, {1, 2, 4}, {2, 4}},
        // Entry covers {1,3}; M = all but {3,4}: left all but {1,3,4}; the covered ids not
        // excepted (1) go in front of M's exceptions.
        {false, {1, 3}, {PW_ALL, 3, 4}, {PW_ALL, 1, 3, 4}},
        // Entry covers all but {1,3}; M = {1,2,4}: only 1 is not covered.
        {true, {1, 3}, {1, 2, 4}, {1}},
        // Entry covers all but {1,3}; M = all but {3,4}: left {1,3} minus {3,4} = {1}.
        {true, {1, 3}, {PW_ALL, 3, 4}, {1}},
        // Entry covers every action: nothing is left of any M.
        {true, {}, {PW_ALL, 2}, {}},
        {true, {}, {0, 5}, {}},
        // Entry covers nothing: M stays as it is.
        {false, {}, {PW_ALL, 2}, {PW_ALL, 2}},
    };
    // The rows run one after the other through one store: a scratch array left dirty by one
    // row would spoil the next.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            POPWEntry entry = handEntry(c.entryAllExcept, c.entryIds);
            ActionList m = c.m;
            store->removeCovered(&entry, m);
            EXPECT_EQ(m, c.expected) << (c.entryAllExcept ? "all-except " : "explicit ") << text(c.m);
        }
}

TEST_F(PWListTest, HasActionAndSetAction)
{
    POPWEntry entry = handEntry(false, {2});
    EXPECT_TRUE(store->hasAction(&entry, 2));
    EXPECT_FALSE(store->hasAction(&entry, 3));
    EXPECT_FALSE(store->hasAction(&entry, PW_ALL));
    store->setAction(&entry, PW_ALL, 1);  // now the bytes are the exceptions
    EXPECT_FALSE(store->hasAction(&entry, 2));
    EXPECT_TRUE(store->hasAction(&entry, 3));
    EXPECT_TRUE(store->hasAction(&entry, PW_ALL));
    store->setAction(&entry, 3, 1);
    EXPECT_FALSE(store->hasAction(&entry, 3));
}

TEST_F(PWListTest, NewEntryCoversItsActionsAndIsQueued)
{
    POPWEntry* e = add("A", 0, 5, {1, 2});
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->flags & POPWEntry::QUEUED, 0u);
    EXPECT_EQ(covered(e), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{1, 2}));
    POPWEntry* f = add("A", 6, 9, {PW_ALL, 3});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(covered(f), (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(listOf(store->pendingActions(f)), (ActionList{PW_ALL, 3}));
    EXPECT_EQ(store->size(), 2u);
    EXPECT_EQ(storage->size(), 2u);

    // The entry's state comes back with its location and zone.
    SymbolicState* s = store->stateOf(e);
    SymbolicState* expected = at("A", 0, 5);
    EXPECT_TRUE(s->equalsDiscrete(*expected));
    EXPECT_EQ(s->zone.relationExact(expected->zone), dbm::kEqual);
    s->release();
    expected->release();
}

TEST_F(PWListTest, StateCoveredByContainingEntryMakesNoEntry)
{
    ASSERT_TRUE(put("A", 0, 5, {1, 2}));
    ASSERT_EQ(queue.size(), 1u);
    // [1,2] lies inside [0,5], and the entry covers 1 and 2.
    ASSERT_TRUE(put("A", 1, 2, {2}));
    ASSERT_TRUE(put("A", 1, 2, {1, 2}));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(storage->size(), 1u);
    // Also once the entry is no longer queued.
    drain();
    EXPECT_EQ(add("A", 1, 2, {1}), nullptr);
    EXPECT_EQ(queue.size(), 0u);
    // An action the containing entry does not cover makes a new entry for the smaller zone,
    // with only that action.
    POPWEntry* e = add("A", 1, 2, {1, 3});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{3}));
    EXPECT_EQ(store->size(), 2u);
    // Another location or a larger zone is not covered.
    EXPECT_NE(add("B", 1, 2, {1}), nullptr);
    EXPECT_NE(add("A", 0, 6, {1}), nullptr);
    EXPECT_EQ(store->size(), 4u);
}

TEST_F(PWListTest, EqualStateMergesIntoQueuedEntryOnce)
{
    ASSERT_TRUE(put("A", 0, 5, {1}));
    ASSERT_TRUE(put("A", 0, 5, {2, 3, 1}));
    EXPECT_EQ(queue.size(), 1u) << "queued a second time";
    EXPECT_EQ(store->size(), 1u);
    POPWEntry* e = nullptr;
    ASSERT_TRUE(queue.pop(e));
    EXPECT_EQ(e->flags & POPWEntry::QUEUED, 0u);
    // 1 was covered already; the new actions 2 and 3 go in front of the pending 1.
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{2, 3, 1}));
    EXPECT_EQ(covered(e), (std::vector<int32_t>{1, 2, 3}));

    // Explored: a later equal state with a new action queues the entry again, pending that one.
    store->clearPending(e);
    ASSERT_TRUE(put("A", 0, 5, {3, 4}));
    EXPECT_EQ(queue.size(), 1u);
    POPWEntry* again = nullptr;
    ASSERT_TRUE(queue.pop(again));
    EXPECT_EQ(again, e);
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{4}));
    EXPECT_EQ(covered(e), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(PWListTest, ExplicitEntryMeetingAllExceptActionsTurnsAllExcept)
{
    POPWEntry* e = add("A", 0, 5, {1, 2});
    ASSERT_NE(e, nullptr);
    drain();
    // M = all but {2,5}; the entry covers {1,2}: new are all but {1,2,5}; the merged covered
    // set is all but 5.
    EXPECT_EQ(add("A", 0, 5, {PW_ALL, 2, 5}), e);
    EXPECT_TRUE(store->hasAction(e, PW_ALL));
    EXPECT_EQ(covered(e), (std::vector<int32_t>{0, 1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(listOf(e->covered), (std::vector<int32_t>{5}));
    EXPECT_EQ(pending(e), (std::vector<int32_t>{0, 3, 4, 6, 7}));
    EXPECT_TRUE(actions::isAllExcept(listOf(store->pendingActions(e))));
    drain();
    // Now only 5 is new.
    EXPECT_EQ(add("A", 0, 5, {PW_ALL}), e);
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{5}));
    drain();
    EXPECT_EQ(add("A", 0, 5, {PW_ALL}), nullptr);
    EXPECT_EQ(add("A", 2, 3, {0, 5}), nullptr);
}

TEST_F(PWListTest, AllExceptEntryMeetingExplicitActionsPendsOnlyThoseActions)
{
    POPWEntry* e = add("A", 0, 5, {PW_ALL, 3, 4});
    ASSERT_NE(e, nullptr);
    drain();
    // The entry covers all but {3,4}. Reached again under {1,3}: 1 is covered, 3 is new. What
    // is left to explore is 3 alone (not "every action but 3"), and the covered set becomes
    // all but 4.
    EXPECT_EQ(add("A", 0, 5, {1, 3}), e);
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{3}));
    EXPECT_EQ(covered(e), (std::vector<int32_t>{0, 1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(listOf(e->covered), (std::vector<int32_t>{4}));
    // The covered list stays exact (its exceptions are {4} alone): all but 6, minus what the
    // entry covers, is {4}.
    ActionList m = {PW_ALL, 6};
    store->removeCovered(e, m);
    EXPECT_EQ(m, (ActionList{4}));
    drain();
    // Two all-except lists: all but {4} united with all but {6} is every action.
    EXPECT_EQ(add("A", 0, 5, {PW_ALL, 6}), e);
    EXPECT_EQ(listOf(store->pendingActions(e)), (ActionList{4}));
    EXPECT_TRUE(e->covered.empty());
    EXPECT_EQ(covered(e).size(), static_cast<size_t>(kActions));
}

TEST_F(PWListTest, WithdrawRemovesIdsFromEveryPendingList)
{
    SymbolicState* initial = at("B", 0, 9);
    kolu::POStoredState* record = storage->insert(*initial);
    initial->release();
    POPWEntry* all = store->insertInitial(record);
    EXPECT_EQ(listOf(store->pendingActions(all)), (ActionList{PW_ALL}));
    EXPECT_EQ(all->flags & POPWEntry::QUEUED, 0u);
    EXPECT_EQ(record->count, 2);
    EXPECT_EQ(covered(all).size(), static_cast<size_t>(kActions));

    ASSERT_TRUE(put("A", 0, 5, {1, 2, 3}));
    ASSERT_TRUE(put("A", 6, 9, {PW_ALL, 4}));
    ASSERT_EQ(queue.size(), 2u);
    POPWEntry* explicitEntry = nullptr;
    POPWEntry* exceptEntry = nullptr;
    ASSERT_TRUE(queue.pop(explicitEntry));  // first in, first out
    ASSERT_TRUE(queue.pop(exceptEntry));
    ASSERT_TRUE(queue.push(explicitEntry));
    ASSERT_TRUE(queue.push(exceptEntry));

    // Withdraw 2 and 5 (made from a state whose zone plays no part).
    ASSERT_TRUE(put("A", 0, 0, {PW_WD, 2, 5}));
    EXPECT_EQ(queue.size(), 2u) << "a withdraw queues nothing";
    EXPECT_EQ(store->size(), 3u);
    EXPECT_EQ(listOf(store->pendingActions(explicitEntry)), (ActionList{1, 3}));
    // All but 4, minus {2,5}: all but {2,4,5}.
    EXPECT_TRUE(actions::isAllExcept(listOf(store->pendingActions(exceptEntry))));
    EXPECT_EQ(pending(exceptEntry), (std::vector<int32_t>{0, 1, 3, 6, 7}));
    EXPECT_EQ(listOf(store->pendingActions(all)), (ActionList{PW_ALL, 2, 5}));

    // Withdraw every action but 1 and 4: {1,3} keeps 1; all but {2,4,5} keeps nothing of
    // {1,4} but 1; all but {2,5} keeps 1 and 4.
    ASSERT_TRUE(put("A", 0, 0, {PW_WD, PW_ALL, 1, 4}));
    EXPECT_EQ(listOf(store->pendingActions(explicitEntry)), (ActionList{1}));
    EXPECT_EQ(listOf(store->pendingActions(exceptEntry)), (ActionList{1}));
    EXPECT_EQ(pending(all), (std::vector<int32_t>{1, 4}));
    EXPECT_FALSE(actions::isAllExcept(listOf(store->pendingActions(all))));
    // The covered sets are left alone.
    EXPECT_EQ(covered(explicitEntry), (std::vector<int32_t>{1, 2, 3}));

    queue.empty();
    EXPECT_EQ(record->count, 1);
    storage->release(record);
}

TEST_F(PWListTest, RefusesNullAndEmptyActionLists)
{
    EXPECT_FALSE(queue.put(nullptr));
    // A refused successor's state still goes back to the pool (the pool is a stack: the next
    // state handed out is the one released last), so an empty list loses no state.
    SymbolicState* s = at("A", 0, 5);
    POSuccessor successor{s, {}};
    EXPECT_FALSE(queue.put(&successor));
    EXPECT_EQ(successor.state, nullptr);
    SymbolicState* next = system->newSymbolicState();
    EXPECT_EQ(next, s);
    next->release();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(storage->size(), 0u);
    EXPECT_FALSE(queue.push(nullptr));
    POPWEntry* entry = nullptr;
    EXPECT_FALSE(queue.pop(entry));
    const void* handle = nullptr;
    EXPECT_FALSE(queue.get(handle));
}

TEST_F(PWListTest, OneEntryPerDbmOfTheZone)
{
    // [0,1], [3,4] and [6,7] are disjoint: the zone keeps three members.
    SymbolicState* s = at("A", 0, 1);
    for (auto [lo, hi] : {std::pair{3, 4}, std::pair{6, 7}}) {
        SymbolicState* part = at("A", lo, hi);
        s->zone.unionWith(part->zone);
        part->release();
    }
    ASSERT_EQ(s->zone.size(), 3u);
    POSuccessor successor{s, {1}};
    ASSERT_TRUE(queue.put(&successor));
    EXPECT_EQ(successor.state, nullptr);
    // The state the successor arrived with was released last.
    SymbolicState* next = system->newSymbolicState();
    EXPECT_EQ(next, s);
    next->release();
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(store->size(), 3u);
    EXPECT_EQ(storage->size(), 3u);
    // Each entry holds one of the three intervals.
    std::vector<int32_t> found;
    const void* handle = nullptr;
    while (queue.get(handle)) {
        auto* entry = static_cast<const POPWEntry*>(handle);
        SymbolicState* state = store->stateOf(entry);
        EXPECT_EQ(state->zone.size(), 1u);
        for (int32_t lo : {0, 3, 6}) {
            SymbolicState* expected = at("A", lo, lo + 1);
            if (state->zone.relationExact(expected->zone) == dbm::kEqual)
                found.push_back(lo);
            expected->release();
        }
        state->release();
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int32_t>{0, 3, 6}));
}

TEST_F(PWListTest, EmptyingReleasesEveryRecord)
{
    ASSERT_TRUE(put("A", 0, 5, {1}));
    ASSERT_TRUE(put("A", 1, 2, {2}));
    ASSERT_TRUE(put("B", 0, 5, {PW_ALL}));
    EXPECT_EQ(storage->size(), 3u);
    queue.empty();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(storage->size(), 0u);
    // The store works again after being emptied (its entries are reused).
    ASSERT_TRUE(put("A", 0, 5, {1}));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(storage->size(), 1u);
}

TEST(PWListKeys, SharedCopiesNeedALiveOwner)
{
    kolu::POKoluStateStorage loneStorage;
    kolu::POStatePWList loneStore;
    EXPECT_THROW(loneStore.setProperty(kolu::key::POSTATESTORAGE, &loneStorage), std::bad_weak_ptr);
    kolu::POStateWaitingList queue;
    EXPECT_THROW(queue.setProperty(kolu::key::POPWLIST, &loneStore), std::bad_weak_ptr);
}

} // namespace
