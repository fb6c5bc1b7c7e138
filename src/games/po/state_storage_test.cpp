// The storage of the partial-observability game (records shared by equal states,
// the first DBM only, meta variables ignored, relations, reference counts) and
// the set graph over it (masks, lookups by mask, edges, queue flags, freeing).
// States are built by hand on a one-process model; expected values are derived
// by hand from the zones and masks written in each case.

#include "games/po/state_storage.h"

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using kolu::POKoluSetGraph;
using kolu::POKoluStateStorage;
using kolu::POSetEdge;
using kolu::POSetNode;
using kolu::POStoredState;
using Groups = std::vector<std::vector<POStoredState*>>;

const char* const kStorageModel =
    "clock x;\n"
    "int[0,3] i;\n"
    "process P() {\n"
    "state A, B;\n"
    "init A;\n"
    "trans A -> B { };\n"
    "}\n"
    "system P;\n";

/** Closed interval of x (hi < 0: no upper bound). */
struct StorageInterval
{
    int32_t lo = 0;
    int32_t hi = -1;
};

using CopyStorage = storage::SimpleIntStorage<storage::AlignedEncoder>;

class POStateStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(kStorageModel);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        system->addMetaVariable("m", 0, 9, 0);
        x = model_testing::clockIndex(*system, "x");
        dim = static_cast<uint32_t>(system->clocks.size());
        store = std::make_shared<POKoluStateStorage>();
        store->setAllocator(kolu::testing::sharedAllocator());
        store->setProperty(pipeline::key::SYSTEM, system);
        graph = std::make_shared<POKoluSetGraph>();
        graph->setProperty(kolu::key::POSTATESTORAGE, store.get());
    }

    void TearDown() override
    {
        for (SymbolicState* s : held)
            s->release();
        graph.reset();
        store.reset();
    }

    dbm::dbm_t zone(StorageInterval in) const
    {
        dbm::fed_t f(dim);
        f.setUniversal();
        f.constrain(0, x, dbm::boundLe(-in.lo));
        if (in.hi >= 0)
            f.constrain(x, 0, dbm::boundLe(in.hi));
        return f.front();
    }

    /** A pooled state (released with the fixture). */
    SymbolicState* state(const std::string& location, StorageInterval in, int32_t i = 0, int32_t m = 0, int32_t mask = 0)
    {
        SymbolicState* s = system->initialSymbolicState();
        held.push_back(s);
        s->setLocation(0, model_testing::locationOf(*system, "P", location));
        s->intValues.at(0) = i;
        s->metaValues.at(0) = m;
        s->zone = dbm::fed_t(zone(in));
        s->tag = mask;
        return s;
    }

    CopyStorage& discrete() const { return dynamic_cast<CopyStorage&>(*store->getDiscreteStorage()); }
    const storage::AbstractZoneStorage& zones() const
    {
        return dynamic_cast<const storage::AbstractZoneStorage&>(*store->getZoneStorage());
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    uint32_t x = 0;
    uint32_t dim = 1;
    std::shared_ptr<POKoluStateStorage> store;
    std::shared_ptr<POKoluSetGraph> graph;
    std::vector<SymbolicState*> held;
};

// ---- the storage --------------------------------------------------------------------------------

TEST_F(POStateStorageTest, MetaVariablesNeitherEnterTheKeyNorSeparateRecords)
{
    SymbolicState* a = state("A", {1, 3}, 2, 0);
    SymbolicState* b = state("A", {1, 3}, 2, 7);
    EXPECT_EQ(POKoluStateStorage::discreteKey(*a), POKoluStateStorage::discreteKey(*b));
    // The integer value does enter it.
    EXPECT_NE(POKoluStateStorage::discreteKey(*a), POKoluStateStorage::discreteKey(*state("A", {1, 3}, 1, 0)));

    POStoredState* ra = store->insert(*a);
    EXPECT_EQ(store->find(*b), ra);
    EXPECT_EQ(store->relation(*b, ra), dbm::kEqual);

    // insert always makes a record: the discrete ids are shared, the meta id is not.
    POStoredState* rb = store->insert(*b);
    EXPECT_NE(rb, ra);
    EXPECT_EQ(store->key(rb), store->key(ra));
    EXPECT_EQ(rb->locations, ra->locations);
    EXPECT_EQ(rb->integers, ra->integers);
    EXPECT_NE(rb->metas, ra->metas);
    EXPECT_TRUE(store->sameDiscrete(ra, rb));
    EXPECT_EQ(store->size(), 2u);
    store->release(ra);
    store->release(rb);
}

TEST_F(POStateStorageTest, OnlyTheFirstDbmOfAStateIsLookedAt)
{
    POStoredState* r = store->insert(*state("A", {1, 3}));
    // First member equal to the stored zone, a second member x in [5,7] that it does not hold.
    SymbolicState* s = state("A", {1, 3});
    dbm::fed_t second(zone({5, 7}));
    s->zone.appendMembersLast(second);
    ASSERT_EQ(s->zone.size(), 2u);
    ASSERT_EQ(s->zone.front().relation(zone({1, 3})), dbm::kEqual);
    EXPECT_EQ(store->find(*s), r);
    EXPECT_EQ(store->relation(*s, r), dbm::kEqual);

    // Same members the other way round: the first DBM is x in [5,7], not stored.
    SymbolicState* t = state("A", {5, 7});
    dbm::fed_t other(zone({1, 3}));
    t->zone.appendMembersLast(other);
    ASSERT_EQ(t->zone.size(), 2u);
    EXPECT_EQ(store->find(*t), nullptr);
    store->release(r);
}

TEST_F(POStateStorageTest, RelationCodes)
{
    // Stored: location A, i = 0, x in [1,3].
    POStoredState* r = store->insert(*state("A", {1, 3}));
    POStoredState* wide = store->insert(*state("A", {0, 5}));
    struct Case
    {
        const char* name;
        const char* location;
        StorageInterval x;
        int32_t i;
        dbm::relation_t expected;       // relation (discrete parts compared)
        dbm::relation_t zoneExpected;   // stateZoneRelation (zones only)
    };
    const Case cases[] = {
        {"equal", "A", {1, 3}, 0, dbm::kEqual, dbm::kEqual},
        {"state contains record", "A", {0, 5}, 0, dbm::kSuperset, dbm::kSuperset},
        {"state inside record", "A", {2, 3}, 0, dbm::kSubset, dbm::kSubset},
        {"overlapping", "A", {2, 4}, 0, dbm::kDifferent, dbm::kDifferent},
        {"other location", "B", {1, 3}, 0, dbm::kDifferent, dbm::kEqual},
        {"other integer", "A", {1, 3}, 1, dbm::kDifferent, dbm::kEqual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolicState* s = state(c.location, c.x, c.i);
        EXPECT_EQ(store->relation(*s, r), c.expected);
        EXPECT_EQ(store->stateZoneRelation(*s, r), c.zoneExpected);
        EXPECT_EQ(store->zoneRelation(zone(c.x), r), c.zoneExpected);
    }
    // [0,5] contains [1,3].
    EXPECT_EQ(store->storedRelation(wide, r), dbm::kSuperset);
    EXPECT_EQ(store->storedRelation(r, wide), dbm::kSubset);
    EXPECT_EQ(store->storedRelation(r, r), dbm::kEqual);
    store->release(r);
    store->release(wide);
}

TEST_F(POStateStorageTest, UnpackGivesTheStoredState)
{
    POStoredState* r = store->insert(*state("B", {2, 4}, 3, 6, 0x5));
    SymbolicState* s = store->unpack(r);
    held.push_back(s);
    EXPECT_EQ(s->locations.at(0), model_testing::locationOf(*system, "P", "B"));
    EXPECT_EQ(s->intValues.at(0), 3);
    EXPECT_EQ(s->metaValues.at(0), 6);
    EXPECT_EQ(s->tag, 0x5);
    ASSERT_EQ(s->zone.size(), 1u);
    EXPECT_EQ(s->zone.front().relation(zone({2, 4})), dbm::kEqual);

    dbm::dbm_t z;
    store->unpackZone(z, r);
    EXPECT_EQ(z.relation(zone({2, 4})), dbm::kEqual);
    dbm::dbm_t untouched = zone({0, 1});
    store->unpackZone(untouched, nullptr);
    EXPECT_EQ(untouched.relation(zone({0, 1})), dbm::kEqual);
    store->release(r);
}

TEST_F(POStateStorageTest, ReferenceCountsAndReleaseAtZero)
{
    SymbolicState* s = state("A", {1, 3}, 1, 2, 4);
    POStoredState* r = store->findOrInsert(*s);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(r->mask, 4);
    EXPECT_EQ(store->findOrInsert(*s), r);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(store->addReference(r), store->key(r));
    store->addReferenceOnly(r);
    EXPECT_EQ(r->count, 4);

    for (int k = 0; k < 3; ++k)
        store->release(r);
    EXPECT_EQ(store->find(*s), r);
    store->release(r);
    // At zero the record left the table and every id went back to the storages.
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(store->find(*s), nullptr);
    EXPECT_EQ(discrete().locationHashes(), 0u);
    EXPECT_EQ(discrete().variableHashes(), 0u);
    EXPECT_EQ(zones().size(), 0u);

    // A fresh record, whatever memory it reuses: count 1 and the mask of the new state.
    s->tag = 9;
    POStoredState* fresh = store->findOrInsert(*s);
    EXPECT_EQ(fresh->count, 1);
    EXPECT_EQ(fresh->mask, 9);
    EXPECT_EQ(store->size(), 1u);
    store->release(fresh);
}

TEST_F(POStateStorageTest, DestroyingTheStorageGivesEveryLinkedRecordBack)
{
    // Records never released: the storage frees them and their ids when it goes (the leak
    // check of the test program sees the records themselves).
    store->insert(*state("A", {1, 3}, 1, 2));
    store->insert(*state("B", {0, 5}, 2, 3));
    POStoredState* twice = store->insert(*state("A", {2, 2}));
    store->addReferenceOnly(twice);
    std::shared_ptr<storage::DiscreteStorage> keepDiscrete = store->getDiscreteStorage();
    std::shared_ptr<storage::ZoneStorage> keepZones = store->getZoneStorage();
    graph.reset();
    store.reset();
    auto& d = dynamic_cast<CopyStorage&>(*keepDiscrete);
    EXPECT_EQ(d.locationHashes(), 0u);
    EXPECT_EQ(d.variableHashes(), 0u);
    EXPECT_EQ(dynamic_cast<storage::AbstractZoneStorage&>(*keepZones).size(), 0u);
}

// A closing storage frees records only when it goes: releases leave them stored and usable,
// and its destructor gives back the ids of every record still held exactly once, also after
// records were freed and reused before it closed (a free record is not given back again).
TEST_F(POStateStorageTest, AClosingStorageKeepsItsRecordsUntilItGoes)
{
    POStoredState* freed = store->insert(*state("B", {0, 5}, 2, 3));
    store->release(freed);  // before closing: its ids go back at once
    EXPECT_EQ(store->size(), 0u);
    SymbolicState* a = state("A", {1, 3}, 1, 2, 4);
    POStoredState* kept = store->insert(*a);
    std::vector<POStoredState*> many;
    for (int32_t i = 0; i < 200; ++i)  // past the first chunk of records
        many.push_back(store->insert(*state("B", {i, i + 1}, i % 7)));
    store->close();
    EXPECT_TRUE(store->isClosing());
    store->release(kept);
    for (POStoredState* r : many)
        store->release(r);
    EXPECT_EQ(store->size(), 201u);
    EXPECT_EQ(store->find(*a), kept);
    SymbolicState* back = store->unpack(kept);
    EXPECT_EQ(back->zone.front(), a->zone.front());
    EXPECT_EQ(back->tag, 4);
    back->release();

    std::shared_ptr<storage::DiscreteStorage> keepDiscrete = store->getDiscreteStorage();
    std::shared_ptr<storage::ZoneStorage> keepZones = store->getZoneStorage();
    graph.reset();
    store.reset();
    auto& d = dynamic_cast<CopyStorage&>(*keepDiscrete);
    EXPECT_EQ(d.locationHashes(), 0u);
    EXPECT_EQ(d.variableHashes(), 0u);
    EXPECT_EQ(dynamic_cast<storage::AbstractZoneStorage&>(*keepZones).size(), 0u);
}

TEST_F(POStateStorageTest, GraphTakesTheStorageThroughItsSharedOwner)
{
    EXPECT_EQ(&graph->getStorage(), store.get());
    EXPECT_EQ(graph->getStorageShared().use_count(), store.use_count());
    POKoluStateStorage unowned;
    POKoluSetGraph other;
    EXPECT_THROW(other.setProperty(kolu::key::POSTATESTORAGE, &unowned), std::bad_weak_ptr);
}

// ---- the set graph ----------------------------------------------------------------------------

TEST_F(POStateStorageTest, InitialSetAndNewSets)
{
    SymbolicState* s = state("A", {0, 0}, 0, 0, 3);
    POStoredState* stored = store->insert(*s);  // the initial set shares this record
    POSetNode* init = graph->makeInitialSet(*s);
    EXPECT_TRUE(graph->isInitial(init));
    EXPECT_EQ(graph->initialSet(), init);
    EXPECT_EQ(graph->mask(init), 3);
    ASSERT_EQ(init->groups.size(), 1u);
    EXPECT_EQ(init->groups[0], std::vector<POStoredState*>{stored});
    EXPECT_EQ(stored->count, 2);

    // The first record of the first group gives the mask (masks differ here only to show
    // which record is read).
    POStoredState* a = store->insert(*state("A", {1, 2}, 0, 0, 6));
    POStoredState* b = store->insert(*state("B", {1, 2}, 0, 0, 7));
    POSetNode* set = graph->newSet(Groups{{a, b}, {b}});
    EXPECT_EQ(graph->mask(set), 6);
    EXPECT_FALSE(graph->isInitial(set));
    EXPECT_EQ(a->count, 2);  // one per occurrence
    EXPECT_EQ(b->count, 3);
    Groups out{{stored}};
    graph->groupsOf(set, out);
    EXPECT_EQ(out, (Groups{{stored}, {a, b}, {b}}));
    EXPECT_EQ(graph->size(), 2u);

    graph->freeSet(set);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(graph->size(), 1u);
    store->release(a);
    store->release(b);
    store->release(stored);
}

TEST_F(POStateStorageTest, FindByMaskLooksOnlyAtTheSetsOfItsChain)
{
    // 1000 sets with the small masks 0..999 and a second set for every tenth mask. With the
    // mask as its own hash every one of them would sit in bucket 0 and each lookup would walk
    // all 1100 sets.
    constexpr uint32_t kMasks = 1000;
    SymbolicState* s = state("A", {0, 1});
    std::map<uint32_t, std::vector<POSetNode*>> expected;
    for (uint32_t m = 0; m < kMasks; ++m) {
        for (uint32_t copy = 0; copy < (m % 10 == 0 ? 2u : 1u); ++copy) {
            s->tag = static_cast<int32_t>(m);
            POStoredState* r = store->insert(*s);
            expected[m].push_back(graph->newSet(Groups{{r}}));
            store->release(r);
        }
    }
    ASSERT_EQ(graph->size(), 1100u);
    uint64_t before = graph->scannedNodes();
    uint64_t longest = 0;
    for (uint32_t m = 0; m < kMasks + 10; ++m) {
        std::vector<POSetNode*> found;
        const uint64_t start = graph->scannedNodes();
        graph->findByMask(m, found);
        longest = std::max(longest, graph->scannedNodes() - start);
        std::vector<POSetNode*> want = expected.count(m) ? expected[m] : std::vector<POSetNode*>{};
        std::sort(found.begin(), found.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want) << "mask " << m;
    }
    // 1100 sets over at least 4096 buckets: chains of a few sets.
    EXPECT_LE(longest, 8u);
    EXPECT_LE(graph->scannedNodes() - before, 2u * (kMasks + 10));
}

TEST_F(POStateStorageTest, EdgesAndFreeingASet)
{
    SymbolicState* s = state("A", {0, 1});
    POStoredState* r = store->insert(*s);
    POSetNode* a = graph->newSet(Groups{{r}});
    POSetNode* b = graph->newSet(Groups{{r}});
    POSetNode* c = graph->newSet(Groups{{r}});
    graph->addEdge(a, b, 1);
    graph->addEdge(c, b, 2);
    graph->addEdge(b, c, kolu::action::DEFAULT_CHOICE);
    graph->addEdge(b, b, 3);
    graph->addEdge(a, c, 4);

    // Newest out-edge first.
    const POSetEdge* e = graph->outEdges(a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->target, c);
    EXPECT_EQ(e->action, 4);
    ASSERT_NE(e->next, nullptr);
    EXPECT_EQ(e->next->target, b);
    EXPECT_EQ(e->next->action, 1);
    EXPECT_EQ(e->next->next, nullptr);
    EXPECT_EQ(graph->inEdges(b).size(), 3u);  // a, c and b itself

    auto actionsInto = [&](const POSetNode* set) {
        std::vector<int32_t> actions;
        for (const POSetEdge* in : graph->inEdges(set)) {
            EXPECT_EQ(in->target, set);
            actions.push_back(in->action);
        }
        std::sort(actions.begin(), actions.end());
        return actions;
    };
    auto actionsOutOf = [&](const POSetNode* set) {
        std::vector<int32_t> actions;
        for (const POSetEdge* out = graph->outEdges(set); out != nullptr; out = out->next)
            actions.push_back(out->action);
        std::sort(actions.begin(), actions.end());
        return actions;
    };

    graph->freeSet(a);  // b loses the in-edge 1, c the in-edge 4
    EXPECT_EQ(actionsInto(b), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(actionsInto(c), (std::vector<int32_t>{-1}));
    EXPECT_EQ(r->count, 3);

    graph->freeSet(b);  // c loses the in-edge -1; c's out-edge 2 into b goes as well
    EXPECT_TRUE(actionsInto(c).empty());
    EXPECT_TRUE(actionsOutOf(c).empty());
    EXPECT_EQ(graph->size(), 1u);
    EXPECT_EQ(r->count, 2);
    graph->freeSet(c);
    EXPECT_EQ(graph->size(), 0u);
    EXPECT_EQ(r->count, 1);
    store->release(r);
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(POStateStorageTest, DroppingTheGraphFreesItsSetsAndReleasesTheirRecords)
{
    SymbolicState* s = state("A", {0, 1}, 0, 0, 1);
    POSetNode* init = graph->makeInitialSet(*s);
    POStoredState* r = store->insert(*state("B", {1, 2}, 0, 0, 1));
    POStoredState* q = store->insert(*state("B", {2, 3}, 0, 0, 1));
    POSetNode* next = graph->newSet(Groups{{r, q}});
    POSetNode* loop = graph->newSet(Groups{{q}, {q}});
    graph->addEdge(init, next, 0);
    graph->addEdge(next, loop, kolu::action::DEFAULT_CHOICE);
    graph->addEdge(loop, loop, 2);
    graph->addEdge(loop, init, 1);
    graph->setDeadlockActions(next, {kolu::action::ALL_EXCEPT, 3});
    graph->setWinningActions(loop, {1, 2});
    store->release(r);
    store->release(q);
    EXPECT_EQ(store->size(), 3u);

    // The storage outlives the graph (it is shared): every record the sets held goes back.
    graph.reset();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(zones().size(), 0u);
}

TEST_F(POStateStorageTest, QueueFlagsFollowTheDirection)
{
    POStoredState* r = store->insert(*state("A", {0, 1}));
    POSetNode* set = graph->newSet(Groups{{r}});
    store->release(r);
    const kolu::setkey_t forward{set, kolu::PO_FORWARD};
    const kolu::setkey_t backward{set, kolu::PO_BACKWARD};

    graph->markQueued(forward);
    EXPECT_EQ(set->flags, kolu::setflag::QUEUED_FORWARD);
    EXPECT_TRUE(graph->isQueued(forward));
    EXPECT_FALSE(graph->isQueued(backward));
    graph->markQueued(backward);
    EXPECT_EQ(set->flags, kolu::setflag::QUEUED_FORWARD | kolu::setflag::QUEUED_BACKWARD);
    graph->clearQueued(forward);
    EXPECT_EQ(set->flags, kolu::setflag::QUEUED_BACKWARD);
    EXPECT_FALSE(graph->isQueued(forward));
    EXPECT_TRUE(graph->isQueued(backward));
    graph->markWinning(set);
    graph->clearQueued(backward);
    EXPECT_EQ(set->flags, kolu::setflag::WINNING);
    EXPECT_TRUE(graph->isWinning(set));
    EXPECT_FALSE(graph->isLosing(set));
}

TEST_F(POStateStorageTest, DeadlockActionsGoInFront)
{
    POStoredState* r = store->insert(*state("A", {0, 1}));
    POSetNode* set = graph->newSet(Groups{{r}});
    store->release(r);
    graph->setDeadlockActions(set, {1, 2});
    graph->setDeadlockActions(set, {kolu::action::ALL_EXCEPT, 4});
    EXPECT_EQ(graph->deadlockActions(set), (kolu::ActionList{-2, 4, 1, 2}));
    // The set's own list put in front of itself: doubled.
    graph->setDeadlockActions(set, graph->deadlockActions(set));
    EXPECT_EQ(graph->deadlockActions(set), (kolu::ActionList{-2, 4, 1, 2, -2, 4, 1, 2}));
}

} // namespace
