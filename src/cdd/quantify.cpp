// Quantification and renaming. Quantification works path by path: the
// constraints of a path to TRUE form a difference system over the clocks
// (no sign constraints: a diagram describes any valuation); closing it and
// keeping the entries between unmarked clocks is exactly its projection, and
// the union of the projected paths is the result.

#include "cdd/quantify.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <vector>

#include "cdd/store.h"

namespace cdd
{
using namespace detail;
using dbm::packed_bound_t;

namespace
{
/** a OR b, both uncounted; the result uncounted. */
Ref orCore(Ref a, Ref b) { return applyCore(a ^ 1u, b ^ 1u, 0) ^ 1u; }

struct ExistWalk
{
    const int32_t* levels;
    const int32_t* clocks;
    uint32_t n;
    std::vector<packed_bound_t> m;              // path constraints, n x n
    std::vector<std::pair<uint32_t, bool>> literals;  // boolean levels on the path
    Ref result;

    /** The projection of the current path, ANDed onto FALSE-or'ed result. */
    void leaf()
    {
        std::vector<packed_bound_t> c = m;
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t a = 0; a < n; ++a)
                for (uint32_t b = 0; b < n; ++b) {
                    const packed_bound_t s = dbm::addBounds(c[a * n + k], c[k * n + b]);
                    if (s < c[a * n + b]) c[a * n + b] = s;
                }
        for (uint32_t k = 0; k < n; ++k)
            if (c[k * n + k] < dbm::kLeZero) return;  // infeasible path
        Ref z = falseR() | 1u;
        ref(z);
        auto conj = [&](Ref e) {
            ref(e);
            const Ref next = applyCore(z, e, 0);
            ref(next);
            unprotect(e);
            unprotect(z);
            z = next;
        };
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b = 0; b < a; ++b) {
                if (clocks[a] || clocks[b]) continue;
                const packed_bound_t up = c[a * n + b], down = c[b * n + a];
                if (up == dbm::kInfinity && down == dbm::kInfinity) continue;
                // x_a - x_b within up and above the negation of down.
                const packed_bound_t lower = down == dbm::kInfinity ? kMinusInfinity : negate(down);
                Ref e;
                if (lower == kMinusInfinity) {
                    const Elem el[2] = {{falseR(), up, 0}, {falseR() | 1u, kNoBound, 0}};
                    e = makeNode(pairLevel(a, b), el, 2) ^ 1u;
                } else {
                    Elem el[3] = {{falseR(), lower, 0}, {falseR() | 1u, up, 0}, {falseR(), kNoBound, 0}};
                    e = makeNode(pairLevel(a, b), el, up == dbm::kInfinity ? 2 : 3);
                }
                conj(e);
            }
        for (auto [level, value] : literals) {
            if (levels[level]) continue;
            conj(makeBddNode(level, falseR() ^ (value ? 0u : 1u), falseR() ^ (value ? 1u : 0u)));
        }
        const Ref next = orCore(result, z);
        ref(next);
        unprotect(result);
        unprotect(z);
        result = next;
    }

    void walk(Ref d)
    {
        if (isTerminal(d)) {
            if (d == (falseR() | 1u) || (nodeOf(d) != &state().terminal && !isComplemented(d))) leaf();
            return;
        }
        Node* node = nodeOf(d);
        const Ref c = d & 1u;
        const LevelInfo& info = infoOf(node);
        if (info.type == 1) {
            literals.emplace_back(node->level(), false);
            walk(node->low() ^ c);
            literals.back().second = true;
            walk(node->high() ^ c);
            literals.pop_back();
            return;
        }
        const uint32_t i = static_cast<uint32_t>(info.clock1), j = static_cast<uint32_t>(info.clock2);
        const Elem* e = node->elems();
        const uint32_t k = elementCount(node);
        const packed_bound_t oldUp = m[i * n + j], oldDown = m[j * n + i];
        packed_bound_t p = kMinusInfinity;
        for (uint32_t x = 0; x < k; ++x) {
            m[i * n + j] = std::min(oldUp, e[x].bound);
            m[j * n + i] = p == kMinusInfinity ? oldDown : std::min(oldDown, negate(p));
            walk(e[x].child ^ c);
            p = e[x].bound;
        }
        m[i * n + j] = oldUp;
        m[j * n + i] = oldDown;
    }
};

Ref replaceCore(Ref d, const int32_t* levelMap, const int32_t* clockMap, std::unordered_map<Ref, Ref>& memo)
{
    if (isTerminal(d)) return d;
    if (auto it = memo.find(d); it != memo.end()) return it->second;
    Node* node = nodeOf(d);
    const Ref c = d & 1u;
    const LevelInfo& info = infoOf(node);
    Ref result;
    if (info.type == 1) {
        const Ref hi = replaceCore(node->high() ^ c, levelMap, clockMap, memo);
        ref(hi);
        const Ref lo = replaceCore(node->low() ^ c, levelMap, clockMap, memo);
        ref(lo);
        const Ref v = makeBddNode(static_cast<uint32_t>(levelMap[node->level()]), falseR(), falseR() | 1u);
        ref(v);
        const Ref t = applyCore(v, hi, 0);
        ref(t);
        const Ref f = applyCore(v ^ 1u, lo, 0);
        ref(f);
        result = orCore(t, f);
        for (Ref r : {hi, lo, v, t, f}) unprotect(r);
    } else {
        const uint32_t i = static_cast<uint32_t>(clockMap[info.clock1]);
        const uint32_t j = static_cast<uint32_t>(clockMap[info.clock2]);
        assert(i != j && "renaming joins the two clocks of a pair");
        const Elem* e = node->elems();
        const uint32_t k = elementCount(node);
        result = falseR();
        ref(result);
        packed_bound_t p = kMinusInfinity;
        for (uint32_t x = 0; x < k; ++x) {
            const Ref sub = replaceCore(e[x].child ^ c, levelMap, clockMap, memo);
            ref(sub);
            const Ref iv = clockInterval(i, j, p, e[x].bound);
            ref(iv);
            const Ref part = applyCore(iv, sub, 0);
            ref(part);
            const Ref next = orCore(result, part);
            ref(next);
            for (Ref r : {sub, iv, part, result}) unprotect(r);
            result = next;
            p = e[x].bound;
        }
        unprotect(result);
    }
    ref(result);  // memo entries stay protected until the call ends
    memo.emplace(d, result);
    return result;
}
}  // namespace

Ref exist(Ref d, const int32_t* levels, const int32_t* clocks)
{
    OperationGuard guard(d);
    const uint32_t n = static_cast<uint32_t>(clockCount());
    ExistWalk w{levels, clocks, n, std::vector<packed_bound_t>(static_cast<size_t>(n) * n, dbm::kInfinity), {},
                falseR()};
    for (uint32_t k = 0; k < n; ++k) w.m[k * n + k] = dbm::kLeZero;
    w.walk(d);
    unprotect(w.result);
    return w.result;
}

Ref replace(Ref d, const int32_t* levelMap, const int32_t* clockMap)
{
    OperationGuard guard(d);
    std::unordered_map<Ref, Ref> memo;
    const Ref r = replaceCore(d, levelMap, clockMap, memo);
    ref(r);
    for (const auto& [key, value] : memo) unprotect(value);
    unprotect(r);
    return r;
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
