// Exact inclusion and relations of federations. The cheap tests (block
// identity, emptiness, one-member shortcuts, inclusion in a single member)
// come first; a subtraction decides only when they cannot.

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"

namespace dbm
{
// Inclusion is in the union, not in one member: [0,2] lies in {[0,1], [1,2]} although neither
// interval contains it. The exact answer comes from subtracting fed from a copy of the zone and
// looking for a remainder. The empty zone is tested before the dimensions, so it counts as
// included whatever fed's dimension is.
bool dbm_t::isIncludedIn(const fed_t& fed) const
{
    if (isEmpty()) {
        return true;
    }
    if (fed.isEmpty() || fed.getDimension() != getDimension()) {
        return false;
    }
    if (fed.someMemberContainsMatrix(getMatrix(), getDimension())) {
        return true;
    }
    // With one member the containment test just made was already exact.
    if (fed.size() == 1) {
        return false;
    }
    fed_t rest(*this);
    rest.subtract(fed);
    return rest.isEmpty();
}

bool fed_t::isIncludedIn(const fed_t& other) const
{
    if (isEmpty() || block == other.block) {
        return true;
    }
    if (other.isEmpty() || other.getDimension() != getDimension()) {
        return false;
    }
    if (size() == 1) {
        return front().isIncludedIn(other);
    }
    // For a one-member other this test is the full answer, which is why the size check below may
    // return false without a subtraction.
    if (isIncludedInMatrix(other.front().getMatrix(), block->dim)) {
        return true;
    }
    if (other.size() == 1) {
        return false;
    }
    fed_t rest(*this);
    rest.subtract(other);
    return rest.isEmpty();
}

relation_t fed_t::relationExact(const fed_t& other) const
{
    if (block == other.block) {
        return kEqual;
    }
    // Two empty federations of unequal dimension are kDifferent here, although isIncludedIn calls
    // each included in the other.
    if (block->dim != other.block->dim) {
        return kDifferent;
    }
    return (isIncludedIn(other) ? kSubset : 0) | (other.isIncludedIn(*this) ? kSuperset : 0);
}

// Neither the dimension nor the matrix is checked here: dim must be this federation's own, and
// relationToMatrix compares it before calling.
bool fed_t::containsMatrix(const packed_bound_t* m, uint32_t dim) const
{
    if (isEmpty()) {
        return false;
    }
    if (dim < 2) {
        return true;
    }
    if (someMemberContainsMatrix(m, dim)) {
        return true;
    }
    if (size() == 1) {
        return false;
    }
    fed_t rest(m, dim);
    rest.subtract(*this);
    return rest.isEmpty();
}

relation_t fed_t::relationToMatrix(const packed_bound_t* m, uint32_t dim) const
{
    if (dim != block->dim) {
        return kDifferent;
    }
    return (isIncludedInMatrix(m, dim) ? kSubset : 0) | (containsMatrix(m, dim) ? kSuperset : 0);
}

relation_t fed_t::relationToZone(const dbm_t& zone) const
{
    if (zone.getDimension() != block->dim) {
        return kDifferent;
    }
    // An empty zone's matrix must not reach isIncludedInMatrix, hence the order of the tests. Two
    // empty operands give both flags, that is kEqual.
    const bool subset =
        isEmpty() || (!zone.isEmpty() && isIncludedInMatrix(zone.getMatrix(), block->dim));
    return (subset ? kSubset : 0) | (zone.isIncludedIn(*this) ? kSuperset : 0);
}

// Members are tested one at a time against those still present, so of several equal members one
// survives.
fed_t& fed_t::removeRedundantMembers()
{
    if (block->count < 2) {
        return *this;
    }
    setMutable();
    const uint32_t dim = block->dim;
    for (fdbm_t** link = &block->head; *link != nullptr;) {
        fdbm_t* q = *link;
        *link = q->next;
        --block->count;
        if (block->count == 0) {
            q->next = nullptr;
            block->head = q;
            block->count = 1;
            return *this;
        }
        bool allInside = true;
        for (const fdbm_t* n = block->head; n != nullptr && allInside; n = n->next) {
            allInside = raw::isSubsetEq(n->zone.getMatrix(), q->zone.getMatrix(), dim);
        }
        // q covers all the others, so it alone is the federation and no subtraction is needed.
        if (allInside) {
            fdbm_t::releaseList(block->head);
            q->next = nullptr;
            block->head = q;
            block->count = 1;
            return *this;
        }
        bool included;
        try {
            // q must be out of the list here: left in, it would be found inside itself and
            // dropped.
            included = q->zone.isIncludedIn(*this);
        } catch (...) {
            // A working zone refused (the memory budget): q goes back where it was.
            q->next = *link;
            *link = q;
            ++block->count;
            throw;
        }
        if (included) {
            fdbm_t::release(q);
            if (block->count == 1) {
                return *this;
            }
            // *link already holds q's former successor.
        } else {
            q->next = *link;
            *link = q;
            ++block->count;
            link = &q->next;
        }
    }
    return *this;
}

}  // namespace dbm
