// The waiting stack against a naive list: last-in first-out order over random
// puts and gets, empty transitions dropped at the door, transitions kept
// through interning when the producer reuses its buffer, clear, and the
// "Load" statistic.

#include "verifier/liveness/waiting_stack.h"

#include "base/errors.h"
#include "pipeline/keys.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using reach_testing::TestModel;

const char* stack_model_text = R"(
clock x;
process P() {
    state a, b, c;
    init a;
    trans a -> b { }, b -> c { }, c -> a { };
}
system P;
)";

class WaitingStackTest : public ::testing::Test
{
protected:
    TestModel model{stack_model_text};
    std::vector<Transition> transitions{TestModel::transition({model.edge("P", "a", "b")}),
                                        TestModel::transition({model.edge("P", "b", "c")}),
                                        TestModel::transition({model.edge("P", "c", "a")})};
};

TEST_F(WaitingStackTest, pairs_come_out_newest_first_as_in_a_naive_list)
{
    // Fake source states: the stack never looks into them.
    std::vector<SymbolicState*> states;
    for (uintptr_t k = 1; k <= 4; ++k)
        states.push_back(reinterpret_cast<SymbolicState*>(k * 64));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        WaitingStack stack;
        std::vector<std::pair<SymbolicState*, Transition>> naive;
        for (int step = 0; step < 300; ++step) {
            if (random() % 3 != 0) {
                Successor in(states[random() % states.size()], transitions[random() % transitions.size()]);
                EXPECT_TRUE(stack.put(&in));
                naive.emplace_back(in.state, in.transition);
            } else {
                Successor out(states[0], Transition::empty());
                const bool got = stack.get(out);
                ASSERT_EQ(got, !naive.empty()) << step;
                if (got) {
                    EXPECT_EQ(out.state, naive.back().first);
                    EXPECT_EQ(out.transition, naive.back().second);
                    EXPECT_FALSE(out.constraint);
                    naive.pop_back();
                } else {
                    EXPECT_EQ(out.state, states[0]) << "a failed get left the item as it was";
                    EXPECT_TRUE(out.transition.isEmpty());
                }
            }
            ASSERT_EQ(stack.size(), naive.size());
        }
    }
}

TEST_F(WaitingStackTest, edge_cases_of_put_get_and_clear)
{
    SymbolicState* s = reinterpret_cast<SymbolicState*>(64);
    WaitingStack stack;
    // Three pairs a, b, c come out as c, b, a; a fourth get answers false.
    for (Transition t : transitions) {
        Successor in(s, t);
        stack.put(&in);
    }
    for (int k = 2; k >= 0; --k) {
        Successor out;
        ASSERT_TRUE(stack.get(out));
        EXPECT_EQ(out.transition, transitions[k]);
    }
    Successor out;
    EXPECT_FALSE(stack.get(out));

    // An empty transition carries no work: dropped, answered true.
    Successor empty(s, Transition::empty());
    EXPECT_TRUE(stack.put(&empty));
    EXPECT_EQ(stack.size(), 0u);

    // A pair carrying an extra guard is stored without it.
    auto guard = model.goal("x > 1");
    Successor guarded(s, transitions[0], guard);
    stack.put(&guarded);
    ASSERT_TRUE(stack.get(out));
    EXPECT_FALSE(out.constraint);

    // clear on a few hundred pairs; the stack then works as a new one.
    for (int k = 0; k < 300; ++k) {
        Successor in(s, transitions[k % 3]);
        stack.put(&in);
    }
    stack.clear();
    EXPECT_EQ(stack.size(), 0u);
    EXPECT_FALSE(stack.get(out));
    Successor in(s, transitions[1]);
    stack.put(&in);
    ASSERT_TRUE(stack.get(out));
    EXPECT_EQ(out.transition, transitions[1]);
}

TEST_F(WaitingStackTest, a_reused_producer_buffer_does_not_change_a_stored_pair)
{
    // The transition stage hands out its own edge buffer and overwrites it for the next
    // transition; the stored pair must keep the edges it was given.
    Edge* ab = model.edge("P", "a", "b");
    Edge* bc = model.edge("P", "b", "c");
    Edge* buffer[2] = {ab, nullptr};
    WaitingStack stack;
    SymbolicState* s = reinterpret_cast<SymbolicState*>(64);
    Successor in(s, Transition(buffer));
    stack.put(&in);
    buffer[0] = bc;
    stack.put(&in);
    Successor out;
    ASSERT_TRUE(stack.get(out));
    EXPECT_EQ(out.transition[0], bc);
    ASSERT_TRUE(stack.get(out));
    EXPECT_EQ(out.transition[0], ab);
    EXPECT_EQ(out.transition[1], nullptr);
    EXPECT_NE(out.transition.data(), static_cast<Edge* const*>(buffer));
}

TEST_F(WaitingStackTest, load_statistic)
{
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    {
        WaitingStack stack;
        int dummy = 0;
        stack.setProperty(pipeline::key::SYSTEM, &dummy); // ignored
        EXPECT_EQ(collector->size(), 0u);
        stack.setProperty(pipeline::key::STATISTICS, collector.get());
        ASSERT_EQ(collector->size(), 1u);
        const StatisticsEntry& entry = collector->getEntries().front();
        EXPECT_EQ(entry.group, "Waiting stack");
        EXPECT_EQ(entry.name, "Load");
        EXPECT_EQ(entry.unit, "states");
        EXPECT_EQ(entry.id, 2);
        EXPECT_EQ(entry.provider, &stack);

        SymbolicState* s = reinterpret_cast<SymbolicState*>(64);
        Successor in(s, transitions[0]);
        stack.put(&in);
        stack.put(&in);
        Successor out;
        stack.get(out);
        EXPECT_EQ(entry.provider->getStatistic(2), 1);
        try {
            stack.getStatistic(1);
            ADD_FAILURE() << "no error";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Unknown statistics ID");
        }
    }
    EXPECT_EQ(collector->size(), 0u) << "a destroyed stack withdraws its figure";
}

} // namespace
