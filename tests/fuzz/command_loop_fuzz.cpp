// libFuzzer target: the command loop over an in-memory stream holding the input.
// "quit" and "close" read to the end of the input instead of ending the process,
// which ends the loop as the real ones end the server; every other way out of the
// process (an exit from the loop itself) is a finding. The output must be the
// start line, well-formed replies and the final line feed, with no more replies
// than the input has bytes (each turn of the loop consumes at least one). Each
// input is one session of its own: afterwards the session forgets its model and
// its options are set back to the defaults, so an input's outcome never depends
// on the inputs before it (and no model outlives the run into the exit handlers).

#include "fuzz_support.h"

#include "server/engine_session.h"
#include "server/protocol_test_util.h"
#include "verifier/verification_options.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As the server does at start-up: read the environment flags and build the
    // default options before any request.
    read_start_up_settings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string output = server_testing::run_loop(std::string(reinterpret_cast<const char*>(data), size));
    the_session().set_listener(nullptr);
    the_session().forget_model();
    the_session().modify_options([](VerificationOptions& o) { o = default_options(); });

    std::size_t replies = 0;
    const std::string problem = server_testing::reply_checker(output).check(replies);
    if (!problem.empty())
        fuzz::fault("malformed output", problem + "\n" + output.substr(0, 400));
    if (replies > size + 1)
        fuzz::fault("more replies than input bytes", std::to_string(replies));
    return 0;
}
