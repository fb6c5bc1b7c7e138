// Double values, built-in functions and the lowering of clock comparisons.
//
// emitDouble leaves a value on the double stack; the built-in functions map
// one kind to one instruction after their arguments; a comparison over clocks
// outside function bodies becomes clock-difference constraint instructions
// (cexpr with an integer bound, cdexpr with a double bound) through the
// difference form: plus clock - minus clock (<, <=) bound.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/network/system.h"

#include <array>
#include <cstdint>

using QOVA::expression_t;
using QOVA::kind_t;
using QOVA::position_t;
using QOVA::type_t;

namespace {

/** Message key of a refused expression. */
constexpr const char* kCannotBuildExpression = compiler_messages::cannot_build_expression;

/** How a built-in function kind is emitted. */
struct BuiltinRule
{
    bytecode::Opcode opcode;  ///< the instruction after the arguments
    uint8_t arity;            ///< number of double arguments (0: no rule)
};

/** Built-in kinds from ABS to RANDOM_WEIBULL; ABS, POW_FUNCTION and LDEXP have
 * rules of their own and arity 0 here. The classification tests (FPCLASSIFY,
 * ISFINITE, ISINF, ISNAN, ISNORMAL, ISUNORDERED) are compiled like the other
 * functions: the type checker accepts them and the interpreter runs them
 * (ISUNORDERED only with the two arguments its instruction takes). */
constexpr std::array<BuiltinRule, QOVA::lastBuiltinKind - QOVA::firstBuiltinKind + 1> makeBuiltinTable()
{
    using bytecode::Opcode;
    std::array<BuiltinRule, QOVA::lastBuiltinKind - QOVA::firstBuiltinKind + 1> table{};
    for (auto& rule : table) rule = {Opcode::nop, 0};
    auto set = [&table](kind_t kind, Opcode opcode, uint8_t arity) {
        table[static_cast<size_t>(kind - QOVA::firstBuiltinKind)] = {opcode, arity};
    };
    set(QOVA::FABS, Opcode::doubleFAbs, 1);
    set(QOVA::FMOD, Opcode::doubleFMod, 2);
    set(QOVA::FMA, Opcode::doubleFMA, 3);
    set(QOVA::FMAX, Opcode::doubleFMax, 2);
    set(QOVA::FMIN, Opcode::doubleFMin, 2);
    set(QOVA::FDIM, Opcode::doubleFDim, 2);
    set(QOVA::EXP, Opcode::doubleExp, 1);
    set(QOVA::EXP2, Opcode::doubleExp2, 1);
    set(QOVA::EXPM1, Opcode::doubleExpM1, 1);
    set(QOVA::LN, Opcode::doubleLn, 1);
    set(QOVA::LOG, Opcode::doubleLog, 1);
    set(QOVA::LOG10, Opcode::doubleLog10, 1);
    set(QOVA::LOG2, Opcode::doubleLog2, 1);
    set(QOVA::LOG1P, Opcode::doubleLog1P, 1);
    set(QOVA::SQRT, Opcode::doubleSqrt, 1);
    set(QOVA::CBRT, Opcode::doubleCbrt, 1);
    set(QOVA::HYPOT, Opcode::doubleHypot, 2);
    set(QOVA::SIN, Opcode::doubleSin, 1);
    set(QOVA::COS, Opcode::doubleCos, 1);
    set(QOVA::TAN, Opcode::doubleTan, 1);
    set(QOVA::ASIN, Opcode::doubleASin, 1);
    set(QOVA::ACOS, Opcode::doubleACos, 1);
    set(QOVA::ATAN, Opcode::doubleATan, 1);
    set(QOVA::ATAN2, Opcode::doubleATan2, 2);
    set(QOVA::SINH, Opcode::doubleSinH, 1);
    set(QOVA::COSH, Opcode::doubleCosH, 1);
    set(QOVA::TANH, Opcode::doubleTanH, 1);
    set(QOVA::ASINH, Opcode::doubleASinH, 1);
    set(QOVA::ACOSH, Opcode::doubleACosH, 1);
    set(QOVA::ATANH, Opcode::doubleATanH, 1);
    set(QOVA::ERF, Opcode::doubleErf, 1);
    set(QOVA::ERFC, Opcode::doubleErfc, 1);
    set(QOVA::TGAMMA, Opcode::doubleTGamma, 1);
    set(QOVA::LGAMMA, Opcode::doubleLGamma, 1);
    set(QOVA::CEIL, Opcode::doubleCeil, 1);
    set(QOVA::FLOOR, Opcode::doubleFloor, 1);
    set(QOVA::TRUNC, Opcode::doubleTrunc, 1);
    set(QOVA::ROUND, Opcode::doubleRound, 1);
    set(QOVA::FINT, Opcode::double2Int, 1);
    set(QOVA::ILOGB, Opcode::doubleILogB, 1);
    set(QOVA::LOGB, Opcode::doubleLogB, 1);
    set(QOVA::NEXTAFTER, Opcode::doubleNextAfter, 2);
    set(QOVA::COPYSIGN, Opcode::doubleCopySign, 2);
    set(QOVA::FPCLASSIFY, Opcode::doubleClassify, 1);
    set(QOVA::ISFINITE, Opcode::doubleIsFinite, 1);
    set(QOVA::ISINF, Opcode::doubleIsInf, 1);
    set(QOVA::ISNAN, Opcode::doubleIsNaN, 1);
    set(QOVA::ISNORMAL, Opcode::doubleIsNormal, 1);
    set(QOVA::SIGNBIT, Opcode::doubleSignBit, 1);
    set(QOVA::ISUNORDERED, Opcode::doubleIsUnordered, 2);
    set(QOVA::RANDOM, Opcode::doubleRandom, 1);
    set(QOVA::RANDOM_ARCSINE, Opcode::doubleRandomArcsine, 2);
    set(QOVA::RANDOM_BETA, Opcode::doubleRandomBeta, 2);
    set(QOVA::RANDOM_GAMMA, Opcode::doubleRandomGamma, 2);
    set(QOVA::RANDOM_NORMAL, Opcode::doubleRandomNormal, 2);
    set(QOVA::RANDOM_POISSON, Opcode::doubleRandomPoisson, 1);
    set(QOVA::RANDOM_TRI, Opcode::doubleRandomTri, 3);
    set(QOVA::RANDOM_WEIBULL, Opcode::doubleRandomWeibull, 2);
    return table;
}

constexpr auto kBuiltinTable = makeBuiltinTable();

type_t primitive(kind_t kind) { return type_t::createPrimitive(kind, position_t::unknown()); }

/** A value that serves as the bound of a clock constraint: an integral or a
 * double value (booleans included: they are integers 0 and 1). */
bool isBoundTerm(const type_t& type) { return type.isIntegral() || type.is(QOVA::DOUBLE); }

}  // namespace

// ---- double values ---------------------------------------------------------------

bool CompilerVisitor::designatesClock(const expression_t& e)
{
    const type_t type = e.getType();
    if (!type.is(QOVA::CLOCK))
        return false;
    const kind_t kind = e.getKind();
    return e.getSize() == 0 || kind == QOVA::ARRAY || kind == QOVA::DOT || kind == QOVA::DYNAMIC_EVAL;
}

bool CompilerVisitor::isDoubleValued(const expression_t& e)
{
    const type_t type = e.getType();
    if (type.is(QOVA::CLOCK))
        return e.getSize() >= 2 && e.getKind() != QOVA::ARRAY && e.getKind() != QOVA::DOT;
    if (type.is(QOVA::DOUBLE) || type.is(QOVA::DIFF))
        return true;
    return type.is(QOVA::ARRAY) && type.stripArray().is(QOVA::DOUBLE);
}

void CompilerVisitor::emitDouble(const expression_t& e, bool convert)
{
    const position_t position = e.getPosition();
    const type_t type = e.getType();
    const kind_t kind = e.getKind();
    if (kind == QOVA::CONSTANT || kind == QOVA::VAR_INDEX) {
        const double value = type.is(QOVA::DOUBLE) ? e.getDoubleValue() : static_cast<double>(e.getValue());
        program->emitDoublePush(position, value);
        return;
    }
    if (type.is(QOVA::FRACTION)) {
        emitValue(e[0]);
        emitValue(e[1]);
        program->emit(position, Opcode::rational2Double);
        return;
    }
    // A difference of clocks: a - b. Other clock-difference nodes (x - y + 1)
    // are sums and go through their own rule below, never through a minus.
    if (type.is(QOVA::DIFF) && (kind == QOVA::MINUS || kind == QOVA::DIFF)) {
        emitDouble(e[0], true);
        emitDouble(e[1], true);
        program->emit(position, Opcode::doubleMinus);
        return;
    }
    if (designatesClock(e)) {
        emitValue(e);
        program->emit(position, Opcode::clockLoad);
        return;
    }
    if (isDoubleValued(e)) {
        if (Symbol* r = emitExpression(e))
            program->emit(position, Opcode::doubleLoadN, r->size);
        return;
    }
    if (convert && type.isIntegral()) {
        emitValue(e);
        program->emit(position, Opcode::int2Double);
        return;
    }
    if (!type.isGuard())
        throw CompileError(kCannotBuildExpression, position);
    emitValue(e);
    if (convert)
        program->emit(position, Opcode::int2Double);
}

// ---- built-in functions --------------------------------------------------------------

void CompilerVisitor::emitBuiltinFunction(const expression_t& e)
{
    const kind_t kind = e.getKind();
    if (!QOVA::isBuiltinKind(kind))
        throw Bug("Wrong kind");
    const position_t position = e.getPosition();
    system->usesFloats = true;
    switch (kind) {
    case QOVA::ABS:
        emitValue(e[0]);
        program->emit(position, Opcode::abs);
        return;
    case QOVA::POW_FUNCTION:
        emitDouble(e[0], true);
        if (e[1].getType().isIntegral()) {
            emitValue(e[1]);
            program->emit(position, Opcode::doublePowInt);
        } else {
            emitDouble(e[1], true);
            program->emit(position, Opcode::doublePow);
        }
        return;
    case QOVA::LDEXP:
        emitDouble(e[0], true);
        emitValue(e[1]);
        program->emit(position, Opcode::doubleLDExp);
        return;
    default: break;
    }
    const BuiltinRule& rule = kBuiltinTable[static_cast<size_t>(kind - QOVA::firstBuiltinKind)];
    if (rule.arity == 0)
        throw Bug("Wrong kind");
    // The model language writes isunordered with one argument, while its
    // instruction compares two values: refused at its place.
    if (e.getSize() < rule.arity)
        throw CompileError(kCannotBuildExpression, position);
    for (uint32_t i = 0; i < rule.arity; ++i) emitDouble(e[i], true);
    program->emit(position, rule.opcode);
}

// ---- clock constraints -------------------------------------------------------------

void CompilerVisitor::collectDifference(const expression_t& operand, bool positive, DifferenceForm& form)
{
    collectDifferenceTerm(operand, positive, form, operand);
}

void CompilerVisitor::collectDifferenceTerm(const expression_t& x, bool positive, DifferenceForm& form,
                                            const expression_t& comparison)
{
    const type_t type = x.getType();
    if (isBoundTerm(type)) {
        const bool isDouble = type.is(QOVA::DOUBLE) || form.bound.getType().is(QOVA::DOUBLE);
        if (form.bound.empty()) {
            form.bound = positive ? expression_t::createUnary(QOVA::UNARY_MINUS, x, position_t::unknown(),
                                                              type.is(QOVA::DOUBLE) ? primitive(QOVA::DOUBLE)
                                                                                    : primitive(QOVA::INT))
                                  : x;
        } else {
            form.bound = expression_t::createBinary(positive ? QOVA::MINUS : QOVA::PLUS, form.bound, x,
                                                    position_t::unknown(),
                                                    primitive(isDouble ? QOVA::DOUBLE : QOVA::INT));
        }
        return;
    }
    if (type.is(QOVA::STRING))
        return;
    switch (x.getKind()) {
    case QOVA::PLUS:
        collectDifferenceTerm(x[0], positive, form, comparison);
        collectDifferenceTerm(x[1], positive, form, comparison);
        return;
    case QOVA::MINUS:
        collectDifferenceTerm(x[0], positive, form, comparison);
        collectDifferenceTerm(x[1], !positive, form, comparison);
        return;
    default: break;
    }
    // A clock term. Only a clock can fill a clock slot; a second clock on the
    // same side (x - y < z) is no single clock difference: refused rather than
    // letting the later clock silently replace the earlier one.
    if (!type.is(QOVA::CLOCK))
        throw CompileError(kCannotBuildExpression, x.getPosition());
    expression_t& slot = positive ? form.plus : form.minus;
    if (!slot.empty())
        throw CompileError(kCannotBuildExpression, comparison.getPosition());
    slot = x;
}

void CompilerVisitor::emitClockComparison(const expression_t& e)
{
    const kind_t kind = e.getKind();
    switch (kind) {
    case QOVA::LT: case QOVA::LE: case QOVA::EQ: case QOVA::GE: case QOVA::GT: break;
    default:
        // Nothing else the type checker accepts as a guard reaches here; should
        // a model bring one, it is refused at its place rather than by an
        // internal error.
        throw CompileError(kCannotBuildExpression, e.getPosition());
    }
    DifferenceForm form;
    collectDifferenceTerm(e[0], true, form, e);
    collectDifferenceTerm(e[1], false, form, e);
    switch (kind) {
    case QOVA::LT:
    case QOVA::LE: emitClockConstraint(form.plus, form.minus, false, form.bound, kind == QOVA::LT); return;
    case QOVA::GE:
    case QOVA::GT: emitClockConstraint(form.minus, form.plus, true, form.bound, kind == QOVA::GT); return;
    default:
        emitClockConstraint(form.plus, form.minus, false, form.bound, false);
        emitClockConstraint(form.minus, form.plus, true, form.bound, false);
        program->emit(position_t::unknown(), Opcode::and_);
        return;
    }
}

void CompilerVisitor::emitClockConstraint(const expression_t& plus, const expression_t& minus, bool negate,
                                          const expression_t& bound, bool strict)
{
    const position_t none = position_t::unknown();
    const int32_t strictFlag = strict ? 1 : 0;
    if (plus.empty())
        program->emit(none, Opcode::push, 0);
    else
        emitValue(plus);
    if (minus.empty())
        program->emit(none, Opcode::push, 0);
    else
        emitValue(minus);
    if (bound.empty()) {
        program->emit(none, Opcode::push, 0);
        program->emit(none, Opcode::cexpr, strictFlag);
    } else if (bound.getType().is(QOVA::DOUBLE)) {
        // x_i - x_j <= -d is tested as written (never as the negation of
        // another comparison), so a NaN bound makes the constraint false.
        emitDouble(bound, true);
        if (negate)
            program->emit(none, Opcode::doubleNeg);
        program->emit(none, Opcode::cdexpr, strictFlag);
    } else {
        emitValue(bound);
        if (negate)
            program->emit(none, Opcode::uminus);
        program->emit(none, Opcode::cexpr, strictFlag);
    }
}
