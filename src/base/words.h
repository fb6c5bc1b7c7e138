#pragma once
// Routines over arrays of 32-bit words (zone matrices, clock bit sets) and
// floating-point stepping by the smallest effective amount.
//
// A bit set is an array of 32-bit words; bit k is bit (k % 32) of word k / 32.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base
{
/** Sets every word in [first, last) to value. */
void fillWords(uint32_t* first, uint32_t* last, uint32_t value) noexcept;
inline void fillWords(int32_t* first, int32_t* last, int32_t value) noexcept
{
    fillWords(reinterpret_cast<uint32_t*>(first), reinterpret_cast<uint32_t*>(last),
              static_cast<uint32_t>(value));
}

/** True when all count words equal value (true for count 0). */
bool allWordsEqual(const uint32_t* words, size_t count, uint32_t value) noexcept;
inline bool allWordsEqual(const int32_t* words, size_t count, int32_t value) noexcept
{
    return allWordsEqual(reinterpret_cast<const uint32_t*>(words), count,
                         static_cast<uint32_t>(value));
}

/** True when a and b are the same array, false when exactly one is null,
 * otherwise true when their first count words agree (count 0: true). */
bool equalWords(const uint32_t* a, const uint32_t* b, size_t count) noexcept;
inline bool equalWords(const int32_t* a, const int32_t* b, size_t count) noexcept
{
    return equalWords(reinterpret_cast<const uint32_t*>(a), reinterpret_cast<const uint32_t*>(b),
                      count);
}

/** For every set bit k (in increasing order) writes table[k] = number of set
 * bits before k; entries of clear bits are left alone. Returns the number of
 * set bits. table must hold 32 * wordCount entries (or up to the highest set bit). */
uint32_t makeIndexTable(const uint32_t* bits, size_t wordCount, uint32_t* table) noexcept;

/** True when table[k] of every set bit k equals the number of set bits before
 * it and the number of set bits equals expected. */
bool checkIndexTable(const uint32_t* bits, size_t wordCount, const uint32_t* table,
                     uint32_t expected) noexcept;

/** x + s', s' = s doubled as often as needed until the sum exceeds x.
 * Infinities and NaN come back unchanged. step must be > 0. */
double stepUp(double x, double step) noexcept;

/** x - s', s' = s doubled as often as needed until the difference is below x.
 * Infinities and NaN come back unchanged. step must be > 0. */
double stepDown(double x, double step) noexcept;

/** Clears every set bit at position >= bit and sets as many clear bits below
 * it, from bit - 1 downward; bits that find no clear position are lost.
 * Nothing happens when bit lies beyond the array or the array is empty. */
void moveBitsBelow(uint32_t* bits, size_t wordCount, size_t bit) noexcept;

/** Fills each word with (rand() ^ (rand() << 16)) & 0x7fffffff. */
void fillRandomWords(uint32_t* words, size_t count) noexcept;

/** Fills the words with random bits such that exactly setBits bits are set
 * when that fits (bit 0 of every word is set when forceBit0). */
void randomBitArray(uint32_t* words, size_t count, uint32_t setBits, bool forceBit0) noexcept;

/** Sets bit k of a bit set that grows: zero words are added as needed. */
inline void setBit(std::vector<uint32_t>& set, size_t k)
{
    if (set.size() <= k / 32)
        set.resize(k / 32 + 1, 0);
    set[k / 32] |= uint32_t{1} << (k % 32);
}

/** Bit k of a bit set that grows; false past its end. */
inline bool testBit(const std::vector<uint32_t>& set, size_t k) noexcept
{
    return k / 32 < set.size() && ((set[k / 32] >> (k % 32)) & 1u) != 0;
}
}  // namespace base
