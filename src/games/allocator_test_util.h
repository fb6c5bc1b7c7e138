#pragma once
// One pool allocator for all the game state sets a test program or a benchmark
// makes. A new allocator maps its first 32 MB pool at once, which costs
// milliseconds under the address sanitizer; the state sets of one process can
// share one allocator as the zone storages of a checker do (every zone a set
// stores goes back to the allocator when the set is destroyed).

#include "base/data_allocator.h"

#include <memory>

namespace kolu::testing {

inline std::shared_ptr<base::DataAllocator> sharedAllocator()
{
    static const std::shared_ptr<base::DataAllocator> allocator = std::make_shared<base::DataAllocator>();
    return allocator;
}

} // namespace kolu::testing
