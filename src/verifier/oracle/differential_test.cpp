// Verdicts of the symbolic checker against the explicit explorer on random networks.
//
// Each seed names a network (2-3 processes, 2-4 locations each, 1-2 clocks, one bounded
// int, binary and broadcast channels, urgent and committed locations, invariants, closed
// clock guards, int guards, resets and int updates) and a goal over locations and the
// int. The explorer decides reachability by brute force over integer clock values; the
// checker gets the printed XML model and the queries "E<> goal" and "A[] !(goal)" on one
// checker object (the second check reuses what the first left behind). Both verdicts
// must agree with the explorer.

#include "verifier/oracle/explicit_explorer_test_util.h"
#include "verifier/oracle/random_network_test_util.h"

#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

/** Checks one query on the checker; answers the job's status, or -1 when the query did
 * not parse (the document's first error goes to `problem`). */
int32_t verdict(ModelChecker& checker, QOVA::Document& document, const std::string& query, std::string& problem)
{
    std::shared_ptr<PropertyBuilder> builder = checker.createPropertyBuilder();
    if (builder->parseSingle(query.c_str()) != PropertyBuilder::QueryCount::one) {
        problem = document.errors.empty() ? "query did not parse" : document.errors.front().message;
        return -1;
    }
    std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
    checker.check(job);
    if (job->getStatus() == QUERY_ERROR) {
        problem = document.errors.empty() ? static_cast<BasicJob&>(*job).errorMessage
                                          : document.errors.front().message;
    }
    return job->getStatus();
}

TEST(DifferentialVerdicts, CheckerAgreesWithExplicitExploration)
{
    int reachable = 0;
    int unreachable = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        const oracle::Network net = oracle::randomNetwork(seed);
        const oracle::Goal goal = oracle::randomGoal(net, seed);
        const bool expected = oracle::ExplicitExplorer(net).reachable(goal);
        (expected ? reachable : unreachable) += 1;

        const std::string xml = oracle::toXml(net);
        const std::string predicate = oracle::goalText(goal);
        SCOPED_TRACE("goal: " + predicate);
        QOVA::Document document;
        ASSERT_EQ(QOVA::loadXMLBuffer(xml, document, true), 0) << xml;
        ASSERT_FALSE(document.hasErrors()) << document.errors.front().message << "\n" << xml;
        VerificationOptions options;
        auto checker = std::make_shared<ModelChecker>(&document, options);
        checker->compileSystem();
        ASSERT_FALSE(document.hasErrors()) << document.errors.front().message << "\n" << xml;

        std::string problem;
        const int32_t exists = verdict(*checker, document, "E<> " + predicate, problem);
        EXPECT_EQ(exists, expected ? QUERY_SATISFIED : QUERY_UNSATISFIED)
            << "E<> " << predicate << " " << problem << "\n" << xml;
        const int32_t always = verdict(*checker, document, "A[] !(" + predicate + ")", problem);
        EXPECT_EQ(always, expected ? QUERY_UNSATISFIED : QUERY_SATISFIED)
            << "A[] !(" << predicate << ") " << problem << "\n" << xml;
        if (HasFailure())
            return; // one printed counterexample is enough to start from
    }
    // The generator must give both answers often, or agreement says little.
    EXPECT_GT(reachable, 60);
    EXPECT_GT(unreachable, 60);
}


} // namespace
