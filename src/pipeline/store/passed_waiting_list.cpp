/*
 * Takes new states into a shared store, hands the waiting ones back and files them as passed. An
 * entry lives as long as it has a colour other than 0 or somebody holds it: the waiting order
 * holds what it queues, and popping moves that hold to current until write ends it. Domination and
 * pruning therefore just take the colour away, and get drops such references when they surface. A
 * store and an order must be set before put; after a successful get come read and then write,
 * before the next get.
 */
#include "pipeline/store/passed_waiting_list.h"
#include "pipeline/store/list_texts.h"

#include "base/errors.h"
#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"

#include <cassert>

namespace {
using namespace list_texts;
} // namespace

// ---- Enum ---------------------------------------------------------------------------

CSSPassedWaitingList::Enum::Enum(CSS* store, const ColourSet& colours): store(store), colours(colours)
{
    position = store->first(this->colours);
}

bool CSSPassedWaitingList::Enum::get(SymbolicStateReference*& out)
{
    if (!position)
        return false;
    handed = position.reference();
    store->next(position);
    out = this;
    return true;
}

int32_t CSSPassedWaitingList::Enum::read(SymbolicState& state)
{
    assert(handed != nullptr && "read before get");
    store->read(handed, state);
    state.traceIndex = handed->traceIndex;
    state.storeFlag = handed->storeFlag;
    return handed->traceIndex;
}

// ---- configuration ------------------------------------------------------------------

CSSPassedWaitingList::~CSSPassedWaitingList()
{
    // A store that goes as a whole frees no entry on its own: the waiting entries (millions
    // after a long search) need not be taken out of the order one by one to lose their marks.
    if (store && store->goesWholesale())
        return;
    clear();
}

CSSPassedWaitingList::Order* CSSPassedWaitingList::makeOrder(int32_t kind)
{
    switch (kind) {
    case 0:
        return new QueueOrder<CSS::Reference>();
    case 1:
        return new StackOrder<CSS::Reference>();
    case 2:
        return new PriorityOrder<CSS::Reference>();
    default:
        throw Bug(unknownOrder);
    }
}

void CSSPassedWaitingList::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::COLOR_STATE_SET) {
        if (value == nullptr)
            throw Bug(noStore);
        // Without both a store and an order put throws, so there can be nothing to clear. When
        // there is, the clear also drops the cost bound, which then has to be set again.
        if (store && order != nullptr)
            clear();
        std::shared_ptr<CSS> given = static_cast<CSS*>(value)->shared_from_this();
        store = std::move(given);
        passedColour = store->newColour();
        waitingColour = store->newColour();
        colours = ColourSet{passedColour, waitingColour};
    } else if (key == pipeline::key::STATE_ORDER) {
        if (value == nullptr)
            throw Bug(unknownOrder);
        Order* made = makeOrder(*static_cast<const int*>(value));  // refuses before anything changes
        if (store && order != nullptr)
            clear();
        order = made;
        children.add(made);
    } else if (key == pipeline::key::MINCOST) {
        // A real bound starts the countdown afresh; null sets noCostBound, with which prune
        // returns at once.
        bestCost = value != nullptr ? *static_cast<const int*>(value) : pipeline::noCostBound;
        if (bestCost <= pipeline::noCostBound - 1)
            countdown = interval;
    } else if (key == pipeline::key::PRUNING) {
        pruning = pipeline::toStateFunction(value);
    } else if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == pipeline::key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        addStatistic(1, group, list_texts::size, states);
        addStatistic(2, group, load, states);
    }
    // Forwarded last, so that an order added just above receives the key too.
    CompoundPassedWaitingList::setProperty(key, value);
}

void CSSPassedWaitingList::requireStoreAndOrder() const
{
    if (!store || order == nullptr)
        throw Bug(notReady);
}

// ---- put ----------------------------------------------------------------------------

bool CSSPassedWaitingList::prunedByCost(const SymbolicState& state) const
{
    // The cost is computed only when a bound is known. With bound 10 a state of cost 10 is stopped
    // and one of cost 9 goes through.
    return pruning != nullptr && bestCost <= pipeline::noCostBound - 1 && pruning(state) >= bestCost;
}

void CSSPassedWaitingList::pushWaiting(SymbolicState& state, const dbm::dbm_t& zone, CSS::Reference entry)
{
    if (!order->needsState() || state.zone.size() == 1) {
        order->push(state, entry);
        return;
    }
    // With several zones the order has to rank each entry by its own zone, so it gets a clone that
    // carries just this one.
    pipeline::PooledState copy(state.cloneDiscrete());
    copy->zone.assignZone(zone);
    order->push(*copy, entry);
}

void CSSPassedWaitingList::storeWaiting(const CSS::Key& key, SymbolicState& state)
{
    state.zone.setMutable();
    for (const dbm::dbm_t& zone : state.zone) {
        CSS::Reference entry = store->insert(key, zone, waitingColour, true);
        *entry = CSS::ReferenceData{state.traceIndex, state.storeFlag};
        try {
            pushWaiting(state, zone, entry);
        } catch (...) {
            // Not queued: nothing would ever let the entry go.
            store->setColour(entry, 0);
            store->letGo(entry);
            throw;
        }
    }
}

void CSSPassedWaitingList::passOn(Successor* successor)
{
    if (next != nullptr)
        next->put(successor);
    else
        successor->state->release();
}

bool CSSPassedWaitingList::put(Successor* successor)
{
    // Owning the state from here on releases it on each early return and when something below
    // throws.
    pipeline::PooledState state(successor->state);
    requireStoreAndOrder();
    if (prunedByCost(*state))
        return false;
    const CSS::Key key = CSS::makeKey(*state);
    // An empty zone holds no valuation: nothing to store, nothing reachable to pass on.
    if (state->zone.isEmpty() || store->isIncluded(key, state->zone, colours, colours, colours))
        return false;
    // isIncluded has taken the covered zones out by now: with x = 0 stored, the zones x = 0, 2 and
    // 3 leave 2 and 3 to be stored and passed on.
    storeWaiting(key, *state);
    // Ownership ends here because passOn gives the state to the next stage or releases it itself;
    // keeping it would release it twice.
    state.release();
    passOn(successor);
    return true;
}

// ---- get, read, write ---------------------------------------------------------------

void CSSPassedWaitingList::prune()
{
    if (pruning == nullptr || bestCost > pipeline::noCostBound - 1)
        return;
    if (system == nullptr)
        throw Bug(noSystem);
    pipeline::PooledState scratch(system->newSymbolicState());
    // Only this list's entries: the store is shared with the checker's other lists.
    CSS::Iterator it = store->first(colours);
    // A passed entry without another holder goes as soon as it loses its colour; a waiting one is
    // still held by the order and goes when get pops it.
    while (it) {
        CSS::Reference entry = it.reference();
        store->next(it);  // before the entry may go
        store->read(entry, *scratch);
        if (pruning(*scratch) >= bestCost)
            store->setColour(entry, 0);
    }
}

bool CSSPassedWaitingList::get(SymbolicStateReference*& out)
{
    requireStoreAndOrder();
    // The countdown runs only while a pass is due, so it never wraps on long searches.
    if (countdown >= 0 && countdown-- == 0)
        prune();
    CSS::Reference entry = nullptr;
    // Entries dominated or pruned since they were queued have lost the waiting colour. They are
    // let go here, so one call may pop many.
    while (order->pop(entry)) {
        if (CSS::colourOf(entry) == waitingColour) {
            // The order's hold passes to current. An earlier entry is overwritten here without
            // being let go, which is why write must come first.
            current = entry;
            out = this;
            return true;
        }
        store->letGo(entry);
    }
    current = nullptr;
    return false;
}

int32_t CSSPassedWaitingList::read(SymbolicState& state)
{
    assert(current != nullptr && "read without a waiting state");
    store->read(current, state);
    state.traceIndex = current->traceIndex;
    state.storeFlag = current->storeFlag;
    return current->traceIndex;
}

void CSSPassedWaitingList::write(bool remove)
{
    assert(current != nullptr && "write without a waiting state");
    // An entry dominated while it was handed out has colour 0 already. Making it passed would
    // bring a covered state back, so it is just let go.
    if (remove) {
        store->setColour(current, 0);
    } else if (CSS::colourOf(current) != 0) {
        store->releaseMetas(current);
        store->setColour(current, passedColour);
    }
    // Comes after the recolouring: a passed entry survives on its colour, one of colour 0 is freed
    // by this call.
    store->letGo(current);
    current = nullptr;
}

// ---- whole list ---------------------------------------------------------------------

size_t CSSPassedWaitingList::size() const
{
    // Counted by colour, as the order may still hold entries that no longer wait.
    return store ? static_cast<size_t>(store->count(waitingColour)) : 0;
}

uint64_t CSSPassedWaitingList::getStoredCount() const
{
    return store ? store->count(passedColour) + store->count(waitingColour) : 0;
}

int64_t CSSPassedWaitingList::getStatistic(int32_t id)
{
    switch (id) {
    case 1:
        return static_cast<int64_t>(getStoredCount());
    case 2:
        return static_cast<int64_t>(size());
    default:
        throw Bug(unknownStatistic);
    }
}

pipeline::Source<SymbolicStateReference*>* CSSPassedWaitingList::enumerate()
{
    if (!store)
        return nullptr;
    return new Enum(store.get(), colours);
}

void CSSPassedWaitingList::drainOrder()
{
    if (order == nullptr)
        return;
    CSS::Reference entry = nullptr;
    while (order->pop(entry))
        store->letGo(entry);
}

void CSSPassedWaitingList::clear()
{
    // The holds of the order and of current go first, so that losing the colour in recolourAll
    // frees the entries.
    if (store) {
        drainOrder();
        if (current != nullptr)
            store->letGo(current);  // handed out and never written back
        store->recolourAll(colours, 0);
    }
    current = nullptr;
    countdown = -1;
    bestCost = pipeline::noCostBound;
}
