#pragma once
// JSON form of concrete states with their delay limit, and the concrete trace
// of a witness run.
//
// Concrete state: {"locs":[...],"vars":[...],"fpvars":[...],"clocks":[...],
// "lim":{"max":m,"strict":s}}, members in this order.
// - "locs": as in the symbolic form (local location index per process, -1 for
//   an inactive dynamic process);
// - "vars": the integer variables (static, then dynamic) not named "#...";
// - "fpvars": the double variables (static, then dynamic) not named "#...";
// - "clocks": one value per clock of the System in the order of
//   System::getClock (normal, hybrid, dynamic); the first is the reference clock;
// - "lim": the largest delay the current invariants allow and whether that delay
//   itself is excluded; 0 and false when the state cannot delay.
// Doubles are written as json_writer writes them (Infinity, -Infinity).
//
// The reader expects exactly what the writer writes, so a written state is read
// back. Wrong counts, a location index outside its process, an integer outside
// its variable's range, a reference clock other than 0 or a negative value of a
// clock that is not hybrid are refused with protocol::ProtocolError (the counts
// with their own texts, the rest with "$State_inconsistent_with_current_system");
// the state is changed only when everything fits. "lim" is read and ignored.

#include "model/state/transition.h"
#include "server/json_reader.h"
#include "base/json_writer.h"

#include <span>
#include <string_view>

class ConcreteState;

namespace protocol
{
inline constexpr const char* wrong_location_count = "Wrong number of process locations";
inline constexpr const char* wrong_variable_count = "Wrong number of state variable values";
inline constexpr const char* wrong_fp_variable_count = "Wrong number of fp variable values";
inline constexpr const char* wrong_clock_count = "Wrong number of clock values";
inline constexpr const char* invariant_not_satisfied =
    "The invariant of the concrete state being serialized was not satisfied. Failed invariant: ";
}  // namespace protocol

/** The delay limit of a concrete state. */
struct delay_limit
{
    double max = 0.0;     ///< largest admissible delay
    bool strict = false;  ///< that delay itself is excluded
};

/** One step of a recorded run: the time since the previous step, the transition
 * taken and the state it reached. */
struct concrete_trace_step
{
    double delay = 0.0;
    Transition transition;
    const ConcreteState* state = nullptr;
};

/** The delay limit the invariants of the state's current locations give.
 * std::logic_error (the invariant text appended to
 * protocol::invariant_not_satisfied) when an invariant does not hold now. */
delay_limit compute_delay_limit(const ConcreteState& state);

/** The five members of a concrete state object, without braces. When an
 * invariant does not hold, the first four members are written and the
 * std::logic_error of compute_delay_limit follows. */
void write_concrete_state(json_writer& writer, const ConcreteState& state);
/** Field whose value is a concrete state object; the state (built from the
 * current System) takes the read locations, values and clocks. */
void read_concrete_state(json_reader& reader, std::string_view name, ConcreteState& state);
/** Field {"max":number,"strict":true|false}. */
void read_delay_limit_field(json_reader& reader, std::string_view name, delay_limit& out);
/** The members "veltratraceversion", "init" and "transitions" of a run, without braces. */
void write_concrete_trace(json_writer& writer, const ConcreteState& initial,
                          std::span<const concrete_trace_step> steps);
