// Benchmark of the XML model reader on long markup in documents of encodings of several bytes a
// character (Shift_JIS, GBK, EUC-JP, Big5, GB18030): a small model with 1 to 8 MB of '>' in a
// comment, in the id and ref values the reader reads, in a CDATA section of a declaration (a
// line comment of the model's language) and in a processing instruction, each after the two
// characters U+65E5 U+672C in the document's encoding. libxml2's push parser tried such markup
// again from its start at every chunk holding a '>'; the time per load must grow linearly with
// the size, as it does for the same markup in UTF-8 (bench_parser_markup).
#include "bench_parser_load.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace bench_parser_encodings {

using bench_parser_load::sanitized;

struct Encoding
{
    const char* name;
    const char* nihon;  // U+65E5 U+672C in it
};

constexpr Encoding encodings[] = {
    {"Shift_JIS", "\x93\xFA\x96\x7B"}, {"GBK", "\xC8\xD5\xB1\xBE"},     {"EUC-JP", "\xC6\xFC\xCB\xDC"},
    {"Big5", "\xA4\xE9\xA5\xBB"},      {"GB18030", "\xC8\xD5\xB1\xBE"},
};

enum Kind : int64_t { comment, readValues, cdata, instruction };

std::string markedModel(const Encoding& encoding, Kind kind, std::size_t bytes)
{
    const std::string marked = encoding.nihon + std::string(bytes, '>');
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + encoding.name + "\"?>\n<nta>";
    const std::string tail = "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
                             "<system>system P;</system></nta>\n";
    switch (kind) {
    case comment: return head + "<!--" + marked + "--><declaration>int n;</declaration>" + tail;
    case readValues:
        return head + "<declaration>int n;</declaration><template><name>P</name><location id=\"a" + marked +
               "\"/><init ref=\"a" + marked + "\"/></template><system>system P;</system></nta>\n";
    case cdata: return head + "<declaration><![CDATA[int n; // " + marked + "\n]]></declaration>" + tail;
    case instruction: return head + "<?note " + marked + "?><declaration>int n;</declaration>" + tail;
    }
    return {};
}

void BM_XmlLongMarkupOfEncoding(benchmark::State& state)
{
    bench_parser_load::loadRepeatedly(state,
                                      markedModel(encodings[state.range(0)], static_cast<Kind>(state.range(1)),
                                                  static_cast<std::size_t>(state.range(2)) << 20),
                                      "the model has errors");
    state.SetLabel(encodings[state.range(0)].name);
}
void encodingSizes(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t encoding = 0; encoding < static_cast<int64_t>(std::size(encodings)); ++encoding)
        for (int64_t kind = comment; kind <= instruction; ++kind) {
            if (sanitized) {
                benchmark->Args({encoding, kind, 1});
                continue;
            }
            for (int64_t megabytes : {1, 2, 4, 8})
                benchmark->Args({encoding, kind, megabytes});
        }
}
BENCHMARK(BM_XmlLongMarkupOfEncoding)
    ->Apply(encodingSizes)
    ->ArgNames({"encoding", "kind", "MB"})
    ->Unit(benchmark::kMillisecond);

} // namespace bench_parser_encodings
