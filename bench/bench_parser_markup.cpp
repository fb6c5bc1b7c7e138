// Benchmark of the XML model reader on long markup of every kind: a small model with 1 to 4 MB
// of '>' in a comment of an ISO-8859-1 document, a comment inside a document type's internal
// subset, a CDATA section of a declaration (a line comment of the model's language), a
// processing instruction, and an attribute value (libxml2's push parser tried each again from
// its start at every chunk holding a '>'). The time per load must grow linearly with the size.
#include "qova/builders/document_builder.h"
#include "qova/document/document.h"
#include "qova/parser/xml_reader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace bench_parser_markup {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

enum Kind : int64_t { latin1Comment, subsetComment, cdata, instruction, attribute };

std::string markedModel(Kind kind, std::size_t bytes)
{
    const std::string body(bytes, '>');
    const std::string tail = "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
                             "<system>system P;</system></nta>\n";
    switch (kind) {
    case latin1Comment:
        return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<nta><!--" + body +
               "--><declaration>int n;</declaration>" + tail;
    case subsetComment:
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE nta [ <!--" + body +
               "--> ]>\n<nta><declaration>int n;</declaration>" + tail;
    case cdata: return "<nta><declaration><![CDATA[int n; // " + body + "\n]]></declaration>" + tail;
    case instruction: return "<nta><?note " + body + "?><declaration>int n;</declaration>" + tail;
    case attribute: return "<nta><declaration note=\"" + body + "\">int n;</declaration>" + tail;
    }
    return {};
}

void BM_XmlLongMarkup(benchmark::State& state)
{
    const std::string xml = markedModel(static_cast<Kind>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    std::size_t errors = 0;
    for (auto _ : state) {
        QOVA::Document document;
        QOVA::DocumentBuilder builder(document);
        QOVA::parseXMLBuffer(xml.c_str(), &builder, true);
        errors = document.errors.size();
        benchmark::DoNotOptimize(errors);
    }
    if (errors != 0) state.SkipWithError("the model has errors");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
void markupSizes(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t kind = latin1Comment; kind <= attribute; ++kind) {
        if (sanitized) {
            benchmark->Args({kind, 1});
            continue;
        }
        for (int64_t megabytes : {1, 2, 4})
            benchmark->Args({kind, megabytes});
    }
}
BENCHMARK(BM_XmlLongMarkup)->Apply(markupSizes)->ArgNames({"kind", "MB"})->Unit(benchmark::kMillisecond);

} // namespace bench_parser_markup
