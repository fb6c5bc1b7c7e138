#include "games/strategy.h"

namespace kolu {

uintptr_t actionKey(Transition transition)
{
    if (!transition || transition.isEmpty())
        return 0;
    return reinterpret_cast<uintptr_t>(Transition::intern(transition.data()).data()) >> 2;
}

} // namespace kolu
