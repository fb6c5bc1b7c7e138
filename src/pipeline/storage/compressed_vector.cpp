/*
 * Packs int32 vectors into 4-bit codes with payload bytes between them, and unpacks them again.
 * The encoder moves two cursors, one in bits for codes and one in bytes for payloads. The decoder
 * rebuilds both positions from the codes alone, so the placement rules in the two functions must
 * change together. Only the length tells the coded form from the plain one. For example, 7, 7, 7,
 * 8 becomes the bytes 9c 04 02 b0.
 */
#include "pipeline/storage/compressed_vector.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"

namespace storage
{
namespace
{
// The 4-bit codes.
constexpr uint8_t kPrevious = 0x4;    // p
constexpr uint8_t kWord = 0x8;        // 4 payload bytes: the value
constexpr uint8_t kBytePlus = 0x9;    // 1 byte g: g + 3
constexpr uint8_t kShortPlus = 0xa;   // 2 bytes g: g + 3
constexpr uint8_t kIncrement = 0xb;   // p + 1
constexpr uint8_t kRun = 0xc;         // 1 byte r: r copies of p
constexpr uint8_t kByteMinus = 0xd;   // 1 byte g: -g - 4
constexpr uint8_t kShortMinus = 0xe;  // 2 bytes g: -g - 4
constexpr uint8_t kDecrement = 0xf;   // p - 1

constexpr size_t kMaxRun = 255;

int32_t wrapAdd(int32_t a, int32_t b) noexcept
{
    // Unsigned addition keeps overflow defined: 2147483647 + 1 gives -2147483648, so a step across
    // the limit still fits a code without payload.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

/** Writes the payload bytes of one code at q, after checking that they fit. */
void putPayload(uint8_t* scratch, size_t scratchBytes, size_t& q, uint32_t value, size_t size)
{
    if (q + size > scratchBytes) {
        throw Bug(kCompressionOverflow);
    }
    for (size_t k = 0; k < size; ++k) {
        scratch[q + k] = static_cast<uint8_t>(value >> (8 * k));
    }
    q += size;
}
}  // namespace

size_t compressIntegers(const int32_t* values, size_t n, uint8_t* scratch, size_t scratchBytes)
{
    if (n == 0) {
        return 0;
    }
    // Nibbles are merged with OR and the returned length can include an untouched byte, so stale
    // scratch content would corrupt codes and make equal vectors differ.
    std::memset(scratch, 0, scratchBytes);
    size_t w = 0;  // bit position of the next code
    size_t q = 0;  // next payload byte
    size_t K = 0;  // bit position of the current code
    size_t i = 0;
    while (i < n) {
        // A half-filled byte still takes its low nibble; once it is full, the next code jumps over
        // the payloads already written. In 7, 7, 7, 8 the run leaves w at 8 and q at 3, so K
        // becomes 24.
        K = (w % 8 == 0 && w < 8 * q) ? 8 * q : w;
        if (q >= scratchBytes || K / 8 >= scratchBytes) {
            throw Bug(kCompressionOverflow);
        }
        const int32_t v = values[i];
        uint8_t code = 0;
        size_t covered = 1;
        bool chosen = false;
        if (i > 0) {
            const int32_t p = values[i - 1];
            if (v == p) {
                q = std::max(q, K / 8 + 1);
                size_t r = 1;
                // The count includes value i itself and stops at 255 to fit one byte; 299 repeats
                // become runs of 255 and 44.
                while (r < kMaxRun && i + r < n && values[i + r] == p) {
                    ++r;
                }
                if (r >= 2) {
                    code = kRun;
                    putPayload(scratch, scratchBytes, q, static_cast<uint32_t>(r), 1);
                    covered = r;
                } else {
                    code = kPrevious;
                }
                chosen = true;
            } else if (v == wrapAdd(p, 1)) {
                code = kIncrement;
                chosen = true;
            } else if (v == wrapAdd(p, -1)) {
                code = kDecrement;
                chosen = true;
            }
        }
        if (!chosen) {
            if (v >= 0 && v <= 3) {
                code = static_cast<uint8_t>(v);
            } else if (v >= -3 && v <= -1) {
                code = static_cast<uint8_t>(4 - v);  // -1 -> 0101, -2 -> 0110, -3 -> 0111
            } else {
                q = std::max(q, K / 8 + 1);
                if (v < -32768 || v > 32767) {
                    code = kWord;
                    putPayload(scratch, scratchBytes, q, static_cast<uint32_t>(v), 4);
                } else {
                    const bool positive = v >= 4;
                    // Values from -3 to 3 have their own codes, so the offsets skip them: 10
                    // stores 7, -10 stores 6, and one byte reaches from -259 to 258.
                    const uint32_t g = positive ? static_cast<uint32_t>(v - 3) : static_cast<uint32_t>(-v - 4);
                    if (g <= 255) {
                        code = positive ? kBytePlus : kByteMinus;
                        putPayload(scratch, scratchBytes, q, g, 1);
                    } else {
                        code = positive ? kShortPlus : kShortMinus;
                        putPayload(scratch, scratchBytes, q, g, 2);
                    }
                }
            }
        }
        scratch[K / 8] |= (K % 8 == 0) ? static_cast<uint8_t>(code << 4) : code;
        w = K + 4;
        i += covered;
    }
    // When the last code sits in a low nibble, or a payload comes last, this counts one zero byte
    // more: 0, 2 gives 02 00.
    const size_t length = std::max(q + 1, (K + 12) / 8);
    // A coded result of exactly 4n bytes would be read back as plain, so a tie must go to the
    // plain form.
    if (length >= 4 * n) {
        return 4 * n;
    }
    if (length > scratchBytes) {
        throw Bug(kCompressionOverflow);
    }
    return length;
}

void decompressIntegers(const uint8_t* bytes, size_t length, size_t n, int32_t* out) noexcept
{
    if (length == 4 * n) {
        if (n != 0) {
            std::memcpy(out, bytes, 4 * n);
        }
        return;
    }
    std::fill(out, out + n, 0);
    // Past the end each code reads as 0 and yields one value 0, so the loop still finishes on a
    // cut string.
    auto byteAt = [&](size_t k) -> uint32_t { return k < length ? bytes[k] : 0u; };
    size_t b = 0;
    size_t c = 0;
    size_t i = 0;
    int32_t p = 0;
    while (i < n) {
        if (b % 8 == 0 && b < 8 * c) {
            b = 8 * c;
        }
        const uint32_t code = (b % 8 == 0) ? (byteAt(b / 8) >> 4) : (byteAt(b / 8) & 0xf);
        auto payload = [&](size_t size) -> uint32_t {
            // Matches the encoder's q: behind earlier payloads and never inside the byte that
            // holds the current code.
            const size_t start = std::max(c, b / 8 + 1);
            uint32_t value = 0;
            for (size_t k = 0; k < size; ++k) {
                value |= byteAt(start + k) << (8 * k);
            }
            c = start + size;
            return value;
        };
        size_t count = 1;
        int32_t v = 0;
        switch (code) {
        case 0x0: case 0x1: case 0x2: case 0x3: v = static_cast<int32_t>(code); break;
        case kPrevious: v = p; break;
        case 0x5: case 0x6: case 0x7: v = 4 - static_cast<int32_t>(code); break;
        case kWord: v = static_cast<int32_t>(payload(4)); break;
        case kBytePlus: v = static_cast<int32_t>(payload(1)) + 3; break;
        // The encoder's two-byte g ends at 32764, so the sign bit stays clear in its output.
        case kShortPlus: v = static_cast<int16_t>(payload(2)) + 3; break;
        case kIncrement: v = wrapAdd(p, 1); break;
        case kRun:
            count = payload(1);
            v = p;
            break;
        case kByteMinus: v = -static_cast<int32_t>(payload(1)) - 4; break;
        case kShortMinus: v = -static_cast<int32_t>(static_cast<int16_t>(payload(2))) - 4; break;
        default: v = wrapAdd(p, -1); break;  // kDecrement
        }
        // Keeps a run longer than the remaining values from writing past out.
        count = std::min(count, n - i);
        std::fill(out + i, out + i + count, v);
        i += count;
        if (count != 0) {
            p = v;
        }
        b += 4;
    }
}

}  // namespace storage
