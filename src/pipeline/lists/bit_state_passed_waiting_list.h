#pragma once
// CSSBitStateHashingPassedWaitingList: the bit-state passed/waiting list. Waiting
// states live in the shared compact state store under the list's one colour;
// passed states only as bits of a BitStateTable (bit-state hashing: two states
// whose bits coincide are taken for one, so the search under-approximates).
//
// put stores the state's uncovered zones as waiting entries (without
// reference data: this list keeps no trace indices) and queues one item per
// zone: the zone's hash (its bit index is taken at the table's size when it is
// tested, so a size change cannot point outside the table), the state's store
// flag and the entry. get skips
// items whose bit is already set (the state was passed) and items whose entry
// was removed meanwhile. write sets the bit (unless remove) and in both cases
// removes the entry: the passed part of this list is the bit table alone.
//
// An entry skipped because its bit is set no longer waits: it moves to the
// list's second colour ("seen"), where it still stops equal states (coverage
// is tested against both colours) but is not counted as waiting, so size and
// the "Load" figure count only states that get will still hand out.
//
// get hands out the list itself as the reference, valid until the next get.

#include "pipeline/lists/bit_state_table.h"
#include "pipeline/store/passed_waiting_list.h"

class CSSBitStateHashingPassedWaitingList : public CompoundPassedWaitingList,
                                            public AbstractStatisticsProvider,
                                            public SymbolicStateReference
{
public:
    /** One waiting zone. */
    struct Item
    {
        uint32_t hash = 0;               ///< zone hash; the bit is its index at the table's current size
        int32_t storeFlag = 0;           ///< store flag of the state
        CSS::Reference entry = nullptr;  ///< the waiting entry
    };
    static_assert(sizeof(Item) == 16, "a waiting item is two words and a reference");
    using Order = StateOrder<Item>;

    /** No store, no order, 2^27 bits, no cost bound. */
    CSSBitStateHashingPassedWaitingList() = default;
    /** As clear; the table, the store and the orders go. */
    ~CSSBitStateHashingPassedWaitingList() override;

    /** Forwards to the orders, then handles "verifier:COLOR_STATE_SET", "verifier:STATE_ORDER",
     * "verifier:PASSEDSIZE", "verifier:STATISTICS", "verifier:MINCOST" and "verifier:PRUNING". */
    void setProperty(const char* key, void* value) override;
    /** Forwards to the orders, then makes the zeroed table when there is none. */
    void prepare() override;

    bool put(Successor* successor) override;
    bool get(SymbolicStateReference*& out) override;
    /** Waiting entries. */
    size_t size() const override;

    /** Decodes the current entry and sets the state's store flag from the item; returns it. */
    int32_t read(SymbolicState& state) override;
    /** Sets the item's bit unless remove; removes the entry either way. */
    void write(bool remove) override;

    /** Empties the order, removes the waiting entries, zeroes the table, forgets the cost bound. */
    void clear() override;

    /** 1: waiting entries; else Bug "Unknown statistics ID". */
    int64_t getStatistic(int32_t id) override;

    const BitStateTable& getTable() const noexcept { return table; }
    uint32_t getWaitingColour() const noexcept { return waitingColour; }

private:
    /** Bug unless store and order exist; makes the table when it is missing. */
    void requireStoreAndOrder();
    void drainOrder();

    std::shared_ptr<CSS> store;
    BitStateTable table;
    Order* order = nullptr;        ///< current order, owned through the children
    Item current;                  ///< the item handed out last
    int32_t bestCost = pipeline::noCostBound;
    pipeline::StateFunction pruning = nullptr;
    uint32_t waitingColour = 0;
    uint32_t seenColour = 0;       ///< entries found passed when they came out of the order
    ColourSet colours;             ///< {waiting colour, seen colour}
};
