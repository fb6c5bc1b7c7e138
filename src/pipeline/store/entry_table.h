#pragma once
// EntryTable: the lookup table of the compact state store. It maps 32-bit
// hashes to 32-bit record handles (records live in the store's entry pool) and
// keeps both inline, so that a lookup rejects the records of other hashes
// without touching them.
//
// Representation: open addressing with linear probing over 2^s "homes"; the
// home of hash h is its top s bits. Slots are kept sorted by home and every
// slot sits at or after its home (ordered linear probing), so the slots of one
// home form a contiguous run and a lookup stops at the first slot of a later
// home or at an empty slot. The array is not cyclic: the slots after the last
// home are an overflow area that widens when a run reaches its end.
//
// Order within a run: a new slot goes to the front of its home's run; removals
// shift the rest of the cluster back without reordering it; growth (count above
// 7/8 of the homes) keeps the order of each run's slots. Besides, the table
// follows the bucket schedule of a chained table that starts with 2^12
// buckets and doubles them once its count exceeds twice their number: at each
// such doubling every run is reversed. Records of one hash thus come out of a
// lookup in exactly the order of that chained table's chain (new ones in
// front, each doubling reverses the chain), which the store's searches rely on
// to stay the same whatever the table's own size.
//
// Handle 0 marks an empty slot; the table never dereferences handles.

#include <cstddef>
#include <cstdint>
#include <vector>

class EntryTable
{
public:
    struct Slot
    {
        uint32_t hash;
        uint32_t handle;  ///< 0: empty
    };
    static_assert(sizeof(Slot) == 8, "a slot is the hash and the handle");

    /** The chained table whose chain order the runs follow starts with 2^12 buckets. */
    static constexpr uint32_t kFirstBucketBits = 12;

    /** 2^bits homes (1 to 31), empty. */
    explicit EntryTable(uint32_t bits = 10);
    EntryTable(const EntryTable&) = delete;
    EntryTable& operator=(const EntryTable&) = delete;

    /** Home of a hash: its top s bits. */
    size_t homeOf(uint32_t hash) const noexcept { return static_cast<size_t>(hash >> shift); }
    /** Number of slots, the overflow area included; indices run from 0 to this. */
    size_t slotCount() const noexcept { return slots.size(); }
    const Slot& slot(size_t index) const noexcept { return slots[index]; }
    /** True when the slot ends the probe of the hash's home (empty or of a later home). */
    bool endsRun(size_t index, size_t home) const noexcept
    {
        const Slot& s = slots[index];
        return s.handle == 0 || homeOf(s.hash) > home;
    }

    /** Index of the first slot holding the hash, from index `from` on (at or after the hash's
     * home); slotCount() when there is none. */
    size_t findHash(uint32_t hash, size_t from) const noexcept
    {
        const size_t home = homeOf(hash);
        for (size_t i = from < home ? home : from; i < slots.size(); ++i) {
            const Slot& s = slots[i];
            if (s.handle == 0 || homeOf(s.hash) > home)
                break;
            if (s.hash == hash)
                return i;
        }
        return slots.size();
    }
    /** Index of the slot holding the handle under the hash; slotCount() when absent. */
    size_t locate(uint32_t hash, uint32_t handle) const noexcept;

    /** Puts the handle (not 0) in front of its home's run; may grow. */
    void insert(uint32_t hash, uint32_t handle);
    /** Removes the handle stored under the hash (it must be there). */
    void remove(uint32_t hash, uint32_t handle) noexcept;
    /** Empties the table and starts the bucket schedule again (keeps the slot array). */
    void clear() noexcept;
    /** Removes every handle at once; the bucket schedule goes on as after as many removals. */
    void removeAll() noexcept;

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /** log2 of the number of homes. */
    uint32_t homeBits() const noexcept { return 32 - shift; }
    /** log2 of the bucket count of the followed chained table. */
    uint32_t bucketBits() const noexcept { return bucketBitsNow; }

private:
    /** Doubles the homes, keeping the order of every run. */
    void grow();
    /** Reverses every run (one doubling of the followed chained table). */
    void reverseRuns() noexcept;
    /** Calls visit(home, begin, end) for each run of occupied slots of one home, in order. */
    template <typename Visit>
    void forEachRun(Visit&& visit);
    /** Widens the overflow area. */
    void widen();

    std::vector<Slot> slots;       ///< homes then the overflow area
    uint32_t shift;                ///< 32 - s
    size_t count = 0;              ///< occupied slots
    size_t limit;                  ///< count above which the homes double (7/8 of them)
    uint32_t bucketBitsNow = kFirstBucketBits;
    size_t bucketLimit = size_t{2} << kFirstBucketBits;  ///< count above which the buckets double
};
