#pragma once
// The inner loop of every closure: row r := min(row r, w + row k), where w is
// the finite entry (r,k) and only finite entries of row k give a path.
//
// Four entries are handled at once with the compiler's generic vectors (plain
// SSE2 on x86-64, no target flags): the sums and comparisons of the lanes are
// exactly those of the one-entry loop, so the result is the same word for
// word. The sums are formed in unsigned lanes: for an infinite entry of row k
// the sum may wrap, and that lane's result is discarded by the finiteness mask.

#include <cstdint>
#include <cstring>

#include "dbm/constraints.h"

namespace dbm::raw::detail
{
using BoundLanes = int32_t __attribute__((vector_size(16)));
using WordLanes = uint32_t __attribute__((vector_size(16)));

/** Row r := min(row r, s) per entry, with s = w + (k,l) where (k,l) is finite and
 * s = noPath elsewhere. With noPath = INT32_MAX an entry of row r changes only
 * where a finite path is tighter; the re-closure after extrapolation passes
 * kInfinity (its historic form, the same on every matrix it is given). rowR and
 * rowK must be different rows; w must be finite. */
template <packed_bound_t noPath = INT32_MAX>
[[gnu::always_inline]] inline void relaxRowByPivot(packed_bound_t* __restrict rowR, const packed_bound_t* __restrict rowK,
                            packed_bound_t w, uint32_t dim) noexcept
{
    if (dim < 4) {
        for (uint32_t l = 0; l < dim; ++l) {
            const packed_bound_t e = rowK[l];
            const packed_bound_t s = isFinite(e) ? addFinite(w, e) : noPath;
            rowR[l] = s < rowR[l] ? s : rowR[l];
        }
        return;
    }
    const WordLanes wv = WordLanes{} + static_cast<uint32_t>(w);
    const WordLanes one = WordLanes{} + 1u;
    const BoundLanes largestFinite = BoundLanes{} + kLargestFinite;
    const BoundLanes none = BoundLanes{} + noPath;
    // Entries l .. l+3 of row r relaxed (not stored).
    auto relaxed = [&](uint32_t l) {
        BoundLanes e, r;
        std::memcpy(&e, rowK + l, sizeof e);
        std::memcpy(&r, rowR + l, sizeof r);
        const WordLanes ew = reinterpret_cast<WordLanes>(e);
        const BoundLanes sum = reinterpret_cast<BoundLanes>(wv + ew - ((wv | ew) & one));
        const BoundLanes s = e <= largestFinite ? sum : none;
        return s < r ? s : r;
    };
    // The last entries are handled as the last four of the row, computed from
    // the row as it came in and written last: an entry that the main loop also
    // covers gets the same word twice. Reading them first keeps every load of
    // the row ahead of the stores that overlap it.
    const uint32_t tail = dim - 4;
    BoundLanes last{};
    if (dim % 4 != 0) last = relaxed(tail);
    for (uint32_t l = 0; l + 4 <= dim; l += 4) {
        const BoundLanes r = relaxed(l);
        std::memcpy(rowR + l, &r, sizeof r);
    }
    if (dim % 4 != 0) std::memcpy(rowR + tail, &last, sizeof last);
}
}  // namespace dbm::raw::detail
