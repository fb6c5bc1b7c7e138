#pragma once
// Sweep-line passed/waiting lists. When a model declares progress measures, the
// stored and waiting states are grouped in buckets by their progress vector
// (pipeline/lists/progress.h); the buckets are explored in increasing order
// and, once a bucket has no waiting state left, its stored states are deleted:
// the sweep line has passed them. A state reached by a step that lowers the
// progress (a regress: its bucket lies behind the bucket being swept) is stored
// with its bucket's persistent colour and kept for good, so that a search that
// loops back through it still terminates.
//
// Buckets: a list ordered so that a bucket's vector is never >= a later one's
// (with one measure: increasing values); the first bucket (the minimum vector)
// is never deleted. Each bucket has its own waiting order (a copy of the
// prototype order with its settings) and two fresh colours of the shared CSS:
// ordinary and persistent. Coverage is tested only against the entries of the
// state's own bucket.
//
// Entry ownership: every entry the list stores stays held (the store's held
// bit) and listed in its bucket's entry list until the bucket is swept or
// drained, also after it was handed out, written back or removed by a
// dominating state (a removed entry stays allocated with colour 0). Sweeping a
// bucket walks that list alone: it removes the bucket's ordinary entries and
// frees the removed ones, so that passing a bucket costs what the bucket holds,
// not a walk over the whole store. Persistent entries stay listed.
//
// Deleted buckets are kept aside and reused, with their colours, buffers and
// order, by the next bucket made: passing through many progress values then
// neither allocates nor uses up colours of the store.
//
// get hands out the list itself as the reference, valid until the next get.
// Counts are 64-bit.

#include "pipeline/lists/progress.h"
#include "pipeline/statistics.h"
#include "pipeline/store/css.h"
#include "pipeline/store/passed_waiting_list.h"
#include "pipeline/store/state_order.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class CSSSweepLinePassedWaitingList : public PassedWaitingList,
                                      public AbstractStatisticsProvider,
                                      public SymbolicStateReference
{
public:
    using Order = StateOrder<CSS::Reference>;

    /** Empty: no bucket, no order, no store, no cost function. */
    CSSSweepLinePassedWaitingList();
    ~CSSSweepLinePassedWaitingList() override;

    // ---- PassedWaitingList ------------------------------------------------------
    /** A sweep-line list cannot enumerate its states: null. */
    pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
    /** Drains every bucket, then makes the initial bucket and forgets the cost bound. */
    void clear() override;

    // ---- SymbolicStateReference --------------------------------------------------
    /** Decodes the current entry into the state with its trace index and store flag;
     * answers the trace index. */
    int32_t read(SymbolicState& state) override;
    /** With remove, an ordinary entry of the current bucket is removed at once; the entry
     * otherwise stays stored (passed) until its bucket is swept. */
    void write(bool remove) override;

    // ---- stage --------------------------------------------------------------------
    /** Waiting references of every bucket. */
    size_t size() const override;
    /** Stores the state in its bucket and passes it on (true); false when pruned or covered. */
    bool put(Successor* successor) override;
    /** The next waiting state in sweep order; false when none is left. */
    bool get(SymbolicStateReference*& out) override;
    void setProperty(const char* key, void* value) override;
    /** Both clear, then reach every bucket's order. */
    void prepare() override;
    void finish() override;

    /** 1: stored states of every bucket; 2: waiting states; else Bug "Unknown statistics ID". */
    int64_t getStatistic(int32_t id) override;

    // ---- inspection (tests and diagnostics) ----------------------------------------
    size_t bucketCount() const noexcept { return buckets.size(); }
    /** The progress vectors of the buckets in list order. */
    std::vector<progress::Vector> bucketVectors() const;
    /** Stored entries of the bucket with that vector (0 when there is none), both colours. */
    uint64_t storedIn(const progress::Vector& vector) const;
    /** Persistent entries of the bucket with that vector. */
    uint64_t persistentIn(const progress::Vector& vector) const;
    const progress::Vector& currentVector() const { return current->vector; }

protected:
    struct Bucket
    {
        progress::Vector vector;           ///< progress vector of its states
        std::unique_ptr<Order> order;      ///< its waiting references
        uint32_t ordinary = 0;             ///< colour of its ordinary entries
        uint32_t persistent = 0;           ///< colour of its persistent (regressive) entries
        ColourSet colours;                 ///< {ordinary, persistent}
        std::vector<CSS::Reference> entries; ///< every entry held for this bucket (see the file comment)
    };
    using Buckets = std::list<Bucket>;

    /** put of both variants: stores (exact or hull) and passes on, or releases the state. */
    bool guardedPut(Successor* successor, bool hull);
    /** Stores the state's uncovered zones; false when pruned or covered. */
    bool storeExact(SymbolicState& state);
    /** Stores the state's hull merged with the hulls of its bucket; false when pruned or covered. */
    bool storeHull(SymbolicState& state);
    /** The state's bucket (made when missing); the state's progress is in `scratch`. */
    Buckets::iterator bucketOf(SymbolicState& state);
    /** Pruning test: true when the state's cost reaches the cost bound. */
    bool pruned(const SymbolicState& state) const;
    /** Stores one zone of the state in the bucket and pushes its reference with pushed. */
    void store(Bucket& bucket, const CSS::Key& key, const dbm::dbm_t& zone, SymbolicState& state,
               uint32_t colour, const SymbolicState& pushed);
    /** Makes a bucket with the vector before pos: fresh colours, a prepared order. */
    Buckets::iterator makeBucket(Buckets::iterator pos, const progress::Vector& vector);
    /** Gives a bucket's order the priority function and randomise setting last received. */
    void configureOrder(Order& order) const;
    /** The sweep passes the bucket: its ordinary entries are removed, removed ones freed. */
    void sweep(Bucket& bucket);
    /** Empties the bucket's order and removes and frees every entry it holds. */
    void drain(Bucket& bucket);
    /** Drains every bucket and forgets them. */
    void dropBuckets();

    std::unique_ptr<Order> prototype;          ///< the order chosen by "verifier:STATE_ORDER"
    std::shared_ptr<CSS> css;
    std::vector<std::shared_ptr<Expression>> measures; ///< one per progress measure
    Buckets buckets;
    Buckets spares;                            ///< deleted buckets kept for reuse (empty orders, no entries)
    Buckets::iterator current;                 ///< the bucket being swept (valid while buckets exist)
    CSS::Reference currentEntry = nullptr;     ///< the entry handed out last (of the current bucket)
    int32_t costBound = (int32_t{1} << 30) - 1;
    pipeline::StateFunction costFunction = nullptr;
    pipeline::StateFunction priorityFunction = nullptr; ///< last "verifier:PRIORITYFUNCTION", for new orders
    void* randomise = nullptr;                 ///< last "verifier:RANDOMISE", for new orders
    progress::Vector scratch;                  ///< progress of the state being put
};

/** The convex-hull variant: one zone per discrete state and bucket, the hull of all met. */
class CHSweepLinePassedWaitingList : public CSSSweepLinePassedWaitingList
{
public:
    bool put(Successor* successor) override;
};
