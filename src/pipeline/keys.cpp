/*
 * Defines the arrays whose addresses serve as property keys, plus two lookup tables. A receiver
 * compares the key pointer with ==, so the single definition here is what makes sender and
 * receiver agree. The include of keys.h is needed for more than the names: its extern declarations
 * give these const objects external linkage, which they would otherwise lack at namespace scope.
 * All of it is constant-initialised, so other files may use it during their own start-up.
 */
#include "pipeline/keys.h"

namespace pipeline {

// The position is the value of the representation option: option 2 reads "bit state hashing".
// Reordering the names would attach them to other options.
const char* const representationNames[4] = {"difference bound matrices", "minimal constraint systems",
                                            "bit state hashing", "convex hull approximation"};

namespace key {
// A new key needs an extern declaration in keys.h, a definition here and a slot in propertyKeys.
const char STRATEGY[] = "verifier:STRATEGY";
const char RANDOPTIONS[] = "verifier:RANDOPTIONS";
const char LIVENESS[] = "verifier:LIVENESS";
const char OPTIMALITY[] = "verifier:OPTIMALITY";
const char OPTIONTRACE[] = "verifier:OPTIONTRACE";
const char SMCOPTIONS[] = "verifier:SMCOPTIONS";
const char FEEDBACK[] = "verifier:FEEDBACK";
const char PROBABILITY_BOUND[] = "verifier:PROBABILITY_BOUND";
const char EXTRAPOLATOR_FILTER[] = "verifier:EXTRAPOLATOR_FILTER";
const char RECORD_SOURCE[] = "verifier:RECORD_SOURCE";
const char SUP_FEEDBACK[] = "verifier:SUP_FEEDBACK";
const char TARGET_ORDER[] = "verifier:TARGET_ORDER";
const char STATE_ORDER[] = "verifier:STATE_ORDER";
const char COLOR_STATE_SET[] = "verifier:COLOR_STATE_SET";
const char SPACEOPT[] = "verifier:SPACEOPT";
const char SCALARSET_INFO[] = "verifier:SCALARSET_INFO";
const char REUSE_KEYS[] = "verifier:REUSE_KEYS";
const char EXTRAPOLATE_LU[] = "verifier:EXTRAPOLATE_LU";
const char EDGESELECTOR[] = "verifier:EDGESELECTOR";
const char STATISTICS[] = "verifier:STATISTICS";
const char PRIORITYFUNCTION[] = "verifier:PRIORITYFUNCTION";
const char RANDOMISE[] = "verifier:RANDOMISE";
const char PASSEDSIZE[] = "verifier:PASSEDSIZE";
const char REDUCE[] = "verifier:REDUCE";
const char PRUNING[] = "verifier:PRUNING";
const char SUPCOST[] = "verifier:SUPCOST";
const char INFCOST[] = "verifier:INFCOST";
const char JOB[] = "verifier:JOB";
const char MINCOST[] = "verifier:MINCOST";
const char EXPRESSION[] = "verifier:EXPRESSION";
const char REUSE[] = "verifier:REUSE";
const char SILENT[] = "verifier:SILENT";
const char CHECKTRACE[] = "verifier:CHECKTRACE";
const char REACHEDSTATE[] = "verifier:REACHEDSTATE";
const char STOP[] = "verifier:STOP";
const char TRACESTORE[] = "verifier:TRACESTORE";
const char EXPRESSION_INFO[] = "verifier:EXPRESSION_INFO";
const char SYSTEM[] = "verifier:SYSTEM";
} // namespace key

// Slots follow the order of the definitions above, so STATE_ORDER is at index 12 and SYSTEM at 37.
// The explicit size rejects an extra entry at compile time, but a dropped entry would leave a null
// pointer in the last slot.
const char* const propertyKeys[38] = {
    key::STRATEGY,     key::RANDOPTIONS,      key::LIVENESS,        key::OPTIMALITY,     key::OPTIONTRACE,
    key::SMCOPTIONS,   key::FEEDBACK,         key::PROBABILITY_BOUND, key::EXTRAPOLATOR_FILTER,
    key::RECORD_SOURCE, key::SUP_FEEDBACK,    key::TARGET_ORDER,    key::STATE_ORDER,    key::COLOR_STATE_SET,
    key::SPACEOPT,     key::SCALARSET_INFO,   key::REUSE_KEYS,      key::EXTRAPOLATE_LU, key::EDGESELECTOR,
    key::STATISTICS,   key::PRIORITYFUNCTION, key::RANDOMISE,       key::PASSEDSIZE,     key::REDUCE,
    key::PRUNING,      key::SUPCOST,          key::INFCOST,         key::JOB,            key::MINCOST,
    key::EXPRESSION,   key::REUSE,            key::SILENT,          key::CHECKTRACE,     key::REACHEDSTATE,
    key::STOP,         key::TRACESTORE,       key::EXPRESSION_INFO, key::SYSTEM};

} // namespace pipeline
