/*
 * Keeps learned weights per action key and writes them into candidate actions, either from one
 * flat table or from a binary tree of such tables. Update halves the old weights and then counts a
 * filter's samples into them. In the tree, a lookup walks down by comparing point coordinates with
 * each node's bound, and the node it stops at answers with the flat lookup. Both binary searches
 * need the table sorted by key, so whatever fills it must keep that order.
 */
#include "learning/naive_cloud.h"

#include <algorithm>
#include <limits>

namespace
{
using Weights = std::vector<std::pair<uint64_t, double>>;

Weights::iterator findKey(Weights& weights, uint64_t key)
{
    return std::lower_bound(weights.begin(), weights.end(), key,
                            [](const std::pair<uint64_t, double>& w, uint64_t k) { return w.first < k; });
}

Weights::const_iterator findKey(const Weights& weights, uint64_t key)
{
    return std::lower_bound(weights.begin(), weights.end(), key,
                            [](const std::pair<uint64_t, double>& w, uint64_t k) { return w.first < k; });
}
}  // namespace

// --- NaiveCloud -----------------------------------------------------------------------------

void NaiveCloud::update(FilterBase& filter)
{
    // Old evidence fades but never below 1: a weight of 5 drops to 2.5, and two matching samples
    // then raise it to 4.5.
    for (auto& w : weights) w.second = std::max(w.second * 0.5, 1.0);
    for (const FilterSample& sample : filter.samples()) {
        const uint64_t key = edgeKey(sample.action);
        auto at = findKey(weights, key);
        // The search yields the first key not less than the wanted one, so a miss is also the
        // insertion point that keeps the table sorted.
        if (at != weights.end() && at->first == key)
            at->second += 1;
        else
            weights.insert(at, {key, 1.0});
    }
}

std::pair<double, double> NaiveCloud::lookup(std::vector<ActionCandidate>& candidates, size_t /*pointCount*/,
                                             const double* /*point*/) const
{
    // If no candidate matches, the result stays {infinity, -infinity}, with smallest above
    // largest.
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (ActionCandidate& candidate : candidates) {
        const uint64_t key = candidateKey(candidate);
        auto at = findKey(weights, key);
        if (at == weights.end() || at->first != key) continue;  // unseen: keeps the caller's value
        candidate.value = std::max(at->second, 1.0);
        smallest = std::min(smallest, candidate.value);
        largest = std::max(largest, candidate.value);
    }
    return {smallest, largest};
}

// --- SplitCloud -----------------------------------------------------------------------------

SplitCloud::SplitCloud(const std::map<uint64_t, int32_t>& actionIndex, const uint64_t* counts)
{
    weights.reserve(actionIndex.size());
    // The map iterates in ascending key order, so appending leaves the table sorted. Adding 1
    // gives an action with a zero count weight 1. The counts array must cover each position in the
    // map.
    for (const auto& [key, position] : actionIndex) weights.emplace_back(key, static_cast<double>(counts[position]) + 1);
}

SplitCloud::SplitCloud(const SplitCloud& other)
    : NaiveCloud(other),
      low(other.low ? std::make_unique<SplitCloud>(*other.low) : nullptr),
      high(other.high ? std::make_unique<SplitCloud>(*other.high) : nullptr),
      var(other.var),
      bound(other.bound)
{
}

SplitCloud& SplitCloud::operator=(const SplitCloud& other)
{
    if (this == &other) return *this;
    SplitCloud copy(other);  // built first, so a failed copy leaves this node as it was
    NaiveCloud::operator=(copy);
    // Moving in the new child frees the old subtree, which may contain the source node, so the
    // remaining fields are read from the copy.
    low = std::move(copy.low);
    high = std::move(copy.high);
    var = copy.var;
    bound = copy.bound;
    return *this;
}

SplitCloud::~SplitCloud() = default;

std::pair<double, double> SplitCloud::lookup(std::vector<ActionCandidate>& candidates, size_t pointCount,
                                             const double* point) const
{
    const SplitCloud* node = this;
    while (!node->isLeaf()) {
        // A point with too few coordinates yields {0, 0} and leaves the candidates untouched.
        if (node->var >= pointCount) return {0, 0};
        // A value equal to the bound, or not comparable with it, goes to the high side.
        const SplitCloud* next = node->bound > point[node->var] ? node->low.get() : node->high.get();
        if (!next) break;  // half-built node: answer from the node itself
        node = next;
    }
    // The qualified call picks the flat lookup; an unqualified one would re-enter this tree walk.
    return node->NaiveCloud::lookup(candidates, pointCount, point);
}

void SplitCloud::split(uint64_t variable, double threshold, const std::map<uint64_t, int32_t>& actionIndex,
                       const uint64_t* lowCounts, const uint64_t* highCounts)
{
    // Both children are built before any member changes, so a failed allocation leaves this node
    // as it was.
    auto newLow = std::make_unique<SplitCloud>(actionIndex, lowCounts);
    auto newHigh = std::make_unique<SplitCloud>(actionIndex, highCounts);
    var = variable;
    bound = threshold;
    low = std::move(newLow);
    high = std::move(newHigh);
    weights.clear();
}
