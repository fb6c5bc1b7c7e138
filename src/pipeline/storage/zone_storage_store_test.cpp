// Storing into the minimal-graph storage: a zone that the unpack cache holds is
// found there without computing its minimal graph. Checked against the store as
// it was before (always the graph), kept here as the reference: both storages
// get the same operations and must agree on every found/new answer, encoding,
// reference count and relation.

#include "pipeline/storage/zone_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/dbm.h"
#include "dbm/grid_oracle.h"
#include "dbm/mindbm.h"

namespace zone_storage_store_test
{
using dbm::dbm_t;
using Matrix = dbm::oracle::Matrix;

/** The minimal-graph storage whose store always computes the zone's minimal graph. */
class GraphAlwaysStorage final : public storage::DBMStorage
{
public:
    GraphAlwaysStorage(std::shared_ptr<base::DataAllocator> a, bool u16): DBMStorage(std::move(a), 0, u16) {}

    uint64_t store(const dbm_t& zone, uint32_t hash) override
    {
        constexpr uint32_t kTagMask = 0xffff0000u;
        const uint32_t dim = zone.getDimension();
        if (dim <= 1) {
            return 0;
        }
        const dbm::packed_bound_t* m = zone.getMatrix();
        size_t edges = 0;
        const uint32_t* cachedGraph = zone.getBlock()->getMinimalGraph(edges);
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

private:
    std::vector<uint32_t> graph;
};

std::vector<uint32_t> encodingWords(uint64_t id)
{
    const uint32_t* e = reinterpret_cast<const uint32_t*>(id);
    return std::vector<uint32_t>(e, e + dbm::mindbm::getSizeInWords(e));
}

class StoreAgainstGraphAlways : public ::testing::TestWithParam<bool>
{};

TEST_P(StoreAgainstGraphAlways, sameAnswersEncodingsAndCountsOnRandomSequences)
{
    const bool use16 = GetParam();
    std::mt19937 rng(77);
    for (uint32_t dim : {2u, 3u, 5u, 9u, 14u, 20u}) {
        storage::MinDBMStorage fast(std::make_shared<base::DataAllocator>(), 0, use16);
        GraphAlwaysStorage plain(std::make_shared<base::DataAllocator>(), use16);
        // A pool of zones that come back; more zones than cache slots, so that some stored
        // zones are cached and others not. The hashes are deliberately poor (eight buckets,
        // four tags), so that a bucket holds several records with the zone's tag.
        std::vector<dbm_t> pool;
        for (int k = 0; k < 500; ++k) {
            const Matrix m = dbm::oracle::randomClosedZone(rng, dim, 6);
            pool.emplace_back(m.data(), dim);
        }
        std::vector<uint32_t> hashes;
        for (size_t k = 0; k < pool.size(); ++k)
            hashes.push_back((static_cast<uint32_t>(std::uniform_int_distribution<int>(0, 3)(rng)) << 16) |
                             static_cast<uint32_t>(std::uniform_int_distribution<int>(0, 7)(rng)));
        std::vector<std::pair<uint64_t, uint64_t>> held;  // (fast id, plain id)
        std::map<uint64_t, uint64_t> idOfFast;            // fast id -> plain id, one to one
        std::map<uint64_t, uint64_t> idOfPlain;
        for (int step = 0; step < 4000; ++step) {
            const int action = std::uniform_int_distribution<int>(0, 9)(rng);
            if (action < 6 || held.empty()) {
                const size_t k = std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng);
                const uint64_t before = fast.size();
                // Mostly a new block, as a search's successors bring (its minimal graph not yet
                // known); now and then the pooled block, whose graph an earlier store computed.
                const bool pooled = action == 0;
                const dbm_t copy(pool[k].getMatrix(), dim);
                const uint64_t a = fast.store(pooled ? pool[k] : copy, hashes[k]);
                const uint64_t b = plain.store(pooled ? pool[k] : dbm_t(pool[k].getMatrix(), dim), hashes[k]);
                ASSERT_EQ(fast.size(), plain.size()) << "step " << step;
                ASSERT_EQ(encodingWords(a), encodingWords(b)) << "step " << step;
                ASSERT_EQ(storage::AbstractZoneStorage::referenceCount(a),
                          storage::AbstractZoneStorage::referenceCount(b));
                if (fast.size() == before) {
                    // Found: the record that the same zone got before, on both sides.
                    ASSERT_EQ(idOfFast.at(a), b) << "step " << step;
                } else {
                    idOfFast[a] = b;
                    idOfPlain[b] = a;
                }
                held.emplace_back(a, b);
            } else if (action < 8) {
                const size_t k = std::uniform_int_distribution<size_t>(0, held.size() - 1)(rng);
                const auto [a, b] = held[k];
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
                const uint32_t countA = storage::AbstractZoneStorage::referenceCount(a);
                ASSERT_EQ(countA, storage::AbstractZoneStorage::referenceCount(b));
                fast.release(a);
                plain.release(b);
                if (countA == 1) {
                    // Freed: the addresses may come back for other zones.
                    idOfFast.erase(a);
                    idOfPlain.erase(b);
                }
                ASSERT_EQ(fast.size(), plain.size()) << "step " << step;
            } else {
                // Unpacks and relations fill (and overwrite) cache slots on the fast side only.
                const auto [a, b] = held[std::uniform_int_distribution<size_t>(0, held.size() - 1)(rng)];
                const size_t k = std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng);
                if (action == 8) {
                    dbm_t z;
                    fast.unpack(z, a);
                    dbm_t w;
                    plain.unpack(w, b);
                    ASSERT_EQ(std::memcmp(z.getMatrix(), w.getMatrix(), sizeof(dbm::packed_bound_t) * dim * dim), 0);
                } else {
                    ASSERT_EQ(fast.relation(pool[k], a), plain.relation(pool[k], b)) << "step " << step;
                }
            }
        }
        for (const auto& [a, b] : held) {
            fast.release(a);
            plain.release(b);
        }
        EXPECT_EQ(fast.size(), 0u);
        EXPECT_EQ(plain.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, StoreAgainstGraphAlways, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "int16" : "int32");
                         });

}  // namespace zone_storage_store_test
