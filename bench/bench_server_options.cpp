// Time of "setOptions" against the length of its option string: the string is split and
// read in one pass each, so the time grows linearly (the complexity fit says "N"). The
// options library's own splitting and reading are measured beside it for comparison; its
// reader takes each token off the front of a vector and grows as N squared.
//
//   OptionString/Repeated/N      "--seed 1 " N times (refused: given twice)
//   OptionString/Grouped/N       "-" and N times "T" (refused: given twice)
//   OptionString/LongValue/N     "--prefix " and a value of N bytes (accepted)
//   OptionString/LibraryReader/N the library's split_unix and command-line reader on the
//                                repeated string (its parse, before the map refuses it)

#include "bench_sizes.h"
#include "server/option_parser.h"
#include "server/option_tokens.h"

#include <boost/program_options/parsers.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
/** Lengths from `first`, times `step`, up to `last`, with the fit of time to length; only the
 * first without large sizes (the sanitizer build runs each benchmark once). */
void lengths(benchmark::internal::Benchmark* b, int64_t first, int64_t last, int64_t step)
{
    if (!benchLargeSizes) {
        b->Arg(first);
        return;
    }
    for (int64_t n = first; n <= last; n *= step)
        b->Arg(n);
    b->Complexity();
}

std::string repeated(const std::string& piece, int64_t times)
{
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int64_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

void parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        VerificationOptions options;
        try {
            parseOptionString(options, text);
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
        benchmark::DoNotOptimize(options);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_OptionStringRepeated(benchmark::State& state) { parse(state, repeated("--seed 1 ", state.range(0))); }
BENCHMARK(BM_OptionStringRepeated)
    ->Name("OptionString/Repeated")
    ->Apply([](benchmark::internal::Benchmark* b) { lengths(b, 1000, 256000, 4); })
    ->Unit(benchmark::kMillisecond);

void BM_OptionStringGrouped(benchmark::State& state) { parse(state, "-" + repeated("T", state.range(0))); }
BENCHMARK(BM_OptionStringGrouped)
    ->Name("OptionString/Grouped")
    ->Apply([](benchmark::internal::Benchmark* b) { lengths(b, 4000, 1 << 20, 4); })
    ->Unit(benchmark::kMillisecond);

void BM_OptionStringLongValue(benchmark::State& state)
{
    parse(state, "--prefix " + std::string(static_cast<size_t>(state.range(0)), 'p'));
}
BENCHMARK(BM_OptionStringLongValue)
    ->Name("OptionString/LongValue")
    ->Apply([](benchmark::internal::Benchmark* b) { lengths(b, 32 << 10, 8 << 20, 4); })
    ->Unit(benchmark::kMillisecond);

void BM_OptionStringLibraryReader(benchmark::State& state)
{
    namespace po = boost::program_options;
    const std::string text = repeated("--seed 1 ", state.range(0));
    VerificationOptions options;
    const po::options_description all = describeAllOptions(options);
    for (auto _ : state) {
        const std::vector<std::string> tokens = po::split_unix(text, " \t", "'\"", "\\");
        benchmark::DoNotOptimize(po::command_line_parser(tokens).options(all).allow_unregistered().run());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_OptionStringLibraryReader)
    ->Name("OptionString/LibraryReader")
    ->Apply([](benchmark::internal::Benchmark* b) { lengths(b, 1000, 16000, 2); })
    ->Unit(benchmark::kMillisecond);
}  // namespace
