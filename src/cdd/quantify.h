#pragma once
// Existential quantification and renaming of clock decision diagrams.

#include <cstdint>

#include "cdd/cdd.h"

namespace cdd
{
/** d with the marked boolean levels (levels[l] != 0) and the marked clocks
 * (clocks[k] != 0) quantified away: no level of a marked clock or boolean is
 * left, and what the removed levels implied for the other clocks along each
 * path is kept (uncounted). levels covers every level, clocks every clock. */
Ref exist(Ref d, const int32_t* levels, const int32_t* clocks);
/** d over the new boolean levels levelMap[l] and the new clocks clockMap[k] (uncounted). */
Ref replace(Ref d, const int32_t* levelMap, const int32_t* clockMap);
/** Marks in levels every level of a pair (k, c) or (c, k). */
void markClockLevels(int32_t* levels, uint32_t k);

}  // namespace cdd
