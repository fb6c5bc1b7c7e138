#pragma once
// An open-addressing set of object addresses with linear probing.
//
// Members are non-null addresses other than all ones (the two slot marks for
// "empty" and "deleted"). The home slot of p is (p >> 3) & (capacity - 1).

#include <cstddef>
#include <cstdint>

namespace base
{
class PointerSet
{
public:
    PointerSet();
    ~PointerSet();
    PointerSet(const PointerSet&) = delete;
    PointerSet& operator=(const PointerSet&) = delete;

    /** True when p was added, false when it was already a member. Null and the
     * all-ones address are not valid members (std::invalid_argument). */
    bool insert(const void* p);
    /** True when p was removed, false when it was not a member. */
    bool erase(const void* p) noexcept;
    bool contains(const void* p) const noexcept;
    /** Empties every slot; the capacity is kept. */
    void clear() noexcept;
    /** True when both sets hold the same members. */
    bool operator==(const PointerSet& other) const noexcept;

    size_t size() const noexcept { return count; }
    size_t capacity() const noexcept { return cap; }
    bool empty() const noexcept { return count == 0; }

    /** Calls f(const void*) for every member, in slot order. */
    template <typename F>
    void forEach(F&& f) const
    {
        for (size_t i = 0; i < cap; ++i) {
            if (slots[i] != emptySlot && slots[i] != deletedSlot) {
                f(reinterpret_cast<const void*>(slots[i]));
            }
        }
    }

private:
    static constexpr uintptr_t emptySlot = 0;
    static constexpr uintptr_t deletedSlot = ~uintptr_t{0};

    size_t home(uintptr_t p) const noexcept { return (p >> 3) & (cap - 1); }
    /** Slot index holding p, or cap when p is not a member. */
    size_t find(uintptr_t p) const noexcept;
    /** Rebuilds the slot array at newCapacity (a power of two), dropping deleted marks. */
    void rebuild(size_t newCapacity);
    void grow();

    uintptr_t* slots;
    size_t cap;
    size_t count;
    size_t deleted;  // slots holding the deleted mark
};

}  // namespace base
