// Timed predecessor (the delay operator of the timed-game solver), lower and
// upper facets, the split extrapolation that stays exact for diagonal
// constraints, and the past after pruning bad zones by their upper bounds.
//
// With X↓ the past of X, the predecessor of a zone g avoiding a zone b is
//     (g↓ minus b↓)  united with  ((g intersected with b↓) minus b)↓ ;
// for several bad zones it is the intersection of the predecessors for each
// bad zone (exact for convex g), and for a federation the union over its
// members. A restricting matrix, when given, is intersected with every past.

#include <cassert>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/index_checks.h"
#include "dbm/fed.h"

namespace dbm
{
namespace
{
/** z := z↓, intersected with within when given; false when empty. */
bool pastWithin(dbm_t& z, const packed_bound_t* within)
{
    z.down();
    return within == nullptr || z.intersectMatrix(within);
}

/** f := f↓, intersected with within (with its merge reduction) when given. */
void pastWithin(fed_t& f, const packed_bound_t* within)
{
    f.down();
    if (within != nullptr && !f.isEmpty()) {
        f.intersectMatrix(within);
    }
}
}  // namespace

fed_t& fed_t::timedPredecessor(const fed_t& bad, const packed_bound_t* within)
{
    if (block == bad.block) {
        return setEmpty();
    }
    if (bad.size() == 1) {
        return timedPredecessorZone(bad.front(), within);
    }
    if (bad.isEmpty()) {
        pastWithin(*this, within);
        return *this;
    }
    if (isEmpty()) {
        return *this;
    }
    const uint32_t dim = block->dim;
    fed_t result(dim);
    for (const dbm_t& g : *this) {
        dbm_t past = g;
        if (!pastWithin(past, within)) {
            continue;
        }
        fed_t alive(past);
        auto cut = [&](const dbm_t& b, fed_t& keep) {
            // keep := (past minus b↓) united with ((g ∩ b↓) minus b)↓.
            dbm_t badPast = b;
            if (!pastWithin(badPast, within)) {
                return;  // nothing of the past lies below b within the restriction
            }
            keep.subtractZone(badPast);
            dbm_t before = badPast;
            if (!before.intersect(g)) {
                return;
            }
            fed_t escape(dim);
            fromDifference(escape, before, b);
            pastWithin(escape, within);
            keep.appendAndReduce(escape);
        };
        auto it = bad.begin();
        if (past.intersects(*it)) {
            cut(*it, alive);
        }
        for (++it; it != bad.end() && !alive.isEmpty(); ++it) {
            if (!past.intersects(*it)) {
                continue;
            }
            fed_t keep(past);
            cut(*it, keep);
            alive.intersect(keep);
        }
        result.appendAndReduce(alive);
    }
    std::swap(block, result.block);
    return *this;
}

fed_t& fed_t::timedPredecessorZone(const dbm_t& bad, const packed_bound_t* within)
{
    if (bad.isEmpty()) {
        pastWithin(*this, within);
        return *this;
    }
    if (isEmpty()) {
        return *this;
    }
    const uint32_t dim = block->dim;
    fed_t result(dim);
    dbm_t badPast(dim);
    bool badPastReady = false;
    for (const dbm_t& g : *this) {
        dbm_t past = g;
        if (!pastWithin(past, within)) {
            continue;
        }
        fed_t alive(past);
        if (past.intersects(bad)) {
            if (!badPastReady) {
                badPast = bad;
                pastWithin(badPast, within);
                badPastReady = true;
            }
            if (!badPast.isEmpty()) {
                alive.subtractZone(badPast);
                fed_t escape(badPast);
                escape.intersectZone(g);
                escape.subtractZone(bad);
                pastWithin(escape, within);
                alive.appendAndReduce(escape);
            }
        }
        result.appendAndReduce(alive);
    }
    std::swap(block, result.block);
    return *this;
}

fed_t& fed_t::timedPredecessorMatrix(const packed_bound_t* bad, const packed_bound_t* within)
{
    return timedPredecessorZone(dbm_t(bad, block->dim), within);
}

// ---------------------------------------------------------------- facets

namespace
{
/** The facets of one side: for each clock whose bound on that side is finite
 * and non-strict, the member restricted to the clock sitting on the bound;
 * then, with several members, minus every member whose bounds of that side
 * are made strict. */
template <bool Lower>
fed_t facets(const fed_t& f)
{
    const uint32_t dim = f.getDimension();
    fed_t result(dim);
    for (const dbm_t& m : f) {
        fed_t pieces(dim);
        for (uint32_t i = 1; i < dim; ++i) {
            const packed_bound_t b = Lower ? m(0, i) : m(i, 0);
            if (!isNonStrict(b) || isInfinite(b)) {
                continue;
            }
            dbm_t facet = m;
            const bool kept = Lower ? facet.constrain(i, 0, 2 - b) : facet.constrain(0, i, 2 - b);
            if (kept) {
                fdbm_t* node = fdbm_t::create(facet, nullptr);
                pieces.pushMember(node);
            }
        }
        result.appendAndReduce(pieces);
    }
    if (f.size() > 1) {
        for (auto it = f.begin(); it != f.end() && !result.isEmpty(); ++it) {
            dbm_t open = *it;
            const bool kept = Lower ? open.strictLowerBounds() : open.strictUpperBounds();
            if (kept) {
                result.subtractZone(open);
            }
        }
    }
    return result;
}
}  // namespace

fed_t fed_t::lowerFacets() const
{
    if (isEmpty() || block->dim < 2) {
        return *this;
    }
    return facets<true>(*this);
}

fed_t fed_t::upperFacets() const
{
    if (isEmpty()) {
        return *this;
    }
    if (block->dim < 2) {
        return fed_t(block->dim);
    }
    return facets<false>(*this);
}

// ---------------------------------------------------------------- split extrapolation

fed_t& fed_t::splitAndExtrapolateMaxBounds(const clock_constraint_t* first,
                                           const clock_constraint_t* end, const int32_t* max)
{
    assert(clocksBelow(first, static_cast<size_t>(end - first), block->dim) && "a constraint on a clock past the zone's dimension");
    setMutable();
    const uint32_t dim = block->dim;
    for (const clock_constraint_t* c = first; c != end; ++c) {
        if (block->count == 0) {
            break;
        }
        for (fdbm_t* node = block->head; node != nullptr; node = node->next) {
            const dbm_t& m = node->zone;
            if (c->bound >= m(c->i, c->j) || 1 - c->bound >= m(c->j, c->i)) {
                continue;  // wholly on one side
            }
            // Straddles: the new node takes the side of the constraint, the
            // node itself the side of its negation; both are non-empty.
            fdbm_t* piece = fdbm_t::create(m, node->next);
            node->next = piece;
            ++block->count;
            piece->zone.constrain(c->i, c->j, c->bound);
            node->zone.constrain(c->j, c->i, 1 - c->bound);
            node = piece;
        }
    }
    // The sides are recorded on the stack for usual constraint lists.
    const size_t n = static_cast<size_t>(end - first);
    clock_constraint_t localSides[32];
    std::vector<clock_constraint_t> heapSides;
    clock_constraint_t* sides = localSides;
    if (n > 32) {
        heapSides.resize(n);
        sides = heapSides.data();
    }
    for (fdbm_t* node = block->head; node != nullptr; node = node->next) {
        dbm_t& z = node->zone;
        for (size_t k = 0; k < n; ++k) {
            const clock_constraint_t& c = first[k];
            const bool holds = c.bound >= z(c.i, c.j) || 1 - c.bound < z(c.j, c.i);
            sides[k] = holds ? c : clock_constraint_t{c.j, c.i, 1 - c.bound};
        }
        z.extrapolateMaxBounds(max);
        for (size_t k = n; k-- > 0;) {
            if (!z.constrain(sides[k])) {
                break;
            }
        }
    }
    // Extrapolation only widens, so a zone put back on its own sides never
    // empties; the clean-up is a safeguard.
    if (n != 0 && hasEmptyMember()) {
        removeEmptyMembers();
    }
    block->mergeConvexPairs(dim, 0, 0);
    return *this;
}

// ---------------------------------------------------------------- past after pruning


namespace
{
/** Whether every upper bound of z lies strictly above m's. */
bool aboveUpperBounds(const dbm_t& z, const packed_bound_t* m, uint32_t dim) noexcept
{
    if (dim < 2) {
        return false;
    }
    for (uint32_t i = 1; i < dim; ++i) {
        if (!(m[i * dim] < z(i, 0))) {
            return false;
        }
    }
    return true;
}

/** f := f minus the bad zones, except for the members whose every upper
 * bound lies strictly above those of every bad zone. Such a member has the
 * same past with or without the bad zones: delaying any of its points to the
 * member's upper boundary ends at a point above every bad zone. The test is
 * made member by member and against all bad zones at once: a member above
 * one bad zone only may still lose part of its past through another. */
template <typename Bad>
void cutUnlessAbove(fed_t& f, const Bad& bad, uint32_t dim)
{
    fed_t cut(dim);
    fed_t whole(dim);
    for (const dbm_t& z : f) {
        bool above = true;
        for (auto it = bad.begin(); it != bad.end() && above; ++it) {
            above = aboveUpperBounds(z, it->getMatrix(), dim);
        }
        (above ? whole : cut).pushMember(fdbm_t::create(z, nullptr));
    }
    if (!cut.isEmpty()) {
        for (auto it = bad.begin(); it != bad.end() && !cut.isEmpty(); ++it) {
            cut.subtractZone(*it);
        }
        whole.appendMembersLast(cut);
    }
    f = whole;
}

/** A one-zone range for cutUnlessAbove. */
struct OneZone
{
    const dbm_t* zone;
    const dbm_t* begin() const noexcept { return zone; }
    const dbm_t* end() const noexcept { return zone + 1; }
};
}  // namespace

bool fed_t::someMemberAboveUpperBounds(const packed_bound_t* m, uint32_t dim) const noexcept
{
    for (const dbm_t& z : *this) {
        if (aboveUpperBounds(z, m, dim)) {
            return true;
        }
    }
    return false;
}

fed_t& fed_t::pastAvoidingUpperBounds(const dbm_t& bad)
{
    if (!bad.isEmpty() && !isEmpty()) {
        cutUnlessAbove(*this, OneZone{&bad}, block->dim);
    }
    return down();
}

fed_t& fed_t::pastAvoidingUpperBounds(const fed_t& bad)
{
    if (sameAs(bad)) {
        return setEmpty();
    }
    if (!bad.isEmpty() && !isEmpty()) {
        cutUnlessAbove(*this, bad, block->dim);
    }
    return down();
}

}  // namespace dbm
