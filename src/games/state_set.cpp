// KoluStorageStateSet: storing reached game states (insertion with absorption
// of covered records), releasing waiting references, decoding records back
// into symbolic states, the reset between searches, properties, statistics
// and the two factories. The queries and restart operations of the search
// variants are in state_set_queries.cpp.

#include "games/state_set.h"

#include <limits>

#include "base/errors.h"
#include "base/hash_fold.h"
#include "games/keys.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kolu {

namespace {

constexpr const char* kGroup = "State set";
constexpr const char* kSizeName = "Size";
constexpr const char* kStatesUnit = "states";
constexpr const char* kUnknownStatistic = "Unknown statistics ID";

} // namespace

// ---- construction ------------------------------------------------------------------

KoluStorageStateSet::KoluStorageStateSet(bool minimalGraph): minimalGraph(minimalGraph) {}

KoluStorageStateSet::~KoluStorageStateSet()
{
    // Every bucket from the first (those a release took are found empty), then the rest.
    releasedBuckets = 0;
    releaseSome(std::numeric_limits<size_t>::max());
    setCollector(nullptr);
}

bool KoluStorageStateSet::releaseSome(size_t count) noexcept
{
    // Whole buckets (their chains are short): the destructor then finds them empty.
    while (releasedBuckets < table.getBucketCount()) {
        if (count == 0)
            return false;
        ChainedHashTable::Node* node = table.takeBucket(releasedBuckets++);
        while (node != nullptr) {
            auto* record = static_cast<state_t*>(node);
            node = node->next;
            freeRecord(record);
            if (count > 0)
                --count;
        }
    }
    dropped.forEach([this](const void* p) { freeRecord(static_cast<state_t*>(const_cast<void*>(p))); });
    dropped.clear();
    droppedCount = 0;
    size = 0;
    initial = nullptr;
    zoneStorage.reset();
    discreteStorage.reset();
    return true;
}

std::shared_ptr<KoluStateSet> makeMinimalGraphStateSet()
{
    return std::make_shared<KoluStorageStateSet>(true);
}

std::shared_ptr<KoluStateSet> makeCopyStateSet()
{
    return std::make_shared<KoluStorageStateSet>(false);
}

void KoluStorageStateSet::releaseCaches() noexcept
{
    if (zoneStorage)
        zoneStorage->releaseCaches();
}

void KoluStorageStateSet::createZoneStorage(std::shared_ptr<base::DataAllocator> allocator)
{
    if (zoneStorage)
        return;
    zoneStorage = storage::createZoneStorage(std::move(allocator), 0, minimalGraph ? 3 : 1);
}

// ---- properties and statistics -------------------------------------------------------

void KoluStorageStateSet::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        dimension = system != nullptr ? static_cast<uint32_t>(system->clocks.size()) : 1;
    } else if (key == pipeline::key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        if (value != nullptr)
            addStatistic(1, kGroup, kSizeName, kStatesUnit);
    } else if (key == key::BUCHI) {
        buchi = value != nullptr && *static_cast<const bool*>(value);
    } else if (key == key::GOALCOUNTER) {
        goalCounter = static_cast<base::PointerSet*>(value);
    } else if (key == key::WINCOUNTER) {
        winCounter = static_cast<base::PointerSet*>(value);
    }
}

int64_t KoluStorageStateSet::getStatistic(int32_t id)
{
    switch (id) {
    case 1:
        return size;
    case 2:
        return 0;
    default:
        throw Bug(kUnknownStatistic);
    }
}

// ---- hashing ------------------------------------------------------------------------

KoluStorageStateSet::Hashes KoluStorageStateSet::hashesOf(const DiscreteState& state)
{
    // Locations are hashed by their global ids: equal exactly when the location pointers
    // are, which is when the discrete storage holds the vectors equal, and independent of
    // where the locations happen to live in memory. Each vector is hashed over the entries the
    // discrete storage keeps (a concrete state may carry more integer slots than a symbolic one).
    size_t processes = state.locations.size();
    size_t integerCount = state.intValues.size();
    size_t metaCount = state.metaValues.size();
    if (system != nullptr) {
        processes = std::min(processes, system->processes.size());
        integerCount = std::min(integerCount, size_t{system->intCount} + system->dynamicIntCount);
        metaCount = std::min(metaCount, size_t{system->metaCount});
    }
    locationScratch.resize(processes);
    for (size_t p = 0; p < processes; ++p) {
        const Location* l = state.locations[p];
        locationScratch[p] = l != nullptr ? l->id : ~uint32_t{0};
    }
    const size_t locationBytes = processes * sizeof(uint32_t);
    const size_t integerBytes = integerCount * sizeof(int32_t);
    const size_t metaBytes = metaCount * sizeof(int32_t);
    const void* integerData = base::hashableBytes(state.intValues.data(), integerBytes);

    const uint64_t h1 = XXH3_64bits(base::hashableBytes(locationScratch.data(), locationBytes), locationBytes);
    const uint64_t h2 = XXH3_64bits_withSeed(integerData, integerBytes, base::foldHash(h1));
    Hashes h;
    h.key = base::foldHash(h2);
    h.locations = base::foldHash(h1);
    h.integers = base::foldHash(XXH3_64bits(integerData, integerBytes));
    h.metas = base::foldHash(XXH3_64bits(base::hashableBytes(state.metaValues.data(), metaBytes), metaBytes));
    return h;
}

uint32_t KoluStorageStateSet::zoneHash(const dbm::dbm_t& zone) noexcept
{
    const uint32_t dim = zone.getDimension();
    if (zone.isEmpty())
        return dim * 2 + 1;  // the handle word of an empty zone
    const size_t bytes = size_t{dim} * dim * sizeof(dbm::packed_bound_t);
    return base::foldHash(XXH3_64bits(zone.getMatrix(), bytes));
}

// ---- insertion ----------------------------------------------------------------------

KoluStorageStateSet::state_t* KoluStorageStateSet::makeRecord(const SymbolicState& state, const Hashes& hashes,
                                                               bool locationsKnown, uint64_t locations,
                                                               bool integersKnown, uint64_t integers)
{
    assert(state.zone.size() == 1 && "a reached state holds one zone");
    auto* record = new state_t;
    // Each storage call may throw on allocation: give back what was taken so that the
    // storages stay as they were.
    int taken = 0;
    try {
        record->locations = locationsKnown ? discreteStorage->addLocationReference(locations)
                                           : discreteStorage->storeLocations(state, hashes.locations, false).id;
        ++taken;
        record->integers = integersKnown ? discreteStorage->addIntegerReference(integers)
                                         : discreteStorage->storeIntegers(state, hashes.integers, false).id;
        ++taken;
        record->metas = discreteStorage->storeMetas(state, hashes.metas, false).id;
        ++taken;
        const dbm::dbm_t& z = state.zone.front();
        record->zone = zoneStorage->store(z, zoneHash(z));
        ++taken;
        record->winning = dbm::fed_t(dimension);
        record->losing = dbm::fed_t(dimension);
        record->accepting = dbm::fed_t(dimension);
        record->optimality = state.getOptimalityValue();
    } catch (...) {
        if (taken > 3)
            zoneStorage->release(record->zone);
        if (taken > 2)
            discreteStorage->releaseMetas(record->metas);
        if (taken > 1)
            discreteStorage->releaseIntegers(record->integers);
        if (taken > 0)
            discreteStorage->releaseLocations(record->locations);
        delete record;
        throw;
    }
    record->stateInt = state.mark;
    record->hash = hashes.key;
    record->next = nullptr;
    return record;
}

bool KoluStorageStateSet::insert(SymbolicState& state, waitingkey_t& key, bool& isNew)
{
    assert(discreteStorage && zoneStorage && "the set needs its storages before insertion");
    assert(state.zone.size() == 1 && "a reached state holds one zone");
    const Hashes hashes = hashesOf(state);
    const storage::StoreResult integers = discreteStorage->storeIntegers(state, hashes.integers, true);
    const storage::StoreResult locations = discreteStorage->storeLocations(state, hashes.locations, true);
    const dbm::dbm_t& z = state.zone.front();
    const int32_t o = state.getOptimalityValue();

    absorbed.clear();
    bool absorbsInitial = false;
    state_t* including = nullptr;
    bool widen = false;
    if (locations.found && integers.found) {
        for (ChainedHashTable::Node* n = table.chain(hashes.key); n != nullptr; n = n->next) {
            auto* r = static_cast<state_t*>(n);
            if (r->hash != hashes.key || r->has(flag::MARK) || r->locations != locations.id ||
                r->integers != integers.id)
                continue;
            const dbm::relation_t rel = zoneStorage->relation(z, r->zone);
            const int32_t v = r->optimality;
            if (rel == dbm::kSubset && v <= o) {
                including = r;
                widen = true;
                break;
            }
            if (rel == dbm::kEqual && v <= o) {
                including = r;
                break;
            }
            if ((rel == dbm::kEqual && v > o) || (rel == dbm::kSuperset && v >= o)) {
                r->flags |= flag::MARK;
                absorbed.push_back(r);
                absorbsInitial |= r == initial;
            }
        }
    }

    if (including != nullptr) {
        // Records marked on the way stay as they are.
        for (state_t* r : absorbed)
            r->flags &= ~flag::MARK;
        absorbed.clear();
        key.state = including;
        if (!including->has(flag::STALE) || including->has(flag::FORWARD)) {
            isNew = false;
            return false;
        }
        // A state stored by an earlier query, reached again in this one: hand it out once.
        if (including->has(flag::STORED))
            including->flags |= flag::REFERENCED | flag::FORWARD;
        including->flags |= flag::PRIORITY;
        if (widen)
            state.zone = zoneOf(including);
        isNew = true;
        return true;
    }

    state_t* record;
    try {
        record = makeRecord(state, hashes, locations.found, locations.id, integers.found, integers.id);
    } catch (...) {
        for (state_t* r : absorbed)
            r->flags &= ~flag::MARK;
        absorbed.clear();
        throw;
    }
    record->flags = flag::REFERENCED | flag::STORED | flag::FORWARD | (absorbed.empty() ? 0 : flag::PRIORITY);
    table.insert(record);
    ++size;
    key.state = record;
    if (absorbsInitial)
        initial = record;
    for (state_t* s : absorbed)
        absorb(record, s);
    absorbed.clear();
    isNew = true;
    return true;
}

// ---- absorption, removal, freeing ----------------------------------------------------------

namespace {

/** Appends the source's members after the target's and merges from the first new one. */
void appendFederation(dbm::fed_t& target, dbm::fed_t& source)
{
    if (source.isEmpty())
        return;
    const uint64_t previous = target.size();
    target.appendMembersLast(source);
    target.getMutableBlock()->mergeConvexPairs(target.getDimension(), previous, 0);
}

} // namespace

void KoluStorageStateSet::absorb(state_t* n, state_t* s)
{
    // Incoming edges: walked from the back so that they keep their order at N's front.
    const std::vector<edge_t*> incoming = s->incoming.snapshot();
    s->incoming.clear();
    for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
        edge_t* e = *it;
        bool duplicate = false;
        for (const edge_t* other : n->incoming) {
            if (other->source == e->source && other->transition == e->transition) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            e->source->outgoing.erase(e);
            delete e;
        } else {
            e->target = n;
            n->incoming.pushFront(e);
        }
    }
    const std::vector<edge_t*> outgoing = s->outgoing.snapshot();
    s->outgoing.clear();
    for (auto it = outgoing.rbegin(); it != outgoing.rend(); ++it) {
        edge_t* e = *it;
        bool duplicate = false;
        for (const edge_t* other : n->outgoing) {
            if (other->target == e->target && other->transition == e->transition) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            e->target->incoming.erase(e);
            delete e;
        } else {
            e->source = n;
            n->outgoing.pushFront(e);
        }
    }

    appendFederation(n->winning, s->winning);
    appendFederation(n->losing, s->losing);
    appendFederation(n->accepting, s->accepting);

    n->flags |= s->flags & (flag::BACKWARD | flag::PRIORITY | flag::GOAL | flag::AVOID);
    if (s->has(flag::DECIDED | flag::BACKWARD | flag::STALE))
        n->flags |= flag::PRIORITY;
    s->flags &= ~flag::MARK;
    removeRecord(s);
}

void KoluStorageStateSet::removeRecord(state_t* record)
{
    assert(record->has(flag::STORED) && "only a stored record leaves the table");
    record->flags &= ~flag::STORED;
    table.remove(record);
    --size;
    if (record->has(flag::REFERENCED)) {
        dropped.insert(record);
        ++droppedCount;
    } else
        freeRecord(record);
}

void KoluStorageStateSet::freeRecord(state_t* record) noexcept
{
    // The two counters arrive under separate keys: either may be missing. A freed record
    // must leave both, or a later record at the same address would be counted for it.
    if (goalCounter != nullptr && record->has(flag::GOAL))
        goalCounter->erase(record);
    if (winCounter != nullptr)
        winCounter->erase(record);
    discreteStorage->releaseIntegers(record->integers);
    discreteStorage->releaseMetas(record->metas);
    discreteStorage->releaseLocations(record->locations);
    zoneStorage->release(record->zone);
    // Incoming edges are owned here; outgoing entries point into the targets' lists and
    // are only forgotten.
    for (edge_t* e : record->incoming)
        delete e;
    record->incoming.clear();
    record->outgoing.clear();
    delete record;
}

void KoluStorageStateSet::deleteEdges(state_t* record) noexcept
{
    // Outgoing edges first: a self-loop stays in the incoming list and is deleted there.
    for (edge_t* e : record->outgoing.snapshot()) {
        if (e->target != record) {
            e->target->incoming.erase(e);
            delete e;
        }
    }
    record->outgoing.clear();
    for (edge_t* e : record->incoming.snapshot()) {
        if (e->source != record)
            e->source->outgoing.erase(e);
        delete e;
    }
    record->incoming.clear();
}

// ---- releasing waiting references -------------------------------------------------------------

void KoluStorageStateSet::releaseForward(state_t* record)
{
    if (record->has(flag::BACKWARD)) {
        record->flags &= ~flag::FORWARD;
        return;
    }
    record->flags &= ~(flag::REFERENCED | flag::FORWARD | flag::PRIORITY);
    if (!record->has(flag::STORED)) {
        dropped.erase(record);
        --droppedCount;
        freeRecord(record);
    }
}

void KoluStorageStateSet::releaseBackward(state_t* record)
{
    if (record->has(flag::FORWARD)) {
        record->flags &= ~flag::BACKWARD;
        return;
    }
    record->flags &= ~(flag::REFERENCED | flag::BACKWARD | flag::PRIORITY);
    if (!record->has(flag::STORED)) {
        dropped.erase(record);
        --droppedCount;
        freeRecord(record);
    }
}

// ---- decoding ----------------------------------------------------------------------------

void KoluStorageStateSet::decode(const state_t* record, SymbolicState& state)
{
    discreteStorage->decodeLocations(state, record->locations);
    discreteStorage->decodeIntegers(state, record->integers);
    discreteStorage->decodeMetas(state, record->metas);
    dbm::dbm_t z;
    zoneStorage->unpack(z, record->zone);
    state.zone.assignZone(z);
    state.traceIndex = -1;
    state.mark = record->stateInt;
}

void KoluStorageStateSet::decodeLocations(const state_t* record, SymbolicState& state)
{
    discreteStorage->decodeLocations(state, record->locations);
}

void KoluStorageStateSet::decodeDiscrete(uint64_t locations, uint64_t integers, SymbolicState& state)
{
    discreteStorage->decodeLocations(state, locations);
    discreteStorage->decodeIntegers(state, integers);
}

dbm::fed_t KoluStorageStateSet::zoneOf(const state_t* record)
{
    dbm::dbm_t z;
    zoneStorage->unpack(z, record->zone);
    return dbm::fed_t(z);
}

// ---- the reset between searches and the verdict -------------------------------------------------

void KoluStorageStateSet::resetForReuse()
{
    ChainedHashTable::Iterator it(table);
    ChainedHashTable::Node* node;
    while (it.next(node)) {
        auto* record = static_cast<state_t*>(node);
        record->flags = flag::STORED | flag::STALE;
        record->winning.setEmptyWithDimension(dimension);
        record->losing.setEmptyWithDimension(dimension);
        record->accepting.setEmptyWithDimension(dimension);
    }
    goalSeen = 0;
    avoidSeen = 0;
}

bool KoluStorageStateSet::initialDecided()
{
    if (initial == nullptr)
        return false;
    return initial->has(flag::DECIDED) || initial->winning.containsZero() || initial->losing.containsZero();
}

} // namespace kolu
