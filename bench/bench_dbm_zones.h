#pragma once
// Seeded random closed zones and federations of them, the inputs shared by the
// zone benchmarks (bench_dbm*.cpp).

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"

namespace dbm_bench
{
/** Writes into m (dim * dim entries) a closed non-empty zone: 2 * dim random
 * bounds with constants up to `constant` on the universal zone, each kept when
 * it leaves the zone non-empty. */
inline void randomZone(std::mt19937& rng, uint32_t dim, int32_t constant, dbm::packed_bound_t* m)
{
    dbm::raw::setUniversal(m, dim);
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    std::uniform_int_distribution<int32_t> value(0, constant);
    std::vector<dbm::packed_bound_t> save(static_cast<size_t>(dim) * dim);
    for (uint32_t n = 0; n < 2 * dim; ++n) {
        const uint32_t i = clock(rng), j = clock(rng);
        if (i == j) continue;
        int32_t v = value(rng);
        if (i == 0) v = -v / 2;
        else if (j != 0) v -= constant / 2;
        std::memcpy(save.data(), m, save.size() * sizeof(dbm::packed_bound_t));
        if (!dbm::raw::constrain(m, dim, i, j, dbm::boundLe(v)))
            std::memcpy(m, save.data(), save.size() * sizeof(dbm::packed_bound_t));
    }
}

/** The same zone as a matrix of its own. */
inline std::vector<dbm::packed_bound_t> randomZone(std::mt19937& rng, uint32_t dim, int32_t constant)
{
    std::vector<dbm::packed_bound_t> m(static_cast<size_t>(dim) * dim);
    randomZone(rng, dim, constant, m.data());
    return m;
}

/** `count` random zones per dimension, made on first use from the seed
 * seedBase + dim. Keep one as a function-local static: it creates the zone
 * allocator before itself, so that the allocator outlives it at exit. */
class ZoneCache
{
public:
    ZoneCache(uint32_t seedBase, int32_t constant, size_t count):
        seedBase((dbm::dbmAllocator(), seedBase)), constant(constant), count(count)
    {
    }

    const std::vector<dbm::dbm_t>& zones(uint32_t dim)
    {
        auto it = cache.find(dim);
        if (it == cache.end()) {
            std::mt19937 rng(seedBase + dim);
            std::vector<dbm::dbm_t> zs;
            for (size_t k = 0; k < count; ++k) {
                const auto m = randomZone(rng, dim, constant);
                zs.emplace_back(m.data(), dim);
            }
            it = cache.emplace(dim, std::move(zs)).first;
        }
        return it->second;
    }

private:
    uint32_t seedBase;
    int32_t constant;
    size_t count;
    std::map<uint32_t, std::vector<dbm::dbm_t>> cache;
};

/** A federation of n of the zones, from offset on (cyclically), made without
 * inclusion tests. */
inline dbm::fed_t federation(const std::vector<dbm::dbm_t>& zs, uint32_t dim, size_t n, size_t offset)
{
    dbm::fed_t f(dim);
    std::vector<dbm::fdbm_t*> nodes;
    for (size_t k = 0; k < n; ++k) {
        nodes.push_back(dbm::fdbm_t::create(zs[(k + offset) % zs.size()], nullptr));
    }
    f.attachMembers(nodes.data(), nodes.size());
    return f;
}
}  // namespace dbm_bench
