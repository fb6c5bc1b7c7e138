#pragma once
// The answer of one query as the session hands it to "modelCheck" and
// "modelCheckState": a verdict with its texts and diagnostic trace, a
// statistical verdict, or a positioned error.

#include "server/error_record.h"
#include "plots/statistics_plot.h"
#include "verifier/abstract_job.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class ConcreteTrace;
class Path;
class json_writer;

/** Texts of the query replies. */
namespace result_text
{
inline constexpr const char* cannot_generate_trace = "$Cannot_generate_trace";
inline constexpr const char* internal_error = "Internal error";
}  // namespace result_text

struct symbolic_result
{
    int32_t status = 5;           ///< index into "TFMNEI"
    std::string message;          ///< the checker's result text
    std::string result;           ///< the value text (supremum, infimum)
    int32_t cyclelen = -1;        ///< transitions in the loop of the trace; -1 without trace
    std::shared_ptr<Path> trace;  ///< last node of the trace; empty when none
};

struct statistical_result
{
    int32_t status = 5;
    std::string message;
    std::string result;                  ///< the estimate text of estimates and expected values
    std::vector<statistics_plot> plots;  ///< in the order the reply writes them
    WitnessRun witness;                  ///< the witness run, when the engine left one
};

struct error_result
{
    error_record error;
    std::shared_ptr<Path> trace;  ///< symbolic trace to the failing state; may be empty
    WitnessRun witness;           ///< concrete run to the failing state; may be absent
};

using query_result = std::variant<symbolic_result, statistical_result, error_result>;

/** The value text of a supremum/infimum message part: at most nine values
 * separated by ", " (a tenth gives "…"), numbers in the stream's default
 * notation, "∞" kept, other words dropped. The second member counts the values. */
std::pair<std::string, int> format_value_list(const std::string& text);

/** The value part of a supremum/infimum message: after the first ":" and the
 * blanks after it, up to the first line break (less a ":" right before it). */
std::string value_part(const std::string& message);

/** "status" (the letter of the index in "TFMNEI"), "message" and "result". */
void write_result_status(json_writer& writer, int32_t status, const std::string& message, const std::string& result);

/** The fields of a statistical reply: the status fields, "stat":true, "plots" (an array
 * of plot objects, [] when there is none) and "trace" (the witness run or null). */
void write_statistical_result(json_writer& writer, const statistical_result& result);

/** The field "trace" holding the run as an object: {"veltratraceversion","init",
 * "transitions"}. */
void write_witness_trace(json_writer& writer, const ConcreteTrace& run);
