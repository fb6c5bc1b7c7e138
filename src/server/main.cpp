// The engine's entry: serves the JSON protocol on standard input and output.

#include "server/commands.h"
#include "server/engine_session.h"
#include "server/protocol_handler.h"
#include "server/signal_handler.h"
#include "smc/registration.h"

#include "base/random_generator.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
void release_session_at_exit() { the_session().release_at_exit(); }

// A reply of hundreds of megabytes crosses a pipe of the default 64 kB in thousands of
// hand-overs, each one waking the client to read a little: the reply then goes at the
// pace of those wake-ups (tens of megabytes a second) instead of the pace of the copy.
// The output pipe is made as large as an ordinary process may make it.
void widen_output_pipe()
{
#ifdef F_SETPIPE_SZ
    struct stat info;
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    long largest = 1 << 20;
    std::ifstream limit("/proc/sys/fs/pipe-max-size");
    if (!(limit >> largest) || largest <= 0)
        largest = 1 << 20;
    if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < largest)
        (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(std::min<long>(largest, 1 << 24)));
#endif
}
}  // namespace

int main(int argc, char* argv[])
{
    install_signal_handlers();
    // Freed small blocks are merged with their neighbours at once instead of waiting in the
    // allocator's fast lists: a check that frees millions of them (a long learning run, a
    // large state space) would otherwise leave the merging to the next large allocation,
    // which then stalls the next query for seconds.
    mallopt(M_MXFAST, 0);

    // Read the environment flags and build the default options now, before any request.
    read_start_up_settings();
    // The statistical engines join the model checker's stage registry before any checker exists.
    smc::registerStatisticalEngines();

    std::filesystem::path program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    the_session().set_library_path(program.parent_path());

    std::atexit(release_session_at_exit);

    const std::time_t seed = std::time(nullptr);
    srand48(seed);
    srandom(static_cast<unsigned>(seed));
    base::RandomGenerator::setSeed(static_cast<uint32_t>(seed));

    // Requests are read through the stream's own buffer, not character by
    // character through C stdio.
    std::ios::sync_with_stdio(false);
    widen_output_pipe();

    auto& handler = handler_owner();
    handler = std::make_unique<protocol_handler>(std::cin, std::cout);
    handler->set_descriptors(STDIN_FILENO, STDOUT_FILENO);
    std::cout.setf(std::ios::scientific, std::ios::floatfield);
    std::cout.precision(18);
    handler->set_command_map(get_command_map(handler.get()));
    handler->run();

    if (the_session().has_model_checker())
        the_session().drop_model_checker();
    return 0;
}
