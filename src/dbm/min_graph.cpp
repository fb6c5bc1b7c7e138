// Minimal constraint graph of a closed zone: the fewest matrix entries from
// which closure gives back the whole matrix, as a bit matrix with its count.

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dbm/dbm_raw.h"
#include "dbm/matrix_entry.h"

namespace dbm::raw
{
namespace
{
constexpr uint32_t kEnd = 0xffffffffu;         // end of a class chain
constexpr uint32_t kUnassigned = 0xfffffffeu;  // clock not yet in a class

inline uint32_t bitIndex(uint32_t dim, uint32_t i, uint32_t j) noexcept { return i * dim + j; }

inline bool setGraphBit(uint32_t* bits, uint32_t k) noexcept
{
    const uint32_t mask = 1u << (k & 31);
    const bool was = (bits[k >> 5] & mask) != 0;
    bits[k >> 5] |= mask;
    return !was;
}

// Clocks whose difference is fixed form one class, represented by its smallest
// clock. reps receives the representatives in increasing order (their number
// is returned); next links each member to the next member of its class.
uint32_t buildClasses(const packed_bound_t* dbm, uint32_t dim, uint32_t* reps,
                      uint32_t* next) noexcept
{
    for (uint32_t i = 0; i < dim; ++i) next[i] = kUnassigned;
    uint32_t nReps = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        if (next[i] != kUnassigned) continue;
        reps[nReps++] = i;
        uint32_t last = i;
        for (uint32_t k = i + 1; k < dim; ++k) {
            if (next[k] != kUnassigned) continue;
            const packed_bound_t ik = at(dbm, dim, i, k);
            const packed_bound_t ki = at(dbm, dim, k, i);
            if (isFinite(ik) && isFinite(ki) && boundValue(ik) + boundValue(ki) == 0) {
                next[last] = k;
                last = k;
            }
        }
        next[last] = kEnd;
    }
    return nReps;
}

// Lanes of the shortcut test: four 32-bit bounds, plain SSE2 width on x86-64.
using Lanes = int32_t __attribute__((vector_size(16)));
using ULanes = uint32_t __attribute__((vector_size(16)));
constexpr uint32_t kLanes = 4;

inline Lanes loadLanes(const packed_bound_t* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(int32_t* p, Lanes v) noexcept { std::memcpy(p, &v, sizeof v); }

// shortcut[j] becomes nonzero wherever the path c -> s -> j, with cs the
// finite bound c -> s, is no looser than rowC[j]: rowS[j] finite and
// cs + rowS[j] <= rowC[j]. Column s itself is marked too (rowS[s] is <= 0),
// so the caller puts shortcut[s] back. The sum is taken without overflow
// (wrapping) and only counts where rowS[j] is finite. Marking is idempotent,
// so the last block of lanes may overlap the one before it instead of
// leaving a tail.
inline void markShortcuts(const packed_bound_t* rowC, const packed_bound_t* rowS,
                          packed_bound_t cs, int32_t* shortcut, uint32_t dim) noexcept
{
    if (dim < kLanes) {
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t sj = rowS[j];
            if (isFinite(sj) && addFinite(cs, sj) <= rowC[j]) shortcut[j] = 1;
        }
        return;
    }
    const Lanes csv = Lanes{} + cs;
    const Lanes csOdd = csv & 1;
    const Lanes largest = Lanes{} + kLargestFinite;
    for (uint32_t j = 0;; j += kLanes) {
        if (j + kLanes > dim) j = dim - kLanes;
        const Lanes sj = loadLanes(rowS + j);
        const Lanes sum = (Lanes)((ULanes)csv + (ULanes)sj - (ULanes)((csOdd | sj) & 1));
        const Lanes hit = (sj <= largest) & (sum <= loadLanes(rowC + j));
        storeLanes(shortcut + j, loadLanes(shortcut + j) | hit);
        if (j + kLanes == dim) break;
    }
}

uint64_t countBits(const uint32_t* bits, size_t words) noexcept
{
    uint64_t n = 0;
    for (size_t w = 0; w < words; ++w) n += static_cast<uint64_t>(__builtin_popcount(bits[w]));
    return n;
}

// Clocks 0..63 as bits of one word.
inline uint64_t clockBit(uint32_t k) noexcept { return uint64_t{1} << k; }

inline uint32_t popLowest(uint64_t& set) noexcept
{
    const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(set));
    set &= set - 1;
    return k;
}

// Bit j set where row[j] is finite, for a row of 3..64 entries. Four
// entries a step; the last step may overlap the one before it.
inline uint64_t finiteColumns(const packed_bound_t* row, uint32_t dim) noexcept
{
    const uint64_t all = dim == 64 ? ~uint64_t{0} : clockBit(dim) - 1;
#if defined(__SSE2__)
    if (dim >= 4) {
        const __m128i largest = _mm_set1_epi32(kLargestFinite);
        uint64_t infinite = 0;
        for (uint32_t j = 0;; j += 4) {
            if (j + 4 > dim) j = dim - 4;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
            const int over = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, largest)));
            infinite |= static_cast<uint64_t>(over) << j;
            if (j + 4 == dim) break;
        }
        return all & ~infinite;
    }
#endif
    uint64_t m = 0;
    for (uint32_t j = 0; j < dim; ++j) m |= static_cast<uint64_t>(isFinite(row[j])) << j;
    return m & all;
}

// The graph of a matrix of dimension 3..64 into a cleared bit matrix; returns
// its number of bits. The same graph as wideMinimalGraph: the classes of
// buildClasses, each a cycle through its members in increasing order, and
// between representatives the edges c -> r that no third representative s
// shortcuts (c -> s and s -> r finite, their sum no looser than c -> r).
// Each row's finite entries are one word, so a row is tested only against
// the paths whose both steps are bounded, and an edge no longer once a path
// has shortcut it. Every bit is set once (a class edge has a member that is
// not a representative at one end), so the bits are counted as they are set.
uint64_t narrowMinimalGraph(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix) noexcept
{
    uint64_t finite[64];
    for (uint32_t i = 0; i < dim; ++i) finite[i] = finiteColumns(dbm + static_cast<size_t>(i) * dim, dim);
    uint64_t count = 0;
    const auto add = [&](uint32_t i, uint32_t j) {
        setGraphBit(bitMatrix, bitIndex(dim, i, j));
        ++count;
    };

    // Classes: the clocks after i not yet in a class, with i -> k finite,
    // join i's class when k -> i is finite and cancels it.
    uint64_t unassigned = dim == 64 ? ~uint64_t{0} : clockBit(dim) - 1;  // all clocks
    uint64_t reps = 0;
    while (unassigned != 0) {
        const uint32_t i = popLowest(unassigned);
        reps |= clockBit(i);
        const packed_bound_t* rowI = dbm + static_cast<size_t>(i) * dim;
        uint32_t last = i;
        for (uint64_t cand = finite[i] & unassigned; cand != 0;) {
            const uint32_t k = popLowest(cand);
            if (((finite[k] >> i) & 1) == 0) continue;  // k -> i unbounded
            const packed_bound_t ki = at(dbm, dim, k, i);
            if (boundValue(rowI[k]) + boundValue(ki) == 0) {
                add(last, k);
                last = k;
                unassigned &= ~clockBit(k);
            }
        }
        if (last != i) add(last, i);
    }

    for (uint64_t rows = reps; rows != 0;) {
        const uint32_t c = popLowest(rows);
        const uint64_t targets = finite[c] & reps & ~clockBit(c);
        const packed_bound_t* rowC = dbm + static_cast<size_t>(c) * dim;
        uint64_t open = targets;  // edges not yet shown redundant
        for (uint64_t via = targets; via != 0 && open != 0;) {
            const uint32_t s = popLowest(via);
            const packed_bound_t cs = rowC[s];
            const packed_bound_t* rowS = dbm + static_cast<size_t>(s) * dim;
            for (uint64_t t = open & finite[s] & ~clockBit(s); t != 0;) {
                const uint32_t r = popLowest(t);
                // Without a branch: which tests succeed is hard to predict.
                open &= ~(static_cast<uint64_t>(addFinite(cs, rowS[r]) <= rowC[r]) << r);
            }
        }
        while (open != 0) add(c, popLowest(open));
    }
    return count;
}

// The graph of a matrix of any dimension from 3 on, into a cleared bit matrix.
uint64_t wideMinimalGraph(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix) noexcept
{
    uint32_t* reps = static_cast<uint32_t*>(__builtin_alloca(3 * sizeof(uint32_t) * dim));
    uint32_t* next = reps + dim;
    int32_t* shortcut = reinterpret_cast<int32_t*>(next + dim);
    const uint32_t nReps = buildClasses(dbm, dim, reps, next);

    // Between representatives, c -> r is left out when some third
    // representative s gives a path c -> s -> r no looser than it. Closure
    // makes every such path at least as loose as c -> r, so the test finds the
    // paths as tight as the edge. One row at a time: for each s, the paths
    // through s to every column at once; the columns of non-representatives
    // are computed too and never read.
    for (uint32_t a = 0; a < nReps; ++a) {
        const uint32_t c = reps[a];
        const packed_bound_t* rowC = dbm + static_cast<size_t>(c) * dim;
        bool anyFinite = false;
        for (uint32_t b = 0; b < nReps; ++b)
            anyFinite |= b != a && isFinite(rowC[reps[b]]);
        if (!anyFinite) continue;
        std::memset(shortcut, 0, dim * sizeof(int32_t));
        for (uint32_t b = 0; b < nReps; ++b) {
            const uint32_t s = reps[b];
            const packed_bound_t cs = rowC[s];
            if (b == a || !isFinite(cs)) continue;
            const int32_t kept = shortcut[s];
            markShortcuts(rowC, dbm + static_cast<size_t>(s) * dim, cs, shortcut, dim);
            shortcut[s] = kept;
        }
        for (uint32_t b = 0; b < nReps; ++b) {
            const uint32_t r = reps[b];
            if (b != a && isFinite(rowC[r]) && shortcut[r] == 0)
                setGraphBit(bitMatrix, bitIndex(dim, c, r));
        }
    }
    for (uint32_t a = 0; a < nReps; ++a) {
        const uint32_t rep = reps[a];
        if (next[rep] == kEnd) continue;
        uint32_t m = rep;
        while (next[m] != kEnd) {
            setGraphBit(bitMatrix, bitIndex(dim, m, next[m]));
            m = next[m];
        }
        setGraphBit(bitMatrix, bitIndex(dim, m, rep));
    }
    return countBits(bitMatrix, graphWords(dim));
}
}  // namespace

uint64_t computeMinimalGraph(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix) noexcept
{
    if (dim <= 1) {
        bitMatrix[0] = 0;
        return 0;
    }
    if (dim == 2) {
        if (isFinite(dbm[2])) {
            bitMatrix[0] = 6;
            return 2;
        }
        bitMatrix[0] = 2;
        return 1;
    }
    std::memset(bitMatrix, 0, graphWords(dim) * sizeof(uint32_t));
    return dim <= 64 ? narrowMinimalGraph(dbm, dim, bitMatrix) : wideMinimalGraph(dbm, dim, bitMatrix);
}

uint64_t dropImpliedLowerBounds(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix,
                                uint64_t count) noexcept
{
    if (!kNonNegativeClocks) return count;
    for (uint32_t i = 1; i < dim; ++i) {
        if (dbm[i] <= kLtZero) continue;
        const uint32_t mask = 1u << (i & 31);
        if (bitMatrix[i >> 5] & mask) {
            bitMatrix[i >> 5] &= ~mask;
            --count;
        }
    }
    return count;
}

uint64_t restoreImpliedLowerBounds(uint32_t* bitMatrix, const packed_bound_t* dbm, uint32_t dim,
                                   uint64_t count) noexcept
{
    if (!kNonNegativeClocks || dim < 2) return count;
    uint32_t* reps = static_cast<uint32_t*>(__builtin_alloca(2 * sizeof(uint32_t) * dim));
    uint32_t* next = reps + dim;
    const uint32_t nReps = buildClasses(dbm, dim, reps, next);
    for (uint32_t b = 1; b < nReps; ++b) {  // reps[0] is clock 0
        const uint32_t r = reps[b];
        if (dbm[r] != kLeZero || (bitMatrix[r >> 5] >> (r & 31)) & 1u) continue;
        bool implied = false;
        for (uint32_t s3 = 1; s3 < nReps && !implied; ++s3) {
            if (s3 == b) continue;
            const uint32_t s = reps[s3];
            const packed_bound_t os = dbm[s];
            const packed_bound_t sr = at(dbm, dim, s, r);
            implied = isFinite(os) && isFinite(sr) && addFinite(os, sr) <= kLeZero;
        }
        if (!implied && setGraphBit(bitMatrix, r)) ++count;
    }
    if (next[0] != kEnd && setGraphBit(bitMatrix, next[0])) ++count;
    return count;
}

void graphToIndexPairs(const uint32_t* bitMatrix, size_t n, uint32_t* out, uint32_t dim) noexcept
{
    if (n == 0 || dim == 0) return;
    const size_t words = graphWords(dim);
    size_t written = 0;
    for (size_t w = 0; w < words && written < n; ++w) {
        uint32_t bits = bitMatrix[w];
        while (bits != 0 && written < n) {
            const uint32_t k = static_cast<uint32_t>(w * 32 + __builtin_ctz(bits));
            bits &= bits - 1;
            out[written++] = (k / dim) | ((k % dim) << 16);
        }
    }
}

}  // namespace dbm::raw
