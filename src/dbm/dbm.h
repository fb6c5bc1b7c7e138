#pragma once
// The zone handle dbm::dbm_t: one word that either points to a shared zone
// block (even word) or, when odd (2d + 1), stands for the empty zone of
// dimension d. Copies share the block; every change first makes the block
// private (copy-on-write), and most operations find out first whether anything
// would change at all, so that a shared block is copied only when needed.
//
// Emptiness is a result: an operation that empties the zone releases the block
// and leaves the empty word of the same dimension (and returns false where it
// returns a boolean).

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbm/constraints.h"
#include "dbm/dbm_table.h"

namespace dbm
{
class fed_t;
class ClockAccessor;

class dbm_t
{
public:
    /** The empty zone of dimension dim. */
    explicit dbm_t(uint32_t dim = 1) noexcept: word(emptyWord(dim)) {}
    /** A zone holding a copy of a closed, non-empty matrix. */
    dbm_t(const packed_bound_t* matrix, uint32_t dim);

    dbm_t(const dbm_t& other) noexcept: word(other.word) { incRef(); }
    dbm_t(dbm_t&& other) noexcept: word(other.word) { other.word = emptyWord(getDimension()); }
    dbm_t& operator=(const dbm_t& other) noexcept
    {
        other.incRef();
        release();
        word = other.word;
        return *this;
    }
    dbm_t& operator=(dbm_t&& other) noexcept
    {
        if (this != &other) {
            release();
            word = other.word;
            other.word = emptyWord(getDimension());
        }
        return *this;
    }
    ~dbm_t() { release(); }

    // ---------------------------------------------------------------- state

    uint32_t getDimension() const noexcept
    {
        return isEmpty() ? static_cast<uint32_t>(word >> 1) : block()->getDimension();
    }
    bool isEmpty() const noexcept { return (word & 1) != 0; }
    /** The closed matrix of a non-empty zone (read only). */
    const packed_bound_t* getMatrix() const noexcept { return block()->getMatrix(); }
    const packed_bound_t* operator()() const noexcept { return getMatrix(); }
    /** Entry (i,j) of a non-empty zone. */
    packed_bound_t operator()(uint32_t i, uint32_t j) const noexcept
    {
        return getMatrix()[i * getDimension() + j];
    }
    /** The block of a non-empty zone, or null when empty. */
    idbm_t* getBlock() const noexcept { return isEmpty() ? nullptr : block(); }
    /** The raw handle word (odd: empty zone of dimension word >> 1). */
    uintptr_t getWord() const noexcept { return word; }
    /** Whether both handles share one block (or are the same empty word). */
    bool sameAs(const dbm_t& other) const noexcept { return word == other.word; }

    /** Becomes the empty zone of its dimension. */
    void setEmpty() noexcept { setEmptyWithDimension(getDimension()); }
    /** Becomes the empty zone of dimension dim. */
    void setEmptyWithDimension(uint32_t dim) noexcept
    {
        release();
        word = emptyWord(dim);
    }

    /** Writable matrix of a non-empty zone: copies a shared block first; a
     * private block leaves the zone table and forgets its minimal graph. */
    packed_bound_t* getCopy();

    /** Enters the block into the zone table or shares an equal entered block. */
    void intern();

    /** Holds a private writable block of dimension dim: the zone's own block
     * (copied first when shared, as getCopy does) when it has that dimension,
     * otherwise a new block whose matrix the caller writes completely (the old
     * value is released). */
    packed_bound_t* makeWritable(uint32_t dim);

    // ---------------------------------------------------------------- assignment

    /** Becomes a copy of the closed, non-empty matrix. */
    void assignMatrix(const packed_bound_t* matrix, uint32_t dim);
    /** The point where every clock is 0. */
    void setZero();
    /** The zone of all non-negative valuations. */
    void setUniversal();
    /** Becomes the zone of dimension dim with lower bounds x_i > c_i (kIgnoreConstant: x_i >= 0). */
    void fromStrictLowerBounds(const int32_t* lower, uint32_t dim);

    // ---------------------------------------------------------------- tests

    bool containsZero() const noexcept;
    relation_t relation(const dbm_t& other) const noexcept;
    bool operator<=(const dbm_t& other) const noexcept;
    bool operator>=(const dbm_t& other) const noexcept { return other <= *this; }
    bool operator==(const dbm_t& other) const noexcept;
    bool equalsMatrix(const packed_bound_t* matrix) const noexcept;
    relation_t relationToMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept;
    bool isStrictSubsetOfMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept;
    bool isStrictSupersetOfMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept;
    bool intersects(const dbm_t& other) const noexcept;
    bool intersectsMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept;
    bool hasBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const noexcept;
    bool hasNoFixedClock() const noexcept;
    bool containsPoint(const double* point, uint32_t dim) const noexcept;
    bool containsIntPoint(const uint32_t* point, uint32_t dim) const noexcept;
    /** -(2^30-1) when empty; else the largest value(M[i,0]) - value(M[i,c]) over
     * clocks i >= 1 with a finite upper bound, or 2^30-1 when there is none. */
    int32_t maxBoundedDifference(uint32_t c) const noexcept;
    /** Copies the matrix; an empty zone writes -1 into the first entry. */
    void copyTo(packed_bound_t* out, uint32_t dim) const noexcept;

    /** Whether delaying the point makes it enter the zone; the delay, and the
     * lower bound and its strictness that the point reaches (when both are given). */
    bool delayToEnter(const double* point, uint32_t dim, double& delay, double* bound = nullptr,
                      bool* strict = nullptr, const uint32_t* stopped = nullptr) const;
    /** Fills point with a valuation inside the zone; flags (when given) select
     * the clocks to place, the others keep the caller's values. Throws
     * std::out_of_range when the zone is empty or no valuation is found. */
    bool findValuation(double* point, uint32_t dim, uint8_t* flags = nullptr) const;

    /** Largest backward delay (capped at cap) along which the point stays in
     * the zone (fed_valuation.cpp); an empty zone gives infinity and false. */
    bool maxPastDelay(const double* point, uint32_t dim, double& delay, double cap) const;
    /** Constraint text with clock names: "false" when empty, "true" without
     * constraints; the minimal constraints unless all are asked for (dbm_text.cpp). */
    std::string toString(const ClockAccessor& clocks, bool allConstraints = false) const;

    // ---------------------------------------------------------------- changes

    bool constrain(uint32_t i, uint32_t j, packed_bound_t b);
    bool constrain(const clock_constraint_t& c) { return constrain(c.i, c.j, c.bound); }
    bool constrainClockToValue(uint32_t k, int32_t v);
    bool constrainList(const clock_constraint_t* constraints, size_t count);
    bool constrainListMapped(const int32_t* table, const clock_constraint_t* constraints,
                             size_t count);
    /** Intersection with a closed matrix of the same dimension; false when empty. */
    bool intersectMatrix(const packed_bound_t* matrix);
    /** Intersection with another zone; false when empty. */
    bool intersect(const dbm_t& other);
    /** Restricts to valuations where every clock but c is 0; false (and empty) when none. */
    bool zeroAllBut(uint32_t c);

    void up();
    void upStopped(const uint32_t* stopped);
    void down();
    void downStopped(const uint32_t* stopped);
    void freeClock(uint32_t k);
    void freeUp(uint32_t k);
    void freeDown(uint32_t k);
    void freeAllUp();
    void freeAllDown();
    void updateValue(uint32_t x, int32_t v);
    void updateClock(uint32_t x, uint32_t y);
    /** x := y + v with x != y and v != 0. */
    void updateFromClock(uint32_t x, uint32_t y, int32_t v);
    /** x := y + v in every case (empty: nothing). */
    void update(uint32_t x, uint32_t y, int32_t v);
    void updateIncrement(uint32_t x, int32_t v);
    bool strictLowerBounds();
    bool strictUpperBounds();
    void relaxLowerBounds(uint32_t k);
    void relaxUpperBounds(uint32_t k);
    void relaxAll();
    void convexHull(const dbm_t& other);
    void convexHullMatrix(const packed_bound_t* matrix);
    void swapClocks(uint32_t a, uint32_t b);
    /** Every lower bound made strict and every other non-strict finite
     * off-diagonal bound (v,<=) widened to (v+1,<); the result is re-closed. */
    void widenNonStrictBounds();
    void extrapolateMaxBounds(const int32_t* max);
    void diagonalExtrapolateMaxBounds(const int32_t* max);
    void extrapolateLUBounds(const int32_t* lower, const int32_t* upper);
    void diagonalExtrapolateLUBounds(const int32_t* lower, const int32_t* upper);

    /** Changes the clock set (see fed_t::resize); the table is written. */
    void resize(const uint32_t* oldBits, const uint32_t* newBits, size_t words, uint32_t* table);
    /** Changes the clock set by a new-to-old table. */
    void resizeMapped(const int32_t* newToOld, uint32_t newDim);

    // ---------------------------------------------------------------- zone against federation

    /** Exact inclusion of this zone in the federation. */
    bool isIncludedIn(const fed_t& fed) const;
    /** Hull with every member of the federation in turn. */
    void convexHullWithFederation(const fed_t& fed);
    /** Whether some member of the federation meets this zone. */
    bool intersectsFederation(const fed_t& fed) const noexcept;

    // ---------------------------------------------------------------- low level

    static constexpr uintptr_t emptyWord(uint32_t dim) noexcept
    {
        return (static_cast<uintptr_t>(dim) << 1) | 1u;
    }
    /** Takes over one reference of block (count already counted). */
    static dbm_t adopt(idbm_t* block) noexcept
    {
        dbm_t z;
        z.word = reinterpret_cast<uintptr_t>(block);
        return z;
    }
    /** Gives up the block without releasing it and becomes empty; returns the block. */
    idbm_t* detach() noexcept
    {
        idbm_t* b = block();
        word = emptyWord(b->getDimension());
        return b;
    }
    /** A new private block of dimension dim (count 1, no graph, not entered). */
    static idbm_t* newBlock(uint32_t dim);

private:
    idbm_t* block() const noexcept { return reinterpret_cast<idbm_t*>(word); }
    void incRef() const noexcept
    {
        if (!isEmpty()) {
            ++block()->refCount;
        }
    }
    void release() noexcept
    {
        if (!isEmpty()) {
            idbm_t* b = block();
            if (--b->refCount == 0) {
                b->destroy();
            }
        }
    }
    /** Releases the block and becomes the empty word; returns false. */
    bool becomeEmpty() noexcept
    {
        setEmpty();
        return false;
    }
    /** Makes a shared block private (copy); a private block writable. */
    packed_bound_t* privateCopy();

    uintptr_t word;
};

}  // namespace dbm
