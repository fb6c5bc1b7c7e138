#pragma once
// trace_t: what the liveness and leads-to searches hand to their sink when they
// find a witness: two trace-store indices, the entry where the loop of the
// witness starts and the last entry of the witness. Both are equal when the
// witness ends in a deadlock, a time-lock or time divergence; {-1, -1} means
// no witness.

#include <cstdint>

struct trace_t
{
    int32_t loopStart = -1; ///< trace-store index of the loop's first state; -1 when none
    int32_t last = -1;      ///< trace-store index of the witness's last state; -1 when none
};
