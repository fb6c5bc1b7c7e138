// Back-propagation over observation sets on hand-built set graphs: the decision
// of a set from the marks of its successors (winning and non-losing actions),
// which predecessors are queued, and the per-choice arrays between puts. The
// sets and edges are plain nodes owned by the fixture and linked like the set
// graph links them (out-edges newest first, in-edges in order of creation);
// the graph object only answers the queries of the stage.

#include "games/po/back_propagate.h"

#include "base/errors.h"
#include "games/keys.h"
#include "games/po/po_progress.h"
#include "games/po/set_waiting_list.h"
#include "games/po/state_storage.h"
#include "model/network/system.h"
#include "pipeline/keys.h"
#include "verifier/checker/model_checker.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kolu::ActionList;
using kolu::POSetEdge;
using kolu::POSetNode;
using kolu::setkey_t;
namespace setflag = kolu::setflag;

/** The waiting list stand-in: records every key put. */
class RecordingSink : public pipeline::Sink<setkey_t>
{
public:
    bool put(setkey_t* key) override
    {
        keys.push_back(*key);
        return true;
    }
    std::vector<setkey_t> keys;
};

enum Mark : uint32_t { U = 0, W = setflag::WINNING, L = setflag::LOSING };

class BackPropagateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        system.actionCount = 3; // ids 0 .. 2
        filter.setProperty(kolu::key::POSETGRAPH, graph.get());
        filter.setProperty(pipeline::key::SYSTEM, &system);
        filter.connect(&sink);
        filter.prepare();
    }

    POSetNode* set(uint32_t flags = U)
    {
        nodes.emplace_back();
        nodes.back().flags = flags;
        return &nodes.back();
    }

    /** Linked as the graph links a new edge: first of the source's out-edges, last of the
     * target's in-edges. */
    void edge(POSetNode* source, POSetNode* target, int32_t action)
    {
        edges.push_back(POSetEdge{source->outEdges, source, target, action});
        source->outEdges = &edges.back();
        target->inEdges.push_back(&edges.back());
    }

    /** Out-edges of s in the given list order (the first pair becomes the first out-edge). */
    void outEdges(POSetNode* s, const std::vector<std::pair<int32_t, POSetNode*>>& list)
    {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            edge(s, it->second, it->first);
    }

    bool put(POSetNode* s)
    {
        setkey_t key{s, kolu::PO_BACKWARD};
        const bool answer = filter.put(&key);
        EXPECT_TRUE(filter.isNeutral());
        return answer;
    }

    std::vector<POSetNode*> queued() const
    {
        std::vector<POSetNode*> out;
        for (const setkey_t& key : sink.keys) {
            EXPECT_EQ(key.direction, kolu::PO_BACKWARD);
            out.push_back(key.set);
        }
        return out;
    }

    static bool winning(const POSetNode* s) { return (s->flags & setflag::WINNING) != 0; }
    static bool losing(const POSetNode* s) { return (s->flags & setflag::LOSING) != 0; }

    std::shared_ptr<kolu::POKoluSetGraph> graph = std::make_shared<kolu::POKoluSetGraph>();
    System system;
    kolu::POBackPropagateFilter filter;
    RecordingSink sink;
    std::deque<POSetNode> nodes;
    std::deque<POSetEdge> edges;
};

// One row: the out-edges of S in list order as (choice, mark of the target); every target is
// a set of its own. S has one undecided predecessor P, queued exactly when S is decided.
// Per choice, all-winning holds when every target is W and some-losing when one is L; S is
// winning when some choice is all-winning, losing when every explored choice is some-losing.
// The winning and non-losing lists walk the choices from the one first met last to the one
// first met first.
struct DecisionCase
{
    const char* name;
    std::vector<std::pair<int32_t, uint32_t>> out;
    uint32_t expected;            // U, W or L
    ActionList winningActions;    // when W
    ActionList nonLosingActions;  // when W (the earlier list {9} stays when none is non-losing)
};

TEST_F(BackPropagateTest, DecisionTable)
{
    const DecisionCase cases[] = {
        // 0: {W, U}: not all winning, none losing.
        {"only choice to one winning and one undecided set", {{0, W}, {0, U}}, U, {}, {}},
        // 0: all winning; 1: undecided but not losing. Met 0, 1 -> walked 1, 0.
        {"one of two choices leads only to winning sets", {{0, W}, {1, U}}, W, {0}, {1, 0}},
        // 0: {W, L} losing; 1: {L} losing: every explored choice meets a losing set.
        {"every explored choice meets a losing set", {{0, W}, {0, L}, {1, L}}, L, {}, {}},
        // -1: {U}; 2: {U}: nothing decided.
        {"choices to undecided sets only", {{-1, U}, {2, U}}, U, {}, {}},
        // The default choice occupies slot 0 and names itself -1 in the lists.
        {"default choice to a winning set", {{-1, W}}, W, {-1}, {-1}},
        // -1 and 0 have slots of their own: -1 {L}, 0 {W}. Met -1, 0 -> walked 0, -1.
        {"default choice and choice 0 kept apart", {{-1, L}, {0, W}}, W, {0}, {0}},
        {"default choice undecided beside a winning 0", {{0, W}, {-1, U}}, W, {0}, {-1, 0}},
        // 0: {L}; -1: {U}: the default choice is not losing.
        {"one losing and one undecided choice", {{0, L}, {-1, U}}, U, {}, {}},
        // 0: {W}; 1: {W, W}; 2: {L}. Met 0, 1, 2 -> walked 2, 1, 0.
        {"two winning choices and a losing one", {{0, W}, {1, W}, {1, W}, {2, L}}, W, {1, 0}, {1, 0}},
        // 0: {U, W} not all winning; 1: {W}. Met 0, 1 -> walked 1, 0.
        {"choice revisited after another", {{0, U}, {1, W}, {0, W}}, W, {1}, {1, 0}},
        // 0: {W, L}: one choice only, and it meets a losing set.
        {"single choice with a winning and a losing target", {{0, W}, {0, L}}, L, {}, {}},
        // 0: a target marked both ways counts as winning and as losing: all-winning and
        // some-losing; S wins by 0 and no choice is non-losing, so the old list stays.
        {"target marked winning and losing", {{0, W | L}}, W, {0}, {9}},
        // Choices never explored (id 1 here) play no part.
        {"unexplored choices do not prevent losing", {{2, L}}, L, {}, {}},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        sink.keys.clear();
        POSetNode* s = set();
        s->nonLosingActions = {9};
        POSetNode* p = set();
        edge(p, s, 0);
        std::vector<std::pair<int32_t, POSetNode*>> list;
        for (const auto& [choice, mark] : c.out)
            list.emplace_back(choice, set(mark));
        outEdges(s, list);

        EXPECT_TRUE(put(s));
        EXPECT_EQ(winning(s), c.expected == W);
        EXPECT_EQ(losing(s), c.expected == L);
        if (c.expected == W) {
            EXPECT_EQ(s->winningActions, c.winningActions);
            EXPECT_EQ(s->nonLosingActions, c.nonLosingActions);
        } else {
            EXPECT_TRUE(s->winningActions.empty());
            EXPECT_EQ(s->nonLosingActions, ActionList{9});
        }
        EXPECT_EQ(queued(), c.expected == U ? std::vector<POSetNode*>{} : std::vector<POSetNode*>{p});
        EXPECT_EQ(p->flags, U) << "the queued mark is the driver's";
    }
}

TEST_F(BackPropagateTest, SetWithoutOutEdgesStaysUndecided)
{
    POSetNode* s = set();
    POSetNode* p = set();
    edge(p, s, 1);
    EXPECT_TRUE(put(s));
    EXPECT_EQ(s->flags, U);
    EXPECT_TRUE(sink.keys.empty());
}

TEST_F(BackPropagateTest, DecidedOrBackwardQueuedPredecessorsAreNotQueued)
{
    POSetNode* s = set();
    edge(s, set(L), 0);
    POSetNode* open = set();
    POSetNode* won = set(W);
    POSetNode* lost = set(L);
    POSetNode* waitingBackward = set(setflag::QUEUED_BACKWARD);
    POSetNode* waitingForward = set(setflag::QUEUED_FORWARD);
    for (POSetNode* p : {open, won, lost, waitingBackward, waitingForward})
        edge(p, s, 0);
    // S's own loop under 1, and a losing target under 1 too: 0 {L}, 1 {L, S}: S is losing.
    // S itself is decided by the time its in-edges are walked, so it is not queued.
    edge(s, s, 1);
    edge(s, set(L), 1);
    EXPECT_TRUE(put(s));
    ASSERT_TRUE(losing(s));
    // In-edge order; a set waiting forward still needs its backward evaluation.
    EXPECT_EQ(queued(), (std::vector<POSetNode*>{open, waitingForward}));
}

TEST_F(BackPropagateTest, PredecessorIsQueuedOncePerDecidedSuccessor)
{
    // P reaches S1 under 0 and S2 under 1, and S2 also under the default choice. S1 and S2
    // become winning one after the other before P is taken: P is queued once per in-edge of a
    // decided set, three times.
    POSetNode* p = set();
    POSetNode* s1 = set();
    POSetNode* s2 = set();
    edge(p, s1, 0);
    edge(p, s2, 1);
    edge(p, s2, -1);
    edge(s1, set(W), 2);
    edge(s2, set(W), -1);
    EXPECT_TRUE(put(s1));
    EXPECT_TRUE(put(s2));
    EXPECT_TRUE(winning(s1));
    EXPECT_TRUE(winning(s2));
    EXPECT_EQ(queued(), (std::vector<POSetNode*>{p, p, p}));
}

TEST_F(BackPropagateTest, SetPutAgainIsEvaluatedAgainAndItsListsReplaced)
{
    POSetNode* s = set();
    POSetNode* t = set();
    edge(s, t, 0);
    edge(s, set(W), 1);
    EXPECT_TRUE(put(s));
    ASSERT_TRUE(winning(s));
    // Met 1, 0 (newest edge first) -> walked 0, 1; only 1 is all-winning.
    EXPECT_EQ(s->winningActions, ActionList{1});
    EXPECT_EQ(s->nonLosingActions, (ActionList{0, 1}));
    // t wins meanwhile; choice 0 is now all-winning too.
    t->flags = W;
    EXPECT_TRUE(put(s));
    EXPECT_EQ(s->winningActions, (ActionList{0, 1}));
    EXPECT_EQ(s->nonLosingActions, (ActionList{0, 1}));
}

TEST_F(BackPropagateTest, ArraysHaveOneSlotPerChoiceAndStayNeutral)
{
    // Three action ids plus the default choice.
    EXPECT_EQ(filter.slotCount(), 4u);
    EXPECT_TRUE(filter.isNeutral());
    // A choice the System did not announce gets a slot of its own instead of writing past
    // the arrays.
    POSetNode* s = set();
    edge(s, set(U), 7);
    edge(s, set(L), 2);
    EXPECT_TRUE(put(s));
    EXPECT_EQ(filter.slotCount(), 9u);
    EXPECT_EQ(s->flags, U);
    // A label that is no choice: refused, and the arrays are still neutral.
    POSetNode* bad = set();
    // Out-edges: 0 {L} first (its slot is touched), then the bad label.
    edge(bad, set(W), kolu::action::ALL_EXCEPT);
    edge(bad, set(L), 0);
    setkey_t key{bad, kolu::PO_BACKWARD};
    EXPECT_THROW(filter.put(&key), Bug);
    EXPECT_TRUE(filter.isNeutral());
    EXPECT_EQ(bad->flags, U);
    // The next put is judged afresh: choice 0 here meets no losing set.
    POSetNode* next = set();
    edge(next, set(W), 0);
    EXPECT_TRUE(put(next));
    EXPECT_TRUE(winning(next));
    EXPECT_EQ(next->winningActions, ActionList{0});
}

TEST_F(BackPropagateTest, MarksFlowBackThroughTheWaitingList)
{
    // A -0-> B -0-> G (winning), B -1-> X (undecided); A -1-> C -0-> Bad (losing).
    // Backward keys come last in first out. C first: losing, A queued. A: 1 {C} losing, 0 {B}
    // undecided: no decision. B: 0 {G} wins, A queued again. A: 0 {B} wins.
    POSetNode* a = set();
    POSetNode* b = set();
    POSetNode* c = set();
    edge(a, b, 0);
    edge(a, c, 1);
    edge(b, set(W), 0);
    edge(b, set(U), 1);
    edge(c, set(L), 0);
    std::unique_ptr<kolu::SetWaitingList> waiting(kolu::makeSetWaitingList(2));
    filter.connect(waiting.get());
    for (POSetNode* start : {b, c}) {
        setkey_t key{start, kolu::PO_BACKWARD};
        waiting->put(&key);
    }
    setkey_t key;
    std::vector<POSetNode*> order;
    while (waiting->get(key)) {
        order.push_back(key.set);
        EXPECT_TRUE(filter.put(&key));
    }
    EXPECT_EQ(order, (std::vector<POSetNode*>{c, a, b, a}));
    EXPECT_TRUE(losing(c));
    EXPECT_TRUE(winning(b));
    EXPECT_TRUE(winning(a));
    EXPECT_FALSE(losing(a));
    EXPECT_EQ(a->winningActions, ActionList{0});
    // Met 1, 0 -> walked 0, 1; choice 1 leads to the losing C: only 0 is non-losing.
    EXPECT_EQ(a->nonLosingActions, ActionList{0});
}

TEST_F(BackPropagateTest, DecidedSetWithPredecessorsNeedsAWaitingList)
{
    kolu::POBackPropagateFilter unconnected;
    unconnected.setProperty(kolu::key::POSETGRAPH, graph.get());
    unconnected.setProperty(pipeline::key::SYSTEM, &system);
    unconnected.prepare();
    POSetNode* s = set();
    edge(s, set(W), 0);
    // Without predecessors nothing is queued: fine.
    setkey_t key{s, kolu::PO_BACKWARD};
    EXPECT_TRUE(unconnected.put(&key));
    EXPECT_TRUE(winning(s));
    POSetNode* s2 = set();
    edge(s2, set(W), 0);
    edge(set(), s2, 0);
    key.set = s2;
    EXPECT_THROW(unconnected.put(&key), Bug);
}

TEST_F(BackPropagateTest, PutWithoutASetGraphIsRefused)
{
    kolu::POBackPropagateFilter withoutGraph;
    withoutGraph.prepare();
    POSetNode* s = set();
    edge(s, set(W), 0);
    setkey_t key{s, kolu::PO_BACKWARD};
    EXPECT_THROW(withoutGraph.put(&key), Bug);
    EXPECT_EQ(s->flags, U);
}

TEST_F(BackPropagateTest, GraphWithoutSharedOwnerIsRefused)
{
    kolu::POKoluSetGraph unowned;
    kolu::POBackPropagateFilter other;
    EXPECT_THROW(other.setProperty(kolu::key::POSETGRAPH, &unowned), std::bad_weak_ptr);
}

/** A job that counts its ticks. */
class TickCountingJob : public BasicJob
{
public:
    TickCountingJob(): BasicJob(PropertyRecord{}) {}
    void tick() override { ++ticks; }
    uint64_t ticks = 0;
};

// A set with thousands of edges is re-evaluated with ticks of the work meter between its edges
// (at least one per 512 edges looked at: 1024 out-edges, all to winning sets, and 1024 undecided
// predecessors queued once it is winning). A stop throws out of the put at the next tick and
// leaves the per-choice arrays neutral.
TEST_F(BackPropagateTest, ManyEdgesTickTheMeterAndAStopEndsThePut)
{
    TickCountingJob job;
    kolu::POProgress meter;
    meter.setJob(&job);
    filter.setProgress(&meter);
    POSetNode* s = set();
    for (int i = 0; i < 1024; ++i)
        edge(s, set(W), i % 3);
    for (int i = 0; i < 1024; ++i)
        edge(set(), s, 0);
    EXPECT_TRUE(put(s));
    EXPECT_TRUE(winning(s));
    EXPECT_EQ(queued().size(), 1024u);
    EXPECT_GE(job.ticks, 4u);

    POSetNode* t = set();
    for (int i = 0; i < 1024; ++i)
        edge(t, set(W), i % 3);
    meter.stop();
    setkey_t key{t, kolu::PO_BACKWARD};
    EXPECT_THROW(filter.put(&key), kolu::POStopped);
    EXPECT_TRUE(filter.isNeutral());
    EXPECT_FALSE(winning(t));
    filter.setProgress(nullptr);
}
} // namespace
