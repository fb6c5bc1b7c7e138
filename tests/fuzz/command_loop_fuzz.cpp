// libFuzzer target: the command loop over an in-memory stream holding the input.
// "quit" and "close" read to the end of the input instead of ending the process,
// which ends the loop as the real ones end the server; every other way out of the
// process (an exit from the loop itself) is a finding. The output must be the
// start line, well-formed replies and the final line feed, with no more replies
// than the input has bytes (each turn of the loop consumes at least one). The
// session options are set back to the defaults after each input.

#include "fuzz_support.h"
#include "reply_grammar.h"

#include "server/commands.h"
#include "server/engine_session.h"
#include "server/protocol_handler.h"
#include "server/verification_options.h"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As the server does at start-up: read the environment flags and build the
    // default options before any request.
    sweeplineDisabled();
    symmetryDisabled();
    oldSyntaxEnabled();
    default_options();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    out.setf(std::ios::scientific, std::ios::floatfield);
    out.precision(18);
    {
        protocol_handler handler(in, out);
        command_map map = get_command_map(&handler);
        auto read_to_end = [](message_reader& reader, message_writer&) {
            json_reader& json = std::get<json_reader>(reader);
            while (!json.at_eof())
                json.skip_object_rest();
        };
        map["quit"] = read_to_end;
        map["close"] = read_to_end;
        handler.set_command_map(std::move(map));
        handler.run();
    }
    the_session().set_listener(nullptr);
    the_session().modify_options([](VerificationOptions& o) { o = default_options(); });

    const std::string output = out.str();
    std::size_t replies = 0;
    const std::string problem = fuzz::reply_grammar(output).check(replies);
    if (!problem.empty())
        fuzz::fault("malformed output", problem + "\n" + output.substr(0, 400));
    if (replies > size + 1)
        fuzz::fault("more replies than input bytes", std::to_string(replies));
    return 0;
}
