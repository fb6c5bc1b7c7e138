// Symmetry reduction in whole searches: Fischer's protocol over a scalarset of
// process ids against the same model over a plain integer range (no
// symmetry). The verdicts of a table of symmetric queries, derived by hand, are
// the same for both, and the reduced search stores fewer states.

#include "verifier/checker/checker_test_util.h"

#include "compiler/compiler_visitor.h"
#include "pipeline/statistics.h"
#include "verifier/filter_configuration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using checker_testing::baseOptions;
using checker_testing::Checked;

/** Fischer's mutual exclusion for three processes; `inCs` counts the processes in cs.
 * With a wait bound below k (the delay of a request) mutual exclusion is lost. */
std::string fischer(const char* idType, const char* waitBound = "k")
{
    return std::string("typedef ") + idType +
           " Id;\n"
           "const int k = 2;\n"
           "Id id; bool taken; int[0,3] inCs;\n"
           "process P(const Id pid) {\n"
           "  clock x;\n"
           "  state A, req {x <= k}, wait, cs;\n"
           "  init A;\n"
           "  trans A -> req { guard !taken; assign x = 0; },\n"
           "        req -> wait { assign x = 0, id = pid, taken = true; },\n"
           "        wait -> req { guard !taken; assign x = 0; },\n"
           "        wait -> cs { guard x > " + waitBound + " && id == pid; assign inCs = inCs + 1; },\n"
           "        cs -> A { assign taken = false, inCs = inCs - 1; };\n"
           "}\n"
           "system P;\n";
}

constexpr const char* kScalarset = "scalar[3]";
constexpr const char* kRange = "int[0,2]";

/** Stored states of a full search ("E<> false" explores everything). */
int64_t storedStates(Checked& checked)
{
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    std::shared_ptr<AbstractJob> job = checked.job("E<> false");
    if (!job)
        return -1;
    job->statistics = collector;
    checked.checker->check(job);
    EXPECT_EQ(job->getStatus(), QUERY_UNSATISFIED);
    const StatisticsEntry* size = collector->find("Size");
    if (size == nullptr || size->provider == nullptr) {
        ADD_FAILURE() << "the list reports no size";
        return -1;
    }
    return size->provider->getStatistic(size->id);
}

TEST(SymmetryReduction, ScalarsetModelsGetTheStageOnlyWithoutTraces)
{
    struct Case
    {
        const char* type;
        int32_t traceKind;
        bool scalarsets;
        bool stage;
    };
    const Case cases[] = {
        {kScalarset, 0, true, true},
        {kScalarset, 1, true, false},
        {kScalarset, 2, true, false},
        {kRange, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " trace " + std::to_string(c.traceKind));
        VerificationOptions options = baseOptions();
        options.traceKind = c.traceKind;
        Checked checked(fischer(c.type), options);
        EXPECT_EQ(checked.checker->getCompiler()->hasScalarsets(), c.scalarsets);
        EXPECT_EQ(checked.check("E<> inCs == 1").status, QUERY_SATISFIED);
        EXPECT_EQ(checked.checker->getFilterConfiguration().contains(stage_name::SYMMETRY), c.stage);
    }
}

// Why each answer holds: Fischer with k = 2 lets at most one process into cs
// (inCs never exceeds 1); a process may wait arbitrarily long before its next
// step, so x grows without bound in A; cs is reachable, and some process can
// always move (no deadlock). taken holds whenever a process is in cs.
TEST(SymmetryReduction, SameVerdictsWithFewerStates)
{
    struct Case
    {
        const char* query;
        int32_t status;
    };
    const Case cases[] = {
        {"E<> inCs == 1", QUERY_SATISFIED},
        {"A[] inCs <= 1", QUERY_SATISFIED},
        {"E<> inCs == 2", QUERY_UNSATISFIED},
        {"A[] not deadlock", QUERY_SATISFIED},
        {"A[] inCs == 1 imply taken", QUERY_SATISFIED},
        {"E<> taken && inCs == 0", QUERY_SATISFIED},
        {"A[] !taken imply inCs == 0", QUERY_SATISFIED},
    };
    for (const char* type : {kScalarset, kRange}) {
        Checked checked(fischer(type));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(type) + ": " + c.query);
            const auto out = checked.check(c.query);
            EXPECT_EQ(out.status, c.status) << checked.lastError();
        }
    }

    Checked symmetric(fischer(kScalarset));
    Checked plain(fischer(kRange));
    const int64_t reduced = storedStates(symmetric);
    const int64_t full = storedStates(plain);
    EXPECT_GT(reduced, 0);
    EXPECT_LT(reduced, full);

    // The broken protocol: a process that read !taken may still write id after another
    // one waited its bound, so both enter cs; the reduced search must find that too.
    for (const char* type : {kScalarset, kRange}) {
        SCOPED_TRACE(type);
        Checked broken(fischer(type, "1"));
        EXPECT_EQ(broken.check("E<> inCs == 2").status, QUERY_SATISFIED);
        EXPECT_EQ(broken.check("A[] inCs <= 1").status, QUERY_UNSATISFIED);
        EXPECT_EQ(broken.check("E<> inCs == 3").status, QUERY_SATISFIED);
    }

    // With a trace asked for, the scalarset model is searched without reduction.
    VerificationOptions traced = baseOptions();
    traced.traceKind = 1;
    Checked unreduced(fischer(kScalarset), traced);
    EXPECT_EQ(storedStates(unreduced), full);
}

} // namespace
