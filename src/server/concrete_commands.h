#pragma once
// The commands of the client's concrete simulator and their JSON forms:
//   "concreteGetInitial"   the initial concrete state of the loaded model;
//   "concreteGetSuccessor" {"state","delay","edges","interval"}: the state after the
//                          delay and the transition, with the windows of delay in which
//                          each next transition is enabled (up to the interval);
//   "concreteGetRandom"    {"state","semantics","horizon"}: a random delay and transition;
//   "concreteGetHorizon"   {"state","horizon"}: the value series of the clocks and
//                          variables while time passes without a transition.
// States travel in the concrete state form (concrete_state_json.h), transitions in
// the transition form (symbolic_state_json.h). Every member of a request is required
// and read in the order above.
//
// A request that is read whole but refused (a state that does not fit the System, an
// edge that names no edge of the System) is read to its closing brace before the
// refusal is answered, so the next request is read from its start. Malformed JSON is
// answered where the reader stopped, as for every other command.

#include "model/state/concrete_state.h"
#include "model/state/transition.h"
#include "server/commands.h"
#include "server/json_reader.h"
#include "base/json_writer.h"

#include <cstdint>
#include <string_view>

class System;
struct EnabledIntervals;
struct EnabledTransition;
struct HorizonResult;

/** The arguments of "concreteGetSuccessor". */
struct concrete_step_request
{
    explicit concrete_step_request(System* system): state(system) {}

    ConcreteState state;    ///< the state the step leaves from; becomes the successor
    double delay = -1.0;    ///< time that passes before the transition
    Transition transition;  ///< interned; the empty transition when "edges" is empty
    double interval = 10.0; ///< windows are listed up to this delay
};

/** The arguments of "concreteGetRandom". */
struct random_step_request
{
    explicit random_step_request(System* system): state(system) {}

    ConcreteState state;
    int32_t semantics = 0;  ///< 0 uniform over the enabled windows, 1 stochastic
    double horizon = 10.0;
};

/** The arguments of "concreteGetHorizon". */
struct horizon_request
{
    explicit horizon_request(System* system): state(system) {}

    ConcreteState state;
    double horizon = -1.0;
};

// ---- readers ------------------------------------------------------------------
// Each takes the members of the "args" object whose "{" has been read (first-field
// flag set) up to, not including, its "}". A refusal (std::logic_error) skips the
// rest of the "args" object, its "}" included, before it passes on.

/** "state", "delay", "edges" (resolved against the state's System after "interval"
 * is read) and "interval". */
void read_concrete_step_request(json_reader& reader, concrete_step_request& request);

/** The field name, then {"state","semantics","horizon"} with its braces. */
void read_random_step_request_field(json_reader& reader, std::string_view name, random_step_request& request);
/** The field name, then {"state","horizon"} with its braces. */
void read_horizon_request_field(json_reader& reader, std::string_view name, horizon_request& request);

// ---- writers ------------------------------------------------------------------

/** The members "edges" and "ranges" of one window object, without braces. */
void write_transition_window(json_writer& writer, const EnabledTransition& window);
/** The members "state", "transitions", "maxDelay" and "gantt" of the successor
 * reply's "info" object, without braces. */
void write_concrete_step_result(json_writer& writer, const EnabledIntervals& result);
/** The array of the result's series, each {"title","type","color","points"}. */
void write_horizon_series(json_writer& writer, const HorizonResult& result);

/** Adds "concreteGetInitial", "concreteGetSuccessor", "concreteGetRandom" and
 * "concreteGetHorizon". */
void add_concrete_commands(command_map& map);
