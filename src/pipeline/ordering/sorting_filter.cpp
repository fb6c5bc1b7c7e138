#include "pipeline/ordering/sorting_filter.h"

#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

namespace {

template <typename Entries, typename StateOf>
void releaseAll(Entries& entries, StateOf stateOf) noexcept
{
    for (auto& entry : entries)
        if (SymbolicState* state = stateOf(entry))
            state->release();
    entries.clear();
}

} // namespace

// ---- RandomSortingFilter ---------------------------------------------------------------

RandomSortingFilter::~RandomSortingFilter() { discard(); }

void RandomSortingFilter::discard() noexcept
{
    releaseAll(buffer, [](Successor& s) { return s.state; });
}

bool RandomSortingFilter::put(Successor* item)
{
    assert(item != nullptr && "sorting filters receive successors, never null items");
    pipeline::PooledState state(item->state);
    buffer.push_back(*item);
    state.release(); // the buffer holds it
    return true;
}

bool RandomSortingFilter::after(bool answer)
{
    (void)answer;
    const size_t n = buffer.size();
    for (size_t i = 1; i < n; ++i) {
        const size_t j = static_cast<uint32_t>(lrand48()) % (i + 1);
        if (j != i)
            std::swap(buffer[i], buffer[j]);
    }
    // Hand every entry on; should a downstream stage throw, the entries not yet handed on
    // stay buffered and are released by the destructor or emitted by the next after().
    size_t k = 0;
    try {
        for (; k < n; ++k) {
            Successor successor = std::move(buffer[k]);
            buffer[k].state = nullptr;
            next->put(&successor);
        }
    } catch (...) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k + 1));
        throw;
    }
    buffer.clear();
    return true;
}

// ---- CostSortingFilter -----------------------------------------------------------------

CostSortingFilter::~CostSortingFilter() { discard(); }

void CostSortingFilter::discard() noexcept
{
    releaseAll(buffer, [](Entry& e) { return e.successor.state; });
}

void CostSortingFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::PRUNING)
        cost = pipeline::toStateFunction(value);
}

bool CostSortingFilter::put(Successor* item)
{
    assert(item != nullptr && "sorting filters receive successors, never null items");
    pipeline::PooledState state(item->state);
    const auto tie = static_cast<int32_t>(lrand48());
    const int32_t c = cost != nullptr ? cost(*state) : 0;
    buffer.push_back(Entry{c, tie, static_cast<uint32_t>(buffer.size()), *item});
    state.release(); // the buffer holds it
    return true;
}

bool CostSortingFilter::after(bool answer)
{
    if (buffer.empty())
        return answer;
    // Equal (cost, tie) pairs keep their arrival order (a total order: std::sort then gives
    // the same result on every run and allocates nothing).
    std::sort(buffer.begin(), buffer.end(), [](const Entry& a, const Entry& b) {
        if (a.cost != b.cost)
            return a.cost < b.cost;
        if (a.tie != b.tie)
            return a.tie < b.tie;
        return a.arrival < b.arrival;
    });
    // From the last entry to the first; entries handed on leave the buffer at once, so that
    // an exception downstream leaves only the states this filter still owns.
    while (!buffer.empty()) {
        Successor successor = std::move(buffer.back().successor);
        buffer.pop_back();
        next->put(&successor);
    }
    return answer;
}

