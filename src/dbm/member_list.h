#pragma once
// Steps on a federation's list of member nodes, shared by the federation operations.

#include <cstdint>

#include "dbm/fed.h"

namespace dbm
{
/** Unlinks the node at *link, releases it and decrements count. */
inline void dropAt(fdbm_t** link, uint64_t& count) noexcept
{
    fdbm_t* node = *link;
    *link = node->next;
    fdbm_t::release(node);
    --count;
}

/** Joins two lists with the shorter one first; on equal lengths a stays first. */
inline fdbm_t* joinShorterFirst(fdbm_t* a, uint64_t aCount, fdbm_t* b, uint64_t bCount) noexcept
{
    return bCount >= aCount ? fdbm_t::concat(a, b) : fdbm_t::concat(b, a);
}
}  // namespace dbm
