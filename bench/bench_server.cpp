// Requests per second of the JSON layer: a request read by json_reader and a
// reply carrying its argument written by json_writer, for a typical small
// request and for a 1 MB string argument (the size of a large XML model).

#include "server/json_reader.h"
#include "server/json_writer.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace
{
std::string make_request(const std::string& args)
{
    std::string request = "{\"cmd\":\"newXMLSystem3\",\"args\":\"";
    for (char c : args) {
        if (c == '"' || c == '\\')
            request += '\\';
        request += c;
    }
    request += "\"}\n";
    return request;
}

// A model-like text: XML with quotes and line feeds, about size bytes long.
std::string make_model(size_t size)
{
    const std::string line = "<location id=\"id3\" x=\"-93\" y=\"-42\"><name>Wait</name><label kind=\"invariant\">"
                             "x &lt;= 5</label></location>\n";
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n";
    while (text.size() < size)
        text += line;
    text += "</nta>\n";
    return text;
}

void round_trip(benchmark::State& state, const std::string& request)
{
    std::string cmd, args;
    for (auto _ : state) {
        std::istringstream in(request);
        json_reader reader(in);
        reader.expect('{');
        reader.set_first_field(true);
        reader.read_string_field("cmd", cmd);
        reader.read_string_field("args", args);
        reader.expect('}');
        std::ostringstream out;
        json_writer writer(out);
        writer.write_reply("ok", args);
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}

void BM_SmallRequestRoundTrip(benchmark::State& state)
{
    round_trip(state, "{\"cmd\":\"setOptions\",\"args\":\"--search-order 1 --diagnostic 0 --alpha 0.05\"}\n");
}
BENCHMARK(BM_SmallRequestRoundTrip);

void BM_LargeModelRoundTrip(benchmark::State& state)
{
    round_trip(state, make_request(make_model(1 << 20)));
}
BENCHMARK(BM_LargeModelRoundTrip)->Unit(benchmark::kMillisecond);

void BM_DoubleWriting(benchmark::State& state)
{
    double x = 0.1;
    for (auto _ : state) {
        std::ostringstream out;
        json_writer writer(out);
        for (int i = 0; i < 1000; ++i)
            writer.write_point(x * i, -x * i);
        benchmark::DoNotOptimize(writer.pending().size());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DoubleWriting);
}  // namespace
