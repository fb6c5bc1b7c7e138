// The liveness search stack: membership (discrete part by hash and equality,
// zone intersection, newest entry first) against a naive list of entries, pop
// and clear and the passed list, and cycle confirmation on small chain models
// whose zones are derived by hand: a self-loop that closes at once, a long
// cycle that the backward fixpoint confirms, a long cycle that can be taken
// only finitely often, and the bound on the fixpoint's rounds.

#include "verifier/liveness/search_stack.h"

#include "pipeline/lists/passed_list.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

namespace {

using reach_testing::TestModel;

/** Remembers the trace indices of the states it is given. */
class RecordingPassedList : public PassedList
{
public:
    bool put(Successor* item) override { return next->put(item); }
    void add(SymbolicState* state) override { added.push_back(state->traceIndex); }
    void clear() override { added.clear(); }
    std::vector<int32_t> added;
};

/** A state at the location with int v, meta m and double d set, every clock equal and
 * strictly between k and k + 1 (open: two such zones intersect only when equal). */
SymbolicState* openUnitState(System& system, const std::string& location, int32_t v, int32_t k)
{
    SymbolicState* s = model_testing::stateAt(system, {location}, 0, 0);
    s->zone.up();
    for (uint32_t c = 1; c < s->zone.getDimension(); ++c) {
        s->zone.constrain(0, c, dbm::boundLt(-k));
        s->zone.constrain(c, 0, dbm::boundLt(k + 1));
    }
    s->intValues.at(0) = v;
    return s;
}

const char* membership_model = R"(
clock x;
int[0,2] v;
meta int[0,9] m;
double d = 0.0;
process P() {
    state l0, l1;
    init l0;
    trans l0 -> l1 { }, l1 -> l0 { };
}
system P;
)";

TEST(DFSStackTest, membership_pop_and_clear_follow_a_naive_list)
{
    TestModel model{membership_model};
    System& system = model.system();
    const Transition t = TestModel::transition({model.edge("P", "l0", "l1")});
    struct Naive
    {
        std::string location;
        int32_t v, k, index;
    };
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        RecordingPassedList passed;
        reach_testing::TraceRecorder sink;
        DFSStack stack(passed);
        stack.connect(&sink);
        std::vector<Naive> naive;           // bottom first
        std::vector<int32_t> popped;        // trace indices in pop order
        std::vector<int32_t> freeK(20);     // every stacked zone gets its own unit interval
        std::iota(freeK.begin(), freeK.end(), 0);
        std::shuffle(freeK.begin(), freeK.end(), random);
        int32_t index = 0;
        for (int step = 0; step < 60; ++step) {
            const int op = static_cast<int>(random() % 4);
            const std::string location = random() % 2 == 0 ? "l0" : "l1";
            const int32_t v = static_cast<int32_t>(random() % 3);
            if (op == 0 && !naive.empty()) {
                ASSERT_EQ(stack.topState()->traceIndex, naive.back().index);
                popped.push_back(naive.back().index);
                freeK.push_back(naive.back().k);
                naive.pop_back();
                stack.pop();
            } else if (op == 1 && !freeK.empty()) {
                // A zone disjoint from every entry: always pushed.
                const int32_t k = freeK.back();
                freeK.pop_back();
                SymbolicState* s = openUnitState(system, location, v, k);
                s->traceIndex = index++;
                Successor item(s, t);
                EXPECT_TRUE(stack.put(&item));
                naive.push_back({location, v, k, s->traceIndex});
            } else {
                // A closed interval [a, b]: it intersects an entry's open interval exactly when
                // it contains it, so every candidate closes a cycle by inclusion. Meta and
                // double values differ at random: they are not part of the discrete state.
                const int32_t a = static_cast<int32_t>(random() % 20);
                const int32_t b = a + 1 + static_cast<int32_t>(random() % 4);
                SymbolicState* s = model_testing::stateAt(system, {location}, a, b);
                s->intValues.at(0) = v;
                if (!s->metaValues.empty())
                    s->metaValues[0] = static_cast<int32_t>(random() % 10);
                if (!s->doubleValues.empty())
                    s->doubleValues[0] = static_cast<double>(random() % 7) / 2;
                s->traceIndex = index++;
                const Naive* expected = nullptr;
                for (auto it = naive.rbegin(); it != naive.rend() && expected == nullptr; ++it)
                    if (it->location == location && it->v == v && a <= it->k && it->k + 1 <= b)
                        expected = &*it;
                const size_t reports = sink.traces.size();
                Successor item(s, t);
                EXPECT_TRUE(stack.put(&item));
                if (expected != nullptr) {
                    ASSERT_EQ(sink.traces.size(), reports + 1) << step;
                    EXPECT_EQ(sink.traces.back().loopStart, expected->index);
                    EXPECT_EQ(sink.traces.back().last, s->traceIndex); // kept aside by the stack
                } else {
                    // Pushed; taken off again at once so that every entry keeps a unit zone
                    // (a closed interval would overlap later ones without inclusion).
                    ASSERT_EQ(sink.traces.size(), reports) << step;
                    ASSERT_EQ(stack.topState(), s);
                    ASSERT_EQ(stack.size(), naive.size() + 1);
                    stack.pop();
                    popped.push_back(s->traceIndex);
                }
            }
            ASSERT_EQ(stack.size(), naive.size());
            ASSERT_EQ(stack.empty(), naive.empty());
        }
        EXPECT_EQ(passed.added, popped);
        const std::vector<int32_t> before = passed.added;
        stack.clear();
        EXPECT_TRUE(stack.empty());
        EXPECT_EQ(stack.size(), 0u);
        EXPECT_EQ(passed.added, before) << "clear hands nothing to the passed list";
    }
}

/** A one-process model driven along its first successor: the root is pushed, then each
 * step expands the top state and puts its first successor (trace indices 0, 1, 2, ...).
 * Successors are extrapolated (which frees the time clock; the models give every clock a
 * maximal constant above the values the tests reach). */
class Chain
{
public:
    explicit Chain(const std::string& text)
        : model(text), pipe(model.system(), model_testing::Pipeline::Extrapolation::global), stack(passed)
    {
        stack.connect(&sink);
    }
    ~Chain() { stack.clear(); }

    void putRoot(const std::string& location, int32_t low, int32_t high)
    {
        SymbolicState* root = model.stateAt({location}, low, high);
        if (model.system().hasTimeClock()) // as the extrapolation leaves it in every successor
            root->zone.freeClock(static_cast<uint32_t>(model.system().timeClock));
        root->traceIndex = index++;
        Successor item(root, Transition());
        stack.put(&item);
    }
    /** Expands the top state; false when it has no successor. The successor carries the
     * extra guard when one is given. */
    bool step(std::shared_ptr<Expression> guard = {})
    {
        pipe.expand(*stack.topState());
        if (pipe.collector.items.empty())
            return false;
        auto& first = pipe.collector.items.front();
        SymbolicState* s = first.state;
        first.state = nullptr;
        s->traceIndex = index++;
        Successor item(s, TestModel::transition(first.edges), std::move(guard));
        stack.put(&item); // pushed, or kept aside when it closes a cycle
        pipe.collector.clear();
        return true;
    }

    TestModel model;
    model_testing::Pipeline pipe;
    RecordingPassedList passed;
    reach_testing::TraceRecorder sink;
    DFSStack stack;
    int32_t index = 0;
};

/** s0 -> a0 resets x (its guard y <= 1000 only keeps extrapolation from freeing y); a0 -> a1 -> ... -> a(n-1) -> a0 each wait for x == 1 and reset x
 * (invariants x <= 1); the closing edge adds its own guard and assignments. */
std::string cycleModel(int n, const std::string& closingGuard, const std::string& closingAssign)
{
    std::ostringstream out;
    out << "clock x, y;\nprocess P() {\n    state s0";
    for (int k = 0; k < n; ++k)
        out << ", a" << k << " { x <= 1 }";
    out << ";\n    init s0;\n    trans s0 -> a0 { guard y <= 1000; assign x = 0; }";
    for (int k = 0; k + 1 < n; ++k)
        out << ", a" << k << " -> a" << k + 1 << " { guard x == 1; assign x = 0; }";
    out << ", a" << n - 1 << " -> a0 { guard x == 1" << closingGuard << "; assign x = 0" << closingAssign << "; };\n}\n"
        << "system P;\n";
    return out.str();
}

TEST(DFSStackTest, a_self_loop_whose_successor_contains_the_state_closes_at_once)
{
    Chain chain(R"(
clock x;
process P() { state a { x <= 2 }; init a; trans a -> a { guard x == 2; assign x = 0; }; }
system P;
)");
    chain.putRoot("a", 0, 2); // 0 <= x <= 2: the successor (x := 0, then delay) is the same zone
    ASSERT_TRUE(chain.step());
    ASSERT_EQ(chain.sink.traces.size(), 1u);
    EXPECT_EQ(chain.sink.traces[0].loopStart, 0);
    EXPECT_EQ(chain.sink.traces[0].last, 1);
    EXPECT_EQ(chain.stack.size(), 1u);
    EXPECT_EQ(chain.stack.lastFixpointRounds(), 0u);
}

TEST(DFSStackTest, a_long_cycle_confirmed_by_the_backward_fixpoint)
{
    // a0 is entered with 0 <= y - x <= 10; after the six edges of the cycle (the last resets
    // y too) a0 comes back with x == y: the zones intersect, neither contains the older one,
    // and every point with x == y can run the cycle forever.
    Chain chain(cycleModel(6, "", ", y = 0"));
    chain.putRoot("s0", 0, 10);
    for (int k = 0; k < 7; ++k)
        ASSERT_TRUE(chain.step()) << k;
    ASSERT_EQ(chain.sink.traces.size(), 1u);
    EXPECT_EQ(chain.sink.traces[0].loopStart, 1); // a0, the first state after the root
    EXPECT_EQ(chain.sink.traces[0].last, 7);
    EXPECT_EQ(chain.stack.size(), 7u);            // s0, a0 .. a5
}

TEST(DFSStackTest, the_extra_guard_of_the_closing_transition_takes_part_in_the_fixpoint)
{
    // The cycle of the previous test, but its closing transition carries an extra guard
    // y >= 1000 on its source: in a5 (5 <= y - x <= 15, x <= 1) no point satisfies it, so
    // the fixpoint empties and the state is pushed instead of reported.
    Chain chain(cycleModel(6, "", ", y = 0"));
    chain.putRoot("s0", 0, 10);
    for (int k = 0; k < 6; ++k)
        ASSERT_TRUE(chain.step()) << k;
    ASSERT_TRUE(chain.step(chain.model.goal("y >= 1000")));
    EXPECT_TRUE(chain.sink.traces.empty());
    EXPECT_EQ(chain.stack.size(), 8u);
}

TEST(DFSStackTest, a_long_cycle_taken_only_finitely_often_is_pushed_and_its_fixpoint_ends)
{
    // a0 is entered with 0 <= y - x <= 200; each turn of the four-edge cycle adds exactly 4 to
    // y - x, so no point of the overlap [4, 200] stays in it forever. The backward fixpoint
    // removes one turn's worth (4) per round: about 50 rounds, then the federation is empty.
    for (uint32_t limit : {0u, 10u}) {
        SCOPED_TRACE(limit);
        Chain chain(cycleModel(4, "", ""));
        chain.stack.setFixpointRoundLimit(limit);
        chain.putRoot("s0", 0, 200);
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(chain.step()) << k;
        EXPECT_TRUE(chain.sink.traces.empty());
        EXPECT_EQ(chain.stack.size(), 6u); // s0, a0 .. a3 and a0 again
        if (limit == 0) {
            EXPECT_GE(chain.stack.lastFixpointRounds(), 45u);
            EXPECT_LE(chain.stack.lastFixpointRounds(), 55u);
        } else {
            EXPECT_EQ(chain.stack.lastFixpointRounds(), limit) << "the bound stops the fixpoint";
        }
        // Going on: every later a0 overlaps the one before it; none closes a cycle.
        for (int k = 0; k < 12; ++k)
            ASSERT_TRUE(chain.step()) << k;
        EXPECT_TRUE(chain.sink.traces.empty());
        EXPECT_EQ(chain.stack.size(), 18u);
    }
}

TEST(DFSStackTest, pop_hands_states_to_the_passed_list_top_first)
{
    Chain chain(cycleModel(3, "", ""));
    chain.putRoot("s0", 0, 0);
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(chain.step());
    ASSERT_EQ(chain.stack.size(), 4u);
    while (!chain.stack.empty())
        chain.stack.pop();
    EXPECT_EQ(chain.passed.added, (std::vector<int32_t>{3, 2, 1, 0}));
    EXPECT_EQ(chain.stack.topState(), nullptr);
}

TEST(DFSStackTest, many_entries_grow_the_table_and_stay_found)
{
    // More entries than the table's first capacity (8192): every one is still found by its
    // discrete part after the table grew, and pop still goes top first.
    TestModel model{membership_model};
    const Transition t = TestModel::transition({model.edge("P", "l0", "l1")});
    RecordingPassedList passed;
    reach_testing::TraceRecorder sink;
    DFSStack stack(passed);
    stack.connect(&sink);
    const int32_t n = 10000;
    for (int32_t k = 0; k < n; ++k) {
        SymbolicState* s = openUnitState(model.system(), "l0", k, 0);
        s->traceIndex = k;
        Successor item(s, t);
        stack.put(&item);
    }
    ASSERT_EQ(stack.size(), static_cast<size_t>(n));
    ASSERT_TRUE(sink.traces.empty());
    for (int32_t k = 0; k < n; k += 7) {
        SymbolicState* s = model_testing::stateAt(model.system(), {"l0"}, 0, 1);
        s->intValues[0] = k;
        s->traceIndex = n + k;
        Successor item(s, t);
        stack.put(&item);
        ASSERT_EQ(sink.traces.size(), static_cast<size_t>(k / 7 + 1)) << k;
        EXPECT_EQ(sink.traces.back().loopStart, k);
    }
    while (!stack.empty())
        stack.pop();
    ASSERT_EQ(passed.added.size(), static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        ASSERT_EQ(passed.added[static_cast<size_t>(k)], n - 1 - k);
}

TEST(DFSStackTest, discrete_hash_ignores_meta_and_double_values_only)
{
    TestModel model{membership_model};
    SymbolicState* a = openUnitState(model.system(), "l0", 1, 0);
    SymbolicState* b = openUnitState(model.system(), "l0", 1, 5);
    if (!b->metaValues.empty())
        b->metaValues[0] = 7;
    if (!b->doubleValues.empty())
        b->doubleValues[0] = 2.5;
    EXPECT_EQ(DFSStack::discreteHash(*a), DFSStack::discreteHash(*b));
    EXPECT_TRUE(a->equalsDiscrete(*b));
    b->intValues[0] = 2;
    EXPECT_NE(DFSStack::discreteHash(*a), DFSStack::discreteHash(*b));
    b->intValues[0] = 1;
    b->setLocation(0, model_testing::locationOf(model.system(), "P", "l1"));
    EXPECT_NE(DFSStack::discreteHash(*a), DFSStack::discreteHash(*b));
    a->release();
    b->release();
}

} // namespace
