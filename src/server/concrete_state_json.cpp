/*
 * Writes concrete states and recorded runs as JSON and fills an existing ConcreteState from such
 * text. The values carry no names, so writer and reader pair them by position and must walk the
 * same lists in the same order: for_each_visible fixes it for variables, System::getClock for
 * clocks. The writer closes a state with the result of compute_delay_limit, which throws when an
 * invariant fails. The reader parses the whole object into local vectors, checks them against the
 * System and only then touches the state.
 */
#include "server/concrete_state_json.h"

#include "base/errors.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "server/protocol_errors.h"
#include "server/symbolic_state_json.h"

#include <cassert>
#include <stdexcept>
#include <vector>

namespace
{
[[noreturn]] void refuse(const char* message) { throw protocol::ProtocolError(message); }

// Calls f for each variable of "vars" or "fpvars": those of the static list,
// then those of the dynamic list, without the engine's own ("#..."). Allocates
// nothing.
template <typename F>
void for_each_visible(const std::vector<Variable*>& statics, const std::vector<Variable*>& dynamics, F&& f)
{
    for (const auto* list : {&statics, &dynamics})
        for (Variable* v : *list)
            if (!is_engine_name(*v))
                f(v);
}

// The same variables as a list.
std::vector<Variable*> visible(const std::vector<Variable*>& statics, const std::vector<Variable*>& dynamics)
{
    std::vector<Variable*> vars;
    for_each_visible(statics, dynamics, [&](Variable* v) { vars.push_back(v); });
    return vars;
}

// The slot of the clock at list position k in the state's value array.
size_t clock_slot(const System& system, const ConcreteState& state, size_t k)
{
    // The position in the clock list and the slot in the value array are separate numberings, so
    // the index is asked of the clock itself. A mismatch is a Bug and not a ProtocolError, because
    // the state and its System disagree and no client text is at fault.
    const int32_t index = system.getClock(k)->getClockIndex();
    if (index < 0 || static_cast<size_t>(index) >= state.getValueCount())
        throw Bug("Concrete state does not hold the clocks of its system");
    return static_cast<size_t>(index);
}
}  // namespace

delay_limit compute_delay_limit(const ConcreteState& state)
{
    // The collector may move a clock onto a bound it misses by rounding only; it
    // works on a copy so that writing never changes the state.
    ConcreteState copy(state);
    System* system = copy.getSystem();
    assert(system != nullptr && "a state belongs to a System");
    protocol::InvCollectorCtx collector(&copy);
    // Stays -1 unless checkInvariants names a process. The message then ends without an invariant
    // text, as it also does when that process has no location.
    int32_t failing = -1;
    if (!system->checkInvariants(collector, &failing)) {
        std::string text = protocol::invariant_not_satisfied;
        const Location* location = failing >= 0 ? copy.getLocation(static_cast<size_t>(failing)) : nullptr;
        if (location != nullptr)
            text += location->invariantSource.toString(true);
        throw std::logic_error(text);
    }
    // Asked only after the invariants hold, so a violated invariant throws even where time could
    // not pass anyway.
    if (!copy.canDelay())
        return delay_limit{0.0, false};
    // With x at 2, the invariant x <= 5 gives 3 and false, and x < 5 gives 3 and true.
    return delay_limit{collector.upperDelay, collector.upperStrict};
}

void write_concrete_state(json_writer& writer, const ConcreteState& state)
{
    System* system = state.getSystem();
    assert(system != nullptr && "a state belongs to a System");
    // Reading through a context changes nothing; the context only wants a
    // mutable pointer because it can also write.
    ConcreteEvalContext context(const_cast<ConcreteState*>(&state));

    write_locations_field(writer, state.locations);

    writer.write_field_key("vars");
    writer.write_raw('[');
    // The comma depends on a flag because for_each_visible skips engine names and passes no index,
    // so the callback cannot tell otherwise whether it has the first written value.
    bool first = true;
    for_each_visible(system->intVariables, system->dynamicIntVariables, [&](Variable* v) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.write_int(v->getValue(context));
    });
    writer.write_raw(']');

    writer.write_field_key("fpvars");
    writer.write_raw('[');
    first = true;
    for_each_visible(system->doubleVariables, system->dynamicDoubleVariables, [&](Variable* v) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.write_double(v->getDoubleValue(context));
    });
    writer.write_raw(']');

    // Unlike the variables, clocks named "#..." are written too, so the count here is the full
    // clockCount() that the reader demands.
    writer.write_field_key("clocks");
    writer.write_raw('[');
    for (size_t k = 0; k < system->clockCount(); ++k) {
        if (k > 0)
            writer.write_raw(',');
        writer.write_double(state.clockValues()[clock_slot(*system, state, k)]);
    }
    writer.write_raw(']');

    // Computed before the key is written, so that a throw leaves the text ending at the clocks'
    // array and not at a "lim" without a value.
    const delay_limit limit = compute_delay_limit(state);
    writer.write_field_key("lim");
    writer.begin_object();
    writer.write_double_field("max", limit.max);
    writer.write_bool_field("strict", limit.strict);
    writer.end_object();
}

// Both members go straight into out, so a text that fails at "strict" can leave out.max already
// changed. No range is tested: a negative or infinite maximum is accepted.
void read_delay_limit_field(json_reader& reader, std::string_view name, delay_limit& out)
{
    reader.read_field_name(name);
    reader.expect('{');
    reader.set_first_field(true);
    reader.read_number_field("max", out.max);
    reader.read_field_name("strict");
    reader.read_bool(out.strict);
    reader.expect('}');
}

// Invariants are not evaluated on reading. A state can therefore be accepted here and still make
// compute_delay_limit throw when it is written again.
void read_concrete_state(json_reader& reader, std::string_view name, ConcreteState& state)
{
    std::vector<int32_t> locs;
    std::vector<int32_t> values;
    std::vector<double> fp_values;
    std::vector<double> clocks;
    delay_limit ignored;
    reader.read_field_name(name);
    reader.expect('{');
    reader.set_first_field(true);
    reader.read_int_array_field("locs", locs);
    reader.read_int_array_field("vars", values);
    reader.read_number_array_field("fpvars", fp_values);
    reader.read_number_array_field("clocks", clocks);
    // The delay limit follows from the state; the client's copy is not used.
    read_delay_limit_field(reader, "lim", ignored);
    reader.expect('}');

    // Everything is checked before the state changes.
    System* system = state.getSystem();
    assert(system != nullptr && "a state belongs to a System");
    // The same filter and order as in the writer, kept as lists so that index k pairs a variable
    // with its value both in the checks and in the assignments.
    const std::vector<Variable*> vars = visible(system->intVariables, system->dynamicIntVariables);
    const std::vector<Variable*> fp_vars = visible(system->doubleVariables, system->dynamicDoubleVariables);
    // Compared with the state and with the System, because the index p used below must be valid in
    // both.
    if (locs.size() != state.locations.size() || locs.size() > system->processCount())
        refuse(protocol::wrong_location_count);
    if (values.size() != vars.size())
        refuse(protocol::wrong_variable_count);
    if (fp_values.size() != fp_vars.size())
        refuse(protocol::wrong_fp_variable_count);
    if (clocks.size() != system->clockCount())
        refuse(protocol::wrong_clock_count);

    const std::vector<Location*> locations = read_locations(*system, locs);
    // Tested ahead of the assignments because setValue runs after the locations have been set,
    // when a refusal could no longer leave the state alone. For int[0,10], 11 is refused here.
    for (size_t k = 0; k < vars.size(); ++k)
        if (values[k] < vars[k]->getMinimum() || values[k] > vars[k]->getMaximum())
            refuse(protocol::state_inconsistent);
    // The slots are looked up once and kept, so that the Bug clock_slot may throw also comes
    // before the first change.
    std::vector<size_t> slots(clocks.size());
    for (size_t k = 0; k < clocks.size(); ++k) {
        slots[k] = clock_slot(*system, state, k);
        // The reference clock stays 0, and only hybrid clocks take negative values.
        if ((slots[k] == 0 && clocks[k] != 0.0) || (clocks[k] < 0.0 && !system->getClock(k)->isHybrid()))
            refuse(protocol::state_inconsistent);
    }

    // From here on the state is being changed; a new check belongs above this line.
    for (size_t p = 0; p < locations.size(); ++p)
        state.setLocation(p, locations[p]);
    ConcreteEvalContext context(&state);
    for (size_t k = 0; k < vars.size(); ++k)
        if (!vars[k]->setValue(context, values[k]))
            refuse(protocol::state_inconsistent);
    for (size_t k = 0; k < fp_vars.size(); ++k)
        fp_vars[k]->setDoubleValue(context, fp_values[k]);
    for (size_t k = 0; k < clocks.size(); ++k)
        state.clockValues()[slots[k]] = clocks[k];
}

// Each state is written in full, so n steps give n + 1 state objects. The steps only point to
// their states, which must stay alive during the call. An invariant that fails in one of them ends
// the writing in the middle of the trace.
void write_concrete_trace(json_writer& writer, const ConcreteState& initial,
                          std::span<const concrete_trace_step> steps)
{
    writer.write_field("veltratraceversion", "c1");
    writer.write_field_key("init");
    writer.begin_object();
    write_concrete_state(writer, initial);
    writer.end_object();
    writer.write_field_key("transitions");
    writer.write_raw('[');
    bool first = true;
    for (const concrete_trace_step& step : steps) {
        assert(step.state != nullptr && "a step holds the state it reached");
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        writer.write_double_field("delay", step.delay);
        write_transition_field(writer, "edges", step.transition);
        writer.write_field_key("state");
        writer.begin_object();
        write_concrete_state(writer, *step.state);
        writer.end_object();
        writer.end_object();
    }
    writer.write_raw(']');
}
