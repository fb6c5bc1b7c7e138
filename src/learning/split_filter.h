#pragma once
// SplitFilter<F>: run filters of type F (HeapFilter or SweepFilter) arranged in a
// binary tree that mirrors the SplitCloud tree of a discrete state, so that every
// box of the point space collects its samples in a filter of its own.
//
// A node's own F part holds samples only while the node is a leaf. Samples
// reach a tree through add(cloud, ...), which descends the filter tree and the
// cloud tree together; the FilterBase add of a node does nothing.
//
// At the end of a batch, updateSplitTrees decides which leaves to split: the
// leaves whose samples most often disagree with the best action of their cloud
// leaf are split first, at the feature whose midpoint separates the actions
// best; the other leaves update their cloud leaf from their kept samples.

#include "base/random_generator.h"
#include "learning/learning_types.h"
#include "learning/naive_cloud.h"
#include "learning/run_filters.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

template <typename F>
class SplitFilter : public F
{
public:
    /** Does nothing: samples reach a tree only through add(cloud, ...). */
    void add(std::shared_ptr<const double[]> features, uint64_t count, const Edge* action, uint64_t capacity,
             bool minimise, double value) override;
    /** Finishes every leaf below this node (the node itself when it is a leaf). */
    void finish(uint64_t keep, bool minimise) override;
    /** Descends from this node along the cloud tree rooted at `cloud` to the leaf of the
     * features and offers the sample to that leaf's F part. Where the two trees differ, the
     * filter tree is made to mirror the cloud tree (surplus filter children are dropped,
     * missing ones are made empty). A tested feature the sample lacks counts as not below the
     * bound. */
    virtual void add(SplitCloud* cloud, std::shared_ptr<const double[]> features, uint64_t count,
                     const Edge* action, uint64_t capacity, bool minimise, double value);

    bool isLeaf() const noexcept { return !low && !high; }

    std::unique_ptr<SplitFilter> low;
    std::unique_ptr<SplitFilter> high;
    SplitCloud* cloud = nullptr;  ///< the cloud node this node mirrors, set on every descent
};

/** Leaves with this many kept samples or fewer are never split. */
inline constexpr size_t split_min_samples = 20;
/** Features whose values span less than this are never split on. */
inline constexpr double split_min_span = 0.5;

/** How many of n candidate leaves a batch tries to split: n / 2 when n > 5, 2 for 3 to 5, n
 * for up to 2. */
size_t splitsWanted(size_t n) noexcept;

/** One split tree of the trainer: the state's key and the root of its filter tree. */
template <typename F>
struct SplitTreeRef
{
    const StateKey* key;
    SplitFilter<F>* root;
};

/** Answers the SplitCloud regressor of a state, making it when missing. */
using SplitCloudOf = std::function<SplitCloud&(const StateKey&)>;

/** The trainer's split trees: state key -> owned root. */
template <typename F>
using SplitTrees = std::unordered_map<StateKey, std::unique_ptr<SplitFilter<F>>, StateKeyHash>;

/** The end-of-batch update of the split trees (the trees are visited in the given order; null
 * roots are skipped). Ties between equally good split features are broken with `random`. */
template <typename F>
void updateSplitTreeList(const std::vector<SplitTreeRef<F>>& trees, const SplitCloudOf& cloudOf,
                      uint64_t runsPrState, bool minimise, base::RandomGenerator& random);

/** The same over any map from state key to owned root (by default the trainer's
 * SplitTrees<F>), in the map's iteration order. */
template <typename F, typename Map = SplitTrees<F>>
void updateSplitTrees(Map& trees, const SplitCloudOf& cloudOf, uint64_t runsPrState, bool minimise,
                      base::RandomGenerator& random)
{
    std::vector<SplitTreeRef<F>> refs;
    refs.reserve(trees.size());
    for (auto& [key, root] : trees) refs.push_back(SplitTreeRef<F>{&key, root.get()});
    updateSplitTreeList<F>(refs, cloudOf, runsPrState, minimise, random);
}

/** Splits one leaf of a split tree, or updates its cloud leaf from it when it should not be
 * split (see updateSplitTrees); answers whether it split. The leaf's cloud must be set. */
template <typename F>
bool splitLeaf(SplitFilter<F>& leaf, uint64_t runsPrState, bool minimise, base::RandomGenerator& random);

extern template class SplitFilter<HeapFilter>;
extern template class SplitFilter<SweepFilter>;
