// Property compilation: the argument list each checker kind leaves (the
// positions the engines read), the numbers of statistical queries, the sup/inf
// records, and the refusals of invalid bounds and run counts.

#include "verifier/checker/checker_test_util.h"

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using checker_testing::Checked;
using checker_testing::readModel;

struct Compiled
{
    std::shared_ptr<AbstractJob> job;
    std::vector<std::string> sources;
    std::vector<int32_t> initialValues; ///< each compiled argument evaluated on the initial state
};

Compiled compile(Checked& checked, const std::string& query)
{
    Compiled out;
    out.job = checked.job(query);
    if (!out.job)
        return out;
    checked.checker->compileProperty(out.job);
    System& system = *checked.checker->getSystem();
    for (size_t i = 0; i < out.job->argumentCount(); ++i) {
        out.sources.push_back(out.job->getSourceArgument(i).toString());
        SymbolicState* state = system.initialSymbolicState();
        SymbolicEvalContext context(state);
        out.initialValues.push_back(out.job->getArgument(i) ? out.job->getArgument(i)->evaluate(context) : -1);
        state->release();
    }
    return out;
}

TEST(PropertyCompilation, ArgumentsPerCheckerKind)
{
    struct Case
    {
        const char* query;
        std::vector<std::string> sources;
        std::vector<int32_t> initialValues; ///< on the initial state: off, x = 0, n = 0
    };
    // Invariance and A<> goals are negated (the search looks for a counterexample): x <= 3
    // holds initially, so the argument is 0 there. Reachability goals are kept as they are.
    const Case cases[] = {
        {"A[] x <= 3", {"x <= 3"}, {0}},
        {"A[] x > 3", {"x > 3"}, {1}},
        {"E<> Blink.off", {"Blink.off"}, {1}},
        {"E<> Blink.on", {"Blink.on"}, {0}},
        {"sup{Blink.off}: x", {"Blink.off", "x"}, {1, 1}},
        {"inf{Blink.on}: x", {"Blink.on", "x"}, {0, 1}},
    };
    Checked checked(readModel("blink.xta"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Compiled out = compile(checked, c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.sources, c.sources);
        EXPECT_EQ(out.initialValues, c.initialValues);
    }
}

TEST(PropertyCompilation, SupInfRecordsStartAtTheRangeOrTheClockBounds)
{
    Checked checked(readModel("counter.xta"));
    struct Case
    {
        const char* query;
        std::vector<SupInfRecord> records;
    };
    // n is declared int[0,5]: inf starts at the top (5), sup at the bottom (0). A clock starts
    // at inf "no bound" and sup "<= 0".
    const Case cases[] = {
        {"sup: n", {{0, 5, 0}}},
        {"inf: n", {{0, 5, 0}}},
        {"sup{n > 1}: y, n", {{0, sup_inf::noBound, sup_inf::zeroBound}, {0, 5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Compiled out = compile(checked, c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(checked.checker->getSupInfTable(), c.records);
        EXPECT_EQ(out.job->argumentCount(), c.records.size() + 1);
    }
}

TEST(PropertyCompilation, StatisticalNumbersAndBounds)
{
    Checked checked(readModel("blink.xta"));
    struct Case
    {
        const char* query;
        size_t arguments;
        int32_t boundKind;
        int32_t bound;
        double probability;
    };
    // Time bounds give kind 1, step bounds kind 0, a clock bound kind 2 with one more argument.
    const Case cases[] = {
        {"Pr[<=10](<> Blink.on)", 2, 1, 10, -1},
        {"Pr[<=10]([] Blink.off) >= 0.5", 1, 1, 10, 0.5},
        {"Pr[#<=0](<> Blink.on)", 2, 0, 0, -1},
        {"Pr[x<=7](<> Blink.on)", 3, 2, 7, -1},
        {"E[<=10; 100](max: x)", 1, 1, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto job = checked.job(c.query);
        ASSERT_TRUE(job);
        checked.checker->compileProperty(job);
        EXPECT_EQ(job->argumentCount(), c.arguments);
        EXPECT_EQ(job->boundKind, c.boundKind);
        EXPECT_EQ(job->bound, c.bound);
        EXPECT_EQ(job->probabilityBound, c.probability);
    }
}

TEST(PropertyCompilation, InvalidBoundsAndRunCountsAreRefused)
{
    Checked checked(readModel("blink.xta"));
    struct Case
    {
        const char* query;
        const char* messageStart;
    };
    const Case cases[] = {
        {"Pr[<=0](<> Blink.on)", "Invalid_bound_value: "},
        {"E[<=10; 0](max: x)", "Please_specify_a_positive_number_of_runs"},
        {"simulate [<=10; 0] {x}", "Invalid query. Amount of simulations must be greater than zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto job = checked.job(c.query);
        ASSERT_TRUE(job);
        try {
            checked.checker->compileProperty(job);
            FAIL() << "accepted";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
    }
    // A check answers the refusal as an error of the query: the error status and a document
    // error at the bound's range (columns 4 to 5 of the text: "0").
    auto job = checked.job("Pr[<=0](<> Blink.on)");
    EXPECT_NO_THROW(checked.checker->check(job));
    EXPECT_EQ(job->getStatus(), QUERY_ERROR);
    ASSERT_TRUE(checked.document->hasErrors());
    const QOVA::error_t& error = checked.document->errors.back();
    EXPECT_EQ(error.message, "Invalid_bound_value: a time bound must be above 0, not 0");
    EXPECT_EQ(error.position.end - error.position.start, 1u);
}

} // namespace

namespace compile_once_testing {

/** A checker that counts the compilations of its queries. */
class CountingChecker : public ModelChecker
{
public:
    using ModelChecker::ModelChecker;
    void compileProperty(std::shared_ptr<AbstractJob>& job) override
    {
        ++compilations;
        ModelChecker::compileProperty(job);
    }
    int compilations = 0;
};

// a (x <= 3) must be left for b at x in [1, 3] (n becomes 1); b may stay forever or go on
// to c, which has no edge: c is the one deadlock, and n is 0 or 1 everywhere.
const char* kCompileOnceModel = R"(
clock x;
int[0,3] n = 0;
process P() {
    state a { x <= 3 }, b, c;
    init a;
    trans a -> b { guard x >= 1; assign n = 1; }, b -> c { };
}
system P;
)";

// A path quantifier query is compiled once per check; a deadlock predicate (its stages come
// from the configuration of the check) and a sup query (its records are cleared when the
// check starts) are compiled again after the initialisation. Verdicts by hand (see the model).
TEST(PropertyCompilationOnce, PathQueriesAreCompiledOncePerCheck)
{
    struct Case
    {
        const char* query;
        int32_t status; ///< -1: any but an error
        int compilations;
    };
    const Case cases[] = {
        {"A[] n <= 1", QUERY_SATISFIED, 1},
        {"A[] not P.c", QUERY_UNSATISFIED, 1},               // c is reachable
        {"E<> P.c && x > 5", QUERY_SATISFIED, 1},            // time passes in c
        {"E[] not P.c", QUERY_SATISFIED, 1},                 // stay in b forever
        {"A<> P.b", QUERY_SATISFIED, 1},                     // a must be left, only for b
        {"P.a --> P.c", QUERY_UNSATISFIED, 1},               // b may be kept forever
        {"E<> deadlock", QUERY_SATISFIED, 2},                // c
        {"A[] not (deadlock && n == 0)", QUERY_SATISFIED, 2}, // c has n = 1
        {"sup: n", -1, 2},                                   // n reaches 1 (in b)
    };
    auto document = std::make_unique<QOVA::Document>();
    ASSERT_TRUE(QOVA::loadXTA(kCompileOnceModel, *document, true));
    auto checker = std::make_shared<CountingChecker>(document.get(), checker_testing::baseOptions());
    checker->compileSystem();
    ASSERT_FALSE(document->hasErrors());
    std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_EQ(builder->parseSingle(c.query), PropertyBuilder::QueryCount::one);
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        builder->clear();
        // The same job checked twice: each check compiles it for itself.
        for (int round = 0; round < 2; ++round) {
            checker->compilations = 0;
            std::shared_ptr<AbstractJob> held = job;
            checker->check(held);
            if (c.status >= 0)
                EXPECT_EQ(job->getStatus(), c.status) << "round " << round;
            else
                EXPECT_NE(job->getStatus(), QUERY_ERROR) << "round " << round;
            if (std::string(c.query).rfind("sup", 0) == 0) {
                ASSERT_EQ(checker->getSupInfTable().size(), 1u);
                EXPECT_EQ(checker->getSupInfTable()[0].supValue, 1) << "round " << round;
            }
            EXPECT_EQ(checker->compilations, c.compilations) << "round " << round;
        }
    }
}

} // namespace compile_once_testing
