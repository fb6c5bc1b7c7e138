#pragma once
// Splits a checked location invariant into the conjuncts that stay in the
// invariant (clock bounds and clock-rate equations) and the right-hand side
// of its cost-rate equation, noting strict clock bounds and clock rates on
// the way. Built on the stack for one invariant.

#include "qova/document/expression.h"

#include <cstdint>

class RateDecomposer
{
public:
    RateDecomposer();
    ~RateDecomposer();
    RateDecomposer(const RateDecomposer&) = delete;
    RateDecomposer& operator=(const RateDecomposer&) = delete;

    /** Splits e; `inQuantifier` is set while the body of a quantifier is
     * scanned (its parts are then kept as the quantifier as a whole). */
    void decompose(QOVA::expression_t e, bool inQuantifier = false);

    QOVA::expression_t costRate;   ///< right-hand side of the last cost-rate equation; empty when none
    QOVA::expression_t invariant;  ///< the kept conjuncts, starting with the constant 1
    bool hasStrictInvariant{false};  ///< a kept conjunct bounds a clock strictly
    bool hasClockRates{false};       ///< a clock-rate equation was met
    uint64_t countCostRates{0};      ///< number of cost-rate equations met

private:
    void append(const QOVA::expression_t& part, QOVA::kind_t typeKind);
};

namespace QOVA {

/** The strict clock bounds found in an expression at any depth. Comparisons
 * are normalised before they are judged, so the way a bound is written does
 * not matter: 5 > x is x < 5, !(x >= 5) is x < 5, x != 5 bounds both ways.
 * A strict comparison of a clock difference (or of two clocks) bounds both
 * ways as well (x - y < 2 is y - x > -2). Bounds may be integral or double;
 * comparisons whose operands are not typed yet count for nothing. */
struct StrictClockBounds
{
    bool lower{false};  ///< a clock is bounded strictly from below (x > c)
    bool upper{false};  ///< a clock is bounded strictly from above (x < c)
};

StrictClockBounds findStrictClockBounds(const expression_t& e);

}  // namespace QOVA
