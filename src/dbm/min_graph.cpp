// Minimal constraint graph of a closed zone: the fewest matrix entries from
// which closure gives back the whole matrix, as a bit matrix with its count.

#include <cstring>

#include "dbm/dbm_raw.h"

namespace dbm::raw
{
namespace
{
constexpr uint32_t kEnd = 0xffffffffu;         // end of a class chain
constexpr uint32_t kUnassigned = 0xfffffffeu;  // clock not yet in a class

inline packed_bound_t at(const packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept
{
    return dbm[static_cast<size_t>(i) * dim + j];
}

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

uint64_t countBits(const uint32_t* bits, size_t words) noexcept
{
    uint64_t n = 0;
    for (size_t w = 0; w < words; ++w) n += static_cast<uint64_t>(__builtin_popcount(bits[w]));
    return n;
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
    const size_t words = graphWords(dim);
    std::memset(bitMatrix, 0, words * sizeof(uint32_t));
    uint32_t* reps = static_cast<uint32_t*>(__builtin_alloca(2 * sizeof(uint32_t) * dim));
    uint32_t* next = reps + dim;
    const uint32_t nReps = buildClasses(dbm, dim, reps, next);

    for (uint32_t a = 0; a < nReps; ++a) {
        const uint32_t c = reps[a];
        for (uint32_t b = 0; b < nReps; ++b) {
            if (a == b) continue;
            const uint32_t r = reps[b];
            const packed_bound_t cr = at(dbm, dim, c, r);
            if (!isFinite(cr)) continue;
            bool redundant = false;
            for (uint32_t s3 = 0; s3 < nReps && !redundant; ++s3) {
                if (s3 == a || s3 == b) continue;
                const uint32_t s = reps[s3];
                const packed_bound_t cs = at(dbm, dim, c, s);
                const packed_bound_t sr = at(dbm, dim, s, r);
                redundant = isFinite(cs) && isFinite(sr) && addFinite(cs, sr) <= cr;
            }
            if (!redundant) setGraphBit(bitMatrix, bitIndex(dim, c, r));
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
    return countBits(bitMatrix, words);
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
