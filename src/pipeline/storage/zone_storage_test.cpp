/*
 * Drives the zone storages through the abstract interface and judges their answers against plain
 * matrices. Most tests run once for each of the four kinds on a fresh storage and allocator; the
 * factory and growth tests build their own. Zones come from constraints or a random generator, go
 * in with a 32-bit hash, and come back as ids whose dimension, matrix, relations and reference
 * counts are compared with expected values. The tests keep the caller's side of the contract:
 * equal zones get equal hashes within one storage, except where a hash is changed on purpose, and
 * stores are balanced by releases, except where a count is saturated.
 */
#include "pipeline/storage/zone_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "base/errors.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"
#include "xxhash.h"

namespace storage
{
namespace
{
using dbm::dbm_t;
using dbm::packed_bound_t;
using Matrix = std::vector<packed_bound_t>;

/** The hash every caller uses: XXH3 over the matrix, folded to 32 bits. */
uint32_t zoneHash(const dbm_t& z)
{
    const uint32_t dim = z.getDimension();
    // Equal closed zones have equal matrices, so hashing the dim x dim bounds gives them the equal
    // hashes that the storage relies on to find a zone again.
    const uint64_t h = XXH3_64bits(z.getMatrix(), sizeof(packed_bound_t) * dim * dim);
    // The upper half is mixed in because the storage uses the low bits for the bucket and bits
    // 16-31 for the tag; both then depend on the whole 64-bit hash.
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

// Returns a copy, so a snapshot taken before an operation stays valid when the zone is changed in
// place later.
Matrix matrixOf(const dbm_t& z)
{
    const uint32_t dim = z.getDimension();
    return Matrix(z.getMatrix(), z.getMatrix() + size_t{dim} * dim);
}

/** Relation of two naive matrices: the zone library's relation of full closed
 * matrices, and for up to two clocks also the relation of the sets of
 * valuations sampled on a grid that reaches past every sum of two constants
 * (so that unbounded differences show). */
dbm::relation_t expectedRelation(const Matrix& a, const Matrix& b, uint32_t dim)
{
    const dbm::relation_t r = dbm::raw::relation(a.data(), b.data(), dim);
    // Dimension 3 is two clocks plus the reference clock 0; beyond that only the matrix relation
    // is used. With a largest constant of 4 the grid is built for 2 * 4 + 1 = 9, one past the
    // largest sum 4 + 4.
    if (dim <= 3) {
        const int32_t largest = std::max(dbm::oracle::largestConstant(a), dbm::oracle::largestConstant(b));
        const auto grid = dbm::oracle::Grid::forConstants(dim, 2 * largest + 1);
        // A disagreement is reported without stopping, and the matrix relation is still returned
        // to the caller.
        EXPECT_EQ(dbm::oracle::setRelation(grid.of(a), grid.of(b)), r)
            << dbm::oracle::show(a, dim) << "\n" << dbm::oracle::show(b, dim);
    }
    return r;
}

// What the factory must deliver for a kind number: its display name, and whether the object is the
// minimal-graph storage.
struct Kind
{
    int kind;
    const char* name;
    bool minimal;
};

// The names are spelled out here rather than taken from zoneStorageName, so that a changed name
// shows up as a failure.
const Kind kKinds[] = {
    {0, "DBM copy without diagonal", false},
    {1, "DBM copy on int16 without diagonal", false},
    {2, "DBM minimal graph reduction", true},
    {3, "DBM minimal graph reduction on int16", true},
};

class ZoneStorageKinds : public testing::TestWithParam<int>
{
protected:
    // The allocator must be declared before the storage, because members are initialised in order
    // and the storage's initialiser uses it. The test for ended storages also draws on it after it
    // has dropped the storage.
    std::shared_ptr<base::DataAllocator> allocator = std::make_shared<base::DataAllocator>();
    std::shared_ptr<ZoneStorage> storage = createZoneStorage(allocator, 0, GetParam());
};

INSTANTIATE_TEST_SUITE_P(AllKinds, ZoneStorageKinds, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) { return "Kind" + std::to_string(info.param); });

TEST(ZoneStorageFactory, KindsNamesAndUnsupportedKinds)
{
    auto allocator = std::make_shared<base::DataAllocator>();
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.kind);
        auto s = createZoneStorage(allocator, 0, k.kind);
        // MinDBMStorage derives from DBMStorage, so the second cast succeeds for the four kinds
        // alike and only this one tells the minimal-graph kinds apart.
        EXPECT_EQ(dynamic_cast<MinDBMStorage*>(s.get()) != nullptr, k.minimal);
        EXPECT_NE(dynamic_cast<DBMStorage*>(s.get()), nullptr);
        EXPECT_STREQ(zoneStorageName(k.kind), k.name);
    }
    // An unknown kind is refused under the name that says so, never silently replaced.
    for (int kind : {4, 7, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_STREQ(zoneStorageName(kind), "Unsupported ZoneStorage chosen");
        try {
            createZoneStorage(allocator, 0, kind);
            // Reached only when nothing was thrown. It records a failure and lets the loop go on
            // to the next kind.
            ADD_FAILURE() << "kind accepted";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), "Unsupported ZoneStorage chosen");
        }
    }
}

TEST_P(ZoneStorageKinds, DimensionOneIsIdZero)
{
    dbm_t one(1);
    one.setUniversal();
    EXPECT_EQ(storage->store(one, zoneHash(one)), 0u);
    EXPECT_EQ(storage->getDimension(0), 1u);
    storage->release(0);

    // Starts with dimension 3, so the unpack has to replace both the matrix and the dimension.
    dbm_t out(3);
    out.setUniversal();
    EXPECT_EQ(storage->unpack(out, 0), 1u);
    ASSERT_EQ(out.getDimension(), 1u);
    EXPECT_EQ(out(0, 0), dbm::kLeZero);

    dbm_t z(3);
    z.setUniversal();
    z.constrain(1, 0, dbm::boundLe(4));
    // Taken before the hull with id 0, which works on z itself and must leave it as it was.
    const Matrix before = matrixOf(z);
    const uint64_t id = storage->store(z, zoneHash(z));
    ASSERT_NE(id, 0u);
    // Id 0 has no record to compare with, so these answers are fixed by convention even though the
    // dimensions differ (1 against 3).
    EXPECT_EQ(storage->relationStored(0, 0), dbm::kEqual);
    EXPECT_EQ(storage->relationStored(0, id), dbm::kSubset);
    EXPECT_EQ(storage->relationStored(id, 0), dbm::kSuperset);
    EXPECT_EQ(storage->relation(z, 0), dbm::kEqual);
    storage->convexHull(z, 0);
    EXPECT_EQ(matrixOf(z), before);
    EXPECT_EQ(storage->getDimension(id), 3u);
    storage->release(id);
}

TEST_P(ZoneStorageKinds, CountsSaturateAndSaturatedZonesStay)
{
    dbm_t z(2);
    z.setUniversal();
    z.constrain(1, 0, dbm::boundLt(7));
    const uint32_t h = zoneHash(z);
    const uint64_t id = storage->store(z, h);
    EXPECT_EQ(AbstractZoneStorage::referenceCount(id), 1u);
    // The equal zone is found again, so the count is now 2 and it takes both releases below to
    // free the record.
    EXPECT_EQ(storage->store(z, h), id);
    storage->release(id);
    storage->release(id);
    // Freed: storing again makes a new record with count 1.
    auto& table = dynamic_cast<AbstractZoneStorage&>(*storage);
    EXPECT_EQ(table.size(), 0u);

    const uint64_t kept = storage->store(z, h);
    // One store above plus 65,534 here make 65,535 references, which is exactly the saturation
    // value 0xffff.
    for (int k = 1; k < 65535; ++k) {
        ASSERT_EQ(storage->store(z, h), kept);
    }
    EXPECT_EQ(AbstractZoneStorage::referenceCount(kept), 0xffffu);
    ASSERT_EQ(storage->store(z, h), kept);  // stays saturated, does not wrap to 0
    EXPECT_EQ(AbstractZoneStorage::referenceCount(kept), 0xffffu);
    // More releases than there were stores: a count that still went down would reach 0 on the way
    // and free the record.
    for (int k = 0; k < 70000; ++k) {
        storage->release(kept);
    }
    EXPECT_EQ(table.size(), 1u);
    dbm_t out;
    storage->unpack(out, kept);
    EXPECT_EQ(matrixOf(out), matrixOf(z));
}

// A storage's bucket table may serve the next storage of the thread; whatever the first
// one kept must not show in the next. Three storages in turn: the first stores 50 zones
// and releases them all, the second stores the same zones (each must be new: count 1)
// and saturates one, which stays; the third must not find that saturated zone.
TEST_P(ZoneStorageKinds, ANewStorageFindsNothingOfAnEndedOne)
{
    std::vector<dbm_t> zones;
    for (int32_t i = 0; i < 50; ++i) {
        dbm_t z(3);
        z.setUniversal();
        // Zone i is x1 <= i and x2 >= i % 7. The upper bound on x1 differs for each i, so the 50
        // zones are distinct even where i % 7 repeats.
        z.constrain(1, 0, dbm::boundLe(i));
        z.constrain(0, 2, dbm::boundLe(-(i % 7)));
        zones.push_back(z);
    }
    auto fresh = [&] { return createZoneStorage(allocator, 0, GetParam()); };
    // Ends the fixture's own storage first, so the storages of this test live strictly one after
    // another. The braces below end the first and the second in the same way.
    storage.reset();
    {
        auto first = fresh();
        std::vector<uint64_t> ids;
        for (const dbm_t& z : zones)
            ids.push_back(first->store(z, zoneHash(z)));
        for (uint64_t id : ids)
            first->release(id);
    }
    {
        auto second = fresh();
        std::vector<uint64_t> ids;
        for (const dbm_t& z : zones) {
            ids.push_back(second->store(z, zoneHash(z)));
            EXPECT_EQ(AbstractZoneStorage::referenceCount(ids.back()), 1u);
        }
        for (uint64_t id : ids)
            second->release(id);
        // The releases have freed zone 3, so the first round makes a new record with count 1 and
        // the other 65,534 raise it to 0xffff.
        for (int k = 0; k < 0xffff; ++k)
            second->store(zones[3], zoneHash(zones[3]));
        ASSERT_EQ(dynamic_cast<AbstractZoneStorage&>(*second).size(), 1u);
    }
    auto third = fresh();
    // Same zone and same hash as the saturated record: a leftover link in the table would be found
    // here and give count 0xffff instead of 1.
    const uint64_t id = third->store(zones[3], zoneHash(zones[3]));
    EXPECT_EQ(AbstractZoneStorage::referenceCount(id), 1u) << "the saturated zone of the ended storage";
    EXPECT_EQ(dynamic_cast<AbstractZoneStorage&>(*third).size(), 1u);
    third->release(id);
}

TEST_P(ZoneStorageKinds, DifferentZonesWithOneHashAreBothKept)
{
    dbm_t a(3), b(3);
    a.setUniversal();
    b.setUniversal();
    a.constrain(1, 2, dbm::boundLe(1));
    b.constrain(2, 1, dbm::boundLe(1));
    // Bucket 0x1234 and tag 0xabcd for both zones, so nothing but the comparison of the zones
    // themselves can keep them apart.
    const uint32_t h = 0xabcd1234u;
    const uint64_t ia = storage->store(a, h);
    const uint64_t ib = storage->store(b, h);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(storage->store(a, h), ia);
    EXPECT_EQ(storage->store(b, h), ib);
    EXPECT_EQ(storage->relationStored(ia, ib), dbm::kDifferent);
    // Same lower bits but another tag: no match, a new record.
    const uint64_t other = storage->store(a, h ^ 0x00010000u);
    // The hash is now 0xabcc1234: the bucket is the same, but tag 0xabcc does not match, so the
    // equal zone is stored a second time. This is why callers must give equal zones equal hashes.
    EXPECT_NE(other, ia);
    // The two zones were stored twice under the first hash and once more under the other, so the
    // ids are repeated to match their counts.
    for (uint64_t id : {ia, ia, ib, ib, other}) {
        storage->release(id);
    }
    EXPECT_EQ(dynamic_cast<AbstractZoneStorage&>(*storage).size(), 0u);
}

TEST_P(ZoneStorageKinds, UnpackAndHullGiveThePrivateCopiesOfSharedHandles)
{
    dbm_t stored(3);
    stored.setUniversal();
    stored.constrain(1, 0, dbm::boundLe(2));
    stored.constrain(2, 0, dbm::boundLe(2));
    const uint64_t id = storage->store(stored, zoneHash(stored));

    dbm_t other(3);
    other.setUniversal();
    other.constrain(0, 1, dbm::boundLe(-5));
    // Both handles may refer to one matrix block after the copy, so a write through one could show
    // in the other unless the block is made private first.
    dbm_t shared = other;
    const Matrix untouched = matrixOf(other);
    storage->unpack(shared, id);
    EXPECT_EQ(matrixOf(shared), matrixOf(stored));
    EXPECT_EQ(matrixOf(other), untouched);

    dbm_t hull = other;
    storage->convexHull(hull, id);
    EXPECT_EQ(matrixOf(other), untouched);
    // The hull of {x1 <= 2, x2 <= 2} and {x1 >= 5} is the bound-wise maximum of
    // the two closed matrices.
    const Matrix a = matrixOf(stored);
    Matrix expected(a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        // Packed bounds compare by looseness, so the maximum is the weaker one. For x1 - x0 the
        // stored zone has <= 2 and the other has no bound, so the hull has no upper bound on x1.
        expected[k] = std::max(a[k], untouched[k]);
    }
    EXPECT_EQ(matrixOf(hull), expected);
    storage->release(id);
}

TEST_P(ZoneStorageKinds, RelationsAfterCacheEvictionMatchCachedOnes)
{
    // small: x1 <= 2, x2 <= 2 inside large: x1 <= 5, x2 <= 5.
    dbm_t small(3), large(3);
    small.setUniversal();
    small.constrain(1, 0, dbm::boundLe(2));
    small.constrain(2, 0, dbm::boundLe(2));
    large.setUniversal();
    large.constrain(1, 0, dbm::boundLe(5));
    large.constrain(2, 0, dbm::boundLe(5));
    const uint64_t is = storage->store(small, zoneHash(small));
    const uint64_t il = storage->store(large, zoneHash(large));
    // The first relation meets the cache as the caller left it; relations may fill slots
    // themselves, so the later ones can run with more zones cached.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(storage->relationStored(is, il), dbm::kSubset);
        EXPECT_EQ(storage->relationStored(il, is), dbm::kSuperset);
        EXPECT_EQ(storage->relationStored(is, is), dbm::kEqual);
        EXPECT_EQ(storage->relation(small, il), dbm::kSubset);
        EXPECT_EQ(storage->relation(large, is), dbm::kSuperset);
        EXPECT_EQ(storage->relation(large, il), dbm::kEqual);
    };
    check("both cached");
    // Thousands of other zones take (almost surely) every cache slot.
    std::vector<uint64_t> fillers;
    // Stores 50 * 50 = 2,500 points, between six and seven per slot on average. Later calls find
    // the same records again, which still puts their matrices into the cache and adds one
    // reference each. The ids are therefore appended on every call, so that the final loop
    // releases as often as was stored.
    auto evict = [&] {
        dbm_t z(3);
        for (int32_t a = 10; a < 60; ++a) {
            for (int32_t b = 10; b < 60; ++b) {
                z.setUniversal();
                z.constrainClockToValue(1, a);
                z.constrainClockToValue(2, b);
                fillers.push_back(storage->store(z, zoneHash(z)));
            }
        }
    };
    evict();
    dbm_t out;
    storage->unpack(out, il);  // only the large zone cached
    {
        SCOPED_TRACE("one side cached");
        EXPECT_EQ(storage->relationStored(is, il), dbm::kSubset);
    }
    evict();
    storage->unpack(out, is);  // only the small zone cached
    {
        SCOPED_TRACE("other side cached");
        EXPECT_EQ(storage->relationStored(il, is), dbm::kSuperset);
        EXPECT_EQ(storage->relationStored(is, il), dbm::kSubset);
    }
    evict();
    check("neither cached");
    // The small zone lies inside the large one, so their hull must be exactly the large zone; the
    // eviction before the call makes it likely that the stored side has to be decoded.
    dbm_t hull = small;
    evict();
    storage->convexHull(hull, il);
    EXPECT_EQ(matrixOf(hull), matrixOf(large));
    for (uint64_t id : fillers) {
        storage->release(id);
    }
    storage->release(is);
    storage->release(il);
}

/** Random store/unpack/relation/hull/release sequences against a naive list of
 * (matrix, count, id); relations are judged on the valuation grid. Enough
 * zones are kept alive for the 373 cache slots to collide, and freed records
 * are handed out again by the allocator, so stale cache entries would show. */
TEST_P(ZoneStorageKinds, RandomOperationsMatchNaiveList)
{
    constexpr int32_t kMaxConstant = 4;
    struct Entry
    {
        // Identifies the zone: entries are looked up by matrix, so there is one entry per distinct
        // zone, with its references in count.
        Matrix matrix;
        uint32_t dim;
        uint32_t count;
        uint64_t id;
    };
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // Seeds 1 to 6 give dimensions 3, 4, 2, 3, 4, 2. Even seeds use the weak hash and odd ones
        // the full hash, so each dimension is run with both. The same storage serves all seeds, so
        // memory freed at one dimension can come back at another.
        const uint32_t dim = 2 + seed % 3;
        SCOPED_TRACE(testing::Message() << "kind " << GetParam() << " seed " << seed << " dim " << dim);
        std::mt19937 rng(seed);
        std::vector<Entry> live;
        // A pool of zones, so that the same zone is stored again often.
        std::vector<Matrix> pool;
        // The pool may hold the same matrix more than once. That does no harm, since the naive
        // list goes by matrix and not by pool index.
        for (int k = 0; k < 600; ++k) {
            pool.push_back(dbm::oracle::randomClosedZone(rng, dim, kMaxConstant));
        }
        // A weak hash on some steps makes chains and tag collisions common.
        const bool weak = seed % 2 == 0;
        // The mask keeps two bucket bits and two tag bits, so 600 pool entries share at most 16
        // hashes: four buckets with four tags each.
        auto hashOf = [&](const dbm_t& z) { return weak ? (zoneHash(z) & 0x00030003u) : zoneHash(z); };
        auto findLive = [&](const Matrix& m) {
            return std::find_if(live.begin(), live.end(), [&](const Entry& e) { return e.matrix == m; });
        };
        for (int step = 0; step < 1500; ++step) {
            SCOPED_TRACE(step);
            const unsigned op = rng() % 10;
            // Operations 0-3 store, and so does any other while nothing is live, because the rest
            // need a live entry to work on.
            if (op < 4 || live.empty()) {
                const Matrix& m = pool[rng() % pool.size()];
                const dbm_t z(m.data(), dim);
                const uint64_t id = storage->store(z, hashOf(z));
                ASSERT_NE(id, 0u);
                auto it = findLive(m);
                if (it != live.end()) {
                    ASSERT_EQ(id, it->id);
                    ++it->count;
                } else {
                    // A new record must not share its address with a live one. Addresses of freed
                    // records may return, so only live entries are compared.
                    for (const Entry& e : live) {
                        ASSERT_NE(e.id, id);
                    }
                    live.push_back(Entry{m, dim, 1, id});
                }
                continue;
            }
            Entry& e = live[rng() % live.size()];
            switch (op) {
            case 4: case 5: {
                storage->release(e.id);
                // The storage has already dropped its reference. At 0 the entry goes too, and e
                // must not be used after the erase, which moves or ends the element it refers to.
                if (--e.count == 0) {
                    live.erase(live.begin() + (&e - live.data()));
                }
                break;
            }
            case 6: {
                dbm_t out(2);
                ASSERT_EQ(storage->unpack(out, e.id), dim);
                ASSERT_EQ(matrixOf(out), e.matrix);
                ASSERT_EQ(storage->getDimension(e.id), dim);
                break;
            }
            case 7: {
                const Matrix& m = pool[rng() % pool.size()];
                const dbm_t z(m.data(), dim);
                ASSERT_EQ(storage->relation(z, e.id), expectedRelation(m, e.matrix, dim));
                break;
            }
            case 8: {
                // May pick the same entry as e, in which case the expected answer is equal.
                const Entry& f = live[rng() % live.size()];
                ASSERT_EQ(storage->relationStored(e.id, f.id), expectedRelation(e.matrix, f.matrix, dim));
                break;
            }
            default: {
                const Matrix& m = pool[rng() % pool.size()];
                dbm_t z(m.data(), dim);
                storage->convexHull(z, e.id);
                // The hull contains both zones and is the bound-wise maximum of two closed matrices.
                const Matrix hull = matrixOf(z);
                for (size_t k = 0; k < hull.size(); ++k) {
                    ASSERT_EQ(hull[k], std::max(m[k], e.matrix[k])) << "entry " << k;
                }
                // Relations are bit sets: superset is 1, subset 2 and equal 3. Masking with
                // superset accepts both 1 and 3, since the hull may be the zone itself.
                ASSERT_EQ(expectedRelation(hull, m, dim) & dbm::kSuperset, dbm::kSuperset);
                ASSERT_EQ(expectedRelation(hull, e.matrix, dim) & dbm::kSuperset, dbm::kSuperset);
                break;
            }
            }
            // Compares records with distinct live zones, not with references. Store steps leave
            // the loop body earlier, so their effect on the size is seen at the next other
            // operation or after the final releases.
            ASSERT_EQ(dynamic_cast<AbstractZoneStorage&>(*storage).size(), live.size());
        }
        for (const Entry& e : live) {
            for (uint32_t k = 0; k < e.count; ++k) {
                storage->release(e.id);
            }
        }
        ASSERT_EQ(dynamic_cast<AbstractZoneStorage&>(*storage).size(), 0u);
    }
}

TEST(ZoneStorageGrowth, TableDoublesAndKeepsEveryZone)
{
    auto allocator = std::make_shared<base::DataAllocator>();
    // One kind is enough here, since linking and growing belong to the table that the kinds share.
    // With load shift 0 the table doubles once the count passes the mask, 65,535.
    auto storage = createZoneStorage(allocator, 0, 1);
    auto& table = dynamic_cast<AbstractZoneStorage&>(*storage);
    EXPECT_EQ(table.bucketCount(), 65536u);
    // 65,536 distinct points x1 = a, x2 = b.
    std::vector<uint64_t> ids;
    ids.reserve(65536);
    dbm_t z(3);
    for (int32_t a = 0; a < 256; ++a) {
        for (int32_t b = 0; b < 256; ++b) {
            z.setUniversal();
            z.constrainClockToValue(1, a);
            z.constrainClockToValue(2, b);
            ids.push_back(storage->store(z, zoneHash(z)));
        }
    }
    EXPECT_EQ(table.size(), 65536u);
    // The 65,536th zone is the first to pass 65,535, so the table has doubled exactly once.
    EXPECT_EQ(table.bucketCount(), 131072u);
    size_t k = 0;
    for (int32_t a = 0; a < 256; ++a) {
        for (int32_t b = 0; b < 256; ++b, ++k) {
            z.setUniversal();
            z.constrainClockToValue(1, a);
            z.constrainClockToValue(2, b);
            // Finding the old id shows that the record is still reachable from its bucket in the
            // larger table. The store raises the count to 2, and the two releases free the record,
            // which also unlinks it from the list it was moved to.
            ASSERT_EQ(storage->store(z, zoneHash(z)), ids[k]) << a << " " << b;
            storage->release(ids[k]);
            storage->release(ids[k]);
        }
    }
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace storage
