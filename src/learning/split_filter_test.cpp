// Split filter trees: descent along the cloud tree, the leaf split (minimum kept
// samples, eligible features, the chosen middle and the counts of the new leaves)
// and the end-of-batch update (all-equal shortcut, order of the candidates, number
// of splits, seeded tie breaks).

#include "learning/split_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "learning/filter_test_util.h"
#include "model/network/edge.h"

namespace
{
using learning_testing::features;
using learning_testing::keyOf;

using Weights = std::vector<std::pair<uint64_t, double>>;

template <typename F>
using Trees = std::vector<std::pair<StateKey, std::unique_ptr<SplitFilter<F>>>>;

class SplitTrees : public ::testing::Test
{
protected:
    SplitTrees()
    {
        std::vector<const Edge*> order{&edges[0], &edges[1]};
        std::sort(order.begin(), order.end(), [](const Edge* x, const Edge* y) { return edgeKey(x) < edgeKey(y); });
        a = order[0];
        b = order[1];
        random.reseed(1);
    }

    /** The regressor of a state (key = its index), made when missing. The list grows, so
     * regressors move when a new state is met, as in a learned strategy. */
    SplitCloud& cloudOf(const StateKey& k)
    {
        const size_t i = static_cast<size_t>(k.values[0]);
        if (i >= clouds.size()) clouds.resize(i + 1);
        return clouds[i];
    }
    SplitCloudOf cloudOfFn()
    {
        return [this](const StateKey& k) -> SplitCloud& { return cloudOf(k); };
    }

    /** Offers n samples at the points {j, j, ...} (width features), j = 0 .. n-1, with
     * actions a, b, a, b, ... (or all a). */
    template <typename F>
    void offerLine(SplitFilter<F>& root, const StateKey& k, int n, int width = 1, bool alternate = true)
    {
        for (int j = 0; j < n; ++j) {
            auto p = std::make_shared<double[]>(width);
            for (int i = 0; i < width; ++i) p[i] = j;
            root.add(&cloudOf(k), p, width, alternate && j % 2 ? b : a, 1000, true, j);
        }
    }

    Edge edges[2];
    const Edge* a;
    const Edge* b;
    std::vector<SplitCloud> clouds;
    base::RandomGenerator random;
};

// --- SplitFilter::add -----------------------------------------------------------------------

TEST_F(SplitTrees, samples_descend_to_the_leaf_of_their_box)
{
    SplitCloud cloud;
    const std::map<uint64_t, int32_t> index{{edgeKey(a), 0}};
    const uint64_t none[] = {0};
    cloud.split(0, 1.0, index, none, none);

    SplitFilter<HeapFilter> root;
    FilterBase& asBase = root;
    asBase.add(features({0.5}), 1, a, 10, true, 1);  // a node's own add does nothing
    root.add(&cloud, features({0.5}), 1, a, 10, true, 1);
    root.add(&cloud, features({1.0}), 1, a, 10, true, 2);  // equal to the bound: high
    root.add(&cloud, features({}), 0, a, 10, true, 3);     // without the tested feature: high

    EXPECT_TRUE(root.samples().empty());
    ASSERT_FALSE(root.isLeaf());
    EXPECT_EQ(root.low->samples().size(), 1u);
    EXPECT_EQ(root.high->samples().size(), 2u);
    EXPECT_EQ(root.low->cloud, cloud.low.get());
    EXPECT_EQ(root.high->cloud, cloud.high.get());

    // Finishing the root finishes the leaves: 1 / 2 = 0 and 2 / 2 = 1 samples stay.
    root.finish(10, true);
    EXPECT_EQ(root.low->samples().size(), 0u);
    EXPECT_EQ(root.high->samples().size(), 1u);

    // A cloud that lost its tree (a forgotten strategy) is mirrored: the filter's children go.
    SplitCloud fresh;
    root.add(&fresh, features({0.5}), 1, a, 10, true, 1);
    EXPECT_TRUE(root.isLeaf());
    EXPECT_EQ(root.samples().size(), 1u);
}

// --- the leaf split -------------------------------------------------------------------------

TEST_F(SplitTrees, a_leaf_splits_only_with_more_than_20_kept_samples)
{
    struct Case
    {
        const char* name;
        bool heap;
        int offered;
        bool splits;
    };
    const Case cases[] = {
        {"sweep keeps 20", false, 20, false},
        {"sweep keeps 21", false, 21, true},
        {"heap keeps 41 / 2 = 20", true, 41, false},
        {"heap keeps 42 / 2 = 21", true, 42, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clouds.clear();
        const StateKey k = keyOf({0});
        bool split;
        if (c.heap) {
            SplitFilter<HeapFilter> leaf;
            offerLine(leaf, k, c.offered);
            split = splitLeaf(leaf, 1000, true, random);
            EXPECT_EQ(leaf.isLeaf(), !split);
        } else {
            SplitFilter<SweepFilter> leaf;
            offerLine(leaf, k, c.offered);
            split = splitLeaf(leaf, 1000, true, random);
            EXPECT_EQ(leaf.isLeaf(), !split);
        }
        EXPECT_EQ(split, c.splits);
        EXPECT_EQ(clouds[0].isLeaf(), !c.splits);
    }
}

TEST_F(SplitTrees, a_split_counts_the_actions_on_each_side_of_the_middle)
{
    // Points 0 .. 20, actions a (even) and b (odd). Middle (20 - 0) / 2 = 10; at or below:
    // a at 0, 2, .., 10 (6), b at 1, .., 9 (5); above: a at 12, .., 20 (5), b at 11, .., 19 (5).
    // Leaves hold count + 1.
    SplitFilter<SweepFilter> leaf;
    const StateKey k = keyOf({0});
    offerLine(leaf, k, 21);
    ASSERT_TRUE(splitLeaf(leaf, 1000, true, random));
    const SplitCloud& cloud = clouds[0];
    EXPECT_EQ(cloud.var, 0u);
    EXPECT_EQ(cloud.bound, 10);
    EXPECT_TRUE(cloud.weights.empty());
    EXPECT_EQ(cloud.low->weights, (Weights{{edgeKey(a), 7}, {edgeKey(b), 6}}));
    EXPECT_EQ(cloud.high->weights, (Weights{{edgeKey(a), 6}, {edgeKey(b), 6}}));
    // The leaf's samples are gone; its new children mirror the new cloud leaves.
    EXPECT_TRUE(leaf.samples().empty());
    ASSERT_FALSE(leaf.isLeaf());
    EXPECT_EQ(leaf.low->cloud, cloud.low.get());
    EXPECT_EQ(leaf.high->cloud, cloud.high.get());
}

TEST_F(SplitTrees, a_feature_spanning_less_than_one_half_is_never_split_on)
{
    // 22 samples j = 0 .. 21, action a for even j, b for odd j.
    // Feature 0 is 0 for a and `span` for b: it separates the actions perfectly, score
    // (0 - 11)^2 + (11 - 0)^2 = 242. Feature 1 is j: middle 10.5, a 6 below / 5 above,
    // b 5 below / 6 above, score 1 + 1 = 2.
    struct Case
    {
        const char* name;
        double span;
        uint64_t width;
        bool splits;
        uint64_t var;
    };
    const Case cases[] = {
        {"0.4 loses to the weaker feature", 0.4, 2, true, 1},
        {"0.5 is eligible and wins", 0.5, 2, true, 0},
        {"0.4 alone: no split", 0.4, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clouds.clear();
        const StateKey k = keyOf({0});
        SplitFilter<SweepFilter> leaf;
        for (int j = 0; j < 22; ++j)
            leaf.add(&cloudOf(k), features({j % 2 ? c.span : 0.0, double(j)}), c.width, j % 2 ? b : a, 0, true, 0);
        EXPECT_EQ(splitLeaf(leaf, 1000, true, random), c.splits);
        const SplitCloud& cloud = clouds[0];
        if (!c.splits) {
            // Learned from the 22 kept samples instead: 11 each, on a fresh leaf.
            EXPECT_EQ(cloud.weights, (Weights{{edgeKey(a), 11}, {edgeKey(b), 11}}));
            continue;
        }
        EXPECT_EQ(cloud.var, c.var);
        if (c.var == 1) {
            EXPECT_EQ(cloud.bound, 10.5);
            EXPECT_EQ(cloud.low->weights, (Weights{{edgeKey(a), 7}, {edgeKey(b), 6}}));
            EXPECT_EQ(cloud.high->weights, (Weights{{edgeKey(a), 6}, {edgeKey(b), 7}}));
        } else {
            EXPECT_EQ(cloud.bound, 0.25);
            EXPECT_EQ(cloud.low->weights, (Weights{{edgeKey(a), 12}, {edgeKey(b), 1}}));
            EXPECT_EQ(cloud.high->weights, (Weights{{edgeKey(a), 1}, {edgeKey(b), 12}}));
        }
    }
}

TEST_F(SplitTrees, a_split_reads_only_the_features_every_sample_has)
{
    // The first sample carries a second feature the others lack: only feature 0 (points
    // 0 .. 21, middle 10.5) is looked at, and no sample is read beyond its own array.
    SplitFilter<SweepFilter> leaf;
    const StateKey k = keyOf({0});
    leaf.add(&cloudOf(k), features({0, 100}), 2, a, 0, true, 0);
    for (int j = 1; j < 22; ++j) leaf.add(&cloudOf(k), features({double(j)}), 1, j % 2 ? b : a, 0, true, 0);
    ASSERT_TRUE(splitLeaf(leaf, 1000, true, random));
    EXPECT_EQ(clouds[0].var, 0u);
    EXPECT_EQ(clouds[0].bound, 10.5);
}

// --- the end-of-batch update ----------------------------------------------------------------

TEST_F(SplitTrees, a_leaf_whose_features_are_all_equal_learns_at_once_whatever_their_sign)
{
    // Four samples of a at one point, offered to a heap leaf. All features equal: the cloud
    // leaf learns from all four unfinished samples (weight 4), and they stay for the next
    // batch. Were the leaf a candidate, it would be finished first (4 / 2 = 2 kept, weight 2).
    for (double v : {0.0, -3.0, 2.5}) {
        SCOPED_TRACE(v);
        clouds.clear();
        Trees<HeapFilter> trees;
        trees.emplace_back(keyOf({0}), std::make_unique<SplitFilter<HeapFilter>>());
        for (int i = 0; i < 4; ++i) trees[0].second->add(&cloudOf(trees[0].first), features({v, v}), 2, a, 10, true, i);
        updateSplitTrees<HeapFilter>(trees, cloudOfFn(), 10, true, random);
        EXPECT_EQ(clouds[0].weights, (Weights{{edgeKey(a), 4}}));
        EXPECT_EQ(trees[0].second->samples().size(), 4u);
        EXPECT_EQ(trees[0].second->offered(), 4u);
    }
}

TEST_F(SplitTrees, half_of_many_candidates_split_the_most_mismatched_first)
{
    // State t has 22 + t samples on a line; its fresh cloud knows no action, so all samples
    // mismatch and the states with the most samples come first. Wanted: n for n <= 2, 2 for
    // 3 to 5, n / 2 above. The others are finished and learn from their samples.
    struct Case
    {
        size_t states;
        size_t splits;
    };
    for (Case c : {Case{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {10, 5}}) {
        SCOPED_TRACE(c.states);
        clouds.clear();
        Trees<SweepFilter> trees;
        for (size_t t = 0; t < c.states; ++t) {
            trees.emplace_back(keyOf({double(t)}), std::make_unique<SplitFilter<SweepFilter>>());
            offerLine(*trees.back().second, trees.back().first, int(22 + t));
        }
        EXPECT_EQ(splitsWanted(c.states), c.splits);
        updateSplitTrees<SweepFilter>(trees, cloudOfFn(), 1000, true, random);
        ASSERT_EQ(clouds.size(), c.states);
        for (size_t t = 0; t < c.states; ++t) {
            const bool split = t >= c.states - c.splits;
            EXPECT_EQ(clouds[t].isLeaf(), !split) << "state " << t;
            EXPECT_EQ(trees[t].second->isLeaf(), !split) << "state " << t;
            // Not split: learned from all its kept samples (22 + t of them).
            if (!split) {
                EXPECT_EQ(clouds[t].weights.size(), 2u) << "state " << t;
            }
        }
    }
}

TEST_F(SplitTrees, leaves_that_agree_with_their_best_action_are_split_last)
{
    // Every cloud leaf weighs a and b 5 each: the best action is a (the first of equals).
    // State 0's 22 samples are all a (no mismatch); states 1 and 2 alternate (11 each).
    // Three candidates want 2 splits: states 1 and 2; state 0 learns instead:
    // a 5 / 2 + 22 = 24.5, b 5 / 2 = 2.5.
    Trees<SweepFilter> trees;
    for (int t = 0; t < 3; ++t) {
        trees.emplace_back(keyOf({double(t)}), std::make_unique<SplitFilter<SweepFilter>>());
        cloudOf(trees.back().first).weights = {{edgeKey(a), 5}, {edgeKey(b), 5}};
    }
    for (int t = 0; t < 3; ++t) offerLine(*trees[t].second, trees[t].first, 22, 1, t != 0);
    updateSplitTrees<SweepFilter>(trees, cloudOfFn(), 1000, true, random);
    EXPECT_TRUE(clouds[0].isLeaf());
    EXPECT_EQ(clouds[0].weights, (Weights{{edgeKey(a), 24.5}, {edgeKey(b), 2.5}}));
    EXPECT_FALSE(clouds[1].isLeaf());
    EXPECT_FALSE(clouds[2].isLeaf());
}

TEST_F(SplitTrees, split_trees_grow_leaf_by_leaf_over_batches)
{
    // Batch 1 splits the root at 10.5 (points 0 .. 21). Batch 2 offers 0 .. 21 again: the
    // low leaf gets 0 .. 10 (11 samples, too few) and the high leaf 11 .. 21 (too few):
    // two candidates, both tried, neither splits, both learn. Batch 3 offers 0 .. 43 more:
    // leaves reach 11 + 11 = 22 and 11 + 33 = 44 kept samples, both split.
    Trees<SweepFilter> trees;
    trees.emplace_back(keyOf({0}), std::make_unique<SplitFilter<SweepFilter>>());
    SplitFilter<SweepFilter>& root = *trees[0].second;
    offerLine(root, trees[0].first, 22);
    updateSplitTrees<SweepFilter>(trees, cloudOfFn(), 1000, true, random);
    ASSERT_FALSE(clouds[0].isLeaf());
    EXPECT_EQ(clouds[0].bound, 10.5);

    offerLine(root, trees[0].first, 22);
    updateSplitTrees<SweepFilter>(trees, cloudOfFn(), 1000, true, random);
    EXPECT_TRUE(clouds[0].low->isLeaf());
    EXPECT_TRUE(clouds[0].high->isLeaf());
    EXPECT_EQ(root.low->samples().size(), 11u);
    EXPECT_EQ(root.high->samples().size(), 11u);

    offerLine(root, trees[0].first, 44);
    updateSplitTrees<SweepFilter>(trees, cloudOfFn(), 1000, true, random);
    EXPECT_FALSE(clouds[0].low->isLeaf());
    EXPECT_FALSE(clouds[0].high->isLeaf());
}

TEST_F(SplitTrees, the_seed_decides_ties_between_split_features)
{
    auto run = [this](uint32_t seed) {
        clouds.clear();
        Trees<SweepFilter> trees;
        for (int t = 0; t < 20; ++t) {
            trees.emplace_back(keyOf({double(t)}), std::make_unique<SplitFilter<SweepFilter>>());
            offerLine(*trees.back().second, trees.back().first, 22, 4);
        }
        random.reseed(seed);
        updateSplitTrees<SweepFilter>(trees, cloudOfFn(), 1000, true, random);
        std::vector<int64_t> vars;
        for (const SplitCloud& c : clouds) vars.push_back(c.isLeaf() ? -1 : int64_t(c.var));
        return vars;
    };
    const std::vector<int64_t> first = run(7);
    // 20 candidates, 10 splits; the tie is broken anew in each.
    EXPECT_EQ(std::count(first.begin(), first.end(), -1), 10);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
    const std::set<int64_t> chosen(first.begin(), first.end());
    EXPECT_GT(chosen.size(), 2u) << "ties always broken the same way";
}
}  // namespace
