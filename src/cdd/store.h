#pragma once
// Inside the diagram store: node layout, pools, unique tables, caches and the
// guard that every outermost operation takes (library internal).
//
// Node header: next (bucket chain or free list), a 32-bit word with the level
// in bits 0-19, the dead flag in bit 20 and the two traversal marks in bits
// 30-31, and a 32-bit word that is the reference count of an inner node (the
// index of an extra terminal). A clock difference node of n elements is the
// header followed by n Elem records (16(n + 1) bytes); a boolean node is the
// header followed by low and high (32 bytes).
//
// Pages are 4096 bytes aligned to 4096 (larger multiples for nodes of more than
// 254 elements, one node each); a page starts with the previous page and the
// owning pool, so the pool of a node is found by masking its address.

#include <cstdint>
#include <vector>

#include "cdd/cdd.h"

namespace cdd::detail
{
inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPageHeader = 16;
inline constexpr uint32_t kTerminalLevel = 0xfffff;
inline constexpr uint32_t kLevelMask = 0xfffff;
inline constexpr uint32_t kDeadBit = 1u << 20;
inline constexpr uint32_t kMarkBit = 1u << 30;
inline constexpr uint32_t kCountLimit = 0xffffffffu;  // sticky, never reached in practice

struct Node
{
    Node* next;
    uint32_t header;
    uint32_t count;  // index in extra terminals
    uint32_t level() const noexcept { return header & kLevelMask; }
    bool dead() const noexcept { return (header & kDeadBit) != 0; }
    Elem* elems() noexcept { return reinterpret_cast<Elem*>(this + 1); }
    Ref& low() noexcept { return reinterpret_cast<Ref*>(this + 1)[0]; }
    Ref& high() noexcept { return reinterpret_cast<Ref*>(this + 1)[1]; }
};
static_assert(sizeof(Node) == 16);

inline Node* nodeOf(Ref r) noexcept { return reinterpret_cast<Node*>(r & ~Ref{1}); }
inline Ref refOf(const Node* n) noexcept { return reinterpret_cast<Ref>(n); }

struct UniqueTable
{
    uint32_t level;
    uint32_t zeroCount = 0;  // nodes at count 0 (fresh or dead)
    uint32_t deadCount = 0;
    uint32_t keys = 0;
    uint32_t capacity = 1024;
    uint32_t shift = 24;
    std::vector<Node*> buckets = std::vector<Node*>(256, nullptr);
};

struct NodePool
{
    uint32_t nodeSize;
    uint32_t elements;  // n for clock pools, 0 for the boolean pool
    uint64_t freeCount = 0, pageCount = 0, nodeCount = 0, zeroCount = 0, deadCount = 0;
    uint64_t allocCount = 0, collectCount = 0;
    double collectTime = 0;
    Node* freeList = nullptr;
    void* pageList = nullptr;
    std::vector<UniqueTable*> tables;
};

inline NodePool* poolOf(const Node* n) noexcept
{
    const uintptr_t page = reinterpret_cast<uintptr_t>(n) & ~uintptr_t{kPageSize - 1};
    return reinterpret_cast<NodePool**>(page)[1];
}
/** Number of elements of a clock difference node. */
inline uint32_t elementCount(const Node* n) noexcept { return poolOf(n)->elements; }

struct ApplyEntry
{
    Ref result = 0, a = 0, b = 0;
    uint32_t op = 0;
};
struct GenEntry
{
    Ref result = 0, a = 0;
    uint64_t b = 0;
    uint32_t generation = 0;
};
struct ElimEntry
{
    Ref result = 0, a = 0;
    int32_t lower = 0, upper = 0;
    uint32_t i = 0, j = 0, generation = 0;
};

struct State
{
    bool initialised = false;
    uint32_t maxElements = 0;
    Node terminal{nullptr, 0, 0};
    std::vector<Node*> extraTerminals;
    std::vector<LevelInfo> levels;
    std::vector<uint32_t> pairToLevel;
    int32_t clocks = 0, booleans = 0;
    NodePool* boolPool = nullptr;
    std::vector<NodePool*> pools;  // by element count, grows on demand
    std::vector<ApplyEntry> applyCache;
    std::vector<GenEntry> existCache, replaceCache;
    std::vector<ElimEntry> elimCache;
    uint32_t generation = 0;
    std::vector<Elem> stack;  // element stack, grows on demand
    size_t top = 0;
    std::vector<Node*> work;  // deref / reclaim work stack
    void (*preCollect)() = nullptr;
    CollectHandler collectHandler = nullptr;
    RehashHandler rehashHandler = nullptr;
    uint64_t collections = 0, rehashes = 0, pages = 0, applyLookups = 0, applyHits = 0;
    double collectTotal = 0, rehashTotal = 0;
    bool collectWanted = false;
    uint32_t depth = 0;  // nesting of operations; collections run only at depth 0
};

State& state();

inline Ref falseR() noexcept { return refOf(&state().terminal); }
inline bool isTerminalNode(const Node* n) noexcept { return n->level() == kTerminalLevel; }

/** Pushes an element on the element stack (grows on demand). */
inline void push(Ref child, dbm::packed_bound_t bound)
{
    State& s = state();
    if (s.top == s.stack.size()) s.stack.resize(s.stack.size() * 2 + 16);
    s.stack[s.top++] = Elem{child, bound, 0};
}

/** Taken by every outermost operation: protects its inputs, runs a pending
 * collection, and restores the element stack and the protections on exit. */
class OperationGuard
{
public:
    OperationGuard(Ref a = 0, Ref b = 0, Ref c = 0);
    ~OperationGuard();
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

private:
    Ref in[3];
    size_t stackTop;
    bool outer;
};

/** Brings a dead node found in a cache back to life (children counted again). */
void revive(Ref r);
/** Prints "CDD Error: %d\n" on standard error. */
void reportError(int code);
/** interval() without the guard. */
Ref intervalCore(uint32_t level, dbm::packed_bound_t lower, dbm::packed_bound_t upper);
/** Apply core (op 0 and, 1 xor) without the guard. */
Ref applyCore(Ref a, Ref b, uint32_t op);
/** a OR b without the guard (NOT (NOT a AND NOT b)); both and the result uncounted. */
inline Ref orCore(Ref a, Ref b) { return applyCore(a ^ 1u, b ^ 1u, 0) ^ 1u; }
/** The raw elements of the node under r and its level pair. */
inline const LevelInfo& infoOf(const Node* n) { return state().levels[n->level()]; }

}  // namespace cdd::detail
