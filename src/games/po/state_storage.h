#pragma once
// Storage of the partial-observability game: POKoluStateStorage keeps every
// game state (discrete part, first DBM, observation mask) once, as ids of a
// discrete storage and a zone storage, in reference-counted records;
// POKoluSetGraph keeps the observation sets over those records and the edges
// between them. Both are shared (std::shared_ptr) by the driver and the stages
// that receive them through "kolu:POKOLUSTATESTORAGE" and "kolu:POKOLUSETGRAPH".
//
// Only the first DBM of a state's federation is looked at: the stages that
// store states hand over single-DBM states.

#include "dbm/constraints.h"
#include "games/po/po_hash_table.h"
#include "games/po/po_types.h"
#include "model/state/chained_hash_table.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class System;
class SymbolicState;

namespace base {
class DataAllocator;
}
namespace dbm {
class dbm_t;
}
namespace storage {
class DiscreteStorage;
class ZoneStorage;
} // namespace storage

namespace kolu {

class POKoluStateStorage : public pipeline::Connectable, public std::enable_shared_from_this<POKoluStateStorage>
{
public:
    POKoluStateStorage();
    /** Gives the zone ids of every record still held back (and its discrete ids when the
     * discrete storage is shared), then drops the storages and frees the records' chunks. */
    ~POKoluStateStorage() override;
    POKoluStateStorage(const POKoluStateStorage&) = delete;
    POKoluStateStorage& operator=(const POKoluStateStorage&) = delete;

    /** "verifier:SYSTEM": keeps the System and makes the discrete storage (kind 1) and the zone
     * storage (kind 1, copies) when they do not exist yet; other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** The allocator of the zone storage (default: a new one made with the zone storage); only
     * before "verifier:SYSTEM". */
    void setAllocator(std::shared_ptr<base::DataAllocator> allocator);
    /** The discrete storage to share (default: a new one made at "verifier:SYSTEM"); only before
     * that key, and of the same System. Solvers run one after the other may share one. */
    void setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> shared) { discreteStorage = std::move(shared); }

    /** The 32-bit key of a discrete part: XXH3-64 of the location vector's bytes (seed 0) folded
     * (high half XOR low half), then XXH3-64 of the integer vector's bytes seeded with that,
     * folded again. Meta variables do not enter. */
    static uint32_t discreteKey(const SymbolicState& state);

    /** Always a new record (count 1, the state's mask), linked into the table. */
    POStoredState* insert(const SymbolicState& state);
    /** A pooled state with the record's discrete part, zone (one DBM) and mask in `tag`. */
    SymbolicState* unpack(const POStoredState* record);
    /** One reference less; at zero the record leaves the table and its ids are given back.
     * Nothing once the storage is closing. */
    void release(POStoredState* record);
    /** From now on records are freed only with the storage: release does nothing, so that the
     * holders destroyed before it need not walk their records (a stopped game holds millions).
     * Called by the driver when it is destroyed. */
    void close() noexcept { closing = true; }
    bool isClosing() const noexcept { return closing; }
    /** The record with the state's key, location and integer ids and an equal zone; null when
     * none. Meta variables are not compared. */
    POStoredState* find(const SymbolicState& state);
    /** find; a found record gains a reference; else insert. */
    POStoredState* findOrInsert(const SymbolicState& state);
    /** 0 unless the state's location and integer vectors have exactly the record's ids; else
     * the relation of the state's first DBM to the record's zone. */
    dbm::relation_t relation(const SymbolicState& state, const POStoredState* record);
    /** Same location id and integer id. */
    bool sameDiscrete(const POStoredState* a, const POStoredState* b) const noexcept;
    /** Relation of the state's first DBM to the record's zone (discrete parts not compared). */
    dbm::relation_t stateZoneRelation(const SymbolicState& state, const POStoredState* record);
    /** Relation of the two records' zones. */
    dbm::relation_t storedRelation(const POStoredState* a, const POStoredState* b);
    /** Relation of the DBM to the record's zone. */
    dbm::relation_t zoneRelation(const dbm::dbm_t& zone, const POStoredState* record);
    int32_t mask(const POStoredState* record) const noexcept { return record->mask; }
    /** Unpacks the record's zone into the handle; nothing for a null record. */
    void unpackZone(dbm::dbm_t& zone, const POStoredState* record);
    uint32_t key(const POStoredState* record) const noexcept { return record->hash; }
    /** One reference more; answers the key. */
    uint32_t addReference(POStoredState* record) noexcept
    {
        ++record->count;
        return record->hash;
    }
    void addReferenceOnly(POStoredState* record) noexcept { ++record->count; }

    /** Records linked. */
    size_t size() const noexcept { return table.size(); }
    System* getSystem() const noexcept { return system; }
    /** The discrete and zone storages (null before "verifier:SYSTEM"). */
    const std::shared_ptr<storage::DiscreteStorage>& getDiscreteStorage() const noexcept { return discreteStorage; }
    const std::shared_ptr<storage::ZoneStorage>& getZoneStorage() const noexcept { return zoneStorage; }

private:
    /** Gives the record's discrete and zone ids back and keeps it as a spare (already
     * unlinked). */
    void freeRecord(POStoredState* record) noexcept;
    /** Marks the record free (count 0) and keeps it for the next insert. */
    void spareRecord(POStoredState* record) noexcept;
    /** A record in its initial state: a spare one when there is one, else the next one of the
     * last chunk (a new chunk when it is full). */
    POStoredState* newRecord();
    /** The ids of the state's location and integer vectors, looked up without storing; false
     * when either is not stored. */
    bool lookupDiscrete(const SymbolicState& state, uint64_t& locations, uint64_t& integers);

    POHashTable table;
    std::shared_ptr<storage::DiscreteStorage> discreteStorage;
    std::shared_ptr<storage::ZoneStorage> zoneStorage;
    std::shared_ptr<base::DataAllocator> allocator;
    System* system = nullptr;
    /** The records live in chunks, freed together with the storage: a record in a chunk is
     * held when its count is positive, free (0) otherwise. Chunk c holds chunkRecords(c)
     * records: 64 for the first, twice as many for each next one up to 4096, so that a small
     * game takes little. */
    static size_t chunkRecords(size_t chunk) noexcept { return chunk < 6 ? size_t{64} << chunk : 4096; }
    std::vector<POStoredState*> chunks;
    size_t carved = 0;                  ///< records handed out of the last chunk
    std::vector<POStoredState*> spare;  ///< free records kept for reuse
    bool closing = false;
};

class POKoluSetGraph : public pipeline::Connectable, public std::enable_shared_from_this<POKoluSetGraph>
{
public:
    POKoluSetGraph();
    /** Frees every set (its edges, lists and groups), releasing the records of its groups. */
    ~POKoluSetGraph() override;
    POKoluSetGraph(const POKoluSetGraph&) = delete;
    POKoluSetGraph& operator=(const POKoluSetGraph&) = delete;

    /** "kolu:POKOLUSTATESTORAGE": a shared copy of the storage (std::bad_weak_ptr without a live
     * owner); a null value and other keys are ignored. */
    void setProperty(const char* key, void* value) override;

    /** findOrInsert the state; a new set with one group holding that record, mask = the state's
     * mask (`tag`); remembered as the initial set. */
    POSetNode* makeInitialSet(const SymbolicState& state);
    /** Appends every set whose mask equals the argument, in table order. */
    void findByMask(uint32_t mask, std::vector<POSetNode*>& out) const;
    /** Releases every record of the set's groups, unlinks it and frees it with its out-edges
     * (the in-edge lists of their targets lose them) and its in-edges (their sources' out-edge
     * lists lose them, so that no edge is left pointing at the freed set). Witness pointers of
     * other sets are not touched. */
    void freeSet(POSetNode* set);
    /** A new edge source -> target under the choice: first of the source's out-edges, and in the
     * target's in-edges. */
    void addEdge(POSetNode* source, POSetNode* target, int32_t action);
    /** A new set whose groups are copies of the lists (every record gains a reference); mask =
     * that of the first record of the first list. */
    POSetNode* newSet(std::span<const std::vector<POStoredState*>> groups);
    POSetNode* newSet(const std::vector<std::vector<POStoredState*>>& groups)
    {
        return newSet(std::span<const std::vector<POStoredState*>>(groups));
    }

    void markQueued(const setkey_t& key) noexcept
    {
        key.set->flags |= key.direction == PO_FORWARD ? setflag::QUEUED_FORWARD : setflag::QUEUED_BACKWARD;
    }
    void clearQueued(const setkey_t& key) noexcept
    {
        key.set->flags &= ~(key.direction == PO_FORWARD ? setflag::QUEUED_FORWARD : setflag::QUEUED_BACKWARD);
    }
    bool isQueued(const setkey_t& key) const noexcept
    {
        return (key.set->flags & (key.direction == PO_FORWARD ? setflag::QUEUED_FORWARD
                                                               : setflag::QUEUED_BACKWARD)) != 0;
    }
    /** Puts a copy of the list, in its order, in front of the set's deadlock actions. */
    void setDeadlockActions(POSetNode* set, const ActionList& actions);
    int32_t mask(const POSetNode* set) const noexcept { return set->mask; }
    const std::vector<POSetEdge*>& inEdges(const POSetNode* set) const noexcept { return set->inEdges; }
    const POSetEdge* outEdges(const POSetNode* set) const noexcept { return set->outEdges; }
    const ActionList& deadlockActions(const POSetNode* set) const noexcept { return set->deadlockActions; }
    /** Appends one copy of each group of the set, in the set's order. */
    void groupsOf(const POSetNode* set, std::vector<std::vector<POStoredState*>>& out) const
    {
        out.insert(out.end(), set->groups.begin(), set->groups.end());
    }
    bool isWinning(const POSetNode* set) const noexcept { return (set->flags & setflag::WINNING) != 0; }
    bool isLosing(const POSetNode* set) const noexcept { return (set->flags & setflag::LOSING) != 0; }
    void markWinning(POSetNode* set) noexcept { set->flags |= setflag::WINNING; }
    void markLosing(POSetNode* set) noexcept { set->flags |= setflag::LOSING; }
    bool isInitial(const POSetNode* set) const noexcept { return set == initial; }
    void setWinningWitness(POSetNode* set, POSetNode* witness) noexcept { set->winningWitness = witness; }
    void setLosingWitness(POSetNode* set, POSetNode* witness) noexcept { set->losingWitness = witness; }
    POSetNode* initialSet() const noexcept { return initial; }
    void setWinningActions(POSetNode* set, const ActionList& actions)
    {
        if (&actions != &set->winningActions)
            set->winningActions = actions;
    }
    const ActionList& winningActions(const POSetNode* set) const noexcept { return set->winningActions; }
    void setNonLosingActions(POSetNode* set, const ActionList& actions)
    {
        if (&actions != &set->nonLosingActions)
            set->nonLosingActions = actions;
    }
    const ActionList& nonLosingActions(const POSetNode* set) const noexcept { return set->nonLosingActions; }

    /** Sets in the graph. */
    size_t size() const noexcept { return table.size(); }
    /** Nodes findByMask has looked at since construction (scan lengths, for measurements). */
    uint64_t scannedNodes() const noexcept { return scanned; }
    POKoluStateStorage& getStorage() const noexcept { return *storage; }
    const std::shared_ptr<POKoluStateStorage>& getStorageShared() const noexcept { return storage; }

    /** The node hash of a mask (a 32-bit mix, so that small masks spread over the buckets). */
    static uint32_t maskHash(uint32_t mask) noexcept;

private:
    /** Releases the records of every group of the set and empties its groups. */
    void releaseGroups(POSetNode* set) noexcept;
    /** Hashes the set by its mask and links it into the table. */
    POSetNode* link(POSetNode* set);

    ChainedHashTable table;
    std::shared_ptr<POKoluStateStorage> storage;
    POSetNode* initial = nullptr;
    mutable uint64_t scanned = 0;
};

} // namespace kolu
