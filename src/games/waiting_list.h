#pragma once
// The game waiting lists: the work items (waitingkey_t) of the game search
// between the stages that produce them (forward exploration, backward
// propagation) and the loop that consumes them. A key is a forward entry
// (a stored state whose successors are to be explored) or a backward entry
// (a stored state whose winning and losing zones are to be re-evaluated). The
// five lists differ only in the order in which they hand the two kinds out;
// the search priority option chooses one (makeWaitingList).
//
// Every entry holds a reference on its stored state; an entry that leaves a
// list without being handed out gives it back through the state set
// (releaseForward / releaseBackward). Entries whose states the set has dropped
// are purged while dropped records outnumber a quarter of the entries.

#include "games/state_set.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"

#include <cstdint>

class FilterConfiguration;

namespace kolu {

class WaitingList : public pipeline::Buffer<waitingkey_t, waitingkey_t>
{
public:
    /** Drops the backward entries (forward entries of stored states stay). */
    virtual void clearBackward() = 0;
};

class GeneralWaitingList;
class SingleWaitingList;
class DoubleWaitingList;
class AlternateWaitingList;

/** The list of a search priority: 0 automatic (one list, orders from "kolu:KOLUDEFAULTSEARCH"),
 * 1 one list, 2 forward first, 3 backward first, 4 alternating; null above 4. */
WaitingList* makeWaitingList(int priority);
/** The list that the time restriction of the state set hands out: one list, automatic. */
WaitingList* makeAutomaticWaitingList();

} // namespace kolu
