/*
 * Packs closed zones into blocks of 32-bit words, and reads, compares and merges them. A header
 * word holds the dimension, the form flags and a small constraint count; after it come an optional
 * count word, the bounds and, for graph forms, their positions as a bit matrix or index pairs.
 * When asked to minimize, write reduces the zone to its minimal graph, drops the lower bounds x_i
 * >= 0 and picks the smallest form. Reading a graph form starts from the universal matrix, which
 * supplies those bounds again, and then closes it. Input matrices must be closed, since the graph
 * and the comparisons rely on it.
 */
#include "dbm/mindbm.h"

#include <cstdio>
#include <cstdlib>
#include <bit>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/data_allocator.h"
#include "dbm/dbm_raw.h"
#include "dbm/matrix_entry.h"
#include "dbm/stack_buffer.h"

namespace dbm::mindbm
{
namespace
{
// ---- working memory ----------------------------------------------------------

/** Words of scratch space, on the heap only for dimensions far above what
 * models use. */
using GraphScratch = StackBuffer<uint32_t, 1024>;  // d*d bits for d <= 181
using ClockScratch = StackBuffer<uint32_t, 64>;    // d bits for d <= 2048

// ---- header ------------------------------------------------------------------

constexpr uint32_t kFormMask = 7;
// The switches below read the three bits as: 0 and 1 full copy, 4 and 5 bit matrix, 6 and 7 index
// pairs, with the odd form of each pair holding 16-bit bounds. 2 and 3 are not valid.
inline uint32_t formOf(uint32_t header) noexcept { return (header >> 16) & kFormMask; }
inline bool isFullCopy(uint32_t header) noexcept { return (header & kMinGraph) == 0; }
inline bool is16(uint32_t header) noexcept { return (header & kBits16) != 0; }

inline uint64_t countOf(const uint32_t* e) noexcept
{
    // Counts from 1024 on do not fit beside the flags and take a word of their own, which moves
    // the bounds from e + 1 to e + 2.
    return (e[0] & kCountWord) ? e[1] : (e[0] >> kCountShift);
}
inline const uint32_t* boundsOf(const uint32_t* e) noexcept
{
    return e + ((e[0] & kCountWord) ? 2 : 1);
}
inline size_t boundWords(uint64_t n, bool w16) noexcept
{
    // Two 16-bit bounds share a word and an odd count rounds up: 5 bounds take 3 words.
    return static_cast<size_t>(w16 ? (n + 1) >> 1 : n);
}
inline size_t matrixBitWords(uint32_t d) noexcept
{
    return static_cast<size_t>((static_cast<uint64_t>(d) * d + 31) >> 5);
}
/** Index width code by dimension: 4-, 8- or 16-bit indices. */
inline uint32_t widthCodeFor(uint32_t d) noexcept { return d <= 16 ? 0 : (d <= 256 ? 1 : 2); }
inline size_t pairWords(uint64_t n, uint32_t k) noexcept
{
    // A pair takes 8 << k bits. With k = 0, five pairs are 40 bits and need 2 words.
    return static_cast<size_t>(((n << (k + 3)) + 31) >> 5);
}

// ---- bounds --------------------------------------------------------------------

/** Stored bound t: 16-bit values are sign-extended (no infinity mark). */
inline packed_bound_t storedBound(const uint32_t* bounds, size_t t, bool w16) noexcept
{
    if (!w16) return static_cast<packed_bound_t>(bounds[t]);
    // An odd t takes the high half of its word. Graph forms store finite bounds only; a caller
    // reading a full copy has to translate the infinity mark itself.
    return static_cast<int16_t>(static_cast<uint16_t>(bounds[t >> 1] >> (16 * (t & 1))));
}
inline void putBound(uint32_t* bounds, size_t t, packed_bound_t b, bool w16) noexcept
{
    if (!w16) {
        bounds[t] = static_cast<uint32_t>(b);
    } else {
        // The half-word is merged by OR, so the target words must be zero beforehand. The cast to
        // uint16_t keeps the sign bits of a negative bound out of the neighbouring half.
        bounds[t >> 1] |= static_cast<uint32_t>(static_cast<uint16_t>(b)) << (16 * (t & 1));
    }
}
/** The 16-bit test: the OR of the magnitudes (v, or -v - 1 for negative v) of
 * the finite entries is at most kMax16, so no value meets the infinity mark.
 * Branch-free: infinite entries are masked out rather than skipped. */
inline bool fits16(const packed_bound_t* m, uint32_t dim) noexcept
{
    const size_t n = static_cast<size_t>(dim) * dim;
    uint32_t bits = 0;
    for (size_t k = 0; k < n; ++k) {
        const packed_bound_t b = m[k];
        // All ones for a finite entry and zero for an infinite one.
        const uint32_t finite = 0u - static_cast<uint32_t>(b <= kLargestFinite);
        // The shift spreads the sign, so -5 becomes 4 while 5 stays 5.
        bits |= static_cast<uint32_t>(b ^ (b >> 31)) & finite;
    }
    return bits <= kMax16;
}

/** Calls f(position, entry) for the stored entries of a full copy in order
 * (the off-diagonal entries: d - 1 runs of d entries between diagonal ones)
 * until f returns false; returns false when f stopped the walk. */
template <bool W16, typename F>
bool forEachFullEntry(const uint32_t* bounds, uint32_t d, F f)
{
    // 16-bit entries are read as consecutive half-words: on a little-endian
    // machine the first of a word's two entries is its low half.
    static_assert(std::endian::native == std::endian::little);
    const char* halves = reinterpret_cast<const char*>(bounds);
    // Written as k + 1 < d rather than k < d - 1, which would wrap around for d = 0.
    for (uint32_t k = 0; k + 1 < d; ++k) {
        // For d = 3 the runs start at 1 and 5 and cover positions 1..3 and 5..7; the diagonal is
        // 0, 4 and 8.
        const size_t start = static_cast<size_t>(k) * (d + 1) + 1;
        // The walk stops only between runs, which keeps the inner loop free of
        // unpredictable branches.
        bool go = true;
        for (uint32_t r = 0; r < d; ++r) {
            packed_bound_t b;
            if constexpr (W16) {
                int16_t half;
                std::memcpy(&half, halves, sizeof half);
                halves += sizeof half;
                b = half == kInfinity16 ? kInfinity : half;
            } else {
                b = static_cast<packed_bound_t>(*bounds++);
            }
            // f is still called for the rest of the run after it has returned false, so it must
            // tolerate further calls. The &= keeps the earlier false.
            go &= f(start + r, b);
        }
        if (!go) return false;
    }
    return true;
}
template <typename F>
bool forEachFull(const uint32_t* e, F f)
{
    const uint32_t d = e[0] & 0xffff;
    return is16(e[0]) ? forEachFullEntry<true>(e + 1, d, f) : forEachFullEntry<false>(e + 1, d, f);
}

/** Calls f(position, bound) for each stored constraint of a minimal-graph
 * encoding in order (position = i*d + j) until f returns false; returns false
 * when f stopped the walk. */
template <typename F>
bool forEachStored(const uint32_t* e, F f)
{
    const uint32_t h = e[0];
    const uint32_t d = h & 0xffff;
    const uint64_t n = countOf(e);
    const bool w16 = is16(h);
    const uint32_t* bounds = boundsOf(e);
    const uint32_t* positions = bounds + boundWords(n, w16);
    if ((h & kIndexPairs) == 0) {
        size_t t = 0;
        const size_t words = matrixBitWords(d);
        for (size_t w = 0; w < words && t < n; ++w) {
            // Clearing the lowest set bit each time visits positions in increasing order, which is
            // the order the bounds were stored in, so t runs along with them.
            for (uint32_t bits = positions[w]; bits != 0; bits &= bits - 1) {
                const uint64_t pos = 32 * static_cast<uint64_t>(w) + __builtin_ctz(bits);
                if (!f(static_cast<size_t>(pos), storedBound(bounds, t++, w16))) return false;
            }
        }
        return true;
    }
    const uint32_t k = (h >> kWidthShift) & 3;
    const uint32_t indexBits = 4u << k;
    const uint32_t pairBits = 2 * indexBits;
    const uint32_t perWord = 32 / pairBits;
    const uint32_t indexMask = (1u << indexBits) - 1;
    for (uint64_t t = 0; t < n; ++t) {
        // With 4-bit indices there are four pairs to a word: pair 5 is in word 1, shifted by 8
        // bits. The row is the low index and the column the high one.
        const uint32_t word = positions[t / perWord];
        const uint32_t pair = pairBits == 32 ? word : word >> ((t % perWord) * pairBits);
        const uint32_t row = pair & indexMask;
        const uint32_t col = (pair >> indexBits) & indexMask;
        if (!f(static_cast<size_t>(row) * d + col, storedBound(bounds, t, w16))) return false;
    }
    return true;
}

// Does not return, so the switch cases that call it cannot run on into the next label.
[[noreturn]] void fatal(const char* what)
{
    std::fprintf(stderr, "%s  fatal error: invalid encoded DBM %s%s\n", base::colourBoldRed, what,
                 base::colourReset);
    std::fflush(stderr);
    std::exit(2);
}

// ---- writers ---------------------------------------------------------------------

uint32_t* allocateBlock(const allocator_t& allocator, size_t offset, size_t size)
{
    // The caller gets the start of the block, not of the encoding: the first offset words are left
    // unwritten for its own use, and releasing needs this same pointer.
    return allocator.allocate(offset + size, allocator.context);
}

uint32_t* writeHeaderOnly(uint32_t header, const allocator_t& allocator, size_t offset)
{
    uint32_t* block = allocateBlock(allocator, offset, 1);
    block[offset] = header;
    return block;
}

uint32_t* writeFull(const packed_bound_t* m, uint32_t d, bool w16, const allocator_t& allocator,
                    size_t offset)
{
    const size_t entries = static_cast<size_t>(d) * (d - 1);
    // d * (d - 1) is always even, so halving it for 16-bit entries loses nothing.
    uint32_t* block = allocateBlock(allocator, offset, 1 + (w16 ? entries / 2 : entries));
    uint32_t* e = block + offset;
    e[0] = d | (w16 ? kBits16 : 0);
    uint32_t* bounds = e + 1;
    // The stored entries are the d - 1 runs of d entries between diagonal entries.
    if (!w16) {
        for (uint32_t k = 0; k + 1 < d; ++k) {
            std::memcpy(bounds + static_cast<size_t>(k) * d, m + static_cast<size_t>(k) * (d + 1) + 1,
                        d * sizeof(uint32_t));
        }
        return block;
    }
    static_assert(std::endian::native == std::endian::little);
    char* halves = reinterpret_cast<char*>(bounds);
    for (uint32_t k = 0; k + 1 < d; ++k) {
        const packed_bound_t* run = m + static_cast<size_t>(k) * (d + 1) + 1;
        for (uint32_t r = 0; r < d; ++r) {
            // Branch-free choice of the infinity mark (infinite entries are not predictable).
            const packed_bound_t b = run[r];
            // The mask is -1 for an infinite entry and 0 otherwise, so the next line yields either
            // the infinity mark or the bound. Finite bounds survive the narrowing only because
            // fits16 was checked before w16 was set.
            const int32_t infinite = -static_cast<int32_t>(b > kLargestFinite);
            const auto half = static_cast<int16_t>((b & ~infinite) | (kInfinity16 & infinite));
            std::memcpy(halves, &half, sizeof half);
            halves += sizeof half;
        }
    }
    return block;
}

uint32_t* writeDim2(const packed_bound_t* m, const allocator_t& allocator, size_t offset)
{
    if (m[1] == kLeZero && isInfinite(m[2])) {
        return writeHeaderOnly(2 | kUniversalHeader, allocator, offset);
    }
    // With two clocks a full copy has just two entries, 2 words in 16-bit form or 3 otherwise. The
    // narrow form is used whenever the bounds fit, whatever the caller of write passed as try16.
    return writeFull(m, 2, fits16(m, 2), allocator, offset);
}

/** Writes graph (n constraints, implied lower bounds already dropped, n > 0) in
 * the smallest of the bit-matrix, index-pair and full-copy forms. */
uint32_t* writeGraphForm(const packed_bound_t* m, uint32_t d, const uint32_t* graph, uint64_t n,
                         bool w16, const allocator_t& allocator, size_t offset)
{
    const uint32_t w = w16 ? 1 : 0;
    const uint32_t k = widthCodeFor(d);
    // The sizes must agree with getSizeInWords. For d = 10, n = 4 and 32-bit bounds: bit matrix 1
    // + 4 + 4 = 9, pairs 1 + 4 + 1 = 6, full copy 90 + 1 = 91, so pairs win.
    const uint64_t base = 1 + (n >= 1024 ? 1 : 0) + ((n + w) >> w);
    const uint64_t G = base + matrixBitWords(d);
    const uint64_t P = base + pairWords(n, k);
    const uint64_t F = ((static_cast<uint64_t>(d) * (d - 1) + w) >> w) + 1;
    bool pairs;
    // On a tie the full copy wins over both graph forms and the bit matrix wins over pairs.
    if (G < F) {
        pairs = G > P;
    } else {
        if (F <= P) return writeFull(m, d, w16, allocator, offset);
        pairs = true;
    }
    const uint64_t size = pairs ? P : G;
    uint32_t* block = allocateBlock(allocator, offset, static_cast<size_t>(size));
    // putBound and the pair packing below only OR bits in, so the block has to be zero first.
    std::memset(block + offset, 0, static_cast<size_t>(size) * sizeof(uint32_t));
    uint32_t* e = block + offset;
    e[0] = d | kMinGraph | (w16 ? kBits16 : 0) | (pairs ? (kIndexPairs | (k << kWidthShift)) : 0);
    if (n < 1024) {
        e[0] |= static_cast<uint32_t>(n) << kCountShift;
    } else {
        e[0] |= kCountWord;
        e[1] = static_cast<uint32_t>(n);
    }
    // boundsOf looks at the count-word flag, so the header must be complete before this call.
    uint32_t* bounds = const_cast<uint32_t*>(boundsOf(e));
    uint32_t* positions = bounds + boundWords(n, w16);
    const uint32_t indexBits = 4u << k;
    const uint32_t pairBits = 2 * indexBits;
    const uint32_t perWord = 32 / pairBits;
    const size_t words = matrixBitWords(d);
    uint64_t t = 0;
    for (size_t wd = 0; wd < words; ++wd) {
        for (uint32_t bits = graph[wd]; bits != 0; bits &= bits - 1) {
            const uint64_t pos = 32 * static_cast<uint64_t>(wd) + __builtin_ctz(bits);
            putBound(bounds, static_cast<size_t>(t), m[pos], w16);
            if (pairs) {
                const uint32_t row = static_cast<uint32_t>(pos / d);
                const uint32_t col = static_cast<uint32_t>(pos % d);
                // For d = 10, position 23 is row 2, column 3 and packs to 2 | 3 << 4 = 50. As pair
                // number 5 it goes into word 1, shifted by 8.
                const uint32_t pair = row | (col << indexBits);
                positions[t / perWord] |= pairBits == 32 ? pair : pair << ((t % perWord) * pairBits);
            }
            ++t;
        }
    }
    if (!pairs) std::memcpy(positions, graph, words * sizeof(uint32_t));
    return block;
}

// ---- comparisons -----------------------------------------------------------------

/** Subset (2) and superset (1) flags of m against a full copy. */
relation_t fullRelation(const packed_bound_t* m, const uint32_t* e, bool withSuperset)
{
    // Without interest in the superset, super starts false and the walk ends after the first run
    // in which m exceeds a stored entry. Equal matrices keep both flags.
    bool sub = true, super = withSuperset;
    forEachFull(e, [&](size_t pos, packed_bound_t theirs) {
        sub &= m[pos] <= theirs;
        super &= m[pos] >= theirs;
        return sub || super;
    });
    return (sub ? kSubset : 0) | (super ? kSuperset : 0);
}

bool fullEquals(const packed_bound_t* m, const uint32_t* e)
{
    if (!is16(e[0])) {
        // Full 32-bit entries have the same layout as the matrix, so each run between diagonal
        // entries compares as raw memory; the diagonal itself is not looked at.
        const uint32_t d = e[0] & 0xffff;
        for (uint32_t k = 0; k + 1 < d; ++k) {
            if (std::memcmp(m + static_cast<size_t>(k) * (d + 1) + 1, e + 1 + static_cast<size_t>(k) * d,
                            d * sizeof(uint32_t)) != 0) {
                return false;
            }
        }
        return true;
    }
    return forEachFull(e, [m](size_t pos, packed_bound_t theirs) { return m[pos] == theirs; });
}

relation_t relationImpl(const packed_bound_t* m, uint32_t dim, const uint32_t* e,
                        packed_bound_t* buffer, bool decodeUndecided)
{
    const uint32_t h = e[0];
    if (h == 1) {
        // A missing buffer means the caller asks for inclusion only, so equality is reported as
        // kSubset.
        return (dim == 1 && m[0] == kLeZero) ? (buffer ? kEqual : kSubset) : kDifferent;
    }
    if (getDimension(e) != dim) return kDifferent;
    switch (formOf(h)) {
    case 0:
    case 1:
        return fullRelation(m, e, buffer != nullptr);
    case 2:
    case 3: fatal("to compute relation with");
    default: break;
    }
    // The stored bounds are entries of the encoded zone E. m is included in E
    // when no stored bound is tighter than m's entry (m is closed and keeps the
    // implied lower bounds). A stored bound looser than m's entry rules out
    // m containing E; only when none is looser can m be a superset, which then
    // needs the whole of E.
    bool tighter = false, looser = false;
    forEachStored(e, [&](size_t pos, packed_bound_t b) {
        if (b < m[pos]) tighter = true;
        if (b > m[pos]) looser = true;
        // Without a buffer only inclusion is asked: stop at the first tighter bound.
        return !(tighter && (looser || buffer == nullptr || !decodeUndecided));
    });
    // This is the stop condition of the walk again. A tighter stored bound rules out inclusion,
    // and containment is ruled out by a looser one or not asked for.
    if (tighter && (looser || buffer == nullptr || !decodeUndecided)) return kDifferent;
    // No stored bound is tighter, so m is included. If one is looser the inclusion is strict;
    // otherwise equality stays possible but is only pursued with a buffer and decodeUndecided.
    if (!tighter && (buffer == nullptr || looser || !decodeUndecided)) return kSubset;
    // Two cases are left: all stored bounds match, so m is equal or smaller, or some are tighter
    // and none looser, so m may contain E. Entries derived by closure decide, and the buffer is
    // overwritten with them.
    read(buffer, e);
    return raw::relation(m, buffer, dim);
}

/** Equality of m (whose reduced graph and count are given) with a graph form. */
bool graphEquals(const packed_bound_t* m, uint32_t d, const uint32_t* graph, uint64_t count,
                 const uint32_t* e)
{
    const uint64_t n = countOf(e);
    // Both sides count without the implied lower bounds. Equal counts also let the pair test below
    // conclude equality from finding each stored position in graph.
    if (count != n) return false;
    if (n == 0) return raw::isUniversal(m, d);
    const bool sameBounds =
        forEachStored(e, [&](size_t pos, packed_bound_t b) { return m[pos] == b; });
    if (!sameBounds) return false;
    if ((e[0] & kIndexPairs) == 0) {
        const uint32_t* stored = boundsOf(e) + boundWords(n, is16(e[0]));
        // Whole words are compared, so the padding bits after position d * d - 1 must be clear in
        // graph as well.
        return std::memcmp(stored, graph, matrixBitWords(d) * sizeof(uint32_t)) == 0;
    }
    return forEachStored(e, [&](size_t pos, packed_bound_t) {
        return raw::testBit(graph, static_cast<uint32_t>(pos));
    });
}

}  // namespace

// ---- allocation records -------------------------------------------------------------

namespace
{
uint32_t* newWords(size_t words, void*) { return new uint32_t[words]; }
void deleteWords(uint32_t* block, size_t, void*) { delete[] block; }
}  // namespace

const allocator_t defaultAllocator = {nullptr, &newWords, &deleteWords};

allocator_t allocatorOf(base::DataAllocator& allocator) noexcept
{
    // The record keeps the allocator's address as its context, so the allocator must outlive the
    // record and the blocks taken through it.
    return allocator_t{&allocator, &base::DataAllocator::allocateCallback,
                       &base::DataAllocator::releaseCallback};
}

// ---- writers ---------------------------------------------------------------------------

uint32_t* write(const packed_bound_t* m, uint32_t dim, bool minimize, bool try16,
                const allocator_t& allocator, size_t offset)
{
    if (dim < 2) return writeHeaderOnly(dim, allocator, offset);
    if (dim == 2) return writeDim2(m, allocator, offset);
    const bool w16 = try16 && fits16(m, dim);
    if (!minimize) return writeFull(m, dim, w16, allocator, offset);
    GraphScratch graph(raw::graphWords(dim));
    uint64_t n = raw::computeMinimalGraph(m, dim, graph.data());
    // The dropped bounds are not lost: read starts from the universal matrix, which has x_i >= 0
    // in row 0. If nothing else constrains the zone, n is 0 and the header alone describes it.
    n = raw::dropImpliedLowerBounds(m, dim, graph.data(), n);
    if (n == 0) return writeHeaderOnly(dim | kUniversalHeader, allocator, offset);
    return writeGraphForm(m, dim, graph.data(), n, w16, allocator, offset);
}

uint32_t* writeFromGraph(const packed_bound_t* m, uint32_t dim, uint32_t* graph, uint64_t count,
                         bool try16, size_t offset, const allocator_t& allocator)
{
    if (dim < 2) return writeHeaderOnly(dim, allocator, offset);
    // This clears bits in the caller's graph, but count was passed by value, so afterwards the
    // caller's own count may be too high for that graph.
    const uint64_t n = raw::dropImpliedLowerBounds(m, dim, graph, count);
    if (n == 0) return writeHeaderOnly(dim | kUniversalHeader, allocator, offset);
    if (dim == 2) return writeDim2(m, allocator, offset);
    return writeGraphForm(m, dim, graph, n, try16 && fits16(m, dim), allocator, offset);
}

// ---- readers -----------------------------------------------------------------------------

size_t getSizeInWords(const uint32_t* e) noexcept
{
    const uint32_t h = e[0];
    const uint64_t d = h & 0xffff;
    const uint32_t b = is16(h) ? 1 : 0;
    if (isFullCopy(h)) return static_cast<size_t>(((d * (d - (d > 0 ? 1 : 0)) + b) >> b) + 1);
    const uint64_t n = countOf(e);
    // The same sum as in writeGraphForm: header, optional count word, bounds, then positions. Four
    // 32-bit bounds with 4-bit index pairs give 1 + 4 + 1 = 6.
    size_t size = 1 + ((h & kCountWord) ? 1 : 0) + static_cast<size_t>((n + b) >> b);
    if (h & kIndexPairs) {
        size += pairWords(n, (h >> kWidthShift) & 3);
    } else {
        size += matrixBitWords(static_cast<uint32_t>(d));
    }
    return size;
}

uint32_t read(packed_bound_t* out, const uint32_t* e)
{
    const uint32_t h = e[0];
    if (h < 2) {
        // Dimension 1 has only its diagonal entry; for dimension 0 nothing is written to out.
        if (h == 1) out[0] = kLeZero;
        return h;
    }
    const uint32_t d = h & 0xffff;
    switch (formOf(h)) {
    case 0:
    case 1:
        // Full copies leave the diagonal out, so it is filled in here.
        for (uint32_t k = 0; k < d; ++k) out[static_cast<size_t>(k) * (d + 1)] = kLeZero;
        if (!is16(h)) {
            for (uint32_t k = 0; k + 1 < d; ++k) {
                std::memcpy(out + static_cast<size_t>(k) * (d + 1) + 1, e + 1 + static_cast<size_t>(k) * d,
                            d * sizeof(uint32_t));
            }
            return d;
        }
        forEachFull(e, [out](size_t pos, packed_bound_t b) {
            out[pos] = b;
            return true;
        });
        return d;
    case 2:
    case 3: fatal("to read");
    default: break;
    }
    // Must come before the stored constraints: it provides the diagonal, the dropped lower bounds
    // and infinity for the entries the graph left out.
    raw::setUniversal(out, d);
    if (countOf(e) == 0) return d;
    // Only clocks constrained by a stored constraint outside row 0 can carry a
    // bound further; the lower bounds alone are closed already.
    ClockScratch marks(raw::bitWords(d));
    std::memset(marks.data(), 0, raw::bitWords(d) * sizeof(uint32_t));
    forEachStored(e, [&](size_t pos, packed_bound_t b) {
        out[pos] = b;
        const uint32_t i = static_cast<uint32_t>(pos / d), j = static_cast<uint32_t>(pos % d);
        if (i != 0) {
            raw::setBit(marks.data(), i);
            raw::setBit(marks.data(), j);
        }
        return true;
    });
    // Rebuilds the entries that the minimal graph omitted; until then out holds only the graph's
    // own bounds over the universal matrix.
    raw::closeMarked(out, d, marks.data());
    return d;
}

relation_t relation(const packed_bound_t* m, uint32_t dim, const uint32_t* e,
                    packed_bound_t* buffer)
{
    return relationImpl(m, dim, e, buffer, true);
}

relation_t relationUpToSubset(const packed_bound_t* m, uint32_t dim, const uint32_t* e,
                              packed_bound_t* buffer)
{
    // For a graph form the answer is kSubset or kDifferent: equality shows as kSubset and a strict
    // superset as kDifferent. A full copy still yields exact flags when a buffer is given.
    return relationImpl(m, dim, e, buffer, false);
}

bool equals(const packed_bound_t* m, uint32_t dim, const uint32_t* e)
{
    const uint32_t h = e[0];
    if (h == 1) return dim == 1 && m[0] == kLeZero;
    if (getDimension(e) != dim) return false;
    switch (formOf(h)) {
    case 0:
    case 1: return fullEquals(m, e);
    case 2:
    case 3: fatal("to compare with");
    default: break;
    }
    // The minimal graph of a closed matrix is determined by its entries, so equal zones give equal
    // graphs and the encoding need not be decoded.
    GraphScratch graph(raw::graphWords(dim));
    uint64_t count = raw::computeMinimalGraph(m, dim, graph.data());
    count = raw::dropImpliedLowerBounds(m, dim, graph.data(), count);
    return graphEquals(m, dim, graph.data(), count, e);
}

bool equalsUsingGraph(const packed_bound_t* m, uint32_t dim, uint32_t* graph, uint64_t& count,
                      const uint32_t* e)
{
    const uint32_t h = e[0];
    if (h == 1) return dim == 1 && m[0] == kLeZero;
    if (getDimension(e) != dim) return false;
    switch (formOf(h)) {
    case 0:
    case 1: return fullEquals(m, e);
    case 2:
    case 3: fatal("to compare with");
    default: break;
    }
    // Changes the caller's graph and count together, so they stay consistent for comparing m with
    // further encodings; a second drop finds nothing to clear. The returns above leave both as
    // they were.
    count = raw::dropImpliedLowerBounds(m, dim, graph, count);
    return graphEquals(m, dim, graph, count, e);
}

bool equalsByDecoding(const packed_bound_t* m, uint32_t dim, const uint32_t* e,
                      packed_bound_t* buffer)
{
    const uint32_t h = e[0];
    if (h == 1) return dim == 1 && m[0] == kLeZero;
    if (getDimension(e) != dim) return false;
    if (isFullCopy(h)) return fullEquals(m, e);
    read(buffer, e);
    // Compares the diagonal too, so m must have the same zero bounds there that read writes.
    return std::memcmp(m, buffer, matrixBytes(dim)) == 0;
}

void convexHullInto(packed_bound_t* m, uint32_t dim, const uint32_t* e, packed_bound_t* buffer)
{
    // An encoding of another dimension would be read past m and the buffer.
    if (dim <= 1 || getDimension(e) != dim) return;
    const uint32_t h = e[0];
    if (isFullCopy(h)) {
        forEachFull(e, [m](size_t pos, packed_bound_t b) {
            // The hull takes the looser bound entry by entry, and the maximum of two closed
            // matrices is closed again, so no closure follows. The buffer stays untouched on this
            // path.
            if (b > m[pos]) m[pos] = b;
            return true;
        });
        return;
    }
    // The universal zone contains every zone of non-negative clocks, so the hull is universal and
    // needs no decoding.
    if (countOf(e) == 0) {
        raw::setUniversal(m, dim);
        return;
    }
    read(buffer, e);
    raw::convexHull(m, buffer, dim);
}

bool containsZero(const uint32_t* e)
{
    const uint32_t h = e[0];
    if (h < 2) return false;
    const uint32_t d = h & 0xffff;
    switch (formOf(h)) {
    case 0:
    case 1:
        // The lower bounds (row 0) and the upper bound of clock 1 come first.
        for (size_t t = 0; t < d; ++t) {
            packed_bound_t b = storedBound(e + 1, t, is16(h));
            if (is16(h) && b == kInfinity16) b = kInfinity;
            if (b <= 0) return false;
        }
        return true;
    case 2:
    case 3: fatal("to test");
    default: break;
    }
    // The lower bounds missing from the graph are non-strict zeros and allow the origin, so the
    // stored bounds suffice. With none stored the result is true.
    return forEachStored(e, [](size_t, packed_bound_t b) { return b > 0; });
}

uint64_t readGraph(uint32_t* graph, const uint32_t* e, bool matrixPresent, packed_bound_t* m)
{
    const uint32_t h = e[0];
    if (h < 2) {
        graph[0] = 0;
        return 0;
    }
    const uint32_t d = h & 0xffff;
    const uint64_t n = countOf(e);
    switch (formOf(h)) {
    case 0:
    case 1:
        // m serves as output when matrixPresent is false: it is filled with the decoded zone.
        // Otherwise it must already hold the closed matrix of e.
        if (!matrixPresent) read(m, e);
        return raw::computeMinimalGraph(m, d, graph);
    case 2:
    case 3: fatal("to read");
    case 4:
    case 5:
        // The stored bit matrix is the graph without its implied lower bounds. Restoring them
        // needs the closed matrix, so m is decoded first.
        std::memcpy(graph, boundsOf(e) + boundWords(n, is16(h)),
                    matrixBitWords(d) * sizeof(uint32_t));
        if (!matrixPresent) read(m, e);
        return raw::restoreImpliedLowerBounds(graph, m, d, n);
    default: break;
    }
    std::memset(graph, 0, raw::graphWords(d) * sizeof(uint32_t));
    if (!matrixPresent) raw::setUniversal(m, d);
    if (n == 0) {
        // The graph of the universal zone is its d - 1 lower bounds, positions 1 to d - 1 in row
        // 0, and m is closed already.
        for (uint32_t j = 1; j < d; ++j) raw::setBit(graph, j);
        return d - 1;
    }
    forEachStored(e, [&](size_t pos, packed_bound_t b) {
        // One walk fills both the matrix and the graph, which saves a separate read. If m was
        // given, this writes back the values it already has.
        m[pos] = b;
        raw::setBit(graph, static_cast<uint32_t>(pos));
        return true;
    });
    if (!matrixPresent) raw::close(m, d);
    return raw::restoreImpliedLowerBounds(graph, m, d, n);
}

uint32_t getFormat(const uint32_t* e) noexcept
{
    // Indexed by formOf: full copy is 1, bit matrix 2 and index pairs 3, with 4, 5 and 6 for their
    // 16-bit versions and 7 for the two invalid forms. Dimension 1 is handled apart as 0.
    static constexpr uint32_t formats[8] = {1, 4, 7, 7, 2, 5, 3, 6};
    if (e[0] == 1) return 0;
    return formats[formOf(e[0])];
}

}  // namespace dbm::mindbm
