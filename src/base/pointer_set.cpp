#include "base/pointer_set.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace base
{
namespace
{
// An insertion that lands this many slots past its home slot grows the table.
constexpr size_t longProbe = 8;
// ...but only while the table is at most this many times the member count:
// addresses that agree in many low bits share a home slot at every capacity, and
// growing for them would never shorten the walk, only eat memory.
constexpr size_t probeGrowthLimit = 64;

uintptr_t* newSlots(size_t capacity)
{
    if (capacity > std::numeric_limits<size_t>::max() / sizeof(uintptr_t)) {
        throw std::bad_array_new_length();
    }
    return new uintptr_t[capacity]();  // all empty
}
}  // namespace

PointerSet::PointerSet(): slots(newSlots(2)), cap(2), count(0), deleted(0) {}

PointerSet::~PointerSet() { delete[] slots; }

size_t PointerSet::find(uintptr_t p) const noexcept
{
    size_t i = home(p);
    for (size_t step = 0; step < cap; ++step) {
        const uintptr_t s = slots[i];
        if (s == p) {
            return i;
        }
        if (s == emptySlot) {
            break;
        }
        i = (i + 1) & (cap - 1);
    }
    return cap;
}

bool PointerSet::insert(const void* ptr)
{
    const auto p = reinterpret_cast<uintptr_t>(ptr);
    if (p == emptySlot || p == deletedSlot) {
        throw std::invalid_argument("PointerSet: null or all-ones address");
    }
    const size_t h = home(p);
    size_t i = h;
    size_t firstDeleted = cap;
    size_t firstEmpty = cap;
    for (size_t step = 0; step < cap; ++step) {
        const uintptr_t s = slots[i];
        if (s == p) {
            return false;
        }
        if (s == emptySlot) {
            firstEmpty = i;
            break;
        }
        if (s == deletedSlot && firstDeleted == cap) {
            firstDeleted = i;
        }
        i = (i + 1) & (cap - 1);
    }
    // The walk is bounded by the capacity; the load rule below always leaves
    // empty slots, so a free slot is found (a deleted or an empty one).
    size_t target = firstDeleted != cap ? firstDeleted : firstEmpty;
    if (target == cap) {
        grow();
        return insert(ptr);
    }
    if (target == firstDeleted) {
        --deleted;
    }
    slots[target] = p;
    ++count;

    const size_t distance = (target - h) & (cap - 1);
    if (distance >= longProbe && cap <= probeGrowthLimit * count) {
        grow();
    } else if (count + deleted > cap / 2) {
        // Deleted marks count toward the load: without this, erase marks could
        // fill every slot and a walk would never meet an empty one. A table
        // that is mostly marks is rebuilt at its size, otherwise doubled.
        rebuild(count > cap / 4 ? cap * 2 : cap);
    }
    return true;
}

bool PointerSet::erase(const void* ptr) noexcept
{
    const auto p = reinterpret_cast<uintptr_t>(ptr);
    if (p == emptySlot || p == deletedSlot) {
        return false;
    }
    const size_t i = find(p);
    if (i == cap) {
        return false;
    }
    --count;
    if (slots[(i + 1) & (cap - 1)] == emptySlot) {
        // A walk that reaches this slot would stop at the empty one after it, so
        // the slot, and the run of deleted marks just before it, can be empty.
        slots[i] = emptySlot;
        for (size_t j = (i - 1) & (cap - 1); slots[j] == deletedSlot; j = (j - 1) & (cap - 1)) {
            slots[j] = emptySlot;
            --deleted;
        }
    } else {
        slots[i] = deletedSlot;
        ++deleted;
    }
    return true;
}

bool PointerSet::contains(const void* ptr) const noexcept
{
    const auto p = reinterpret_cast<uintptr_t>(ptr);
    if (p == emptySlot || p == deletedSlot) {
        return false;
    }
    return find(p) != cap;
}

void PointerSet::clear() noexcept
{
    std::memset(slots, 0, cap * sizeof(uintptr_t));
    count = 0;
    deleted = 0;
}

bool PointerSet::operator==(const PointerSet& other) const noexcept
{
    if (count != other.count) {
        return false;
    }
    for (size_t i = 0; i < cap; ++i) {
        const uintptr_t s = slots[i];
        if (s != emptySlot && s != deletedSlot && other.find(s) == other.cap) {
            return false;
        }
    }
    return true;
}

void PointerSet::grow()
{
    if (cap > std::numeric_limits<size_t>::max() / 2) {
        throw std::bad_array_new_length();
    }
    rebuild(cap * 2);
}

void PointerSet::rebuild(size_t newCapacity)
{
    uintptr_t* fresh = newSlots(newCapacity);
    uintptr_t* old = slots;
    const size_t oldCap = cap;
    slots = fresh;
    cap = newCapacity;
    deleted = 0;
    for (size_t j = 0; j < oldCap; ++j) {
        const uintptr_t p = old[j];
        if (p == emptySlot || p == deletedSlot) {
            continue;
        }
        size_t i = home(p);
        while (slots[i] != emptySlot) {
            i = (i + 1) & (cap - 1);
        }
        slots[i] = p;
    }
    delete[] old;
}

}  // namespace base
