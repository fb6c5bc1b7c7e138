// Benchmarks of the type and feature checks: generated XML models at growing
// scales, loaded through loadXMLBuffer (reading plus checking) and checked
// alone over an already read document. The check must stay linear in the
// size of the model; the fitted complexity and the time per transition show it.
#include "bench_sizes.h"
#include "qova/builders/document_builder.h"
#include "qova/checking/feature_checker.h"
#include "qova/checking/model_loader.h"
#include "qova/checking/type_checker.h"
#include "qova/document/document.h"
#include "qova/parser/xml_reader.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace QOVA;

/** A model of `templates` templates with ten locations and `transitions`
 * transitions each. Global functions read and write the globals, so every
 * call site asks for the functions' read and write sets; guards, updates,
 * invariants, selects and rates cover the main checks. */
std::string generateModel(int templates, int transitions)
{
    constexpr int locations = 10;
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>broadcast chan c;\n"
                      "const int N = 8;\nint[0,100] g[N];\ndouble d;\ntypedef struct { int a; bool b; } rec;\n"
                      "rec r = {1, true};\n";
    for (int f = 0; f < 20; ++f) {
        const std::string k = std::to_string(f % 8);
        // f writes the globals (updates call it), h only reads them (guards call it).
        xml += "int f" + std::to_string(f) + "(int a) {\n  int l = a + " + k + ";\n  for (i : int[0,N-1]) {\n"
               "    if (g[i] &lt; l) g[i]++;\n  }\n  return l % N;\n}\n";
        xml += "int h" + std::to_string(f) + "(int a) {\n  int l = a + " + k + ";\n  for (i : int[0,N-1]) {\n"
               "    if (g[i] &lt; l) l++;\n  }\n  return l % N;\n}\n";
    }
    xml += "</declaration>\n";
    for (int t = 0; t < templates; ++t) {
        const std::string prefix = "t" + std::to_string(t) + "_";
        xml += "<template>\n<name>T" + std::to_string(t) + "</name>\n<parameter>const int id</parameter>\n";
        xml += "<declaration>clock x;\nint v;</declaration>\n";
        for (int l = 0; l < locations; ++l)
            xml += "<location id=\"" + prefix + std::to_string(l) + "\">\n<name>L" + std::to_string(l) +
                   "</name>\n<label kind=\"invariant\">x &lt;= " + std::to_string(l + 5) + "</label>\n</location>\n";
        xml += "<init ref=\"" + prefix + "0\"/>\n";
        for (int e = 0; e < transitions; ++e) {
            const int source = e % locations;
            const int target = (e + 1 + e / locations) % locations;
            const std::string f = "f" + std::to_string(e % 20);
            const std::string h = "h" + std::to_string(e % 20);
            xml += "<transition>\n<source ref=\"" + prefix + std::to_string(source) + "\"/>\n<target ref=\"" +
                   prefix + std::to_string(target) + "\"/>\n<label kind=\"select\">s : int[0,3]</label>\n"
                   "<label kind=\"guard\">v &lt; " + std::to_string(e % 50) + " &amp;&amp; x &gt;= 1 &amp;&amp; " +
                   h + "(s) &lt; N</label>\n<label kind=\"synchronisation\">c" + (e % 2 == 0 ? "!" : "?") +
                   "</label>\n<label kind=\"assignment\">v = " + f + "(v), x = 0, g[id % N] = s, d = d + 0.5"
                   "</label>\n</transition>\n";
        }
        xml += "</template>\n";
    }
    xml += "<system>";
    for (int t = 0; t < templates; ++t)
        xml += "P" + std::to_string(t) + " = T" + std::to_string(t) + "(" + std::to_string(t) + ");\n";
    xml += "system ";
    for (int t = 0; t < templates; ++t)
        xml += (t == 0 ? "P" : ", P") + std::to_string(t);
    xml += ";</system>\n</nta>\n";
    return xml;
}

/** Fails the benchmark (before any timing) when the generated model is not
 * clean, so that the figures always measure a full check. */
bool modelIsClean(benchmark::State& state, const std::string& xml)
{
    Document document;
    loadXMLBuffer(xml, document, true);
    if (!document.hasErrors())
        return true;
    state.SkipWithError(document.errors[0].toString().c_str());
    return false;
}

void checkedModel(benchmark::internal::Benchmark* b)
{
    b->Arg(10)->Arg(40);
    if (!benchSanitized)
        b->Arg(160)->Arg(640);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

/** Reading plus checking, as the server loads a model. */
void BM_LoadXMLBuffer(benchmark::State& state)
{
    const int templates = static_cast<int>(state.range(0));
    const std::string xml = generateModel(templates, 50);
    if (!modelIsClean(state, xml))
        return;
    for (auto _ : state) {
        Document document;
        loadXMLBuffer(xml, document, true);
        benchmark::DoNotOptimize(document.getSupportedMethods());
    }
    state.SetComplexityN(templates);
    state.counters["transitions"] = templates * 50;
    state.counters["per_transition"] =
        benchmark::Counter(templates * 50, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadXMLBuffer)->Apply(checkedModel);

/** The type check and the feature check alone over a read document. */
void BM_TypeAndFeatureCheck(benchmark::State& state)
{
    const int templates = static_cast<int>(state.range(0));
    const std::string xml = generateModel(templates, 50);
    if (!modelIsClean(state, xml))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<Document>();
        {
            DocumentBuilder builder(*document);
            parseXMLBuffer(xml.c_str(), &builder, true);
        }
        state.ResumeTiming();
        {
            TypeChecker checker(*document, false);
            document->accept(checker);
        }
        FeatureChecker features(*document);
        benchmark::DoNotOptimize(features.getSupportedMethods());
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(templates);
    state.counters["per_transition"] =
        benchmark::Counter(templates * 50, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypeAndFeatureCheck)->Apply(checkedModel);

}  // namespace
