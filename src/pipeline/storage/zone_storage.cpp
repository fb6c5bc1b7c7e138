#include "pipeline/storage/zone_storage.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "base/chained_rehash.h"
#include "base/data_allocator.h"
#include "base/errors.h"
#include "dbm/allocation_guard.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/dbm_table.h"
#include "dbm/mindbm.h"

namespace storage
{
namespace
{
constexpr uint32_t kTagMask = 0xffff0000u;
constexpr uint32_t kCountMask = 0x0000ffffu;

const uint32_t* encodingAt(uint64_t id) noexcept { return reinterpret_cast<const uint32_t*>(id); }

/** Swaps superset and subset (1 <-> 2); 0 and 3 stay. */
dbm::relation_t mirrored(dbm::relation_t r) noexcept
{
    return ((r & dbm::kSuperset) != 0 ? dbm::kSubset : 0u) | ((r & dbm::kSubset) != 0 ? dbm::kSuperset : 0u);
}
/** A bucket array of the initial size, every bucket null, left by a storage that ended
 * empty. The next storage of the thread takes it instead of allocating and clearing
 * one: a check that stores a handful of zones would otherwise spend most of its time
 * clearing its table. */
template <typename Node>
struct SpareBuckets
{
    Node** buckets = nullptr;
    bool closed = false;  ///< the thread is ending: storages that end later free their own
    ~SpareBuckets()
    {
        base::deleteBucketArray(buckets);
        buckets = nullptr;
        closed = true;
    }
};
template <typename Node>
thread_local SpareBuckets<Node> spareBuckets;
}  // namespace

// ---------------------------------------------------------------- AbstractZoneStorage

AbstractZoneStorage::AbstractZoneStorage(std::shared_ptr<base::DataAllocator> a, uint8_t shift)
    : allocator(std::move(a)), loadShift(shift)
{
    assert(allocator != nullptr && "a zone storage needs an allocator");
    buckets = std::exchange(spareBuckets<Record>.buckets, nullptr);
    if (buckets == nullptr)
        buckets = base::newBucketArray<Record>(size_t{mask} + 1);
}

AbstractZoneStorage::~AbstractZoneStorage()
{
    // Each record leaves its bucket when it is freed: with none left, every bucket is
    // null and the array can serve the next storage as it is.
    if (count == 0 && mask == kInitialMask && spareBuckets<Record>.buckets == nullptr && !spareBuckets<Record>.closed)
        spareBuckets<Record>.buckets = buckets;
    else
        base::deleteBucketArray(buckets);
}

uint32_t AbstractZoneStorage::referenceCount(uint64_t id) noexcept
{
    return id == 0 ? 0 : (recordOf(id)->tagCount & kCountMask);
}

void AbstractZoneStorage::link(Record* r, uint32_t hash)
{
    Record*& head = buckets[hash & mask];
    r->next = head;
    r->back = &head;
    if (head != nullptr) {
        head->back = &r->next;
    }
    head = r;
    ++count;
    if (mayGrow && count > (mask >> loadShift)) {
        // The tag keeps hash bits 16-31, the bits that every doubling tests.
        base::rehashChainedLinked(
            buckets, mask, [](Record* n) -> Record*& { return n->next; },
            [](Record* n) -> Record**& { return n->back; }, [](const Record* n) { return n->tagCount; });
        mayGrow = mask < kMaximalMask;
    }
}

bool AbstractZoneStorage::unreference(Record* r) noexcept
{
    const uint32_t references = r->tagCount & kCountMask;
    assert(references != 0 && "release of a stored zone");
    if (references == kSaturated) {
        return false;
    }
    --r->tagCount;
    if (references > 1) {
        return false;
    }
    *r->back = r->next;
    if (r->next != nullptr) {
        r->next->back = r->back;
    }
    --count;
    allocator->deallocate(reinterpret_cast<uint32_t*>(r), kHeaderWords + dbm::mindbm::getSizeInWords(encodingOf(r)));
    return true;
}

// ---------------------------------------------------------------- DBMStorage

DBMStorage::DBMStorage(std::shared_ptr<base::DataAllocator> a, uint8_t shift, bool u16)
    : AbstractZoneStorage(std::move(a), shift), use16(u16), scratch(size_t{13} * 13), cache(kCacheSlots)
{
}

DBMStorage::~DBMStorage() = default;

const dbm::packed_bound_t* DBMStorage::cached(uint64_t id) const noexcept
{
    const CacheSlot& slot = cache[id % kCacheSlots];
    return slot.id == id ? slot.matrix.data() : nullptr;
}

void DBMStorage::putCache(uint64_t id, const dbm::packed_bound_t* matrix, uint32_t dim)
{
    CacheSlot& slot = cache[id % kCacheSlots];
    if (slot.id == id) {
        return;
    }
    // assign keeps the slot's capacity: no allocation once the slot has seen this size. A
    // larger matrix than the slot holds is a piece of memory the zone library's guard hears of.
    const size_t bounds = size_t{dim} * dim;
    if (bounds > slot.matrix.capacity())
        dbm::guardAllocation(bounds * sizeof(dbm::packed_bound_t));
    slot.matrix.assign(matrix, matrix + bounds);
    slot.id = id;
    slot.dimension = dim;
}

const dbm::packed_bound_t* DBMStorage::decodeIntoCache(uint64_t id)
{
    CacheSlot& slot = cache[id % kCacheSlots];
    const uint32_t dim = dbm::mindbm::getDimension(encodingAt(id));
    slot.id = 0;
    if (size_t{dim} * dim > slot.matrix.capacity())
        dbm::guardAllocation(size_t{dim} * dim * sizeof(dbm::packed_bound_t));
    slot.matrix.resize(size_t{dim} * dim);
    dbm::mindbm::read(slot.matrix.data(), encodingAt(id));
    slot.id = id;
    slot.dimension = dim;
    return slot.matrix.data();
}

const dbm::packed_bound_t* DBMStorage::cachedOfDimension(uint64_t id, uint32_t dim) const noexcept
{
    const CacheSlot& slot = cache[id % kCacheSlots];
    return slot.id == id && slot.dimension == dim ? slot.matrix.data() : nullptr;
}

void DBMStorage::dropCache(uint64_t id) noexcept
{
    CacheSlot& slot = cache[id % kCacheSlots];
    if (slot.id == id) {
        slot.id = 0;
    }
}

void DBMStorage::releaseCaches() noexcept
{
    for (CacheSlot& slot : cache) {
        slot.id = 0;
        std::vector<dbm::packed_bound_t>().swap(slot.matrix);
    }
    std::vector<dbm::packed_bound_t>().swap(scratch);
    scratchDimension = 0;
}

void MinDBMStorage::releaseCaches() noexcept
{
    DBMStorage::releaseCaches();
    std::vector<uint32_t>().swap(graph);
}

dbm::packed_bound_t* DBMStorage::scratchFor(uint32_t dim)
{
    if (dim > scratchDimension) {
        const size_t bounds = size_t{dim + 2} * (dim + 2);
        dbm::guardAllocation(bounds * sizeof(dbm::packed_bound_t));
        scratchDimension = dim + 2;
        scratch.resize(bounds);
    }
    return scratch.data();
}

uint64_t DBMStorage::reuse(Record* r, const dbm::packed_bound_t* matrix, uint32_t dim)
{
    if ((r->tagCount & kCountMask) != kSaturated) {
        ++r->tagCount;
    }
    const uint64_t id = idOf(r);
    putCache(id, matrix, dim);
    return id;
}

uint64_t DBMStorage::insertNew(uint32_t* block, uint32_t hash, const dbm::packed_bound_t* matrix, uint32_t dim)
{
    Record* r = reinterpret_cast<Record*>(block);
    r->tagCount = (hash & kTagMask) | 1u;
    link(r, hash);
    recordWords += kHeaderWords + dbm::mindbm::getSizeInWords(encodingOf(r));
    const uint64_t id = idOf(r);
    putCache(id, matrix, dim);
    return id;
}

uint64_t DBMStorage::store(const dbm::dbm_t& zone, uint32_t hash)
{
    assert(!zone.isEmpty() && "empty zones are not stored");
    const uint32_t dim = zone.getDimension();
    if (dim <= 1) {
        return 0;
    }
    const dbm::packed_bound_t* m = zone.getMatrix();
    for (Record* r = buckets[hash & mask]; r != nullptr; r = r->next) {
        if ((r->tagCount & kTagMask) == (hash & kTagMask) && dbm::mindbm::equals(m, dim, encodingOf(r))) {
            return reuse(r, m, dim);
        }
    }
    // A full copy of a large zone is a piece of memory the zone library's guard hears of, as
    // the zone itself was.
    dbm::guardAllocation(size_t{dim} * dim * (use16 ? sizeof(int16_t) : sizeof(dbm::packed_bound_t)));
    uint32_t* block = dbm::mindbm::write(m, dim, false, use16, dbm::mindbm::allocatorOf(*allocator), kHeaderWords);
    return insertNew(block, hash, m, dim);
}

void DBMStorage::release(uint64_t id)
{
    if (id == 0) {
        return;
    }
    Record* r = recordOf(id);
    const uint64_t words = kHeaderWords + dbm::mindbm::getSizeInWords(encodingOf(r));
    if (unreference(r)) {
        // The address may be handed out again for another zone.
        dropCache(id);
        recordWords -= words;
    }
}

uint32_t DBMStorage::unpack(dbm::dbm_t& zone, uint64_t id)
{
    if (id == 0) {
        zone.makeWritable(1)[0] = dbm::kLeZero;
        return 1;
    }
    const uint32_t dim = dbm::mindbm::getDimension(encodingAt(id));
    dbm::packed_bound_t* m = zone.makeWritable(dim);
    if (const dbm::packed_bound_t* c = cached(id)) {
        std::memcpy(m, c, sizeof(dbm::packed_bound_t) * dim * dim);
    } else {
        dbm::mindbm::read(m, encodingAt(id));
        putCache(id, m, dim);
    }
    return dim;
}

dbm::relation_t DBMStorage::relation(const dbm::dbm_t& zone, uint64_t id)
{
    if (id == 0) {
        return dbm::kEqual;
    }
    assert(!zone.isEmpty() && "relation of an empty zone");
    const uint32_t dim = zone.getDimension();
    if (dim != dbm::mindbm::getDimension(encodingAt(id))) {
        assert(false && "relation of zones of one dimension");
        return dbm::kDifferent;
    }
    const dbm::packed_bound_t* m = zone.getMatrix();
    if (const dbm::packed_bound_t* c = cached(id)) {
        return dbm::raw::relation(m, c, dim);
    }
    dbm::packed_bound_t* buffer = scratchFor(dim);
    buffer[0] = dbm::kLtZero;
    const dbm::relation_t r = dbm::mindbm::relation(m, dim, encodingAt(id), buffer);
    if (buffer[0] == dbm::kLeZero) {
        putCache(id, buffer, dim);
    }
    return r;
}

dbm::relation_t DBMStorage::relationStored(uint64_t id1, uint64_t id2)
{
    if (id1 == 0 || id2 == 0) {
        return id1 == id2 ? dbm::kEqual : (id1 == 0 ? dbm::kSubset : dbm::kSuperset);
    }
    const uint32_t dim = dbm::mindbm::getDimension(encodingAt(id1));
    if (dim != dbm::mindbm::getDimension(encodingAt(id2))) {
        assert(false && "relation of zones of one dimension");
        return dbm::kDifferent;
    }
    const dbm::packed_bound_t* c1 = cached(id1);
    const dbm::packed_bound_t* c2 = cached(id2);
    if (c1 != nullptr && c2 != nullptr) {
        return dbm::raw::relation(c1, c2, dim);
    }
    if (c1 != nullptr || c2 != nullptr) {
        // One side is cached: test it against the other's encoding.
        const bool first = c1 != nullptr;
        const uint64_t other = first ? id2 : id1;
        dbm::packed_bound_t* buffer = scratchFor(dim);
        buffer[0] = dbm::kLtZero;
        const dbm::relation_t r = dbm::mindbm::relation(first ? c1 : c2, dim, encodingAt(other), buffer);
        if (buffer[0] == dbm::kLeZero) {
            putCache(other, buffer, dim);
        }
        return first ? r : mirrored(r);
    }
    // Neither is cached: decode the first into its slot, the second into the scratch.
    const dbm::packed_bound_t* m1 = decodeIntoCache(id1);
    dbm::packed_bound_t* buffer = scratchFor(dim);
    dbm::mindbm::read(buffer, encodingAt(id2));
    const dbm::relation_t r = dbm::raw::relation(m1, buffer, dim);
    putCache(id2, buffer, dim);
    return r;
}

void DBMStorage::convexHull(dbm::dbm_t& zone, uint64_t id)
{
    if (id == 0) {
        return;
    }
    assert(!zone.isEmpty() && "convex hull into an empty zone");
    const uint32_t dim = zone.getDimension();
    if (dim != dbm::mindbm::getDimension(encodingAt(id))) {
        assert(false && "hull of zones of one dimension");
        return;
    }
    dbm::packed_bound_t* m = zone.getCopy();
    if (const dbm::packed_bound_t* c = cached(id)) {
        dbm::raw::convexHull(m, c, dim);
    } else {
        dbm::mindbm::convexHullInto(m, dim, encodingAt(id), scratchFor(dim));
    }
}

uint32_t DBMStorage::getDimension(uint64_t id)
{
    return id == 0 ? 1 : dbm::mindbm::getDimension(encodingAt(id));
}

// ---------------------------------------------------------------- MinDBMStorage

MinDBMStorage::MinDBMStorage(std::shared_ptr<base::DataAllocator> a, uint8_t shift, bool u16)
    : DBMStorage(std::move(a), shift, u16)
{
}

uint64_t MinDBMStorage::store(const dbm::dbm_t& zone, uint32_t hash)
{
    assert(!zone.isEmpty() && "empty zones are not stored");
    const uint32_t dim = zone.getDimension();
    if (dim <= 1) {
        return 0;
    }
    const dbm::packed_bound_t* m = zone.getMatrix();
    // Most zones given here are stored already. Unless the zone's block knows its minimal graph
    // already, a record with the zone's tag (nearly always the equal zone) is compared by its
    // matrix, from the cache or else decoded into it, which costs less than computing the graph;
    // the graph is then computed only for a new zone. Equal zones are stored once, so a match
    // is the record that the graph would find.
    const bool graphKnown = zone.getBlock()->graphSize >= 0;
    for (Record* r = graphKnown ? nullptr : buckets[hash & mask]; r != nullptr; r = r->next) {
        if ((r->tagCount & kTagMask) == (hash & kTagMask) && dbm::mindbm::getDimension(encodingOf(r)) == dim) {
            const uint64_t id = idOf(r);
            const dbm::packed_bound_t* c = cachedOfDimension(id, dim);
            if (c == nullptr) {
                c = decodeIntoCache(id);
            }
            if (std::memcmp(c, m, sizeof(dbm::packed_bound_t) * dim * dim) == 0) {
                return reuse(r, m, dim);
            }
        }
    }
    size_t edges = 0;
    const uint32_t* cachedGraph = zone.getBlock()->getMinimalGraph(edges);
    // The comparisons and the writer reduce the graph in place: work on a copy.
    graph.assign(cachedGraph, cachedGraph + dbm::idbm_t::graphWords(dim));
    uint64_t graphCount = edges;
    for (Record* r = buckets[hash & mask]; r != nullptr; r = r->next) {
        if ((r->tagCount & kTagMask) == (hash & kTagMask) &&
            dbm::mindbm::equalsUsingGraph(m, dim, graph.data(), graphCount, encodingOf(r))) {
            return reuse(r, m, dim);
        }
    }
    uint32_t* block = dbm::mindbm::writeFromGraph(m, dim, graph.data(), graphCount, use16, kHeaderWords,
                                                  dbm::mindbm::allocatorOf(*allocator));
    return insertNew(block, hash, m, dim);
}

// ---------------------------------------------------------------- factory

std::shared_ptr<ZoneStorage> createZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t loadShift,
                                               int kind)
{
    switch (kind) {
    case 0: return std::make_shared<DBMStorage>(std::move(allocator), loadShift, false);
    case 1: return std::make_shared<DBMStorage>(std::move(allocator), loadShift, true);
    case 2: return std::make_shared<MinDBMStorage>(std::move(allocator), loadShift, false);
    case 3: return std::make_shared<MinDBMStorage>(std::move(allocator), loadShift, true);
    default:
        // The name of such a kind says it is unsupported; refuse it instead of
        // silently making another kind.
        throw Bug(kUnsupportedZoneStorage);
    }
}

const char* zoneStorageName(int kind) noexcept
{
    switch (kind) {
    case 0: return "DBM copy without diagonal";
    case 1: return "DBM copy on int16 without diagonal";
    case 2: return "DBM minimal graph reduction";
    case 3: return "DBM minimal graph reduction on int16";
    default: return kUnsupportedZoneStorage;
    }
}

}  // namespace storage
