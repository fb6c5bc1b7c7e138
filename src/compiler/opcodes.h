#pragma once
// The instruction set of the bytecode machine: one table that the emitter, the
// optimiser, the interpreter and the printer all read.
//
// Code is a flat sequence of int32 words. An instruction is its opcode word
// followed by a fixed number of argument words (`args` below). A double operand
// takes two argument words, first the low 32 bits, then the high 32 bits of its
// IEEE-754 bit pattern. Raw clock bounds are bound * 2, plus 1 when non-strict.
//
// Stack effects: each entry gives how many elements the instruction pops from
// and pushes onto the int stack and the double stack. kFromArgument stands for
// "n, the first argument word" (the block instructions), kFromArgumentPlusOne
// for n + 1 (storeN pops the index and n values); kVaries for an effect
// that depends on run-time data (calls, returns, spawn). The effect summarises
// the instruction; the exact semantics belong to the interpreter.

#include <array>
#include <cstdint>
#include <string_view>

namespace bytecode {

enum class Opcode : int16_t
{
    push = 0, load, loadN, loadL, lid, plus, minus, mult, div, mod,
    band = 10, bor, bxor, blsh, brsh, and_, xor_, lt, le, eq,
    min = 20, max, store, storeN, storeI, storeIPop, assignN, increment, compareN, uminus,
    not_ = 30, copy, pop, swap, clockLoad, clockStore, clockLoadN, clockStoreN, clockCopy, clockCopyN,
    cexpr = 40, cdexpr, cexpri, cdexpri, array, jmp, jmpz, halt, call, ecall,
    return_ = 50, assert_, doublePush, doubleStore, doublePlus, doubleMinus, doubleMul, doubleDiv, doubleNeg,
    doubleLoad,
    int2Double = 60, doubleRet, rational2Double, abs, doubleFAbs, doubleFMod, doubleFMA, doubleFMax, doubleFMin,
    doubleFDim,
    doubleExp = 70, doubleExp2, doubleExpM1, doubleLn, doubleLog, doubleLog10, doubleLog2, doubleLog1P, doublePow,
    doublePowInt,
    doubleSqrt = 80, doubleCbrt, doubleHypot, doubleSin, doubleCos, doubleTan, doubleASin, doubleACos, doubleATan,
    doubleATan2,
    doubleSinH = 90, doubleCosH, doubleTanH, doubleASinH, doubleACosH, doubleATanH, doubleErf, doubleErfc,
    doubleTGamma, doubleLGamma,
    doubleCeil = 100, doubleFloor, doubleTrunc, doubleRound, double2Int, doubleLDExp, doubleILogB, doubleLogB,
    doubleNextAfter, doubleCopySign,
    doubleClassify = 110, doubleIsFinite, doubleIsInf, doubleIsNaN, doubleIsNormal, doubleSignBit,
    doubleIsUnordered, doubleRandom, doubleRandomArcsine, doubleRandomBeta,
    doubleRandomGamma = 120, doubleRandomNormal, doubleRandomPoisson, doubleRandomTri, doubleRandomWeibull, spawn,
    exit, NumOf, DynamicEval, DynProcessIndex,
    doubleEQ = 130, doubleLT, doubleLE, doubleMin, doubleMax, doubleLoadN, doubleStoreN, doubleAssignN, nop,
};

/** Number of opcodes; valid codes are 0 .. kOpcodeCount - 1. */
inline constexpr int kOpcodeCount = 139;
/** Stack-effect entry: the first argument word gives the count. */
inline constexpr int8_t kFromArgument = -1;
/** Stack-effect entry: the first argument word plus one. */
inline constexpr int8_t kFromArgumentPlusOne = -3;
/** Stack-effect entry: depends on run-time data (see the interpreter). */
inline constexpr int8_t kVaries = -2;

/** One row of the instruction table. */
struct OpcodeInfo
{
    std::string_view name;  ///< mnemonic as printed
    uint8_t args;           ///< argument words after the opcode word (0 to 4)
    int8_t intPops;         ///< int-stack elements consumed
    int8_t intPushes;       ///< int-stack elements produced
    int8_t doublePops;      ///< double-stack elements consumed
    int8_t doublePushes;    ///< double-stack elements produced
};

namespace detail {
constexpr int8_t N = kFromArgument;
constexpr int8_t V = kVaries;
constexpr int8_t N1 = kFromArgumentPlusOne;
// Helpers for the rows: double x -> f(x), double x y -> f(x, y).
constexpr OpcodeInfo d1(std::string_view n) { return {n, 0, 0, 0, 1, 1}; }
constexpr OpcodeInfo d2(std::string_view n) { return {n, 0, 0, 0, 2, 1}; }
constexpr OpcodeInfo dTest(std::string_view n) { return {n, 0, 0, 1, 1, 0}; }
}  // namespace detail

// clang-format off
/** The instruction table, indexed by opcode. Columns: name, argument words,
 * int pops, int pushes, double pops, double pushes. */
inline constexpr std::array<OpcodeInfo, kOpcodeCount> kOpcodeTable = {{
    //  name               args  int-  int+  dbl-  dbl+     effect
    {"push",                1,   0,    1,    0,    0},   //   -> v
    {"load",                0,   1,    1,    0,    0},   // a -> value(a)
    {"loadN",               1,   1,    detail::N, 0, 0}, // a -> value(a) .. value(a+n-1)
    {"loadL",               1,   0,    1,    0,    0},   //   -> location of process p
    {"lid",                 1,   0,    1,    0,    0},   //   -> value(v)
    {"plus",                0,   2,    1,    0,    0},   // x y -> x+y
    {"minus",               0,   2,    1,    0,    0},   // x y -> x-y
    {"mult",                0,   2,    1,    0,    0},   // x y -> x*y
    {"div",                 0,   2,    1,    0,    0},   // x y -> x/y
    {"mod",                 0,   2,    1,    0,    0},   // x y -> x mod y
    {"band",                0,   2,    1,    0,    0},   // x y -> x&y
    {"bor",                 0,   2,    1,    0,    0},   // x y -> x|y
    {"bxor",                0,   2,    1,    0,    0},   // x y -> x^y
    {"blsh",                0,   2,    1,    0,    0},   // x y -> x<<y
    {"brsh",                0,   2,    1,    0,    0},   // x y -> x>>y (arithmetic)
    {"and",                 0,   2,    1,    0,    0},   // x y -> x&&y (0/1)
    {"xor",                 0,   2,    1,    0,    0},   // x y -> x xor y (0/1)
    {"lt",                  0,   2,    1,    0,    0},   // x y -> x<y
    {"le",                  0,   2,    1,    0,    0},   // x y -> x<=y
    {"eq",                  0,   2,    1,    0,    0},   // x y -> x==y
    {"min",                 0,   2,    1,    0,    0},   // x y -> min
    {"max",                 0,   2,    1,    0,    0},   // x y -> max
    {"store",               0,   2,    1,    0,    0},   // a v -> a        (a := v)
    {"storeN",              1,   detail::N1, 1, 0, 0},  // a x1..xn -> a
    {"storeI",              2,   0,    1,    0,    0},   //   -> a          (a := v)
    {"storeIPop",           2,   0,    0,    0,    0},   //   (a := v)
    {"assignN",             1,   2,    1,    0,    0},   // d s -> d        (d.. := s..)
    {"increment",           0,   2,    1,    0,    0},   // a k -> a        (a := a+k)
    {"compareN",            1,   2,    1,    0,    0},   // a b -> equal
    {"uminus",              0,   1,    1,    0,    0},   // x -> -x
    {"not",                 0,   1,    1,    0,    0},   // x -> !x
    {"copy",                0,   1,    2,    0,    0},   // x -> x x
    {"pop",                 0,   1,    0,    0,    0},   // x ->
    {"swap",                0,   2,    2,    0,    0},   // x y -> y x
    {"clockLoad",           0,   1,    0,    0,    1},   // c -> ; -> t
    {"clockStore",          0,   1,    1,    1,    0},   // a -> a ; t ->
    {"clockLoadN",          1,   1,    0,    0,    detail::N}, // c -> ; -> t1..tn
    {"clockStoreN",         1,   1,    1,    detail::N, 0},  // a -> a ; t1..tn ->
    {"clockCopy",           0,   2,    1,    0,    0},   // a c -> a
    {"clockCopyN",          1,   2,    1,    0,    0},   // d s -> d
    {"cexpr",               1,   3,    1,    0,    0},   // i j b -> r
    {"cdexpr",              1,   2,    1,    1,    0},   // i j -> r ; b ->
    {"cexpri",              3,   0,    1,    0,    0},   //   -> r
    {"cdexpri",             4,   0,    1,    0,    0},   //   -> r  (non-strict; never emitted)
    {"array",               3,   2,    1,    0,    0},   // b k -> b+k*w
    {"jmp",                 1,   0,    0,    0,    0},
    {"jmpz",                1,   1,    0,    0,    0},   // x ->
    {"halt",                0,   0,    0,    0,    0},
    {"call",                0,   1,    2,    0,    0},   // f -> ret fp
    {"ecall",               0,   1,    detail::V, 0, detail::V}, // f -> ; arguments and result per function
    {"return",              0,   detail::V, detail::V, 0, 0}, // .. x ret fp .. -> .. x
    {"assert",              0,   1,    0,    0,    0},   // x ->
    {"doublePush",          2,   0,    0,    0,    1},   //   ; -> d
    {"doubleStore",         0,   1,    1,    1,    0},   // a -> a ; d ->
    {"doublePlus",          0,   0,    0,    2,    1},
    {"doubleMinus",         0,   0,    0,    2,    1},
    {"doubleMul",           0,   0,    0,    2,    1},
    {"doubleDiv",           0,   0,    0,    2,    1},
    detail::d1("doubleNeg"),
    {"doubleLoad",          0,   1,    0,    0,    1},   // a -> ; -> value(a)
    {"int2Double",          0,   1,    0,    0,    1},   // x -> ; -> x
    {"doubleRet",           0,   0,    0,    1,    0},   // d -> (double result register)
    {"rational2Double",     0,   2,    0,    0,    1},   // x y -> ; -> x/y
    {"abs",                 0,   1,    1,    0,    0},   // x -> |x|
    detail::d1("doubleFAbs"),
    detail::d2("doubleFMod"),
    {"doubleFMA",           0,   0,    0,    3,    1},   // x y z -> x*y+z
    detail::d2("doubleFMax"),
    detail::d2("doubleFMin"),
    detail::d2("doubleFDim"),
    detail::d1("doubleExp"),
    detail::d1("doubleExp2"),
    detail::d1("doubleExpM1"),
    detail::d1("doubleLn"),
    detail::d1("doubleLog"),
    detail::d1("doubleLog10"),
    detail::d1("doubleLog2"),
    detail::d1("doubleLog1P"),
    detail::d2("doublePow"),
    {"doublePowInt",        0,   1,    0,    1,    1},   // n -> ; x -> x^n
    detail::d1("doubleSqrt"),
    detail::d1("doubleCbrt"),
    detail::d2("doubleHypot"),
    detail::d1("doubleSin"),
    detail::d1("doubleCos"),
    detail::d1("doubleTan"),
    detail::d1("doubleASin"),
    detail::d1("doubleACos"),
    detail::d1("doubleATan"),
    detail::d2("doubleATan2"),
    detail::d1("doubleSinH"),
    detail::d1("doubleCosH"),
    detail::d1("doubleTanH"),
    detail::d1("doubleASinH"),
    detail::d1("doubleACosH"),
    detail::d1("doubleATanH"),
    detail::d1("doubleErf"),
    detail::d1("doubleErfc"),
    detail::d1("doubleTGamma"),
    detail::d1("doubleLGamma"),
    detail::d1("doubleCeil"),
    detail::d1("doubleFloor"),
    detail::d1("doubleTrunc"),
    detail::d1("doubleRound"),
    detail::dTest("double2Int"),                         // x -> ; -> trunc(x)
    {"doubleLDExp",         0,   1,    0,    1,    1},   // n -> ; x -> x*2^n
    detail::dTest("doubleILogB"),
    detail::d1("doubleLogB"),
    detail::d2("doubleNextAfter"),
    detail::d2("doubleCopySign"),
    detail::dTest("doubleClassify"),
    detail::dTest("doubleIsFinite"),
    detail::dTest("doubleIsInf"),
    detail::dTest("doubleIsNaN"),
    detail::dTest("doubleIsNormal"),
    detail::dTest("doubleSignBit"),
    {"doubleIsUnordered",   0,   0,    1,    2,    0},   // x y -> ; -> unordered
    detail::d1("doubleRandom"),
    detail::d2("doubleRandomArcsine"),
    detail::d2("doubleRandomBeta"),
    detail::d2("doubleRandomGamma"),
    detail::d2("doubleRandomNormal"),
    detail::d1("doubleRandomPoisson"),
    {"doubleRandomTri",     0,   0,    0,    3,    1},   // a b c -> draw
    detail::d2("doubleRandomWeibull"),
    {"spawn",               0,   detail::V, 1, 0,  0},   // args.. t -> process (see interpreter)
    {"exit",                0,   1,    1,    0,    0},   // p -> 0
    {"NumOf",               0,   1,    1,    0,    0},   // t -> n
    {"DynamicEval",         0,   2,    1,    0,    0},   // e p -> v
    {"DynProcessIndex",     0,   2,    1,    0,    0},   // n t -> p
    {"doubleEQ",            0,   0,    1,    2,    0},   // ; x y -> ; -> x==y
    {"doubleLT",            0,   0,    1,    2,    0},
    {"doubleLE",            0,   0,    1,    2,    0},
    detail::d2("doubleMin"),
    detail::d2("doubleMax"),
    {"doubleLoadN",         1,   1,    0,    0,    detail::N}, // a -> ; -> x1..xn
    {"doubleStoreN",        1,   1,    1,    detail::N, 0},  // a -> a ; x1..xn ->
    {"doubleAssignN",       1,   2,    1,    0,    0},   // d s -> d
    {"nop",                 0,   0,    0,    0,    0},
}};
// clang-format on

/** True when word is a valid opcode (compared unsigned, as code words are). */
constexpr bool isOpcode(int32_t word) noexcept { return static_cast<uint32_t>(word) < kOpcodeCount; }
/** The table row of a valid opcode. */
constexpr const OpcodeInfo& info(Opcode op) noexcept { return kOpcodeTable[static_cast<size_t>(op)]; }
/** Argument words of a valid opcode. */
constexpr int argumentCount(Opcode op) noexcept { return info(op).args; }
/** Mnemonic of a valid opcode. */
constexpr std::string_view name(Opcode op) noexcept { return info(op).name; }

/** Int-stack slots an emitted instruction may add beyond what it consumes,
 * counted to size the int stack ahead (argument0: its first argument word, for
 * the block loads). Never negative; calls count one (the frame pair replaces
 * the function operand). */
constexpr uint64_t intGrowth(Opcode op, int32_t argument0) noexcept
{
    if (op == Opcode::loadN) return argument0 > 0 ? static_cast<uint64_t>(argument0) : 0;
    const OpcodeInfo& row = info(op);
    if (op == Opcode::call || op == Opcode::ecall || op == Opcode::spawn) return 1;
    if (row.intPushes < 0 || row.intPops < 0) return 0;
    return row.intPushes > row.intPops ? static_cast<uint64_t>(row.intPushes - row.intPops) : 0;
}

/** Double-stack slots an emitted instruction may add; see intGrowth. */
constexpr uint64_t doubleGrowth(Opcode op, int32_t argument0) noexcept
{
    if (op == Opcode::clockLoadN || op == Opcode::doubleLoadN)
        return argument0 > 0 ? static_cast<uint64_t>(argument0) : 0;
    const OpcodeInfo& row = info(op);
    if (op == Opcode::ecall) return 1;
    if (row.doublePushes < 0 || row.doublePops < 0) return 0;
    return row.doublePushes > row.doublePops ? static_cast<uint64_t>(row.doublePushes - row.doublePops) : 0;
}

/** -value with int32 wrap-around, as the machine's arithmetic computes it: the argument of a
 * `push` whose sum with value is 0 (the negation of the smallest int32 is itself). */
constexpr int32_t negated(int32_t value) noexcept
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

/** Failure texts of the program's own checks (the instructions' failure texts
 * are in interpreter.h and double_instructions.h, used by the optimiser too). */
namespace messages {
inline constexpr const char* badOpcode = "Bad opcode ";
inline constexpr const char* wrongArgumentCount = "Wrong number of instruction arguments: ";
inline constexpr const char* unexpectedOperator = "Unexpected operator";
}  // namespace messages

}  // namespace bytecode
