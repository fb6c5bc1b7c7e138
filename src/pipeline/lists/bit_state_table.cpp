/*
 * Holds the bit array for passed states and computes the hashes that pick its bits. A size change
 * frees the array, and allocate must run before bits are tested or set again. Hashing goes in two
 * stages: discreteSeed condenses locations and variables into 32 bits, and zoneHash mixes that
 * seed with one zone's matrix.
 */
#include "pipeline/lists/bit_state_table.h"

#include "base/hash_fold.h"
#include "dbm/dbm.h"
#include "model/state/discrete_state.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"

#include <cstdlib>
#include <new>

#include <xxhash.h>

BitStateTable::~BitStateTable()
{
    release();
}

int32_t BitStateTable::clampBits(int64_t requested) noexcept
{
    if (requested < minimumBits)
        return minimumBits;
    if (requested > maximumBits)
        return maximumBits;
    return static_cast<int32_t>(requested);
}

void BitStateTable::setBits(int64_t requested) noexcept
{
    const int32_t n = clampBits(requested);
    if (n == bits)
        return;
    release();
    bits = n;
}

void BitStateTable::allocate()
{
    if (words != nullptr)
        return;
    // calloc gives zeroed words, so no state counts as passed at first.
    words = static_cast<uint32_t*>(std::calloc(wordCount(), sizeof(uint32_t)));
    if (words == nullptr)
        throw std::bad_alloc();
}

void BitStateTable::release() noexcept
{
    std::free(words);
    words = nullptr;
}

void BitStateTable::clear() noexcept
{
    if (words != nullptr)
        for (size_t i = 0, n = wordCount(); i < n; ++i)
            words[i] = 0;
}

uint32_t BitStateTable::discreteSeed(const DiscreteState& state) noexcept
{
    // Hashes the location pointers themselves, so the result holds only within one run of the
    // program.
    const uint64_t h1 = XXH3_64bits(state.locations.data(), state.locations.size() * sizeof(Location*));
    const uint64_t h2 = XXH3_64bits_withSeed(state.intValues.data(), state.intValues.size() * sizeof(int32_t), base::foldHash(h1));
    return base::foldHash(h2);
}

uint32_t BitStateTable::discreteSeed(const SymbolicState& state) noexcept
{
    const uint32_t seed = discreteSeed(static_cast<const DiscreteState&>(state));
    // Equal locations and values under freeTag get another seed, so the same zone usually maps to
    // a different bit.
    return state.tag == StrategyInterface::freeTag ? seed ^ 0x9e3779b9u : seed;
}

uint32_t BitStateTable::zoneHash(const dbm::dbm_t& zone, uint32_t seed) noexcept
{
    if (zone.isEmpty())
        return static_cast<uint32_t>(zone.getWord());
    const uint32_t dim = zone.getDimension();
    return base::foldHash(XXH3_64bits_withSeed(zone.getMatrix(), size_t{dim} * dim * sizeof(dbm::packed_bound_t), seed));
}
