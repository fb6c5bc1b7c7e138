#pragma once
// The interned property keys of the pipeline (Connectable::setProperty).
// A key is recognised only by its address: each key is one array object
// defined once in keys.cpp, and a different pointer to equal text is a
// different (unknown) key. The comment of each key says what the value points to.

#include <cstdint>

namespace pipeline {

/** Names of the state-space representations, indexed by the representation option. */
extern const char* const representationNames[4];

namespace key {
extern const char STRATEGY[];            ///< StrategyInterface*, null for none
extern const char RANDOPTIONS[];         ///< randomized-search parameters
extern const char LIVENESS[];            ///< bool*
extern const char OPTIMALITY[];          ///< bool*
extern const char OPTIONTRACE[];         ///< the trace-kind option byte
extern const char SMCOPTIONS[];          ///< the statistical-parameter block of the options
extern const char FEEDBACK[];            ///< record the statistical checkers report through
extern const char PROBABILITY_BOUND[];   ///< double*
extern const char EXTRAPOLATOR_FILTER[]; ///< no sender, no reader
extern const char RECORD_SOURCE[];       ///< SymbolicState* that successor stages fill with each source
extern const char SUP_FEEDBACK[];        ///< supremum/infimum record of the checker, or null
extern const char TARGET_ORDER[];        ///< no value; the call counts
extern const char STATE_ORDER[];         ///< int*: 0 queue, 1 stack, 2 priority
extern const char COLOR_STATE_SET[];     ///< CSS* (receivers take a shared pointer from it)
extern const char SPACEOPT[];            ///< uint8_t*: 0 none, 1 conservative, 2 aggressive, 3 extreme
extern const char SCALARSET_INFO[];      ///< ScalarsetInfo*
extern const char REUSE_KEYS[];          ///< bool*
extern const char EXTRAPOLATE_LU[];      ///< bool*
extern const char EDGESELECTOR[];        ///< no sender, no reader
extern const char STATISTICS[];          ///< StatisticsCollector*
extern const char PRIORITYFUNCTION[];    ///< int32_t (*)(const SymbolicState&): smaller first
extern const char RANDOMISE[];           ///< any pointer; non-null means true
extern const char PASSEDSIZE[];          ///< int*: log2 of the bit-table size, at least 5
extern const char REDUCE[];              ///< bool*
extern const char PRUNING[];             ///< int32_t (*)(const SymbolicState&), or null
extern const char SUPCOST[];             ///< int32_t (*)(const SymbolicState&)
extern const char INFCOST[];             ///< int32_t (*)(const SymbolicState&)
extern const char JOB[];                 ///< AbstractJob*
extern const char MINCOST[];             ///< int*: best cost so far; 0x3FFFFFFF for none
extern const char EXPRESSION[];          ///< the compiled property expression
extern const char REUSE[];               ///< bool*
extern const char SILENT[];              ///< bool*
extern const char CHECKTRACE[];          ///< no value; the call counts
extern const char REACHEDSTATE[];        ///< SymbolicState*
extern const char STOP[];                ///< const char*: the stop message
extern const char TRACESTORE[];          ///< TraceStore*, null for none
extern const char EXPRESSION_INFO[];     ///< ExtrapolationInfo* of the property
extern const char SYSTEM[];              ///< System*
} // namespace key

/** The 38 keys in table order (STRATEGY first, SYSTEM last). */
extern const char* const propertyKeys[38];

} // namespace pipeline

class SymbolicState;

namespace pipeline {
/** The cost and priority functions carried by PRIORITYFUNCTION, PRUNING, SUPCOST and INFCOST. */
using StateFunction = int32_t (*)(const SymbolicState&);
/** Converts a StateFunction carried as a property value (the value is the function pointer itself). */
inline StateFunction toStateFunction(void* value) noexcept { return reinterpret_cast<StateFunction>(value); }
inline void* fromStateFunction(StateFunction f) noexcept { return reinterpret_cast<void*>(f); }
/** MINCOST's value meaning that no cost bound is known yet. */
inline constexpr int noCostBound = 0x3FFFFFFF;
} // namespace pipeline
