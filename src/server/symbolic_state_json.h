#pragma once
// JSON forms of symbolic states, transitions and listed successors, with their
// writers and readers.
//
// Symbolic state: {"locs":[...],"dbm":[...],"vars":[...]}, members in this order.
// - "locs": per process (static, then dynamic) the local index of its current
//   location; -1 stands for an inactive dynamic process.
// - "dbm": the constraints of the minimal constraint graph of the state's first
//   zone, {"i":i,"j":j,"b":b} for x_i - x_j bounded by b, where b is the zone
//   library's packed bound with its lowest bit inverted (b = 2c for "<= c",
//   2c + 1 for "< c"); 2147483647 means no bound.
// - "vars": the integer variables of the System in its order (names beginning
//   with "#" included), then the meta variables whose names do not begin with
//   "#". Writer and reader use the same list, so whatever the writer wrote is
//   read back.
//
// Transition: [{"parts":[{"procnum":p,"eid":e,"sel_vals":[...]},...]},...], one
// object per edge in the transition's order, one part per model edge the
// run-time edge stands for.
//
// The readers check the input against the System before they change the state:
// a location index outside its process, more locations than processes, a clock
// index outside the zone, a bound the zone library cannot hold, constraints that
// leave no valuation, a "vars" array of the wrong length or a value outside its
// variable's range are refused with protocol::ProtocolError
// "$State_inconsistent_with_current_system" and leave the state as it was.

#include "dbm/constraints.h"
#include "model/state/symbolic_state.h"
#include "model/state/transition.h"
#include "pipeline/pooled_state.h"

#include <functional>
#include "server/json_reader.h"
#include "base/json_writer.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Edge;
class Location;
class System;
class Variable;

namespace protocol
{
/** Message of every state that does not fit the loaded System. */
inline constexpr const char* state_inconsistent = "$State_inconsistent_with_current_system";
}  // namespace protocol

/** One part of an edge as the client names it. */
struct edge_part_ref
{
    int32_t procnum = 0;            ///< process index (static processes first)
    uint32_t eid = 0;               ///< the model edge's number within its template
    std::vector<int32_t> sel_vals;  ///< values bound by its select clause, in order

    friend bool operator==(const edge_part_ref&, const edge_part_ref&) = default;
};

/** Whether the variable is one of the engine's own (named "#..."), which no state shows. */
bool is_engine_name(const Variable& v);

/** The member "locs": the local index of each process's location, -1 for an inactive one. */
void write_locations_field(json_writer& writer, const std::vector<Location*>& locations);

/** The locations of a read "locs" array, one per value: null for an inactive dynamic process
 * (-1). A value outside its process's locations is refused with state_inconsistent. */
std::vector<Location*> read_locations(const System& system, const std::vector<int32_t>& locs);

/** A symbolic state taken from its System's pool, returned when the handle goes (the
 * engine's one owner of pooled states, see pipeline/pooled_state.h). */
using pooled_symbolic_state = pipeline::PooledState;

/** One listed successor: the part of the source it leaves from, the transition
 * taken (null or empty for a deadlock entry) and the state it reaches (null when
 * none). Both states go back to their pool when the record is dropped. */
struct successor_record
{
    pooled_symbolic_state src;
    Transition transition;
    pooled_symbolic_state dest;
};

// ---- writers ----------------------------------------------------------------

/** The three members of a state object, without braces. Bug when the state's
 * zone is empty (the form describes one zone). */
void write_symbolic_state(json_writer& writer, const SymbolicState& state);
/** The key, then the state object in braces. */
void write_symbolic_state_field(json_writer& writer, std::string_view key, const SymbolicState& state);
/** The key, then the transition array ([] for the empty and for the null transition). */
void write_transition_field(json_writer& writer, std::string_view key, Transition transition);
/** The "parts" array of one edge. */
void write_edge_parts(json_writer& writer, const Edge& edge);
/** The members "src", "trans", "dest" of one successor object, without braces;
 * repeated once per zone when the written state holds several zones. */
void write_successor(json_writer& writer, const successor_record& record);

// ---- readers ----------------------------------------------------------------

/** Field whose value is an array of {"i","j","b"} objects; the bounds stay in
 * the JSON encoding. */
void read_constraint_list_field(json_reader& reader, std::string_view name,
                                std::vector<dbm::clock_constraint_t>& out);
/** Field whose value is a symbolic state object; the state (a state of the
 * current System, usually a copy of the initial state) takes the read
 * locations, the zone of the read constraints and the read values. Processes
 * beyond the "locs" array keep the state's locations. */
void read_symbolic_state(json_reader& reader, std::string_view name, SymbolicState& state);
/** A symbolic state object as read, not yet checked against the System. */
struct symbolic_state_text
{
    std::vector<int32_t> locs;
    std::vector<dbm::clock_constraint_t> constraints;  ///< bounds in the JSON encoding
    std::vector<int32_t> vars;
};
/** The two halves of read_symbolic_state: the field is read whole first, so that the rest of
 * the request can be read before the long part of the work (closing the constraints of a
 * zone of thousands of clocks takes time in the cube of its dimension) and before any
 * progress exchange of that work reads the client's next message. */
void read_symbolic_state_text(json_reader& reader, std::string_view name, symbolic_state_text& text);
/** Checks the text against the state's System and sets the state from it, as
 * read_symbolic_state does. `tick` (when given) is called once per pivot of the closure and
 * may throw to give the work up: the state is then left as it was. */
void set_symbolic_state(SymbolicState& state, const symbolic_state_text& text,
                        const std::function<void()>& tick = {});
/** Field whose value is an array of part objects. */
void read_edge_parts_field(json_reader& reader, std::string_view name, std::vector<edge_part_ref>& out);
/** Field whose value is a transition array; one list of parts per edge.
 * std::logic_error "Invalid edge received" for an edge without parts. */
void read_transition_list_field(json_reader& reader, std::string_view name,
                                std::vector<std::vector<edge_part_ref>>& out);
/** The interned transition of the System made of the named edges, in the given
 * order. std::logic_error "Invalid edge received" when a list names no edge of
 * its process, its parts name different processes, or two edges belong to the
 * same process. */
Transition find_transition(const System& system, const std::vector<std::vector<edge_part_ref>>& edges);
