// Chart queries (sat: chart) in the checker: the observer is composed into a
// document the document source makes, never into the loaded one; every failure
// of the composition is the query's error; without a source the query is
// refused.

#include "verifier/checker/checker_test_util.h"

#include "model/network/system.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using checker_testing::baseOptions;

// S sends c and then d, each within one time unit (x <= 1, reset on each send); R
// receives both. CD (c then d) holds; NoQ names a line Q that is no process.
const char* const scenario_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>chan c, d; clock x;</declaration>
  <template><name>S</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="b"><name>B</name><label kind="invariant">x &lt;= 1</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="synchronisation">c!</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="b"/><target ref="a"/><label kind="synchronisation">d!</label><label kind="assignment">x = 0</label></transition>
  </template>
  <template><name>R</name>
    <location id="w"><name>W</name></location>
    <init ref="w"/>
    <transition><source ref="w"/><target ref="w"/><label kind="synchronisation">c?</label></transition>
    <transition><source ref="w"/><target ref="w"/><label kind="synchronisation">d?</label></transition>
  </template>
  <lsc><name>CD</name><type>Universal</type><mode>invariant</mode>
    <instance id="s"><name>S</name></instance><instance id="r"><name>R</name></instance>
    <message><source ref="s"/><target ref="r"/><lsclocation>10</lsclocation><label kind="message">c</label></message>
    <message><source ref="s"/><target ref="r"/><lsclocation>20</lsclocation><label kind="message">d</label></message>
  </lsc>
  <lsc><name>NoQ</name><type>Universal</type><mode>invariant</mode>
    <instance id="s2"><name>S</name></instance><instance id="q2"><name>Q</name></instance>
    <message><source ref="s2"/><target ref="q2"/><lsclocation>10</lsclocation><label kind="message">c</label></message>
  </lsc>
  <system>system S, R;</system>
</nta>)";

std::unique_ptr<QOVA::Document> loadModel()
{
    auto document = std::make_unique<QOVA::Document>();
    EXPECT_EQ(QOVA::loadXMLBuffer(scenario_model, *document, true), 0);
    EXPECT_FALSE(document->hasErrors());
    return document;
}

/** The loaded document and its checker, whose document source reads the model
 * again (counting the copies it makes). */
struct ChartChecker
{
    std::unique_ptr<QOVA::Document> document = loadModel();
    std::shared_ptr<ModelChecker> checker = std::make_shared<ModelChecker>(document.get(), baseOptions());
    std::shared_ptr<PropertyBuilder> builder;
    int copies = 0;

    explicit ChartChecker(bool withSource = true)
    {
        checker->compileSystem();
        EXPECT_FALSE(document->hasErrors());
        if (withSource)
            checker->setDocumentSource([this] {
                ++copies;
                return loadModel();
            });
        builder = checker->createPropertyBuilder();
    }

    /** The job of the query text (one query). */
    PropertyRecord record(const std::string& query)
    {
        EXPECT_EQ(builder->parseSingle(query.c_str()), PropertyBuilder::QueryCount::one);
        PropertyRecord r = std::move(builder->getProperties().back());
        builder->clear();
        return r;
    }

    /** Status of the checked query; error the text of the newest document error. */
    int32_t check(const std::string& query, std::string& error)
    {
        EXPECT_EQ(builder->parseSingle(query.c_str()), PropertyBuilder::QueryCount::one);
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        builder->clear();
        checker->check(job);
        error = document->errors.empty() ? "" : document->errors.back().message;
        document->errors.clear();
        return job->getStatus();
    }
};

TEST(ScenarioCheck, AChartIsCheckedOnACopyAndTheLoadedDocumentStaysAsItWas)
{
    ChartChecker c;
    const std::size_t processes = c.document->processes.size();
    const std::size_t templates = c.document->templates.size();
    std::string error;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(c.check("sat: CD", error), QUERY_SATISFIED) << error;
        EXPECT_EQ(c.copies, round);
        EXPECT_EQ(c.document->processes.size(), processes);
        EXPECT_EQ(c.document->templates.size(), templates);
        EXPECT_EQ(c.document->observerProcessName, "");
        QOVA::symbol_t symbol;
        for (const char* name : {"obsTA", "obsTATemplate", "src", "dst", "mayFire", "nxtCmt", "c_o"})
            EXPECT_FALSE(c.document->globals.frame.resolve(name, symbol)) << name;
        // The checker's own System is still the one it answers other queries on.
        EXPECT_EQ(c.check("E<> S.B", error), QUERY_SATISFIED) << error;
        EXPECT_EQ(c.checker->getSystem()->processCount(), processes);
    }
}

TEST(ScenarioCheck, FailuresOfTheCompositionAreQueryErrorsWithTheirTexts)
{
    struct Case
    {
        const char* why;
        std::function<std::unique_ptr<QOVA::Document>()> source;
        std::string query;
        std::string error;
    };
    const Case cases[] = {
        {"a line without process", loadModel, "sat: NoQ", "$No_such_TA_process: Q"},
        {"the source fails", [] () -> std::unique_ptr<QOVA::Document> { throw std::runtime_error("gone"); },
         "sat: CD", "gone"},
        {"the source has no chart of that name", [] {
             auto document = std::make_unique<QOVA::Document>();
             EXPECT_TRUE(QOVA::loadXTA("chan c; process S() { state A; init A; } system S;", *document, true));
             return document;
         },
         "sat: CD", "$No_such_scenario: CD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ChartChecker checker(false);
        checker.checker->setDocumentSource(c.source);
        std::string error;
        EXPECT_EQ(checker.check(c.query, error), QUERY_ERROR);
        EXPECT_EQ(error, c.error);
    }
}

TEST(ScenarioCheck, WithoutADocumentSourceAChartQueryIsRefused)
{
    ChartChecker c(false);
    std::string error;
    EXPECT_EQ(c.check("sat: CD", error), QUERY_ERROR);
    EXPECT_EQ(error, property_text::SCENARIO_NOT_SUPPORTED);
}

// An interrupt at any progress tick of a chart check ends it there: no tick after the
// stop, no verdict (the job stays running, the text is the interrupt's), and the checker
// answers the next chart query as before. The composition's stores are dropped as a
// whole when its checker goes; the sanitizer build checks that nothing of them leaks.
TEST(ScenarioCheck, AnInterruptAtAnyTickEndsTheChartCheckThere)
{
    VerificationOptions options = baseOptions();
    options.silenceProgress = false;  // the progress stages tick the job
    ChartChecker c;
    c.checker->updateOptions(options);
    auto counting = std::make_shared<checker_testing::InterruptingJob>(c.record("sat: CD"), *c.checker, 0);
    std::shared_ptr<AbstractJob> job = counting;
    c.checker->check(job);
    ASSERT_EQ(job->getStatus(), QUERY_SATISFIED);
    const int total = counting->ticks;
    ASSERT_GE(total, 3) << "too few ticks to interrupt in the middle";
    for (int at = 1; at <= total; ++at) {
        SCOPED_TRACE(at);
        auto stopping = std::make_shared<checker_testing::InterruptingJob>(c.record("sat: CD"), *c.checker, at);
        job = stopping;
        EXPECT_NO_THROW(c.checker->check(job));
        EXPECT_EQ(stopping->ticks, at) << "the check went on after the stop";
        EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
        EXPECT_EQ(c.checker->getMessage(), checker_text::INTERRUPTED);
        std::string error;
        EXPECT_EQ(c.check("sat: CD", error), QUERY_SATISFIED) << error;
    }
}

}  // namespace
