#pragma once
// An append-only sequence whose elements never move: the records of a
// template (locations, edges, chart elements) are pointed at by symbols and
// by other records, so growing the sequence must keep every address.
//
// Elements live in blocks of doubling capacity (2, 4, 8, ...) up to a few
// kilobytes and of that capacity from there on, found from the index with a
// few bit and shift operations. An empty sequence allocates nothing and is
// two words wide; a model has many small templates, each with several of
// these sequences, most of them empty.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace QOVA {

template <class T>
class StableSequence
{
    template <bool Const>
    class basic_iterator
    {
        using owner_t = std::conditional_t<Const, const StableSequence, StableSequence>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const T&, T&>;
        using pointer = std::conditional_t<Const, const T*, T*>;

        basic_iterator() = default;
        basic_iterator(owner_t* owner, std::size_t index): owner(owner), index(index) {}
        /** A mutable iterator converts to a constant one. */
        template <bool C = Const, class = std::enable_if_t<C>>
        basic_iterator(const basic_iterator<false>& other): owner(other.owner), index(other.index)
        {}

        reference operator*() const { return (*owner)[index]; }
        pointer operator->() const { return &(*owner)[index]; }
        reference operator[](difference_type n) const { return (*owner)[index + n]; }

        basic_iterator& operator++() { ++index; return *this; }
        basic_iterator operator++(int) { auto old = *this; ++index; return old; }
        basic_iterator& operator--() { --index; return *this; }
        basic_iterator operator--(int) { auto old = *this; --index; return old; }
        basic_iterator& operator+=(difference_type n) { index += n; return *this; }
        basic_iterator& operator-=(difference_type n) { index -= n; return *this; }
        friend basic_iterator operator+(basic_iterator it, difference_type n) { return it += n; }
        friend basic_iterator operator+(difference_type n, basic_iterator it) { return it += n; }
        friend basic_iterator operator-(basic_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const basic_iterator& a, const basic_iterator& b)
        {
            return static_cast<difference_type>(a.index) - static_cast<difference_type>(b.index);
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.index == b.index; }
        friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.index <=> b.index; }

    private:
        template <bool>
        friend class basic_iterator;
        owner_t* owner{nullptr};
        std::size_t index{0};
    };

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    StableSequence() = default;
    StableSequence(const StableSequence& other)
    {
        for (const T& element : other)
            push_back(element);
    }
    StableSequence(StableSequence&& other) noexcept
        : blocks(std::exchange(other.blocks, nullptr)), count(std::exchange(other.count, 0))
    {}
    StableSequence& operator=(const StableSequence& other)
    {
        if (this != &other) {
            StableSequence copy(other);
            swap(copy);
        }
        return *this;
    }
    StableSequence& operator=(StableSequence&& other) noexcept
    {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    ~StableSequence() { clear(); }

    void swap(StableSequence& other) noexcept
    {
        std::swap(blocks, other.blocks);
        std::swap(count, other.count);
    }

    size_type size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

    T& operator[](size_type index) noexcept { return blocks[block(index)][offset(index)]; }
    const T& operator[](size_type index) const noexcept { return blocks[block(index)][offset(index)]; }
    /** operator[] with a check: std::out_of_range beyond the end. */
    T& at(size_type index)
    {
        if (index >= count)
            throw std::out_of_range("StableSequence index out of range");
        return (*this)[index];
    }
    const T& at(size_type index) const
    {
        if (index >= count)
            throw std::out_of_range("StableSequence index out of range");
        return (*this)[index];
    }
    T& front() noexcept { return (*this)[0]; }
    const T& front() const noexcept { return (*this)[0]; }
    T& back() noexcept { return (*this)[count - 1]; }
    const T& back() const noexcept { return (*this)[count - 1]; }

    iterator begin() noexcept { return {this, 0}; }
    iterator end() noexcept { return {this, count}; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, count}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    /** Constructs an element at the end; no element already held moves. */
    template <class... Args>
    T& emplace_back(Args&&... args)
    {
        const size_type b = block(count);
        const bool fresh = offset(count) == 0;
        if (fresh)
            addBlock(b);
        T* slot = blocks[b] + offset(count);
        try {
            ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        } catch (...) {
            if (fresh)
                dropBlock(b);
            throw;
        }
        ++count;
        return *slot;
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }

    /** Destroys every element (in order) and frees the storage. */
    void clear() noexcept
    {
        if (blocks == nullptr)
            return;
        for (size_type i = 0; i < count; ++i)
            (*this)[i].~T();
        const size_type used = count == 0 ? 0 : block(count - 1) + 1;
        for (size_type b = 0; b < used; ++b)
            std::allocator<T>().deallocate(blocks[b], capacityOf(b));
        delete[] blocks;
        blocks = nullptr;
        count = 0;
    }

private:
    /** The block holding the element. Blocks double from 2 elements while
     * they stay within a few kilobytes, then keep that size: a sequence
     * wastes at most one block, and small sequences stay small. */
    static size_type block(size_type index) noexcept
    {
        if (index < doublingEnd)
            return static_cast<size_type>(std::bit_width((index >> 1) + 1)) - 1;
        return doublings + (index - doublingEnd) / fixedCapacity;
    }
    static size_type offset(size_type index) noexcept
    {
        if (index < doublingEnd)
            return index - ((((size_type{1}) << block(index)) - 1) << 1);
        return (index - doublingEnd) % fixedCapacity;
    }
    static size_type capacityOf(size_type b) noexcept
    {
        return b < doublings ? (size_type{2} << b) : fixedCapacity;
    }

    /** The number of doubling blocks: the largest (at least 1) whose
     * successor, the size of every later block, stays within 8 KB. */
    static constexpr unsigned countDoublings()
    {
        unsigned d = 1;
        while (d < 20 && (size_type{2} << (d + 1)) * sizeof(T) <= 8192)
            ++d;
        return d;
    }
    static constexpr unsigned doublings = countDoublings();
    static constexpr size_type doublingEnd = (size_type{2} << doublings) - 2;  ///< elements in the doubling blocks
    static constexpr size_type fixedCapacity = size_type{2} << doublings;

    /** Allocates block b (all blocks before it exist). The table of block
     * pointers holds a power of two of them and doubles when full. */
    void addBlock(size_type b)
    {
        T* storage = std::allocator<T>().allocate(capacityOf(b));
        if (b == 0 || std::has_single_bit(b)) {
            T** table;
            try {
                table = new T*[b == 0 ? 1 : 2 * b];
            } catch (...) {
                std::allocator<T>().deallocate(storage, capacityOf(b));
                throw;
            }
            if (b > 0)
                std::memcpy(table, blocks, b * sizeof(T*));
            delete[] blocks;
            blocks = table;
        }
        blocks[b] = storage;
    }

    /** Undoes addBlock(b) after the first element of the block failed to construct. */
    void dropBlock(size_type b) noexcept
    {
        std::allocator<T>().deallocate(blocks[b], capacityOf(b));
        blocks[b] = nullptr;
        if (b == 0) {
            delete[] blocks;
            blocks = nullptr;
        }
    }

    T** blocks{nullptr};  ///< one pointer per block; null while empty
    size_type count{0};
};

}  // namespace QOVA
