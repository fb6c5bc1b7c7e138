// Benchmarks of model loading as the server does it: an XML model text read
// into a document, type-checked and feature-checked (loadXMLBuffer). Four
// generated model shapes at 1, 10 and 50 MB:
//   - many templates, each with a few locations and transitions;
//   - one template with many transitions;
//   - one large global declaration block (mostly plain `int eN = 0;`);
//   - a token ring: one process per node, with its own channel and variables;
//   - a declaration block of many small groups, each a constant, a bounded
//     integer, an initialised array, a struct type with a variable of it and a
//     function with a ranged `for` and a `while` loop.
// Two more at 1, 2 and 4 MB: a declaration block that is one run of blanks or
// of line feeds before a single declaration. A run is one lexeme, so these
// show whether the lexer's time stays linear in the length of a lexeme (the
// time per MB must not grow with the size).
// Counters: MB of model text loaded per second ("MB") and the peak heap bytes
// per input byte ("heap_per_byte"): every malloc of the process counts, the XML
// library's too, the node pool's blocks given out (its slabs outlive a
// document, and later loads reuse them) and the buffers it maps (large name
// indexes and texts; the pages of a text that the lexer gives back while it
// reads still count, so the figure is an upper bound there). Not measured
// under the sanitizers, whose allocator cannot be wrapped. "rss_per_byte" is
// the growth of the process's peak resident size during the first load of the
// model, per input byte: that load takes its slabs and pages from the system
// (later loads reuse them), so run one model per process for a figure that
// does not depend on what ran before.
#include "bench_memory.h"
#include "bench_sizes.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "qova/document/node_pool.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

// ---- heap accounting -------------------------------------------------------
// Every allocation function of the C library is wrapped so that the live heap
// bytes and their peak are known. The wrapped functions hand the work to the
// C library's own entry points.

#if !defined(VELTRA_BENCH_SANITIZED)
#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

/** The heap in use: what malloc gave out, and the blocks given out from the
 * node pool's slabs and the buffers it mapped (which it maps itself). */
int64_t inUse(int64_t mallocBytes)
{
    return mallocBytes + QOVA::NodePool::bytesInUseOnThisThread();
}

void notePeak(int64_t now)
{
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
}

void noteAllocated(void* p)
{
    if (p == nullptr)
        return;
    const auto size = static_cast<int64_t>(malloc_usable_size(p));
    notePeak(inUse(liveBytes.fetch_add(size) + size));
}

void noteFreed(void* p)
{
    if (p != nullptr)
        liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    void* p = __libc_malloc(size);
    noteAllocated(p);
    return p;
}
void* calloc(std::size_t count, std::size_t size)
{
    void* p = __libc_calloc(count, size);
    noteAllocated(p);
    return p;
}
void* realloc(void* old, std::size_t size)
{
    noteFreed(old);
    void* p = __libc_realloc(old, size);
    // A failed realloc leaves the old block in place.
    noteAllocated(p != nullptr || size == 0 ? p : old);
    return p;
}
void free(void* p)
{
    noteFreed(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    void* p = __libc_memalign(alignment, size);
    noteAllocated(p);
    return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* p = memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t size)
{
    return memalign(4096, size);
}
void* pvalloc(std::size_t size)
{
    return memalign(4096, (size + 4095) & ~std::size_t{4095});
}
}

namespace {
void resetPeak()
{
    peakBytes.store(inUse(liveBytes.load()));
}
int64_t heapNow()
{
    return inUse(liveBytes.load());
}
int64_t heapPeak()
{
    // Pool blocks taken since the last malloc count too.
    notePeak(heapNow());
    return peakBytes.load();
}
}  // namespace
#else
namespace {
void resetPeak() {}
int64_t heapNow()
{
    return 0;
}
int64_t heapPeak()
{
    return 0;
}
}  // namespace
#endif

namespace {

using namespace QOVA;

constexpr std::size_t megabyte = 1 << 20;

const char* const header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n";

/** Global declarations every shape starts with. */
std::string commonDeclarations()
{
    return "<declaration>broadcast chan go;\nconst int N = 8;\nint[0,100] g[N];\nclock now;\n"
           "int f(int a) {\n  int l = a + 1;\n  for (i : int[0,N-1]) {\n    if (g[i] &lt; l) g[i]++;\n  }\n"
           "  return l % N;\n}\n</declaration>\n";
}

/** One template body of `locations` locations and `transitions` transitions,
 * named T<t> and with location ids prefixed by p. */
std::string templateText(const std::string& name, const std::string& p, int locations, int transitions)
{
    std::string xml = "<template>\n<name>" + name + "</name>\n<parameter>const int id</parameter>\n"
                      "<declaration>clock x;\nint v;\nint[0,5] w = 2;</declaration>\n";
    for (int l = 0; l < locations; ++l)
        xml += "<location id=\"" + p + std::to_string(l) + "\" x=\"" + std::to_string(l * 40) +
               "\" y=\"0\">\n<name>L" + std::to_string(l) + "</name>\n<label kind=\"invariant\">x &lt;= " +
               std::to_string(l + 5) + "</label>\n</location>\n";
    xml += "<init ref=\"" + p + "0\"/>\n";
    for (int e = 0; e < transitions; ++e) {
        const int source = e % locations;
        const int target = (e + 1 + e / locations) % locations;
        xml += "<transition>\n<source ref=\"" + p + std::to_string(source) + "\"/>\n<target ref=\"" + p +
               std::to_string(target) + "\"/>\n<label kind=\"select\">s : int[0,3]</label>\n"
               "<label kind=\"guard\">v &lt; " + std::to_string(e % 50) + " &amp;&amp; x &gt;= 1 &amp;&amp; w + s &lt; N</label>\n"
               "<label kind=\"synchronisation\">go" + (e % 2 == 0 ? "!" : "?") +
               "</label>\n<label kind=\"assignment\">v = f(v), x = 0, g[id % N] = s, w = (w + 1) % 5</label>\n"
               "</transition>\n";
    }
    return xml + "</template>\n";
}

/** The system line over the instances P0 .. P(count-1). */
std::string systemText(int count)
{
    std::string xml;
    xml += "system ";
    for (int i = 0; i < count; ++i)
        xml += (i == 0 ? "P" : ", P") + std::to_string(i);
    return xml + ";</system>\n</nta>\n";
}

std::string manyTemplates(std::size_t bytes)
{
    std::string xml = header + commonDeclarations();
    std::string system = "<system>";
    int count = 0;
    while (xml.size() + system.size() + 8 * count < bytes) {
        const std::string t = std::to_string(count);
        xml += templateText("T" + t, "t" + t + "_", 6, 12);
        system += "P" + t + " = T" + t + "(" + std::to_string(count % 8) + ");\n";
        ++count;
    }
    return xml + system + systemText(count);
}

std::string oneTemplate(std::size_t bytes)
{
    // The transitions are about 316 bytes each.
    const std::string fixed = header + commonDeclarations() + "<system>P0 = T(0);\n" + systemText(1);
    const int transitions = static_cast<int>((bytes - std::min(bytes, fixed.size() + 2000)) / 316) + 1;
    return header + commonDeclarations() + templateText("T", "l", 20, transitions) + "<system>P0 = T(0);\n" +
           systemText(1);
}

std::string declarationBlock(std::size_t bytes)
{
    std::string xml = std::string(header) + "<declaration>const int N = 8;\n";
    for (int i = 0; xml.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 10) {
        case 7: xml += "int[0,10] b" + n + " = 3;\n"; break;
        case 8: xml += "bool c" + n + " = true;\n"; break;
        case 9: xml += "const int k" + n + " = " + std::to_string(i % 100) + ";\n"; break;
        default: xml += "int e" + n + " = 0;\n"; break;
        }
    }
    xml += "clock x;\n</declaration>\n<template>\n<name>T</name>\n<location id=\"a\"/>\n<init ref=\"a\"/>\n"
           "</template>\n<system>P0 = T();\n";
    return xml + systemText(1);
}

std::string tokenRing(std::size_t bytes)
{
    // Per node: its state, clock and history in the global declarations, its
    // instance and its place in the system line.
    constexpr std::size_t fixed = 1600;
    std::string declarations;
    std::string instances;
    int nodes = 0;
    while (nodes < 2 || fixed + declarations.size() + instances.size() + 8 * nodes < bytes) {
        const std::string n = std::to_string(nodes);
        declarations += "int[0,3] state" + n + " = 0;\nclock wait" + n + ";\nint[0,100] seen" + n + "[2] = {0, " +
                        std::to_string(nodes % 100) + "};\n";
        instances += "P" + n + " = Node(" + n + ", state" + n + ", wait" + n + ", seen" + n + ");\n";
        ++nodes;
    }
    return std::string(header) + "<declaration>const int N = " + std::to_string(nodes) +
           ";\ntypedef int[0,N-1] id_t;\nchan pass[N];\nint[0,N] holder = 0;\nint[0,1000] rounds = 0;\n" +
           declarations +
           "</declaration>\n<template>\n<name>Node</name>\n<parameter>const id_t id, int[0,3] &amp;st, "
           "clock &amp;w, int[0,100] &amp;seen[2]</parameter>\n<declaration>int[0,5] held = 0;</declaration>\n"
           "<location id=\"idle\" x=\"0\" y=\"0\"><name>Idle</name></location>\n"
           "<location id=\"busy\" x=\"100\" y=\"0\"><name>Busy</name>"
           "<label kind=\"invariant\">w &lt;= 3</label></location>\n<init ref=\"idle\"/>\n"
           "<transition><source ref=\"idle\"/><target ref=\"busy\"/>"
           "<label kind=\"synchronisation\">pass[id]?</label>"
           "<label kind=\"assignment\">w = 0, st = 1, holder = id, seen[0]++</label></transition>\n"
           "<transition><source ref=\"busy\"/><target ref=\"idle\"/>"
           "<label kind=\"guard\">w &gt;= 1 &amp;&amp; held &lt; 5</label>"
           "<label kind=\"synchronisation\">pass[(id + 1) % N]!</label>"
           "<label kind=\"assignment\">st = 0, held = (held + 1) % 5, rounds = (rounds + 1) % 1000</label>"
           "</transition>\n</template>\n<system>" +
           instances + systemText(nodes);
}

/** A declaration block of small groups repeated with new names: a constant, a
 * bounded integer, an array of eight with an initialiser, a typedef of a
 * two-field struct with a variable of it, and a function with a `for` over a
 * range and a `while` loop. */
std::string declarationGroups(std::size_t bytes)
{
    std::string xml = std::string(header) + "<declaration>";
    for (int i = 0; xml.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        xml += "const int K" + n + " = " + std::to_string(i % 7 + 1) + ";\nint[0,100] v" + n + " = " +
               std::to_string(i % 100) + ";\nint a" + n + "[8] = {1, 2, 3, 4, 5, 6, 7, " + std::to_string(i % 50) +
               "};\ntypedef struct { int x; bool y; } S" + n + ";\nS" + n + " s" + n + " = {" +
               std::to_string(i % 10) + ", true};\nint f" + n + "(int p) {\n  int r = p;\n  for (i : int[0,7]) {\n"
               "    r = r + a" + n + "[i];\n  }\n  while (r &gt; K" + n + ") {\n    r = r - K" + n + ";\n  }\n"
               "  s" + n + ".x = r;\n  return r + v" + n + ";\n}\n";
    }
    xml += "clock x;\n</declaration>\n<template>\n<name>T</name>\n<location id=\"a\"/>\n<init ref=\"a\"/>\n"
           "</template>\n<system>P0 = T();\n";
    return xml + systemText(1);
}

/** One declaration behind a run of the given character of about `bytes`. */
std::string whiteRun(std::size_t bytes, char blank)
{
    return std::string(header) + "<declaration>" + std::string(bytes, blank) +
           "int v;\n</declaration>\n<template>\n<name>T</name>\n<location id=\"a\"/>\n<init ref=\"a\"/>\n"
           "</template>\n<system>P0 = T();\n" + systemText(1);
}

/** The generated text of a shape at a size, made once per process. */
const std::string& model(int shape, std::size_t megabytes)
{
    static std::map<std::pair<int, std::size_t>, std::string> cache;
    auto [it, added] = cache.try_emplace({shape, megabytes});
    if (added) {
        const std::size_t bytes = megabytes * megabyte;
        switch (shape) {
        case 0: it->second = manyTemplates(bytes); break;
        case 1: it->second = oneTemplate(bytes); break;
        case 2: it->second = declarationBlock(bytes); break;
        case 4: it->second = whiteRun(bytes, ' '); break;
        case 5: it->second = whiteRun(bytes, '\n'); break;
        case 6: it->second = declarationGroups(bytes); break;
        default: it->second = tokenRing(bytes); break;
        }
    }
    return it->second;
}

/** Loads the shape at the size (in MB) given as the argument; fails the
 * benchmark before any timing when the model is not clean. */
void load(benchmark::State& state, int shape)
{
    const std::string& xml = model(shape, static_cast<std::size_t>(state.range(0)));
    // The resident figure of the model's first load in this process (the
    // benchmark library calls this function more than once per model).
    static std::map<const std::string*, double> firstLoadResident;
    const bool first = !firstLoadResident.contains(&xml);
    const bool peakReset = first && bench_memory::resetPeakResident();
    const int64_t residentBefore = first ? bench_memory::residentKb() : 0;
    {
        Document document;
        loadXMLBuffer(xml, document, true);
        if (first)
            firstLoadResident[&xml] = peakReset && residentBefore > 0
                                          ? static_cast<double>(bench_memory::peakResidentKb() - residentBefore) *
                                                1024 / static_cast<double>(xml.size())
                                          : -1;
        if (document.hasErrors()) {
            state.SkipWithError(document.errors[0].toString().c_str());
            return;
        }
    }
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = heapNow();
        resetPeak();
        {
            Document document;
            loadXMLBuffer(xml, document, true);
            benchmark::DoNotOptimize(document.getSupportedMethods());
            peak = std::max<int64_t>(peak, heapPeak() - before);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(xml.size()) / megabyte,
                                                benchmark::Counter::kIsIterationInvariantRate);
    if (!benchSanitized)
        state.counters["heap_per_byte"] = static_cast<double>(peak) / static_cast<double>(xml.size());
    if (const double resident = firstLoadResident[&xml]; resident >= 0)
        state.counters["rss_per_byte"] = resident;
}

void sizes(benchmark::internal::Benchmark* b)
{
    // The smallest first: the sanitizer build runs every benchmark once.
    b->Arg(1);
    if (!benchSanitized)
        b->Arg(10)->Arg(50);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_LoadManyTemplates(benchmark::State& state)
{
    load(state, 0);
}
BENCHMARK(BM_LoadManyTemplates)->Apply(sizes);

void BM_LoadOneTemplate(benchmark::State& state)
{
    load(state, 1);
}
BENCHMARK(BM_LoadOneTemplate)->Apply(sizes);

void BM_LoadDeclarationBlock(benchmark::State& state)
{
    load(state, 2);
}
BENCHMARK(BM_LoadDeclarationBlock)->Apply(sizes);

void BM_LoadTokenRing(benchmark::State& state)
{
    load(state, 3);
}
BENCHMARK(BM_LoadTokenRing)->Apply(sizes);

void BM_LoadDeclarationGroups(benchmark::State& state)
{
    load(state, 6);
}
BENCHMARK(BM_LoadDeclarationGroups)->Apply(sizes);

void runSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1);
    if (!benchSanitized)
        b->Arg(2)->Arg(4);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_LoadRunOfBlanks(benchmark::State& state)
{
    load(state, 4);
}
BENCHMARK(BM_LoadRunOfBlanks)->Apply(runSizes);

void BM_LoadRunOfLineFeeds(benchmark::State& state)
{
    load(state, 5);
}
BENCHMARK(BM_LoadRunOfLineFeeds)->Apply(runSizes);

}  // namespace
