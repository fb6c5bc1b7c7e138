/*
 * Tests the numbering, limits and pointer stability of LocationStore, then the printing and urgent
 * channel sets of Location. Most tests create locations straight through a store, so no process or
 * analysis is involved; the end of the last one builds a small system instead, to see which urgent
 * data an edge leaves on its source location.
 */
#include "model/network/location.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Tries both sides of the limit: 2^24 passes and sets ten times that as overflow capacity, one
// more throws. A second store is used so that its capacity of 0 shows that the failed call changed
// nothing.
TEST(LocationStoreTest, ReserveLimit)
{
    LocationStore store;
    EXPECT_NO_THROW(store.reserve(16777216));
    EXPECT_EQ(store.overflowCapacity, 167772160u);
    LocationStore other;
    try {
        other.reserve(16777217);
        FAIL() << "no exception";
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "Cannot handle systems with more than 16777216 locations");
    }
    EXPECT_EQ(other.overflowCapacity, 0u);
}

TEST(LocationStoreTest, DynamicLocationsAreNumberedAfterTheRecords)
{
    LocationStore store;
    store.reserve(3);
    for (int32_t i = 0; i < 3; ++i)
        store.add(0, i, "s" + std::to_string(i), QOVA::position_t::unknown(), false, false, false);
    Location* dynamic = store.add(1, 0, "d", QOVA::position_t(4, 5), true, false, true);
    EXPECT_EQ(dynamic->id, 3u);
    EXPECT_EQ(store.get(3), dynamic);
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(store.get(1)->name, "s1");
    EXPECT_TRUE(dynamic->committed);
    EXPECT_FALSE(dynamic->loopHead);
    EXPECT_TRUE(dynamic->localTiming);
    EXPECT_EQ(dynamic->position, QOVA::position_t(4, 5));
}

// Fault: the records used to live in a vector whose growth beyond the
// reserved count moved every location.
TEST(LocationStoreTest, PointersStayValidPastTheReserve)
{
    LocationStore store;
    store.reserve(2);
    std::vector<Location*> handed;
    // 5000 locations against a reserve of 2 make both containers grow many times: 4000 records,
    // then 1000 overflow locations with ids from 4000 on.
    for (int32_t i = 0; i < 5000; ++i) {
        const bool dynamic = i >= 4000; // static locations come first
        handed.push_back(store.add(0, i, "l" + std::to_string(i), QOVA::position_t::unknown(), false, false, dynamic));
    }
    for (size_t i = 0; i < handed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handed[i]->name, "l" + std::to_string(i)); // still the same live object
        EXPECT_EQ(store.get(handed[i]->id), handed[i]);
    }
}

TEST(LocationTest, PrintWithoutInvariantOrRate)
{
    LocationStore store;
    Location* l = store.add(0, 0, "A", QOVA::position_t::unknown(), false, false, false);
    // The compiled invariant is set but its source is empty. The output shows nothing before the
    // semicolon because print reads the source text, not the compiled formula.
    l->setInvariant(test_systems::constant(1), QOVA::expression_t());
    EXPECT_FALSE(l->exitRate);
    std::ostringstream out;
    l->print(out);
    EXPECT_EQ(out.str(), "{ ; }\n");
}

TEST(LocationTest, UrgentChannelSets)
{
    auto system = std::make_shared<System>();
    // Forty channels need two words, so the test reaches beyond the first.
    for (int i = 0; i < 40; ++i)
        system->addChannel(true, false, "c");
    LocationStore store;
    Location* a = store.add(0, 0, "a", QOVA::position_t::unknown(), false, false, false);
    Location* b = store.add(1, 0, "b", QOVA::position_t::unknown(), false, false, false);
    Location* c = store.add(2, 0, "c", QOVA::position_t::unknown(), false, false, false);
    for (Location* l : {a, b, c})
        l->resizeUrgentChannelSets(*system);
    EXPECT_EQ(a->urgentSendChannels.size(), 2u);
    EXPECT_FALSE(a->hasUrgentChannels());
    a->addUrgentSend(5);
    b->addUrgentReceive(5);
    // Index 37 is bit 5 of word 1, and index 5 is bit 5 of word 0. Comparing bits without regard
    // to their word would wrongly match a with c.
    c->addUrgentReceive(37);
    EXPECT_TRUE(a->hasUrgentChannels());
    EXPECT_TRUE(a->canSyncUrgentlyWith(*b));
    EXPECT_TRUE(b->canSyncUrgentlyWith(*a));
    EXPECT_FALSE(a->canSyncUrgentlyWith(*c));
    EXPECT_FALSE(b->canSyncUrgentlyWith(*c)); // both only receive

    // An urgent broadcast send leaves both sets empty.
    test_systems::SystemBuilder builder;
    // The channel is both urgent and broadcast. Its index is 0, so the edge value +1 means a send
    // on it.
    builder.system->addChannel(true, true, "b");
    auto& p = builder.addProcess("P", {{"s"}, {"t"}});
    auto edge = builder.addEdge(p, 0, 1, nullptr, +1);
    builder.finish();
    EXPECT_EQ(p.locations[0]->urgentBroadcastSends, std::vector<std::shared_ptr<Edge>>{edge});
    EXPECT_FALSE(p.locations[0]->hasUrgentChannels());
}

} // namespace
