/*
 * Put and get both work at the back of one deque, and the load figure is that deque's length at
 * the moment it is asked for.
 */
#include "verifier/liveness/waiting_stack.h"

#include "base/errors.h"
#include "pipeline/keys.h"

#include <cassert>

WaitingStack::~WaitingStack()
{
    clear();
}

bool WaitingStack::put(Successor* item)
{
    assert(item != nullptr && "WaitingStack expects a successor, never null");
    if (!item->transition || item->transition.isEmpty())
        return true; // no edge: nothing to compute later
    pairs.emplace_back(item->state, Transition::intern(item->transition.data()));
    return true;
}

bool WaitingStack::get(Successor& item)
{
    if (pairs.empty())
        return false;
    // The pair is assigned out before the pop, which destroys the element that back() refers to.
    item = pairs.back();
    pairs.pop_back();
    return true;
}

int64_t WaitingStack::getStatistic(int32_t id)
{
    if (id != LOAD_ID)
        throw Bug(liveness_text::UNKNOWN_STATISTIC);
    return static_cast<int64_t>(pairs.size());
}

void WaitingStack::setProperty(const char* key, void* value)
{
    // Keys are compared by address, not by text, so callers must pass the shared constant itself.
    if (key != pipeline::key::STATISTICS)
        return;
    setCollector(static_cast<StatisticsCollector*>(value));
    // A null value still reaches setCollector, but no figure is registered for it.
    if (value != nullptr)
        addStatistic(LOAD_ID, liveness_text::WAITING_GROUP, liveness_text::WAITING_LOAD, liveness_text::WAITING_UNIT);
}

void WaitingStack::clear()
{
    pairs.clear();
}
