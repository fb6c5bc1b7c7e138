#pragma once
// The one numbering of everything a node of the parsed model can be:
// operators, built-in functions, assignments, query forms, values and
// structural nodes, type kinds and prefixes, MITL formulas and dynamic process
// kinds. The numbers are stored and switched on throughout the engine, so every
// value is fixed.

#include <cstdint>
#include <string_view>

namespace QOVA {

enum kind_t : int32_t {
    PLUS = 0,
    MINUS = 1,
    MULT = 2,
    DIV = 3,
    MOD = 4,
    BIT_AND = 5,
    BIT_OR = 6,
    BIT_XOR = 7,
    BIT_LSHIFT = 8,
    BIT_RSHIFT = 9,
    AND = 10,
    OR = 11,
    XOR = 12,
    POW = 13,
    MIN = 14,
    MAX = 15,
    RATE = 16,
    FRACTION = 17,
    LT = 18,
    LE = 19,
    EQ = 20,
    NEQ = 21,
    GE = 22,
    GT = 23,
    NOT = 24,
    FORALL = 25,
    EXISTS = 26,
    SUM = 27,
    ABS = 28,
    FABS = 29,
    FMOD = 30,
    FMA = 31,
    FMAX = 32,
    FMIN = 33,
    FDIM = 34,
    EXP = 35,
    EXP2 = 36,
    EXPM1 = 37,
    LN = 38,
    LOG = 39,
    LOG10 = 40,
    LOG2 = 41,
    LOG1P = 42,
    POW_FUNCTION = 43,
    SQRT = 44,
    CBRT = 45,
    HYPOT = 46,
    SIN = 47,
    COS = 48,
    TAN = 49,
    ASIN = 50,
    ACOS = 51,
    ATAN = 52,
    ATAN2 = 53,
    SINH = 54,
    COSH = 55,
    TANH = 56,
    ASINH = 57,
    ACOSH = 58,
    ATANH = 59,
    ERF = 60,
    ERFC = 61,
    TGAMMA = 62,
    LGAMMA = 63,
    CEIL = 64,
    FLOOR = 65,
    TRUNC = 66,
    ROUND = 67,
    FINT = 68,
    LDEXP = 69,
    ILOGB = 70,
    LOGB = 71,
    NEXTAFTER = 72,
    COPYSIGN = 73,
    FPCLASSIFY = 74,
    ISFINITE = 75,
    ISINF = 76,
    ISNAN = 77,
    ISNORMAL = 78,
    SIGNBIT = 79,
    ISUNORDERED = 80,
    RANDOM = 81,
    RANDOM_ARCSINE = 82,
    RANDOM_BETA = 83,
    RANDOM_GAMMA = 84,
    RANDOM_NORMAL = 85,
    RANDOM_POISSON = 86,
    RANDOM_TRI = 87,
    RANDOM_WEIBULL = 88,
    ASSIGN = 89,
    ASSPLUS = 90,
    ASSMINUS = 91,
    ASSDIV = 92,
    ASSMOD = 93,
    ASSMULT = 94,
    ASSAND = 95,
    ASSOR = 96,
    ASSXOR = 97,
    ASSLSHIFT = 98,
    ASSRSHIFT = 99,
    EF = 100,
    EG = 101,
    AF = 102,
    AG = 103,
    LEADSTO = 104,
    A_UNTIL = 105,
    A_WEAKUNTIL = 106,
    AG_AND_AF = 107,
    PMAX = 108,
    PROBA_QUALITATIVE_BOX = 109,
    PROBA_QUALITATIVE_DIAMOND = 110,
    PROBA_QUANTITATIVE_BOX = 111,
    PROBA_QUANTITATIVE_DIAMOND = 112,
    PROBA_COMPARE = 113,
    PROBA_EXPECTED = 114,
    SIMULATE = 115,
    SIMULATE_WITH_PREDICATE = 116,
    BOX = 117,
    DIAMOND = 118,
    CONTROL = 119,
    PO_CONTROL = 120,
    EF_CONTROL = 121,
    CONTROL_T2 = 122,
    CONTROL_T1 = 123,
    CONTROL_T0 = 124,
    CONTROL_BOUNDED = 125,
    MIN_EXP = 126,
    MAX_EXP = 127,
    SAVE_STRAT = 128,
    LOAD_STRAT = 129,
    SUP = 130,
    INF = 131,
    SCENARIO = 132,
    SCENARIO_BOUNDS = 133,
    VAR_INDEX = 134,
    IDENTIFIER = 135,
    CONSTANT = 136,
    ARRAY = 137,
    POSTINCREMENT = 138,
    PREINCREMENT = 139,
    POSTDECREMENT = 140,
    PREDECREMENT = 141,
    UNARY_MINUS = 142,
    LIST = 143,
    DOT = 144,
    INLINE_IF = 145,
    COMMA = 146,
    SYNC = 147,
    DEADLOCK = 148,
    FUNCALL = 149,
    FUNCALL_EXT = 150,
    UNKNOWN = 151,
    VOID = 152,
    CLOCK = 153,
    INT = 154,
    DOUBLE = 155,
    STRING = 156,
    BOOL = 157,
    SCALAR = 158,
    LOCATION = 159,
    LOCATION_EXPR = 160,
    CHANNEL = 161,
    COST = 162,
    INVARIANT = 163,
    INVARIANT_WITH_RATE = 164,
    GUARD = 165,
    DIFF = 166,
    CONSTRAINT = 167,
    FORMULA = 168,
    BRANCHPOINT = 169,
    NUMBER = 170,
    INSTANCE_LINE = 171,
    MESSAGE = 172,
    CONDITION = 173,
    UPDATE = 174,
    RANGE = 175,
    LABEL = 176,
    RECORD = 177,
    REF = 178,
    URGENT = 179,
    COMMITTED = 180,
    BROADCAST = 181,
    HYBRID = 182,
    TYPEDEF = 183,
    PROCESS = 184,
    PROCESS_SET = 185,
    INSTANCE = 186,
    META = 187,
    FUNCTION = 188,
    EXTERNAL_FUNCTION = 189,
    LSC_INSTANCE = 190,
    MITL_FORMULA = 191,
    MITL_RELEASE = 192,
    MITL_UNTIL = 193,
    MITL_CONJ = 194,
    MITL_DISJ = 195,
    MITL_NEXT = 196,
    MITL_ATOM = 197,
    MITL_EXISTS = 198,
    MITL_FORALL = 199,
    SPAWN = 200,
    EXIT = 201,
    NUMOF = 202,
    FORALL_DYNAMIC = 203,
    EXISTS_DYNAMIC = 204,
    SUM_DYNAMIC = 205,
    FOREACH_DYNAMIC = 206,
    DYNAMIC_EVAL = 207,
    PROCESS_VAR = 208,
    DYNAMIC_SUM_TYPE = 209,
};

/** Number of kinds; every value in [0, kindCount) is a kind. */
inline constexpr int32_t kindCount = 210;

/** First and last built-in function kind. */
inline constexpr int32_t firstBuiltinKind = ABS;
inline constexpr int32_t lastBuiltinKind = RANDOM_WEIBULL;

/** True when k is one of the 210 kinds. */
constexpr bool isKind(int32_t k) { return k >= 0 && k < kindCount; }

/** True for the kinds whose operand count is stored in a node's value slot
 * (SIMULATE, SIMULATE_WITH_PREDICATE, LIST, FUNCALL, FUNCALL_EXT, SPAWN). */
constexpr bool isNaryKind(int32_t k)
{
    return k == SIMULATE || k == SIMULATE_WITH_PREDICATE || k == LIST || k == FUNCALL || k == FUNCALL_EXT ||
           k == SPAWN;
}

/** True for the built-in function kinds (ABS .. RANDOM_WEIBULL). */
constexpr bool isBuiltinKind(int32_t k) { return k >= firstBuiltinKind && k <= lastBuiltinKind; }

/** True for the assignment kinds (ASSIGN .. ASSRSHIFT). */
constexpr bool isAssignmentKind(int32_t k) { return k >= ASSIGN && k <= ASSRSHIFT; }

/** True for the comparison kinds LT, LE, EQ, NEQ, GE and GT. */
constexpr bool isComparisonKind(int32_t k) { return k == LT || k == LE || k == EQ || k == NEQ || k == GE || k == GT; }

/** The fixed operand count of a kind; for the n-ary kinds (whose count lives
 * in the node) and for anything that is no kind the answer is 0. */
int32_t kindOperandCount(int32_t k);

/** The enumerator name of a kind ("PLUS", "INT", ...); "" for a non-kind. */
std::string_view kindName(int32_t k);

/** The model-text name of a built-in function kind ("abs", "random_tri");
 * "" for any other kind. */
std::string_view builtinFunctionName(int32_t k);

}  // namespace QOVA
