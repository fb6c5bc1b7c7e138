#pragma once
// The two stages of our own in the successor listing (see successor_listing.cpp):
// SourceFilter splits every successor item into its zones and lends the
// successor stage a record state for the part of the source a transition
// leaves from; PrintTransitionSink lists every target zone beside that part.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "server/symbolic_state_json.h"

#include <vector>

class System;

class SourceFilter final : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Writes into output (not owned); takes its record state from the System's pool. */
    SourceFilter(std::vector<successor_record>& output, System& system);
    SourceFilter(const SourceFilter&) = delete;
    SourceFilter& operator=(const SourceFilter&) = delete;

    /** The state the successor stage fills with each source part ("verifier:RECORD_SOURCE"). */
    SymbolicState* record() const noexcept { return record_state.get(); }

    /** Passes the item on once per zone of its state (a null item as it is); a transition
     * that is enabled from a zone but leads nowhere is listed without target. Takes the
     * item's state over; true when some zone was accepted downstream. */
    bool put(Successor* item) override;

private:
    std::vector<successor_record>& output;
    pooled_symbolic_state record_state;
};

class PrintTransitionSink final : public pipeline::Sink<Successor>
{
public:
    PrintTransitionSink(std::vector<successor_record>& output, const SourceFilter& source):
        output(output), source(source)
    {}

    /** Lists every zone of the item's state with the source part in the record state
     * (one zone: SourceFilter passes zones one at a time). Takes the state over. */
    bool put(Successor* item) override;

private:
    std::vector<successor_record>& output;
    const SourceFilter& source;
};
