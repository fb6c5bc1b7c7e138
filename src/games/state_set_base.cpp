// The graph and request helpers that every game state set shares.

#include "games/state_set.h"

#include "pipeline/storage/discrete_storage.h"

#include <algorithm>

namespace kolu {

bool KoluStateSet::EdgeList::erase(edge_t* edge) noexcept
{
    // List order runs from the back of the vector: the first match in list order is the last
    // match in the vector.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (*it == edge) {
            items.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

KoluStateSet::KoluStateSet() = default;

KoluStateSet::~KoluStateSet() = default;

void KoluStateSet::setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> storage)
{
    discreteStorage = std::move(storage);
}

void KoluStateSet::addEdge(state_t* source, state_t* target, Transition transition)
{
    // Search the shorter of the two lists for an equal edge.
    const bool bySource = source->outgoing.size() <= target->incoming.size();
    const EdgeList& list = bySource ? source->outgoing : target->incoming;
    for (const edge_t* edge : list) {
        if (edge->source == source && edge->target == target && edge->transition == transition)
            return;
    }
    auto* edge = new edge_t{source, target, transition, {}};
    try {
        target->incoming.pushFront(edge);
    } catch (...) {
        delete edge;
        throw;
    }
    try {
        source->outgoing.pushFront(edge);
    } catch (...) {
        target->incoming.erase(edge);
        delete edge;
        throw;
    }
}

bool KoluStateSet::requestBackward(state_t* record, bool markChanged) noexcept
{
    if (record == nullptr || !record->has(flag::STORED))
        return false;
    if (markChanged)
        record->flags |= flag::PRIORITY;
    if (record->has(flag::BACKWARD))
        return false;
    record->flags |= flag::REFERENCED | flag::BACKWARD;
    return true;
}

bool KoluStateSet::requestForward(state_t* record) noexcept
{
    if (record == nullptr || !record->has(flag::STORED) || record->has(flag::FORWARD))
        return false;
    record->flags |= flag::REFERENCED | flag::FORWARD;
    return true;
}

} // namespace kolu
