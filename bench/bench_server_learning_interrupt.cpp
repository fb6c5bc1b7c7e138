// How soon an interrupted learning answers: the learning of
// tests/models/learning/long_goal.xml with its goal moved to c >= 1000000 (runs of hundreds
// of thousands of steps, each step a new state the strategy records) runs for state.range(0) seconds in a session, the progress listener then
// asks to stop, and the time until the check returns with its result is timed (the reply is
// written right after). reply_ms is that time; after_reply_ms the session's after-reply work
// that follows; peak_mb the process's peak resident size.

#include "bench_sizes.h"
#include "server/engine_session.h"
#include "server/progress_listener.h"

#include "base/memory_release.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{
std::string long_goal_xml()
{
    const std::filesystem::path root =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path();
    std::ifstream in(root / "tests/models/learning/long_goal.xml");
    if (!in)
        throw std::runtime_error("missing model long_goal.xml");
    std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Runs fifty times longer than the model's own: a run learned from brings hundreds of
    // thousands of new states.
    const std::string goal = "c &gt;= 20000";
    const size_t at = xml.find(goal);
    if (at == std::string::npos)
        throw std::runtime_error("long_goal.xml has no goal guard");
    xml.replace(at, goal.size(), "c &gt;= 1000000");
    return xml;
}

/** Asks to stop at the first report after `after` seconds and notes when it did. */
class InterruptingListener final : public progress_listener
{
public:
    explicit InterruptingListener(double after): after(after) {}
    bool progress(const progress_info&) override
    {
        if (asked)
            return false;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < after)
            return false;
        asked = true;
        at = std::chrono::steady_clock::now();
        return true;
    }
    double after;
    bool asked = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point at;
};

long peak_kb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void BM_LearningInterrupt(benchmark::State& state)
{
    engine_session session;
    if (session.new_system(long_goal_xml())->hasErrors())
        throw std::runtime_error("load failed");
    double reply = 0, after = 0;
    for (auto _ : state) {
        InterruptingListener listener(static_cast<double>(state.range(0)));
        session.set_listener(&listener);
        const query_result result = session.run_query("strategy S = minE(c) [<=100000000] : <> P.Goal");
        const auto returned = std::chrono::steady_clock::now();
        session.set_listener(nullptr);
        if (!listener.asked)
            throw std::runtime_error("the learning ended before it was interrupted");
        reply = std::chrono::duration<double>(returned - listener.at).count();
        session.after_reply();
        after = std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
        state.SetIterationTime(reply);
        base::waitForBackgroundReleases();
    }
    state.counters["reply_ms"] = reply * 1e3;
    state.counters["after_reply_ms"] = after * 1e3;
    state.counters["peak_mb"] = static_cast<double>(peak_kb()) / 1024.0;
}
void interruptTimes(benchmark::internal::Benchmark* b)
{
    if (benchLargeSizes)
        b->Arg(10)->Arg(30);
    else
        b->Arg(1);
}
BENCHMARK(BM_LearningInterrupt)
    ->Apply(interruptTimes)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
}  // namespace
