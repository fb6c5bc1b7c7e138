// Assembly of the answer of a finished job: the kind of answer, the status
// letter, the value text of supremum and infimum queries, the re-derived
// symbolic trace, and the estimate, plots and witness run of a statistical
// check; and the JSON form of a statistical answer.
#include "server/query_result.h"

#include "server/concrete_state_json.h"
#include "server/engine_session.h"
#include "server/protocol_errors.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "qova/document/document.h"
#include "simulation/concrete_trace.h"
#include "plots/plot_json.h"
#include "plots/plot_list.h"
#include "stats/statistics.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_record.h"
#include "verifier/stages/path.h"
#include "verifier/trace_store.h"

#include <cmath>
#include <ostream>
#include <sstream>

namespace {
/** A value of the list: an integer (every value of the model and every clock bound is one)
 * in full, so that 2147483647 is not shown as 2.14748e+09; any other number in the
 * stream's default notation (six significant digits). */
void write_list_value(std::ostream& out, double value)
{
    constexpr double exact_integers = 9007199254740992.0;  // 2^53
    if (std::fabs(value) < exact_integers && value == std::trunc(value))
        out << static_cast<long long>(value);
    else
        out << value;
}
} // namespace

std::pair<std::string, int> format_value_list(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream out;
    int count = 0;
    // Counts one value; false when the list is full (the tenth is written as "…").
    auto add = [&](auto&& write) {
        if (count > 0)
            out << ", ";
        ++count;
        if (count == 10) {
            out << "…";
            return false;
        }
        write();
        return true;
    };
    for (;;) {
        double value;
        if (in >> value) {
            if (!add([&] { write_list_value(out, value); }))
                break;
            continue;
        }
        if (in.eof())
            break;
        in.clear();
        std::string word;
        if (!(in >> word))
            break;
        // A clock without a bound reads "∞", one that no state satisfying the condition
        // reached reads "???"; both are values of the list.
        if (!word.empty() && word.back() == ',')
            word.pop_back();
        if (word == "∞" || word == "???") {
            if (!add([&] { out << word; }))
                break;
        }
    }
    return {out.str(), count};
}

std::string value_part(const std::string& message)
{
    size_t begin = message.find(':');
    begin = begin == std::string::npos ? 0 : begin + 1;
    while (begin < message.size() && message[begin] == ' ')
        ++begin;
    size_t end = message.find('\n', begin);
    if (end == std::string::npos)
        end = message.size();
    else if (end > begin && message[end - 1] == ':')
        --end;
    return message.substr(begin, end - begin);
}

int32_t engine_session::result_status(const Job& job)
{
    if (job.interrupted)
        return 5;
    const int32_t status = job.getStatus();
    if (status < QUERY_SATISFIED || status > QUERY_ERROR)
        throw Bug(result_text::internal_error);
    return status - QUERY_SATISFIED;
}

namespace
{
/** The text of a result: the checker's, or for an interrupted job whose check left none (an
 * interrupt that answered the closing report of a check without a text of its own) the
 * interruption's, so that no "I" comes without saying what stopped the check. */
std::string interrupted_text(const engine_session::Job& job, std::string message)
{
    if (job.interrupted && message.empty())
        return session_text::interrupted;
    return message;
}
}  // namespace

query_result engine_session::collect_result(Job& job, const std::string& text)
{
    QOVA::Document* doc = checker->getDocument();
    if (job.getStatus() == QUERY_ERROR && doc != nullptr && doc->hasErrors())
        return make_error_result(job, to_error_record(doc->errors.back(), text));
    if (job.isStatistical())
        return make_statistical_result(job);
    return make_symbolic_result(job);
}

std::shared_ptr<Path> engine_session::derive_path(Job& job, bool with_goal, int32_t& loop_length)
{
    loop_length = job.loopTrace ? static_cast<int32_t>(job.loopTrace->size()) : 0;
    std::shared_ptr<Trace> joined = concatTraces(job.trace, job.loopTrace);
    System* system = checker->getSystem();
    // The trace was recorded from the state the check started from: the client's
    // state for "modelCheckState", the initial state otherwise.
    pooled_symbolic_state initial(job.getStartState() != nullptr ? job.getStartState()->copy()
                                                                 : system->initialSymbolicState());
    std::shared_ptr<Expression> goal;
    if (with_goal && job.getKind() >= checker_kind::AG && job.getKind() <= checker_kind::AF &&
        job.argumentCount() > 0)
        goal = job.getArgument(0);
    return findTracePath(checker->getFilterConfiguration(), *initial, joined, goal);
}

symbolic_result engine_session::make_symbolic_result(Job& job)
{
    symbolic_result r;
    r.status = result_status(job);
    r.message = checker->getMessage();
    const int32_t kind = job.getKind();
    if (kind == checker_kind::SUP || kind == checker_kind::INF) {
        auto [values, count] = format_value_list(value_part(r.message));
        // One value says all the message says, unless it is a clock that no state satisfying
        // the condition reached: the message then keeps the line that names the clock.
        if (count == 1 && values != "???")
            r.message.clear();
        r.result = std::move(values);
    }
    r.message = interrupted_text(job, std::move(r.message));
    if (job.trace) {
        int32_t loop = 0;
        std::shared_ptr<Path> path;
        try {
            path = derive_path(job, true, loop);
        } catch (const Bug&) {
            path.reset();
        }
        if (!path)
            throw protocol_error(result_text::cannot_generate_trace);
        r.trace = std::move(path);
        r.cyclelen = loop;
    }
    return r;
}

namespace
{
// The x label of a simulation's runs: what the run bound counts.
std::string simulation_label(const AbstractJob& job)
{
    switch (job.boundKind) {
    case 0: return "steps";
    case 1: return "time";
    case 2:
        // Bounded on a clock expression, compiled as the last argument.
        return job.argumentCount() > 0 ? job.getSourceArgument(job.argumentCount() - 1).toString() : std::string();
    default: return std::string();
    }
}
}  // namespace

statistical_result engine_session::make_statistical_result(Job& job)
{
    statistical_result r;
    r.status = result_status(job);
    r.message = interrupted_text(job, checker->getMessage());
    const int32_t kind = job.getKind();
    switch (kind) {
    case checker_kind::PROBA_BOX:
    case checker_kind::PROBA_DIAMOND:
    case checker_kind::MITL: r.result = estimateToString(job.estimate); break;
    case checker_kind::EXPECTATION: r.result = meanEstimateToString(job.estimate); break;
    case checker_kind::SIMULATE:
    case checker_kind::SIMULATE_PREDICATE:
        if (job.simulation && job.simulation->filtered)
            r.result = estimateToString(job.estimate);
        break;
    default: break;
    }
    std::string label;
    if (kind == checker_kind::SIMULATE || kind == checker_kind::SIMULATE_PREDICATE)
        label = simulation_label(job);
    r.plots = make_statistics_plots(kind, job.simulation, label, job.histogram, job.comparison,
                                    options.smc.alpha, options.smc.epsilon);
    WitnessRun run;
    job.swapTrace(run);
    r.witness = std::move(run);
    return r;
}

error_result engine_session::make_error_result(Job& job, const error_record& record)
{
    error_result r;
    if (job.trace) {
        int32_t loop = 0;
        try {
            r.trace = derive_path(job, false, loop);
        } catch (const std::exception&) {
            r.trace.reset();  // the error stands without its trace
        }
    }
    r.error = record;
    WitnessRun run;
    job.swapTrace(run);
    r.witness = std::move(run);
    return r;
}

// ---- JSON ------------------------------------------------------------------------------

void write_result_status(json_writer& w, int32_t status, const std::string& message, const std::string& result)
{
    const char letter = status >= 0 && status <= 5 ? statusLetters[status] : 'I';
    w.write_field("status", std::string_view(&letter, 1));
    w.write_field("message", message);
    w.write_field("result", result);
}

void write_witness_trace(json_writer& w, const ConcreteTrace& run)
{
    std::vector<concrete_trace_step> steps;
    steps.reserve(run.size());
    for (const TraceStep& step : run.getSteps())
        steps.push_back({step.delay, step.transition, &step.state});
    w.write_field_key("trace");
    w.begin_object();
    write_concrete_trace(w, run.initialState(), steps);
    w.end_object();
}

void write_statistical_result(json_writer& w, const statistical_result& result)
{
    write_result_status(w, result.status, result.message, result.result);
    w.write_bool_field("stat", true);
    w.write_field_key("plots");
    write_plot_array(w, result.plots);
    if (result.witness)
        write_witness_trace(w, *result.witness.get());
    else
        w.write_null_field("trace");
}
