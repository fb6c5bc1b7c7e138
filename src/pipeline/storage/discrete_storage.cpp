#include "pipeline/storage/discrete_storage.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"

namespace storage
{
bool KeyBytes::sameAs(const KeyBytes&) const noexcept { return false; }
void KeyBytes::view(const uint8_t*, size_t) noexcept {}
void KeyBytes::copyFrom(const KeyBytes&) { throw Bug("Not implemented"); }
void KeyBytes::reset() noexcept {}

CopyEncoder::CopyEncoder(const System& s): system(&s), processes(0), integerBytes(0), metaBytes(0) {}
const KeyBytes& CopyEncoder::locationKey(const DiscreteState&) { throw Bug("Not implemented"); }
const KeyBytes& CopyEncoder::integerKey(const DiscreteState&) { throw Bug("Not implemented"); }
const KeyBytes& CopyEncoder::metaKey(const DiscreteState&) { throw Bug("Not implemented"); }
void CopyEncoder::decodeLocations(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }
void CopyEncoder::decodeIntegers(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }
void CopyEncoder::decodeMetas(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }
const KeyBytes& CopyEncoder::copiedLocationKey(const DiscreteState&) { throw Bug("Not implemented"); }
void CopyEncoder::decodeCopiedLocations(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }

AlignedEncoder::AlignedEncoder(const System& s): CopyEncoder(s), integers(0), metas(0) {}
const KeyBytes& AlignedEncoder::locationKey(const DiscreteState&) { throw Bug("Not implemented"); }
const KeyBytes& AlignedEncoder::integerKey(const DiscreteState&) { throw Bug("Not implemented"); }
const KeyBytes& AlignedEncoder::metaKey(const DiscreteState&) { throw Bug("Not implemented"); }
void AlignedEncoder::decodeLocations(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }
void AlignedEncoder::decodeIntegers(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }
void AlignedEncoder::decodeMetas(const KeyBytes&, DiscreteState&) const { throw Bug("Not implemented"); }
size_t AlignedEncoder::checkedScratchBytes(uint64_t, const char*) { throw Bug("Not implemented"); }

HashHeadMap::HashHeadMap(size_t) {}
HashHeadMap::~HashHeadMap() = default;
uint64_t* HashHeadMap::find(uint32_t) noexcept { return nullptr; }
const uint64_t* HashHeadMap::find(uint32_t) const noexcept { return nullptr; }
void HashHeadMap::insert(uint32_t, uint64_t) { throw Bug("Not implemented"); }
void HashHeadMap::erase(uint32_t) noexcept {}
void HashHeadMap::clear() noexcept {}

template <typename E>
SimpleIntStorage<E>::SimpleIntStorage(std::shared_ptr<System> s)
    : system(std::move(s)), locationMap(kReservedHashes), variableMap(kReservedHashes), coder(*system)
{
}
template <typename E>
SimpleIntStorage<E>::~SimpleIntStorage() = default;
template <typename E>
void SimpleIntStorage<E>::decodeLocations(DiscreteState&, uint64_t) { throw Bug("Not implemented"); }
template <typename E>
StoreResult SimpleIntStorage<E>::storeLocations(const DiscreteState&, uint32_t, bool) { throw Bug("Not implemented"); }
template <typename E>
bool SimpleIntStorage<E>::equalLocations(const DiscreteState&, uint64_t) { throw Bug("Not implemented"); }
template <typename E>
void SimpleIntStorage<E>::decodeIntegers(DiscreteState&, uint64_t) { throw Bug("Not implemented"); }
template <typename E>
void SimpleIntStorage<E>::decodeMetas(DiscreteState&, uint64_t) { throw Bug("Not implemented"); }
template <typename E>
StoreResult SimpleIntStorage<E>::storeIntegers(const DiscreteState&, uint32_t, bool) { throw Bug("Not implemented"); }
template <typename E>
StoreResult SimpleIntStorage<E>::storeMetas(const DiscreteState&, uint32_t, bool) { throw Bug("Not implemented"); }
template <typename E>
bool SimpleIntStorage<E>::equalIntegers(const DiscreteState&, uint64_t) { throw Bug("Not implemented"); }
template <typename E>
void SimpleIntStorage<E>::clear() {}
template <typename E>
void SimpleIntStorage<E>::releaseLocations(uint64_t) { throw Bug("Not implemented"); }
template <typename E>
void SimpleIntStorage<E>::releaseIntegers(uint64_t) { throw Bug("Not implemented"); }
template <typename E>
void SimpleIntStorage<E>::releaseMetas(uint64_t) { throw Bug("Not implemented"); }
template <typename E>
uint64_t SimpleIntStorage<E>::addLocationReference(uint64_t) { throw Bug("Not implemented"); }
template <typename E>
uint64_t SimpleIntStorage<E>::addIntegerReference(uint64_t) { throw Bug("Not implemented"); }
template <typename E>
bool SimpleIntStorage<E>::isUniqueLocations(uint64_t) const { throw Bug("Not implemented"); }
template <typename E>
bool SimpleIntStorage<E>::isUniqueIntegers(uint64_t) const { throw Bug("Not implemented"); }
template <typename E>
bool SimpleIntStorage<E>::isUniqueMetas(uint64_t) const { throw Bug("Not implemented"); }
template <typename E>
void SimpleIntStorage<E>::release(uint64_t, Map) { throw Bug("Not implemented"); }
template <typename E>
uint32_t SimpleIntStorage<E>::referenceCount(uint64_t) const { throw Bug("Not implemented"); }
template <typename E>
size_t SimpleIntStorage<E>::memoryBytes() const noexcept { return 0; }

template class SimpleIntStorage<CopyEncoder>;
template class SimpleIntStorage<AlignedEncoder>;

std::shared_ptr<DiscreteStorage> createDiscreteStorage(std::shared_ptr<System> system, int kind)
{
    if (kind == 0)
        return std::make_shared<SimpleIntStorage<CopyEncoder>>(std::move(system));
    return std::make_shared<SimpleIntStorage<AlignedEncoder>>(std::move(system));
}

const char* discreteStorageName(int kind) noexcept
{
    return kind == 0 ? "HashMap + Copy integers" : "HashMap + Compress integers";
}
}  // namespace storage
