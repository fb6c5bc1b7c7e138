#pragma once
// CSS: the compact state store shared by the passed and passed/waiting lists
// of one checker.
//
// A stored symbolic state is split into its location vector, its integer
// variables, its meta variables and its zone. Each part is hash-consed in a
// storage (storage::DiscreteStorage for the three vectors, storage::ZoneStorage
// for zones) and the store keeps one small entry per stored zone holding the
// four ids (those of the discrete storage in 32 bits: an id past them is
// refused like a failed allocation). An EntryTable maps the hash of each
// entry's discrete part to the entry's handle in the record pool; the hashes
// sit inline in the table, so a lookup touches only entries whose hash
// matches. The table keeps no keys, equality is decided by the storages. A
// state whose federation has several zones takes one entry per zone, all with
// the same discrete key; a lookup meets them in the order of a chained table's
// chain (see EntryTable).
//
// Free plays: bit 27 of the flag word marks the entry of a state whose play met
// the goal of the strategy the search runs under (SymbolicState::tag is
// StrategyInterface::freeTag): such a state is not the same state as a bound
// one with equal discrete part, lookups tell the two apart and read restores
// the mark.
//
// Colours: every entry carries a colour (bits 0-26 of its flag word). Each
// list asks for its own colours (newColour) and walks, tests and removes only
// entries of its colours. Colour 0 marks a removed entry. Bit 28 ("held") says
// that a waiting order still references the entry: removing a held entry
// unlinks it and releases its ids but keeps the record, with colour 0, until
// its holder lets it go (letGo). Bit 29 records that the entry carries
// reference data (it fixes the record's size); bits 30-31 belong to the lists.
//
// A reference to an entry points just behind the entry's fields, at the
// reference data that passed/waiting lists keep with their entries (trace
// index and store flag); entries made without reference data have none there.
//
// Hashes: fold(h) = upper XOR lower half of a 64-bit XXH3 (seed 0). The
// location hash covers the location vector (one 8-byte reference per process),
// the integer hash the integer variables, the meta hash the meta variables, the
// zone hash the zone's dim x dim raw bounds (an empty handle hashes to its own
// word, dim x 2 + 1). The entry hash mixes the location and integer hashes.
//
// Counters are 64-bit: a long search may store more than 2^32 entries of a
// colour.

#include "base/hash_fold.h"
#include "pipeline/store/entry_pool.h"
#include "pipeline/store/entry_table.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class DiscreteState;
class SymbolicState;
class System;
namespace base { class DataAllocator; }
namespace dbm { class dbm_t; class fed_t; }
namespace storage { class DiscreteStorage; class ZoneStorage; }

/** A small ordered set of colours (a list owns one to a few). */
class ColourSet
{
public:
    ColourSet() = default;
    ColourSet(std::initializer_list<uint32_t> colours)
    {
        for (uint32_t c : colours)
            insert(c);
    }
    void insert(uint32_t colour);
    void clear() noexcept { colours.clear(); }
    bool empty() const noexcept { return colours.empty(); }
    size_t size() const noexcept { return colours.size(); }
    /** Linear test: sets hold very few colours. */
    bool contains(uint32_t colour) const noexcept
    {
        for (uint32_t c : colours)
            if (c == colour)
                return true;
        return false;
    }
    /** Empty sets admit every colour (find and isIncluded lookups). */
    bool admits(uint32_t colour) const noexcept { return colours.empty() || contains(colour); }
    std::vector<uint32_t>::const_iterator begin() const noexcept { return colours.begin(); }
    std::vector<uint32_t>::const_iterator end() const noexcept { return colours.end(); }

private:
    std::vector<uint32_t> colours;  ///< ascending
};

class CSS : public std::enable_shared_from_this<CSS>
{
public:
    /** Colour bits of the flag word; colour 0 is a removed entry. */
    static constexpr uint32_t kColourMask = 0x07ffffffu;
    /** The state's play is free of the search's strategy (see the file comment). */
    static constexpr uint32_t kFreeBit = 1u << 27;
    /** The entry is referenced by a waiting order. */
    static constexpr uint32_t kHeldBit = 1u << 28;
    /** The record carries reference data (and is that much larger). */
    static constexpr uint32_t kReferenceDataBit = 1u << 29;
    /** The bits the lists may use for their own marks. */
    static constexpr uint32_t kListBits = (1u << 30) | (1u << 31);

    /** One stored zone of a state. */
    struct Entry
    {
        uint64_t zone;       ///< id of the zone in the zone storage
        uint32_t locations;  ///< id of the location vector in the discrete storage
        uint32_t integers;   ///< id of the integer variables
        uint32_t metas;      ///< id of the meta variables; 0 once released
        int32_t value;       ///< the state's optimality value at insertion
        uint32_t flags;      ///< bits 0-26 colour, 27 free play, 28 held, 29 reference data, 30-31 the lists' own
        uint32_t hash;       ///< entryHash of the discrete part
        uint32_t handle;     ///< the record's handle in the pool (its name in the table)

        uint32_t colour() const noexcept { return flags & kColourMask; }
        bool held() const noexcept { return (flags & kHeldBit) != 0; }
    };
    static_assert(sizeof(Entry) == 40, "an entry is four ids, the value, the flags, the hash and the handle");

    /** What passed/waiting lists keep behind their entries. */
    struct ReferenceData
    {
        int32_t traceIndex;  ///< trace-store index of the state; negative when none
        int32_t storeFlag;   ///< SymbolicState::storeFlag of the state
    };
    static_assert(sizeof(ReferenceData) == 8, "reference data is two 32-bit words");

    /** A reference: the address just behind an entry's fields. */
    using Reference = ReferenceData*;

    static Entry* entryOf(Reference r) noexcept { return reinterpret_cast<Entry*>(r) - 1; }
    static Reference referenceOf(Entry* e) noexcept { return reinterpret_cast<Reference>(e + 1); }

    /** The discrete key of a state: location hash, integer hash and the state itself. */
    struct Key
    {
        uint32_t locationHash;
        uint32_t integerHash;
        const SymbolicState* state;
    };

    /** A position in a walk over entries (find/findNext or first/next). */
    struct Iterator
    {
        Entry* entry = nullptr;             ///< current entry; null: the walk is over
        const ColourSet* colours = nullptr; ///< the admitted colours (empty: all)
        size_t bucket = 0;                  ///< table slot of the current entry when it was reached

        explicit operator bool() const noexcept { return entry != nullptr; }
        Reference reference() const noexcept { return referenceOf(entry); }
    };

    /** kind 3 zone storage (minimal graphs on 16 bits) when minimal, else kind 1. */
    CSS(bool minimal, std::shared_ptr<base::DataAllocator> allocator,
        std::shared_ptr<storage::DiscreteStorage> discrete);
    /** The same; the checker names its System too (the storages already know it). */
    CSS(const System* system, bool minimal, std::shared_ptr<base::DataAllocator> allocator,
        std::shared_ptr<storage::DiscreteStorage> discrete)
        : CSS(minimal, std::move(allocator), std::move(discrete))
    {
        (void)system;
    }
    CSS(const CSS&) = delete;
    CSS& operator=(const CSS&) = delete;
    /** Releases every entry's ids and frees the entries. */
    ~CSS();

    // ---- hashing --------------------------------------------------------------
    static uint32_t fold(uint64_t h) noexcept { return base::foldHash(h); }
    static Key makeKey(const SymbolicState& state) noexcept;
    /** Bob Jenkins' 96-bit mix of the two key hashes (c = 0); the result is c. */
    static uint32_t entryHash(uint32_t locationHash, uint32_t integerHash) noexcept;
    static uint32_t zoneHash(const dbm::dbm_t& zone) noexcept;
    static uint32_t metaHash(const DiscreteState& state) noexcept;

    // ---- colours --------------------------------------------------------------
    /** A new colour: 1, 2, 3, ... in the order of the requests. Bug "Too many colours in the
     * state store" past 2^27 - 1. */
    uint32_t newColour();
    /** Number of entries of the colour (colour 0 answers 4294967295: it is never counted). */
    uint64_t count(uint32_t colour) const noexcept
    {
        return colour < counters.size() ? counters[colour] : 0;
    }

    // ---- storing --------------------------------------------------------------
    /** Stores one zone of the keyed state with the colour (held); colour 0 stores nothing and
     * answers null. std::bad_alloc leaves the store unchanged. */
    Reference insert(const Key& key, const dbm::dbm_t& zone, uint32_t colour, bool withReferenceData);
    /** Decodes the entry into the state: discrete part and the entry's zone as its whole federation. */
    void read(Reference r, SymbolicState& state) const;
    /** Releases the entry's meta variables (its metas id becomes 0). */
    void releaseMetas(Reference r);

    // ---- lookups ----------------------------------------------------------------
    /** First entry of the key's hash with the same discrete part and a colour in the set. */
    Iterator find(const Key& key, const ColourSet& colours) const;
    /** Next entry of the same hash with the same location and integer ids and an admitted colour. */
    void findNext(Iterator& it) const noexcept;
    /** First entry of the whole store with a colour in the set (an empty set admits every colour). */
    Iterator first(const ColourSet& colours) const noexcept;
    /** Next entry of the whole store in table order. Advance before the current entry is
     * removed: a removed entry no longer has a place in the table. Entries that other
     * entries' removals move are followed. */
    void next(Iterator& it) const noexcept;

    // ---- inclusion --------------------------------------------------------------
    /** True when entries of the own colours B cover the state. Looks up among colours L (empty:
     * all); removes from fed the zones that entries of B cover and removes entries of A that
     * the state dominates. An entry found outside B is removed when it covers a zone of the
     * state (the lists pass L = B, so they never meet one). */
    bool isIncluded(const Key& key, dbm::fed_t& fed, const ColourSet& removable, const ColourSet& own,
                    const ColourSet& lookup);
    /** 1: the entry is dominated; 2: the federation lost every zone to the entry; else 0. */
    int relateAndEliminate(dbm::fed_t& fed, int32_t value, Reference r);
    /** Some zone of fed is covered by the entry (only while the entry's value is at most value). */
    bool relationWithNode(const dbm::fed_t& fed, int32_t value, Reference r);
    /** fed becomes its convex hull, widened by the entry's zone. */
    void joinZone(dbm::fed_t& fed, Reference r);

    // ---- colours of entries -------------------------------------------------------
    /** Colour 0 removes the entry (a held entry stays allocated until letGo); another colour
     * moves it. */
    void setColour(Reference r, uint32_t colour);
    /** Every entry with a colour in the set (an empty set matches none) gets the colour.
     * A store that goes as a whole keeps its entries when they would be removed (colour 0). */
    void recolourAll(const ColourSet& colours, uint32_t colour);
    /** The store, its storages and its checker go together once the check ends (the
     * checker of a chart query's composition): from now on the lists emptying their
     * colours leave the entries where they are, and the destructor does not release
     * every entry's ids one by one. The storages free their memory wholesale when they
     * go; releasing millions of ids first would take seconds after an interrupt. Only
     * for a store whose storages and allocator nothing else keeps. */
    void goesAsAWhole() noexcept { wholesale = true; }
    bool goesWholesale() const noexcept { return wholesale; }
    /** Removes up to `count` entries of any colour (as setColour 0 does), the last slots of
     * the table first, where a removal moves no other entry. The store stays whole for every
     * use between two calls (entries stored meanwhile go as well). Answers true once the
     * store is empty. Emptying a store of millions of entries takes seconds; in slices it
     * can wait for the server's idle moments. */
    bool removeSome(size_t count) noexcept;
    /** The holder lets the entry go: a removed entry (colour 0) is freed, any other loses its
     * held bit. */
    void letGo(Reference r) noexcept;
    /** Frees a removed entry's record (colour 0, unlinked). */
    void freeRemoved(Reference r) noexcept;

    static uint32_t colourOf(Reference r) noexcept { return entryOf(r)->colour(); }
    static Entry& entry(Reference r) noexcept { return *entryOf(r); }

    // ---- figures ----------------------------------------------------------------
    /** Entries linked in the table (every colour). */
    size_t size() const noexcept { return table.size(); }
    const pdalloc::state_t& pool() const noexcept { return *entries; }
    storage::DiscreteStorage& getDiscreteStorage() const noexcept { return *discrete; }
    storage::ZoneStorage& getZoneStorage() const noexcept { return *zones; }

private:
    static size_t recordBytes(bool withReferenceData) noexcept
    {
        return sizeof(Entry) + (withReferenceData ? sizeof(ReferenceData) : 0);
    }
    /** Unlinks the entry, releases its ids, counts it out; frees it unless held. */
    void remove(Entry* e) noexcept;
    /** remove for every entry of the table, which is emptied at once. */
    void removeAll() noexcept;
    /** Releases an unlinked entry's ids and zone and clears its colour; the record goes
     * unless a waiting order holds it. */
    void releaseParts(Entry* e) noexcept;
    /** Equality of an entry's discrete part with the keyed state. */
    bool sameDiscrete(const Entry* e, const Key& key) const;
    /** Calls visit(slot, entry) for the stored entries in slot order while it answers true.
     * The walk ends once every entry has been met: a small store in a large table does not
     * cost a pass over all of its empty slots. */
    template <typename Visit>
    void walkEntries(Visit&& visit) const noexcept
    {
        size_t unseen = table.size();
        for (size_t i = 0; i < table.slotCount() && unseen != 0; ++i) {
            const uint32_t handle = table.slot(i).handle;
            if (handle == 0)
                continue;
            --unseen;
            if (!visit(i, entryAt(handle)))
                return;
        }
    }
    Entry* entryAt(uint32_t handle) const noexcept { return static_cast<Entry*>(entries->at(handle)); }
    /** The current slot of the iterator's entry (insertions and removals move slots). */
    size_t slotOf(const Iterator& it) const noexcept;
    /** Frees the record of an entry that has left the table. */
    void freeRecord(Entry* e) noexcept
    {
        entries->deallocate(e, recordBytes((e->flags & kReferenceDataBit) != 0));
    }

    EntryTable table;
    std::vector<uint64_t> counters;  ///< entries per colour; element 0 is never counted
    std::shared_ptr<storage::DiscreteStorage> discrete;
    std::shared_ptr<storage::ZoneStorage> zones;
    std::shared_ptr<pdalloc::state_t> entries;
    bool wholesale = false;  ///< see goesAsAWhole
    size_t removalCursor = SIZE_MAX;  ///< removeSome goes on below this slot
};
