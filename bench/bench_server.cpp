// Requests per second of the JSON layer: a request read by json_reader and a
// reply carrying its argument written by json_writer, for a typical small
// request and for a 1 MB string argument (the size of a large XML model).

#include "server/json_reader.h"
#include "base/json_writer.h"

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

// ---- the session through the protocol ---------------------------------------------------------
//
// Model loads through "newXMLSystem3" (request read, model parsed, checked and
// compiled, description written), and checks through "modelCheck" against the
// same check made by a direct library call, for Fischer's protocol and CSMA/CD.
// The protocol's share is the difference of the two; it should stay under 5%.

#include "bench_sizes.h"
#include "server/commands.h"
#include "server/engine_session.h"

#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
// A command of the server run over in-memory streams; answers the reply text.
std::string run_command(const command_map& commands, const std::string& name, const std::string& request)
{
    std::istringstream in(request);
    std::ostringstream out;
    out.setf(std::ios::scientific, std::ios::floatfield);
    out.precision(18);
    message_reader reader(std::in_place_type<json_reader>, in);
    message_writer writer(std::in_place_type<json_writer>, out);
    auto& json = std::get<json_reader>(reader);
    json.expect('{');
    json.set_first_field(true);
    std::string cmd;
    json.read_string_field("cmd", cmd);
    commands.at(name)(reader, writer);
    std::get<json_writer>(writer).flush();
    return out.str();
}

const command_map& commands()
{
    static const command_map map = get_command_map(nullptr);
    return map;
}

std::string string_request(const std::string& cmd, const std::string& args)
{
    std::string request = "{\"cmd\":\"" + cmd + "\",\"args\":\"";
    for (char c : args) {
        if (c == '"' || c == '\\')
            request += '\\';
        request += c;
    }
    return request + "\"}";
}

// One template with a ring of `edges` locations, each edge guarded by the clock and
// updating an integer, and two processes of it.
std::string ring_model(int64_t edges)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>int[0,7] n;</declaration>\n"
                      "<template><name>R</name><declaration>clock x;</declaration>\n";
    const int64_t locations = edges / 2;
    for (int64_t i = 0; i < locations; ++i)
        xml += "<location id=\"l" + std::to_string(i) + "\"><name>L" + std::to_string(i) +
               "</name><label kind=\"invariant\">x &lt;= 3</label></location>\n";
    xml += "<init ref=\"l0\"/>\n";
    for (int64_t i = 0; i < locations; ++i)
        xml += "<transition><source ref=\"l" + std::to_string(i) + "\"/><target ref=\"l" +
               std::to_string((i + 1) % locations) +
               "\"/><label kind=\"guard\">x &gt;= 1</label><label kind=\"assignment\">x = 0, n = (n + 1) % 8"
               "</label></transition>\n";
    xml += "</template>\n<system>A = R(); B = R(); system A, B;</system>\n</nta>\n";
    return xml;
}

void BM_LoadThroughProtocol(benchmark::State& state)
{
    const std::string request = string_request("newXMLSystem3", ring_model(state.range(0)));
    for (auto _ : state) {
        const std::string reply = run_command(commands(), "newXMLSystem3", request);
        if (reply.rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed: " + reply.substr(0, 300));
        benchmark::DoNotOptimize(reply.size());
    }
    state.counters["transitions"] = static_cast<double>(state.range(0));
    the_session().drop_model_checker();
}
BENCHMARK(BM_LoadThroughProtocol)
    ->ArgsProduct({benchLargeSizes ? std::vector<int64_t>{1000, 10000, 50000} : std::vector<int64_t>{1000}})
    ->Unit(benchmark::kMillisecond);

// The program lives in build/<preset>/bench/ of the source tree.
std::string corpus_model(const char* file)
{
    const std::filesystem::path root =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path();
    std::ifstream in(root / "tests/models/corpus" / file);
    if (!in)
        throw std::runtime_error(std::string("missing model ") + file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The family member with N processes (the corpus models declare "const int N = ...;").
std::string family_model(int family, int64_t n)
{
    std::string xml = corpus_model(family == 0 ? "02_fischer.xml" : "04_csma_cd.xml");
    const size_t at = xml.find("const int N = ");
    const size_t end = xml.find(';', at);
    xml.replace(at, end - at, "const int N = " + std::to_string(n));
    // Symbolic checks refuse clock guards on urgent edges: the bus signals are plain
    // broadcasts here.
    const size_t urgent = xml.find("urgent broadcast chan busy, cd;");
    if (urgent != std::string::npos)
        xml.erase(urgent, 7);
    // Without the message counter the state space is the protocol's own.
    const std::string counter = ", sent = (sent + 1) % 1000";
    const size_t sent = xml.find(counter);
    if (sent != std::string::npos)
        xml.erase(sent, counter.size());
    return xml;
}

// Fischer's protocol with n processes for the statistical checks: the locations without an
// invariant (A, wait, cs) are left at rate 1.
std::string fischer_with_rates(int64_t n)
{
    std::string xml = family_model(0, n);
    for (const char* name : {"A", "wait", "cs"}) {
        const std::string plain = "<name>" + std::string(name) + "</name></location>";
        const size_t at = xml.find(plain);
        if (at == std::string::npos)
            throw std::runtime_error(std::string("no location ") + name + " in the Fischer model");
        xml.replace(at, plain.size(),
                    "<name>" + std::string(name) + "</name><label kind=\"exponentialrate\">1</label></location>");
    }
    return xml;
}

// Queries that hold and make the search visit every state.
const char* family_query(int family)
{
    return family == 0 ? "A[] not deadlock" : "A[] Bus.Collision imply Bus.x < sigma";
}

void BM_CheckThroughProtocol(benchmark::State& state)
{
    const std::string load = string_request("newXMLSystem3", family_model(static_cast<int>(state.range(0)), state.range(1)));
    if (run_command(commands(), "newXMLSystem3", load).rfind("{\"res\":\"ok\"", 0) != 0)
        throw std::runtime_error("load failed");
    const std::string request = string_request("modelCheck", family_query(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        const std::string reply = run_command(commands(), "modelCheck", request);
        if (reply.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0) != 0)
            throw std::runtime_error("check failed: " + reply.substr(0, 300));
    }
    the_session().drop_model_checker();
}

void BM_CheckLibraryCall(benchmark::State& state)
{
    QOVA::Document document;
    if (QOVA::loadXMLBuffer(family_model(static_cast<int>(state.range(0)), state.range(1)), document, true) != 0 ||
        document.hasErrors())
        throw std::runtime_error("load failed");
    auto checker = std::make_shared<ModelChecker>(&document, default_options());
    checker->compileSystem();
    auto builder = checker->createPropertyBuilder();
    for (auto _ : state) {
        if (builder->parseSingle(family_query(static_cast<int>(state.range(0)))) != PropertyBuilder::QueryCount::one)
            throw std::runtime_error("query not parsed");
        PropertyRecord record = std::move(builder->getProperties().back());
        builder->clear();
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(record));
        checker->check(job);
        if (job->getStatus() != QUERY_SATISFIED)
            throw std::runtime_error("check failed");
    }
}

// {family: 0 Fischer, 1 CSMA/CD; processes}
void family_sizes(benchmark::internal::Benchmark* b)
{
    b->Args({0, 3})->Args({1, 2});
    if (benchLargeSizes)
        b->Args({0, 5})->Args({0, 6})->Args({1, 3})->Args({1, 4});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_CheckThroughProtocol)->Apply(family_sizes);
BENCHMARK(BM_CheckLibraryCall)->Apply(family_sizes);
// A query decided at the initial state, repeated on a model loaded once: what a check
// costs beyond its search (query compilation, per-check setup, the reply).
void BM_CheckDecidedAtInitial(benchmark::State& state)
{
    const std::string load = string_request("newXMLSystem3", family_model(0, 3));
    if (run_command(commands(), "newXMLSystem3", load).rfind("{\"res\":\"ok\"", 0) != 0)
        throw std::runtime_error("load failed");
    const std::string request = string_request("modelCheck", state.range(0) == 0 ? "E<> P(1).A" : "A[] true");
    for (auto _ : state) {
        const std::string reply = run_command(commands(), "modelCheck", request);
        if (reply.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0) != 0)
            throw std::runtime_error("check failed: " + reply.substr(0, 300));
    }
    the_session().drop_model_checker();
}
BENCHMARK(BM_CheckDecidedAtInitial)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}  // namespace

// ---- the resident memory of a server process ---------------------------------------------------
//
// The server program, started as a client starts it, idle after its start line, with a
// small model loaded and after a check on it: its resident set in kB, as counters.

#include "bench_server_process.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
using bench_server::ServerProcess;

void BM_ServerResidentMemory(benchmark::State& state)
{
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "veltra-server";
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the server program is not built");
        return;
    }
    const std::string load = string_request("newXMLSystem3", corpus_model("02_fischer.xml"));
    const std::string check = string_request("modelCheck", "E<> P(1).cs");
    double idle = 0, loaded = 0, checked = 0;
    for (auto _ : state) {
        ServerProcess server(program);
        server.read_line();  // the start line
        idle = server.resident_kb();
        server.send(load);
        if (server.read_line().rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed");
        loaded = server.resident_kb();
        server.send(check);
        if (server.read_line().rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0) != 0)
            throw std::runtime_error("check failed");
        checked = server.resident_kb();
        server.send("{\"cmd\":\"quit\",\"args\":\"\"}");
    }
    state.counters["idle_kB"] = idle;
    state.counters["loaded_kB"] = loaded;
    state.counters["checked_kB"] = checked;
}
BENCHMARK(BM_ServerResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The path of a model of tests/models/.
std::string test_model(const char* file)
{
    const std::filesystem::path root =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path();
    std::ifstream in(root / "tests/models" / file);
    if (!in)
        throw std::runtime_error(std::string("missing model ") + file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The server program beside this build's benchmarks, or the one VELTRA_BENCH_SERVER names (to
// measure another build of the server with the same benchmark).
std::filesystem::path server_program()
{
    if (const char* other = std::getenv("VELTRA_BENCH_SERVER"); other != nullptr && *other != '\0')
        return other;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "veltra-server";
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A long check in a server process, interrupted after state.range(0) seconds: the longest
// time between two progress reports, the time from the interrupt to the reply and from the
// last report to the reply's end, the peak resident set, the resident set once the model is
// loaded, right after the reply and a second later, the longest wait of small requests sent
// during that second and when the resident set came down by half of the check's growth,
// and the time the next small query takes. Arg 0: a learning whose runs never end; 1: a
// large game; 2: a chart query over a large model; 3: a simulation with plots of Fischer's
// protocol with 4 processes; 4: a reachability search of Fischer's protocol with 12.
void BM_LongCheckInterrupted(benchmark::State& state)
{
    const std::filesystem::path program = server_program();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the server program is not built");
        return;
    }
    struct Case
    {
        const char* model;
        const char* query;
        const char* next;
    };
    const Case cases[] = {
        {"learning/long_horizon.xml", "strategy S = minE(c) [<=100000000] : <> P.Goal", "E<> P.Start"},
        {"games/copies.xml", "control: A<> C(0).B", "E<> C(0).M"},
        {"scenarios/long.xml", "sat: CD", "E<> S.B"},
        {"", "simulate [<=100000; 300] {id, P(1).x}", "E<> P(1).cs"},
        {"", "E<> P(1).cs and P(2).cs", "E<> P(1).req"},
    };
    const Case& k = cases[state.range(1)];
    // Cases 3 and 4 run Fischer's protocol: with rates for 4 processes, or with 12.
    const std::string model = state.range(1) == 3   ? fischer_with_rates(4)
                              : state.range(1) == 4 ? family_model(0, 12)
                                                    : test_model(k.model);
    const double run_for = static_cast<double>(state.range(0));
    double longest_gap = 0, latency = 0, peak = 0, after = 0, settled = 0, next = 0, reply_mb = 0, last_report = 0,
           worst_request = 0, loaded = 0, memory_back = -1;
    for (auto _ : state) {
        ServerProcess server(program);
        server.read_line();
        server.send(string_request("newXMLSystem3", model));
        if (server.read_line().rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed");
        server.send(string_request("getSystemInfo", ""));
        server.read_line();
        loaded = server.resident_kb();
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        auto interrupted = start;
        bool sent = false;
        server.send(string_request("modelCheck", k.query));
        for (;;) {
            const std::string line = server.read_line(64);
            const auto now = std::chrono::steady_clock::now();
            if (line.rfind("{\"res\":\"prog\"", 0) != 0) {
                latency = std::chrono::duration<double>(now - interrupted).count();
                last_report = std::chrono::duration<double>(now - last).count();
                reply_mb = static_cast<double>(server.line_bytes) / (1 << 20);
                break;
            }
            longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
            last = now;
            if (!sent && seconds_since(start) >= run_for) {
                sent = true;
                interrupted = now;
                server.send("{\"cmd\":\"interrupt\",\"args\":\"\"}");
            } else {
                server.send("{\"cmd\":\"continue\",\"args\":\"\"}");
            }
        }
        peak = server.status_kb("VmHWM:");
        after = server.resident_kb();
        // Small requests as a client sends them, every 20 ms for a second and then until the
        // resident set has come down by half of what the check added to it (at most five
        // seconds; one in builds with asserts): the longest wait for an answer while the
        // check's memory goes back, and when half of it was back (-1: not within that time).
        worst_request = 0;
        memory_back = -1;
        settled = 0;
        const auto replied = std::chrono::steady_clock::now();
        for (;;) {
            const double since = seconds_since(replied);
            if (since >= 1.0 && settled == 0)
                settled = server.resident_kb();
            if (since >= (benchLargeSizes ? 5.0 : 1.0) || (since >= 1.0 && memory_back >= 0))
                break;
            const auto asked = std::chrono::steady_clock::now();
            server.send("{\"cmd\":\"getVersion\",\"args\":\"\"}");
            server.read_line();
            worst_request = std::max(worst_request, seconds_since(asked));
            if (memory_back < 0 && server.resident_kb() < (after + loaded) / 2)
                memory_back = seconds_since(replied);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto asked = std::chrono::steady_clock::now();
        server.send(string_request("modelCheck", k.next));
        while (server.read_line().rfind("{\"res\":\"prog\"", 0) == 0)
            server.send("{\"cmd\":\"continue\",\"args\":\"\"}");
        next = seconds_since(asked);
        server.send("{\"cmd\":\"quit\",\"args\":\"\"}");
    }
    state.counters["longest_report_gap_s"] = longest_gap;
    state.counters["interrupt_to_reply_s"] = latency;
    state.counters["last_report_to_reply_end_s"] = last_report;
    state.counters["reply_MB"] = reply_mb;
    state.counters["peak_kB"] = peak;
    state.counters["after_reply_kB"] = after;
    state.counters["loaded_kB"] = loaded;
    state.counters["second_later_kB"] = settled;
    state.counters["half_given_back_s"] = memory_back;
    state.counters["longest_request_wait_s"] = worst_request;
    state.counters["next_query_s"] = next;
}
// 10 s before the interrupt in release builds; 2 s where the benchmarks run as tests.
BENCHMARK(BM_LongCheckInterrupted)
    ->ArgsProduct({{benchLargeSizes ? 10 : 2}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongCheckInterrupted)
    ->ArgsProduct({{benchLargeSizes ? 10 : 1}, {3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The game and Fischer 12 stopped later, with hundreds of megabytes to give back (release
// builds only).
[[maybe_unused]] const bool lateInterrupts = [] {
    if (benchLargeSizes)
        benchmark::RegisterBenchmark("BM_LongCheckInterrupted", BM_LongCheckInterrupted)
            ->ArgsProduct({{30}, {1, 4}})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

// A simulation reply of hundreds of megabytes through the pipe: "simulate [<=100000; N]" on
// Fischer's protocol with rates, to its end (N = 100). The reply is read as a client reads it
// (its bytes counted, not kept); the time from the last progress report to the reply's end
// is what the client waits in silence, and the time from the reply's first bytes to its last
// gives the rate of the write.
void BM_LargeReplyThroughServer(benchmark::State& state)
{
    const std::filesystem::path program = server_program();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the server program is not built");
        return;
    }
    const std::string query = "simulate [<=100000; " + std::to_string(state.range(0)) + "] {id, P(1).x}";
    double reply_mb = 0, last_report = 0, longest_gap = 0, total = 0, transfer = 0;
    for (auto _ : state) {
        ServerProcess server(program);
        server.read_line();
        server.send(string_request("newXMLSystem3", fischer_with_rates(4)));
        if (server.read_line().rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed");
        server.send(string_request("getSystemInfo", ""));
        server.read_line();
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        server.send(string_request("modelCheck", query));
        for (;;) {
            const std::string line = server.read_line(64);
            const auto now = std::chrono::steady_clock::now();
            if (line.rfind("{\"res\":\"prog\"", 0) != 0) {
                if (line.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0) != 0)
                    throw std::runtime_error("simulation failed: " + line);
                last_report = std::chrono::duration<double>(now - last).count();
                reply_mb = static_cast<double>(server.line_bytes) / (1 << 20);
                total = seconds_since(start);
                transfer = std::chrono::duration<double>(now - server.line_began).count();
                break;
            }
            longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
            last = now;
            server.send("{\"cmd\":\"continue\",\"args\":\"\"}");
        }
        server.send("{\"cmd\":\"quit\",\"args\":\"\"}");
    }
    state.counters["reply_MB"] = reply_mb;
    state.counters["last_report_to_reply_end_s"] = last_report;
    state.counters["longest_report_gap_s"] = longest_gap;
    state.counters["total_s"] = total;
    // From the reply's first bytes to its last: the rate of the write itself.
    state.counters["reply_transfer_s"] = transfer;
    state.counters["reply_MB_per_s"] = transfer > 0 ? reply_mb / transfer : 0;
}
BENCHMARK(BM_LargeReplyThroughServer)->Arg(benchLargeSizes ? 100 : 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Interrupted games sent back to back under a memory budget: state.range(1) games on
// games/copies.xml ("control_t*: A<> C(0).B" for range(2) = 1, "control: A<> C(0).B" for 0),
// each interrupted state.range(0) seconds after it began (or stopped by the budget first),
// the next one sent as soon as the reply is out. The server runs with VELTRA_CHECK_MEMORY_MB
// = 300 (64 where the benchmarks run as tests): the peak resident set over the budget
// (peak_over_budget, to stay under 1.4) and the longest time between two progress reports.
void BM_BackToBackInterruptedGames(benchmark::State& state)
{
    const std::filesystem::path program = server_program();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the server program is not built");
        return;
    }
    const int64_t budget_mb = benchLargeSizes ? 300 : 64;
    const char* query = state.range(2) != 0 ? "control_t*: A<> C(0).B" : "control: A<> C(0).B";
    const double run_for = static_cast<double>(state.range(0));
    double peak_mb = 0, loaded_mb = 0, longest_gap = 0, budget_stops = 0;
    for (auto _ : state) {
        ::setenv("VELTRA_CHECK_MEMORY_MB", std::to_string(budget_mb).c_str(), 1);
        ServerProcess server(program);
        ::unsetenv("VELTRA_CHECK_MEMORY_MB");
        server.read_line();
        server.send(string_request("newXMLSystem3", test_model("games/copies.xml")));
        if (server.read_line().rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed");
        server.send(string_request("getSystemInfo", ""));
        server.read_line();
        loaded_mb = server.status_kb("VmRSS:") / 1024;
        budget_stops = 0;
        for (int64_t game = 0; game < state.range(1); ++game) {
            const auto start = std::chrono::steady_clock::now();
            auto last = start;
            bool sent = false;
            server.send(string_request("modelCheck", query));
            for (;;) {
                const std::string line = server.read_line(64);
                const auto now = std::chrono::steady_clock::now();
                longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
                last = now;
                if (line.rfind("{\"res\":\"prog\"", 0) != 0) {
                    if (line.rfind("{\"#error\":\"The check needs more memory", 0) == 0)
                        ++budget_stops;
                    break;
                }
                if (!sent && seconds_since(start) >= run_for) {
                    sent = true;
                    server.send("{\"cmd\":\"interrupt\",\"args\":\"\"}");
                } else {
                    server.send("{\"cmd\":\"continue\",\"args\":\"\"}");
                }
            }
        }
        peak_mb = server.status_kb("VmHWM:") / 1024;
        server.send("{\"cmd\":\"quit\",\"args\":\"\"}");
    }
    state.counters["budget_MB"] = static_cast<double>(budget_mb);
    state.counters["loaded_MB"] = loaded_mb;
    state.counters["peak_MB"] = peak_mb;
    state.counters["peak_over_budget"] = peak_mb / static_cast<double>(budget_mb);
    state.counters["stopped_by_budget"] = budget_stops;
    state.counters["longest_report_gap_s"] = longest_gap;
}
BENCHMARK(BM_BackToBackInterruptedGames)
    ->ArgsProduct({{benchLargeSizes ? 5 : 1}, {benchLargeSizes ? 6 : 2}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Saving a loaded strategy document of state.range(0) MB (tests/models/learning/routes.xml,
// many states each valuing one action) over an existing file: the save's time and the
// longest silence of its progress reports.
void BM_StrategySaveThroughServer(benchmark::State& state)
{
    const std::filesystem::path program = server_program();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the server program is not built");
        return;
    }
    // A folder of this process's own: two runs at once (two build trees tested side by side)
    // must not remove each other's files, or a save fails.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_strategy_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string document = (folder / "large.json").string();
    const std::string target = (folder / "saved.json").string();
    {
        std::ofstream out(document);
        out << "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{"
               "\n\t\t\"0\":\"WAIT\"\n\t},\"statevars\":[\n\t\t\"P.location\"\n\t],\"pointvars\":[\n\t],"
               "\"regressors\":{";
        const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
        size_t written = 0;
        for (long i = 0; written < bytes; ++i) {
            const std::string member = std::string(i == 0 ? "" : ",") + "\n\t\t\"(" + std::to_string(i) +
                                       ")\":\n\t\t\t{\"type\":\"point->act->val\",\"representation\":\"simpletree\","
                                       "\"minimize\":0,\"regressor\":\n\t\t\t\t{\n\t\t\t\t\t\"0\":" +
                                       std::to_string(i % 1000) + ".25\n\t\t\t\t}\n\t\t\t}";
            out << member;
            written += member.size();
        }
        out << "\n\t}\n}";
    }
    double seconds = 0, longest_gap = 0, reports = 0;
    for (auto _ : state) {
        ServerProcess server(program);
        server.read_line();
        server.send(string_request("newXMLSystem3", test_model("learning/routes.xml")));
        if (server.read_line().rfind("{\"res\":\"ok\"", 0) != 0)
            throw std::runtime_error("load failed");
        server.send(string_request("getSystemInfo", ""));
        server.read_line();
        auto check = [&](const std::string& query, bool timed) {
            const auto start = std::chrono::steady_clock::now();
            auto last = start;
            server.send(string_request("modelCheck", query));
            for (;;) {
                const std::string line = server.read_line(256);
                const auto now = std::chrono::steady_clock::now();
                if (timed) {
                    longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
                    last = now;
                }
                if (line.rfind("{\"res\":\"prog\"", 0) != 0) {
                    if (line.find("\"status\":\"T\"") == std::string::npos)
                        throw std::runtime_error(query + ": " + line);
                    break;
                }
                if (timed)
                    ++reports;
                server.send("{\"cmd\":\"continue\",\"args\":\"\"}");
            }
            if (timed)
                seconds = seconds_since(start);
        };
        check("strategy L = loadStrategy(\"" + document + "\")", false);
        std::ofstream(target) << "earlier";
        longest_gap = 0;
        reports = 0;
        check("saveStrategy(\"" + target + "\", L)", true);
        server.send("{\"cmd\":\"quit\",\"args\":\"\"}");
    }
    std::filesystem::remove_all(folder);
    state.counters["document_MB"] = static_cast<double>(state.range(0));
    state.counters["save_s"] = seconds;
    state.counters["longest_report_gap_s"] = longest_gap;
    state.counters["reports"] = reports;
}
BENCHMARK(BM_StrategySaveThroughServer)->Arg(benchLargeSizes ? 100 : 4)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory over a long session: 3,000 checks of a small model (600 in a build with
// asserts, where the benchmark only has to run), the growth of the resident set over the
// second half, in bytes per check.
void BM_SessionGrowthPerCheck(benchmark::State& state)
{
    const std::filesystem::path program = server_program();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the server program is not built");
        return;
    }
    const char* const queries[] = {"E<> P.C", "sup{P.A}: x", "A[] n <= 2", "E<> P.B and x > 3"};
    const int checks = benchLargeSizes ? 3000 : 600;
    double per_check = 0;
    for (auto _ : state) {
        ServerProcess server(program);
        server.read_line();
        server.send(string_request("newXMLSystem3", test_model("server/simple.xml")));
        server.read_line();
        auto run = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                server.send(string_request("modelCheck", queries[i % 4]));
                server.read_line();
            }
        };
        run(0, checks / 2);
        const double middle = server.resident_kb();
        run(checks / 2, checks);
        per_check = (server.resident_kb() - middle) * 1024 / (checks - checks / 2);
        server.send("{\"cmd\":\"quit\",\"args\":\"\"}");
    }
    state.counters["growth_B_per_check"] = per_check;
}
BENCHMARK(BM_SessionGrowthPerCheck)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
