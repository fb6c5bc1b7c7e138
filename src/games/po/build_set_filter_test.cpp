// The observation-set builder fed by hand: states of a one-process model with
// masks set in their tag, a collecting sink as the set waiting list, and the
// job's three arguments (observation, losing, winning) so that mask bit 1 is
// losing and mask bit 2 is winning. The current set is the initial set, made
// from location A with mask 1; the successors leave it with other masks.

#include "games/po/build_set_filter.h"

#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/po_progress.h"
#include "games/po/state_storage.h"
#include "games/test_harness.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using kolu::ActionList;
using kolu::POBuildSetFilter;
using kolu::POSetNode;
using kolu::POStoredState;
using kolu::setkey_t;

const char* const kModel = R"(
clock x;
int[0,15] v;
process P() {
  state A, B, C;
  init A;
  trans A -> B { }, A -> C { }, B -> C { }, A -u-> B { };
}
system P;
)";

constexpr int32_t BS_ALL = kolu::action::ALL_EXCEPT;
constexpr int32_t WITHDRAW = kolu::action::WITHDRAW;
constexpr int32_t DEFAULT = kolu::action::DEFAULT_CHOICE;
constexpr uint32_t OUTSIDE = 0;  // no predicate holds
constexpr uint32_t LOSE = 2;     // bit of the losing predicate (argument 1 of 3)
constexpr uint32_t WIN = 4;      // bit of the winning predicate (argument 2 of 3)

class BuildSetTestJob : public AbstractJob
{
public:
    explicit BuildSetTestJob(size_t arguments): AbstractJob(PropertyRecord{})
    {
        for (size_t i = 0; i < arguments; ++i)
            addArgument(QOVA::expression_t(), nullptr);
    }
    void resetStatistics() override {}
    void tick() override { ++ticks; }
    void error(const char*) override {}
    uint64_t ticks = 0;
};

/** The set waiting list of the tests: keeps every key. */
class BuildSetKeySink : public pipeline::Sink<setkey_t>
{
public:
    bool put(setkey_t* key) override
    {
        keys.push_back(*key);
        return true;
    }
    std::vector<setkey_t> keys;
};

/** A state of P at a location with lo <= x <= hi (every clock alike). */
struct Zone
{
    std::string location;
    int32_t lo;
    int32_t hi;
};

class BuildSetTest : public ::testing::Test
{
protected:
    BuildSetTest()
        : model(kModel),
          system(model.system.get())
    {
        reset();
    }
    ~BuildSetTest() override
    {
        builder->finish();
        builder.reset();
    }

    /** A fresh storage, graph, builder and waiting list, with the initial set as current. */
    void reset()
    {
        if (builder) {
            builder->finish();
            builder.reset();
        }
        sink.keys.clear();
        graph.reset();
        storage.reset();
        storage = std::make_shared<kolu::POKoluStateStorage>();
        storage->setAllocator(kolu::testing::sharedAllocator());
        storage->setProperty(pipeline::key::SYSTEM, system);
        graph = std::make_shared<kolu::POKoluSetGraph>();
        graph->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        builder = std::make_unique<POBuildSetFilter>();
        builder->setProperty(kolu::key::POSETGRAPH, graph.get());
        builder->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        builder->setProperty(pipeline::key::SYSTEM, system);
        builder->setProperty(pipeline::key::JOB, &job);
        builder->connect(&sink);
        builder->prepare();
        SymbolicState* initial = state({"A", 0, 0}, 1);
        current = graph->makeInitialSet(*initial);
        initial->release();
        builder->setCurrent(&current);
    }

    /** The builder takes action ids as they come; three small ids stand for the controller's
     * actions a, b and c. */
    static int32_t action(const char* name) { return name[0] - 'a'; }

    Location* location(const std::string& name)
    {
        for (Location* l : system->processes[0]->locations)
            if (l != nullptr && l->name == name)
                return l;
        ADD_FAILURE() << "no location " << name;
        return nullptr;
    }

    SymbolicState* state(const Zone& z, uint32_t mask)
    {
        SymbolicState* s = system->initialSymbolicState();
        s->setLocation(0, location(z.location));
        s->zone.up();
        for (uint32_t c = 1; c < s->zone.getDimension(); ++c) {
            s->zone.constrain(0, c, dbm::boundLe(-z.lo));
            s->zone.constrain(c, 0, dbm::boundLe(z.hi));
        }
        s->tag = static_cast<int32_t>(mask);
        return s;
    }

    /** The state with the integer v set: another discrete part for each value. */
    SymbolicState* state(const Zone& z, uint32_t mask, int32_t v)
    {
        SymbolicState* s = state(z, mask);
        s->intValues.at(0) = v;
        return s;
    }

    /** A state whose zone is the union of the intervals (all at the first one's location). */
    SymbolicState* unionState(const std::vector<Zone>& zones, uint32_t mask)
    {
        SymbolicState* s = state(zones.front(), mask);
        for (size_t i = 1; i < zones.size(); ++i) {
            SymbolicState* other = state(zones[i], mask);
            s->zone.unionWith(other->zone);
            other->release();
        }
        return s;
    }

    bool put(SymbolicState* s, ActionList actions)
    {
        kolu::POSuccessor successor{s, std::move(actions)};
        return builder->put(&successor);
    }
    bool put(const Zone& z, uint32_t mask, ActionList actions) { return put(state(z, mask), std::move(actions)); }
    bool withdraw(ActionList ids)
    {
        ids.insert(ids.begin(), WITHDRAW);
        // The action stage reports deadlocks with a discrete copy of its source and mask + 1.
        return put(state({"A", 0, 0}, 2), std::move(ids));
    }
    bool flush() { return builder->put(nullptr); }

    /** Whether the records are exactly the listed states (one record each). */
    ::testing::AssertionResult holds(const std::vector<POStoredState*>& records, const std::vector<Zone>& zones)
    {
        if (records.size() != zones.size())
            return ::testing::AssertionFailure() << records.size() << " records for " << zones.size() << " zones";
        for (const Zone& z : zones) {
            SymbolicState* s = state(z, 0);
            const bool found = std::any_of(records.begin(), records.end(), [&](const POStoredState* r) {
                return storage->relation(*s, r) == dbm::kEqual;
            });
            s->release();
            if (!found)
                return ::testing::AssertionFailure()
                       << "no record of " << z.location << "[" << z.lo << "," << z.hi << "]";
        }
        return ::testing::AssertionSuccess();
    }
    /** A zone at a value of v. */
    struct Valued
    {
        int32_t v;
        Zone zone;
    };
    /** Whether the records are exactly the listed states, v included (one record each). */
    ::testing::AssertionResult holdsValued(const std::vector<POStoredState*>& records, const std::vector<Valued>& states)
    {
        if (records.size() != states.size())
            return ::testing::AssertionFailure() << records.size() << " records for " << states.size() << " states";
        for (const Valued& expected : states) {
            SymbolicState* s = state(expected.zone, 0, expected.v);
            const bool found = std::any_of(records.begin(), records.end(), [&](const POStoredState* r) {
                return storage->relation(*s, r) == dbm::kEqual;
            });
            s->release();
            if (!found)
                return ::testing::AssertionFailure() << "no record of v = " << expected.v << " " << expected.zone.location
                                                     << "[" << expected.zone.lo << "," << expected.zone.hi << "]";
        }
        return ::testing::AssertionSuccess();
    }
    static std::vector<POStoredState*> flat(const std::vector<std::vector<POStoredState*>>& lists)
    {
        std::vector<POStoredState*> out;
        for (const auto& l : lists)
            out.insert(out.end(), l.begin(), l.end());
        return out;
    }
    ::testing::AssertionResult groupHolds(int32_t choice, uint32_t mask, const std::vector<Zone>& zones)
    {
        return holds(flat(builder->groupStates(choice, mask)), zones);
    }
    ::testing::AssertionResult setHolds(const POSetNode* set, const std::vector<Zone>& zones)
    {
        return holds(flat(set->groups), zones);
    }

    /** An existing set of the graph made of the states (all with the mask). */
    POSetNode* existingSet(const std::vector<Zone>& zones, uint32_t mask)
    {
        std::vector<std::vector<POStoredState*>> groups(1);
        for (const Zone& z : zones) {
            SymbolicState* s = state(z, mask);
            groups[0].push_back(storage->findOrInsert(*s));
            s->release();
        }
        POSetNode* set = graph->newSet(groups);
        for (POStoredState* r : groups[0])
            storage->release(r);
        return set;
    }

    struct Edge
    {
        POSetNode* target;
        int32_t action;
    };
    std::vector<Edge> edgesOfCurrent() const
    {
        std::vector<Edge> out;
        for (const kolu::POSetEdge* e = graph->outEdges(current); e != nullptr; e = e->next)
            out.push_back({e->target, e->action});
        std::reverse(out.begin(), out.end());  // oldest first
        return out;
    }
    size_t keysOf(uint32_t direction) const
    {
        return static_cast<size_t>(std::count_if(sink.keys.begin(), sink.keys.end(),
                                                 [&](const setkey_t& k) { return k.direction == direction; }));
    }
    /** Distinct records held by the sets of the graph. */
    size_t graphRecords(const std::vector<POSetNode*>& sets) const
    {
        std::vector<POStoredState*> all;
        for (const POSetNode* s : sets)
            for (POStoredState* r : flat(s->groups))
                all.push_back(r);
        std::sort(all.begin(), all.end());
        return static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
    }

    kolu::harness::GameModel model;
    System* system;
    BuildSetTestJob job{3};
    std::shared_ptr<kolu::POKoluStateStorage> storage;
    std::shared_ptr<kolu::POKoluSetGraph> graph;
    BuildSetKeySink sink;
    std::unique_ptr<POBuildSetFilter> builder;
    POSetNode* current = nullptr;
};

// ---------------------------------------------------------------- collecting

TEST_F(BuildSetTest, ObjectiveIndicesComeFromTheJob)
{
    EXPECT_EQ(builder->winningIndex(), 2);
    EXPECT_EQ(builder->losingIndex(), 1);
    POBuildSetFilter fresh;
    EXPECT_EQ(fresh.winningIndex(), -1);
    EXPECT_EQ(fresh.losingIndex(), -1);
    BuildSetTestJob one(1);
    fresh.setProperty(pipeline::key::JOB, &one);
    EXPECT_EQ(fresh.winningIndex(), 0);
    EXPECT_EQ(fresh.losingIndex(), -1);
}

TEST_F(BuildSetTest, NestedZonesUnderOneChoiceKeepOnlyTheLargerZone)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    struct Case
    {
        const char* name;
        std::vector<Zone> puts;      // each put under [a]
        std::vector<Zone> expected;  // the antichain left in (a, OUTSIDE)
    };
    const std::vector<Case> cases = {
        {"smaller first", {{"B", 1, 2}, {"B", 0, 5}}, {{"B", 0, 5}}},
        {"larger first", {{"B", 0, 5}, {"B", 1, 2}}, {{"B", 0, 5}}},
        {"equal twice", {{"B", 0, 5}, {"B", 0, 5}}, {{"B", 0, 5}}},
        // [6,8] is not comparable with [0,5]: both stay.
        {"incomparable", {{"B", 0, 5}, {"B", 6, 8}, {"B", 1, 2}}, {{"B", 0, 5}, {"B", 6, 8}}},
        // Another discrete part is a part of its own: no filtering across parts.
        {"other location", {{"B", 0, 5}, {"C", 1, 2}}, {{"B", 0, 5}, {"C", 1, 2}}},
        // [1,7] swallows both [1,2] and [6,7] at once.
        {"swallows two", {{"B", 1, 2}, {"B", 6, 7}, {"B", 1, 7}}, {{"B", 1, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const Zone& z : c.puts)
            ASSERT_TRUE(put(z, OUTSIDE, {a}));
        // A state under another choice is kept apart from the first choice's group.
        ASSERT_TRUE(put({"B", 1, 2}, OUTSIDE, {b}));
        EXPECT_TRUE(groupHolds(a, OUTSIDE, c.expected));
        EXPECT_TRUE(groupHolds(b, OUTSIDE, {{"B", 1, 2}}));
        // The storage holds the initial record and the groups' records only: the dropped
        // zones were released (the record of [1,2] is shared when it is still in a group).
        const bool shared = std::any_of(c.expected.begin(), c.expected.end(),
                                        [](const Zone& z) { return z.location == "B" && z.lo == 1 && z.hi == 2; });
        EXPECT_EQ(storage->size(), 1 + c.expected.size() + (shared ? 0 : 1));
    }
}

TEST_F(BuildSetTest, AFederationOfTwoZonesIsStoredZoneByZone)
{
    const int32_t a = action("a");
    // [0,1] u [3,4]: two records; then [0,5] contains both and replaces them.
    ASSERT_TRUE(put(unionState({{"B", 0, 1}, {"B", 3, 4}}, OUTSIDE), {a}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 0, 1}, {"B", 3, 4}}));
    ASSERT_TRUE(put(unionState({{"B", 0, 5}, {"B", 7, 8}}, OUTSIDE), {a}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 0, 5}, {"B", 7, 8}}));
    EXPECT_EQ(storage->size(), 3u);
}

TEST_F(BuildSetTest, EmptyZonesAndEmptyListsAreIgnored)
{
    SymbolicState* empty = state({"B", 0, 5}, OUTSIDE);
    empty->zone.setEmpty();
    ASSERT_TRUE(put(empty, {action("a")}));
    ASSERT_TRUE(put({"B", 0, 5}, OUTSIDE, {}));
    EXPECT_EQ(builder->groupCount(), 0u);
    ASSERT_TRUE(flush());
    EXPECT_EQ(graph->size(), 1u);
    EXPECT_TRUE(sink.keys.empty());
}

TEST_F(BuildSetTest, AllExceptListsFollowTheTrackedActions)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    const int32_t c = action("c");
    // s1 under all but a: a becomes tracked; s1 lands only in the -2 group (a's group is made
    // from the -2 groups before s1 arrives, and they are empty then).
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {BS_ALL, a}));
    EXPECT_EQ(builder->trackedActions(), std::vector<int32_t>{a});
    EXPECT_TRUE(groupHolds(BS_ALL, OUTSIDE, {{"B", 0, 1}}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {}));
    EXPECT_EQ(builder->groupCount(), 1u);
    // s2 under every action: the tracked a's group and the -2 group.
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {BS_ALL}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 2, 3}}));
    EXPECT_TRUE(groupHolds(BS_ALL, OUTSIDE, {{"B", 0, 1}, {"B", 2, 3}}));
    // s3 under all but b: b is new, so b's group first copies the -2 group (s1, s2) and does
    // not get s3; a (tracked, not excepted) gets s3.
    ASSERT_TRUE(put({"B", 4, 5}, OUTSIDE, {BS_ALL, b}));
    EXPECT_TRUE(groupHolds(b, OUTSIDE, {{"B", 0, 1}, {"B", 2, 3}}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 2, 3}, {"B", 4, 5}}));
    EXPECT_TRUE(groupHolds(BS_ALL, OUTSIDE, {{"B", 0, 1}, {"B", 2, 3}, {"B", 4, 5}}));
    // s4 under all but a and b (both tracked): neither group gets it.
    ASSERT_TRUE(put({"B", 6, 7}, OUTSIDE, {BS_ALL, a, b}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 2, 3}, {"B", 4, 5}}));
    EXPECT_TRUE(groupHolds(b, OUTSIDE, {{"B", 0, 1}, {"B", 2, 3}}));
    // s5 under the explicit list [c]: c is not tracked, only its own group.
    ASSERT_TRUE(put({"C", 0, 1}, OUTSIDE, {c}));
    EXPECT_TRUE(groupHolds(c, OUTSIDE, {{"C", 0, 1}}));
    std::vector<int32_t> tracked = builder->trackedActions();
    std::sort(tracked.begin(), tracked.end());
    EXPECT_EQ(tracked, (std::vector<int32_t>{std::min(a, b), std::max(a, b)}));

    // The flush copies the -2 group into c's group (c was reached under "any action" too),
    // then makes one set per group: a, b, c and the default choice (-1).
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 4u);
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.action);
        if (e.action == a)
            EXPECT_TRUE(setHolds(e.target, {{"B", 2, 3}, {"B", 4, 5}}));
        else if (e.action == b)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}, {"B", 2, 3}}));
        else if (e.action == c)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}, {"B", 2, 3}, {"B", 4, 5}, {"B", 6, 7}, {"C", 0, 1}}));
        else if (e.action == DEFAULT)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}, {"B", 2, 3}, {"B", 4, 5}, {"B", 6, 7}}));
        else
            ADD_FAILURE() << "unexpected label";
    }
    // Four undecided new sets, each queued forward once; nothing decided, no backward key.
    EXPECT_EQ(keysOf(kolu::PO_FORWARD), 4u);
    EXPECT_EQ(keysOf(kolu::PO_BACKWARD), 0u);
    // The flush forgets the tracked actions.
    EXPECT_TRUE(builder->trackedActions().empty());
    EXPECT_EQ(builder->groupCount(), 0u);
}

TEST_F(BuildSetTest, ATrackedExceptionKeepsTheStateOutOfItsGroup)
{
    const int32_t a = action("a");
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {BS_ALL, a}));  // a becomes tracked
    // With a the only tracked action, a state under all but a goes to the -2 group only.
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {BS_ALL, a}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {}));
    EXPECT_TRUE(groupHolds(BS_ALL, OUTSIDE, {{"B", 0, 1}, {"B", 2, 3}}));
    EXPECT_EQ(builder->trackedActions(), std::vector<int32_t>{a});
    // a is still tracked: a state under every action reaches a's group and the -2 group.
    ASSERT_TRUE(put({"B", 4, 5}, OUTSIDE, {BS_ALL}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 4, 5}}));
    EXPECT_TRUE(groupHolds(BS_ALL, OUTSIDE, {{"B", 0, 1}, {"B", 2, 3}, {"B", 4, 5}}));
}

TEST_F(BuildSetTest, RepeatedExceptionsCountOnce)
{
    const int32_t a = action("a");
    // [-2, a, a] is "all but a": the second a must not untrack the first.
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {BS_ALL, a, a}));
    EXPECT_EQ(builder->trackedActions(), std::vector<int32_t>{a});
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {BS_ALL}));
    EXPECT_TRUE(groupHolds(a, OUTSIDE, {{"B", 2, 3}}));
}

// ---------------------------------------------------------------- deciding groups

TEST_F(BuildSetTest, AGroupEqualToAnUndecidedSetAddsAnEdgeOnly)
{
    const int32_t a = action("a");
    POSetNode* existing = existingSet({{"B", 0, 5}, {"C", 1, 2}}, OUTSIDE);
    graph->markQueued(setkey_t{existing, kolu::PO_FORWARD});  // already waiting
    ASSERT_TRUE(put({"C", 1, 2}, OUTSIDE, {a}));
    ASSERT_TRUE(put({"B", 0, 5}, OUTSIDE, {a}));
    const uint64_t before = builder->comparisons();
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].target, existing);
    EXPECT_EQ(edges[0].action, a);
    EXPECT_EQ(graph->size(), 2u);  // the initial set and the existing one
    EXPECT_TRUE(sink.keys.empty());
    // One candidate with two discrete parts on both sides: two part comparisons.
    EXPECT_EQ(builder->comparisons() - before, 2u);
    // The storage holds the initial record and the existing set's two.
    EXPECT_EQ(storage->size(), 3u);
}

TEST_F(BuildSetTest, AGroupThatDiffersFromEveryCandidateMakesANewQueuedSet)
{
    const int32_t a = action("a");
    struct Case
    {
        const char* name;
        std::vector<Zone> existing;
    };
    // Against the group {B[0,5]}: a smaller zone, a larger zone, another location, the same
    // zone plus another part.
    const std::vector<Case> cases = {
        {"smaller", {{"B", 1, 2}}},
        {"larger", {{"B", 0, 6}}},
        {"other location", {{"C", 0, 5}}},
        {"more parts", {{"B", 0, 5}, {"C", 0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        POSetNode* existing = existingSet(c.existing, OUTSIDE);
        ASSERT_TRUE(put({"B", 0, 5}, OUTSIDE, {a}));
        ASSERT_TRUE(flush());
        const auto edges = edgesOfCurrent();
        ASSERT_FALSE(edges.empty());
        POSetNode* target = edges.back().target;
        EXPECT_NE(target, existing);
        EXPECT_TRUE(setHolds(target, {{"B", 0, 5}}));
        EXPECT_FALSE(graph->isWinning(target) || graph->isLosing(target));
        ASSERT_EQ(sink.keys.size(), 1u);
        EXPECT_EQ(sink.keys[0].set, target);
        EXPECT_EQ(sink.keys[0].direction, kolu::PO_FORWARD);
        EXPECT_TRUE(graph->isQueued(sink.keys[0]));
    }
}

TEST_F(BuildSetTest, AGroupCoveredByADecidedSetIsDecidedWithThatWitness)
{
    const int32_t a = action("a");
    struct Case
    {
        const char* name;
        bool winning;                 // the existing set's verdict
        std::vector<Zone> existing;   // its states
        std::vector<Zone> group;      // the states put under [a]
    };
    const std::vector<Case> cases = {
        // The group lies inside a winning set: winning.
        {"inside winning", true, {{"B", 0, 10}, {"C", 0, 10}}, {{"B", 2, 3}}},
        // The group contains a losing set: losing.
        {"contains losing", false, {{"B", 2, 3}}, {{"B", 0, 10}, {"C", 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        POSetNode* existing = existingSet(c.existing, OUTSIDE);
        if (c.winning)
            graph->markWinning(existing);
        else
            graph->markLosing(existing);
        for (const Zone& z : c.group)
            ASSERT_TRUE(put(z, OUTSIDE, {a}));
        ASSERT_TRUE(flush());
        const auto edges = edgesOfCurrent();
        ASSERT_FALSE(edges.empty());
        POSetNode* made = edges.back().target;
        EXPECT_NE(made, existing);
        EXPECT_EQ(edges.back().action, a);
        EXPECT_TRUE(setHolds(made, c.group));
        EXPECT_EQ(graph->isWinning(made), c.winning);
        EXPECT_EQ(graph->isLosing(made), !c.winning);
        EXPECT_EQ(made->winningWitness, c.winning ? existing : nullptr);
        EXPECT_EQ(made->losingWitness, c.winning ? nullptr : existing);
        // Not explored; the current set is queued backward once.
        ASSERT_EQ(sink.keys.size(), 1u);
        EXPECT_EQ(sink.keys[0].set, current);
        EXPECT_EQ(sink.keys[0].direction, kolu::PO_BACKWARD);
    }
}

TEST_F(BuildSetTest, TerminalMasksMakeDecidedSets)
{
    const int32_t a = action("a");
    struct Case
    {
        const char* name;
        uint32_t mask;
        bool winning;
    };
    const std::vector<Case> cases = {
        {"winning bit", WIN, true},
        {"losing bit", LOSE, false},
        {"both bits: winning wins", WIN | LOSE, true},
        {"both bits and an observation bit", WIN | LOSE | 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(put({"B", 0, 5}, c.mask, {a}));
        ASSERT_TRUE(flush());
        POSetNode* made = edgesOfCurrent().back().target;
        EXPECT_EQ(graph->mask(made), static_cast<int32_t>(c.mask));
        EXPECT_EQ(graph->isWinning(made), c.winning);
        EXPECT_EQ(graph->isLosing(made), !c.winning);
        ASSERT_EQ(sink.keys.size(), 1u);
        EXPECT_EQ(sink.keys[0].set, current);
        EXPECT_EQ(sink.keys[0].direction, kolu::PO_BACKWARD);
        // The same states again reach the same terminal set (exact match), and queue nothing
        // since the current set is still queued backward.
        ASSERT_TRUE(put({"B", 0, 5}, c.mask, {a}));
        ASSERT_TRUE(flush());
        EXPECT_EQ(edgesOfCurrent().back().target, made);
        EXPECT_EQ(sink.keys.size(), 1u);
    }
}

TEST_F(BuildSetTest, WithoutAJobNoMaskIsTerminal)
{
    POBuildSetFilter plain;
    plain.setProperty(kolu::key::POSETGRAPH, graph.get());
    plain.setProperty(kolu::key::POSTATESTORAGE, storage.get());
    plain.setProperty(pipeline::key::SYSTEM, system);
    plain.connect(&sink);
    plain.prepare();
    plain.setCurrent(&current);
    kolu::POSuccessor successor{state({"B", 0, 5}, 0xFFFFFFFEu), {action("a")}};
    ASSERT_TRUE(plain.put(&successor));
    ASSERT_TRUE(plain.put(nullptr));
    POSetNode* made = edgesOfCurrent().back().target;
    EXPECT_FALSE(graph->isWinning(made) || graph->isLosing(made));
    ASSERT_EQ(sink.keys.size(), 1u);
    EXPECT_EQ(sink.keys[0].direction, kolu::PO_FORWARD);
    plain.finish();
}

TEST_F(BuildSetTest, TheCurrentSetIsQueuedBackwardOnlyForDecidedTargets)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    const int32_t c = action("c");
    // Two groups reaching undecided sets (one new, one existing): no backward key.
    POSetNode* undecided = existingSet({{"C", 0, 1}}, OUTSIDE);
    graph->markQueued(setkey_t{undecided, kolu::PO_FORWARD});
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {a}));
    ASSERT_TRUE(put({"C", 0, 1}, OUTSIDE, {b}));
    ASSERT_TRUE(flush());
    EXPECT_EQ(edgesOfCurrent().size(), 2u);
    EXPECT_EQ(keysOf(kolu::PO_BACKWARD), 0u);
    EXPECT_EQ(keysOf(kolu::PO_FORWARD), 1u);

    // Three groups: an exact match with a winning set, a terminal mask and an undecided new
    // set: the current set is queued backward once.
    sink.keys.clear();
    POSetNode* won = existingSet({{"B", 4, 5}}, OUTSIDE);
    graph->markWinning(won);
    ASSERT_TRUE(put({"B", 4, 5}, OUTSIDE, {a}));
    ASSERT_TRUE(put({"B", 0, 1}, LOSE, {b}));
    ASSERT_TRUE(put({"C", 6, 7}, OUTSIDE, {c}));
    ASSERT_TRUE(flush());
    EXPECT_EQ(keysOf(kolu::PO_BACKWARD), 1u);
    EXPECT_EQ(keysOf(kolu::PO_FORWARD), 1u);
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 5u);
    EXPECT_EQ(edges[2].target, won);

    // Already queued backward: the next flush with a decided target puts no key.
    sink.keys.clear();
    ASSERT_TRUE(put({"B", 4, 5}, OUTSIDE, {a}));
    ASSERT_TRUE(flush());
    EXPECT_TRUE(sink.keys.empty());
}

TEST_F(BuildSetTest, TwoChoicesWithTheSameStatesShareOneNewSet)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {a, b}));
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].target, edges[1].target);
    EXPECT_EQ(graph->size(), 2u);
    EXPECT_EQ(keysOf(kolu::PO_FORWARD), 1u);
}

// ---------------------------------------------------------------- deadlocks

TEST_F(BuildSetTest, WithdrawnActionsLoseTheirGroupsAndBecomeDeadlockActions)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    const int32_t c = action("c");
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {a}));
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {b}));
    ASSERT_TRUE(put({"B", 4, 5}, OUTSIDE, {c}));
    ASSERT_TRUE(withdraw({a}));
    ASSERT_TRUE(withdraw({c}));
    // A withdraw report stores nothing.
    EXPECT_EQ(builder->groupCount(), 3u);
    ActionList reported = builder->deadlockList();
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (ActionList{std::min(a, c), std::max(a, c)}));
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].action, b);
    EXPECT_TRUE(setHolds(edges[0].target, {{"B", 2, 3}}));
    ActionList recorded = graph->deadlockActions(current);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, reported);
    EXPECT_TRUE(builder->deadlockList().empty());
    // The dropped groups' records are gone: the initial record and B[2,3] remain.
    EXPECT_EQ(storage->size(), 2u);
}

TEST_F(BuildSetTest, AnAllExceptWithdrawKeepsOnlyItsExceptions)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    const int32_t c = action("c");
    // s1 under every action (-2 group), s2 under [a], s3 under all but c (c tracked).
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {BS_ALL}));
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {a}));
    ASSERT_TRUE(put({"B", 4, 5}, OUTSIDE, {BS_ALL, c}));
    // c's group is a copy of the -2 group before s3: {s1}.
    EXPECT_TRUE(groupHolds(c, OUTSIDE, {{"B", 0, 1}}));
    // Every action but b and c may deadlock: a's group goes; b (untracked) takes over the
    // -2 group {s1, s3}; c keeps its group; the default choice goes.
    ASSERT_TRUE(withdraw({BS_ALL, b, c}));
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 2u);
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.action);
        if (e.action == b)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}, {"B", 4, 5}}));
        else if (e.action == c)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}}));
        else
            ADD_FAILURE() << "unexpected label";
    }
    const ActionList& recorded = graph->deadlockActions(current);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front(), BS_ALL);
    ActionList exceptions(recorded.begin() + 1, recorded.end());
    std::sort(exceptions.begin(), exceptions.end());
    EXPECT_EQ(exceptions, (ActionList{std::min(b, c), std::max(b, c)}));
    // Records left: the initial one, s1 and s3 (s2 was only in a's group).
    EXPECT_EQ(storage->size(), 3u);
}

TEST_F(BuildSetTest, ExplicitOnlyActionsAlsoGetWhatTheDefaultChoiceReached)
{
    const int32_t a = action("a");
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {BS_ALL}));
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {a}));
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 2u);
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.action);
        if (e.action == a)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}, {"B", 2, 3}}));
        else if (e.action == DEFAULT)
            EXPECT_TRUE(setHolds(e.target, {{"B", 0, 1}}));
        else
            ADD_FAILURE() << "unexpected label";
    }
}

// ---------------------------------------------------------------- buffers kept between explorations

// The builder keeps its groups, their lists and its indexes from one exploration to the next.
// Explorations of different shapes one after the other (more and more discrete parts, met in
// another order each time, with a zone count that varies by part) must each give sets holding
// exactly what that exploration put: a: every state; b: those of odd v.
TEST_F(BuildSetTest, ExplorationsOneAfterAnotherEachGetTheirOwnStates)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    std::vector<POSetNode*> sets{current};
    for (int32_t round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t values = 3 + 3 * round;  // up to 15
        std::vector<Valued> all;
        std::vector<Valued> odd;
        for (int32_t i = 0; i < values; ++i) {
            const int32_t v = round % 2 == 0 ? i : values - 1 - i;
            for (int32_t z = 0; z <= (v + round) % 3; ++z) {
                const Zone zone{"B", 3 * z, 3 * z + 1};
                ASSERT_TRUE(put(state(zone, OUTSIDE, v), {a}));
                all.push_back({v, zone});
                if (v % 2 == 1) {
                    ASSERT_TRUE(put(state(zone, OUTSIDE, v), {b}));
                    odd.push_back({v, zone});
                }
            }
        }
        const size_t before = edgesOfCurrent().size();
        ASSERT_TRUE(flush());
        const auto edges = edgesOfCurrent();
        ASSERT_EQ(edges.size(), before + 2);
        for (size_t i = before; i < edges.size(); ++i) {
            SCOPED_TRACE(edges[i].action);
            ASSERT_TRUE(edges[i].action == a || edges[i].action == b);
            EXPECT_TRUE(holdsValued(flat(edges[i].target->groups), edges[i].action == a ? all : odd));
            // One list per discrete part.
            EXPECT_EQ(edges[i].target->groups.size(), static_cast<size_t>(edges[i].action == a ? values : values / 2));
            sets.push_back(edges[i].target);
        }
        EXPECT_EQ(builder->groupCount(), 0u);
        EXPECT_EQ(storage->size(), graphRecords(sets));
    }
}

// A withdraw of every action but c drops a's group, and the flush then makes c's group (a copy
// of the default choice's) from the pooled group a left: c must get all the default choice's
// discrete parts, whatever a's parts were.
TEST_F(BuildSetTest, AGroupMadeAfterADropHoldsOnlyItsOwnParts)
{
    const int32_t a = action("a");
    const int32_t c = action("c");
    std::vector<Valued> expected;
    for (int32_t v = 0; v < 5; ++v)
        ASSERT_TRUE(put(state({"B", 0, 1}, OUTSIDE, v), {a}));
    for (int32_t v = 2; v < 7; ++v) {
        ASSERT_TRUE(put(state({"B", 3, 4}, OUTSIDE, v), {BS_ALL}));
        expected.push_back({v, {"B", 3, 4}});
    }
    ASSERT_TRUE(withdraw({BS_ALL, c}));
    ASSERT_TRUE(flush());
    const auto edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].action, c);
    EXPECT_TRUE(holdsValued(flat(edges[0].target->groups), expected));
    // The initial record and the five of the default choice; a's went with its group.
    EXPECT_EQ(storage->size(), 6u);
}

// ---------------------------------------------------------------- releasing

TEST_F(BuildSetTest, AFlushReleasesEveryRecordTheGroupsHeld)
{
    const int32_t a = action("a");
    const int32_t b = action("b");
    // Many overlapping states under several choices, then a flush: what stays stored is what
    // the graph's sets hold.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(put({"B", i, i + 2}, OUTSIDE, {a}));
        ASSERT_TRUE(put({"C", 0, i}, OUTSIDE, {BS_ALL, b}));
        ASSERT_TRUE(put({"B", 0, i}, WIN, {b}));
    }
    ASSERT_TRUE(flush());
    std::vector<POSetNode*> sets{current};
    for (const Edge& e : edgesOfCurrent())
        sets.push_back(e.target);
    EXPECT_EQ(storage->size(), graphRecords(sets));
    EXPECT_EQ(builder->groupCount(), 0u);
    // Derived by hand: a's group ends as {B[i,i+2] for i = 0..5} (an antichain of six) plus
    // the copy of the -2 group {C[0,5]} (a is met only in explicit lists); the -2 group
    // {C[0,5]}; b's winning group {B[0,5]}. With the initial record: 1 + 6 + 1 + 1 = 9.
    EXPECT_EQ(storage->size(), 9u);
}

TEST_F(BuildSetTest, DestroyingTheBuilderMidExplorationReleasesItsRecords)
{
    ASSERT_TRUE(put({"B", 0, 1}, OUTSIDE, {action("a")}));
    ASSERT_TRUE(put({"B", 2, 3}, OUTSIDE, {BS_ALL}));
    EXPECT_EQ(storage->size(), 3u);
    builder->finish();
    builder.reset();
    EXPECT_EQ(storage->size(), 1u);
    builder = std::make_unique<POBuildSetFilter>();
}

// A flush that compares a large group with a set of the graph ticks the work meter per record
// it unpacks: 100 zones at B in the group and the same 100 in an undecided set of the same
// mask, so the comparison unpacks 200 records (equal: the group is linked to that set). A stop
// throws out of the flush and leaves the group held (each record then has one reference from
// the set and one from the group); deleting the builder gives the group's back.
TEST_F(BuildSetTest, FlushTicksPerRecordComparedAndAStopEndsIt)
{
    constexpr int32_t n = 100;
    std::vector<Zone> zones;
    for (int32_t i = 0; i < n; ++i)
        zones.push_back({"B", 3 * i, 3 * i + 1});
    POSetNode* existing = existingSet(zones, OUTSIDE);
    kolu::POProgress meter;
    meter.setJob(&job);
    builder->setProgress(&meter);
    for (const Zone& z : zones)
        put(z, OUTSIDE, {action("a")});
    const uint64_t before = job.ticks;
    flush();
    EXPECT_GE(job.ticks - before, 2u * n);
    const std::vector<Edge> edges = edgesOfCurrent();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].target, existing);

    for (const Zone& z : zones)
        put(z, OUTSIDE, {action("a")});
    meter.stop();
    const uint64_t atStop = job.ticks;
    EXPECT_THROW(flush(), kolu::POStopped);
    EXPECT_EQ(job.ticks, atStop + 1);
    EXPECT_EQ(builder->groupCount(), 1u);
    const std::vector<POStoredState*> records = flat(existing->groups);
    ASSERT_EQ(records.size(), static_cast<size_t>(n));
    auto referencedBy = [&](int32_t holders) {
        return std::count_if(records.begin(), records.end(), [&](const POStoredState* r) { return r->count == holders; });
    };
    EXPECT_EQ(referencedBy(2), n);
    builder.reset();
    EXPECT_EQ(referencedBy(1), n);
    reset();  // a builder for the fixture to finish
}
} // namespace
