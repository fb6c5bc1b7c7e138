// Run filters: the heap filter's bounded best-first list and its end-of-batch cut,
// and the sweep filter's ranking against the frontier of undominated samples.

#include "learning/run_filters.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "learning/filter_test_util.h"
#include "model/network/edge.h"

namespace
{
using learning_testing::features;

/** The first feature of every kept sample: the tests use it to name samples. */
std::vector<double> ids(const FilterBase& filter)
{
    std::vector<double> out;
    for (const FilterSample& s : filter.samples()) out.push_back(s.features[0]);
    return out;
}

std::vector<double> values(const FilterBase& filter)
{
    std::vector<double> out;
    for (const FilterSample& s : filter.samples()) out.push_back(s.value);
    return out;
}

/** Offers samples named 1, 2, 3, ... with the given values. */
void offer(FilterBase& filter, std::initializer_list<double> sampleValues, uint64_t capacity, bool minimise)
{
    double id = 1;
    for (double v : sampleValues) filter.add(features({id++}), 1, nullptr, capacity, minimise, v);
}

// --- HeapFilter -----------------------------------------------------------------------------

TEST(HeapFilter, keeps_the_best_values_with_the_newest_first_among_equals)
{
    // Minimising, capacity 3: 5 -> [5]; 1 -> [1, 5]; 4 -> [1, 4, 5]; the second 1 is not
    // worse than the last (5), so 5 goes and the new 1 goes before the old one.
    HeapFilter heap;
    offer(heap, {5, 1, 4, 1}, 3, true);
    EXPECT_EQ(values(heap), (std::vector<double>{1, 1, 4}));
    EXPECT_EQ(ids(heap), (std::vector<double>{4, 2, 3}));
    EXPECT_EQ(heap.offered(), 4u);

    // Offered 4 times: finish keeps the first 4 / 2 = 2.
    heap.finish(100, true);
    EXPECT_EQ(ids(heap), (std::vector<double>{4, 2}));
}

TEST(HeapFilter, finish_keeps_half_of_the_offered_count_at_most)
{
    struct Case
    {
        const char* name;
        std::initializer_list<double> offered;
        uint64_t capacity;
        std::vector<double> keptIds;  // after finish
    };
    const Case cases[] = {
        {"one sample: 1 / 2 = 0 keeps nothing", {7}, 3, {}},
        // Maximising, capacity 2, six offers: the list holds the two largest (9 is id 2,
        // 8 is id 5); 6 / 2 = 3 is more than it holds, so both stay.
        {"cut larger than the list", {1, 9, 3, 2, 8, 4}, 2, {2, 5}},
        // Capacity 0 keeps nothing at all.
        {"capacity 0", {1, 2}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapFilter heap;
        offer(heap, c.offered, c.capacity, false);
        heap.finish(0, false);
        EXPECT_EQ(ids(heap), c.keptIds);
    }
}

TEST(HeapFilter, a_value_equal_to_the_worst_of_a_full_list_replaces_it)
{
    // Maximising, capacity 2: [5 (id 1), 3 (id 2)]; the 3 of id 3 replaces id 2 and goes to
    // its place; 2 (id 4) is worse than the last and is rejected.
    HeapFilter heap;
    offer(heap, {5, 3, 3, 2}, 2, false);
    EXPECT_EQ(ids(heap), (std::vector<double>{1, 3}));
    EXPECT_EQ(values(heap), (std::vector<double>{5, 3}));
    EXPECT_EQ(heap.offered(), 4u);

    heap.clear();
    EXPECT_TRUE(heap.samples().empty());
    EXPECT_EQ(heap.offered(), 0u);
}

// --- SweepFilter ----------------------------------------------------------------------------

TEST(SweepFilter, samples_at_the_same_point_are_ranked_against_the_best)
{
    struct Case
    {
        const char* name;
        bool minimise;
        std::vector<double> names;   // best first after finish
        std::vector<double> values;  // value minus the best value; the best one 0
    };
    // Values 3, 1, 2 (named 1, 2, 3), all at the point (0.5).
    const Case cases[] = {
        // Best is 1 (name 2): 2 - 1 = 1 (name 3), 3 - 1 = 2 (name 1).
        {"minimise", true, {2, 3, 1}, {0, 1, 2}},
        // Best is 3 (name 1): 2 - 3 = -1 (name 3), 1 - 3 = -2 (name 2).
        {"maximise", false, {1, 3, 2}, {0, -1, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweepFilter sweep;
        // One feature (0.5); the name rides behind it, outside the feature count.
        for (auto [name, v] : {std::pair{1.0, 3.0}, {2.0, 1.0}, {3.0, 2.0}})
            sweep.add(features({0.5, name}), 1, nullptr, 0, c.minimise, v);
        sweep.finish(10, c.minimise);
        EXPECT_EQ(values(sweep), c.values);
        std::vector<double> names;
        for (const FilterSample& s : sweep.samples()) names.push_back(s.features[1]);
        EXPECT_EQ(names, c.names);
    }
}

TEST(SweepFilter, without_features_the_first_sample_precedes_all_others)
{
    // No features: sorted by value 2, 4, 7; 2 is the frontier (0), 4 - 2 = 2, 7 - 2 = 5.
    SweepFilter sweep;
    for (double v : {4.0, 2.0, 7.0}) sweep.add(nullptr, 0, nullptr, 0, true, v);
    sweep.finish(10, true);
    EXPECT_EQ(values(sweep), (std::vector<double>{0, 2, 5}));
}

TEST(SweepFilter, each_sample_is_ranked_against_the_frontier_samples_below_it)
{
    // Minimising. Sort order: two features before one, then ascending features:
    //   e (-1, 5) v 2, a (0, 0) v 5, c (0, 1) v 6, b (1, 0) v 8, d (2, 2) v 9, f (10) v 7.
    // e: frontier.  a: e does not precede it (5 > 0): frontier.
    // c, b, d: only a precedes them: 6 - 5 = 1, 8 - 5 = 3, 9 - 5 = 4.
    // f has one feature, compared on the first only: e and a precede it, min(7, 2, 5) = 2,
    // so 7 - 2 = 5. Frontier e, a get 0.
    // Sorted ascending (stable among the zeros): e, a, c, b, d, f; keep 4 cuts d and f.
    SweepFilter sweep;
    sweep.add(features({0, 0}), 2, nullptr, 0, true, 5);   // a
    sweep.add(features({1, 0}), 2, nullptr, 0, true, 8);   // b
    sweep.add(features({10}), 1, nullptr, 0, true, 7);     // f
    sweep.add(features({0, 1}), 2, nullptr, 0, true, 6);   // c
    sweep.add(features({2, 2}), 2, nullptr, 0, true, 9);   // d
    sweep.add(features({-1, 5}), 2, nullptr, 0, true, 2);  // e

    SweepFilter all = sweep;
    all.finish(10, true);
    EXPECT_EQ(values(all), (std::vector<double>{0, 0, 1, 3, 4, 5}));
    EXPECT_EQ(ids(all), (std::vector<double>{-1, 0, 0, 1, 2, 10}));

    sweep.finish(4, true);
    EXPECT_EQ(values(sweep), (std::vector<double>{0, 0, 1, 3}));
    EXPECT_EQ(ids(sweep), (std::vector<double>{-1, 0, 0, 1}));
}

TEST(SweepFilter, keeps_the_actions_of_its_samples)
{
    // Maximising: (0) v 5 is the frontier (0); (1) v 4 gives 4 - 5 = -1, (2) v 2 gives
    // 2 - 5 = -3. Best first: wait, take, leave; keep 2.
    Edge take, leave;
    SweepFilter sweep;
    sweep.add(features({2}), 1, &leave, 0, false, 2);
    sweep.add(features({1}), 1, &take, 0, false, 4);
    sweep.add(features({0}), 1, nullptr, 0, false, 5);
    sweep.finish(2, false);
    ASSERT_EQ(sweep.samples().size(), 2u);
    EXPECT_EQ(sweep.samples()[0].action, nullptr);
    EXPECT_EQ(sweep.samples()[0].value, 0);
    EXPECT_EQ(sweep.samples()[1].action, &take);
    EXPECT_EQ(sweep.samples()[1].value, -1);
}
}  // namespace
