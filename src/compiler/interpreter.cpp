// Program::execute: the threaded bytecode interpreter (see interpreter.h).
//
// Integer stack discipline: `top` holds the top element outside the cells;
// `isp` points at the first free cell. A push stores `top` into *isp, advances
// isp and sets `top`; a pop lowers isp and reloads `top` from it. The double
// stack has no cached top: `dsp` points one past the top double.
//
// Inside a handler `pc` points at the instruction's opcode word; NEXT_AFTER(op) moves
// past the instruction (its width read from the opcode table), counts it and
// dispatches the next one.

#include "compiler/interpreter.h"

#include "base/errors.h"
#include "compiler/clock_instructions.h"
#include "compiler/compiler_visitor.h"
#include "compiler/double_instructions.h"
#include "compiler/ffi_function.h"
#include "compiler/program.h"
#include "compiler/random_draws.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace bytecode {
namespace {
// Each run copies this into a local when it starts, so a change made during a run affects runs
// started later. The default is the largest value of the type, 4294967295, so code that loops for
// ever is still stopped in the end.
uint32_t g_instructionLimit = std::numeric_limits<uint32_t>::max();

/** Shortest text that reads back as the same double. */
std::string doubleText(double value)
{
    // The shortest text that reads back as a given double needs at most 24 characters, as in
    // -2.2250738585072014e-308, so the conversion cannot run out of room and its error code is not
    // looked at.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null; the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
}

/** Restores the nested-run marks of the Program when a run ends (also by an exception). */
struct RunMarks
{
    // The fields are filled by position in execute (program, integer mark, double mark), so their
    // order must stay as it is.
    Program& program;
    size_t intInUse;
    size_t doubleInUse;
    ~RunMarks()
    {
        // Without this a run left by an exception would leave its marks raised, and the next
        // outermost run would take itself for a nested one: it would start higher up and be
        // refused any growth of the stacks.
        program.intStackInUse = intInUse;
        program.doubleStackInUse = doubleInUse;
    }
};
}  // namespace

uint32_t instructionLimit() noexcept { return g_instructionLimit; }

/** The Program whose stacks runs started now may grow although a run of it is
 * in progress: set while a run that re-attaches afterwards (spawn, dynamic
 * member evaluation) calls out; null otherwise. */
thread_local const Program* g_reattachingProgram = nullptr;

/** Marks the program as one whose stacks may move during the call out (only
 * when the calling run is the outermost one, so no other run holds pointers). */
struct ReattachingCall
{
    // The previous pointer is put back instead of null, so that a call out made within another
    // call out leaves the outer mark as it found it.
    const Program* saved;
    ReattachingCall(const Program& program, bool outermost): saved(g_reattachingProgram)
    {
        if (outermost) g_reattachingProgram = &program;
    }
    ~ReattachingCall() { g_reattachingProgram = saved; }
};

/** Out of the interpreter loop, so that the argument list is destroyed normally
 * (a computed goto out of a handler would skip its destructor). The arguments
 * and the position are copied before the compiler may move them. */
int32_t spawnProcess(const Program& program, bool outermost, CompilerVisitor& compiler, int32_t templateNumber,
                     const int32_t* arguments, uint32_t count, EvaluationContext& context, QOVA::position_t position)
{
    const std::vector<int32_t> values(arguments, arguments + count);
    ReattachingCall call(program, outermost);
    return compiler.spawn(templateNumber, values, context, position);
}

/** Member expression e of the process, compiled first when it is missing. */
int32_t evaluateMember(const Program& program, bool outermost, CompilerVisitor* compiler, Process& process,
                       size_t e, EvaluationContext& context)
{
    // The guard lives until the function returns and so covers both steps below, the compilation
    // and the evaluation.
    ReattachingCall call(program, outermost);
    // An index equal to the size already counts as missing: with two entries, e = 2 triggers the
    // compilation. The size is read again afterwards because compiling is expected to extend the
    // list; with no compiler the second test ends in the Bug.
    if (e >= process.memberExpressions.size() && compiler != nullptr)
        compiler->compileDynamicEvaluations(process, process.templateId);
    if (e >= process.memberExpressions.size())
        throw Bug("Dynamic member expression missing");
    return process.memberExpressions[e]->evaluate(context);
}
void setInstructionLimit(uint32_t limit) noexcept { g_instructionLimit = limit; }

}  // namespace bytecode

namespace {
namespace msg = bytecode::interpreter_message;

// Being noreturn, it can end a lambda such as varAt that must otherwise return a value. An address
// past the end of positions gives the unknown position instead of an out-of-range read.
[[noreturn]] void failAt(const std::vector<QOVA::position_t>& positions, size_t address, const std::string& text)
{
    throw CannotEvaluateExpression(text, address < positions.size() ? positions[address] : QOVA::position_t::unknown(),
                                   std::string(), -1);
}

// Takes the value as text so that integer and double stores share one message format.
std::string assignmentText(const std::string& value, const Variable& variable)
{
    return std::string(msg::kAssignmentPrefix) + value + msg::kAssignmentMiddle + variable.getName() +
           msg::kAssignmentSuffix;
}

// k is the zero-based offset that was refused, n the number of elements and low the declared lower
// bound. With low = 3, n = 4 and k = 5 the text names index 8 and the range 3..6.
std::string indexText(int32_t k, int32_t n, int32_t low)
{
    // The sums are formed in 64 bits, since a bound near the end of the int32 range plus an offset
    // may leave it: 2147483640 + 10 must print as 2147483650.
    const int64_t lo = low;
    return std::string(msg::kIndexPrefix) + std::to_string(lo + k) + msg::kIndexMiddle + std::to_string(lo) + ".." +
           std::to_string(lo + n - 1);
}

/** Whether x shifted left by count (0 or more) keeps its value in 32 bits: count below 32
 * and x times 2^count within the int32 range. */
inline bool leftShiftFits(int32_t x, int32_t count) noexcept
{
    // Tested first so that the 64-bit shift below stays defined. Negative counts are excluded by
    // the caller, which fails on them before asking.
    if (count > 31)
        return false;
    // The product is at most 2^62 in magnitude, so it cannot overflow 64 bits. 3 shifted by 30
    // gives 3221225472 and does not fit; -1 shifted by 31 gives -2147483648 and does.
    const int64_t shifted = int64_t{x} * (int64_t{1} << count);
    return shifted >= std::numeric_limits<int32_t>::min() && shifted <= std::numeric_limits<int32_t>::max();
}

/** Whether d truncated toward zero is an int32 (NaN is not). */
inline bool truncationFits(double d) noexcept
{
    // Both bounds are exclusive and exactly representable as doubles. 2147483647.5 passes because
    // it truncates to 2147483647, and -2147483648.9 passes because it truncates to -2147483648.
    // NaN fails both comparisons.
    return d > -2147483649.0 && d < 2147483648.0;
}

// Signed overflow is undefined in C++, so the sum is formed on unsigned values, which wrap modulo
// 2^32: 2147483647 + 1 becomes -2147483648.
inline int32_t wrapAdd(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Also serves as negation, with a = 0. The one value without a positive counterpart maps to
// itself: 0 - (-2147483648) gives -2147483648.
inline int32_t wrapSub(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// Keeps the low 32 bits of the product, so 65536 * 65536 gives 0.
inline int32_t wrapMul(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
}  // namespace

// Runs from start until halt and returns the stack index of the top integer; doubleResultTop tells
// where the doubles end. The cell at the run's base takes the initial dummy top, so results begin
// one above it: from an empty stack, push 7 and halt leaves 0 in cell 0 and 7 in cell 1, and
// returns 1. A return value equal to the base means no integer result. The results stay in the
// stacks after the marks are restored, until a later run overwrites them.
int32_t Program::execute(EvaluationContext& context, int32_t start)
{
    using bytecode::Opcode;
    namespace dm = bytecode::double_message;

    // Must come before anything that publishes new marks, because it records the values to be
    // restored.
    bytecode::RunMarks marks{*this, intStackInUse, doubleStackInUse};
    // Published marks are at least 1 even for empty stacks, so a mark other than 0 shows that
    // another run of this Program is in the middle of a call out.
    const bool nested = marks.intInUse != 0 || marks.doubleInUse != 0;
    const size_t intBase = marks.intInUse;
    const size_t doubleBase = marks.doubleInUse;

    // The cast turns a negative start into a very large number, -1 into 4294967295, so a single
    // comparison refuses both ends.
    if (static_cast<uint64_t>(static_cast<uint32_t>(start)) >= code.size()) {
        throw Bug("Bad start address " + std::to_string(start));
    }

    // Room for one activation of any code above the run's base.
    auto ensureRoom = [&](size_t intUsed, size_t doubleUsed, size_t address) {
        const size_t intNeed = intUsed + intPushCount + 4;
        const size_t doubleNeed = doubleUsed + doublePushCount + 2;
        if (intNeed <= intStack.size() && doubleNeed <= doubleStack.size()) return;
        // A run in progress holds raw pointers into the vectors, so a nested run must not resize
        // them, unless the outer run has announced through g_reattachingProgram that it will fetch
        // its pointers again. The size caps are checked before anything is allocated, so runaway
        // recursion ends as a stack overflow error of the model.
        if ((nested && bytecode::g_reattachingProgram != this) || intNeed > bytecode::kMaxIntStackCells || doubleNeed > bytecode::kMaxDoubleStackCells) {
            failAt(positions, address, msg::kStackOverflow);
        }
        if (intNeed > intStack.size()) {
            // At least doubles, so that deep recursion seldom resizes: from 100 cells a need of
            // 120 gives 200, a need of 300 gives 300. The existing cells keep their values and
            // offsets, but their addresses may change.
            intStack.resize(std::max(intNeed, 2 * intStack.size()), 0);
            intStackSize = intStack.size();
        }
        // New double cells are filled with NaN, whereas new integer cells are filled with 0.
        if (doubleNeed > doubleStack.size()) {
            doubleStack.resize(std::max(doubleNeed, 2 * doubleStack.size()),
                               std::numeric_limits<double>::quiet_NaN());
            doubleStackSize = doubleStack.size();
        }
    };
    // Has to precede the pointers taken below, which a later resize would leave dangling.
    ensureRoom(intBase, doubleBase, static_cast<size_t>(start));

    System& sys = *system;
    // Not const: a spawn may compile new code and grow the stacks, after which
    // these are re-established at the same offsets (see reattach).
    const int32_t* codeBase = code.data();
    size_t codeSize = code.size();
    const int32_t* pc = codeBase + start;
    int32_t* istack = intStack.data();
    int32_t* isp = istack + intBase;
    double* dstack = doubleStack.data();
    double* dsp = dstack + doubleBase;
    int32_t top = 0;
    // Index of the cell that holds the caller's saved frame index, with the return address just
    // below it. At the start no call is open and it equals the run's base.
    int32_t frameIndex = static_cast<int32_t>(intBase);
    // The value of frameIndex while no call is open; the return handler compares against it, so
    // that a run cannot return into the frames of the run that started it.
    const int32_t runFrame = frameIndex;
    uint32_t counter = 1;
    const uint32_t limit = bytecode::g_instructionLimit;
    uint32_t op = 0;

    // The helpers below take the program counter and the stack pointers as
    // arguments rather than capturing them: a variable a lambda captures by
    // reference lives in memory, and pc / isp / dsp are read by every handler.
    auto addressOf = [&](const int32_t* at) -> size_t { return static_cast<size_t>(at - codeBase); };
    auto whereOf = [&](const int32_t* at) -> const QOVA::position_t* { return &positions[addressOf(at)]; };
    // Before any call out of the interpreter: a run started from inside it
    // begins above the cells in use.
    auto publishAt = [&](const int32_t* ispNow, const double* dspNow) {
        // The extra cell is the one reserved for the cached top, which is not in memory yet. It
        // also keeps the mark above 0 when the stack is empty, and the test for a nested run
        // relies on that.
        intStackInUse = static_cast<size_t>(ispNow - istack) + 1;
        doubleStackInUse = static_cast<size_t>(dspNow - dstack) + 1;
    };
    // Variable indices form one range, the static table followed by the dynamic variables. With 10
    // static and 3 dynamic variables, index 12 is the last dynamic one and 13 fails. A negative
    // index becomes a huge unsigned number and misses the first test; the explicit sign test
    // rejects it in the second.
    auto varAt = [&](int32_t index, const int32_t* at) -> Variable* {
        const size_t statics = sys.variables.size();
        const uint32_t u = static_cast<uint32_t>(index);
        if (u < statics) return sys.variables[u].get();
        if (index >= 0 && u - statics < sys.dynamicVariables.size()) return sys.dynamicVariables[u - statics].get();
        failAt(positions, addressOf(at),
               std::string(msg::kVariableIndexPrefix) + std::to_string(index) + msg::kVariableIndexSuffix);
    };
    // The marks are published before setValue, which is handed the context and may start a run of
    // its own. A false result means the variable refused the value, and becomes an error at the
    // current instruction that names the value and the variable.
    auto setIntAt = [&](int32_t index, int32_t value, const int32_t* at, const int32_t* ispNow, const double* dspNow) {
        Variable* v = varAt(index, at);
        publishAt(ispNow, dspNow);
        if (!v->setValue(context, value, whereOf(at)))
            failAt(positions, addressOf(at), assignmentText(std::to_string(value), *v));
    };
    auto setDoubleAt = [&](int32_t index, double value, const int32_t* at, const int32_t* ispNow,
                           const double* dspNow) {
        Variable* v = varAt(index, at);
        publishAt(ispNow, dspNow);
        if (!v->setDoubleValue(context, value, whereOf(at)))
            failAt(positions, addressOf(at), assignmentText(bytecode::doubleText(value), *v));
    };
    auto getIntAt = [&](int32_t index, const int32_t* at, const int32_t* ispNow, const double* dspNow) -> int32_t {
        Variable* v = varAt(index, at);
        publishAt(ispNow, dspNow);
        return v->getValue(context, whereOf(at));
    };
    auto getDoubleAt = [&](int32_t index, const int32_t* at, const int32_t* ispNow, const double* dspNow) -> double {
        Variable* v = varAt(index, at);
        publishAt(ispNow, dspNow);
        return v->getDoubleValue(context, whereOf(at));
    };
    // The clock index a clock variable designates (its value). Any other kind of
    // variable here is a fault of the code generator: refused, so that its value
    // never reaches a clock valuation as an index.
    auto clockOfAt = [&](int32_t index, const int32_t* at, const int32_t* ispNow, const double* dspNow) -> int32_t {
        Variable* v = varAt(index, at);
        if (v->getKind() != Variable::kClock) throw Bug("Variable " + v->getName() + " is not a clock");
        publishAt(ispNow, dspNow);
        return v->getValue(context, whereOf(at));
    };
// These macros pass the current pc, isp and dsp to the helpers. A handler must therefore leave pc
// on its own opcode word while it uses them, and must not lower a stack pointer below operands it
// still has to read: a nested run would write over them.
#define ADDRESS() addressOf(pc)
#define WHERE() whereOf(pc)
#define FAIL(text) failAt(positions, addressOf(pc), (text))
#define PUBLISH() publishAt(isp, dsp)
#define SET_INT(index, value) setIntAt((index), (value), pc, isp, dsp)
#define SET_DOUBLE(index, value) setDoubleAt((index), (value), pc, isp, dsp)
#define GET_INT(index) getIntAt((index), pc, isp, dsp)
#define GET_DOUBLE(index) getDoubleAt((index), pc, isp, dsp)
#define CLOCK_OF(index) clockOfAt((index), pc, isp, dsp)
#define VAR(index) varAt((index), pc)

    // After a call out that may have compiled code into this Program: the code
    // and the stacks may have moved; the run goes on at the same offsets.
#define REATTACH(pcOffset, intOffset, doubleOffset)      \
    do {                                                 \
        codeBase = code.data();                          \
        codeSize = code.size();                          \
        pc = codeBase + (pcOffset);                      \
        ensureRoom((intOffset), (doubleOffset), (pcOffset)); \
        istack = intStack.data();                        \
        isp = istack + (intOffset);                      \
        dstack = doubleStack.data();                     \
        dsp = dstack + (doubleOffset);                   \
    } while (false)

    // Indexed by the numeric opcode, so the order must be exactly that of the Opcode enumeration.
    // A new opcode needs its label at the same place in this list.
    static const void* const labels[] = {
        &&L_push, &&L_load, &&L_loadN, &&L_loadL, &&L_lid, &&L_plus, &&L_minus, &&L_mult, &&L_div, &&L_mod,
        &&L_band, &&L_bor, &&L_bxor, &&L_blsh, &&L_brsh, &&L_and, &&L_xor, &&L_lt, &&L_le, &&L_eq,
        &&L_min, &&L_max, &&L_store, &&L_storeN, &&L_storeI, &&L_storeIPop, &&L_assignN, &&L_increment,
        &&L_compareN, &&L_uminus,
        &&L_not, &&L_copy, &&L_pop, &&L_swap, &&L_clockLoad, &&L_clockStore, &&L_clockLoadN, &&L_clockStoreN,
        &&L_clockCopy, &&L_clockCopyN,
        &&L_cexpr, &&L_cdexpr, &&L_cexpri, &&L_cdexpri, &&L_array, &&L_jmp, &&L_jmpz, &&L_halt, &&L_call,
        &&L_ecall,
        &&L_return, &&L_assert, &&L_doublePush, &&L_doubleStore, &&L_doublePlus, &&L_doubleMinus,
        &&L_doubleMul, &&L_doubleDiv, &&L_doubleNeg, &&L_doubleLoad,
        &&L_int2Double, &&L_doubleRet, &&L_rational2Double, &&L_abs, &&L_doubleFAbs, &&L_doubleFMod,
        &&L_doubleFMA, &&L_doubleFMax, &&L_doubleFMin, &&L_doubleFDim,
        &&L_doubleExp, &&L_doubleExp2, &&L_doubleExpM1, &&L_doubleLn, &&L_doubleLog, &&L_doubleLog10,
        &&L_doubleLog2, &&L_doubleLog1P, &&L_doublePow, &&L_doublePowInt,
        &&L_doubleSqrt, &&L_doubleCbrt, &&L_doubleHypot, &&L_doubleSin, &&L_doubleCos, &&L_doubleTan,
        &&L_doubleASin, &&L_doubleACos, &&L_doubleATan, &&L_doubleATan2,
        &&L_doubleSinH, &&L_doubleCosH, &&L_doubleTanH, &&L_doubleASinH, &&L_doubleACosH, &&L_doubleATanH,
        &&L_doubleErf, &&L_doubleErfc, &&L_doubleTGamma, &&L_doubleLGamma,
        &&L_doubleCeil, &&L_doubleFloor, &&L_doubleTrunc, &&L_doubleRound, &&L_double2Int, &&L_doubleLDExp,
        &&L_doubleILogB, &&L_doubleLogB, &&L_doubleNextAfter, &&L_doubleCopySign,
        &&L_doubleClassify, &&L_doubleIsFinite, &&L_doubleIsInf, &&L_doubleIsNaN, &&L_doubleIsNormal,
        &&L_doubleSignBit, &&L_doubleIsUnordered, &&L_doubleRandom, &&L_doubleRandomArcsine,
        &&L_doubleRandomBeta, &&L_doubleRandomGamma, &&L_doubleRandomNormal, &&L_doubleRandomPoisson,
        &&L_doubleRandomTri, &&L_doubleRandomWeibull, &&L_spawn, &&L_exit, &&L_NumOf,
        &&L_DynamicEval, &&L_DynProcessIndex,
        &&L_doubleEQ, &&L_doubleLT, &&L_doubleLE, &&L_doubleMin, &&L_doubleMax, &&L_doubleLoadN,
        &&L_doubleStoreN, &&L_doubleAssignN, &&L_nop,
    };
    // Catches a missing or surplus label, but not two labels in the wrong order.
    static_assert(sizeof labels / sizeof labels[0] == bytecode::kOpcodeCount, "one handler per opcode");

// Counts, checks and jumps at the end of each handler instead of in a central loop. The opcode is
// checked before it indexes the label table. The counter starts at 1 and the first instruction is
// dispatched without this macro, so a limit of 3 lets two instructions begin: the counter reaches
// 2 after the first and 3 after the second, where the run stops.
#define DISPATCH()                                                       \
    do {                                                                 \
        if (__builtin_expect(++counter == limit, 0)) goto limit_reached; \
        op = static_cast<uint32_t>(*pc);                                 \
        if (__builtin_expect(!bytecode::isOpcode(static_cast<int32_t>(op)), 0)) goto bad_opcode; \
        goto* labels[op];                                                \
    } while (false)
#define NEXT(words)    \
    do {               \
        pc += (words); \
        DISPATCH();    \
    } while (false)
// Moves past the opcode word and the argument words the opcode table gives.
#define NEXT_AFTER(opcode) NEXT(1 + bytecode::argumentCount(Opcode::opcode))
// The value is computed into v_ before isp and top change, because the argument may itself read
// top, as in PUSH(top), or use isp through GET_INT.
#define PUSH(value)         \
    do {                    \
        const int32_t v_ = (value); \
        *isp++ = top;       \
        top = v_;           \
    } while (false)
// Popping the last value of a run brings back the dummy from its base cell, so no special case for
// an empty stack is needed.
#define POP() (top = *--isp)
// Two-operand integer operator: x is popped into the computation, the result replaces y.
#define BINARY(opcode, expr)      \
    do {                          \
        const int32_t x = *--isp; \
        const int32_t y = top;    \
        top = (expr);             \
        NEXT_AFTER(opcode);       \
    } while (false)
// applyUnary returns null on success and otherwise the error text. The operand is overwritten
// after that test, so a failure leaves the stack unchanged.
#define DOUBLE_UNARY(opcode)                                                       \
    do {                                                                           \
        double r_;                                                                 \
        if (const char* e_ = bytecode::applyUnary(Opcode::opcode, dsp[-1], r_)) FAIL(e_); \
        dsp[-1] = r_;                                                              \
        NEXT_AFTER(opcode);                                                        \
    } while (false)
// The left operand is the deeper one, dsp[-2]. The stack shrinks once the operation has succeeded,
// and the result takes the left operand's place.
#define DOUBLE_BINARY(opcode)                                                               \
    do {                                                                                    \
        double r_;                                                                          \
        if (const char* e_ = bytecode::applyBinary(Opcode::opcode, dsp[-2], dsp[-1], r_)) FAIL(e_); \
        --dsp;                                                                              \
        dsp[-1] = r_;                                                                       \
        NEXT_AFTER(opcode);                                                                 \
    } while (false)
// The unsigned comparison refuses negative targets as well. pc moves after the check, so a bad
// target is reported at the address of the jumping instruction.
#define JUMP_TO(target)                                                                  \
    do {                                                                                 \
        const int32_t t_ = (target);                                                     \
        if (__builtin_expect(static_cast<uint32_t>(t_) >= codeSize, 0)) goto bad_target; \
        pc = codeBase + t_;                                                              \
        DISPATCH();                                                                      \
    } while (false)

    // The first instruction is dispatched by hand, without counting it.
    op = static_cast<uint32_t>(*pc);
    if (!bytecode::isOpcode(static_cast<int32_t>(op))) goto bad_opcode;
    goto* labels[op];

    // ---- integer data ---------------------------------------------------------
L_push:
    PUSH(pc[1]);
    NEXT_AFTER(push);
L_load:
    top = GET_INT(top);
    NEXT_AFTER(load);
L_loadN: {
    // The first value replaces the address and the others are pushed above it, lowest index
    // deepest: for address 10 and n = 3 the stack ends with variables 10, 11 and 12, the last one
    // in top. With n = 0 the address is simply dropped.
    const int32_t n = pc[1];
    const int32_t a = top;
    if (n <= 0) {
        POP();
    } else {
        top = GET_INT(a);
        for (int32_t i = 1; i < n; ++i) PUSH(GET_INT(wrapAdd(a, i)));
    }
    NEXT_AFTER(loadN);
}
L_loadL: {
    PUBLISH();
    const Location* location = context.getLocation(static_cast<uint32_t>(pc[1]));
    PUSH(location != nullptr ? location->localIndex : -1);
    NEXT_AFTER(loadL);
}
L_lid:
    PUSH(GET_INT(pc[1]));
    NEXT_AFTER(lid);
// Integer arithmetic wraps around at 32 bits; while values are computed at compile time
// (strictIntegers) a result that does not fit fails instead.
L_plus: {
    const int32_t x = *--isp;
    // The builtin must stand first in the condition: it also stores the wrapped sum in top, which
    // a run outside strict mode goes on with. Testing strictIntegers first would skip the
    // addition. Subtraction and multiplication follow the same pattern.
    if (__builtin_add_overflow(x, top, &top) && strictIntegers) FAIL(msg::kIntegerOverflow);
    NEXT_AFTER(plus);
}
L_minus: {
    const int32_t x = *--isp;
    if (__builtin_sub_overflow(x, top, &top) && strictIntegers) FAIL(msg::kIntegerOverflow);
    NEXT_AFTER(minus);
}
L_mult: {
    const int32_t x = *--isp;
    if (__builtin_mul_overflow(x, top, &top) && strictIntegers) FAIL(msg::kIntegerOverflow);
    NEXT_AFTER(mult);
}
L_div: {
    if (top == 0) FAIL(msg::kDivisionByZero);
    const int32_t x = *--isp;
    // -2147483648 / -1 is the one quotient that does not fit in 32 bits.
    if (top == -1 && x == std::numeric_limits<int32_t>::min() && strictIntegers) FAIL(msg::kIntegerOverflow);
    // The divisor -1 is handled by negation because the C++ division of -2147483648 by -1 is
    // undefined and traps on common processors. Outside strict mode the result wraps back to
    // -2147483648.
    top = top == -1 ? wrapSub(0, x) : x / top;
    NEXT_AFTER(div);
}
L_mod: {
    if (top == 0) FAIL(msg::kDivisionByZero);
    const int32_t x = *--isp;
    // The remainder by -1 is 0 for every x, but C++ leaves it undefined for -2147483648. Since 0
    // fits, strict mode needs no check here.
    top = top == -1 ? 0 : x % top;
    NEXT_AFTER(mod);
}
L_band:
    BINARY(band, x & y);
L_bor:
    BINARY(bor, x | y);
L_bxor:
    BINARY(bxor, x ^ y);
// A run shifts by the count modulo 32; a value computed at compile time takes the count as
// it is, so a count of 32 or more, or bits shifted out of 32 bits, is an overflow there.
L_blsh:
    if (top < 0) FAIL(msg::kLeftShift);
    // isp[-1] is the value to be shifted; BINARY pops it afterwards. Outside strict mode 1 << 33
    // shifts by 33 & 31 = 1 and gives 2, while in strict mode it fails.
    if (strictIntegers && !leftShiftFits(isp[-1], top)) FAIL(msg::kIntegerOverflow);
    BINARY(blsh, static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31)));
L_brsh:
    if (top < 0) FAIL(msg::kRightShift);
    // A right shift loses no high bits, so the count alone decides. Outside strict mode 1 >> 32
    // shifts by 0 and gives 1.
    if (strictIntegers && top > 31) FAIL(msg::kIntegerOverflow);
    BINARY(brsh, x >> (y & 31));
// Both operands have been evaluated by now, so this cannot serve as a short circuit. Any value
// other than 0 counts as true, and the result is exactly 0 or 1.
L_and:
    BINARY(and_, (x != 0 && y != 0) ? 1 : 0);
L_xor:
    BINARY(xor_, ((x != 0) != (y != 0)) ? 1 : 0);
L_lt:
    BINARY(lt, x < y ? 1 : 0);
L_le:
    BINARY(le, x <= y ? 1 : 0);
L_eq:
    BINARY(eq, x == y ? 1 : 0);
L_min:
    BINARY(min, x <= y ? x : y);
L_max:
    BINARY(max, y <= x ? x : y);
L_uminus:
    // -2147483648 has no positive counterpart in 32 bits. Outside strict mode negation gives the
    // same number back, and so does abs below.
    if (top == std::numeric_limits<int32_t>::min() && strictIntegers) FAIL(msg::kIntegerOverflow);
    top = wrapSub(0, top);
    NEXT_AFTER(uminus);
L_abs:
    if (top == std::numeric_limits<int32_t>::min() && strictIntegers) FAIL(msg::kIntegerOverflow);
    if (top < 0) top = wrapSub(0, top);
    NEXT_AFTER(abs);
L_not:
    top = top == 0 ? 1 : 0;
    NEXT_AFTER(not_);
L_copy:
    PUSH(top);
    NEXT_AFTER(copy);
L_pop:
    POP();
    NEXT_AFTER(pop);
L_swap: {
    const int32_t x = isp[-1];
    isp[-1] = top;
    top = x;
    NEXT_AFTER(swap);
}
L_nop:
    NEXT_AFTER(nop);

    // ---- stores and assignments ---------------------------------------------------
L_store: {
    // The variable index stays on the stack as the result of the assignment, so later code can use
    // the assigned variable again.
    const int32_t value = top;
    POP();
    SET_INT(top, value);
    NEXT_AFTER(store);
}
L_storeN: {
    const int32_t n = pc[1];
    if (n > 0) {
        *isp = top;  // the values now lie in isp[1 - n] .. isp[0], the base below them
        // Worked through for base 20, values 7 and 8, n = 2: isp[-2] holds 20, isp[-1] holds 7 and
        // the spilled top puts 8 in isp[0]. values then points at the 7, and values[-1] is the
        // base.
        const int32_t* values = isp + 1 - n;
        const int32_t a = values[-1];
        // isp is lowered after the loop, not before it: each store may start a nested run, which
        // begins above isp and would otherwise overwrite values still to be stored.
        for (int32_t i = 0; i < n; ++i) SET_INT(wrapAdd(a, i), values[i]);
        isp -= n;
        top = a;
    }
    NEXT_AFTER(storeN);
}
L_storeI:
    // Leaves the variable index on the stack as store does; storeIPop does the same store without
    // a result.
    PUSH(pc[1]);
    SET_INT(pc[1], pc[2]);
    NEXT_AFTER(storeI);
L_storeIPop:
    SET_INT(pc[1], pc[2]);
    NEXT_AFTER(storeIPop);
L_assignN: {
    const int32_t n = pc[1];
    const int32_t s = top;
    POP();
    const int32_t d = top;
    // Cells are copied one at a time from the lowest, so when cell i is refused, those before it
    // have already been assigned. The destination index remains in top as the result.
    for (int32_t i = 0; i < n; ++i) SET_INT(wrapAdd(d, i), GET_INT(wrapAdd(s, i)));
    NEXT_AFTER(assignN);
}
L_increment: {
    const int32_t amount = top;
    POP();
    // The popped amount leaves the variable index in top, which stays there as the result. The
    // variable adds the amount itself, and a false return means it refused the new value.
    Variable* v = VAR(top);
    PUBLISH();
    if (!v->increment(context, amount)) {
        FAIL(std::string(msg::kIncrementPrefix) + v->getName() + msg::kIncrementSuffix);
    }
    NEXT_AFTER(increment);
}
L_compareN: {
    const int32_t n = pc[1];
    const int32_t b = top;
    const int32_t a = *--isp;
    int32_t equal = 1;
    // Stops at the first difference, so later cells are not read. Blocks of length 0 compare
    // equal.
    for (int32_t i = 0; i < n && equal; ++i) {
        if (GET_INT(wrapAdd(a, i)) != GET_INT(wrapAdd(b, i))) equal = 0;
    }
    top = equal;
    NEXT_AFTER(compareN);
}

    // ---- arrays and control -----------------------------------------------------------
L_array: {
    const int32_t n = pc[1];
    const int32_t k = top;
    // k counts from 0. pc[1] is the number of elements, pc[2] the number of variables per element,
    // and pc[3] the declared lower bound, needed for the message alone. With base 100, k = 2 and 3
    // variables per element the result is 106.
    if (k < 0 || k >= n) FAIL(indexText(k, n, pc[3]));
    const int32_t b = *--isp;
    top = wrapAdd(b, wrapMul(k, pc[2]));
    NEXT_AFTER(array);
}
L_jmp:
    JUMP_TO(pc[1]);
L_jmpz: {
    // The condition is popped before the branch, so both paths continue at the same stack depth.
    const int32_t x = top;
    POP();
    if (x == 0) JUMP_TO(pc[1]);
    NEXT_AFTER(jmpz);
}
L_assert:
    if (top == 0) FAIL(msg::kAssertion);
    POP();
    NEXT_AFTER(assert_);
L_halt:
    *isp = top;
    // One past the last double. It equals the run's double base when the run left no double, which
    // is how a caller tells integer results from double ones.
    doubleResultTop = static_cast<size_t>(dsp - dstack);
    return static_cast<int32_t>(isp - istack);
L_call: {
    // The operand is the index of a variable whose value is the entry address, not the address
    // itself.
    const int32_t entry = GET_INT(top);
    // Execution resumes at the very next word, which requires that call has no argument words.
    const size_t returnAddress = ADDRESS() + 1;
    {
        // Room for the frame and one more activation; growing moves the stacks.
        const size_t intUsed = static_cast<size_t>(isp - istack);
        const size_t doubleUsed = static_cast<size_t>(dsp - dstack);
        // The two extra cells hold the return address and the saved frame index. In the outermost
        // run this may move the stacks, so the pointers are derived again from offsets; the
        // contents are kept.
        ensureRoom(intUsed + 2, doubleUsed, ADDRESS());
        istack = intStack.data();
        isp = istack + intUsed;
        dstack = doubleStack.data();
        dsp = dstack + doubleUsed;
    }
    *isp++ = static_cast<int32_t>(returnAddress);
    // With isp at cell 5, the return address goes into cell 5, isp moves to 6 and frameIndex
    // becomes 6. The caller's frame index waits in top and reaches cell 6 with the callee's first
    // push.
    top = frameIndex;
    frameIndex = static_cast<int32_t>(isp - istack);
    JUMP_TO(entry);
}
L_return: {
    // Each call puts frameIndex above the run's base, so a value at the base means no call of this
    // run is open.
    if (frameIndex <= runFrame) throw Bug("return without a call at " + std::to_string(ADDRESS()));
    *isp = top;
    // Top was spilled just above because a callee that left nothing on the stack still has the
    // saved frame index in top and not in memory.
    const int32_t returnAddress = istack[frameIndex - 1];
    const int32_t savedFrame = istack[frameIndex];
    // Drops the frame and whatever the callee left above it. With frameIndex 6, isp goes back to
    // cell 4 and top is reloaded from there, the value that lay under the function's variable
    // index.
    isp = istack + frameIndex - 2;
    top = *isp;
    frameIndex = savedFrame;
    JUMP_TO(returnAddress);
}

    // ---- clocks ---------------------------------------------------------------------
L_clockLoad: {
    // The operand is a clock index already. The stores below take the index of a clock variable
    // instead and translate it with CLOCK_OF.
    const int32_t c = top;
    POP();
    PUBLISH();
    *dsp = context.getClock(c, WHERE());
    ++dsp;
    NEXT_AFTER(clockLoad);
}
L_clockLoadN: {
    const int32_t n = pc[1];
    const int32_t c = top;
    POP();
    // Relies on the clocks of a block having consecutive indices. With n = 0 the operand is still
    // popped.
    for (int32_t i = 0; i < n; ++i) {
        PUBLISH();
        *dsp = context.getClock(wrapAdd(c, i), WHERE());
        ++dsp;
    }
    NEXT_AFTER(clockLoadN);
}
L_clockStore: {
    // top is not popped: the variable index stays as the result, as in store.
    const int32_t clock = CLOCK_OF(top);
    const double value = *--dsp;
    PUBLISH();
    context.setClockDouble(clock, WHERE(), value);
    NEXT_AFTER(clockStore);
}
L_clockStoreN: {
    const int32_t n = pc[1];
    if (n > 0) {
        const double* values = dsp - n;
        for (int32_t i = 0; i < n; ++i) {
            // Each clock variable of the block is translated on its own, so their clock indices
            // need not be consecutive. dsp is lowered after the loop to keep the remaining values
            // below any nested run.
            const int32_t clock = CLOCK_OF(wrapAdd(top, i));
            PUBLISH();
            context.setClockDouble(clock, WHERE(), values[i]);
        }
        dsp -= n;
    }
    NEXT_AFTER(clockStoreN);
}
L_clockCopy: {
    const int32_t source = top;
    POP();
    // The two operands differ in kind: the destination is the index of a clock variable, the
    // source a clock index.
    const int32_t destination = CLOCK_OF(top);
    PUBLISH();
    context.copyClock(destination, source);
    NEXT_AFTER(clockCopy);
}
L_clockCopyN: {
    const int32_t n = pc[1];
    const int32_t s = top;
    POP();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t destination = CLOCK_OF(wrapAdd(top, i));
        // Unlike in clockCopy, the source here is also given by variable index and has to be
        // translated.
        const int32_t source = CLOCK_OF(wrapAdd(s, i));
        PUBLISH();
        context.copyClock(destination, source);
    }
    NEXT_AFTER(clockCopyN);
}
L_cexpr: {
    // The operands were pushed in the order i, j, bound. The raw form of the bound is computed
    // here, whereas cexpri carries it ready made in pc[3].
    const int32_t b = top;
    const int32_t j = *--isp;
    const int32_t i = *--isp;
    PUBLISH();
    top = context.tightenRaw(i, j, bytecode::rawBound(b, pc[1] != 0)) ? 1 : 0;
    NEXT_AFTER(cexpr);
}
L_cdexpr: {
    // The clock indices come from the integer stack and the bound from the double stack, so their
    // relative order in the code does not matter here.
    const int32_t j = top;
    const int32_t i = *--isp;
    const double bound = *--dsp;
    PUBLISH();
    top = context.satisfiesDouble(i, j, pc[1] != 0, bound) ? 1 : 0;
    NEXT_AFTER(cdexpr);
}
L_cexpri:
    PUBLISH();
    PUSH(context.tightenRaw(pc[1], pc[2], pc[3]) ? 1 : 0);
    NEXT_AFTER(cexpri);
L_cdexpri:
    PUBLISH();
    PUSH(context.satisfiesDouble(pc[1], pc[2], bytecode::kCdexpriStrict, Program::joinWords(pc[3], pc[4])) ? 1
                                                                                                         : 0);
    NEXT_AFTER(cdexpri);

    // ---- double transfers and conversions -------------------------------------------
L_doublePush:
    *dsp++ = Program::joinWords(pc[1], pc[2]);
    NEXT_AFTER(doublePush);
L_doubleLoad: {
    const int32_t a = top;
    POP();
    *dsp = GET_DOUBLE(a);
    ++dsp;
    NEXT_AFTER(doubleLoad);
}
L_doubleLoadN: {
    const int32_t n = pc[1];
    const int32_t a = top;
    POP();
    for (int32_t i = 0; i < n; ++i) {
        *dsp = GET_DOUBLE(wrapAdd(a, i));
        ++dsp;
    }
    NEXT_AFTER(doubleLoadN);
}
L_doubleStore:
    // The value is popped after the store, so it remains within the published part of the stack
    // while the variable is being set.
    SET_DOUBLE(top, dsp[-1]);
    --dsp;
    NEXT_AFTER(doubleStore);
L_doubleStoreN: {
    const int32_t n = pc[1];
    if (n > 0) {
        const double* values = dsp - n;
        for (int32_t i = 0; i < n; ++i) SET_DOUBLE(wrapAdd(top, i), values[i]);
        dsp -= n;
    }
    NEXT_AFTER(doubleStoreN);
}
L_doubleAssignN: {
    const int32_t n = pc[1];
    const int32_t s = top;
    POP();
    for (int32_t i = 0; i < n; ++i) SET_DOUBLE(wrapAdd(top, i), GET_DOUBLE(wrapAdd(s, i)));
    NEXT_AFTER(doubleAssignN);
}
L_int2Double:
    *dsp++ = static_cast<double>(top);
    POP();
    NEXT_AFTER(int2Double);
L_double2Int:
    // A run gives -2147483648 for NaN and values beyond 32 bits; a compile-time value fails.
    if (strictIntegers && !truncationFits(dsp[-1])) FAIL(msg::kIntegerOverflow);
    PUSH(bytecode::truncateToInt(*--dsp));
    NEXT_AFTER(double2Int);
L_rational2Double: {
    // The test is on the integer denominator, so the double division below cannot yield an
    // infinity. Operands 1 and 2 give 0.5, without integer division.
    if (top == 0) FAIL(dm::kDivisionByZero);
    const int32_t y = top;
    const int32_t x = *--isp;
    POP();
    *dsp++ = static_cast<double>(x) / static_cast<double>(y);
    NEXT_AFTER(rational2Double);
}
L_doubleRet:
    context.doubleResult = *--dsp;
    NEXT_AFTER(doubleRet);

    // ---- double arithmetic and comparison ---------------------------------------------
L_doublePlus:
    dsp[-2] += dsp[-1];
    --dsp;
    NEXT_AFTER(doublePlus);
L_doubleMinus:
    dsp[-2] -= dsp[-1];
    --dsp;
    NEXT_AFTER(doubleMinus);
L_doubleMul:
    dsp[-2] *= dsp[-1];
    --dsp;
    NEXT_AFTER(doubleMul);
L_doubleDiv:
    DOUBLE_BINARY(doubleDiv);
L_doubleNeg:
    dsp[-1] = -dsp[-1];
    NEXT_AFTER(doubleNeg);
L_doubleMin:
    DOUBLE_BINARY(doubleMin);
L_doubleMax:
    DOUBLE_BINARY(doubleMax);
L_doubleEQ:
    // Lowers dsp first and then reads the two operands above it, which works because nothing is
    // written there in between. If either one is NaN, all three comparisons push 0.
    dsp -= 2;
    PUSH(dsp[0] == dsp[1] ? 1 : 0);
    NEXT_AFTER(doubleEQ);
L_doubleLT:
    dsp -= 2;
    PUSH(dsp[0] < dsp[1] ? 1 : 0);
    NEXT_AFTER(doubleLT);
L_doubleLE:
    dsp -= 2;
    PUSH(dsp[0] <= dsp[1] ? 1 : 0);
    NEXT_AFTER(doubleLE);

    // ---- mathematical library ------------------------------------------------------------
L_doubleFAbs:
    DOUBLE_UNARY(doubleFAbs);
L_doubleFMod:
    DOUBLE_BINARY(doubleFMod);
L_doubleFMA:
    // Computes a * b + c with a single rounding, where c is the top double; a separate
    // multiplication and addition could differ in the last bit.
    dsp[-3] = std::fma(dsp[-3], dsp[-2], dsp[-1]);
    dsp -= 2;
    NEXT_AFTER(doubleFMA);
L_doubleFMax:
    DOUBLE_BINARY(doubleFMax);
L_doubleFMin:
    DOUBLE_BINARY(doubleFMin);
L_doubleFDim:
    DOUBLE_BINARY(doubleFDim);
L_doubleExp:
    DOUBLE_UNARY(doubleExp);
L_doubleExp2:
    DOUBLE_UNARY(doubleExp2);
L_doubleExpM1:
    DOUBLE_UNARY(doubleExpM1);
L_doubleLn:
    DOUBLE_UNARY(doubleLn);
L_doubleLog:
    DOUBLE_UNARY(doubleLog);
L_doubleLog10:
    DOUBLE_UNARY(doubleLog10);
L_doubleLog2:
    DOUBLE_UNARY(doubleLog2);
L_doubleLog1P:
    DOUBLE_UNARY(doubleLog1P);
L_doublePow:
    DOUBLE_BINARY(doublePow);
L_doublePowInt:
    // Mixed operands: the base is a double and the exponent lies on the integer stack, so each
    // stack is adjusted separately.
    dsp[-1] = bytecode::powInt(dsp[-1], top);
    POP();
    NEXT_AFTER(doublePowInt);
L_doubleSqrt:
    DOUBLE_UNARY(doubleSqrt);
L_doubleCbrt:
    DOUBLE_UNARY(doubleCbrt);
L_doubleHypot:
    DOUBLE_BINARY(doubleHypot);
L_doubleSin:
    DOUBLE_UNARY(doubleSin);
L_doubleCos:
    DOUBLE_UNARY(doubleCos);
L_doubleTan:
    DOUBLE_UNARY(doubleTan);
L_doubleASin:
    DOUBLE_UNARY(doubleASin);
L_doubleACos:
    DOUBLE_UNARY(doubleACos);
L_doubleATan:
    DOUBLE_UNARY(doubleATan);
L_doubleATan2:
    DOUBLE_BINARY(doubleATan2);
L_doubleSinH:
    DOUBLE_UNARY(doubleSinH);
L_doubleCosH:
    DOUBLE_UNARY(doubleCosH);
L_doubleTanH:
    DOUBLE_UNARY(doubleTanH);
L_doubleASinH:
    DOUBLE_UNARY(doubleASinH);
L_doubleACosH:
    DOUBLE_UNARY(doubleACosH);
L_doubleATanH:
    DOUBLE_UNARY(doubleATanH);
L_doubleErf:
    DOUBLE_UNARY(doubleErf);
L_doubleErfc:
    DOUBLE_UNARY(doubleErfc);
L_doubleTGamma:
    DOUBLE_UNARY(doubleTGamma);
L_doubleLGamma:
    DOUBLE_UNARY(doubleLGamma);
L_doubleCeil:
    DOUBLE_UNARY(doubleCeil);
L_doubleFloor:
    DOUBLE_UNARY(doubleFloor);
L_doubleTrunc:
    DOUBLE_UNARY(doubleTrunc);
L_doubleRound:
    DOUBLE_UNARY(doubleRound);
L_doubleLDExp:
    // Multiplies by a power of two taken from the integer stack: 3.0 with exponent 4 gives 48.0.
    dsp[-1] = std::ldexp(dsp[-1], top);
    POP();
    NEXT_AFTER(doubleLDExp);
L_doubleILogB:
    // Gives the binary exponent as an integer, 3 for 10.0. For zero, infinity and NaN the library
    // returns special integers.
    PUSH(std::ilogb(*--dsp));
    NEXT_AFTER(doubleILogB);
L_doubleLogB:
    DOUBLE_UNARY(doubleLogB);
L_doubleNextAfter:
    DOUBLE_BINARY(doubleNextAfter);
L_doubleCopySign:
    DOUBLE_BINARY(doubleCopySign);
L_doubleClassify:
    PUSH(bytecode::classifyDouble(*--dsp));
    NEXT_AFTER(doubleClassify);
L_doubleIsFinite:
    PUSH(std::isfinite(*--dsp) ? 1 : 0);
    NEXT_AFTER(doubleIsFinite);
L_doubleIsInf:
    PUSH(std::isinf(*--dsp) ? 1 : 0);
    NEXT_AFTER(doubleIsInf);
L_doubleIsNaN:
    PUSH(std::isnan(*--dsp) ? 1 : 0);
    NEXT_AFTER(doubleIsNaN);
L_doubleIsNormal:
    PUSH(std::isnormal(*--dsp) ? 1 : 0);
    NEXT_AFTER(doubleIsNormal);
L_doubleSignBit:
    // Looks at the sign bit itself, so -0.0 gives 1 although it is not less than 0.
    PUSH(std::signbit(*--dsp) ? 1 : 0);
    NEXT_AFTER(doubleSignBit);
L_doubleIsUnordered:
    dsp -= 2;
    PUSH((std::isnan(dsp[0]) || std::isnan(dsp[1])) ? 1 : 0);
    NEXT_AFTER(doubleIsUnordered);

    // ---- random draws (from the Program's generator) --------------------------------------
L_doubleRandom: {
    const double p = dsp[-1];
    PUBLISH();
    if (context.getSymbolicState() != nullptr) FAIL(dm::kRandomSymbolic);
    // The order of the tests selects the message: positive infinity first, then zero. The last
    // test is written as a negation so that it catches NaN along with the negative numbers.
    if (p > std::numeric_limits<double>::max()) FAIL(dm::kRandomInfinite);
    if (p == 0.0) FAIL(dm::kRandomZero);
    if (!(p > 0.0)) FAIL(dm::kRandomNotPositive);
    dsp[-1] = random.uniform(p);
    NEXT_AFTER(doubleRandom);
}
L_doubleRandomArcsine:
    // The parameters are checked before the draw, so a refused call does not advance the random
    // generator. The other distributions follow the same order.
    if (const char* refused = bytecode::random_check::arcsine(dsp[-2], dsp[-1])) FAIL(refused);
    dsp[-2] = random.arcsine(dsp[-2], dsp[-1]);
    --dsp;
    NEXT_AFTER(doubleRandomArcsine);
L_doubleRandomBeta:
    if (const char* refused = bytecode::random_check::beta(dsp[-2], dsp[-1])) FAIL(refused);
    dsp[-2] = random.beta(dsp[-2], dsp[-1]);
    --dsp;
    NEXT_AFTER(doubleRandomBeta);
L_doubleRandomGamma:
    if (const char* refused = bytecode::random_check::gamma(dsp[-2], dsp[-1])) FAIL(refused);
    dsp[-2] = random.gamma(dsp[-2], dsp[-1]);
    --dsp;
    NEXT_AFTER(doubleRandomGamma);
L_doubleRandomNormal:
    if (const char* refused = bytecode::random_check::normal(dsp[-2], dsp[-1])) FAIL(refused);
    dsp[-2] = random.normal(dsp[-2], dsp[-1]);
    --dsp;
    NEXT_AFTER(doubleRandomNormal);
L_doubleRandomPoisson:
    if (const char* refused = bytecode::random_check::poisson(dsp[-1])) FAIL(refused);
    dsp[-1] = random.poisson(dsp[-1]);
    NEXT_AFTER(doubleRandomPoisson);
L_doubleRandomTri:
    if (const char* refused = bytecode::random_check::triangle(dsp[-3], dsp[-2], dsp[-1])) FAIL(refused);
    dsp[-3] = random.triangle(dsp[-3], dsp[-2], dsp[-1]);
    dsp -= 2;
    NEXT_AFTER(doubleRandomTri);
L_doubleRandomWeibull:
    if (const char* refused = bytecode::random_check::weibull(dsp[-2], dsp[-1])) FAIL(refused);
    dsp[-2] = random.weibull(dsp[-2], dsp[-1]);
    --dsp;
    NEXT_AFTER(doubleRandomWeibull);

    // ---- dynamic processes (concrete runs only) ---------------------------------------------
L_spawn: {
    if (context.getConcreteState() == nullptr) FAIL(msg::kSpawnOnlySMC);
    const int32_t t = top;
    if (t < 0 || static_cast<size_t>(t) >= sys.dynamicTemplates.size() || compiler == nullptr)
        throw Bug("Spawn of an unknown dynamic template");
    const uint32_t m = sys.dynamicTemplates[static_cast<size_t>(t)]->parameters.getSize();
    // For arguments 8 and 9 over a value v, isp moves back to the cell of the 8 and arguments
    // points there; the POP then brings v into top and leaves isp on v's own cell.
    isp -= m;  // the arguments, first one deepest, start at isp
    const int32_t* arguments = isp;
    POP();     // top is the value under the arguments
    // Offsets survive a reallocation of the code and the stacks, pointers do not. They are taken
    // before the call and turned back into pointers after it.
    const size_t pcOffset = ADDRESS();
    const size_t intOffset = static_cast<size_t>(isp - istack);
    const size_t doubleOffset = static_cast<size_t>(dsp - dstack);
    // The top lives in a register: park it so that runs started by the spawn
    // (initialisers) begin above it.
    *isp = top;
    // Runs inside the spawn start at the cell where the first argument lies and may overwrite it.
    // That is why spawnProcess copies the arguments before it calls the compiler.
    intStackInUse = intOffset + 1;
    doubleStackInUse = doubleOffset + 1;
    const int32_t process = bytecode::spawnProcess(*this, !nested, *compiler, t, arguments, m, context,
                                                   positions[pcOffset]);
    // The compilation may have appended code and grown the stacks.
    REATTACH(pcOffset, intOffset, doubleOffset);
    PUSH(process);
    NEXT_AFTER(spawn);
}
L_exit: {
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr) FAIL(msg::kExitOnlySMC);
    const size_t statics = sys.processes.size();
    // Static processes occupy the indices below statics and cannot be ended; just the dynamic ones
    // above them can.
    if (top < 0 || static_cast<size_t>(top) < statics || static_cast<size_t>(top) >= sys.processCount())
        throw Bug("Attempt to exit statically instantiated component");
    state->terminateProcess(static_cast<size_t>(top));
    top = 0;
    NEXT_AFTER(exit);
}
L_NumOf: {
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr) FAIL(msg::kNumOfOnlySMC);
    // The state may hold fewer locations than the system has processes, so the scan stops at the
    // smaller number. It begins after the static processes.
    const size_t end = std::min(sys.processCount(), state->locations.size());
    int32_t count = 0;
    for (size_t p = sys.processes.size(); p < end; ++p) {
        // A null location marks a process that is not running in this state, which is not counted.
        const Location* l = state->locations[p];
        if (l != nullptr && sys.processAt(l->processIndex)->templateId == top) ++count;
    }
    top = count;
    NEXT_AFTER(NumOf);
}
L_DynamicEval: {
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr) FAIL(msg::kDynamicOnlySMC);
    // The process number is on top with the member number below it. Both are replaced by the one
    // value at the end.
    const int32_t p = top;
    const int32_t e = *--isp;
    const Process* process = (p >= 0 && static_cast<size_t>(p) < sys.processCount()) ? sys.processAt(static_cast<size_t>(p)) : nullptr;
    // A static process is refused as well as an unknown one: member expressions are evaluated here
    // for dynamic processes alone.
    if (process == nullptr || static_cast<size_t>(p) < sys.processes.size() || e < 0)
        FAIL(msg::kDynamicNoProcess);
    const size_t pcOffset = ADDRESS();
    const size_t intOffset = static_cast<size_t>(isp - istack);
    const size_t doubleOffset = static_cast<size_t>(dsp - dstack);
    PUBLISH();
    // A member read first compiled after this instance was is compiled now,
    // which may move the code and the stacks.
    const int32_t value = bytecode::evaluateMember(*this, !nested, compiler, *sys.processAt(static_cast<size_t>(p)),
                                                   static_cast<size_t>(e), context);
    REATTACH(pcOffset, intOffset, doubleOffset);
    top = value;
    NEXT_AFTER(DynamicEval);
}
L_DynProcessIndex: {
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr) FAIL(msg::kDynamicOnlySMC);
    const int32_t t = top;
    // Counts the running instances of template t from 0. With instances at processes 5, 7 and 9
    // and n = 1, process 5 lowers n to 0, process 7 is the match, and n then becomes -1, which
    // ends the loop. A negative n, or one beyond the last instance, gives -1.
    int32_t n = *--isp;
    int32_t found = -1;
    const size_t end = std::min(sys.processCount(), state->locations.size());
    for (size_t p = sys.processes.size(); n >= 0 && p < end; ++p) {
        const Location* l = state->locations[p];
        if (l == nullptr || sys.processAt(l->processIndex)->templateId != t) continue;
        if (n-- == 0) found = static_cast<int32_t>(p);
    }
    top = found;
    NEXT_AFTER(DynProcessIndex);
}

    // ---- external functions ---------------------------------------------------------------
L_ecall: {
    const int32_t number = GET_INT(top);
    FFIFunction* foreign = getExternalFunction(static_cast<size_t>(number));
    if (number < 0 || foreign == nullptr) throw Bug("Bad external function number " + std::to_string(number));
    PUBLISH();
    foreign->call(context, sys, *WHERE());
    POP();
    NEXT_AFTER(ecall);
}

limit_reached:
    failAt(positions, ADDRESS() - 1, msg::kInstructionLimit);
bad_opcode:
    // Thrown as a Bug, not as an evaluation error with a position in the model, because a bad
    // opcode points to faulty generated code.
    throw Bug("Bad opcode " + std::to_string(static_cast<int32_t>(op)) + " at " + std::to_string(ADDRESS()));
bad_target:
    // pc has not been moved yet, so the address is that of the instruction that tried to jump.
    throw Bug("Bad jump target at " + std::to_string(ADDRESS()));

#undef DISPATCH
#undef NEXT
#undef NEXT_AFTER
#undef PUSH
#undef POP
#undef BINARY
#undef DOUBLE_UNARY
#undef DOUBLE_BINARY
#undef JUMP_TO
#undef ADDRESS
#undef WHERE
#undef FAIL
#undef PUBLISH
#undef SET_INT
#undef SET_DOUBLE
#undef GET_INT
#undef GET_DOUBLE
#undef CLOCK_OF
#undef VAR
#undef REATTACH
}
