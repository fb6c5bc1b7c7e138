#pragma once
// Back-propagation over observation sets: re-evaluates one set from the marks
// of its successor sets. The controller picks one choice per set (an action id,
// or -1 for the default choice); the set is winning when some choice leads only
// to winning sets, and losing when every explored choice meets a losing set.
// A set that becomes decided queues its undecided predecessors backward.

#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kolu {

class POKoluSetGraph;
class POProgress;

class POBackPropagateFilter : public pipeline::AbstractFilter<setkey_t, setkey_t>
{
public:
    /** Both arrays in their neutral state. */
    void prepare() override;
    /** "kolu:POKOLUSETGRAPH": a shared copy; "verifier:SYSTEM": the number of action ids. */
    void setProperty(const char* key, void* value) override;
    /** Re-evaluates the key's set. True. */
    bool put(setkey_t* key) override;

    /** Every verdict pair is {all winning, no losing} and no index is marked touched (the
     * state between two puts). */
    bool isNeutral() const noexcept;
    /** Number of choice slots (action ids + 1 for the default choice). */
    size_t slotCount() const noexcept { return allWinning.size(); }
    /** The work meter ticked per edge looked at; null: none. */
    void setProgress(POProgress* meter) noexcept { progress = meter; }

private:
    /** The slot of a choice (-1 at 0); grows the arrays for an id beyond the System's count.
     * Bug for a label below -1. */
    size_t slotOf(int32_t choice);
    /** Gives every touched slot its neutral values back and empties the touched list. */
    void reset() noexcept;

    std::shared_ptr<POKoluSetGraph> graph;
    POProgress* progress = nullptr;
    /** Per choice slot: every target met so far under the choice is winning. */
    std::vector<uint8_t> allWinning;
    /** Per choice slot: some target met so far under the choice is losing. */
    std::vector<uint8_t> someLosing;
    uint32_t actionIds = 0;
    std::vector<uint8_t> touched;
    /** Slots touched by the current put, in the order first met. */
    std::vector<size_t> touchedList;
    ActionList winning;     ///< scratch of put
    ActionList nonLosing;   ///< scratch of put
};

} // namespace kolu
