#pragma once
// The parameters of the randomized search for E<> and A[] queries
// (--exploration 1), as the model checker hands them to the search engine
// under "verifier:RANDOPTIONS".

#include <cstdint>

struct RandomizedSearchOptions
{
    int32_t heuristic = 0;       ///< --rand-heur: 0 RET, 1 RLC, 2 RLC-A, 3 tokenized, 4 SEM
    int32_t maxDepth = 262144;   ///< --rdepth: the deepest walk
    int32_t timeout = 300;       ///< --rtimeout: seconds of searching (monotonic clock)
};
