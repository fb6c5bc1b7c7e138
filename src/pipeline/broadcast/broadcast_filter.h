#pragma once
// SuccessorFilterBroadcast: the successor stage for models whose broadcast
// receivers carry clock guards. Whether a receiver takes part in a broadcast
// then depends on the clock valuation, so one proposed broadcast (sender
// first, then one receiving edge per receiving process) stands for several
// successors, one per set of receivers enabled together, each on its own part
// of the zone.
//
// A broadcast proposal is split into receiver combinations and buffered until
// the end of the source state's batch (the null item of the copy stage, or an
// item with the empty transition). Then, across the proposals of one sending
// edge (they differ only in the receiving edges chosen), combinations that are not maximal (another proposal's combination makes a
// process take part that this one leaves out) lose that zone, and a
// combination repeated with an included zone is dropped; the survivors go
// through SuccessorFilter::applyTransition, proposals in arrival order and
// combinations in queue order. Every other item is handled at once exactly as
// SuccessorFilter does.
//
// Combination of a proposal [s, r1, r2, ...]: starts as {s} on the zone where
// s's clock guard (and the item's constraint) holds. An optional receiver r
// (receiving edge) splits a combination C whose zone r's guard covers only in
// part into C (without r, zone minus r's guard, guard "and not r") and D (with
// r, on r's guard); covering all of C adds r to C; missing C leaves it.
//
// Ownership: a buffered proposal owns its state (a copy of the source made by
// the copy stage). At the flush the last combination of a proposal takes that
// state, the others a fresh copy of its discrete part; a proposal left without
// combinations releases its state. States still buffered when the filter is
// destroyed, or when an exception passes, are released. Combinations are kept
// in a free list and reused, so steady state allocates nothing here.

#include "pipeline/stages/successor_filter.h"

#include "dbm/fed.h"

#include <cstdint>
#include <memory>
#include <vector>

class Edge;
class Expression;
class System;

class SuccessorFilterBroadcast : public SuccessorFilter
{
public:
    SuccessorFilterBroadcast() = default;
    SuccessorFilterBroadcast(const SuccessorFilterBroadcast&) = delete;
    SuccessorFilterBroadcast& operator=(const SuccessorFilterBroadcast&) = delete;
    /** Releases the states of proposals still buffered. */
    ~SuccessorFilterBroadcast() override;

    /** "verifier:SYSTEM" (the channel table and the edge capacity: static processes + 1),
     * then every key as SuccessorFilter takes it. */
    void setProperty(const char* key, void* value) override;
    /** A broadcast proposal is buffered (true) or dropped (false, its state released); a
     * null item or the empty transition flushes (false); anything else as SuccessorFilter. */
    bool put(Successor* item) override;
    /** Emits and clears everything buffered; always false. */
    bool flush();
    /** Drops the proposals of a batch cut short by an exception, releasing their states. */
    void finish() override { discard(); }
    void discard() noexcept { discardAll(); }

    /** Number of proposals buffered. */
    size_t bufferedProposals() const noexcept { return proposalCount; }

private:
    /** One receiver combination of a proposal. */
    struct Combination
    {
        dbm::fed_t zone;                       ///< where exactly this combination applies
        std::vector<Edge*> edges;              ///< sender first, then receivers; null-terminated
        size_t count = 0;                      ///< edges in use
        std::shared_ptr<Expression> guard;     ///< negated guards of receivers left out (and the constraint)
    };
    struct Proposal
    {
        std::vector<Combination*> queue;       ///< combinations in emission order
        SymbolicState* state = nullptr;        ///< owned
        int32_t channel = 0;                   ///< broadcast channel id
        const Edge* sender = nullptr;          ///< the sending edge
    };
    static bool sameSend(const Proposal& a, const Proposal& b) noexcept;

    bool isBroadcastSend(int32_t value) const noexcept;
    bool propose(Successor* item, int32_t channel);
    Combination* newCombination();
    void recycle(Combination* c) noexcept;
    void append(Combination* c, Edge* e) noexcept;
    /** Releases every buffered state and recycles every combination. */
    void discardAll() noexcept;
    void emitAll();

    System* system = nullptr;                  ///< not owned
    int64_t edgeCapacity = 0;                  ///< static processes + 1; 0 before "verifier:SYSTEM"
    std::vector<Proposal> proposals;           ///< reused; the first proposalCount are in use
    size_t proposalCount = 0;
    std::vector<Combination*> scratch;         ///< the queue under construction
    std::vector<Combination*> nextQueue;       ///< the queue after the next edge
    std::vector<const void*> sources;          ///< scratch: source locations of one combination
    std::vector<std::unique_ptr<Combination>> store; ///< owns every combination ever made
    std::vector<Combination*> freeList;        ///< combinations ready for reuse
};
