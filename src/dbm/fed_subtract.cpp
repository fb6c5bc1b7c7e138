// Federation subtraction, intersection and reduction by merging convex pairs.

#include <climits>
#include <cstring>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/matrix_entry.h"
#include "dbm/member_list.h"
#include "dbm/stack_buffer.h"

namespace dbm
{
namespace
{
// A constraint of z on the difference of clocks i and j, kept as row and column of the matrix,
// along which the member may still have to be cut.
struct Candidate
{
    uint32_t i;
    uint32_t j;
};

/** Puts the members a walk took out of the block back into it: those it made so far (result)
 * and those it had not come to (rest, the member at hand first). A zone operation of the walk
 * may be refused half-way (the memory budget's guard throws when a new zone is asked for):
 * the members it held in its own lists would be lost with their zones. The federation then
 * holds valid members, though not the operation's result. */
void restoreMembers(ifed_t* block, fdbm_t* result, uint64_t resultCount, fdbm_t* rest) noexcept
{
    // The caller keeps no count of the members it has not reached, so they are counted here.
    uint64_t restCount = 0;
    for (const fdbm_t* n = rest; n != nullptr; n = n->next)
        ++restCount;
    block->head = fdbm_t::concat(result, rest);
    block->count = resultCount + restCount;
}
}  // namespace

/** A reference to the member whose block holds the matrix m, or an empty
 * handle when m lies elsewhere. Operations that release members while they
 * read m hold it, so that m stays valid and unchanged to the end. */
dbm_t memberHoldingMatrix(const ifed_t* block, const packed_bound_t* m) noexcept
{
    for (const fdbm_t* n = block->head; n != nullptr; n = n->next) {
        // The address is compared, not the content: an equal matrix stored elsewhere needs no
        // protection.
        if (n->zone.getMatrix() == m) {
            return n->zone;
        }
    }
    return dbm_t();
}

// ---------------------------------------------------------------- splitting one member

fdbm_t* fdbm_t::splitAgainst(const packed_bound_t* z, uint32_t dim, const uint32_t* graph,
                             size_t count, size_t& pieceCount)
{
    pieceCount = 0;
    fdbm_t* pieces = nullptr;
    // The pieces made so far go back to the pool when a new zone is refused half-way (the
    // member itself stays with its caller, valid).
    try {
        const packed_bound_t* m = zone.getMatrix();

        // count must be at least the number of bits set in graph, since each bit can yield one
        // candidate.
        StackBuffer<Candidate, 128> cand(count);
        size_t n = 0;
        const size_t bits = size_t{dim} * dim;
        for (size_t w = 0; w * 32 < bits; ++w) {
            // word &= word - 1 clears the lowest set bit, so the loop runs once per constraint of
            // the graph and skips the other entries.
            for (uint32_t word = graph[w]; word != 0; word &= word - 1) {
                const size_t k = w * 32 + static_cast<size_t>(__builtin_ctz(word));
                const uint32_t i = static_cast<uint32_t>(k / dim);
                const uint32_t j = static_cast<uint32_t>(k % dim);
                // Only a bound of z strictly tighter than the member's can cut something off.
                if (z[k] < m[k]) {
                    cand[n++] = Candidate{i, j};
                }
            }
        }
        // No bound of z cuts the member, so it lies wholly inside z and nothing is left of it.
        if (n == 0) {
            release(this);
            return nullptr;
        }

        // Each round drops the candidates that no longer matter, picks one of the rest and cuts
        // along it. Every round removes at least the chosen candidate, so the loop ends.
        for (;;) {
            // The matrix is fetched again each round because getCopy in the previous round may
            // have moved the zone to another block.
            m = zone.getMatrix();
            size_t chosen = SIZE_MAX;
            int64_t bestScore = 0;
            bool infiniteChosen = false;
            for (size_t c = 0; c < n;) {
                const uint32_t i = cand[c].i;
                const uint32_t j = cand[c].j;
                const packed_bound_t zij = z[i * dim + j];
                const packed_bound_t mij = m[i * dim + j];
                if (contradicts(zij, m[j * dim + i])) {
                    // What is left of the member lies wholly outside z.
                    next = pieces;
                    ++pieceCount;
                    return this;
                }
                if (zij >= mij) {
                    // Earlier cuts made this constraint hold in the whole member.
                    cand[c] = cand[--n];
                    if (chosen == n) {
                        chosen = c;
                    }
                    if (n == 0) {
                        release(this);
                        return pieces;
                    }
                    continue;
                }
                if (!infiniteChosen) {
                    int64_t score;
                    // A member unbounded in this direction gets a score near INT_MIN, and the
                    // scoring of further candidates stops for this round. The loop still runs on,
                    // to find contradicted or satisfied constraints.
                    if (isInfinite(mij)) {
                        score = int64_t{INT_MIN} + 2;
                        infiniteChosen = true;
                    } else {
                        // The score is the distance from the member's bound to z's, and the lowest
                        // wins: the deepest cut goes first. In the example above the cut at 2
                        // scores 5 - 9 = -4 and the cut at 1 scores -1 - 1 = -2.
                        score = int64_t{zij | 1} - mij;
                        const int64_t zn = zij | 1;
                        for (uint32_t k = 0; k < dim; ++k) {
                            if (k == i || k == j) {
                                continue;
                            }
                            const packed_bound_t mik = m[i * dim + k];
                            const packed_bound_t zkj = z[k * dim + j];
                            const packed_bound_t zik = z[i * dim + k];
                            const packed_bound_t mkj = m[k * dim + j];
                            // The bound is no tighter than a path through clock k made of one
                            // bound of the member and one of z. Once z's part of that path has
                            // been cut, this constraint may hold by itself and cost no piece, so
                            // it is put off with the worst score. Strictness is ignored by setting
                            // the low bit, which makes this a heuristic for the order only.
                            if ((isFinite(mik) && isFinite(zkj) &&
                                 zn >= int64_t{mik | 1} + int64_t{zkj | 1}) ||
                                (isFinite(zik) && isFinite(mkj) &&
                                 zn >= int64_t{zik | 1} + int64_t{mkj | 1})) {
                                score = kInfinity;
                                break;
                            }
                        }
                    }
                    if (chosen == SIZE_MAX || score < bestScore) {
                        chosen = c;
                        bestScore = score;
                    }
                }
                ++c;
            }

            const uint32_t i = cand[chosen].i;
            const uint32_t j = cand[chosen].j;
            cand[chosen] = cand[--n];
            const packed_bound_t zij = z[i * dim + j];
            if (n == 0) {
                // The member itself becomes the last piece: the part beyond z's bound.
                packed_bound_t* w = zone.getCopy();
                // 1 - zij is the packed complement of a bound: x <= 2 is packed as 5, and 1 - 5 =
                // -4 means -x < -2, that is x > 2. A weak bound turns strict and a strict one
                // weak, so the two sides neither overlap nor leave a point out.
                w[j * dim + i] = 1 - zij;
                raw::closeAfterConstrain(w, dim, j, i);
                next = pieces;
                ++pieceCount;
                return this;
            }
            // The piece is a copy of the member as it stands, limited to the side beyond z's
            // bound.
            fdbm_t* piece = create(pieces);
            idbm_t* b = dbm_t::newBlock(dim);
            piece->zone = dbm_t::adopt(b);
            packed_bound_t* p = b->getMatrix();
            std::memcpy(p, zone.getMatrix(), matrixBytes(dim));
            p[j * dim + i] = 1 - zij;
            raw::closeAfterConstrain(p, dim, j, i);
            pieces = piece;
            ++pieceCount;

            // The member keeps the side within z's bound. Later pieces are cut from this
            // remainder, so they cannot overlap the earlier ones.
            packed_bound_t* w = zone.getCopy();
            w[i * dim + j] = zij;
            raw::closeAfterConstrain(w, dim, i, j);
        }
    } catch (...) {
        releaseList(pieces);
        pieceCount = 0;
        throw;
    }
}

// ---------------------------------------------------------------- subtraction

namespace
{
/** Subtracts the closed zone z (with its graph) from the block's members. */
void subtractWithGraph(ifed_t* block, const packed_bound_t* z, const uint32_t* graph, size_t count)
{
    const uint32_t dim = block->dim;
    fdbm_t* result = nullptr;
    uint64_t resultCount = 0;
    fdbm_t* node = block->head;
    // The members are held only by result and node during the walk, so every way out must put them
    // back into the block.
    block->head = nullptr;
    block->count = 0;
    while (node != nullptr) {
        // The successor is saved first because splitAgainst may release the node or relink it in
        // front of its pieces.
        fdbm_t* following = node->next;
        // A member apart from z stays whole. Testing it here also meets the precondition of
        // splitAgainst.
        if (!raw::intersects(node->zone.getMatrix(), z, dim)) {
            node->next = result;
            result = node;
            ++resultCount;
        } else {
            size_t pieceCount = 0;
            fdbm_t* pieces = nullptr;
            try {
                pieces = node->splitAgainst(z, dim, graph, count, pieceCount);
            } catch (...) {
                // splitAgainst changes the node's link only just before it returns, so after a
                // throw the node still leads the members not yet visited.
                restoreMembers(block, result, resultCount, node);
                throw;
            }
            uint64_t pc = pieceCount;
            // The pieces of one member are disjoint from each other but may include, or lie in,
            // members already in result. Both lists are pruned against each other before they are
            // joined.
            ifed_t::pruneMutualInclusions(result, resultCount, pieces, pc, dim);
            result = joinShorterFirst(result, resultCount, pieces, pc);
            resultCount += pc;
        }
        node = following;
    }
    block->head = result;
    block->count = resultCount;
}
}  // namespace

void ifed_t::subtractZone(const dbm_t& z)
{
    // Below dimension 2 there are no clocks to cut along, so subtracting a non-empty zone leaves
    // nothing.
    if (dim < 2) {
        fdbm_t::releaseList(head);
        head = nullptr;
        count = 0;
        return;
    }
    size_t graphCount = 0;
    // The graph belongs to z's block, so the caller must keep that block alive and unchanged
    // during the walk.
    const uint32_t* graph = z.getBlock()->getMinimalGraph(graphCount);
    subtractWithGraph(this, z.getMatrix(), graph, graphCount);
}

// Same walk as subtractWithGraph, but a bare matrix has no stored graph, so one is computed here.
// m must be closed, non-empty and of dimension d, and must not be changed by the walk; the callers
// hold a reference when it belongs to a member.
void ifed_t::subtractMatrix(const packed_bound_t* m, uint32_t d)
{
    if (d < 2) {
        fdbm_t::releaseList(head);
        head = nullptr;
        count = 0;
        return;
    }
    StackBuffer<uint32_t, 64> graph(raw::graphWords(d));
    uint64_t graphCount = 0;
    bool graphReady = false;
    fdbm_t* result = nullptr;
    uint64_t resultCount = 0;
    fdbm_t* node = head;
    head = nullptr;
    count = 0;
    while (node != nullptr) {
        fdbm_t* following = node->next;
        if (!raw::intersects(node->zone.getMatrix(), m, d)) {
            node->next = result;
            result = node;
            ++resultCount;
            node = following;
            continue;
        }
        if (!graphReady) {
            // Computed once, and only when some member meets m.
            graphCount = raw::computeMinimalGraph(m, d, graph.data());
            graphCount = raw::dropImpliedLowerBounds(m, d, graph.data(), graphCount);
            graphReady = true;
            if (graphCount == 0) {
                // m is the universal zone: nothing is left.
                fdbm_t::releaseList(result);
                // node has not been moved yet and still leads the members to come, so this
                // releases the rest of the federation.
                fdbm_t::releaseList(node);
                return;
            }
        }
        size_t pieceCount = 0;
        fdbm_t* pieces = nullptr;
        try {
            pieces = node->splitAgainst(m, d, graph.data(), graphCount, pieceCount);
        } catch (...) {
            restoreMembers(this, result, resultCount, node);
            throw;
        }
        uint64_t pc = pieceCount;
        ifed_t::pruneMutualInclusions(result, resultCount, pieces, pc, d);
        result = joinShorterFirst(result, resultCount, pieces, pc);
        resultCount += pc;
        node = following;
    }
    head = result;
    count = resultCount;
}

fed_t& fed_t::subtractZone(const dbm_t& zone)
{
    if (isEmpty() || zone.isEmpty()) {
        return *this;
    }
    if (block->dim == 1) {
        return setEmpty();
    }
    setMutable();
    // The zone may be one of this federation's own members: the walk may
    // release that member, so a reference of our own keeps its block (matrix
    // and graph) alive and unchanged until the walk ends.
    const dbm_t keep = zone;
    block->subtractZone(keep);
    return *this;
}

fed_t& fed_t::subtract(const fed_t& other)
{
    if (block == other.block) {
        return setEmpty();
    }
    // This shortcut also serves an empty left side, since subtractZone checks for that itself.
    if (other.size() == 1) {
        return subtractZone(other.front());
    }
    if (isEmpty() || other.isEmpty()) {
        return *this;
    }
    setMutable();
    // The zones of other need no extra reference: its block is a different one and holds them
    // throughout. The walk stops as soon as nothing is left to subtract from.
    for (const fdbm_t* g = other.getHead(); g != nullptr && block->count != 0; g = g->next) {
        block->subtractZone(g->zone);
    }
    return *this;
}

fed_t& fed_t::subtractMatrix(const packed_bound_t* m)
{
    if (isEmpty()) {
        return *this;
    }
    if (block->dim == 1) {
        return setEmpty();
    }
    setMutable();
    // Taken after setMutable, so that the search runs over the list the walk is going to change.
    const dbm_t keep = memberHoldingMatrix(block, m);
    block->subtractMatrix(m, block->dim);
    return *this;
}

fed_t& fed_t::subtractMatrixThenDown(const packed_bound_t* m)
{
    if (isEmpty()) {
        return *this;
    }
    const uint32_t dim = block->dim;
    if (dim <= 1) {
        // m is the one non-empty zone of dimension 1: nothing is left.
        return setEmpty();
    }
    // The past of (M minus m) equals the past of M when every upper bound of M
    // is strictly weaker than m's: delaying any point of M far enough leaves m
    // while staying in M. Only when that holds for every member may the
    // subtraction be skipped.
    bool skip = true;
    for (const dbm_t& a : *this) {
        // With M = [0,5] and m = [1,3], the past of what remains is [0,5], just as for M, so the
        // subtraction is skipped. With M = [0,3] only [0,1) remains and its past is smaller, so it
        // must run. Two infinite bounds are equal, not weaker, and also force the subtraction.
        for (uint32_t i = 1; i < dim && skip; ++i) {
            skip = a(i, 0) > m[i * dim];
        }
        if (!skip) {
            break;
        }
    }
    if (!skip) {
        setMutable();
        const dbm_t keep = memberHoldingMatrix(block, m);
        block->subtractMatrix(m, dim);
    }
    return down();
}

void fed_t::fromDifference(fed_t& out, const dbm_t& x, const dbm_t& y)
{
    const uint32_t dim = x.getDimension();
    // A zone minus itself is empty, which the shared block tells without a look at the matrices.
    if (x.isEmpty() || dim < 2 || x.sameAs(y)) {
        out.setEmptyWithDimension(dim);
        return;
    }
    // The two cases in which x is untouched. The second also meets the precondition of
    // splitAgainst.
    if (y.isEmpty() || !x.intersects(y)) {
        out.assignZone(x);
        return;
    }
    size_t graphCount = 0;
    const uint32_t* graph = y.getBlock()->getMinimalGraph(graphCount);
    // A node of its own gives splitAgainst a member to use up.
    fdbm_t* node = fdbm_t::create(x, nullptr);
    size_t pieceCount = 0;
    fdbm_t* pieces = node->splitAgainst(y.getMatrix(), dim, graph, graphCount, pieceCount);
    // out is assigned only after the split has delivered all its pieces.
    out = fed_t(ifed_t::create(dim, pieceCount, pieces));
}

void fed_t::fromDifference(fed_t& out, const dbm_t& x, const packed_bound_t* m)
{
    const uint32_t dim = x.getDimension();
    if (x.isEmpty() || dim < 2) {
        out.setEmptyWithDimension(dim);
        return;
    }
    if (!raw::intersects(x.getMatrix(), m, dim)) {
        out.assignZone(x);
        return;
    }
    StackBuffer<uint32_t, 64> graph(raw::graphWords(dim));
    uint64_t graphCount = raw::computeMinimalGraph(m, dim, graph.data());
    graphCount = raw::dropImpliedLowerBounds(m, dim, graph.data(), graphCount);
    // m puts no constraint on the clocks, so it covers the whole of x.
    if (graphCount == 0) {
        out.setEmptyWithDimension(dim);
        return;
    }
    fdbm_t* node = fdbm_t::create(x, nullptr);
    size_t pieceCount = 0;
    fdbm_t* pieces = node->splitAgainst(m, dim, graph.data(), graphCount, pieceCount);
    out = fed_t(ifed_t::create(dim, pieceCount, pieces));
}

void fed_t::fromDifference(fed_t& out, const packed_bound_t* x, const packed_bound_t* y,
                           uint32_t dim)
{
    if (dim < 2) {
        out.setEmptyWithDimension(dim);
        return;
    }
    // Once x is a zone, the overload taking a zone and a matrix does the work.
    fromDifference(out, dbm_t(x, dim), y);
}

// ---------------------------------------------------------------- intersection

namespace
{
/** Member-wise intersection with the closed matrix m; when shared is given, a
 * member replaced by the whole zone shares that block instead of a copy. */
void intersectMembers(ifed_t* block, const packed_bound_t* m, const dbm_t* shared)
{
    const uint32_t dim = block->dim;
    bool replaced = false;
    for (fdbm_t** link = &block->head; *link != nullptr;) {
        dbm_t& z = (*link)->zone;
        // The member already is the zone, so the intersection would change nothing.
        if (shared != nullptr && z.sameAs(*shared)) {
            link = &(*link)->next;
            continue;
        }
        // Only a member whose block has other holders is classified first: if the result is the
        // member itself, m or nothing, no private copy has to be made. A sole holder goes straight
        // to the intersection.
        if (z.getBlock()->refCount > 1) {
            const relation_t r = raw::relation(z.getMatrix(), m, dim);
            if (r == kSuperset) {
                // Each member strictly containing m shrinks to exactly m. One such result is
                // enough, so later ones are dropped as duplicates.
                if (replaced) {
                    dropAt(link, block->count);
                    continue;
                }
                replaced = true;
                if (shared != nullptr) {
                    z = *shared;
                } else {
                    z.setEmptyWithDimension(dim);
                    z.assignMatrix(m, dim);
                }
                link = &(*link)->next;
                continue;
            }
            // The member lies within m, or equals it, and stays as it is.
            if ((r & kSubset) != 0) {
                link = &(*link)->next;
                continue;
            }
            if (!raw::intersects(z.getMatrix(), m, dim)) {
                dropAt(link, block->count);
                continue;
            }
        }
        // A false result means the intersection is empty, and an empty zone may not stay in the
        // list.
        if (!raw::intersect(z.getCopy(), m, dim)) {
            dropAt(link, block->count);
            continue;
        }
        link = &(*link)->next;
    }
}
}  // namespace

void ifed_t::intersectMatrix(const packed_bound_t* m, uint32_t)
{
    intersectMembers(this, m, nullptr);
}

void ifed_t::intersectZone(const dbm_t& z)
{
    intersectMembers(this, z.getMatrix(), &z);
}

fed_t& fed_t::intersectZone(const dbm_t& zone)
{
    if (zone.isEmpty()) {
        return setEmpty();
    }
    if (isEmpty()) {
        return *this;
    }
    setMutable();
    block->intersectZone(zone);
    // Members that were apart or distinct may now include each other or form a convex union, so
    // all pairs are looked at again.
    block->mergeConvexPairs(block->dim, 0, 0);
    return *this;
}

fed_t& fed_t::intersectMatrix(const packed_bound_t* m)
{
    if (isEmpty()) {
        return *this;
    }
    setMutable();
    block->intersectMatrix(m, block->dim);
    block->mergeConvexPairs(block->dim, 0, 0);
    return *this;
}

// Distributes the intersection over the members of other. Example: {[0,2], [5,7]} with {[1,3],
// [6,8]}: a copy of the list cut by [6,8] gives [6,7], then the own list cut by [1,3] gives [1,2],
// and the result is {[6,7], [1,2]}.
fed_t& fed_t::intersect(const fed_t& other)
{
    if (block == other.block) {
        return *this;
    }
    if (other.isEmpty()) {
        return setEmpty();
    }
    if (isEmpty()) {
        return *this;
    }
    setMutable();
    const uint32_t dim = block->dim;
    fed_t acc(dim);
    ifed_t* a = acc.getMutableBlock();
    // The first member of other is left for the end: the own list can then be cut directly, which
    // saves one copy. Until then the own list must stay as it is, since each round copies it.
    for (const fdbm_t* g = other.getHead()->next; g != nullptr; g = g->next) {
        fed_t part(ifed_t::create(dim, block->count, fdbm_t::copyList(block->head, nullptr)));
        ifed_t* p = part.block;
        p->intersectZone(g->zone);
        if (p->count != 0) {
            // The members gathered earlier have been reduced among themselves, so only pairs with
            // a new member need a look.
            const uint64_t former = a->count;
            a->head = fdbm_t::concat(a->head, p->head);
            a->count += p->count;
            // The nodes now belong to acc; part has to forget them, or both would release them.
            p->head = nullptr;
            p->count = 0;
            a->mergeConvexPairs(dim, former, 0);
        }
    }
    block->intersectZone(other.front());
    const uint64_t accCount = a->count;
    block->head = fdbm_t::concat(a->head, block->head);
    block->count += accCount;
    // As with part above, the nodes have moved to the own block and acc must not release them.
    a->head = nullptr;
    a->count = 0;
    block->mergeConvexPairs(dim, accCount, 0);
    return *this;
}

// ---------------------------------------------------------------- reduction

void ifed_t::mergeConvexPairs(uint32_t d, uint64_t start, int mode)
{
    if (count < 2 || count <= start) {
        return;
    }
    fdbm_t** sLink = &head;
    // The first member has no predecessor, so a start of 0 begins at the second one just as 1
    // does.
    for (uint64_t k = 0; k < (start == 0 ? 1 : start); ++k) {
        sLink = &(*sLink)->next;
    }
    const bool heuristic = fed_t::getMergeHeuristic();
    while (*sLink != nullptr) {
        fdbm_t* s = *sLink;
        // Zones of dimension 1 are all equal, so every member after the first is a duplicate.
        if (d < 2) {
            dropAt(sLink, count);
            continue;
        }
        bool sRemoved = false;
        fdbm_t** tLink = &head;
        while (*tLink != s) {
            fdbm_t* t = *tLink;
            const packed_bound_t* b = s->zone.getMatrix();
            const packed_bound_t* c = t->zone.getMatrix();
            bool gap = false;
            bool tContainsS = true;
            bool sContainsT = true;
            uint32_t q = 0;
            for (uint32_t i = 1; i < d && !gap; ++i) {
                bool coincides = false;
                for (uint32_t k = 0; k < i; ++k) {
                    const packed_bound_t cik = c[i * d + k];
                    const packed_bound_t cki = c[k * d + i];
                    const packed_bound_t bik = b[i * d + k];
                    const packed_bound_t bki = b[k * d + i];
                    // The pair is apart when an upper bound of one and the opposite bound of the
                    // other leave room between them. Subtracting the common low bit lets zones
                    // that just touch pass: [0,1) and [1,2] give 2 - 1 = 1, no gap, while [0,1)
                    // and (1,2] give 2 - 2 = 0, because the point 1 is missing from both.
                    if ((isFinite(cki) && isFinite(bik) && cki + bik - (cki & bik & 1) <= 0) ||
                        (isFinite(cik) && isFinite(bki) && cik + bki - (cik & bki & 1) <= 0)) {
                        gap = true;
                        break;
                    }
                    if (cik < bik || cki < bki) {
                        tContainsS = false;
                    }
                    if (bik < cik || bki < cki) {
                        sContainsT = false;
                    }
                    if (cik == bik && cki == bki) {
                        coincides = true;
                    }
                }
                // q counts the clocks whose two bounds against some lower index, the reference
                // included, are the same in both zones.
                if (coincides) {
                    ++q;
                }
            }
            if (gap) {
                tLink = &t->next;
                continue;
            }
            if (tContainsS) {
                dropAt(sLink, count);
                sRemoved = true;
                // sLink already points to the successor of s, which is why sRemoved keeps the end
                // of the loop from advancing it.
                break;
            }
            if (sContainsT) {
                // When t stands directly before s, sLink lies inside the node about to be dropped.
                // tLink will lead to s after the drop.
                if (sLink == &t->next) {
                    sLink = tLink;
                }
                dropAt(tLink, count);
                continue;
            }
            if (d <= 2) {
                ++q;
            }
            // Cheap filter before the costly hull test. The heuristic allows at most one clock
            // without matching bounds: for [0,1]x[0,2] and [1,2]x[0,2], d is 3 and only the second
            // clock matches, so q = 1 and 1 + 2 >= 3 passes. Otherwise one matching clock is
            // enough.
            const bool tryPair = (mode == 0 && heuristic) ? q + 2 >= d : q != 0;
            if (!tryPair) {
                tLink = &t->next;
                continue;
            }
            dbm_t hull = s->zone;
            hull.convexHull(t->zone);
            fed_t rest(hull);
            rest.subtractZone(s->zone);
            // The hull contains both zones, so it equals their union exactly when everything
            // outside s lies in t. For the two boxes above, the hull [0,2]x[0,2] minus s is
            // (1,2]x[0,2], inside t, and they merge.
            bool merge = rest.isEmpty() || rest.isIncludedInZone(t->zone);
            // In the other modes the remaining members may cover what the pair leaves open. Say s
            // = [0,1]x[0,2], t = [1,2]x[0,1] and u = [1,2]x[1,2], all with the same interval of a
            // third clock: the hull of s and t has (1,2]x(1,2] left over, which u covers, so the
            // federation's union does not grow.
            if (!merge && mode != 0) {
                rest.subtractZone(t->zone);
                for (fdbm_t* u = head; u != nullptr && !rest.isEmpty(); u = u->next) {
                    if (u == s || u == t) {
                        continue;
                    }
                    if (mode == 1) {
                        rest.admitMatrix(u->zone.getMatrix(), d);
                    } else {
                        rest.subtractZone(u->zone);
                    }
                }
                merge = rest.isEmpty();
            }
            if (!merge) {
                tLink = &t->next;
                continue;
            }
            s->zone = hull;
            // Same precaution as above: sLink must not stay inside the node of t.
            if (sLink == &t->next) {
                sLink = tLink;
            }
            dropAt(tLink, count);
            // s has grown, so members that did not fit it before may do so now, and the comparison
            // starts over from the head.
            tLink = &head;
        }
        if (!sRemoved) {
            sLink = &(*sLink)->next;
        }
    }
}

// The first start members are taken to be reduced among themselves already; 0 compares all pairs.
fed_t& fed_t::mergeReduce(uint64_t start, int mode)
{
    if (block->count < 2) {
        return *this;
    }
    setMutable();
    block->mergeConvexPairs(block->dim, start, mode);
    return *this;
}

// Moves the members of other over without copying them and leaves other empty. Only pairs with at
// least one moved member are tried for merging.
fed_t& fed_t::appendAndReduce(fed_t& other)
{
    // Taking one's own members leaves them where they are.
    if (other.isEmpty() || &other == this) {
        return *this;
    }
    setMutable();
    // The two federations may share a block, so each gets its own before the lists are relinked.
    other.setMutable();
    const uint64_t former = block->count;
    block->head = fdbm_t::concat(block->head, other.block->head);
    block->count += other.block->count;
    other.block->head = nullptr;
    other.block->count = 0;
    block->mergeConvexPairs(block->dim, former, 0);
    return *this;
}

}  // namespace dbm
