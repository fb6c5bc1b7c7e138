// Benchmark of the XML model reader on long markup of every kind: a small model with 1 to 8 MB
// of '>' in a comment of an ISO-8859-1 document, a comment inside a document type's internal
// subset, a CDATA section of a declaration (a line comment of the model's language), a
// processing instruction, an attribute value the reader never reads, the id and ref values it
// reads (in UTF-8 and in ISO-8859-1), and a comment, a CDATA section and an instruction of
// windows-1252 and ISO-8859-15 documents (libxml2's push parser tried each again from its
// start at every chunk holding a '>'). The time per load must grow linearly with the size.
#include "bench_parser_load.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace bench_parser_markup {

using bench_parser_load::sanitized;

enum Kind : int64_t {
    latin1Comment,
    subsetComment,
    cdata,
    instruction,
    attribute,
    readValues,        // the id of a location and the ref of its init
    latin1Id,          // the same in ISO-8859-1, after a character beyond ASCII
    cp1252Comment,     // a comment of a windows-1252 document
    latin9Comment,     // a comment of an ISO-8859-15 document
    cp1252Cdata,       // a CDATA section of a windows-1252 document
    cp1252Instruction  // a processing instruction of a windows-1252 document
};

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
    case readValues:
    case latin1Id: {
        const std::string head = kind == latin1Id ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" : "";
        const std::string id = (kind == latin1Id ? "a\xE9" : "a") + body;
        return head + "<nta><declaration>int n;</declaration><template><name>P</name><location id=\"" + id +
               "\"/><init ref=\"" + id + "\"/></template><system>system P;</system></nta>\n";
    }
    case cp1252Comment:
    case latin9Comment:
        return std::string("<?xml version=\"1.0\" encoding=\"") +
               (kind == cp1252Comment ? "windows-1252" : "ISO-8859-15") + "\"?>\n<nta><!--\x80" + body +
               "--><declaration>int n;</declaration>" + tail;
    case cp1252Cdata:
        return "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<nta><declaration><![CDATA[int n; // \x80" +
               body + "\n]]></declaration>" + tail;
    case cp1252Instruction:
        return "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<nta><?note \x80" + body +
               "?><declaration>int n;</declaration>" + tail;
    }
    return {};
}

void BM_XmlLongMarkup(benchmark::State& state)
{
    bench_parser_load::loadRepeatedly(
        state, markedModel(static_cast<Kind>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20),
        "the model has errors");
}
void markupSizes(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t kind = latin1Comment; kind <= cp1252Instruction; ++kind) {
        if (sanitized) {
            benchmark->Args({kind, 1});
            continue;
        }
        for (int64_t megabytes : {1, 2, 4, 8})
            benchmark->Args({kind, megabytes});
    }
}
BENCHMARK(BM_XmlLongMarkup)->Apply(markupSizes)->ArgNames({"kind", "MB"})->Unit(benchmark::kMillisecond);

} // namespace bench_parser_markup
