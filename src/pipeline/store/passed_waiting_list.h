#pragma once
// Passed/waiting lists: the store of a reachability search. put takes a new
// state, stops it when stored states cover it, otherwise stores its uncovered
// zones as waiting entries, queues references to them in the waiting order and
// passes the (reduced) state on; get hands the waiting states back one by one
// as references that the search reads and then writes back as passed.
//
// `CSSPassedWaitingList` keeps its states in the shared compact state store
// (CSS) under two colours of its own, one for waiting and one for passed
// entries. Its waiting order (a `StateOrder` over entry references, chosen by
// "verifier:STATE_ORDER": 0 queue, 1 stack, 2 priority) is a child of the
// list, so that keys reach it. Moving a state from waiting to passed changes
// only its colour and releases its meta variables.
//
// Cost pruning: after "verifier:MINCOST" brings a bound, put stops states whose
// "verifier:PRUNING" cost reaches the bound, and the 1001st get after the
// bound arrived removes every entry of this list (passed or waiting) whose cost
// reaches it. Entries of other lists sharing the store are never touched.
//
// The list itself is the reference that get hands out; it refers to the entry
// popped last until the next get. The entry may have been removed meanwhile
// (a new state that dominates it): write then only frees it.

#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"
#include "pipeline/store/css.h"
#include "pipeline/store/state_order.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>

class System;
class SymbolicState;

/** A handle to one stored state. */
class SymbolicStateReference
{
public:
    virtual ~SymbolicStateReference() = default;
    /** Decodes the stored state into state (discrete part, zone, trace index and store flag);
     * returns the trace index. */
    virtual int32_t read(SymbolicState& state) = 0;
    /** Writes the state back as passed, or removes it from the store when remove is set. */
    virtual void write(bool remove) = 0;
};

/** Sink of new states, source of waiting references; connect sets the stage that receives every
 * new state. size counts the waiting states. */
class PassedWaitingList : public pipeline::Generator<Successor>,
                          public pipeline::Buffer<Successor, SymbolicStateReference*>
{
public:
    void connect(pipeline::Sink<Successor>* sink) override { next = sink; }
    /** A new source over every stored state (the caller deletes it); null when the list cannot
     * enumerate. */
    virtual pipeline::Source<SymbolicStateReference*>* enumerate() { return nullptr; }
    /** Forgets every stored and waiting state and the best known cost. */
    virtual void clear() = 0;
    /** Passed plus waiting states (0 for lists that do not count them). */
    virtual uint64_t getStoredCount() const { return 0; }
    /** Approximating lists: replaces the stored entry of the state's discrete part by its zones. */
    virtual void refineState(SymbolicState* state) { (void)state; }
    /** Approximating lists: removes the stored entry of the state's discrete part. */
    virtual void discardState(SymbolicState* state) { (void)state; }

protected:
    pipeline::Sink<Successor>* next = nullptr;  ///< receives every new state; null until connected
};

/** A passed/waiting list owning child stages (its waiting orders): setProperty, prepare and
 * finish reach them, newest first. */
class CompoundPassedWaitingList : public PassedWaitingList
{
public:
    void setProperty(const char* key, void* value) override { children.setProperty(key, value); }
    void prepare() override { children.prepare(); }
    void finish() override { children.finish(); }

protected:
    pipeline::ChildList children;
};

/** The exact passed/waiting list over the compact state store. */
class CSSPassedWaitingList : public CompoundPassedWaitingList,
                             public AbstractStatisticsProvider,
                             public SymbolicStateReference
{
public:
    using Order = StateOrder<CSS::Reference>;

    /** The interval (in gets) between a cost bound's arrival and the pruning pass. */
    static constexpr int32_t kPruningInterval = 1000;

    /** Walks every stored state of one list, passed and waiting; the store must not change
     * while it is used. Its write does nothing. */
    class Enum : public pipeline::Source<SymbolicStateReference*>, public SymbolicStateReference
    {
    public:
        Enum(CSS* store, const ColourSet& colours);
        bool get(SymbolicStateReference*& out) override;
        int32_t read(SymbolicState& state) override;
        void write(bool remove) override { (void)remove; }

    private:
        CSS* store;
        ColourSet colours;
        CSS::Iterator position;             ///< the entry handed out next
        CSS::Reference handed = nullptr;    ///< the entry handed out last
    };

    /** No store, no order, no cost bound. */
    CSSPassedWaitingList() = default;
    /** As clear, then the store, the statistics registration and the orders go. */
    ~CSSPassedWaitingList() override;

    /** Handles "verifier:COLOR_STATE_SET" (Bug "Passed/waiting list given no state store" for
     * null), "verifier:STATE_ORDER" (Bug "Unknown waiting order" for null or a value other than
     * 0, 1, 2; the list keeps its order), "verifier:MINCOST" (null: no bound),
     * "verifier:PRUNING", "verifier:SYSTEM", "verifier:STATISTICS"; then forwards the key to the
     * orders. */
    void setProperty(const char* key, void* value) override;

    /** Stores the successor's uncovered zones as waiting and passes it on (true), or releases
     * its state (false) when it is pruned by cost, covered or has an empty zone. The list takes the state: when put
     * throws (no store or order, allocation failure) the state has been released. */
    bool put(Successor* successor) override;
    /** The next waiting state (the list itself refers to it); false when none is left. */
    bool get(SymbolicStateReference*& out) override;
    /** Waiting states. */
    size_t size() const override;

    int32_t read(SymbolicState& state) override;
    void write(bool remove) override;

    pipeline::Source<SymbolicStateReference*>* enumerate() override;
    void clear() override;
    uint64_t getStoredCount() const override;

    /** 1: stored states, 2: waiting states; Bug "Unknown statistics ID" otherwise. */
    int64_t getStatistic(int32_t id) override;

    CSS* getStore() const noexcept { return store.get(); }
    uint32_t getPassedColour() const noexcept { return passedColour; }
    uint32_t getWaitingColour() const noexcept { return waitingColour; }
    const ColourSet& getColours() const noexcept { return colours; }
    Order* getOrder() const noexcept { return order; }
    int32_t getBestCost() const noexcept { return bestCost; }

protected:
    /** A new order for a "verifier:STATE_ORDER" value; Bug "Unknown waiting order" for others. */
    static Order* makeOrder(int32_t kind);
    /** Bug "Passed/waiting list used without store or waiting order" unless both are there. */
    void requireStoreAndOrder() const;
    /** The cost bound stops the state (pruning function set, bound known, cost >= bound). */
    bool prunedByCost(const SymbolicState& state) const;
    /** Removes every entry of this list whose cost reaches the bound. */
    void prune();
    /** Inserts every zone of the state as a waiting entry with the state's trace index and store
     * flag, and queues each. */
    void storeWaiting(const CSS::Key& key, SymbolicState& state);
    /** Queues the waiting entry; the order ranks it by state with zone as its only zone. */
    void pushWaiting(SymbolicState& state, const dbm::dbm_t& zone, CSS::Reference entry);
    /** Hands the successor on (the next stage owns its state); without a next stage the state is
     * released. */
    void passOn(Successor* successor);
    /** Lets go of every entry the order still holds. */
    void drainOrder();

    std::shared_ptr<CSS> store;              ///< the shared store ("verifier:COLOR_STATE_SET")
    Order* order = nullptr;                  ///< current waiting order, owned through the children
    CSS::Reference current = nullptr;        ///< the waiting entry handed out last
    ColourSet colours;                       ///< {passed, waiting}
    uint32_t passedColour = 0;
    uint32_t waitingColour = 0;
    System* system = nullptr;                ///< "verifier:SYSTEM"
    pipeline::StateFunction pruning = nullptr;  ///< "verifier:PRUNING"; null for none
    int32_t countdown = -1;                  ///< gets until the pruning pass; -1 when none is due
    int32_t bestCost = pipeline::noCostBound;   ///< "verifier:MINCOST"; noCostBound means none
    int32_t interval = kPruningInterval;
};
