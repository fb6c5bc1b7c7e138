// The peephole optimiser: rewrites the tail of the code while it grows.
//
// It looks at the last one to four instructions of the window (the instructions
// emitted since the last barrier), largest group first. A rule either stops, or
// asks to start over on the changed window ("again"). Rewrites that append an
// instruction go through emit, so they cascade. A folding rule whose operation
// would fail at run time throws the run-time failure text before it changes
// anything; folded results are the results the instructions give at run time,
// and rewrites that keep a variable operand are only made where they give the
// same value for every operand (so results never depend on whether the
// optimiser ran).

#include "compiler/program.h"

#include "base/errors.h"
#include "compiler/double_instructions.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <cstring>
#include <limits>
#include <utility>

using bytecode::Opcode;

namespace {

int32_t wrap(int64_t value) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

/** The integer operators folded on two constants, with their run-time meaning
 * (32-bit two's complement, wrapping). */
bool foldsIntegers(Opcode op) noexcept
{
    switch (op) {
    case Opcode::plus: case Opcode::minus: case Opcode::mult: case Opcode::band: case Opcode::bor:
    case Opcode::bxor: case Opcode::and_: case Opcode::xor_: case Opcode::lt: case Opcode::le:
    case Opcode::eq: case Opcode::min: case Opcode::max: return true;
    default: return false;
    }
}

/** Whether the operation's exact result lies beyond 32 bits. Such an operation is not
 * folded: it stays for the interpreter, which wraps it in a run and reports it where values
 * are computed at compile time. */
bool overflows(Opcode op, int32_t p, int32_t q) noexcept
{
    int32_t r = 0;
    switch (op) {
    case Opcode::plus: return __builtin_add_overflow(p, q, &r);
    case Opcode::minus: return __builtin_sub_overflow(p, q, &r);
    case Opcode::mult: return __builtin_mul_overflow(p, q, &r);
    default: return false;
    }
}

int32_t foldIntegers(Opcode op, int32_t p, int32_t q)
{
    switch (op) {
    case Opcode::plus: return wrap(static_cast<int64_t>(p) + q);
    case Opcode::minus: return wrap(static_cast<int64_t>(p) - q);
    case Opcode::mult: return wrap(static_cast<int64_t>(p) * q);
    case Opcode::band: return p & q;
    case Opcode::bor: return p | q;
    case Opcode::bxor: return p ^ q;
    case Opcode::and_: return (p != 0 && q != 0) ? 1 : 0;
    case Opcode::xor_: return ((p != 0) != (q != 0)) ? 1 : 0;
    case Opcode::lt: return p < q ? 1 : 0;
    case Opcode::le: return p <= q ? 1 : 0;
    case Opcode::eq: return p == q ? 1 : 0;
    case Opcode::min: return q < p ? q : p;
    case Opcode::max: return q > p ? q : p;
    default: throw Bug(bytecode::messages::unexpectedOperator);
    }
}

bool foldsDoublePair(Opcode op) noexcept
{
    switch (op) {
    case Opcode::doublePlus: case Opcode::doubleMinus: case Opcode::doubleMul: case Opcode::doubleDiv:
    case Opcode::doublePow: case Opcode::doubleMin: case Opcode::doubleMax: return true;
    default: return false;
    }
}

bool foldsDoubleFunction(Opcode op) noexcept
{
    switch (op) {
    case Opcode::doubleFAbs: case Opcode::doubleExp: case Opcode::doubleLn: case Opcode::doubleLog:
    case Opcode::doubleSqrt: case Opcode::doubleSin: case Opcode::doubleCos: case Opcode::doubleCeil:
    case Opcode::doubleFloor: return true;
    default: return false;
    }
}

/** The run-time result of a folded double operation, or its run-time failure at the
 * position of the operation's instruction (where the run would have failed). */
double foldDoubles(Opcode op, double p, double q, const QOVA::position_t& at)
{
    double r = 0;
    if (const char* failure = bytecode::applyBinary(op, p, q, r)) throw CannotEvaluateExpression(failure, at);
    return r;
}

double foldDoubleFunction(Opcode op, double p, const QOVA::position_t& at)
{
    double r = 0;
    if (const char* failure = bytecode::applyUnary(op, p, r)) throw CannotEvaluateExpression(failure, at);
    return r;
}

bool isBooleanResult(Opcode op) noexcept
{
    switch (op) {
    case Opcode::and_: case Opcode::xor_: case Opcode::lt: case Opcode::le: case Opcode::eq: case Opcode::not_:
    case Opcode::doubleEQ: case Opcode::doubleLT: case Opcode::doubleLE: return true;
    default: return false;
    }
}

bool sameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

Opcode Program::opAt(size_t windowIndex) const { return static_cast<Opcode>(getOpcode(window[windowIndex])); }

void Program::peepholeOptimise()
{
    for (;;) {
        const size_t n = window.size();
        if (n == 0) return;
        RuleResult result = RuleResult::none;
        if (n >= 4 && tryFourInstructionRules()) return;
        if (n >= 3) result = tryThreeInstructionRules();
        if (result == RuleResult::none && n >= 2) result = tryTwoInstructionRules();
        if (result == RuleResult::none) result = tryOneInstructionRules();
        if (result != RuleResult::again) return;
    }
}

bool Program::tryFourInstructionRules()
{
    const size_t n = window.size();
    const int32_t w = window[n - 4];
    if (opAt(n - 4) == Opcode::push && opAt(n - 3) == Opcode::push && opAt(n - 2) == Opcode::push &&
        opAt(n - 1) == Opcode::cexpr) {
        const int32_t i = code[w + 1];
        const int32_t j = code[window[n - 3] + 1];
        const int32_t b = code[window[n - 2] + 1];
        const int32_t strictness = code[window[n - 1] + 1];
        const position_t where = positions[w];
        truncate(w);
        emit(where, Opcode::cexpri, i, j, wrap(2 * static_cast<int64_t>(b) + (strictness == 0 ? 1 : 0)));
        return true;
    }
    return false;
}

Program::RuleResult Program::tryThreeInstructionRules()
{
    const size_t n = window.size();
    const int32_t x = window[n - 3], y = window[n - 2], z = window[n - 1];
    const Opcode ox = opAt(n - 3), oy = opAt(n - 2), oz = opAt(n - 1);
    const position_t where = positions[x];

    if (ox == Opcode::push && oy == Opcode::push) {
        const int32_t p = code[x + 1], q = code[y + 1];
        if (foldsIntegers(oz) && !overflows(oz, p, q)) {  // constant integer operation
            code[x + 1] = foldIntegers(oz, p, q);
            truncate(y);
            return RuleResult::again;
        }
        if (oz == Opcode::rational2Double) {
            if (q == 0) throw CannotEvaluateExpression(bytecode::double_message::kDivisionByZero, where);
            truncate(x);
            emitDoublePush(where, static_cast<double>(p) / static_cast<double>(q));
            return RuleResult::again;
        }
        if (oz == Opcode::store) {  // a := v with immediate operands
            truncate(x);
            emit(where, Opcode::storeI, p, q);
            return RuleResult::stop;
        }
    }
    if ((ox == Opcode::push || ox == Opcode::lid) && (oy == Opcode::push || oy == Opcode::lid) &&
        oz == Opcode::swap) {
        truncate(z);
        std::swap(code[x], code[y]);
        std::swap(code[x + 1], code[y + 1]);
        std::swap(positions[x], positions[y]);
        std::swap(positions[x + 1], positions[y + 1]);
        return RuleResult::again;
    }
    if (isBooleanResult(ox) && oy == Opcode::not_ && oz == Opcode::not_) {
        truncate(y);
        return RuleResult::stop;
    }
    if (ox == Opcode::doublePush && oy == Opcode::doublePush && foldsDoublePair(oz)) {
        const double r = foldDoubles(oz, getDoubleArgument(x + 1), getDoubleArgument(y + 1), positions[z]);
        truncate(x);
        emitDoublePush(where, r);
        return RuleResult::stop;
    }
    // Rewrites with a constant right operand and any left operand: made only
    // where the result is the same for every left operand.
    if (oy == Opcode::doublePush && oz == Opcode::doublePow) {
        const double e = getDoubleArgument(y + 1);
        const position_t at = positions[y];
        if (e == 1) {  // pow(v, 1) == v for every v, NaN included
            truncate(y);
            return RuleResult::stop;
        }
        // pow(v, 0.5) and sqrt(v), pow(v, 1/3) and cbrt(v) differ for negative v
        // and -0 and fail with other texts: those stay pow. An integral
        // exponent never fails and doublePowInt computes the same pow.
        if (e >= -2147483648.0 && e <= 2147483647.0 && static_cast<double>(static_cast<int32_t>(e)) == e) {
            truncate(y);
            emit(at, Opcode::push, static_cast<int32_t>(e));
            emit(at, Opcode::doublePowInt);
            return RuleResult::stop;
        }
        return RuleResult::none;
    }
    if (oy == Opcode::push && code[y + 1] == 1 && oz == Opcode::doublePowInt) {
        truncate(y);
        return RuleResult::stop;
    }
    if (oy == Opcode::doublePush) {
        const double e = getDoubleArgument(y + 1);
        // v * 1, v / 1, v + (-0) and v - (+0) are v for every v (v + (+0) is +0 for v = -0).
        const bool identity = (e == 1 && (oz == Opcode::doubleMul || oz == Opcode::doubleDiv)) ||
                              (sameBits(e, -0.0) && oz == Opcode::doublePlus) ||
                              (sameBits(e, 0.0) && oz == Opcode::doubleMinus);
        if (identity) {
            truncate(y);
            return RuleResult::stop;
        }
    }
    return RuleResult::none;
}

Program::RuleResult Program::tryTwoInstructionRules()
{
    const size_t n = window.size();
    const int32_t y = window[n - 2], z = window[n - 1];
    const Opcode oy = opAt(n - 2), oz = opAt(n - 1);
    const position_t where = positions[y];

    if (oy == Opcode::push) {
        const int32_t v = code[y + 1];
        switch (oz) {
        case Opcode::load:
            code[y] = static_cast<int32_t>(Opcode::lid);
            truncate(z);
            return RuleResult::again;
        case Opcode::uminus:
            if (v == std::numeric_limits<int32_t>::min()) break;  // beyond 32 bits: not folded
            code[y + 1] = wrap(-static_cast<int64_t>(v));
            truncate(z);
            return RuleResult::again;
        case Opcode::not_:
            code[y + 1] = v == 0 ? 1 : 0;
            truncate(z);
            return RuleResult::again;
        case Opcode::plus:
        case Opcode::minus:
            if (v != 0) break;
            truncate(y);
            return RuleResult::stop;
        case Opcode::mult:
            if (v != 1) break;
            truncate(y);
            return RuleResult::stop;
        case Opcode::array: {
            const int32_t count = code[z + 1], width = code[z + 2];
            if (v < 0 || v >= count) return RuleResult::stop;  // the run-time check reports the index
            truncate(y);
            emit(where, Opcode::push, wrap(static_cast<int64_t>(v) * width));
            emit(where, Opcode::plus);
            return RuleResult::stop;
        }
        case Opcode::copy:
            truncate(z);
            emit(where, Opcode::push, v);
            return RuleResult::stop;
        case Opcode::int2Double:
            truncate(y);
            emitDoublePush(where, static_cast<double>(v));
            return RuleResult::stop;
        default: break;
        }
    }
    if (oy == Opcode::load && oz == Opcode::store) {
        truncate(y);
        emit(where, Opcode::assignN, 1);
        return RuleResult::stop;
    }
    if (oy == Opcode::doubleLoad && oz == Opcode::doubleStore) {
        truncate(y);
        emit(where, Opcode::doubleAssignN, 1);
        return RuleResult::stop;
    }
    if (oy == Opcode::clockLoad && oz == Opcode::clockStore) {
        truncate(y);
        emit(where, Opcode::clockCopy);
        return RuleResult::stop;
    }
    const auto blockMove = [&](Opcode load, Opcode store, Opcode move) {
        if (oy != load || oz != store || code[y + 1] != code[z + 1]) return false;
        code[y] = static_cast<int32_t>(move);
        truncate(z);
        return true;
    };
    if (blockMove(Opcode::loadN, Opcode::storeN, Opcode::assignN) ||
        blockMove(Opcode::doubleLoadN, Opcode::doubleStoreN, Opcode::doubleAssignN) ||
        blockMove(Opcode::clockLoadN, Opcode::clockStoreN, Opcode::clockCopyN))
        return RuleResult::stop;
    if (oy == Opcode::storeI && oz == Opcode::pop) {
        code[y] = static_cast<int32_t>(Opcode::storeIPop);
        truncate(z);
        return RuleResult::stop;
    }
    if (oy == Opcode::doublePush && foldsDoubleFunction(oz)) {
        const double r = foldDoubleFunction(oz, getDoubleArgument(y + 1), positions[z]);
        truncate(y);
        emitDoublePush(where, r);
        return RuleResult::stop;
    }
    return RuleResult::none;
}

Program::RuleResult Program::tryOneInstructionRules()
{
    const int32_t z = window.back();
    const Opcode oz = static_cast<Opcode>(getOpcode(z));
    if (oz == Opcode::lid && system) {
        const int32_t index = code[z + 1];
        Variable* variable = index >= 0 && static_cast<size_t>(index) < system->variableCount()
                                 ? system->variableAt(static_cast<size_t>(index))
                                 : nullptr;
        if (variable != nullptr && variable->isConstant() && !variable->isDynamic()) {
            const int32_t value = variable->getValue(defaultEvaluationContext());
            const position_t where = positions[z];
            truncate(z);
            emit(where, Opcode::push, value);
            return RuleResult::stop;
        }
        return RuleResult::none;
    }
    Opcode single;
    switch (oz) {
    case Opcode::loadN: single = Opcode::load; break;
    case Opcode::doubleLoadN: single = Opcode::doubleLoad; break;
    case Opcode::clockLoadN: single = Opcode::clockLoad; break;
    case Opcode::storeN: single = Opcode::store; break;
    case Opcode::doubleStoreN: single = Opcode::doubleStore; break;
    case Opcode::clockStoreN: single = Opcode::clockStore; break;
    default: return RuleResult::none;
    }
    if (code[z + 1] != 1) return RuleResult::none;
    code.resize(static_cast<size_t>(z) + 1);
    positions.resize(static_cast<size_t>(z) + 1);
    code[z] = static_cast<int32_t>(single);
    return RuleResult::again;
}
