#pragma once
// The 32-bit hashes of the engine's tables: a 64-bit XXH3 hash folded to 32 bits, and the
// pointer XXH3 is given for bytes that may be none.

#include <cstddef>
#include <cstdint>

namespace base
{
/** The upper half of h XOR its lower half. */
constexpr uint32_t foldHash(uint64_t h) noexcept
{
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

/** data, or a valid pointer when bytes is 0: XXH3 needs one even then, and an empty
 * vector's data() may be null. */
inline const void* hashableBytes(const void* data, size_t bytes) noexcept
{
    return bytes == 0 ? static_cast<const void*>("") : data;
}
}  // namespace base
