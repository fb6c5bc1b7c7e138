#include "compiler/expression_analyser.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/state/evaluation_context.h"
#include "qova/document/type_exception.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>

using QOVA::expression_t;
using QOVA::invalidTypeError;
using QOVA::kind_t;
using QOVA::kindName;
using QOVA::symbol_t;
using QOVA::type_t;
using enum QOVA::kind_t;
using range_t = ExpressionAnalyser::range_t;
using indexrange_t = ExpressionAnalyser::indexrange_t;

namespace {

constexpr const char* notImplementedText =
    "Not Implemented: Symbol* ExpressionAnalyser::collectPossibleIndex(QOVA::expression_t, "
    "ExpressionAnalyser::indexrange_t&)";
constexpr int32_t absentField = 2147483647;

Bug unsupported(kind_t kind)
{
    return Bug("Expression not supported (" + std::to_string(static_cast<int32_t>(kind)) + ")");
}

/** The model text, or the kind name when the expression has no text. */
std::string textOf(const expression_t& e)
{
    try {
        return e.toString();
    } catch (const std::logic_error&) {
        return std::string(kindName(e.getKind()));
    }
}

/** The range [lo, hi] when both fit into int32, else the full range: a
 * result that leaves int32 wraps at run time and can then be anything. */
range_t fit(int64_t lo, int64_t hi)
{
    if (lo < INT32_MIN || hi > INT32_MAX)
        return ExpressionAnalyser::fullRange;
    return {static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

range_t fitAll(std::initializer_list<int64_t> values)
{
    return fit(std::min(values), std::max(values));
}

/** Number of bits of a non-negative value: floor(log2 v) + 1, 0 for 0. */
int32_t bitLength(int64_t v)
{
    int32_t n = 0;
    while (v > 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

/** 2^n - 1 for a bit count n <= 32. */
int64_t ones(int32_t n) { return (int64_t{1} << n) - 1; }

/** Union of two ranges where either may be empty. */
range_t hull(const std::optional<range_t>& a, const range_t& b)
{
    if (!a)
        return b;
    return {std::min(a->low, b.low), std::max(a->high, b.high)};
}

/** Range of a bitwise operator for operands of fixed signs: x in [lx, hx],
 * y in [ly, hy], each range wholly negative or wholly non-negative. A
 * negative value v is handled through its complement ~v = -v - 1 >= 0. */
range_t bitwiseOfSigns(kind_t kind, int64_t lx, int64_t hx, int64_t ly, int64_t hy)
{
    const bool xNeg = hx < 0;
    const bool yNeg = hy < 0;
    if (xNeg && !yNeg)
        return bitwiseOfSigns(kind, ly, hy, lx, hx);  // the operators are symmetric
    switch (kind) {
    case BIT_AND:
        if (!xNeg && !yNeg)
            return fit(0, std::min(hx, hy));         // x & y <= min(x, y)
        if (!xNeg)
            return fit(0, hx);                       // y negative: x & y <= x
        // Both negative: ~(x & y) = ~x | ~y < 2^b.
        return fit(-(ones(bitLength(std::max(~lx, ~ly))) + 1), std::min(hx, hy));
    case BIT_OR:
        if (!xNeg && !yNeg)
            return fit(std::max(lx, ly), ones(bitLength(std::max(hx, hy))));
        if (!xNeg)
            return fit(ly, -1);                      // negative; x | y >= y
        return fit(std::max(lx, ly), -1);
    case BIT_XOR:
        if (!xNeg && !yNeg)
            return fit(0, ones(bitLength(std::max(hx, hy))));
        if (xNeg && yNeg)
            return fit(0, ones(bitLength(std::max(~lx, ~ly))));  // x ^ y = ~x ^ ~y
        // x >= 0 > y: x ^ y = ~(x ^ ~y), x ^ ~y in [0, 2^b).
        return fit(-(ones(bitLength(std::max(hx, ~ly))) + 1), -1);
    default:
        return ExpressionAnalyser::fullRange;
    }
}

range_t bitwiseRange(kind_t kind, range_t l, range_t r)
{
    struct part
    {
        int64_t lo, hi;
    };
    auto split = [](range_t x) {
        std::vector<part> parts;
        if (x.low < 0)
            parts.push_back({x.low, std::min<int64_t>(x.high, -1)});
        if (x.high >= 0)
            parts.push_back({std::max<int64_t>(x.low, 0), x.high});
        return parts;
    };
    std::optional<range_t> result;
    for (const part& a : split(l))
        for (const part& b : split(r))
            result = hull(result, bitwiseOfSigns(kind, a.lo, a.hi, b.lo, b.hi));
    return result.value_or(range_t{INT32_MAX, INT32_MIN});
}

/** The shift counts that take effect for counts in r: negative counts fail,
 * the others count by their five low bits. Empty when every count fails. */
std::optional<std::pair<int32_t, int32_t>> effectiveShifts(range_t r)
{
    if (r.high < 0)
        return std::nullopt;
    const int64_t lo = std::max<int64_t>(r.low, 0);
    const int64_t hi = r.high;
    if ((lo >> 5) != (hi >> 5))
        return std::pair<int32_t, int32_t>{0, 31};
    return std::pair<int32_t, int32_t>{static_cast<int32_t>(lo & 31), static_cast<int32_t>(hi & 31)};
}

range_t divisionRange(range_t l, range_t r)
{
    // The divisors that do not fail, split by sign; x / y is monotone in x for a
    // fixed y and in y on each side of 0, so the extremes lie at the corners.
    std::vector<int64_t> divisors;
    if (r.low <= -1) {
        divisors.push_back(r.low);
        divisors.push_back(std::min<int64_t>(r.high, -1));
    }
    if (r.high >= 1) {
        divisors.push_back(std::max<int64_t>(r.low, 1));
        divisors.push_back(r.high);
    }
    if (divisors.empty())
        divisors = {-1, 1};  // always fails: any range is sound
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
    for (int64_t x : {int64_t{l.low}, int64_t{l.high}})
        for (int64_t y : divisors) {
            lo = std::min(lo, x / y);
            hi = std::max(hi, x / y);
        }
    return fit(lo, hi);  // -2^31 / -1 leaves int32: full range
}

range_t remainderRange(range_t l, range_t r)
{
    if (l.low == l.high && r.low == r.high && r.low != 0) {
        const int64_t v = int64_t{l.low} % int64_t{r.low};
        return {static_cast<int32_t>(v), static_cast<int32_t>(v)};
    }
    // The remainder has the sign of x, |x % y| < |y| and |x % y| <= |x|.
    int64_t m = 0;  // the largest |y| of a divisor that does not fail
    if (r.low <= -1)
        m = std::max(m, -int64_t{r.low});
    if (r.high >= 1)
        m = std::max(m, int64_t{r.high});
    if (m == 0)
        return {0, 0};  // always fails
    const int64_t lo = l.low >= 0 ? 0 : std::max<int64_t>(l.low, 1 - m);
    const int64_t hi = l.high <= 0 ? 0 : std::min<int64_t>(l.high, m - 1);
    return fit(lo, hi);
}

range_t shiftRange(kind_t kind, range_t l, range_t r)
{
    const auto counts = effectiveShifts(r);
    if (!counts)
        return {0, 0};  // every count fails
    const int64_t xs[] = {l.low, l.high};
    const int32_t cs[] = {counts->first, counts->second};
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
    // Monotone in x for a fixed count and in the count for a fixed x.
    for (int64_t x : xs)
        for (int32_t c : cs) {
            const int64_t v = kind == BIT_LSHIFT ? x * (int64_t{1} << c) : x >> c;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return fit(lo, hi);  // a left shift out of int32 wraps: full range
}

/** What a range says about truth: may the value be zero, may it be non-zero. */
struct truth_t
{
    bool mayBeFalse;
    bool mayBeTrue;
};

truth_t truthOf(range_t x) { return {x.contains(0), x.low != 0 || x.high != 0}; }

range_t boolRange(bool mayBeFalse, bool mayBeTrue)
{
    if (!mayBeTrue)
        return {0, 0};
    if (!mayBeFalse)
        return {1, 1};
    return {0, 1};
}

}  // namespace

// ---- ranges and index sets -------------------------------------------------

int64_t range_t::pack() const
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

range_t range_t::unpack(int64_t packed)
{
    const auto bits = static_cast<uint64_t>(packed);
    return {static_cast<int32_t>(static_cast<uint32_t>(bits)), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

void indexrange_t::insert(int32_t low, int32_t high)
{
    if (high < low)
        return;
    int64_t lo = low;
    int64_t hi = high;
    // Every interval that overlaps or touches [lo, hi] is merged into it.
    auto first = std::lower_bound(intervals.begin(), intervals.end(), lo,
                                  [](const interval_t& i, int64_t v) { return int64_t{i.high} + 1 < v; });
    auto last = first;
    while (last != intervals.end() && int64_t{last->low} <= hi + 1) {
        lo = std::min<int64_t>(lo, last->low);
        hi = std::max<int64_t>(hi, last->high);
        ++last;
    }
    first = intervals.erase(first, last);
    intervals.insert(first, interval_t{static_cast<int32_t>(lo), static_cast<int32_t>(hi)});
}

void indexrange_t::insert(const indexrange_t& other)
{
    for (const interval_t& i : other.intervals)
        insert(i.low, i.high);
}

bool indexrange_t::contains(int32_t index) const
{
    auto it = std::lower_bound(intervals.begin(), intervals.end(), index,
                               [](const interval_t& i, int32_t v) { return i.high < v; });
    return it != intervals.end() && it->low <= index;
}

// ---- binary operators --------------------------------------------------------

std::optional<range_t> ExpressionAnalyser::binaryRange(range_t l, kind_t kind, range_t r)
{
    const int64_t l1 = l.low, h1 = l.high, l2 = r.low, h2 = r.high;
    switch (kind) {
    case PLUS:
        return fit(l1 + l2, h1 + h2);
    case MINUS:
        return fit(l1 - h2, h1 - l2);
    case MULT:
        return fitAll({l1 * l2, l1 * h2, h1 * l2, h1 * h2});
    case DIV:
        return divisionRange(l, r);
    case MOD:
        return remainderRange(l, r);
    case BIT_AND:
    case BIT_OR:
    case BIT_XOR:
        return bitwiseRange(kind, l, r);
    case BIT_LSHIFT:
    case BIT_RSHIFT:
        return shiftRange(kind, l, r);
    case AND: {
        if (l.empty())
            return r == range_t{0, 0} ? range_t{0, 0} : l;
        const truth_t a = truthOf(l), b = truthOf(r);
        // The right operand runs only when the left one is non-zero.
        return boolRange(a.mayBeFalse || b.mayBeFalse, a.mayBeTrue && b.mayBeTrue);
    }
    case OR: {
        if (l.empty())
            return r == range_t{1, 1} ? range_t{1, 1} : l;
        const truth_t a = truthOf(l), b = truthOf(r);
        return boolRange(a.mayBeFalse && b.mayBeFalse, a.mayBeTrue || b.mayBeTrue);
    }
    case XOR: {
        const truth_t a = truthOf(l), b = truthOf(r);
        return boolRange((a.mayBeFalse && b.mayBeFalse) || (a.mayBeTrue && b.mayBeTrue),
                         (a.mayBeFalse && b.mayBeTrue) || (a.mayBeTrue && b.mayBeFalse));
    }
    case MIN:
        return range_t{std::min(l.low, r.low), std::min(l.high, r.high)};
    case MAX:
        return range_t{std::max(l.low, r.low), std::max(l.high, r.high)};
    case LT:
        return boolRange(h1 >= l2, l1 < h2);
    case LE:
        return boolRange(h1 > l2, l1 <= h2);
    case GT:
        return boolRange(l1 <= h2, h1 > l2);
    case GE:
        return boolRange(l1 < h2, h1 >= l2);
    case EQ: {
        const bool disjoint = h1 < l2 || h2 < l1;
        const bool samePoint = l1 == h1 && l2 == h2 && l1 == l2;
        return boolRange(!samePoint, !disjoint);
    }
    case NEQ: {
        const bool disjoint = h1 < l2 || h2 < l1;
        const bool samePoint = l1 == h1 && l2 == h2 && l1 == l2;
        return boolRange(!disjoint, !samePoint);
    }
    default:
        return std::nullopt;
    }
}

range_t ExpressionAnalyser::rangeOfBinary(const expression_t& left, kind_t kind, const expression_t& right)
{
    const auto r = binaryRange(getRange(left), kind, getRange(right));
    if (!r)
        throw UndefinedRangeException("rangeOfBinary: " + textOf(left) + " " + textOf(right));
    return *r;
}

// ---- declared types ----------------------------------------------------------

range_t ExpressionAnalyser::getRange(const type_t& type)
{
    switch (type.getKind()) {
    case CONSTANT:
    case URGENT:
    case COMMITTED:
    case META:
    case LABEL:
    case REF:
    case ARRAY:
        if (type.size() > 0)
            return getRange(type[0]);
        break;
    case CLOCK:
    case DOUBLE:
        return fullRange;
    case INT:
        // A declared plain `int` carries its range [-32768, 32767] as a RANGE
        // type already; a bare INT is unbounded (`const int`, computed values,
        // results of unbounded functions) and spans int32 like its cells do.
        return fullRange;
    case STRING:
    case LOCATION_EXPR:
        return {0, INT32_MAX};
    case BOOL:
    case LOCATION:
        return {0, 1};
    case RANGE: {
        if (compiler == nullptr)
            throw Bug("ExpressionAnalyser without a compiler");
        const auto bounds = type.getRange();
        return {compiler->evaluate(bounds.first), compiler->evaluate(bounds.second)};
    }
    default:
        break;
    }
    throw UndefinedRangeException("ExpressionAnalyser::getRange(type_t): " + type.toString());
}

range_t ExpressionAnalyser::getDeclaredRange(const expression_t& expression)
{
    Symbol* s = getSymbol(expression);
    if (s == nullptr)
        return getRange(expression.getType());
    if (!s->isBoundParameter) {
        if (!s->type.is(CONSTANT))
            return getRange(s->type);
        if (compiler == nullptr)
            throw Bug("ExpressionAnalyser without a compiler");
        indexrange_t cells;
        collectPossibleIndex(expression, cells);
        range_t result{INT32_MAX, INT32_MIN};
        for (const interval_t& i : cells)
            for (int64_t index = i.low; index <= i.high; ++index) {
                Variable* v = compiler->getVariable(static_cast<int32_t>(index));
                if (v == nullptr || v->getKind() != Variable::kConstant)
                    throw Bug("Problem in getDeclaredRange(). Please report this.");
                const int32_t value = v->getValue(defaultEvaluationContext());
                result = {std::min(result.low, value), std::max(result.high, value)};
            }
        return result;
    }
    const expression_t& argument = s->value;
    if (argument.empty())
        return getRange(s->type);
    // A reference bound to storage takes that storage's declared range (of the
    // field or element it designates, not of the whole variable).
    if (s->ref && !argument.getSymbol().empty())
        return getDeclaredRange(argument);
    // A reference bound to a cell by index has no expression to analyse: its
    // declared type bounds the value.
    if (s->ref && argument.getKind() == VAR_INDEX)
        return getRange(s->type);
    return getRange(argument);
}

// ---- expressions ---------------------------------------------------------------

range_t ExpressionAnalyser::boundRange(const expression_t& variable)
{
    return getRange(variable.getSymbol().getType());
}

range_t ExpressionAnalyser::sumRange(const expression_t& e)
{
    const symbol_t bound = e[0].getSymbol();
    const range_t values = boundRange(e[0]);
    if (values.low > values.high)
        return {0, 0};
    int64_t lo = 0;
    int64_t hi = 0;
    for (int64_t i = values.low; i <= values.high; ++i) {
        const range_t r = getRange(e[1].subst(bound, expression_t::createConstant(static_cast<int32_t>(i))));
        lo += r.low;
        hi += r.high;
        if (lo < INT32_MIN || hi > INT32_MAX)
            return fullRange;  // the sum may wrap
    }
    return {static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

range_t ExpressionAnalyser::getRange(const expression_t& e)
{
    const kind_t kind = e.getKind();
    switch (kind) {
    case PLUS: case MINUS: case MULT: case DIV: case MOD: case BIT_AND: case BIT_OR: case BIT_XOR:
    case BIT_LSHIFT: case BIT_RSHIFT: case AND: case OR: case MIN: case MAX: case LT: case LE: case EQ:
    case NEQ: case GE: case GT:
        return rangeOfBinary(e[0], kind, e[1]);
    case XOR:
        return *binaryRange(getRange(e[0]), XOR, getRange(e[1]));
    case NOT: {
        const truth_t t = truthOf(getRange(e[0]));
        return boolRange(t.mayBeTrue, t.mayBeFalse);
    }
    case SUM:
        return sumRange(e);
    case ABS:
    case FABS: {
        const range_t r = getRange(e[0]);
        if (r.low >= 0)
            return r;
        if (r.low == INT32_MIN)
            return fullRange;  // the absolute value of -2^31 stays -2^31
        if (r.high < 0)
            return {-r.high, -r.low};
        return {0, std::max(r.high, -r.low)};
    }
    case FMOD: case FMA: case FMAX: case FMIN: case EXP: case EXP2: case EXPM1: case LN: case LOG:
    case LOG10: case LOG2: case LOG1P: case POW_FUNCTION: case SQRT: case CBRT: case HYPOT: case TAN:
    case SINH: case COSH: case TANH: case ASINH: case ACOSH: case ATANH: case ERF: case ERFC: case TGAMMA:
    case LGAMMA: case LDEXP: case ILOGB: case LOGB: case NEXTAFTER: case COPYSIGN: case RANDOM:
    case RANDOM_ARCSINE: case RANDOM_BETA: case RANDOM_GAMMA: case RANDOM_NORMAL: case RANDOM_POISSON:
    case RANDOM_TRI: case RANDOM_WEIBULL:
        return fullRange;
    case FDIM:
        return {0, INT32_MAX};
    case SIN:
    case COS:
        return {-1, 1};
    case ASIN:
    case ACOS:
    case ATAN:
    case ATAN2:
        return {-2, 2};
    case CEIL:
    case FLOOR:
    case TRUNC:
    case ROUND:
    case FINT:
        return getRange(e[0]);
    case FPCLASSIFY:
        return {0, 5};  // covers every numbering of the classes, NaN included
    case ISFINITE: case ISINF: case ISNAN: case ISNORMAL: case SIGNBIT: case ISUNORDERED:
        return {0, 1};
    case ASSIGN: {
        const range_t d = getDeclaredRange(e[0]);
        const range_t v = getRange(e[1]);
        return {std::max(d.low, v.low), std::min(d.high, v.high)};
    }
    case ASSPLUS: case ASSMINUS: case ASSMULT: case ASSDIV: case ASSMOD: case ASSAND: case ASSOR:
    case ASSXOR: case ASSLSHIFT: case ASSRSHIFT: {
        static constexpr kind_t operators[] = {PLUS, MINUS, DIV, MOD, MULT, BIT_AND, BIT_OR, BIT_XOR,
                                               BIT_LSHIFT, BIT_RSHIFT};
        const range_t d = getDeclaredRange(e[0]);
        const range_t v = rangeOfBinary(e[0], operators[kind - ASSPLUS], e[1]);
        return {std::max(d.low, v.low), std::min(d.high, v.high)};
    }
    case IDENTIFIER:
    case ARRAY:
    case DOT:
        return getDeclaredRange(e);
    case CONSTANT: {
        if (!e.holdsDouble())
            return {e.getValue(), e.getValue()};
        // A double used as an integer is rounded one way or the other.
        const double v = e.getDoubleValue();
        if (!std::isfinite(v) || std::floor(v) < INT32_MIN || std::ceil(v) > INT32_MAX)
            return fullRange;
        return {static_cast<int32_t>(std::floor(v)), static_cast<int32_t>(std::ceil(v))};
    }
    case POSTINCREMENT:
    case POSTDECREMENT:
        return getRange(e[0]);
    case PREINCREMENT:
    case PREDECREMENT: {
        const range_t d = getDeclaredRange(e[0]);
        const int64_t step = kind == PREINCREMENT ? 1 : -1;
        return fit(d.low + step, d.high + step);
    }
    case UNARY_MINUS: {
        const range_t r = getRange(e[0]);
        if (r.low == INT32_MIN)
            return r.high == INT32_MIN ? r : fullRange;  // -(-2^31) wraps to -2^31
        return {-r.high, -r.low};
    }
    case INLINE_IF: {
        const truth_t t = truthOf(getRange(e[0]));
        if (!t.mayBeTrue)
            return getRange(e[2]);
        if (!t.mayBeFalse)
            return getRange(e[1]);
        const range_t b = getRange(e[1]);
        const range_t c = getRange(e[2]);
        return {std::min(b.low, c.low), std::max(b.high, c.high)};
    }
    case COMMA:
        return getRange(e[1]);
    case FUNCALL:
    case FUNCALL_EXT:
        return getRange(e.getType());
    default:
        throw UndefinedRangeException("getRange: " + textOf(e));
    }
}

// ---- designated storage ----------------------------------------------------------

Symbol* ExpressionAnalyser::followReferences(Symbol* s)
{
    while (s != nullptr && s->ref)
        s = s->firstChild.get();
    return s;
}

Symbol* ExpressionAnalyser::getSymbol(const expression_t& e)
{
    switch (e.getKind()) {
    case ARRAY: {
        Symbol* array = followReferences(getSymbol(e[0]));
        return array == nullptr ? nullptr : array->firstChild.get();
    }
    case DOT: {
        if (e[0].getKind() == FUNCALL || e[0].getKind() == FUNCALL_EXT)
            return nullptr;
        Symbol* record = followReferences(getSymbol(e[0]));
        if (record == nullptr)
            throw invalidTypeError(textOf(e));
        return record->findChild(e.getIndex());
    }
    default:
        return scope == nullptr ? nullptr : scope->resolve(e.getSymbol());
    }
}

Symbol* ExpressionAnalyser::analyseReference(Symbol* s, indexrange_t& cells)
{
    if (!s->isBoundParameter)
        throw Bug(notImplementedText);
    const expression_t& argument = s->value;
    if (argument.empty())
        return s;
    if (argument.getKind() == VAR_INDEX) {
        cells.insert(argument.getIndex());
        return s;
    }
    return collectPossibleIndex(argument, cells);
}

Symbol* ExpressionAnalyser::collectPossibleIndex(const expression_t& e, indexrange_t& cells)
{
    const kind_t kind = e.getKind();
    switch (kind) {
    case IDENTIFIER: {
        Symbol* s = scope == nullptr ? nullptr : scope->resolve(e.getSymbol());
        if (s == nullptr)
            return nullptr;
        if (s->ref)
            return analyseReference(s, cells);
        cells.insert(s->getAbsoluteOffset());
        return s;
    }
    case ARRAY: {
        const range_t r = getRange(e[1]);
        indexrange_t bases;
        Symbol* w = followReferences(collectPossibleIndex(e[0], bases));
        if (w == nullptr)
            return nullptr;
        const int64_t first = std::max<int64_t>(r.low, w->lower) - w->lower;
        const int64_t last = std::min<int64_t>(r.high, w->upper) - w->lower;
        if (last < first)
            throw CompileError("Array index out of bounds", e[1].getPosition());
        Symbol* element = w->firstChild.get();
        const int64_t z = element == nullptr ? 0 : element->size;
        for (const interval_t& b : bases) {
            if (z == 1) {
                const range_t shifted = fit(b.low + first, b.high + last);
                cells.insert(shifted.low, shifted.high);
                continue;
            }
            for (int64_t base = b.low; base <= b.high; ++base)
                for (int64_t j = first; j <= last; ++j) {
                    const range_t cell = fit(base + j * z, base + j * z);
                    cells.insert(cell.low, cell.high);
                }
        }
        return element;
    }
    case DOT: {
        indexrange_t bases;
        Symbol* t = followReferences(collectPossibleIndex(e[0], bases));
        if (t == nullptr)
            return nullptr;
        if (e.getType().is(LOCATION_EXPR)) {  // a process's current location
            Symbol* found = nullptr;
            const int32_t firstCell = bases.empty() ? 0 : bases.getIntervals().front().low;
            for (Symbol* u = t->firstChild.get(); u != nullptr; u = u->next.get())
                if (u->type.is(LOCATION)) {
                    cells.insert(u->offset + firstCell);
                    found = u;
                }
            return found;
        }
        Symbol* field = t->findChild(e.getIndex());
        if (field == nullptr)
            throw Bug("Problem in collectPossibleIndex()::DOT. Please report this.");
        if (field->ref)
            return bases.empty() ? field : analyseReference(field, cells);
        for (const interval_t& b : bases)
            for (int64_t base = b.low; base <= b.high; ++base) {
                const range_t cell = fit(base + field->offset, base + field->offset);
                cells.insert(cell.low, cell.high);
            }
        return field;
    }
    case ASSIGN: case ASSPLUS: case ASSMINUS: case ASSDIV: case ASSMOD: case ASSMULT: case ASSAND:
    case ASSOR: case ASSXOR: case ASSLSHIFT: case ASSRSHIFT: case PREINCREMENT: case PREDECREMENT:
        return collectPossibleIndex(e[0], cells);
    case INLINE_IF:
        collectPossibleIndex(e[1], cells);
        return collectPossibleIndex(e[2], cells);
    case COMMA:
        return collectPossibleIndex(e[1], cells);
    case FUNCALL:
    case FUNCALL_EXT:
        // The result lives in cells of the call site that only the call
        // itself reads and writes; the function's own block (its entry and
        // frame) is no storage the caller designates. Answering cell 0 and
        // the function's symbol would make every use of a call's value read
        // the cells from 0 on (the clocks "#t(0)" and "#time" among them).
        return nullptr;
    default:
        // A logical xor designates no storage: its operands are read as values
        // (reads of `(a xor b) && c` reach here).
        if (kind == POW || (kind >= A_UNTIL && kind <= INF) || kind == SCENARIO_BOUNDS ||
            kind == VAR_INDEX || (kind >= UNKNOWN && kind <= MITL_FORALL) || kind == FOREACH_DYNAMIC ||
            kind > DYNAMIC_EVAL)
            throw unsupported(kind);
        return nullptr;
    }
}

indexrange_t ExpressionAnalyser::collectCells(const expression_t& e)
{
    indexrange_t firsts;
    Symbol* s = collectPossibleIndex(e, firsts);
    indexrange_t cells;
    if (s == nullptr)
        return cells;
    for (const interval_t& i : firsts)
        for (int64_t b = i.low; b <= i.high; ++b) {
            const range_t storage = fit(b, b + s->size - 1);
            if (s->size > 0)
                cells.insert(storage.low, storage.high);
        }
    return cells;
}

// ---- reads and writes ----------------------------------------------------------

std::string ExpressionAnalyser::calleeName(const expression_t& call)
{
    const expression_t& callee = call[0];
    if (callee.getKind() != DOT) {
        // The compiler records a function's effects under its qualified name
        // ("f" globally, "P.f" in process P): a template function and a global
        // one of the same name, or the functions of two processes, stay apart.
        const symbol_t s = callee.getSymbol();
        if (s.empty())
            return textOf(callee);
        if (scope != nullptr)
            if (const Symbol* function = scope->resolve(s); function != nullptr && !function->qualifiedName.empty())
                return function->qualifiedName;
        return s.getName();
    }
    // A member function of a process: the callee's text, with the brackets of
    // process indices written as parentheses ("P[1].f" is the function f of
    // the process P(1)).
    std::string text = textOf(callee);
    std::replace(text.begin(), text.end(), '[', '(');
    std::replace(text.begin(), text.end(), ']', ')');
    return text;
}

void ExpressionAnalyser::readsAndCells(const expression_t& e, indexrange_t& cells)
{
    collectReads(e, cells);
    cells.insert(collectCells(e));
}

void ExpressionAnalyser::collectReads(const expression_t& e, indexrange_t& cells)
{
    const kind_t kind = e.getKind();
    if (e.empty())
        return;
    if ((kind >= PLUS && kind <= XOR) || kind == MIN || kind == MAX || (kind >= FRACTION && kind <= GT)) {
        readsAndCells(e[0], cells);
        readsAndCells(e[1], cells);
        return;
    }
    if (kind == RATE || kind == NOT || kind == UNARY_MINUS || kind == ABS ||
        (kind >= FABS && kind <= RANDOM_WEIBULL) || kind == LIST) {
        for (uint32_t i = 0; i < e.getSize(); ++i)
            readsAndCells(e[i], cells);
        return;
    }
    switch (kind) {
    case FORALL:
    case EXISTS:
    case SUM: {
        const symbol_t bound = e[0].getSymbol();
        const range_t values = boundRange(e[0]);
        for (int64_t v = values.low; v <= values.high; ++v)
            readsAndCells(e[1].subst(bound, expression_t::createConstant(static_cast<int32_t>(v))), cells);
        return;
    }
    case ASSIGN: case ASSPLUS: case ASSMINUS: case ASSDIV: case ASSMOD: case ASSMULT: case ASSAND:
    case ASSOR: case ASSXOR: case ASSLSHIFT: case ASSRSHIFT:
        collectReads(e[0], cells);
        readsAndCells(e[1], cells);
        if (kind != ASSIGN)
            cells.insert(collectCells(e[0]));  // a compound assignment reads its target
        return;
    case ARRAY:
        collectReads(e[0], cells);
        readsAndCells(e[1], cells);
        return;
    case POSTINCREMENT: case PREINCREMENT: case POSTDECREMENT: case PREDECREMENT:
        readsAndCells(e[0], cells);
        return;
    case INLINE_IF:
        readsAndCells(e[0], cells);
        collectReads(e[1], cells);
        collectReads(e[2], cells);
        return;
    case COMMA:
        collectReads(e[0], cells);
        collectReads(e[1], cells);
        return;
    case SYNC:
        collectReads(e[0], cells);
        return;
    case DOT: {
        const type_t recordType = e[0].getType();
        if (!recordType.is(PROCESS)) {
            collectReads(e[0], cells);
            return;
        }
        if (e.getType().is(LOCATION_EXPR)) {
            collectPossibleIndex(e, cells);
            return;
        }
        if (e.getIndex() == absentField) {
            cells.insert(collectCells(e[0]));
            return;
        }
        Symbol* process = getSymbol(e[0]);
        if (process != nullptr)
            if (Symbol* member = process->findChild(e.getIndex()))
                cells.insert(member->getAbsoluteOffset());
        return;
    }
    case FUNCALL:
    case FUNCALL_EXT: {
        for (uint32_t i = 1; i < e.getSize(); ++i)
            readsAndCells(e[i], cells);
        if (compiler != nullptr)
            if (const indexrange_t* reads = compiler->getFunctionReads(calleeName(e)))
                cells.insert(*reads);
        return;
    }
    case IDENTIFIER: case CONSTANT: case SPAWN: case EXIT: case NUMOF: case FORALL_DYNAMIC:
    case EXISTS_DYNAMIC: case SUM_DYNAMIC: case DYNAMIC_EVAL:
        return;
    default:
        throw unsupported(kind);
    }
}

void ExpressionAnalyser::collectWrites(const expression_t& e, indexrange_t& cells)
{
    const kind_t kind = e.getKind();
    if (e.empty())
        return;
    // Logical operators included: `a && (x = 1)` writes x in its right operand.
    if ((kind >= PLUS && kind <= XOR) || kind == MIN || kind == MAX || (kind >= FRACTION && kind <= GT) ||
        kind == ARRAY || kind == COMMA || kind == RATE || kind == NOT || kind == UNARY_MINUS || kind == DOT ||
        isBuiltinKind(kind) || kind == INLINE_IF || kind == SYNC) {
        if (kind == POW)
            throw unsupported(kind);
        const uint32_t operands = kind == SYNC ? 1u : static_cast<uint32_t>(e.getSize());
        for (uint32_t i = 0; i < operands; ++i)
            collectWrites(e[i], cells);
        return;
    }
    switch (kind) {
    case FORALL:
    case EXISTS:
    case SUM:
        collectWrites(e[1], cells);
        return;
    case ASSIGN: case ASSPLUS: case ASSMINUS: case ASSDIV: case ASSMOD: case ASSMULT: case ASSAND:
    case ASSOR: case ASSXOR: case ASSLSHIFT: case ASSRSHIFT:
        collectWrites(e[0], cells);
        collectWrites(e[1], cells);
        cells.insert(collectCells(e[0]));
        return;
    case POSTINCREMENT: case PREINCREMENT: case POSTDECREMENT: case PREDECREMENT:
        collectWrites(e[0], cells);
        cells.insert(collectCells(e[0]));
        return;
    case FUNCALL:
    case FUNCALL_EXT:
        // The arguments are evaluated before the call and may write themselves;
        // an argument bound to a non-constant reference parameter may be
        // written through it by the function.
        {
            const type_t calleeType = e[0].getType().strip();
            for (uint32_t i = 1; i < e.getSize(); ++i) {
                collectWrites(e[i], cells);
                if (i < calleeType.size() && calleeType[i].is(REF) && !calleeType[i].is(CONSTANT))
                    cells.insert(collectCells(e[i]));
            }
        }
        if (compiler != nullptr)
            if (const indexrange_t* writes = compiler->getFunctionWrites(calleeName(e)))
                cells.insert(*writes);
        return;
    case IDENTIFIER: case CONSTANT: case SPAWN: case EXIT: case NUMOF: case FORALL_DYNAMIC:
    case EXISTS_DYNAMIC: case SUM_DYNAMIC: case DYNAMIC_EVAL:
        return;
    default:
        throw unsupported(kind);
    }
}
