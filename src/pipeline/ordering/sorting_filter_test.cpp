// Sorting filters: the order of emission follows from the draws of lrand48,
// which the tests reproduce by seeding the generator; a filter's number of
// draws is read off the generator's sequence. Every buffered state is handed
// on or released exactly once, also when the filter is destroyed full.
#include "pipeline/ordering/sorting_filter.h"

#include "pipeline/keys.h"
#include "pipeline/filter_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using namespace filter_testing;

const char* oneProcess = "process P() { state p0; init p0; }\nsystem P;";

/** The i-th state of a batch is told apart by its trace index i. */
std::vector<SymbolicState*> batch(Net& net, int n)
{
    std::vector<SymbolicState*> states;
    for (int i = 0; i < n; ++i) {
        states.push_back(net.system->newSymbolicState());
        states.back()->traceIndex = i;
    }
    return states;
}

std::vector<int> order(const Collector& c)
{
    std::vector<int> out;
    for (const auto& item : c.items)
        out.push_back(item.state->traceIndex);
    return out;
}

/** The first k draws of lrand48 after seeding with seed. */
std::vector<long> draws(long seed, int k)
{
    srand48(seed);
    std::vector<long> out;
    for (int i = 0; i < k; ++i)
        out.push_back(lrand48());
    return out;
}

/** How many draws were made since seeding with seed, judged by the next draw (up to 20). */
int drawsMadeSince(long seed)
{
    const long next = lrand48();
    const std::vector<long> sequence = draws(seed, 21);
    for (int i = 0; i < 21; ++i)
        if (sequence[static_cast<size_t>(i)] == next)
            return i;
    return -1;
}

int32_t costByTrace(const SymbolicState& s)
{
    static const int32_t costs[] = {5, 3, 3, 7};
    return costs[s.traceIndex];
}

TEST(RandomSortingFilter, DrawsOncePerPositionFromTheSecondAndEmitsAPermutation)
{
    Net net(oneProcess);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    for (int n : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(n);
        const long seed = 1000 + n;
        RandomSortingFilter filter;
        Collector collector;
        filter.connect(&collector);
        for (SymbolicState* s : batch(net, n)) {
            Successor item(s, Transition::empty());
            EXPECT_TRUE(filter.put(&item));
        }
        EXPECT_EQ(filter.size(), static_cast<size_t>(n));
        srand48(seed);
        EXPECT_TRUE(filter.after(false)) << "the random filter always answers true";
        EXPECT_EQ(drawsMadeSince(seed), std::max(n - 1, 0));
        std::vector<int> got = order(collector);
        std::sort(got.begin(), got.end());
        std::vector<int> all(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            all[static_cast<size_t>(i)] = i;
        EXPECT_EQ(got, all);
        EXPECT_EQ(filter.size(), 0u);
    }
    audit.check();
}

TEST(RandomSortingFilter, ThreeSuccessorsFollowTheTwoDraws)
{
    // Position 1 swaps with draw1 % 2, then position 2 with draw2 % 3 (worked out here on
    // [0, 1, 2] by hand from the two draws).
    Net net(oneProcess);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    for (long seed : {1L, 2L, 3L, 4L, 5L, 6L}) {
        SCOPED_TRACE(seed);
        const std::vector<long> d = draws(seed, 2);
        std::vector<int> expected{0, 1, 2};
        const size_t j1 = static_cast<uint32_t>(d[0]) % 2, j2 = static_cast<uint32_t>(d[1]) % 3;
        std::swap(expected[1], expected[j1]);
        std::swap(expected[2], expected[j2]);

        RandomSortingFilter filter;
        Collector collector;
        filter.connect(&collector);
        for (SymbolicState* s : batch(net, 3)) {
            Successor item(s, Transition::empty());
            filter.put(&item);
        }
        srand48(seed);
        filter.after(true);
        EXPECT_EQ(order(collector), expected);
    }
    audit.check();
}

TEST(CostSortingFilter, MostExpensiveFirstAndEqualCostsByDecreasingTie)
{
    // Costs 5, 3, 3, 7 in arrival order; each put draws its tie first. Expected: 7, 5, then
    // the two of cost 3, the one with the larger tie first.
    Net net(oneProcess);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    for (long seed : {11L, 12L, 13L, 14L}) {
        SCOPED_TRACE(seed);
        const std::vector<long> ties = draws(seed, 4);
        const bool secondFirst = static_cast<int32_t>(ties[1]) > static_cast<int32_t>(ties[2]);
        const std::vector<int> expected = secondFirst ? std::vector<int>{3, 0, 1, 2} : std::vector<int>{3, 0, 2, 1};

        CostSortingFilter filter;
        filter.setProperty(pipeline::key::PRUNING, pipeline::fromStateFunction(costByTrace));
        Collector collector;
        filter.connect(&collector);
        srand48(seed);
        for (SymbolicState* s : batch(net, 4)) {
            Successor item(s, Transition::empty());
            EXPECT_TRUE(filter.put(&item));
        }
        EXPECT_EQ(drawsMadeSince(seed), 4) << "one draw per successor";
        EXPECT_FALSE(filter.after(false)) << "the cost filter answers its argument";
        EXPECT_EQ(order(collector), expected);
    }
    audit.check();
}

TEST(CostSortingFilter, WithoutACostFunctionTheTieAloneDecides)
{
    // "verifier:PRUNING" is optional: without it every successor costs 0.
    Net net(oneProcess);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    for (bool setNull : {false, true}) {
        SCOPED_TRACE(setNull);
        const long seed = 77;
        const std::vector<long> ties = draws(seed, 5);
        std::vector<int> expected{0, 1, 2, 3, 4};
        std::sort(expected.begin(), expected.end(), [&](int a, int b) {
            return static_cast<int32_t>(ties[static_cast<size_t>(a)]) > static_cast<int32_t>(ties[static_cast<size_t>(b)]);
        });
        CostSortingFilter filter;
        if (setNull)
            filter.setProperty(pipeline::key::PRUNING, nullptr);
        Collector collector;
        filter.connect(&collector);
        srand48(seed);
        for (SymbolicState* s : batch(net, 5)) {
            Successor item(s, Transition::empty());
            filter.put(&item);
        }
        EXPECT_TRUE(filter.after(true));
        EXPECT_EQ(order(collector), expected);
    }
    audit.check();
}

TEST(SortingFilters, EmptyBufferEmitsNothing)
{
    RandomSortingFilter random;
    CostSortingFilter cost;
    Collector collector;
    random.connect(&collector);
    cost.connect(&collector);
    EXPECT_TRUE(random.after(false));
    EXPECT_FALSE(cost.after(false));
    EXPECT_TRUE(cost.after(true));
    EXPECT_TRUE(collector.items.empty());
}

TEST(SortingFilters, DestroyedWithSuccessorsBufferedReleasesTheirStates)
{
    Net net(oneProcess);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        RandomSortingFilter random;
        CostSortingFilter cost;
        Collector collector;
        random.connect(&collector);
        cost.connect(&collector);
        for (SymbolicState* s : batch(net, 3)) {
            Successor item(s, Transition::empty());
            random.put(&item);
        }
        for (SymbolicState* s : batch(net, 2)) {
            Successor item(s, Transition::empty());
            cost.put(&item);
        }
    }
    audit.check();
}

TEST(SortingFilters, ObserveTheExpansionOfEachSourceState)
{
    // Entry stage -> a stage that proposes three successors of the state -> sorting filter ->
    // collector; after each state's expansion the observer hands its successors on.
    Net net(oneProcess);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        struct Expand : pipeline::AbstractFilter<SymbolicState, Successor>
        {
            bool put(SymbolicState* state) override
            {
                for (int i = 0; i < 3; ++i) {
                    Successor s(state->clone(), Transition::empty());
                    s.state->traceIndex = state->traceIndex * 10 + i;
                    next->put(&s);
                }
                state->release();
                return false;
            }
        } expand;
        pipeline::ObservableFilter<SymbolicState> entry;
        RandomSortingFilter sorting;
        Collector collector;
        entry.connect(&expand);
        entry.setObserver(&sorting);
        expand.connect(&sorting);
        sorting.connect(&collector);
        for (int k = 1; k <= 2; ++k) {
            SymbolicState* s = net.system->newSymbolicState();
            s->traceIndex = k;
            EXPECT_TRUE(entry.put(s)) << "the random filter answers true whatever downstream said";
            EXPECT_EQ(sorting.size(), 0u);
            EXPECT_EQ(collector.items.size(), static_cast<size_t>(3 * k));
        }
        std::vector<int> got = order(collector);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<int>{10, 11, 12, 20, 21, 22}));
    }
    audit.check();
}

} // namespace
