#include "pipeline/storage/zone_storage.h"

#include "base/data_allocator.h"
#include "base/errors.h"
#include "dbm/dbm.h"

namespace storage
{
AbstractZoneStorage::AbstractZoneStorage(std::shared_ptr<base::DataAllocator> a, uint8_t shift)
    : allocator(std::move(a)), loadShift(shift)
{
}
AbstractZoneStorage::~AbstractZoneStorage() = default;
uint32_t AbstractZoneStorage::referenceCount(uint64_t) noexcept { return 0; }
void AbstractZoneStorage::link(Record*, uint32_t) { throw Bug("Not implemented"); }
bool AbstractZoneStorage::unreference(Record*) noexcept { return false; }

DBMStorage::DBMStorage(std::shared_ptr<base::DataAllocator> a, uint8_t shift, bool u16)
    : AbstractZoneStorage(std::move(a), shift), use16(u16)
{
}
DBMStorage::~DBMStorage() = default;
uint32_t DBMStorage::unpack(dbm::dbm_t&, uint64_t) { throw Bug("Not implemented"); }
uint64_t DBMStorage::store(const dbm::dbm_t&, uint32_t) { throw Bug("Not implemented"); }
void DBMStorage::release(uint64_t) { throw Bug("Not implemented"); }
dbm::relation_t DBMStorage::relation(const dbm::dbm_t&, uint64_t) { throw Bug("Not implemented"); }
dbm::relation_t DBMStorage::relationStored(uint64_t, uint64_t) { throw Bug("Not implemented"); }
void DBMStorage::convexHull(dbm::dbm_t&, uint64_t) { throw Bug("Not implemented"); }
uint32_t DBMStorage::getDimension(uint64_t) { throw Bug("Not implemented"); }
const dbm::packed_bound_t* DBMStorage::cached(uint64_t) const noexcept { return nullptr; }
void DBMStorage::putCache(uint64_t, const dbm::packed_bound_t*, uint32_t) {}
void DBMStorage::dropCache(uint64_t) noexcept {}
dbm::packed_bound_t* DBMStorage::scratchFor(uint32_t) { throw Bug("Not implemented"); }
uint64_t DBMStorage::reuse(Record*, const dbm::packed_bound_t*, uint32_t) { throw Bug("Not implemented"); }
uint64_t DBMStorage::insertNew(uint32_t*, uint32_t, const dbm::packed_bound_t*, uint32_t) { throw Bug("Not implemented"); }

MinDBMStorage::MinDBMStorage(std::shared_ptr<base::DataAllocator> a, uint8_t shift, bool u16)
    : DBMStorage(std::move(a), shift, u16)
{
}
uint64_t MinDBMStorage::store(const dbm::dbm_t&, uint32_t) { throw Bug("Not implemented"); }

std::shared_ptr<ZoneStorage> createZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t loadShift,
                                               int kind)
{
    switch (kind) {
    case 0: return std::make_shared<DBMStorage>(std::move(allocator), loadShift, false);
    case 1: return std::make_shared<DBMStorage>(std::move(allocator), loadShift, true);
    case 2: return std::make_shared<MinDBMStorage>(std::move(allocator), loadShift, false);
    case 3: return std::make_shared<MinDBMStorage>(std::move(allocator), loadShift, true);
    default: throw Bug(kUnsupportedZoneStorage);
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
