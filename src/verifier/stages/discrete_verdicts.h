#pragma once
// Verdicts of a state predicate that reads only the discrete part of a state,
// remembered per discrete state so that the search judges each one once.
//
// A predicate qualifies when every node of it is a constant, a logical or
// arithmetic combination of qualifying nodes, a variable that lives in the
// state's integer vector (or a constant, or a location test), or compiled code
// that writes nothing, reads only such variables and process locations, and
// calls nothing (no functions, no external code, no random draws, no clocks,
// no doubles held by the state, no dynamic processes). Its value is then a
// function of the locations of the processes it tests and of the integer slots
// it reads, and evaluating it never narrows a zone.
//
// Locations the predicate cannot tell apart are folded into one class per
// process: a process whose location is met only through tests "P.l" (never as
// a number, "P.location") is seen as the one tested location it is in, or as
// none of them. The key of a state is that projection: the class of the
// location of every tested process (-1 when it has none) followed by the value
// of every read integer slot, one int32 word each. Two ways to keep verdicts:
// - dense, when the goal reads locations only and the product of the tested
//   processes' class counts is at most kDenseLimit: the classes are the digits
//   of an index into a table of two bits per class vector (known, verdict),
//   taken zeroed from the system so that only the pages of vectors met become
//   resident; a state with a process without location is evaluated but not
//   remembered;
// - hashed otherwise: keys kept once each in a flat arena with an
//   open-addressing table of entry numbers beside it; entries remember the
//   verdict.
// Looking a state up and remembering it allocate only when the arena or the
// hashed table grows; the dense table is allocated by reset (and again by a
// clear after use).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class DiscreteState;
class Expression;
class System;

/** What a qualifying predicate reads: process indices whose location it tests and
 * integer slots whose value it reads (both ascending, without repeats). */
struct DiscreteReads
{
    std::vector<uint32_t> processes;
    std::vector<uint32_t> intSlots;
    std::vector<uint32_t> locationCounts; ///< per entry of processes: its number of locations
    /** Per entry of processes: the class of each of its locations (by local index), classes
     * numbered from 0 without gaps. Missing or empty: every location is a class of its own. */
    std::vector<std::vector<uint32_t>> locationClasses;
};

/** Collects the reads of a predicate into `reads` when it qualifies (see the file
 * comment); false (reads unspecified) when it does not. */
bool collectDiscreteReads(Expression& predicate, const System& system, DiscreteReads& reads);

class DiscreteVerdictCache
{
public:
    /** Result of find for a state never judged. */
    static constexpr int kUnknown = -1;
    /** Largest number of location vectors kept in a dense table (two bits each). */
    static constexpr uint64_t kDenseLimit = uint64_t{1} << 24;

    DiscreteVerdictCache() = default;
    DiscreteVerdictCache(const DiscreteVerdictCache&) = delete;
    DiscreteVerdictCache& operator=(const DiscreteVerdictCache&) = delete;

    /** Forgets every verdict and takes the projection to key by. */
    void reset(DiscreteReads reads);
    /** Forgets every verdict, keeps the projection (a used dense table is taken afresh). */
    void clear();

    /** The remembered verdict of the state's discrete part (0 or 1), or kUnknown. The
     * state's key stays ready for a following remember. */
    int find(const DiscreteState& state);
    /** Remembers the verdict of the state last passed to find (which answered kUnknown);
     * nothing when that state cannot be remembered (a tested process without a location
     * in a dense table, a location outside its process's numbering) or was remembered. */
    void remember(bool verdict);

    /** Number of discrete states (keys) remembered. */
    size_t size() const noexcept { return dense ? denseCount : verdicts.size(); }
    /** Verdicts are kept in a dense table (see the file comment). */
    bool isDense() const noexcept { return dense != nullptr; }

private:
    void allocateDense();

    struct FreeDeleter
    {
        void operator()(uint64_t* p) const noexcept;
    };

    void grow();
    uint64_t hashKey() const noexcept;
    bool sameKey(uint32_t entry) const noexcept;

    static constexpr uint32_t kEmpty = UINT32_MAX;  ///< free table slot

    /** How a tested process enters the key. */
    struct Digit
    {
        uint32_t process;  ///< process index
        uint32_t count;    ///< its number of locations; 0: unknown, the local index is the key word
        uint32_t offset;   ///< first entry of its locations in classOf and weights
    };

    DiscreteReads reads;              ///< the projection
    std::vector<Digit> digits;        ///< one per tested process, in the order of reads.processes
    std::vector<int32_t> classOf;     ///< class of each location of each digit with a known count
    size_t keyWords = 0;              ///< words per key: processes then integer slots
    std::vector<int32_t> key;         ///< key of the state last looked up
    uint64_t keyHash = 0;             ///< its hash
    size_t keySlot = 0;               ///< table slot where find stopped (free when unknown)
    bool keyStorable = false;         ///< the state last looked up may be remembered
    std::vector<int32_t> arena;       ///< keys of the entries, keyWords each, in entry order
    std::vector<uint64_t> hashes;     ///< hash of each entry
    std::vector<uint8_t> verdicts;    ///< verdict of each entry
    std::vector<uint32_t> table;      ///< entry numbers (kEmpty: free); size a power of two

    std::unique_ptr<uint64_t[], FreeDeleter> dense; ///< dense mode: two bits per class vector
    size_t denseWords = 0;            ///< words of the dense table
    std::vector<uint64_t> weights;    ///< dense index weight of each location of each digit
    uint64_t denseIndex = 0;          ///< index of the state last looked up
    size_t denseCount = 0;            ///< class vectors remembered
};
