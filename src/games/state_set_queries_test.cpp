// The queries and restarts of the game state set: action lists, lookups for
// symbolic and concrete states, merging records of one discrete state, the
// cooperative re-seeding, the Büchi iteration and the time restriction. The
// game is the one of state_set_test_util.h (A with x <= 5; A -> B controllable
// when x <= 1, A -> C uncontrollable when x >= 3; B, C -> D); records and their
// federations are set by hand and the expected zones derived in the comments.

#include "games/state_set_test_util.h"

#include "base/pointer_set.h"
#include "games/keys.h"
#include "games/waiting_list.h"
#include "model/state/concrete_state.h"
#include "qova/checking/model_loader.h"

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

/** Keeps the keys put into it. */
class QueriesKeySink : public pipeline::Sink<kolu::waitingkey_t>
{
public:
    bool put(kolu::waitingkey_t* key) override
    {
        keys.push_back(*key);
        return true;
    }
    std::vector<kolu::waitingkey_t> keys;
};

class StateSetQueriesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(f.ready()); }

    /** A compiled state predicate of the fixture's game (location tests and clock constraints). */
    static std::shared_ptr<Expression> predicate(StateSetFixture& fx, const std::string& text)
    {
        QOVA::expression_t e = QOVA::parseExpression(text.c_str(), *fx.model->document, true);
        EXPECT_FALSE(e.empty()) << text;
        return fx.model->compiler->compileConstraint(e, nullptr);
    }

    std::shared_ptr<Expression> integerExpression(const std::string& text)
    {
        QOVA::expression_t e = QOVA::parseExpression(text.c_str(), *f.model->document, true);
        EXPECT_FALSE(e.empty()) << text;
        return f.model->compiler->compileExpression(e);
    }

    /** x in the interval minus x in the other (strict bounds by hand are error-prone). */
    dbm::fed_t minus(Interval a, Interval b) const
    {
        dbm::fed_t z = f.zone(a);
        z.subtract(f.zone(b));
        return z;
    }

    dbm::fed_t empty() const { return dbm::fed_t(f.dim); }

    StateSetFixture f;
};

// ---- actions -------------------------------------------------------------------------------

TEST_F(StateSetQueriesTest, ActionLists)
{
    const Transition toB = f.transition(0);  // controllable, x <= 1
    const Transition toC = f.transition(1);  // uncontrollable, x >= 3
    ASSERT_TRUE(toB.isControllable());
    ASSERT_FALSE(toC.isControllable());

    struct Entry
    {
        const Transition* transition;  // null: wait
        dbm::fed_t zone;
    };
    struct Case
    {
        const char* name;
        bool winningSide, allEdges, exclusive;
        dbm::fed_t aWinning, aLosing, bLosing, cWinning, cLosing;
        bool none;                      // an empty pointer
        std::vector<Entry> entries;     // in list order
    };
    // a: A with x in [0,5]; b: B with x in [0,1]; c: C with x in [3,5]; edges a -> b (added
    // first) and a -> c, so the outgoing list of a holds a -> c first.
    // The predecessor of a target zone through A -> B is the zone with x <= 1 (the guard) and
    // x <= 5 (A's invariant); through A -> C the zone with x >= 3 and x <= 5.
    const std::vector<Case> cases = {
        {"controller: the controllable edge and waiting everywhere", false, false, false,
         empty(), empty(), empty(), empty(), empty(), false,
         {{&toB, f.zone({0, 1})}, {nullptr, f.zone({0, 5})}}},
        {"controller, exclusive: waiting only where the edge is not taken", false, false, true,
         empty(), empty(), empty(), empty(), empty(), false,
         {{&toB, f.zone({0, 1})}, {nullptr, minus({0, 5}, {0, 1})}}},
        {"controller: the losing part of a is left out", false, false, false,
         empty(), f.zone({0, 0}), empty(), empty(), empty(), false,
         {{&toB, minus({0, 1}, {0, 0})}, {nullptr, minus({0, 5}, {0, 0})}}},
        {"controller: a losing target gives no action", false, false, false,
         empty(), empty(), f.zone({0, 1}), empty(), empty(), false,
         {{nullptr, f.zone({0, 5})}}},
        {"controller, all edges: both edges", false, true, false,
         empty(), empty(), empty(), empty(), f.zone({4, 5}), false,
         {{&toC, minus({3, 5}, {4, 5})}, {&toB, f.zone({0, 1})}, {nullptr, f.zone({0, 5})}}},
        {"opponent: the uncontrollable edge outside winning", true, false, false,
         f.zone({0, 1}), empty(), empty(), f.zone({5, 5}), empty(), false,
         {{&toC, minus({3, 5}, {5, 5})}, {nullptr, minus({0, 5}, {0, 1})}}},
        {"opponent, all edges: no edge at all, only the wait entry", true, true, false,
         f.zone({0, 1}), empty(), empty(), empty(), empty(), false,
         {{nullptr, minus({0, 5}, {0, 1})}}},
        {"opponent: nothing remains outside winning", true, false, false,
         f.zone({0, 5}), empty(), empty(), empty(), empty(), true, {}},
        {"controller: nothing remains outside losing", false, true, true,
         empty(), f.zone({0, 5}), empty(), empty(), empty(), true, {}},
    };
    State* a = f.store("A", {0, 5});
    State* b = f.store("B", {0, 1});
    State* c = f.store("C", {3, 5});
    f.set->addEdge(a, b, toB);
    f.set->addEdge(a, c, toC);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        a->winning = k.aWinning;
        a->losing = k.aLosing;
        b->losing = k.bLosing;
        c->winning = k.cWinning;
        c->losing = k.cLosing;
        const auto list = f.set->actions(a, k.winningSide, k.allEdges, k.exclusive);
        if (k.none) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->locations, a->locations);
        EXPECT_EQ(list->integers, a->integers);
        EXPECT_EQ(list->keyHash, a->hash);
        ASSERT_EQ(list->entries.size(), k.entries.size());
        for (size_t i = 0; i < k.entries.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const auto& [transition, zone] = list->entries[i];
            if (k.entries[i].transition == nullptr)
                EXPECT_FALSE(transition);
            else
                EXPECT_EQ(transition, *k.entries[i].transition);
            EXPECT_TRUE(StateSetFixture::same(zone, k.entries[i].zone));
        }
    }
}

// ---- lookups --------------------------------------------------------------------------------

TEST_F(StateSetQueriesTest, FindIncluding)
{
    State* low = f.store("B", {0, 2});
    State* high = f.store("B", {3, 5});
    State* other = f.store("C", {0, 5}, 1);  // makes i = 1 a known integer vector
    struct Case
    {
        const char* name;
        const char* location;
        Interval x;
        int32_t i;
        State* expected;
    };
    const Case cases[] = {
        {"inside the first", "B", {1, 2}, 0, low},
        {"equal to the first", "B", {0, 2}, 0, low},
        {"inside the second", "B", {3, 4}, 0, high},
        {"across both", "B", {1, 4}, 0, nullptr},
        {"known location and integers, never together", "B", {0, 1}, 1, nullptr},
        {"integers never stored", "B", {0, 1}, 2, nullptr},
        {"location never stored", "D", {0, 1}, 0, nullptr},
        {"another discrete state", "C", {2, 3}, 1, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.set->findIncluding(*f.state(c.location, c.x, c.i)), c.expected);
    }
}

TEST_F(StateSetQueriesTest, FindConcrete)
{
    // Two records of B: x in [0,2] and x in [1,5]; they overlap on [1,2].
    State* r1 = f.store("B", {0, 2});
    State* r2 = f.store("B", {1, 5});
    State* d = f.store("D", {0, 5});
    struct Case
    {
        const char* name;
        double x;
        bool r1Edge;
        Interval r1Losing;  // hi < lo: empty
        Interval r2Winning;
        State* expected;
    };
    const Case cases[] = {
        {"only the second holds the point", 4.0, true, {1, 0}, {1, 0}, r2},
        {"outside every zone", 6.0, true, {0, 2}, {1, 5}, nullptr},
        {"a record with edges first", 1.5, true, {1, 0}, {1, 0}, r1},
        {"a decided point beats edges", 1.5, true, {1, 0}, {1, 2}, r2},
        {"decided with edges beats decided", 1.5, true, {1, 2}, {1, 2}, r1},
        {"a point outside the decided part does not count", 1.5, true, {0, 1}, {2, 3}, r1},
    };
    auto concrete = ConcreteState::makeInitial(*f.system);
    concrete->setLocation(0, model_testing::locationOf(*f.system, "P", "B"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.r1Edge && r1->outgoing.empty())
            f.set->addEdge(r1, d, f.transition(2));
        r1->losing = c.r1Losing.hi < c.r1Losing.lo ? empty() : f.zone(c.r1Losing);
        r2->winning = c.r2Winning.hi < c.r2Winning.lo ? empty() : f.zone(c.r2Winning);
        concrete->clockValues()[f.x] = c.x;
        EXPECT_EQ(f.set->findConcrete(*concrete), c.expected);
    }
    // Without any decided part or edge the first record of the chain answers: one of the two.
    StateSetFixture g;
    State* s1 = g.store("B", {0, 2});
    State* s2 = g.store("B", {1, 5});
    auto point = ConcreteState::makeInitial(*g.system);
    point->setLocation(0, model_testing::locationOf(*g.system, "P", "B"));
    point->clockValues()[g.x] = 1.5;
    State* found = g.set->findConcrete(*point);
    EXPECT_TRUE(found == s1 || found == s2);
    point->setLocation(0, model_testing::locationOf(*g.system, "P", "C"));
    EXPECT_EQ(g.set->findConcrete(*point), nullptr);
}

// ---- merging -----------------------------------------------------------------------------------

TEST_F(StateSetQueriesTest, MergeDuplicatesUnitesWithinEachZone)
{
    // Two records of B: x in [0,2] and x in [1,5]; a record of C stays as it is.
    State* r1 = f.store("B", {0, 2});
    State* r2 = f.store("B", {1, 5});
    State* c = f.store("C", {0, 5});
    r1->winning = f.zone({0, 1});
    r2->winning = f.zone({4, 5});
    r2->losing = f.zone({2, 3});
    r1->accepting = f.zone({0, 0});
    c->winning = f.zone({0, 5});
    f.set->mergeDuplicates(false);
    // United winning [0,1] + [4,5], losing [2,3], accepting [0,0]; each within its own zone.
    EXPECT_TRUE(StateSetFixture::same(r1->winning, f.zone({0, 1})));
    dbm::fed_t r2Winning = f.zone({1, 1});
    r2Winning.unionWith(f.zone({4, 5}));
    EXPECT_TRUE(StateSetFixture::same(r2->winning, r2Winning));
    EXPECT_TRUE(StateSetFixture::same(r1->losing, f.zone({2, 2})));
    EXPECT_TRUE(StateSetFixture::same(r2->losing, f.zone({2, 3})));
    EXPECT_TRUE(StateSetFixture::same(r1->accepting, f.zone({0, 0})));
    EXPECT_TRUE(r2->accepting.isEmpty());
    EXPECT_TRUE(StateSetFixture::same(c->winning, f.zone({0, 5})));
    for (State* r : {r1, r2, c})
        EXPECT_FALSE(r->has(flag::MARK));
}

// ---- cooperative re-seeding ------------------------------------------------------------------------

TEST_F(StateSetQueriesTest, ReseedCooperative)
{
    // goal: B with x <= 1, or D with x <= 2; avoid: C with x >= 4, or D with x >= 2.
    struct Case
    {
        const char* name;
        bool markGoal, markAvoid, buchi;
        uint32_t a, b, c, d;               // expected flags
        std::set<std::string> queued;      // records with a backward key
    };
    // b: winning [0,1] of [0,3]; c: losing [4,5] of [3,5]; d: losing [2,5], winning [0,2): d lies
    // in goal and avoid and is decided. A changed record queues itself (unless decided) and its
    // undecided sources: b (goal) queues a; d queues b and c; c (avoid) queues a.
    const uint32_t queued = flag::REFERENCED | flag::BACKWARD | flag::PRIORITY;
    const Case cases[] = {
        {"goal changed", true, false, false, flag::STORED | queued, flag::STORED | flag::GOAL | queued,
         flag::STORED | flag::AVOID | queued, flag::STORED | flag::GOAL | flag::AVOID | flag::DECIDED,
         {"a", "b", "c"}},
        {"avoid changed", false, true, false, flag::STORED | queued, flag::STORED | flag::GOAL | queued,
         flag::STORED | flag::AVOID | queued, flag::STORED | flag::GOAL | flag::AVOID | flag::DECIDED,
         {"a", "b", "c"}},
        {"nothing changed", false, false, true, flag::STORED, flag::STORED | flag::GOAL,
         flag::STORED | flag::AVOID, flag::STORED | flag::GOAL | flag::AVOID | flag::DECIDED, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StateSetFixture g;
        ASSERT_TRUE(g.ready());
        const auto goal = predicate(g, "(P.B && x <= 1) || (P.D && x <= 2)");
        const auto avoid = predicate(g, "(P.C && x >= 4) || (P.D && x >= 2)");
        State* a = g.store("A", {0, 5});
        State* b = g.store("B", {0, 3});
        State* c = g.store("C", {3, 5});
        State* d = g.store("D", {0, 5});
        g.set->addEdge(a, b, g.transition(0));
        g.set->addEdge(a, c, g.transition(1));
        g.set->addEdge(b, d, g.transition(2));
        g.set->addEdge(c, d, g.transition(3));
        b->flags |= flag::GOAL;
        c->flags |= flag::AVOID;
        d->flags |= flag::GOAL | flag::AVOID;
        for (State* r : {a, b, c, d}) {
            r->flags |= flag::STALE | flag::POSTPONED | flag::DECIDED;  // all cleared
            r->winning = g.zone({0, 5});
            r->losing = g.zone({0, 5});
        }
        g.set->setProperty(kolu::key::BUCHI, const_cast<bool*>(&k.buchi));
        QueriesKeySink sink;
        g.set->reseedCooperative(sink, k.markGoal, goal.get(), k.markAvoid, avoid.get());

        EXPECT_EQ(a->flags, k.a);
        EXPECT_EQ(b->flags, k.b);
        EXPECT_EQ(c->flags, k.c);
        EXPECT_EQ(d->flags, k.d);
        EXPECT_TRUE(a->winning.isEmpty());
        EXPECT_TRUE(a->losing.isEmpty());
        EXPECT_TRUE(StateSetFixture::same(b->winning, g.zone({0, 1})));
        EXPECT_TRUE(b->losing.isEmpty());
        EXPECT_TRUE(c->winning.isEmpty());
        EXPECT_TRUE(StateSetFixture::same(c->losing, g.zone({4, 5})));
        EXPECT_TRUE(StateSetFixture::same(d->losing, g.zone({2, 5})));
        EXPECT_TRUE(StateSetFixture::same(d->winning, minus({0, 5}, {2, 5})));
        EXPECT_TRUE(StateSetFixture::same(b->accepting, k.buchi ? b->winning : empty()));
        EXPECT_TRUE(StateSetFixture::same(d->accepting, k.buchi ? d->winning : empty()));

        std::map<const State*, std::string> names = {{a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}};
        std::multiset<std::string> keys;
        for (const kolu::waitingkey_t& key : sink.keys) {
            EXPECT_EQ(key.direction, kolu::BACKWARD_ENTRY);
            EXPECT_TRUE(key.payload.empty());
            keys.insert(names[key.state]);
        }
        EXPECT_EQ(keys, std::multiset<std::string>(k.queued.begin(), k.queued.end()));

    }
}

TEST_F(StateSetQueriesTest, ReseedCooperativeLeavesDecidedSourcesAlone)
{
    // b (B, x in [0,1]) lies in the goal and is decided; d (D, x in [0,5]) is goal only on
    // x <= 2 and is queued. d's source b is queued only when the walk reached d before it
    // decided b: the walk follows the table.
    const auto goal = predicate(f, "P.B || (P.D && x <= 2)");
    State* b = f.store("B", {0, 1});
    State* d = f.store("D", {0, 5});
    b->flags |= flag::GOAL;
    d->flags |= flag::GOAL;
    f.set->addEdge(b, d, f.transition(2));
    bool dFirst = false;
    ChainedHashTable::Iterator it(f.set->getTable());
    ChainedHashTable::Node* node;
    while (it.next(node)) {
        if (node == d) {
            dFirst = true;
            break;
        }
        if (node == b)
            break;
    }
    QueriesKeySink sink;
    f.set->reseedCooperative(sink, true, goal.get(), false, nullptr);
    EXPECT_TRUE(b->has(flag::DECIDED));
    EXPECT_FALSE(d->has(flag::DECIDED));
    std::set<State*> queued;
    for (const kolu::waitingkey_t& key : sink.keys)
        queued.insert(key.state);
    const std::set<State*> expected = dFirst ? std::set<State*>{b, d} : std::set<State*>{d};
    EXPECT_EQ(queued, expected);
    EXPECT_EQ(sink.keys.size(), queued.size());
}

// ---- Büchi iteration -------------------------------------------------------------------------------

TEST_F(StateSetQueriesTest, BuchiIteration)
{
    struct Case
    {
        const char* name;
        Interval accepting;   // of the goal record g (B with x in [0,3]); winning is x in [0,1]
        bool queueAvoid;
        bool preload;         // the list holds a forward and a backward entry of d before
        bool another;         // expected answer
        size_t waiting;       // expected entries afterwards
        bool goalKept;        // g keeps 0x100 and its place in the goal counter
    };
    const Case cases[] = {
        // [0,1] stays [0,1]: a is queued, but nothing shrank: every backward entry goes.
        {"nothing shrank", {0, 1}, false, true, false, 1, true},
        // [0,3] shrinks to [0,1]: a is queued, another iteration.
        {"accepting shrank", {0, 3}, false, false, true, 1, true},
        {"accepting shrank, earlier entries stay", {0, 3}, false, true, true, 3, true},
        // [2,3] within [0,1] is empty: g stops counting, but nothing was queued.
        {"accepting vanished, nothing queued", {2, 3}, false, false, false, 0, false},
        // The same with the avoid record v queued: another iteration.
        {"accepting vanished, avoid queued", {2, 3}, true, false, true, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StateSetFixture h;
        ASSERT_TRUE(h.ready());
        base::PointerSet goals, wins;
        h.set->setProperty(kolu::key::GOALCOUNTER, &goals);
        h.set->setProperty(kolu::key::WINCOUNTER, &wins);
        State* a = h.store("A", {0, 5});
        State* g = h.store("B", {0, 3});
        State* v = h.store("C", {3, 5});
        State* d = h.store("D", {0, 5});
        h.set->addEdge(a, g, h.transition(0));
        h.set->addEdge(a, v, h.transition(1));
        g->flags |= flag::GOAL;
        g->winning = h.zone({0, 1});
        g->accepting = h.zone(k.accepting);
        v->flags |= flag::AVOID;
        v->winning = h.zone({3, 3});
        goals.insert(g);
        wins.insert(g);

        std::unique_ptr<kolu::WaitingList> list(kolu::makeAutomaticWaitingList());
        list->setProperty(kolu::key::STATESET, h.owner.get());
        if (k.preload) {
            ASSERT_TRUE(kolu::KoluStateSet::requestForward(d));
            kolu::waitingkey_t forward{d, kolu::FORWARD_ENTRY, {}};
            list->put(&forward);
            ASSERT_TRUE(kolu::KoluStateSet::requestBackward(d, false));
            kolu::waitingkey_t backward{d, kolu::BACKWARD_ENTRY, {}};
            list->put(&backward);
        }

        EXPECT_EQ(h.set->buchiIteration(k.queueAvoid, *list), k.another);
        EXPECT_EQ(list->size(), k.waiting);
        EXPECT_EQ(g->has(flag::GOAL), k.goalKept);
        EXPECT_EQ(goals.contains(g), k.goalKept);
        if (k.goalKept) {
            EXPECT_TRUE(StateSetFixture::same(g->accepting, h.zone({0, 1})));
        }
        if (k.another) {
            EXPECT_TRUE(wins.empty());
            for (State* r : {a, g, v, d}) {
                EXPECT_TRUE(r->winning.isEmpty());
                EXPECT_EQ(r->flags & ~(flag::REFERENCED | flag::FORWARD | flag::BACKWARD | flag::GOAL | flag::AVOID),
                          flag::STORED);
            }
        } else {
            // No backward entry is left; a forward one is.
            for (State* r : {a, g, v, d})
                EXPECT_FALSE(r->has(flag::BACKWARD));
            EXPECT_EQ(d->has(flag::FORWARD), k.preload);
            EXPECT_TRUE(wins.contains(g));
            EXPECT_TRUE(StateSetFixture::same(g->winning, h.zone({0, 1})));
            EXPECT_TRUE(StateSetFixture::same(v->winning, h.zone({3, 3})));
        }
        list.reset();
        h.set->setProperty(kolu::key::GOALCOUNTER, nullptr);
        h.set->setProperty(kolu::key::WINCOUNTER, nullptr);
    }
}

// ---- time restriction ---------------------------------------------------------------------------------

TEST_F(StateSetQueriesTest, RestrictTimeCutsZonesAndQueuesTheGoalParts)
{
    // x <= 4 - i: a, b and d have i = 1 (x <= 3), c has i = 3 (x <= 1: empty).
    const auto offset = integerExpression("i");
    const auto goal = predicate(f, "P.D && x <= 1");
    const auto avoid = predicate(f, "P.D && x >= 1");
    State* a = f.store("A", {0, 5}, 1);
    State* b = f.store("B", {0, 1}, 1);
    State* c = f.store("C", {3, 5}, 3);
    State* d = f.store("D", {0, 5}, 1);
    f.set->setInitial(a);
    f.set->addEdge(a, b, f.transition(0));
    f.set->addEdge(a, c, f.transition(1));
    f.set->addEdge(b, d, f.transition(2));
    a->winning = f.zone({0, 5});
    a->flags |= flag::DECIDED;
    d->flags |= flag::GOAL | flag::DECIDED;
    d->winning = f.zone({0, 5});

    auto list = f.set->restrictTime(f.x, 4, offset.get(), goal.get(), avoid.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(f.set->getSize(), 3);  // c is gone
    EXPECT_EQ(f.set->getInitial(), a);
    EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(a), f.zone({0, 3})));
    EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(b), f.zone({0, 1})));
    EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(d), f.zone({0, 3})));
    EXPECT_EQ(a->outgoing.size(), 1u);
    EXPECT_EQ(d->incoming.size(), 1u);
    EXPECT_FALSE(a->has(flag::DECIDED));
    EXPECT_TRUE(a->winning.isEmpty());
    // d: goal on [0,1], avoid on [1,3]: winning [0,1), losing [1,3]; queued with its source b.
    EXPECT_TRUE(StateSetFixture::same(d->winning, minus({0, 1}, {1, 1})));
    EXPECT_TRUE(StateSetFixture::same(d->losing, f.zone({1, 3})));
    EXPECT_EQ(d->flags, flag::STORED | flag::GOAL | flag::AVOID | flag::PRIORITY | flag::REFERENCED | flag::BACKWARD);
    EXPECT_EQ(b->flags, flag::STORED | flag::REFERENCED | flag::BACKWARD);
    EXPECT_EQ(a->flags, flag::STORED);
    EXPECT_EQ(list->size(), 2u);
    std::set<State*> queued;
    kolu::waitingkey_t key;
    while (list->get(key)) {
        EXPECT_EQ(key.direction, kolu::BACKWARD_ENTRY);
        queued.insert(key.state);
        f.set->releaseBackward(key.state);
    }
    EXPECT_EQ(queued, (std::set<State*>{b, d}));
}

TEST_F(StateSetQueriesTest, RestrictTimeKeepsTheInitialRecord)
{
    // The initial record a (x in [3,5]) becomes empty under x <= 2: its edges go, it stays with
    // its zone. b then has no edge left and is removed; d keeps its edge from e.
    State* a = f.store("A", {3, 5});
    State* b = f.store("B", {0, 1});
    State* d = f.store("D", {0, 1});
    State* e = f.store("C", {0, 1});
    f.set->setInitial(a);
    f.set->addEdge(a, b, f.transition(0));
    f.set->addEdge(e, d, f.transition(3));
    auto list = f.set->restrictTime(f.x, 2, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(f.set->getInitial(), a);
    EXPECT_TRUE(a->has(flag::STORED));
    EXPECT_TRUE(a->outgoing.empty());
    EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(a), f.zone({3, 5})));
    EXPECT_EQ(f.set->getSize(), 3);  // a, d and e
    EXPECT_EQ(d->incoming.size(), 1u);
    EXPECT_EQ(f.set->droppedCount, 0u);
}

} // namespace
