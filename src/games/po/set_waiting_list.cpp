// The waiting lists of the observation-set search: put, get, the properties,
// the "Load" figure and the five variants.

#include "games/po/set_waiting_list.h"

#include "base/errors.h"
#include "games/keys.h"
#include "pipeline/keys.h"

#include <iterator>

namespace kolu {

namespace {

/** Forward order byte: 1 (depth first) makes forward keys last-in first-out; every other
 * value keeps them first-in first-out. */
bool forwardFifoOf(const void* value) { return *static_cast<const uint8_t*>(value) != 1; }

/** Backward order byte: only 0 (breadth first) makes backward keys first-in first-out. */
bool backwardFifoOf(const void* value) { return *static_cast<const uint8_t*>(value) == 0; }

} // namespace

// ---- SetWaitingList ---------------------------------------------------------------------

void SetWaitingList::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        if (value != nullptr)
            addStatistic(LOAD_ID, po_waiting_text::GROUP, po_waiting_text::LOAD, po_waiting_text::UNIT);
    } else if (key == key::FORWARDSEARCH) {
        if (value != nullptr)
            forwardFifo = forwardFifoOf(value);
    } else if (key == key::BACKWARDSEARCH) {
        if (value != nullptr)
            backwardFifo = backwardFifoOf(value);
    }
}

bool SetWaitingList::put(setkey_t* key)
{
    const bool forward = key->direction == PO_FORWARD;
    std::list<setkey_t>& list = forward ? *forwardList : *backwardList;
    // get takes from the back: a key linked at the front waits for all keys already held.
    const bool front = forward ? forwardFifo : backwardFifo;
    if (spare.empty()) {
        list.insert(front ? list.begin() : list.end(), *key);
    } else {
        list.splice(front ? list.begin() : list.end(), spare, spare.begin());
        (front ? list.front() : list.back()) = *key;
    }
    ++count;
    return true;
}

bool SetWaitingList::get(setkey_t& key)
{
    std::list<setkey_t>* list = firstList->empty() ? secondList : firstList;
    if (list->empty())
        return false;
    key = list->back();
    spare.splice(spare.begin(), *list, std::prev(list->end()));
    --count;
    return true;
}

int64_t SetWaitingList::getStatistic(int32_t id)
{
    if (id != LOAD_ID)
        throw Bug(po_waiting_text::UNKNOWN_STATISTIC);
    return static_cast<int64_t>(count);
}

// ---- the variants -----------------------------------------------------------------------

SingleSetWaitingList::SingleSetWaitingList(bool followDefault): followDefault(followDefault)
{
    forwardList = backwardList = firstList = secondList = &lists[0];
}

void SingleSetWaitingList::setProperty(const char* key, void* value)
{
    if (key == key::DEFAULTSEARCH) {
        // The objective decides the automatic list's orders: breadth-first forward always,
        // backward breadth-first for safety-like objectives (1).
        if (followDefault && value != nullptr) {
            forwardFifo = true;
            backwardFifo = *static_cast<const int32_t*>(value) == 1;
        }
        return;
    }
    if (followDefault && (key == key::FORWARDSEARCH || key == key::BACKWARDSEARCH))
        return;
    SetWaitingList::setProperty(key, value);
}

DoubleSetWaitingList::DoubleSetWaitingList(bool backwardFirst)
{
    forwardList = &lists[0];
    backwardList = &lists[1];
    firstList = backwardFirst ? backwardList : forwardList;
    secondList = backwardFirst ? forwardList : backwardList;
}

AlternateSetWaitingList::AlternateSetWaitingList()
{
    forwardList = &lists[0];
    backwardList = &lists[1];
    // The first get swaps before taking, so the forward list serves first.
    firstList = backwardList;
    secondList = forwardList;
}

bool AlternateSetWaitingList::get(setkey_t& key)
{
    if (!secondList->empty())
        std::swap(firstList, secondList);
    return SetWaitingList::get(key);
}

SetWaitingList* makeSetWaitingList(int priority)
{
    switch (priority) {
    case 0: return new SingleSetWaitingList(true);
    case 1: return new SingleSetWaitingList(false);
    case 2: return new DoubleSetWaitingList(false);
    case 3: return new DoubleSetWaitingList(true);
    case 4: return new AlternateSetWaitingList();
    default: return nullptr;
    }
}

} // namespace kolu
