#pragma once
// Diagnostic traces of symbolic searches.
//
// A search records every state it retains as one entry of a TraceStore:
// {item, parent index}. The item is what produced the state (the searches
// record the interned transition, and null for the initial state, which is the
// root entry {null, -1}); the parent index names the entry of the state it was
// reached from. Entries are numbered from 0 in the order they were put, and
// every parent index is below the index of its child, so parent chains always
// end at a root.
//
// A Trace is a sequence of items with a cursor, cut out of the store:
// getTrace(i) is the path from the root to entry i (the root's own item is not
// part of it), createTrace(from, to) the path from the entry after `from` down
// to `to`. Traces copy the item pointers, so they stay valid when the store
// changes or goes away; they and the store hold a Transition::Lease so that the
// interned transitions they point to live as long as they do.
//
// Walking a trace: rewind; while !atEnd(): use current(), then next().

#include "model/state/transition.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** What a trace entry records: an untyped pointer (an interned edge array for the searches). */
using TraceItem = const void*;

/** The item of a transition (null for the null transition). */
inline TraceItem traceItem(Transition transition) noexcept
{
    return static_cast<TraceItem>(transition.data());
}
/** The transition an item of a search trace stands for. */
inline Transition traceTransition(TraceItem item) noexcept
{
    return Transition(static_cast<Edge* const*>(item));
}

class Trace : public std::enable_shared_from_this<Trace>
{
public:
    virtual ~Trace() = default;
    /** Puts the cursor on the first item. */
    virtual void rewind() = 0;
    /** Moves the cursor one item on; does nothing at the end. */
    virtual void next() = 0;
    /** Number of items. */
    virtual size_t size() const = 0;
    /** The item under the cursor; only asked while !atEnd() (NullTrace answers the empty
     * transition always). */
    virtual TraceItem current() const = 0;
    /** The cursor has passed the last item. */
    virtual bool atEnd() const = 0;
};

/** The empty trace. Its current item is the empty transition, although it is always at its end. */
class NullTrace final : public Trace
{
public:
    void rewind() override {}
    void next() override {}
    size_t size() const override { return 0; }
    TraceItem current() const override { return traceItem(Transition::empty()); }
    bool atEnd() const override { return true; }
};

/** A trace cut out of a MemoryTraceStore: its own copy of the items. */
class MTSTrace final : public Trace
{
public:
    /** Takes the items in reverse order (the last item first), as a walk up a parent
     * chain meets them; the cursor starts on the first item. */
    explicit MTSTrace(std::vector<TraceItem>&& reversedItems);

    void rewind() override { cursor = items.size(); }
    void next() override
    {
        if (cursor > 0)
            --cursor;
    }
    size_t size() const override { return items.size(); }
    TraceItem current() const override;
    bool atEnd() const override { return cursor == 0; }

private:
    std::vector<TraceItem> items; ///< last item first; item k of the trace is items[size-1-k]
    size_t cursor;                ///< items still ahead, the current one included
    Transition::Lease lease;      ///< keeps the interned transitions alive
};

/** Two traces run one after the other. */
class ConcatTrace final : public Trace
{
public:
    ConcatTrace(std::shared_ptr<Trace> first, std::shared_ptr<Trace> second);

    void rewind() override;
    void next() override;
    size_t size() const override { return first->size() + second->size(); }
    TraceItem current() const override;
    bool atEnd() const override { return part == nullptr; }

private:
    /** From `part` on, the first part (or the second) that is not at its end; none else. */
    void skipExhausted();

    std::shared_ptr<Trace> first;
    std::shared_ptr<Trace> second;
    Trace* part; ///< the part the cursor is in (first or second), null at the end
};

/** A trace that runs through first and then second: second itself when first is empty,
 * first itself when second is empty, else a new ConcatTrace. */
std::shared_ptr<Trace> concatTraces(std::shared_ptr<Trace> first, std::shared_ptr<Trace> second);

class TraceStore : public std::enable_shared_from_this<TraceStore>
{
public:
    virtual ~TraceStore() = default;
    /** Appends {item, parent} and answers its index (the number of entries before).
     * The parent is -1 (a root) or the index of an entry the store holds. */
    virtual int32_t put(TraceItem item, int32_t parent) = 0;
    /** Removes the most recently appended entry; the store must not be empty. Only sound
     * while nothing refers to that entry's index. */
    virtual void pop() = 0;
    /** The path from the root to the entry at the index; a NullTrace for -1. */
    virtual std::shared_ptr<Trace> getTrace(int32_t index) = 0;
    /** The path from the entry after `from` to the entry at `to`; `from` must be an
     * ancestor of `to`. A NullTrace when from == to, to == -1 or an index is past the end. */
    virtual std::shared_ptr<Trace> createTrace(int32_t from, int32_t to) = 0;
};

namespace trace_store_text {
inline constexpr const char* INVALID_CREATE = "Invalid arguments in call to MemoryTraceStore::createTrace";
inline constexpr const char* INVALID_GET = "Invalid index in call to MemoryTraceStore::getTrace";
inline constexpr const char* INVALID_PUT = "Invalid parent in call to MemoryTraceStore::put";
inline constexpr const char* EMPTY_POP = "MemoryTraceStore::pop on an empty store";
} // namespace trace_store_text

/** The store of the searches: entries in one sequence, appended and removed at the back. */
class MemoryTraceStore final : public TraceStore
{
public:
    int32_t put(TraceItem item, int32_t parent) override;
    void pop() override;
    std::shared_ptr<Trace> getTrace(int32_t index) override;
    std::shared_ptr<Trace> createTrace(int32_t from, int32_t to) override;

    /** Number of entries. */
    size_t size() const noexcept { return entries.size(); }
    /** Parent index of an entry (for inspection; the index must be valid). */
    int32_t parentOf(int32_t index) const;
    TraceItem itemOf(int32_t index) const;

private:
    struct Entry
    {
        TraceItem item; ///< what was recorded; null for the initial state
        int32_t parent; ///< index of the parent's entry; -1 for a root
    };
    std::vector<Entry> entries;
    std::vector<TraceItem> scratch; ///< reused while a trace is cut out
    Transition::Lease lease;        ///< keeps the recorded transitions alive
};

/** The stage "tracestore-filter": records every successor that passes in the store
 * (key "verifier:TRACESTORE") as a child of its source state's entry, and writes the new
 * index into the state (SymbolicState::traceIndex).
 *
 * The entry stays even when the rest of the pipeline answers false: a passed/waiting
 * list downstream may have stored the state with this index before a later stage (the
 * goal) answered false, and an index that is given out again while a stored state still
 * refers to it would make that state's trace run through a stranger's path. */
class TraceStoreFilter final : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Keeps the store for "verifier:TRACESTORE" with a non-null value; ignores every other
     * key and forwards nothing. */
    void setProperty(const char* key, void* value) override;
    /** Records the successor, then answers the next stage's answer. A null successor (end
     * of a series) is passed on unrecorded, and so is every successor while no store is set
     * (a configuration fault the searches avoid by leaving the stage out). */
    bool put(Successor* successor) override;

    TraceStore* getStore() const noexcept { return store; }

private:
    TraceStore* store = nullptr; ///< not owned
};
