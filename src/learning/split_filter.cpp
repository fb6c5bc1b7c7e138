#include "learning/split_filter.h"

#include <algorithm>
#include <cfloat>
#include <map>

namespace
{
/** Makes the children of a filter node mirror those of its cloud node and answers whether the
 * node is an inner node afterwards. A cloud leaf drops the filter's children; a cloud inner
 * node gives a filter leaf two empty children (its samples belong to no box any more). */
template <typename F>
bool mirrorChildren(SplitFilter<F>& node)
{
    const SplitCloud* c = node.cloud;
    if (!c->low || !c->high) {
        node.low.reset();
        node.high.reset();
        return false;
    }
    if (!node.low || !node.high) {
        node.F::clear();
        node.low = std::make_unique<SplitFilter<F>>();
        node.high = std::make_unique<SplitFilter<F>>();
    }
    node.low->cloud = c->low.get();
    node.high->cloud = c->high.get();
    return true;
}

/** A leaf that may be split, with the number of its samples whose action is not the best
 * action of its cloud leaf. */
template <typename F>
struct Candidate
{
    uint64_t mismatches;
    SplitFilter<F>* leaf;
};

/** Visits the leaves of a tree, low side first, with their cloud leaves set. */
template <typename F, typename Visit>
void forEachLeaf(SplitFilter<F>& root, SplitCloud& cloud, Visit&& visit)
{
    root.cloud = &cloud;
    std::vector<SplitFilter<F>*> stack{&root};
    while (!stack.empty()) {
        SplitFilter<F>* node = stack.back();
        stack.pop_back();
        if (!mirrorChildren(*node)) {
            visit(*node);
            continue;
        }
        stack.push_back(node->high.get());
        stack.push_back(node->low.get());
    }
}
}  // namespace

// --- SplitFilter ----------------------------------------------------------------------------

template <typename F>
void SplitFilter<F>::add(std::shared_ptr<const double[]> /*features*/, uint64_t /*count*/, const Edge* /*action*/,
                         uint64_t /*capacity*/, bool /*minimise*/, double /*value*/)
{
}

template <typename F>
void SplitFilter<F>::finish(uint64_t keep, bool minimise)
{
    if (isLeaf()) {
        F::finish(keep, minimise);
        return;
    }
    if (low) low->finish(keep, minimise);
    if (high) high->finish(keep, minimise);
}

template <typename F>
void SplitFilter<F>::add(SplitCloud* c, std::shared_ptr<const double[]> features, uint64_t count,
                         const Edge* action, uint64_t capacity, bool minimise, double value)
{
    SplitFilter* node = this;
    node->cloud = c;
    while (mirrorChildren(*node)) {
        // A value below the bound goes low; equal, missing or not comparable goes high.
        const bool lowSide = c->var < count && c->bound > features[c->var];
        node = lowSide ? node->low.get() : node->high.get();
        c = node->cloud;
    }
    node->F::add(std::move(features), count, action, capacity, minimise, value);
}

template class SplitFilter<HeapFilter>;
template class SplitFilter<SweepFilter>;

// --- the end-of-batch update ----------------------------------------------------------------

size_t splitsWanted(size_t n) noexcept
{
    if (n > 5) return n / 2;
    if (n >= 3) return 2;
    return n;
}

template <typename F>
bool splitLeaf(SplitFilter<F>& leaf, uint64_t runsPrState, bool minimise, base::RandomGenerator& random)
{
    leaf.F::finish(runsPrState, minimise);
    SplitCloud& cloud = *leaf.cloud;
    const std::vector<FilterSample>& samples = leaf.samples();
    if (samples.size() <= split_min_samples) {
        cloud.update(leaf);
        return false;
    }

    // Features every sample has (all samples of a state have the same number).
    uint64_t d = samples.front().count;
    for (const FilterSample& s : samples) d = std::min(d, s.count);

    // Actions numbered in order of first appearance.
    std::map<uint64_t, int32_t> index;
    for (const FilterSample& s : samples) index.try_emplace(edgeKey(s.action), static_cast<int32_t>(index.size()));
    const size_t a = index.size();

    std::vector<double> lo(d, DBL_MAX), hi(d, -DBL_MAX), mid(d);
    for (const FilterSample& s : samples) {
        for (uint64_t i = 0; i < d; ++i) {
            lo[i] = std::min(lo[i], s.features[i]);
            hi[i] = std::max(hi[i], s.features[i]);
        }
    }
    for (uint64_t i = 0; i < d; ++i) mid[i] = (hi[i] - lo[i]) * 0.5 + lo[i];

    // Per feature and action: how many samples lie above and how many at or below the middle.
    std::vector<uint64_t> lowCounts(d * a, 0), highCounts(d * a, 0);
    for (const FilterSample& s : samples) {
        const size_t p = static_cast<size_t>(index.at(edgeKey(s.action)));
        for (uint64_t i = 0; i < d; ++i) ++(s.features[i] > mid[i] ? highCounts : lowCounts)[i * a + p];
    }

    // The feature whose middle separates the actions best; equal scores are chosen among
    // uniformly (reservoir sampling over the tied features, drawn from the trainer's generator
    // so that the seed decides the tree).
    bool chosen = false;
    uint64_t choice = 0;
    int64_t bestScore = 0;
    uint32_t ties = 0;
    for (uint64_t i = 0; i < d; ++i) {
        if (!(hi[i] - lo[i] >= split_min_span)) continue;
        int64_t score = 0;
        for (size_t p = 0; p < a; ++p) {
            const int64_t diff = static_cast<int64_t>(highCounts[i * a + p]) - static_cast<int64_t>(lowCounts[i * a + p]);
            score += diff * diff;
        }
        if (!chosen || score > bestScore) {
            chosen = true;
            choice = i;
            bestScore = score;
            ties = 1;
        } else if (score == bestScore) {
            ++ties;
            if (random.uniformInt(ties - 1) == 0) choice = i;
        }
    }
    if (!chosen) {
        cloud.update(leaf);
        return false;
    }

    cloud.split(choice, mid[choice], index, &lowCounts[choice * a], &highCounts[choice * a]);
    leaf.F::clear();
    leaf.low = std::make_unique<SplitFilter<F>>();
    leaf.high = std::make_unique<SplitFilter<F>>();
    leaf.low->cloud = cloud.low.get();
    leaf.high->cloud = cloud.high.get();
    return true;
}

template <typename F>
void updateSplitTreeList(const std::vector<SplitTreeRef<F>>& trees, const SplitCloudOf& cloudOf, uint64_t runsPrState,
                      bool minimise, base::RandomGenerator& random)
{
    // Every state gets its regressor before any leaf is looked at. The regressors are taken
    // only afterwards: making one may move the others (they may live in one growing list).
    for (const SplitTreeRef<F>& tree : trees) {
        if (tree.root) cloudOf(*tree.key);
    }
    std::vector<SplitCloud*> clouds;
    clouds.reserve(trees.size());
    for (const SplitTreeRef<F>& tree : trees) clouds.push_back(tree.root ? &cloudOf(*tree.key) : nullptr);

    std::vector<Candidate<F>> candidates;
    for (size_t t = 0; t < trees.size(); ++t) {
        if (!trees[t].root) continue;
        forEachLeaf(*trees[t].root, *clouds[t], [&candidates](SplitFilter<F>& leaf) {
            const SplitCloud& cloud = *leaf.cloud;
            // The best action: the largest weight, the first among equal ones. A cloud leaf
            // without weights has none, and then every sample disagrees with it.
            bool known = false;
            uint64_t best = 0;
            double bestWeight = 0;
            for (const auto& [key, weight] : cloud.weights) {
                if (!known || weight > bestWeight) {
                    known = true;
                    best = key;
                    bestWeight = weight;
                }
            }
            uint64_t mismatches = 0;
            double lo = DBL_MAX, hi = -DBL_MAX;
            for (const FilterSample& s : leaf.samples()) {
                if (!known || edgeKey(s.action) != best) ++mismatches;
                for (uint64_t i = 0; i < s.count; ++i) {
                    lo = std::min(lo, s.features[i]);
                    hi = std::max(hi, s.features[i]);
                }
            }
            if (!leaf.samples().empty() && lo == hi) {
                // Every feature value is the same: nothing to split, learn from the leaf now.
                leaf.cloud->update(leaf);
                return;
            }
            candidates.push_back(Candidate<F>{mismatches, &leaf});
        });
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate<F>& a, const Candidate<F>& b) { return a.mismatches > b.mismatches; });
    size_t wanted = splitsWanted(candidates.size());
    size_t next = 0;
    for (; next < candidates.size() && wanted > 0; ++next) {
        if (splitLeaf(*candidates[next].leaf, runsPrState, minimise, random)) --wanted;
    }
    if (wanted > 0) return;
    for (; next < candidates.size(); ++next) {
        SplitFilter<F>& leaf = *candidates[next].leaf;
        leaf.finish(runsPrState, minimise);
        leaf.cloud->update(leaf);
    }
}

template bool splitLeaf<HeapFilter>(SplitFilter<HeapFilter>&, uint64_t, bool, base::RandomGenerator&);
template bool splitLeaf<SweepFilter>(SplitFilter<SweepFilter>&, uint64_t, bool, base::RandomGenerator&);
template void updateSplitTreeList<HeapFilter>(const std::vector<SplitTreeRef<HeapFilter>>&, const SplitCloudOf&,
                                           uint64_t, bool, base::RandomGenerator&);
template void updateSplitTreeList<SweepFilter>(const std::vector<SplitTreeRef<SweepFilter>>&, const SplitCloudOf&,
                                            uint64_t, bool, base::RandomGenerator&);
