#pragma once
// The value of an observed expression after one evaluation. A double-valued
// expression leaves its value in the context's double result register; an
// integer-valued one returns it and leaves the register alone. The register
// is set beforehand to a NaN whose payload no arithmetic makes (an invalid
// operation yields the default NaN), so that a NaN the expression computes is
// its value, not a sign that it wrote nothing.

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

} // namespace smc
