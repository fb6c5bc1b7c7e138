/*
 * Turns a fixed list of words into a hash map from each word to its token code and syntax mask,
 * and answers lookups in that map. The rows are compiled in; the first call of keywords() copies
 * them into the map, and a namespace-scope reference makes such a call during start-up. From then
 * on the map is only read: findKeyword searches it, and isKeyword adds a mask test to that search.
 * A new word is added as a row, whose text must not repeat an earlier one.
 */
#include "qova/parser/keywords.h"

#include "qova/parser/tokens.h"

namespace QOVA {

namespace {

// The array of these rows is constexpr, so it exists before any dynamic initialisation runs, even
// if an initialiser in another source file is the first to call keywords().
struct KeywordRow
{
    // The map's keys copy this view, not the characters, so it must refer to storage that outlives
    // the map; string literals do.
    std::string_view text;
    // Token first, then the mask as a sum of syntax bits: 3 is OLD + NEW, 6 is NEW + PROPERTY, 20
    // is PROPERTY + STRATEGY and 36 is PROPERTY + NEVER_KEYWORD.
    Keyword keyword;
};

using namespace tokens;

// In table order; the map below is filled in this order.
constexpr KeywordRow keywordRows[] = {
    {"const", {T_CONST, 3}},
    {"select", {T_SELECT, 2}},
    {"guard", {T_GUARD, 3}},
    {"sync", {T_SYNC, 3}},
    {"assign", {T_ASSIGN, 3}},
    {"probability", {T_PROBABILITY, 3}},
    {"process", {T_PROCESS, 3}},
    {"state", {T_STATE, 3}},
    {"branchpoint", {T_BRANCHPOINT, 3}},
    {"init", {T_INIT, 3}},
    {"trans", {T_TRANS, 3}},
    {"urgent", {T_URGENT, 3}},
    {"commit", {T_COMMIT, 3}},
    {"broadcast", {T_BROADCAST, 3}},
    {"system", {T_SYSTEM, 7}},
    {"true", {T_TRUE, 7}},
    {"false", {T_FALSE, 7}},
    {"and", {T_KW_AND, 7}},
    {"or", {T_KW_OR, 7}},
    {"xor", {T_KW_XOR, 2}},
    {"not", {T_KW_NOT, 7}},
    {"imply", {T_KW_IMPLY, 7}},
    {"for", {T_FOR, 2}},
    {"while", {T_WHILE, 2}},
    {"do", {T_DO, 2}},
    {"if", {T_IF, 2}},
    {"else", {T_ELSE, 2}},
    {"default", {T_DEFAULT, 2}},
    {"return", {T_RETURN, 2}},
    {"typedef", {T_TYPEDEF, 2}},
    {"struct", {T_STRUCT, 2}},
    {"import", {T_IMPORT, 2}},
    {"meta", {T_META, 2}},
    {"before_update", {T_BEFORE, 2}},
    {"after_update", {T_AFTER, 2}},
    {"progress", {T_PROGRESS, 2}},
    {"gantt", {T_GANTT, 2}},
    {"assert", {T_ASSERT, 2}},
    {"IO", {T_IO, 2}},
    {"forall", {T_FORALL, 6}},
    {"exists", {T_EXISTS, 6}},
    {"sum", {T_SUM, 6}},
    {"deadlock", {T_DEADLOCK, 4}},
    {"priority", {T_PRIORITY, 3}},
    {"bool", {T_BOOL, 3}},
    {"int", {T_INT, 7}},
    {"double", {T_DOUBLE, 3}},
    {"string", {T_STRING, 2}},
    {"chan", {T_CHAN, 3}},
    {"clock", {T_CLOCK, 3}},
    {"void", {T_VOID, 3}},
    {"scalar", {T_SCALAR, 7}},
    {"control", {T_CONTROL, 20}},
    {"control_t", {T_CONTROL_T, 20}},
    {"simulation", {T_SIMULATION, 20}},
    {"minE", {T_MINEXP, 20}},
    {"loadStrategy", {T_LOAD_STRAT, 20}},
    {"saveStrategy", {T_SAVE_STRAT, 20}},
    {"maxE", {T_MAXEXP, 20}},
    {"minPr", {T_MINPR, 20}},
    {"maxPr", {T_MAXPR, 20}},
    {"under", {T_SUBJECT, 20}},
    {"imitate", {T_IMITATE, 20}},
    {"strategy", {T_STRATEGY, 20}},
    {"simulate", {T_SIMULATE, 4}},
    {"sat", {T_SCENARIO, 4}},
    {"inf", {T_INF, 4}},
    {"sup", {T_SUP, 4}},
    {"Pmax", {T_PMAX, 36}},
    {"Pr", {T_PROBA, 4}},
    {"X", {T_MITL_NEXT, 4}},
    {"abs", {T_ABS, 6}},
    {"fabs", {T_FABS, 6}},
    {"fmod", {T_FMOD, 6}},
    {"fma", {T_FMA, 6}},
    {"fmax", {T_FMAX, 6}},
    {"fmin", {T_FMIN, 6}},
    {"fdim", {T_FDIM, 6}},
    {"exp", {T_EXP, 6}},
    {"exp2", {T_EXP2, 6}},
    {"expm1", {T_EXPM1, 6}},
    {"ln", {T_LN, 6}},
    {"log", {T_LOG, 6}},
    {"log10", {T_LOG10, 6}},
    {"log2", {T_LOG2, 6}},
    {"log1p", {T_LOG1P, 6}},
    {"pow", {T_POW, 6}},
    {"sqrt", {T_SQRT, 6}},
    {"cbrt", {T_CBRT, 6}},
    {"hypot", {T_HYPOT, 6}},
    {"sin", {T_SIN, 6}},
    {"cos", {T_COS, 6}},
    {"tan", {T_TAN, 6}},
    {"asin", {T_ASIN, 6}},
    {"acos", {T_ACOS, 6}},
    {"atan", {T_ATAN, 6}},
    {"atan2", {T_ATAN2, 6}},
    {"sinh", {T_SINH, 6}},
    {"cosh", {T_COSH, 6}},
    {"tanh", {T_TANH, 6}},
    {"asinh", {T_ASINH, 6}},
    {"acosh", {T_ACOSH, 6}},
    {"atanh", {T_ATANH, 6}},
    {"erf", {T_ERF, 6}},
    {"erfc", {T_ERFC, 6}},
    {"tgamma", {T_TGAMMA, 6}},
    {"lgamma", {T_LGAMMA, 6}},
    {"ceil", {T_CEIL, 6}},
    {"floor", {T_FLOOR, 6}},
    {"trunc", {T_TRUNC, 6}},
    {"round", {T_ROUND, 6}},
    {"fint", {T_FINT, 6}},
    {"ldexp", {T_LDEXP, 6}},
    {"ilogb", {T_ILOGB, 6}},
    {"logb", {T_LOGB, 6}},
    {"nextafter", {T_NEXTAFTER, 6}},
    {"copysign", {T_COPYSIGN, 6}},
    {"fpclassify", {T_FPCLASSIFY, 6}},
    {"isfinite", {T_ISFINITE, 6}},
    {"isinf", {T_ISINF, 6}},
    {"isnan", {T_ISNAN, 6}},
    {"isnormal", {T_ISNORMAL, 6}},
    {"signbit", {T_SIGNBIT, 6}},
    {"isunordered", {T_ISUNORDERED, 6}},
    {"random", {T_RANDOM, 6}},
    {"random_arcsine", {T_RANDOM_ARCSINE, 6}},
    {"random_beta", {T_RANDOM_BETA, 6}},
    {"random_gamma", {T_RANDOM_GAMMA, 6}},
    {"random_normal", {T_RANDOM_NORMAL, 6}},
    {"random_poisson", {T_RANDOM_POISSON, 6}},
    {"random_tri", {T_RANDOM_TRI, 6}},
    {"random_weibull", {T_RANDOM_WEIBULL, 6}},
    {"hybrid", {T_HYBRID, 2}},
    {"dynamic", {T_DYNAMIC, 2}},
    {"spawn", {T_SPAWN, 2}},
    {"exit", {T_EXIT, 2}},
    {"numOf", {T_NUMOF, 4}},
    {"foreach", {T_FOREACH, 4}},
    {"query", {T_QUERY, 2}},
    {"location", {T_LOCATION, 2}},
};

std::unordered_map<std::string_view, Keyword> buildTable()
{
    std::unordered_map<std::string_view, Keyword> table;
    // Room for twice the number of rows, 280 for 140, so that filling the map causes no rehash.
    table.reserve(std::size(keywordRows) * 2);
    for (const auto& row : keywordRows) {
        // emplace keeps an entry that is already there: of two rows with the same text the earlier
        // would win, and the later would show only as a smaller size().
        table.emplace(row.text, row.keyword);
    }
    return table;
}

// Built before main so that the table exists before any parse.
[[maybe_unused]] const auto& initialTable = keywords();

}  // namespace

const std::unordered_map<std::string_view, Keyword>& keywords()
{
    // A function-local static is built by the first call, whichever initialiser or thread makes
    // it, and only once. initialTable relies on this, since it calls the function while other
    // statics are still being set up.
    static const std::unordered_map<std::string_view, Keyword> table = buildTable();
    return table;
}

const Keyword* findKeyword(std::string_view name)
{
    const auto& table = keywords();
    auto it = table.find(name);
    // The pointer leads into the map itself. It stays valid as long as the map lives, because
    // nothing is inserted or erased after the build; the caller does not own it.
    return it == table.end() ? nullptr : &it->second;
}

bool isKeyword(std::string_view name, int32_t syntax)
{
    const Keyword* keyword = findKeyword(name);
    // One shared bit is enough: "if" has mask 2, so syntax 10 gives 2 and true, while syntax 9
    // gives 0 and false. The null test must come first, as unknown words have no mask to read.
    return keyword != nullptr && (keyword->mask & syntax) != 0;
}

}  // namespace QOVA
