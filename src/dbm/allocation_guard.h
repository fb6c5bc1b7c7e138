#pragma once
// The zone library's allocation guard. A zone of a model with thousands of clocks takes
// hundreds of megabytes at once (dimension d: about 4 d^2 bytes), which a look at the
// process's size between two steps of a search would only see once taken. The owner of a
// memory budget installs a guard, which is asked before the zone library takes a large piece
// of memory from the heap (a zone block that no free list holds, a working matrix of the
// algorithms) and may refuse it by throwing: the operation that wanted the piece then fails
// with that exception before anything is taken.

#include <cstddef>

namespace dbm
{
/** Called with the size of the piece in bytes; may throw to refuse it. */
using AllocationGuard = void (*)(size_t bytes);
/** Pieces below this size are taken without asking (zones of up to 504 clocks). */
inline constexpr size_t kGuardedBytes = size_t{1} << 20;
/** Installs the guard (null: none, the default); the guard before it is returned. */
AllocationGuard setAllocationGuard(AllocationGuard guard) noexcept;
/** Asks the guard, when one is installed and bytes >= kGuardedBytes; what it throws passes. */
void guardAllocation(size_t bytes);
}  // namespace dbm
