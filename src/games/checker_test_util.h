#pragma once
// Test helpers shared by the game checker's tests: a document with its KoluModelChecker and
// query builder, checked query by query as the engine session does.

#include "games/kolu_model_checker.h"

#include "base/data_allocator.h"

#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/abstract_job.h"
#include "verifier/property_builder.h"
#include "verifier/stages/stop_sinks.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace games_testing {

/** Options with seed 1, which every check starts its random numbers from (as the server's
 * "--seed 1" does): the answers of a check do not depend on what ran before it in the process. */
inline VerificationOptions defaultOptions()
{
    VerificationOptions options;
    options.seed = 1;
    options.seedGiven = true;
    return options;
}

/** A job that asks the checker to stop at its first progress tick. */
class StoppingJob : public BasicJob
{
public:
    StoppingJob(PropertyRecord&& record, ModelChecker& checker): BasicJob(std::move(record)), checker(checker) {}
    void tick() override
    {
        if (ticks++ == 0)
            checker.stop(stop_text::INTERRUPTED);
    }
    ModelChecker& checker;
    int ticks = 0;
};

/** A game checker that carves its zones from a given allocator instead of a new one. Tests
 * that make many checkers share one: a new allocator maps a pool of tens of megabytes, which
 * costs more than a small game in the sanitizer build. */
class PoolSharingChecker : public KoluModelChecker
{
public:
    PoolSharingChecker(QOVA::Document* document, const VerificationOptions& options,
                       std::shared_ptr<base::DataAllocator> pool):
        KoluModelChecker(document, options)
    {
        dataAllocator = std::move(pool);
    }
};

/** A document, its game checker and its query builder. */
struct Game
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::shared_ptr<KoluModelChecker> checker;
    std::shared_ptr<PropertyBuilder> builder;

    /** pool: the allocator the checker's zones come from (null: its own). */
    explicit Game(const std::string& text, const VerificationOptions& options = defaultOptions(),
                  std::shared_ptr<base::DataAllocator> pool = nullptr)
    {
        // An XML text (the only form that names the actions of edges) or a model text.
        const bool loaded = text.rfind("<nta>", 0) == 0 ? QOVA::loadXMLBuffer(text, *document, true) == 0
                                                        : QOVA::loadXTA(text.c_str(), *document, true);
        EXPECT_TRUE(loaded) << (document->errors.empty() ? "" : document->errors[0].toString());
        if (pool)
            checker = std::make_shared<PoolSharingChecker>(document.get(), options, std::move(pool));
        else
            checker = std::make_shared<KoluModelChecker>(document.get(), options);
        checker->compileSystem();
        EXPECT_FALSE(document->hasErrors()) << document->errors[0].toString();
        builder = checker->createPropertyBuilder();
    }

    /** The record of one query (parsed as the session does: taken out of the builder). */
    PropertyRecord record(const std::string& query)
    {
        // As the session does before every request: errors of earlier queries are gone.
        document->errors.clear();
        document->warnings.clear();
        const auto count = builder->parseSingle(query.c_str());
        EXPECT_EQ(count, PropertyBuilder::QueryCount::one) << query << ": " << lastError();
        if (builder->getProperties().empty())
            return PropertyRecord();
        PropertyRecord taken = std::move(builder->getProperties().back());
        builder->clear();
        return taken;
    }

    std::shared_ptr<AbstractJob> job(const std::string& query)
    {
        return std::make_shared<BasicJob>(record(query));
    }

    struct Outcome
    {
        int32_t status = -1;
        std::string message;
        std::shared_ptr<AbstractJob> job;
    };

    Outcome check(const std::string& query)
    {
        Outcome out;
        out.job = job(query);
        if (out.job->getProperty().formula.empty())
            return out;
        checker->check(out.job);
        out.status = out.job->getStatus();
        out.message = checker->getMessage();
        return out;
    }

    std::string lastError() const
    {
        return document->errors.empty() ? std::string() : document->errors.back().toString();
    }
};

}  // namespace games_testing
