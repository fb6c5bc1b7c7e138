#pragma once
// The command map: the commands the server answers, by exact name.

#include "server/message.h"
#include "server/progress_listener.h"

#include <functional>
#include <map>
#include <string>

using command_t = std::function<void(message_reader&, message_writer&)>;
using command_map = std::map<std::string, command_t, std::less<>>;

/** The version banner of "getVersion". */
inline constexpr const char* version_banner =
    "VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.";

/** Builds the command map; listener is the progress listener that "getSystemInfo"
 * installs in the session. */
command_map get_command_map(progress_listener* listener);
