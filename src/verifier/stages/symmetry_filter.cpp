/*
 * Renames interchangeable elements inside a successor so that states which mirror each other tend
 * to look alike downstream. The properties come first, then prepare, and only then may put send a
 * state with a non-empty zone through canonicalise. The work there has two phases: sorting element
 * indices with comparisons that read an unchanged state, then turning the sorted order into
 * exchanges of locations, variables and clocks. The index arrays belong to the filter and are
 * reused from state to state, so one filter must not canonicalise two states at the same time.
 */
#include "verifier/stages/symmetry_filter.h"

#include "base/errors.h"
#include "dbm/constraints.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

using Order = SymmetryFilter::Order;

/** Keep when a < b, swap when b < a, undecided when equal. */
Order byValue(int32_t a, int32_t b) noexcept
{
    return a < b ? Order::keep : b < a ? Order::swap : Order::undecided;
}

// The index within the process, not the Location pointer, makes locations of two different
// processes comparable. A null location gives -1, so two null ones compare as equal.
int32_t locationPosition(const Location* location) noexcept
{
    return location != nullptr ? location->localIndex : -1;
}

} // namespace

void SymmetryFilter::setProperty(const char* key, void* value)
{
    if (key == nullptr)
        return;
    if (std::strcmp(key, pipeline::key::SCALARSET_INFO) == 0) {
        // A null value is not an error here: it drops the records, after which put still splits
        // federations but renames nothing.
        if (value != nullptr)
            setScalarsets(static_cast<const ScalarsetInfo*>(value)->getScalarsets());
        else
            setScalarsets({});
    } else if (std::strcmp(key, pipeline::key::SYSTEM) == 0) {
        system = static_cast<System*>(value);
    }
}

void SymmetryFilter::setScalarsets(const std::vector<ScalarsetInfo::Scalarset>& records)
{
    scalarsets = records;
    // The old permutations may have the wrong count or sizes for the new records, so prepare has
    // to run again before the next state.
    permutations.clear();
}

void SymmetryFilter::prepare()
{
    // swapElements looks processes up through the System. Without scalarsets it is never called,
    // so a missing System is then accepted.
    if (!scalarsets.empty() && system == nullptr)
        throw Bug("Symmetry filter prepared without a system");
    permutations.resize(scalarsets.size());
    for (size_t s = 0; s < scalarsets.size(); ++s) {
        permutations[s].resize(scalarsets[s].size);
        for (uint64_t k = 0; k < scalarsets[s].size; ++k)
            permutations[s][k] = k;
    }
}

bool SymmetryFilter::put(Successor* item)
{
    // Items that carry no state to rename, a null item included, still go downstream, and their
    // answer is returned unchanged.
    if (item == nullptr || item->state == nullptr || item->isEndOfBatch())
        return next->put(item);
    // Held until it goes on: reordering the clocks makes zones, which the memory budget may
    // refuse.
    pipeline::PooledState state(item->state);
    if (state->zone.size() <= 1) {
        // An empty zone is handed on as it is: there is nothing to order by.
        if (!state->zone.isEmpty())
            canonicalise(*state);
        item->state = state.release();
        return next->put(item);
    }
    // The members other than the first become states of their own. The handle keeps the
    // original federation alive while the received state is reduced to its first member.
    const dbm::fed_t members = state->zone;
    bool answer = false;
    auto it = members.begin();
    const dbm::dbm_t& first = *it;
    for (++it; it != members.end(); ++it) {
        pipeline::PooledState split(state->cloneDiscrete());
        // The clone is given exactly one zone, since compareClocks looks only at the front zone
        // and one renaming has to fit the whole state.
        split->zone.assignZone(*it);
        canonicalise(*split);
        Successor successor(split.release(), item->transition);
        // The call stands to the left of || on purpose: with the operands exchanged, a true answer
        // so far would short-circuit and the remaining members would never be sent.
        answer = next->put(&successor) || answer;
    }
    // The first member goes last because the clones above are taken from this state: renaming it
    // earlier would hand them locations and variables that no longer match their zones.
    state->zone.assignZone(first);
    canonicalise(*state);
    item->state = state.release();
    return next->put(item) || answer;
}

void SymmetryFilter::canonicalise(SymbolicState& state)
{
    assert(permutations.size() == scalarsets.size() && "symmetry filter used before prepare");
    // Scalarsets are handled one after another, so a later one is compared on a state already
    // renamed for the earlier ones.
    for (size_t s = 0; s < scalarsets.size(); ++s) {
        const ScalarsetInfo::Scalarset& set = scalarsets[s];
        std::vector<uint64_t>& p = permutations[s];
        // Bidirectional bubble sort of the element indices.
        uint64_t j = 1;
        uint64_t k = set.size;
        // Only p moves during the sort; the state stays as it was, so an index keeps meaning the
        // same element throughout. Sizes 0 and 1 skip the loop, as k is not above j.
        while (k > j) {
            bool exchanged = false;
            for (uint64_t l = j; l < k; ++l) {
                if (compare(state, set, p[l - 1], p[l]) == Order::swap) {
                    std::swap(p[l - 1], p[l]);
                    exchanged = true;
                }
            }
            if (!exchanged)
                break;
            // The decrement follows the test, so the body sees k - 2 down to j; position k - 1 was
            // just filled by the forward pass. With j = 1 and k = 4 the pairs compared are (1, 2)
            // and then (0, 1).
            for (uint64_t l = k - 1; l-- > j;) {
                if (compare(state, set, p[l - 1], p[l]) == Order::swap)
                    std::swap(p[l - 1], p[l]);
            }
            ++j;
            --k;
        }
        applyPermutation(state, set, p);
    }
}

SymmetryFilter::Order SymmetryFilter::compare(SymbolicState& state, const ScalarsetInfo::Scalarset& s, uint64_t x,
                                              uint64_t y) const
{
    const ScalarsetInfo::Element& ex = s.elements[x];
    const ScalarsetInfo::Element& ey = s.elements[y];
    const size_t processes = std::min(ex.processes.size(), ey.processes.size());
    for (size_t i = 0; i < processes; ++i) {
        const int32_t px = locationPosition(state.getLocation(static_cast<size_t>(ex.processes[i])));
        const int32_t py = locationPosition(state.getLocation(static_cast<size_t>(ey.processes[i])));
        const Order order = byValue(px, py);
        if (order != Order::undecided)
            return order;
    }
    Order order = compareVariables(state, s, x, y);
    if (order != Order::undecided)
        return order;
    order = compareClocks(state, s, x, y);
    // Elements that nothing tells apart count as ordered, so the sort does not exchange them.
    return order == Order::swap ? Order::swap : Order::keep;
}

SymmetryFilter::Order SymmetryFilter::compareVariables(SymbolicState& state, const ScalarsetInfo::Scalarset& s,
                                                       uint64_t x, uint64_t y) const
{
    SymbolicEvalContext context(&state);
    const std::vector<Variable*>& data = s.data;
    const std::vector<Variable*>& xs = s.elements[x].variables;
    const std::vector<Variable*>& ys = s.elements[y].variables;
    const size_t pairs = std::min(xs.size(), ys.size());
    const auto xi = static_cast<int32_t>(x);
    const auto yi = static_cast<int32_t>(y);

    // A data variable naming x puts x first, naming y puts y first.
    auto byData = [&](const Variable* d) {
        const int32_t value = d->getValue(context);
        return value == xi ? Order::keep : value == yi ? Order::swap : Order::undecided;
    };
    auto byPair = [&](size_t i) { return byValue(xs[i]->getValue(context), ys[i]->getValue(context)); };

    size_t i = 0;
    size_t j = 0;
    // Merges the two lists by variable index, so the lowest index that decides wins. This relies
    // on both lists being in ascending index order.
    while (i < data.size() && j < pairs) {
        const int32_t di = data[i]->getIndex();
        const int32_t vi = xs[j]->getIndex();
        Order order;
        if (di < vi) {
            order = byData(data[i++]);
        } else if (vi < di) {
            order = byPair(j++);
        } else {
            // A variable of x holding a scalarset value: compare with y's partner renamed.
            int32_t partner = ys[j]->getValue(context);
            // With x = 1 and y = 2, let x's variable hold 1 and y's hold 2: each names its own
            // element. The partner 2 is renamed to 1, the values are equal and this pair decides
            // nothing, whereas comparing 1 with 2 directly would return keep.
            partner = partner == xi ? yi : partner == yi ? xi : partner;
            order = byValue(xs[j]->getValue(context), partner);
            ++i;
            ++j;
        }
        if (order != Order::undecided)
            return order;
    }
    // At most one of the two tails still has entries, so the order of these loops does not matter.
    for (; j < pairs; ++j) {
        const Order order = byPair(j);
        if (order != Order::undecided)
            return order;
    }
    for (; i < data.size(); ++i) {
        const Order order = byData(data[i]);
        if (order != Order::undecided)
            return order;
    }
    return Order::undecided;
}

SymmetryFilter::Order SymmetryFilter::compareClocks(const SymbolicState& state, const ScalarsetInfo::Scalarset& s,
                                                    uint64_t x, uint64_t y) const
{
    const std::vector<uint32_t>& cx = s.elements[x].clocks;
    const std::vector<uint32_t>& cy = s.elements[y].clocks;
    const size_t pairs = std::min(cx.size(), cy.size());
    if (pairs == 0 || state.zone.isEmpty())
        return Order::undecided;
    const dbm::dbm_t& zone = state.zone.front();
    const uint32_t dim = zone.getDimension();
    for (size_t i = 0; i < pairs; ++i) {
        if (cx[i] >= dim || cy[i] >= dim)
            continue;
        // The two entries bound the clock difference in both directions. If x's clock is at least
        // 2 below y's, u lies under the zero bound and x stays first. If neither entry is at or
        // below zero, the zone allows either order and the next pair is tried.
        const dbm::packed_bound_t u = zone(cx[i], cy[i]);
        const dbm::packed_bound_t w = zone(cy[i], cx[i]);
        if (u <= dbm::kLeZero) {
            // x's clock is at most y's.
            if (u == dbm::kLeZero && w == dbm::kLeZero)
                continue;
            return Order::keep;
        }
        if (w <= dbm::kLeZero)
            return Order::swap;
    }
    return Order::undecided;
}

void SymmetryFilter::swapElements(SymbolicState& state, const ScalarsetInfo::Scalarset& s, uint64_t x,
                                  uint64_t y) const
{
    SymbolicEvalContext context(&state);
    const auto xi = static_cast<int32_t>(x);
    const auto yi = static_cast<int32_t>(y);
    // Values that name an element are renamed here, while the variables owned by the elements
    // trade contents further down. A variable in both lists gets both changes: for x = 1 and y =
    // 2, owned values 1 and 3 become 2 and 3, then 3 and 2.
    for (Variable* d : s.data) {
        const int32_t value = d->getValue(context);
        if (value == xi)
            d->setValue(context, yi);
        else if (value == yi)
            d->setValue(context, xi);
    }
    const ScalarsetInfo::Element& ex = s.elements[x];
    const ScalarsetInfo::Element& ey = s.elements[y];
    const size_t processes = std::min(ex.processes.size(), ey.processes.size());
    for (size_t i = 0; i < processes; ++i) {
        const auto p = static_cast<size_t>(ex.processes[i]);
        const auto q = static_cast<size_t>(ey.processes[i]);
        // Both locations are read before either is written, or the second write would copy back
        // the first. Each process needs a Location of its own, so only the local index crosses
        // over; null crosses as null.
        Location* lp = state.getLocation(p);
        Location* lq = state.getLocation(q);
        const Process* processP = system->processAt(p);
        const Process* processQ = system->processAt(q);
        state.setLocation(p, lq != nullptr ? processP->getLocation(static_cast<size_t>(lq->localIndex)) : nullptr);
        state.setLocation(q, lp != nullptr ? processQ->getLocation(static_cast<size_t>(lp->localIndex)) : nullptr);
    }
    const size_t variables = std::min(ex.variables.size(), ey.variables.size());
    for (size_t i = 0; i < variables; ++i) {
        Variable* v = ex.variables[i];
        Variable* w = ey.variables[i];
        const int32_t a = v->getValue(context);
        const int32_t b = w->getValue(context);
        v->setValue(context, b);
        w->setValue(context, a);
    }
    const size_t clocks = std::min(ex.clocks.size(), ey.clocks.size());
    for (size_t i = 0; i < clocks; ++i)
        if (ex.clocks[i] != ey.clocks[i])
            state.zone.swapClocks(ex.clocks[i], ey.clocks[i]);
}

void SymmetryFilter::applyPermutation(SymbolicState& state, const ScalarsetInfo::Scalarset& s,
                                      std::vector<uint64_t>& p) const
{
    const uint64_t n = p.size();
    // Positions below t are already final, so the search for t can start at t + 1. For p = {2, 0,
    // 1}, exchanging 2 and 0 leaves {0, 2, 1}, and exchanging 2 and 1 leaves the identity: two
    // exchanges for three elements.
    for (uint64_t t = 0; t < n; ++t) {
        const uint64_t a = p[t];
        if (a == t)
            continue;
        uint64_t m = t + 1;
        while (m < n && p[m] != t)
            ++m;
        if (m == n)
            throw Bug("Symmetry permutation is not a permutation");
        swapElements(state, s, a, t);
        // The exchange moved what was in slot t to slot a, so the position that was waiting for t
        // must now fetch it from a.
        p[m] = a;
        p[t] = t;
    }
}

pipeline::Connectable* makeSymmetryFilter(FilterConfiguration&)
{
    // The caller receives the only pointer to a filter that has neither records nor a System yet.
    return new SymmetryFilter();
}
