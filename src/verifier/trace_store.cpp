/*
 * Records how search states were reached as a chain of parent indices and cuts readable paths back
 * out of it. TraceStoreFilter appends an entry for each successor it records and writes the
 * entry's index into the state; that index later serves as the parent of the state's own
 * successors. Cutting a trace climbs from child to parent, so items are gathered last first, and
 * MTSTrace turns them round by counting its cursor down. ConcatTrace plays two traces in turn by
 * moving the parts' own cursors.
 */
#include "verifier/trace_store.h"

#include "base/errors.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"

#include <cassert>
#include <limits>
#include <stdexcept>

// ---- MTSTrace -----------------------------------------------------------------

MTSTrace::MTSTrace(std::vector<TraceItem>&& reversedItems): items(std::move(reversedItems)), cursor(items.size())
{}

TraceItem MTSTrace::current() const
{
    assert(cursor > 0 && "MTSTrace::current at the end");
    // For a path a, b, c the vector holds c, b, a: the cursor starts at 3 and reads items[2],
    // which is a.
    return items[cursor - 1];
}

// ---- ConcatTrace -------------------------------------------------------------------

ConcatTrace::ConcatTrace(std::shared_ptr<Trace> first, std::shared_ptr<Trace> second)
    : first(std::move(first)), second(std::move(second)), part(this->first.get())
{
    // The parameters hide the members and have been moved from, so the check must go through
    // this->.
    assert(this->first && this->second && "ConcatTrace needs two traces");
    rewind();
}

void ConcatTrace::skipExhausted()
{
    // The order of the two tests matters: when both parts are at their end, one call falls through
    // from first to second to null.
    if (part == first.get() && first->atEnd())
        part = second.get();
    if (part == second.get() && second->atEnd())
        part = nullptr;
}

void ConcatTrace::rewind()
{
    first->rewind();
    second->rewind();
    part = first.get();
    skipExhausted();
}

void ConcatTrace::next()
{
    if (part == nullptr)
        return;
    part->next();
    if (part->atEnd() && part == first.get())
        second->rewind();
    skipExhausted();
}

TraceItem ConcatTrace::current() const
{
    assert(part != nullptr && "ConcatTrace::current at the end");
    return part->current();
}

std::shared_ptr<Trace> concatTraces(std::shared_ptr<Trace> first, std::shared_ptr<Trace> second)
{
    // A trace handed back as it is keeps its cursor position, while a new ConcatTrace starts
    // rewound.
    if (first->size() == 0)
        return second;
    if (second->size() == 0)
        return first;
    return std::make_shared<ConcatTrace>(std::move(first), std::move(second));
}

// ---- MemoryTraceStore --------------------------------------------------------------

int32_t MemoryTraceStore::put(TraceItem item, int32_t parent)
{
    const size_t index = entries.size();
    // With 3 entries stored, parents -1 to 2 pass and 3 throws, so an entry cannot name itself and
    // parent walks end.
    if (parent < -1 || (parent >= 0 && static_cast<size_t>(parent) >= index))
        throw Bug(trace_store_text::INVALID_PUT);
    if (index >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("MemoryTraceStore: too many entries");
    entries.push_back(Entry{item, parent});
    return static_cast<int32_t>(index);
}

void MemoryTraceStore::pop()
{
    if (entries.empty())
        throw Bug(trace_store_text::EMPTY_POP);
    entries.pop_back();
}

int32_t MemoryTraceStore::parentOf(int32_t index) const
{
    assert(index >= 0 && static_cast<size_t>(index) < entries.size() && "trace store index out of range");
    return entries[static_cast<size_t>(index)].parent;
}

TraceItem MemoryTraceStore::itemOf(int32_t index) const
{
    assert(index >= 0 && static_cast<size_t>(index) < entries.size() && "trace store index out of range");
    return entries[static_cast<size_t>(index)].item;
}

std::shared_ptr<Trace> MemoryTraceStore::getTrace(int32_t index)
{
    if (index == -1)
        return std::make_shared<NullTrace>();
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        throw Bug(trace_store_text::INVALID_GET);
    scratch.clear();
    // Parents are always below their children, so the walk ends at a root.
    for (const Entry* e = &entries[static_cast<size_t>(index)]; e->parent != -1;
         e = &entries[static_cast<size_t>(e->parent)])
        scratch.push_back(e->item);
    // Passing a copy leaves scratch its capacity for the next cut.
    return std::make_shared<MTSTrace>(std::vector<TraceItem>(scratch));
}

std::shared_ptr<Trace> MemoryTraceStore::createTrace(int32_t from, int32_t to)
{
    const int64_t count = static_cast<int64_t>(entries.size());
    if (from == to || to == -1 || std::max(from, to) >= count)
        return std::make_shared<NullTrace>();
    if (to < 0)
        throw Bug(trace_store_text::INVALID_CREATE);
    scratch.clear();
    int32_t current = to;
    // For the chain 0, 1, 2, 3, createTrace(1, 3) pushes items 3 and 2, then stops at 1 without
    // its item.
    do {
        const Entry& e = entries[static_cast<size_t>(current)];
        // Reaching a root means `from` is not an ancestor of `to`; a `from` of -1 ends here too.
        if (e.parent == -1)
            throw Bug(trace_store_text::INVALID_CREATE);
        scratch.push_back(e.item);
        current = e.parent;
    } while (current != from);
    return std::make_shared<MTSTrace>(std::vector<TraceItem>(scratch));
}

// ---- TraceStoreFilter --------------------------------------------------------------

void TraceStoreFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::TRACESTORE && value != nullptr)
        store = static_cast<TraceStore*>(value);
}

bool TraceStoreFilter::put(Successor* successor)
{
    assert(next != nullptr && "TraceStoreFilter used before it was connected");
    assert(store != nullptr && "TraceStoreFilter needs its store before the first successor");
    if (successor == nullptr || store == nullptr)
        return next->put(successor);
    SymbolicState* state = successor->state;
    // The transition stage hands out a reused buffer: the entry keeps the interned copy.
    Transition transition = successor->transition ? Transition::intern(successor->transition.data()) : Transition();
    // The old traceIndex is read as the parent before being overwritten: with 9 entries stored and
    // an old index of 4, entry 9 gets parent 4. This precedes the forwarding so that later stages
    // see the new index.
    state->traceIndex = store->put(traceItem(transition), state->traceIndex);
    return next->put(successor);
}
