#pragma once
// KoluStateSet: the game state set. It stores every symbolic state that the
// forward exploration of a game reached, keyed by its discrete part, with the
// game graph between the stored states (which state was reached from which by
// which transition) and, per stored state, three federations: the zones known
// winning for the controller, the zones known losing and, in Büchi games, the
// goal zones that still count as accepting. Backward propagation grows the
// winning and losing federations from the graph until the initial state is
// decided; the search stages restart the set between iterations of the
// cooperative, Büchi and time-optimal searches; the waiting lists hold
// references to its records.
//
// Storage: discrete parts are ids of a storage::DiscreteStorage (shared with
// the checker, reference counted), zones ids of a storage::ZoneStorage
// (hash-consed); a record holds ids, flags, its edge lists and its three
// federations. Records are found through a ChainedHashTable keyed by the key
// hash of the discrete part (locations and integers; meta variables never
// separate two states).
//
// A record stays alive while a waiting entry refers to it (flag 0x1) even after
// it left the table (flag 0x2 cleared, counted in droppedCount); the last
// release frees it.

#include "base/pointer_set.h"
#include "dbm/fed.h"
#include "model/state/chained_hash_table.h"
#include "model/state/transition.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

class ConcreteState;
class DiscreteState;
class Expression;
class SymbolicState;
class System;

namespace base {
class DataAllocator;
}
namespace storage {
class DiscreteStorage;
class ZoneStorage;
} // namespace storage

namespace kolu {

class KoluStateSet;
class WaitingList;
struct waitingkey_t;

/** Flag bits of a stored game state. */
namespace flag {
inline constexpr uint32_t REFERENCED = 0x1;  ///< at least one waiting entry refers to the record
inline constexpr uint32_t STORED = 0x2;      ///< the record is in the table
inline constexpr uint32_t DECIDED = 0x4;     ///< the whole zone is decided; propagation into it stops
inline constexpr uint32_t FORWARD = 0x8;     ///< a forward entry is pending or was handed out in this search
inline constexpr uint32_t BACKWARD = 0x10;   ///< a backward entry is pending
inline constexpr uint32_t PRIORITY = 0x20;   ///< zones changed or must be re-evaluated: served first
inline constexpr uint32_t STALE = 0x40;      ///< stored by an earlier query, not yet re-explored in this one
inline constexpr uint32_t POSTPONED = 0x80;  ///< back-propagation was postponed once
inline constexpr uint32_t GOAL = 0x100;      ///< part of the zone satisfies the goal predicate
inline constexpr uint32_t AVOID = 0x200;     ///< part of the zone satisfies the avoid predicate
inline constexpr uint32_t MARK = 0x4000;     ///< temporary mark during insertion and merging
} // namespace flag

/** Directions of a waiting key. */
inline constexpr uint32_t BACKWARD_ENTRY = 0;
inline constexpr uint32_t FORWARD_ENTRY = 1;

class KoluStateSet : public pipeline::Connectable, public std::enable_shared_from_this<KoluStateSet>
{
public:
    struct state_t;

    /** One edge of the game graph, owned by the target's incoming list. An edge (source, target,
     * transition) exists at most once. */
    struct edge_t
    {
        state_t* source = nullptr;
        state_t* target = nullptr;
        Transition transition;        ///< interned
        std::shared_ptr<void> extra;  ///< released with the edge; never filled
    };

    /** A list of edges in list order: the front is the element added last. Kept in a vector in
     * reverse (the front at the back) so that adding at the front is an append. */
    class EdgeList
    {
    public:
        using const_iterator = std::vector<edge_t*>::const_reverse_iterator;
        const_iterator begin() const noexcept { return items.rbegin(); }
        const_iterator end() const noexcept { return items.rend(); }
        size_t size() const noexcept { return items.size(); }
        bool empty() const noexcept { return items.empty(); }
        void pushFront(edge_t* edge) { items.push_back(edge); }
        /** Removes the entry equal to edge (the first in list order); false when absent. */
        bool erase(edge_t* edge) noexcept;
        void clear() noexcept { items.clear(); }
        /** The entries in list order (front first), as a copy for walks that change the list. */
        std::vector<edge_t*> snapshot() const { return {items.rbegin(), items.rend()}; }

    private:
        std::vector<edge_t*> items; ///< back = front of the list
    };

    /** One stored game state. */
    struct state_t : ChainedHashTable::Node
    {
        uint32_t flags = 0;
        uint64_t locations = 0;   ///< id of the location vector in the discrete storage
        uint64_t integers = 0;    ///< id of the integer variables
        uint64_t metas = 0;       ///< id of the meta variables
        int32_t stateInt = 0;     ///< the symbolic state's mark, written back on decoding
        int32_t optimality = 0;   ///< SymbolicState::getOptimalityValue when stored
        EdgeList incoming;        ///< edges entering this state; owned here
        EdgeList outgoing;        ///< edges leaving this state (owned by their targets' incoming lists)
        uint64_t zone = 0;        ///< id of the zone in the zone storage
        dbm::fed_t winning;       ///< part of the zone known winning for the controller
        dbm::fed_t losing;        ///< part of the zone known losing
        dbm::fed_t accepting;     ///< Büchi games: goal part that still counts as accepting

        bool has(uint32_t bits) const noexcept { return (flags & bits) != 0; }
    };

    /** The actions of a stored state (KoluStateSet::actions): per transition (null: wait) the
     * zone in which it is taken. */
    struct actionlist_t : std::enable_shared_from_this<actionlist_t>
    {
        uint64_t locations = 0;
        uint64_t integers = 0;
        uint32_t keyHash = 0;
        std::deque<std::pair<Transition, dbm::fed_t>> entries;
    };

    KoluStateSet();
    ~KoluStateSet() override;

    // ---- operations of the set (KoluStorageStateSet implements them) -----------------
    /** The actions of the record: winningSide true considers the uncontrollable edges against
     * the zone outside winning, false the controllable ones against the zone outside losing;
     * allEdges skips the controllability test (all edges when !winningSide, none otherwise);
     * exclusive removes each action's zone from the remaining zone. Empty when nothing remains. */
    virtual std::shared_ptr<actionlist_t> actions(state_t* record, bool winningSide, bool allEdges,
                                                  bool exclusive) = 0;
    /** Stores a reached state (its zone holds one member). key points to the record that stands
     * for it; isNew tells whether the key is a new forward entry. Answers whether the state is
     * to be explored. */
    virtual bool insert(SymbolicState& state, waitingkey_t& key, bool& isNew) = 0;
    /** The first record of the state's discrete part whose zone includes the state's zone. */
    virtual state_t* findIncluding(const SymbolicState& state) = 0;
    /** The record that best stands for a concrete state, or null. */
    virtual state_t* findConcrete(const ConcreteState& state) = 0;
    /** Unites the federations of records of one discrete part (after a search). */
    virtual void mergeDuplicates(bool silent) = 0;
    /** Writes the record's discrete part and zone into the state. */
    virtual void decode(const state_t* record, SymbolicState& state) = 0;
    /** Writes only the location vector. */
    virtual void decodeLocations(const state_t* record, SymbolicState& state) = 0;
    /** Writes the location vector and the integers of these ids. */
    virtual void decodeDiscrete(uint64_t locations, uint64_t integers, SymbolicState& state) = 0;
    /** A backward entry of the record left a waiting list. */
    virtual void releaseBackward(state_t* record) = 0;
    /** A forward entry of the record left a waiting list. */
    virtual void releaseForward(state_t* record) = 0;
    /** Marks every record stale (flags 0x42), empties its federations; edges and zones stay. */
    virtual void resetForReuse() = 0;
    /** Re-seeds winning and losing from the predicates for the cooperative search. */
    virtual void reseedCooperative(pipeline::Sink<waitingkey_t>& sink, bool markGoal, Expression* goal,
                                   bool markAvoid, Expression* avoid) = 0;
    /** Prepares another Büchi iteration; false when none is needed. */
    virtual bool buchiIteration(bool queueAvoid, WaitingList& waiting) = 0;
    virtual dbm::fed_t& winning(state_t* record) = 0;
    virtual dbm::fed_t& losing(state_t* record) = 0;
    virtual dbm::fed_t& accepting(state_t* record) = 0;
    /** The initial record is decided, or its winning or losing federation holds the zero point. */
    virtual bool initialDecided() = 0;
    /** A new federation holding the record's stored zone. */
    virtual dbm::fed_t zoneOf(const state_t* record) = 0;
    /** Restricts every stored zone to x_clock - x_0 <= bound - offset; the new waiting list holds
     * the backward entries to propagate. */
    virtual std::unique_ptr<WaitingList> restrictTime(uint32_t clock, int32_t bound, Expression* offset,
                                                      Expression* goal, Expression* avoid) = 0;
    virtual void createZoneStorage(std::shared_ptr<base::DataAllocator> allocator) = 0;
    void setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> storage);
    /** Frees about `count` stored records of a set that no search uses any more (a stopped
     * game's), then, once none is left, lets go of its storages; true then. The set is
     * fit for nothing but further calls and its destruction. Freeing millions of records
     * takes seconds: in slices it can wait for the server's idle moments. A set that
     * frees nothing in slices answers true at once (its records go with it). */
    virtual bool releaseSome(size_t count) noexcept
    {
        (void)count;
        return true;
    }
    /** Lets go of what the set's storages keep only for speed (see
     * storage::ZoneStorage::releaseCaches); the records stay. */
    virtual void releaseCaches() noexcept {}

    // ---- graph and request helpers of the stages -----------------------------------------
    /** Adds the edge unless an equal one exists. */
    void addEdge(state_t* source, state_t* target, Transition transition);
    /** A stored record: sets 0x20 when markChanged; without 0x10 sets 0x1 and 0x10 and answers
     * true (the caller puts a backward key). Null or unstored records answer false. */
    static bool requestBackward(state_t* record, bool markChanged) noexcept;
    /** A stored record without 0x8: sets 0x1 and 0x8 and answers true (the caller puts a forward
     * key). */
    static bool requestForward(state_t* record) noexcept;

    int32_t getSize() const noexcept { return size; }
    state_t* getInitial() const noexcept { return initial; }
    /** Makes the record the one of the initial state (the search stage does, after storing it). */
    void setInitial(state_t* record) noexcept { initial = record; }
    const ChainedHashTable& getTable() const noexcept { return table; }
    const std::shared_ptr<storage::DiscreteStorage>& getDiscreteStorage() const noexcept { return discreteStorage; }

    uint64_t droppedCount = 0;  ///< records out of the table that waiting entries still refer to
    uint8_t goalSeen = 0;       ///< some stored state meets the goal predicate of this query
    uint8_t avoidSeen = 0;      ///< some stored state meets the avoid predicate of this query

protected:
    std::shared_ptr<storage::DiscreteStorage> discreteStorage;
    ChainedHashTable table;
    int32_t size = 0;
    state_t* initial = nullptr;
};

/** The item of the game pipeline. Keys do not own their record: flags 0x1, 0x8 and 0x10 account
 * for them. */
struct waitingkey_t
{
    KoluStateSet::state_t* state = nullptr;
    uint32_t direction = BACKWARD_ENTRY;  ///< FORWARD_ENTRY (1) or BACKWARD_ENTRY (0)
    std::vector<uint8_t> payload;         ///< forward keys: the symbolic state's payload; else empty
};

/** The one concrete state set. */
class KoluStorageStateSet : public KoluStateSet, public AbstractStatisticsProvider
{
public:
    /** minimalGraph: zones stored as minimal constraint graphs (true) or as copies. */
    explicit KoluStorageStateSet(bool minimalGraph);
    ~KoluStorageStateSet() override;

    void setProperty(const char* key, void* value) override;
    std::shared_ptr<actionlist_t> actions(state_t* record, bool winningSide, bool allEdges,
                                          bool exclusive) override;
    bool insert(SymbolicState& state, waitingkey_t& key, bool& isNew) override;
    state_t* findIncluding(const SymbolicState& state) override;
    state_t* findConcrete(const ConcreteState& state) override;
    void mergeDuplicates(bool silent) override;
    void decode(const state_t* record, SymbolicState& state) override;
    void decodeLocations(const state_t* record, SymbolicState& state) override;
    void decodeDiscrete(uint64_t locations, uint64_t integers, SymbolicState& state) override;
    void releaseBackward(state_t* record) override;
    void releaseForward(state_t* record) override;
    void resetForReuse() override;
    void reseedCooperative(pipeline::Sink<waitingkey_t>& sink, bool markGoal, Expression* goal, bool markAvoid,
                           Expression* avoid) override;
    bool buchiIteration(bool queueAvoid, WaitingList& waiting) override;
    dbm::fed_t& winning(state_t* record) override { return record->winning; }
    dbm::fed_t& losing(state_t* record) override { return record->losing; }
    dbm::fed_t& accepting(state_t* record) override { return record->accepting; }
    bool initialDecided() override;
    dbm::fed_t zoneOf(const state_t* record) override;
    std::unique_ptr<WaitingList> restrictTime(uint32_t clock, int32_t bound, Expression* offset, Expression* goal,
                                              Expression* avoid) override;
    void createZoneStorage(std::shared_ptr<base::DataAllocator> allocator) override;
    bool releaseSome(size_t count) noexcept override;
    void releaseCaches() noexcept override;
    /** Id 1: size; id 2: 0; Bug "Unknown statistics ID" otherwise. */
    int64_t getStatistic(int32_t id) override;

    uint32_t getDimension() const noexcept { return dimension; }

private:
    /** The hashes of one discrete state: the key hash of the table and the three hashes the
     * discrete storage is given. */
    struct Hashes
    {
        uint32_t key;
        uint32_t locations;
        uint32_t integers;
        uint32_t metas;
    };

    /** Hashes the state's location vector (by location id), integers and metas. */
    Hashes hashesOf(const DiscreteState& state);
    /** Looks the state's discrete part up without storing it: the hashes, and the ids of its
     * location vector and integers when both are stored (otherwise false). */
    bool lookUp(const DiscreteState& state, Hashes& hashes, uint64_t& locations, uint64_t& integers);
    /** The part of zone where the predicate holds, evaluated over the state's discrete part
     * (the state's zone is overwritten); false when it holds nowhere. */
    static bool partWhere(Expression* predicate, SymbolicState& state, const dbm::fed_t& zone, dbm::fed_t& part);
    /** Gives the record 0x1 and 0x10 and puts a backward key, unless it has 0x10. */
    static void queueBackward(state_t* record, pipeline::Sink<waitingkey_t>& sink);
    /** The zone storage's hash of a zone (the handle word for an empty zone). */
    static uint32_t zoneHash(const dbm::dbm_t& zone) noexcept;
    /** Stores a new record for the state (ids, zone, federations); not yet in the table. */
    state_t* makeRecord(const SymbolicState& state, const Hashes& hashes, bool locationsKnown,
                        uint64_t locations, bool integersKnown, uint64_t integers);
    /** Moves S's edges, federations and flags into N and removes S. */
    void absorb(state_t* n, state_t* s);
    /** Unlinks a stored record; frees it unless a waiting entry still refers to it. */
    void removeRecord(state_t* record);
    /** Gives back a record's storage ids, federations and edges and deletes it. */
    void freeRecord(state_t* record) noexcept;
    /** Deletes every edge of the record, taking it out of its neighbours' lists too. */
    static void deleteEdges(state_t* record) noexcept;

    System* system = nullptr;
    uint32_t dimension = 1;
    std::shared_ptr<storage::ZoneStorage> zoneStorage;
    bool buchi = false;
    base::PointerSet* goalCounter = nullptr;
    base::PointerSet* winCounter = nullptr;
    bool minimalGraph;
    Transition::Lease lease;                 ///< keeps the interned transitions of the edges alive
    std::vector<uint32_t> locationScratch;   ///< location ids of the state being hashed
    std::vector<state_t*> absorbed;          ///< records queued for absorption during insert
    base::PointerSet dropped;                ///< records out of the table still referenced by entries
    size_t releasedBuckets = 0;              ///< buckets releaseSome has emptied, from the first
};

/** The registry's shared-object factories: zones as minimal graphs, or as copies. */
std::shared_ptr<KoluStateSet> makeMinimalGraphStateSet();
std::shared_ptr<KoluStateSet> makeCopyStateSet();

} // namespace kolu
