#include "server/session_commands.h"

#include "server/concrete_commands.h"
#include "server/engine_session.h"
#include "server/error_record.h"
#include "server/message.h"
#include "server/protocol_errors.h"
#include "server/symbolic_state_json.h"

#include "base/host_figures.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/stages/path.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace
{
// ---- model loading -------------------------------------------------------------------

void write_error_list(json_writer& w, std::string_view key, const std::vector<QOVA::error_t>& errors)
{
    w.write_field_key(key);
    w.write_raw('[');
    bool first = true;
    for (const auto& e : errors) {
        if (!first)
            w.write_raw(',');
        first = false;
        w.begin_object();
        write_document_error(w, e);
        w.end_object();
    }
    w.write_raw(']');
}

void write_name_array(json_writer& w, std::string_view key, const std::vector<std::vector<std::string>>& names)
{
    w.write_field_key(key);
    w.write_raw('[');
    bool first = true;
    for (const auto& list : names)
        for (const auto& name : list) {
            if (!first)
                w.write_raw(',');
            first = false;
            w.write_string(name);
        }
    w.write_raw(']');
}

template <typename V>
std::vector<std::string> names_of(const std::vector<V*>& list)
{
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const V* v : list)
        names.push_back(v->getName());
    return names;
}

void write_process(json_writer& w, const Process& process)
{
    w.write_field("name", process.name);
    w.write_field("templ", process.templateName);
    w.write_field_key("args");
    w.write_raw('[');
    bool first = true;
    for (const auto& a : process.arguments) {
        if (!a.reference && !a.constant)
            continue;
        if (!first)
            w.write_raw(',');
        first = false;
        w.begin_object();
        w.write_field("par", a.parameter);
        w.write_field("v", a.value);
        w.end_object();
    }
    w.write_raw(']');
}

void new_xml_system(message_reader& in, message_writer& out)
{
    const std::string xml = json(in).read_string_args();
    engine_session& session = the_session();
    QOVA::Document* document = session.new_system(xml);
    json_writer& w = json(out);
    if (!document->hasErrors()) {
        System* system = session.get_model_checker()->getSystem();
        w.begin_reply("ok");
        w.begin_object();
        write_system_description(w, *document, *system);
        w.end_object();
        w.end_reply();
    } else {
        w.begin_reply("error");
        w.begin_object();
        write_error_list(w, "errors", document->errors);
        write_error_list(w, "warnings", document->warnings);
        w.end_object();
        w.end_reply();
    }
    // The load has answered its errors and warnings; the next query starts clean.
    session.forget_load_diagnostics();
}

void get_system_info(progress_listener* listener, message_reader& in, message_writer& out)
{
    json(in).read_string_args();
    base::HostMemory memory;
    base::readHostMemory(memory);
    const uint64_t virt = memory.physical + memory.swapTotal;
    if (virt != 0)
        the_session().set_listener(listener);
    json_writer& w = json(out);
    w.begin_reply("ok");
    w.begin_object();
    w.write_uint64_field("virt", virt);
    w.write_uint64_field("phys", memory.physical);
    w.write_uint64_field("swap", memory.swapTotal);
    w.end_object();
    w.end_reply();
}

// ---- symbolic simulator -------------------------------------------------------------------

// The initial state into which a request's state is read. When the model has none to
// give, the rest of the request is skipped before the failure is answered, so the
// next request is read from its start.
pooled_symbolic_state initial_state_or_skip(json_reader& reader)
{
    try {
        return the_session().get_initial_state();
    } catch (...) {
        reader.skip_object_rest();
        throw;
    }
}

void get_initial_state_symbolic(message_reader& in, message_writer& out)
{
    json(in).read_string_args();
    pooled_symbolic_state state = the_session().get_initial_state();
    json_writer& w = json(out);
    w.begin_reply("ok");
    w.begin_object();
    write_symbolic_state(w, *state);
    w.end_object();
    w.end_reply();
}

void get_successors(message_reader& in, message_writer& out)
{
    json_reader& reader = json(in);
    pooled_symbolic_state state = initial_state_or_skip(reader);
    // The request is read whole before the state is checked and its zone closed: a refused
    // state leaves nothing of it behind, and the closure's progress exchange reads the
    // client's next message, not the rest of this one.
    symbolic_state_text text;
    read_symbolic_state_text(reader, "args", text);
    reader.expect('}');
    engine_session& session = the_session();
    set_symbolic_state(*state, text, [&session] { session.tick_request_work(); });
    const std::shared_ptr<StrategyInterface> zone_strategy = session.get_zone_strategy();
    std::vector<successor_record> list = session.get_successors(*state, zone_strategy.get());
    json_writer& w = json(out);
    w.begin_reply("ok");
    w.begin_object();
    w.write_field_key("succ");
    w.write_raw('[');
    bool first = true;
    for (const auto& record : list) {
        if (!first)
            w.write_raw(',');
        first = false;
        w.begin_object();
        write_successor(w, record);
        w.end_object();
    }
    w.write_raw(']');
    w.end_object();
    w.end_reply();
}

// ---- queries ----------------------------------------------------------------------------

/** While a reply of hundreds of megabytes (the runs of a simulation) is built, which takes
 * seconds, progress is reported about once a second, as during the check: the client hears
 * from the server and its answers keep the exchange going. */
class ReplyProgress
{
public:
    explicit ReplyProgress(json_writer& w): writer(w)
    {
        if (the_session().get_listener() == nullptr)
            return;
        last = std::chrono::steady_clock::now();
        writer.set_pulse([this] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::seconds(1))
                return;
            the_session().report_progress_between_checks();
            last = std::chrono::steady_clock::now();
        });
    }
    ~ReplyProgress() { writer.set_pulse({}); }
    ReplyProgress(const ReplyProgress&) = delete;
    ReplyProgress& operator=(const ReplyProgress&) = delete;

private:
    json_writer& writer;
    std::chrono::steady_clock::time_point last;
};

void write_result(json_writer& w, const query_result& result)
{
    ReplyProgress progress(w);
    w.begin_reply("ok");
    w.begin_object();
    write_query_result(w, result);
    w.end_object();
    w.end_reply();
}

/** Gives the heap's free pages back to the system once the reply's after-work is done: a
 * statistical check may have held gigabytes of runs, freed once its result is written. A
 * check that took little leaves the heap as it is: trimming walks every free chunk and
 * advises the kernel page by page, which would cost a small check many times its own time. */
void release_free_memory() noexcept
{
    constexpr size_t kWorthTrimming = size_t{8} << 20;
    the_session().trim_heap_after_reply_if_grown(kWorthTrimming);
}

// The query parser reads a text up to its first NUL character: whatever follows it would
// be dropped without a word (E<> p NUL && false would be checked as E<> p). Such a text is
// refused as a query error at the NUL, once the session has a model to check it against;
// the context is the text before the NUL, which is what the parser would have read.
std::optional<error_result> refuse_nul(const std::string& text)
{
    const size_t at = text.find('\0');
    if (at == std::string::npos)
        return std::nullopt;
    the_session().get_model_checker();  // without a model, that failure comes first
    const size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    error_result refusal;
    error_record& r = refusal.error;
    r.begln = r.endln = 1 + static_cast<uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
    r.begcol = static_cast<uint32_t>(at - line_start) + 1;
    r.endcol = r.begcol + 1;
    r.msg = property_text::NUL_IN_QUERY;
    r.ctx = text.substr(0, at);
    return refusal;
}

void model_check(message_reader& in, message_writer& out)
{
    const std::string text = json(in).read_string_args();
    if (auto refusal = refuse_nul(text)) {
        write_result(json(out), query_result(std::move(*refusal)));
        return;
    }
    {
        query_result result = the_session().run_query(text);
        write_result(json(out), result);
    }
    release_free_memory();
}

void model_check_state(message_reader& in, message_writer& out)
{
    json_reader& reader = json(in);
    pooled_symbolic_state state = initial_state_or_skip(reader);
    std::string text;
    reader.read_field_name("args");
    reader.expect('{');
    reader.set_first_field(true);
    // As for getSuccessors: the request is read whole before the state is set from it.
    symbolic_state_text state_text;
    read_symbolic_state_text(reader, "state", state_text);
    reader.read_string_field("query", text);
    reader.expect('}');
    reader.expect('}');
    engine_session& session = the_session();
    set_symbolic_state(*state, state_text, [&session] { session.tick_request_work(); });
    if (auto refusal = refuse_nul(text)) {
        write_result(json(out), query_result(std::move(*refusal)));
        return;
    }
    {
        query_result result = the_session().run_query(text, std::move(state));
        write_result(json(out), result);
    }
    release_free_memory();
}
}  // namespace

// ---- writers --------------------------------------------------------------------------------

void write_document_error(json_writer& writer, const QOVA::error_t& error)
{
    write_error_record(writer, to_error_record(error));
}

void write_system_description(json_writer& w, const QOVA::Document& document, const System& system)
{
    write_error_list(w, "warnings", document.warnings);
    const QOVA::SupportedMethods& methods = document.getSupportedMethods();
    w.write_field_key("supportedMethods");
    w.begin_object();
    w.write_bool_field("stochastic", methods.stochastic);
    w.write_bool_field("concrete", methods.concrete);
    w.write_bool_field("symbolic", methods.symbolic);
    w.end_object();
    write_name_array(w, "vars",
                     {names_of(system.intVariables), names_of(system.doubleVariables),
                      names_of(system.metaVariables)});
    write_name_array(w, "clocks", {names_of(system.clocks), names_of(system.hybridClocks)});
    w.write_field_key("procs");
    w.write_raw('[');
    bool first = true;
    for (const auto& process : system.processes) {
        if (!first)
            w.write_raw(',');
        first = false;
        if (!process) {
            w.write_raw("null");
            continue;
        }
        w.begin_object();
        write_process(w, *process);
        w.end_object();
    }
    w.write_raw(']');
    // One object per gantt row of the System (charts expanded over their parameters).
    w.write_field_key("gantt");
    w.write_raw('[');
    bool first_row = true;
    for (const System::GanttChart& row : system.ganttCharts) {
        if (!first_row)
            w.write_raw(',');
        first_row = false;
        w.begin_object();
        w.write_field("label", row.name);
        w.end_object();
    }
    w.write_raw(']');
}

void write_symbolic_trace(json_writer& w, const std::shared_ptr<Path>& path)
{
    if (!path) {
        w.write_null_field("trace");
        return;
    }
    w.write_field_key("trace");
    w.write_raw('[');
    bool first = true;
    for (Path* node = linkForward(path.get()); node != nullptr; node = node->getSuccessor()) {
        if (!first)
            w.write_raw(',');
        first = false;
        w.begin_object();
        write_transition_field(w, "trans", node->getTransition());
        if (node->getState() != nullptr)
            write_symbolic_state_field(w, "state", *node->getState());
        else
            w.write_null_field("state");
        w.end_object();
    }
    w.write_raw(']');
}

void write_query_result(json_writer& w, const query_result& result)
{
    if (const auto* s = std::get_if<symbolic_result>(&result)) {
        write_result_status(w, s->status, s->message, s->result);
        w.write_bool_field("stat", false);
        w.write_int_field("cyclelen", s->cyclelen);
        write_symbolic_trace(w, s->trace);
    } else if (const auto* p = std::get_if<statistical_result>(&result)) {
        write_statistical_result(w, *p);
    } else {
        const auto& e = std::get<error_result>(result);
        w.write_field("status", "E");
        w.write_field_key("error");
        w.begin_object();
        write_error_record(w, e.error);
        w.end_object();
        // A run that reached the failing state is the more useful trace: concrete when
        // there is one, symbolic otherwise.
        w.write_bool_field("stat", static_cast<bool>(e.witness));
        if (e.witness)
            write_witness_trace(w, *e.witness.get());
        else
            write_symbolic_trace(w, e.trace);
    }
}

void add_session_commands(command_map& map, progress_listener* listener)
{
    map.emplace("newXMLSystem3", new_xml_system);
    map.emplace("getSystemInfo",
                [listener](message_reader& in, message_writer& out) { get_system_info(listener, in, out); });
    map.emplace("getInitialStateSymbolic", get_initial_state_symbolic);
    map.emplace("getSuccessors", get_successors);
    map.emplace("modelCheck", model_check);
    map.emplace("modelCheckState", model_check_state);
    add_concrete_commands(map);
}
