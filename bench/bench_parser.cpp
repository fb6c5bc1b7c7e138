// Benchmarks of the model parser: throughput of a large generated declaration
// text through a builder that does nothing and through the statement builder
// into a document, the time per label for many small label texts (the XML
// reader parses every label on its own), and whole model texts loaded into
// documents at growing scales and many times over.
#include "bench_sizes.h"
#include "qova/builders/abstract_builder.h"
#include "qova/builders/document_builder.h"
#include "qova/builders/statement_builder.h"
#include "qova/document/document.h"
#include "qova/parser/parser.h"
#include "qova/parser/parse_test_util.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace QOVA;

/** Accepts every call the declaration and expression grammar makes and builds
 * nothing: what remains is the cost of the lexer and the parser. */
class NullBuilder : public AbstractBuilder
{
public:
    void addPosition(uint32_t, uint32_t, uint32_t, const std::string&) override {}
    void handleError(const std::exception&) override { ++errors; }
    void handleWarning(const std::exception&) override {}
    void exprMitlDiamond(int32_t, int32_t) override {}
    void exprMitlBox(int32_t, int32_t) override {}
    bool isType(const char* name) override { return name[0] == 'T' && name[1] == '_'; }

    void typeDuplicate() override {}
    void typePop() override {}
    void typeBool(int32_t) override {}
    void typeInt(int32_t) override {}
    void typeString(int32_t) override {}
    void typeDouble(int32_t) override {}
    void typeBoundedInt(int32_t) override {}
    void typeChannel(int32_t) override {}
    void typeClock(int32_t) override {}
    void typeVoid() override {}
    void typeArrayOfSize(uint32_t) override {}
    void typeArrayOfType(uint32_t) override {}
    void typeScalar(int32_t) override {}
    void typeName(int32_t, const char*) override {}
    void typeStruct(int32_t, uint32_t) override {}
    void structField(const char*) override {}
    void declTypeDef(const char*) override {}
    void declVar(const char*, bool) override {}
    void declInitialieserList(uint32_t) override {}
    void declFieldInit(const char*) override {}
    void declParameter(const char*, bool) override {}
    void declFuncBegin(const char*) override {}
    void declFuncEnd() override {}
    void procGuard() override {}
    void procUpdate() override {}
    void blockBegin() override {}
    void blockEnd() override {}
    void emptyStatement() override {}
    void forBegin() override {}
    void forEnd() override {}
    void iterationBegin(const char*) override {}
    void iterationEnd(const char*) override {}
    void whileBegin() override {}
    void whileEnd() override {}
    void doWhileBegin() override {}
    void doWhileEnd() override {}
    void ifBegin() override {}
    void ifCondition() override {}
    void ifThen() override {}
    void ifThenElse(bool) override {}
    void exprStatement() override {}
    void returnStatement(bool) override {}
    void assertStatement() override {}
    void exprFalse() override {}
    void exprTrue() override {}
    void exprDouble(double) override {}
    void exprString(const char*) override {}
    void exprId(const char*) override {}
    void exprNar(int32_t) override {}
    void exprCallBegin() override {}
    void exprCallEnd(uint32_t) override {}
    void exprArray() override {}
    void exprPostIncrement() override {}
    void exprPreIncrement() override {}
    void exprPostDecrement() override {}
    void exprPreDecrement() override {}
    void exprAssignment(int32_t) override {}
    void exprUnary(int32_t) override {}
    void exprBinary(int32_t) override {}
    void exprInlineIf() override {}
    void exprComma() override {}
    void exprDot(const char*) override {}
    void exprForAllBegin(const char*) override {}
    void exprForAllEnd(const char*) override {}
    void exprSumBegin(const char*) override {}
    void exprSumEnd(const char*) override {}
    void exprBuiltinFunction1(int32_t) override {}
    void exprBuiltinFunction2(int32_t) override {}

    int errors{0};
};

using QOVA::testing::DeclaringBuilder;

/** A declaration text of n groups, each with constants, a typedef, variables
 * with array and struct types, and a function with loops and conditions. All
 * names are declared before use, so the document builder reports nothing. */
std::string declarationText(int groups)
{
    std::string text;
    for (int i = 0; i < groups; ++i) {
        const std::string n = std::to_string(i);
        text += "const int N" + n + " = " + std::to_string(i % 7 + 2) + ";\n";
        text += "typedef int[0, N" + n + " - 1] T_" + n + ";\n";
        text += "int a" + n + "[N" + n + "] = {" + "1, 2};\n";
        text += "struct { int x; bool b; } s" + n + ";\n";
        text += "clock c" + n + "; bool flag" + n + " = N" + n + " > 3 && !(N" + n + " == 5) || false;\n";
        text += "int f" + n + "(int v, int &w[N" + n + "]) {\n"
                "    int k = v * 2 + N" + n + " % 3 - (v << 1);\n"
                "    for (i : T_" + n + ") { w[i] = w[i] + k; }\n"
                "    while (k > 10) k = k / 2;\n"
                "    if (k == 3 || v != 0) { k++; } else { k--; }\n"
                "    return k > 0 ? k : -k;\n"
                "}\n";
    }
    return text;
}

const std::string& largeText()
{
    static const std::string text = declarationText(400);
    return text;
}

void BM_ParseDeclarations_NullBuilder(benchmark::State& state)
{
    const std::string& text = largeText();
    NullBuilder builder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseXTA(text.c_str(), &builder, true, PART_DECLARATION, ""));
    }
    if (builder.errors != 0) state.SkipWithError("the generated text has errors");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseDeclarations_NullBuilder)->Unit(benchmark::kMillisecond);

void BM_ParseDeclarations_DocumentBuilder(benchmark::State& state)
{
    const std::string& text = largeText();
    std::size_t errors = 0;
    for (auto _ : state) {
        Document document;
        DeclaringBuilder builder(document);
        benchmark::DoNotOptimize(parseXTA(text.c_str(), &builder, true, PART_DECLARATION, ""));
        errors += document.errors.size();
    }
    if (errors != 0) state.SkipWithError("the generated text has errors");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseDeclarations_DocumentBuilder)->Unit(benchmark::kMillisecond);

/** Guard and update labels as an XML model holds them. */
std::vector<std::string> labelTexts()
{
    std::vector<std::string> labels;
    for (int i = 0; i < 256; ++i) {
        const std::string n = std::to_string(i);
        labels.push_back("x" + n + " >= " + n + " && y < 10 || c" + n + " <= 2 * N");
        labels.push_back("x" + n + " = 0, y = y + " + n + ", z[" + n + " % 4] = f(y)");
    }
    return labels;
}

void BM_ParseLabels_NullBuilder(benchmark::State& state)
{
    const std::vector<std::string> labels = labelTexts();
    NullBuilder builder;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& label = labels[next];
        const xta_part_t part = next % 2 == 0 ? PART_GUARD : PART_ASSIGN;
        benchmark::DoNotOptimize(parseXTA(label.c_str(), &builder, true, part, "/nta/template/transition/label"));
        next = (next + 1) % labels.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseLabels_NullBuilder);

/** Small declaration labels (as a template's parameters and local
 * declarations come) parsed one by one into a document. */
void BM_ParseLabels_DocumentBuilder(benchmark::State& state)
{
    std::vector<std::string> labels;
    for (int i = 0; i < 256; ++i) {
        labels.push_back("int v" + std::to_string(i) + " = " + std::to_string(i) + " * 2 + 1;");
    }
    auto document = std::make_unique<Document>();
    auto builder = std::make_unique<DeclaringBuilder>(*document);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseXTA(labels[next].c_str(), builder.get(), true, PART_LOCAL_DECL, "/nta/d"));
        if (++next == labels.size()) {
            next = 0;
            state.PauseTiming();
            builder.reset();
            document = std::make_unique<Document>();
            builder = std::make_unique<DeclaringBuilder>(*document);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseLabels_DocumentBuilder);

// Under the sanitizers (the ci preset runs every benchmark once to keep it
// working) each parse costs far more, so the scales shrink there.
#if defined(VELTRA_BENCH_SANITIZED)
constexpr int scaleDivisor = 5;
constexpr int repeatedLoads = 20;
#else
constexpr int scaleDivisor = 1;
constexpr int repeatedLoads = 1000;
#endif

/** A whole model in model text: `templates` templates of `locations`
 * locations and `transitions` transitions each, every transition with a
 * guard, a synchronisation and an update, one process per template, and,
 * when asked, a declaration section of about 5,000 lines before them. */
std::string modelText(int templates, int locations, int transitions, bool largeDeclaration)
{
    std::string text = "clock x;\nchan c[4];\nint v;\n";
    if (largeDeclaration) text += declarationText(417);
    for (int t = 0; t < templates; ++t) {
        const std::string name = "P" + std::to_string(t);
        text += "process " + name + "() {\n    clock y;\n    state ";
        for (int l = 0; l < locations; ++l) {
            if (l != 0) text += ", ";
            text += "L" + std::to_string(l) + " { y <= " + std::to_string(l % 9 + 1) + " }";
        }
        text += ";\n    init L0;\n    trans ";
        for (int e = 0; e < transitions; ++e) {
            if (e != 0) text += ",\n        ";
            const std::string n = std::to_string(e);
            text += "L" + std::to_string(e % locations) + " -> L" + std::to_string((e * 7 + 1) % locations) +
                    " { guard y > " + std::to_string(e % 5) + " && v != " + n + "; sync c[" +
                    std::to_string(e % 4) + "]!; assign v = " + n + ", y = 0; }";
        }
        text += ";\n}\n";
        text += "I" + std::to_string(t) + " = " + name + "();\n";
    }
    text += "system ";
    for (int t = 0; t < templates; ++t) text += (t != 0 ? ", I" : "I") + std::to_string(t);
    text += ";\n";
    return text;
}

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

/** Loads the model text into a fresh document through the document builder;
 * answers the number of errors it has. */
std::size_t loadModelText(const std::string& text)
{
    Document document;
    DocumentBuilder builder(document);
    benchmark::DoNotOptimize(parseXTA(text.c_str(), &builder, true));
    return document.errors.size();
}

/** Loads of whole model texts into documents at growing scales (templates x
 * 200 locations x 400 transitions with three labels each); the complexity
 * fit shows whether twice the size takes about twice the time. */
void BM_LoadModelText(benchmark::State& state)
{
    const std::string text =
        modelText(static_cast<int>(state.range(0)), 200 / scaleDivisor, 400 / scaleDivisor, false);
    std::size_t errors = 0;
    for (auto _ : state) {
        errors += loadModelText(text);
    }
    if (errors != 0) state.SkipWithError("the generated model has errors");
    state.SetComplexityN(static_cast<int64_t>(text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["peak_rss_kb"] = static_cast<double>(peakResidentKilobytes());
}
BENCHMARK(BM_LoadModelText)->Arg(5)->Arg(10)->Arg(20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

/** A model text that starts with a 5,000-line declaration section. */
void BM_LoadModelTextWithLargeDeclaration(benchmark::State& state)
{
    const std::string text = modelText(5, 20, 40, true);
    std::size_t errors = 0;
    for (auto _ : state) {
        errors += loadModelText(text);
    }
    if (errors != 0) state.SkipWithError("the generated model has errors");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadModelTextWithLargeDeclaration)->Unit(benchmark::kMillisecond);

/** 1,000 loads of one model in one process: the time per load and the
 * resident memory stay flat (the counter reports the growth between the
 * first tenth of the loads and the end). */
void BM_RepeatedModelTextLoads(benchmark::State& state)
{
    const std::string text = modelText(4, 20, 40, false);
    long residentAfterWarmUp = 0;
    int64_t loads = 0;
    for (auto _ : state) {
        loadModelText(text);
        if (++loads == repeatedLoads / 10) residentAfterWarmUp = residentKilobytes();
    }
    state.counters["rss_growth_kb"] =
        static_cast<double>(residentAfterWarmUp != 0 ? residentKilobytes() - residentAfterWarmUp : 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepeatedModelTextLoads)->Iterations(repeatedLoads)->Unit(benchmark::kMillisecond);

}  // namespace
