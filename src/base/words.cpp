#include "base/words.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace base
{
void fillWords(uint32_t* first, uint32_t* last, uint32_t value) noexcept
{
    for (; first < last; ++first) {
        *first = value;
    }
}

bool allWordsEqual(const uint32_t* words, size_t count, uint32_t value) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        if (words[i] != value) {
            return false;
        }
    }
    return true;
}

bool equalWords(const uint32_t* a, const uint32_t* b, size_t count) noexcept
{
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return count == 0 || std::memcmp(a, b, count * sizeof(uint32_t)) == 0;
}

uint32_t makeIndexTable(const uint32_t* bits, size_t wordCount, uint32_t* table) noexcept
{
    uint32_t n = 0;
    for (size_t i = 0; i < wordCount; ++i) {
        for (uint32_t w = bits[i]; w != 0; w &= w - 1) {
            table[i * 32 + static_cast<size_t>(std::countr_zero(w))] = n++;
        }
    }
    return n;
}

bool checkIndexTable(const uint32_t* bits, size_t wordCount, const uint32_t* table,
                     uint32_t expected) noexcept
{
    uint32_t n = 0;
    for (size_t i = 0; i < wordCount; ++i) {
        for (uint32_t w = bits[i]; w != 0; w &= w - 1) {
            if (table[i * 32 + static_cast<size_t>(std::countr_zero(w))] != n++) {
                return false;
            }
        }
    }
    return n == expected;
}

// Doubling a positive step reaches infinity after at most about 2100 rounds, and
// x + infinity > x for every finite x, so both loops end for finite x. NaN would
// never compare greater or smaller and is returned at once.
double stepUp(double x, double step) noexcept
{
    if (std::isinf(x) || std::isnan(x)) {
        return x;
    }
    if (!(step > 0)) {  // a step that could never move x: take the smallest one
        step = std::numeric_limits<double>::denorm_min();
    }
    double r = x + step;
    while (!(r > x)) {
        step *= 2;
        r = x + step;
    }
    return r;
}

double stepDown(double x, double step) noexcept
{
    if (std::isinf(x) || std::isnan(x)) {
        return x;
    }
    if (!(step > 0)) {
        step = std::numeric_limits<double>::denorm_min();
    }
    double r = x - step;
    while (!(r < x)) {
        step *= 2;
        r = x - step;
    }
    return r;
}

void moveBitsBelow(uint32_t* bits, size_t wordCount, size_t bit) noexcept
{
    if (wordCount == 0 || bit >= wordCount * 32) {
        return;
    }
    // Clear every bit at position >= bit and count them.
    size_t word = bit / 32;
    const uint32_t lowMask = (uint32_t{1} << (bit % 32)) - 1;
    size_t moved = static_cast<size_t>(std::popcount(bits[word] & ~lowMask));
    bits[word] &= lowMask;
    for (size_t i = word + 1; i < wordCount; ++i) {
        moved += static_cast<size_t>(std::popcount(bits[i]));
        bits[i] = 0;
    }
    // Set as many clear bits below, from bit - 1 downward.
    for (size_t k = bit; moved > 0 && k > 0;) {
        --k;
        const uint32_t m = uint32_t{1} << (k % 32);
        if ((bits[k / 32] & m) == 0) {
            bits[k / 32] |= m;
            --moved;
        }
    }
}

static uint32_t randomWord() noexcept
{
    return (static_cast<uint32_t>(std::rand()) ^ (static_cast<uint32_t>(std::rand()) << 16)) &
           0x7fffffffu;
}

void fillRandomWords(uint32_t* words, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        words[i] = randomWord();
    }
}

void randomBitArray(uint32_t* words, size_t count, uint32_t setBits, bool forceBit0) noexcept
{
    if (setBits == 0) {
        fillWords(words, words + count, 0);
        return;
    }
    uint32_t budget = setBits;
    for (size_t i = 0; i < count; ++i) {
        uint32_t w = randomWord();
        if (forceBit0) {
            w |= 1;
        }
        uint32_t n = static_cast<uint32_t>(std::popcount(w));
        if (n > budget) {
            // Clear set bits from bit 30 downward until the budget is met.
            for (int b = 30; b >= 0 && n > budget; --b) {
                if (w & (uint32_t{1} << b)) {
                    w &= ~(uint32_t{1} << b);
                    --n;
                }
            }
            budget = 0;
        } else {
            budget -= n;
        }
        words[i] = w;
    }
    // Spend what is left on clear bits from the start.
    for (size_t i = 0; i < count && budget > 0; ++i) {
        for (int b = 0; b < 32 && budget > 0; ++b) {
            if ((words[i] & (uint32_t{1} << b)) == 0) {
                words[i] |= uint32_t{1} << b;
                --budget;
            }
        }
    }
}

}  // namespace base
