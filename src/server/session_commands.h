#pragma once
// The commands that work on the session's model: loading and describing it,
// host figures, the symbolic simulator and checking queries.

#include "server/commands.h"
#include "server/query_result.h"

class Path;
namespace QOVA {
class Document;
struct error_t;
}  // namespace QOVA
class System;

/** Adds "newXMLSystem3", "getSystemInfo", "getInitialStateSymbolic", "getSuccessors",
 * "modelCheck", "modelCheckState" and the concrete simulator's commands;
 * "getSystemInfo" installs the listener. */
void add_session_commands(command_map& map, progress_listener* listener);

/** The fields of a query result, into the "info" object the caller opened. */
void write_query_result(json_writer& writer, const query_result& result);
/** The field "trace" of a symbolic trace (null when the path is empty). */
void write_symbolic_trace(json_writer& writer, const std::shared_ptr<Path>& path);
/** The fields of the system description, into an object the caller opened. */
void write_system_description(json_writer& writer, const QOVA::Document& document, const System& system);
/** The seven fields of a document error, into an object the caller opened. */
void write_document_error(json_writer& writer, const QOVA::error_t& error);
