// The diagram store: node pages and pools, unique tables, reference counts,
// collection, caches and levels.

#include "cdd/store.h"

#include <xxhash.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace cdd
{
namespace detail
{
namespace
{
// Keeps the nodes of all diagrams so that equal nodes share one reference, and recycles them by
// reference counting. makeNode and makeBddNode look a node up in the table for its level and size,
// or else take memory from a pool and link it in at count 0. A node that deref brings to 0 is
// marked dead and releases its children, but stays in its table, where a lookup can revive it,
// until collect() sweeps it. Collections run on entry to an outermost OperationGuard or through
// collectGarbage(), so results inside a running operation keep their memory. Everything works on
// the one State behind state(), which has to be initialised first.
constexpr const char* kErrorText = "CDD Error: %d\n";

// Tells flushCaches() whether a reference outlives the sweep. Terminals do whatever their count
// field holds, and 0 stands for an unused slot.
bool alive(Ref r)
{
    if (r == 0) return true;
    const Node* n = nodeOf(r);
    return isTerminalNode(n) || n->count > 0;
}

// Reads the level from the node header, so it works only after insertNode() has written it.
UniqueTable* tableOf(const Node* n) { return poolOf(n)->tables[n->level()]; }

// The same tally is kept twice: the pool's decides when to ask for a collection, the table's lets
// collect() skip tables without garbage.
void becomeZero(Node* n)
{
    ++poolOf(n)->zeroCount;
    ++tableOf(n)->zeroCount;
}
void leaveZero(Node* n)
{
    --poolOf(n)->zeroCount;
    --tableOf(n)->zeroCount;
}
// A node at count 0 is either fresh, with its children still counted, or dead, with those counts
// given back. This bit tells the two apart, so whoever sets it must also release the children.
void markDead(Node* n)
{
    n->header |= kDeadBit;
    ++poolOf(n)->deadCount;
    ++tableOf(n)->deadCount;
}

/** Calls f on every child reference of an inner node. */
template <typename F>
void forChildren(Node* n, F f)
{
    const uint32_t k = elementCount(n);
    if (k == 0) {
        f(n->low());
        f(n->high());
    } else {
        Elem* e = n->elems();
        for (uint32_t x = 0; x < k; ++x) f(e[x].child);
    }
}

/** Decrements the nodes on the work stack, releasing the children of every node
 * that reaches 0. Stops at a node whose count is already 0 (-4). */
void releaseWork()
{
    State& s = state();
    while (!s.work.empty()) {
        Node* m = s.work.back();
        s.work.pop_back();
        if (m->count == 0) {
            reportError(kErrDerefDead);
            s.work.clear();
            return;
        }
        // A count at kCountLimit is saturated: the true number of holders is lost, so it is never
        // lowered and the node is never freed.
        if (m->count != kCountLimit) --m->count;
        if (m->count == 0) {
            becomeZero(m);
            markDead(m);
            // Children go on a work stack instead of a recursive call, so a deep diagram does not
            // use up the call stack.
            forChildren(m, [&](Ref c) {
                if (!isTerminalNode(nodeOf(c))) s.work.push_back(nodeOf(c));
            });
        }
    }
}

/** Revives a dead node: its children are counted again; its own count stays 0. */
void reclaim(Node* n)
{
    State& s = state();
    // Only entries above base are handled here; whatever already lies on the shared stack stays
    // untouched.
    const size_t base = s.work.size();
    s.work.push_back(n);
    while (s.work.size() > base) {
        Node* m = s.work.back();
        s.work.pop_back();
        m->header &= ~kDeadBit;
        --poolOf(m)->deadCount;
        --tableOf(m)->deadCount;
        forChildren(m, [&](Ref c) {
            Node* cn = nodeOf(c);
            if (isTerminalNode(cn)) return;
            // The count rises as soon as the child is met, so a dead child reached through two
            // parents is pushed once and leaves zero once.
            if (cn->count == 0) {
                if (cn->dead()) s.work.push_back(cn);
                leaveZero(cn);
            }
            if (cn->count != kCountLimit) ++cn->count;
        });
    }
}

/** Count + 1 on a child that a new node takes. */
void takeChild(Ref c)
{
    Node* n = nodeOf(c);
    if (isTerminalNode(n)) return;
    if (n->count == 0) {
        if (n->dead()) reclaim(n);
        leaveZero(n);
    }
    if (n->count != kCountLimit) ++n->count;
}

void newPage(NodePool* p)
{
    State& s = state();
    // A node that does not fit into one page with the header gets the next multiple of kPageSize.
    const size_t bytes = p->nodeSize + kPageHeader <= kPageSize
                             ? kPageSize
                             : (p->nodeSize + kPageHeader + kPageSize - 1) / kPageSize * kPageSize;
    void* mem = nullptr;
    if (posix_memalign(&mem, kPageSize, bytes) != 0 || mem == nullptr) {
        reportError(kErrMemory);
        throw std::bad_alloc();
    }
    // The first header word chains the pages of the pool for freePool(); the second names the
    // owning pool.
    auto** words = static_cast<void**>(mem);
    words[0] = p->pageList;
    words[1] = p;
    p->pageList = mem;
    const size_t count = (bytes - kPageHeader) / p->nodeSize;
    char* first = static_cast<char*>(mem) + kPageHeader;
    // Link in address order: the last node first, so the first ends at the head.
    for (size_t k = count; k-- > 0;) {
        Node* n = reinterpret_cast<Node*>(first + k * p->nodeSize);
        // insertNode() keeps the mark bits it finds in the header, so they have to start out
        // cleared.
        std::memset(static_cast<void*>(n), 0, p->nodeSize);
        n->next = p->freeList;
        p->freeList = n;
    }
    p->freeCount += count;
    p->nodeCount += count;
    ++p->pageCount;
    ++s.pages;
}

Node* allocNode(NodePool* p)
{
    // The test is strict: in a pool of 1000 nodes, 201 at count 0 ask for a collection (1005 >
    // 1000), while 200 do not.
    if (p->freeList == nullptr) {
        // Collections run only between operations (see OperationGuard): ask for
        // one when a fifth of the pool is garbage, and take a page meanwhile.
        if (p->zeroCount * 5 > p->nodeCount) state().collectWanted = true;
        newPage(p);
    }
    Node* n = p->freeList;
    p->freeList = n->next;
    --p->freeCount;
    ++p->allocCount;
    return n;
}

NodePool* makePool(uint32_t elements)
{
    auto* p = new NodePool{};
    p->elements = elements;
    // Clock nodes take 16 bytes per element after a 16-byte header, so three elements need 16 * 4
    // = 64 bytes.
    p->nodeSize = elements == 0 ? 32 : 16 * (elements + 1);
    p->tables.assign(state().levels.size(), nullptr);
    return p;
}

NodePool* clockPool(uint32_t n)
{
    State& s = state();
    // Pools are indexed by element count. The maximum given to initialise() only sizes the first
    // vector; a larger node extends it here.
    if (n >= s.pools.size()) s.pools.resize(n + 1, nullptr);
    if (s.pools[n] == nullptr) s.pools[n] = makePool(n);
    return s.pools[n];
}

UniqueTable* tableFor(NodePool* p, uint32_t level)
{
    // Grows to the present number of levels and no further, so the level must have been added
    // before.
    if (level >= p->tables.size()) p->tables.resize(state().levels.size(), nullptr);
    UniqueTable*& t = p->tables[level];
    if (t == nullptr) {
        t = new UniqueTable{};
        t->level = level;
    }
    return t;
}

uint32_t clockHash(const Elem* e, uint32_t n)
{
    // Hashes the raw bytes, as makeNode() compares them: equal element lists must match in every
    // byte, not just in child and bound.
    const uint64_t h = XXH3_64bits_withSeed(e, sizeof(Elem) * n, n);
    return static_cast<uint32_t>(h ^ (h >> 32));
}
uint32_t boolHash(Ref low, Ref high)
{
    return (static_cast<uint32_t>(low) * 0xc00005u + static_cast<uint32_t>(high)) * 0x40f1f9u;
}
uint32_t hashOf(Node* n)
{
    const uint32_t k = elementCount(n);
    return k == 0 ? boolHash(n->low(), n->high()) : clockHash(n->elems(), k);
}

// Doubles the buckets. A bucket index is the top bits of the hash, so lowering shift by one
// exposes one more bit and bucket k splits into 2k and 2k + 1. With shift going from 30 to 29, a
// hash starting with bits 101 moves from bucket 2 to bucket 5.
void rehash(UniqueTable* t)
{
    State& s = state();
    const clock_t start = std::clock();
    t->capacity *= 2;
    t->shift -= 1;
    std::vector<Node*> fresh(t->buckets.size() * 2, nullptr);
    for (size_t k = 0; k < t->buckets.size(); ++k) {
        Node** tail[2] = {&fresh[2 * k], &fresh[2 * k + 1]};
        for (Node* n = t->buckets[k]; n != nullptr;) {
            Node* next = n->next;
            const int side = (hashOf(n) >> t->shift) & 1u;
            *tail[side] = n;
            // Appending at the tail keeps both halves in their old order, which the sorted lookups
            // in makeNode() and makeBddNode() depend on.
            tail[side] = &n->next;
            n->next = nullptr;
            n = next;
        }
    }
    t->buckets.swap(fresh);
    const double elapsed = static_cast<double>(std::clock() - start);
    s.rehashTotal += elapsed;
    ++s.rehashes;
    if (s.rehashHandler)
        s.rehashHandler(static_cast<int32_t>(t->level), static_cast<int32_t>(t->buckets.size()),
                        static_cast<int32_t>(t->keys), static_cast<int32_t>(t->capacity),
                        static_cast<int32_t>(s.rehashes), elapsed, s.rehashTotal);
}

/** Links a newly made node (count 0, fresh) at *link. */
void insertNode(UniqueTable* t, Node** link, Node* n, uint32_t level)
{
    n->next = *link;
    *link = n;
    // The level must be in place before becomeZero(), which finds the table through it. The
    // assignment also clears a dead bit.
    n->header = (n->header & (kMarkBit | (kMarkBit << 1))) | level;
    n->count = 0;
    ++t->keys;
    becomeZero(n);
    // Growing comes last because it rebuilds the chains, after which link no longer points into
    // the table.
    if (t->keys > t->capacity) rehash(t);
}

void forEachPool(void (*f)(NodePool*))
{
    State& s = state();
    if (s.boolPool) f(s.boolPool);
    for (NodePool* p : s.pools)
        if (p) f(p);
}

// Needs every doomed node at count 0 already, so collect() calls it between marking and sweeping.
// An entry left behind would later return a reference to reused memory.
void flushCaches()
{
    State& s = state();
    for (ApplyEntry& e : s.applyCache)
        if (e.a != 0 && !(alive(e.a) && alive(e.b) && alive(e.result))) e = ApplyEntry{};
    for (auto* cache : {&s.existCache, &s.replaceCache})
        for (GenEntry& e : *cache)
            if (e.a != 0 && !(alive(e.a) && alive(e.result))) e = GenEntry{};
    for (ElimEntry& e : s.elimCache) e = ElimEntry{};
}

/** Frees every node at count 0: fresh nodes first release their children. */
void collect()
{
    State& s = state();
    const clock_t start = std::clock();
    if (s.preCollect) s.preCollect();
    s.collectWanted = false;
    // Fresh nodes die first; their children may die with them, in any pool.
    forEachPool([](NodePool* p) {
        State& st = state();
        for (UniqueTable* t : p->tables) {
            // One pass is enough: releaseWork() marks each node it brings to 0 dead at once, so no
            // fresh node can turn up behind the scan.
            if (t == nullptr || t->zeroCount == t->deadCount) continue;
            for (Node* head : t->buckets)
                for (Node* n = head; n != nullptr; n = n->next)
                    if (n->count == 0 && !n->dead()) {
                        // Marking leaves the node linked in its chain, so the walk over n->next
                        // stays valid.
                        markDead(n);
                        forChildren(n, [&](Ref c) {
                            if (!isTerminalNode(nodeOf(c))) st.work.push_back(nodeOf(c));
                        });
                        releaseWork();
                    }
        }
    });
    // Only now is every node that will be freed at count 0: drop the cache
    // entries that name one, before its memory can be reused.
    flushCaches();
    forEachPool([](NodePool* p) {
        uint64_t freed = 0;
        for (UniqueTable* t : p->tables) {
            if (t == nullptr || t->deadCount == 0) continue;
            uint32_t here = 0;
            for (Node*& head : t->buckets)
                for (Node** link = &head; *link != nullptr;) {
                    Node* n = *link;
                    if (n->dead()) {
                        *link = n->next;
                        // Drops the level and dead bit but keeps the mark bits, then hands the
                        // node to the free list. Its page stays with the pool until freePool().
                        n->header &= kMarkBit | (kMarkBit << 1);
                        n->next = p->freeList;
                        p->freeList = n;
                        ++here;
                    } else {
                        link = &n->next;
                    }
                }
            t->keys -= here;
            t->zeroCount -= here;
            t->deadCount -= here;
            freed += here;
        }
        p->freeCount += freed;
        p->zeroCount -= freed;
        p->deadCount -= freed;
        p->allocCount -= freed;
        ++p->collectCount;
    });
    const double elapsed = static_cast<double>(std::clock() - start);
    s.collectTotal += elapsed;
    ++s.collections;
    if (s.collectHandler) {
        uint64_t nodes = 0, freeNodes = 0;
        if (s.boolPool) nodes += s.boolPool->nodeCount, freeNodes += s.boolPool->freeCount;
        for (NodePool* p : s.pools)
            if (p) nodes += p->nodeCount, freeNodes += p->freeCount;
        s.collectHandler(static_cast<int32_t>(nodes), static_cast<int32_t>(freeNodes), elapsed, s.collectTotal,
                         static_cast<int32_t>(s.collections));
    }
}

void freePool(NodePool* p)
{
    for (UniqueTable* t : p->tables) delete t;
    for (void* page = p->pageList; page != nullptr;) {
        // The link lies inside the page itself, so it is read before the page is freed.
        void* prev = static_cast<void**>(page)[0];
        std::free(page);
        page = prev;
    }
    delete p;
}

// New levels start with null tables; tableFor() makes each on first use.
void growTables(size_t levels)
{
    State& s = state();
    if (s.boolPool) s.boolPool->tables.resize(levels, nullptr);
    for (NodePool* p : s.pools)
        if (p) p->tables.resize(levels, nullptr);
}

}  // namespace

// Only prints. Callers decide themselves whether to return, clear up or throw.
void reportError(int code) { std::fprintf(stderr, kErrorText, code); }

// Gives a dead node its counted children back. Its own count stays 0, so it still needs a ref to
// outlive the next collection.
void revive(Ref r)
{
    Node* n = nodeOf(r);
    if (!isTerminalNode(n) && n->count == 0 && n->dead()) reclaim(n);
}

State& state()
{
    static State s;
    return s;
}

OperationGuard::OperationGuard(Ref a, Ref b, Ref c): in{a, b, c}, stackTop(state().top), outer(state().depth == 0)
{
    State& s = state();
    if (outer) {
        // Operands are counted before the collection, so even an uncounted one survives it. An
        // uncounted result that is not an operand here can be freed, and has to be held by the
        // caller.
        for (Ref r : in) ref(r);
        if (s.collectWanted) collect();
    }
    ++s.depth;
}

OperationGuard::~OperationGuard()
{
    // Also runs when an exception leaves the operation, which restores the depth and drops
    // whatever was pushed on the element stack. Operands lose only the guard's count; unprotect
    // keeps the children of one that falls back to 0.
    State& s = state();
    --s.depth;
    s.top = stackTop;
    if (outer)
        for (Ref r : in) unprotect(r);
}

}  // namespace detail

using namespace detail;

// True is the complement of the false terminal, so negating a diagram flips bit 0 and builds no
// nodes.
Ref trueRef() noexcept { return falseR() | 1u; }
Ref falseRef() noexcept { return falseR(); }
bool isTerminal(Ref r) noexcept { return isTerminalNode(nodeOf(r)); }
uint32_t levelOf(Ref r) noexcept { return nodeOf(r)->level(); }

// Sets up an empty store without levels. A second call without done() in between changes nothing
// and returns an error code.
int initialise(uint32_t maxElements, uint32_t cacheSize, uint32_t stackSize)
{
    State& s = state();
    if (s.initialised) {
        reportError(kErrInitialised);
        return kErrInitialised;
    }
    s = State{};
    s.maxElements = maxElements;
    s.terminal = Node{nullptr, kTerminalLevel, 0};
    s.collectHandler = reportGarbageCollection;
    s.rehashHandler = reportRehash;
    // Each cache has at least one slot, so a size of 0 is accepted.
    if (cacheSize == 0) cacheSize = 1;
    try {
        s.applyCache.assign(cacheSize, ApplyEntry{});
        s.existCache.assign(cacheSize, GenEntry{});
        s.replaceCache.assign(cacheSize, GenEntry{});
        s.elimCache.assign(cacheSize, ElimEntry{});
        s.stack.assign(stackSize == 0 ? 16 : stackSize, Elem{0, 0, 0});
        s.pools.assign(static_cast<size_t>(maxElements) + 1, nullptr);
        s.boolPool = makePool(0);
    } catch (const std::bad_alloc&) {
        reportError(kErrMemory);
        // Returns to the uninitialised state, so a later call can try again.
        s = State{};
        return kErrMemory;
    }
    s.initialised = true;
    // The state is a function-local static whose destructor drops the pool table but not the
    // pools: free them when the program ends. Registered after the state was made, the hook
    // runs before the state's destructor.
    static const bool freedAtExit = std::atexit([] { doneIfInitialised(); }) == 0;
    (void)freedAtExit;
    return 0;
}

void ensureInitialised()
{
    if (state().initialised) return;
    initialise(64, 10000, 10000);
    // initialise() installs handlers that print to stderr; a store set up implicitly stays quiet.
    setPreCollectHook(nullptr);
    setCollectHandler(nullptr);
    setRehashHandler(nullptr);
}

int isInitialised() noexcept { return state().initialised ? 1 : 0; }

// Frees all nodes at once whatever their counts, which makes every outstanding reference invalid.
void done()
{
    State& s = state();
    if (s.boolPool) freePool(s.boolPool);
    for (NodePool* p : s.pools)
        if (p) freePool(p);
    for (Node* t : s.extraTerminals) delete t;
    s = State{};
}

void doneIfInitialised()
{
    if (state().initialised) done();
}

// Returns the level of the first new variable. Levels are only appended, so existing nodes keep
// their level numbers.
int addBooleans(uint32_t count)
{
    State& s = state();
    const int first = static_cast<int>(s.levels.size());
    s.levels.resize(s.levels.size() + count, LevelInfo{1, 0, 0, 0});
    growTables(s.levels.size());
    s.booleans += static_cast<int32_t>(count);
    return first;
}

// Adds a level for each pair of a new clock with a lower one. Clock 0 has no lower partner, so
// three clocks in an empty store give the pairs (1,0), (2,0), (2,1) and thus three levels.
void addClocks(uint32_t count)
{
    State& s = state();
    const uint32_t w = static_cast<uint32_t>(s.clocks);
    for (uint32_t c = w; c < w + count; ++c) {
        if (c == 0) continue;
        for (uint32_t j = 0; j < c; ++j) {
            // Numbers the pairs row by row: (3,1) gets 3 * 2 / 2 + 1 = 4. Pairs of earlier clocks
            // keep their number when clocks are added.
            const uint32_t diff = c * (c - 1) / 2 + j;
            if (s.pairToLevel.size() <= diff) s.pairToLevel.resize(diff + 1, 0);
            // Pair number and level differ once booleans come in between: two clocks, one boolean,
            // then a third clock put pair (2,0), number 1, on level 2.
            s.pairToLevel[diff] = static_cast<uint32_t>(s.levels.size());
            s.levels.push_back(LevelInfo{0, static_cast<int32_t>(c), static_cast<int32_t>(j), static_cast<int32_t>(diff)});
        }
    }
    growTables(s.levels.size());
    s.clocks = static_cast<int32_t>(w + count);
}

void addTerminals(uint32_t count)
{
    State& s = state();
    for (uint32_t k = 0; k < count; ++k) {
        // Own allocation, 16-byte aligned, so bit 0 of its reference is free.
        Node* t = new Node{nullptr, kTerminalLevel, static_cast<uint32_t>(s.extraTerminals.size())};
        s.extraTerminals.push_back(t);
    }
}

// Raises each kind to at least the given number and never shrinks. Asking for 5 clocks when 3
// exist adds 2; asking for 2 adds none.
void ensureClocks(uint32_t booleans, uint32_t clocks, uint32_t terminals)
{
    if (!isInitialised()) {
        initialise(64, 10000, 10000);
        setPreCollectHook(nullptr);
        setCollectHandler(nullptr);
        setNoOpHandler(nullptr);
        setRehashHandler(nullptr);
        addBooleans(booleans);
        addClocks(clocks);
        addTerminals(terminals);
        return;
    }
    if (static_cast<int>(booleans) > booleanCount()) addBooleans(booleans - static_cast<uint32_t>(booleanCount()));
    if (static_cast<int>(clocks) > clockCount()) addClocks(clocks - static_cast<uint32_t>(clockCount()));
    if (static_cast<int>(terminals) > terminalCount()) addTerminals(terminals - static_cast<uint32_t>(terminalCount()));
}

int clockCount() noexcept { return state().clocks; }
int booleanCount() noexcept { return state().booleans; }
int terminalCount() noexcept { return static_cast<int>(state().extraTerminals.size()); }
int levelCount() noexcept { return static_cast<int>(state().levels.size()); }
// The reference points into the level vector, so adding levels can invalidate it.
const LevelInfo& levelInfo(uint32_t level)
{
    assert(level < state().levels.size() && "level out of range");
    return state().levels[level];
}
// Expects the larger clock first: (2,1) looks up entry 2 * 1 / 2 + 1 = 2.
uint32_t pairLevel(uint32_t i, uint32_t j)
{
    assert(i > j && static_cast<int>(i) < clockCount() && "clock pair out of range");
    return state().pairToLevel[i * (i - 1) / 2 + j];
}

void setPreCollectHook(void (*hook)()) { state().preCollect = hook; }
void setCollectHandler(CollectHandler handler) { state().collectHandler = handler; }
void setRehashHandler(RehashHandler handler) { state().rehashHandler = handler; }
void setNoOpHandler(void (*)()) {}

void reportGarbageCollection(int32_t nodes, int32_t freeNodes, double elapsed, double total, int32_t number)
{
    std::fprintf(stderr, "Garbage collection #%d: %d nodes / %d free", number, nodes, freeNodes);
    // Times are std::clock() ticks, a million per second on POSIX systems: 2500000 prints as 2.5s.
    // They measure processor time, not elapsed time.
    std::fprintf(stderr, " / %.1fs / %.1fs total\n", elapsed / 1e6, total / 1e6);
}

void reportRehash(int32_t level, int32_t buckets, int32_t keys, int32_t max, int32_t number, double elapsed,
                  double total)
{
    std::fprintf(stderr, "Rehash #%d: level %d / %d buckets / %d keys / %d max / %.1fs / %.1fs total\n", number, level,
                 buckets, keys, max, elapsed / 1e6, total / 1e6);
}

const char* version()
{
    // Every call returns this same buffer, so the caller must not free it.
    static char buffer[100];
    std::snprintf(buffer, sizeof buffer, "ZK CDD package release %d.%d", 0, 3);
    return buffer;
}
int versionNumber() noexcept { return 3; }

void collectGarbage()
{
    if (state().initialised) collect();
}

void ref(Ref r)
{
    if (r == 0) return;
    Node* n = nodeOf(r);
    if (isTerminalNode(n)) return;
    // Besides counting, this revives a dead node, so its children are counted again before anyone
    // relies on them.
    takeChild(r);
}

// Gives up a count for good: at 0 the node is marked dead and its children are released in turn.
// For a result still to be handed on, use unprotect.
void deref(Ref r)
{
    if (r == 0) return;
    Node* n = nodeOf(r);
    if (isTerminalNode(n)) return;
    if (n->count == 0) {
        reportError(kErrDerefDead);
        return;
    }
    state().work.push_back(n);
    releaseWork();
}

// Undoes a ref without releasing children. At 0 the node becomes fresh again, so it can be
// returned uncounted or taken by a new parent.
void unprotect(Ref r)
{
    if (r == 0) return;
    Node* n = nodeOf(r);
    if (isTerminalNode(n)) return;
    assert(n->count > 0 && "unprotect of an unprotected node");
    if (n->count == 0 || n->count == kCountLimit) return;
    if (--n->count == 0) becomeZero(n);
}

// Returns the one node with these elements, uncounted. The caller must already have joined
// neighbours with equal children, as reduceCore does; this is not tested here.
Ref makeNode(uint32_t level, const Elem* elems, uint32_t n)
{
    assert(n >= 1 && "a node needs an element");
    // A single interval covers every value and so tests nothing: its child stands for the node.
    if (n == 1) return elems[0].child;
    assert(!isComplemented(elems[0].child) && "first child must be plain");
    NodePool* p = clockPool(n);
    UniqueTable* t = tableFor(p, level);
    const size_t bytes = sizeof(Elem) * n;
    const uint32_t h = clockHash(elems, n);
    // Chains are sorted by falling byte order. The search stops at the first node that is not
    // greater, which is either the match or the place to insert.
    Node** link = &t->buckets[h >> t->shift];
    int cmp = 1;
    while (*link != nullptr && (cmp = std::memcmp((*link)->elems(), elems, bytes)) > 0) link = &(*link)->next;
    if (*link != nullptr && cmp == 0) {
        Node* found = *link;
        if (found->count == 0 && found->dead()) reclaim(found);
        return refOf(found);
    }
    // The new node owns a count on each child. Neither this nor the allocation unlinks nodes, so
    // link stays valid until the insertion.
    for (uint32_t k = 0; k < n; ++k) takeChild(elems[k].child);
    Node* node = allocNode(p);
    std::memcpy(static_cast<void*>(node->elems()), elems, bytes);
    insertNode(t, link, node, level);
    return refOf(node);
}

Ref makeBddNode(uint32_t level, Ref low, Ref high)
{
    if (low == high) return low;
    // Keeps the low child plain so that a function and its negation share a node. For low true and
    // high false, the node stores false and true and the reference returned is complemented.
    const Ref c = low & 1u;
    const Ref lo = low ^ c, hi = high ^ c;
    UniqueTable* t = tableFor(state().boolPool, level);
    const uint32_t h = boolHash(lo, hi);
    Node** link = &t->buckets[h >> t->shift];
    // Sorted by falling low and then falling high, so the loop ends at the match or the insertion
    // point.
    while (*link != nullptr && ((*link)->low() > lo || ((*link)->low() == lo && (*link)->high() > hi)))
        link = &(*link)->next;
    if (*link != nullptr && (*link)->low() == lo && (*link)->high() == hi) {
        Node* found = *link;
        if (found->count == 0 && found->dead()) reclaim(found);
        return refOf(found) ^ c;
    }
    takeChild(lo);
    takeChild(hi);
    Node* node = allocNode(state().boolPool);
    node->low() = lo;
    node->high() = hi;
    insertNode(t, link, node, level);
    return refOf(node) ^ c;
}

Ref terminal(uint32_t index)
{
    assert(index < state().extraTerminals.size() && "no such terminal");
    return refOf(state().extraTerminals[index]);
}

// Terminals keep their index in the count field, which is why ref, deref and unprotect all leave
// terminals alone.
int32_t terminalIndex(Ref r) { return static_cast<int32_t>(nodeOf(r)->count); }

// Hands out the node's own array. A complement bit on r is not applied to the children; the caller
// has to pass it down.
uint32_t nodeElements(Ref r, const Elem** elems)
{
    Node* n = nodeOf(r);
    *elems = n->elems();
    return elementCount(n);
}

// As with nodeElements(), the children come as stored, without the sign of r.
void boolChildren(Ref r, Ref* low, Ref* high)
{
    Node* n = nodeOf(r);
    *low = n->low();
    *high = n->high();
}

bool collectionPending() noexcept { return state().collectWanted; }

uint32_t countOf(Ref r)
{
    const Node* n = nodeOf(r);
    // The count field of a terminal is not a reference count, so 0 is reported for it.
    return isTerminalNode(n) ? 0 : n->count;
}

bool isDead(Ref r) { return !isTerminalNode(nodeOf(r)) && nodeOf(r)->dead(); }

// n is the element count, with 0 choosing the boolean pool. A missing table is reported as such
// and not created.
TableStats tableStats(uint32_t level, uint32_t n)
{
    State& s = state();
    NodePool* p = n == 0 ? s.boolPool : (n < s.pools.size() ? s.pools[n] : nullptr);
    TableStats out;
    if (p == nullptr || level >= p->tables.size() || p->tables[level] == nullptr) return out;
    const UniqueTable* t = p->tables[level];
    out.buckets = static_cast<uint32_t>(t->buckets.size());
    out.capacity = t->capacity;
    out.shift = t->shift;
    out.keys = t->keys;
    out.dead = t->deadCount;
    out.exists = true;
    return out;
}

StoreStats storeStats()
{
    State& s = state();
    StoreStats out;
    auto add = [&](NodePool* p) {
        if (p == nullptr) return;
        // Nodes at count 0 are included until a collection frees them.
        out.nodesInUse += p->allocCount;
        out.deadNodes += p->deadCount;
    };
    add(s.boolPool);
    for (NodePool* p : s.pools) add(p);
    out.pages = s.pages;
    out.collections = s.collections;
    out.rehashes = s.rehashes;
    out.applyLookups = s.applyLookups;
    out.applyHits = s.applyHits;
    return out;
}

// ---- handle ----------------------------------------------------------------

cdd_t::cdd_t() noexcept: node(falseR()) {}
cdd_t::cdd_t(const cdd_t& other): node(other.node) { ref(node); }
// Takes a count of its own, which is what turns the uncounted result of an operation into one that
// survives later collections.
cdd_t::cdd_t(Ref r): node(r) { ref(node); }
cdd_t::~cdd_t()
{
    // After done() the node's memory is gone, so a handle that outlives the store must not touch
    // it.
    if (state().initialised) deref(node);
}
cdd_t& cdd_t::operator=(const cdd_t& other)
{
    if (node == other.node) return *this;
    // The new node is counted before the old one is released. If it lies below the old one, the
    // reverse order could mark it dead only to revive it at once.
    ref(other.node);
    deref(node);
    node = other.node;
    return *this;
}
cdd_t& cdd_t::operator=(Ref r)
{
    if (node == r) return *this;
    ref(r);
    deref(node);
    node = r;
    return *this;
}

}  // namespace cdd
