#pragma once
// Waiting orders of the passed/waiting lists: the order in which waiting
// states are handed back to the search.
//
// A `StateOrder<T>` keeps items of type T (for the lists over the compact
// state store: the entry reference; the bit-state list keeps a larger item),
// never states. push takes the state only so that a priority order can rank
// it; the other orders ignore it (needsState() tells the list whether it has
// to build a state for push at all).
//
//   QueueOrder     push at the back, pop from the front (first in, first out)
//   StackOrder     push at the back, pop from the back (last in, first out)
//   PriorityOrder  one bucket per priority (smaller first); a push goes to the
//                  front of its bucket (so equal priorities pop newest first),
//                  with "verifier:RANDOMISE" to the front when lrand48() is
//                  even and to the back when it is odd; pop takes the front of
//                  the smallest priority's bucket and erases an emptied bucket.
//
// Representation: every sequence is a `detail::RingDeque`, a power-of-two
// ring buffer that grows by doubling and never shrinks, so pushes and pops do
// not allocate once the order has seen its largest size. Emptied priority
// buckets keep their ring and go onto a spare list; the buckets' map nodes come
// from a free list. Counts are 64-bit.

#include "base/errors.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace detail {

/** A double-ended queue in a power-of-two ring buffer of trivially copyable items. */
template <typename T>
class RingDeque
{
    static_assert(std::is_trivially_copyable_v<T>, "ring items are copied as raw memory");

public:
    RingDeque() = default;
    RingDeque(const RingDeque&) = delete;
    RingDeque& operator=(const RingDeque&) = delete;
    RingDeque(RingDeque&& other) noexcept
        : items(std::exchange(other.items, nullptr)), mask(std::exchange(other.mask, 0)),
          head(std::exchange(other.head, 0)), count(std::exchange(other.count, 0))
    {}
    RingDeque& operator=(RingDeque&& other) noexcept
    {
        std::swap(items, other.items);
        std::swap(mask, other.mask);
        std::swap(head, other.head);
        std::swap(count, other.count);
        return *this;
    }
    ~RingDeque() { ::operator delete(items); }

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

    void pushBack(const T& item)
    {
        if (count == capacity())
            grow();
        items[(head + count) & mask] = item;
        ++count;
    }
    void pushFront(const T& item)
    {
        if (count == capacity())
            grow();
        head = (head - 1) & mask;
        items[head] = item;
        ++count;
    }
    T popFront() noexcept
    {
        assert(count > 0 && "pop from an empty ring");
        T item = items[head];
        head = (head + 1) & mask;
        --count;
        return item;
    }
    T popBack() noexcept
    {
        assert(count > 0 && "pop from an empty ring");
        --count;
        return items[(head + count) & mask];
    }
    void clear() noexcept { head = count = 0; }

private:
    size_t capacity() const noexcept { return items == nullptr ? 0 : mask + 1; }
    /** Doubles the ring (16 items at first), keeping the items in order from index 0. */
    void grow()
    {
        const size_t newCapacity = items == nullptr ? 16 : 2 * (mask + 1);
        T* grown = static_cast<T*>(::operator new(newCapacity * sizeof(T)));
        for (size_t i = 0; i < count; ++i)
            grown[i] = items[(head + i) & mask];
        ::operator delete(items);
        items = grown;
        mask = newCapacity - 1;
        head = 0;
    }

    T* items = nullptr;
    size_t mask = 0;   ///< capacity - 1 while items exist
    size_t head = 0;   ///< index of the front item
    size_t count = 0;  ///< items held
};

/** std::allocator replacement for the nodes of one map: freed nodes are kept on a free list
 * (shared by the copies of the allocator, as the map's rebinds share it). */
template <typename T>
class NodeRecycler
{
public:
    using value_type = T;

    struct Pool
    {
        void* freeList = nullptr;
        size_t nodeSize = 0;
        ~Pool()
        {
            while (freeList != nullptr) {
                void* n = freeList;
                freeList = *static_cast<void**>(n);
                ::operator delete(n);
            }
        }
    };

    NodeRecycler(): pool(std::make_shared<Pool>()) {}
    template <typename U>
    NodeRecycler(const NodeRecycler<U>& other) noexcept: pool(other.pool) {}

    T* allocate(size_t n)
    {
        if (n == 1 && pool->freeList != nullptr && pool->nodeSize == sizeof(T)) {
            void* node = pool->freeList;
            pool->freeList = *static_cast<void**>(node);
            return static_cast<T*>(node);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        static_assert(sizeof(T) >= sizeof(void*), "a recycled node holds the free-list link");
        if (n == 1 && (pool->nodeSize == 0 || pool->nodeSize == sizeof(T))) {
            pool->nodeSize = sizeof(T);
            *reinterpret_cast<void**>(p) = pool->freeList;
            pool->freeList = p;
            return;
        }
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const NodeRecycler<U>& other) const noexcept { return pool == other.pool; }

    std::shared_ptr<Pool> pool;
};

} // namespace detail

/** The waiting order of a passed/waiting list. */
template <typename T>
class StateOrder : public pipeline::Connectable
{
public:
    /** Adds the item; the state only serves a priority order's ranking. */
    virtual void push(const SymbolicState& state, const T& item) = 0;
    /** Takes the next item; false when the order is empty. */
    virtual bool pop(T& item) = 0;
    /** Number of items held. */
    virtual size_t size() const = 0;
    /** A new, empty order of the same class (a priority order without function, not randomised). */
    virtual StateOrder* clone() const = 0;
    /** Whether push reads the state (a list may then skip building one). */
    virtual bool needsState() const { return false; }
};

/** First in, first out. */
template <typename T>
class QueueOrder : public StateOrder<T>
{
public:
    void push(const SymbolicState&, const T& item) override { items.pushBack(item); }
    bool pop(T& item) override
    {
        if (items.empty())
            return false;
        item = items.popFront();
        return true;
    }
    size_t size() const override { return items.size(); }
    StateOrder<T>* clone() const override { return new QueueOrder<T>(); }

private:
    detail::RingDeque<T> items;
};

/** Last in, first out. */
template <typename T>
class StackOrder : public StateOrder<T>
{
public:
    void push(const SymbolicState&, const T& item) override { items.pushBack(item); }
    bool pop(T& item) override
    {
        if (items.empty())
            return false;
        item = items.popBack();
        return true;
    }
    size_t size() const override { return items.size(); }
    StateOrder<T>* clone() const override { return new StackOrder<T>(); }

private:
    detail::RingDeque<T> items;
};

/** Smallest priority first; among equal priorities newest first (or randomly placed). */
template <typename T>
class PriorityOrder : public StateOrder<T>
{
public:
    /** "verifier:RANDOMISE": non-null value means on; "verifier:PRIORITYFUNCTION": the function. */
    void setProperty(const char* key, void* value) override
    {
        if (key == pipeline::key::RANDOMISE)
            randomise = value != nullptr;
        else if (key == pipeline::key::PRIORITYFUNCTION)
            priority = pipeline::toStateFunction(value);
    }

    /** Bug "Priority order without priority function" when no function was given. */
    void push(const SymbolicState& state, const T& item) override
    {
        if (priority == nullptr)
            throw Bug("Priority order without priority function");
        const int32_t p = priority(state);
        auto found = buckets.find(p);
        if (found == buckets.end())
            found = buckets.emplace(p, takeSpare()).first;
        if (!randomise || (lrand48() & 1) == 0)
            found->second.pushFront(item);
        else
            found->second.pushBack(item);
        ++count;
    }
    bool pop(T& item) override
    {
        if (buckets.empty())
            return false;
        auto smallest = buckets.begin();
        item = smallest->second.popFront();
        --count;
        if (smallest->second.empty()) {
            spares.push_back(std::move(smallest->second));
            buckets.erase(smallest);
        }
        return true;
    }
    size_t size() const override { return count; }
    StateOrder<T>* clone() const override { return new PriorityOrder<T>(); }
    bool needsState() const override { return true; }

    pipeline::StateFunction getPriorityFunction() const noexcept { return priority; }
    bool isRandomised() const noexcept { return randomise; }
    /** Number of distinct priorities waiting. */
    size_t bucketCount() const noexcept { return buckets.size(); }

private:
    using Bucket = detail::RingDeque<T>;
    using Map = std::map<int32_t, Bucket, std::less<int32_t>, detail::NodeRecycler<std::pair<const int32_t, Bucket>>>;

    Bucket takeSpare()
    {
        if (spares.empty())
            return Bucket();
        Bucket b = std::move(spares.back());
        spares.pop_back();
        return b;
    }

    size_t count = 0;
    Map buckets;
    std::vector<Bucket> spares;  ///< rings of emptied buckets, reused by new buckets
    bool randomise = false;
    pipeline::StateFunction priority = nullptr;
};
