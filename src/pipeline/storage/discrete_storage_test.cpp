/*
 * Checks the hash-consed vector storage with both encoders, and the location packing and the hash
 * map on their own as well. Helpers turn plain numbers into a System and states; the tests hand
 * these to a storage together with hashes they choose themselves, so they can force vectors into
 * one chain at will. Expected ids are exact, since numbering follows from the order of stores and
 * releases: moving a call inside a test changes what later lines must expect. The random tests
 * repeat their operations on std::map models with fixed seeds, so a failing step comes back on the
 * next run.
 */
#include "pipeline/storage/discrete_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"

namespace storage
{
/** Sets an entry's count directly, so that saturation is reached without 2^32 calls. */
struct SimpleIntStorageTestAccess
{
    // Reaches the private entry() through the friend declaration in the storage; a template, so
    // that it takes a storage of either encoder. The id must belong to a stored entry. The count
    // is overwritten without touching maps or free list, so setting 0 here would not free the
    // entry.
    template <typename S>
    static void setCount(S& storage, uint64_t id, uint32_t count)
    {
        storage.entry(id).references = count;
    }
};

namespace
{
/** A System with static processes of the given location counts and n integer
 * and m meta variables (only the parts the storages read). */
std::shared_ptr<System> makeSystem(const std::vector<size_t>& locationCounts, uint64_t integers, uint64_t metas)
{
    auto system = std::make_shared<System>();
    for (size_t p = 0; p < locationCounts.size(); ++p) {
        const std::string name = "P" + std::to_string(p);
        auto process = std::make_shared<Process>(name, name, std::vector<Process::Argument>{}, 0, locationCounts[p]);
        for (size_t l = 0; l < locationCounts[p]; ++l) {
            // Locations are added process by process and in number order. The encoders remember
            // one store index per process, that of its first location, so this order has to stay
            // in step with the numbers given to setLocation.
            Location* location = system->locations.add(static_cast<uint32_t>(p), static_cast<int32_t>(l),
                                                       "L" + std::to_string(l), QOVA::position_t::unknown(),
                                                       false, false, false);
            process->setLocation(l, location);
        }
        // Needs at least one location: front() of an empty list is undefined, so no entry of
        // locationCounts may be 0.
        process->initialLocation = process->locations.front();
        system->addProcess(process, false);
    }
    // The counts are set directly, with no variables declared behind them. That lets the error
    // tests claim 2^62 integers without any memory being taken for them here.
    system->intCount = integers;
    system->metaCount = metas;
    return system;
}

/** A state whose process p is in its location numbers[p]. */
DiscreteState stateWith(System& system, const std::vector<size_t>& numbers, const std::vector<int32_t>& ints,
                        const std::vector<int32_t>& metas)
{
    // The state is built on a raw pointer, so the caller's System has to outlive it. The value
    // vectors replace the state's own as they are, whatever their length; the caller has to match
    // intCount and metaCount, and the test with a state of another system breaks this on purpose.
    DiscreteState state(&system);
    for (size_t p = 0; p < numbers.size(); ++p) {
        state.setLocation(p, system.processes[p]->locations[numbers[p]]);
    }
    state.intValues = ints;
    state.metaValues = metas;
    return state;
}

// The inverse of stateWith: searches each process's list for the location the state points to. A
// location that is not in the list gives list.size(), a number no valid state has, so a wrong
// decode shows up as a failed comparison and not as a read past the end.
std::vector<size_t> locationNumbers(const DiscreteState& state)
{
    std::vector<size_t> numbers;
    for (size_t p = 0; p < state.system->processes.size(); ++p) {
        const auto& list = state.system->processes[p]->locations;
        size_t k = 0;
        while (k < list.size() && list[k] != state.locations[p]) {
            ++k;
        }
        numbers.push_back(k);
    }
    return numbers;
}

// The same value as DiscreteStorage::kUnknownHash, but spelled out, so that changing that constant
// makes the lookups of unknown hashes fail here.
constexpr uint64_t kUnknown = ~uint64_t{0};

// The parameter is the kind passed to createDiscreteStorage, so every TEST_P of this suite runs
// once with CopyEncoder (0) and once with AlignedEncoder (1).
class DiscreteStorageKinds : public testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P(BothEncoders, DiscreteStorageKinds, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             // These become the suffixes of the test names; GoogleTest accepts
                             // only unique names made of letters, digits and underscores.
                             return info.param == 0 ? std::string("Copy") : std::string("Compress");
                         });

TEST(DiscreteStorageFactory, KindsAndNames)
{
    auto system = makeSystem({2}, 1, 1);
    struct Case
    {
        int kind;
        bool aligned;
        const char* name;
    };
    // Kinds 2 and -5 stand for the values without a meaning of their own: anything but 0 has to
    // give the compressing storage, in the factory and in the name alike.
    const Case cases[] = {
        {0, false, "HashMap + Copy integers"},
        {1, true, "HashMap + Compress integers"},
        {2, true, "HashMap + Compress integers"},
        {-5, true, "HashMap + Compress integers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto storage = createDiscreteStorage(system, c.kind);
        // The cast yields null for every other class, so for kind 0 this shows that the storage is
        // not the aligned one, without naming what it is.
        EXPECT_EQ(dynamic_cast<SimpleIntStorage<AlignedEncoder>*>(storage.get()) != nullptr, c.aligned);
        EXPECT_STREQ(discreteStorageName(c.kind), c.name);
    }
}

TEST_P(DiscreteStorageKinds, ModelWithoutProcessesOrVariablesUsesIdZero)
{
    auto system = makeSystem({}, 0, 0);
    auto storage = createDiscreteStorage(system, GetParam());
    DiscreteState state(system.get());
    // The hash 17 must play no part: with nothing to store, the answer is {0, true} whether or not
    // the call may store. Were an empty vector treated like any other, the first storing call
    // would answer {1, false}.
    for (bool lookupOnly : {false, true}) {
        const StoreResult l = storage->storeLocations(state, 17, lookupOnly);
        const StoreResult i = storage->storeIntegers(state, 17, lookupOnly);
        const StoreResult m = storage->storeMetas(state, 17, lookupOnly);
        EXPECT_EQ(l.id, 0u);
        EXPECT_TRUE(l.found);
        EXPECT_EQ(i.id, 0u);
        EXPECT_TRUE(i.found);
        EXPECT_EQ(m.id, 0u);
        EXPECT_TRUE(m.found);
    }
    EXPECT_TRUE(storage->equalLocations(state, 0));
    EXPECT_TRUE(storage->equalIntegers(state, 0));
    storage->decodeLocations(state, 0);
    storage->decodeIntegers(state, 0);
    storage->decodeMetas(state, 0);
    // Ids start at 1, so id 0 has no slot; these calls must return before they look for an entry.
    storage->releaseLocations(0);
    storage->releaseIntegers(0);
    storage->releaseMetas(0);
    EXPECT_EQ(storage->addLocationReference(0), 0u);

    // With processes and variables, id 0 no longer equals a state.
    auto full = makeSystem({2}, 1, 0);
    auto other = createDiscreteStorage(full, GetParam());
    DiscreteState s = stateWith(*full, {1}, {4}, {});
    EXPECT_FALSE(other->equalLocations(s, 0));
    EXPECT_FALSE(other->equalIntegers(s, 0));
    // Decoding id 0 leaves the state as it was.
    other->decodeLocations(s, 0);
    other->decodeIntegers(s, 0);
    EXPECT_EQ(locationNumbers(s), std::vector<size_t>{1});
    EXPECT_EQ(s.intValues, std::vector<int32_t>{4});
}

TEST_P(DiscreteStorageKinds, CountsIdsAndSelfClear)
{
    auto system = makeSystem({3, 2}, 3, 3);
    auto storage = createDiscreteStorage(system, GetParam());
    // The integer and meta vectors of this state are equal on purpose: stored under one hash they
    // have to meet in one entry.
    const DiscreteState a = stateWith(*system, {2, 1}, {1, 2, 3}, {1, 2, 3});
    const DiscreteState b = stateWith(*system, {0, 1}, {7, 70000, -9}, {0, 0, 0});

    const StoreResult first = storage->storeIntegers(a, 5, false);
    EXPECT_EQ(first.id, 1u);
    EXPECT_FALSE(first.found);
    const StoreResult second = storage->storeIntegers(a, 5, false);
    EXPECT_EQ(second.id, 1u);
    EXPECT_TRUE(second.found);
    // Entry 1 has been stored twice, so its count is 2. The meta store that follows raises it to
    // 3, which is why two releases further down leave it unique and the third frees it.
    EXPECT_FALSE(storage->isUniqueIntegers(1));
    // An equal meta vector under the same hash is the same entry.
    const StoreResult meta = storage->storeMetas(a, 5, false);
    EXPECT_EQ(meta.id, 1u);
    EXPECT_TRUE(meta.found);
    // Locations have their own map but share the id space.
    const StoreResult loc = storage->storeLocations(a, 5, false);
    EXPECT_EQ(loc.id, 2u);
    EXPECT_FALSE(loc.found);
    EXPECT_TRUE(storage->isUniqueLocations(2));
    const StoreResult other = storage->storeIntegers(b, 6, false);
    EXPECT_EQ(other.id, 3u);

    // Three references on entry 1; two releases leave it unique.
    storage->releaseIntegers(1);
    storage->releaseMetas(1);
    EXPECT_TRUE(storage->isUniqueIntegers(1));
    EXPECT_TRUE(storage->isUniqueMetas(1));
    // The third release takes the count of entry 1 to 0 and puts the id on the free list. Entries
    // 2 and 3 still live, so the storage does not clear itself and the next new vector takes id 1
    // rather than 4.
    storage->releaseIntegers(1);
    // While other entries remain, the next new vector gets the freed id.
    const StoreResult reused = storage->storeIntegers(stateWith(*system, {0, 0}, {9, 9, 9}, {0, 0, 0}), 7, false);
    EXPECT_EQ(reused.id, 1u);
    EXPECT_FALSE(reused.found);
    // addLocationReference counts like a store.
    EXPECT_EQ(storage->addLocationReference(2), 2u);
    EXPECT_FALSE(storage->isUniqueLocations(2));
    storage->release(2, DiscreteStorage::Map::locations);
    EXPECT_TRUE(storage->isUniqueLocations(2));

    // Releasing everything resets the numbering.
    storage->releaseLocations(2);
    storage->releaseIntegers(3);
    storage->releaseIntegers(1);
    const StoreResult fresh = storage->storeLocations(b, 1, false);
    EXPECT_EQ(fresh.id, 1u);
    EXPECT_FALSE(fresh.found);
    DiscreteState out(system.get());
    storage->decodeLocations(out, fresh.id);
    EXPECT_EQ(locationNumbers(out), (std::vector<size_t>{0, 1}));
}

TEST_P(DiscreteStorageKinds, EqualHashesChainNewestFirstAndLookupsStoreNothing)
{
    auto system = makeSystem({4}, 3, 3);
    auto storage = createDiscreteStorage(system, GetParam());
    // Null for kind 0, so the checks of the map sizes below run for the compressing storage alone;
    // the sizes are not part of the DiscreteStorage interface.
    auto* simple = GetParam() == 0 ? nullptr : dynamic_cast<SimpleIntStorage<AlignedEncoder>*>(storage.get());
    const DiscreteState a = stateWith(*system, {1}, {1, 1, 1}, {0, 0, 0});
    const DiscreteState b = stateWith(*system, {2}, {1, 1, 2}, {0, 0, 0});
    const DiscreteState c = stateWith(*system, {3}, {-1, 100000, 2}, {0, 0, 0});

    // A lookup of an unknown hash: nothing stored, no empty chain left behind.
    const StoreResult unknown = storage->storeIntegers(a, 42, true);
    EXPECT_EQ(unknown.id, kUnknown);
    EXPECT_FALSE(unknown.found);
    const StoreResult unknownLocation = storage->storeLocations(a, 42, true);
    EXPECT_EQ(unknownLocation.id, kUnknown);
    if (simple != nullptr) {
        EXPECT_EQ(simple->variableHashes(), 0u);
        EXPECT_EQ(simple->locationHashes(), 0u);
    }

    // Both vectors go under hash 42, so the map holds one head, id 2, whose next is id 1. A store
    // has to walk this chain and compare keys, since the hash alone cannot tell a from b.
    EXPECT_EQ(storage->storeIntegers(a, 42, false).id, 1u);
    EXPECT_EQ(storage->storeIntegers(b, 42, false).id, 2u);
    // A known hash without an equal vector answers 0.
    const StoreResult miss = storage->storeIntegers(c, 42, true);
    EXPECT_EQ(miss.id, 0u);
    EXPECT_FALSE(miss.found);
    // Both vectors of the chain are found; lookups do not count.
    const StoreResult foundA = storage->storeIntegers(a, 42, true);
    EXPECT_EQ(foundA.id, 1u);
    EXPECT_TRUE(foundA.found);
    EXPECT_TRUE(storage->isUniqueIntegers(1));
    // The comparison takes the id and no hash. Entries 1 and 2 share hash 42, so the false answer
    // for entry 1 must come from the bytes of the key.
    EXPECT_TRUE(storage->equalIntegers(b, 2));
    EXPECT_FALSE(storage->equalIntegers(b, 1));
    // Removing the chain's head and its tail in turn keeps the other findable.
    EXPECT_EQ(storage->storeIntegers(c, 42, false).id, 3u);
    // Entry 3 has to take over the freed entry's next id, 1. With the link left on 2, the walk
    // from the head would miss vector a or run into the free list, which uses the same next field.
    storage->releaseIntegers(2);  // middle of the chain c -> b -> a
    EXPECT_EQ(storage->storeIntegers(a, 42, true).id, 1u);
    EXPECT_EQ(storage->storeIntegers(c, 42, true).id, 3u);
    // Freeing the head is the other case of unlinking: no entry precedes it, so the id kept in the
    // map under hash 42 has to change from 3 to 1.
    storage->releaseIntegers(3);  // head
    EXPECT_EQ(storage->storeIntegers(a, 42, true).id, 1u);
    // Lookups of unknown hashes in between do not keep the storage from clearing itself.
    storage->storeIntegers(c, 99, true);
    storage->storeLocations(c, 98, true);
    storage->releaseIntegers(1);
    EXPECT_EQ(storage->storeLocations(c, 3, false).id, 1u);
}

TEST(DiscreteStorageCounts, SaturatedEntryIsNeverFreed)
{
    auto system = makeSystem({2}, 2, 0);
    SimpleIntStorage<CopyEncoder> storage(system);
    const DiscreteState a = stateWith(*system, {1}, {5, 6}, {});
    const DiscreteState b = stateWith(*system, {0}, {7, 8}, {});
    const uint64_t id = storage.storeIntegers(a, 1, false).id;
    // The second vector keeps the variable map from running empty whatever happens to the first
    // one, so no clear can reset the entries under the checks that follow.
    storage.storeIntegers(b, 2, false);
    // One below saturation: the next reference gives 0xffffffff, and from there the count has to
    // stand still in both directions.
    SimpleIntStorageTestAccess::setCount(storage, id, 0xfffffffeu);
    storage.addIntegerReference(id);
    EXPECT_EQ(storage.referenceCount(id), 0xffffffffu);
    // Without saturation this would wrap to 0 and the entry would be freed.
    storage.addIntegerReference(id);
    EXPECT_EQ(storage.referenceCount(id), 0xffffffffu);
    // A store that finds its vector also adds a reference, so this path needs the same stop at
    // saturation as addIntegerReference.
    EXPECT_TRUE(storage.storeIntegers(a, 1, false).found);
    // Releases must leave a saturated count alone, as the true number of references is no longer
    // known. Counting down would leave 0xfffffffa after these five calls.
    for (int k = 0; k < 5; ++k) {
        storage.releaseIntegers(id);
    }
    EXPECT_EQ(storage.referenceCount(id), 0xffffffffu);
    const StoreResult still = storage.storeIntegers(a, 1, true);
    EXPECT_TRUE(still.found);
    EXPECT_EQ(still.id, id);
}

TEST(DiscreteStorageLayout, PackedLocationKeys)
{
    // Widths: 1 location -> 0 bits, 2 -> 1, 3 -> 2, 5 -> 3, 256 -> 8, 257 -> 9.
    struct Case
    {
        const char* name;
        std::vector<size_t> counts;
        uint64_t bits;
    };
    // The bits are the sums of the widths: 0 + 1 + 2 + 3 = 6 for the second case and 9 + 3 + 8 + 1
    // = 21 for the third. In the third, the process of 256 locations starts at bit 12 and ends at
    // bit 20, so its number lies across a byte border.
    const Case cases[] = {
        {"single locations take no bits", {1, 1, 1}, 0},
        {"mixed widths", {1, 2, 3, 5}, 6},
        {"wide processes across bytes", {257, 5, 256, 2}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = makeSystem(c.counts, 0, 0);
        SimpleIntStorage<AlignedEncoder> storage(system);
        EXPECT_EQ(storage.encoder().packedLocationBits(), c.bits);
        EXPECT_FALSE(storage.encoder().copyMode());
        // Every last location and every first location round-trips.
        for (bool last : {false, true}) {
            std::vector<size_t> numbers;
            for (size_t n : c.counts) {
                numbers.push_back(last ? n - 1 : 0);
            }
            const DiscreteState s = stateWith(*system, numbers, {}, {});
            // Both rounds use hash 3, so where the first and last locations differ the two vectors
            // share a chain and the storage has to tell them apart by their packed bytes.
            const StoreResult r = storage.storeLocations(s, 3, false);
            DiscreteState out(system.get());
            storage.decodeLocations(out, r.id);
            EXPECT_EQ(locationNumbers(out), numbers);
            EXPECT_TRUE(storage.equalLocations(s, r.id));
        }
        if (c.bits == 0) {
            // All states share the one empty key.
            EXPECT_EQ(storage.usedIds(), 1u);
        }
    }
}

}  // namespace

namespace discrete_storage_test
{
/** The packing of location numbers as it was first written: every number is
 * ORed, shifted by its start bit, into the zeroed bytes from its start byte on. */
std::vector<uint8_t> referencePack(const std::vector<uint32_t>& numbers, const std::vector<uint64_t>& widths)
{
    uint64_t bits = 0;
    for (uint64_t w : widths) {
        bits += w;
    }
    // Rounds up to whole bytes: 21 bits take 3 bytes, 0 bits take none.
    std::vector<uint8_t> out(static_cast<size_t>((bits + 7) / 8), 0);
    uint64_t start = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (widths[i] != 0) {
            // Low bits come first. With widths 7 and 3, the numbers 1 and 5 pack like this: 1 goes
            // into byte 0, then 5 starts at bit 7 and is shifted to 0x280, which ORs 0x80 into
            // byte 0 and 0x02 into byte 1, giving 81 02. A number must be below 2^width, or it
            // would spill into its neighbour or past the end.
            const uint64_t shifted = uint64_t{numbers[i]} << (start % 8);
            for (uint64_t k = start / 8, v = shifted; v != 0; ++k, v >>= 8) {
                out[k] |= static_cast<uint8_t>(v);
            }
        }
        start += widths[i];
    }
    return out;
}

/** Its reading: up to four bytes from the start byte, shifted and masked. */
std::vector<uint32_t> referenceUnpack(const std::vector<uint8_t>& in, const std::vector<uint64_t>& widths)
{
    std::vector<uint32_t> numbers;
    uint64_t start = 0;
    for (uint64_t width : widths) {
        uint32_t number = 0;
        if (width != 0) {
            uint32_t word = 0;
            const size_t first = static_cast<size_t>(start / 8);
            // Four bytes suffice while the bit offset in the first byte plus the width is at most
            // 32; with offsets up to 7 that allows 25 bits, and the widths used here end at 10.
            // The second condition stops at the end of the key, because the last number may start
            // in its last byte.
            for (size_t k = 0; k < 4 && first + k < in.size(); ++k) {
                word |= uint32_t{in[first + k]} << (8 * k);
            }
            // Undoes the shift of referencePack: from the bytes 81 02, the number at bit 7 with
            // width 3 is (0x281 >> 7) & 7 = 5.
            number = (word >> (start % 8)) & static_cast<uint32_t>((uint64_t{1} << width) - 1);
        }
        numbers.push_back(number);
        start += width;
    }
    return numbers;
}
}  // namespace discrete_storage_test

namespace
{
TEST(DiscreteStorageLayout, PackedLocationKeysMatchTheReferencePacking)
{
    // Random process sizes (widths 0 to 10 bits, so that numbers straddle one
    // and two byte borders) and random location vectors: the key holds the
    // reference bytes, and decoding gives the numbers back.
    std::mt19937 rng(7);
    // Sizes on both sides of powers of two, where the width changes: 255 and 256 locations need 8
    // bits, 257 need 9.
    const size_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 100, 255, 256, 257, 1000, 1024};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // One to twelve processes, so a key can reach 120 bits or 15 bytes. That covers keys kept
        // inline (up to 8 bytes) as well as longer ones held through a pointer.
        std::vector<size_t> counts(1 + rng() % 12);
        std::vector<uint64_t> widths;
        for (size_t& n : counts) {
            n = sizes[rng() % std::size(sizes)];
            // The smallest w with 2^w >= n, which is ceil(log2 n) without floating point: n = 1
            // gives 0, n = 5 gives 3, n = 256 gives 8.
            uint64_t w = 0;
            while ((uint64_t{1} << w) < n) {
                ++w;
            }
            widths.push_back(w);
        }
        auto system = makeSystem(counts, 0, 0);
        AlignedEncoder encoder(*system);
        for (int k = 0; k < 20; ++k) {
            std::vector<size_t> numbers;
            std::vector<uint32_t> numbers32;
            for (size_t n : counts) {
                // The first vector puts every process into its last location. For sizes that are
                // powers of two this sets all bits of the field, so an overlap of neighbouring
                // fields would show.
                numbers.push_back(k == 0 ? n - 1 : rng() % n);
                numbers32.push_back(static_cast<uint32_t>(numbers.back()));
            }
            const DiscreteState s = stateWith(*system, numbers, {}, {});
            // A reference to the encoder's own lookup key, valid until the next locationKey call.
            // The decode below still uses it, so no other key may be asked for in between.
            const KeyBytes& key = encoder.locationKey(s);
            const std::vector<uint8_t> bytes(key.data(), key.data() + key.length());
            ASSERT_EQ(bytes, discrete_storage_test::referencePack(numbers32, widths));
            ASSERT_EQ(discrete_storage_test::referenceUnpack(bytes, widths), numbers32);
            DiscreteState out(system.get());
            encoder.decodeLocations(key, out);
            ASSERT_EQ(locationNumbers(out), numbers);
        }
    }
}

TEST(DiscreteStorageLayout, PlainAndCodedIntegerKeysRoundTrip)
{
    // [1000, 1000] codes into 4 bytes (shorter than 8); [40000, -70000] does not and stays plain.
    auto system = makeSystem({1}, 2, 2);
    SimpleIntStorage<AlignedEncoder> storage(system);
    const std::vector<std::vector<int32_t>> vectors{{1000, 1000}, {40000, -70000}, {0, 0}, {-1, 2147483647}};
    std::vector<uint64_t> ids;
    for (const auto& v : vectors) {
        // All four vectors go under hash 1 and form one chain, so plain and coded keys are
        // compared with each other on the way to a match.
        ids.push_back(storage.storeIntegers(stateWith(*system, {0}, v, {0, 0}), 1, false).id);
    }
    for (size_t k = 0; k < vectors.size(); ++k) {
        SCOPED_TRACE(k);
        DiscreteState out(system.get());
        storage.decodeIntegers(out, ids[k]);
        EXPECT_EQ(out.intValues, vectors[k]);
        // The meta vector with the same values is the same entry.
        const StoreResult meta = storage.storeMetas(stateWith(*system, {0}, {0, 0}, vectors[k]), 1, false);
        EXPECT_EQ(meta.id, ids[k]);
        EXPECT_TRUE(meta.found);
        storage.decodeMetas(out, meta.id);
        EXPECT_EQ(out.metaValues, vectors[k]);
    }
}

/** Random store/lookup/decode/release/reference sequences against a naive
 * model: one std::map per storage map from vector to id, counts per id, and
 * the id rules (free ids reused last first, numbering from 1 again once both
 * maps are empty). */
TEST_P(DiscreteStorageKinds, RandomOperationsMatchNaiveMaps)
{
    const std::vector<size_t> counts{1, 3, 2, 5};
    constexpr uint64_t kVariables = 5;
    auto system = makeSystem(counts, kVariables, kVariables);

    struct Stored
    {
        int map;  // 0 locations, 1 variables
        std::vector<int32_t> vector;
        uint32_t hash;
        uint32_t count;
    };

    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "kind " << GetParam() << " seed " << seed);
        auto storage = createDiscreteStorage(system, GetParam());
        std::mt19937 rng(seed);
        // The model: byVector gives the id of a stored vector per map, byId its count and hash,
        // freeIds is a stack with the last freed id at the back, and used is the highest id handed
        // out. Every step that changes the storage has to change all of them that apply, or later
        // steps compare against a wrong expectation.
        std::map<std::vector<int32_t>, uint64_t> byVector[2];
        std::map<uint64_t, Stored> byId;
        std::vector<uint64_t> freeIds;
        uint64_t used = 0;

        // Few distinct vectors and a weak hash, so that chains and repeats are common.
        auto randomLocations = [&] {
            std::vector<int32_t> v;
            for (size_t n : counts) {
                v.push_back(static_cast<int32_t>(rng() % n));
            }
            return v;
        };
        auto randomValues = [&] {
            static const int32_t pool[] = {0, 1, -1, 3, 7, 300, -40000, 2147483647};
            std::vector<int32_t> v(kVariables);
            // A third of the draws is the constant vector of 2s, which makes repeats frequent; the
            // others pick from the pool, mixing small values with ones that need more than 16
            // bits.
            const bool flat = rng() % 3 == 0;
            for (auto& x : v) {
                x = flat ? 2 : pool[rng() % 4 + (rng() % 2) * 4];
            }
            return v;
        };
        auto weakHash = [](const std::vector<int32_t>& v) {
            // Summing as unsigned lets negative and large values wrap instead of overflowing. The
            // result is one of five hashes, for example {0, 2, 1, 4} gives 7 % 5 = 2, so the 30
            // possible location vectors crowd into at most five chains. Equal vectors give equal
            // hashes, as the storage requires.
            uint32_t h = 0;
            for (int32_t x : v) {
                h += static_cast<uint32_t>(x);
            }
            return h % 5;
        };
        auto makeState = [&](int map, bool meta, const std::vector<int32_t>& v) {
            DiscreteState s = stateWith(*system, {0, 0, 0, 0}, std::vector<int32_t>(kVariables, 0),
                                        std::vector<int32_t>(kVariables, 0));
            if (map == 0) {
                for (size_t p = 0; p < counts.size(); ++p) {
                    s.setLocation(p, system->processes[p]->locations[static_cast<size_t>(v[p])]);
                }
            } else if (meta) {
                s.metaValues = v;
            } else {
                s.intValues = v;
            }
            return s;
        };

        for (int step = 0; step < 1500; ++step) {
            SCOPED_TRACE(step);
            // Values 0 to 4 store or look up, 5 to 7 release, 8 adds a reference and 9 checks an
            // entry. With nothing stored there is no id to pick, so the step stores or looks up
            // whatever was drawn.
            const unsigned op = rng() % 10;
            if (op < 5 || byId.empty()) {
                const int map = static_cast<int>(rng() % 2);
                const bool meta = rng() % 2 == 0;
                const bool lookupOnly = rng() % 4 == 0;
                const auto v = map == 0 ? randomLocations() : randomValues();
                const uint32_t h = weakHash(v);
                const DiscreteState s = makeState(map, meta, v);
                const StoreResult r = map == 0 ? storage->storeLocations(s, h, lookupOnly)
                                      : meta   ? storage->storeMetas(s, h, lookupOnly)
                                               : storage->storeIntegers(s, h, lookupOnly);
                auto it = byVector[map].find(v);
                if (it != byVector[map].end()) {
                    ASSERT_TRUE(r.found);
                    ASSERT_EQ(r.id, it->second);
                    if (!lookupOnly) {
                        ++byId[r.id].count;
                    }
                } else if (lookupOnly) {
                    ASSERT_FALSE(r.found);
                    // A miss answers 0 or kUnknown depending on whether the hash is held in the
                    // map that was asked. An entry of the other map with the same hash does not
                    // count, hence the comparison of stored.map.
                    bool hashKnown = false;
                    for (const auto& [id, stored] : byId) {
                        hashKnown = hashKnown || (stored.map == map && stored.hash == h);
                    }
                    ASSERT_EQ(r.id, hashKnown ? 0u : kUnknown);
                } else {
                    ASSERT_FALSE(r.found);
                    // A freed id goes before a fresh one, and the last freed goes first; only with
                    // no free id does the numbering move on.
                    uint64_t expected;
                    if (!freeIds.empty()) {
                        expected = freeIds.back();
                        freeIds.pop_back();
                    } else {
                        expected = ++used;
                    }
                    ASSERT_EQ(r.id, expected);
                    byVector[map][v] = r.id;
                    byId[r.id] = Stored{map, v, h, 1};
                }
                continue;
            }
            // Pick a stored id.
            auto it = byId.begin();
            std::advance(it, static_cast<long>(rng() % byId.size()));
            const uint64_t id = it->first;
            Stored& stored = it->second;
            if (op < 8) {
                // Integer and meta vectors share their entries, so an id of the variable map may
                // be released as either, or through the generic call with the map named. All these
                // ways must have the same effect.
                const bool viaGeneric = rng() % 4 == 0;
                if (viaGeneric) {
                    storage->release(id, stored.map == 0 ? DiscreteStorage::Map::locations
                                                         : DiscreteStorage::Map::variables);
                } else if (stored.map == 0) {
                    storage->releaseLocations(id);
                } else if (rng() % 2 == 0) {
                    storage->releaseMetas(id);
                } else {
                    storage->releaseIntegers(id);
                }
                if (--stored.count == 0) {
                    // This order matters: stored refers into the byId element, so its vector has
                    // to be used before byId.erase(it) destroys it. The id was copied earlier and
                    // stays usable afterwards.
                    byVector[stored.map].erase(stored.vector);
                    byId.erase(it);
                    freeIds.push_back(id);
                    // byId covers both maps, so this is the moment the storage clears itself: its
                    // free list is dropped and the next new vector gets id 1, whatever was freed
                    // last.
                    if (byId.empty()) {
                        freeIds.clear();
                        used = 0;
                    }
                }
            } else if (op == 8) {
                ASSERT_EQ(stored.map == 0 ? storage->addLocationReference(id) : storage->addIntegerReference(id),
                          id);
                ++stored.count;
            } else {
                // Decode, equality and uniqueness.
                DiscreteState out = makeState(stored.map, false, stored.map == 0 ? std::vector<int32_t>{0, 0, 0, 0}
                                                                                 : std::vector<int32_t>(kVariables, 0));
                if (stored.map == 0) {
                    storage->decodeLocations(out, id);
                    std::vector<int32_t> numbers;
                    for (size_t n : locationNumbers(out)) {
                        numbers.push_back(static_cast<int32_t>(n));
                    }
                    ASSERT_EQ(numbers, stored.vector);
                    ASSERT_TRUE(storage->equalLocations(makeState(0, false, stored.vector), id));
                    const std::vector<int32_t> probe{0, 2, 1, 4};
                    // The probe is the last location of every process, a valid vector that the
                    // random stores can also produce. Equality must hold exactly when the entry is
                    // that vector.
                    ASSERT_EQ(storage->equalLocations(makeState(0, false, probe), id), stored.vector == probe);
                    ASSERT_EQ(storage->isUniqueLocations(id), stored.count == 1);
                } else {
                    // One entry of the variable map decodes into either vector of the state, since
                    // it does not record whether integers or metas were stored.
                    storage->decodeIntegers(out, id);
                    ASSERT_EQ(out.intValues, stored.vector);
                    storage->decodeMetas(out, id);
                    ASSERT_EQ(out.metaValues, stored.vector);
                    ASSERT_TRUE(storage->equalIntegers(makeState(1, false, stored.vector), id));
                    ASSERT_EQ(storage->isUniqueIntegers(id), stored.count == 1);
                    ASSERT_EQ(storage->isUniqueMetas(id), stored.count == 1);
                }
            }
        }
    }
}

TEST(DiscreteStorageErrors, CompressingStorageRefusesVectorsTooLongToEncode)
{
    // 2 * ceil(n / 2) + 4n + 4 bytes must stay below 2^31: n = 429,496,729 needs 2,147,483,650.
    struct Case
    {
        const char* name;
        uint64_t integers, metas;
        const char* message;
    };
    // 429,496,729 is the smallest refused count: one less needs 2,147,483,644 bytes, which is
    // still below 2^31. For 2^62 integers the term 4n is 2^64 and wraps to 0 in 64 bits; the size
    // has to be refused all the same, with the same text.
    const Case cases[] = {
        {"integers", 429496729, 0, "State variables could not fit into compressed node"},
        {"metas", 0, 429496729, "Meta variables could not fit into compressed node"},
        {"integers far beyond", uint64_t{1} << 62, 0, "State variables could not fit into compressed node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = makeSystem({2}, c.integers, c.metas);
        try {
            SimpleIntStorage<AlignedEncoder> storage(system);
            // Reached only when the constructor returns. An exception of another type, such as
            // std::bad_alloc, is not caught here and fails the test too, so the refusal has to
            // come before any attempt to get that much memory.
            ADD_FAILURE() << "constructed";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), c.message);
        }
    }
}

TEST(DiscreteStorageErrors, CopyingStorageRefusesKeysLongerThanALengthHolds)
{
    // A key length has 31 bits: 2^29 integers (2^31 bytes) would be compared by a wrapped length.
    struct Case
    {
        const char* name;
        uint64_t integers, metas;
        const char* message;
    };
    // 2^29 values of 4 bytes are 0x80000000 bytes: in a key header the 31 length bits would read 0
    // and bit 31 would mark an owned buffer. One value less takes 2^31 - 4 bytes and fits.
    const Case cases[] = {
        {"integers", uint64_t{1} << 29, 0, "State variables could not fit into storage node"},
        {"metas", 0, uint64_t{1} << 29, "Meta variables could not fit into storage node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = makeSystem({2}, c.integers, c.metas);
        try {
            SimpleIntStorage<CopyEncoder> storage(system);
            ADD_FAILURE() << "constructed";
        } catch (const Bug& bug) {
            EXPECT_STREQ(bug.what(), c.message);
        }
    }
}

TEST(DiscreteStorageMap, HashHeadMapMatchesStdMapUnderInsertAndErase)
{
    // A small table and hashes from a narrow range: long probe runs, wrap-around
    // at the end of the table and several doublings.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        HashHeadMap map(4);
        std::map<uint32_t, uint64_t> oracle;
        const uint32_t range = 8 + seed * 10;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t h = rng() % range;
            // A present hash is erased or rewritten with equal chance, an absent one is inserted.
            // This respects the map's preconditions, as insert needs an absent hash and erase a
            // present one, and settles with about two thirds of the range present.
            if (oracle.count(h) != 0 && rng() % 2 == 0) {
                map.erase(h);
                oracle.erase(h);
            } else if (oracle.count(h) == 0) {
                // Ids start at 1 because a head of 0 marks a free slot.
                const uint64_t id = 1 + rng() % 1000;
                map.insert(h, id);
                oracle[h] = id;
            } else {
                const uint64_t id = 1 + rng() % 1000;
                *map.find(h) = id;
                oracle[h] = id;
            }
            ASSERT_EQ(map.size(), oracle.size());
            // Every step while a growth is moving the old table across.
            if (map.isGrowing() || step % 50 == 0 || step > 2900) {
                for (uint32_t k = 0; k < range; ++k) {
                    const uint64_t* head = map.find(k);
                    auto it = oracle.find(k);
                    ASSERT_EQ(head != nullptr, it != oracle.end()) << "hash " << k;
                    if (head != nullptr) {
                        ASSERT_EQ(*head, it->second) << "hash " << k;
                    }
                }
            }
        }
        map.clear();
        EXPECT_TRUE(map.empty());
        // Looks for a hash that was present just before the clear, if there was one, so a slot
        // left behind would be found.
        EXPECT_EQ(map.find(oracle.empty() ? 0 : oracle.begin()->first), nullptr);
    }
}

TEST(DiscreteStorageMap, HashHeadMapStaysWholeWhileLargeTablesMoveAcross)
{
    // Tables large enough that a growth takes many insertions to move across: hashes are
    // inserted, erased (some still in the old table, some moved) and rewritten in the
    // middle of the moves, and every hash is looked up at points where the move is under way.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        HashHeadMap map(4);
        std::map<uint32_t, uint64_t> oracle;
        std::vector<uint32_t> live;
        int growingChecks = 0;
        for (int step = 0; step < 40000; ++step) {
            // One step in eight erases, one rewrites and six insert, so the map keeps growing
            // towards roughly 25,000 entries. As each insertion moves 16 old slots, an old table
            // of 16,384 slots takes 1,024 insertions to empty, which leaves many steps in the
            // middle of a move.
            const uint32_t pick = rng() % 8;
            if (pick == 0 && !live.empty()) {
                const size_t at = rng() % live.size();
                const uint32_t h = live[at];
                // Fills the gap with the last element, so that removal takes constant time; the
                // order of live has no meaning.
                live[at] = live.back();
                live.pop_back();
                map.erase(h);
                oracle.erase(h);
            } else if (pick == 1 && !live.empty()) {
                const uint32_t h = live[rng() % live.size()];
                const uint64_t id = 1 + rng() % 100000;
                *map.find(h) = id;
                oracle[h] = id;
            } else {
                const uint32_t h = rng() % (1u << 20);
                // insert requires an absent hash, so a repeated draw is skipped. With 2^20
                // possible hashes this is rare.
                if (oracle.count(h) != 0)
                    continue;
                const uint64_t id = 1 + rng() % 100000;
                map.insert(h, id);
                oracle[h] = id;
                live.push_back(h);
            }
            ASSERT_EQ(map.size(), oracle.size());
            if (map.isGrowing() && step % 64 == 0) {
                ++growingChecks;
                for (const auto& [h, id] : oracle) {
                    const uint64_t* head = map.find(h);
                    ASSERT_NE(head, nullptr) << "hash " << h << " at step " << step;
                    ASSERT_EQ(*head, id) << "hash " << h;
                }
                // Random hashes are mostly absent, so these lookups miss in the new table and have
                // to go on through the old one, past slots already given up, before they may
                // answer null.
                for (int k = 0; k < 64; ++k) {
                    const uint32_t h = rng() % (1u << 20);
                    ASSERT_EQ(map.find(h) != nullptr, oracle.count(h) != 0) << "hash " << h;
                }
            }
        }
        // Guards the test itself: without enough checks during a move, the loop above would pass
        // without having looked at the case it is for.
        EXPECT_GT(growingChecks, 20) << "the checks met moves under way";
        for (const auto& [h, id] : oracle) {
            ASSERT_NE(map.find(h), nullptr) << "hash " << h;
            ASSERT_EQ(*map.find(h), id);
        }
    }
}

TEST_P(DiscreteStorageKinds, ManyMoreHashesThanTheInitialTableHolds)
{
    // The maps start small and double as they fill; every vector stays findable
    // across the doublings, and releasing all of them clears the storage.
    auto system = makeSystem({2}, 2, 0);
    auto storage = createDiscreteStorage(system, GetParam());
    constexpr int32_t kVectors = 5000;
    std::vector<uint64_t> ids;
    for (int32_t k = 0; k < kVectors; ++k) {
        const DiscreteState s = stateWith(*system, {0}, {k, -k}, {});
        // Multiplying by an odd number is one-to-one modulo 2^32, so the 5,000 vectors get 5,000
        // different hashes. Each takes a slot of its own in the map, which is sized for 1,024 at
        // construction and therefore has to grow.
        const StoreResult r = storage->storeIntegers(s, static_cast<uint32_t>(k) * 2654435761u, false);
        ASSERT_FALSE(r.found) << k;
        ASSERT_EQ(r.id, static_cast<uint64_t>(k) + 1);
        ids.push_back(r.id);
    }
    for (int32_t k = 0; k < kVectors; ++k) {
        const DiscreteState s = stateWith(*system, {0}, {k, -k}, {});
        const StoreResult r = storage->storeIntegers(s, static_cast<uint32_t>(k) * 2654435761u, true);
        ASSERT_TRUE(r.found) << k;
        ASSERT_EQ(r.id, ids[static_cast<size_t>(k)]);
        ASSERT_TRUE(storage->equalIntegers(s, r.id));
    }
    for (uint64_t id : ids) {
        // The ids are released in ascending order, so 5,000 is freed last. A storage that went on
        // with its free list would hand out 5,000 next; the id 1 expected below needs the clear.
        storage->releaseIntegers(id);
    }
    const DiscreteState s = stateWith(*system, {0}, {1, 1}, {});
    EXPECT_EQ(storage->storeIntegers(s, 7, false).id, 1u) << "numbering restarts after the storage emptied";
}

TEST(DiscreteStorageLayout, IdsThroughDoublingAndFullChunks)
{
    // Chunks of 1,024, 2,048, ... 65,536 entries (130,048 in all), then of 131,072. Every
    // vector stored through the first full chunk and into the next decodes to itself, so no
    // two ids share a slot; the memory counted is the chunks' (the keys are inline).
    auto system = makeSystem({2}, 2, 0);
    SimpleIntStorage<AlignedEncoder> storage(system);
    // Pairs of ids handed out and entries allocated, taken on both sides of chunk borders: 1,024
    // ids fit into the first chunk, and id 1,025 brings the second, 1,024 + 2,048 = 3,072. The
    // loop below walks the list once, so the first numbers have to ascend.
    const std::vector<std::pair<int32_t, size_t>> capacityAfter = {
        {1, 1024}, {1024, 1024}, {1025, 3072}, {3072, 3072}, {3073, 7168},
        {130048, 130048}, {130049, 261120}, {261120, 261120}, {261121, 392192}};
    constexpr int32_t kVectors = 262000;
    size_t next = 0;
    for (int32_t k = 0; k < kVectors; ++k) {
        const StoreResult r = storage.storeIntegers(stateWith(*system, {0}, {k, -k}, {}), static_cast<uint32_t>(k), false);
        ASSERT_EQ(r.id, static_cast<uint64_t>(k) + 1);
        if (next < capacityAfter.size() && capacityAfter[next].first == k + 1) {
            EXPECT_EQ(storage.memoryBytes(), capacityAfter[next].second * sizeof(SimpleIntStorage<AlignedEncoder>::Entry))
                << "after " << k + 1 << " ids";
            ++next;
        }
    }
    EXPECT_EQ(next, capacityAfter.size());
    DiscreteState out(system.get());
    // Decoding starts only after the last store, so a slot shared by two ids would show the later
    // vector under the earlier id.
    for (int32_t k = 0; k < kVectors; ++k) {
        storage.decodeIntegers(out, static_cast<uint64_t>(k) + 1);
        ASSERT_EQ(out.intValues, (std::vector<int32_t>{k, -k})) << "id " << k + 1;
    }
    // Freed ids in every chunk are handed out again before a new one.
    const std::vector<uint64_t> freed = {1, 1024, 1025, 130048, 130049, 261120, 261121, 262000};
    for (uint64_t id : freed)
        storage.releaseIntegers(id);
    for (size_t n = 0; n < freed.size(); ++n) {
        // Gives {-1, -1} to {-8, -8}. None of these has the form {k, -k} stored above, so each is
        // new and must take an id.
        const int32_t k = -1 - static_cast<int32_t>(n);
        const StoreResult r = storage.storeIntegers(stateWith(*system, {0}, {k, k}, {}), 1u << 31, false);
        EXPECT_EQ(r.id, freed[freed.size() - 1 - n]) << "the last freed id first";
        storage.decodeIntegers(out, r.id);
        EXPECT_EQ(out.intValues, (std::vector<int32_t>{k, k}));
    }
    // Eight new vectors went into eight freed ids, so the highest id has not moved.
    EXPECT_EQ(storage.usedIds(), static_cast<uint64_t>(kVectors));
}

TEST(DiscreteStorageErrors, StateOfAnotherSystemIsRefused)
{
    auto small = makeSystem({2}, 1, 0);
    auto large = makeSystem({2}, 4, 0);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        auto storage = createDiscreteStorage(large, kind);
        // The state carries one integer while the storage was built for four. Both encoders have
        // to refuse it before they read the values, since a key of four would take three from
        // beyond the end of the vector.
        const DiscreteState s = stateWith(*small, {1}, {3}, {});
        EXPECT_THROW(storage->storeIntegers(s, 1, false), Bug);
    }
}

}  // namespace
}  // namespace storage
