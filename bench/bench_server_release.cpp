// The memory a search leaves for after its reply: Fischer's protocol with state.range(0)
// processes searched whole for a state that does not exist, then the session's after-reply
// work timed. Arg 1 = 0: nothing else holds the stores, which go as a whole; 1: a game's
// state set kept beside them shares their storages, and the store is emptied slice by
// slice (longest_slice_ms is the longest a request that comes meanwhile waits for it).

#include "bench_sizes.h"
#include "server/engine_session.h"

#include "verifier/checker/model_checker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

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
}  // namespace
