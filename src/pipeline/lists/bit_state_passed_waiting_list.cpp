/*
 * Keeps waiting zones as coloured store entries and passed ones as bits, with queued items linking
 * the two. put adds an entry and an item per zone; get pops items until one is still worth
 * exploring and keeps it in current, on which read and write then act. The store and an order must
 * arrive through setProperty first, or put and get throw. After a successful get, write must come
 * before the next get, which overwrites current and with it the hold on the entry.
 */
#include "pipeline/lists/bit_state_passed_waiting_list.h"

#include "base/errors.h"
#include "dbm/fed.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"
#include "pipeline/store/list_texts.h"

CSSBitStateHashingPassedWaitingList::~CSSBitStateHashingPassedWaitingList()
{
    clear();
}

void CSSBitStateHashingPassedWaitingList::setProperty(const char* key, void* value)
{
    CompoundPassedWaitingList::setProperty(key, value);
    using namespace pipeline;
    if (key == key::COLOR_STATE_SET) {
        // Entries and colours belong to the old store, so they are given up before it is replaced.
        // clear also forgets the cost bound, so a MINCOST sent earlier has to be sent again.
        if (store && order != nullptr)
            clear();
        store = static_cast<CSS*>(value)->shared_from_this();
        waitingColour = store->newColour();
        seenColour = store->newColour();
        colours = ColourSet{waitingColour, seenColour};
    } else if (key == key::STATE_ORDER) {
        // Built before the old order is drained, so an unknown value throws with the waiting
        // states intact.
        Order* made = nullptr;
        switch (*static_cast<const int*>(value)) {
        case 0: made = new QueueOrder<Item>(); break;
        case 1: made = new StackOrder<Item>(); break;
        case 2: made = new PriorityOrder<Item>(); break;
        default: throw Bug(list_texts::unknownOrder);
        }
        if (store && order != nullptr)
            clear();
        order = made;
        children.add(made);
    } else if (key == key::PASSEDSIZE) {
        // A different size drops every passed bit; the table is made anew, zeroed, on the next
        // use.
        table.setBits(*static_cast<const int*>(value));
    } else if (key == key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        addStatistic(1, list_texts::group, list_texts::load, list_texts::states);
    } else if (key == key::MINCOST) {
        bestCost = *static_cast<const int*>(value);
    } else if (key == key::PRUNING) {
        pruning = toStateFunction(value);
    }
}

void CSSBitStateHashingPassedWaitingList::prepare()
{
    CompoundPassedWaitingList::prepare();
    table.allocate();
}

void CSSBitStateHashingPassedWaitingList::requireStoreAndOrder()
{
    if (!store || order == nullptr)
        throw Bug(list_texts::notReady);
    table.allocate(); // again when a new size arrived after prepare
}

bool CSSBitStateHashingPassedWaitingList::put(Successor* successor)
{
    pipeline::PooledState state(successor->state);
    requireStoreAndOrder();
    // With a bound of 10, a state of cost 10 is dropped and one of cost 9 goes on. The first
    // comparison keeps noCostBound from acting as a real bound.
    if (pruning != nullptr && bestCost <= pipeline::noCostBound - 1 && pruning(*state) >= bestCost)
        return false;
    const CSS::Key key = CSS::makeKey(*state);
    if (store->isIncluded(key, state->zone, colours, colours, colours) || state->zone.isEmpty())
        return false;
    state->zone.setMutable();
    const uint32_t seed = BitStateTable::discreteSeed(*state);
    // An order that looks at the state must see only the zone its item stands for, so a state of
    // two zones is then pushed as two single-zone copies.
    const bool single = state->zone.size() == 1 || !order->needsState();
    for (const dbm::dbm_t& zone : state->zone) {
        Item item;
        item.hash = BitStateTable::zoneHash(zone, seed);
        item.storeFlag = state->storeFlag;
        item.entry = store->insert(key, zone, waitingColour, false);
        try {
            if (single) {
                order->push(*state, item);
            } else {
                pipeline::PooledState copy(state->cloneDiscrete());
                copy->zone.assignZone(zone);
                order->push(*copy, item);
            }
        } catch (...) {
            store->setColour(item.entry, 0); // not queued: nothing would let it go
            store->letGo(item.entry);
            throw;
        }
    }
    if (next != nullptr) {
        // The guard gives up the state first, since the successor carries it on to the next stage.
        state.release();
        next->put(successor);
    }
    return true;
}

bool CSSBitStateHashingPassedWaitingList::get(SymbolicStateReference*& out)
{
    requireStoreAndOrder();
    Item item;
    while (order->pop(item)) {
        if (CSS::colourOf(item.entry) == waitingColour) {
            if (!table.test(table.indexOf(item.hash))) {
                current = item;
                out = this;
                return true;
            }
            // Passed already (its bit is set): it no longer waits, but stays stored and still
            // stops equal states.
            store->setColour(item.entry, seenColour);
        }
        store->letGo(item.entry); // removed meanwhile: freed
    }
    current = Item();
    return false;
}

int32_t CSSBitStateHashingPassedWaitingList::read(SymbolicState& state)
{
    assert(current.entry != nullptr && "read without a waiting state");
    store->read(current.entry, state);
    state.storeFlag = current.storeFlag;
    return current.storeFlag;
}

void CSSBitStateHashingPassedWaitingList::write(bool remove)
{
    assert(current.entry != nullptr && "write without a waiting state");
    if (!remove) {
        table.allocate(); // no effect when the table exists
        table.set(table.indexOf(current.hash));
    }
    // Colour 0 takes the entry out of both of the list's colours, so it stops no further states;
    // then the hold that came with the popped item is dropped.
    store->setColour(current.entry, 0);
    store->letGo(current.entry);
    current = Item();
}

size_t CSSBitStateHashingPassedWaitingList::size() const
{
    return store ? static_cast<size_t>(store->count(waitingColour)) : 0;
}

int64_t CSSBitStateHashingPassedWaitingList::getStatistic(int32_t id)
{
    if (id != 1)
        throw Bug(list_texts::unknownStatistic);
    return static_cast<int64_t>(size());
}

void CSSBitStateHashingPassedWaitingList::drainOrder()
{
    if (order == nullptr)
        return;
    Item item;
    while (order->pop(item))
        store->letGo(item.entry);
}

void CSSBitStateHashingPassedWaitingList::clear()
{
    if (store) {
        // The holds of queued items and of current go first. Recolouring then reaches the entries
        // still coloured, among them the seen ones, which no item refers to any more.
        drainOrder();
        if (current.entry != nullptr)
            store->letGo(current.entry); // handed out and never written back
        store->recolourAll(colours, 0);
    }
    current = Item();
    table.clear();
    bestCost = pipeline::noCostBound;
}
