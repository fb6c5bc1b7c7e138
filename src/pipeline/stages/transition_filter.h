#pragma once
// TransitionFilter: expands one symbolic state into the edge combinations that
// its discrete part enables, and ends the batch with the end-of-batch marker.
//
// Emission order: single edges (process order, then edge-list order), then the
// synchronisations by channel id; a binary channel by sender, then receiver in
// list order; a broadcast channel by sender, then by combination number (the
// lowest process index varies fastest); last the marker (the source state with
// the empty transition). Every successor carries the input state itself and the
// filter's own transition buffer (valid only during the downstream put); the
// state is handed over only with the marker.
//
// Guards are decided on the discrete part alone (DiscreteGuardContext): their
// clock constraints hold here and never narrow the lent state's zone; the
// successor stage applies them to each successor's own copy.
//
// Tables: the edge pool holds one block per channel for senders (ids 1..C),
// then one per channel for receivers. A block's capacity is the sum over the
// processes of the largest number of outgoing edges of one location whose
// value set holds +c (senders) or -c (receivers). A synchronisation value
// outside its edge's value set is refused (CannotEvaluateExpression), so no
// list can outgrow its block.
//
// What the tables derive from the System alone (block capacities, the edge
// entries of every location) is made once per System and variant and shared
// by every stage over that System while it lives; a stage only allocates its
// own pool and buffers at prepare.
//
// CSPTransitionFilter: multi-party synchronisation. A channel listed in the CSP
// set of two or more processes synchronises every process that lists it, one
// enabled sending edge each; every other edge fires alone.

#include "pipeline/pipeline.h"
#include "pipeline/pooled_state.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>
#include <vector>

class Edge;
class System;
class SymbolicState;

class TransitionFilter : public pipeline::AbstractFilter<SymbolicState, Successor>
{
public:
    TransitionFilter() = default;
    TransitionFilter(const TransitionFilter&) = delete;
    TransitionFilter& operator=(const TransitionFilter&) = delete;
    ~TransitionFilter() override = default;

    /** Rebuilds every table from the System; needs "verifier:SYSTEM" first. */
    void prepare() override;
    /** "verifier:SYSTEM" keeps the System; other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Emits the combinations of the state, then the marker; answers the downstream answer
     * to the marker. On an exception before the marker, the state goes back to its pool,
     * unless the stage only borrows its input (lendInput). */
    bool put(SymbolicState* state) override;
    /** The caller keeps every state it puts (the liveness search keeps its states on its
     * stack): the stage never returns its input to the pool, also not on an exception. */
    void lendInput(bool borrowed) noexcept { inputBorrowed = borrowed; }
    /** Whether an edge with this synchronisation value takes part; true for every value here. */
    virtual bool acceptSync(int32_t value);

protected:
    /** Hands (state, buffer) downstream. */
    bool emit(SymbolicState* state);
    /** Emits the end-of-batch marker; answers the downstream answer. */
    bool emitEndOfBatch(SymbolicState* state);
    /** Throws the combinatorial-explosion error for the state and the channel. */
    [[noreturn]] void throwOverflow(SymbolicState* state, int32_t channel) const;
    /** Throws the refusal of a synchronisation value outside its edge's value set. */
    [[noreturn]] static void throwBadSync(const Edge& edge, int32_t value);
    /** Refuses a synchronising edge whose value its edge does not list (`listed` false), or
     * one of a process created at run time, which the channel tables were not sized for. */
    void requireSyncable(const Edge& edge, int32_t value, bool listed, size_t process) const;

    /** The owner of the input state while the stage works on it: empty when the caller lent it. */
    pipeline::PooledState holdInput(SymbolicState* state) const noexcept;

    bool inputBorrowed = false;            ///< the caller keeps its states (see lendInput)
    System* system = nullptr;              ///< not owned
    uint64_t processCount = 0;             ///< P: static processes, fixed at prepare
    uint32_t channelCount = 0;             ///< C: channel ids 1..C
    uint64_t receiverWidth = 0;            ///< W: most receivers on one channel from one location
    std::vector<Edge*> pool;               ///< sender blocks (ids 1..C), then receiver blocks
    std::vector<Edge**> receiverStarts;    ///< C entries into pool (empty in the CSP variant)
    std::vector<Edge**> receiverEnds;      ///< current ends during one put
    std::vector<Edge**> receiverLimits;    ///< block ends (capacity guard)
    std::vector<Edge**> senderStarts;      ///< C entries into pool
    std::vector<Edge**> senderEnds;        ///< current ends during one put
    std::vector<Edge**> senderLimits;      ///< block ends (capacity guard)
    std::vector<Edge*> buffer;             ///< the emitted null-terminated edge list, max(P + 1, 3)
    std::vector<Edge*> broadcastTable;     ///< P x W receivers of one sender (reused)
    std::vector<uint32_t> counts;          ///< per-process counters (reused)

    /** An outgoing edge with what is known of its guard and synchronisation
     * without a state: a constant guard or synchronisation is not evaluated per
     * state, and a constant synchronisation value is checked against its edge
     * once, here. */
    struct EdgeEntry
    {
        static constexpr uint8_t kConstantGuard = 1;  ///< guardValue is the guard's value
        static constexpr uint8_t kConstantSync = 2;   ///< syncValue is the synchronisation value
        static constexpr uint8_t kSyncChecked = 4;    ///< the constant value is 0 or in its edge's value set

        Edge* edge;
        int32_t guardValue;
        int32_t syncValue;
        uint8_t flags;
    };

    /** The part of the tables that depends on the System alone. */
    struct Layout
    {
        bool receivers = true;                 ///< receiver blocks are laid out
        uint64_t processCount = 0;             ///< P
        uint32_t channelCount = 0;             ///< C
        uint64_t receiverWidth = 0;            ///< W
        std::vector<uint64_t> senderCapacity;  ///< C block sizes
        std::vector<uint64_t> receiverCapacity; ///< C block sizes; empty without receivers
        uint64_t poolSize = 0;                 ///< sum of the block sizes
        std::vector<EdgeEntry> edgeEntries;    ///< outgoing edges of every location of the static processes
        std::vector<uint32_t> locationRows;    ///< first row of each static process in rowStarts
        std::vector<uint32_t> rowStarts;       ///< per (process, local location): first entry; one extra end

        /** The layout of the System as it is now. */
        static std::shared_ptr<const Layout> build(const System& system, bool receivers);
        /** Same figures and entries (the check of a kept layout in builds with asserts). */
        bool sameAs(const Layout& other) const;
    };
    std::shared_ptr<const Layout> layout;  ///< shared with every stage over the same System
    const EdgeEntry* edgeEntries = nullptr;    ///< layout->edgeEntries
    const uint32_t* locationRows = nullptr;    ///< layout->locationRows
    const uint32_t* rowStarts = nullptr;       ///< layout->rowStarts

private:
    /** The layout kept for the System (made when there is none, or when the System's
     * process or channel count no longer matches it). */
    static std::shared_ptr<const Layout> sharedLayout(System& system, bool receivers);
    void buildTables(bool receivers);
    friend class CSPTransitionFilter;
};

class CSPTransitionFilter : public TransitionFilter
{
public:
    void prepare() override;
    bool put(SymbolicState* state) override;

    /** Channel id c is shared by two or more processes (bit c % 32 of word c / 32). */
    bool isShared(int32_t channel) const noexcept;

private:
    std::vector<uint32_t> sharedChannels; ///< C / 32 + 1 words
};
