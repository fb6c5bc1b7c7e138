/*
 * Gives learned states and actions the identities that lookups rest on. A state is compared and
 * hashed by its array of doubles, and clone gives it an array of its own. An action becomes a
 * 64-bit number: candidateKey first reduces the edge to its group's representative, then edgeKey
 * numbers that edge, with 0 for waiting.
 */
#include "learning/learning_types.h"

#include "model/network/edge.h"
#include "model/network/process.h"

#include <xxhash.h>

#include <algorithm>

bool operator==(const StateKey& a, const StateKey& b) noexcept
{
    if (a.length != b.length)
        return false;
    for (uint64_t i = 0; i < a.length; ++i) {
        // Compared as doubles: NaN never matches, and 0.0 matches -0.0.
        if (!(a.values[i] == b.values[i]))
            return false;
    }
    return true;
}

uint64_t StateKey::hash() const noexcept
{
    if (length == 0)
        return 0;
    return XXH3_64bits_withSeed(values.get(), length * sizeof(double), 9001);
}

StateKey StateKey::clone() const
{
    StateKey copy;
    copy.length = length;
    if (length > 0) {
        // A fresh array, so later writes through either key do not show in the other.
        copy.values = std::shared_ptr<double[]>(new double[length]);
        std::copy(values.get(), values.get() + length, copy.values.get());
    }
    return copy;
}

uint64_t edgeKey(const Edge* edge) noexcept
{
    if (edge == nullptr)
        return 0;
    const Process* process = edge->process;
    // Without a usable index and place, the key is the address with the top bit set, so it holds
    // only within this run.
    if (process == nullptr || process->index < 0 || process->index == Process::unregistered_index ||
        edge->placeInProcess < 0)
        return (uint64_t{1} << 63) | static_cast<uint64_t>(reinterpret_cast<uintptr_t>(edge));
    // Adding one to both halves keeps 0 for the null edge: index 2, place 0 gives 3 * 2^32 + 1.
    return ((static_cast<uint64_t>(process->index) + 1) << 32) | (static_cast<uint64_t>(edge->placeInProcess) + 1);
}

const Edge* actionRepresentative(const Edge* edge) noexcept
{
    // Group 0 means ungrouped, so such an edge stands for itself.
    if (edge == nullptr || edge->actionGroup == 0 || edge->process == nullptr)
        return edge;
    // Every edge of a process in the same action group stands for one action: the first of
    // them in the process's edge order names it.
    for (const auto& candidate : edge->process->edges) {
        if (candidate->actionGroup == edge->actionGroup)
            return candidate.get();
    }
    return edge;
}

uint64_t candidateKey(const ActionCandidate& candidate) noexcept
{
    return edgeKey(actionRepresentative(candidate.edge));
}
