#pragma once
// Test helpers of the model checker (test header only): a model loaded from
// tests/models/verifier/ or from text into a document with its own checker,
// and one call that parses a query, checks it and answers status and text
// (another stops the check after a budget of progress ticks).

#include "base/exceptions.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace checker_testing {

/** A job that asks the checker to stop at its n-th progress tick (never for n = 0), as the
 * session does when the client answers a report with "interrupt". */
class InterruptingJob : public BasicJob
{
public:
    InterruptingJob(PropertyRecord&& record, ModelChecker& checker, int after):
        BasicJob(std::move(record)), checker(checker), after(after)
    {}
    void tick() override
    {
        if (++ticks == after)
            checker.stop(checker_text::INTERRUPTED);
    }
    int ticks = 0;

private:
    ModelChecker& checker;
    int after;
};

inline std::filesystem::path verifierModels()
{
    if (const char* data = std::getenv("VELTRA_TEST_DATA"))
        return std::filesystem::path(data) / "models" / "verifier";
    // __FILE__ is relative to the build folder; from the source root the plain path works.
    const auto beside = std::filesystem::path(__FILE__).parent_path() / "../../../tests/models/verifier";
    return std::filesystem::exists(beside) ? beside : std::filesystem::path("tests/models/verifier");
}

inline std::string readModel(const std::string& name)
{
    std::ifstream in(verifierModels() / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/** Default options with fixed seed and no test mode. */
inline VerificationOptions baseOptions()
{
    VerificationOptions options;
    options.seed = 1;
    return options;
}

/** The outcome of one check. */
struct Outcome
{
    int32_t status = -1;
    std::string message;
    std::shared_ptr<AbstractJob> job;  ///< null when the query did not parse
    bool interrupted = false;          ///< checkWithin only: the budget ran out first
};

/** A document and its checker (the System compiled). */
struct Checked
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<PropertyBuilder> builder;

    /** An XML document (a text that starts with "<nta>") or a model text. */
    Checked(const std::string& text, const VerificationOptions& options = baseOptions())
    {
        const bool loaded = text.rfind("<nta>", 0) == 0 ? QOVA::loadXMLBuffer(text, *document, true) == 0
                                                        : QOVA::loadXTA(text.c_str(), *document, true);
        EXPECT_TRUE(loaded) << (document->errors.empty() ? "" : document->errors[0].toString());
        checker = std::make_shared<ModelChecker>(document.get(), options);
        checker->compileSystem();
        EXPECT_FALSE(document->hasErrors()) << document->errors[0].toString();
        builder = checker->createPropertyBuilder();
    }

    /** The record of the query text (one query); none, with a failure, when it does not parse. */
    std::optional<PropertyRecord> parse(const std::string& query)
    {
        const auto count = builder->parseSingle(query.c_str());
        EXPECT_EQ(count, PropertyBuilder::QueryCount::one) << query;
        if (count != PropertyBuilder::QueryCount::one)
            return std::nullopt;
        PropertyRecord parsed = std::move(builder->getProperties().back());
        builder->clear();
        return parsed;
    }

    /** A job for the query text (one query). */
    std::shared_ptr<AbstractJob> job(const std::string& query)
    {
        std::optional<PropertyRecord> parsed = parse(query);
        if (!parsed)
            return nullptr;
        return std::make_shared<BasicJob>(std::move(*parsed));
    }

    /** Parses, checks and reports the query. */
    Outcome check(const std::string& query)
    {
        Outcome out;
        out.job = job(query);
        if (!out.job)
            return out;
        checker->check(out.job);
        out.status = out.job->getStatus();
        out.message = checker->getMessage();
        return out;
    }

    /** Parses and checks the query, stopped at the budget-th progress tick as an "interrupt"
     * stops it: a search that would not end fails its case (interrupted) instead of hanging
     * the suite. */
    Outcome checkWithin(const std::string& query, int budget)
    {
        Outcome out;
        std::optional<PropertyRecord> parsed = parse(query);
        if (!parsed)
            return out;
        out.job = std::make_shared<InterruptingJob>(std::move(*parsed), *checker, budget);
        try {
            checker->check(out.job);
        } catch (const InterruptedException&) {
            out.interrupted = true;
            return out;
        }
        out.status = out.job->getStatus();
        out.message = checker->getMessage();
        return out;
    }

    /** The text of the newest document error ("" when none). */
    std::string lastError() const
    {
        return document->errors.empty() ? std::string() : document->errors.back().toString();
    }
};

} // namespace checker_testing
