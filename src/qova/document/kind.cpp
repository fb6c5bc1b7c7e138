/*
 * Answers what a kind number means: how many operands it takes, its name, and, for built-in
 * functions, the spelling used in model text. Each answer is a lookup in a constexpr array indexed
 * by the kind, so there is no changing state and no initialisation order to respect. The price is
 * that the arrays must follow the order of the enumerators. The query functions check the range
 * first and answer 0 or an empty view for a number outside it. Expression printing combines the
 * operand count and the function name to write built-in calls.
 */
#include "qova/document/kind.h"

#include <array>

namespace QOVA {

namespace {

// Fills whole ranges with the usual count first and then corrects the exceptions, so the order of
// the statements matters: moving a range loop below its exceptions would overwrite them. FMA, for
// example, is set to 1 by the loop over the built-ins and then to 3. As this runs at compile time,
// an index outside the array stops the build.
constexpr std::array<int8_t, kindCount> makeOperandCounts()
{
    // Zero is the starting value for every kind. It remains for leaves such as CONSTANT and
    // IDENTIFIER, and also for kinds of variable length such as LIST, FUNCALL and SIMULATE, whose
    // real length has to be taken from the node.
    std::array<int8_t, kindCount> n{};
    for (int k = PLUS; k <= SUM; ++k)
        n[k] = 2;
    // RATE and NOT lie inside the range just filled with 2 but take a single operand.
    n[RATE] = 1;
    n[NOT] = 1;
    for (int k = ABS; k <= RANDOM_WEIBULL; ++k)
        n[k] = 1;
    // These functions take two arguments and override the 1 given by the loop above. A new
    // two-argument built-in has to be added here, or its second argument is missing from the
    // printed call.
    for (int k : {FMOD, FMAX, FMIN, FDIM, POW_FUNCTION, HYPOT, ATAN2, LDEXP, NEXTAFTER, COPYSIGN, RANDOM_ARCSINE,
                  RANDOM_BETA, RANDOM_GAMMA, RANDOM_NORMAL, RANDOM_WEIBULL})
        n[k] = 2;
    // isunordered(x, y) compares two values; the bytecode pops both operands.
    n[ISUNORDERED] = 2;
    n[FMA] = 3;
    n[RANDOM_TRI] = 3;
    for (int k = ASSIGN; k <= ASSRSHIFT; ++k)
        n[k] = 2;
    n[EF] = n[EG] = n[AF] = n[AG] = 1;
    n[LEADSTO] = n[A_UNTIL] = n[A_WEAKUNTIL] = n[AG_AND_AF] = 2;
    n[PMAX] = 1;
    n[PROBA_QUALITATIVE_BOX] = n[PROBA_QUALITATIVE_DIAMOND] = 5;
    n[PROBA_QUANTITATIVE_BOX] = n[PROBA_QUANTITATIVE_DIAMOND] = 5;
    n[PROBA_COMPARE] = 8;
    // The fifth operand is the choice between maximum and minimum, which printing reads at index
    // 4.
    n[PROBA_EXPECTED] = 5;
    n[CONTROL] = 1;
    n[PO_CONTROL] = 2;
    n[EF_CONTROL] = 1;
    n[CONTROL_T2] = 3;
    n[CONTROL_T1] = 2;
    n[CONTROL_T0] = 1;
    n[CONTROL_BOUNDED] = 3;
    n[MIN_EXP] = n[MAX_EXP] = 7;
    n[SAVE_STRAT] = 1;
    n[LOAD_STRAT] = 3;
    n[SUP] = n[INF] = 2;
    n[SCENARIO] = 1;
    n[SCENARIO_BOUNDS] = 2;
    n[ARRAY] = 2;
    for (int k = POSTINCREMENT; k <= UNARY_MINUS; ++k)
        n[k] = 1;
    // Only the record or process is an operand; the selected member is an index stored in the
    // node.
    n[DOT] = 1;
    n[INLINE_IF] = 3;
    n[COMMA] = 2;
    n[SYNC] = 1;
    n[MITL_FORMULA] = 1;
    n[MITL_RELEASE] = n[MITL_UNTIL] = 4;
    n[MITL_CONJ] = n[MITL_DISJ] = 2;
    n[MITL_NEXT] = n[MITL_ATOM] = 1;
    n[MITL_EXISTS] = n[MITL_FORALL] = 3;
    n[NUMOF] = 1;
    n[FORALL_DYNAMIC] = n[EXISTS_DYNAMIC] = n[SUM_DYNAMIC] = n[FOREACH_DYNAMIC] = 3;
    n[DYNAMIC_EVAL] = 2;
    return n;
}

constexpr std::array<int8_t, kindCount> operandCounts = makeOperandCounts();

// Indexed by kind value, so each name must stand at its enumerator's position. A surplus name
// fails to compile, but a forgotten one shifts all later names and leaves an empty view at the end
// without any diagnostic.
constexpr std::array<std::string_view, kindCount> kindNames = {
    "PLUS",
    "MINUS",
    "MULT",
    "DIV",
    "MOD",
    "BIT_AND",
    "BIT_OR",
    "BIT_XOR",
    "BIT_LSHIFT",
    "BIT_RSHIFT",
    "AND",
    "OR",
    "XOR",
    "POW",
    "MIN",
    "MAX",
    "RATE",
    "FRACTION",
    "LT",
    "LE",
    "EQ",
    "NEQ",
    "GE",
    "GT",
    "NOT",
    "FORALL",
    "EXISTS",
    "SUM",
    "ABS",
    "FABS",
    "FMOD",
    "FMA",
    "FMAX",
    "FMIN",
    "FDIM",
    "EXP",
    "EXP2",
    "EXPM1",
    "LN",
    "LOG",
    "LOG10",
    "LOG2",
    "LOG1P",
    "POW_FUNCTION",
    "SQRT",
    "CBRT",
    "HYPOT",
    "SIN",
    "COS",
    "TAN",
    "ASIN",
    "ACOS",
    "ATAN",
    "ATAN2",
    "SINH",
    "COSH",
    "TANH",
    "ASINH",
    "ACOSH",
    "ATANH",
    "ERF",
    "ERFC",
    "TGAMMA",
    "LGAMMA",
    "CEIL",
    "FLOOR",
    "TRUNC",
    "ROUND",
    "FINT",
    "LDEXP",
    "ILOGB",
    "LOGB",
    "NEXTAFTER",
    "COPYSIGN",
    "FPCLASSIFY",
    "ISFINITE",
    "ISINF",
    "ISNAN",
    "ISNORMAL",
    "SIGNBIT",
    "ISUNORDERED",
    "RANDOM",
    "RANDOM_ARCSINE",
    "RANDOM_BETA",
    "RANDOM_GAMMA",
    "RANDOM_NORMAL",
    "RANDOM_POISSON",
    "RANDOM_TRI",
    "RANDOM_WEIBULL",
    "ASSIGN",
    "ASSPLUS",
    "ASSMINUS",
    "ASSDIV",
    "ASSMOD",
    "ASSMULT",
    "ASSAND",
    "ASSOR",
    "ASSXOR",
    "ASSLSHIFT",
    "ASSRSHIFT",
    "EF",
    "EG",
    "AF",
    "AG",
    "LEADSTO",
    "A_UNTIL",
    "A_WEAKUNTIL",
    "AG_AND_AF",
    "PMAX",
    "PROBA_QUALITATIVE_BOX",
    "PROBA_QUALITATIVE_DIAMOND",
    "PROBA_QUANTITATIVE_BOX",
    "PROBA_QUANTITATIVE_DIAMOND",
    "PROBA_COMPARE",
    "PROBA_EXPECTED",
    "SIMULATE",
    "SIMULATE_WITH_PREDICATE",
    "BOX",
    "DIAMOND",
    "CONTROL",
    "PO_CONTROL",
    "EF_CONTROL",
    "CONTROL_T2",
    "CONTROL_T1",
    "CONTROL_T0",
    "CONTROL_BOUNDED",
    "MIN_EXP",
    "MAX_EXP",
    "SAVE_STRAT",
    "LOAD_STRAT",
    "SUP",
    "INF",
    "SCENARIO",
    "SCENARIO_BOUNDS",
    "VAR_INDEX",
    "IDENTIFIER",
    "CONSTANT",
    "ARRAY",
    "POSTINCREMENT",
    "PREINCREMENT",
    "POSTDECREMENT",
    "PREDECREMENT",
    "UNARY_MINUS",
    "LIST",
    "DOT",
    "INLINE_IF",
    "COMMA",
    "SYNC",
    "DEADLOCK",
    "FUNCALL",
    "FUNCALL_EXT",
    "UNKNOWN",
    "VOID",
    "CLOCK",
    "INT",
    "DOUBLE",
    "STRING",
    "BOOL",
    "SCALAR",
    "LOCATION",
    "LOCATION_EXPR",
    "CHANNEL",
    "COST",
    "INVARIANT",
    "INVARIANT_WITH_RATE",
    "GUARD",
    "DIFF",
    "CONSTRAINT",
    "FORMULA",
    "BRANCHPOINT",
    "NUMBER",
    "INSTANCE_LINE",
    "MESSAGE",
    "CONDITION",
    "UPDATE",
    "RANGE",
    "LABEL",
    "RECORD",
    "REF",
    "URGENT",
    "COMMITTED",
    "BROADCAST",
    "HYBRID",
    "TYPEDEF",
    "PROCESS",
    "PROCESS_SET",
    "INSTANCE",
    "META",
    "FUNCTION",
    "EXTERNAL_FUNCTION",
    "LSC_INSTANCE",
    "MITL_FORMULA",
    "MITL_RELEASE",
    "MITL_UNTIL",
    "MITL_CONJ",
    "MITL_DISJ",
    "MITL_NEXT",
    "MITL_ATOM",
    "MITL_EXISTS",
    "MITL_FORALL",
    "SPAWN",
    "EXIT",
    "NUMOF",
    "FORALL_DYNAMIC",
    "EXISTS_DYNAMIC",
    "SUM_DYNAMIC",
    "FOREACH_DYNAMIC",
    "DYNAMIC_EVAL",
    "PROCESS_VAR",
    "DYNAMIC_SUM_TYPE",
};

// Indexed from firstBuiltinKind, in the same order as the kinds. The spelling can differ from the
// kind's name: POW_FUNCTION is "pow" here, which keeps it apart from the operator kind POW.
constexpr std::array<std::string_view, lastBuiltinKind - firstBuiltinKind + 1> builtinNames = {
    "abs", "fabs", "fmod", "fma", "fmax", "fmin", "fdim", "exp", "exp2", "expm1", "ln", "log", "log10", "log2",
    "log1p", "pow", "sqrt", "cbrt", "hypot", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh",
    "tanh", "asinh", "acosh", "atanh", "erf", "erfc", "tgamma", "lgamma", "ceil", "floor", "trunc", "round",
    "fint", "ldexp", "ilogb", "logb", "nextafter", "copysign", "fpclassify", "isfinite", "isinf", "isnan",
    "isnormal", "signbit", "isunordered", "random", "random_arcsine", "random_beta", "random_gamma",
    "random_normal", "random_poisson", "random_tri", "random_weibull"};

}  // namespace

// A result of 0 can mean a leaf, a kind of variable length or a number that is no kind, and the
// caller cannot tell these apart from the count.
int32_t kindOperandCount(int32_t k)
{
    return isKind(k) ? operandCounts[k] : 0;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view kindName(int32_t k)
{
    return isKind(k) ? kindNames[k] : std::string_view{};
}

// Operators and all other kinds that are not built-in functions give an empty view; the test also
// keeps the subtraction from producing an index outside the table.
std::string_view builtinFunctionName(int32_t k)
{
    return isBuiltinKind(k) ? builtinNames[k - firstBuiltinKind] : std::string_view{};
}

}  // namespace QOVA
