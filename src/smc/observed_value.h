#pragma once
// The value of an observed expression after one evaluation. A double-valued
// expression leaves its value in the context's double result register; an
// integer-valued one returns it and leaves the register alone. The register
// is set beforehand to a NaN whose payload no arithmetic makes (an invalid
// operation yields the default NaN), so that a NaN the expression computes is
// its value, not a sign that it wrote nothing.
//
// An observed expression may also be a Boolean formula over clocks (x == 4,
// x > 4 && x < 4.5, x != 4): its truth changes inside a delay, where the
// observers read it through PredicateDelays; clockFormula tells them so.

#include "model/expr/clock_expressions.h"
#include "model/state/evaluation_context.h"

#include <bit>
#include <cstdint>

namespace smc {

/** Bits of the register's mark "not written". */
inline constexpr uint64_t kUnwrittenDoubleResult = 0x7ff8'dead'beef'0001ULL;

/** Marks the context's double result register as not written; call before the evaluation. */
inline void markDoubleResultUnwritten(EvaluationContext& context) noexcept
{
    context.doubleResult = std::bit_cast<double>(kUnwrittenDoubleResult);
}

/** Whether the evaluation since the mark wrote the double result register. */
inline bool doubleResultWritten(const EvaluationContext& context) noexcept
{
    return std::bit_cast<uint64_t>(context.doubleResult) != kUnwrittenDoubleResult;
}

/** The Boolean formula of clock bounds, locations and variables (what PredicateDelays
 * reads) that an observed expression stands for, the compiler's value wrapper taken off;
 * null for a value that merely contains clock tests. */
inline Expression* clockFormula(Expression& observed)
{
    Expression* e = &observed;
    if (auto* wrapper = dynamic_cast<ValueClockExpr*>(e))
        e = wrapper->getInner().get();
    const bool formula = dynamic_cast<AndExpr*>(e) != nullptr || dynamic_cast<OrExpr*>(e) != nullptr ||
                         dynamic_cast<ClockExpr*>(e) != nullptr || dynamic_cast<SimpleConstraintExpr*>(e) != nullptr ||
                         dynamic_cast<DoubleClockExpr*>(e) != nullptr;
    return formula ? e : nullptr;
}

} // namespace smc
