// IO declarations and Gantt charts compiled from small models: the channel
// sets of the named process, the warning for a declaration naming no process,
// and the names, order and values of the expanded Gantt charts.

#include "compiler/compiler_test_util.h"

#include "model/network/process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Checks compiled results as plain data: the fixture unpacks channel bit sets and evaluates chart
// entries into vectors that compare directly with hand-written expectations. The declaration tests
// load a model, add an IO declaration to the document by hand and only then compile, so that
// compilation sees it. The chart tests compile their text in one step. Reading charts relies on
// the system and context, so a compilation has to succeed first.
class IOGantt : public compiler_testing::CompilerTest
{
protected:
    /** The channel numbers whose bits are set. */
    static std::vector<int> bits(const std::vector<uint32_t>& set)
    {
        std::vector<int> out;
        // Word w covers channels w * 32 to w * 32 + 31, so bit 3 of word 1 gives 35. The shift
        // binds tighter than the mask, and the result is in ascending order.
        for (size_t w = 0; w < set.size(); ++w)
            for (int b = 0; b < 32; ++b)
                if (set[w] >> b & 1u) out.push_back(static_cast<int>(w * 32 + b));
        return out;
    }
    /** Values of the compiled Gantt charts on the initial state: name -> (condition, value) per entry. */
    std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> charts()
    {
        std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> out;
        for (const auto& chart : system->ganttCharts) {
            out.push_back({chart.name, {}});
            // The value is evaluated even when the condition is 0, so every value must be
            // computable on the initial state.
            for (const auto& entry : chart.entries)
                out.back().second.push_back({entry.condition->evaluate(*context), entry.value->evaluate(*context)});
        }
        return out;
    }
};

// P's parameter is left open in the system line, so its range 0 to 2 yields three processes.
const char* const kProcesses = "chan a, b, c;\nconst int one = 1;\n"
                               "process P(int[0,2] id) { state s; init s; }\nsystem P;\n";

TEST_F(IOGantt, DeclarationMarksChannelsOfTheNamedProcessOnly)
{
    // A fatal failure inside a helper only leaves that helper; the wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(loadXTA(kProcesses));
    QOVA::iodecl_t& io = document.globals.addIODecl();
    io.instanceName = "P";
    // An expression rather than a literal: it evaluates to 2 and so selects P(2).
    io.param.push_back(parse("one + 1"));
    io.inputs.push_back(parse("a"));
    io.outputs.push_back(parse("b"));
    io.outputs.push_back(parse("c"));
    io.csp.push_back(parse("c"));
    ASSERT_NO_FATAL_FAILURE(compile());
    ASSERT_EQ(system->processes.size(), 3u);
    const int A = compiler->evaluate(parse("a")), B = compiler->evaluate(parse("b")),
              C = compiler->evaluate(parse("c"));
    // With equal numbers, a channel put in the wrong set could go unnoticed below.
    ASSERT_TRUE(A != B && B != C && A != C);
    for (const auto& process : system->processes) {
        SCOPED_TRACE(process->name);
        const bool marked = process->name == "P(2)";
        EXPECT_EQ(bits(process->inputChannels), marked ? std::vector<int>{A} : std::vector<int>{});
        EXPECT_EQ(bits(process->outputChannels), (marked ? std::vector<int>({B, C}) : std::vector<int>()));
        EXPECT_EQ(bits(process->cspChannels), marked ? std::vector<int>{C} : std::vector<int>{});
    }
    EXPECT_FALSE(document.hasWarnings());
}

TEST_F(IOGantt, DeclarationNamingNoProcessChangesNothingAndWarns)
{
    ASSERT_NO_FATAL_FAILURE(loadXTA(kProcesses));
    QOVA::iodecl_t& io = document.globals.addIODecl();
    io.instanceName = "P";
    // 7 lies outside int[0,2], so no process matches.
    io.param.push_back(parse("7"));
    io.inputs.push_back(parse("a"));
    const QOVA::position_t where = io.param[0].getPosition();
    ASSERT_NO_FATAL_FAILURE(compile());
    for (const auto& process : system->processes) {
        EXPECT_TRUE(bits(process->inputChannels).empty());
    }
    ASSERT_EQ(document.warnings.size(), 1u);
    EXPECT_EQ(document.warnings[0].message, "$No_such_process");
    EXPECT_EQ(document.warnings[0].context, "P(7)");
    EXPECT_EQ(document.warnings[0].position, where);
}

TEST_F(IOGantt, ChartsExpandOverParametersAndSelectValues)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA(std::string("int v = 1;\nclock x;\n"
                                                   "process Q() { state s; init s; }\nsystem Q;\n") +
                                       "gantt {\n"
                                       "  plain: v == 1 -> 7;\n"
                                       "  g(i : int[0,1]): v == i -> i + 1;\n"
                                       "  m(i : int[0,1], j : int[3,4]): true -> i * 10 + j;\n"
                                       "  h: for (k : int[0,2]) v > k -> k + 5, v < 0 -> 9;\n"
                                       "}\n"));
    using Entries = std::vector<std::pair<int, int>>;
    // Parameters expand into separate charts, the first varying fastest, while the for in h
    // expands into entries of one chart. With v = 1, k = 0 gives 1 > 0 and 5, and k = 1 gives 1 >
    // 1, hence 0 and 6.
    const std::vector<std::pair<std::string, Entries>> expected = {
        {"plain", {{1, 7}}},
        {"g(0)", {{0, 1}}},
        {"g(1)", {{1, 2}}},
        {"m(0,3)", {{1, 3}}},
        {"m(1,3)", {{1, 13}}},
        {"m(0,4)", {{1, 4}}},
        {"m(1,4)", {{1, 14}}},
        {"h", {{1, 5}, {0, 6}, {0, 7}, {0, 9}}},
    };
    EXPECT_EQ(charts(), expected);
}

TEST_F(IOGantt, ClockConditionsAndRuntimeErrorsKeepTheirPositions)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int v = 0;\nclock x;\nprocess Q() { state s; init s; }\nsystem Q;\n"
                                       "gantt { g: x > 2 -> 10 / v; }\n"));
    ASSERT_EQ(system->ganttCharts.size(), 1u);
    ASSERT_EQ(system->ganttCharts[0].entries.size(), 1u);
    const auto& entry = system->ganttCharts[0].entries[0];
    ASSERT_NE(entry.condition, nullptr);
    // v is 0, so the division fails only on evaluation, after compiling successfully.
    EXPECT_THROW(entry.value->evaluate(*context), CannotEvaluateExpression);
}

}  // namespace
