// Member-wise federation operations, unions, tests and member-wise relations.

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <vector>

#include "base/words.h"
#include "dbm/dbm_raw.h"
#include "dbm/index_checks.h"
#include "dbm/fed.h"
#include "dbm/matrix_entry.h"
#include "dbm/member_list.h"
#include "dbm/stack_buffer.h"

namespace dbm
{
namespace
{
// One setting shared by every federation, not one per object; it stays on until setMergeHeuristic
// changes it.
bool mergeHeuristic = true;
}  // namespace

void fed_t::setMergeHeuristic(bool on) noexcept
{
    mergeHeuristic = on;
}

bool fed_t::getMergeHeuristic() noexcept
{
    return mergeHeuristic;
}

// ---------------------------------------------------------------- member-wise helpers

template <typename Op>
bool fed_t::restrictMembers(Op op)
{
    // Blocks can be shared between federations, so this must come before a link into the list is
    // taken: the writes below may only touch this federation's own block.
    setMutable();
    for (fdbm_t** link = &block->head; *link != nullptr;) {
        if (op((*link)->zone)) {
            link = &(*link)->next;
        } else {
            // The link is not advanced here: after the drop it already refers to the following
            // member, and stepping on would skip that one.
            dropAt(link, block->count);
        }
    }
    return block->count != 0;
}

// Applies op in place to each member. The count is left alone, so op must not empty a zone;
// operations that can do so go through restrictMembers. Members are not compared afterwards, so
// two that were distinct may end up equal or nested until removeIncludedMembers is called.
template <typename Op>
fed_t& fed_t::transformMembers(Op op)
{
    // Leaving before setMutable spares an empty federation a private block it has no use for.
    if (block->count == 0) {
        return *this;
    }
    setMutable();
    for (fdbm_t* n = block->head; n != nullptr; n = n->next) {
        op(n->zone);
    }
    return *this;
}

// ---------------------------------------------------------------- transformations

fed_t& fed_t::up()
{
    return transformMembers([](dbm_t& z) { z.up(); });
}

fed_t& fed_t::upWithStopped(const uint32_t* stopped)
{
    // A null set means that no clock is stopped, which is the plain delay.
    if (stopped == nullptr) {
        return up();
    }
    return transformMembers([stopped](dbm_t& z) { z.upStopped(stopped); });
}

fed_t& fed_t::down()
{
    return transformMembers([](dbm_t& z) { z.down(); });
}

fed_t& fed_t::downWithStopped(const uint32_t* stopped)
{
    if (stopped == nullptr) {
        return down();
    }
    return transformMembers([stopped](dbm_t& z) { z.downStopped(stopped); });
}

fed_t& fed_t::freeClock(uint32_t x)
{
    assert(x < block->dim && "a clock index past the zone's dimension");
    return transformMembers([x](dbm_t& z) { z.freeClock(x); });
}

fed_t& fed_t::freeUp(uint32_t x)
{
    assert(x < block->dim && "a clock index past the zone's dimension");
    return transformMembers([x](dbm_t& z) { z.freeUp(x); });
}

fed_t& fed_t::freeDown(uint32_t x)
{
    assert(x < block->dim && "a clock index past the zone's dimension");
    return transformMembers([x](dbm_t& z) { z.freeDown(x); });
}

fed_t& fed_t::freeAllUp()
{
    return transformMembers([](dbm_t& z) { z.freeAllUp(); });
}

fed_t& fed_t::freeAllDown()
{
    return transformMembers([](dbm_t& z) { z.freeAllDown(); });
}

fed_t& fed_t::updateValue(uint32_t x, int32_t v)
{
    assert(x < block->dim && "a clock index past the zone's dimension");
    return transformMembers([x, v](dbm_t& z) { z.updateValue(x, v); });
}

fed_t& fed_t::updateClock(uint32_t x, uint32_t y)
{
    assert(x < block->dim && y < block->dim && "a clock index past the zone's dimension");
    // Assigning a clock to itself changes nothing, so a shared block can stay shared.
    if (x == y) {
        return *this;
    }
    return transformMembers([x, y](dbm_t& z) { z.updateClock(x, y); });
}

fed_t& fed_t::updateIncrement(uint32_t x, int32_t v)
{
    assert(x < block->dim && "a clock index past the zone's dimension");
    if (v == 0) {
        return *this;
    }
    return transformMembers([x, v](dbm_t& z) { z.updateIncrement(x, v); });
}

// Assigns x := y + v and hands the degenerate forms to the cheaper methods. With v = 0 it is a
// plain clock copy, which in turn does nothing when x equals y; with x equal to y it is an
// increment of x by v.
fed_t& fed_t::update(uint32_t x, uint32_t y, int32_t v)
{
    assert(x < block->dim && y < block->dim && "a clock index past the zone's dimension");
    if (v == 0) {
        return updateClock(x, y);
    }
    if (x == y) {
        return updateIncrement(x, v);
    }
    return transformMembers([x, y, v](dbm_t& z) { z.updateFromClock(x, y, v); });
}

fed_t& fed_t::swapClocks(uint32_t x, uint32_t y)
{
    assert(x < block->dim && y < block->dim && "a clock index past the zone's dimension");
    return transformMembers([x, y](dbm_t& z) { z.swapClocks(x, y); });
}

fed_t& fed_t::makeLowerBoundsNonStrict(uint32_t k)
{
    assert(k < block->dim && "a clock index past the zone's dimension");
    return transformMembers([k](dbm_t& z) { z.relaxLowerBounds(k); });
}

fed_t& fed_t::makeUpperBoundsNonStrict(uint32_t k)
{
    assert(k < block->dim && "a clock index past the zone's dimension");
    return transformMembers([k](dbm_t& z) { z.relaxUpperBounds(k); });
}

fed_t& fed_t::makeAllBoundsNonStrict()
{
    return transformMembers([](dbm_t& z) { z.relaxAll(); });
}

fed_t& fed_t::extrapolateMaxBounds(const int32_t* max)
{
    return transformMembers([max](dbm_t& z) { z.extrapolateMaxBounds(max); });
}

fed_t& fed_t::diagonalExtrapolateMaxBounds(const int32_t* max)
{
    return transformMembers([max](dbm_t& z) { z.diagonalExtrapolateMaxBounds(max); });
}

fed_t& fed_t::extrapolateLUBounds(const int32_t* lower, const int32_t* upper)
{
    return transformMembers([lower, upper](dbm_t& z) { z.extrapolateLUBounds(lower, upper); });
}

fed_t& fed_t::diagonalExtrapolateLUBounds(const int32_t* lower, const int32_t* upper)
{
    return transformMembers(
        [lower, upper](dbm_t& z) { z.diagonalExtrapolateLUBounds(lower, upper); });
}

// Raises each finite upper bound to the next strict integer bound, without changing entries
// between two clocks directly. Infinite bounds stay infinite.
fed_t& fed_t::widenUpperBounds()
{
    const uint32_t dim = block->dim;
    return transformMembers([dim](dbm_t& z) {
        packed_bound_t* m = z.getCopy();
        for (uint32_t i = 1; i < dim; ++i) {
            // Column 0 holds the upper bounds, at entry (i, 0). Row 0 is skipped because i starts
            // at 1.
            packed_bound_t& b = m[i * dim];
            if (isFinite(b)) {
                // Setting the low bit first makes the strict and the non-strict bound of one value
                // end up alike: raw 10 (below 5) and raw 11 (at most 5) both become 12 (below 6).
                b = (b | 1) + 1;
            }
        }
        // A raised entry may now be looser than what the other entries imply, so the matrix has to
        // be closed again before the zone is compared or used.
        raw::close(m, dim);
    });
}

// ---------------------------------------------------------------- restrictions

bool fed_t::constrain(uint32_t i, uint32_t j, packed_bound_t b)
{
    assert(i < block->dim && j < block->dim && "a clock index past the zone's dimension");
    return restrictMembers([=](dbm_t& z) { return z.constrain(i, j, b); });
}

bool fed_t::constrainClockToValue(uint32_t k, int32_t v)
{
    assert(k < block->dim && "a clock index past the zone's dimension");
    return restrictMembers([=](dbm_t& z) { return z.constrainClockToValue(k, v); });
}

// Applies the whole list to each member and drops those that become empty. The clock indexes are
// checked by assert only, so the caller must keep them below the dimension. A single constraint
// takes the simpler path through constrain.
bool fed_t::constrainAll(const clock_constraint_t* constraints, size_t count)
{
    assert(clocksBelow(constraints, count, block->dim) && "a constraint on a clock past the zone's dimension");
    if (count == 1) {
        return constrain(constraints[0]);
    }
    return restrictMembers([=](dbm_t& z) { return z.constrainList(constraints, count); });
}

bool fed_t::constrainAllMapped(const int32_t* table, const clock_constraint_t* constraints,
                               size_t count)
{
    return restrictMembers(
        [=](dbm_t& z) { return z.constrainListMapped(table, constraints, count); });
}

bool fed_t::strictLowerBounds()
{
    return restrictMembers([](dbm_t& z) { return z.strictLowerBounds(); });
}

bool fed_t::strictUpperBounds()
{
    return restrictMembers([](dbm_t& z) { return z.strictUpperBounds(); });
}

// Not a mere query: the federation stays restricted to what zeroAllBut leaves of its members, and
// those it rejects are gone. The result is the largest upper bound of c among the rest. Zero is
// returned both when no member is left and when the largest bound is zero, so the caller must test
// for emptiness to tell these apart.
int32_t fed_t::maxValueWhenOthersZero(uint32_t c)
{
    if (!restrictMembers([c](dbm_t& z) { return z.zeroAllBut(c); })) {
        return 0;
    }
    int32_t best = 0;
    for (const fdbm_t* n = block->head; n != nullptr; n = n->next) {
        best = std::max(best, boundValue(n->zone(c, 0)));
    }
    return best;
}

// ---------------------------------------------------------------- whole-federation assignments

fed_t& fed_t::setZero()
{
    const uint32_t dim = block->dim;
    // A federation that already is this single zone is left as it is, which avoids a new zone and
    // keeps a shared block shared.
    if (block->count == 1 &&
        base::allWordsEqual(block->head->zone.getMatrix(), size_t{dim} * dim, kLeZero)) {
        return *this;
    }
    dbm_t zone(dim);
    zone.setZero();
    return assignZone(zone);
}

fed_t& fed_t::setUniversal()
{
    const uint32_t dim = block->dim;
    if (block->count == 1 && raw::isUniversal(block->head->zone.getMatrix(), dim)) {
        return *this;
    }
    dbm_t zone(dim);
    zone.setUniversal();
    return assignZone(zone);
}

// Folds all members into the first and leaves one zone, the smallest one containing them. It may
// hold points that no member held: [0,1] and [3,4] become [0,4].
fed_t& fed_t::convexHull()
{
    if (block->count < 2) {
        return *this;
    }
    setMutable();
    fdbm_t* first = block->head;
    fdbm_t* rest = first->next;
    // The list is cut in two for the loop: the first member alone, and the rest not yet taken in.
    // Until the end, block->count still holds the old number.
    first->next = nullptr;
    while (rest != nullptr) {
        fdbm_t* following = rest->next;
        try {
            first->zone.convexHull(rest->zone);
        } catch (...) {
            // A new zone refused half-way (the memory budget): the members not yet taken in
            // stay members, so that none is lost with its zone.
            first->next = rest;
            // The count has to be rebuilt, since members already taken in were released. With four
            // members and a failure on the third, the second is gone and the result is 1 + 2 = 3.
            uint64_t members = 1;
            for (const fdbm_t* n = rest; n != nullptr; n = n->next)
                ++members;
            block->count = members;
            throw;
        }
        // The successor was read before this release, because the node's next field is gone
        // afterwards.
        fdbm_t::release(rest);
        rest = following;
    }
    block->count = 1;
    return *this;
}

// Reduces this federation to its hull and widens it to cover the other one too. The reduction
// takes place even when the other is empty. The other's hull is built in a separate zone, so its
// own members stay as they are.
fed_t& fed_t::convexUnion(const fed_t& other)
{
    convexHull();
    if (other.isEmpty()) {
        return *this;
    }
    dbm_t hull = other.front();
    for (const fdbm_t* n = other.getHead()->next; n != nullptr; n = n->next) {
        hull.convexHull(n->zone);
    }
    return convexUnionZone(hull);
}

fed_t& fed_t::convexUnionZone(const dbm_t& zone)
{
    convexHull();
    if (zone.isEmpty()) {
        return *this;
    }
    // With no member there is nothing to widen, so the zone itself becomes the federation.
    if (block->count == 0) {
        return assignZone(zone);
    }
    setMutable();
    block->head->zone.convexHull(zone);
    return *this;
}

// As convexUnionZone, for a bare matrix. No emptiness test is made, so the matrix must describe a
// non-empty zone of this federation's dimension.
fed_t& fed_t::convexUnionMatrix(const packed_bound_t* matrix)
{
    convexHull();
    if (block->count == 0) {
        return assignMatrix(matrix);
    }
    setMutable();
    block->head->zone.convexHullMatrix(matrix);
    return *this;
}

// Changes the clock set from oldBits to newBits and fills table with the index of each kept clock.
// When both sets are equal it returns at once and leaves table unwritten, so the caller may not
// rely on its content in that case.
fed_t& fed_t::resize(const uint32_t* oldBits, const uint32_t* newBits, size_t words,
                     uint32_t* table)
{
    if (base::equalWords(oldBits, newBits, words)) {
        return *this;
    }
    // Without members no matrix has to be rebuilt; the index table and the new dimension are
    // enough.
    if (block->count == 0) {
        const uint32_t n = base::makeIndexTable(newBits, words, table);
        return setEmptyWithDimension(n);
    }
    // The index table lives on the stack for clock sets of up to 256 clocks.
    StackBuffer<int32_t, 257> newToOld(32 * words + 1);
    const uint32_t n = raw::buildClockMap(oldBits, newBits, words, table, newToOld.data());
    // Only the reference clock is left. The federation had members, so it must stay non-empty, and
    // the one zone of dimension 1 stands for all of them.
    if (n < 2) {
        table[0] = 0;
        dbm_t one(1);
        one.setZero();
        return assignZone(one);
    }
    return resizeMapped(newToOld.data(), n);
}

// Rebuilds each member for the new dimension, taking newToOld as the source index of each new
// clock. Members may become equal or nested when clocks are dropped; they are not pruned here.
fed_t& fed_t::resizeMapped(const int32_t* newToOld, uint32_t newDim)
{
    if (block->count == 0) {
        return setEmptyWithDimension(newDim);
    }
    if (newDim < 2) {
        dbm_t one(1);
        one.setZero();
        return assignZone(one);
    }
    setMutable();
    for (fdbm_t* n = block->head; n != nullptr; n = n->next) {
        n->zone.resizeMapped(newToOld, newDim);
    }
    // Written last, once each zone has its new size, since the rest of the class indexes the
    // matrices with block->dim.
    block->dim = newDim;
    return *this;
}

// Keeps each zone and adds a widened version of it, doubling the count. The widened zones keep the
// places of the old members and the originals follow in reverse: A, B becomes A', B', B, A. No
// inclusion test is made, although an original normally lies within its widened version.
fed_t& fed_t::addWidenedMembers()
{
    if (block->count == 0) {
        return *this;
    }
    setMutable();
    fdbm_t* originals = nullptr;
    fdbm_t* last = nullptr;
    try {
        for (fdbm_t* n = block->head; n != nullptr; n = n->next) {
            // The original has to be recorded before the next line changes the member in place.
            originals = fdbm_t::create(n->zone, originals);
            n->zone.widenNonStrictBounds();
            last = n;
        }
    } catch (...) {
        // A new zone refused half-way (the memory budget): the copies made so far go.
        fdbm_t::releaseList(originals);
        throw;
    }
    // last is set here, because an empty federation returned at the top and the loop ran at least
    // once.
    last->next = originals;
    block->count *= 2;
    return *this;
}

// ---------------------------------------------------------------- unions

bool fed_t::admitMatrix(const packed_bound_t* m, uint32_t dim)
{
    setMutable();
    bool admit = true;
    for (fdbm_t** link = &block->head; *link != nullptr;) {
        const relation_t r = raw::relation((*link)->zone.getMatrix(), m, dim);
        // An equal pair has both the subset and the superset bit set, so this test catches it too;
        // only a strict superset reaches the comparison below.
        if ((r & kSubset) != 0) {
            dropAt(link, block->count);
            continue;
        }
        if (r == kSuperset) {
            // The walk goes on after a refusal, so that remaining members inside m are still
            // dropped.
            admit = false;
        }
        link = &(*link)->next;
    }
    return admit;
}

// Adds the other's members one at a time, each tested against all members held by then, including
// those just added. Both federations must have the same dimension, except that an empty one takes
// over the other's block, dimension included.
fed_t& fed_t::unionWith(const fed_t& other)
{
    if (block == other.block || other.isEmpty()) {
        return *this;
    }
    if (block->count == 0) {
        return *this = other;
    }
    setMutable();
    const uint32_t dim = block->dim;
    for (const fdbm_t* g = other.getHead(); g != nullptr; g = g->next) {
        if (admitMatrix(g->zone.getMatrix(), dim)) {
            block->head = fdbm_t::create(g->zone, block->head);
            ++block->count;
        }
    }
    return *this;
}

fed_t& fed_t::unionWithZone(const dbm_t& zone)
{
    if (block->count == 0) {
        return assignZone(zone);
    }
    if (zone.isEmpty()) {
        return *this;
    }
    setMutable();
    // The zone may be one of this federation's own members, which admitMatrix
    // drops as equal: our own reference keeps the zone to be added.
    const dbm_t keep = zone;
    if (admitMatrix(keep.getMatrix(), block->dim)) {
        block->head = fdbm_t::create(keep, block->head);
        ++block->count;
    }
    return *this;
}

fed_t& fed_t::unionWithMatrix(const packed_bound_t* m)
{
    if (block->count == 0) {
        return assignMatrix(m);
    }
    setMutable();
    // m may be the matrix of a member that admitMatrix drops as equal.
    const dbm_t keep = memberHoldingMatrix(block, m);
    if (admitMatrix(m, block->dim)) {
        // The matrix is copied into the node before the node becomes the head, so the list never
        // shows a member without a zone.
        fdbm_t* node = fdbm_t::create(block->head);
        node->zone.assignMatrix(m, block->dim);
        block->head = node;
        ++block->count;
    }
    return *this;
}

// Removes members of either list that lie inside a member of the other. Inclusions within one list
// are not looked for. Of an equal pair, the one in a goes and the one in b stays, so that exactly
// one survives.
void ifed_t::pruneMutualInclusions(fdbm_t*& a, uint64_t& aCount, fdbm_t*& b, uint64_t& bCount,
                                   uint32_t) noexcept
{
    for (fdbm_t** aLink = &a; *aLink != nullptr;) {
        bool aRemoved = false;
        for (fdbm_t** bLink = &b; *bLink != nullptr;) {
            const relation_t r = (*aLink)->zone.relation((*bLink)->zone);
            if (r == kSuperset) {
                dropAt(bLink, bCount);
            } else if ((r & kSubset) != 0) {
                dropAt(aLink, aCount);
                aRemoved = true;
                // The link now refers to the next member of a, which has to be compared with b
                // from its start; hence neither this loop nor the step below goes on from here.
                break;
            } else {
                bLink = &(*bLink)->next;
            }
        }
        if (!aRemoved) {
            aLink = &(*aLink)->next;
        }
    }
}

void ifed_t::pruneMutualInclusions(ifed_t* a, ifed_t* b)
{
    pruneMutualInclusions(a->head, a->count, b->head, b->count, a->dim);
}

// Moves the other's members over without copying their zones, after removing inclusions between
// the two sides. The other ends up empty but usable, with its dimension unchanged.
fed_t& fed_t::unionTaking(fed_t& other)
{
    // Taking one's own members leaves them where they are.
    if (other.isEmpty() || &other == this) {
        return *this;
    }
    setMutable();
    // Both sides need a private block. Two distinct objects may share one, and splicing a shared
    // list into itself would make it circular.
    other.setMutable();
    ifed_t::pruneMutualInclusions(block, other.block);
    block->head = joinShorterFirst(block->head, block->count, other.block->head, other.block->count);
    block->count += other.block->count;
    // The nodes now belong to this federation alone; if the other kept its head, both would
    // release them.
    other.block->head = nullptr;
    other.block->count = 0;
    return *this;
}

// Moves the members without any inclusion test, so duplicates remain. The order of the joined list
// is left to joinShorterFirst; where the order matters, prependMembers or appendMembersLast fixes
// it.
fed_t& fed_t::appendMembers(fed_t& other)
{
    // Taking one's own members leaves them where they are.
    if (other.isEmpty() || &other == this) {
        return *this;
    }
    setMutable();
    other.setMutable();
    block->head = joinShorterFirst(block->head, block->count, other.block->head, other.block->count);
    block->count += other.block->count;
    other.block->head = nullptr;
    other.block->count = 0;
    return *this;
}

fed_t& fed_t::prependMembers(fed_t& other)
{
    // Taking one's own members leaves them where they are.
    if (other.isEmpty() || &other == this) {
        return *this;
    }
    setMutable();
    other.setMutable();
    // The other's members come first, followed by this federation's own, each group in its old
    // order.
    block->head = fdbm_t::concat(other.block->head, block->head);
    block->count += other.block->count;
    other.block->head = nullptr;
    other.block->count = 0;
    return *this;
}

fed_t& fed_t::appendMembersLast(fed_t& other)
{
    // Taking one's own members leaves them where they are.
    if (other.isEmpty() || &other == this) {
        return *this;
    }
    setMutable();
    other.setMutable();
    block->head = fdbm_t::concat(block->head, other.block->head);
    block->count += other.block->count;
    other.block->head = nullptr;
    other.block->count = 0;
    return *this;
}

// Replaces this federation by the other's members for which raw::isUnbounded is false, taking the
// other's dimension. Members are added through unionWithZone, so included ones are pruned on the
// way. fromUnboundedMembers selects the complementary part.
fed_t& fed_t::fromMembersWithUpperBound(const fed_t& other)
{
    const fed_t source = other;  // this may be other
    const uint32_t dim = source.getDimension();
    *this = fed_t(dim);
    for (const dbm_t& z : source) {
        if (!raw::isUnbounded(z.getMatrix(), dim)) {
            unionWithZone(z);
        }
    }
    return *this;
}

fed_t& fed_t::fromUnboundedMembers(const fed_t& other)
{
    const fed_t source = other;
    const uint32_t dim = source.getDimension();
    *this = fed_t(dim);
    for (const dbm_t& z : source) {
        if (raw::isUnbounded(z.getMatrix(), dim)) {
            unionWithZone(z);
        }
    }
    return *this;
}

// Compares each member with those after it, which covers every pair once. A member strictly inside
// a later one is dropped; otherwise later members equal to or inside it are dropped, so the first
// of several equal zones stays.
void ifed_t::removeIncludedMembers()
{
    for (fdbm_t** aLink = &head; *aLink != nullptr;) {
        bool aRemoved = false;
        for (fdbm_t** bLink = &(*aLink)->next; *bLink != nullptr;) {
            const relation_t r = (*aLink)->zone.relation((*bLink)->zone);
            if (r == kSubset) {
                dropAt(aLink, count);
                aRemoved = true;
                // bLink pointed into the member just released and may not be used again; the outer
                // loop starts anew with the successor.
                break;
            }
            if ((r & kSuperset) != 0) {
                dropAt(bLink, count);
            } else {
                bLink = &(*bLink)->next;
            }
        }
        if (!aRemoved) {
            aLink = &(*aLink)->next;
        }
    }
}

fed_t& fed_t::removeIncludedMembers()
{
    if (block->count < 2) {
        return *this;
    }
    setMutable();
    block->removeIncludedMembers();
    return *this;
}

// Drops members that lie inside a single member of the other. A member covered only by several
// together stays: [0,4] is kept against [0,2] and [2,4].
fed_t& fed_t::removeIncludedIn(const fed_t& other)
{
    // With a shared block each member includes itself, so nothing can remain.
    if (block == other.block) {
        return setEmpty();
    }
    if (other.isEmpty()) {
        return *this;
    }
    setMutable();
    const uint32_t dim = other.getDimension();
    for (fdbm_t** link = &block->head; *link != nullptr;) {
        bool covered = false;
        // Matrices of different dimensions cannot be compared, so such a member counts as not
        // covered.
        if ((*link)->zone.getDimension() == dim) {
            for (const fdbm_t* g = other.getHead(); g != nullptr && !covered; g = g->next) {
                covered = (g->zone.relation((*link)->zone) & kSuperset) != 0;
            }
        }
        if (covered) {
            dropAt(link, block->count);
        } else {
            link = &(*link)->next;
        }
    }
    return *this;
}

// ---------------------------------------------------------------- tests

bool fed_t::intersects(const fed_t& other) const noexcept
{
    if (block == other.block) {
        return !isEmpty();
    }
    const uint32_t dim = block->dim;
    for (const dbm_t& a : *this) {
        for (const dbm_t& b : other) {
            if (raw::intersects(a.getMatrix(), b.getMatrix(), dim)) {
                return true;
            }
        }
    }
    return false;
}

bool fed_t::intersectsZone(const dbm_t& zone) const noexcept
{
    return !zone.isEmpty() && intersectsMatrix(zone.getMatrix(), zone.getDimension());
}

bool fed_t::intersectsMatrix(const packed_bound_t* m, uint32_t dim) const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::intersects(a.getMatrix(), m, dim)) {
            return true;
        }
    }
    return false;
}

// True if some member has a point with xi - xj within b; not all of its points need to comply.
bool fed_t::satisfies(uint32_t i, uint32_t j, packed_bound_t b) const noexcept
{
    assert(i < block->dim && j < block->dim && "a clock index past the zone's dimension");
    for (const dbm_t& a : *this) {
        // Either the member's own bound is already as tight as b, or the opposite bound leaves
        // room. 1 - b is the negated bound: for b = 11 (at most 5) it is -10. An opposite entry of
        // -9 (xi - xj at least 5) passes, as the value 5 remains; -10 (more than 5) fails.
        if (b >= a(i, j) || 1 - b < a(j, i)) {
            return true;
        }
    }
    return false;
}

bool fed_t::isUnbounded() const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::isUnbounded(a.getMatrix(), block->dim)) {
            return true;
        }
    }
    return false;
}

bool fed_t::containsZero() const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::containsZero(a.getMatrix(), block->dim)) {
            return true;
        }
    }
    return false;
}

bool fed_t::containsPoint(const double* point, uint32_t dim) const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::containsPoint(point, a.getMatrix(), dim)) {
            return true;
        }
    }
    return false;
}

bool fed_t::containsIntPoint(const uint32_t* point, uint32_t dim) const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::containsIntPoint(point, a.getMatrix(), dim)) {
            return true;
        }
    }
    return false;
}

// Compares raw bounds, so strictness counts: for the same value a non-strict bound, such as raw
// 11, is above the strict one, raw 10.
bool fed_t::hasBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const noexcept
{
    assert(i < block->dim && j < block->dim && "a clock index past the zone's dimension");
    for (const dbm_t& a : *this) {
        if (a(i, j) > b) {
            return true;
        }
    }
    return false;
}

bool fed_t::someMemberHasNoFixedClock() const noexcept
{
    for (const dbm_t& a : *this) {
        if (a.hasNoFixedClock()) {
            return true;
        }
    }
    return false;
}

// An empty zone counts as a member of any federation of its dimension, since it adds no points.
bool fed_t::hasMember(const dbm_t& zone) const noexcept
{
    if (zone.isEmpty()) {
        return zone.getDimension() == block->dim;
    }
    for (const dbm_t& a : *this) {
        if (a == zone) {
            return true;
        }
    }
    return false;
}

bool fed_t::hasMemberMatrix(const packed_bound_t* m, uint32_t dim) const noexcept
{
    if (dim != block->dim) {
        return false;
    }
    for (const dbm_t& a : *this) {
        // Comparing bytes decides equality only if both matrices are closed, as only then does a
        // zone have a single matrix.
        if (std::memcmp(a.getMatrix(), m, matrixBytes(dim)) == 0) {
            return true;
        }
    }
    return false;
}

// Looks for one member that contains the whole zone. False does not mean that the zone has points
// outside the federation, as several members may cover it together. An empty zone is contained
// even when there are no members.
bool fed_t::someMemberContains(const dbm_t& zone) const noexcept
{
    if (zone.isEmpty()) {
        return true;
    }
    return someMemberContainsMatrix(zone.getMatrix(), zone.getDimension());
}

bool fed_t::someMemberContainsMatrix(const packed_bound_t* m, uint32_t dim) const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::isSubsetEq(m, a.getMatrix(), dim)) {
            return true;
        }
    }
    return false;
}

bool fed_t::isIncludedInZone(const dbm_t& zone) const noexcept
{
    // This test comes first so that an empty federation is included in an empty zone as well.
    if (isEmpty()) {
        return true;
    }
    if (zone.isEmpty()) {
        return false;
    }
    return isIncludedInMatrix(zone.getMatrix(), zone.getDimension());
}

// Unlike the test for containing a zone, this one is exact: a union lies inside one zone just when
// each of its members does. Without members it is true.
bool fed_t::isIncludedInMatrix(const packed_bound_t* m, uint32_t dim) const noexcept
{
    for (const dbm_t& a : *this) {
        if (!raw::isSubsetEq(a.getMatrix(), m, dim)) {
            return false;
        }
    }
    return true;
}

bool fed_t::noMemberIncludedInMatrix(const packed_bound_t* m, uint32_t dim) const noexcept
{
    for (const dbm_t& a : *this) {
        if (raw::isSubsetEq(a.getMatrix(), m, dim)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- zone against federation

void dbm_t::convexHullWithFederation(const fed_t& fed)
{
    for (const dbm_t& a : fed) {
        convexHull(a);
    }
}

// The emptiness test must come first, because an empty zone has no matrix to pass on.
bool dbm_t::intersectsFederation(const fed_t& fed) const noexcept
{
    return !isEmpty() && fed.intersectsMatrix(getMatrix(), getDimension());
}

// ---------------------------------------------------------------- member-wise relations

relation_t fed_t::relationMemberwise(const fed_t& other) const
{
    if (block == other.block) {
        return kEqual;
    }
    if (block->dim != other.block->dim) {
        return kDifferent;
    }
    if (isEmpty()) {
        return other.isEmpty() ? kEqual : kSubset;
    }
    if (other.isEmpty()) {
        return kSuperset;
    }
    if (other.size() == 1) {
        return relationMemberwiseToMatrix(other.front().getMatrix(), block->dim);
    }
    const uint32_t dim = block->dim;
    // sub[k] records that member k here lies in some member of the other, sup[k] that the other's
    // member k lies in some member here.
    StackBuffer<uint8_t, 256> sub(size());
    StackBuffer<uint8_t, 256> sup(other.size());
    sub.clear(size());
    sup.clear(other.size());
    size_t ai = 0;
    for (const dbm_t& a : *this) {
        size_t bi = 0;
        for (const dbm_t& b : other) {
            // A pair can only set these two flags, so once both are set the comparison is skipped.
            if (!(sub[ai] && sup[bi])) {
                const relation_t r = raw::relation(a.getMatrix(), b.getMatrix(), dim);
                if (r & kSubset) {
                    sub[ai] = 1;
                }
                if (r & kSuperset) {
                    sup[bi] = 1;
                }
            }
            ++bi;
        }
        ++ai;
    }
    // Starts with both bits; one member without a container clears the bit for its direction.
    relation_t result = kEqual;
    for (size_t k = 0; k < size(); ++k) {
        if (!sub[k]) {
            result &= ~kSubset;
            break;
        }
    }
    for (size_t k = 0; k < other.size(); ++k) {
        if (!sup[k]) {
            result &= ~kSuperset;
            break;
        }
    }
    return result;
}

relation_t fed_t::relationMemberwiseToZone(const dbm_t& zone) const noexcept
{
    if (zone.getDimension() != block->dim) {
        return kDifferent;
    }
    if (isEmpty()) {
        return zone.isEmpty() ? kEqual : kSubset;
    }
    if (zone.isEmpty()) {
        return kSuperset;
    }
    return relationMemberwiseToMatrix(zone.getMatrix(), block->dim);
}

relation_t fed_t::relationMemberwiseToMatrix(const packed_bound_t* m, uint32_t dim) const noexcept
{
    if (dim != block->dim) {
        return kDifferent;
    }
    // The matrix stands for a non-empty zone, so an empty federation is strictly below it;
    // relationMemberwiseToZone deals with empty zones before it calls this.
    if (isEmpty()) {
        return kSubset;
    }
    if (size() == 1) {
        return raw::relation(front().getMatrix(), m, dim);
    }
    bool allInside = true;
    bool someContains = false;
    for (const dbm_t& a : *this) {
        const relation_t r = raw::relation(a.getMatrix(), m, dim);
        allInside = allInside && (r & kSubset) != 0;
        someContains = someContains || (r & kSuperset) != 0;
    }
    // For the subset bit all members must lie inside m, while for the superset bit a single member
    // containing m is enough.
    return (allInside ? kSubset : 0) | (someContains ? kSuperset : 0);
}

// ---------------------------------------------------------------- measures

int32_t fed_t::maxUpperBound(uint32_t c) const noexcept
{
    int32_t best = INT32_MIN;
    for (const dbm_t& a : *this) {
        best = std::max(best, a(c, 0));
    }
    return best;
}

int32_t fed_t::maxNegatedLowerBound(uint32_t k) const noexcept
{
    assert(k < block->dim && "a clock index past the zone's dimension");
    int32_t best = INT32_MIN;
    for (const dbm_t& a : *this) {
        // Row 0 holds the lower bounds negated, so the largest entry is the weakest one: x at
        // least 3 is raw -5, x at least 1 is raw -1, and the result is -1.
        best = std::max(best, a.getMatrix()[k]);
    }
    return best;
}

// Takes the largest finite value among the members and ignores members without one: 3, infinity
// and 7 give 7. kInfinityValue means that no member had a finite value, -kInfinityValue that there
// are no members.
int32_t fed_t::maxBoundedDifference(uint32_t y) const noexcept
{
    if (isEmpty()) {
        return -kInfinityValue;
    }
    int32_t best = kInfinityValue;
    bool found = false;
    for (const dbm_t& a : *this) {
        const int32_t d = a.maxBoundedDifference(y);
        // found is needed because best starts at infinity, which no finite value could exceed.
        if (d < kInfinityValue && (!found || d > best)) {
            best = d;
            found = true;
        }
    }
    return best;
}

// Starts out from the bounds in lower, then tightens each lower bound to the strongest one found
// in a member. Without members, out keeps the starting zone.
void fed_t::tightestLowerBoundZone(dbm_t& out, const int32_t* lower) const
{
    const uint32_t dim = block->dim;
    out.fromStrictLowerBounds(lower, dim);
    packed_bound_t* m = out.getCopy();
    for (const dbm_t& a : *this) {
        for (uint32_t i = 1; i < dim; ++i) {
            // A smaller entry in row 0 is a higher lower bound: of raw -5 (at least 3) and -1 (at
            // least 1), the minimum keeps -5. The diagonal entry 0 is left out, as i starts at 1.
            m[i] = std::min(m[i], a.getMatrix()[i]);
        }
    }
}

}  // namespace dbm
