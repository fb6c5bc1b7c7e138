#include "qova/checking/rate_decomposer.h"

#include "qova/document/kind.h"
#include "qova/document/type.h"

using QOVA::expression_t;
using QOVA::type_t;

namespace {

/** The unknown source range: the parts made here come from no text. */
QOVA::position_t unknownPosition() { return QOVA::position_t(); }

bool clockValued(const expression_t& e)
{
    const type_t type = e.getType();
    return type.is(QOVA::CLOCK) || type.is(QOVA::DIFF);
}

bool isDifference(const expression_t& e) { return e.getType().is(QOVA::DIFF); }

/** A bound a clock may be compared with: an integral or double value. */
bool boundValued(const expression_t& e)
{
    const type_t type = e.getType();
    return type.isIntegral() || type.is(QOVA::DOUBLE);
}

void scan(const expression_t& e, bool negated, QOVA::StrictClockBounds& out)
{
    if (e.empty()) return;
    const int32_t kind = e.getKind();
    if (kind == QOVA::NOT) {
        scan(e[0], !negated, out);
        return;
    }
    for (uint32_t i = 0; i < e.getSize(); ++i) scan(e[i], negated, out);

    const bool ordering = kind == QOVA::LT || kind == QOVA::LE || kind == QOVA::GT || kind == QOVA::GE;
    const bool equality = kind == QOVA::EQ || kind == QOVA::NEQ;
    if (!ordering && !equality) return;
    if (e.getSize() < 2) return;
    const expression_t& a = e[0];
    const expression_t& b = e[1];
    const bool aClock = clockValued(a);
    const bool bClock = clockValued(b);
    if (!aClock && !bClock) return;
    if ((aClock && !bClock && !boundValued(b)) || (bClock && !aClock && !boundValued(a))) return;

    if (equality) {
        // x != c (or !(x == c)) is x < c || x > c: strict both ways.
        if ((kind == QOVA::NEQ) != negated) out.lower = out.upper = true;
        return;
    }
    const bool strictOperator = kind == QOVA::LT || kind == QOVA::GT;
    if (strictOperator == negated) return;  // a weak bound after normalisation
    // Normalise to lesser < greater.
    const bool lessForm = kind == QOVA::LT || kind == QOVA::LE;
    const expression_t* lesser = lessForm ? &a : &b;
    const expression_t* greater = lessForm ? &b : &a;
    if (negated) std::swap(lesser, greater);
    if ((aClock && bClock) || isDifference(a) || isDifference(b)) {
        out.lower = out.upper = true;
    } else if (clockValued(*lesser)) {
        out.upper = true;
    } else {
        out.lower = true;
    }
}

}  // namespace

namespace QOVA {

StrictClockBounds findStrictClockBounds(const expression_t& e)
{
    StrictClockBounds bounds;
    scan(e, false, bounds);
    return bounds;
}

}  // namespace QOVA

RateDecomposer::RateDecomposer(): invariant(expression_t::createConstant(1, unknownPosition())) {}

RateDecomposer::~RateDecomposer() = default;

void RateDecomposer::append(const expression_t& part, QOVA::kind_t typeKind)
{
    if (invariant.empty()) {
        invariant = part;
        return;
    }
    invariant = expression_t::createBinary(QOVA::AND, invariant, part, part.getPosition(),
                                           type_t::createPrimitive(typeKind, unknownPosition()));
}

void RateDecomposer::decompose(expression_t e, bool inQuantifier)
{
    const type_t type = e.getType();
    if (type.isInvariant()) {
        // A conjunct without rates. Its strict bounds are found however they
        // are written and wherever they sit inside it.
        const QOVA::StrictClockBounds bounds = QOVA::findStrictClockBounds(e);
        if (bounds.upper || bounds.lower) hasStrictInvariant = true;
        if (inQuantifier) return;
        append(e, QOVA::INVARIANT);
        return;
    }
    switch (e.getKind()) {
    case QOVA::AND:
        decompose(e[0], inQuantifier);
        decompose(e[1], inQuantifier);
        return;
    case QOVA::EQ: {
        const bool leftIsRate = e[0].getType().getKind() == QOVA::RATE;
        const expression_t rate = leftIsRate ? e[0] : e[1];
        const expression_t value = leftIsRate ? e[1] : e[0];
        const expression_t rated = rate.getSize() > 0 ? rate[0] : expression_t();
        if (rated.getType().is(QOVA::COST)) {
            costRate = value;
            ++countCostRates;
        } else {
            hasClockRates = true;
            if (!inQuantifier) append(e, QOVA::INVARIANT_WITH_RATE);
        }
        return;
    }
    default:
        // A quantifier over a conjunction with rates: its body is scanned,
        // the quantifier stays as a whole.
        if (e.getSize() > 1) decompose(e[1], true);
        append(e, QOVA::INVARIANT_WITH_RATE);
        return;
    }
}
