/*
 * Lets a client list the stored strategies and select them for simulation. Each handler reads its
 * argument, calls the one shared session and writes an "ok" reply. Selections live in that
 * session, so they outlast the request.
 */
#include "server/strategy_commands.h"

#include "server/engine_session.h"

#include "model/strategy_interface.h"
#include "verifier/checker/model_checker.h"

namespace
{
std::string read_string_args(message_reader& in) { return std::get<json_reader>(in).read_string_args(); }

// {"res":"ok","info":[names]}, a line feed, flushed.
void write_name_list(message_writer& out, const std::vector<std::string>& names)
{
    json_writer& w = std::get<json_writer>(out);
    w.begin_reply("ok");
    w.write_raw('[');
    // Commas go before each name but the first: a and b give ["a","b"], no names give [].
    bool first = true;
    for (const std::string& name : names) {
        if (!first)
            w.write_raw(',');
        first = false;
        w.write_string(name);
    }
    w.write_raw(']');
    w.end_reply();
}

void get_strategies(message_reader& in, message_writer& out)
{
    read_string_args(in);
    // The names are fetched before the reply begins, so a throw there leaves no half-written
    // reply.
    write_name_list(out, the_session().get_strategy_names());
}

void get_zone_stable_strategies(message_reader& in, message_writer& out)
{
    read_string_args(in);
    write_name_list(out, zone_stable_strategy_names());
}

void set_strategy(message_reader& in, message_writer& out)
{
    const std::string name = read_string_args(in);
    the_session().set_strategy(name);
    std::get<json_writer>(out).write_reply("ok", "");
}

void set_zone_strategy(message_reader& in, message_writer& out)
{
    const std::string name = read_string_args(in);
    // An unknown non-empty name still gets "ok"; it clears this selection and the one made by
    // setStrategy.
    the_session().set_zone_strategy(name);
    std::get<json_writer>(out).write_reply("ok", "");
}
}  // namespace

std::vector<std::string> zone_stable_strategy_names()
{
    std::vector<std::string> names{""};
    for (const auto& [name, strategy] : the_session().get_model_checker()->getStrategies())
        if (strategy && strategy->isZoneStable())
            names.push_back(name);
    return names;
}

void add_strategy_commands(command_map& map)
{
    map.emplace("getStrategies", get_strategies);
    map.emplace("getZoneStableStrategies", get_zone_stable_strategies);
    map.emplace("setStrategy", set_strategy);
    map.emplace("setZoneStrategy", set_zone_strategy);
}
