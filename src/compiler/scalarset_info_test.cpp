// The scalarset information recorded while compiling small models, checked
// against tables derived by hand from the declarations: which processes,
// variables and clocks belong to each element, which variables hold values
// of the type, and the diagnostic dump.

#include "compiler/compiler_test_util.h"
#include "compiler/scalarset_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class ScalarsetInfoTest : public compiler_testing::CompilerTest
{
protected:
    const ScalarsetInfo& info() { return compiler->getScalarsetInfo(); }

    static std::vector<std::string> names(const std::vector<Variable*>& variables)
    {
        std::vector<std::string> out;
        for (const Variable* v : variables)
            out.push_back(v->getName());
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(ScalarsetInfoTest, ModelWithoutScalarsetsRecordsNothing)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("int[0,3] a[3]; clock x[2];\n"
                                       "process P(const int[0,1] i) { clock y; int v; state s; init s; }\n"
                                       "system P;\n"));
    EXPECT_TRUE(info().isEmpty());
    EXPECT_FALSE(compiler->hasScalarsets());
}

// Layout by hand: clock 0 is the reference clock and clock 1 the time clock, x[0..2]
// are clocks 2..4, and the processes P(0), P(1), P(2) (indices 0..2) declare y as
// clocks 5, 6, 7. The arrays
// close their scopes before the process set does, so each element lists count[k]
// and x[k] before what its process declares.
TEST_F(ScalarsetInfoTest, ElementsCollectProcessesVariablesAndClocksOfTheirValue)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("typedef scalar[3] Id;\n"
                                       "Id owner;\n"
                                       "int[0,5] count[Id];\n"
                                       "clock x[Id];\n"
                                       "int plain;\n"
                                       "process P(const Id i) { clock y; int[0,2] v; Id mine; state a, b; init a; }\n"
                                       "system P;\n"));
    ASSERT_TRUE(compiler->hasScalarsets());
    const auto& sets = info().getScalarsets();
    ASSERT_EQ(sets.size(), 1u);
    const ScalarsetInfo::Scalarset& id = sets[0];
    EXPECT_EQ(id.size, 3u);
    EXPECT_EQ(names(id.data), (Names{"owner", "P(0).mine", "P(1).mine", "P(2).mine"}));
    ASSERT_EQ(id.elements.size(), 3u);
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const ScalarsetInfo::Element& e = id.elements[k];
        const std::string p = "P(" + std::to_string(k) + ").";
        EXPECT_EQ(e.index, k);
        EXPECT_EQ(e.processes, (std::vector<int32_t>{k}));
        EXPECT_EQ(names(e.variables), (Names{"count[" + std::to_string(k) + "]", p + "v", p + "mine"}));
        EXPECT_EQ(e.clocks, (std::vector<uint32_t>{static_cast<uint32_t>(2 + k), static_cast<uint32_t>(5 + k)}));
    }
}

// Two scalarset types, one of them used by two declarations under const and by an
// array inside a process of the other: a type met again adds to its first record,
// and a nested array of another scalarset fills that scalarset's elements while the
// enclosing process element also gets the cells.
TEST_F(ScalarsetInfoTest, NestedScopesAndRepeatedTypes)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("typedef scalar[2] Pid;\n"
                                       "typedef scalar[1] Res;\n"
                                       "bool seen[Res];\n"
                                       "process P(const Pid i) { bool f[Res]; state s; init s; }\n"
                                       "Res last;\n"
                                       "system P;\n"));
    const auto& sets = info().getScalarsets();
    ASSERT_EQ(sets.size(), 2u);
    const ScalarsetInfo::Scalarset& b = sets[0]; // first used by seen[B]
    const ScalarsetInfo::Scalarset& a = sets[1];
    EXPECT_EQ(b.size, 1u);
    EXPECT_EQ(a.size, 2u);
    EXPECT_EQ(names(b.data), (Names{"last"}));
    EXPECT_TRUE(a.data.empty());
    ASSERT_EQ(b.elements.size(), 1u);
    EXPECT_EQ(b.elements[0].index, 0);
    EXPECT_EQ(names(b.elements[0].variables), (Names{"seen[0]", "P(0).f[0]", "P(1).f[0]"}));
    EXPECT_TRUE(b.elements[0].processes.empty());
    ASSERT_EQ(a.elements.size(), 2u);
    EXPECT_EQ(names(a.elements[0].variables), (Names{"P(0).f[0]"}));
    EXPECT_EQ(names(a.elements[1].variables), (Names{"P(1).f[0]"}));
    EXPECT_EQ(a.elements[0].processes, (std::vector<int32_t>{0}));
    EXPECT_EQ(a.elements[1].processes, (std::vector<int32_t>{1}));
}

// A scalarset first met inside the open scope of another adds a record while that
// scope is open; the open scope must still fill its own record when it closes.
TEST_F(ScalarsetInfoTest, ScalarsetFirstMetInsideAnotherScope)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("typedef scalar[2] Pid;\n"
                                       "typedef scalar[2] Res;\n"
                                       "process P(const Pid i) { bool f[Res]; state s; init s; }\n"
                                       "system P;\n"));
    const auto& sets = info().getScalarsets();
    ASSERT_EQ(sets.size(), 2u);
    const ScalarsetInfo::Scalarset& pid = sets[0];
    const ScalarsetInfo::Scalarset& res = sets[1];
    EXPECT_EQ(names(pid.elements[0].variables), (Names{"P(0).f[0]", "P(0).f[1]"}));
    EXPECT_EQ(names(pid.elements[1].variables), (Names{"P(1).f[0]", "P(1).f[1]"}));
    EXPECT_EQ(pid.elements[1].processes, (std::vector<int32_t>{1}));
    EXPECT_EQ(names(res.elements[0].variables), (Names{"P(0).f[0]", "P(1).f[0]"}));
    EXPECT_EQ(names(res.elements[1].variables), (Names{"P(0).f[1]", "P(1).f[1]"}));
    EXPECT_TRUE(res.elements[0].processes.empty());
}

// A hybrid clock is not in the zone: it must not be listed, and above all must not
// list the newest normal clock a second time (the filter would then exchange that
// clock twice, that is not at all, while it exchanges the processes).
TEST_F(ScalarsetInfoTest, HybridClocksAreNotListed)
{
    // Compiled without making a concrete state.
    ASSERT_NO_FATAL_FAILURE(loadXTA("typedef scalar[2] Id;\n"
                                    "process P(const Id i) { clock y; hybrid clock h; state s; init s; }\n"
                                    "system P;\n"));
    system = compiler->compileSystem(0);
    const auto& sets = info().getScalarsets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].elements[0].clocks, (std::vector<uint32_t>{2}));
    EXPECT_EQ(sets[0].elements[1].clocks, (std::vector<uint32_t>{3}));
}

TEST_F(ScalarsetInfoTest, DumpListsRecordsAndElements)
{
    ASSERT_NO_FATAL_FAILURE(compileXTA("typedef scalar[2] Id;\n"
                                       "Id owner;\n"
                                       "process P(const Id i) { clock y; int[0,1] v; state s; init s; }\n"
                                       "system P;\n"));
    std::ostringstream out;
    printScalarsetInfo(info().getScalarsets(), out);
    const std::string type = info().getScalarsets().at(0).type.toString();
    EXPECT_EQ(out.str(), "*** Compiled Scalarset Info ***\n"
                         "Number of scalarsets = 1\n"
                         "0:\tsize =     2\n"
                         "  \ttype =     " + type + "\n"
                         "  \tdata =     {owner}\n"
                         "  \telement data:\n"
                         "  \t\t0:  \tlocations: {0}\n"
                         "  \t\t\tvariables: {P(0).v}\n"
                         "  \t\t\tclocks:    {2}\n"
                         "  \t\t1:  \tlocations: {1}\n"
                         "  \t\t\tvariables: {P(1).v}\n"
                         "  \t\t\tclocks:    {3}\n");
}

} // namespace
