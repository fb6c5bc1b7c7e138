#pragma once
// CHPassedWaitingList: the convex-hull passed/waiting list. It keeps, per
// discrete state, one entry whose zone is the convex hull of every zone met
// for it (passed or waiting), so the search over-approximates: it may reach
// states that do not exist. A search that cannot confirm a trace repairs the
// list: refineState replaces the hull of a discrete state by the state's own
// zones, discardState removes the hull.
//
// Exact discrete states: the entries refineState inserts carry the list's
// exact mark (flag bit 31 of the entry). A put whose discrete state has a
// marked entry is handled as by the exact list (inclusion against every
// entry, no hull merging; the new entries are marked too), so a refinement
// is not undone by the next put of that discrete state. The put state's own
// federation is still replaced by its hull first.
//
// Every entry refineState inserts gets the state's trace index and store flag
// 1, and is queued in the waiting order (an entry of the passed colour is then
// only let go when it comes out), so no entry is left held without a holder.
// Get, read, write, clear and pruning are those of CSSPassedWaitingList.

#include "pipeline/store/passed_waiting_list.h"

class CHPassedWaitingList : public CSSPassedWaitingList
{
public:
    /** The flag bit of an exact entry. */
    static constexpr uint32_t kExactMark = 1u << 31;

    /** Stores the state's hull, merged with the hull stored for its discrete part, as waiting
     * and passes the state on (true); false when the stored hull covers it. */
    bool put(Successor* successor) override;
    /** Replaces the stored hull of the state's discrete part by the state's zones (same colour). */
    void refineState(SymbolicState* state) override;
    /** Removes the stored hull of the state's discrete part. */
    void discardState(SymbolicState* state) override;

    static bool isExact(CSS::Reference r) noexcept { return (CSS::entry(r).flags & kExactMark) != 0; }

private:
    /** The exact put for a discrete state with marked entries; false when pruned or covered. */
    bool storeExact(SymbolicState& state, const CSS::Key& key);
    /** Merges the state's hull with the found entry and stores it; false when covered. */
    bool storeHull(SymbolicState& state, const CSS::Key& key, const CSS::Iterator& found);
    /** Inserts one zone with the colour and reference data, marked when exact, and queues it. */
    CSS::Reference insertAndQueue(const CSS::Key& key, SymbolicState& state, const dbm::dbm_t& zone, uint32_t colour,
                                  CSS::ReferenceData data, bool exact);
};
