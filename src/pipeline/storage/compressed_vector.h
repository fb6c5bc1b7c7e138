#pragma once
// Compressed integer vectors: the byte strings in which the compressing
// discrete storage keeps integer and meta vectors.
//
// A vector of n int32 values becomes a byte string of length L:
// - L = 4n: the plain form, the values as int32 little-endian in order;
// - L < 4n: the coded form, a stream of 4-bit codes (one per value or per run
//   of equal values) with payload bytes between them. Codes fill a byte from
//   the high nibble down; payload bytes follow the byte of the code that needs
//   them, after the payloads written before; a new code byte starts after the
//   last payload byte. With p the previous value (0 before the first):
//     0000..0011  0..3            0100  p             0101..0111  -1..-3
//     1000 + 4 B  the value       1001 + 1 B g  g+3   1010 + 2 B g  g+3 (int16)
//     1011        p+1             1100 + 1 B r  r copies of p (2 <= r <= 255)
//     1101 + 1 B g  -g-4          1110 + 2 B g  -g-4 (int16)     1111  p-1
//   Arithmetic with p wraps around in 32 bits.
// The coded form is a function of the values alone, so equal vectors give
// equal strings and stored keys can be compared byte by byte.
//
// Neither function allocates: the caller owns the scratch buffer.

#include <cstddef>
#include <cstdint>

namespace storage
{
/** Bug text when a code or payload would not fit the scratch buffer. */
inline constexpr const char* kCompressionOverflow = "State variable compression overflow";

/** Scratch bytes that always suffice to encode n values: 2 * ceil(n / 2) + 4n + 4. */
constexpr size_t compressedScratchBytes(size_t n) noexcept
{
    return 2 * ((n + 1) / 2) + 4 * n + 4;
}

/** Encodes n values into scratch (zero-filled first) and returns the length L
 * of the result. L < 4n: the coded form is the first L bytes of scratch.
 * L = 4n: the plain form, i.e. the values' own bytes (scratch is then not a
 * valid result). Throws Bug kCompressionOverflow instead of writing past
 * scratchBytes. n = 0 gives 0. */
size_t compressIntegers(const int32_t* values, size_t n, uint8_t* scratch, size_t scratchBytes);

/** Decodes a string of `length` bytes into n values (plain when length = 4n).
 * Reads never pass `length`: missing bytes count as 0. */
void decompressIntegers(const uint8_t* bytes, size_t length, size_t n, int32_t* out) noexcept;

}  // namespace storage
