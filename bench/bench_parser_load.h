#pragma once
// The load the XML reader benchmarks time: a model text read into a fresh document, again and
// again; a load with errors stops the benchmark with the given text.
#include "bench_sizes.h"
#include "qova/builders/document_builder.h"
#include "qova/document/document.h"
#include "qova/parser/xml_reader.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench_parser_load {

inline constexpr bool sanitized = benchSanitized;

inline void loadRepeatedly(benchmark::State& state, const std::string& xml, const char* errorText)
{
    std::size_t errors = 0;
    for (auto _ : state) {
        QOVA::Document document;
        QOVA::DocumentBuilder builder(document);
        QOVA::parseXMLBuffer(xml.c_str(), &builder, true);
        errors = document.errors.size();
        benchmark::DoNotOptimize(errors);
    }
    if (errors != 0) state.SkipWithError(errorText);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

} // namespace bench_parser_load
