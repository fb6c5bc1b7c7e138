// The memory a search leaves for after its reply: Fischer's protocol with state.range(0)
// processes searched whole for a state that does not exist, then the session's after-reply
// work timed. Arg 1 = 0: nothing else holds the stores, which go as a whole; 1: a game's
// state set kept beside them shares their storages, and the store is emptied slice by
// slice (longest_slice_ms is the longest a request that comes meanwhile waits for it).
//
// BM_FirstRequestAfterInterruptedSearch: the same search in a server process, as a client
// sees it (see there).

#include "bench_server_process.h"
#include "bench_sizes.h"
#include "server/engine_session.h"

#include "verifier/checker/model_checker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string fischer_xml(int64_t n)
{
    const std::filesystem::path root =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path();
    std::ifstream in(root / "tests/models/corpus/02_fischer.xml");
    if (!in)
        throw std::runtime_error("missing model 02_fischer.xml");
    std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t at = xml.find("const int N = ");
    xml.replace(at, xml.find(';', at) - at, "const int N = " + std::to_string(n));
    return xml;
}

void BM_ReleaseAfterSearch(benchmark::State& state)
{
    engine_session session;
    if (session.new_system(fischer_xml(state.range(0)))->hasErrors())
        throw std::runtime_error("load failed");
    const bool shared = state.range(1) != 0;
    if (shared) {
        // A game won at the initial state, whose state set stays for the next game with the
        // checker's storages.
        const query_result game = session.run_query("control: A<> P(1).A");
        if (game.index() != 0 || std::get<symbolic_result>(game).status != 0)
            throw std::runtime_error("the game was not won");
        session.after_reply();
    }
    double stored = 0, longest_slice = 0, slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.run_query("E<> P(1).cs and P(2).cs");
        stored = static_cast<double>(session.get_model_checker()->storedStates());
        state.ResumeTiming();
        // Slice by slice, as between requests; the slices' time is the release's.
        slices = 0;
        longest_slice = 0;
        for (bool done = false; !done;) {
            const auto start = std::chrono::steady_clock::now();
            done = session.after_reply([] { return true; });
            longest_slice = std::max(
                longest_slice, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ++slices;
        }
    }
    state.counters["stored_states"] = stored;
    state.counters["slices"] = slices;
    state.counters["longest_slice_ms"] = longest_slice * 1e3;
}
BENCHMARK(BM_ReleaseAfterSearch)
    ->ArgsProduct({{benchLargeSizes ? 9 : 5}, {0, 1}})
    ->Iterations(benchLargeSizes ? 2 : 1)
    ->Unit(benchmark::kMillisecond);

using bench_server::ServerProcess;

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string copies_xml()
{
    const std::filesystem::path root =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path();
    std::ifstream in(root / "tests/models/games/copies.xml");
    if (!in)
        throw std::runtime_error("missing model games/copies.xml");
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reachability search above, of Fischer's protocol with state.range(1) processes (0: the
// game "control: A<> C(0).B" on tests/models/games/copies.xml instead), in a server process
// with progress reports on, interrupted at the first report state.range(0) seconds after it
// began; the getVersion request is sent as soon as the interrupted reply is read. interrupt_ms: from the interrupt to its reply; first_request_ms: the wait for the
// getVersion answer; worst_request_ms: the longest wait of getVersion requests sent every
// 2 ms for the next second (0.2 s where the benchmarks run as tests); next_check_ms: a small
// check after that; peak_MB: the server's peak resident set.
void BM_FirstRequestAfterInterruptedSearch(benchmark::State& state)
{
    const double run_for = static_cast<double>(state.range(0));
    const bool game = state.range(1) == 0;
    const std::string model = game ? copies_xml() : fischer_xml(state.range(1));
    const char* const query = game ? "control: A<> C(0).B" : "E<> P(1).cs and P(2).cs";
    const char* const next_query = game ? "E<> C(0).M" : "E<> P(1).req";
    double interrupt = 0, first = 0, worst = 0, next = 0, peak = 0;
    for (auto _ : state) {
        ServerProcess server(ServerProcess::program());
        server.read_line();  // the start line
        server.send("newXMLSystem3", model);
        if (server.read_line().rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed");
        server.send("getSystemInfo", "");  // progress reports on
        server.read_line();
        const auto start = std::chrono::steady_clock::now();
        auto interrupted = start;
        bool sent = false;
        server.send("modelCheck", query);
        for (;;) {
            const std::string line = server.read_line();
            if (line.rfind("{\"res\":\"prog\"", 0) != 0) {
                // Stopped in its course, or before it began (at the opening report): status "I".
                if (!game && line.find("Interrupted by the user") == std::string::npos &&
                    line.find("\"status\":\"I\"") == std::string::npos)
                    throw std::runtime_error("the search was not interrupted: " + line.substr(0, 200));
                break;
            }
            if (!sent && seconds_between(start, std::chrono::steady_clock::now()) >= run_for) {
                sent = true;
                interrupted = std::chrono::steady_clock::now();
                server.send("interrupt", "");
            } else {
                server.send("continue", "");
            }
        }
        const auto replied = std::chrono::steady_clock::now();
        interrupt = seconds_between(interrupted, replied);
        server.send("getVersion", "");
        server.read_line();
        first = seconds_between(replied, std::chrono::steady_clock::now());
        peak = server.status_kb("VmHWM:");
        worst = 0;
        const double watch = benchLargeSizes ? 1.0 : 0.2;
        for (auto t = std::chrono::steady_clock::now(); seconds_between(t, std::chrono::steady_clock::now()) < watch;) {
            const auto asked = std::chrono::steady_clock::now();
            server.send("getVersion", "");
            server.read_line();
            worst = std::max(worst, seconds_between(asked, std::chrono::steady_clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto asked = std::chrono::steady_clock::now();
        server.send("modelCheck", next_query);
        while (server.read_line().rfind("{\"res\":\"prog\"", 0) == 0)
            server.send("continue", "");
        next = seconds_between(asked, std::chrono::steady_clock::now());
        server.send("quit", "");
    }
    state.counters["interrupt_ms"] = interrupt * 1e3;
    state.counters["first_request_ms"] = first * 1e3;
    state.counters["worst_request_ms"] = worst * 1e3;
    state.counters["next_check_ms"] = next * 1e3;
    state.counters["peak_MB"] = peak / 1024;
}
// Interrupted at once (the opening report) where the benchmarks run as tests.
BENCHMARK(BM_FirstRequestAfterInterruptedSearch)
    ->ArgsProduct({benchLargeSizes ? std::vector<int64_t>{10, 30} : std::vector<int64_t>{0},
                   benchLargeSizes ? std::vector<int64_t>{16, 0} : std::vector<int64_t>{5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
}  // namespace
