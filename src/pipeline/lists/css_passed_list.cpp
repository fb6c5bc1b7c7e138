/*
 * Two passed lists that keep their zones in a shared store, each under a colour of its own.
 * setProperty must supply the store before put or add is called. put stops a covered successor and
 * hands any other to the next stage, while add is what records a state. The exact list works zone
 * by zone; the hull list relates a state to the entry found for its discrete part.
 */
#include "pipeline/lists/css_passed_list.h"

#include "dbm/fed.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"

CSSPassedList::~CSSPassedList()
{
    // The store is shared and may outlive the list, so the list's entries must not stay behind in
    // it.
    clear();
}

void CSSPassedList::setProperty(const char* key, void* value)
{
    if (key != pipeline::key::COLOR_STATE_SET)
        return;
    // Must come before css and colour change, since afterwards the old entries could no longer be
    // reached. If shared_from_this throws, the list keeps its old store, without its entries.
    clear();
    css = static_cast<CSS*>(value)->shared_from_this();
    colour = css->newColour();
    colours = ColourSet{colour};
}

void CSSPassedList::clear()
{
    if (css)
        css->recolourAll(colours, 0);
}

bool CSSPassedList::put(Successor* successor)
{
    assert(css && "passed list used before it has a store");
    // Held until it is passed on: the look-up may fail (the memory budget).
    pipeline::PooledState s(successor->state);
    if (css->isIncluded(CSS::makeKey(*s), s->zone, ColourSet{}, colours, colours))
        return false;
    s.release();
    next->put(successor);
    return true;
}

void CSSPassedList::add(SymbolicState* state)
{
    assert(css && "passed list used before it has a store");
    const CSS::Key key = CSS::makeKey(*state);
    if (css->isIncluded(key, state->zone, colours, colours, colours))
        return;
    for (const dbm::dbm_t& z : state->zone)
        css->letGo(css->insert(key, z, colour, false));
}

bool CHPassedList::put(Successor* successor)
{
    assert(css && "passed list used before it has a store");
    // Held until it is passed on: relating and joining zones may fail (the memory budget).
    pipeline::PooledState s(successor->state);
    const CSS::Iterator found = css->find(CSS::makeKey(*s), colours);
    if (found) {
        switch (css->relateAndEliminate(s->zone, s->getOptimalityValue(), found.reference())) {
        case 2:
            return false;
        case 0:
            // With [0,4] stored, a put of [6,7] passes on [0,7]; the stored entry keeps its zone.
            css->joinZone(s->zone, found.reference());
            break;
        default:
            break;
        }
    }
    s.release();
    next->put(successor);
    return true;
}

void CHPassedList::add(SymbolicState* state)
{
    assert(css && "passed list used before it has a store");
    const CSS::Key key = CSS::makeKey(*state);
    const CSS::Iterator found = css->find(key, colours);
    // Changes the caller's state: its zone stays a hull, possibly widened by the join below, after
    // the call.
    state->zone.convexHull();
    if (found) {
        switch (css->relateAndEliminate(state->zone, state->getOptimalityValue(), found.reference())) {
        case 1:
            css->setColour(found.reference(), 0);
            break;
        case 0:
            css->joinZone(state->zone, found.reference());
            css->setColour(found.reference(), 0);
            break;
        default:
            return; // covered: nothing is stored
        }
    }
    if (!state->zone.isEmpty())
        css->letGo(css->insert(key, state->zone.front(), colour, false));
}
