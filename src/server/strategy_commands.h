#pragma once
// The commands that list and select the strategies the checks stored by name:
//   "getStrategies"            the names of all strategies, ascending;
//   "getZoneStableStrategies"  the empty name (which clears the selection), then the
//                              names of the strategies the symbolic stages can use;
//   "setStrategy"              selects the concrete simulator's strategy by name;
//   "setZoneStrategy"          selects the symbolic successor listing's strategy.
// Every request carries a string argument (ignored by the two lists) and is read whole
// before the session is touched, so a malformed request changes no selection.

#include "server/commands.h"

#include <string>
#include <vector>

/** Adds the four strategy commands. */
void add_strategy_commands(command_map& map);

/** The names "getZoneStableStrategies" lists: the empty name first. */
std::vector<std::string> zone_stable_strategy_names();
