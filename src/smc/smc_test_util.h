#pragma once
// Test helpers of the statistical checkers (test header only): a model checker
// over a model text with the statistical engines registered, jobs that count
// their progress ticks (and may interrupt the check from a tick, as the
// session does), and a check of one query with a fixed seed.

#include "base/random_generator.h"
#include "smc/registration.h"
#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace smc_testing {

/** A job that counts its ticks and runs a callback at each (the session's progress tick
 * is where an interruption reaches a check). */
class CountingJob : public BasicJob
{
public:
    explicit CountingJob(PropertyRecord&& record): BasicJob(std::move(record)) {}
    void tick() override
    {
        ++ticks;
        if (onTick)
            onTick(ticks);
    }
    uint64_t ticks = 0;
    std::function<void(uint64_t)> onTick;
};

/** Options of the statistical tests: fixed seed option, progress ticks on. */
inline VerificationOptions smcOptions()
{
    VerificationOptions options = checker_testing::baseOptions();
    options.silenceProgress = false;
    return options;
}

/** A loaded model with its checker; the statistical engines are registered. */
struct Model : checker_testing::Checked
{
    explicit Model(const std::string& text, const VerificationOptions& options = smcOptions()):
        Checked((smc::registerStatisticalEngines(), text), options)
    {}

    /** A counting job for the query text (one query). */
    std::shared_ptr<CountingJob> countingJob(const std::string& query)
    {
        const auto count = builder->parseSingle(query.c_str());
        EXPECT_EQ(count, PropertyBuilder::QueryCount::one) << query;
        if (count != PropertyBuilder::QueryCount::one)
            return nullptr;
        PropertyRecord record = std::move(builder->getProperties().back());
        builder->clear();
        return std::make_shared<CountingJob>(std::move(record));
    }

    /** Checks the query after setting the seed counter; status, result text and job. */
    checker_testing::Outcome run(const std::string& query, uint32_t seed,
                                 std::shared_ptr<CountingJob>* counting = nullptr)
    {
        checker_testing::Outcome out;
        std::shared_ptr<CountingJob> j = countingJob(query);
        if (!j)
            return out;
        if (counting != nullptr)
            *counting = j;
        out.job = j;
        base::RandomGenerator::setSeed(seed);
        checker->check(out.job);
        out.status = out.job->getStatus();
        out.message = checker->getMessage();
        return out;
    }

    /** Replaces the checker's statistical options. */
    void setSmc(const StatisticalParameters& smc)
    {
        VerificationOptions o = checker->getOptions();
        o.smc = smc;
        checker->updateOptions(o);
    }
};

} // namespace smc_testing
