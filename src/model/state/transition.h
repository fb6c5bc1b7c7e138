#pragma once
// Transition: the set of edges taken together in one step, as a pointer to a
// null-terminated array of Edge pointers (at most one edge per process, in the
// order the transition stage combined them).
//
// Interning: Transition::intern stores each distinct array once in a
// process-wide ChainedHashTable and answers the stored copy, so that equal
// transitions are the same pointer and are compared by pointer everywhere.
// A stored node is the table link, the 32-bit key, then the (n + 1) entries:
//   key = low32(H ^ (H >> 32)), H = XXH3-64 (seed 0) of the 8 (n + 1) bytes.
// The empty transition (only the terminating null) is one static array that
// is never freed.
//
// Lifetime: stored transitions are owned by the table. Transition::clearAll
// frees them, which is only sound when nothing can reach them any more. Every
// owner of transitions that may outlive a search (model checker, strategies,
// traces) holds a Transition::Lease for as long as it keeps any; clearAll
// frees the table at once when no lease is held, and otherwise when the last
// lease is released. Transitions interned after a deferred clearAll belong to
// the same generation and are freed with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

class Edge;

class Transition
{
public:
    /** Keeps interned transitions alive: while any lease exists, clearAll only
     * marks the table for clearing. Movable, not copyable. */
    class Lease
    {
    public:
        Lease() noexcept;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        /** Gives the lease up early (idempotent). */
        void release() noexcept;

    private:
        bool held; ///< this object still counts as a lease
    };

    /** The null transition (no array; distinct from the empty transition). */
    constexpr Transition() noexcept = default;
    /** Wraps an array (interned or not); equality on such values compares pointers. */
    constexpr explicit Transition(Edge* const* edges) noexcept: edges(edges) {}

    /** The unique stored copy of a null-terminated edge array, stored on first use. */
    static Transition intern(Edge* const* edges);
    /** The interned empty transition (only the terminating null). */
    static Transition empty() noexcept;
    /** Entries including the terminating null (the empty transition gives 1). */
    static size_t size(Edge* const* edges) noexcept;
    /** Same pointer, or equal entry by entry up to and including the null. */
    static bool equals(Edge* const* a, Edge* const* b) noexcept;
    /** Every edge's controllable flag is set (true for the empty transition). */
    static bool isControllable(Edge* const* edges) noexcept;
    /** Every edge with Edge::print at indentation 0, each followed by a line break. */
    static void print(std::ostream& out, Edge* const* edges);
    /** Frees every stored transition now, or when the last lease goes (see the file comment). */
    static void clearAll();
    /** Number of stored transitions (the empty transition is not counted). */
    static size_t storedCount() noexcept;
    /** Number of leases held. */
    static size_t leaseCount() noexcept;
    /** A clearAll waits for the last lease. */
    static bool clearPending() noexcept;

    size_t size() const noexcept { return size(edges); }
    bool isControllable() const noexcept { return isControllable(edges); }
    bool isEmpty() const noexcept { return edges != nullptr && edges[0] == nullptr; }
    Edge* const* data() const noexcept { return edges; }
    /** Edge i (i below size() - 1), or the terminating null at size() - 1. */
    Edge* operator[](size_t i) const noexcept { return edges[i]; }
    explicit operator bool() const noexcept { return edges != nullptr; }
    /** Iteration over the edges (without the terminating null). */
    Edge* const* begin() const noexcept { return edges; }
    Edge* const* end() const noexcept { return edges == nullptr ? edges : edges + size() - 1; }

    friend bool operator==(Transition a, Transition b) noexcept { return a.edges == b.edges; }

private:
    Edge* const* edges = nullptr; ///< first entry of the null-terminated array
};

template <>
struct std::hash<Transition>
{
    size_t operator()(Transition t) const noexcept { return std::hash<const void*>()(t.data()); }
};
