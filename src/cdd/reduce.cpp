// Reduction: rebuilds a diagram without the intervals that are infeasible
// together with the intervals above them on their path.

#include "cdd/reduce.h"

#include <cassert>
#include <vector>

#include "cdd/store.h"

namespace cdd
{
using namespace detail;
using dbm::packed_bound_t;

// ---- feasibility context ------------------------------------------------------

namespace
{
// Prunes a diagram by walking its paths while their difference constraints sit in a constraint
// graph. reduceCore adds an edge on entering an interval and drops it on leaving, last in, first
// out, and FeasibilityContext carries its potentials from one test to the next. mergeCore uses the
// same walk to decide whether two neighbouring intervals can become one. The public functions open
// an OperationGuard first, because the recursive parts hold intermediate results by count and on
// the shared element stack. Results come back uncounted.
struct Weight
{
    int64_t value;
    int32_t strict;
};
/** Smaller by value, and at equal value the one with more strict bounds. */
bool less(const Weight& a, const Weight& b)
{
    return a.value < b.value || (a.value == b.value && a.strict > b.strict);
}
// Bit 0 set means a non-strict bound and the other bits hold the value: from {3, 0}, a bound
// packed as 9 gives {7, 0} and one packed as 8 gives {7, 1}.
Weight through(const Weight& p, packed_bound_t w)
{
    return Weight{p.value + (w >> 1), p.strict + ((w & 1) == 0 ? 1 : 0)};
}
}  // namespace

// Zero potentials satisfy the empty edge set, so dirty can start out false.
FeasibilityContext::FeasibilityContext(uint32_t clocks): n(clocks), edges(clocks), value(clocks, 0), strict(clocks, 0) {}

void FeasibilityContext::addEdge(uint32_t a, uint32_t b, packed_bound_t w)
{
    assert(a < n && b < n && a != b && "edge between two clocks");
    edges[a].push_back({b, w});
    // With a check already due the potentials prove nothing about this edge; check() visits it
    // with the rest.
    if (dirty) return;
    // The potentials satisfied every other edge; only this one can break them.
    const Weight cand = through(Weight{value[a], strict[a]}, w);
    if (less(cand, Weight{value[b], strict[b]})) dirty = true;
}

// Dropping a constraint cannot break potentials that hold, so dirty stays as it is. After a failed
// check it therefore remains true and the next check() relaxes again.
void FeasibilityContext::removeEdge(uint32_t a)
{
    assert(!edges[a].empty() && "no edge to remove");
    edges[a].pop_back();
}

bool FeasibilityContext::check()
{
    if (!dirty) return true;
    // Bellman-Ford from the present potentials: without a negative cycle a fixed
    // point is reached within n - 1 rounds, so a change in round n shows one.
    for (uint32_t round = 0; round <= n; ++round) {
        bool changed = false;
        for (uint32_t a = 0; a < n; ++a)
            for (const auto& [b, w] : edges[a]) {
                const Weight cand = through(Weight{value[a], strict[a]}, w);
                // Round a cycle of value 0 with a strict bound, each trip keeps the value but
                // raises strict, so less() goes on reporting a change until the rounds run out.
                if (less(cand, Weight{value[b], strict[b]})) {
                    value[b] = cand.value;
                    strict[b] = cand.strict;
                    changed = true;
                }
            }
        if (!changed) {
            dirty = false;
            return true;
        }
    }
    // Left dirty: the potentials violate an edge that the caller will remove;
    // the next check repairs them.
    return false;
}

// ---- reduction ----------------------------------------------------------------

namespace
{
// Reduces d under the edges now in ctx. Each edge added here is removed before the return, so
// callers find their own edge last in its list again.
Ref reduceCore(Ref d, FeasibilityContext& ctx)
{
    State& s = state();
    for (;;) {
        if (isTerminal(d)) return d;
        Node* node = nodeOf(d);
        // Nodes are stored without the sign of the reference to them, so the complement bit is
        // passed down to every child.
        const Ref c = d & 1u;
        const uint32_t level = node->level();
        const LevelInfo& info = s.levels[level];
        if (info.type == 1) {
            const Ref lo = reduceCore(node->low() ^ c, ctx);
            ref(lo);
            const Ref hi = reduceCore(node->high() ^ c, ctx);
            ref(hi);
            const Ref r = makeBddNode(level, lo, hi);
            // A new node holds its own counts on both children. When lo equals hi the result is lo
            // itself, and unprotect leaves it usable at count 0 where deref would release its
            // children.
            unprotect(lo);
            unprotect(hi);
            return r;
        }
        const uint32_t i = static_cast<uint32_t>(info.clock1), j = static_cast<uint32_t>(info.clock2);
        const Elem* e = node->elems();
        const uint32_t k = elementCount(node);
        // Drop the leading intervals that the path rules out.
        uint32_t x = 0;
        bool changed = false;
        ctx.addEdge(i, j, e[0].bound);
        bool vanished = false;
        // With bounds 2, 5, none and a path that demands i - j > 3, only the first interval goes
        // and x ends at 1. If the path demands i - j > 5, both bounded intervals go and the last
        // child replaces the node.
        while (!ctx.check()) {
            ctx.removeEdge(i);
            if (e[x + 1].bound == kNoBound) {
                d = e[x + 1].child ^ c;
                vanished = true;
                break;
            }
            ++x;
            ctx.addEdge(i, j, e[x].bound);
            changed = true;
        }
        if (vanished) continue;
        // No lower edge is needed here: x is the first interval, or the path already rules out
        // everything below it.
        Ref f = reduceCore(e[x].child ^ c, ctx);
        ref(f);
        ctx.removeEdge(i);
        changed = changed || f != (e[x].child ^ c);
        // makeNode wants a plain first child, so this sign is taken off all children and put back
        // on the result.
        const Ref sbit = f & 1u;
        const size_t base = s.top;
        packed_bound_t l = e[x].bound;
        bool cut = false;
        for (uint32_t m = x + 1; m < k; ++m) {
            // Interval m lies above l. For l meaning i - j <= 3, the negated bound on the reverse
            // edge says j - i < -3.
            ctx.addEdge(j, i, negate(l));
            if (!ctx.check()) {
                // Nothing above l is possible here: the last child runs to no bound.
                ctx.removeEdge(j);
                cut = true;
                break;
            }
            Ref g;
            if (e[m].bound != kNoBound) {
                ctx.addEdge(i, j, e[m].bound);
                g = reduceCore(e[m].child ^ c, ctx);
                ctx.removeEdge(i);
            } else {
                g = reduceCore(e[m].child ^ c, ctx);
            }
            // f waits until a different child ends its run, so children A, A, B with bounds 2, 5,
            // none are pushed as A up to 5 and B without bound. Its count goes to the stack with
            // it.
            if (g != f) {
                push(f ^ sbit, l);
                ref(g);
            }
            ctx.removeEdge(j);
            changed = changed || g != (e[m].child ^ c);
            f = g;
            l = e[m].bound;
        }
        push(f ^ sbit, kNoBound);
        const uint32_t count = static_cast<uint32_t>(s.top - base);
        Ref r = d;
        if (changed || cut) r = count == 1 ? s.stack[base].child ^ sbit : makeNode(level, &s.stack[base], count) ^ sbit;
        for (size_t y = base; y < s.top; ++y) unprotect(s.stack[y].child);
        s.top = base;
        return r;
    }
}

/** Protects r and returns it: intermediate results of the merge test. */
Ref held(Ref r)
{
    ref(r);
    return r;
}

// Rebuilds d as the union of its merged runs. cur is the child pending from t upwards; a merge
// widens cur to the union with nxt and leaves t where it is.
Ref mergeCore(Ref d)
{
    State& s = state();
    if (isTerminal(d)) return d;
    Node* node = nodeOf(d);
    const Ref c = d & 1u;
    const uint32_t level = node->level();
    if (s.levels[level].type == 1) {
        const Ref lo = held(mergeCore(node->low() ^ c));
        const Ref hi = held(mergeCore(node->high() ^ c));
        const Ref r = makeBddNode(level, lo, hi);
        unprotect(lo);
        unprotect(hi);
        return r;
    }
    const Elem* e = node->elems();
    const uint32_t k = elementCount(node);
    std::vector<Ref> protections;
    auto keep = [&](Ref r) {
        protections.push_back(held(r));
        return r;
    };
    Ref cur = e[0].child ^ c;
    packed_bound_t t = kMinusInfinity;
    Ref r = falseR();
    for (uint32_t x = 0; x + 1 < k; ++x) {
        const packed_bound_t u = e[x].bound, v = e[x + 1].bound;
        const Ref nxt = e[x + 1].child ^ c;
        const Ref left = keep(applyCore(cur, keep(intervalCore(level, t, u)), 0));
        const Ref right = keep(applyCore(nxt, keep(intervalCore(level, u, v)), 0));
        const Ref merged = keep(applyCore(keep(orCore(cur, nxt)), keep(intervalCore(level, t, v)), 0));
        // The xor is what a merge would change between t and v. With x1 <= x2 up to x1 = 3 and x2
        // >= 3 above, the union adds no feasible point on either side, so the xor reduces to
        // false.
        const Ref diff = keep(applyCore(keep(orCore(left, right)), merged, 1));
        // The context starts empty, so the difference is judged by its own constraints, not by
        // those above this node.
        FeasibilityContext ctx(static_cast<uint32_t>(s.clocks));
        if (reduceCore(diff, ctx) == falseR()) {
            // The two intervals agree wherever a valuation exists: one interval.
            cur = keep(orCore(cur, nxt));
            continue;
        }
        const Ref part = keep(applyCore(keep(mergeCore(cur)), keep(intervalCore(level, t, u)), 0));
        r = keep(orCore(r, part));
        cur = nxt;
        t = u;
    }
    const Ref last = keep(applyCore(keep(mergeCore(cur)), keep(intervalCore(level, t, kNoBound)), 0));
    r = orCore(r, last);
    // r may have no count of its own; unprotect keeps its children counted, so it can still be
    // returned.
    for (Ref p : protections) unprotect(p);
    return r;
}
}  // namespace

Ref mergeIntervals(Ref d)
{
    OperationGuard guard(d);
    return mergeCore(d);
}

Ref reduce(Ref d)
{
    OperationGuard guard(d);
    FeasibilityContext ctx(static_cast<uint32_t>(clockCount()));
    return reduceCore(d, ctx);
}

Ref applyReduce(Ref a, Ref b, uint32_t op)
{
    // One outer guard spans both steps, so no collection can start between the apply and the
    // reduction.
    OperationGuard guard(a, b);
    const Ref r = applyCore(a, b, op);
    ref(r);
    FeasibilityContext ctx(static_cast<uint32_t>(clockCount()));
    const Ref out = reduceCore(r, ctx);
    unprotect(r);
    return out;
}

}  // namespace cdd
