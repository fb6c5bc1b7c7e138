// Memory regions of observed expressions: the read analysis of hand-written
// query expressions (expected regions listed by variable name and looked up in
// the compiled System), and the re-evaluation test after updates that run
// through a write log.

#include "smc/memory_regions.h"

#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "smc/checker_frame.h"
#include "smc/value_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using smc::collectReadRegions;
using smc::ConcreteDWLogCtx;
using smc::mayChange;
using smc::ReadRegions;
using value_testing::Model;

const char* const declarations = R"(
int a[4];
int i;
int n;
bool b[3];
double d;
double e[2];
clock x, y;
meta int m;
meta int mm[3];
process P() { state A, B; init A; trans A -> B { }, B -> A { }; }
process Q() { state C; init C; trans C -> C { assign n = n; }; }
system P, Q;
)";

/** The expected regions of one expression, by the names of what is read. */
struct RegionCase
{
    const char* expression;
    std::vector<const char*> integers;    ///< variables whose integer slot is read
    std::vector<const char*> doubles;     ///< variables whose double slot is read
    std::vector<const char*> systemVars;  ///< system-held variables read
    std::vector<const char*> clocks;      ///< clocks read
    std::vector<const char*> processes;   ///< processes whose location is tested
    bool readsClocks;
};

TEST(MemoryRegions, read_analysis_of_hand_written_expressions)
{
    Model m(declarations);
    const std::vector<RegionCase> cases = {
        {"n", {"n"}, {}, {}, {}, {}, false},
        {"n + 3", {"n"}, {}, {}, {}, {}, false},
        {"a[2]", {"a[2]"}, {}, {}, {}, {}, false},
        {"a[i]", {"a[0]", "a[1]", "a[2]", "a[3]", "i"}, {}, {}, {}, {}, false},
        {"a[0] + a[1] + a[2] + a[3]", {"a[0]", "a[1]", "a[2]", "a[3]"}, {}, {}, {}, {}, false},
        // bits of a boolean array share one integer slot
        {"b[2]", {"b[0]"}, {}, {}, {}, {}, false},
        {"b[i]", {"b[0]", "i"}, {}, {}, {}, {}, false},
        {"d", {}, {"d"}, {}, {}, {}, false},
        {"e[i] * 2.0", {"i"}, {"e[0]", "e[1]"}, {}, {}, {}, false},
        {"m", {}, {}, {"m"}, {}, {}, false},
        {"mm[1] + n", {"n"}, {}, {"mm[1]"}, {}, {}, false},
        {"x > 2", {}, {}, {}, {"x"}, {}, true},
        {"x + y", {}, {}, {}, {"x", "y"}, {}, true},
        {"P.B", {}, {}, {}, {}, {"P"}, false},
        {"P.B && n > 0", {"n"}, {}, {}, {}, {"P"}, false},
        {"7", {}, {}, {}, {}, {}, false},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.expression);
        const auto expression = m.observed(c.expression);
        const ReadRegions r = collectReadRegions(m.system(), expression.get());
        IntervalSet integers, doubles, systemVars, clocks, processes;
        for (const char* v : c.integers)
            integers.insert(m.slot(v));
        for (const char* v : c.doubles)
            doubles.insert(m.slot(v));
        for (const char* v : c.systemVars)
            systemVars.insert(m.variable(v).getIndex());
        for (const char* v : c.clocks)
            clocks.insert(m.clock(v));
        for (const char* p : c.processes)
            processes.insert(m.process(p));
        EXPECT_EQ(r.regions.integers, integers);
        EXPECT_EQ(r.regions.doubles, doubles);
        EXPECT_EQ(r.regions.systemVars, systemVars);
        EXPECT_EQ(r.regions.metas, IntervalSet{});
        EXPECT_EQ(r.regions.clocks, clocks);
        EXPECT_EQ(r.processesRead, processes);
        EXPECT_EQ(r.readsClocks, c.readsClocks);
        EXPECT_EQ(r.regions.locations.empty(), c.processes.empty());
    }
}

TEST(MemoryRegions, no_expression_reads_nothing)
{
    Model m(declarations);
    const ReadRegions r = collectReadRegions(m.system(), nullptr);
    EXPECT_TRUE(r.regions.integers.empty());
    EXPECT_TRUE(r.processesRead.empty());
    EXPECT_FALSE(r.readsClocks);
}

// ---- mayChange after updates run through a write log --------------------------------

const char* const writers = R"(
int a[4];
int i;
int n = 5;
double d;
double e[2];
clock x, y;
meta int m;
process P() {
    state A, B;
    init A;
    trans A -> B { assign n = n; },
          A -> B { assign n = n + 1; },
          A -> B { assign a[3] = 1; },
          A -> B { assign i = 2; },
          A -> B { assign x = 0; },
          A -> B { assign y = 0; },
          A -> B { assign d = 1.5; },
          A -> B { assign e[1] = 2.0; },
          A -> B { assign m = m + 1; },
          A -> B { };
}
process Q() { state C; init C; trans C -> C { }; }
system P, Q;
)";

/** Runs the update of the k-th edge of the process through a fresh write log over a fresh
 * initial state and answers mayChange for the expression. */
bool changesAfter(Model& model, const std::string& expression, const std::string& process, size_t k)
{
    const auto observed = model.observed(expression);
    const ReadRegions read = collectReadRegions(model.system(), observed.get());
    auto state = model.initialState();
    ConcreteDWLogCtx log(state.get());
    Edge& edge = *model.system().getProcess(process)->edges.at(k);
    if (edge.update)
        edge.update->evaluate(log);
    Edge* const edges[] = {&edge, nullptr};
    return mayChange(read, model.system(), log, edges);
}

TEST(MemoryRegions, re_evaluation_exactly_when_a_write_meets_the_regions)
{
    Model m(writers);
    struct Case
    {
        const char* expression;
        const char* process;
        size_t edge;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"n", "P", 0, false},         // n := n leaves n as it was
        {"n", "P", 1, true},          // n := n + 1
        {"n * 2", "P", 2, false},     // a[3] is not n
        {"a[i]", "P", 2, true},       // a[3] is one of a[i]
        {"a[i]", "P", 3, true},       // the index changed
        {"a[0]", "P", 2, false},      // a[3] is not a[0]
        {"x", "Q", 0, false},         // a clock named as a value is a clock index, not a read
        {"x > 0", "P", 4, true},      // x := 0 while x is 0: a clock that is set counts
        {"x > 0", "P", 5, false},     // y := 0
        {"d + 1.0", "P", 6, true},    // d := 1.5
        {"d + 1.0", "P", 7, false},   // e[1] := 2.0
        {"e[1] * 2.0", "P", 7, true},
        {"m", "P", 8, true},          // meta writes count as changes
        {"m", "P", 1, false},
        {"n", "P", 9, false},         // an edge without update
        {"P.B", "P", 9, true},        // a process whose location is tested moves
        {"P.B", "Q", 0, false},       // another process moves
        {"P.B + n", "Q", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " after edge " + std::to_string(c.edge) + " of " + c.process);
        EXPECT_EQ(changesAfter(m, c.expression, c.process, c.edge), c.expected);
    }
}

// A meta variable kept in the state's meta vector (not in the System): its writes are logged
// as metas, and an expression reading only it is evaluated again.
TEST(MemoryRegions, state_meta_variable_written_counts_as_a_change)
{
    Model m(writers);
    std::shared_ptr<Variable> meta = m.system().addMetaVariable("depth", 0, 100, 0);
    std::shared_ptr<Variable> other = m.system().addMetaVariable("other", 0, 100, 0);
    const ReadRegions read = collectReadRegions(m.system(), meta.get());
    const auto slot = static_cast<int32_t>(meta->getStateIndex());
    ASSERT_EQ(read.regions.metas, (IntervalSet{{slot, slot}}));
    auto state = m.initialState();
    Edge* const none[] = {nullptr};
    {
        ConcreteDWLogCtx log(state.get());
        ASSERT_TRUE(other->setValue(log, 4));
        EXPECT_FALSE(mayChange(read, m.system(), log, none));
    }
    {
        ConcreteDWLogCtx log(state.get());
        ASSERT_TRUE(meta->setValue(log, 0));  // its value already
        EXPECT_FALSE(mayChange(read, m.system(), log, none));
        ASSERT_TRUE(meta->setValue(log, 3));
        EXPECT_TRUE(mayChange(read, m.system(), log, none));
    }
}

TEST(MemoryRegions, every_transition_counts_in_a_model_with_dynamic_templates)
{
    Model m(R"(
int n;
dynamic D();
process D() { state A; init A; }
process C() { state L; init L; trans L -> L { }; }
system C;
)");
    const auto observed = m.observed("n");
    const ReadRegions read = collectReadRegions(m.system(), observed.get());
    auto state = m.initialState();
    ConcreteDWLogCtx log(state.get());
    Edge* const edges[] = {m.system().getProcess("C")->edges.at(0).get(), nullptr};
    EXPECT_TRUE(mayChange(read, m.system(), log, edges));
}

} // namespace
