// Diagnostic trace generation: stored traces replayed from the initial state.
// Every replayed step is checked against the brute-force successor reference
// of the stage tests (same locations and integers, the node's zone one zone of
// the reference successor), the end node against the goal; failing steps,
// restarts from the universal zone, priorities, split zones, the frontier
// reduction and very long paths.

#include "verifier/stages/path.h"

#include "base/errors.h"
#include "model/state/symbolic_context.h"
#include "pipeline/stages/successor_filter.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using reach_testing::End;
using reach_testing::TestModel;

const char* path_model_text = R"(
clock x, y;
int n = 0;
process P() {
    state s0, s1 { x <= 5 }, s2, stuck;
    urgent stuck;
    init s0;
    trans s0 -> s1 { guard x >= 2; assign x = 0, n = n + 1; },
          s1 -> s2 { guard x >= 3; },
          s2 -> s0 { guard y >= 10; },
          stuck -> s1 { guard x >= 5; };
}
system P;
)";

/** A trace of the transitions, cut out of a store as a search would record it. */
std::shared_ptr<Trace> traceOf(const std::vector<Transition>& steps)
{
    MemoryTraceStore store;
    int32_t index = store.put(nullptr, -1);
    for (Transition t : steps)
        index = store.put(traceItem(t), index);
    return store.getTrace(index);
}

/** Every node of the path from its first node: a real run of the model. The first node is
 * one zone of the delayed start state; every later node one zone of the reference successor
 * of its predecessor through its transition. */
::testing::AssertionResult isRealRun(System& system, const SymbolicState& start, const std::shared_ptr<Path>& end,
                                     size_t expectedSteps)
{
    Path* node = linkForward(end.get());
    SymbolicState* delayed = start.clone();
    const bool alive = model_testing::referenceDelay(system, *delayed);
    const bool firstOk = alive && node->getState()->equalsDiscrete(*delayed) &&
                         node->getState()->zone.isIncludedIn(delayed->zone) && node->getState()->zone.size() == 1;
    delayed->release();
    if (!firstOk)
        return ::testing::AssertionFailure() << "the first node is not a zone of the delayed start";
    size_t steps = 0;
    for (Path* next = node->getSuccessor(); next != nullptr; node = next, next = next->getSuccessor()) {
        ++steps;
        if (next->getPredecessor().get() != node)
            return ::testing::AssertionFailure() << "step " << steps << ": links disagree";
        const auto want = model_testing::edgesOf(next->getTransition());
        bool found = false;
        for (const auto& ref : model_testing::referenceSuccessors(system, *node->getState()))
            if (ref.edges == want && ref.locations == next->getState()->locations &&
                ref.ints == next->getState()->intValues && next->getState()->zone.isIncludedIn(ref.zone))
                found = true;
        if (!found || next->getState()->zone.size() != 1)
            return ::testing::AssertionFailure() << "step " << steps << " (" << model_testing::transitionText(want)
                                                 << ") is not a successor of its predecessor";
    }
    if (node != end.get())
        return ::testing::AssertionFailure() << "the forward walk does not end at the answer";
    if (steps != expectedSteps)
        return ::testing::AssertionFailure() << steps << " steps, expected " << expectedSteps;
    return ::testing::AssertionSuccess();
}

class PathTest : public ::testing::Test
{
protected:
    Transition t(const char* from, const char* to) { return TestModel::transition({model.edge("P", from, to)}); }
    bool holds(const std::string& goal, const Path& node)
    {
        SymbolicState* probe = node.getState()->clone();
        SymbolicEvalContext context(probe);
        const bool result = model.goal(goal)->evaluate(context) != 0;
        probe->release();
        return result;
    }

    TestModel model{path_model_text};
    FilterConfiguration registry;
};

TEST_F(PathTest, replayed_traces_are_real_runs_ending_in_the_goal)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> steps;
        const char* goal;
    };
    const Case cases[] = {
        {"no step", {}, "P.s0 && x >= 4"},
        {"one step", {{"s0", "s1"}}, "P.s1 && n == 1 && y >= 6"},
        {"a round with the counter", {{"s0", "s1"}, {"s1", "s2"}, {"s2", "s0"}, {"s0", "s1"}}, "P.s1 && n == 2"},
    };
    SymbolicState* initial = model.system().initialSymbolicState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Transition> steps;
        for (auto [from, to] : c.steps)
            steps.push_back(t(from, to));
        const auto end = findTracePath(registry, *initial, traceOf(steps), model.goal(c.goal));
        ASSERT_NE(end, nullptr);
        EXPECT_TRUE(holds(c.goal, *end));
        EXPECT_TRUE(isRealRun(model.system(), *initial, end, steps.size()));
        // Without a goal the answer is the first end node (here the only one).
        const auto any = findTracePath(registry, *initial, traceOf(steps), nullptr);
        ASSERT_NE(any, nullptr);
        EXPECT_TRUE(any->getState()->equalsDiscrete(*end->getState()));
    }
    EXPECT_EQ(initial->getLocation(0)->name, "s0") << "the initial state is left alone";
    initial->release();
}

TEST_F(PathTest, a_path_keeps_its_transitions_when_they_are_cleared)
{
    SymbolicState* initial = model.system().initialSymbolicState();
    auto end = findTracePath(registry, *initial, traceOf({t("s0", "s1"), t("s1", "s2")}), nullptr);
    initial->release();
    ASSERT_NE(end, nullptr);
    Transition::clearAll(); // what a new model does; the path is still held (a query result)
    EXPECT_TRUE(Transition::clearPending());
    std::vector<std::string> steps;
    for (Path* node = linkForward(end.get())->getSuccessor(); node != nullptr; node = node->getSuccessor())
        steps.push_back(model_testing::transitionText(model_testing::edgesOf(node->getTransition())));
    EXPECT_EQ(steps, (std::vector<std::string>{"P.s0->s1", "P.s1->s2"}));
    end.reset();
}

TEST_F(PathTest, a_goal_no_end_node_meets_gives_no_path)
{
    SymbolicState* initial = model.system().initialSymbolicState();
    EXPECT_EQ(findTracePath(registry, *initial, traceOf({t("s0", "s1")}), model.goal("P.s2")), nullptr);
    EXPECT_EQ(findTracePath(registry, *initial, traceOf({}), model.goal("P.s1")), nullptr);
    initial->release();
}

TEST_F(PathTest, a_step_the_stored_path_cannot_take)
{
    SymbolicState* initial = model.system().initialSymbolicState();
    try {
        findTracePath(registry, *initial, traceOf({t("s0", "s1"), t("s0", "s1")}), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Cannot generate the trace");
    }
    initial->release();
}

TEST_F(PathTest, restart_from_the_universal_zone_fills_the_lists)
{
    // From "stuck" with x = 0 (urgent: no delay) the guard x >= 5 fails on the stored zone
    // but holds on the universal one.
    SymbolicState* start = model.stateAt({"stuck"}, 0, 0);
    PathList unrealised, relaxed;
    const auto answer =
        findTracePath(registry, *start, traceOf({t("stuck", "s1")}), model.goal("P.s1"), &unrealised, &relaxed);
    EXPECT_EQ(answer, nullptr) << "a restarted replay answers no path";
    ASSERT_EQ(unrealised.size(), 1u);
    EXPECT_EQ(unrealised[0]->getState()->getLocation(0)->name, "stuck");
    ASSERT_EQ(relaxed.size(), 1u);
    EXPECT_EQ(relaxed[0]->getState()->getLocation(0)->name, "s1");
    EXPECT_EQ(relaxed[0]->getPredecessor(), unrealised[0]);
    EXPECT_FALSE(relaxed[0]->getState()->zone.isEmpty());

    // A later step that fails after the restart ends the replay with nothing.
    PathList unrealised2, relaxed2;
    relaxed2.push_back(unrealised[0]); // emptied by the replay
    EXPECT_EQ(findTracePath(registry, *start, traceOf({t("stuck", "s1"), t("s0", "s1")}), nullptr, &unrealised2,
                            &relaxed2),
              nullptr);
    EXPECT_TRUE(relaxed2.empty());
    ASSERT_EQ(unrealised2.size(), 1u);
    EXPECT_EQ(unrealised2[0]->getState()->getLocation(0)->name, "stuck");
    start->release();

    // Both lists or neither.
    SymbolicState* initial = model.system().initialSymbolicState();
    PathList frontier;
    auto trace = traceOf({});
    EXPECT_THROW(deriveTraceSteps(registry, *initial, *trace, frontier, &unrealised, nullptr), Bug);
    initial->release();
}

const char* priority_text = R"(
clock x;
chan a, b;
chan priority a < b;
process P() {
    state p0, p1, p2;
    commit p1;
    init p0;
    trans p0 -> p1 { sync a!; }, p0 -> p2 { guard x >= 3 && x <= 5; sync b!; };
}
process Q() {
    state q0;
    init q0;
    trans q0 -> q0 { sync a?; }, q0 -> q0 { sync b?; };
}
system P, Q;
)";

TEST(PathPriorities, the_replay_regenerates_the_step_under_priorities_and_splits_zones)
{
    TestModel model(priority_text);
    ASSERT_TRUE(model.system().hasPriorities);
    FilterConfiguration registry;
    // What the model checker registers for models with priorities.
    registry.setAlias(stage_name::COPY, stage_name::PRIORITY);
    registry.setFactory(stage_name::SUCCESSOR, [](FilterConfiguration&) { return new BlockingSuccessorFilter(); });
    SymbolicState* initial = model.system().initialSymbolicState();
    const Transition send = TestModel::transition({model.edge("P", "p0", "p1"), model.edge("Q", "q0", "q0", 0)});
    auto trace = traceOf({send});
    PathList frontier;
    deriveTraceSteps(registry, *initial, *trace, frontier, nullptr, nullptr);
    // b (3 <= x <= 5) ranks above a: a is taken only where b is not enabled, which is two
    // zones; p1 is committed, so no delay joins them again.
    ASSERT_EQ(frontier.size(), 2u);
    const auto& start = frontier[0]->getPredecessor();
    ASSERT_NE(start, nullptr);
    const dbm::fed_t expected =
        reach_testing::restrict(start->getState()->zone, model.clock("x"), {{{0, true}, {3, false}}, {{5, false}, {-1, true}}});
    dbm::fed_t got = frontier[0]->getState()->zone;
    got.unionWith(frontier[1]->getState()->zone);
    EXPECT_TRUE(reach_testing::sameZone(got, expected, *initial));
    for (const auto& node : frontier) {
        SCOPED_TRACE(node.get() == frontier[0].get() ? "first node" : "second node");
        EXPECT_EQ(node->getState()->zone.size(), 1u);
        EXPECT_EQ(node->getPredecessor(), start);
        EXPECT_EQ(node->getTransition(), send);
        EXPECT_EQ(node->getState()->getLocation(0)->name, "p1");
    }
    EXPECT_FALSE(frontier[0]->getState()->zone.intersects(frontier[1]->getState()->zone));
    initial->release();
}

TEST_F(PathTest, frontier_reduction_keeps_the_maximal_states_in_order)
{
    const uint32_t x = model.clock("x");
    auto node = [&](const char* location, int32_t low, int32_t high) {
        return std::make_shared<Path>(nullptr, Transition::empty(), pipeline::PooledState(model.stateAt({location}, low, high)));
    };
    PathList nodes = {node("s0", 2, 3), node("s0", 0, 5), node("s1", 0, 1), node("s0", 0, 5),
                      node("s0", 4, 9), node("s1", 0, 1), node("s0", 1, 2)};
    const std::vector<Path*> survivors = {nodes[1].get(), nodes[2].get(), nodes[4].get()};
    reduceFrontier(nodes);
    std::vector<Path*> got;
    for (const auto& n : nodes)
        got.push_back(n.get());
    EXPECT_EQ(got, survivors) << "included ones and later equal ones go; order stays";
    (void)x;
}

TEST_F(PathTest, frontier_reduction_is_linear_in_distinct_discrete_parts_and_repeats)
{
    // A wide frontier: 2000 discrete parts (values of n), each reached twice with the same
    // zone. Pairwise comparison would cost millions of relations; states of different
    // discrete parts never need one, and a repeat is found through its hash.
    const size_t parts = 2000;
    const auto& n = model.system().findVariable("n");
    ASSERT_TRUE(n);
    const size_t slot = static_cast<size_t>(n->getStateIndex());
    PathList nodes;
    std::vector<Path*> firsts;
    for (size_t round = 0; round < 2; ++round)
        for (size_t i = 0; i < parts; ++i) {
            pipeline::PooledState s(model.stateAt({"s1"}, 0, 4));
            s->intValues.at(slot) = static_cast<int32_t>(i);
            nodes.push_back(std::make_shared<Path>(nullptr, Transition::empty(), std::move(s)));
            if (round == 0)
                firsts.push_back(nodes.back().get());
        }
    TraceReplayStats stats;
    reduceFrontier(nodes, &stats);
    std::vector<Path*> got;
    for (const auto& node : nodes)
        got.push_back(node.get());
    EXPECT_EQ(got, firsts) << "the first of each repeated state stays, in order";
    EXPECT_LE(stats.comparisons, parts);
}

const char* loop_text = R"(
clock x;
process L() { state a; init a; trans a -> a { guard x >= 1; assign x = 0; }; }
system L;
)";

TEST(PathLong, a_long_path_replays_and_goes_away_without_deep_recursion)
{
    TestModel model(loop_text);
    FilterConfiguration registry;
    const Transition loop = TestModel::transition({model.edge("L", "a", "a")});
    const size_t length = 100000;
    std::vector<Transition> steps(length, loop);
    SymbolicState* initial = model.system().initialSymbolicState();
    auto trace = traceOf(steps);
    PathList frontier;
    TraceReplayStats stats;
    deriveTraceSteps(registry, *initial, *trace, frontier, nullptr, nullptr, &stats);
    ASSERT_EQ(frontier.size(), 1u);
    EXPECT_EQ(stats.widestFrontier, 1u);
    size_t nodes = 1;
    for (Path* p = frontier[0].get(); p->getPredecessor(); p = p->getPredecessor().get())
        ++nodes;
    EXPECT_EQ(nodes, length + 1);
    const size_t pooled = model.system().statePool.size();
    frontier.clear(); // releases the whole chain
    EXPECT_EQ(model.system().statePool.size(), pooled + length + 1) << "every state back in the pool";
    initial->release();
}

// Random walks through a model with synchronisation, committed locations, invariants and
// integer updates, chosen among the brute-force reference successors; the replay of each
// walk's trace must be a real run whose end nodes together make up exactly the walk's last
// reference state.
const char* walk_text = R"(
clock x, y;
int[0,3] k;
chan c;
process P() {
    state a { x <= 4 }, b, cm;
    commit cm;
    init a;
    trans a -> b { guard x >= 1; sync c!; assign y = 0; },
          b -> cm { guard y <= 2; assign k = (k + 1) % 4; },
          cm -> a { assign x = 0; },
          b -> a { guard x >= 3; };
}
process Q() {
    state q0, q1 { y <= 5 };
    init q0;
    trans q0 -> q1 { sync c?; }, q1 -> q0 { guard y >= 2; }, q0 -> q0 { guard k == 2; assign k = 0; };
}
system P, Q;
)";

TEST(PathWalks, replays_of_random_walks_rebuild_the_reference_states)
{
    TestModel model(walk_text);
    FilterConfiguration registry;
    const uint32_t seed = 77031;
    std::mt19937 random(seed);
    for (int walk = 0; walk < 25; ++walk) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " walk " << walk);
        SymbolicState* initial = model.system().initialSymbolicState();
        SymbolicState* current = initial->clone();
        ASSERT_TRUE(model_testing::referenceDelay(model.system(), *current));
        std::vector<Transition> steps;
        const int length = std::uniform_int_distribution<int>(0, 30)(random);
        for (int i = 0; i < length; ++i) {
            auto successors = model_testing::referenceSuccessors(model.system(), *current);
            if (successors.empty())
                break;
            const auto& chosen = successors[std::uniform_int_distribution<size_t>(0, successors.size() - 1)(random)];
            steps.push_back(TestModel::transition(chosen.edges));
            current->locations = chosen.locations;
            current->intValues = chosen.ints;
            current->zone = chosen.zone;
        }
        SCOPED_TRACE(::testing::Message() << steps.size() << " steps");
        auto trace = traceOf(steps);
        PathList frontier;
        deriveTraceSteps(registry, *initial, *trace, frontier, nullptr, nullptr);
        ASSERT_FALSE(frontier.empty());
        dbm::fed_t ends(current->zone.getDimension());
        for (const auto& node : frontier) {
            EXPECT_TRUE(node->getState()->equalsDiscrete(*current));
            EXPECT_TRUE(isRealRun(model.system(), *initial, node, steps.size()));
            ends.unionWith(node->getState()->zone);
        }
        EXPECT_TRUE(reach_testing::sameZone(ends, current->zone, *current));
        current->release();
        initial->release();
    }
}

} // namespace
