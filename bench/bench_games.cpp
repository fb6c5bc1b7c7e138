// Timed games solved end to end through the game search harness
// (games/test_harness.h). The generated family: M environment processes each
// issue a request (uncontrollable, at least K after their last one was served)
// and fail when it waits D time units; N controllers serve the requests
// (controllable synchronisation), each staying busy for a time between S and
// S + 1 chosen by the environment; a request comes at the latest 2K after the
// last one was served. The safety objective is "no environment
// fails"; the reachability flavour asks for the global clock t to reach 4K
// without a failure, so that zones follow t up to a bound that grows. S = 1 and
// D = ceil(M / N) * (S + 1) + 1 (enough for the controllers) stay fixed while K
// grows: in the reachability flavour the stored graph grows with K (the
// requests drift against t up to 4K); in the safety flavour a larger K only
// spaces the requests out, and the graph shrinks a little.
//
// Counters: "Size" (stored game states at the end), "Load" (peak size of the
// waiting list), "backward_per_state" (backward evaluations per stored state),
// "members_per_record" (winning, losing and accepting federation members per
// stored state), "forward" (forward keys expanded), "won" (the verdict) and
// "peak_rss_kb" (the process's peak resident size, reset before each run where
// the kernel allows it).
//
// Families: BM_Safety / BM_Reach over (N, M, K) with the defaults (priority 0,
// consumption 1); BM_SafetyOptions / BM_ReachOptions sweep priorities 0-4 and
// consumption 0/1 at one size; BM_SafetyReused times a second run over the
// state set the first one stored. Builds with asserts run the smallest sizes.
//
// Games under partial observability (the observation-set driver POKoluFilter,
// wired as the game checker wires it: a registry giving the observation-set
// waiting list, a job carrying the observation predicates, then the losing and
// the winning predicate; only the driver's put is timed). The generated
// family: N stations, each a door game played K rounds. In Init (no time
// passes) the environment opens door A1 or A2 and resets the station's clock;
// the controller must answer with the door's action (a_i in A1, b_i in A2; the
// other one leads to Bad) before the clock reaches 1, when the environment may
// move to Bad; a right answer counts the round and returns to Init; after K
// rounds Init moves on to Goal. The reachability flavour (A<>) asks for every
// station in Goal, the safety flavour (A[]) for no station in Bad. Observation
// predicate j watches station j mod N, in the order A1, A2, c >= 1, x >= 1,
// c >= 2, c >= 3, ... (c the station's rounds, x its clock). The controller
// keeps its choice while the observation stays the same, so it can answer two
// doors in a row only when the first answer changes what it sees: with 2N
// predicates (both doors of every station seen) both flavours are won; a
// single station is won once its A1 is seen; two stations whose A2 is unseen
// may wait behind A2 together, and then one of them is lost.
//
// Families: BM_POPredicates/objective/P sweeps the predicates 1-8 at one size
// ((N, K) = (2, 4)); BM_POSize/objective/N/K sweeps the size with P = 2N;
// BM_POSharedActions/objective/N/K is the same with the actions a and b shared
// by all stations: an action may then have several successors from one state
// (the controller's a may fire any station's a-edge, so with two stations
// behind different doors every choice may lead to Bad: both flavours lost);
// BM_POFindByMask/layout/sets times one lookup per mask 0-255 (the small masks
// of a game with up to 8 observations) over sets with those masks, in the set
// graph (layout 1: a mix of the mask picks the bucket) against a table that
// keys the same sets by their raw mask (layout 0: the top bits pick the
// bucket, so every small mask shares bucket 0 and each lookup walks all sets).
// Counters of the games: "sets" and "states" (observation sets and stored
// states at the end), "forward"/"backward" (set keys taken), "won",
// "ctrl_succ" and "stepBack_per_succ" (controllable successors met by the
// action stage, and its stepBack calls per such successor), "comparisons"
// (the set builder's zone comparisons, relationMemberwise) and
// "comparisons_per_set", "scanned" (sets findByMask looked at during the game)
// and "scanned_per_set"; "steps" (units of work that ticked the job: entries
// played, records compared, links followed...; BM_POProgressStep times one
// step of the work meter with a job whose tick does nothing, so steps times
// that is what the progress ticks cost a game); "lookup_scan" and "lookup_scan_raw": after the game,
// one lookup of each set's mask, the sets looked at per lookup in the graph
// and in a table of the same sets keyed by their raw masks (the layout above
// in which all of them share one bucket). "peak_rss_kb" is the process's peak
// resident size, "rss_growth_kb" the peak minus the resident size when the
// high-water mark was reset before the game: the pools and the heap keep what
// an earlier game freed, so memory figures are only meaningful for a
// configuration run alone in its process (--benchmark_filter with one name).

#include "bench_games_models.h"
#include "bench_memory.h"
#include "bench_sizes.h"
#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/action_filter.h"
#include "games/po/build_set_filter.h"
#include "games/po/local_reachability.h"
#include "games/po/po_hash_table.h"
#include "games/po/po_kolu_filter.h"
#include "games/po/po_progress.h"
#include "games/po/set_waiting_list.h"
#include "games/po/state_storage.h"
#include "games/test_harness.h"
#include "model/analysis/extrapolation_info.h"
#include "model/state/chained_hash_table.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "qova/checking/model_loader.h"
#include "verifier/filter_configuration.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using bench_games::anyFailure;
using bench_games::serviceGame;
using kolu::harness::GameOptions;
using kolu::harness::GameSetup;
using kolu::harness::Objective;


/** Solves the game once per iteration on a new state set (reused: a second run on the set the
 * first run of the iteration stored; only the second is timed). */
void solve(benchmark::State& state, Objective objective, int n, int m, int k, GameOptions options, bool reused)
{
    options.objective = objective;
    const bool reach = objective == Objective::reachability;
    std::unique_ptr<GameSetup> game;
    try {
        // Reachability: the global clock reaches 4K without a failure.
        game = std::make_unique<GameSetup>(serviceGame(n, m, k), reach ? "t >= " + std::to_string(4 * k) : "",
                                           anyFailure(m));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bool won = false;
    int64_t size = 0, load = 0, forward = 0, backward = 0, members = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = game->solver();
        if (reused)
            solver->run(options);
        bench_memory::resetPeakResident();
        state.ResumeTiming();
        won = solver->run(options);
        state.PauseTiming();
        const auto& c = solver->getCounters();
        size = solver->getStateSet().getSize();
        load = static_cast<int64_t>(c.peakLoad);
        forward = static_cast<int64_t>(c.forwardKeys);
        backward = static_cast<int64_t>(c.backwardKeys);
        members = static_cast<int64_t>(solver->storedMembers());
        peak = std::max(peak, bench_memory::peakResidentKb());
        solver.reset();
        state.ResumeTiming();
    }
    state.counters["Size"] = static_cast<double>(size);
    state.counters["Load"] = static_cast<double>(load);
    state.counters["forward"] = static_cast<double>(forward);
    state.counters["backward_per_state"] = size > 0 ? static_cast<double>(backward) / size : 0.0;
    state.counters["members_per_record"] = size > 0 ? static_cast<double>(members) / size : 0.0;
    state.counters["won"] = won ? 1.0 : 0.0;
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_Safety(benchmark::State& state)
{
    solve(state, Objective::safety, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), GameOptions(), false);
}

void BM_Reach(benchmark::State& state)
{
    solve(state, Objective::reachability, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), GameOptions(), false);
}

void BM_SafetyReused(benchmark::State& state)
{
    solve(state, Objective::safety, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), GameOptions(), true);
}

/** Priority and consumption at one size (the smallest without large sizes). */
void sweep(benchmark::State& state, Objective objective)
{
    GameOptions options;
    options.priority = static_cast<int>(state.range(0));
    options.consumption = static_cast<int>(state.range(1));
    if (benchLargeSizes)
        solve(state, objective, 2, 2, 4, options, false);
    else
        solve(state, objective, 1, 1, 2, options, false);
}

void BM_SafetyOptions(benchmark::State& state) { sweep(state, Objective::safety); }
void BM_ReachOptions(benchmark::State& state) { sweep(state, Objective::reachability); }

/** (N, M, K): the smallest first; the larger ones only in release builds. The reachability
 * flavour grows faster with K (zones follow the global clock up to 4K). */
void sizes(benchmark::internal::Benchmark* b, bool reach)
{
    b->ArgNames({"N", "M", "K"});
    b->Args({1, 1, 2});
    if (!benchLargeSizes)
        return;
    for (int k : {2, 4, 8})
        b->Args({1, 2, k});
    for (int k : {2, 4, 8})
        b->Args({2, 2, k});
    b->Args({2, 3, 2});
    if (!reach)
        b->Args({2, 3, 4});
}
void safetySizes(benchmark::internal::Benchmark* b) { sizes(b, false); }
void reachSizes(benchmark::internal::Benchmark* b) { sizes(b, true); }

void options(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"priority", "consumption"});
    for (int consumption : {0, 1})
        for (int priority = 0; priority <= 4; ++priority)
            b->Args({priority, consumption});
}

BENCHMARK(BM_Safety)->Apply(safetySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reach)->Apply(reachSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SafetyReused)->Apply(safetySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SafetyOptions)->Apply(options)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachOptions)->Apply(options)->Unit(benchmark::kMillisecond);

// ---- games under partial observability --------------------------------------------------

/** The door stations (see the top of the file) as XML: the controller's choices are the
 * actions a_i and b_i (shared: a and b for every station), which only the XML form names. */
std::string doorStations(int n, int k, bool shared)
{
    std::string declarations;
    for (int i = 0; i < n; ++i)
        declarations += "clock x" + std::to_string(i) + "; int[0," + std::to_string(k) + "] c" + std::to_string(i) +
                        " = 0; ";
    std::string xml = "<nta><declaration>" + declarations + "</declaration>";
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        const std::string x = "x" + id, c = "c" + id;
        const std::string a = shared ? "a" : "a" + id, b = shared ? "b" : "b" + id;
        const auto location = [&](const char* name, const std::string& invariant) {
            std::string text = "<location id=\"" + std::string(name) + "\"><name>" + name + "</name>";
            if (!invariant.empty())
                text += "<label kind=\"invariant\">" + invariant + "</label>";
            return text + "</location>";
        };
        // action empty: an environment edge.
        const auto edge = [&](const char* from, const char* to, const std::string& action, const std::string& guard,
                              const std::string& assign) {
            std::string text = action.empty() ? "<transition controllable=\"false\">"
                                              : "<transition action=\"" + action + "\">";
            text += "<source ref=\"" + std::string(from) + "\"/><target ref=\"" + to + "\"/>";
            if (!guard.empty())
                text += "<label kind=\"guard\">" + guard + "</label>";
            if (!assign.empty())
                text += "<label kind=\"assignment\">" + assign + "</label>";
            return text + "</transition>";
        };
        const std::string count = c + " = " + c + " + 1, " + x + " = 0";
        xml += "<template><name>S" + id + "</name>" + location("Init", x + " &lt;= 0") +
               location("A1", x + " &lt;= 1") + location("A2", x + " &lt;= 1") + location("Goal", "") +
               location("Bad", "") + "<init ref=\"Init\"/>" +
               edge("Init", "A1", "", c + " &lt; " + std::to_string(k), x + " = 0") +
               edge("Init", "A2", "", c + " &lt; " + std::to_string(k), x + " = 0") +
               edge("Init", "Goal", "", c + " == " + std::to_string(k), "") + edge("A1", "Init", a, "", count) +
               edge("A1", "Bad", b, "", "") + edge("A2", "Init", b, "", count) + edge("A2", "Bad", a, "", "") +
               edge("A1", "Bad", "", x + " &gt;= 1", "") + edge("A2", "Bad", "", x + " &gt;= 1", "") +
               "</template>";
    }
    xml += "<system>system ";
    for (int i = 0; i < n; ++i)
        xml += (i ? ", S" : "S") + std::to_string(i);
    return xml + ";</system></nta>";
}

/** Observation predicate j of n stations: station j mod n, the (j / n)-th of A1, A2, c >= 1,
 * x >= 1, c >= 2, c >= 3, ... */
std::string observation(int j, int n)
{
    const std::string id = std::to_string(j % n);
    const int m = j / n;
    switch (m) {
    case 0: return "S" + id + ".A1";
    case 1: return "S" + id + ".A2";
    case 2: return "c" + id + " >= 1";
    case 3: return "x" + id + " >= 1";
    default: return "c" + id + " >= " + std::to_string(m - 2);
    }
}

/** "S0.<loc> <op> S1.<loc> <op> ..." */
std::string everyStation(int n, const char* location, const char* op)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += (i ? std::string(" ") + op + " " : std::string()) + "S" + std::to_string(i) + "." + location;
    return text;
}


/** The door game of n stations, k rounds and p observations, with its compiled predicates
 * in the job's order (observations, losing, winning) and their clock bounds. */
struct POGame
{
    POGame(int objective, int n, int k, int p, bool shared)
        : model(kolu::harness::GameModel::fromXml(doorStations(n, k, shared))), safety(objective == 1)
    {
        for (int j = 0; j < p; ++j)
            predicates.push_back(model.predicate(observation(j, n)));
        // Reachability (A<> every Goal): no losing predicate. Safety (A[] no Bad): no winning one.
        predicates.push_back(model.predicate(safety ? everyStation(n, "Bad", "||") : "false"));
        predicates.push_back(model.predicate(safety ? "false" : everyStation(n, "Goal", "&&")));
        for (const auto& predicate : predicates)
            predicate->accept(bounds);
    }

    std::shared_ptr<BasicJob> job() const
    {
        PropertyRecord record;
        record.kind = safety ? 32 : 30;
        auto made = std::make_shared<BasicJob>(std::move(record));
        for (const auto& predicate : predicates)
            made->addArgument(QOVA::expression_t(), predicate);
        return made;
    }

    kolu::harness::GameModel model;
    bool safety;
    std::vector<std::shared_ptr<Expression>> predicates;
    ExtrapolationInfo bounds;
};

/** What one game counted. */
struct POFigures
{
    bool won = false;
    uint64_t sets = 0, states = 0, forward = 0, backward = 0;
    uint64_t controllable = 0, stepBacks = 0, comparisons = 0, scanned = 0;
    uint64_t replayed = 0, replayGraphScanned = 0, replayRawScanned = 0;  ///< replayLookups
    uint64_t steps = 0;  ///< steps of the driver's work meter
    int64_t peakKb = 0, growthKb = 0;
};

/** A set keyed by its raw mask: the layout in which the top bits of the mask pick the bucket. */
struct RawMaskSet : ChainedHashTable::Node
{
    int32_t mask = 0;
};

/** Sets looked at by one lookup of the mask in the raw-mask table; `found` counts the matches. */
uint64_t rawLookup(const ChainedHashTable& table, uint32_t mask, uint64_t& found)
{
    uint64_t scanned = 0;
    for (ChainedHashTable::Node* node = table.chain(mask); node != nullptr; node = node->next) {
        ++scanned;
        const auto* set = static_cast<const RawMaskSet*>(node);
        if (set->hash == mask && static_cast<uint32_t>(set->mask) == mask)
            ++found;
    }
    return scanned;
}

/** After the game (untimed): one lookup of each set's mask in the final graph, and the same
 * lookups in a table of the same sets keyed by their raw masks. The sets are those reachable
 * from the initial set over the edges (every set the builder makes is linked from the set
 * being explored). */
void replayLookups(const kolu::POKoluSetGraph& graph, POFigures& figures)
{
    std::vector<const kolu::POSetNode*> sets;
    std::unordered_set<const kolu::POSetNode*> seen;
    if (const kolu::POSetNode* initial = graph.initialSet()) {
        sets.push_back(initial);
        seen.insert(initial);
    }
    for (size_t i = 0; i < sets.size(); ++i)
        for (const kolu::POSetEdge* e = graph.outEdges(sets[i]); e != nullptr; e = e->next)
            if (seen.insert(e->target).second)
                sets.push_back(e->target);
    std::vector<RawMaskSet> rawSets(sets.size());
    ChainedHashTable raw;
    for (size_t i = 0; i < sets.size(); ++i) {
        rawSets[i].mask = sets[i]->mask;
        rawSets[i].hash = static_cast<uint32_t>(sets[i]->mask);
        raw.insert(&rawSets[i]);
    }
    uint64_t graphScanned = 0, rawScanned = 0, found = 0;
    std::vector<kolu::POSetNode*> out;
    for (const kolu::POSetNode* set : sets) {
        const uint64_t before = graph.scannedNodes();
        out.clear();
        graph.findByMask(static_cast<uint32_t>(set->mask), out);
        graphScanned += graph.scannedNodes() - before;
        rawScanned += rawLookup(raw, static_cast<uint32_t>(set->mask), found);
    }
    raw.clear();
    figures.replayed = sets.size();
    figures.replayGraphScanned = graphScanned;
    figures.replayRawScanned = rawScanned;
}

/** One game through a new driver, wired as the game checker wires it; only the put is timed. */
void playPO(benchmark::State& state, POGame& game, POFigures& figures)
{
    FilterConfiguration registry;
    registry.setFactory(stage_name::PO_KOLU_WAITING_LIST,
                        [](FilterConfiguration&) -> pipeline::Connectable* { return kolu::makeSetWaitingList(0); });
    std::shared_ptr<BasicJob> job = game.job();
    std::unique_ptr<kolu::POKoluFilter> driver(game.safety ? kolu::POKoluFilter::makeSafety(registry, nullptr)
                                                           : kolu::POKoluFilter::makeReachability(registry, nullptr));
    bool silent = true;
    int32_t defaultSearch = game.safety ? 1 : 0;
    uint8_t forwardOrder = 0, backwardOrder = 0;
    driver->setAllocator(kolu::testing::sharedAllocator());
    driver->setProperty(pipeline::key::SYSTEM, game.model.system.get());
    driver->setProperty(pipeline::key::JOB, job.get());
    driver->setProperty(pipeline::key::SILENT, &silent);
    driver->setProperty(pipeline::key::EXPRESSION_INFO, &game.bounds);
    driver->setProperty(kolu::key::FORWARDSEARCH, &forwardOrder);
    driver->setProperty(kolu::key::BACKWARDSEARCH, &backwardOrder);
    driver->setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
    driver->prepare();
    SymbolicState* initial = game.model.system->initialSymbolicState();
    bench_memory::resetPeakResident();
    const int64_t before = bench_memory::residentKb();
    state.ResumeTiming();
    try {
        figures.won = driver->put(initial);
    } catch (...) {
        state.PauseTiming();
        initial->release();
        driver->finish();
        throw;
    }
    state.PauseTiming();
    figures.peakKb = std::max(figures.peakKb, bench_memory::peakResidentKb());
    figures.growthKb = std::max(figures.growthKb, bench_memory::peakResidentKb() - before);
    initial->release();
    const kolu::POKoluSetGraph& graph = driver->getGraph();
    const kolu::POActionFilter& action = driver->localStage().actionStage();
    figures.sets = graph.size();
    figures.states = graph.getStorage().size();
    figures.forward = driver->forwardKeys();
    figures.backward = driver->backwardKeys();
    figures.controllable = action.controllableSuccessors();
    figures.stepBacks = action.stepBackCalls();
    figures.comparisons = driver->builderStage().comparisons();
    figures.scanned = graph.scannedNodes();
    figures.steps = driver->progressMeter().steps();
    replayLookups(graph, figures);
    driver->finish();
}

void solvePO(benchmark::State& state, int objective, int n, int k, int p, bool shared = false)
{
    std::unique_ptr<POGame> game;
    try {
        game = std::make_unique<POGame>(objective, n, k, p, shared);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    POFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        try {
            playPO(state, *game, figures);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            state.ResumeTiming();
            return;
        }
        state.ResumeTiming();  // the driver went while the timer was paused
    }
    const auto ratio = [](uint64_t a, uint64_t b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    state.counters["won"] = figures.won ? 1.0 : 0.0;
    state.counters["sets"] = static_cast<double>(figures.sets);
    state.counters["states"] = static_cast<double>(figures.states);
    state.counters["forward"] = static_cast<double>(figures.forward);
    state.counters["backward"] = static_cast<double>(figures.backward);
    state.counters["ctrl_succ"] = static_cast<double>(figures.controllable);
    state.counters["stepBack_per_succ"] = ratio(figures.stepBacks, figures.controllable);
    state.counters["comparisons"] = static_cast<double>(figures.comparisons);
    state.counters["comparisons_per_set"] = ratio(figures.comparisons, figures.sets);
    state.counters["scanned"] = static_cast<double>(figures.scanned);
    state.counters["scanned_per_set"] = ratio(figures.scanned, figures.sets);
    state.counters["steps"] = static_cast<double>(figures.steps);
    state.counters["lookup_scan"] = ratio(figures.replayGraphScanned, figures.replayed);
    state.counters["lookup_scan_raw"] = ratio(figures.replayRawScanned, figures.replayed);
    state.counters["peak_rss_kb"] = static_cast<double>(figures.peakKb);
    state.counters["rss_growth_kb"] = static_cast<double>(figures.growthKb);
}

/** One size (N, K): (2, 4) in release builds, (1, 1) with asserts. */
void BM_POPredicates(benchmark::State& state)
{
    const int n = benchLargeSizes ? 2 : 1;
    const int k = benchLargeSizes ? 4 : 1;
    solvePO(state, static_cast<int>(state.range(0)), n, k, static_cast<int>(state.range(1)));
}

void BM_POSize(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(1));
    solvePO(state, static_cast<int>(state.range(0)), n, static_cast<int>(state.range(2)), 2 * n);
}

/** The stations share the actions a and b: an action then has one edge per station in the
 * door it opens, so one entry can meet several successors of one action. (N, K) with P = 2N. */
void BM_POSharedActions(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(1));
    solvePO(state, static_cast<int>(state.range(0)), n, static_cast<int>(state.range(2)), 2 * n, true);
}

void poPredicateArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"objective", "P"});
    for (int objective : {0, 1}) {
        b->Args({objective, 1});
        if (benchLargeSizes)
            for (int p = 2; p <= 8; ++p)
                b->Args({objective, p});
    }
}

void poSizeArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"objective", "N", "K"});
    for (int objective : {0, 1}) {
        b->Args({objective, 1, 1});
        if (!benchLargeSizes)
            continue;
        for (int k : {4, 16, 64})
            b->Args({objective, 1, k});
        for (int k : {1, 4, 8, 16})
            b->Args({objective, 2, k});
        for (int k : {1, 2})
            b->Args({objective, 3, k});
        b->Args({objective, 4, 1});
    }
}

void poSharedArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"objective", "N", "K"});
    for (int objective : {0, 1}) {
        b->Args({objective, 2, 1});
        if (!benchLargeSizes)
            continue;
        b->Args({objective, 2, 4});
        b->Args({objective, 3, 1});
        b->Args({objective, 4, 1});
    }
}

BENCHMARK(BM_POPredicates)->Apply(poPredicateArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_POSize)->Apply(poSizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_POSharedActions)->Apply(poSharedArgs)->Unit(benchmark::kMillisecond);

/** Sets with the masks 0-255 (set i has mask i mod 256), one lookup per mask and iteration:
 * layout 0 keys them by the raw mask (every one in bucket 0), layout 1 is the set graph. */
void BM_POFindByMask(benchmark::State& state)
{
    constexpr uint32_t kMasks = 256;
    const bool graphLayout = state.range(0) != 0;
    const auto count = static_cast<uint32_t>(state.range(1));
    std::unique_ptr<kolu::harness::GameModel> model;
    try {
        model = std::make_unique<kolu::harness::GameModel>("clock x;\nprocess P() { state A; init A; }\nsystem P;\n");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    auto storage = std::make_shared<kolu::POKoluStateStorage>();
    storage->setAllocator(kolu::testing::sharedAllocator());
    storage->setProperty(pipeline::key::SYSTEM, model->system.get());
    auto graph = std::make_shared<kolu::POKoluSetGraph>();
    graph->setProperty(kolu::key::POSTATESTORAGE, storage.get());
    ChainedHashTable raw;
    std::vector<RawMaskSet> rawSets(graphLayout ? 0 : count);
    SymbolicState* s = model->system->initialSymbolicState();
    for (uint32_t i = 0; i < count; ++i) {
        const auto mask = static_cast<int32_t>(i % kMasks);
        if (graphLayout) {
            s->tag = mask;
            kolu::POStoredState* record = storage->insert(*s);
            graph->newSet({{record}});
            storage->release(record);
        } else {
            rawSets[i].mask = mask;
            rawSets[i].hash = static_cast<uint32_t>(mask);
            raw.insert(&rawSets[i]);
        }
    }
    s->release();

    uint64_t scanned = 0, found = 0, lookups = 0;
    std::vector<kolu::POSetNode*> out;
    for (auto _ : state) {
        for (uint32_t m = 0; m < kMasks; ++m) {
            if (graphLayout) {
                out.clear();
                graph->findByMask(m, out);
                found += out.size();
            } else {
                scanned += rawLookup(raw, m, found);
            }
            ++lookups;
        }
        benchmark::DoNotOptimize(found);
    }
    if (graphLayout)
        scanned = graph->scannedNodes();
    raw.clear();
    state.counters["sets"] = static_cast<double>(count);
    state.counters["scanned_per_lookup"] = lookups > 0 ? static_cast<double>(scanned) / static_cast<double>(lookups) : 0.0;
    state.counters["found_per_lookup"] = lookups > 0 ? static_cast<double>(found) / static_cast<double>(lookups) : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(lookups));
}

void findByMaskArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"layout", "sets"});
    for (int layout : {0, 1}) {
        b->Args({layout, 256});
        if (benchLargeSizes)
            for (int sets : {1024, 4096, 16384})
                b->Args({layout, sets});
    }
}

BENCHMARK(BM_POFindByMask)->Apply(findByMaskArgs)->Unit(benchmark::kMicrosecond);

/** One step of the work meter: the job's tick (a virtual call; the job here does nothing) and
 * the stop test. */
void BM_POProgressStep(benchmark::State& state)
{
    BasicJob job{PropertyRecord{}};
    AbstractJob* ticked = &job;
    benchmark::DoNotOptimize(ticked);  // the tick stays a virtual call, as in a game
    kolu::POProgress meter;
    meter.setJob(ticked);
    for (auto _ : state) {
        meter.step();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(meter.steps());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_POProgressStep);

/** Inserting N nodes (hashes spread by a multiplicative mix) into the table of the
 * partial-observability stores (table 1, growing two old buckets per insertion) and into the
 * table that doubles at once (table 0). "longest_insert_us" is the longest single insertion:
 * the pause a doubling makes in the work between two steps of the work meter. */
template <typename Table>
void insertAll(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(1));
    std::vector<ChainedHashTable::Node> nodes(count);
    for (size_t i = 0; i < count; ++i)
        nodes[i].hash = static_cast<uint32_t>(i) * 2654435761u;
    double longest = 0;
    for (auto _ : state) {
        Table table;
        for (auto& node : nodes) {
            const auto begin = std::chrono::steady_clock::now();
            table.insert(&node);
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - begin;
            longest = std::max(longest, took.count());
        }
        benchmark::DoNotOptimize(table.size());
    }
    state.counters["longest_insert_us"] = longest;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
void BM_POHashTableInsert(benchmark::State& state)
{
    if (state.range(0) == 1)
        insertAll<kolu::POHashTable>(state);
    else
        insertAll<ChainedHashTable>(state);
}
BENCHMARK(BM_POHashTableInsert)
    ->ArgNames({"table", "nodes"})
    ->ArgsProduct({{0, 1}, {1 << 16, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace
