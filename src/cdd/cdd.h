#pragma once
// Clock decision diagrams: unions of zones as reduced, shared, acyclic graphs.
//
// A diagram is named by a tagged node reference (Ref): bit 0 is the complement
// bit, the other bits the address of the node. FALSE is the plain reference to
// the one static terminal, TRUE its complement, so NOT is a bit flip. A clock
// difference node of the pair (i, j), j < i, holds n >= 2 elements {child,
// bound}: element k covers the values of x_i - x_j within bound k but not
// within bound k - 1; bounds are packed zone bounds in increasing order, the
// last is dbm::kInfinity. A boolean node holds a low and a high child.
//
// Memory and counts. Every node carries a reference count. A node at count 0
// is either fresh (just made, or protected and unprotected again: it still
// holds counts on its children) or dead (released through deref: its children
// were released). Nodes are never freed in the middle of an operation: a
// collection runs only on entry to an outermost operation, after the
// operation's inputs were protected, so every result handed from one call to
// the next (reduce(apply(...)), reduce(extractDbm(...))) stays valid. A result
// that the caller wants to keep across later calls must be counted (cdd_t or
// ref). Collection frees dead and fresh nodes alike, releasing the children of
// the fresh ones first.
//
// The library is process-wide state, single-threaded. Errors print
// "CDD Error: %d\n" on standard error; functions returning int return the code.

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"

namespace cdd
{
/** A tagged node reference. */
using Ref = uintptr_t;

/** Error codes printed as "CDD Error: %d\n" and returned. */
inline constexpr int kErrMemory = -1;
inline constexpr int kErrDerefDead = -4;
inline constexpr int kErrInitialised = -5;
inline constexpr int kErrNullRef = -18;

/** The upper end of the last interval of a node: no bound. */
inline constexpr dbm::packed_bound_t kNoBound = dbm::kInfinity;
/** The lower limit of a node's first interval: minus infinity. */
inline constexpr dbm::packed_bound_t kMinusInfinity = static_cast<dbm::packed_bound_t>(0x80000002u);
/** Raw negation: the lower limit of the interval after bound b (minus infinity gives no bound). */
constexpr dbm::packed_bound_t negate(dbm::packed_bound_t b) noexcept
{
    return b == kMinusInfinity ? kNoBound : static_cast<dbm::packed_bound_t>(1u - static_cast<uint32_t>(b));
}

/** One element of a clock difference node (also the element stack's entry). */
struct Elem
{
    Ref child;
    dbm::packed_bound_t bound;
    uint32_t zero = 0;  // hashed and compared as raw bytes: always 0
};
static_assert(sizeof(Elem) == 16);

/** What a level stands for. */
struct LevelInfo
{
    int32_t type;    // 0 clock difference, 1 boolean
    int32_t clock1;  // i
    int32_t clock2;  // j < i
    int32_t diff;    // pair index i(i-1)/2 + j
};

// ---- references -----------------------------------------------------------

Ref trueRef() noexcept;
Ref falseRef() noexcept;
inline Ref negation(Ref r) noexcept { return r ^ 1u; }
inline bool isComplemented(Ref r) noexcept { return (r & 1u) != 0; }
/** True for the static terminal and the extra terminals. */
bool isTerminal(Ref r) noexcept;
/** The level of the node under r (0xfffff for terminals). */
uint32_t levelOf(Ref r) noexcept;

// ---- lifecycle and configuration -----------------------------------------

/** 0 on success, -5 when already initialised (nothing changes), -1 when memory runs out.
 * maxElements is the size of the pool table at start; larger nodes grow it. */
int initialise(uint32_t maxElements, uint32_t cacheSize, uint32_t stackSize);
/** Initialises with (64, 10000, 10000) once and clears the three handlers. */
void ensureInitialised();
int isInitialised() noexcept;
/** Frees everything; diagrams held after it are invalid (cdd_t destructors then do nothing). */
void done();
void doneIfInitialised();
/** Adds count boolean levels; returns the first new level. */
int addBooleans(uint32_t count);
/** Adds count clocks and one level per new clock pair. */
void addClocks(uint32_t count);
/** Adds count extra terminals. */
void addTerminals(uint32_t count);
/** As addBooleans/addClocks/addTerminals, only by what exceeds the present counts;
 * initialises first (handlers cleared) when needed. */
void ensureClocks(uint32_t booleans, uint32_t clocks, uint32_t terminals);
int clockCount() noexcept;
int booleanCount() noexcept;
int terminalCount() noexcept;
int levelCount() noexcept;
const LevelInfo& levelInfo(uint32_t level);
/** The level of the clock pair (i, j), i > j. */
uint32_t pairLevel(uint32_t i, uint32_t j);

/** Collection report: {nodes, free, elapsed ticks, total ticks, collection number}. */
using CollectHandler = void (*)(int32_t nodes, int32_t freeNodes, double elapsed, double total, int32_t number);
/** Rehash report: {level, buckets, keys, max, number, elapsed ticks, total ticks}. */
using RehashHandler = void (*)(int32_t level, int32_t buckets, int32_t keys, int32_t max, int32_t number,
                               double elapsed, double total);
void setPreCollectHook(void (*hook)());
void setCollectHandler(CollectHandler handler);
void setRehashHandler(RehashHandler handler);
/** Kept for the interface; does nothing. */
void setNoOpHandler(void (*handler)());
void reportGarbageCollection(int32_t nodes, int32_t freeNodes, double elapsed, double total, int32_t number);
void reportRehash(int32_t level, int32_t buckets, int32_t keys, int32_t max, int32_t number, double elapsed,
                  double total);
/** "ZK CDD package release 0.3". */
const char* version();
int versionNumber() noexcept;

/** Flushes the caches and frees every node at count 0. Uncounted references die. */
void collectGarbage();

// ---- store operations -----------------------------------------------------

/** Count + 1 (a dead node is revived first). Terminals and null are left alone. */
void ref(Ref r);
/** Count - 1; at 0 the node dies and releases its children. At count 0 already: -4. */
void deref(Ref r);
/** Count - 1 without releasing anything: drops a protection (the node becomes fresh at 0). */
void unprotect(Ref r);
/** The unique node of level over the elements (first child plain); n = 1 gives the child. */
Ref makeNode(uint32_t level, const Elem* elems, uint32_t n);
/** The unique boolean node, complement normalised; equal children give the child. */
Ref makeBddNode(uint32_t level, Ref low, Ref high);
/** The extra terminal with that index. */
Ref terminal(uint32_t index);
int32_t terminalIndex(Ref r);

// ---- operations -----------------------------------------------------------
// Results are uncounted: valid until the next outermost operation starts unless
// counted (cdd_t or ref). Inputs need no count of their own.

/** op 0: a AND b; op 1: a XOR b. OR and NOT are formed by complementing. */
Ref apply(Ref a, Ref b, uint32_t op);
inline Ref applyAnd(Ref a, Ref b) { return apply(a, b, 0); }
inline Ref applyOr(Ref a, Ref b) { return negation(apply(negation(a), negation(b), 0)); }
/** (a AND b) OR (NOT a AND c). */
Ref ite(Ref a, Ref b, Ref c);
/** a AND the extra terminal with that index. */
Ref andTerminal(Ref a, uint32_t index);
/** a AND interval(level, lower, upper). */
Ref andInterval(Ref a, uint32_t level, dbm::packed_bound_t lower, dbm::packed_bound_t upper);
/** The variable of a boolean level. */
Ref bddVar(uint32_t level);
/** True exactly where x_i - x_j (the level's pair) lies above lower and within upper. */
Ref interval(uint32_t level, dbm::packed_bound_t lower, dbm::packed_bound_t upper);
/** True exactly where x_i - x_j is within bound. */
Ref upper(uint32_t level, dbm::packed_bound_t bound);
/** As interval and upper for any two different clocks, in either orientation. */
Ref clockInterval(uint32_t i, uint32_t j, dbm::packed_bound_t lower, dbm::packed_bound_t upper);
Ref clockUpper(uint32_t i, uint32_t j, dbm::packed_bound_t bound);
/** The diagram of a closed zone of dimension dim (at most clockCount()); FALSE for an empty zone. */
Ref fromDbm(const dbm::packed_bound_t* dbm, uint32_t dim);
/** Writes one zone of d into dbm (dim x dim) and returns d minus that zone. On a
 * reduced diagram the zone is never empty; d = FALSE gives the universal zone and FALSE. */
Ref extractDbm(Ref d, dbm::packed_bound_t* dbm, uint32_t dim);
/** 1 when every point of the closed zone lies in d, else 0. */
int containsDbm(Ref d, const dbm::packed_bound_t* dbm, uint32_t dim);
/** Distinct inner nodes of d; -18 for a null reference. */
int32_t nodeCount(Ref d);
/** Child edges of the inner nodes of d; -18 for a null reference. */
int32_t edgeCount(Ref d);
/** Lists every live node on standard output. */
void printDot();

// ---- store inspection (tests and benchmarks) ------------------------------

/** The elements of the clock difference node under r (children without r's
 * complement bit); returns their number. */
uint32_t nodeElements(Ref r, const Elem** elems);
/** The children of the boolean node under r (without r's complement bit). */
void boolChildren(Ref r, Ref* low, Ref* high);
/** True when a collection will run on entry to the next outermost operation. */
bool collectionPending() noexcept;
/** The reference count of the node under r (0 for terminals). */
uint32_t countOf(Ref r);
/** True when the node under r is dead (released, waiting for collection). */
bool isDead(Ref r);
struct TableStats
{
    uint32_t buckets = 0, capacity = 0, shift = 0, keys = 0, dead = 0;
    bool exists = false;
};
/** The unique table of level in the pool of nodes of n elements (n = 0: boolean pool). */
TableStats tableStats(uint32_t level, uint32_t n);
struct StoreStats
{
    uint64_t nodesInUse = 0;   // nodes in unique tables (live, fresh or dead)
    uint64_t deadNodes = 0;    // of those, dead
    uint64_t pages = 0;
    uint64_t collections = 0;
    uint64_t rehashes = 0;
    uint64_t applyLookups = 0;
    uint64_t applyHits = 0;
};
StoreStats storeStats();

// ---- handle ----------------------------------------------------------------

/** A counted reference: holds one count on its node. */
class cdd_t
{
public:
    cdd_t() noexcept;  // FALSE
    cdd_t(const cdd_t& other);
    explicit cdd_t(Ref r);
    /** The diagram of a closed zone. */
    cdd_t(const dbm::packed_bound_t* dbm, uint32_t dim);
    ~cdd_t();
    cdd_t& operator=(const cdd_t& other);
    cdd_t& operator=(Ref r);
    Ref get() const noexcept { return node; }
    bool operator==(const cdd_t& o) const noexcept { return node == o.node; }

private:
    Ref node;
};

}  // namespace cdd
