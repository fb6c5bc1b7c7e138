#pragma once
// Test helper of the statistical checker stages: a stage over a compiled query, given its
// properties in the launcher's order, driven from the System's initial state.

#include "base/random_generator.h"
#include "pipeline/keys.h"
#include "simulation/statistical_parameters.h"
#include "smc/smc_test_util.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include <memory>
#include <string>

namespace smc_testing {

/** A Checker stage over the query compiled into a Job. A stage that judges the query's
 * argument (an expected value, an MITL formula) is given it as its EXPRESSION. */
template <typename Checker, typename Job = CountingJob>
struct CheckerStage
{
    value_testing::Model model;
    std::shared_ptr<Job> job;
    std::shared_ptr<Expression> expression;  ///< the query's argument; null: none is given
    Checker checker;
    SimpleStop sink;
    std::string feedback;
    StatisticalParameters params;
    uint8_t traceOption = 0;
    bool silent = true;
    bool configureEachCheck = false;  ///< check sends the properties first (the options as they are then)

    CheckerStage(const std::string& text, const std::string& query, bool givesArgument = false):
        model(text), job(model.template compile<Job>(query))
    {
        if (givesArgument)
            expression = job->getArgument(0);
    }

    /** Connects the sink and sends the properties (the options as they are now). */
    void configure()
    {
        namespace k = pipeline::key;
        checker.connect(&sink);
        checker.setProperty(k::SYSTEM, &model.system());
        checker.setProperty(k::SILENT, &silent);
        checker.setProperty(k::JOB, job.get());
        if (expression)
            checker.setProperty(k::EXPRESSION, expression.get());
        checker.setProperty(k::FEEDBACK, &feedback);
        checker.setProperty(k::SMCOPTIONS, &params);
        checker.setProperty(k::OPTIONTRACE, &traceOption);
    }

    /** One check from the System's initial state with the seed counter at seed. */
    bool check(uint32_t seed = 1)
    {
        if (configureEachCheck)
            configure();
        base::RandomGenerator::setSeed(seed);
        checker.prepare();
        auto initial = model.initialState();
        const bool answer = checker.put(initial.get());
        checker.finish();
        return answer;
    }

    void stop()
    {
        static char message[] = "stopped by the test";
        checker.setProperty(pipeline::key::STOP, message);
    }
};

} // namespace smc_testing
