/*
 * Builds the passed list or the combined passed/waiting list for a search from integer codes,
 * throwing Bug for a state representation outside 0 to 3. The shorter makePassedWaitingList
 * overload asks the environment whether sweep-line lists are disabled and leaves the choice of
 * class to the longer one. Callers own the raw pointer they receive.
 */
#include "verifier/stages/list_factories.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "pipeline/keys.h"
#include "pipeline/lists/bit_state_passed_waiting_list.h"
#include "pipeline/lists/ch_passed_waiting_list.h"
#include "pipeline/lists/css_passed_list.h"
#include "pipeline/lists/passed_list.h"
#include "pipeline/lists/sweep_line_list.h"
#include "pipeline/store/passed_waiting_list.h"

#include <cstdlib>
#include <memory>

bool sweepLineDisabled()
{
    // The environment is read on the first call only, so setting the variable later changes
    // nothing; its presence counts, not its value.
    static const bool disabled = std::getenv("VELTRA_DISABLE_SWEEPLINE") != nullptr;
    return disabled;
}

pipeline::Connectable* makePassedList(int32_t stateRepresentation)
{
    switch (stateRepresentation) {
    case 0:
    case 1: return new CSSPassedList();
    case 2: return new BitStatePassedList();
    case 3: return new CHPassedList();
    default: throw Bug(list_factory_text::BAD_REPRESENTATION);
    }
}

pipeline::Connectable* makePassedWaitingList(int32_t searchOrder, int32_t stateRepresentation, const System& system)
{
    return makePassedWaitingList(searchOrder, stateRepresentation, system, !sweepLineDisabled());
}

pipeline::Connectable* makePassedWaitingList(int32_t searchOrder, int32_t stateRepresentation, const System& system,
                                             bool sweepLineAllowed)
{
    if (searchOrder > 5)
        throw Bug(list_factory_text::BAD_ORDER);
    int order = 0;
    // Search orders 3 and 5 both become 2, while 1, 2 and 4 become 1.
    switch (searchOrder) {
    case 0: order = 0; break;
    case 3:
    case 5: order = 2; break;
    default: order = 1; break;
    }
    // Sweeping needs at least one progress measure in the model; representation 2 ignores this
    // flag.
    const bool sweep = sweepLineAllowed && !system.progressMeasures.empty();
    std::unique_ptr<pipeline::Connectable> list;
    switch (stateRepresentation) {
    case 0:
    case 1:
        if (sweep)
            list = std::make_unique<CSSSweepLinePassedWaitingList>();
        else
            list = std::make_unique<CSSPassedWaitingList>();
        break;
    case 2: list = std::make_unique<CSSBitStateHashingPassedWaitingList>(); break;
    case 3:
        if (sweep)
            list = std::make_unique<CHSweepLinePassedWaitingList>();
        else
            list = std::make_unique<CHPassedWaitingList>();
        break;
    default: throw Bug(list_factory_text::BAD_REPRESENTATION);
    }
    list->setProperty(pipeline::key::STATE_ORDER, &order);
    // Until this release, an exception from setProperty would still free the list.
    return list.release();
}
