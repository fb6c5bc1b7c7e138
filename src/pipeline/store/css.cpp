/*
 * Keeps symbolic states as small entries that hold ids into shared storages, and finds them again
 * by a hash of their discrete part. A caller builds a key, asks isIncluded or find about entries
 * with equal locations and integers, and passes the zones still uncovered to insert one by one.
 * The colour in an entry's flag word, the per-colour counters and the table must agree, so
 * removals from a live store go through remove or removeAll. A removed entry that is still held
 * keeps its record until letGo, after which its reference is dead. Iterators survive slots being
 * moved, but must be advanced before their own entry is removed.
 */
#include "pipeline/store/css.h"

#include "base/data_allocator.h"
#include "base/errors.h"
#include "base/hash_fold.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace {

/** The free-play bit of a state's entry. */
uint32_t freeBitOf(const SymbolicState& state) noexcept
{
    return state.tag == StrategyInterface::freeTag ? CSS::kFreeBit : 0;
}

// Seeds element 0 of the counters. It never changes: insert returns early for colour 0, and
// setColour sends colour 0 to remove, which counts down the old colour instead.
constexpr uint32_t kUncountedColour = 4294967295u;

/** An id of the discrete storage as an entry keeps it (32 bits); an id past them (more than
 * 2^32 - 1 vectors alive at once) is released and refused like a failed allocation. */
template <typename Release>
uint32_t entryId(uint64_t id, Release release)
{
    // 4294967295 still fits and is kept; 4294967296 is released and thrown. The release has to
    // happen here because insert has not yet raised `taken` for this id, so its handler would not
    // give it back.
    if (id > UINT32_MAX) {
        release(id);
        throw std::bad_alloc();
    }
    return static_cast<uint32_t>(id);
}

uint32_t hashBytes(const void* data, size_t bytes) noexcept
{
    return base::foldHash(XXH3_64bits(base::hashableBytes(data, bytes), bytes));
}

/** Unlinks `*link` (a member of a private federation block) and releases it. */
void unlinkMember(dbm::ifed_t* block, dbm::fdbm_t** link) noexcept
{
    // Working through the link treats the head and a middle member alike. Afterwards *link is
    // already the following member, so a loop that unlinks must not advance as well.
    dbm::fdbm_t* node = *link;
    *link = node->next;
    node->next = nullptr;
    dbm::fdbm_t::release(node);
    --block->count;
}

} // namespace

void ColourSet::insert(uint32_t colour)
{
    // Keeps the vector ascending and free of duplicates: inserting 2 into {1, 3} gives {1, 2, 3},
    // inserting 3 again changes nothing. recolourAll adds up counts over the set and relies on
    // each colour appearing once.
    auto at = std::lower_bound(colours.begin(), colours.end(), colour);
    if (at == colours.end() || *at != colour)
        colours.insert(at, colour);
}

// The braces make a vector of one element, so the first colour handed out is 1; parentheses would
// ask for 4294967295 elements.
CSS::CSS(bool minimal, std::shared_ptr<base::DataAllocator> allocator,
         std::shared_ptr<storage::DiscreteStorage> discrete)
    : counters{kUncountedColour}, discrete(std::move(discrete)),
      zones(storage::createZoneStorage(std::move(allocator), 0, minimal ? 3 : 1)),
      entries(std::make_shared<pdalloc::state_t>())
{
    // The member must be named through `this`, as the parameter of the same name has been moved
    // from.
    assert(this->discrete != nullptr && "the store needs a discrete storage");
}

CSS::~CSS()
{
    if (wholesale)
        return;  // the storages and the record pool go with their memory as a whole
    // Entries in the table go whether held or not. The table itself is left alone during the walk,
    // so no slot shifts under it.
    walkEntries([this](size_t, Entry* e) {
        discrete->releaseIntegers(e->integers);
        discrete->releaseMetas(e->metas);
        discrete->releaseLocations(e->locations);
        zones->release(e->zone);
        freeRecord(e);
        return true;
    });
}

// ---- hashing ----------------------------------------------------------------------

CSS::Key CSS::makeKey(const SymbolicState& state) noexcept
{
    // The key only borrows the state: insert and sameDiscrete read it again through the pointer.
    // The state must outlive the key, with the hashed vectors unchanged.
    return Key{hashBytes(state.locations.data(), state.locations.size() * sizeof(Location*)),
               hashBytes(state.intValues.data(), state.intValues.size() * sizeof(int32_t)), &state};
}

// All arithmetic wraps modulo 2^32 and the order of the arguments matters. Two zero hashes give 0
// at every step, so 0 is an ordinary entry hash; an empty slot is recognised by handle 0, not by
// its hash.
uint32_t CSS::entryHash(uint32_t a, uint32_t b) noexcept
{
    uint32_t c = 0;
    a = (a - b - c) ^ (c >> 13);
    b = (b - c - a) ^ (a << 8);
    c = (c - a - b) ^ (b >> 13);
    a = (a - b - c) ^ (c >> 12);
    b = (b - c - a) ^ (a << 16);
    c = (c - a - b) ^ (b >> 5);
    a = (a - b - c) ^ (c >> 3);
    b = (b - c - a) ^ (a << 10);
    c = (c - a - b) ^ (b >> 15);
    return c;
}

uint32_t CSS::zoneHash(const dbm::dbm_t& zone) noexcept
{
    if (zone.isEmpty())
        return zone.getDimension() * 2 + 1;
    const size_t dim = zone.getDimension();
    return hashBytes(zone.getMatrix(), dim * dim * sizeof(dbm::packed_bound_t));
}

uint32_t CSS::metaHash(const DiscreteState& state) noexcept
{
    return hashBytes(state.metaValues.data(), state.metaValues.size() * sizeof(int32_t));
}

// ---- colours -----------------------------------------------------------------------

uint32_t CSS::newColour()
{
    // The size is the next colour. At 134217727 it still fits the mask and is handed out; the next
    // one, 2^27, would set the free-play bit instead of a colour.
    if (counters.size() > kColourMask)
        throw Bug("Too many colours in the state store");
    counters.push_back(0);
    return static_cast<uint32_t>(counters.size() - 1);
}

// ---- storing -----------------------------------------------------------------------

CSS::Reference CSS::insert(const Key& key, const dbm::dbm_t& zone, uint32_t colour, bool withReferenceData)
{
    if (colour == 0)
        return nullptr;
    assert(colour < counters.size() && "colour was never handed out");
    assert(!zone.isEmpty() && "an empty zone is never stored");
    const SymbolicState& state = *key.state;
    // The record takes 40 bytes, or 48 with reference data. Its fields are unset until written
    // below, so the handler may only release ids that `taken` vouches for.
    Entry* e = new (entries->allocate(recordBytes(withReferenceData))) Entry;
    // Each storage call may throw on allocation; give back what was taken so the store stays as it was.
    int taken = 0;
    try {
        e->integers = entryId(discrete->storeIntegers(state, key.integerHash, false).id,
                              [&](uint64_t id) { discrete->releaseIntegers(id); });
        ++taken;
        e->metas = entryId(discrete->storeMetas(state, metaHash(state), false).id,
                           [&](uint64_t id) { discrete->releaseMetas(id); });
        ++taken;
        e->locations = entryId(discrete->storeLocations(state, key.locationHash, false).id,
                               [&](uint64_t id) { discrete->releaseLocations(id); });
        ++taken;
        e->zone = zones->store(zone, zoneHash(zone));
        ++taken;
        e->value = state.getOptimalityValue();
    } catch (...) {
        // If storeLocations throws, `taken` is 2: the metas and integers are given back, while the
        // locations and zone ids, never written, are not touched.
        if (taken > 3)
            zones->release(e->zone);
        if (taken > 2)
            discrete->releaseLocations(e->locations);
        if (taken > 1)
            discrete->releaseMetas(e->metas);
        if (taken > 0)
            discrete->releaseIntegers(e->integers);
        // freeRecord cannot be used yet: it derives the record size from the flags, which are set
        // only after this block.
        entries->deallocate(e, recordBytes(withReferenceData));
        throw;
    }
    // A new entry starts out held, so a removal before letGo leaves the caller's reference
    // readable.
    e->flags = colour | kHeldBit | (withReferenceData ? kReferenceDataBit : 0) | freeBitOf(state);
    e->hash = entryHash(key.locationHash, key.integerHash);
    e->handle = entries->handleOf(e);
    if (withReferenceData)
        *referenceOf(e) = ReferenceData{-1, 0};
    try {
        table.insert(e->hash, e->handle);
    } catch (...) {
        zones->release(e->zone);
        discrete->releaseLocations(e->locations);
        discrete->releaseMetas(e->metas);
        discrete->releaseIntegers(e->integers);
        freeRecord(e);
        throw;
    }
    // Counted only once the table has accepted the entry, so the failure path above has no counter
    // to undo.
    ++counters[colour];
    return referenceOf(e);
}

void CSS::read(Reference r, SymbolicState& state) const
{
    const Entry* e = entryOf(r);
    discrete->decodeLocations(state, e->locations);
    discrete->decodeIntegers(state, e->integers);
    discrete->decodeMetas(state, e->metas);
    // One bit is all that is kept of the tag: any tag other than freeTag comes back as 0.
    state.tag = (e->flags & kFreeBit) != 0 ? StrategyInterface::freeTag : 0;
    dbm::dbm_t zone;
    zones->unpack(zone, e->zone);
    state.zone.assignZone(zone);
}

void CSS::releaseMetas(Reference r)
{
    Entry* e = entryOf(r);
    discrete->releaseMetas(e->metas);
    // releaseParts and the destructor release this field again later; the 0 keeps them from giving
    // back the old id a second time.
    e->metas = 0;
}

// ---- lookups -----------------------------------------------------------------------

bool CSS::sameDiscrete(const Entry* e, const Key& key) const
{
    // The flag test comes first because it needs no storage access. Meta variables are not
    // compared, so states that differ only in them count as the same here.
    return (e->flags & kFreeBit) == freeBitOf(*key.state) && discrete->equalLocations(*key.state, e->locations) &&
           discrete->equalIntegers(*key.state, e->integers);
}

CSS::Iterator CSS::find(const Key& key, const ColourSet& colours) const
{
    const uint32_t h = entryHash(key.locationHash, key.integerHash);
    // Only slots of the same hash lead to their entries; the others are passed over inline.
    for (size_t i = table.findHash(h, 0); i < table.slotCount(); i = table.findHash(h, i + 1)) {
        Entry* e = entryAt(table.slot(i).handle);
        // Equal hashes do not prove equal states, hence the full comparison. The iterator keeps
        // the address of the colour set, which must therefore outlive the walk.
        if (colours.admits(e->colour()) && sameDiscrete(e, key))
            return Iterator{e, &colours, i};
    }
    return Iterator{nullptr, &colours, 0};
}

size_t CSS::slotOf(const Iterator& it) const noexcept
{
    const Entry* current = it.entry;
    // The remembered slot is only a hint. If another entry now sits there, the entry is located by
    // hash and handle, both read from its record, so that record must still be allocated.
    if (it.bucket < table.slotCount() && table.slot(it.bucket).handle == current->handle)
        return it.bucket;
    const size_t at = table.locate(current->hash, current->handle);
    return at < table.slotCount() ? at : it.bucket;
}

void CSS::findNext(Iterator& it) const noexcept
{
    const Entry* current = it.entry;
    const uint32_t h = current->hash;
    for (size_t i = table.findHash(h, slotOf(it) + 1); i < table.slotCount(); i = table.findHash(h, i + 1)) {
        Entry* e = entryAt(table.slot(i).handle);
        // Equal vectors share one id in the storage, so comparing ids replaces comparing contents
        // and the original key is not needed.
        if (e->locations == current->locations && e->integers == current->integers &&
            ((e->flags ^ current->flags) & kFreeBit) == 0 && it.colours->admits(e->colour())) {
            it.entry = e;
            it.bucket = i;
            return;
        }
    }
    it.entry = nullptr;
}

CSS::Iterator CSS::first(const ColourSet& colours) const noexcept
{
    Iterator it{nullptr, &colours, 0};
    walkEntries([&](size_t slot, Entry* e) {
        // Answering true continues the walk, false stops it; with no admitted entry the iterator
        // stays null.
        if (!colours.admits(e->colour()))
            return true;
        it.entry = e;
        it.bucket = slot;
        return false;
    });
    return it;
}

void CSS::next(Iterator& it) const noexcept
{
    for (size_t i = slotOf(it) + 1; i < table.slotCount(); ++i) {
        const uint32_t handle = table.slot(i).handle;
        if (handle == 0)
            continue;
        Entry* e = entryAt(handle);
        if (it.colours->admits(e->colour())) {
            it.entry = e;
            it.bucket = i;
            return;
        }
    }
    it.entry = nullptr;
}

// ---- inclusion ---------------------------------------------------------------------

int CSS::relateAndEliminate(dbm::fed_t& fed, int32_t value, Reference r)
{
    // Lower values are better. With value 5, an entry of value 5 is dominated by a strictly larger
    // zone, but on equal zones the tie goes to the entry and the member is unlinked. A return of 1
    // may come after earlier members were already unlinked, so the federation can have shrunk in
    // that case too.
    const Entry* e = entryOf(r);
    dbm::ifed_t* block = fed.getMutableBlock();
    dbm::fdbm_t** link = &block->head;
    while (*link != nullptr) {
        switch (zones->relation((*link)->zone, e->zone)) {
        case dbm::kDifferent:
            link = &(*link)->next;
            break;
        case dbm::kSuperset:
            if (e->value >= value)
                return 1;
            link = &(*link)->next;
            break;
        case dbm::kSubset:
            if (e->value <= value)
                unlinkMember(block, link);
            else
                link = &(*link)->next;
            break;
        case dbm::kEqual:
            if (e->value > value)
                return 1;
            unlinkMember(block, link);
            break;
        default:
            throw Bug("Invalid relation in CSS::relateAndEliminate");
        }
    }
    return block->head == nullptr ? 2 : 0;
}

bool CSS::relationWithNode(const dbm::fed_t& fed, int32_t value, Reference r)
{
    const Entry* e = entryOf(r);
    // An entry with a worse value cannot cover the state, whatever its zone. Unlike
    // relateAndEliminate, this test leaves the federation as it is.
    if (e->value > value)
        return false;
    for (const dbm::dbm_t& d : fed) {
        switch (zones->relation(d, e->zone)) {
        case dbm::kSubset:
        case dbm::kEqual:
            return true;
        case dbm::kDifferent:
        case dbm::kSuperset:
            break;
        default:
            throw Bug("Invalid relation in CSS::relationWithNode");
        }
    }
    return false;
}

bool CSS::isIncluded(const Key& key, dbm::fed_t& fed, const ColourSet& removable, const ColourSet& own,
                     const ColourSet& lookup)
{
    const int32_t value = key.state->getOptimalityValue();
    Iterator it = find(key, lookup);
    while (it) {
        Entry* r = it.entry;
        // remove may free r, while findNext reads its hash, ids and flags. The removal may also
        // shift the entry just reached; slotOf finds it again on the next step.
        findNext(it);  // before r may go
        const uint32_t colour = r->colour();
        if (own.contains(colour)) {
            const int f = relateAndEliminate(fed, value, referenceOf(r));
            if (f == 1) {
                // A dominated entry outside the removable colours stays stored, and the search
                // goes on with the zones that are left.
                if (removable.contains(colour))
                    remove(r);
            } else if (f == 2) {
                return true;
            }
        } else if (relationWithNode(fed, value, referenceOf(r))) {
            remove(r);
        }
    }
    return false;
}

void CSS::joinZone(dbm::fed_t& fed, Reference r)
{
    assert(!fed.isEmpty() && "joinZone needs a zone to widen");
    // Reduces the federation to one zone, so widening the head widens all of it. A hull may add
    // points found in neither zone: [0, 1] joined with [3, 4] becomes [0, 4].
    fed.convexHull();
    dbm::ifed_t* block = fed.getMutableBlock();
    zones->convexHull(block->head->zone, entryOf(r)->zone);
}

// ---- colours of entries ------------------------------------------------------------

void CSS::remove(Entry* e) noexcept
{
    const uint32_t old = e->colour();
    assert(old != 0 && "entry removed twice");
    // Counter and table come first: releaseParts clears the colour and may free the record that
    // holds the hash and handle.
    --counters[old];
    table.remove(e->hash, e->handle);
    releaseParts(e);
}

void CSS::releaseParts(Entry* e) noexcept
{
    discrete->releaseIntegers(e->integers);
    discrete->releaseMetas(e->metas);
    discrete->releaseLocations(e->locations);
    zones->release(e->zone);
    e->metas = 0;
    // Only the colour is cleared. The reference data bit must survive, since freeRecord takes the
    // size from it, perhaps not before letGo.
    e->flags &= ~kColourMask;
    if (!e->held())
        freeRecord(e);
}

void CSS::removeAll() noexcept
{
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const uint32_t handle = table.slot(i).handle;
        if (handle == 0)
            continue;
        Entry* e = entryAt(handle);
        --counters[e->colour()];
        releaseParts(e);
    }
    // Until this call the slots still name records that may be freed, so nothing in the loop may
    // look anything up in the table.
    table.removeAll();
}

// The cursor starts at SIZE_MAX, so with 8 slots the first call begins at slot 7. Empty slots do
// not use up `count`, so a call may scan many more slots than it removes entries; a count of 0
// just reports whether the store is empty.
bool CSS::removeSome(size_t count) noexcept
{
    // The slots after the last one removed are empty, so removing it shifts nothing back.
    // The walk goes on from where the last call stopped, and starts again at the end should
    // entries have been stored behind it meanwhile.
    size_t i = std::min(removalCursor, table.slotCount());
    while (count > 0 && !table.empty()) {
        if (i == 0)
            i = table.slotCount();
        --i;
        const uint32_t handle = table.slot(i).handle;
        if (handle == 0)
            continue;
        remove(entryAt(handle));
        --count;
    }
    removalCursor = i;
    return table.empty();
}

void CSS::setColour(Reference r, uint32_t colour)
{
    Entry* e = entryOf(r);
    const uint32_t old = e->colour();
    if (old == 0 || old == colour)
        return;  // a removed entry stays removed
    if (colour == 0) {
        remove(e);
        return;
    }
    assert(colour < counters.size() && "colour was never handed out");
    --counters[old];
    // The colour is not part of the entry hash, so the entry keeps its slot and iterators stay
    // valid.
    e->flags = (e->flags & ~kColourMask) | colour;
    ++counters[colour];
}

void CSS::recolourAll(const ColourSet& colours, uint32_t colour)
{
    if (colours.empty() || (colour == 0 && wholesale))
        return;
    if (colour == 0) {
        uint64_t going = 0;
        for (uint32_t c : colours)
            going += count(c);
        // With three entries of colour 1 and two of colour 2, the set {1, 2} adds up to 5, the
        // table's size, and takes the short way; {1} gives 3 and needs the walk below.
        if (going == table.size()) {
            removeAll();  // every entry goes: no slot needs to be shifted back
            return;
        }
    }
    // Every entry present at the start is visited once (an entry may go while it is
    // recoloured, never one ahead of the walk): the walk ends with the last of them. A
    // removal shifts the slots behind it back by one, so the slot is looked at again.
    size_t unseen = table.size();
    for (size_t i = 0; i < table.slotCount() && unseen != 0;) {
        const uint32_t handle = table.slot(i).handle;
        if (handle == 0) {
            ++i;
            continue;
        }
        --unseen;
        Entry* e = entryAt(handle);
        if (colours.contains(e->colour()))
            setColour(referenceOf(e), colour);
        if (table.slot(i).handle == handle)
            ++i;
    }
}

void CSS::letGo(Reference r) noexcept
{
    Entry* e = entryOf(r);
    // For a removed entry this ends the record, and r must not be used again. A live entry stays
    // in the store, and its later removal frees the record at once.
    if (e->colour() == 0)
        freeRemoved(r);
    else
        e->flags &= ~kHeldBit;
}

void CSS::freeRemoved(Reference r) noexcept
{
    Entry* e = entryOf(r);
    assert(e->colour() == 0 && "only removed entries are freed");
    // The ids were already given back by releaseParts, so just the record's memory remains to be
    // freed.
    freeRecord(e);
}
