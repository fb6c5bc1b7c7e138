#pragma once
// Message keys of the model compiler's errors, each written in one place.

#include <cstdint>
#include <string>

namespace compiler_messages {

inline constexpr const char* incomplete_initialiser = "$Incomplete_initialiser";
inline constexpr const char* strings_always_const = "$Strings_should_always_be_const";
inline constexpr const char* upper_below_lower = "$Upper_bound_must_be_larger_than_lower_bound";
inline constexpr const char* initial_value_out_of_range = "$Initial_value_out_of_range";
inline constexpr const char* priority_single_line = "$Priority_declaration_must_be_on_single_line";
inline constexpr const char* priority_order_not_total = "Priority-order not total";
inline constexpr const char* cannot_build_expression = "$Cannot_build_expression";
inline constexpr const char* non_convex_clock_guard = "$Non_convex_clock_guard";
inline constexpr const char* branch_out_synchronization = "$Branch_out_synchronization_is_not_allowed";
inline constexpr const char* receiving_synchronization = "$Receiving_synchronization_is_not_allowed";
inline constexpr const char* not_a_reference = "Expression does not evaluate to a reference";
inline constexpr const char* range_too_large = "$Range_is_too_large_to_expand";

/** Most values a quantifier is unrolled over, and most copies one edge's
 * selects expand to: beyond this the compiled code would not fit in memory. */
inline constexpr int64_t max_expanded_values = int64_t{1} << 20;

/** Most cells (variables, constants, clocks, channels: an array counts each element) one
 * model may declare in all, processes' own included. Every cell is an object with a name of
 * its own and a place in each state: a model past this would take the memory of the machine
 * to load (a few hundred bytes a cell) and its states megabytes each. */
inline constexpr int64_t max_model_cells = int64_t{1} << 18;

/** The refusal of a declaration that takes the model past its number of cells; takes is
 * "<cells>" or, where only a lower bound is known before anything is made, "at least <cells>". */
inline std::string model_too_large(const std::string& name, const std::string& takes, int64_t before, int64_t limit)
{
    return "The model is too large: the declaration of " + name + " takes " + takes + " cells, those before it " +
           std::to_string(before) + ", and a model may declare at most " + std::to_string(limit) +
           " (variables, constants, clocks and channels; each element of an array counts)";
}

} // namespace compiler_messages
