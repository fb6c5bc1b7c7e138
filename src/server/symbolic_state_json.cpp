#include "server/symbolic_state_json.h"

#include "base/errors.h"
#include "dbm/allocation_guard.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/dbm_table.h"
#include "dbm/fed.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "server/protocol_errors.h"

#include <cassert>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace
{
// The JSON bound is the packed bound with its lowest bit inverted (both ways).
constexpr int32_t flip_strictness(int32_t bound) noexcept { return bound ^ 1; }

[[noreturn]] void inconsistent() { throw protocol::ProtocolError(protocol::state_inconsistent); }

// Calls f for each variable of "vars", in order: every integer variable
// (static, then dynamic), then the meta variables not named "#...". Allocates
// nothing, so writing many states costs no heap traffic.
template <typename F>
void for_each_symbolic_var(const System& system, F&& f)
{
    for (Variable* v : system.intVariables)
        f(v);
    for (Variable* v : system.dynamicIntVariables)
        f(v);
    for (Variable* v : system.metaVariables)
        if (!is_engine_name(*v))
            f(v);
}

std::vector<Variable*> symbolic_vars(const System& system)
{
    std::vector<Variable*> vars;
    for_each_symbolic_var(system, [&](Variable* v) { vars.push_back(v); });
    return vars;
}

void write_int_array(json_writer& writer, const std::vector<int32_t>& values)
{
    writer.write_raw('[');
    for (size_t k = 0; k < values.size(); ++k) {
        if (k > 0)
            writer.write_raw(',');
        writer.write_int(values[k]);
    }
    writer.write_raw(']');
}

// The zone of all non-negative valuations of dimension d intersected with the
// constraints (packed bounds), closed in 64-bit arithmetic so that no input can
// overflow. Answers false when the constraints leave no valuation or when an
// entry of the result lies outside the range of bounds a zone can hold.
// `tick` (when given) is called once per pivot, a row of work for every clock, and may throw.
bool close_constraints(uint32_t d, const std::vector<dbm::clock_constraint_t>& constraints,
                       std::vector<dbm::packed_bound_t>& out, const std::function<void()>& tick)
{
    constexpr int64_t none = std::numeric_limits<int64_t>::max();
    const size_t n = size_t{d};
    // Two zones' worth of memory for the 64-bit matrix, and a third for the packed bounds made
    // from it: asked of the memory budget as the zone library asks for its own pieces, both at
    // once and before either is taken. The closure between them takes time in the cube of the
    // dimension (tens of seconds for thousands of clocks, with no tick of a check to stop it):
    // a state that will not fit is refused before that work, not after it. (The zone made from
    // the packed bounds comes after the 64-bit matrix is gone, and is asked for by the zone
    // library then.)
    dbm::guardAllocation(n * n * (sizeof(int64_t) + sizeof(dbm::packed_bound_t)));
    std::vector<int64_t> m(n * n, none);
    for (size_t i = 0; i < n; ++i) {
        m[i * n + i] = dbm::kLeZero;
        m[i] = dbm::kLeZero;  // x_0 - x_i <= 0: clocks are non-negative
    }
    for (const auto& c : constraints) {
        int64_t& entry = m[size_t{c.i} * n + c.j];
        entry = std::min<int64_t>(entry, c.bound);
    }
    for (size_t k = 0; k < n; ++k) {
        if (tick)
            tick();
        for (size_t i = 0; i < n; ++i) {
            const int64_t ik = m[i * n + k];
            if (ik == none)
                continue;
            for (size_t j = 0; j < n; ++j) {
                const int64_t kj = m[k * n + j];
                if (kj == none)
                    continue;
                const int64_t sum = ik + kj - ((ik | kj) & 1);
                if (sum < m[i * n + j])
                    m[i * n + j] = sum;
            }
        }
        // A negative cycle shows on the diagonal; stopping at once keeps every
        // sum a sum of simple paths, far inside 64 bits.
        for (size_t i = 0; i < n; ++i)
            if (m[i * n + i] < dbm::kLeZero)
                return false;
    }
    constexpr int64_t lowest = -int64_t{dbm::kLargestFinite} + 1;  // (-(2^30 - 2), <)
    out.resize(n * n);
    for (size_t p = 0; p < n * n; ++p) {
        if (m[p] == none) {
            out[p] = dbm::kInfinity;
            continue;
        }
        if (m[p] > dbm::kLargestFinite || m[p] < lowest)
            return false;
        out[p] = static_cast<dbm::packed_bound_t>(m[p]);
    }
    return true;
}

void write_part(json_writer& writer, int32_t procnum, const Edge::Identity& identity)
{
    writer.begin_object();
    writer.write_int_field("procnum", procnum);
    writer.write_unsigned_field("eid", static_cast<uint32_t>(identity.edgeNumber));
    writer.write_field_key("sel_vals");
    write_int_array(writer, identity.selectValues);
    writer.end_object();
}

void write_null_transition_and_dest(json_writer& writer)
{
    writer.write_null_field("trans");
    writer.write_null_field("dest");
}
}  // namespace

bool is_engine_name(const Variable& v) { return !v.getName().empty() && v.getName()[0] == '#'; }

// ---- writers ----------------------------------------------------------------------

void write_locations_field(json_writer& writer, const std::vector<Location*>& locations)
{
    writer.write_field_key("locs");
    writer.write_raw('[');
    for (size_t p = 0; p < locations.size(); ++p) {
        if (p > 0)
            writer.write_raw(',');
        const Location* location = locations[p];
        writer.write_int(location == nullptr ? -1 : location->localIndex);
    }
    writer.write_raw(']');
}

void write_symbolic_state(json_writer& writer, const SymbolicState& state)
{
    if (state.zone.isEmpty())
        throw Bug("A symbolic state without a zone cannot be written");
    const System* system = state.getSystem();
    assert(system != nullptr && "a state belongs to a System");

    write_locations_field(writer, state.locations);

    writer.write_field_key("dbm");
    writer.write_raw('[');
    const dbm::dbm_t& zone = *state.zone.begin();
    const uint32_t d = zone.getDimension();
    size_t count = 0;
    const uint32_t* graph = zone.getBlock()->getMinimalGraph(count);
    bool first = true;
    for (uint32_t p = 0; p < d * d; ++p) {
        if (!dbm::raw::testBit(graph, p))
            continue;
        const uint32_t i = p / d;
        const uint32_t j = p % d;
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        writer.write_unsigned_field("i", i);
        writer.write_unsigned_field("j", j);
        writer.write_int_field("b", flip_strictness(zone(i, j)));
        writer.end_object();
    }
    writer.write_raw(']');

    // Reading through a context changes nothing; the context only wants a
    // mutable pointer because it can also write.
    SymbolicEvalContext context(const_cast<SymbolicState*>(&state));
    writer.write_field_key("vars");
    writer.write_raw('[');
    first = true;
    for_each_symbolic_var(*system, [&](Variable* v) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.write_int(v->getValue(context));
    });
    writer.write_raw(']');
}

void write_symbolic_state_field(json_writer& writer, std::string_view key, const SymbolicState& state)
{
    writer.write_field_key(key);
    writer.begin_object();
    write_symbolic_state(writer, state);
    writer.end_object();
}

void write_edge_parts(json_writer& writer, const Edge& edge)
{
    if (edge.process == nullptr)
        throw Bug("An edge without its process cannot be written");
    writer.write_raw('[');
    bool first = true;
    for (const Edge::Identity& identity : edge.identities) {
        if (!first)
            writer.write_raw(',');
        first = false;
        write_part(writer, edge.process->index, identity);
    }
    writer.write_raw(']');
}

void write_transition_field(json_writer& writer, std::string_view key, Transition transition)
{
    writer.write_field_key(key);
    writer.write_raw('[');
    bool first = true;
    for (const Edge* edge : transition) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        writer.write_field_key("parts");
        write_edge_parts(writer, *edge);
        writer.end_object();
    }
    writer.write_raw(']');
}

void write_successor(json_writer& writer, const successor_record& record)
{
    assert(record.src && "a successor has a source");
    const SymbolicState& src = *record.src;
    const bool no_transition = !record.transition || record.transition.isEmpty();

    if (record.dest) {
        const SymbolicState& dest = *record.dest;
        if (dest.zone.size() <= 1) {
            write_symbolic_state_field(writer, "src", src);
            write_transition_field(writer, "trans", record.transition);
            write_symbolic_state_field(writer, "dest", dest);
            return;
        }
        // One triple per zone of the destination, all in the same object.
        pooled_symbolic_state part(dest.cloneDiscrete());
        for (const dbm::dbm_t& zone : dest.zone) {
            part->zone.assignZone(zone);
            write_symbolic_state_field(writer, "src", src);
            write_transition_field(writer, "trans", record.transition);
            write_symbolic_state_field(writer, "dest", *part);
        }
        return;
    }
    if (!no_transition) {
        write_symbolic_state_field(writer, "src", src);
        write_transition_field(writer, "trans", record.transition);
        writer.write_null_field("dest");
        return;
    }
    if (src.zone.size() <= 1) {
        write_symbolic_state_field(writer, "src", src);
        write_null_transition_and_dest(writer);
        return;
    }
    // A deadlocked source with several zones: one entry per zone.
    pooled_symbolic_state part(src.cloneDiscrete());
    for (const dbm::dbm_t& zone : src.zone) {
        part->zone.assignZone(zone);
        write_symbolic_state_field(writer, "src", *part);
        write_null_transition_and_dest(writer);
    }
}

// ---- readers ----------------------------------------------------------------------

void read_constraint_list_field(json_reader& reader, std::string_view name,
                                std::vector<dbm::clock_constraint_t>& out)
{
    reader.read_field_name(name);
    out.clear();
    reader.read_array([&] {
        dbm::clock_constraint_t c{};
        reader.expect('{');
        reader.set_first_field(true);
        reader.read_unsigned_field("i", c.i);
        reader.read_unsigned_field("j", c.j);
        reader.read_int_field("b", c.bound);
        reader.expect('}');
        out.push_back(c);
    });
}

std::vector<Location*> read_locations(const System& system, const std::vector<int32_t>& locs)
{
    std::vector<Location*> locations(locs.size(), nullptr);
    for (size_t p = 0; p < locs.size(); ++p) {
        const Process* process = system.processAt(p);
        const bool dynamic = p >= system.processes.size();
        if (locs[p] == -1 && dynamic)
            continue;  // an inactive dynamic process
        if (process == nullptr || locs[p] < 0 || static_cast<size_t>(locs[p]) >= process->locations.size())
            inconsistent();
        locations[p] = process->getLocation(static_cast<size_t>(locs[p]));
    }
    return locations;
}

void read_symbolic_state(json_reader& reader, std::string_view name, SymbolicState& state)
{
    symbolic_state_text text;
    read_symbolic_state_text(reader, name, text);
    set_symbolic_state(state, text);
}

void read_symbolic_state_text(json_reader& reader, std::string_view name, symbolic_state_text& text)
{
    reader.read_field_name(name);
    reader.expect('{');
    reader.set_first_field(true);
    reader.read_int_array_field("locs", text.locs);
    read_constraint_list_field(reader, "dbm", text.constraints);
    reader.read_int_array_field("vars", text.vars);
    reader.expect('}');
}

void set_symbolic_state(SymbolicState& state, const symbolic_state_text& text, const std::function<void()>& tick)
{
    const std::vector<int32_t>& locs = text.locs;
    const std::vector<dbm::clock_constraint_t>& constraints = text.constraints;
    const std::vector<int32_t>& values = text.vars;

    // Everything is checked before the state changes.
    System* system = state.getSystem();
    assert(system != nullptr && "a state belongs to a System");
    const size_t processes = std::min(system->processCount(), state.locations.size());
    if (locs.size() > processes)
        inconsistent();
    const std::vector<Location*> locations = read_locations(*system, locs);

    const uint32_t d = state.zone.getDimension();
    std::vector<dbm::clock_constraint_t> packed;
    packed.reserve(constraints.size());
    for (const auto& c : constraints) {
        if (c.i >= d || c.j >= d)
            inconsistent();
        const dbm::packed_bound_t bound = flip_strictness(c.bound);
        if (bound == dbm::kInfinity)
            continue;  // no bound
        if (dbm::isInfinite(bound))
            inconsistent();  // beyond the largest bound a zone can hold
        packed.push_back({c.i, c.j, bound});
    }
    std::vector<dbm::packed_bound_t> matrix;
    if (!close_constraints(d, packed, matrix, tick))
        inconsistent();

    const std::vector<Variable*> vars = symbolic_vars(*system);
    if (values.size() != vars.size())
        inconsistent();
    for (size_t k = 0; k < vars.size(); ++k)
        if (values[k] < vars[k]->getMinimum() || values[k] > vars[k]->getMaximum())
            inconsistent();

    for (size_t p = 0; p < locations.size(); ++p)
        state.setLocation(p, locations[p]);
    state.zone = dbm::fed_t(matrix.data(), d);
    SymbolicEvalContext context(&state);
    for (size_t k = 0; k < vars.size(); ++k)
        if (!vars[k]->setValue(context, values[k]))
            inconsistent();
}

void read_edge_parts_field(json_reader& reader, std::string_view name, std::vector<edge_part_ref>& out)
{
    reader.read_field_name(name);
    out.clear();
    reader.read_array([&] {
        edge_part_ref part;
        reader.expect('{');
        reader.set_first_field(true);
        reader.read_int_field("procnum", part.procnum);
        reader.read_unsigned_field("eid", part.eid);
        reader.read_int_array_field("sel_vals", part.sel_vals);
        reader.expect('}');
        out.push_back(std::move(part));
    });
}

void read_transition_list_field(json_reader& reader, std::string_view name,
                                std::vector<std::vector<edge_part_ref>>& out)
{
    reader.read_field_name(name);
    out.clear();
    reader.read_array([&] {
        std::vector<edge_part_ref> parts;
        reader.expect('{');
        reader.set_first_field(true);
        read_edge_parts_field(reader, "parts", parts);
        if (parts.empty())
            throw std::logic_error(System::invalid_edge);
        reader.expect('}');
        out.push_back(std::move(parts));
    });
}

Transition find_transition(const System& system, const std::vector<std::vector<edge_part_ref>>& edges)
{
    std::vector<Edge*> array;
    array.reserve(edges.size() + 1);
    for (const auto& parts : edges) {
        std::vector<Edge::Id> ids;
        ids.reserve(parts.size());
        for (const edge_part_ref& part : parts) {
            // One edge belongs to one process; identifiers no template edge has
            // cannot name one.
            if (part.procnum != parts.front().procnum ||
                part.eid > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
                throw std::logic_error(System::invalid_edge);
            ids.push_back(Edge::Id{part.procnum, static_cast<int32_t>(part.eid), part.sel_vals});
        }
        Edge* edge = system.findEdge(ids).get();
        for (const Edge* taken : array)
            if (taken->process == edge->process)
                throw std::logic_error(System::invalid_edge);  // one edge per process
        array.push_back(edge);
    }
    array.push_back(nullptr);
    return Transition::intern(array.data());
}
