#pragma once
// Federations: unions of zones of one dimension.
//
// A federation handle `fed_t` points to a shared, reference-counted block
// `ifed_t` that holds a singly linked list of member nodes `fdbm_t`, each with
// one zone handle. Blocks and nodes come from two process-wide pools. Every
// changing operation first makes the block private (`setMutable`, which copies
// the member list in reverse order when the block is shared) and makes a
// member's zone block private just before that member changes. Members are
// never empty: an operation that empties a member removes it at once.
//
// Relation codes: 0 different, 1 superset (the first contains the second),
// 2 subset, 3 equal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dbm/constraints.h"
#include "dbm/dbm.h"

namespace base
{
/** Pool of fixed-size items carved from chunks of itemsPerChunk items. Free
 * items are linked through their first word; chunks are linked through their
 * first word too. A chunk goes back to the heap when the pool is destroyed, or
 * through releaseFreeChunks once every item of it is free. Items must be
 * trivially destructible: a chunk is freed without running their destructors. */
template <typename Item>
class ItemAllocator
{
public:
    explicit ItemAllocator(size_t itemsPerChunk) noexcept: perChunk(itemsPerChunk) {}
    ~ItemAllocator()
    {
        while (chunks != nullptr) {
            void* previous = loadLink(chunks);
            ::operator delete[](chunks);
            chunks = previous;
        }
    }
    ItemAllocator(const ItemAllocator&) = delete;
    ItemAllocator& operator=(const ItemAllocator&) = delete;

    /** Storage for one item (its contents are what the pool left in it). */
    Item* allocate()
    {
        if (freeList == nullptr) {
            addPool();
        }
        Item* item = static_cast<Item*>(freeList);
        freeList = loadLink(freeList);
        --freeItems;
        return item;
    }
    /** Pushes the item back onto the free list (its first word becomes the link). */
    void deallocate(Item* item) noexcept
    {
        storeLink(item, freeList);
        freeList = item;
        ++freeItems;
    }
    /** Items on the free list. */
    size_t freeItemCount() const noexcept { return freeItems; }

    /** Frees every chunk whose items are all free; the free items of the other chunks stay
     * on the free list. Returns the number of chunks freed (0 when the bookkeeping it
     * needs cannot be allocated). */
    size_t releaseFreeChunks() noexcept
    {
        while (!releaseFreeChunksStep(SIZE_MAX)) {
        }
        return lastFreed;
    }
    /** releaseFreeChunks a step at a time, the pool in use between steps: each step walks
     * about `work` free items; true once the release is over (at once when there is none to
     * make). The free list is set aside and one walk of it, over the steps, sorts its items
     * into per-chunk lists (each in free-list order) and counts them; meanwhile allocations
     * take the items freed since, or new chunks, and an item freed meanwhile keeps its chunk.
     * The last step frees the chunks whose items were all set aside and puts the lists of
     * the others, chunk after chunk, in front of the free list. */
    bool releaseFreeChunksStep(size_t work) noexcept
    {
        if (!sweep) {
            lastFreed = 0;
            if (freeItems < perChunk)
                return true;
            try {
                sweep = std::make_unique<Sweep>();
                for (void* c = chunks; c != nullptr; c = loadLink(c))
                    sweep->starts.push_back(static_cast<char*>(c));
                sweep->runs.assign(sweep->starts.size(), FreeRun{});
            } catch (...) {
                sweep.reset();
                return true;
            }
            std::sort(sweep->starts.begin(), sweep->starts.end());
            sweep->cursor = freeList;
            freeList = nullptr;
            freeItems = 0;
        }
        Sweep& s = *sweep;
        for (; s.cursor != nullptr && work > 0; --work) {
            void* f = s.cursor;
            s.cursor = loadLink(f);
            // The chunk an item lies in: the last chunk that starts at or before it.
            const auto it = std::upper_bound(s.starts.begin(), s.starts.end(), static_cast<char*>(f));
            FreeRun& run = s.runs[static_cast<size_t>(it - s.starts.begin()) - 1];
            storeLink(f, nullptr);
            if (run.head == nullptr)
                run.head = f;
            else
                storeLink(run.tail, f);
            run.tail = f;
            ++run.count;
        }
        if (s.cursor != nullptr)
            return false;
        // The kept lists, chunk after chunk, then the items freed meanwhile.
        void* kept = freeList;
        size_t keptItems = freeItems;
        for (size_t k = s.starts.size(); k-- > 0;) {
            const FreeRun& run = s.runs[k];
            if (run.head == nullptr || run.count == perChunk)
                continue;
            storeLink(run.tail, kept);
            kept = run.head;
            keptItems += run.count;
        }
        freeList = kept;
        freeItems = keptItems;
        // The chunks whose items were all set aside go; chunks made meanwhile stay.
        size_t freed = 0;
        for (void** link = &chunks; *link != nullptr;) {
            char* chunk = static_cast<char*>(*link);
            const auto at = std::lower_bound(s.starts.begin(), s.starts.end(), chunk);
            if (at != s.starts.end() && *at == chunk &&
                s.runs[static_cast<size_t>(at - s.starts.begin())].count == perChunk) {
                *link = loadLink(chunk);
                ::operator delete[](chunk);
                ++freed;
            } else {
                link = static_cast<void**>(static_cast<void*>(chunk));
            }
        }
        sweep.reset();
        lastFreed = freed;
        return true;
    }
    /** A stepwise release is under way: some free items are set aside. */
    bool releasing() const noexcept { return sweep != nullptr; }
    /** Number of chunks allocated so far. */
    size_t chunkCount() const noexcept
    {
        size_t n = 0;
        for (void* c = chunks; c != nullptr; c = loadLink(c)) {
            ++n;
        }
        return n;
    }
    size_t itemsPerChunk() const noexcept { return perChunk; }

    /** Adds one chunk and threads its items onto the free list in address order. */
    void addPool()
    {
        const size_t header = headerBytes();
        char* chunk = static_cast<char*>(::operator new[](header + perChunk * sizeof(Item)));
        storeLink(chunk, chunks);
        chunks = chunk;
        Item* items = reinterpret_cast<Item*>(chunk + header);
        for (size_t k = 0; k < perChunk; ++k) {
            Item* item = new (items + k) Item();
            storeLink(item, k + 1 < perChunk ? static_cast<void*>(items + k + 1) : freeList);
        }
        freeList = items;
        freeItems += perChunk;
    }

private:
    static constexpr size_t headerBytes() noexcept
    {
        return (sizeof(void*) + alignof(Item) - 1) / alignof(Item) * alignof(Item);
    }
    static void* loadLink(const void* p) noexcept
    {
        void* link;
        std::memcpy(&link, p, sizeof link);
        return link;
    }
    static void storeLink(void* p, void* link) noexcept { std::memcpy(p, &link, sizeof link); }

    /** The free items of one chunk, linked in free-list order, while a release runs. */
    struct FreeRun
    {
        void* head = nullptr;
        void* tail = nullptr;
        size_t count = 0;
    };
    /** The state of a stepwise release. */
    struct Sweep
    {
        std::vector<char*> starts;   ///< the chunks when it began, by address
        std::vector<FreeRun> runs;   ///< the set-aside items of each, sorted so far
        void* cursor = nullptr;      ///< the next set-aside item to sort
    };

    size_t perChunk;
    void* chunks = nullptr;
    void* freeList = nullptr;
    size_t freeItems = 0;
    std::unique_ptr<Sweep> sweep;  ///< the stepwise release under way, if any
    size_t lastFreed = 0;          ///< chunks the last release freed
};
}  // namespace base

namespace dbm
{
class fed_t;
class ClockAccessor;

/** A member node: the next node and one zone handle. */
struct fdbm_t
{
    fdbm_t* next = nullptr;
    dbm_t zone;  ///< empty zone of dimension 1 (word 3) while the node is in its pool

    /** A node from the pool with the given next pointer (its zone is the empty word 3). */
    static fdbm_t* create(fdbm_t* next = nullptr);
    /** A node holding a copy of zone (shares its block). */
    static fdbm_t* create(const dbm_t& zone, fdbm_t* next);
    /** Releases the node's zone and returns the node to the pool. */
    static void release(fdbm_t* node) noexcept;
    /** New nodes sharing the source's zones pushed in front of tail (reverse order). */
    static fdbm_t* copyList(const fdbm_t* source, fdbm_t* tail);
    /** Releases every node of the list in list order. */
    static void releaseList(fdbm_t* list) noexcept;
    /** Joins two lists (either may be null) and returns the head. */
    static fdbm_t* concat(fdbm_t* first, fdbm_t* second) noexcept;
    /** Splits this member's zone against the closed zone z (with its minimal
     * graph of count bits): the node is consumed (reused as a piece or
     * released) and the pieces of the member minus z are returned with their
     * number in pieceCount. */
    fdbm_t* splitAgainst(const packed_bound_t* z, uint32_t dim, const uint32_t* graph,
                         size_t count, size_t& pieceCount);
};

/** The federation block. */
struct ifed_t
{
    uint64_t count = 0;       ///< number of members
    fdbm_t* head = nullptr;   ///< first member
    int32_t refCount = 1;     ///< number of handles
    uint32_t dim = 1;         ///< dimension of every member

    /** A new empty block (count 1 reference). */
    static ifed_t* create(uint32_t dim);
    /** A new block owning the given list of count members. */
    static ifed_t* create(uint32_t dim, uint64_t count, fdbm_t* head);
    /** Releases every member and returns nodes and block to their pools. */
    static void destroy(ifed_t* block) noexcept;
    /** Decrements the count and destroys the block at 0. */
    static void release(ifed_t* block) noexcept
    {
        if (--block->refCount == 0) {
            destroy(block);
        }
    }

    uint32_t getDimension() const noexcept { return dim; }
    uint64_t size() const noexcept { return count; }

    /** Removes the members of a and b included in members of the other (a first). */
    static void pruneMutualInclusions(ifed_t* a, ifed_t* b);
    /** Same on two plain lists with their counts. */
    static void pruneMutualInclusions(fdbm_t*& a, uint64_t& aCount, fdbm_t*& b, uint64_t& bCount,
                                      uint32_t dim) noexcept;
    /** Removes every member included in another member. */
    void removeIncludedMembers();
    /** Member-wise intersection with a closed matrix (block is private). */
    void intersectMatrix(const packed_bound_t* m, uint32_t dim);
    /** Member-wise intersection with a non-empty zone (block is private). */
    void intersectZone(const dbm_t& z);
    /** Subtraction of a non-empty zone (block is private). */
    void subtractZone(const dbm_t& z);
    /** Subtraction of a closed matrix (block is private). */
    void subtractMatrix(const packed_bound_t* m, uint32_t dim);
    /** Reduction merging pairs of members into their hull when nothing is
     * gained (mode 0: hull minus the pair empty; 1 and 2: covered by the
     * other members too), for the members from position start on. */
    void mergeConvexPairs(uint32_t dim, uint64_t start = 0, int mode = 0);
    static void mergeConvexPairs(ifed_t* block, uint32_t dim, uint64_t start = 0, int mode = 0)
    {
        block->mergeConvexPairs(dim, start, mode);
    }
};

/** A reference to the member of block whose matrix is m (an empty handle when
 * none is): held while members that m may belong to are released. */
dbm_t memberHoldingMatrix(const ifed_t* block, const packed_bound_t* m) noexcept;

using alloc_ifed_t = ifed_t;
using alloc_fdbm_t = fdbm_t;

/** The process-wide pool of federation blocks (200 per chunk). */
base::ItemAllocator<alloc_ifed_t>& fedBlockPool();
/** The process-wide pool of member nodes (600 per chunk). */
base::ItemAllocator<alloc_fdbm_t>& fedNodePool();

/** Bytes the zone and federation pools hold free: what a finished search left them. */
size_t cachedPoolBytes() noexcept;
/** Hands the pools' free memory back to the heap: the cached zone blocks, and the chunks of
 * federation blocks and member nodes that hold no live item. */
void releaseCachedPoolMemory() noexcept;
/** The same a step at a time, the pools in use between steps: each step frees or walks about
 * `work` blocks or items; true once the release is over. A release of millions of items
 * takes a good part of a second. */
bool releaseCachedPoolMemory(size_t work) noexcept;

/** Iterates the members of a federation in list order (read only). */
class fed_const_iterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = dbm_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const dbm_t*;
    using reference = const dbm_t&;

    explicit fed_const_iterator(const fdbm_t* node = nullptr) noexcept: node(node) {}
    const dbm_t& operator*() const noexcept { return node->zone; }
    const dbm_t* operator->() const noexcept { return &node->zone; }
    fed_const_iterator& operator++() noexcept
    {
        node = node->next;
        return *this;
    }
    fed_const_iterator operator++(int) noexcept
    {
        fed_const_iterator old = *this;
        node = node->next;
        return old;
    }
    bool operator==(const fed_const_iterator&) const noexcept = default;
    const fdbm_t* getNode() const noexcept { return node; }

private:
    const fdbm_t* node;
};

class fed_t
{
public:
    /** The empty federation of dimension dim. */
    explicit fed_t(uint32_t dim = 1): block(ifed_t::create(dim)) {}
    /** The federation of one zone (empty zone: empty federation of its dimension). */
    explicit fed_t(const dbm_t& zone);
    /** The federation of one copy of a closed, non-empty matrix. */
    fed_t(const packed_bound_t* matrix, uint32_t dim);
    /** A handle to an existing block (takes over one reference). */
    explicit fed_t(ifed_t* ownedBlock) noexcept: block(ownedBlock) {}

    fed_t(const fed_t& other) noexcept: block(other.block) { ++block->refCount; }
    fed_t& operator=(const fed_t& other) noexcept
    {
        ++other.block->refCount;
        ifed_t::release(block);
        block = other.block;
        return *this;
    }
    fed_t& operator=(const dbm_t& zone) { return assignZone(zone); }
    ~fed_t() { ifed_t::release(block); }

    // ---------------------------------------------------------------- representation

    uint64_t size() const noexcept { return block->count; }
    uint32_t getDimension() const noexcept { return block->dim; }
    bool isEmpty() const noexcept { return block->count == 0; }
    ifed_t* getBlock() const noexcept { return block; }
    const fdbm_t* getHead() const noexcept { return block->head; }
    fed_const_iterator begin() const noexcept { return fed_const_iterator(block->head); }
    fed_const_iterator end() const noexcept { return fed_const_iterator(nullptr); }
    /** The first member (the federation must have members). */
    const dbm_t& front() const noexcept { return block->head->zone; }
    bool sameAs(const fed_t& other) const noexcept { return block == other.block; }

    /** Makes the block private (copy in reverse order when shared). */
    void setMutable();
    /** Private block, for in-place list manipulation. */
    ifed_t* getMutableBlock()
    {
        setMutable();
        return block;
    }

    fed_t& setEmpty();
    fed_t& setEmptyWithDimension(uint32_t dim);
    fed_t& assignZone(const dbm_t& zone);
    fed_t& assignMatrix(const packed_bound_t* matrix);
    /** Enters every member's zone into the zone table. */
    void intern();
    /** Order-independent 32-bit hash of the set of member matrices. The members' hashes are
     * sorted in a buffer that the allocation guard may refuse (262144 members or more). */
    uint32_t hash(uint32_t seed = 0) const;

    void pushMember(fdbm_t* node);
    /** Detaches all nodes into out (list order); returns their number. */
    size_t detachMembers(fdbm_t** out);
    /** Empties the federation and links the count nodes of nodes in array order. */
    void attachMembers(fdbm_t** nodes, size_t count);
    void getMatrices(const packed_bound_t** out) const noexcept;
    bool containsBlock(const dbm_t& zone) const noexcept;
    bool removeBlock(const dbm_t& zone);
    void removeEmptyMembers();
    bool hasEmptyMember() const noexcept;

    // ---------------------------------------------------------------- member-wise transformations

    fed_t& up();
    fed_t& upWithStopped(const uint32_t* stopped);
    fed_t& down();
    fed_t& downWithStopped(const uint32_t* stopped);
    fed_t& freeClock(uint32_t x);
    fed_t& freeUp(uint32_t x);
    fed_t& freeDown(uint32_t x);
    fed_t& freeAllUp();
    fed_t& freeAllDown();
    fed_t& updateValue(uint32_t x, int32_t v);
    fed_t& updateClock(uint32_t x, uint32_t y);
    fed_t& updateIncrement(uint32_t x, int32_t v);
    fed_t& update(uint32_t x, uint32_t y, int32_t v);
    fed_t& swapClocks(uint32_t x, uint32_t y);
    fed_t& makeLowerBoundsNonStrict(uint32_t k);
    fed_t& makeUpperBoundsNonStrict(uint32_t k);
    fed_t& makeAllBoundsNonStrict();
    fed_t& extrapolateMaxBounds(const int32_t* max);
    fed_t& diagonalExtrapolateMaxBounds(const int32_t* max);
    fed_t& extrapolateLUBounds(const int32_t* lower, const int32_t* upper);
    fed_t& diagonalExtrapolateLUBounds(const int32_t* lower, const int32_t* upper);
    fed_t& widenUpperBounds();

    // ---------------------------------------------------------------- member-wise restrictions

    bool constrain(uint32_t i, uint32_t j, packed_bound_t b);
    bool constrain(const clock_constraint_t& c) { return constrain(c.i, c.j, c.bound); }
    bool constrainClockToValue(uint32_t k, int32_t v);
    bool constrainAll(const clock_constraint_t* constraints, size_t count);
    bool constrainAll(const std::vector<clock_constraint_t>& constraints)
    {
        return constrainAll(constraints.data(), constraints.size());
    }
    bool constrainAllMapped(const int32_t* table, const clock_constraint_t* constraints,
                            size_t count);
    bool constrainAllMapped(const int32_t* table, const std::vector<clock_constraint_t>& constraints)
    {
        return constrainAllMapped(table, constraints.data(), constraints.size());
    }
    bool strictLowerBounds();
    bool strictUpperBounds();
    /** Restricts every member to valuations where every other clock is 0 and
     * returns the largest value of clock c left (0 when nothing is left). */
    int32_t maxValueWhenOthersZero(uint32_t c);

    // ---------------------------------------------------------------- whole-federation assignments

    fed_t& setZero();
    fed_t& setUniversal();
    fed_t& convexHull();
    fed_t& convexUnion(const fed_t& other);
    fed_t& convexUnionZone(const dbm_t& zone);
    fed_t& convexUnionMatrix(const packed_bound_t* matrix);
    fed_t& resize(const uint32_t* oldBits, const uint32_t* newBits, size_t words, uint32_t* table);
    fed_t& resizeMapped(const int32_t* newToOld, uint32_t newDim);
    /** Adds a widened (re-closed) copy of every member. */
    fed_t& addWidenedMembers();

    // ---------------------------------------------------------------- unions and clean-up

    /** Removes the members included in m; returns whether m is to be added. */
    bool admitMatrix(const packed_bound_t* m, uint32_t dim);
    fed_t& unionWith(const fed_t& other);
    fed_t& unionWithZone(const dbm_t& zone);
    fed_t& unionWithMatrix(const packed_bound_t* m);
    /** Prunes mutual inclusions, then takes the other's members (other emptied). */
    fed_t& unionTaking(fed_t& other);
    /** Takes the other's members without tests, shorter list first (other emptied). */
    fed_t& appendMembers(fed_t& other);
    fed_t& prependMembers(fed_t& other);
    fed_t& appendMembersLast(fed_t& other);
    fed_t& fromMembersWithUpperBound(const fed_t& other);
    fed_t& fromUnboundedMembers(const fed_t& other);
    /** Removes every member included in another member. */
    fed_t& removeIncludedMembers();
    /** Removes the members lying inside a single member of other. */
    fed_t& removeIncludedIn(const fed_t& other);

    // ---------------------------------------------------------------- tests

    bool intersects(const fed_t& other) const noexcept;
    bool intersectsZone(const dbm_t& zone) const noexcept;
    bool intersectsMatrix(const packed_bound_t* m, uint32_t dim) const noexcept;
    bool satisfies(uint32_t i, uint32_t j, packed_bound_t b) const noexcept;
    bool satisfies(const clock_constraint_t& c) const noexcept { return satisfies(c.i, c.j, c.bound); }
    bool isUnbounded() const noexcept;
    bool containsZero() const noexcept;
    bool containsPoint(const double* point, uint32_t dim) const noexcept;
    bool containsIntPoint(const uint32_t* point, uint32_t dim) const noexcept;
    bool hasBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const noexcept;
    bool someMemberHasNoFixedClock() const noexcept;
    bool hasMember(const dbm_t& zone) const noexcept;
    bool hasMemberMatrix(const packed_bound_t* m, uint32_t dim) const noexcept;
    bool someMemberContains(const dbm_t& zone) const noexcept;
    bool someMemberContainsMatrix(const packed_bound_t* m, uint32_t dim) const noexcept;
    bool isIncludedInZone(const dbm_t& zone) const noexcept;
    bool isIncludedInMatrix(const packed_bound_t* m, uint32_t dim) const noexcept;
    bool noMemberIncludedInMatrix(const packed_bound_t* m, uint32_t dim) const noexcept;

    // ---------------------------------------------------------------- relations

    relation_t relationMemberwise(const fed_t& other) const;
    relation_t relationMemberwiseToZone(const dbm_t& zone) const noexcept;
    relation_t relationMemberwiseToMatrix(const packed_bound_t* m, uint32_t dim) const noexcept;
    /** Exact inclusion of this federation in other. */
    bool isIncludedIn(const fed_t& other) const;
    /** Exact relation code. */
    relation_t relationExact(const fed_t& other) const;
    bool containsMatrix(const packed_bound_t* m, uint32_t dim) const;
    relation_t relationToMatrix(const packed_bound_t* m, uint32_t dim) const;
    /** Exact relation to one zone. */
    relation_t relationToZone(const dbm_t& zone) const;
    /** Removes every member covered by the union of the others (exact). */
    fed_t& removeRedundantMembers();

    // ---------------------------------------------------------------- measures

    int32_t maxUpperBound(uint32_t c) const noexcept;
    int32_t maxNegatedLowerBound(uint32_t k) const noexcept;
    int32_t maxBoundedDifference(uint32_t y) const noexcept;
    void tightestLowerBoundZone(dbm_t& out, const int32_t* lower) const;

    static void setMergeHeuristic(bool on) noexcept;
    static bool getMergeHeuristic() noexcept;

    // ---------------------------------------------------------------- subtraction, intersection

    fed_t& subtractZone(const dbm_t& zone);
    fed_t& subtract(const fed_t& other);
    fed_t& subtractMatrix(const packed_bound_t* m);
    /** F minus m followed by the past of every member. */
    fed_t& subtractMatrixThenDown(const packed_bound_t* m);
    /** out := x minus y. */
    static void fromDifference(fed_t& out, const dbm_t& x, const dbm_t& y);
    /** out := zone of x minus zone of y (closed matrices of one dimension). */
    static void fromDifference(fed_t& out, const packed_bound_t* x, const packed_bound_t* y,
                               uint32_t dim);
    /** out := x minus zone of m. */
    static void fromDifference(fed_t& out, const dbm_t& x, const packed_bound_t* m);
    fed_t& intersect(const fed_t& other);
    fed_t& intersectZone(const dbm_t& zone);
    fed_t& intersectMatrix(const packed_bound_t* m);
    /** Moves other's members behind this one's, then merge-reduces from the first new one. */
    fed_t& appendAndReduce(fed_t& other);
    /** Merge-reduction of the whole federation (mode 0). */
    fed_t& mergeReduce(uint64_t start = 0, int mode = 0);

    // ---------------------------------------------------------------- timed predecessor, facets
    // (fed_predecessor.cpp)

    /** This federation G becomes the valuations from which some delay leads
     * into G without passing through bad; every past is restricted to within
     * (a closed matrix of G's dimension) when given. */
    fed_t& timedPredecessor(const fed_t& bad, const packed_bound_t* within = nullptr);
    /** The same with one bad zone. */
    fed_t& timedPredecessorZone(const dbm_t& bad, const packed_bound_t* within = nullptr);
    /** The same with the bad zone given as a closed, non-empty matrix. */
    fed_t& timedPredecessorMatrix(const packed_bound_t* bad, const packed_bound_t* within = nullptr);
    /** The points of the members where some clock equals its non-strict lower
     * bound, without those inside another member with strict lower bounds. */
    fed_t lowerFacets() const;
    /** Mirror image of lowerFacets for non-strict finite upper bounds. */
    fed_t upperFacets() const;
    /** Splits the members along each listed constraint, extrapolates each
     * piece with the maximal bounds and puts it back on its side. */
    fed_t& splitAndExtrapolateMaxBounds(const clock_constraint_t* first,
                                        const clock_constraint_t* end, const int32_t* max);
    /** Subtracts bad from the members whose past it can cut, then takes every
     * member to its past. A member whose every upper bound lies strictly above
     * bad's keeps its whole past and is not cut. */
    fed_t& pastAvoidingUpperBounds(const dbm_t& bad);
    /** The same for each zone of bad in turn. */
    fed_t& pastAvoidingUpperBounds(const fed_t& bad);
    /** Whether some member has, on every clock i >= 1, an upper bound strictly
     * above m's. */
    bool someMemberAboveUpperBounds(const packed_bound_t* m, uint32_t dim) const noexcept;

    // ---------------------------------------------------------------- valuations and delays
    // (fed_valuation.cpp)

    /** Writes a valuation inside the first member into point (clocks whose
     * flag is 0 keep the caller's values; null: all clocks placed). Throws
     * std::out_of_range when there is no member or no valuation is found. */
    bool findValuation(double* point, uint32_t dim, uint8_t* flags = nullptr) const;
    /** Least delay after which the point lies in some member (infinity and
     * false when none); the exact bound reached and its strictness when both are given. */
    bool delayToEnter(const double* point, uint32_t dim, double& delay, double* exact = nullptr,
                      bool* strict = nullptr, const uint32_t* stopped = nullptr) const;
    /** When the point enters the federation (enter) and up to which delay it
     * then stays inside passing from member to member (end). False when it
     * never enters (enter infinite, end 0). */
    bool delayWindow(const double* point, uint32_t dim, double& enter, double& end,
                     double* enterExact = nullptr, bool* enterStrict = nullptr,
                     double* endExact = nullptr, bool* endStrict = nullptr,
                     const uint32_t* stopped = nullptr) const;
    /** The delays along which the point (every clock >= 1 advancing) lies in the federation,
     * read from the point's own values rather than from a zone built around it: enter is the
     * least delay at which some member holds it, end the delay up to which it then stays
     * inside passing from member to member. The bounds that time moves are met exactly: a
     * closed lower bound is entered at the bound itself (the exact gap, even when the point
     * lies short of it by less than containsPoint's tolerance), a strict one 2e-6 past it, a
     * closed upper bound is left at the bound, a strict one just before it. The differences of
     * clocks, which time leaves unchanged, and the meeting of two members are judged within
     * containsPoint's tolerance. An open upper bound `x < c` is read as a run's clock checks
     * read it (see openEndReading): where the point comes that near c it reads as on c, past
     * the zone; the window ends for it there (endRead), a point that enters only there does not
     * enter, and the window's end stays that far again before it (the point delayed to end
     * still reads inside with room for the rounding of the delay). Two ends that overlap so
     * read (a closed end a rounding before an open one) end the window once, open. False
     * (enter infinite, end 0) when the point never enters. */
    bool pointWindow(const double* point, uint32_t dim, double& enter, double& end) const;
    /** pointWindow with the bounds it meets: enter and end as pointWindow answers them, and
     * the exact delays of the bounds they stand for (enterExact: the bound where the point
     * enters, endExact: the bound where the window ends, each computed once from the point's
     * own values, so that the point delayed by it lies on the bound up to one rounding) and
     * whether each is strict. A point inside has enterExact 0 (or the bound it passed within
     * the tolerance) and enterStrict false; an unbounded window has endExact infinite.
     * endRead: the delay from which the point reads as on the end (endExact at a closed end,
     * an openEndReading before an open one). */
    struct PointWindow
    {
        double enter = 0;
        double end = 0;
        double enterExact = 0;
        double endExact = 0;
        double endRead = 0;
        bool enterStrict = false;
        bool endStrict = false;
    };
    /** How near an open bound `x < c` a run's clock checks read x as lying on c (so that `x >= c`
     * holds): a non-strict check admits a miss of openEndRelative of the clock's value (there
     * about c), and a delay longer than openEndSnap snaps a clock within openEndSnap of a whole
     * number onto it. The run's own constants, restated here for pointWindow. */
    static constexpr double openEndRelative = 1e-9;
    static constexpr double openEndSnap = 2e-9;
    static double openEndReading(double bound) noexcept
    {
        const double relative = openEndRelative * (bound < 0 ? -bound : bound);
        return relative > openEndSnap ? relative : openEndSnap;
    }
    bool pointWindow(const double* point, uint32_t dim, PointWindow& window) const;
    /** Largest backward delay (capped at cap) along which the point stays in a
     * member; false when no delay above 0 exists. */
    bool maxPastDelay(const double* point, uint32_t dim, double& delay, double cap) const;

    // ---------------------------------------------------------------- text (dbm_text.cpp)

    /** "false" without members, else the members' constraint texts joined by " || ". */
    std::string toString(const ClockAccessor& clocks, bool allConstraints = false) const;

    fed_t& operator-=(const fed_t& other) { return subtract(other); }
    fed_t& operator-=(const dbm_t& zone) { return subtractZone(zone); }
    fed_t& operator|=(const fed_t& other) { return unionWith(other); }
    fed_t& operator|=(const dbm_t& zone) { return unionWithZone(zone); }
    fed_t& operator&=(const fed_t& other) { return intersect(other); }
    fed_t& operator&=(const dbm_t& zone) { return intersectZone(zone); }
    bool operator<=(const fed_t& other) const { return isIncludedIn(other); }

private:
    /** Walks the members applying op (which returns false for an emptied
     * member); drops emptied members; returns whether members remain. */
    template <typename Op>
    bool restrictMembers(Op op);
    template <typename Op>
    fed_t& transformMembers(Op op);

    ifed_t* block;
};

}  // namespace dbm
