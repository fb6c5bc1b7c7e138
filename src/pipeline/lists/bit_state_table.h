#pragma once
// BitStateTable: the bit table of bit-state hashing. A state's zone is named by
// one bit: the top `bits` bits of a 32-bit hash chained over the location
// vector, the integer variables and the zone's matrix. Two zones whose hashes
// agree in those bits share the bit, so a table answers "seen" for states it
// never saw (it under-approximates the state space) but never "not seen" for a
// state whose bit was set.
//
// Hash of a zone z of a state s (fold(h) = upper half XOR lower half of h):
//   h1 = XXH3-64 (s's location references, seed 0)
//   h2 = XXH3-64 (s's integer variables as int32, seed fold(h1))
//   hz = fold (XXH3-64 (z's dim x dim raw bounds, seed fold(h2))), or z's handle
//        word (dimension x 2 + 1) for an empty handle without a matrix
//   index = hz >> (32 - bits); the bit is bit (index mod 32) of word (index / 32).
//
// The table holds 2^(bits - 5) words, made zeroed by allocate() (calloc, so the
// pages of a large table are touched only when used). bits lies in [5, 32]:
// smaller sizes are raised to 5, larger ones capped at 32 (a 32-bit hash indexes
// no more). Nothing here allocates per state.

#include <cstddef>
#include <cstdint>

namespace dbm {
class dbm_t;
}
class DiscreteState;
class SymbolicState;

class BitStateTable
{
public:
    static constexpr int32_t defaultBits = 27;
    static constexpr int32_t minimumBits = 5;
    static constexpr int32_t maximumBits = 32;

    BitStateTable() = default;
    BitStateTable(const BitStateTable&) = delete;
    BitStateTable& operator=(const BitStateTable&) = delete;
    ~BitStateTable();

    /** The table size in bits (log2), clamped to [5, 32]. */
    static int32_t clampBits(int64_t requested) noexcept;

    int32_t getBits() const noexcept { return bits; }
    /** Sets the size; a different size frees the table (allocate makes it again). */
    void setBits(int64_t requested) noexcept;
    /** Makes the zeroed table when there is none; std::bad_alloc when memory fails. */
    void allocate();
    /** Frees the table. */
    void release() noexcept;
    bool isAllocated() const noexcept { return words != nullptr; }
    /** Zeroes the table when there is one. */
    void clear() noexcept;
    /** Number of 32-bit words of the table at the current size. */
    size_t wordCount() const noexcept { return size_t{1} << (bits - 5); }

    /** The seed of the zone hash of a discrete state: fold(XXH3 (integers, seed fold(XXH3 (locations)))). */
    static uint32_t discreteSeed(const DiscreteState& state) noexcept;
    /** The same for a symbolic state, which a free play's mark (see css.h) also sets apart. */
    static uint32_t discreteSeed(const SymbolicState& state) noexcept;
    /** The 32-bit hash of one zone under a discrete seed. */
    static uint32_t zoneHash(const dbm::dbm_t& zone, uint32_t seed) noexcept;
    /** The bit index of a zone hash at the current size. */
    uint32_t indexOf(uint32_t hash) const noexcept
    {
        return bits == 32 ? hash : hash >> (32 - bits);
    }
    /** The bit index of a zone of a state (discreteSeed, zoneHash, indexOf). */
    uint32_t indexOf(const DiscreteState& state, const dbm::dbm_t& zone) const noexcept
    {
        return indexOf(zoneHash(zone, discreteSeed(state)));
    }

    /** The table must exist. */
    bool test(uint32_t index) const noexcept
    {
        return (words[index >> 5] >> (index & 31)) & 1u;
    }
    /** The table must exist. */
    void set(uint32_t index) noexcept { words[index >> 5] |= uint32_t{1} << (index & 31); }

private:
    int32_t bits = defaultBits;  ///< log2 of the number of bits
    uint32_t* words = nullptr;   ///< 2^(bits - 5) words; null until allocate
};
