#pragma once
// An open-addressing index from 32-bit keys to dense ids (int32, >= 0), for
// callers that keep their items in flat arrays and need to find one by a hash
// of its contents. Several ids may share a key: a lookup walks the ids stored
// under the key and asks the caller which one matches.
//
// Slots hold (stamp, key, id) and are probed linearly from the mixed key. A
// slot is live when its stamp is the index's current stamp, so clear() is one
// increment and keeps the slot array: an index refilled many times allocates
// only while it grows past its largest size. Ids cannot be erased one by one;
// a caller that drops items clears and refills, or leaves stale ids that its
// match rejects.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base
{
class KeyIndex
{
public:
    /** Forgets every id; the slots are kept. */
    void clear() noexcept
    {
        count = 0;
        if (++stamp == 0) {
            // The stamp wrapped: slots of long ago would read as live again.
            for (Slot& slot : slots)
                slot.stamp = 0;
            stamp = 1;
        }
    }

    /** The first id stored under the key, in insertion order of the probe sequence, for which
     * match(id) is true; -1 when none. */
    template <typename Match>
    int32_t find(uint32_t key, Match&& match) const
    {
        if (slots.empty())
            return -1;
        const size_t mask = slots.size() - 1;
        for (size_t i = home(key) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.stamp != stamp)
                return -1;
            if (slot.key == key && match(slot.id))
                return slot.id;
        }
    }

    /** Stores the id under the key (an id already stored under it is stored once more). */
    void insert(uint32_t key, int32_t id)
    {
        if ((count + 1) * 4 > slots.size() * 3)
            grow();
        place(key, id);
        ++count;
    }

    /** Ids stored since the last clear. */
    size_t size() const noexcept { return count; }
    /** Slots held (a power of two, or 0 before the first insert). */
    size_t capacity() const noexcept { return slots.size(); }

private:
    struct Slot
    {
        uint32_t stamp = 0;
        uint32_t key = 0;
        int32_t id = 0;
    };

    static size_t home(uint32_t key) noexcept
    {
        // Keys are often hashes already, but callers may pass small or patterned ones.
        return static_cast<size_t>((key * 0x9e3779b1u) ^ (key >> 16));
    }

    void place(uint32_t key, int32_t id) noexcept
    {
        const size_t mask = slots.size() - 1;
        size_t i = home(key) & mask;
        while (slots[i].stamp == stamp)
            i = (i + 1) & mask;
        slots[i] = Slot{stamp, key, id};
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(slots);
        slots.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        const uint32_t live = stamp;
        stamp = 1;
        // Probe order among ids of one key follows their old slot order, which is their
        // insertion order along the old probe sequence; re-place them in that order.
        if (!old.empty()) {
            // Start after a free slot so that no chain is split at the array's end.
            size_t start = 0;
            while (start < old.size() && old[start].stamp == live)
                ++start;
            for (size_t n = 0; n < old.size(); ++n) {
                const Slot& slot = old[(start + n) % old.size()];
                if (slot.stamp == live)
                    place(slot.key, slot.id);
            }
        }
    }

    std::vector<Slot> slots;
    uint32_t stamp = 1;
    size_t count = 0;
};

}  // namespace base
