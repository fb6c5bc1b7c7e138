// The naive regressor (one weight per action, aged by half per update, never below 1)
// and the split regressor's tree: leaves from counts, lookup by descent, deep copies.

#include "learning/naive_cloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "learning/filter_test_util.h"
#include "model/network/edge.h"

namespace
{
using learning_testing::FixedFilter;

// Most candidates start at -infinity, which no weight can equal, so a value still there afterwards
// was not set by the lookup.
constexpr double naiveInf = std::numeric_limits<double>::infinity();

using Weights = std::vector<std::pair<uint64_t, double>>;

/** Three distinct actions, named in ascending key order. */
class Actions : public ::testing::Test
{
protected:
    // Sorts pointers to the fixture's own edges by key, because the order of the keys is not known
    // from the order of the array. The expected lists below can then be written out as a, b, c and
    // compared whole with the ascending weights.
    Actions()
    {
        std::vector<const Edge*> order{&edges[0], &edges[1], &edges[2]};
        std::sort(order.begin(), order.end(), [](const Edge* a, const Edge* b) { return edgeKey(a) < edgeKey(b); });
        a = order[0];
        b = order[1];
        c = order[2];
    }
    Edge edges[3];
    const Edge* a;
    const Edge* b;
    const Edge* c;

    // A null edge makes the waiting candidate, whose key is 0.
    static ActionCandidate candidate(const Edge* edge, double value)
    {
        ActionCandidate cand;
        cand.edge = edge;
        cand.value = value;
        return cand;
    }
};

// --- NaiveCloud -----------------------------------------------------------------------------

TEST_F(Actions, an_absent_action_ages_by_half_down_to_1)
{
    NaiveCloud cloud;
    cloud.weights = {{edgeKey(a), 10}};
    FixedFilter none;
    // 10 -> 5 -> 2.5 -> 1.25, then max(0.625, 1) = 1, and it stays 1.
    for (double expected : {5.0, 2.5, 1.25, 1.0, 1.0}) {
        // The same cloud is aged on each pass, so each expected value builds on the one before.
        // Halves are exact in binary, which lets the weights be compared with ==.
        cloud.update(none);
        EXPECT_EQ(cloud.weights, (Weights{{edgeKey(a), expected}}));
    }
}

TEST_F(Actions, each_kept_sample_adds_1_after_the_halving)
{
    NaiveCloud cloud;
    cloud.weights = {{edgeKey(b), 4}};
    // b occurs three times: 4 / 2 + 3 = 5. c and waiting are new: 1 each, at their sorted
    // places (waiting, key 0, first).
    FixedFilter kept;
    // The three b samples are spread among the others, so the count must not depend on equal
    // actions being adjacent.
    kept.put(b).put(c).put(b).put(nullptr).put(b);
    cloud.update(kept);
    // The floor of 1 applies to the ageing of entries already present: a new action ends at 1, not
    // at 1 + 1 = 2.
    EXPECT_EQ(cloud.weights, (Weights{{0, 1}, {edgeKey(b), 5}, {edgeKey(c), 1}}));
}

TEST_F(Actions, lookup_sets_the_values_of_known_actions_only)
{
    NaiveCloud cloud;
    // Set by hand, since an update never leaves a weight below 1.
    cloud.weights = {{edgeKey(a), 3}, {edgeKey(c), 0.5}};
    // a: 3; c: its weight 0.5 is answered as 1; b is unknown and keeps -infinity.
    std::vector<ActionCandidate> list{candidate(b, -naiveInf), candidate(c, -naiveInf), candidate(a, -naiveInf)};
    // The -infinity of the unknown b does not enter the smallest value.
    EXPECT_EQ(cloud.lookup(list, 0, nullptr), (std::pair<double, double>{1, 3}));
    EXPECT_EQ(list[0].value, -naiveInf);
    EXPECT_EQ(list[1].value, 1);
    EXPECT_EQ(list[2].value, 3);

    // Nothing known (or nothing asked): {+inf, -inf}, values untouched.
    std::vector<ActionCandidate> unknown{candidate(b, 7), candidate(nullptr, 8)};
    // Waiting is unknown here as well, as no entry has key 0.
    EXPECT_EQ(cloud.lookup(unknown, 0, nullptr), (std::pair<double, double>{naiveInf, -naiveInf}));
    EXPECT_EQ(unknown[0].value, 7);
    EXPECT_EQ(unknown[1].value, 8);
    std::vector<ActionCandidate> empty;
    EXPECT_EQ(cloud.lookup(empty, 0, nullptr), (std::pair<double, double>{naiveInf, -naiveInf}));
}

// --- SplitCloud -----------------------------------------------------------------------------

TEST_F(Actions, a_leaf_from_counts_holds_count_plus_1_per_action)
{
    // Indexed by the position the map gives an action, not by key order: with a at position 1, a
    // gets 4 + 1 = 5 and b gets 0 + 1 = 1.
    const uint64_t counts[] = {0, 4};
    struct Case
    {
        const char* name;
        std::map<uint64_t, int32_t> index;
        Weights expected;
    };
    const Case cases[] = {
        {"positions in key order", {{edgeKey(a), 0}, {edgeKey(b), 1}}, {{edgeKey(a), 1}, {edgeKey(b), 5}}},
        {"positions against key order", {{edgeKey(a), 1}, {edgeKey(b), 0}}, {{edgeKey(a), 5}, {edgeKey(b), 1}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        SplitCloud leaf(cs.index, counts);
        EXPECT_TRUE(leaf.isLeaf());
        EXPECT_EQ(leaf.weights, cs.expected);
    }
}

/** A tree testing point[0] < 1.5: low leaf {a: 2}, high leaf {a: 7}. */
SplitCloud twoLeaves(const Edge* a)
{
    SplitCloud root;
    // Gives the root an entry of its own, so that a test can see the split clear it.
    root.weights = {{edgeKey(a), 1}};
    const std::map<uint64_t, int32_t> index{{edgeKey(a), 0}};
    // Each leaf adds 1 to its count, hence the weights 2 and 7.
    const uint64_t low[] = {1}, high[] = {6};
    root.split(0, 1.5, index, low, high);
    return root;
}

TEST_F(Actions, split_moves_the_entries_into_two_new_leaves)
{
    SplitCloud root = twoLeaves(a);
    EXPECT_FALSE(root.isLeaf());
    // The root's former entry is dropped, not shared out: the leaves are built from the counts
    // alone.
    EXPECT_TRUE(root.weights.empty());
    EXPECT_EQ(root.var, 0u);
    EXPECT_EQ(root.bound, 1.5);
    EXPECT_EQ(root.low->weights, (Weights{{edgeKey(a), 2}}));
    EXPECT_EQ(root.high->weights, (Weights{{edgeKey(a), 7}}));
}

TEST_F(Actions, lookup_descends_below_the_bound_low_and_otherwise_high)
{
    const SplitCloud root = twoLeaves(a);
    struct Case
    {
        const char* name;
        double x;
        double value;
    };
    // The test is a strict point[0] < 1.5, so 1.5 itself goes high. NaN compares false with
    // everything and goes high too.
    const Case cases[] = {
        {"below", 1.4, 2},
        {"equal to the bound", 1.5, 7},
        {"above", 9, 7},
        {"not comparable", std::nan(""), 7},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // A fresh list for each case keeps a value set by an earlier case from hiding a miss.
        std::vector<ActionCandidate> list{candidate(a, -naiveInf)};
        const double p[] = {cs.x};
        // With a single candidate the smallest and the largest value are the same.
        EXPECT_EQ(root.lookup(list, 1, p), (std::pair<double, double>{cs.value, cs.value}));
        EXPECT_EQ(list[0].value, cs.value);
    }
}

TEST_F(Actions, a_point_without_the_tested_variable_answers_0_0)
{
    SplitCloud root;
    const std::map<uint64_t, int32_t> index{{edgeKey(a), 0}};
    const uint64_t low[] = {1}, high[] = {6};
    // Tests variable 2, while the point below has length 2 and so only indices 0 and 1.
    root.split(2, 0.5, index, low, high);
    std::vector<ActionCandidate> list{candidate(a, -naiveInf)};
    const double p[] = {0, 1};
    // Differs from the {+inf, -inf} of a leaf that knows none of the candidates.
    EXPECT_EQ(root.lookup(list, 2, p), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(list[0].value, -naiveInf);
}

TEST_F(Actions, copies_are_deep)
{
    SplitCloud original = twoLeaves(a);
    FixedFilter kept;
    kept.put(a).put(a);

    SplitCloud copy(original);
    // Called on the leaf, because SplitCloud inherits update unchanged: on the root it would add
    // to the root's own weights and not descend.
    copy.low->update(kept);  // 2 / 2 + 2 = 3
    SplitCloud assigned;
    // Assigning to an existing object runs the copy assignment, where the line for copy above runs
    // the copy constructor.
    assigned = original;
    assigned.high->update(kept);  // 7 / 2 + 2 = 5.5

    EXPECT_EQ(copy.low->weights, (Weights{{edgeKey(a), 3}}));
    EXPECT_EQ(assigned.high->weights, (Weights{{edgeKey(a), 5.5}}));
    // The copy changed its low leaf and the assigned tree its high one, so a shared subtree would
    // show here as 3 or 5.5 in place of 2 and 7.
    EXPECT_EQ(original.low->weights, (Weights{{edgeKey(a), 2}}));
    EXPECT_EQ(original.high->weights, (Weights{{edgeKey(a), 7}}));
    EXPECT_NE(copy.low.get(), original.low.get());
    EXPECT_EQ(copy.var, 0u);
    EXPECT_EQ(copy.bound, 1.5);
}
}  // namespace
