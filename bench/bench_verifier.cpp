// Whole checks of a safety property with the default options on four classic
// families: Fischer's mutual exclusion (N = 6..12), CSMA/CD (N = 6..12), a
// token ring in the manner of FDDI (N = 6..14) and the train-gate controller
// (N = 4..8). Every property holds, so each check explores the whole state
// space. One supremum query (the token ring's clock) shows what the supremum
// search adds per state. Counters per model: "explored" (states taken from the waiting list,
// counted by the job's progress tick), "stored" (size of the passed/waiting
// set at the end), and "peak_rss_kb" (the process's peak resident size during
// the check: the peak is reset before each check where the kernel allows it,
// otherwise it is the process's peak so far, and sizes run smallest first).
//
// Builds with asserts (the ci preset with sanitizers) run only the smallest
// size of each family (bench_sizes.h).

#include "bench_models.h"
#include "bench_memory.h"
#include "bench_sizes.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace {

using bench_models::fischer;
const char* const fischerSafety = "A[] forall (i : id_t) forall (j : id_t) P(i).cs && P(j).cs imply i == j";

std::string csma(int n)
{
    return "const int N = " + std::to_string(n) + R"(;
typedef int[1,N] id_t;
const int lambda = 26;
const int sigma = 52;
chan begin, end;
broadcast chan busy;
urgent broadcast chan cd;
process Bus() {
    clock x;
    state Idle, Active, Collision { x < sigma };
    init Idle;
    trans Idle -> Active { sync begin?; assign x = 0; },
          Active -> Idle { sync end?; assign x = 0; },
          Active -> Active { guard x >= sigma; sync busy!; },
          Active -> Collision { guard x < sigma; sync begin?; assign x = 0; },
          Collision -> Idle { sync cd!; assign x = 0; };
}
process Station(const id_t id) {
    clock x;
    state Wait, Start { x <= lambda }, Retry { x < 2 * sigma };
    init Wait;
    trans Wait -> Start { sync begin!; assign x = 0; },
          Wait -> Retry { sync cd?; assign x = 0; },
          Wait -> Retry { sync busy?; assign x = 0; },
          Start -> Wait { guard x == lambda; sync end!; assign x = 0; },
          Start -> Retry { sync cd?; assign x = 0; },
          Retry -> Start { sync begin!; assign x = 0; },
          Retry -> Retry { sync cd?; assign x = 0; };
}
system Bus, Station;
)";
}
// Two stations sending at once means the bus has seen the collision.
const char* const csmaSafety =
    "A[] forall (i : id_t) forall (j : id_t) Station(i).Start && Station(j).Start && i != j imply Bus.Collision";

std::string tokenRing(int n)
{
    return "const int N = " + std::to_string(n) + R"(;
typedef int[0,N-1] id_t;
const int SA = 20;
const int TD = 1;
const int TTRT = 25 * N;
chan tt[N], rt[N];
id_t turn;
process Ring() {
    clock x;
    state pass { x <= TD }, hold;
    init pass;
    trans pass -> hold { guard x == TD; sync tt[turn]!; },
          hold -> pass { sync rt[turn]?; assign turn = (turn + 1) % N, x = 0; };
}
process Station(const id_t id) {
    clock trt, y;
    state idle, syncTx { y <= SA }, asyncTx { trt <= TTRT };
    init idle;
    trans idle -> syncTx { sync tt[id]?; assign y = 0; },
          syncTx -> idle { guard y == SA && trt >= TTRT; sync rt[id]!; assign trt = 0; },
          syncTx -> asyncTx { guard y == SA && trt < TTRT; },
          asyncTx -> idle { sync rt[id]!; assign trt = 0; };
}
system Ring, Station;
)";
}
const char* const tokenRingSafety =
    "A[] forall (i : id_t) forall (j : id_t) (Station(i).syncTx || Station(i).asyncTx) && "
    "(Station(j).syncTx || Station(j).asyncTx) imply i == j";

std::string trainGate(int n)
{
    return "const int N = " + std::to_string(n) + R"(;
typedef int[0,N-1] id_t;
chan appr[N], stop[N], leave[N];
urgent chan go[N];
process Train(const id_t id) {
    clock x;
    state Safe, Appr { x <= 20 }, Stop, Start { x <= 15 }, Cross { x <= 5 };
    init Safe;
    trans Safe -> Appr { sync appr[id]!; assign x = 0; },
          Appr -> Stop { guard x <= 10; sync stop[id]?; },
          Appr -> Cross { guard x >= 10; assign x = 0; },
          Stop -> Start { sync go[id]?; assign x = 0; },
          Start -> Cross { guard x >= 7; assign x = 0; },
          Cross -> Safe { guard x >= 3; sync leave[id]!; };
}
process Gate() {
    id_t list[N + 1];
    int[0,N] len;
    void enqueue(id_t element) { list[len++] = element; }
    void dequeue() {
        int i = 0;
        len -= 1;
        while (i < len) { list[i] = list[i + 1]; i++; }
        list[i] = 0;
    }
    id_t front() { return list[0]; }
    id_t tail() { return list[len - 1]; }
    state Free, Occ, Transient;
    commit Transient;
    init Free;
    trans Free -> Occ { select e : id_t; sync appr[e]?; assign enqueue(e); },
          Free -> Occ { guard len > 0; sync go[front()]!; },
          Occ -> Transient { select e : id_t; sync appr[e]?; assign enqueue(e); },
          Transient -> Occ { sync stop[tail()]!; },
          Occ -> Free { select e : id_t; guard e == front(); sync leave[e]?; assign dequeue(); };
}
system Train, Gate;
)";
}
const char* const trainGateSafety =
    "A[] forall (i : id_t) forall (j : id_t) Train(i).Cross && Train(j).Cross imply i == j";

/** Resets the process's peak resident size to its current one (Linux: "5" written to
 * /proc/self/clear_refs); false when the kernel refuses. */
/** A job that counts the states the search takes (one progress tick each). */
class CountingJob : public BasicJob
{
public:
    using BasicJob::BasicJob;
    void tick() override { ++explored; }
    int64_t explored = 0;
};

/** The passed/waiting set's "Size" figure in the job's collector; 0 when absent. */
int64_t storedStates(AbstractJob& job)
{
    auto* collector = dynamic_cast<DefaultStatisticsCollector*>(job.statistics.get());
    if (collector == nullptr)
        return 0;
    const StatisticsEntry* entry = collector->find("Size");
    return entry != nullptr && entry->provider != nullptr ? entry->provider->getStatistic(entry->id) : 0;
}

void checkModel(benchmark::State& state, const std::string& model, const char* query)
{
    int64_t explored = 0;
    int64_t stored = 0;
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QOVA::Document document;
        if (!QOVA::loadXTA(model.c_str(), document, true) || document.hasErrors()) {
            const std::string text = "model does not load: " +
                (document.errors.empty() ? std::string() : document.errors.front().toString());
            state.SkipWithError(text.c_str());
            return;
        }
        auto checker = std::make_shared<ModelChecker>(&document, VerificationOptions());
        checker->compileSystem();
        std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
        if (document.hasErrors() || builder->parseSingle(query) != PropertyBuilder::QueryCount::one) {
            state.SkipWithError("model or query does not compile");
            return;
        }
        auto counting = std::make_shared<CountingJob>(std::move(builder->getProperties().back()));
        std::shared_ptr<AbstractJob> job = counting;
        bench_memory::resetPeakResident();
        state.ResumeTiming();
        checker->check(job);
        state.PauseTiming();
        if (job->getStatus() != QUERY_SATISFIED) {
            state.SkipWithError("the property does not hold");
            return;
        }
        explored = counting->explored;
        stored = storedStates(*job);
        peak = std::max(peak, bench_memory::peakResidentKb());
        state.ResumeTiming();
    }
    state.counters["explored"] = static_cast<double>(explored);
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_CheckFischer(benchmark::State& state)
{
    checkModel(state, fischer(static_cast<int>(state.range(0))), fischerSafety);
}
void BM_CheckCsmaCd(benchmark::State& state)
{
    checkModel(state, csma(static_cast<int>(state.range(0))), csmaSafety);
}
void BM_CheckTokenRing(benchmark::State& state)
{
    checkModel(state, tokenRing(static_cast<int>(state.range(0))), tokenRingSafety);
}
void BM_CheckTrainGate(benchmark::State& state)
{
    checkModel(state, trainGate(static_cast<int>(state.range(0))), trainGateSafety);
}
// The supremum of the ring's clock: exact above its only constant (TD), so most states of
// the search carry a queried clock above its constant (the growing-clock stage's records).
void BM_SupTokenRing(benchmark::State& state)
{
    checkModel(state, tokenRing(static_cast<int>(state.range(0))), "sup: Ring.x");
}

BENCHMARK(BM_CheckFischer)->DenseRange(6, benchLargeSizes ? 12 : 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCsmaCd)->DenseRange(6, benchLargeSizes ? 12 : 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckTokenRing)->DenseRange(6, benchLargeSizes ? 14 : 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckTrainGate)->DenseRange(4, benchLargeSizes ? 8 : 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SupTokenRing)->DenseRange(6, benchLargeSizes ? 10 : 6)->Unit(benchmark::kMillisecond);

} // namespace
