#include "pipeline/storage/compressed_vector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"

namespace storage
{
namespace
{
/** The result of compressIntegers as hex bytes "94 02 00" (plain form: the values' bytes). */
std::string encodeHex(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> scratch(compressedScratchBytes(values.size()));
    const size_t length = compressIntegers(values.data(), values.size(), scratch.data(), scratch.size());
    const uint8_t* bytes = length == 4 * values.size() ? reinterpret_cast<const uint8_t*>(values.data())
                                                       : scratch.data();
    std::string text;
    for (size_t k = 0; k < length; ++k) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, k == 0 ? "%02X" : " %02X", bytes[k]);
        text += buffer;
    }
    return text;
}

std::vector<int32_t> roundTrip(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> scratch(compressedScratchBytes(values.size()));
    const size_t length = compressIntegers(values.data(), values.size(), scratch.data(), scratch.size());
    const uint8_t* bytes = length == 4 * values.size() ? reinterpret_cast<const uint8_t*>(values.data())
                                                       : scratch.data();
    // Decode from an exact-size copy so that a read past the string is caught.
    std::vector<uint8_t> exact(bytes, bytes + length);
    std::vector<int32_t> out(values.size(), 12345);
    decompressIntegers(exact.data(), exact.size(), values.size(), out.data());
    return out;
}

TEST(CompressedVector, EncodesKnownVectorsByteForByte)
{
    const std::vector<int32_t> run301(301, 9);
    struct Case
    {
        const char* name;
        std::vector<int32_t> values;
        const char* hex;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"zero", {0}, "00"},
        {"three", {3}, "30"},
        {"seven takes a byte", {7}, "90 04 00"},
        {"repeat after payload", {5, 5}, "94 02 00"},
        {"not shorter than plain", {1000}, "E8 03 00 00"},
        {"two runs", run301, "9C 06 FF C0 2D 00"},
        {"wrap-around step", {2147483647, -2147483648}, "8B FF FF FF 7F 00"},
        // Hand-derived: 0 / 0100 with the payload cursor moved to byte 1.
        {"zero repeated", {0, 0}, "04 00"},
        // -1 -> 0101, -2 -> p-1 (1111), -3 -> p-1, 4 -> 1001 g=1 at byte 2.
        {"small negatives and steps", {-1, -2, -3, 4}, "5F F9 01 00"},
        // -4 -> 1101 g=0; -300 -> 1110 g=296 (28 01); 300 -> 1010 g=297 (29 01), new code byte at 4.
        {"negative and short payloads", {-4, -300, 300}, "DE 00 28 01 A0 29 01 00"},
        // 40000 needs the 4-byte form; 40001 is p+1.
        {"large value then increment", {40000, 40001, 40001}, "8B 40 9C 00 00 40 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeHex(c.values), c.hex);
        EXPECT_EQ(roundTrip(c.values), c.values);
    }
}

TEST(CompressedVector, RandomVectorsDecodeToThemselves)
{
    // Values drawn so that every code occurs: small, repeats, steps, byte,
    // short and word payloads, and long runs.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = rng() % 700;
        std::vector<int32_t> values(n);
        for (size_t i = 0; i < n; ++i) {
            const int32_t p = i == 0 ? 0 : values[i - 1];
            switch (rng() % 8) {
            case 0: values[i] = static_cast<int32_t>(rng() % 7) - 3; break;
            case 1: case 2: values[i] = p; break;
            case 3: values[i] = static_cast<int32_t>(static_cast<uint32_t>(p) + 1); break;
            case 4: values[i] = static_cast<int32_t>(static_cast<uint32_t>(p) - 1); break;
            case 5: values[i] = static_cast<int32_t>(rng() % 600) - 300; break;
            case 6: values[i] = static_cast<int32_t>(rng() % 70000) - 35000; break;
            default: values[i] = static_cast<int32_t>(rng()); break;
            }
        }
        SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n);
        std::vector<uint8_t> scratch(compressedScratchBytes(n));
        const size_t length = compressIntegers(values.data(), n, scratch.data(), scratch.size());
        EXPECT_LE(length, 4 * n);
        EXPECT_EQ(roundTrip(values), values);
    }
}

TEST(CompressedVector, EqualVectorsGiveEqualBytesWhateverTheScratchHeld)
{
    const std::vector<int32_t> values{5, 5, 5, 9, -8, 0};
    std::vector<uint8_t> scratch(compressedScratchBytes(values.size()), 0xAB);
    const size_t first = compressIntegers(values.data(), values.size(), scratch.data(), scratch.size());
    const std::vector<uint8_t> once(scratch.begin(), scratch.begin() + static_cast<long>(first));
    const std::vector<int32_t> other{-70000, 40000, 1, 2, 3, 4};
    compressIntegers(other.data(), other.size(), scratch.data(), scratch.size());
    const size_t again = compressIntegers(values.data(), values.size(), scratch.data(), scratch.size());
    ASSERT_EQ(first, again);
    EXPECT_EQ(std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<long>(again)), once);
}

TEST(CompressedVector, TooSmallScratchRaisesOverflowInsteadOfWritingPastIt)
{
    // Every case needs more bytes than the scratch has; the guard bytes behind
    // the scratch must stay untouched.
    struct Case
    {
        const char* name;
        std::vector<int32_t> values;
        size_t scratchBytes;
    };
    const Case cases[] = {
        {"word payload past the end", {40000, 1, 1, 1}, 3},
        {"short payload past the end", {300, 0, 0, 0}, 2},
        {"code byte past the end", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 2},
        {"run payload past the end", {0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(c.scratchBytes + 8, 0xEE);
        try {
            compressIntegers(c.values.data(), c.values.size(), buffer.data(), c.scratchBytes);
            ADD_FAILURE() << "no overflow reported";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), "State variable compression overflow");
        }
        for (size_t k = c.scratchBytes; k < buffer.size(); ++k) {
            EXPECT_EQ(buffer[k], 0xEE) << "byte " << k;
        }
    }
}

TEST(CompressedVector, TruncatedStringsDecodeWithoutReadingPastThem)
{
    // A coded string cut short: 1000 with only 2 of its 4 payload bytes, then
    // code 0000, then codes past the end. Missing bytes read as 0 and every
    // value is still written (the copy is exact-size, so the sanitizer sees
    // any read past it).
    const std::vector<uint8_t> cut{0x80, 0x40, 0x9C};
    std::vector<int32_t> out(3, 77);
    decompressIntegers(cut.data(), cut.size(), out.size(), out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{40000, 0, 0}));
    // A run longer than the vector writes only the vector.
    const std::vector<uint8_t> longRun{0x1C, 0xFF, 0x00};
    std::vector<int32_t> two(2, 77);
    decompressIntegers(longRun.data(), longRun.size(), two.size(), two.data());
    EXPECT_EQ(two, (std::vector<int32_t>{1, 1}));
}

}  // namespace
}  // namespace storage
