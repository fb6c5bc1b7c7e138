/*
 * Keeps the location, integer and meta vectors of discrete states once each and hands out numeric
 * ids for them with reference counts. An encoder turns a vector into a byte key, either as plain
 * 4-byte words or packed and compressed. The storage looks up the caller's hash in a map, walks
 * the chain of entries with that hash, compares bytes, and copies the key only when it is new.
 * Locations have their own map, integers and metas share one, and all draw ids from the same
 * chunks. Lookup keys may borrow encoder scratch or the state's own memory, so they last only
 * until either changes.
 */
#include "pipeline/storage/discrete_storage.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/data_allocator.h"
#include "base/errors.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "pipeline/storage/compressed_vector.h"

namespace storage
{
namespace
{
/** Text of the Bug raised when a state does not have the vector lengths of the storage's system. */
constexpr const char* kStateMismatch = "Discrete state does not match the storage's system";

// Gives the values in the machine's byte order without a copy; the pointer is good only while the
// vector is neither resized nor destroyed.
const uint8_t* bytesOf(const std::vector<int32_t>& values) noexcept
{
    return reinterpret_cast<const uint8_t*>(values.data());
}

// Only too short a vector is refused; of a longer one the encoders use the first part. Both
// arguments must be in the same unit, elements or bytes.
void checkLength(size_t have, uint64_t want)
{
    if (have < want) {
        throw Bug(kStateMismatch);
    }
}

/** Number of bits that hold the numbers 0 .. n - 1. */
uint64_t widthFor(uint64_t n) noexcept
{
    // For n = 5 the powers 1, 2 and 4 are too small and 8 is not, so the result is 3. Both n = 0
    // and n = 1 give 0 bits.
    uint64_t bits = 0;
    while ((uint64_t{1} << bits) < n) {
        ++bits;
    }
    return bits;
}
}  // namespace

// ---------------------------------------------------------------- KeyBytes

bool KeyBytes::sameAs(const KeyBytes& other) const noexcept
{
    // The n == 0 test keeps memcmp from being handed a pointer that may be null for an empty key.
    const size_t n = length();
    return n == other.length() && (n == 0 || std::memcmp(data(), other.data(), n) == 0);
}

// Short input is copied into the key itself, while longer input is only pointed to, so the source
// must then outlive the use of the key. The header is written without the kOwned bit, which makes
// reset() and disown() leave the borrowed bytes alone.
void KeyBytes::view(const uint8_t* source, size_t n) noexcept
{
    assert(!owned() && "a lookup key never owns its bytes");
    header = static_cast<uint32_t>(n);
    if (n <= kInline) {
        pointer = nullptr;
        if (n != 0) {
            std::memcpy(bytes, source, n);
        }
    } else {
        pointer = source;
    }
}

// Makes an independent copy whatever the other key borrows. The header is set last, so when malloc
// fails the key still counts as empty and owns nothing.
void KeyBytes::copyFrom(const KeyBytes& other)
{
    assert(length() == 0 && !owned() && "the entry's key is empty before it is filled");
    const size_t n = other.length();
    if (n <= kInline) {
        pointer = nullptr;
        if (n != 0) {
            std::memcpy(bytes, other.data(), n);
        }
        header = static_cast<uint32_t>(n);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(n));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(buffer, other.data(), n);
    pointer = buffer;
    header = static_cast<uint32_t>(n) | kOwned;
}

// Copies a long key into a buffer the caller has already obtained, so nothing here can fail. The
// key does not record where the buffer came from: one from a pool must be taken back with
// disown(), because reset() passes it to free.
void KeyBytes::own(const KeyBytes& other, uint8_t* buffer) noexcept
{
    assert(length() == 0 && !owned() && other.length() > kInline && "an empty key takes a long key's bytes");
    const size_t n = other.length();
    std::memcpy(buffer, other.data(), n);
    pointer = buffer;
    header = static_cast<uint32_t>(n) | kOwned;
}

// Hands the buffer back without freeing it, or nullptr for inline and borrowed bytes. The length
// is lost here, so a caller that needs it must read it first.
uint8_t* KeyBytes::disown() noexcept
{
    uint8_t* buffer = owned() ? const_cast<uint8_t*>(pointer) : nullptr;
    header = 0;
    pointer = nullptr;
    return buffer;
}

// Fits only buffers that came from malloc, as copyFrom makes them.
void KeyBytes::reset() noexcept
{
    if (owned()) {
        std::free(const_cast<uint8_t*>(pointer));
    }
    header = 0;
    pointer = nullptr;
}

// ---------------------------------------------------------------- CopyEncoder

CopyEncoder::CopyEncoder(const System& s)
    : CopyEncoder(s, kCopiedLocationsTooLarge, kCopiedIntegersTooLarge, kCopiedMetasTooLarge)
{
}

CopyEncoder::CopyEncoder(const System& s, const char* locationsTooLarge, const char* integersTooLarge,
                         const char* metasTooLarge)
    : system(&s),
      processes(s.processes.size()),
      integerBytes(4 * (s.intCount + s.dynamicIntCount)),
      metaBytes(4 * s.metaCount),
      firstLocation(),
      locationScratch()
{
    // Key lengths are kept in 31 bits; a longer vector would be compared by a
    // truncated length.
    constexpr uint64_t kMaxKeyWords = KeyBytes::kLengthMask / 4;
    // These limits apply to AlignedEncoder too, which delegates here with its own messages.
    if (processes > kMaxKeyWords) {
        throw Bug(locationsTooLarge);
    }
    if (s.intCount + s.dynamicIntCount > kMaxKeyWords) {
        throw Bug(integersTooLarge);
    }
    if (s.metaCount > kMaxKeyWords) {
        throw Bug(metasTooLarge);
    }
    locationScratch.resize(4 * processes);
    firstLocation.assign(processes, 0);
    // A separate flag is needed because 0 is itself a valid first index. A process without
    // locations keeps 0.
    std::vector<bool> seen(processes, false);
    for (size_t k = 0; k < s.locations.size(); ++k) {
        const Location* l = s.locations.get(k);
        if (l->processIndex < processes && !seen[l->processIndex]) {
            seen[l->processIndex] = true;
            firstLocation[l->processIndex] = static_cast<uint32_t>(k);
        }
    }
}

// Writes one 4-byte number per process, counted from that process's first location. With a first
// index of 7 and a location id of 9 the number is 2. The returned key is a member that may point
// into the scratch, so the next call overwrites it.
const KeyBytes& CopyEncoder::copiedLocationKey(const DiscreteState& state)
{
    checkLength(state.locations.size(), processes);
    uint8_t* out = locationScratch.data();
    for (uint64_t i = 0; i < processes; ++i) {
        const Location* l = state.locations[i];
        assert(l != nullptr && "static processes always have a location");
        const uint32_t number = l->id - firstLocation[i];
        std::memcpy(out + 4 * i, &number, 4);
    }
    locationLookup.view(out, 4 * processes);
    return locationLookup;
}

// Adds the first index back, 7 + 2 = 9 in the example of copiedLocationKey, and looks the location
// up by position. This relies on a location's id being its index in the system's list.
void CopyEncoder::decodeCopiedLocations(const KeyBytes& key, DiscreteState& state) const
{
    checkLength(state.locations.size(), processes);
    assert(key.length() == 4 * processes && "a copied location key has 4 bytes per process");
    const uint8_t* in = key.data();
    for (uint64_t i = 0; i < processes; ++i) {
        uint32_t number;
        std::memcpy(&number, in + 4 * i, 4);
        state.locations[i] = const_cast<Location*>(system->locations.get(firstLocation[i] + number));
    }
}

const KeyBytes& CopyEncoder::locationKey(const DiscreteState& state) { return copiedLocationKey(state); }

// Long vectors are not copied: the key points into state.intValues and must be used before the
// state changes.
const KeyBytes& CopyEncoder::integerKey(const DiscreteState& state)
{
    checkLength(4 * state.intValues.size(), integerBytes);
    integerLookup.view(bytesOf(state.intValues), integerBytes);
    return integerLookup;
}

const KeyBytes& CopyEncoder::metaKey(const DiscreteState& state)
{
    checkLength(4 * state.metaValues.size(), metaBytes);
    metaLookup.view(bytesOf(state.metaValues), metaBytes);
    return metaLookup;
}

void CopyEncoder::decodeLocations(const KeyBytes& key, DiscreteState& state) const
{
    decodeCopiedLocations(key, state);
}

// The copy length comes from the system, not from the key, so the key must be one that this
// encoder's integerKey produced for the same system.
void CopyEncoder::decodeIntegers(const KeyBytes& key, DiscreteState& state) const
{
    checkLength(4 * state.intValues.size(), integerBytes);
    assert(key.length() == integerBytes && "a copied integer key has 4 bytes per variable");
    std::memcpy(state.intValues.data(), key.data(), integerBytes);
}

void CopyEncoder::decodeMetas(const KeyBytes& key, DiscreteState& state) const
{
    checkLength(4 * state.metaValues.size(), metaBytes);
    assert(key.length() == metaBytes && "a copied meta key has 4 bytes per variable");
    std::memcpy(state.metaValues.data(), key.data(), metaBytes);
}

// ---------------------------------------------------------------- AlignedEncoder

size_t AlignedEncoder::checkedScratchBytes(uint64_t n, const char* message)
{
    // 2 * ceil(n / 2) + 4n + 4 <= 2^31 - 1, written so that it cannot overflow.
    constexpr uint64_t kLimit = 2147483647;
    // The ceiling adds at most 1, so the sum is at most 5n + 5; solving 5n + 5 <= kLimit gives
    // this bound, n <= 429,496,728. The test comes before the size is computed.
    if (n > (kLimit - 5) / 5) {
        throw Bug(message);
    }
    const uint64_t bytes = compressedScratchBytes(n);
    if (bytes > kLimit) {
        throw Bug(message);
    }
    return static_cast<size_t>(bytes);
}

// Counts variables in values where the base class counts bytes. The scratch buffers get their full
// size here once, and the key methods write into them without resizing.
AlignedEncoder::AlignedEncoder(const System& s)
    : CopyEncoder(s, kLocationsTooLarge, kIntegersTooLarge, kMetasTooLarge),
      integers(s.intCount + s.dynamicIntCount),
      metas(s.metaCount)
{
    // More than 536,870,911 processes were refused above (4P bytes exceed a key).
    integerScratch.resize(checkedScratchBytes(integers, kIntegersTooLarge));
    metaScratch.resize(checkedScratchBytes(metas, kMetasTooLarge));

    std::vector<uint64_t> counts(processes, 0);
    for (size_t k = 0; k < s.locations.size(); ++k) {
        const Location* l = s.locations.get(k);
        if (l->processIndex < processes) {
            ++counts[l->processIndex];
        }
    }
    endBits.resize(processes);
    uint64_t end = 0;
    // endBits holds the running sum of the widths, so process i owns the bits from the previous
    // end up to its own. Location counts 3, 1 and 5 need widths 2, 0 and 3, which gives ends 2, 2
    // and 5 and a key of one byte.
    for (uint64_t i = 0; i < processes; ++i) {
        // One process above the limit switches all of them to 4-byte numbers, since the packing
        // loops depend on the bound on a number's width.
        if (counts[i] > kMaxPackedLocations) {
            copyLocations = true;
        }
        end += widthFor(counts[i]);
        endBits[i] = end;
    }
    packedScratch.resize(4 * processes);
}

// Packs each process's location number into just the bits its location count needs. For this the
// locations of a process must stand next to each other in the system's list; otherwise a number
// could exceed its width and spill into the next one.
const KeyBytes& AlignedEncoder::locationKey(const DiscreteState& state)
{
    if (copyLocations) {
        return copiedLocationKey(state);
    }
    checkLength(state.locations.size(), processes);
    const size_t length = static_cast<size_t>((packedLocationBits() + 7) / 8);
    uint8_t* out = packedScratch.data();
    // A little-endian bit stream: each number goes in above the bits already
    // written, and every full byte is written out. A number has at most 24
    // bits and fewer than 8 bits wait, so the pending bits fit 32 bits.
    uint64_t pending = 0;
    uint64_t pendingBits = 0;
    size_t k = 0;
    uint64_t start = 0;
    for (uint64_t i = 0; i < processes; ++i) {
        const uint64_t width = endBits[i] - start;
        start = endBits[i];
        // A process with a single location has nothing to tell apart, so it takes no bits and
        // decodes to number 0.
        if (width == 0) {
            continue;
        }
        const Location* l = state.locations[i];
        assert(l != nullptr && "static processes always have a location");
        const uint32_t number = l->id - firstLocation[i];
        assert(number < (uint64_t{1} << width) && "location number fits its width");
        // With widths 2, 0, 3 and numbers 2, 0, 4, pending becomes 2 and then 2 | 4 << 2 = 18, so
        // the key is the single byte 0x12.
        pending |= uint64_t{number} << pendingBits;
        pendingBits += width;
        while (pendingBits >= 8) {
            out[k++] = static_cast<uint8_t>(pending);
            pending >>= 8;
            pendingBits -= 8;
        }
    }
    // The unused high bits of the last byte are 0, so equal locations give equal bytes, which the
    // comparison of keys depends on.
    if (pendingBits != 0) {
        out[k++] = static_cast<uint8_t>(pending);
    }
    assert(k == length && "the packed locations fill the key");
    locationLookup.view(out, length);
    return locationLookup;
}

// Must walk the processes in the same order and with the same widths as locationKey, as the key
// holds no marks between numbers.
void AlignedEncoder::decodeLocations(const KeyBytes& key, DiscreteState& state) const
{
    if (copyLocations) {
        decodeCopiedLocations(key, state);
        return;
    }
    checkLength(state.locations.size(), processes);
    const size_t length = key.length();
    const uint8_t* in = key.data();
    // The bit stream of locationKey read back: bytes are taken in as the next
    // number needs them (at most 24 bits each, so the pending bits fit 32).
    uint64_t pending = 0;
    uint64_t pendingBits = 0;
    size_t k = 0;
    uint64_t start = 0;
    for (uint64_t i = 0; i < processes; ++i) {
        const uint64_t width = endBits[i] - start;
        start = endBits[i];
        uint32_t number = 0;
        if (width != 0) {
            // Stops at the end of the key, so bits missing from a short key read as 0.
            while (pendingBits < width && k < length) {
                pending |= uint64_t{in[k++]} << pendingBits;
                pendingBits += 8;
            }
            // Reading 0x12 back with widths 2, 0, 3: 18 & 3 = 2 leaves 4, the middle process gets
            // 0, and 4 & 7 = 4.
            number = static_cast<uint32_t>(pending & ((uint64_t{1} << width) - 1));
            pending >>= width;
            // When the key ran out, fewer bits may be pending than were taken; a plain subtraction
            // would wrap around to a huge count.
            pendingBits = pendingBits > width ? pendingBits - width : 0;
        }
        state.locations[i] = const_cast<Location*>(system->locations.get(firstLocation[i] + number));
    }
}

const KeyBytes& AlignedEncoder::variableKey(const std::vector<int32_t>& values, uint64_t count,
                                            std::vector<uint8_t>& scratch, KeyBytes& lookup)
{
    checkLength(values.size(), count);
    const size_t length = compressIntegers(values.data(), count, scratch.data(), scratch.size());
    // A length of 4 * count means the coded form was not shorter, and the key is then the values'
    // own bytes rather than the scratch. The key may therefore depend on the state's memory as
    // well as on the scratch.
    lookup.view(length == 4 * count ? bytesOf(values) : scratch.data(), length);
    return lookup;
}

// The key's length also tells decompressIntegers the form, 4 * count bytes being the plain one, so
// it must be passed on exactly.
void AlignedEncoder::decodeVariables(const KeyBytes& key, uint64_t count, std::vector<int32_t>& out) const
{
    checkLength(out.size(), count);
    decompressIntegers(key.data(), key.length(), count, out.data());
}

const KeyBytes& AlignedEncoder::integerKey(const DiscreteState& state)
{
    return variableKey(state.intValues, integers, integerScratch, integerLookup);
}

const KeyBytes& AlignedEncoder::metaKey(const DiscreteState& state)
{
    return variableKey(state.metaValues, metas, metaScratch, metaLookup);
}

void AlignedEncoder::decodeIntegers(const KeyBytes& key, DiscreteState& state) const
{
    decodeVariables(key, integers, state.intValues);
}

void AlignedEncoder::decodeMetas(const KeyBytes& key, DiscreteState& state) const
{
    decodeVariables(key, metas, state.metaValues);
}

// ---------------------------------------------------------------- HashHeadMap

HashHeadMap::HashHeadMap(size_t reserved)
{
    // Doubles until the reserved hashes fill at most three quarters: for 100 it passes 128, as 384
    // < 400, and stops at 256. The capacity stays a power of two, which lets mask replace a
    // modulo.
    size_t capacity = 16;
    while (capacity * 3 < reserved * 4) {
        capacity *= 2;
    }
    // calloc: untouched parts of a large table cost no memory until used.
    slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (slots == nullptr) {
        throw std::bad_alloc();
    }
    mask = capacity - 1;
}

HashHeadMap::~HashHeadMap()
{
    std::free(slots);
    std::free(old);
}

// The low bits of the product depend only on the low bits of the hash, so the upper half is taken.
// Both tables use this mixing, each with its own mask.
size_t HashHeadMap::home(uint32_t hash, size_t mask) noexcept
{
    // Fibonacci mixing: callers' hashes need not be uniform in their low bits.
    return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Searches the current table and then, while a move is under way, the old one. The probe ends at a
// free slot, which the load limit guarantees. The returned pointer is good only until the next
// insert, erase or clear.
uint64_t* HashHeadMap::find(uint32_t hash) noexcept
{
    for (size_t i = home(hash, mask);; i = (i + 1) & mask) {
        Slot& s = slots[i];
        if (s.head == 0) {
            break;
        }
        if (s.hash == hash) {
            return &s.head;
        }
    }
    if (old != nullptr) {
        if (Slot* s = findOld(hash)) {
            return &s->head;
        }
    }
    return nullptr;
}

const uint64_t* HashHeadMap::find(uint32_t hash) const noexcept
{
    return const_cast<HashHeadMap*>(this)->find(hash);
}

// A kGone slot is stepped over, not taken as the end of the run. It still holds its former hash,
// hence the test of the head before the match.
HashHeadMap::Slot* HashHeadMap::findOld(uint32_t hash) noexcept
{
    for (size_t i = home(hash, oldMask);; i = (i + 1) & oldMask) {
        Slot& s = old[i];
        if (s.head == 0) {
            return nullptr;
        }
        if (s.head != kGone && s.hash == hash) {
            return &s;
        }
    }
}

// Does no check for duplicates or room; callers must know that the hash is absent from the current
// table and that a free slot exists.
void HashHeadMap::place(const Slot& slot) noexcept
{
    size_t i = home(slot.hash, mask);
    while (slots[i].head != 0) {
        i = (i + 1) & mask;
    }
    slots[i] = slot;
}

// Moves the live slots among the next n of the old table and remembers the position in oldNext for
// the following call. Once the end is reached the old table is freed, and find looks in one table
// again.
void HashHeadMap::moveSome(size_t n) noexcept
{
    const size_t oldCapacity = oldMask + 1;
    const size_t stop = std::min(oldCapacity, oldNext + n);
    for (; oldNext < stop; ++oldNext) {
        Slot& s = old[oldNext];
        if (s.head != 0 && s.head != kGone) {
            place(s);
            // Left as kGone, not free: later members of its probe run stay findable.
            s.head = kGone;
        }
    }
    if (oldNext == oldCapacity) {
        std::free(old);
        old = nullptr;
        oldMask = 0;
        oldNext = 0;
    }
}

void HashHeadMap::insert(uint32_t hash, uint64_t id)
{
    assert(id != 0 && id != kGone && find(hash) == nullptr && "a new hash with a real head");
    // Each insert pays for a small part of the last growth, so no single one has to move a whole
    // large table in the usual case.
    if (old != nullptr) {
        moveSome(kMoveStep);
    }
    // count covers both tables, so the current one also has room for what is still to be moved.
    // With 16 slots, 12 hashes fit and the thirteenth makes it grow. If growing throws, the map
    // still holds the same hashes.
    if ((count + 1) * 4 > (mask + 1) * 3) {
        grow();
    }
    place(Slot{id, hash});
    ++count;
}

// The hash must be present; this is only asserted. A slot in the old table is marked instead of
// closed up, because shifting a later member back could put it below oldNext, where moveSome no
// longer looks.
void HashHeadMap::erase(uint32_t hash) noexcept
{
    size_t i = home(hash, mask);
    while (slots[i].head != 0 && slots[i].hash != hash) {
        i = (i + 1) & mask;
    }
    if (slots[i].head == 0) {
        // Not moved across yet: the old table only gives the slot up.
        Slot* s = findOld(hash);
        assert(s != nullptr && "erased hash is in the map");
        s->head = kGone;
        --count;
        return;
    }
    // Backward-shift deletion: pull later members of the probe run into the hole.
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (slots[j].head == 0) {
            break;
        }
        const size_t k = home(slots[j].hash, mask);
        // A member may stay if its home lies after the hole and not after its own slot, counted
        // around the end. With the hole at 5 and the member at 7, home 6 stays but home 5 moves.
        // With the hole at 14 of 16 and the member at 1, homes 15 and 0 stay but home 14 moves.
        const bool stays = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i].head = 0;
    slots[i].hash = 0;
    --count;
}

void HashHeadMap::clear() noexcept
{
    if (old != nullptr) {
        std::free(old);
        old = nullptr;
        oldMask = 0;
        oldNext = 0;
    }
    // With a count of 0 the current table is already all free, since erase zeroes the slots it
    // gives up, so the memset can be skipped. The capacity is kept.
    if (count != 0) {
        std::memset(slots, 0, (mask + 1) * sizeof(Slot));
        count = 0;
    }
}

// Only swaps in an empty table of twice the size; the old slots go across in later inserts. There
// can be one old table at a time. A failed calloc leaves the current table in place.
void HashHeadMap::grow()
{
    // A table still being emptied goes across whole first (only when erasures kept the
    // steps from finishing it before the current table filled).
    if (old != nullptr) {
        moveSome(oldMask + 1);
    }
    const size_t oldCapacity = mask + 1;
    Slot* fresh = static_cast<Slot*>(std::calloc(2 * oldCapacity, sizeof(Slot)));
    if (fresh == nullptr) {
        throw std::bad_alloc();
    }
    old = slots;
    oldMask = mask;
    oldNext = 0;
    slots = fresh;
    mask = 2 * oldCapacity - 1;
}

// ---------------------------------------------------------------- SimpleIntStorage

template <typename E>
SimpleIntStorage<E>::SimpleIntStorage(std::shared_ptr<System> s)
    : system(std::move(s)),
      locationMap(kReservedHashes),
      variableMap(kReservedHashes),
      keyPool(std::make_unique<base::DataAllocator>()),
      coder(*system)
{
}

// Chooses the home of a key's bytes by length: inside the entry, in the pool, or from malloc. The
// pool works in 4-byte words, so 13 bytes take (13 + 3) / 4 = 4 words. If an allocation throws,
// the target is still empty and ownedBytes unchanged.
template <typename E>
void SimpleIntStorage<E>::fillKey(KeyBytes& target, const KeyBytes& key)
{
    const size_t n = key.length();
    if (n <= KeyBytes::kInline) {
        target.copyFrom(key);  // inline: no buffer
        return;
    }
    uint8_t* buffer;
    if (n <= kPooledKeyBytes) {
        buffer = reinterpret_cast<uint8_t*>(keyPool->allocate((n + 3) / 4));
    } else {
        buffer = static_cast<uint8_t*>(std::malloc(n));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
    }
    target.own(key, buffer);
    ownedBytes += n;
}

template <typename E>
void SimpleIntStorage<E>::emptyKey(KeyBytes& target) noexcept
{
    // Read before disown() clears it: the length decides between pool and free, and must do so by
    // the same limit as in fillKey.
    const size_t n = target.length();
    uint8_t* buffer = target.disown();
    if (buffer == nullptr) {
        return;
    }
    ownedBytes -= n;
    if (n <= kPooledKeyBytes) {
        keyPool->deallocate(reinterpret_cast<uint32_t*>(buffer), (n + 3) / 4);
    } else {
        std::free(buffer);
    }
}

template <typename E>
SimpleIntStorage<E>::~SimpleIntStorage()
{
    // Has to come first, as it gives back the key buffers by way of the entries in the chunks. It
    // keeps the first chunk, which the loop then frees.
    clear();
    for (Entry* chunk : chunks) {
        ::operator delete(chunk);
    }
}

template <typename E>
typename SimpleIntStorage<E>::Entry& SimpleIntStorage<E>::entry(uint64_t id) noexcept
{
    assert(id != 0 && id <= used && "id of a stored entry");
    // The doubling chunks hold the first kFirstChunkEntries * (2^kChunkDoublings - 1) ids:
    // chunk k starts at slot kFirstChunkEntries * (2^k - 1).
    constexpr uint64_t kDoublingEntries = kFirstChunkEntries * ((uint64_t{1} << kChunkDoublings) - 1);
    // Ids start at 1 because 0 stands for no entry, while slots count from 0.
    const uint64_t slot = id - 1;
    if (slot < kDoublingEntries) {
        // Counting in blocks of kFirstChunkEntries, chunk 0 holds block 0, chunk 1 blocks 1 and 2,
        // chunk 2 blocks 3 to 6. A slot in block 2 gives bit_width(3) - 1 = 1, and chunk 1 starts
        // one block in.
        const unsigned k = static_cast<unsigned>(std::bit_width((slot >> kFirstChunkLog) + 1)) - 1;
        return chunks[k][slot - (((uint64_t{1} << k) - 1) << kFirstChunkLog)];
    }
    const uint64_t rest = slot - kDoublingEntries;
    return chunks[kChunkDoublings + rest / kChunkEntries][rest % kChunkEntries];
}

template <typename E>
const typename SimpleIntStorage<E>::Entry& SimpleIntStorage<E>::entry(uint64_t id) const noexcept
{
    return const_cast<SimpleIntStorage*>(this)->entry(id);
}

template <typename E>
uint64_t SimpleIntStorage<E>::newId()
{
    // Given-up ids are reused first, the latest one foremost. Their entries are not constructed
    // again, so they must have gone onto the list with an empty key.
    if (freeHead != 0) {
        const uint64_t id = freeHead;
        freeHead = entry(id).next;
        return id;
    }
    if (used == capacity) {
        // A chunk is raw memory: an entry is constructed when its id is first handed out, so
        // the pages of a chunk are touched (and committed) only as far as ids are used.
        const uint64_t entries = chunkEntries(chunks.size());
        // Reserving first means push_back cannot throw after the chunk is allocated and so lose
        // it.
        chunks.reserve(chunks.size() + 1);
        chunks.push_back(static_cast<Entry*>(::operator new(entries * sizeof(Entry))));
        capacity += entries;
    }
    // Raised before the entry is constructed, since entry() asserts that the id is within used.
    ++used;
    new (&entry(used)) Entry();
    return used;
}

template <typename E>
void SimpleIntStorage<E>::addReference(uint64_t id) noexcept
{
    Entry& e = entry(id);
    assert(e.references != 0 && "reference to a stored entry");
    // A count that reaches kSaturated is frozen there, because the true number is no longer known;
    // release then leaves the entry alone until the storage is cleared.
    if (e.references != kSaturated) {
        ++e.references;
    }
}

// Returns the id and true for a key already stored, taking a reference unless it is only a lookup.
// A new key gets an id with one reference and false. A failed lookup gives 0 if the hash is known
// with other keys, and kUnknownHash if it is not.
template <typename E>
StoreResult SimpleIntStorage<E>::store(HashHeadMap& map, const KeyBytes& key, uint32_t hash, bool lookupOnly)
{
    uint64_t* head = map.find(hash);
    if (head != nullptr) {
        for (uint64_t id = *head; id != 0; id = entry(id).next) {
            if (entry(id).key.sameAs(key)) {
                if (!lookupOnly) {
                    addReference(id);
                }
                return {id, true};
            }
        }
        if (lookupOnly) {
            return {0, false};
        }
    } else if (lookupOnly) {
        // Nothing is entered for a lookup: an empty chain left in the map
        // would never be removed and would keep the storage from clearing.
        return {kUnknownHash, false};
    }
    const uint64_t id = newId();
    Entry& e = entry(id);
    // Both steps may throw, so the entry is linked to a chain only after they succeed. On failure
    // the key buffer and the id go back, leaving the stored entries as they were.
    try {
        fillKey(e.key, key);
        if (head == nullptr) {
            map.insert(hash, id);
        }
    } catch (...) {
        emptyKey(e.key);
        e.next = freeHead;
        freeHead = id;
        throw;
    }
    e.hash = hash;
    e.references = 1;
    // The head pointer from find is still good, as the map was not changed on this path. The new
    // entry goes in front of the chain.
    if (head != nullptr) {
        e.next = *head;
        *head = id;
    } else {
        e.next = 0;
    }
    return {id, false};
}

// Drops one reference and, with the last, unlinks the entry and puts its id up for reuse. The map
// named must be the one it was stored in, or its hash chain will not be found there.
template <typename E>
void SimpleIntStorage<E>::release(uint64_t id, Map which)
{
    if (id == 0) {
        return;
    }
    Entry& e = entry(id);
    assert(e.references != 0 && "release of a stored entry");
    if (e.references == kSaturated) {
        return;
    }
    if (e.references > 1) {
        --e.references;
        return;
    }
    HashHeadMap& map = which == Map::locations ? locationMap : variableMap;
    uint64_t* head = map.find(e.hash);
    assert(head != nullptr && "a stored entry's hash is in its map");
    // The map entry is erased only when the chain becomes empty; otherwise the head moves on or
    // the predecessor skips the entry.
    if (*head == id) {
        if (e.next != 0) {
            *head = e.next;
        } else {
            map.erase(e.hash);
        }
    } else {
        uint64_t previous = *head;
        while (entry(previous).next != id) {
            previous = entry(previous).next;
            assert(previous != 0 && "a stored entry is on its hash chain");
        }
        entry(previous).next = e.next;
    }
    e.references = 0;
    // The next field now serves the free list, so the entry must be off its hash chain by this
    // point.
    e.next = freeHead;
    freeHead = id;
    emptyKey(e.key);
    // With nothing stored any more, the extra chunks are given back and ids start again from 1.
    // The reference e must not be used after this.
    if (locationMap.empty() && variableMap.empty()) {
        clear();
    }
}

template <typename E>
void SimpleIntStorage<E>::clear()
{
    // Visits free ids too, whose keys are already empty, and must run before the chunks holding
    // the entries are freed.
    for (uint64_t id = 1; id <= used; ++id) {
        emptyKey(entry(id).key);
    }
    // The first chunk is kept for reuse (its keys are empty again); numbering
    // starts from 1 as if every chunk had been freed.
    freeChunks();
    locationMap.clear();
    variableMap.clear();
    used = 0;
    freeHead = 0;
    ownedBytes = 0;
}

template <typename E>
void SimpleIntStorage<E>::freeChunks() noexcept
{
    while (chunks.size() > 1) {
        ::operator delete(chunks.back());
        chunks.pop_back();
    }
    capacity = chunks.empty() ? 0 : kFirstChunkEntries;
}

// Id 0 means the system has no such vector, so the state is left untouched; the other two decoders
// do the same.
template <typename E>
void SimpleIntStorage<E>::decodeLocations(DiscreteState& state, uint64_t id)
{
    if (id != 0) {
        coder.decodeLocations(entry(id).key, state);
    }
}

template <typename E>
void SimpleIntStorage<E>::decodeIntegers(DiscreteState& state, uint64_t id)
{
    if (id != 0) {
        coder.decodeIntegers(entry(id).key, state);
    }
}

template <typename E>
void SimpleIntStorage<E>::decodeMetas(DiscreteState& state, uint64_t id)
{
    if (id != 0) {
        coder.decodeMetas(entry(id).key, state);
    }
}

template <typename E>
StoreResult SimpleIntStorage<E>::storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    // Without static processes there is nothing to store, and id 0 is reported as found; integers
    // and metas are handled alike.
    if (!coder.hasLocations()) {
        return {0, true};
    }
    return store(locationMap, coder.locationKey(state), hash, lookupOnly);
}

template <typename E>
StoreResult SimpleIntStorage<E>::storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    if (!coder.hasIntegers()) {
        return {0, true};
    }
    return store(variableMap, coder.integerKey(state), hash, lookupOnly);
}

// Goes into the same map as the integers, so a meta vector with the same hash and key bytes as an
// integer vector shares its entry and reference count.
template <typename E>
StoreResult SimpleIntStorage<E>::storeMetas(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    if (!coder.hasMetas()) {
        return {0, true};
    }
    return store(variableMap, coder.metaKey(state), hash, lookupOnly);
}

// Encodes the state again and compares bytes without decoding the entry, which works because equal
// vectors give equal keys. Id 0 matches only when the system has no locations.
template <typename E>
bool SimpleIntStorage<E>::equalLocations(const DiscreteState& state, uint64_t id)
{
    if (id == 0) {
        return !coder.hasLocations();
    }
    return entry(id).key.sameAs(coder.locationKey(state));
}

template <typename E>
bool SimpleIntStorage<E>::equalIntegers(const DiscreteState& state, uint64_t id)
{
    if (id == 0) {
        return !coder.hasIntegers();
    }
    return entry(id).key.sameAs(coder.integerKey(state));
}

template <typename E>
void SimpleIntStorage<E>::releaseLocations(uint64_t id)
{
    release(id, Map::locations);
}

template <typename E>
void SimpleIntStorage<E>::releaseIntegers(uint64_t id)
{
    release(id, Map::variables);
}

template <typename E>
void SimpleIntStorage<E>::releaseMetas(uint64_t id)
{
    release(id, Map::variables);
}

template <typename E>
uint64_t SimpleIntStorage<E>::addLocationReference(uint64_t id)
{
    if (id != 0) {
        addReference(id);
    }
    return id;
}

template <typename E>
uint64_t SimpleIntStorage<E>::addIntegerReference(uint64_t id)
{
    if (id != 0) {
        addReference(id);
    }
    return id;
}

// Unlike the release and add-reference calls, the three uniqueness tests and referenceCount do not
// accept id 0.
template <typename E>
bool SimpleIntStorage<E>::isUniqueLocations(uint64_t id) const
{
    return entry(id).references == 1;
}

template <typename E>
bool SimpleIntStorage<E>::isUniqueIntegers(uint64_t id) const
{
    return entry(id).references == 1;
}

template <typename E>
bool SimpleIntStorage<E>::isUniqueMetas(uint64_t id) const
{
    return entry(id).references == 1;
}

template <typename E>
uint32_t SimpleIntStorage<E>::referenceCount(uint64_t id) const
{
    return entry(id).references;
}

// Counts all allocated entries, used or not, and the key bytes outside them; the hash tables,
// scratch buffers and pool rounding are left out.
template <typename E>
size_t SimpleIntStorage<E>::memoryBytes() const noexcept
{
    return capacity * sizeof(Entry) + ownedBytes;
}

// The member templates are defined in this source file, so each encoder needs its instantiation
// here for other sources to link.
template class SimpleIntStorage<CopyEncoder>;
template class SimpleIntStorage<AlignedEncoder>;

std::shared_ptr<DiscreteStorage> createDiscreteStorage(std::shared_ptr<System> system, int kind)
{
    // Every kind other than 0 selects compression; discreteStorageName must keep to the same
    // split.
    if (kind == 0) {
        return std::make_shared<SimpleIntStorage<CopyEncoder>>(std::move(system));
    }
    return std::make_shared<SimpleIntStorage<AlignedEncoder>>(std::move(system));
}

const char* discreteStorageName(int kind) noexcept
{
    return kind == 0 ? "HashMap + Copy integers" : "HashMap + Compress integers";
}

}  // namespace storage
