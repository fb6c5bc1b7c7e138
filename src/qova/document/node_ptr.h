#pragma once
// The owning handle behind expression_t and type_t: a pointer to a node that
// carries its own reference count (node_base, the node's first base), so a
// node is one heap block with no separate control block, and a handle is one
// pointer wide. Documents hold millions of such nodes; the count is atomic, as
// handles may be copied on several threads once a document is built.
//
// The node type may stay incomplete where handles are copied and dropped: the
// handle reaches the count through node_base, and the last release calls
// destroyNode<T>, which the node's own source file defines (and the node's
// public header declares).

#include <atomic>
#include <cstdint>
#include <utility>

namespace QOVA {

/** The reference count at the start of every shared document node. A copied
 * node starts with a count of its own. */
struct node_base
{
    mutable std::atomic<uint32_t> references{1};

    node_base() = default;
    node_base(const node_base&) noexcept {}
    node_base& operator=(const node_base&) noexcept { return *this; }
};

/** Deletes a node whose last handle went; defined beside the node type. */
template <class T>
void destroyNode(node_base* node) noexcept;

template <class T>
class node_ptr
{
public:
    node_ptr() = default;
    /** Adopts a new node (its count of 1 becomes this handle's). */
    static node_ptr adopt(T* node) noexcept { return node_ptr(static_cast<node_base*>(node)); }
    /** A new node built from the arguments. */
    template <class... Args>
    static node_ptr make(Args&&... args)
    {
        return adopt(new T(std::forward<Args>(args)...));
    }

    node_ptr(const node_ptr& other) noexcept: node(other.node) { retain(); }
    node_ptr(node_ptr&& other) noexcept: node(std::exchange(other.node, nullptr)) {}
    node_ptr& operator=(const node_ptr& other) noexcept
    {
        node_ptr copy(other);
        std::swap(node, copy.node);
        return *this;
    }
    node_ptr& operator=(node_ptr&& other) noexcept
    {
        node_ptr taken(std::move(other));
        std::swap(node, taken.node);
        return *this;
    }
    ~node_ptr() { release(); }

    T* get() const noexcept { return static_cast<T*>(node); }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return node != nullptr; }
    /** The node's address, for identity and order (valid on incomplete T). */
    const void* address() const noexcept { return node; }

    bool operator==(const node_ptr& other) const noexcept { return node == other.node; }
    bool operator!=(const node_ptr& other) const noexcept { return node != other.node; }

private:
    explicit node_ptr(node_base* node) noexcept: node(node) {}
    void retain() const noexcept
    {
        if (node != nullptr)
            node->references.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept
    {
        if (node != nullptr && node->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroyNode<T>(node);
        node = nullptr;
    }

    node_base* node{nullptr};
};

}  // namespace QOVA
