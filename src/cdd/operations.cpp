// Operations on diagrams: apply with its cache, the interval constructors, the
// conversions between zones and diagrams, inclusion, counts and the node listing.

#include <cassert>
#include <cstdio>
#include <utility>
#include <vector>

#include "cdd/store.h"
#include "dbm/dbm_raw.h"

namespace cdd
{
using namespace detail;
using dbm::packed_bound_t;

namespace detail
{
namespace
{
/** One operand of apply seen at a clock difference level L: its own
 * elements when it sits at L, else one interval (itself up to no bound). */
struct Side
{
    const Elem* e = nullptr;
    Ref whole = 0;  // used when e is null
    Ref c = 0;

    Side(Ref r, uint32_t level)
    {
        Node* n = nodeOf(r);
        if (n->level() == level) {
            e = n->elems();
            c = r & 1u;
        } else {
            whole = r;
        }
    }
    // With a null e the whole operand answers for every k and its bound is kNoBound, so the merge
    // in applyCore never advances that side's index.
    Ref child(uint32_t k) const { return e ? e[k].child ^ c : whole; }
    packed_bound_t bound(uint32_t k) const { return e ? e[k].bound : kNoBound; }
};

// Extra terminals read the other way round from the main one: a plain reference to the main
// terminal is FALSE, while a plain reference to an extra terminal counts as true and its
// complement as false.
bool falseLike(Ref r)
{
    if (r == falseR()) return true;
    return isTerminal(r) && nodeOf(r) != &state().terminal && isComplemented(r);
}
bool trueLike(Ref r)
{
    if (r == (falseR() | 1u)) return true;
    return isTerminal(r) && nodeOf(r) != &state().terminal && !isComplemented(r);
}

/** The node [(FALSE, b0), (TRUE, b1)] followed by (FALSE, no bound) when b1 is a bound. */
Ref band(uint32_t level, packed_bound_t b0, packed_bound_t b1)
{
    Elem e[3] = {{falseR(), b0, 0}, {falseR() | 1u, b1, 0}, {falseR(), kNoBound, 0}};
    return makeNode(level, e, b1 == kNoBound ? 2 : 3);
}

}  // namespace

// Needs lower below upper when both are finite, since they become consecutive element bounds. What
// lies within lower falls into the FALSE element, so lower <= 1 with upper <= 3 holds the
// differences in (1, 3].
Ref intervalCore(uint32_t level, packed_bound_t lower, packed_bound_t upper)
{
    assert(state().levels[level].type == 0 && "interval on a boolean level");
    if (lower <= kMinusInfinity) {
        if (upper >= kNoBound) return falseR() | 1u;
        if (upper < kMinusInfinity) return falseR();
        // Wanted is TRUE up to upper and FALSE beyond, but a node's first child has to stay
        // uncomplemented, so the negated node is built and the reference flipped.
        const Elem e[2] = {{falseR(), upper, 0}, {falseR() | 1u, kNoBound, 0}};
        return makeNode(level, e, 2) ^ 1u;
    }
    if (upper > dbm::kLargestFinite) upper = kNoBound;
    return band(level, lower, upper);
}

namespace
{

Ref upperCore(uint32_t level, packed_bound_t bound)
{
    if (bound >= kNoBound) return falseR() | 1u;
    if (bound <= kMinusInfinity) return falseR();
    return intervalCore(level, kMinusInfinity, bound);
}

Ref clockIntervalCore(uint32_t i, uint32_t j, packed_bound_t lower, packed_bound_t upper)
{
    assert(i != j && "a clock pair needs two clocks");
    if (j < i) return intervalCore(pairLevel(i, j), lower, upper);
    // x_i - x_j in (lower, upper] is x_j - x_i in [-upper, -lower).
    const packed_bound_t top = negate(lower);
    const bool noUpper = upper > dbm::kLargestFinite || upper < kMinusInfinity;
    const packed_bound_t bottom = noUpper ? kMinusInfinity : negate(upper);
    return intervalCore(pairLevel(j, i), bottom, top);
}

Ref clockUpperCore(uint32_t i, uint32_t j, packed_bound_t bound)
{
    assert(i != j && "a clock pair needs two clocks");
    if (j < i) return upperCore(pairLevel(i, j), bound);
    // Both terminals are settled before negating, so either orientation of a pair gives the same
    // references for them. As a finite case, x_1 - x_2 <= 2 becomes x_2 - x_1 >= -2: FALSE up to <
    // -2, TRUE above.
    if (bound >= kNoBound) return falseR() | 1u;
    if (bound <= kMinusInfinity) return falseR();
    // x_i - x_j <= b is x_j - x_i >= -b: above the negation of b.
    return intervalCore(pairLevel(j, i), negate(bound), kNoBound);
}

Ref fromDbmCore(const packed_bound_t* m, uint32_t dim)
{
    State& s = state();
    assert(static_cast<int>(dim) <= s.clocks && "zone has clocks the library does not know");
    if (dim == 0 || dbm::raw::isEmpty(m, dim)) return falseR();
    if (dim == 1) return falseR() | 1u;
    // Only the bounds of the minimal graph get a place in the diagram. The others follow from
    // them, and extractDbm recovers them by closing the zone.
    std::vector<uint32_t> bits(dbm::raw::graphWords(dim), 0);
    dbm::raw::computeMinimalGraph(m, dim, bits.data());
    Ref result = falseR() | 1u;
    // Runs from the last level to the first because each new node points at the result of the
    // levels below it.
    for (size_t l = s.levels.size(); l-- > 0;) {
        const LevelInfo& info = s.levels[l];
        if (info.type != 0) continue;
        const uint32_t i = static_cast<uint32_t>(info.clock1), j = static_cast<uint32_t>(info.clock2);
        if (i >= dim) continue;
        const bool lowerNeeded = dbm::raw::testBit(bits.data(), j * dim + i);
        const bool upperNeeded = dbm::raw::testBit(bits.data(), i * dim + j);
        if (!lowerNeeded && !upperNeeded) continue;
        Ref node;
        if (lowerNeeded) {
            // x_j - x_i <= m[j * dim + i] is a lower bound on x_i - x_j, so its negation ends the
            // leading FALSE element. For 1 <= x_1 <= 4 in dimension 2, m[1] is <= -1 and the
            // elements are FALSE up to < 1, TRUE up to <= 4, FALSE beyond.
            Elem e[3] = {{falseR(), negate(m[j * dim + i]), 0}, {result, kNoBound, 0}, {falseR(), kNoBound, 0}};
            uint32_t n = 2;
            if (upperNeeded) {
                e[1].bound = m[i * dim + j];
                n = 3;
            }
            node = makeNode(static_cast<uint32_t>(l), e, n);
        } else {
            // Without a lower bound result itself is the first child, so its complement bit moves
            // from the children to the reference.
            const Ref c = result & 1u;
            const Elem e[2] = {{result ^ c, m[i * dim + j], 0}, {falseR() ^ c, kNoBound, 0}};
            node = makeNode(static_cast<uint32_t>(l), e, 2) ^ c;
        }
        // The new node is counted before the old result is released. The unprotect after the loop
        // hands the diagram back uncounted, so a caller that keeps it has to ref it.
        ref(node);
        unprotect(result);
        result = node;
    }
    unprotect(result);
    return result;
}

// The zone is cut along the elements of each node, and every non-empty piece has to lie in its
// element's child. m must not be empty: an empty zone against FALSE still gives 0.
int containsCore(Ref d, const packed_bound_t* m, uint32_t dim)
{
    if (trueLike(d)) return 1;
    if (isTerminal(d)) return 0;
    Node* n = nodeOf(d);
    const Ref c = d & 1u;
    const LevelInfo& info = infoOf(n);
    if (info.type == 1) return containsCore(n->low() ^ c, m, dim) && containsCore(n->high() ^ c, m, dim);
    const uint32_t i = static_cast<uint32_t>(info.clock1), j = static_cast<uint32_t>(info.clock2);
    if (i >= dim || j >= dim) return 0;
    const uint32_t k = elementCount(n);
    std::vector<packed_bound_t> copy(static_cast<size_t>(dim) * dim);
    packed_bound_t lower = kNoBound;
    for (uint32_t x = 0; x < k; ++x) {
        const Elem& e = n->elems()[x];
        const Ref child = e.child ^ c;
        if (!trueLike(child)) {
            copy.assign(m, m + static_cast<size_t>(dim) * dim);
            const dbm::clock_constraint_t cs[2] = {{j, i, lower}, {i, j, e.bound}};
            if (dbm::raw::constrainList(copy.data(), dim, cs, 2) && !containsCore(child, copy.data(), dim))
                return 0;
        }
        // The next element starts where this one ends: after a bound <= 3 on x_i - x_j it has x_j
        // - x_i < -3. This has to run for skipped TRUE children too.
        lower = negate(e.bound);
    }
    return 1;
}

/** Depth-first walk over the inner nodes not yet marked; marks them. */
template <typename F>
void walkUnmarked(Ref d, F visit)
{
    // The mark sits on the node, so one that is shared, or reached both plain and complemented, is
    // visited once. Marks must be clear at the start, and clearMarks must follow from the same d,
    // or the next walk skips nodes.
    std::vector<Node*> todo{nodeOf(d)};
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        if (isTerminalNode(n) || (n->header & kMarkBit)) continue;
        n->header |= kMarkBit;
        visit(n);
        const uint32_t k = elementCount(n);
        if (k == 0) {
            todo.push_back(nodeOf(n->low()));
            todo.push_back(nodeOf(n->high()));
        } else {
            for (uint32_t x = 0; x < k; ++x) todo.push_back(nodeOf(n->elems()[x].child));
        }
    }
}

void clearMarks(Ref d)
{
    std::vector<Node*> todo{nodeOf(d)};
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        if (isTerminalNode(n) || !(n->header & kMarkBit)) continue;
        n->header &= ~kMarkBit;
        const uint32_t k = elementCount(n);
        if (k == 0) {
            todo.push_back(nodeOf(n->low()));
            todo.push_back(nodeOf(n->high()));
        } else {
            for (uint32_t x = 0; x < k; ++x) todo.push_back(nodeOf(n->elems()[x].child));
        }
    }
}

}  // namespace

// op 0 is AND, any other value XOR. The result comes back uncounted, so a caller that goes on
// building nodes must ref it first.
Ref applyCore(Ref a, Ref b, uint32_t op)
{
    const Ref F = falseR(), T = falseR() | 1u;
    if (op == 0) {
        if (a == b || b == T) return a;
        if (b == F || a == F || a == (b ^ 1u)) return F;
        if (a == T) return b;
    } else {
        if (a == b) return F;
        if (a == (b ^ 1u)) return T;
        if (a == F) return b;
        if (b == F) return a;
        if (a == T) return b ^ 1u;
        if (b == T) return a ^ 1u;
    }
    // Both operations are commutative, so ordering the operands lets (a, b) and (b, a) share one
    // cache entry.
    if (a > b) std::swap(a, b);
    State& s = state();
    Node* na = nodeOf(a);
    Node* nb = nodeOf(b);
    // FALSE and TRUE were settled above, so two different extra terminals meet here. There is no
    // level left to split on: the call reports it and returns the smaller reference.
    if (isTerminalNode(na) && isTerminalNode(nb)) {
        if (a != b) std::fprintf(stderr, "Diagram is wrong: '%s' between extra terminal nodes.\n", op == 0 ? "and" : "xor");
        return a;
    }
    ++s.applyLookups;
    ApplyEntry& slot =
        s.applyCache[(((uint64_t{op} + a) * 0xc00005u + b) * 4256249u) % s.applyCache.size()];
    // The cache takes no count on its results, so a hit goes through revive before it is handed
    // out.
    if (slot.a == a && slot.b == b && slot.op == op) {
        ++s.applyHits;
        revive(slot.result);
        return slot.result;
    }
    const uint32_t level = std::min(na->level(), nb->level());
    Ref result;
    if (s.levels[level].type == 1) {
        const Ref ca = a & 1u, cb = b & 1u;
        // An operand sitting below this level does not depend on the variable and goes whole into
        // both branches. low stays counted while the second recursion builds nodes of its own.
        const bool atA = na->level() == level, atB = nb->level() == level;
        const Ref low = applyCore(atA ? na->low() ^ ca : a, atB ? nb->low() ^ cb : b, op);
        ref(low);
        const Ref high = applyCore(atA ? na->high() ^ ca : a, atB ? nb->high() ^ cb : b, op);
        ref(high);
        result = makeBddNode(level, low, high);
        unprotect(low);
        unprotect(high);
    } else {
        const Side sa(a, level), sb(b, level);
        uint32_t ia = 0, ib = 0;
        const Ref m = applyCore(sa.child(0), sb.child(0), op);
        ref(m);
        const Ref sbit = m & 1u;
        // Elements under construction live above base on the shared stack. Nested calls push
        // beyond them and reset the top, and the stack can grow meanwhile, so they are reached by
        // index and not by a kept pointer.
        const size_t base = s.top;
        Ref w = m;
        for (;;) {
            // u is the nearer end of the two current intervals, and a side whose bound equals u
            // moves on. AND of [FALSE <= 2, TRUE] and [FALSE < 1, TRUE <= 4, FALSE] stops at < 1,
            // <= 2 and <= 4; at < 1 the child stays FALSE and nothing is pushed, so the result is
            // [FALSE <= 2, TRUE <= 4, FALSE].
            const packed_bound_t u = std::min(sa.bound(ia), sb.bound(ib));
            if (u == kNoBound) break;
            if (sa.bound(ia) == u) ++ia;
            if (sb.bound(ib) == u) ++ib;
            const Ref r = applyCore(sa.child(ia), sb.child(ib), op);
            // Pushing only when the child changes keeps neighbours different. Each counted child
            // ends up in exactly one pushed element, which the release loop below relies on.
            if (r != w) {
                push(w ^ sbit, u);
                ref(r);
                w = r;
            }
        }
        push(w ^ sbit, kNoBound);
        const uint32_t n = static_cast<uint32_t>(s.top - base);
        // A single element means the outcome is m throughout, and the level drops out. Otherwise
        // the sign taken off the children goes back on the reference.
        result = n == 1 ? m : (makeNode(level, &s.stack[base], n) ^ sbit);
        for (size_t k = base; k < s.top; ++k) unprotect(s.stack[k].child);
        s.top = base;
    }
    // The slot is worked out afresh, because the recursion above has used the cache since the
    // first lookup.
    ApplyEntry& again =
        s.applyCache[(((uint64_t{op} + a) * 0xc00005u + b) * 4256249u) % s.applyCache.size()];
    again = ApplyEntry{result, a, b, op};
    return result;
}

}  // namespace detail

Ref apply(Ref a, Ref b, uint32_t op)
{
    OperationGuard guard(a, b);
    return applyCore(a, b, op);
}

Ref ite(Ref a, Ref b, Ref c)
{
    // Only core functions run below, so one guard spans the whole operation. d is counted before e
    // is built, and both are held until their union exists.
    OperationGuard guard(a, b, c);
    const Ref d = applyCore(a, b, 0);
    ref(d);
    const Ref e = applyCore(a ^ 1u, c, 0);
    ref(e);
    const Ref r = orCore(d, e);
    unprotect(d);
    unprotect(e);
    return r;
}

Ref andTerminal(Ref a, uint32_t index)
{
    OperationGuard guard(a);
    return applyCore(a, terminal(index), 0);
}

Ref andInterval(Ref a, uint32_t level, packed_bound_t lower, packed_bound_t upper)
{
    OperationGuard guard(a);
    const Ref e = intervalCore(level, lower, upper);
    ref(e);
    const Ref r = applyCore(a, e, 0);
    unprotect(e);
    return r;
}

Ref bddVar(uint32_t level)
{
    OperationGuard guard;
    return makeBddNode(level, falseR(), falseR() | 1u);
}

Ref interval(uint32_t level, packed_bound_t lower, packed_bound_t upper)
{
    OperationGuard guard;
    return intervalCore(level, lower, upper);
}

Ref upper(uint32_t level, packed_bound_t bound)
{
    OperationGuard guard;
    return upperCore(level, bound);
}

Ref clockInterval(uint32_t i, uint32_t j, packed_bound_t lower, packed_bound_t upper)
{
    OperationGuard guard;
    return clockIntervalCore(i, j, lower, upper);
}

Ref clockUpper(uint32_t i, uint32_t j, packed_bound_t bound)
{
    OperationGuard guard;
    return clockUpperCore(i, j, bound);
}

Ref fromDbm(const packed_bound_t* m, uint32_t dim)
{
    OperationGuard guard;
    return fromDbmCore(m, dim);
}

Ref extractDbm(Ref d, packed_bound_t* m, uint32_t dim)
{
    OperationGuard guard(d);
    State& s = state();
    dbm::raw::setUniversal(m, dim);
    std::vector<uint32_t> touched(dbm::raw::bitWords(dim), 0);
    // The walk records every node passed and the element (or branch) taken.
    std::vector<std::pair<Ref, uint32_t>> path;
    Ref r = d;
    while (!isTerminal(r)) {
        Node* n = nodeOf(r);
        const Ref c = r & 1u;
        const LevelInfo& info = infoOf(n);
        if (info.type == 1) {  // not defined for zones; follow a branch that is not false
            const uint32_t take = falseLike(n->low() ^ c) ? 1 : 0;
            path.emplace_back(r, take);
            r = (take ? n->high() : n->low()) ^ c;
            continue;
        }
        const uint32_t i = static_cast<uint32_t>(info.clock1), j = static_cast<uint32_t>(info.clock2);
        assert(i < dim && "diagram has clocks beyond the zone's dimension");
        const Elem* e = n->elems();
        // Takes the first child that is not false. Neighbouring children differ, so when element 0
        // is false, element 1 is not, and no further search is needed.
        uint32_t take = 0;
        packed_bound_t lower = kNoBound;
        if (falseLike(e[0].child ^ c)) {
            take = 1;
            lower = negate(e[0].bound);
        }
        // The bounds are entered without closing the zone. touched gathers the clocks involved,
        // and closeMarked closes once after the walk.
        dbm::raw::constrainMarking(m, dim, j, i, lower, touched.data());
        dbm::raw::constrainMarking(m, dim, i, j, e[take].bound, touched.data());
        path.emplace_back(r, take);
        r = e[take].child ^ c;
    }
    dbm::raw::closeMarked(m, dim, touched.data());
    if (falseLike(r)) return d;  // only d = FALSE ends here
    // The rest is d without the walked path: its leaf becomes FALSE and the
    // nodes above are rebuilt. The zone is exactly the path's valuations, so
    // this is d AND NOT zone; built from d's own bounds it adds no new ones,
    // so repeated extraction ends after as many steps as d has paths.
    Ref cur = falseR();
    for (size_t k = path.size(); k-- > 0;) {
        const auto [pr, take] = path[k];
        Node* n = nodeOf(pr);
        const Ref c = pr & 1u;
        Ref made;
        if (elementCount(n) == 0) {
            const Ref lo = take ? n->low() ^ c : cur, hi = take ? cur : n->high() ^ c;
            made = makeBddNode(n->level(), lo, hi);
        } else {
            const Elem* e = n->elems();
            const uint32_t count = elementCount(n);
            const size_t base = s.top;
            // For a last node [FALSE < 1, TRUE <= 4, FALSE] with element 1 taken, that child turns
            // FALSE and all three merge into one unbounded FALSE element.
            for (uint32_t x = 0; x < count; ++x) {
                const Ref child = x == take ? cur : e[x].child ^ c;
                // Neighbours with equal children merge into one interval.
                if (s.top > base && s.stack[s.top - 1].child == child) s.stack[s.top - 1].bound = e[x].bound;
                else push(child, e[x].bound);
            }
            const Ref sbit = s.stack[base].child & 1u;
            for (size_t y = base; y < s.top; ++y) s.stack[y].child ^= sbit;
            made = makeNode(n->level(), &s.stack[base], static_cast<uint32_t>(s.top - base)) ^ sbit;
            s.top = base;
        }
        ref(made);
        unprotect(cur);
        cur = made;
    }
    unprotect(cur);
    return cur;
}

// Takes no guard, since containsCore only reads the diagram and builds no node.
int containsDbm(Ref d, const packed_bound_t* m, uint32_t dim) { return containsCore(d, m, dim); }

int32_t nodeCount(Ref d)
{
    // Reference 0 names no diagram, so the error code is returned in place of a count. Terminals
    // are not counted: TRUE and FALSE give 0.
    if (d == 0) {
        reportError(kErrNullRef);
        return kErrNullRef;
    }
    int32_t count = 0;
    walkUnmarked(d, [&](Node*) { ++count; });
    clearMarks(d);
    return count;
}

int32_t edgeCount(Ref d)
{
    if (d == 0) {
        reportError(kErrNullRef);
        return kErrNullRef;
    }
    int32_t count = 0;
    walkUnmarked(d, [&](Node* n) {
        const uint32_t k = elementCount(n);
        count += static_cast<int32_t>(k == 0 ? 2 : k);
    });
    clearMarks(d);
    return count;
}

void printDot()
{
    State& s = state();
    std::printf("\"%p\" [true]\n", static_cast<void*>(&s.terminal));
    for (uint32_t l = 0; l < s.levels.size(); ++l) {
        auto list = [&](NodePool* p, bool boolean) {
            if (p == nullptr || l >= p->tables.size() || p->tables[l] == nullptr) return;
            for (Node* head : p->tables[l]->buckets)
                for (Node* n = head; n != nullptr; n = n->next) {
                    // Nodes whose count has dropped to zero can still hang in the table and are
                    // left out.
                    if (n->count == 0) continue;
                    if (boolean)
                        std::printf("\"%p\" [level %d]\n", static_cast<void*>(n), static_cast<int>(l));
                    else
                        std::printf("\"%p\" [level %d : %d-%d]\n", static_cast<void*>(n), static_cast<int>(l),
                                    s.levels[l].clock1, s.levels[l].clock2);
                }
        };
        list(s.boolPool, true);
        for (NodePool* p : s.pools) list(p, false);
    }
}

cdd_t::cdd_t(const packed_bound_t* m, uint32_t dim): node(falseR())
{
    // fromDbm returns an uncounted reference; the count taken next is the one this object owns.
    node = fromDbm(m, dim);
    ref(node);
}

}  // namespace cdd
