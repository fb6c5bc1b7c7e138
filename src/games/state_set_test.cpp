// The game state set: insertion with coverage and absorption, stale records of
// an earlier search, the release rules of waiting references (with the goal and
// win counters), decoding, the reset between searches, the verdict on the
// initial state, properties and statistics. States are built by hand on the
// small game of state_set_test_util.h; every expectation is derived by hand
// from the zones written in the case.

#include "games/state_set_test_util.h"

#include "base/errors.h"
#include "base/pointer_set.h"
#include "games/keys.h"
#include "pipeline/statistics.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using state_set_testing::Interval;
using state_set_testing::State;
using state_set_testing::StateSetFixture;
namespace flag = kolu::flag;

/** The optimality hook of the tests: the state's tag (lower is better). */
int32_t tagAsOptimality(const SymbolicState& s)
{
    return s.tag;
}

/** Installs the hook for one test and takes it away again. */
struct OptimalityHook
{
    OptimalityHook() { SymbolicState::setOptimalityFunction(&tagAsOptimality); }
    ~OptimalityHook() { SymbolicState::setOptimalityFunction(nullptr); }
};

class StateSetTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { ASSERT_TRUE(f.ready()); }
    StateSetFixture f{GetParam()};
};

// ---- insertion ------------------------------------------------------------------------------

struct Step
{
    Interval x;          // zone: x in the interval (y free)
    int32_t i = 0;       // integer variable
    int32_t m = 0;       // meta variable
    int32_t tag = 0;     // optimality value (lower is better)
    bool isNew = true;   // expected: a new forward entry (and explore)
    int sameAs = -1;     // expected record: the one of that earlier step (-1: a record of its own)
    int32_t size = 1;    // expected size after the step
    uint64_t dropped = 0;  // expected dropped records after the step
};

struct InsertCase
{
    const char* name;
    std::vector<Step> steps;
};

// Every record keeps the forward reference of its insertion until the end of the case, so an
// absorbed record leaves the table but stays alive (dropped) until it is released.
const InsertCase kInsertCases[] = {
    {"equal zone, equal optimality: not new",
     {{{1, 3}}, {{1, 3}, 0, 0, 0, false, 0, 1, 0}}},
    {"equal zone, worse optimality: not new",
     {{{1, 3}, 0, 0, 3}, {{1, 3}, 0, 0, 5, false, 0, 1, 0}}},
    {"equal zone, better optimality absorbs",
     {{{1, 3}, 0, 0, 5}, {{1, 3}, 0, 0, 3, true, -1, 1, 1}}},
    {"included zone: not new",
     {{{0, 5}}, {{1, 3}, 0, 0, 0, false, 0, 1, 0}}},
    // x in [1,3] lies inside [0,5], but its value 3 beats the stored 5: neither covers the other.
    {"included zone with better optimality is stored beside",
     {{{0, 5}, 0, 0, 5}, {{1, 3}, 0, 0, 3, true, -1, 2, 0}}},
    {"larger zone absorbs",
     {{{1, 3}}, {{0, 5}, 0, 0, 0, true, -1, 1, 1}}},
    {"larger zone with worse optimality is stored beside",
     {{{1, 3}, 0, 0, 3}, {{0, 5}, 0, 0, 5, true, -1, 2, 0}}},
    {"larger zone absorbs two records",
     {{{0, 1}}, {{2, 3}, 0, 0, 0, true, -1, 2, 0}, {{0, 5}, 0, 0, 0, true, -1, 1, 2}}},
    {"disjoint zones stay apart",
     {{{0, 1}}, {{2, 3}, 0, 0, 0, true, -1, 2, 0}}},
    {"integers separate states",
     {{{1, 3}, 0}, {{1, 3}, 1, 0, 0, true, -1, 2, 0}}},
    {"meta variables never separate states",
     {{{1, 3}, 0, 0}, {{1, 3}, 0, 7, 0, false, 0, 1, 0}}},
    {"a larger zone with other meta values absorbs",
     {{{1, 3}, 0, 0}, {{0, 5}, 0, 4, 0, true, -1, 1, 1}}},
};

TEST_P(StateSetTest, InsertionCoversAndAbsorbs)
{
    OptimalityHook hook;
    for (const InsertCase& c : kInsertCases) {
        SCOPED_TRACE(c.name);
        StateSetFixture g{GetParam()};
        ASSERT_TRUE(g.ready());
        std::vector<State*> records;
        std::vector<State*> distinct;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            const Step& s = c.steps[k];
            SymbolicState* st = g.state("B", s.x, s.i, s.m);
            st->tag = s.tag;
            bool explore = false, isNew = false;
            State* r = g.insert(*st, &explore, &isNew);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(explore, s.isNew);
            EXPECT_EQ(isNew, s.isNew);
            if (s.sameAs >= 0) {
                EXPECT_EQ(r, records.at(s.sameAs));
            } else {
                for (State* earlier : records)
                    EXPECT_NE(r, earlier);
                distinct.push_back(r);
                EXPECT_EQ(r->flags & (flag::REFERENCED | flag::STORED | flag::FORWARD),
                          flag::REFERENCED | flag::STORED | flag::FORWARD);
                EXPECT_EQ(r->has(flag::PRIORITY), s.dropped > (k == 0 ? 0 : c.steps[k - 1].dropped));
            }
            records.push_back(r);
            EXPECT_EQ(g.set->getSize(), s.size);
            EXPECT_EQ(g.set->getStatistic(1), s.size);
            EXPECT_EQ(g.set->droppedCount, s.dropped);
        }
        // The last release of a dropped record frees it.
        for (State* r : distinct)
            g.set->releaseForward(r);
        EXPECT_EQ(g.set->droppedCount, 0u);
        EXPECT_EQ(g.set->getSize(), c.steps.back().size);
    }
}

TEST_P(StateSetTest, AbsorbingRecordTakesTheMetaValuesOfTheNewState)
{
    // Decoding the record of a larger state that absorbed another gives its own meta value.
    f.insert(*f.state("B", {1, 3}, 2, 1));
    State* r = f.insert(*f.state("B", {0, 5}, 2, 6));
    SymbolicState* out = f.state("D", {0, 0}, 0, 0);
    f.set->decode(r, *out);
    EXPECT_EQ(out->metaValues.at(0), 6);
    EXPECT_EQ(out->intValues.at(0), 2);
}

TEST_P(StateSetTest, DroppedRecordsDieWithTheSet)
{
    // The absorbed record keeps its forward reference when the set goes: the set frees it
    // (the leak checker of the sanitizer build sees it otherwise).
    f.insert(*f.state("C", {1, 3}));
    f.insert(*f.state("C", {0, 5}));
    EXPECT_EQ(f.set->droppedCount, 1u);
    f.owner.reset();
    f.set = nullptr;
}

TEST_P(StateSetTest, StaleRecordIsHandedOutOnceWithTheStoredZone)
{
    State* r = f.store("B", {0, 5});
    f.set->resetForReuse();
    ASSERT_EQ(r->flags, flag::STORED | flag::STALE);

    // x in [1,3] is inside the stored x in [0,5]: handed out once, widened to the stored zone.
    SymbolicState* s = f.state("B", {1, 3});
    bool explore = false, isNew = false;
    EXPECT_EQ(f.insert(*s, &explore, &isNew), r);
    EXPECT_TRUE(explore);
    EXPECT_TRUE(isNew);
    EXPECT_TRUE(StateSetFixture::same(s->zone, f.zone({0, 5})));
    EXPECT_EQ(r->flags, flag::STORED | flag::STALE | flag::REFERENCED | flag::FORWARD | flag::PRIORITY);

    // Reached again in the same search: refused.
    SymbolicState* again = f.state("B", {2, 4});
    EXPECT_EQ(f.insert(*again, &explore, &isNew), r);
    EXPECT_FALSE(explore);
    EXPECT_FALSE(isNew);
    EXPECT_TRUE(StateSetFixture::same(again->zone, f.zone({2, 4})));
    EXPECT_EQ(f.set->getSize(), 1);
}

TEST_P(StateSetTest, StaleRecordWithEqualZoneKeepsTheStateZone)
{
    State* r = f.store("B", {0, 5});
    f.set->resetForReuse();
    SymbolicState* s = f.state("B", {0, 5});
    bool explore = false, isNew = false;
    EXPECT_EQ(f.insert(*s, &explore, &isNew), r);
    EXPECT_TRUE(explore);
    EXPECT_TRUE(isNew);
    EXPECT_TRUE(StateSetFixture::same(s->zone, f.zone({0, 5})));
}

TEST_P(StateSetTest, AbsorbingTheInitialRecordMovesTheInitialMark)
{
    State* first = f.store("A", {0, 0});
    f.set->setInitial(first);
    State* other = f.store("B", {0, 0});
    // x in [0,5] contains x = 0: the new record absorbs the initial one.
    State* larger = f.insert(*f.state("A", {0, 5}));
    EXPECT_NE(larger, first);
    EXPECT_EQ(f.set->getInitial(), larger);
    EXPECT_EQ(f.set->getSize(), 2);
    // A record absorbing anything else leaves the mark alone.
    State* largerB = f.insert(*f.state("B", {0, 5}));
    EXPECT_NE(largerB, other);
    EXPECT_EQ(f.set->getInitial(), larger);
}

// ---- absorption of edges, federations and flags ------------------------------------------------

TEST_P(StateSetTest, AbsorptionMovesEdgesAndDropsDuplicates)
{
    const Transition t0 = f.transition(0), t1 = f.transition(1), t2 = f.transition(2);
    State* p = f.store("A", {0, 5});
    State* s1 = f.store("B", {0, 1});
    State* s2 = f.store("B", {2, 3});
    State* q = f.store("D", {0, 5});
    f.set->addEdge(p, s1, t0);
    f.set->addEdge(p, s2, t0);   // the same source and transition as p -> s1: one edge after merging
    f.set->addEdge(p, s2, t1);
    f.set->addEdge(s1, q, t2);
    f.set->addEdge(s2, q, t2);   // duplicate of s1 -> q after merging
    f.set->addEdge(s1, s1, t1);  // self-loop
    f.set->addEdge(s2, s1, t1);  // becomes a self-loop too: duplicate of the first
    s1->winning = f.zone({0, 1});
    s2->winning = f.zone({1, 2});  // with [0,1]: merges into x in [0,2]
    s2->losing = f.zone({3, 3});
    s1->flags |= flag::GOAL;
    s2->flags |= flag::BACKWARD | flag::REFERENCED;  // a backward entry is pending for s2

    State* n = f.insert(*f.state("B", {0, 5}));
    ASSERT_NE(n, s1);
    ASSERT_NE(n, s2);
    EXPECT_EQ(f.set->getSize(), 3);
    EXPECT_EQ(f.set->droppedCount, 1u);  // s2, referenced; s1 was freed

    // Incoming of n: p -t0-> n, p -t1-> n, n -t1-> n.
    std::multiset<std::pair<State*, const void*>> in, out;
    for (const auto* e : n->incoming) {
        EXPECT_EQ(e->target, n);
        in.insert({e->source, e->transition.data()});
    }
    const std::multiset<std::pair<State*, const void*>> wantIn = {
        {p, t0.data()}, {p, t1.data()}, {n, t1.data()}};
    EXPECT_EQ(in, wantIn);
    // Outgoing of n: n -t2-> q and the self-loop.
    for (const auto* e : n->outgoing) {
        EXPECT_EQ(e->source, n);
        out.insert({e->target, e->transition.data()});
    }
    const std::multiset<std::pair<State*, const void*>> wantOut = {{q, t2.data()}, {n, t1.data()}};
    EXPECT_EQ(out, wantOut);
    // The neighbours see the same edges.
    EXPECT_EQ(p->outgoing.size(), 2u);
    for (const auto* e : p->outgoing)
        EXPECT_EQ(e->target, n);
    ASSERT_EQ(q->incoming.size(), 1u);
    EXPECT_EQ((*q->incoming.begin())->source, n);

    EXPECT_TRUE(StateSetFixture::same(n->winning, f.zone({0, 2})));
    EXPECT_TRUE(StateSetFixture::same(n->losing, f.zone({3, 3})));
    EXPECT_TRUE(n->accepting.isEmpty());
    EXPECT_EQ(n->winning.getDimension(), f.dim);
    // Goal and the pending backward entry come along, and the record is marked changed.
    EXPECT_EQ(n->flags, flag::REFERENCED | flag::STORED | flag::FORWARD | flag::PRIORITY | flag::GOAL |
                            flag::BACKWARD);
    // s2 waits for its backward entry to leave the list.
    EXPECT_FALSE(s2->has(flag::STORED));
    f.set->releaseBackward(s2);
    EXPECT_EQ(f.set->droppedCount, 0u);
}

// ---- releasing waiting references ---------------------------------------------------------------

TEST_P(StateSetTest, ReleaseRules)
{
    struct Case
    {
        const char* name;
        bool forward;           // releaseForward, else releaseBackward
        uint32_t before;        // flags besides STORED
        uint32_t after;         // expected flags besides STORED
    };
    const Case cases[] = {
        {"forward alone", true, flag::REFERENCED | flag::FORWARD | flag::PRIORITY, 0},
        {"forward with a backward entry pending", true,
         flag::REFERENCED | flag::FORWARD | flag::BACKWARD | flag::PRIORITY,
         flag::REFERENCED | flag::BACKWARD | flag::PRIORITY},
        {"backward alone", false, flag::REFERENCED | flag::BACKWARD | flag::PRIORITY | flag::GOAL, flag::GOAL},
        {"backward with a forward entry pending", false,
         flag::REFERENCED | flag::FORWARD | flag::BACKWARD | flag::DECIDED,
         flag::REFERENCED | flag::FORWARD | flag::DECIDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stored record is never deleted, whatever the release.
        State* r = f.store("C", {0, 5});
        r->flags = flag::STORED | c.before;
        if (c.forward)
            f.set->releaseForward(r);
        else
            f.set->releaseBackward(r);
        EXPECT_EQ(r->flags, flag::STORED | c.after);
        EXPECT_EQ(f.set->getSize(), 1);
        EXPECT_EQ(f.set->droppedCount, 0u);
        EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(r), f.zone({0, 5})));
        r->flags = flag::STORED;
    }
}

// The goal and win counters arrive under two keys; a record freed while only one of them is
// given must leave that one and touch nothing else.
TEST_P(StateSetTest, FreedRecordLeavesTheCountersThatAreGiven)
{
    struct Case
    {
        const char* name;
        bool goal;
        bool win;
    };
    const Case cases[] = {{"goal counter only", true, false},
                          {"win counter only", false, true},
                          {"both counters", true, true},
                          {"no counter", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateSetFixture g{GetParam()};
        ASSERT_TRUE(g.ready());
        base::PointerSet goals, wins;
        g.set->setProperty(kolu::key::GOALCOUNTER, c.goal ? &goals : nullptr);
        g.set->setProperty(kolu::key::WINCOUNTER, c.win ? &wins : nullptr);
        State* r = g.insert(*g.state("D", {1, 2}));
        r->flags |= flag::GOAL;
        r->winning = g.zone({1, 2});
        goals.insert(r);
        wins.insert(r);
        State* keep = g.store("C", {0, 0});
        goals.insert(keep);
        wins.insert(keep);

        g.insert(*g.state("D", {0, 5}));  // absorbs r, which stays for its forward entry
        EXPECT_TRUE(goals.contains(r));
        g.set->releaseForward(r);         // frees it
        EXPECT_EQ(goals.contains(r), !c.goal);
        EXPECT_EQ(wins.contains(r), !c.win);
        EXPECT_TRUE(goals.contains(keep));
        EXPECT_TRUE(wins.contains(keep));
        g.set->setProperty(kolu::key::GOALCOUNTER, nullptr);
        g.set->setProperty(kolu::key::WINCOUNTER, nullptr);
    }
}

// ---- decoding --------------------------------------------------------------------------------

TEST_P(StateSetTest, DecodeWritesTheRecordBack)
{
    SymbolicState* in = f.state("C", {2, 4}, 3, 5, {1, 1});
    in->mark = 17;
    State* r = f.insert(*in);
    EXPECT_EQ(r->stateInt, 17);

    SymbolicState* out = f.state("A", {0, 0}, 0, 0);
    out->traceIndex = 9;
    f.set->decode(r, *out);
    EXPECT_EQ(out->getLocation(0)->name, "C");
    EXPECT_EQ(out->intValues.at(0), 3);
    EXPECT_EQ(out->metaValues.at(0), 5);
    EXPECT_EQ(out->mark, 17);
    EXPECT_EQ(out->traceIndex, -1);
    EXPECT_TRUE(StateSetFixture::same(out->zone, f.zone({2, 4}, {1, 1})));
    EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(r), f.zone({2, 4}, {1, 1})));

    SymbolicState* locationsOnly = f.state("A", {0, 0}, 1, 2);
    f.set->decodeLocations(r, *locationsOnly);
    EXPECT_EQ(locationsOnly->getLocation(0)->name, "C");
    EXPECT_EQ(locationsOnly->intValues.at(0), 1);
    EXPECT_EQ(locationsOnly->metaValues.at(0), 2);

    SymbolicState* discrete = f.state("A", {0, 0}, 1, 2);
    f.set->decodeDiscrete(r->locations, r->integers, *discrete);
    EXPECT_EQ(discrete->getLocation(0)->name, "C");
    EXPECT_EQ(discrete->intValues.at(0), 3);
    EXPECT_EQ(discrete->metaValues.at(0), 2);
}

// ---- reset and verdict -----------------------------------------------------------------------

TEST_P(StateSetTest, ResetForReuseKeepsEdgesAndZones)
{
    State* a = f.store("A", {0, 5});
    State* b = f.store("B", {0, 1});
    f.set->addEdge(a, b, f.transition(0));
    a->winning = f.zone({0, 1});
    a->losing = f.zone({3, 5});
    b->accepting = f.zone({0, 1});
    b->winning = b->accepting;  // shared blocks must not leak into each other
    a->flags |= flag::DECIDED | flag::GOAL | flag::AVOID | flag::POSTPONED;
    f.set->goalSeen = 1;
    f.set->avoidSeen = 1;

    f.set->resetForReuse();
    for (State* r : {a, b}) {
        EXPECT_EQ(r->flags, 0x42u);
        EXPECT_TRUE(r->winning.isEmpty());
        EXPECT_TRUE(r->losing.isEmpty());
        EXPECT_TRUE(r->accepting.isEmpty());
        EXPECT_EQ(r->winning.getDimension(), f.dim);
    }
    EXPECT_EQ(f.set->goalSeen, 0);
    EXPECT_EQ(f.set->avoidSeen, 0);
    ASSERT_EQ(a->outgoing.size(), 1u);
    ASSERT_EQ(b->incoming.size(), 1u);
    EXPECT_EQ((*a->outgoing.begin())->target, b);
    EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(a), f.zone({0, 5})));
    EXPECT_EQ(f.set->getSize(), 2);
}

TEST_P(StateSetTest, InitialDecided)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        Interval winning;  // hi < lo: empty
        Interval losing;
        bool decided;
    };
    const Case cases[] = {
        {"nothing known", 0, {1, 0}, {1, 0}, false},
        {"decided flag", flag::DECIDED, {1, 0}, {1, 0}, true},
        {"winning at zero", 0, {0, 1}, {1, 0}, true},
        {"losing at zero", 0, {1, 0}, {0, 0}, true},
        {"winning and losing away from zero", 0, {1, 2}, {3, 5}, false},
    };
    EXPECT_FALSE(f.set->initialDecided());  // no initial record yet
    State* r = f.store("A", {0, 5});
    f.set->setInitial(r);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->flags = flag::STORED | c.flags;
        r->winning = c.winning.hi < c.winning.lo ? dbm::fed_t(f.dim) : f.zone(c.winning);
        r->losing = c.losing.hi < c.losing.lo ? dbm::fed_t(f.dim) : f.zone(c.losing);
        EXPECT_EQ(f.set->initialDecided(), c.decided);
    }
}

// ---- properties and statistics ------------------------------------------------------------------

TEST_P(StateSetTest, StatisticsAndProperties)
{
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    f.set->setProperty(pipeline::key::STATISTICS, collector.get());
    const StatisticsEntry* entry = collector->find("Size");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, 1);
    EXPECT_EQ(entry->group, "State set");
    EXPECT_EQ(entry->unit, "states");
    EXPECT_EQ(collector->size(), 1u);

    f.store("A", {0, 5});
    f.store("B", {0, 5});
    EXPECT_EQ(entry->provider->getStatistic(1), 2);
    EXPECT_EQ(f.set->getStatistic(2), 0);
    try {
        f.set->getStatistic(3);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unknown statistics ID");
    }
    EXPECT_EQ(f.dim, 4u);  // the reference clock, the global time, x and y
    f.owner.reset();       // the set withdraws its entry
    f.set = nullptr;
    EXPECT_EQ(collector->size(), 0u);
}

TEST(StateSetFactories, OneSetPerCallBoundToItsOwner)
{
    for (auto make : {&kolu::makeMinimalGraphStateSet, &kolu::makeCopyStateSet}) {
        std::shared_ptr<kolu::KoluStateSet> set = make();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set.use_count(), 1);
        EXPECT_EQ(set->shared_from_this(), set);
        EXPECT_NE(dynamic_cast<kolu::KoluStorageStateSet*>(set.get()), nullptr);
        EXPECT_EQ(set->getSize(), 0);
        EXPECT_EQ(set->getInitial(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, StateSetTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MinimalGraph" : "Copy";
                         });

} // namespace
