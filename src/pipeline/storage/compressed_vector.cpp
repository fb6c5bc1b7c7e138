#include "pipeline/storage/compressed_vector.h"

#include "base/errors.h"

namespace storage
{
size_t compressIntegers(const int32_t*, size_t, uint8_t*, size_t) { throw Bug("Not implemented"); }
void decompressIntegers(const uint8_t*, size_t, size_t, int32_t*) noexcept {}
}  // namespace storage
