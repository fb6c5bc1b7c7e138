/*
 * Keeps one convex hull as the entry of a discrete state and queues each new entry for
 * exploration, until refineState swaps that hull for separate marked zones. put looks up the
 * discrete key, and the mark on the entry found sends the state to storeExact or storeHull. Those
 * two and refineState all store through insertAndQueue. Replaced entries are given colour 0, so
 * later look-ups by the list's colours miss them and their queued references are skipped.
 */
#include "pipeline/lists/ch_passed_waiting_list.h"

#include "dbm/fed.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"

CSS::Reference CHPassedWaitingList::insertAndQueue(const CSS::Key& key, SymbolicState& state, const dbm::dbm_t& zone,
                                                   uint32_t colour, CSS::ReferenceData data, bool exact)
{
    CSS::Reference entry = store->insert(key, zone, colour, true);
    *entry = data;
    if (exact)
        CSS::entry(entry).flags |= kExactMark;
    try {
        pushWaiting(state, zone, entry);
    } catch (...) {
        // Not queued: nothing would ever let the entry go.
        store->setColour(entry, 0);
        store->letGo(entry);
        throw;
    }
    return entry;
}

bool CHPassedWaitingList::storeExact(SymbolicState& state, const CSS::Key& key)
{
    if (prunedByCost(state) || store->isIncluded(key, state.zone, colours, colours, colours))
        return false;
    state.zone.setMutable();
    for (const dbm::dbm_t& zone : state.zone)
        insertAndQueue(key, state, zone, waitingColour, {state.traceIndex, state.storeFlag}, true);
    return true;
}

bool CHPassedWaitingList::put(Successor* successor)
{
    // The guard returns the state to the pool on a refusal or an exception; release() below ends
    // that once the state is stored.
    pipeline::PooledState state(successor->state);
    requireStoreAndOrder();
    const CSS::Key key = CSS::makeKey(*state);
    const CSS::Iterator found = store->find(key, colours);
    state->zone.convexHull();
    if (!(found && isExact(found.reference()) ? storeExact(*state, key) : storeHull(*state, key, found)))
        return false;
    state.release();
    passOn(successor);
    return true;
}

bool CHPassedWaitingList::storeHull(SymbolicState& state, const CSS::Key& key, const CSS::Iterator& found)
{
    if (found) {
        const CSS::Reference r = found.reference();
        switch (store->relateAndEliminate(state.zone, state.getOptimalityValue(), r)) {
        case 2:
            return false;
        case 0:
            // With [0,1] stored and [3,4] put, neither contains the other, so the join gives
            // [0,4], which replaces the stored entry.
            store->joinZone(state.zone, r);
            store->setColour(r, 0);
            break;
        default: // 1: the stored hull lies inside the new one
            store->setColour(r, 0);
            break;
        }
    }
    // front() below needs a member zone, so an empty federation ends here with nothing stored.
    if (state.zone.isEmpty())
        return false;
    insertAndQueue(key, state, state.zone.front(), waitingColour, {state.traceIndex, state.storeFlag}, false);
    return true;
}

void CHPassedWaitingList::refineState(SymbolicState* state)
{
    requireStoreAndOrder();
    const CSS::Key key = CSS::makeKey(*state);
    const CSS::Iterator found = store->find(key, colours);
    if (!found)
        return;
    // Read before the entry is recoloured to 0, because the new entries must keep the hull's
    // waiting or passed colour.
    const uint32_t colour = CSS::colourOf(found.reference());
    store->setColour(found.reference(), 0);
    // Every new entry gets the state's reference data and a holder (the order).
    for (const dbm::dbm_t& zone : state->zone)
        insertAndQueue(key, *state, zone, colour, {state->traceIndex, 1}, true);
}

void CHPassedWaitingList::discardState(SymbolicState* state)
{
    requireStoreAndOrder();
    const CSS::Iterator found = store->find(CSS::makeKey(*state), colours);
    if (found)
        store->setColour(found.reference(), 0);
}
