// Benchmark of the XML model reader on one long comment: a small model with a comment of
// 4 to 16 MB before its root, lines of text holding '>' and quotes but no '<' (the case in
// which libxml2's push parser looked back over the whole comment at every chunk). The time per load must grow linearly with the comment.
#include "bench_parser_load.h"

#include <benchmark/benchmark.h>

#include <string>

namespace bench_parser_comment {

using bench_parser_load::sanitized;

std::string commentedModel(std::size_t commentBytes)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!--";
    const std::string line = "  guard x > 2 && y >= 3 -> 'quoted' \"text\"\n";
    while (xml.size() < commentBytes)
        xml += line;
    xml += "-->\n<nta><declaration>int n;</declaration><template><name>P</name><location id=\"a\"/>"
           "<init ref=\"a\"/></template><system>system P;</system></nta>\n";
    return xml;
}

void BM_XmlLongComment(benchmark::State& state)
{
    bench_parser_load::loadRepeatedly(state, commentedModel(static_cast<std::size_t>(state.range(0)) << 20),
                                      "the commented model has errors");
}
void commentSizes(benchmark::internal::Benchmark* benchmark)
{
    if (sanitized) {
        benchmark->Arg(1);
        return;
    }
    for (int megabytes : {4, 8, 12, 16})
        benchmark->Arg(megabytes);
}
BENCHMARK(BM_XmlLongComment)->Apply(commentSizes)->Unit(benchmark::kMillisecond);

} // namespace bench_parser_comment
