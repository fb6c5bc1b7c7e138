#include "learning/run_filters.h"

#include <algorithm>
#include <utility>

namespace
{
/** Whether value a is strictly better than value b. */
bool better(double a, double b, bool minimise) noexcept { return minimise ? a < b : a > b; }

/** Whether sample l precedes sample g: no larger in every feature both have. */
bool precedes(const FilterSample& l, const FilterSample& g) noexcept
{
    const uint64_t n = std::min(l.count, g.count);
    for (uint64_t i = 0; i < n; ++i) {
        if (!(l.features[i] <= g.features[i])) return false;
    }
    return true;
}
}  // namespace

// --- HeapFilter -----------------------------------------------------------------------------

void HeapFilter::add(std::shared_ptr<const double[]> features, uint64_t count, const Edge* action,
                     uint64_t capacity, bool minimise, double value)
{
    ++offers;
    if (capacity == 0) return;
    if (kept.size() >= capacity) {
        if (better(kept.back().value, value, minimise)) return;  // worse than the worst kept one
        kept.pop_back();
    }
    // Before the first sample that is not better, so the newest of equal values comes first.
    auto at = std::lower_bound(kept.begin(), kept.end(), value, [minimise](const FilterSample& s, double v) {
        return better(s.value, v, minimise);
    });
    kept.insert(at, FilterSample{std::move(features), count, action, value});
}

void HeapFilter::finish(uint64_t /*keep*/, bool /*minimise*/)
{
    const uint64_t half = offers / 2;
    if (half < kept.size()) kept.resize(half);
}

void HeapFilter::clear() noexcept
{
    kept.clear();
    offers = 0;
}

// --- SweepFilter ----------------------------------------------------------------------------

void SweepFilter::add(std::shared_ptr<const double[]> features, uint64_t count, const Edge* action,
                      uint64_t /*capacity*/, bool /*minimise*/, double value)
{
    kept.push_back(FilterSample{std::move(features), count, action, value});
}

void SweepFilter::finish(uint64_t keep, bool minimise)
{
    // More features first, then ascending features, then the best value first, so that a
    // sample comes after every sample that can precede it with a better value.
    std::stable_sort(kept.begin(), kept.end(), [minimise](const FilterSample& a, const FilterSample& b) {
        if (a.count != b.count) return a.count > b.count;
        for (uint64_t i = 0; i < a.count; ++i) {
            if (a.features[i] < b.features[i]) return true;
            if (b.features[i] < a.features[i]) return false;
        }
        return better(a.value, b.value, minimise);
    });

    // The frontier keeps its members' values unchanged during the sweep; they become 0 after.
    std::vector<size_t> frontier;
    for (size_t g = 0; g < kept.size(); ++g) {
        const double e = kept[g].value;
        double f = e;
        bool preceded = false;
        for (size_t l : frontier) {
            if (!precedes(kept[l], kept[g])) continue;
            preceded = true;
            f = minimise ? std::min(f, kept[l].value) : std::max(f, kept[l].value);
        }
        if (preceded)
            kept[g].value = e - f;
        else
            frontier.push_back(g);
    }
    for (size_t l : frontier) kept[l].value = 0;

    std::stable_sort(kept.begin(), kept.end(), [minimise](const FilterSample& a, const FilterSample& b) {
        return better(a.value, b.value, minimise);
    });
    if (kept.size() > keep) kept.resize(keep);
}
