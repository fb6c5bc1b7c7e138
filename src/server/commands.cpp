#include "server/commands.h"

#include "server/engine_session.h"
#include "server/session_commands.h"
#include "server/strategy_commands.h"

#include <cstdlib>
#include <sstream>

namespace
{
void get_version(message_reader& in, message_writer& out)
{
    std::visit([](json_reader& reader) { reader.read_string_args(); }, in);
    std::visit([](json_writer& writer) { writer.write_reply("ok", version_banner); }, out);
}

void get_options_info(message_reader& in, message_writer& out)
{
    std::visit([](json_reader& reader) { reader.read_string_args(); }, in);
    std::ostringstream schema;
    the_session().write_option_schema(schema);
    std::visit([&](json_writer& writer) { writer.write_reply("ok", schema.str()); }, out);
}

void set_options(message_reader& in, message_writer& out)
{
    std::string args = std::visit([](json_reader& reader) { return reader.read_string_args(); }, in);
    // Only the first line of the argument is an option string.
    auto line_end = args.find('\n');
    if (line_end != std::string::npos)
        args.resize(line_end);
    the_session().reset_options(args);
    std::visit([](json_writer& writer) { writer.write_reply("ok", ""); }, out);
}

// "close" and "quit" read nothing further and end the process through the normal
// exit path, so exit handlers run and buffered output is flushed.
void end_process(message_reader&, message_writer& out)
{
    std::visit([](json_writer& writer) { writer.flush(); }, out);
    // The checker holds states and zones of the process-wide pools, which are made
    // on first use, after the exit handler was registered, and so are destroyed
    // before it runs: release the checker while the pools still exist.
    the_session().release_at_exit();
    std::exit(0);
}
}  // namespace

command_map get_command_map(progress_listener* listener)
{
    command_map map;
    add_session_commands(map, listener);
    add_strategy_commands(map);
    map.emplace("getVersion", get_version);
    map.emplace("getOptionsInfo", get_options_info);
    map.emplace("setOptions", set_options);
    map.emplace("close", end_process);
    map.emplace("quit", end_process);
    return map;
}
