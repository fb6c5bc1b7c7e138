#pragma once
// ConstraintRange: a read-only view enumerating the bounds of one zone as
// (i, j, bound) triples in row-major order, either every entry of the
// difference-bound matrix or only the entries of its minimal constraint graph.
//
// The bound handed out is the packed matrix entry with its lowest bit
// inverted: 2c for x_i - x_j <= c, 2c + 1 for x_i - x_j < c (the no-bound entry
// gives 2147483647, the diagonal 0). The zone is not owned and must not change
// while the view is used; in the minimal mode the graph's bits are copied at
// construction. An empty zone (no matrix) yields no triple.

#include "dbm/dbm.h"

#include <cstdint>
#include <vector>

class ConstraintRange
{
public:
    /** One bound of the zone. */
    struct Triple
    {
        int32_t i;
        int32_t j;
        int32_t bound;
        friend bool operator==(const Triple&, const Triple&) = default;
    };

    class Iterator
    {
    public:
        Iterator(const ConstraintRange* range, uint64_t position) noexcept: range(range), position(position) {}
        /** Moves to the next selected entry (or the end). */
        Iterator& next() noexcept;
        /** The entry at the current position. */
        Triple get() const noexcept;
        uint64_t getPosition() const noexcept { return position; }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.position == b.position; }
        friend bool operator!=(const Iterator& a, const Iterator& b) noexcept { return a.position != b.position; }

    private:
        const ConstraintRange* range;
        uint64_t position;
    };

    /** A view of the zone: every entry, or (minimalOnly) the minimal constraint graph. */
    ConstraintRange(const dbm::dbm_t& zone, bool minimalOnly);

    Iterator begin() const noexcept;
    Iterator end() const noexcept;

private:
    /** Number of entries (d * d; 0 for an empty zone). */
    uint64_t entryCount() const noexcept;
    /** The first selected position at or after k (entryCount when none). */
    uint64_t selectedFrom(uint64_t k) const noexcept;

    const dbm::dbm_t* zone;              ///< the zone viewed; not owned
    std::vector<uint32_t> minimalBits;   ///< minimal mode: the graph's bits in row-major order
    bool minimalOnly;                    ///< the mode
};
