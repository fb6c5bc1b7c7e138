#pragma once
// Hash-consed storage of zones: every distinct closed zone of the stored
// symbolic states is kept once, in the compact encoding of dbm/mindbm.h, with a
// 16-bit reference count. A stored zone is named by the address of its
// encoding (a 64-bit id); id 0 is the zone of dimension 1, which is never
// stored. The storage never hashes: the caller passes a 32-bit hash with every
// zone to store (equal zones must get equal hashes).
//
// Record layout (taken from the base::DataAllocator as 5 + encoding words):
//   words 0-1  next: the next record of the bucket (null ends the list)
//   words 2-3  back: address of the link that points at this record
//   word  4    bits 16-31 the upper half of the hash (the tag), bits 0-15 the
//              reference count; a count of 0xffff saturates and is never freed
//   words 5-   the encoding; its address is the id
// The bucket of a zone is hash & mask (65,536 buckets at first); the table
// doubles when the count passes mask >> load shift, up to 2^26 buckets, moving
// records by the tag bit that the new mask adds.
//
// Recently stored and unpacked matrices sit in a 373-slot cache (slot = id %
// 373) so that unpacking and relations skip decoding; the cache and the
// scratch matrix keep their memory, so steady-state use does not allocate.
// The minimal-graph kinds find a zone that is stored already by comparing
// matrices (the cached one, or the record decoded into the cache) before they
// compute the zone's minimal graph, which only a new zone needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dbm/constraints.h"

namespace base
{
class DataAllocator;
}

namespace dbm
{
class dbm_t;
}

namespace storage
{
/** Bug text of the factory for a kind it does not know. */
inline constexpr const char* kUnsupportedZoneStorage = "Unsupported ZoneStorage chosen";

class ZoneStorage : public std::enable_shared_from_this<ZoneStorage>
{
public:
    virtual ~ZoneStorage() = default;

    /** Makes zone hold a private writable block with the stored zone; returns
     * its dimension. Id 0 gives the 1 x 1 zone (0, <=). */
    virtual uint32_t unpack(dbm::dbm_t& zone, uint64_t id) = 0;
    /** Stores a non-empty zone (or adds a reference to the equal stored one);
     * returns its id; dimension 1 gives 0. */
    virtual uint64_t store(const dbm::dbm_t& zone, uint32_t hash) = 0;
    /** One reference less; the record is freed at 0; id 0 does nothing. */
    virtual void release(uint64_t id) = 0;
    /** Relation of a non-empty zone with a stored zone of its dimension
     * (0 different, 1 zone contains stored, 2 zone inside stored, 3 equal); id 0 gives 3. */
    virtual dbm::relation_t relation(const dbm::dbm_t& zone, uint64_t id) = 0;
    /** Relation of two stored zones of one dimension; (0,0) 3, (0,x) 2, (x,0) 1. */
    virtual dbm::relation_t relationStored(uint64_t id1, uint64_t id2) = 0;
    /** Widens the non-empty zone (made private, same dimension) to the convex
     * hull of itself and the stored zone; id 0 leaves it unchanged. */
    virtual void convexHull(dbm::dbm_t& zone, uint64_t id) = 0;
    /** Dimension of a stored zone; 1 for id 0. */
    virtual uint32_t getDimension(uint64_t id) = 0;
    /** Lets go of what the storage keeps only for speed (matrices of recently used zones, work
     * matrices); the stored zones stay. With zones of thousands of clocks that is a full matrix
     * per cache slot, hundreds of megabytes that a kept store would hold between checks. */
    virtual void releaseCaches() noexcept {}
};

/** The hash table of records. */
class AbstractZoneStorage : public ZoneStorage
{
public:
    /** Buckets at construction. */
    static constexpr uint32_t kInitialMask = 0xffff;
    /** Largest mask the table grows to (2^26 buckets). */
    static constexpr uint32_t kMaximalMask = 67108863;
    /** Words in front of the encoding in a record. */
    static constexpr size_t kHeaderWords = 5;
    /** A count that stays and never frees its record. */
    static constexpr uint32_t kSaturated = 0xffff;

    AbstractZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t loadShift);
    ~AbstractZoneStorage() override;
    AbstractZoneStorage(const AbstractZoneStorage&) = delete;
    AbstractZoneStorage& operator=(const AbstractZoneStorage&) = delete;

    /** Number of stored zones. */
    uint64_t size() const noexcept { return count; }
    /** Number of buckets. */
    uint64_t bucketCount() const noexcept { return uint64_t{mask} + 1; }
    /** Reference count of a stored zone (0xffff when saturated). */
    static uint32_t referenceCount(uint64_t id) noexcept;

protected:
    struct Record
    {
        Record* next;      ///< next record of the bucket
        Record** back;     ///< link that points at this record
        uint32_t tagCount; ///< upper 16 bits: hash tag; lower 16 bits: reference count
        // the encoding follows at word 5 (not a member: the struct's padding would overlap it)
    };
    static_assert(sizeof(Record*) == 8 && offsetof(Record, tagCount) == 16,
                  "records keep next, back and the tag in their first five words");

    static uint32_t* encodingOf(Record* r) noexcept { return reinterpret_cast<uint32_t*>(r) + kHeaderWords; }
    static Record* recordOf(uint64_t id) noexcept
    {
        return reinterpret_cast<Record*>(reinterpret_cast<uint32_t*>(id) - kHeaderWords);
    }
    static uint64_t idOf(Record* r) noexcept { return reinterpret_cast<uint64_t>(encodingOf(r)); }

    /** Links a new record (tag and count set) at the front of its bucket and grows when due. */
    void link(Record* r, uint32_t hash);
    /** Count - 1; at 0 unlinks and frees the record and returns true. */
    bool unreference(Record* r) noexcept;

    std::shared_ptr<base::DataAllocator> allocator;
    uint64_t count = 0;
    uint32_t mask = kInitialMask;
    uint32_t loadShift;
    bool mayGrow = true;
    Record** buckets = nullptr;
};

/** Records hold the full matrix without its diagonal (16-bit bounds when asked and all fit). */
class DBMStorage : public AbstractZoneStorage
{
public:
    /** Slots of the unpack cache. */
    static constexpr size_t kCacheSlots = 373;

    DBMStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t loadShift, bool use16);
    ~DBMStorage() override;

    uint32_t unpack(dbm::dbm_t& zone, uint64_t id) override;
    uint64_t store(const dbm::dbm_t& zone, uint32_t hash) override;
    void release(uint64_t id) override;
    dbm::relation_t relation(const dbm::dbm_t& zone, uint64_t id) override;
    dbm::relation_t relationStored(uint64_t id1, uint64_t id2) override;
    void convexHull(dbm::dbm_t& zone, uint64_t id) override;
    uint32_t getDimension(uint64_t id) override;
    void releaseCaches() noexcept override;

    /** Bytes of the records' encodings and headers (for statistics). */
    uint64_t recordBytes() const noexcept { return recordWords * 4; }

protected:
    struct CacheSlot
    {
        uint64_t id = 0;                  ///< cached id; 0: empty slot
        uint32_t dimension = 0;
        std::vector<dbm::packed_bound_t> matrix;  ///< keeps its capacity between ids
    };

    /** The cached matrix of id, or null. */
    const dbm::packed_bound_t* cached(uint64_t id) const noexcept;
    /** The cached matrix of id when it is dim x dim, or null. */
    const dbm::packed_bound_t* cachedOfDimension(uint64_t id, uint32_t dim) const noexcept;
    /** Puts a d x d matrix into id's slot. */
    void putCache(uint64_t id, const dbm::packed_bound_t* matrix, uint32_t dim);
    /** Empties id's slot when it holds id. */
    void dropCache(uint64_t id) noexcept;
    /** Grows the scratch matrix for dimension dim (to (dim + 2)^2 entries). */
    dbm::packed_bound_t* scratchFor(uint32_t dim);
    /** Decodes a stored zone straight into its cache slot; returns the cached matrix. */
    const dbm::packed_bound_t* decodeIntoCache(uint64_t id);
    /** Raises a found record's count (saturating), caches the matrix and returns the id. */
    uint64_t reuse(Record* r, const dbm::packed_bound_t* matrix, uint32_t dim);
    /** Links a freshly written record, caches the matrix and returns the id. */
    uint64_t insertNew(uint32_t* block, uint32_t hash, const dbm::packed_bound_t* matrix, uint32_t dim);

    bool use16;
    uint32_t scratchDimension = 13;
    std::vector<dbm::packed_bound_t> scratch;
    std::vector<CacheSlot> cache;
    uint64_t recordWords = 0;
};

/** Records hold the minimal constraint graph of the zone (16-bit bounds when asked and all fit). */
class MinDBMStorage final : public DBMStorage
{
public:
    MinDBMStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t loadShift, bool use16);

    uint64_t store(const dbm::dbm_t& zone, uint32_t hash) override;
    void releaseCaches() noexcept override;

private:
    std::vector<uint32_t> graph;  ///< copy of the zone's minimal graph (the encoder reduces it)
};

/** Kind 0: full copy, 1: full copy on 16 bits, 2: minimal graph, 3: minimal
 * graph on 16 bits. Any other kind throws Bug kUnsupportedZoneStorage. */
std::shared_ptr<ZoneStorage> createZoneStorage(std::shared_ptr<base::DataAllocator> allocator,
                                               uint8_t loadShift, int kind);

/** Name of a kind; "Unsupported ZoneStorage chosen" for any other kind. */
const char* zoneStorageName(int kind) noexcept;

}  // namespace storage
