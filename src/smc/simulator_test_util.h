#pragma once
// Test helper of the simulation checker: the stage over a compiled simulate
// query, given its properties in the launcher's order.

#include "base/random_generator.h"
#include "pipeline/keys.h"
#include "simulation/statistical_parameters.h"
#include "smc/proba_simulator.h"
#include "smc/smc_test_util.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include <memory>
#include <string>
#include <vector>

namespace smc_testing {

struct SimulatorStage
{
    value_testing::Model model;
    std::shared_ptr<CountingJob> job;
    smc::ProbaSimulator checker;
    SimpleStop sink;
    std::string feedback;
    StatisticalParameters params;
    uint8_t traceOption = 0;
    bool silent = true;

    SimulatorStage(const std::string& text, const std::string& query):
        model(text), job(model.compile<CountingJob>(query))
    {}

    /** Connects the sink and sends the properties (the options as they are now). */
    void configure()
    {
        namespace k = pipeline::key;
        checker.connect(&sink);
        checker.setProperty(k::SYSTEM, &model.system());
        checker.setProperty(k::SILENT, &silent);
        checker.setProperty(k::JOB, job.get());
        checker.setProperty(k::FEEDBACK, &feedback);
        checker.setProperty(k::SMCOPTIONS, &params);
        checker.setProperty(k::OPTIONTRACE, &traceOption);
    }

    /** One check from the System's initial state with the seed counter at seed. */
    bool check(uint32_t seed = 1)
    {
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

    const std::vector<ObservedExpression>& observed() const { return job->simulation->expressions; }
    const std::vector<Trajectory>& runs(size_t expression = 0) const { return observed().at(expression).trajectories; }
};

} // namespace smc_testing
