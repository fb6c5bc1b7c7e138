/*
 * Turns a null-terminated array of edge pointers into one shared stored pointer. On a lookup the
 * array is measured, its bytes are hashed and the chain for that key is walked; only a miss
 * allocates a node and copies the array. All state sits in the one TransitionStore behind store():
 * the table, the lease count and the flag of a postponed clear. clearAll and the release of the
 * last lease both end in freeAll, after which stored pointers handed out earlier dangle.
 */
#include "model/state/transition.h"

#include "model/network/edge.h"
#include "model/state/chained_hash_table.h"

#include <xxhash.h>

#include <cassert>
#include <cstring>
#include <new>
#include <ostream>

namespace {
/** A stored transition: the table header, then the copied entries. */
struct TransitionNode
{
    ChainedHashTable::Node header; ///< chain link and 32-bit key
    Edge* entries[1];              ///< first of the (n + 1) copied entries, null last

    static size_t bytesFor(size_t entryCount) noexcept
    {
        // The array is declared with one entry, but a node is allocated as long as it needs. With
        // 8-byte pointers, two edges and the null take 16 + 3 * 8 = 40 bytes.
        return offsetof(TransitionNode, entries) + entryCount * sizeof(Edge*);
    }
};
static_assert(offsetof(TransitionNode, entries) == sizeof(ChainedHashTable::Node),
              "the entries follow the 16-byte node header");

/** The process-wide table with its leases. Created on first use, destroyed at
 * exit (freeing every node, then the bucket array). */
struct TransitionStore
{
    ChainedHashTable table;  ///< stored transitions
    size_t leases = 0;       ///< Transition::Lease objects alive
    bool pending = false;    ///< clearAll waits for the last lease

    ~TransitionStore() { freeAll(); }

    void freeAll() noexcept
    {
        for (size_t b = 0; b < table.getBucketCount(); ++b) {
            ChainedHashTable::Node* node = table.takeBucket(b);
            while (node != nullptr) {
                // The link lies inside the node, so it must be read before the node is freed.
                ChainedHashTable::Node* next = node->next;
                ::operator delete(node);
                node = next;
            }
        }
        assert(table.empty());
        pending = false;
    }
};

TransitionStore& store()
{
    static TransitionStore instance;
    return instance;
}

Edge* const emptyEdges[1] = {nullptr};

uint32_t keyOf(Edge* const* edges, size_t entryCount) noexcept
{
    const uint64_t h = XXH3_64bits(edges, entryCount * sizeof(Edge*));
    // Folds the high half into the low one: h = 0x0000000500000003 gives 3 ^ 5 = 6. The hashed
    // bytes are addresses, so a key can differ from run to run.
    return static_cast<uint32_t>(h ^ (h >> 32));
}
} // namespace

Transition::Lease::Lease() noexcept: held(true) { ++store().leases; }

Transition::Lease::Lease(Lease&& other) noexcept: held(other.held) { other.held = false; }

Transition::Lease& Transition::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // If both objects hold a lease, the count drops from 2 to 1 and the one moved in keeps the
        // table. If other holds none, this may be the last lease and run a pending clear.
        release();
        held = other.held;
        other.held = false;
    }
    return *this;
}

Transition::Lease::~Lease() { release(); }

void Transition::Lease::release() noexcept
{
    if (!held)
        return;
    held = false;
    TransitionStore& s = store();
    assert(s.leases > 0);
    if (--s.leases == 0 && s.pending)
        s.freeAll();
}

Transition Transition::intern(Edge* const* edges)
{
    assert(edges != nullptr && "intern of a null array");
    const size_t entryCount = size(edges);
    if (entryCount == 1)
        return empty();
    const uint32_t key = keyOf(edges, entryCount);
    ChainedHashTable& table = store().table;
    for (ChainedHashTable::Node* node = table.chain(key); node != nullptr; node = node->next) {
        // A chain may also hold nodes with other keys, and an equal key does not prove an equal
        // array, so the entries are compared as well.
        if (node->hash != key)
            continue;
        auto* stored = reinterpret_cast<TransitionNode*>(node);
        if (std::memcmp(stored->entries, edges, entryCount * sizeof(Edge*)) == 0)
            return Transition(stored->entries);
    }
    // Raw operator new pairs with the operator delete in freeAll. If it throws, the table is still
    // unchanged.
    auto* stored = static_cast<TransitionNode*>(::operator new(TransitionNode::bytesFor(entryCount)));
    stored->header.hash = key;
    std::memcpy(stored->entries, edges, entryCount * sizeof(Edge*));
    table.insert(&stored->header);
    return Transition(stored->entries);
}

Transition Transition::empty() noexcept { return Transition(emptyEdges); }

size_t Transition::size(Edge* const* edges) noexcept
{
    if (edges == nullptr)
        return 0;
    size_t n = 0;
    while (edges[n] != nullptr)
        ++n;
    return n + 1;
}

bool Transition::equals(Edge* const* a, Edge* const* b) noexcept
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // Where one array ends first, its null differs from the other's edge, so the loop stops there
    // and reads past neither end.
    for (size_t i = 0;; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == nullptr)
            return true;
    }
}

bool Transition::isControllable(Edge* const* edges) noexcept
{
    for (; edges != nullptr && *edges != nullptr; ++edges)
        if (!(*edges)->controllable)
            return false;
    return true;
}

void Transition::print(std::ostream& out, Edge* const* edges)
{
    for (; edges != nullptr && *edges != nullptr; ++edges) {
        (*edges)->print(out, 0);
        out << "\n";
    }
}

void Transition::clearAll()
{
    TransitionStore& s = store();
    if (s.leases == 0)
        s.freeAll();
    else
        s.pending = true;
}

size_t Transition::storedCount() noexcept { return store().table.size(); }
size_t Transition::leaseCount() noexcept { return store().leases; }
bool Transition::clearPending() noexcept { return store().pending; }
