// Benchmarks of the XML model reader: generated XML models loaded through the
// document builder at growing scales (time per load, per transition, and the
// peak resident size of the process), and one small model loaded 1,000 times
// in a row, reporting the time per load of the first and the last hundred
// loads so that growth over a long-lived server's life shows.
#include "bench_sizes.h"
#include "qova/builders/document_builder.h"
#include "qova/document/document.h"
#include "qova/parser/xml_reader.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace QOVA;

/** A model of the given size: every template has its locations in a ring
 * with invariants, and its transitions carry a guard, a synchronisation and
 * an assignment each. */
std::string generateModel(int templates, int locations, int transitions)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>chan c;\nint[0,100] g;\n"
                      "</declaration>\n";
    for (int t = 0; t < templates; ++t) {
        const std::string prefix = "t" + std::to_string(t) + "_";
        xml += "<template>\n<name>T" + std::to_string(t) + "</name>\n<parameter>const int id</parameter>\n";
        xml += "<declaration>clock x;\nint v;</declaration>\n";
        for (int l = 0; l < locations; ++l) {
            xml += "<location id=\"" + prefix + std::to_string(l) + "\" x=\"" + std::to_string(l * 10) +
                   "\" y=\"0\">\n<name>L" + std::to_string(l) + "</name>\n<label kind=\"invariant\">x &lt;= " +
                   std::to_string(l + 5) + "</label>\n</location>\n";
        }
        xml += "<init ref=\"" + prefix + "0\"/>\n";
        for (int e = 0; e < transitions; ++e) {
            const int source = e % locations;
            const int target = (e + 1 + e / locations) % locations;
            xml += "<transition>\n<source ref=\"" + prefix + std::to_string(source) + "\"/>\n<target ref=\"" +
                   prefix + std::to_string(target) + "\"/>\n<label kind=\"guard\">v &lt; " + std::to_string(e % 50) +
                   " &amp;&amp; x &gt; 1</label>\n<label kind=\"synchronisation\">c" + (e % 2 == 0 ? "!" : "?") +
                   "</label>\n<label kind=\"assignment\">v = v + 1, x = 0, g = id</label>\n"
                   "<nail x=\"1\" y=\"2\"/>\n</transition>\n";
        }
        xml += "</template>\n";
    }
    xml += "<system>";
    for (int t = 0; t < templates; ++t) {
        xml += "P" + std::to_string(t) + " = T" + std::to_string(t) + "(" + std::to_string(t) + ");\n";
    }
    xml += "system ";
    for (int t = 0; t < templates; ++t) xml += (t == 0 ? "P" : ", P") + std::to_string(t);
    xml += ";</system>\n<queries><query><formula>A[] not deadlock</formula></query></queries>\n</nta>\n";
    return xml;
}

std::size_t load(const std::string& xml)
{
    Document document;
    DocumentBuilder builder(document);
    parseXMLBuffer(xml.c_str(), &builder, true);
    return document.errors.size();
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_XmlLoad(benchmark::State& state)
{
    const int templates = static_cast<int>(state.range(0));
    const int locations = static_cast<int>(state.range(1));
    const int transitions = static_cast<int>(state.range(2));
    const std::string xml = generateModel(templates, locations, transitions);
    std::size_t errors = 0;
    for (auto _ : state) {
        errors = load(xml);
        benchmark::DoNotOptimize(errors);
    }
    if (errors != 0) state.SkipWithError("the generated model has errors");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
    state.counters["transitions"] = static_cast<double>(templates) * transitions;
    state.counters["per_transition"] = benchmark::Counter(static_cast<double>(templates) * transitions,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
// Twice the transitions per step, so that the times show whether the load
// grows linearly.
void loadScales(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({5, 50, 100})->Args({10, 100, 200});
    if (!benchSanitized) benchmark->Args({20, 200, 400})->Args({50, 200, 400});
}
BENCHMARK(BM_XmlLoad)->Apply(loadScales)->Unit(benchmark::kMillisecond);

void BM_XmlRepeatedLoads(benchmark::State& state)
{
    const std::string xml = generateModel(3, 20, 40);
    constexpr int loads = benchSanitized ? 20 : 1000;
    constexpr int window = loads / 10;
    double first = 0, last = 0;
    for (auto _ : state) {
        first = last = 0;
        for (int i = 0; i < loads; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(load(xml));
            const double micros =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            if (i < window) first += micros;
            if (i >= loads - window) last += micros;
        }
    }
    state.counters["first_tenth_us_per_load"] = first / window;
    state.counters["last_tenth_us_per_load"] = last / window;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_XmlRepeatedLoads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
