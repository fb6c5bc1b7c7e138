// The model corpus of tests/models: every model there that loads without
// errors compiles, the corpus models have the processes and edges their text
// gives, compiling them twice gives the same layout, and compiled model
// functions compute what the model text says.

#include "compiler/compiler_visitor.h"

#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path modelsDirectory()
{
    if (const char* data = std::getenv("VELTRA_TEST_DATA"))
        return fs::path(data) / "models";
    return fs::path(__FILE__).parent_path() / "../../tests/models";
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/** A document loaded from a model file (XML or model text). */
struct Loaded
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    bool clean = false; ///< loaded and checked without errors
};

Loaded loadFile(const fs::path& path)
{
    Loaded result;
    const std::string text = readFile(path);
    if (path.extension() == ".xml")
        result.clean = QOVA::loadXMLBuffer(text, *result.document, true) == 0 && !result.document->hasErrors();
    else
        result.clean = QOVA::loadXTA(text.c_str(), *result.document, true) && !result.document->hasErrors();
    return result;
}

std::vector<fs::path> modelFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(modelsDirectory()))
        if (entry.is_regular_file() && (entry.path().extension() == ".xml" || entry.path().extension() == ".xta"))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

size_t edgeCount(const Process& process) { return process.pendingEdges.size() + process.edges.size(); }

// Models that load cleanly but are refused by the compiler on purpose (the
// session's tests of compile errors), relative to the models folder.
const std::set<std::string> refusedByTheCompiler = {
    "server/branch_sync.xml",
    "server/non_convex_guard.xml",
    "server/overflow_division.xml",
    "server/overflow_sum.xml",
};

TEST(ModelCorpus, EveryModelThatLoadsWithoutErrorsCompiles)
{
    const auto files = modelFiles();
    ASSERT_FALSE(files.empty()) << modelsDirectory();
    size_t compiled = 0;
    size_t refused = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        Loaded model = loadFile(file);
        if (!model.clean)
            continue;
        const bool mustFail = refusedByTheCompiler.count(fs::relative(file, modelsDirectory()).generic_string()) != 0;
        CompilerVisitor compiler(model.document.get());
        std::shared_ptr<System> system;
        try {
            system = compiler.compileSystem(0);
        } catch (const std::exception& e) {
            // A model refused on purpose may also be refused by an exception (a constant
            // whose computation fails).
            if (mustFail)
                ++refused;
            else
                ADD_FAILURE() << "compilation failed: " << e.what();
            continue;
        }
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->processes.size(), system->processCount());
        if (mustFail) {
            EXPECT_TRUE(model.document->hasErrors()) << "the compiler accepted a model it must refuse";
            ++refused;
            continue;
        }
        EXPECT_FALSE(model.document->hasErrors()) << model.document->errors[0].toString();
        ++compiled;
    }
    EXPECT_GT(compiled, 0u);
    EXPECT_EQ(refused, refusedByTheCompiler.size());
}

TEST(ModelCorpus, CorpusModelsHaveTheProcessesAndEdgesOfTheirText)
{
    const struct
    {
        const char* file;
        size_t processes;
        size_t edges; ///< after select expansion and branch combination
    } cases[] = {
        {"01_single_clock.xta", 1, 2},
        {"02_fischer.xml", 4, 4 * 5},
        {"03_train_gate.xml", 5, 4 * 6 + 3 * 4 + 2},
        {"04_csma_cd.xml", 4, 5 + 3 * 7},
        {"05_functions_arrays.xta", 3, 4 + 4 + 1},
        {"06_bridge.xta", 5, 4 * 4 + 5},
        {"07_priorities.xta", 5, 3 * 2 + 4 + 1},
        {"08_branches_selects.xml", 2, 1 + 3 * 2 + 1 + 3 + 3},
        {"09_doubles_stopwatch.xml", 1, 3},
        {"10_meta_const_bits.xta", 2, 2 * 2},
        {"11_broadcast_committed.xta", 6, 1 + 5 + 1 + 1 + 5 * 2},
        {"12_token_ring.xta", 16, 16 * 6},
        {"13_dining_philosophers.xta", 10, 5 * 2 + 5 * 5},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.file);
        Loaded model = loadFile(modelsDirectory() / "corpus" / test.file);
        ASSERT_TRUE(model.clean) << (model.document->errors.empty() ? std::string("missing?")
                                                                   : model.document->errors[0].toString());
        CompilerVisitor compiler(model.document.get());
        compiler.setLayoutRecording(true);
        const auto system = compiler.compileSystem(0);
        EXPECT_EQ(system->processes.size(), test.processes);
        size_t edges = 0;
        for (const auto& process : system->processes)
            edges += edgeCount(*process);
        EXPECT_EQ(edges, test.edges);

        // The model checker's second compilation (hybrid clocks numbered from
        // the clock count down) gives the same layout each time it is made.
        const auto base = static_cast<int64_t>(system->clockCount());
        compiler.compileSystem(base);
        std::ostringstream second;
        compiler.writeLayoutDump(second);
        compiler.compileSystem(base);
        std::ostringstream third;
        compiler.writeLayoutDump(third);
        EXPECT_EQ(third.str(), second.str());
    }
}

TEST(ModelCorpus, FischerProcessesAreNamedByTheirParameterAndGuardsRead)
{
    Loaded model = loadFile(modelsDirectory() / "corpus" / "02_fischer.xml");
    ASSERT_TRUE(model.clean);
    CompilerVisitor compiler(model.document.get());
    const auto system = compiler.compileSystem(0);
    ASSERT_EQ(system->processes.size(), 4u);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(system->processes[static_cast<size_t>(i)]->name, "P(" + std::to_string(i + 1) + ")");
    // Each process has its own clock after "#t(0)" and "#time".
    EXPECT_EQ(system->clocks.size(), 2u + 4u);
    EXPECT_EQ(system->clocks[2]->getName(), "P(1).x");
    EXPECT_EQ(system->clocks[5]->getName(), "P(4).x");
}

TEST(ModelCorpus, CompiledFunctionsSortAndSumTheTable)
{
    Loaded model = loadFile(modelsDirectory() / "corpus" / "05_functions_arrays.xta");
    ASSERT_TRUE(model.clean);
    CompilerVisitor compiler(model.document.get());
    const auto system = compiler.compileSystem(0);
    auto state = ConcreteState::makeInitial(*system);
    ConcreteEvalContext context(state.get());
    auto set = [&](const std::string& name, int32_t value) {
        const auto& v = system->findVariable(name);
        ASSERT_NE(v, nullptr) << name;
        ASSERT_TRUE(v->setValue(context, value)) << name;
    };
    auto value = [&](const std::string& name) {
        const auto& v = system->findVariable(name);
        EXPECT_NE(v, nullptr) << name;
        return v ? v->getValue(context) : -1;
    };
    const int32_t values[5] = {7, 3, 9, 1, 5};
    for (int i = 0; i < 5; ++i) {
        set("table[" + std::to_string(i) + "].value", values[i]);
        set("table[" + std::to_string(i) + "].valid", 1);
    }
    set("count", 5);

    const Process& sorter = *system->processes[2];
    ASSERT_EQ(sorter.name, "Sorter");
    ASSERT_EQ(edgeCount(sorter), 1u);
    const Edge& edge = sorter.pendingEdges.empty() ? *sorter.edges[0] : *sorter.pendingEdges[0];
    EXPECT_EQ(edge.guard->evaluate(context), 1); // allValid()
    edge.update->evaluate(context);
    // Sorted ascending, the sum of all values, and two values above 5.
    const int32_t sorted[5] = {1, 3, 5, 7, 9};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(value("table[" + std::to_string(i) + "].value"), sorted[i]) << i;
    EXPECT_EQ(value("total"), 25);
    EXPECT_EQ(value("done"), 1);

    // A writer puts step * v into the first free cell: free the middle one.
    set("table[2].valid", 0);
    set("count", 4);
    const Process& writer = *system->processes[1]; // W2, step 3
    ASSERT_EQ(writer.name, "W2");
    ASSERT_EQ(edgeCount(writer), 4u);
    const Edge& selectTwo = writer.pendingEdges.empty() ? *writer.edges[2] : *writer.pendingEdges[2];
    selectTwo.update->evaluate(context); // v = 2
    EXPECT_EQ(value("table[2].value"), 6);
    EXPECT_EQ(value("table[2].valid"), 1);
    EXPECT_EQ(value("count"), 5);
}

} // namespace
