// One step of a random run under a won safety strategy, under each strategy store: the
// federation store (0) and the decision-diagram store (1). Every step of such a run asks the
// strategy for its decision (a wait or a move) at the run's valuation, so the time of a step
// is mostly the store's answer.
//
// BM_RunStep/store/n: the game has n processes P0 .. P(n-1), each with its own clock x:
// Work (x <= 2) loops back to itself by the controller's move from x >= 1 (resetting x),
// and the environment moves it to Bad from x >= 2, so the strategy of "control: A[] !(P0.Bad
// || ...)" resets every clock in [1, 2). One iteration is the query "Pr[#<=K; 1](<> P0.Bad)
// under S": one run of K steps (K = 2000, 200 in builds with asserts). Counter "steps" is run
// steps per second.
//
// BM_RunStepChannels/store/n: the same kind of run in a game of n controller processes C0 ..
// C(n-1) and n environment processes E0 .. E(n-1) that meet on broadcast channels (random
// runs take no handshakes), so that each step asks who owns the synchronised edges and whether
// an urgent synchronisation holds time:
// - Ci (clock x): Work (x <= 2) goes to the urgent location Sig by the send h[i]! from x >= 1
//   (resetting x), and Sig back to Work by the send b[i]!; the environment moves Work to Bad
//   from x >= 2, and Work receives the environment's urgent send u[i]? (a loop);
// - Ei (clock y): Idle receives h[i]? into Got by the controller's edge (so h[i]! is the
//   controller's move), Got receives b[i]? back into Idle by the environment's edge (so b[i]!
//   is the environment's move when Ei is in Got), and Idle goes to Ready from y >= 1
//   (resetting y), from where the urgent send u[i]! leads back to Idle at once.
// The strategy of "control: A[] !(C0.Bad || ...)" sends h[i] in [1, 2) for every i. One
// iteration is one run of K steps as above.

#include "bench_sizes.h"
#include "games/kolu_model_checker.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "smc/registration.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::string stepGame(int processes)
{
    std::string xml = "<nta>";
    std::string system;
    for (int p = 0; p < processes; ++p) {
        const std::string name = "P" + std::to_string(p);
        xml += "<template><name>" + name +
               "</name><declaration>clock x;</declaration>"
               "<location id=\"w\"><name>Work</name><label kind=\"invariant\">x &lt;= 2</label>"
               "<label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"b\"><name>Bad</name><label kind=\"exponentialrate\">1</label></location>"
               "<init ref=\"w\"/>"
               "<transition><source ref=\"w\"/><target ref=\"w\"/><label kind=\"guard\">x &gt;= 1</label>"
               "<label kind=\"assignment\">x = 0</label></transition>"
               "<transition controllable=\"false\"><source ref=\"w\"/><target ref=\"b\"/>"
               "<label kind=\"guard\">x &gt;= 2</label></transition></template>";
        system += (p == 0 ? "" : ", ") + name;
    }
    return xml + "<system>system " + system + ";</system></nta>";
}

std::string channelGame(int pairs)
{
    const std::string count = std::to_string(pairs);
    std::string xml = "<nta><declaration>broadcast chan h[" + count + "]; urgent broadcast chan u[" + count +
                      "]; broadcast chan b[" + count + "];</declaration>";
    std::string system;
    auto edge = [](const char* from, const char* to, bool controllable, const std::string& guard,
                   const std::string& sync, const std::string& reset) {
        std::string e = std::string("<transition") + (controllable ? "" : " controllable=\"false\"") +
                        "><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>";
        if (!guard.empty())
            e += "<label kind=\"guard\">" + guard + "</label>";
        if (!sync.empty())
            e += "<label kind=\"synchronisation\">" + sync + "</label>";
        if (!reset.empty())
            e += "<label kind=\"assignment\">" + reset + "</label>";
        return e + "</transition>";
    };
    for (int p = 0; p < pairs; ++p) {
        const std::string i = std::to_string(p);
        xml += "<template><name>C" + i +
               "</name><declaration>clock x;</declaration>"
               "<location id=\"w\"><name>Work</name><label kind=\"invariant\">x &lt;= 2</label>"
               "<label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"s\"><name>Sig</name><urgent/></location>"
               "<location id=\"b\"><name>Bad</name><label kind=\"exponentialrate\">1</label></location>"
               "<init ref=\"w\"/>" +
               edge("w", "s", true, "x &gt;= 1", "h[" + i + "]!", "x = 0") + edge("s", "w", true, "", "b[" + i + "]!", "") +
               edge("w", "b", false, "x &gt;= 2", "", "") + edge("w", "w", false, "", "u[" + i + "]?", "") +
               "</template>";
        xml += "<template><name>E" + i +
               "</name><declaration>clock y;</declaration>"
               "<location id=\"i\"><name>Idle</name><label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"g\"><name>Got</name><label kind=\"exponentialrate\">1</label></location>"
               "<location id=\"r\"><name>Ready</name><label kind=\"exponentialrate\">1</label></location>"
               "<init ref=\"i\"/>" +
               edge("i", "g", true, "", "h[" + i + "]?", "") + edge("g", "i", false, "", "b[" + i + "]?", "") +
               edge("i", "r", false, "y &gt;= 1", "", "y = 0") + edge("r", "i", false, "", "u[" + i + "]!", "") +
               "</template>";
        system += (p == 0 ? "C" : ", C") + i + ", E" + i;
    }
    return xml + "<system>system " + system + ";</system></nta>";
}

std::string badOfAny(int processes, const char* prefix = "P")
{
    std::string bad;
    for (int p = 0; p < processes; ++p)
        bad += (p == 0 ? "" : " || ") + std::string(prefix) + std::to_string(p) + ".Bad";
    return bad;
}

/** A loaded game, its checker and its query builder. */
struct Session
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::shared_ptr<KoluModelChecker> checker;
    std::shared_ptr<PropertyBuilder> builder;

    Session(const std::string& xml, uint8_t store)
    {
        VerificationOptions options;
        options.seed = 1;
        options.strategyStore = store;
        if (QOVA::loadXMLBuffer(xml, *document, true) != 0)
            return;
        checker = std::make_shared<KoluModelChecker>(document.get(), options);
        checker->compileSystem();
        builder = checker->createPropertyBuilder();
    }

    /** The status of the query, -1 when it does not parse. */
    int32_t check(const std::string& query)
    {
        document->errors.clear();
        if (builder->parseSingle(query.c_str()) != PropertyBuilder::QueryCount::one)
            return -1;
        PropertyRecord record = std::move(builder->getProperties().back());
        builder->clear();
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(record));
        checker->check(job);
        return job->getStatus();
    }
};

/** Times runs under the won strategy of "control: A[] !(bad)" in the game: one iteration is one
 * run of K steps that asks for `goal`. */
void timeRunsUnderStrategy(benchmark::State& state, const std::string& xml, const std::string& bad,
                           const std::string& goal)
{
    smc::registerStatisticalEngines();
    const auto store = static_cast<uint8_t>(state.range(0));
    const int steps = benchLargeSizes ? 2000 : 200;
    Session session(xml, store);
    if (!session.checker || session.check("strategy S = control: A[] !(" + bad + ")") != QUERY_SATISFIED) {
        state.SkipWithError("the game is not won");
        return;
    }
    const std::string query = "Pr[#<=" + std::to_string(steps) + "; 1](<> " + goal + ") under S";
    for (auto _ : state) {
        if (session.check(query) == QUERY_ERROR) {
            state.SkipWithError("the run failed");
            return;
        }
    }
    state.counters["steps"] =
        benchmark::Counter(static_cast<double>(steps) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_RunStep(benchmark::State& state)
{
    const int processes = static_cast<int>(state.range(1));
    timeRunsUnderStrategy(state, stepGame(processes), badOfAny(processes), "P0.Bad");
}

void BM_RunStepChannels(benchmark::State& state)
{
    const int pairs = static_cast<int>(state.range(1));
    const std::string bad = badOfAny(pairs, "C");
    timeRunsUnderStrategy(state, channelGame(pairs), bad, bad);
}

void runStepChannelSizes(benchmark::internal::Benchmark* b)
{
    for (int store : {0, 1}) {
        b->Args({store, 1});
        if (benchLargeSizes) {
            // The game's zones grow fast with the number of independent clocks: three pairs
            // take seconds to solve, and many minutes under the decision-diagram store.
            b->Args({store, 2});
            if (store == 0)
                b->Args({store, 3});
        }
    }
}

void runStepSizes(benchmark::internal::Benchmark* b)
{
    for (int store : {0, 1}) {
        b->Args({store, 1});
        if (benchLargeSizes) {
            b->Args({store, 2});
            b->Args({store, 4});
        }
    }
}

}  // namespace

BENCHMARK(BM_RunStep)->Apply(runStepSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunStepChannels)->Apply(runStepChannelSizes)->Unit(benchmark::kMillisecond);
