// The strategy document: one JSON object holding the numbered actions, the
// variable and location names and, per learned state, what the strategy's
// regressor has learned there.
//
//   {"version":1.0,"type":"state->regressor","representation":"map","actions":{
//   		"0":"<edge text>",            one per listed edge, then
//   		"n":"WAIT"
//   	},"statevars":[ "\n\t\t" names ],"pointvars":[ ... ],"locationnames":{
//   		"<process>.location":{ "k":"<location name>", ... }, ...
//   	},"goal":"<goal text>","regressors":{ per-state members
//   	}
//   }
//
// "goal" is the goal of the learning query that made the strategy, as the query
// wrote it: a run under the strategy lets go of it there, and so does a run
// under the strategy read back. A strategy without a goal writes no "goal".
//
// Listed edges are the controllable edges of the static processes that do not
// receive on a channel. Texts are written as JSON string contents (escaped).
// Doubles are written with max_digits10 significant digits, so that a value
// read back is the value written (a state value 1234567 stays 1234567), and a
// number that is not finite is written as the quoted text "inf", "-inf" or
// "nan", as the learning library writes its own numbers. The caller's stream
// format (flags, precision, locale) is restored when the document is done.
//
// Each per-state member is "(v1,...)": {"type":..,"representation":..,
// "minimize":..,"regressor":<the state's regressor>}, in ascending key order so
// that the same strategy always gives the same document.

#include "learning/learning_strategy.h"

#include "learning/qlib/qlib.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <algorithm>
#include <cmath>
#include <ios>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

/** Sets the number format of the document for its lifetime and gives the stream its own
 * format back afterwards: decimal integers, doubles with max_digits10 digits in the general
 * notation, no padding, the classic locale (no digit grouping). */
class DocumentFormat
{
public:
    explicit DocumentFormat(std::ostream& out):
        out(out),
        flags(out.flags()),
        precision(out.precision()),
        width(out.width()),
        fill(out.fill()),
        locale(out.imbue(std::locale::classic()))
    {
        out.flags(std::ios_base::dec);
        out.precision(std::numeric_limits<double>::max_digits10);
        out.width(0);
    }
    ~DocumentFormat()
    {
        out.imbue(locale);
        out.flags(flags);
        out.precision(precision);
        out.width(width);
        out.fill(fill);
    }
    DocumentFormat(const DocumentFormat&) = delete;
    DocumentFormat& operator=(const DocumentFormat&) = delete;

private:
    std::ostream& out;
    std::ios_base::fmtflags flags;
    std::streamsize precision;
    std::streamsize width;
    char fill;
    std::locale locale;
};

std::string edgeText(const Edge& edge)
{
    std::ostringstream text;
    edge.print(text, 0);
    return text.str();
}

void writeQuoted(std::ostream& out, const std::string& text)
{
    out << '"';
    AbstractLearningStrategy::writeJsonText(out, text);
    out << '"';
}

/** "\n\t\t" and each name quoted, with "," between. */
void writeNames(std::ostream& out, const std::vector<std::string>& names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        out << (i == 0 ? "\n\t\t" : ",\n\t\t");
        writeQuoted(out, names[i]);
    }
}

/** A value of a state key inside the member name: the number, or inf, -inf, nan (the name is
 * a string already, so these need no quotes of their own). */
void writeKeyValue(std::ostream& out, double value)
{
    if (std::isnan(value))
        out << "nan";
    else if (std::isinf(value))
        out << (value > 0 ? "inf" : "-inf");
    else
        out << value;
}

/** Ascending by the values, element by element, NaN after every number; a shorter key that
 * is a prefix of a longer one comes first. */
bool keyBefore(const StateKey& a, const StateKey& b)
{
    const uint64_t n = std::min(a.length, b.length);
    for (uint64_t i = 0; i < n; ++i) {
        const double x = a.values[i];
        const double y = b.values[i];
        const bool xNaN = std::isnan(x);
        const bool yNaN = std::isnan(y);
        if (xNaN != yNaN)
            return yNaN;
        if (!xNaN && x != y)
            return x < y;
    }
    return a.length < b.length;
}

std::string tabs(int count) { return std::string(static_cast<size_t>(std::max(count, 0)), '\t'); }

/** Enters a fresh number for every action the learner's own printer would look up and the
 * numbering does not hold yet, so that the printer (which enters a missing action as 0) never
 * gives an unlisted action the number of a listed one. The printer runs once on a stream that
 * writes nothing, with a copy of the numbering, to reveal its actions. */
template <class Printer>
void numberLearnerActions(AbstractLearningStrategy::ActionNumbers& numbers, const Printer& printer)
{
    AbstractLearningStrategy::ActionNumbers seen = numbers;
    std::ostream nowhere(nullptr);
    printer(nowhere, seen);
    for (const auto& entry : seen)
        AbstractLearningStrategy::actionNumber(numbers, entry.first);
}

/** The per-state members: for every learned state (the initial empty key is none) in
 * ascending key order, its key and the header, the regressor written by writeRegressor, and
 * the closing brace. */
template <class T, class WriteRegressor>
void printStates(const LearningStrategy<T>& strategy, std::ostream& out, const char* header,
                 const WriteRegressor& writeRegressor)
{
    std::vector<std::pair<const StateKey*, uint64_t>> states;
    states.reserve(strategy.stateIndex.size());
    for (const auto& [key, index] : strategy.stateIndex)
        if (key.length > 0 && key.values && index < strategy.regressors.size())
            states.emplace_back(&key, index);
    std::sort(states.begin(), states.end(),
              [](const auto& a, const auto& b) { return keyBefore(*a.first, *b.first); });

    // Without state variables every key is the constant 1 (setStateVariables puts it there).
    const uint64_t width = std::max<uint64_t>(strategy.stateVariables.size(), 1);
    bool first = true;
    for (const auto& [key, index] : states) {
        out << (first ? "\n\t\t\"(" : ",\n\t\t\"(");
        first = false;
        const uint64_t n = std::min(width, key->length);
        for (uint64_t i = 0; i < n; ++i) {
            if (i > 0)
                out << ',';
            writeKeyValue(out, key->values[i]);
        }
        out << ")\":\n\t\t\t" << header;
        writeRegressor(strategy.regressors[index]);
        out << "\n\t\t\t}";
    }
}

constexpr const char* naive_header =
    "{\"type\":\"point->act->val\",\"representation\":\"simpletree\",\"minimize\":0,\"regressor\":\n";
constexpr const char* covariance_header =
    "{\"type\":\"point->act->val\",\"representation\":\"covariance\",\"minimize\":0,\"regressor\":\n";
constexpr const char* logistic_header =
    "{\"type\":\"point->act->val\",\"representation\":\"logistic\",\"minimize\":0,\"regressor\":\n";
constexpr const char* no_printing = "\t\t\t\t{\"error\":\"Strategy does not support printing\"}";

/** The header of the learning library's types, which write the strategy's minimise flag. */
std::string libraryHeader(bool minimise)
{
    return std::string("{\"type\":\"act->point->val\",\"representation\":\"simpletree\",\"minimize\":") +
           (minimise ? "1" : "0") + ",\"regressor\":\n";
}

/** (action number, index) of every entry, by number: entries are stored by action key, whose
 * order is not the document's numbering (waiting has key 0 and the last number). */
template <typename Entries, typename KeyOf>
std::vector<std::pair<uint64_t, size_t>> inNumberOrder(const Entries& entries,
                                                       AbstractLearningStrategy::ActionNumbers& numbers, KeyOf keyOf)
{
    std::vector<std::pair<uint64_t, size_t>> ordered;
    ordered.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        ordered.emplace_back(AbstractLearningStrategy::actionNumber(numbers, keyOf(entries[i])), i);
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

/** Indentation tabs, "{", one "\"number\":weight" line per action by number, and "}"
 * on a line of its own (an empty leaf too). */
void writeLeaf(std::ostream& out, const NaiveCloud& leaf, int indentation,
               AbstractLearningStrategy::ActionNumbers& numbers)
{
    const std::string own = tabs(indentation);
    out << own << '{';
    bool first = true;
    for (const auto& [number, index] : inNumberOrder(leaf.weights, numbers, [](const auto& w) { return w.first; })) {
        out << (first ? "\n" : ",\n") << own << "\t\"" << number << "\":";
        first = false;
        vostrel::printNumber(out, leaf.weights[index].second);
    }
    out << '\n' << own << '}';
}

/** An inner node {"var":i,"bound":b, "low":<child>, ,"high":<child>} with the children two
 * tabs deeper; a leaf in leaf form. Iterative, so any depth fits. */
void writeSplitTree(std::ostream& out, const SplitCloud& root, int indentation,
                    AbstractLearningStrategy::ActionNumbers& numbers)
{
    static const SplitCloud empty;
    // A task writes a node, or, when it has no node, a closing text.
    struct Task
    {
        const SplitCloud* node;
        int indentation;
        std::string text;
    };
    std::vector<Task> tasks;
    tasks.push_back({&root, indentation, {}});
    while (!tasks.empty()) {
        Task task = std::move(tasks.back());
        tasks.pop_back();
        if (task.node == nullptr) {
            out << task.text;
            continue;
        }
        const SplitCloud& node = *task.node;
        const int d = task.indentation;
        if (node.isLeaf()) {
            writeLeaf(out, node, d, numbers);
            continue;
        }
        out << tabs(d) << "{\"var\":" << node.var << ",\"bound\":";
        vostrel::printNumber(out, node.bound);
        out << ",\n" << tabs(d + 1) << "\"low\":\n";
        // Pushed in reverse: low child, the line of "high", high child, the closing brace.
        tasks.push_back({nullptr, 0, "\n" + tabs(d) + "}"});
        tasks.push_back({node.high ? node.high.get() : &empty, d + 2, {}});
        tasks.push_back({nullptr, 0, "\n" + tabs(d + 1) + ",\"high\":\n"});
        tasks.push_back({node.low ? node.low.get() : &empty, d + 2, {}});
    }
}

/** Four tabs, "{", one "\t\"number\":{\"mean\":m,\"count\":c,\"spread\":s}" line per action by
 * number (five tabs, the layout of the other learners' records), "}": the count of updates goes
 * with the value, so that a strategy read back breaks ties between equal values as the learned
 * one does (the better founded value first). */
void writeSimpleRegressor(std::ostream& out, const vostrel::SimpleRegressor& regressor,
                          AbstractLearningStrategy::ActionNumbers& numbers)
{
    out << "\t\t\t\t{";
    bool first = true;
    for (const auto& [number, index] :
         inNumberOrder(regressor.entries, numbers, [](const auto& e) { return e.action; })) {
        out << (first ? "\n" : ",\n") << "\t\t\t\t\t\"" << number << "\":";
        first = false;
        const vostrel::SimpleRegressor::Entry& entry = regressor.entries[index];
        out << "{\"mean\":";
        vostrel::printNumber(out, entry.value.mean);
        out << ",\"count\":" << entry.updates << ",\"spread\":";
        vostrel::printNumber(out, entry.value.spread);
        out << '}';
    }
    out << "\n\t\t\t\t}";
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------------

uint64_t AbstractLearningStrategy::actionNumber(ActionNumbers& numbers, uint64_t key)
{
    return vostrel::actionNumber(numbers, key);
}

void AbstractLearningStrategy::writeJsonText(std::ostream& out, const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\b': out << "\\b"; break;
        case '\f': out << "\\f"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        default:
            if (byte < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf], '\0'};
                out << escape;
            } else {
                out << c;
            }
        }
    }
}

// ---- the document frame ---------------------------------------------------------------

void AbstractLearningStrategy::print(std::ostream& out) const
{
    DocumentFormat format(out);
    ActionNumbers numbers;

    out << "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{";
    uint64_t next = 0;
    if (system != nullptr) {
        // The static processes only: those created at run time are not part of the model's
        // text, so their edges could not be matched when the document is read back.
        for (const auto& process : system->processes) {
            for (const auto& edge : process->edges) {
                if (!AbstractLearningStrategy::isListedEdge(*edge))
                    continue;
                numbers[edgeKey(edge.get())] = next;
                out << "\n\t\t\"" << next << "\":";
                writeQuoted(out, edgeText(*edge));
                out << ',';
                ++next;
            }
        }
    }
    numbers[edgeKey(nullptr)] = next;
    out << "\n\t\t\"" << next << "\":\"WAIT\"";

    out << "\n\t},\"statevars\":[";
    writeNames(out, stateVariableNames);
    out << "\n\t],\"pointvars\":[";
    writeNames(out, pointVariableNames);

    out << "\n\t],\"locationnames\":{";
    if (system != nullptr) {
        bool firstProcess = true;
        for (const auto& process : system->processes) {
            out << (firstProcess ? "\n\t\t\"" : ",\n\t\t\"");
            firstProcess = false;
            writeJsonText(out, process->name);
            out << ".location\":{";
            for (size_t k = 0; k < process->locations.size(); ++k) {
                out << (k == 0 ? "\n\t\t\t\"" : ",\n\t\t\t\"") << k << "\":";
                const Location* location = process->locations[k];
                writeQuoted(out, location != nullptr ? location->name : std::string());
            }
            out << "\n\t\t}";
        }
    }

    out << "\n\t},";
    // The goal where a run under the strategy lets go of it (learning decided nothing past
    // it); a strategy without a goal writes none, and one read back without it decides on.
    if (!learningGoalText.empty()) {
        out << "\"goal\":";
        writeQuoted(out, learningGoalText);
        // Runs that keep away from the goal (minPr) decide otherwise where a wait can only end
        // the run; a document without the key seeks its goal.
        out << (avoidsGoal ? ",\"avoidsGoal\":true," : ",");
    }
    out << "\"regressors\":{";
    printRegressors(out, numbers);
    out << "\n\t}\n}";
}

// ---- per regressor type ---------------------------------------------------------------

template <>
void LearningStrategy<NaiveCloud>::printRegressors(std::ostream& out, ActionNumbers& numbers) const
{
    printStates(*this, out, naive_header, [&](const NaiveCloud& cloud) { writeLeaf(out, cloud, 4, numbers); });
}

template <>
void LearningStrategy<SplitCloud>::printRegressors(std::ostream& out, ActionNumbers& numbers) const
{
    printStates(*this, out, naive_header, [&](const SplitCloud& root) { writeSplitTree(out, root, 4, numbers); });
}

template <>
void LearningStrategy<CovarianceCloud>::printRegressors(std::ostream& out, ActionNumbers& /*numbers*/) const
{
    printStates(*this, out, covariance_header, [&](const CovarianceCloud&) { out << no_printing; });
}

template <>
void LearningStrategy<LogisticRegressionCloud>::printRegressors(std::ostream& out, ActionNumbers& /*numbers*/) const
{
    printStates(*this, out, logistic_header, [&](const LogisticRegressionCloud&) { out << no_printing; });
}

template <>
void LearningStrategy<vostrel::QLearning<vostrel::RefinementTree>>::printRegressors(std::ostream& out,
                                                                                    ActionNumbers& numbers) const
{
    using Learner = vostrel::QLearning<vostrel::RefinementTree>;
    const std::string header = libraryHeader(minimise);
    printStates(*this, out, header.c_str(), [&](const Learner& learner) {
        numberLearnerActions(numbers,
                             [&](std::ostream& to, ActionNumbers& seen) { learner.print(to, 4, seen); });
        learner.print(out, 4, numbers);
    });
}

template <>
void LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>::printRegressors(std::ostream& out,
                                                                                     ActionNumbers& numbers) const
{
    using Learner = vostrel::QLearning<vostrel::SimpleRegressor>;
    const std::string header = libraryHeader(minimise);
    printStates(*this, out, header.c_str(),
                [&](const Learner& learner) { writeSimpleRegressor(out, learner, numbers); });
}

template <>
void LearningStrategy<vostrel::MLearning>::printRegressors(std::ostream& out, ActionNumbers& numbers) const
{
    const std::string header = libraryHeader(minimise);
    printStates(*this, out, header.c_str(), [&](const vostrel::MLearning& learner) {
        numberLearnerActions(
            numbers, [&](std::ostream& to, ActionNumbers& seen) { learner.print(to, 4, seen, regressors); });
        learner.print(out, 4, numbers, regressors);
    });
}

template <>
void LearningStrategy<vostrel::SimpleMLearning>::printRegressors(std::ostream& out, ActionNumbers& numbers) const
{
    const std::string header = libraryHeader(minimise);
    printStates(*this, out, header.c_str(), [&](const vostrel::SimpleMLearning& learner) {
        numberLearnerActions(
            numbers, [&](std::ostream& to, ActionNumbers& seen) { learner.print(to, 4, seen, regressors); });
        learner.print(out, 4, numbers, regressors);
    });
}

bool AbstractLearningStrategy::isListedEdge(const Edge& edge)
{
    return edge.controllable && (edge.syncValues.empty() || edge.syncValues.getIntervals().front().lo >= 0);
}
