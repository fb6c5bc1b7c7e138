#pragma once
// The inner loop of every closure: row r := min(row r, w + row k), where w is
// the finite entry (r,k) and only finite entries of row k give a path.
//
// Four entries are handled at once with the compiler's generic vectors (plain
// SSE2 on x86-64, no target flags): every lane gets the word of the one-entry
// loop. The sum of two finite bounds, a + b - ((a | b) & 1), is formed as
// (w & ~1) + (e & m), with m = ~0 for a non-strict w and ~1 for a strict one:
// the same word, with one operation per lane less. It is formed in unsigned
// lanes: for an infinite e it may wrap, and that lane keeps its entry.

#include <cstdint>
#include <cstring>

#include "dbm/constraints.h"

namespace dbm::raw::detail
{
using BoundLanes = int32_t __attribute__((vector_size(16)));
using WordLanes = uint32_t __attribute__((vector_size(16)));

/** Rewrites a row of dim >= 4 entries four at a time: row[l .. l+3] := fours(l)
 * for l = 0, 4, 8, ..., and, when dim is not a multiple of four, the last four
 * entries := fours(dim - 4). That last four is computed from the row as it came
 * in and written last, so an entry that both cover gets the same word twice
 * when fours depends on the entries alone; computing it first keeps every load
 * of the row ahead of the stores that overlap it. */
template <typename Fours>
[[gnu::always_inline]] inline void rewriteRowByFours(packed_bound_t* row, uint32_t dim, Fours&& fours) noexcept
{
    const uint32_t tail = dim - 4;
    BoundLanes last{};
    if (dim % 4 != 0) last = fours(tail);
    for (uint32_t l = 0; l + 4 <= dim; l += 4) {
        const BoundLanes r = fours(l);
        std::memcpy(row + l, &r, sizeof r);
    }
    if (dim % 4 != 0) std::memcpy(row + tail, &last, sizeof last);
}

/** Row r := min(row r, w + (k,l)) per entry l where (k,l) is finite; the other
 * entries keep their word. rowR and rowK must be different rows; w must be
 * finite. */
[[gnu::always_inline]] inline void relaxRowByPivot(packed_bound_t* __restrict rowR,
                                                   const packed_bound_t* __restrict rowK,
                                                   packed_bound_t w, uint32_t dim) noexcept
{
    if (dim < 4) {
        for (uint32_t l = 0; l < dim; ++l) {
            const packed_bound_t e = rowK[l];
            if (isFinite(e)) {
                const packed_bound_t s = addFinite(w, e);
                if (s < rowR[l]) rowR[l] = s;
            }
        }
        return;
    }
    const WordLanes base = WordLanes{} + (static_cast<uint32_t>(w) & ~1u);
    const WordLanes keepStrictness = WordLanes{} + (isNonStrict(w) ? ~0u : ~1u);
    const BoundLanes infinity = BoundLanes{} + kInfinity;
    // Entries l .. l+3 of row r relaxed (not stored).
    auto relaxed = [&](uint32_t l) {
        BoundLanes e, r;
        std::memcpy(&e, rowK + l, sizeof e);
        std::memcpy(&r, rowR + l, sizeof r);
        const BoundLanes sum =
            reinterpret_cast<BoundLanes>(base + (reinterpret_cast<WordLanes>(e) & keepStrictness));
        const BoundLanes take = (sum < r) & (e < infinity);
        return r ^ ((r ^ sum) & take);
    };
    rewriteRowByFours(rowR, dim, relaxed);
}
}  // namespace dbm::raw::detail
