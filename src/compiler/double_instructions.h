#pragma once
// The double operations of the bytecode machine with their domain checks and
// failure texts. The interpreter runs them and the optimiser folds constants
// with them, so a program computes the same value and reports the same text
// whether or not its constants were folded.
//
// A checked operation answers null and writes its result, or answers the
// failure text and writes nothing. Domain checks use ordered comparisons, so a
// NaN operand passes every check (except where stated) and yields NaN.

#include "compiler/opcodes.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace bytecode {

/** Failure texts of the double instructions (one text per failure). */
namespace double_message {
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kLn = "Ln of non-positive number";
inline constexpr const char* kLog = "Log of non-positive number";
inline constexpr const char* kLog10 = "Log10 of non-positive number";
inline constexpr const char* kLog2 = "Log2 of non-positive number";
inline constexpr const char* kLog1P = "Log1p of smaller than -1 number";
inline constexpr const char* kPow = "Bad values for pow";
inline constexpr const char* kSqrt = "Sqrt of negative number";
inline constexpr const char* kCbrt = "Cbrt of negative number";
inline constexpr const char* kASin = "ASin of number outside [-1,1]";
inline constexpr const char* kACos = "ACos of number outside [-1,1]";
inline constexpr const char* kACosH = "ACosH of number less than 1";
inline constexpr const char* kATanH = "ATanH of number outside [-1,1]";
inline constexpr const char* kErf = "Erf of a subnormal number";
inline constexpr const char* kRandomSymbolic = "Cannot call random() when doing symbolic model checking";
inline constexpr const char* kRandomInfinite = "Argument should not be infinite";
inline constexpr const char* kRandomZero = "Argument should not be zero";
/** A negative, minus infinite or NaN bound of the uniform draw (it has no admissible value). */
inline constexpr const char* kRandomNotPositive = "Argument should be a positive number";
}  // namespace double_message

/** True when q is an integral value: |q| >= 2^52 counts as integral, NaN does not. */
inline bool isIntegralDouble(double q) noexcept
{
    if (std::isnan(q)) return false;
    if (!(std::fabs(q) < 4503599627370496.0)) return true;  // 2^52 and beyond (also infinities)
    return std::trunc(q) == q;
}

/** p / q; fails only for a zero divisor (either sign): every other divisor,
 * however small, divides. */
inline const char* checkedDiv(double p, double q, double& r) noexcept
{
    if (q == 0.0) return double_message::kDivisionByZero;
    r = p / q;
    return nullptr;
}

/** pow(p, q); fails when p < 0 and q is not integral. */
inline const char* checkedPow(double p, double q, double& r) noexcept
{
    if (p < 0.0 && !isIntegralDouble(q)) return double_message::kPow;
    r = std::pow(p, q);
    return nullptr;
}

/** p to the power n, computed as pow(p, n): every int32 is exact as a double,
 * so pow(x, e) with an integral e and its rewrite to doublePowInt give the
 * same value (n = 0 gives 1, also for NaN p). */
inline double powInt(double p, int32_t n) noexcept { return std::pow(p, static_cast<double>(n)); }

/** d truncated toward zero; NaN and values outside the int32 range give -2147483648. */
inline int32_t truncateToInt(double d) noexcept
{
    const double t = std::trunc(d);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(t);
}

/** q when p > q, else p (a NaN operand yields p). */
inline double machineMin(double p, double q) noexcept { return p > q ? q : p; }
/** q when q > p, else p (a NaN operand yields p). */
inline double machineMax(double p, double q) noexcept { return q > p ? q : p; }

/** 1 NaN, 2 infinite, 3 zero, 4 normal, 5 subnormal. */
inline int32_t classifyDouble(double p) noexcept
{
    switch (std::fpclassify(p)) {
    case FP_NAN: return 1;
    case FP_INFINITE: return 2;
    case FP_ZERO: return 3;
    case FP_SUBNORMAL: return 5;
    default: return 4;
    }
}

/** The one-operand function of op (a double x -> f(x) opcode other than the
 * random draws) with its domain check. Answers null and r = f(p), or the
 * failure text. Other opcodes answer null and leave r unchanged (callers
 * test isUnaryDoubleFunction first). */
inline const char* applyUnary(Opcode op, double p, double& r) noexcept
{
    namespace m = double_message;
    switch (op) {
    case Opcode::doubleNeg: r = -p; return nullptr;
    case Opcode::doubleFAbs: r = std::fabs(p); return nullptr;
    case Opcode::doubleExp: r = std::exp(p); return nullptr;
    case Opcode::doubleExp2: r = std::exp2(p); return nullptr;
    case Opcode::doubleExpM1: r = std::expm1(p); return nullptr;
    case Opcode::doubleLn:
        if (p <= 0.0) return m::kLn;
        r = std::log(p);
        return nullptr;
    case Opcode::doubleLog:
        if (p <= 0.0) return m::kLog;
        r = std::log10(p);
        return nullptr;
    case Opcode::doubleLog10:
        if (p <= 0.0) return m::kLog10;
        r = std::log10(p);
        return nullptr;
    case Opcode::doubleLog2:
        if (p <= 0.0) return m::kLog2;
        r = std::log2(p);
        return nullptr;
    case Opcode::doubleLog1P:
        if (p <= -1.0) return m::kLog1P;
        r = std::log1p(p);
        return nullptr;
    case Opcode::doubleSqrt:
        if (p < 0.0) return m::kSqrt;
        r = std::sqrt(p);
        return nullptr;
    case Opcode::doubleCbrt:
        if (p < 0.0) return m::kCbrt;
        r = std::cbrt(p);
        return nullptr;
    case Opcode::doubleSin: r = std::sin(p); return nullptr;
    case Opcode::doubleCos: r = std::cos(p); return nullptr;
    case Opcode::doubleTan: r = std::tan(p); return nullptr;
    case Opcode::doubleASin:
        if (p < -1.0 || p > 1.0) return m::kASin;
        r = std::asin(p);
        return nullptr;
    case Opcode::doubleACos:
        if (p < -1.0 || p > 1.0) return m::kACos;
        r = std::acos(p);
        return nullptr;
    case Opcode::doubleATan: r = std::atan(p); return nullptr;
    case Opcode::doubleSinH: r = std::sinh(p); return nullptr;
    case Opcode::doubleCosH: r = std::cosh(p); return nullptr;
    case Opcode::doubleTanH: r = std::tanh(p); return nullptr;
    case Opcode::doubleASinH: r = std::asinh(p); return nullptr;
    case Opcode::doubleACosH:
        if (p < 1.0) return m::kACosH;
        r = std::acosh(p);
        return nullptr;
    case Opcode::doubleATanH:
        if (p < -1.0 || p > 1.0) return m::kATanH;
        r = std::atanh(p);
        return nullptr;
    case Opcode::doubleErf:
        if (p != 0.0 && std::fabs(p) < DBL_MIN) return m::kErf;
        r = std::erf(p);
        return nullptr;
    case Opcode::doubleErfc: r = std::erfc(p); return nullptr;
    case Opcode::doubleTGamma: r = std::tgamma(p); return nullptr;
    case Opcode::doubleLGamma: r = std::lgamma(p); return nullptr;
    case Opcode::doubleCeil: r = std::ceil(p); return nullptr;
    case Opcode::doubleFloor: r = std::floor(p); return nullptr;
    case Opcode::doubleTrunc: r = std::trunc(p); return nullptr;
    case Opcode::doubleRound: r = std::round(p); return nullptr;
    case Opcode::doubleLogB: r = std::logb(p); return nullptr;
    default: return nullptr;
    }
}

/** The two-operand function of op (double x y -> f(x, y), the random draws
 * excepted) with its check; answers null and r = f(p, q), or the failure text.
 * Other opcodes answer null and leave r unchanged (see isBinaryDoubleFunction). */
inline const char* applyBinary(Opcode op, double p, double q, double& r) noexcept
{
    switch (op) {
    case Opcode::doublePlus: r = p + q; return nullptr;
    case Opcode::doubleMinus: r = p - q; return nullptr;
    case Opcode::doubleMul: r = p * q; return nullptr;
    case Opcode::doubleDiv: return checkedDiv(p, q, r);
    case Opcode::doublePow: return checkedPow(p, q, r);
    case Opcode::doubleMin: r = machineMin(p, q); return nullptr;
    case Opcode::doubleMax: r = machineMax(p, q); return nullptr;
    case Opcode::doubleFMod: r = std::fmod(p, q); return nullptr;
    case Opcode::doubleFMax: r = std::fmax(p, q); return nullptr;
    case Opcode::doubleFMin: r = std::fmin(p, q); return nullptr;
    case Opcode::doubleFDim: r = std::fdim(p, q); return nullptr;
    case Opcode::doubleHypot: r = std::hypot(p, q); return nullptr;
    case Opcode::doubleATan2: r = std::atan2(p, q); return nullptr;
    case Opcode::doubleNextAfter: r = std::nextafter(p, q); return nullptr;
    case Opcode::doubleCopySign: r = std::copysign(p, q); return nullptr;
    default: return nullptr;
    }
}

/** True for the opcodes applyUnary computes. */
bool isUnaryDoubleFunction(Opcode op) noexcept;
/** True for the opcodes applyBinary computes. */
bool isBinaryDoubleFunction(Opcode op) noexcept;

}  // namespace bytecode
