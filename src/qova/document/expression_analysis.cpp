// Read-only analyses of expression trees: designated symbols, possible reads
// and writes, feature use and structural equality.

#include "qova/document/document.h"
#include "qova/document/expression.h"
#include "qova/document/expression_data.h"

#include <cstring>

namespace QOVA {

namespace {

/** The function record a call's callee symbol carries, or null. */
const function_t* calledFunction(const symbol_t& s, const type_t& t)
{
    // The cast below checks nothing at run time, so this kind test alone decides that the symbol's
    // data may be read as a function_t. A function symbol whose data is null also gives null, so
    // callers need only one test.
    if (s.empty() || !(t.is(FUNCTION) || t.is(EXTERNAL_FUNCTION)))
        return nullptr;
    return static_cast<const function_t*>(s.getData());
}

// Costs one lookup for each given symbol, up to the first match. If either set is empty the answer
// is false.
bool intersects(const expression_t::symbol_set& given, const expression_t::symbol_set& found)
{
    for (const symbol_t& s : given)
        if (found.count(s) != 0)
            return true;
    return false;
}

}  // namespace

// Follows one path down the tree with raw node pointers, so it neither recurses nor copies
// handles. For (c ? x : y) = 1 it steps from the assignment to operand 0, then to operand 1 of the
// INLINE_IF, and answers x. The other branch, y, is not reported; collectLvalueSymbols finds both.
symbol_t expression_t::getSymbol() const
{
    const expression_data* d = data.get();
    for (;;) {
        if (!d)
            return symbol_t();
        int32_t k = d->kind;
        if (k == IDENTIFIER)
            return d->symbol();
        std::size_t which;
        if (isAssignmentKind(k) || k == SCENARIO || k == ARRAY || k == PREINCREMENT || k == PREDECREMENT ||
            k == DOT || k == SYNC || k == FUNCALL || k == FUNCALL_EXT)
            which = 0;
        else if (k == INLINE_IF || k == COMMA)
            which = 1;
        else
            return symbol_t();
        // Tested against the handles really stored in the node, so a node with too few operands
        // gives the empty symbol instead of an index past the end.
        if (d->sub().size() <= which)
            return symbol_t();
        d = d->sub()[which].data.get();
    }
}

// Adds to the set without clearing it, so calls can accumulate. Unlike getSymbol it follows both
// branches of an INLINE_IF, and it stops at calls and SCENARIO nodes.
void expression_t::collectLvalueSymbols(symbol_set& symbols) const
{
    const expression_data* d = data.get();
    while (d) {
        int32_t k = d->kind;
        std::size_t which;
        if (k == IDENTIFIER) {
            symbols.insert(d->symbol());
            return;
        }
        if (isAssignmentKind(k) || k == ARRAY || k == PREINCREMENT || k == PREDECREMENT || k == DOT || k == SYNC)
            which = 0;
        else if (k == COMMA)
            which = 1;
        else if (k == INLINE_IF) {
            // The second operand is handled by recursion and the third by the next turn of the
            // loop. The condition, operand 0, is skipped because it is not designated.
            if (d->sub().size() > 1)
                d->sub()[1].collectLvalueSymbols(symbols);
            which = 2;
        } else
            return;
        if (d->sub().size() <= which)
            return;
        d = d->sub()[which].data.get();
    }
}

// Gathers the writes of the operands first, then those of the node itself, so nested effects
// count: x = y++ gives {x, y}. Existing entries in the set are kept.
void expression_t::collectPossibleWrites(symbol_set& symbols) const
{
    if (!data)
        return;
    std::size_t n = getSize();
    for (std::size_t i = 0; i < n; ++i)
        data->sub()[i].collectPossibleWrites(symbols);
    int32_t k = data->kind;
    // The range test relies on the increment and decrement kinds being adjacent in kind_t; a kind
    // inserted between them would be treated as a write.
    if (isAssignmentKind(k) || (k >= POSTINCREMENT && k <= PREDECREMENT)) {
        if (n > 0)
            data->sub()[0].collectLvalueSymbols(symbols);
    } else if ((k == FUNCALL || k == FUNCALL_EXT) && n > 0) {
        symbol_t s = data->sub()[0].getSymbol();
        type_t t = s.empty() ? type_t() : s.getType();
        if (const function_t* f = calledFunction(s, t)) {
            symbols.insert(f->changes.begin(), f->changes.end());
            // Operand 0 is the callee, so arguments start at 1 and operand i is paired with t[i].
            // Stopping at the shorter of the two keeps both lookups in range when the counts
            // differ.
            for (std::size_t i = 1; i < n && i < t.size(); ++i) {
                type_t p = t[static_cast<uint32_t>(i)];
                if (p.is(REF) && !p.isConstant())
                    data->sub()[i].collectLvalueSymbols(symbols);
            }
        }
    }
}

// The operands are always visited with random off, so only the outermost node can add the random
// marker. An assignment's target counts as read too: x = y + z gives {x, y, z}.
void expression_t::collectPossibleReads(symbol_set& symbols, bool random) const
{
    if (!data)
        return;
    std::size_t n = getSize();
    for (std::size_t i = 0; i < n; ++i)
        data->sub()[i].collectPossibleReads(symbols, false);
    int32_t k = data->kind;
    if (k == IDENTIFIER) {
        symbols.insert(data->symbol());
    } else if (k == FUNCALL && n > 0) {
        symbol_t s = data->sub()[0].getSymbol();
        type_t t = s.empty() ? type_t() : s.getType();
        if (const function_t* f = calledFunction(s, t))
            symbols.insert(f->depends.begin(), f->depends.end());
    } else if (random && k >= RANDOM && k <= RANDOM_WEIBULL) {
        // The empty symbol stands for a random draw, which belongs to no variable.
        symbols.insert(symbol_t());
    }
}

bool expression_t::changesAnyVariable() const
{
    symbol_set w;
    collectPossibleWrites(w);
    return !w.empty();
}

bool expression_t::changesVariable(const symbol_set& symbols) const
{
    symbol_set w;
    collectPossibleWrites(w);
    return intersects(symbols, w);
}

bool expression_t::dependsOn(const symbol_set& symbols) const
{
    symbol_set r;
    collectPossibleReads(r, false);
    return intersects(symbols, r);
}

// Considers the designated symbols, not each name in the tree: (c ? x : y) = 1 refers to x and y
// but not to c.
bool expression_t::refersToAny(const symbol_set& symbols) const
{
    symbol_set l;
    collectLvalueSymbols(l);
    return intersects(symbols, l);
}

bool expression_t::isDynamic() const
{
    return data && data->kind >= SPAWN && data->kind <= SUM_DYNAMIC;
}

// The node itself does not count, only what lies below it: NUMOF alone gives false, while NUMOF(x)
// > 0 gives true.
bool expression_t::hasDynamicSub() const
{
    if (!data)
        return false;
    std::size_t n = getSize();
    for (std::size_t i = 0; i < n; ++i) {
        const expression_t& e = data->sub()[i];
        if (e.empty())
            continue;
        if (e.isDynamic() || e.hasDynamicSub())
            return true;
    }
    return false;
}

bool expression_t::usesFP() const
{
    if (!data)
        return false;
    // The kind range catches calls such as FABS on an int, whatever type the node carries. A
    // comparison with a double operand is found further down, through that operand's type.
    if (data->type.is(DOUBLE) || (data->kind >= FABS && data->kind <= RANDOM_WEIBULL))
        return true;
    std::size_t n = getSize();
    for (std::size_t i = 0; i < n; ++i)
        if (data->sub()[i].usesFP())
            return true;
    return false;
}

bool expression_t::usesClock() const
{
    if (!data)
        return false;
    if (data->type.is(CLOCK))
        return true;
    std::size_t n = getSize();
    for (std::size_t i = 0; i < n; ++i)
        if (data->sub()[i].usesClock())
            return true;
    return false;
}

bool expression_t::usesHybrid() const
{
    if (!data)
        return false;
    if (data->type.is(HYBRID))
        return true;
    std::size_t n = getSize();
    for (std::size_t i = 0; i < n; ++i)
        if (data->sub()[i].usesHybrid())
            return true;
    return false;
}

bool expression_t::containsDeadlock() const
{
    if (!data)
        return false;
    if (data->kind == DEADLOCK)
        return true;
    for (const expression_t& e : data->sub())
        if (e.containsDeadlock())
            return true;
    return false;
}

bool expression_t::isTrue() const
{
    if (!data)
        return true;
    // getValue depends on the type: a stored 7 typed BOOL reads as 1 and is true, but typed INT it
    // stays 7 and is not. A double 1.0 fails the integral test.
    return data->type.isIntegral() && data->kind == CONSTANT && getValue() == 1;
}

// Compares kinds, symbols, values and operands in order, but not types or positions: an identifier
// given another type still equals the original. Two empty handles are equal through the
// shared-data test.
bool expression_t::equal(const expression_t& other) const
{
    if (data == other.data)
        return true;
    std::size_t n = getSize();
    if (n != other.getSize())
        return false;
    if (!data || !other.data)
        return false;
    const expression_data& a = *data;
    const expression_data& b = *other.data;
    if (a.kind != b.kind || a.isDouble != b.isDouble || a.symbol() != b.symbol())
        return false;
    if (a.isDouble) {
        // Compare doubles as doubles; equal bit patterns (a NaN with itself)
        // count as equal too.
        const double x = a.real();
        const double y = b.real();
        // The first comparison lets 0.0 equal -0.0 although their bits differ; the memcmp is
        // needed only where == fails.
        if (!(x == y) && std::memcmp(&x, &y, sizeof(double)) != 0)
            return false;
    } else if (a.integer() != b.integer()) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!a.sub()[i].equal(b.sub()[i]))
            return false;
    return true;
}

}  // namespace QOVA
