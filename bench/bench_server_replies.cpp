// Writing large replies: a "simulate" reply whose plot carries state.range(0) MB of
// trajectory points (two observed expressions, runs of 10,000 points each), built by
// json_writer and handed to a stream that counts and drops the bytes. bytes_per_second
// is the reply's size over the time from the first field to the end of the flush.
// BM_ShortRunsReplyWriting: the reply of an interrupted simulate that kept its runs, each a
// series of its own with few points (a clock's run to its bound: two points), so that the
// series' own fields (title, type, color) weigh as much as the points.
// BM_ReplyValueShapes: the same reply of runs of 10,000 points, with the values of a given
// shape, since the conversion of a double takes another way for some of them: 0, the times
// and values of an edge every two time units (a clock's sawtooth and a counter's staircase:
// integers, whose digits end early); 1, the times of random delays (as BM_PlotReplyWriting);
// 2, values below 1e-9 and 3, values above 1e28 (both outside the 128-bit exact product, so
// converted by the library).

#include "bench_sizes.h"
#include "server/query_result.h"

#include "base/json_writer.h"

#include <benchmark/benchmark.h>

#include <ostream>
#include <memory>
#include <random>
#include <vector>

namespace
{
// About 60 bytes per point in the reply: {"x":<25 bytes>,"y":<25 bytes>},
constexpr size_t reply_bytes_per_point = 56;
constexpr size_t points_per_run = 10000;

/** Counts what it is given and keeps nothing. */
class counting_buffer : public std::streambuf
{
public:
    size_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++count;
        return c;
    }
};

std::shared_ptr<SimulationJob> make_simulation(size_t megabytes, size_t points_per_run = ::points_per_run,
                                               size_t reply_bytes_per_run = 0)
{
    auto simulation = std::make_shared<SimulationJob>();
    const size_t points = (megabytes << 20) / reply_bytes_per_point;
    const size_t runs = reply_bytes_per_run != 0 ? std::max<size_t>(1, (megabytes << 20) / reply_bytes_per_run)
                                                 : std::max<size_t>(1, points / (2 * points_per_run));
    simulation->runs = runs;
    std::mt19937_64 random(7);
    std::exponential_distribution<double> delay(1.0);
    std::uniform_int_distribution<int> value(0, 4);
    const std::vector<const char*> texts =
        reply_bytes_per_run != 0 ? std::vector<const char*>{"P.x"} : std::vector<const char*>{"id", "P(1).x"};
    for (const char* text : texts) {
        ObservedExpression e;
        e.text = text;
        for (size_t r = 0; r < runs; ++r) {
            Trajectory t;
            t.reserve(points_per_run);
            double time = 0;
            for (size_t k = 0; k < points_per_run; ++k) {
                t.push_back({time, static_cast<double>(value(random)) * 0.75});
                time += delay(random);
            }
            e.trajectories.push_back(std::move(t));
        }
        simulation->expressions.push_back(std::move(e));
    }
    return simulation;
}

void write_replies(benchmark::State& state, const statistical_result& result);

void BM_PlotReplyWriting(benchmark::State& state)
{
    statistical_result result;
    result.status = 5;
    result.message = "Interrupted by the user";
    result.plots.push_back(simulations_plot{make_simulation(static_cast<size_t>(state.range(0))), "time"});
    write_replies(state, result);
}
BENCHMARK(BM_PlotReplyWriting)
    ->Arg(benchLargeSizes ? 256 : 1)
    ->Arg(benchLargeSizes ? 16 : 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// About 175 bytes a run of two points: {"title":"","type":"l","color":"0xff0000","points":[two points]},
constexpr size_t reply_bytes_per_short_run = 175;

void BM_ShortRunsReplyWriting(benchmark::State& state)
{
    statistical_result result;
    result.status = 5;
    result.message = "Interrupted by the user";
    result.plots.push_back(
        simulations_plot{make_simulation(static_cast<size_t>(state.range(0)), 2, reply_bytes_per_short_run), "time"});
    write_replies(state, result);
}
BENCHMARK(BM_ShortRunsReplyWriting)
    ->Arg(benchLargeSizes ? 128 : 1)
    ->Arg(benchLargeSizes ? 14 : 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/** `megabytes` of runs of 10,000 points of the two expressions x and y, their values of the
 * given shape (see BM_ReplyValueShapes). */
std::shared_ptr<SimulationJob> make_shaped_simulation(size_t megabytes, int shape)
{
    auto simulation = std::make_shared<SimulationJob>();
    const size_t points = (megabytes << 20) / reply_bytes_per_point;
    const size_t runs = std::max<size_t>(1, points / (2 * points_per_run));
    simulation->runs = runs;
    std::mt19937_64 random(7);
    std::exponential_distribution<double> delay(1.0);
    for (const char* text : {"P.x", "y"}) {
        ObservedExpression e;
        e.text = text;
        const bool clock = e.text == "P.x";
        for (size_t r = 0; r < runs; ++r) {
            Trajectory t;
            t.reserve(points_per_run);
            double time = 0;
            for (size_t k = 0; k < points_per_run; ++k) {
                const double edge = static_cast<double>((k + 1) / 2);
                switch (shape) {
                case 0:  // (2k, 2), (2k, 0) for x; (2k, k - 1), (2k, k) for y
                    t.push_back({2 * edge, clock ? (k % 2 == 1 ? 2.0 : 0.0) : edge - (k % 2 == 1 ? 1 : 0)});
                    break;
                case 1:
                    time += delay(random);
                    t.push_back({time, static_cast<double>(k % 5) * 0.75});
                    break;
                case 2:
                    time += delay(random);
                    t.push_back({time * 1e-12, delay(random) * 1e-15});
                    break;
                default:
                    time += delay(random);
                    t.push_back({time * 1e30, delay(random) * 1e40});
                    break;
                }
            }
            e.trajectories.push_back(std::move(t));
        }
        simulation->expressions.push_back(std::move(e));
    }
    return simulation;
}

void BM_ReplyValueShapes(benchmark::State& state)
{
    statistical_result result;
    result.status = 5;
    result.message = "Interrupted by the user";
    result.plots.push_back(simulations_plot{
        make_shaped_simulation(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1))), "time"});
    write_replies(state, result);
}
BENCHMARK(BM_ReplyValueShapes)
    ->ArgsProduct({{benchLargeSizes ? 64 : 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void write_replies(benchmark::State& state, const statistical_result& result)
{
    counting_buffer counter;
    std::ostream sink(&counter);
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = counter.count;
        json_writer w(sink);
        w.begin_reply("ok");
        w.begin_object();
        write_statistical_result(w, result);
        w.end_object();
        w.end_reply();
        bytes = counter.count - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["reply_MB"] = static_cast<double>(bytes) / (1 << 20);
}
}  // namespace
