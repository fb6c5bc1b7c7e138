#pragma once
// Where the entries of a zone's matrix lie: dim x dim packed bounds, row by row. Shared by
// the files of the zone library that work on matrices directly.

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"

namespace dbm
{
/** Bytes of the matrix of a zone of dimension dim. */
constexpr size_t matrixBytes(uint32_t dim) noexcept
{
    return sizeof(packed_bound_t) * size_t{dim} * dim;
}

namespace raw
{
/** Entry (i, j) of the dim x dim matrix dbm. */
inline packed_bound_t& at(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept
{
    return dbm[static_cast<size_t>(i) * dim + j];
}
inline packed_bound_t at(const packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept
{
    return dbm[static_cast<size_t>(i) * dim + j];
}
}  // namespace raw
}  // namespace dbm
