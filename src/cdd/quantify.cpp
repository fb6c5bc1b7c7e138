// Quantification and renaming, node by node.
//
// Quantifying a clock k removes every node of a pair that holds k. Each
// element of such a node says p < x_i - x_j <= q on its paths; before the node
// is dropped, that interval is pushed down its child (eliminate): every node
// below of a pair that shares a quantified clock with (i, j) combines with it
// into an interval on the remaining pair (the Fourier-Motzkin step), which is
// conjoined below that node. What is left of the child is quantified in turn.
// Several clocks are quantified one after the other (see exist).
//
// Both recursions are memoised per call: the quantification cache by the
// diagram, the elimination cache by the diagram, the interval and its clocks;
// the generation counter, raised at the start of every call, keeps entries of
// earlier calls (other clock arrays) from matching. Nodes are never freed in
// the middle of an operation, so the uncounted results in the caches stay
// valid for the whole call.

#include "cdd/quantify.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "cdd/store.h"

namespace cdd
{
using namespace detail;
using dbm::packed_bound_t;

namespace
{
/** (v AND hi) OR (NOT v AND lo) for the variable of a boolean level. */
Ref iteVar(uint32_t level, Ref hi, Ref lo)
{
    const Ref v = makeBddNode(level, falseR(), falseR() | 1u);
    ref(v);
    const Ref t = applyCore(v, hi, 0);
    ref(t);
    const Ref f = applyCore(v ^ 1u, lo, 0);
    ref(f);
    const Ref r = orCore(t, f);
    for (Ref x : {v, t, f}) unprotect(x);
    return r;
}

/** A lower limit at or below minus infinity (the negation of no bound included). */
bool belowAll(packed_bound_t b) { return b <= static_cast<packed_bound_t>(0x80000003u); }
/** A limit that absorbs every sum: no bound or minus infinity. */
bool unbounded(packed_bound_t b) { return b >= kNoBound || belowAll(b); }

/** Raw negation as in the element format (1 - b), minus infinity to no bound. */
packed_bound_t neg(packed_bound_t b) { return belowAll(b) ? kNoBound : negate(b); }

/** The sum of two upper bounds (strict when either is); no bound when it leaves the range. */
packed_bound_t upperSum(packed_bound_t a, packed_bound_t b)
{
    const int64_t v = int64_t{a & ~1} + int64_t{b & ~1} + (a & b & 1);
    return v > dbm::kLargestFinite ? kNoBound : v <= int64_t{kMinusInfinity} ? kMinusInfinity
                                                                             : static_cast<packed_bound_t>(v);
}
/** The sum of two exclusive lower limits (bit 0 set when either has it). */
packed_bound_t lowerSum(packed_bound_t a, packed_bound_t b)
{
    const int64_t v = int64_t{a & ~1} + int64_t{b & ~1} + ((a | b) & 1);
    return v > dbm::kLargestFinite ? kNoBound : v <= int64_t{kMinusInfinity} ? kMinusInfinity
                                                                             : static_cast<packed_bound_t>(v);
}

/** x_r - x_s above lower and within upper, for two different clocks in either order;
 * FALSE when nothing lies between them. */
Ref pairInterval(uint32_t r, uint32_t s, packed_bound_t lower, packed_bound_t upper)
{
    if (belowAll(lower)) lower = kMinusInfinity;
    if (upper > dbm::kLargestFinite) upper = kNoBound;
    if (upper <= lower) return falseR();
    if (s < r) return intervalCore(pairLevel(r, s), lower, upper);
    // x_r - x_s in (lower, upper] is x_s - x_r in [-upper, -lower).
    const packed_bound_t bottom = upper == kNoBound ? kMinusInfinity : negate(upper);
    return intervalCore(pairLevel(s, r), bottom, neg(lower));
}

/** The entry in slot when it belongs to this call (its generation) and `same` recognises its
 * arguments: revived into result, true. */
template <typename Entry, typename Same>
bool cacheHit(const Entry& slot, uint32_t generation, Same same, Ref& result)
{
    if (slot.generation != generation || !same(slot)) return false;
    revive(slot.result);
    result = slot.result;
    return true;
}

/** A non-terminal diagram's top node, read once; the children it hands out carry the
 * diagram's complement bit. */
struct NodeView
{
    explicit NodeView(Ref d): node(nodeOf(d)), c(d & 1u), info(infoOf(node)), level(node->level()) {}

    bool boolean() const { return info.type == 1; }
    Ref low() const { return node->low() ^ c; }
    Ref high() const { return node->high() ^ c; }
    uint32_t clock1() const { return static_cast<uint32_t>(info.clock1); }
    uint32_t clock2() const { return static_cast<uint32_t>(info.clock2); }

    /** The union over the elements of a clock node of part(lower, upper, child): lower <
     * x_i - x_j <= upper is the element's interval, child its child. part answers an
     * uncounted diagram and leaves nothing protected; so does the union. */
    template <typename Part>
    Ref unionOfElements(Part part) const
    {
        const uint32_t k = elementCount(node);
        const Elem* e = node->elems();
        Ref result = falseR();
        ref(result);
        packed_bound_t lower = kMinusInfinity;
        for (uint32_t x = 0; x < k; ++x) {
            const packed_bound_t upper = e[x].bound;
            const Ref piece = part(lower, upper, e[x].child ^ c);
            ref(piece);
            const Ref next = orCore(result, piece);
            ref(next);
            unprotect(piece);
            unprotect(result);
            result = next;
            lower = upper;
        }
        unprotect(result);
        return result;
    }

    Node* node;
    Ref c;
    const LevelInfo& info;
    uint32_t level;
};

/** (lower, upper] on the level of a clock pair, conjoined with sub; all uncounted. */
Ref onLevel(uint32_t level, packed_bound_t lower, packed_bound_t upper, Ref sub)
{
    ref(sub);
    const Ref iv = intervalCore(level, lower, upper);
    ref(iv);
    const Ref r = applyCore(iv, sub, 0);
    unprotect(iv);
    unprotect(sub);
    return r;
}

struct Quantifier
{
    const int32_t* levels;
    const int32_t* clocks;
    uint32_t n;
    uint32_t generation;
    std::vector<packed_bound_t> m;  // intervals of the nodes being eliminated, n x n

    bool marked(uint32_t c) const { return clocks[c] != 0; }

    Ref exist(Ref d)
    {
        if (isTerminal(d)) return d;
        State& s = state();
        Ref result;
        if (cacheHit(s.existCache[d % s.existCache.size()], generation, [d](const GenEntry& e) { return e.a == d; },
                     result))
            return result;
        const NodeView node(d);
        if (node.boolean()) {
            const Ref lo = exist(node.low());
            ref(lo);
            const Ref hi = exist(node.high());
            ref(hi);
            result = levels[node.level] ? orCore(lo, hi) : iteVar(node.level, hi, lo);
            unprotect(lo);
            unprotect(hi);
        } else if (const uint32_t i = node.clock1(), j = node.clock2(); marked(i) || marked(j)) {
            result = node.unionOfElements([&](packed_bound_t p, packed_bound_t q, Ref child) {
                const packed_bound_t oldUp = m[i * n + j], oldDown = m[j * n + i];
                m[i * n + j] = q;
                m[j * n + i] = neg(p);
                const Ref pushed = eliminate(child, p, i, j, q);
                ref(pushed);
                const Ref part = exist(pushed);
                unprotect(pushed);
                m[i * n + j] = oldUp;
                m[j * n + i] = oldDown;
                return part;
            });
        } else {
            result = node.unionOfElements(
                [&](packed_bound_t p, packed_bound_t q, Ref child) { return onLevel(node.level, p, q, exist(child)); });
        }
        s.existCache[d % s.existCache.size()] = GenEntry{result, d, 0, generation};
        return result;
    }

    static uint64_t pairing(uint64_t x, uint64_t y) { return (x + y) * (x + y + 1) / 2 + y; }

    /** d with the interval p < x_i - x_j <= q combined into every node of a pair that
     * shares a quantified clock with (i, j). */
    Ref eliminate(Ref d, packed_bound_t p, uint32_t i, uint32_t j, packed_bound_t q)
    {
        if (isTerminal(d)) return d;
        State& s = state();
        const uint32_t t1 = static_cast<uint32_t>(pairing(i, static_cast<uint32_t>(p)));
        const uint32_t t2 = static_cast<uint32_t>(pairing(static_cast<uint32_t>(q), j));
        const uint64_t h1 = pairing(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(t1))), d);
        const uint64_t h2 = pairing(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(t2))), h1);
        const size_t index = h2 % s.elimCache.size();
        // The pair (i, j) belongs to the key: one child may hang below nodes of two pairs that
        // share the quantified clock, with the same interval, and the two push different
        // intervals into it (in a small cache the two calls meet in one slot).
        Ref result;
        if (cacheHit(s.elimCache[index], generation,
                     [&](const ElimEntry& e) { return e.a == d && e.lower == p && e.upper == q && e.i == i && e.j == j; },
                     result))
            return result;
        const NodeView node(d);
        if (node.boolean()) {
            const Ref hi = eliminate(node.high(), p, i, j, q);
            ref(hi);
            const Ref lo = eliminate(node.low(), p, i, j, q);
            ref(lo);
            result = iteVar(node.level, hi, lo);
            unprotect(hi);
            unprotect(lo);
        } else {
            const uint32_t g = node.clock1(), h = node.clock2();
            result = node.unionOfElements([&](packed_bound_t f, packed_bound_t u, Ref child) {
                // The interval on the remaining pair (r, t) that the two intervals imply.
                bool derived = true;
                uint32_t r = 0, t = 0;
                packed_bound_t w = kMinusInfinity, z = kNoBound;
                if (i == g && marked(i)) {
                    r = h, t = j;
                    if (!unbounded(u) && !unbounded(p)) w = neg(upperSum(u, neg(p)));
                    if (!unbounded(q) && !unbounded(f)) z = upperSum(q, neg(f));
                } else if (j == g && marked(j)) {
                    r = i, t = h;
                    if (!unbounded(p) && !unbounded(f)) w = lowerSum(p, f);
                    if (!unbounded(q) && !unbounded(u)) z = upperSum(q, u);
                } else if (i == h && marked(i)) {
                    r = g, t = j;
                    if (!unbounded(p) && !unbounded(f)) w = lowerSum(p, f);
                    if (!unbounded(q) && !unbounded(u)) z = upperSum(q, u);
                } else if (j == h && marked(j)) {
                    r = g, t = i;
                    if (!unbounded(q) && !unbounded(f)) w = neg(upperSum(q, neg(f)));
                    if (!unbounded(u) && !unbounded(p)) z = upperSum(u, neg(p));
                } else {
                    derived = false;
                }
                Ref sub = eliminate(child, p, i, j, q);
                if (derived) {
                    const packed_bound_t down = m[t * n + r], upM = m[r * n + t];
                    const packed_bound_t lowM = down >= kNoBound ? kMinusInfinity : neg(down);
                    if (lowM < w || z < upM) {
                        ref(sub);
                        const Ref iv = pairInterval(r, t, std::max(w, lowM), std::min(upM, z));
                        ref(iv);
                        const Ref both = applyCore(sub, iv, 0);
                        unprotect(iv);
                        unprotect(sub);
                        sub = both;
                    }
                }
                return onLevel(node.level, f, u, sub);
            });
        }
        s.elimCache[index] = ElimEntry{result, d, p, q, i, j, generation};
        return result;
    }
};

Ref replaceCore(Ref d, const int32_t* levelMap, const int32_t* clockMap, uint32_t generation)
{
    if (isTerminal(d)) return d;
    State& s = state();
    Ref result;
    if (cacheHit(s.replaceCache[d % s.replaceCache.size()], generation, [d](const GenEntry& e) { return e.a == d; },
                 result))
        return result;
    const NodeView node(d);
    if (node.boolean()) {
        const Ref hi = replaceCore(node.high(), levelMap, clockMap, generation);
        ref(hi);
        const Ref lo = replaceCore(node.low(), levelMap, clockMap, generation);
        ref(lo);
        result = iteVar(static_cast<uint32_t>(levelMap[node.level]), hi, lo);
        unprotect(hi);
        unprotect(lo);
    } else {
        const uint32_t i = static_cast<uint32_t>(clockMap[node.info.clock1]);
        const uint32_t j = static_cast<uint32_t>(clockMap[node.info.clock2]);
        assert(i != j && "renaming joins the two clocks of a pair");
        result = node.unionOfElements([&](packed_bound_t p, packed_bound_t q, Ref child) {
            const Ref sub = replaceCore(child, levelMap, clockMap, generation);
            ref(sub);
            const Ref iv = pairInterval(i, j, p, q);
            ref(iv);
            const Ref part = applyCore(iv, sub, 0);
            unprotect(iv);
            unprotect(sub);
            return part;
        });
    }
    s.replaceCache[d % s.replaceCache.size()] = GenEntry{result, d, 0, generation};
    return result;
}
}  // namespace

Ref exist(Ref d, const int32_t* levels, const int32_t* clocks)
{
    OperationGuard guard(d);
    State& s = state();
    const uint32_t n = static_cast<uint32_t>(clockCount());
    // One clock per pass. With two quantified clocks in one pass, an interval derived from
    // one of them holds the other and is eliminated in turn; on a path whose constraints
    // contradict each other (a diagram need not be reduced) the two keep deriving ever
    // tighter intervals from each other and the recursion never ends. With one clock every
    // derived interval lies between remaining clocks, and each pass ends. Eliminating the
    // clocks one after the other gives the same set.
    std::vector<uint32_t> marked;
    for (uint32_t k = 0; k < n; ++k)
        if (clocks[k] != 0) marked.push_back(k);
    if (marked.size() <= 1) {
        Quantifier q{levels, clocks, n, ++s.generation, std::vector<packed_bound_t>(static_cast<size_t>(n) * n, kNoBound)};
        return q.exist(d);
    }
    std::vector<int32_t> one(n, 0);
    Ref r = d;
    for (uint32_t k : marked) {
        std::fill(one.begin(), one.end(), 0);
        one[k] = 1;
        Quantifier q{levels, one.data(), n, ++s.generation, std::vector<packed_bound_t>(static_cast<size_t>(n) * n, kNoBound)};
        r = q.exist(r);
    }
    return r;
}

Ref replace(Ref d, const int32_t* levelMap, const int32_t* clockMap)
{
    OperationGuard guard(d);
    return replaceCore(d, levelMap, clockMap, ++state().generation);
}

void markClockLevels(int32_t* levels, uint32_t k)
{
    const uint32_t n = static_cast<uint32_t>(clockCount());
    for (uint32_t c = 0; c < n; ++c) {
        if (c == k) continue;
        levels[c > k ? pairLevel(c, k) : pairLevel(k, c)] = 1;
    }
}

}  // namespace cdd
