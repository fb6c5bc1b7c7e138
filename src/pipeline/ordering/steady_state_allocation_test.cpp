// Steady state allocates nothing: once a stage has seen a state of a model
// (buffers grown, transitions interned, clock-guard negations made, the state
// pool filled), expanding the same kind of state again makes no heap
// allocation in the priority and sorting stages (global operator new calls,
// counted by the test program's replacement).
#include "pipeline/keys.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/liveness/liveness_transition_filter.h"
#include "pipeline/ordering/priority_filter.h"
#include "pipeline/ordering/sorting_filter.h"
#include "model/expr/test_allocation_counter.h"
#include "pipeline/filter_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace filter_testing;
using model_testing::CountAllocations;

/** Releases every successor's state at once; ignores null items. */
struct Release : pipeline::Sink<Successor>
{
    bool put(Successor* item) override
    {
        if (item != nullptr) {
            ++seen;
            item->state->release();
        }
        return true;
    }
    size_t seen = 0;
};

TEST(SteadyState, TheCounterSeesAnAllocation)
{
    static int* volatile kept = nullptr;
    CountAllocations count;
    kept = new int(1);
    EXPECT_EQ(count.count(), 1u);
    delete kept;
}

/** Two handshakes ranked a < b over the default class; b's guard is the parameter. */
std::string prioritised(const std::string& guardOfB)
{
    return R"(chan a, b, c; clock x; int v;
    chan priority default < a < b;
    process S() { state s0, s1; init s0;
      trans s0 -> s1 { sync a!; }, s0 -> s1 { )" + guardOfB + R"( sync b!; }, s0 -> s0 { sync c!; }, s0 -> s1 { }; }
    process R() { state r0, r1; init r0;
      trans r0 -> r1 { sync a?; }, r0 -> r1 { sync b?; }, r0 -> r0 { sync c?; }, r0 -> r0 { guard v == 0; }; }
    system S, R;)";
}

TEST(SteadyState, PriorityStageAllocatesNothingOnceWarm)
{
    struct Case
    {
        const char* name;
        const char* guardOfB;
        size_t perState; ///< allocations allowed per expanded state
    } cases[] = {
        {"no clock guards: the top class ends the flush", "", 0},
        // The classes below b are emitted on x < 3: restricting the source zone copies the
        // zone it shares with its copies (copy on write in the zone library), once per state.
        // The constraint itself comes from the negation cached per edge.
        {"b on x >= 3: the source zone is narrowed once", "guard x >= 3;", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Net net(prioritised(test.guardOfB));
        ASSERT_TRUE(net);
        ASSERT_TRUE(net.system->totalPriorityOrder);
        TransitionFilter transitions;
        PriorityFilter priority;
        Release sink;
        transitions.setProperty(pipeline::key::SYSTEM, net.system);
        priority.setProperty(pipeline::key::SYSTEM, net.system);
        transitions.connect(&priority);
        priority.connect(&sink);
        transitions.prepare();
        SymbolicState* source = net.initial();
        delayFromZero(*source);
        for (int warm = 0; warm < 3; ++warm)
            transitions.put(source->clone());
        const size_t before = sink.seen;
        const int runs = 20;
        size_t counted;
        {
            CountAllocations count;
            for (int run = 0; run < runs; ++run)
                transitions.put(source->clone());
            counted = count.count();
        }
        EXPECT_GT(sink.seen, before);
        EXPECT_LE(counted, test.perState * runs);
        source->release();
    }
}

TEST(SteadyState, SortingStagesAllocateNothingOnceWarm)
{
    Net net("process P() { state p0; init p0; }\nsystem P;");
    ASSERT_TRUE(net);
    RandomSortingFilter random;
    CostSortingFilter cost;
    Release sink;
    random.connect(&sink);
    cost.connect(&sink);
    SymbolicState* source = net.initial();
    auto batch = [&](SortingFilter& filter) {
        for (int i = 0; i < 12; ++i) {
            Successor item(source->clone(), Transition::empty());
            filter.put(&item);
        }
        filter.after(true);
    };
    batch(random);
    batch(cost);
    {
        CountAllocations count;
        for (int run = 0; run < 10; ++run) {
            batch(random);
            batch(cost);
        }
        EXPECT_EQ(count.count(), 0u);
    }
    source->release();
}

TEST(SteadyState, LivenessStageWithPrioritiesAllocatesNothingOnceWarm)
{
    Net net(prioritised(""));
    ASSERT_TRUE(net);
    SpecialLivenessTransitionFilter liveness(true, false, [](const std::string& name) -> pipeline::Connectable* {
        return name == "transition-filter" ? new TransitionFilter() : nullptr;
    });
    struct Count : pipeline::Sink<Successor>
    {
        bool put(Successor*) override { return ++seen, true; }
        size_t seen = 0;
    } sink;
    liveness.setProperty(pipeline::key::SYSTEM, net.system);
    liveness.connect(&sink);
    liveness.prepare();
    SymbolicState* source = net.initial();
    delayFromZero(*source);
    for (int warm = 0; warm < 3; ++warm)
        liveness.put(source);
    const size_t before = sink.seen;
    {
        CountAllocations count;
        for (int run = 0; run < 20; ++run)
            liveness.put(source);
        EXPECT_EQ(count.count(), 0u);
    }
    EXPECT_EQ(sink.seen - before, 20u) << "one transition (the handshake on b) per state";
    source->release();
}

} // namespace
