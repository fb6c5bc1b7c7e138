#pragma once
// Hash-consed storage of the discrete parts of symbolic states: location
// vectors, integer vectors and meta vectors, each stored once with a reference
// count and named by a 64-bit id (numbered from 1; 0 = no vector because the
// model has no process, no integer or no meta variable).
//
// The storage never hashes: every store, lookup and comparison takes the
// caller's 32-bit hash, which must be equal for equal vectors.
//
// Layout:
// - Entries live in chunks, never moved. Chunk k has kFirstChunkEntries <<
//   min(k, kChunkDoublings) entries: a storage made for a small search takes
//   32 KiB, a large one grows in 4 MiB steps. Ids are numbered through the
//   chunks in order (id 1 is the first slot of chunk 0). One id space and one
//   entry pool serve all three kinds of vector.
// - Two maps from hash to the id of the first entry with that hash: one for
//   location vectors and one shared by integer and meta vectors (equal bytes and
//   equal hash give one entry). Entries of one hash are chained through their
//   `next` ids, newest first.
// - Freed ids go onto a free list (last freed, first reused). When a release
//   leaves both maps empty the storage clears itself and numbers from 1 again.
// - Reference counts are 32 bits and saturate at kSaturated: a saturated entry
//   is never freed (it would otherwise wrap to a small count and be freed while
//   still referenced).
//
// Two encoders: CopyEncoder keeps location numbers and values as 32-bit words;
// AlignedEncoder packs location numbers into ceil(log2 n) bits per process and
// compresses integer and meta vectors (compressed_vector.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class System;
class DiscreteState;

namespace base
{
class DataAllocator;
}

namespace storage
{
/** Result of a store operation: the entry's id and whether an equal vector was stored already. */
struct StoreResult
{
    uint64_t id;  ///< id of the entry; see DiscreteStorage::storeLocations when not found
    bool found;   ///< an equal vector was stored before this call
};

class DiscreteStorage : public std::enable_shared_from_this<DiscreteStorage>
{
public:
    /** The two maps of a storage (for release). */
    enum class Map
    {
        locations,  ///< location vectors
        variables,  ///< integer and meta vectors
    };

    /** Id a lookup-only store answers when no entry carries the hash. */
    static constexpr uint64_t kUnknownHash = ~uint64_t{0};

    virtual ~DiscreteStorage() = default;

    /** Overwrites the first P locations of the state with the stored vector; id 0 changes nothing. */
    virtual void decodeLocations(DiscreteState& state, uint64_t id) = 0;
    /** Stores (or, with lookupOnly, only looks up) the state's location vector.
     * No process: {0, true}. Found: {id, true}, count + 1 unless lookupOnly.
     * New: {new id, false} with count 1. Not found with lookupOnly: nothing is
     * stored and the id is 0 when other vectors carry the hash, kUnknownHash
     * when none does. */
    virtual StoreResult storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly) = 0;
    /** The state's location vector is the stored one; id 0: true exactly when there is no process. */
    virtual bool equalLocations(const DiscreteState& state, uint64_t id) = 0;
    /** Overwrites the state's integer vector with the stored one; id 0 changes nothing. */
    virtual void decodeIntegers(DiscreteState& state, uint64_t id) = 0;
    /** Overwrites the state's meta vector with the stored one; id 0 changes nothing. */
    virtual void decodeMetas(DiscreteState& state, uint64_t id) = 0;
    /** storeLocations for the integer vector. */
    virtual StoreResult storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly) = 0;
    /** storeLocations for the meta vector (same map as integer vectors). */
    virtual StoreResult storeMetas(const DiscreteState& state, uint32_t hash, bool lookupOnly) = 0;
    /** The state's integer vector is the stored one; id 0: true exactly when there is no integer. */
    virtual bool equalIntegers(const DiscreteState& state, uint64_t id) = 0;
    /** Forgets every entry; the next new vector gets id 1. */
    virtual void clear() = 0;
    /** One reference less on a location entry; id 0 does nothing. */
    virtual void releaseLocations(uint64_t id) = 0;
    /** One reference less on an integer entry; id 0 does nothing. */
    virtual void releaseIntegers(uint64_t id) = 0;
    /** One reference less on a meta entry; id 0 does nothing. */
    virtual void releaseMetas(uint64_t id) = 0;
    /** One reference more on a location entry (nothing for id 0); returns id. */
    virtual uint64_t addLocationReference(uint64_t id) = 0;
    /** One reference more on an integer or meta entry (nothing for id 0); returns id. */
    virtual uint64_t addIntegerReference(uint64_t id) = 0;
    /** The location entry's count is exactly 1 (id 0 not allowed). */
    virtual bool isUniqueLocations(uint64_t id) const = 0;
    /** The integer entry's count is exactly 1 (id 0 not allowed). */
    virtual bool isUniqueIntegers(uint64_t id) const = 0;
    /** The meta entry's count is exactly 1 (id 0 not allowed). */
    virtual bool isUniqueMetas(uint64_t id) const = 0;
    /** Hook for giving memory back between searches; the storages keep nothing to give back. */
    virtual void compact() = 0;
    /** One reference less on an entry of the given map; id 0 does nothing. */
    virtual void release(uint64_t id, Map map) = 0;
};

/** The byte string of one stored or looked-up vector. Up to 8 bytes live
 * inline; longer strings are a pointer, owned (heap buffer, bit 31 of the
 * header set) for stored entries and borrowed for lookup keys. */
struct KeyBytes
{
    static constexpr uint32_t kOwned = 0x80000000u;
    static constexpr uint32_t kLengthMask = 0x7fffffffu;
    static constexpr size_t kInline = 8;

    uint32_t header = 0;  ///< bits 0-30 length in bytes, bit 31 owned heap buffer
    union
    {
        uint8_t bytes[kInline];  ///< length <= 8: the bytes themselves
        const uint8_t* pointer;  ///< length > 8: owned or borrowed bytes
    };

    KeyBytes() noexcept: pointer(nullptr) {}
    size_t length() const noexcept { return header & kLengthMask; }
    bool owned() const noexcept { return (header & kOwned) != 0; }
    const uint8_t* data() const noexcept { return length() <= kInline ? bytes : pointer; }
    /** Same length and same bytes. */
    bool sameAs(const KeyBytes& other) const noexcept;
    /** A borrowed view (length > 8) or an inline copy (length <= 8) of the bytes. */
    void view(const uint8_t* data, size_t length) noexcept;
    /** An owned copy of the other key's bytes in a malloc'ed buffer (previous contents must be empty). */
    void copyFrom(const KeyBytes& other);
    /** Frees an owned buffer (of copyFrom) and becomes the empty key. */
    void reset() noexcept;
    /** The other key's bytes (length > 8) copied into the caller's buffer, which
     * the key then owns until disown (previous contents must be empty). */
    void own(const KeyBytes& other, uint8_t* buffer) noexcept;
    /** Becomes the empty key and returns the owned buffer (null when none). */
    uint8_t* disown() noexcept;
};

/** Keeps location numbers and variable values as 32-bit words. */
class CopyEncoder
{
public:
    /** Bug texts of construction: a key holds at most 2^31 - 1 bytes. */
    static constexpr const char* kCopiedLocationsTooLarge = "Location vector could not fit into storage node";
    static constexpr const char* kCopiedIntegersTooLarge = "State variables could not fit into storage node";
    static constexpr const char* kCopiedMetasTooLarge = "Meta variables could not fit into storage node";

    /** Throws Bug when a vector's key would be longer than a key can hold. */
    explicit CopyEncoder(const System& system);

    bool hasLocations() const noexcept { return processes != 0; }
    bool hasIntegers() const noexcept { return integerBytes != 0; }
    bool hasMetas() const noexcept { return metaBytes != 0; }
    /** The lookup key of the state's location vector (valid until the next call). */
    const KeyBytes& locationKey(const DiscreteState& state);
    const KeyBytes& integerKey(const DiscreteState& state);
    const KeyBytes& metaKey(const DiscreteState& state);
    void decodeLocations(const KeyBytes& key, DiscreteState& state) const;
    void decodeIntegers(const KeyBytes& key, DiscreteState& state) const;
    void decodeMetas(const KeyBytes& key, DiscreteState& state) const;

protected:
    /** Construction with the Bug texts for vectors too long for a key. */
    CopyEncoder(const System& system, const char* locationsTooLarge, const char* integersTooLarge,
                const char* metasTooLarge);

    /** Location numbers as 32-bit words, process order. */
    const KeyBytes& copiedLocationKey(const DiscreteState& state);
    void decodeCopiedLocations(const KeyBytes& key, DiscreteState& state) const;

    const System* system;
    uint64_t processes;                 ///< P: static processes
    uint64_t integerBytes;              ///< 4 x integer variables
    uint64_t metaBytes;                 ///< 4 x meta variables
    std::vector<uint32_t> firstLocation;  ///< location-store index of each process's first location
    std::vector<uint8_t> locationScratch;  ///< 4 x P bytes
    KeyBytes locationLookup;
    KeyBytes integerLookup;
    KeyBytes metaLookup;
};

/** Packs location numbers into ceil(log2 n) bits per process and compresses
 * integer and meta vectors. */
class AlignedEncoder : public CopyEncoder
{
public:
    /** Bug texts of construction. */
    static constexpr const char* kLocationsTooLarge = "Location vector could not fit into compressed node";
    static constexpr const char* kIntegersTooLarge = "State variables could not fit into compressed node";
    static constexpr const char* kMetasTooLarge = "Meta variables could not fit into compressed node";
    /** More locations than this in one process keep locations in the copy form. */
    static constexpr uint64_t kMaxPackedLocations = 16777215;

    explicit AlignedEncoder(const System& system);

    const KeyBytes& locationKey(const DiscreteState& state);
    const KeyBytes& integerKey(const DiscreteState& state);
    const KeyBytes& metaKey(const DiscreteState& state);
    void decodeLocations(const KeyBytes& key, DiscreteState& state) const;
    void decodeIntegers(const KeyBytes& key, DiscreteState& state) const;
    void decodeMetas(const KeyBytes& key, DiscreteState& state) const;

    /** Locations are kept in the 32-bit copy form (a process has too many locations). */
    bool copyMode() const noexcept { return copyLocations; }
    /** Bits of the packed location key. */
    uint64_t packedLocationBits() const noexcept { return endBits.empty() ? 0 : endBits.back(); }

    /** Worst-case compressed bytes for n values, refused above 2^31 - 1. */
    static size_t checkedScratchBytes(uint64_t n, const char* message);

private:
    const KeyBytes& variableKey(const std::vector<int32_t>& values, uint64_t count,
                                std::vector<uint8_t>& scratch, KeyBytes& lookup);
    void decodeVariables(const KeyBytes& key, uint64_t count, std::vector<int32_t>& out) const;

    std::vector<uint64_t> endBits;         ///< cumulative end bit offset of every process
    uint64_t integers;                     ///< number of integer variables
    uint64_t metas;                        ///< number of meta variables
    bool copyLocations = false;            ///< a process has more than kMaxPackedLocations
    std::vector<uint8_t> packedScratch;    ///< 4 x P bytes
    std::vector<uint8_t> integerScratch;   ///< compressedScratchBytes(integers)
    std::vector<uint8_t> metaScratch;      ///< compressedScratchBytes(metas)
};

/** Open-addressed map from a 32-bit hash to the id of the first entry of that
 * hash (id 0 marks a free slot). Linear probing with backward-shift deletion:
 * erasing leaves no tombstone.
 *
 * Growth is spread over the insertions that follow it: a full table becomes the
 * old one, a table of twice its size takes the new insertions, and every
 * insertion moves the next kMoveStep slots of the old table across. Until the old
 * table is empty a lookup that misses the new table looks in the old one too. So
 * no single insertion rehashes millions of entries, and a long search keeps
 * reporting and answers "interrupt" while its storage grows. Slots the old table
 * gave up (moved or erased) hold kGone, which probing passes over. */
class HashHeadMap
{
public:
    /** Old slots moved across per insertion: the old table empties long before the
     * new one is due to grow (a doubling leaves a quarter of the old capacity free). */
    static constexpr size_t kMoveStep = 16;

    explicit HashHeadMap(size_t reserved);
    ~HashHeadMap();
    HashHeadMap(const HashHeadMap&) = delete;
    HashHeadMap& operator=(const HashHeadMap&) = delete;

    /** Address of the head id of hash, or null; valid until the next insert. */
    uint64_t* find(uint32_t hash) noexcept;
    const uint64_t* find(uint32_t hash) const noexcept;
    /** Inserts hash with head id (hash not present, id != 0). */
    void insert(uint32_t hash, uint64_t id);
    /** Removes hash (present). */
    void erase(uint32_t hash) noexcept;
    /** Removes everything; keeps the capacity. */
    void clear() noexcept;
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /** True while an earlier table is still being moved into the current one. */
    bool isGrowing() const noexcept { return old != nullptr; }

private:
    struct Slot
    {
        uint64_t head;  ///< first entry id; 0: free slot; kGone: left by the old table
        uint32_t hash;
    };
    static constexpr uint64_t kGone = ~uint64_t{0};

    static size_t home(uint32_t hash, size_t mask) noexcept;
    /** The old table's slot of hash, or null. */
    Slot* findOld(uint32_t hash) noexcept;
    /** Puts a slot into the current table (hash not present there, room left). */
    void place(const Slot& slot) noexcept;
    /** Moves up to n slots of the old table across; frees it once it is empty. */
    void moveSome(size_t n) noexcept;
    void grow();

    Slot* slots = nullptr;
    size_t mask = 0;
    size_t count = 0;  ///< entries in both tables
    Slot* old = nullptr;
    size_t oldMask = 0;
    size_t oldNext = 0;  ///< the first old slot not moved yet
};

template <typename Encoder>
class SimpleIntStorage final : public DiscreteStorage
{
public:
    /** Entries of the first chunk; each later chunk doubles it, kChunkDoublings times. */
    static constexpr unsigned kFirstChunkLog = 10;
    static constexpr uint64_t kFirstChunkEntries = uint64_t{1} << kFirstChunkLog;
    static constexpr unsigned kChunkDoublings = 7;
    /** Entries of every chunk from the (kChunkDoublings + 1)-th on. */
    static constexpr uint64_t kChunkEntries = kFirstChunkEntries << kChunkDoublings;
    /** Entries of the chunk of index k. */
    static constexpr uint64_t chunkEntries(size_t k) noexcept
    {
        return kFirstChunkEntries << (k < kChunkDoublings ? k : kChunkDoublings);
    }
    /** Hashes each map is sized for at construction. The maps start small and
     * double as they fill: a table sized to its contents keeps the probed slots
     * in few cache lines, and a storage made per check does not clear megabytes. */
    static constexpr size_t kReservedHashes = 1024;
    /** A count that has reached this value stays there and the entry is never freed. */
    static constexpr uint32_t kSaturated = 0xffffffffu;
    /** Longest key whose buffer comes from the key pool. */
    static constexpr size_t kPooledKeyBytes = 65536;

    struct Entry
    {
        KeyBytes key;         ///< the stored vector
        uint64_t next;        ///< next id with the same hash (0: end); on the free list: next free id
        uint32_t hash;        ///< hash the vector was stored under
        uint32_t references;  ///< reference count (saturates at kSaturated)
    };

    explicit SimpleIntStorage(std::shared_ptr<System> system);
    ~SimpleIntStorage() override;

    void decodeLocations(DiscreteState& state, uint64_t id) override;
    StoreResult storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    bool equalLocations(const DiscreteState& state, uint64_t id) override;
    void decodeIntegers(DiscreteState& state, uint64_t id) override;
    void decodeMetas(DiscreteState& state, uint64_t id) override;
    StoreResult storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    StoreResult storeMetas(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    bool equalIntegers(const DiscreteState& state, uint64_t id) override;
    void clear() override;
    void releaseLocations(uint64_t id) override;
    void releaseIntegers(uint64_t id) override;
    void releaseMetas(uint64_t id) override;
    uint64_t addLocationReference(uint64_t id) override;
    uint64_t addIntegerReference(uint64_t id) override;
    bool isUniqueLocations(uint64_t id) const override;
    bool isUniqueIntegers(uint64_t id) const override;
    bool isUniqueMetas(uint64_t id) const override;
    void compact() override {}
    void release(uint64_t id, Map map) override;

    /** Reference count of a stored entry (for statistics and tests). */
    uint32_t referenceCount(uint64_t id) const;
    /** Number of ids handed out since the last clear (the highest id). */
    uint64_t usedIds() const noexcept { return used; }
    /** Hashes held by the location map and by the variable map. */
    size_t locationHashes() const noexcept { return locationMap.size(); }
    size_t variableHashes() const noexcept { return variableMap.size(); }
    /** Heap bytes of the entries and their owned key buffers. */
    size_t memoryBytes() const noexcept;
    const Encoder& encoder() const noexcept { return coder; }

private:
    friend struct SimpleIntStorageTestAccess;  // sets counts near saturation in the tests

    Entry& entry(uint64_t id) noexcept;
    const Entry& entry(uint64_t id) const noexcept;
    StoreResult store(HashHeadMap& map, const KeyBytes& key, uint32_t hash, bool lookupOnly);
    uint64_t newId();
    void addReference(uint64_t id) noexcept;
    void freeChunks() noexcept;
    /** Gives an entry an owned copy of the key (buffers from the key pool). */
    void fillKey(KeyBytes& target, const KeyBytes& key);
    /** Empties an entry's key, returning its buffer. */
    void emptyKey(KeyBytes& target) noexcept;

    std::shared_ptr<System> system;
    static_assert(std::is_trivially_destructible_v<Entry>, "chunks are freed without destroying their entries");
    std::vector<Entry*> chunks;
    uint64_t capacity = 0;  ///< entries of every chunk
    HashHeadMap locationMap;
    HashHeadMap variableMap;
    uint64_t used = 0;
    uint64_t freeHead = 0;
    size_t ownedBytes = 0;  ///< bytes of owned key buffers
    /** Key buffers up to kPooledKeyBytes: exact-size free lists, so that storing
     * after releasing does not go to the heap; longer ones are malloc'ed. */
    std::unique_ptr<base::DataAllocator> keyPool;
    Encoder coder;
};

extern template class SimpleIntStorage<CopyEncoder>;
extern template class SimpleIntStorage<AlignedEncoder>;

/** Kind 0: SimpleIntStorage<CopyEncoder>; kind 1 and any other kind: SimpleIntStorage<AlignedEncoder>. */
std::shared_ptr<DiscreteStorage> createDiscreteStorage(std::shared_ptr<System> system, int kind);

/** "HashMap + Copy integers" for kind 0, "HashMap + Compress integers" for any other kind. */
const char* discreteStorageName(int kind) noexcept;

}  // namespace storage
