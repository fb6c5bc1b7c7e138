#include "server/concrete_commands.h"

#include "server/concrete_state_json.h"
#include "server/engine_session.h"
#include "server/message.h"
#include "server/symbolic_state_json.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/host_figures.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "simulation/enabled_intervals.h"
#include "simulation/horizon.h"
#include "simulation/simulator_steps.h"
#include "verifier/checker/model_checker.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// ---- readers ----------------------------------------------------------------------

namespace
{
// Runs read(); when it refuses the request (a std::logic_error: a state that does not
// fit the System, an edge that names none), the rest of the enclosing object is
// skipped before the refusal passes on. Malformed input (json_reader::ParseError, a
// std::runtime_error) passes at once, where the reader stopped.
template <typename Read>
void read_or_skip_rest(json_reader& reader, Read&& read)
{
    try {
        read();
    } catch (const std::logic_error&) {
        reader.skip_object_rest();
        throw;
    }
}
}  // namespace

void read_concrete_step_request(json_reader& reader, concrete_step_request& request)
{
    read_or_skip_rest(reader, [&] {
        read_concrete_state(reader, "state", request.state);
        reader.read_number_field("delay", request.delay);
        std::vector<std::vector<edge_part_ref>> edges;
        try {
            read_transition_list_field(reader, "edges", edges);
        } catch (const std::logic_error&) {
            // An entry with an empty "parts" array is refused inside its own object.
            reader.skip_object_rest();
            throw;
        }
        reader.read_number_field("interval", request.interval);
        // The edges are looked up once the whole request is read, so that a refused
        // edge leaves nothing of the request behind.
        request.transition = find_transition(*request.state.getSystem(), edges);
    });
}

void read_random_step_request_field(json_reader& reader, std::string_view name, random_step_request& request)
{
    reader.read_field_name(name);
    reader.expect('{');
    reader.set_first_field(true);
    read_or_skip_rest(reader, [&] {
        read_concrete_state(reader, "state", request.state);
        reader.read_int_field("semantics", request.semantics);
        reader.read_number_field("horizon", request.horizon);
    });
    reader.expect('}');
}

void read_horizon_request_field(json_reader& reader, std::string_view name, horizon_request& request)
{
    reader.read_field_name(name);
    reader.expect('{');
    reader.set_first_field(true);
    read_or_skip_rest(reader, [&] {
        read_concrete_state(reader, "state", request.state);
        reader.read_number_field("horizon", request.horizon);
    });
    reader.expect('}');
}

// ---- writers ----------------------------------------------------------------------

void write_transition_window(json_writer& writer, const EnabledTransition& window)
{
    write_transition_field(writer, "edges", window.transition);
    writer.write_field_key("ranges");
    writer.write_raw('[');
    bool first = true;
    for (const TimeWindow& range : window.windows) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        writer.write_double_field("start", range.start);
        writer.write_double_field("finish", range.finish);
        writer.end_object();
    }
    writer.write_raw(']');
}

void write_concrete_step_result(json_writer& writer, const EnabledIntervals& result)
{
    if (result.state == nullptr)
        throw Bug("Enabled intervals without their state");
    writer.write_field_key("state");
    writer.begin_object();
    write_concrete_state(writer, *result.state);
    writer.end_object();

    writer.write_field_key("transitions");
    writer.write_raw('[');
    bool first = true;
    for (const EnabledTransition& window : result.transitions) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        write_transition_window(writer, window);
        writer.end_object();
    }
    writer.write_raw(']');

    writer.write_double_field("maxDelay", result.maxDelay);

    writer.write_field_key("gantt");
    writer.write_raw('[');
    first = true;
    for (const GanttValue& entry : result.gantt) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        // Row identifiers are indices of the gantt rows: never negative.
        writer.write_unsigned_field("id", static_cast<uint32_t>(entry.id));
        writer.write_int_field("value", entry.value);
        writer.end_object();
    }
    writer.write_raw(']');
}

void write_horizon_series(json_writer& writer, const HorizonResult& result)
{
    // Each series as json_writer::write_series writes it, its points read from the trajectory
    // where they are (a million points are not copied for the reply).
    writer.write_raw('[');
    bool first = true;
    for (const HorizonSeries& series : result.series) {
        if (!first)
            writer.write_raw(',');
        first = false;
        writer.begin_object();
        writer.write_field("title", series.title);
        writer.write_field("type", series.type);
        writer.write_field("color", series.colour);
        writer.write_field_key("points");
        writer.write_raw('[');
        bool first_point = true;
        if (series.points != nullptr)
            for (const TrajectoryPoint& p : *series.points) {
                if (!first_point)
                    writer.write_raw(',');
                first_point = false;
                writer.write_point(p.time, p.value);
            }
        writer.write_raw(']');
        writer.end_object();
    }
    writer.write_raw(']');
}

// ---- the long work of a request ------------------------------------------------------

namespace
{
/** Bytes of the reply per point of a series: {"x":…,"y":…} with its comma, each double at most
 * 26 characters. */
constexpr uint64_t reply_bytes_per_point = 64;
/** Bytes a point of the value horizon may hold while its series grow: the point, and as much
 * again that a trajectory's growth may hold beside it. */
constexpr uint64_t held_bytes_per_point = 2 * sizeof(TrajectoryPoint);
/** The points of all series of one horizon reply (about 64 MB of reply): a plot has no use for
 * more, and the refusal says how far the horizon got, so that the client can ask for less. */
constexpr size_t horizon_point_limit = 1000000;
constexpr const char* horizon_points_refused =
    "The value horizon needs more than %zu points, the most a reply holds: it had them after %.6g of its "
    "%.6g time units; ask for a shorter horizon";

/** The time of a concrete state: its global time clock. */
double time_of(const ConcreteState& state)
{
    return state.clockValues()[static_cast<size_t>(state.getSystem()->timeClock)];
}

uint64_t resident_kb()
{
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    return usage.residentSize;
}

/** Watches the long work of one concrete simulator request (an integrated delay, the value
 * horizon), as a check's job watches its check:
 * - the session's tick of a request's work (tick_request_work): once the client asked for
 *   progress, a report about once a second, where "interrupt" stops the work with "Interrupted
 *   by the user" (the reply is that error); a client that has gone stops it the same way;
 * - the horizon's points with their reply held to the memory budget, counted from where the
 *   work began: the process's growth read now and then, plus the reply still to be written
 *   for every point; past the budget the work stops with the budget's error;
 * - at most horizon_point_limit points. */
class concrete_watch
{
public:
    /** The work starts at time `start` and would end `length` time units later. */
    concrete_watch(double start, double length): start(start), length(length), start_kb(resident_kb()) {}

    void operator()(double time, size_t points)
    {
        if (points > horizon_point_limit)
            throw RuntimeException(horizon_points_refused, horizon_point_limit, time - start, length);
        if (points >= next_memory_look)
            look_at_memory(points);
        // The session's tick reads the clock: every 256 steps (a step takes a microsecond or less).
        if ((++steps & 255) == 0)
            the_session().tick_request_work();
    }

private:
    void look_at_memory(size_t points)
    {
        const uint64_t now_kb = resident_kb();
        const uint64_t grown_kb = now_kb > start_kb ? now_kb - start_kb : 0;
        const uint64_t need_kb = grown_kb + (points * reply_bytes_per_point + 1023) / 1024;
        const uint64_t budget_kb = check_memory_budget_bytes() >> 10;
        if (need_kb > budget_kb)
            throw RuntimeException(session_text::check_memory_exceeded,
                                   static_cast<unsigned long long>((need_kb + 1023) / 1024),
                                   static_cast<unsigned long long>(budget_kb / 1024));
        // The next look once the points since this one may have taken half of what is left.
        const uint64_t left_points = (budget_kb - need_kb) * 1024 / 2 / (reply_bytes_per_point + held_bytes_per_point);
        next_memory_look = points + std::max<uint64_t>(left_points, 1);
    }

    double start;
    double length;
    uint64_t start_kb;
    size_t next_memory_look = 0;
    uint64_t steps = 0;
};
}  // namespace

// ---- commands ---------------------------------------------------------------------

namespace
{
// The System of the loaded model. Without a model the failure is answered before the
// arguments are read; they are skipped first, so the next request is read from its
// start.
System& system_or_skip(json_reader& reader)
{
    try {
        return *the_session().get_model_checker()->getSystem();
    } catch (...) {
        reader.skip_object_rest();
        throw;
    }
}

void concrete_get_initial(message_reader& in, message_writer& out)
{
    json(in).read_string_args();
    System& system = *the_session().get_model_checker()->getSystem();
    const std::unique_ptr<ConcreteState> state = ConcreteState::makeInitial(system);
    json_writer& w = json(out);
    w.begin_reply("ok");
    w.begin_object();
    write_concrete_state(w, *state);
    w.end_object();
    w.end_reply();
}

void concrete_get_successor(message_reader& in, message_writer& out)
{
    json_reader& reader = json(in);
    System& system = system_or_skip(reader);
    concrete_step_request request(&system);
    reader.read_field_name("args");
    reader.expect('{');
    reader.set_first_field(true);
    read_or_skip_rest(reader, [&] { read_concrete_step_request(reader, request); });
    reader.expect('}');
    reader.expect('}');

    engine_session& session = the_session();
    const std::shared_ptr<StrategyInterface> strategy = session.get_strategy();
    concrete_watch watch(time_of(request.state), request.delay);
    const EnabledIntervals result =
        concreteSuccessor(system, strategy, session.get_options().smc, request.state, request.transition,
                          request.delay, request.interval, std::ref(watch));
    json_writer& w = json(out);
    w.begin_reply("ok");
    w.begin_object();
    write_concrete_step_result(w, result);
    w.end_object();
    w.end_reply();
}

void concrete_get_random(message_reader& in, message_writer& out)
{
    json_reader& reader = json(in);
    System& system = system_or_skip(reader);
    random_step_request request(&system);
    read_or_skip_rest(reader, [&] { read_random_step_request_field(reader, "args", request); });
    reader.expect('}');

    engine_session& session = the_session();
    const std::shared_ptr<StrategyInterface> strategy = session.get_strategy();
    const RandomStep step = concreteRandomStep(system, strategy, session.get_options().smc, request.state,
                                               request.semantics, request.horizon);
    json_writer& w = json(out);
    w.begin_reply("ok");
    w.begin_object();
    write_transition_field(w, "edges", step.transition);
    w.write_double_field("delay", step.delay);
    w.end_object();
    w.end_reply();
}

void concrete_get_horizon(message_reader& in, message_writer& out)
{
    json_reader& reader = json(in);
    System& system = system_or_skip(reader);
    horizon_request request(&system);
    read_or_skip_rest(reader, [&] { read_horizon_request_field(reader, "args", request); });
    reader.expect('}');

    engine_session& session = the_session();
    const std::shared_ptr<StrategyInterface> strategy = session.get_strategy();
    concrete_watch watch(time_of(request.state), request.horizon);
    const HorizonResult result = concreteHorizon(system, strategy, session.get_options().smc, request.state,
                                                 request.horizon, std::ref(watch));
    json_writer& w = json(out);
    w.begin_reply("ok");
    write_horizon_series(w, result);
    w.end_reply();
}
}  // namespace

void add_concrete_commands(command_map& map)
{
    map.emplace("concreteGetInitial", concrete_get_initial);
    map.emplace("concreteGetSuccessor", concrete_get_successor);
    map.emplace("concreteGetRandom", concrete_get_random);
    map.emplace("concreteGetHorizon", concrete_get_horizon);
}
