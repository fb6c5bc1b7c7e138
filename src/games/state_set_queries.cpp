// KoluStorageStateSet: the queries of code that reads a solved game (actions,
// lookups for symbolic and concrete states), the merging of records after a
// search and the restarts of the cooperative, Büchi and time-optimal searches.

#include "games/state_set.h"

#include "base/errors.h"
#include "games/waiting_list.h"

namespace kolu {

std::shared_ptr<KoluStateSet::actionlist_t> KoluStorageStateSet::actions(state_t*, bool, bool, bool)
{
    throw Bug("KoluStorageStateSet::actions is not available yet");
}

KoluStateSet::state_t* KoluStorageStateSet::findIncluding(const SymbolicState&)
{
    throw Bug("KoluStorageStateSet::findIncluding is not available yet");
}

KoluStateSet::state_t* KoluStorageStateSet::findConcrete(const ConcreteState&)
{
    throw Bug("KoluStorageStateSet::findConcrete is not available yet");
}

void KoluStorageStateSet::mergeDuplicates(bool)
{
    throw Bug("KoluStorageStateSet::mergeDuplicates is not available yet");
}

void KoluStorageStateSet::reseedCooperative(pipeline::Sink<waitingkey_t>&, bool, Expression*, bool, Expression*)
{
    throw Bug("KoluStorageStateSet::reseedCooperative is not available yet");
}

bool KoluStorageStateSet::buchiIteration(bool, WaitingList&)
{
    throw Bug("KoluStorageStateSet::buchiIteration is not available yet");
}

std::unique_ptr<WaitingList> KoluStorageStateSet::restrictTime(uint32_t, int32_t, Expression*, Expression*,
                                                               Expression*)
{
    throw Bug("KoluStorageStateSet::restrictTime is not available yet");
}

} // namespace kolu
