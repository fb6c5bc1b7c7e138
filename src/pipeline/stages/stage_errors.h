#pragma once
// Errors and message texts of the symbolic successor stages.

#include "base/errors.h"

#include <string>

namespace pipeline::stages {
/** Refusal of a strategy that symbolic model checking cannot use. */
inline constexpr const char* unstable_strategy_message = "$Modelchecking_zone_unstable_strategy_unsupported";
/** Too many broadcast or multi-party combinations for one sender or channel. */
inline constexpr const char* combinatorial_explosion_message = "$Combinatorial_explosion_caused_overflow";
/** Per-location extrapolation cannot keep clock differences exact. */
inline constexpr const char* local_extrapolation_diagonal_message =
    "$Local_extrapolation_is_used_with_diagonal_constraints";
/** A synchronisation evaluated to a value its edge was not compiled to take. */
inline constexpr const char* sync_value_out_of_range_message =
    "Synchronisation value outside the channels of the edge";
} // namespace pipeline::stages

/** A strategy whose restrictions are not unions of zones was handed to a symbolic stage. */
class UnstableZoneStrategyUnsupported : public LogicError
{
public:
    explicit UnstableZoneStrategyUnsupported(const std::string& message = pipeline::stages::unstable_strategy_message):
        LogicError(message)
    {}
};
