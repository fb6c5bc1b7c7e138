#pragma once
// Progress measures of the sweep-line lists. A progress measure is an integer
// expression over a state, optionally guarded; the progress vector of a state
// holds the value of every measure of the System in the System's order. Where
// a measure's guard is false its value is `noProgress`, the smallest value.
//
// Vectors are compared component-wise: a >= b when a[i] >= b[i] for every i (a
// partial order; a total one with a single measure). The minimum vector holds
// `noProgress` in every component. Vectors of one list always have one length.

#include "model/expr/service_expressions.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class System;
class SymbolicState;

namespace progress {

/** The value of a measure whose guard is false, and of every component of the minimum vector. */
inline constexpr int32_t noProgress = -((int32_t{1} << 30) - 1);

using Vector = std::vector<int32_t>;

/** n components, each noProgress. */
Vector minimum(size_t n);
/** a[i] >= b[i] for every i. */
bool greaterOrEqual(const Vector& a, const Vector& b) noexcept;
/** a[i] < b[i] for every i. */
bool allLess(const Vector& a, const Vector& b) noexcept;
/** Not (a >= b). */
bool notGreaterOrEqual(const Vector& a, const Vector& b) noexcept;
/** Some component differs. */
bool differs(const Vector& a, const Vector& b) noexcept;
/** Adds 1 to every component (saturating at the int32 maximum). */
void increment(Vector& a) noexcept;
/** "(" the values separated by " " ")". */
std::ostream& print(std::ostream& out, const Vector& a);

/** The expressions of the System's progress measures in its order: a
 * GuardedProgress for a guarded measure, the bare measure otherwise. */
std::vector<std::shared_ptr<Expression>> measuresOf(const System& system);

/** Evaluates every measure on the state (through a symbolic context over it) into out,
 * which is resized to the number of measures (no allocation once it has that size).
 * Errors of the expressions propagate. */
void evaluate(const std::vector<std::shared_ptr<Expression>>& measures, SymbolicState& state, Vector& out);

} // namespace progress

/** A guarded progress measure: the measure's value where the guard holds, noProgress elsewhere. */
class GuardedProgress final : public ProgressExpression
{
public:
    using ProgressExpression::ProgressExpression;

    /** 0 from the guard gives noProgress; otherwise the measure's value. */
    int32_t evaluate(EvaluationContext& context) override;
    /** "Progress(" guard ", " measure ")". */
    std::ostream& print(std::ostream& out) const override;
};
