#pragma once
// PriorityFilter: applies channel and process priorities to the transitions
// enabled in one source state. It stands where the copy stage stands (right
// after the transition stage): it keeps the interned transitions of a source
// state until the end-of-batch marker, then emits, for each transition that
// may be taken, a successor made of a copy of the source state, the transition
// and, where clocks decide, a constraint saying that no transition of higher
// priority is enabled. A null item ends the batch for the stages behind it.
//
// Priority between two transitions t1, t2 (hasPriority): equal transitions
// never; otherwise the channel matrix decides (channel of a transition = the
// absolute synchronisation value of its first edge, 0 for none; bit (a, b) set
// means a ranks above b); failing that, process priorities compared unsigned
// (a broadcast counts its sender's priority, anything else the largest of its
// processes').
//
// Ownership: the items before the marker lend the source state (the
// transition stage keeps it); the marker hands it over, and the flush either
// passes it on (as the state of one successor) or releases it. Every copy made
// here is either passed on or released. When an evaluation throws during the
// flush, the source state and the copy in hand are released before the
// exception leaves.
//
// Order: successors leave in arrival order, or, with a total priority order,
// in priority order with equal-priority transitions in arrival order (a stable
// order, so that searches and traces are the same from run to run).

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class Edge;
class Expression;
class System;
class SymbolicState;

class PriorityFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    PriorityFilter() = default;
    ~PriorityFilter() override = default;

    /** "verifier:SYSTEM": the System (its matrix, process priorities and total-order flag). */
    void setProperty(const char* key, void* value) override;
    /** Drops the transitions of a batch cut short by an exception (the source state is the
     * transition stage's to release then). */
    void finish() override { buffer.clear(); }
    /** Buffers a transition (the state is lent, not taken), or on the end-of-batch marker
     * takes the state, flushes and sends a null item downstream. Always true. A null item
     * is answered true and passed on as the end of a batch. */
    bool put(Successor* item) override;

    /** Whether t1 has priority over t2 in the state (both have at least one edge). */
    bool hasPriority(SymbolicState* state, Transition t1, Transition t2) const;
    /** Emits the surviving successors of the buffered transitions from the state, which
     * this call owns, and empties the buffer. */
    void flush(SymbolicState* state);

    /** The transitions buffered for the current source state, in arrival order. */
    const std::vector<Transition>& buffered() const noexcept { return buffer; }

private:
    /** What hasPriority reads of one transition. */
    struct Rank
    {
        uint32_t channel;  ///< channel id of the first edge, 0 for none
        uint32_t priority; ///< process priority, compared unsigned
        bool broadcastSend; ///< the first edge sends on a broadcast channel
    };
    Rank rankOf(SymbolicState* state, Transition t) const;
    bool above(Transition t1, const Rank& r1, Transition t2, const Rank& r2) const noexcept;
    bool channelBit(uint32_t a, uint32_t b) const noexcept;
    /** What the flush needs of one edge's clock guard, made once per edge. */
    struct GuardInfo
    {
        std::shared_ptr<Expression> negation; ///< the negated clock guard
        bool alwaysTrue;                      ///< the clock guard is the constant true
    };
    const GuardInfo& guardInfo(const Edge* edge);
    /** The number of edges whose clock guards decide whether buffered transition i is
     * enabled: the sender alone for a broadcast send, every edge otherwise. */
    size_t decidingEdges(size_t i) const noexcept;
    /** Buffered transition i is enabled on every clock valuation (its negated guard is false). */
    bool alwaysEnabled(size_t i);
    /** The negated clock guard of buffered transition i (the disjunction of its deciding
     * edges' negated clock guards). */
    std::shared_ptr<Expression> negatedGuard(size_t i);
    void emit(SymbolicState* state, Transition t, std::shared_ptr<Expression> constraint);

    void flushTotal(SymbolicState* state, bool clocks);
    void flushPartial(SymbolicState* state, bool clocks);

    System* system = nullptr;
    bool totalOrder = true;                 ///< the System's priority order is total
    std::vector<Transition> buffer;         ///< interned transitions of the current source state
    std::vector<Rank> ranks;                ///< scratch: rank of each buffered transition
    std::vector<uint32_t> order;            ///< scratch: buffer positions in priority order
    std::unordered_map<const Edge*, GuardInfo> guards; ///< per edge of the System, made on first use
};

