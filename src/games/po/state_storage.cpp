// POKoluStateStorage: the hash-consed records of the partial-observability game
// (ids of a discrete storage and a zone storage, reference counted); and
// POKoluSetGraph: the observation sets over those records, hashed by a mix of
// their mask, with the edges between them.

#include "games/po/state_storage.h"

#include "base/data_allocator.h"
#include "base/hash_fold.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "games/keys.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <new>

namespace kolu {

namespace {

/** The vectors of a discrete part as the discrete storage keeps them: locations by their
 * global ids (an inactive process as all bits set), integers and metas cut to the System's
 * slots, so that states carrying extra slots hash like the symbolic ones. */
struct DiscreteBytes
{
    explicit DiscreteBytes(const DiscreteState& state)
    {
        size_t processes = state.locations.size();
        size_t integerCount = state.intValues.size();
        size_t metaCount = state.metaValues.size();
        if (const System* system = state.getSystem()) {
            processes = std::min(processes, system->processes.size());
            integerCount = std::min(integerCount, static_cast<size_t>(system->intCount + system->dynamicIntCount));
            metaCount = std::min(metaCount, static_cast<size_t>(system->metaCount));
        }
        thread_local std::vector<uint32_t> scratch;
        scratch.resize(processes);
        for (size_t p = 0; p < processes; ++p) {
            const Location* l = state.locations[p];
            scratch[p] = l != nullptr ? l->id : ~uint32_t{0};
        }
        locationBytes = processes * sizeof(uint32_t);
        integerBytes = integerCount * sizeof(int32_t);
        metaBytes = metaCount * sizeof(int32_t);
        locations = base::hashableBytes(scratch.data(), locationBytes);
        integers = base::hashableBytes(state.intValues.data(), integerBytes);
        metas = base::hashableBytes(state.metaValues.data(), metaBytes);
    }

    uint64_t locationHash64() const noexcept { return XXH3_64bits(locations, locationBytes); }
    uint32_t locationHash() const noexcept { return base::foldHash(locationHash64()); }
    uint32_t integerHash() const noexcept { return base::foldHash(XXH3_64bits(integers, integerBytes)); }
    uint32_t metaHash() const noexcept { return base::foldHash(XXH3_64bits(metas, metaBytes)); }
    uint32_t key() const noexcept
    {
        return base::foldHash(XXH3_64bits_withSeed(integers, integerBytes, base::foldHash(locationHash64())));
    }

    const void* locations;
    const void* integers;
    const void* metas;
    size_t locationBytes;
    size_t integerBytes;
    size_t metaBytes;
};

/** The zone storage's hash of a zone: folded XXH3 of the matrix; an empty zone is a tagged
 * handle word, which stands for itself. */
inline uint32_t zoneHash(const dbm::dbm_t& zone) noexcept
{
    if (zone.isEmpty())
        return static_cast<uint32_t>(zone.getWord());
    const uint32_t dim = zone.getDimension();
    return base::foldHash(XXH3_64bits(zone.getMatrix(), size_t{dim} * dim * sizeof(dbm::packed_bound_t)));
}

/** The first DBM of a state's federation (the stages hand over single-DBM states). */
inline const dbm::dbm_t& firstZone(const SymbolicState& state) noexcept
{
    assert(state.zone.size() >= 1 && "a stored state holds a zone");
    return state.zone.front();
}

} // namespace

// ---- the state storage ------------------------------------------------------------------------

POKoluStateStorage::POKoluStateStorage() = default;

POKoluStateStorage::~POKoluStateStorage()
{
    // The zones live in an allocator that may outlive the storage: every held record gives its
    // zone back. The discrete ids go with the discrete storage unless another owner keeps it.
    // The chunks are walked in order (not the table's chains), so that millions of records are
    // read as they lie in memory.
    const bool sharedDiscrete = discreteStorage.use_count() > 1;
    for (size_t c = 0; c < chunks.size(); ++c) {
        const size_t used = c + 1 == chunks.size() ? carved : chunkRecords(c);
        for (size_t i = 0; i < used; ++i) {
            POStoredState& record = chunks[c][i];
            if (record.count <= 0)
                continue;
            if (sharedDiscrete) {
                discreteStorage->releaseLocations(record.locations);
                discreteStorage->releaseIntegers(record.integers);
                discreteStorage->releaseMetas(record.metas);
            }
            zoneStorage->release(record.zone);
        }
    }
    zoneStorage.reset();
    discreteStorage.reset();
    for (POStoredState* chunk : chunks)
        ::operator delete(chunk);
}

void POKoluStateStorage::setProperty(const char* key, void* value)
{
    if (key != pipeline::key::SYSTEM)
        return;
    system = static_cast<System*>(value);
    if (system == nullptr)
        return;
    if (!discreteStorage)
        discreteStorage = storage::createDiscreteStorage(system->shared_from_this(), 1);
    if (!zoneStorage) {
        if (!allocator)
            allocator = std::make_shared<base::DataAllocator>();
        zoneStorage = storage::createZoneStorage(allocator, 0, 1);
    }
}

void POKoluStateStorage::setAllocator(std::shared_ptr<base::DataAllocator> a)
{
    allocator = std::move(a);
}

uint32_t POKoluStateStorage::discreteKey(const SymbolicState& state)
{
    return DiscreteBytes(state).key();
}

void POKoluStateStorage::freeRecord(POStoredState* record) noexcept
{
    discreteStorage->releaseLocations(record->locations);
    discreteStorage->releaseIntegers(record->integers);
    discreteStorage->releaseMetas(record->metas);
    zoneStorage->release(record->zone);
    spareRecord(record);
}

void POKoluStateStorage::spareRecord(POStoredState* record) noexcept
{
    record->count = 0;
    // Kept for the next insert: storing after releasing does not go to the heap. A record the
    // spare list cannot take stays free in its chunk.
    try {
        spare.push_back(record);
    } catch (...) {
    }
}

POStoredState* POKoluStateStorage::newRecord()
{
    POStoredState* record;
    if (!spare.empty()) {
        record = spare.back();
        spare.pop_back();
    } else {
        if (chunks.empty() || carved == chunkRecords(chunks.size() - 1)) {
            chunks.reserve(chunks.size() + 1);
            chunks.push_back(
                static_cast<POStoredState*>(::operator new(chunkRecords(chunks.size()) * sizeof(POStoredState))));
            carved = 0;
        }
        record = chunks.back() + carved++;
    }
    new (record) POStoredState{};
    return record;
}

POStoredState* POKoluStateStorage::insert(const SymbolicState& state)
{
    assert(discreteStorage && zoneStorage && "the storage needs the System before storing");
    const DiscreteBytes bytes(state);
    POStoredState* record = newRecord();
    record->mask = state.tag;
    record->count = 1;
    // Each store may throw on allocation: give back what was taken so that the storages stay
    // as they were.
    int taken = 0;
    try {
        record->integers = discreteStorage->storeIntegers(state, bytes.integerHash(), false).id;
        ++taken;
        record->metas = discreteStorage->storeMetas(state, bytes.metaHash(), false).id;
        ++taken;
        record->locations = discreteStorage->storeLocations(state, bytes.locationHash(), false).id;
        ++taken;
        const dbm::dbm_t& z = firstZone(state);
        record->zone = zoneStorage->store(z, zoneHash(z));
    } catch (...) {
        if (taken > 2)
            discreteStorage->releaseLocations(record->locations);
        if (taken > 1)
            discreteStorage->releaseMetas(record->metas);
        if (taken > 0)
            discreteStorage->releaseIntegers(record->integers);
        spareRecord(record);
        throw;
    }
    record->hash = bytes.key();
    record->next = nullptr;
    table.insert(record);
    return record;
}

SymbolicState* POKoluStateStorage::unpack(const POStoredState* record)
{
    assert(system != nullptr && "the storage needs the System before unpacking");
    pipeline::PooledState state(system->newSymbolicState());
    discreteStorage->decodeLocations(*state, record->locations);
    discreteStorage->decodeIntegers(*state, record->integers);
    discreteStorage->decodeMetas(*state, record->metas);
    dbm::dbm_t z;
    zoneStorage->unpack(z, record->zone);
    state->zone.assignZone(z);
    state->tag = record->mask;
    state->mark = 0;
    state->traceIndex = -1;
    state->payload.clear();
    return state.release();
}

void POKoluStateStorage::release(POStoredState* record)
{
    if (closing)
        return;
    assert(record->count > 0 && "released more often than referenced");
    if (--record->count > 0)
        return;
    table.remove(record);
    freeRecord(record);
}

bool POKoluStateStorage::lookupDiscrete(const SymbolicState& state, uint64_t& locations, uint64_t& integers)
{
    const DiscreteBytes bytes(state);
    const storage::StoreResult i = discreteStorage->storeIntegers(state, bytes.integerHash(), true);
    if (!i.found)
        return false;
    const storage::StoreResult l = discreteStorage->storeLocations(state, bytes.locationHash(), true);
    if (!l.found)
        return false;
    locations = l.id;
    integers = i.id;
    return true;
}

POStoredState* POKoluStateStorage::find(const SymbolicState& state)
{
    if (!discreteStorage || !zoneStorage)
        return nullptr;
    uint64_t locations = 0;
    uint64_t integers = 0;
    if (!lookupDiscrete(state, locations, integers))
        return nullptr;
    const uint32_t key = discreteKey(state);
    const dbm::dbm_t& z = firstZone(state);
    for (ChainedHashTable::Node* n = table.chain(key); n != nullptr; n = n->next) {
        auto* r = static_cast<POStoredState*>(n);
        if (r->hash == key && r->locations == locations && r->integers == integers &&
            zoneStorage->relation(z, r->zone) == dbm::kEqual)
            return r;
    }
    return nullptr;
}

POStoredState* POKoluStateStorage::findOrInsert(const SymbolicState& state)
{
    if (POStoredState* r = find(state)) {
        ++r->count;
        return r;
    }
    return insert(state);
}

dbm::relation_t POKoluStateStorage::relation(const SymbolicState& state, const POStoredState* record)
{
    uint64_t locations = 0;
    uint64_t integers = 0;
    if (!lookupDiscrete(state, locations, integers) || locations != record->locations ||
        integers != record->integers)
        return dbm::kDifferent;
    return zoneStorage->relation(firstZone(state), record->zone);
}

bool POKoluStateStorage::sameDiscrete(const POStoredState* a, const POStoredState* b) const noexcept
{
    return a->locations == b->locations && a->integers == b->integers;
}

dbm::relation_t POKoluStateStorage::stateZoneRelation(const SymbolicState& state, const POStoredState* record)
{
    return zoneStorage->relation(firstZone(state), record->zone);
}

dbm::relation_t POKoluStateStorage::storedRelation(const POStoredState* a, const POStoredState* b)
{
    return zoneStorage->relationStored(a->zone, b->zone);
}

dbm::relation_t POKoluStateStorage::zoneRelation(const dbm::dbm_t& zone, const POStoredState* record)
{
    return zoneStorage->relation(zone, record->zone);
}

void POKoluStateStorage::unpackZone(dbm::dbm_t& zone, const POStoredState* record)
{
    if (record != nullptr)
        zoneStorage->unpack(zone, record->zone);
}

// ---- the set graph ----------------------------------------------------------------------------

namespace {

/** Takes one pointer out of a list (the first occurrence); nothing when absent. */
void eraseOne(std::vector<POSetEdge*>& list, const POSetEdge* edge) noexcept
{
    auto it = std::find(list.begin(), list.end(), edge);
    if (it != list.end())
        list.erase(it);
}

} // namespace

POKoluSetGraph::POKoluSetGraph() = default;

POKoluSetGraph::~POKoluSetGraph()
{
    // Every set goes: its out-edges, its groups' references and the node itself. All sets
    // go together, so the in-edge lists need no repair on the way.
    for (size_t b = 0; b < table.getBucketCount(); ++b) {
        ChainedHashTable::Node* node = table.takeBucket(b);
        while (node != nullptr) {
            auto* set = static_cast<POSetNode*>(node);
            node = node->next;
            for (POSetEdge* e = set->outEdges; e != nullptr;) {
                POSetEdge* next = e->next;
                delete e;
                e = next;
            }
            set->outEdges = nullptr;
            releaseGroups(set);
            delete set;
        }
    }
    initial = nullptr;
}

void POKoluSetGraph::setProperty(const char* key, void* value)
{
    // A null value is ignored: the sets hold records of the storage they have.
    if (key != key::POSTATESTORAGE || value == nullptr)
        return;
    storage = static_cast<POKoluStateStorage*>(value)->shared_from_this();
}

uint32_t POKoluSetGraph::maskHash(uint32_t mask) noexcept
{
    // A bijective avalanche mix (the 32-bit finaliser of MurmurHash3): every input bit
    // moves the top bits, which pick the bucket.
    uint32_t h = mask;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

void POKoluSetGraph::releaseGroups(POSetNode* set) noexcept
{
    if (!storage->isClosing())
        for (std::vector<POStoredState*>& group : set->groups)
            for (POStoredState* record : group)
                storage->release(record);
    set->groups.clear();
}

POSetNode* POKoluSetGraph::link(POSetNode* set)
{
    set->hash = maskHash(static_cast<uint32_t>(set->mask));
    set->next = nullptr;
    table.insert(set);
    return set;
}

POSetNode* POKoluSetGraph::makeInitialSet(const SymbolicState& state)
{
    assert(storage && "the set graph needs the state storage");
    POStoredState* record = storage->findOrInsert(state);
    auto* set = new POSetNode;
    try {
        set->mask = state.tag;
        set->groups.emplace_back(1, record);
    } catch (...) {
        storage->release(record);
        delete set;
        throw;
    }
    link(set);
    initial = set;
    return set;
}

void POKoluSetGraph::findByMask(uint32_t mask, std::vector<POSetNode*>& out) const
{
    // Only the chain of the mask's hash can hold such sets.
    const uint32_t h = maskHash(mask);
    for (ChainedHashTable::Node* n = table.chain(h); n != nullptr; n = n->next) {
        ++scanned;
        auto* set = static_cast<POSetNode*>(n);
        if (set->hash == h && static_cast<uint32_t>(set->mask) == mask)
            out.push_back(set);
    }
}

void POKoluSetGraph::freeSet(POSetNode* set)
{
    // Out-edges: owned here; their targets forget them.
    for (POSetEdge* e = set->outEdges; e != nullptr;) {
        POSetEdge* next = e->next;
        eraseOne(e->target->inEdges, e);
        delete e;
        e = next;
    }
    set->outEdges = nullptr;
    // In-edges from other sets would point at freed memory: their sources drop them.
    for (POSetEdge* e : set->inEdges) {
        POSetEdge** link = &e->source->outEdges;
        while (*link != nullptr && *link != e)
            link = &(*link)->next;
        if (*link == e)
            *link = e->next;
        delete e;
    }
    set->inEdges.clear();
    releaseGroups(set);
    table.remove(set);
    if (initial == set)
        initial = nullptr;
    delete set;
}

void POKoluSetGraph::addEdge(POSetNode* source, POSetNode* target, int32_t action)
{
    auto* edge = new POSetEdge;
    edge->source = source;
    edge->target = target;
    edge->action = action;
    try {
        target->inEdges.push_back(edge);
    } catch (...) {
        delete edge;
        throw;
    }
    edge->next = source->outEdges;
    source->outEdges = edge;
}

POSetNode* POKoluSetGraph::newSet(std::span<const std::vector<POStoredState*>> groups)
{
    auto* set = new POSetNode;
    try {
        set->groups.assign(groups.begin(), groups.end());
    } catch (...) {
        delete set;
        throw;
    }
    for (const std::vector<POStoredState*>& group : set->groups)
        for (POStoredState* record : group)
            storage->addReferenceOnly(record);
    // All records of a candidate share one mask: that of the first.
    for (const std::vector<POStoredState*>& group : set->groups) {
        if (!group.empty()) {
            set->mask = group.front()->mask;
            break;
        }
    }
    return link(set);
}

void POKoluSetGraph::setDeadlockActions(POSetNode* set, const ActionList& actions)
{
    if (&actions == &set->deadlockActions) {
        const ActionList copy = actions;
        set->deadlockActions.insert(set->deadlockActions.begin(), copy.begin(), copy.end());
        return;
    }
    set->deadlockActions.insert(set->deadlockActions.begin(), actions.begin(), actions.end());
}

} // namespace kolu
