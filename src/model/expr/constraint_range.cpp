// Enumeration of the bounds of a zone, in full or minimal form.

#include "model/expr/constraint_range.h"

#include "dbm/dbm_table.h"

ConstraintRange::ConstraintRange(const dbm::dbm_t& zone, bool minimalOnly): zone(&zone), minimalOnly(minimalOnly)
{
    // An empty zone has no matrix to take a graph from, so this must come before getBlock. The
    // bits then stay empty and are not read, as entryCount is 0.
    if (!minimalOnly || zone.isEmpty())
        return;
    size_t count = 0;
    const uint32_t* bits = zone.getBlock()->getMinimalGraph(count);
    minimalBits.assign(bits, bits + dbm::idbm_t::graphWords(zone.getDimension()));
}

uint64_t ConstraintRange::entryCount() const noexcept
{
    if (zone->isEmpty())
        return 0;
    // Widened to 64 bits so that the product cannot overflow.
    const uint64_t d = zone->getDimension();
    return d * d;
}

uint64_t ConstraintRange::selectedFrom(uint64_t k) const noexcept
{
    const uint64_t n = entryCount();
    if (!minimalOnly)
        return k < n ? k : n;
    // Position 37, for example, is bit 5 of word 1.
    for (; k < n; ++k)
        if ((minimalBits[k / 32] >> (k % 32)) & 1u)
            return k;
    return n;
}

ConstraintRange::Iterator ConstraintRange::begin() const noexcept { return Iterator(this, selectedFrom(0)); }
ConstraintRange::Iterator ConstraintRange::end() const noexcept { return Iterator(this, entryCount()); }

ConstraintRange::Iterator& ConstraintRange::Iterator::next() noexcept
{
    // At the end this stays at the end, because selectedFrom caps its answer at entryCount.
    position = range->selectedFrom(position + 1);
    return *this;
}

ConstraintRange::Triple ConstraintRange::Iterator::get() const noexcept
{
    // The position must be before the end. With d = 3, position 5 is row 1, column 2.
    const uint32_t d = range->zone->getDimension();
    const auto i = static_cast<uint32_t>(position / d);
    const auto j = static_cast<uint32_t>(position % d);
    const dbm::packed_bound_t b = range->zone->getMatrix()[position];
    return Triple{static_cast<int32_t>(i), static_cast<int32_t>(j), b ^ 1};
}
