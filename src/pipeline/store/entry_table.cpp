#include "pipeline/store/entry_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr size_t kMinOverflow = 64;

size_t overflowFor(size_t homes) noexcept
{
    return std::max(kMinOverflow, homes / 64);
}

size_t limitFor(size_t homes) noexcept
{
    return homes - homes / 16;
}

} // namespace

EntryTable::EntryTable(uint32_t bits)
    : slots((size_t{1} << bits) + overflowFor(size_t{1} << bits), Slot{0, 0}),
      shift(32 - bits), limit(limitFor(size_t{1} << bits))
{
    assert(bits >= 1 && bits <= 31 && "a table has 2^1 to 2^31 homes");
}

size_t EntryTable::locate(uint32_t hash, uint32_t handle) const noexcept
{
    const size_t home = homeOf(hash);
    for (size_t i = home; i < slots.size() && !endsRun(i, home); ++i)
        if (slots[i].handle == handle)
            return i;
    return slots.size();
}

void EntryTable::insert(uint32_t hash, uint32_t handle)
{
    assert(handle != 0 && "handle 0 marks an empty slot");
    // Growing and widening come first: when they throw, the table is as it was.
    if (count + 1 > limit && shift > 1)
        grow();
    const size_t home = homeOf(hash);
    size_t p = home;
    while (p < slots.size() && slots[p].handle != 0 && homeOf(slots[p].hash) < home)
        ++p;
    size_t q = p;
    while (q < slots.size() && slots[q].handle != 0)
        ++q;
    if (q == slots.size())
        widen();  // may throw: nothing has changed yet
    std::memmove(static_cast<void*>(slots.data() + p + 1), slots.data() + p, (q - p) * sizeof(Slot));
    slots[p] = Slot{hash, handle};
    ++count;
    // The followed chained table doubles its buckets once its count exceeds twice their number;
    // a table that uses every hash bit for its buckets no longer doubles.
    if (count > bucketLimit && bucketBitsNow < 32) {
        ++bucketBitsNow;
        bucketLimit *= 2;
        reverseRuns();
    }
}

void EntryTable::remove(uint32_t hash, uint32_t handle) noexcept
{
    size_t p = locate(hash, handle);
    assert(p < slots.size() && "handle is not in the table");
    if (p == slots.size())
        return;
    // Shift the displaced rest of the cluster back by one: order is kept, each stays at or after
    // its home.
    size_t q = p + 1;
    while (q < slots.size() && slots[q].handle != 0 && homeOf(slots[q].hash) < q)
        ++q;
    std::memmove(static_cast<void*>(slots.data() + p), slots.data() + p + 1, (q - p - 1) * sizeof(Slot));
    slots[q - 1] = Slot{0, 0};
    --count;
}

void EntryTable::clear() noexcept
{
    removeAll();
    bucketBitsNow = kFirstBucketBits;
    bucketLimit = size_t{2} << kFirstBucketBits;
}

void EntryTable::removeAll() noexcept
{
    if (count != 0)
        std::fill(slots.begin(), slots.end(), Slot{0, 0});
    count = 0;
}

void EntryTable::widen()
{
    const size_t homes = size_t{1} << (32 - shift);
    slots.resize(slots.size() + overflowFor(homes), Slot{0, 0});
}

template <typename Visit>
void EntryTable::forEachRun(Visit&& visit)
{
    size_t i = 0;
    while (i < slots.size()) {
        if (slots[i].handle == 0) {
            ++i;
            continue;
        }
        const size_t home = homeOf(slots[i].hash);
        size_t j = i + 1;
        while (j < slots.size() && slots[j].handle != 0 && homeOf(slots[j].hash) == home)
            ++j;
        visit(home, i, j);
        i = j;
    }
}

void EntryTable::reverseRuns() noexcept
{
    forEachRun([this](size_t, size_t i, size_t j) {
        std::reverse(slots.begin() + static_cast<std::ptrdiff_t>(i), slots.begin() + static_cast<std::ptrdiff_t>(j));
    });
}

void EntryTable::grow()
{
    const uint32_t newShift = shift - 1;
    const size_t homes = size_t{1} << (32 - newShift);
    std::vector<Slot> fresh(homes + overflowFor(homes), Slot{0, 0});
    // Runs come in ascending home order; home k splits into 2k and 2k + 1, each taking the
    // run's slots in their order, so the new array is sorted again without shifting.
    size_t cursor = 0;
    forEachRun([&](size_t home, size_t i, size_t j) {
        for (size_t half = 0; half < 2; ++half) {
            const size_t target = 2 * home + half;
            for (size_t k = i; k < j; ++k) {
                if ((slots[k].hash >> newShift) != target)
                    continue;
                const size_t at = std::max(cursor, target);
                if (at >= fresh.size())
                    fresh.resize(fresh.size() + overflowFor(homes), Slot{0, 0});
                fresh[at] = slots[k];
                cursor = at + 1;
            }
        }
    });
    slots.swap(fresh);
    shift = newShift;
    limit = limitFor(homes);
}
