/*
 * Checks the word-array and floating-point stepping routines on small hand-worked cases and on
 * pseudo-random input. The index table and moveBitsBelow are also compared with slower bit-by-bit
 * computations that share no code with them. Seeds are fixed before the random rounds, so a
 * failing round comes back on a rerun with the same rand().
 */
#include "base/words.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
// Has no bounds check, unlike base::testBit: k must be below 32 times the number of words.
bool bitAt(const std::vector<uint32_t>& w, size_t k) { return (w[k / 32] >> (k % 32)) & 1; }

TEST(Words, FillAndCompare)
{
    uint32_t a[5] = {9, 9, 9, 9, 9};
    // The range is half-open: a[1] to a[3] are written, and the 9s at both ends show any overrun.
    base::fillWords(a + 1, a + 4, 7u);
    EXPECT_EQ(a[0], 9u);
    EXPECT_EQ(a[4], 9u);
    EXPECT_TRUE(base::allWordsEqual(a + 1, 3, 7u));
    EXPECT_FALSE(base::allWordsEqual(a, 3, 7u));
    EXPECT_TRUE(base::allWordsEqual(a, 0, 123u));

    int32_t s[3];
    base::fillWords(s, s + 3, -5);
    // The signed overloads convert to uint32_t, so a negative value must survive the same
    // conversion in the fill and in the comparison.
    EXPECT_TRUE(base::allWordsEqual(s, 3, -5));

    uint32_t b[5] = {9, 7, 7, 7, 8};
    EXPECT_TRUE(base::equalWords(a, b, 4));
    EXPECT_FALSE(base::equalWords(a, b, 5));
    EXPECT_TRUE(base::equalWords(a, a, 5));
    EXPECT_TRUE(base::equalWords(a, b, 0));
    EXPECT_FALSE(base::equalWords(static_cast<const uint32_t*>(nullptr), a, 5));
    // The null test comes before the count, so one null array is unequal even for count 0, while
    // two nulls are equal for count 3 because identity is tested first.
    EXPECT_FALSE(base::equalWords(a, static_cast<const uint32_t*>(nullptr), 0));
    EXPECT_TRUE(base::equalWords(static_cast<const uint32_t*>(nullptr),
                                 static_cast<const uint32_t*>(nullptr), 3));
}

TEST(Words, IndexTableOfTwoWords)
{
    // Bits 1, 3 and 32 are set, so they get the indices 0, 1 and 2; the numbering runs on across
    // the word boundary.
    const uint32_t bits[2] = {0b1010, 1};
    // 777 marks untouched entries, which shows that clear bits are never written.
    std::vector<uint32_t> table(64, 777);
    EXPECT_EQ(base::makeIndexTable(bits, 2, table.data()), 3u);
    EXPECT_EQ(table[1], 0u);
    EXPECT_EQ(table[3], 1u);
    EXPECT_EQ(table[32], 2u);
    for (size_t k : {0u, 2u, 4u, 31u, 33u, 63u}) {
        EXPECT_EQ(table[k], 777u) << "clear bit " << k << " written";
    }
    EXPECT_TRUE(base::checkIndexTable(bits, 2, table.data(), 3));
    // Every entry is right here; only the total of 3 against 4 fails.
    EXPECT_FALSE(base::checkIndexTable(bits, 2, table.data(), 4));
    table[32] = 5;
    EXPECT_FALSE(base::checkIndexTable(bits, 2, table.data(), 3));
}

TEST(Words, IndexTableMatchesCountingOracle)
{
    std::srand(11);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint32_t> bits(3);
        for (auto& w : bits) {
            // rand() may leave the high bits clear; the wrapping multiplication spreads values
            // into them, so bit 31 gets tested too.
            w = static_cast<uint32_t>(std::rand()) * 2654435761u;
        }
        std::vector<uint32_t> table(96, 0);
        const uint32_t n = base::makeIndexTable(bits.data(), bits.size(), table.data());
        uint32_t before = 0;
        for (size_t k = 0; k < 96; ++k) {
            if (bitAt(bits, k)) {
                EXPECT_EQ(table[k], before);
                ++before;
            }
        }
        EXPECT_EQ(n, before);
        EXPECT_TRUE(base::checkIndexTable(bits.data(), bits.size(), table.data(), n));
    }
}

TEST(Words, StepUpAndDown)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 1 + 1e-300 rounds back to 1, so the step doubles until it passes half the spacing of doubles
    // above 1. The first such step is at most one spacing, hence exactly the next double.
    EXPECT_EQ(base::stepUp(1.0, 1e-300), std::nextafter(1.0, 2.0));
    EXPECT_EQ(base::stepDown(1.0, 1e-300), std::nextafter(1.0, 0.0));
    EXPECT_EQ(base::stepDown(3.0, 0.5), 2.5);
    EXPECT_EQ(base::stepUp(3.0, 0.5), 3.5);
    EXPECT_EQ(base::stepUp(inf, 1.0), inf);
    EXPECT_EQ(base::stepUp(-inf, 1.0), -inf);
    EXPECT_EQ(base::stepDown(-inf, 1.0), -inf);
    EXPECT_EQ(base::stepDown(inf, 1.0), inf);
    // A large value needs the step doubled many times; the result is the first sum
    // above it, which lies at most two units of least precision away.
    const double big = 1e20;
    // Doubles near 1e20 lie 16384 apart, so the step must pass 8192: 33 doublings take 1e-6 to
    // about 8590.
    const double up = base::stepUp(big, 1e-6);
    EXPECT_GT(up, big);
    EXPECT_LE(up, std::nextafter(std::nextafter(big, inf), inf));
    // The sum rounds to infinity once the step has grown to 2^970, and infinity counts as greater,
    // which ends the loop.
    EXPECT_EQ(base::stepUp(std::numeric_limits<double>::max(), 1.0), inf);
    EXPECT_EQ(base::stepDown(-std::numeric_limits<double>::max(), 1.0), -inf);
}

// NaN never compares greater or smaller than anything, so a doubling loop on it
// would never end; it must come back at once.
TEST(Words, StepOfNaNReturnsNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(base::stepUp(nan, 2e-6)));
    EXPECT_TRUE(std::isnan(base::stepDown(nan, 2e-6)));
}

TEST(Words, NonPositiveStepStillMoves)
{
    // Doubling 0 leaves it 0, and a negative step moves the wrong way, so neither would end the
    // loop; the smallest positive double is used in their place.
    EXPECT_EQ(base::stepUp(1.0, 0.0), std::nextafter(1.0, 2.0));
    EXPECT_EQ(base::stepDown(1.0, -1.0), std::nextafter(1.0, 0.0));
}

// Oracle for moveBitsBelow on a plain bool vector.
std::vector<uint32_t> moveOracle(std::vector<uint32_t> w, size_t b)
{
    const size_t total = w.size() * 32;
    if (w.empty() || b >= total) {
        return w;
    }
    std::vector<bool> v(total);
    for (size_t k = 0; k < total; ++k) {
        v[k] = bitAt(w, k);
    }
    size_t moved = 0;
    for (size_t k = b; k < total; ++k) {
        moved += v[k];
        v[k] = false;
    }
    // The test sees k before the decrement and the body after it, so positions b - 1 down to 0 are
    // visited, and none when b is 0.
    for (size_t k = b; k-- > 0 && moved > 0;) {
        if (!v[k]) {
            v[k] = true;
            --moved;
        }
    }
    std::vector<uint32_t> out(w.size(), 0);
    for (size_t k = 0; k < total; ++k) {
        if (v[k]) {
            out[k / 32] |= uint32_t{1} << (k % 32);
        }
    }
    return out;
}

TEST(Words, MoveBitsBelow)
{
    std::vector<uint32_t> one = {(1u << 1) | (1u << 5)};
    // Bit 5 is cleared and bit 3, the first clear position below 4, takes its place; bit 1 stays.
    base::moveBitsBelow(one.data(), 1, 4);
    EXPECT_EQ(one[0], (1u << 1) | (1u << 3));

    // Bits cross the word boundary downward, and excess bits are lost.
    std::vector<uint32_t> two = {0xffffffffu, 0x0000000fu};
    // Bits 33 to 35 are cleared, but positions 0 to 32 are all set already, so the three are lost.
    base::moveBitsBelow(two.data(), 2, 33);
    EXPECT_EQ(two[0], 0xffffffffu);
    EXPECT_EQ(two[1], 0x1u);

    std::vector<uint32_t> cross = {0x1u, 0x6u};  // bits 0, 33, 34
    // Bits 33 and 34 land on 31 and 30, which with bit 0 gives 0xc0000001.
    base::moveBitsBelow(cross.data(), 2, 32);
    EXPECT_EQ(cross[0], 0xc0000001u);
    EXPECT_EQ(cross[1], 0u);

    std::vector<uint32_t> beyond = {0xffu};
    base::moveBitsBelow(beyond.data(), 1, 32);
    EXPECT_EQ(beyond[0], 0xffu);
    // A null array is allowed with count 0, since the count is tested before any word is read.
    base::moveBitsBelow(nullptr, 0, 0);

    std::srand(3);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint32_t> w(1 + std::rand() % 3);
        for (auto& x : w) {
            x = static_cast<uint32_t>(std::rand()) * 2654435761u;
        }
        // Reaches up to one past the first position outside the array, so the case where nothing
        // may change is drawn as well.
        const size_t b = static_cast<size_t>(std::rand()) % (w.size() * 32 + 2);
        // Must come before the call below, which changes w in place.
        std::vector<uint32_t> expected = moveOracle(w, b);
        base::moveBitsBelow(w.data(), w.size(), b);
        EXPECT_EQ(w, expected) << "b=" << b;
    }
}

int countBits(const std::vector<uint32_t>& w)
{
    int n = 0;
    for (uint32_t x : w) {
        n += std::popcount(x);
    }
    return n;
}

TEST(Words, RandomBitArrayHasExactlyTheAskedBitsWhenTheyFit)
{
    std::srand(5);
    // Random words have bit 31 clear, so three of them hold at most 93 bits; 96 can only be met by
    // the later pass that fills clear bits.
    for (uint32_t m : {0u, 1u, 7u, 40u, 62u, 93u, 96u}) {
        for (bool force : {false, true}) {
            // The old contents must not count: each word has to be overwritten, for m = 0 as well.
            std::vector<uint32_t> w(3, 0xdeadbeef);
            base::randomBitArray(w.data(), w.size(), m, force);
            EXPECT_EQ(countBits(w), static_cast<int>(m)) << "m=" << m;
            if (force && m >= 1) {
                // Trimming clears from bit 30 downward, so the forced bit 0 of
                // the first word is the last to go and survives any budget >= 1.
                EXPECT_TRUE(w[0] & 1u);
            }
        }
    }
    // More bits than the words hold: every bit set, the rest lost.
    std::vector<uint32_t> w(2, 0);
    base::randomBitArray(w.data(), 2, 100, false);
    EXPECT_EQ(countBits(w), 64);

    std::vector<uint32_t> r(4);
    base::fillRandomWords(r.data(), r.size());
    for (uint32_t x : r) {
        EXPECT_EQ(x & 0x80000000u, 0u);
    }
}

}  // namespace
