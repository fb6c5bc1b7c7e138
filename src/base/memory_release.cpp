#include "base/memory_release.h"

#include <malloc.h>

namespace base
{
void trimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
}  // namespace base
