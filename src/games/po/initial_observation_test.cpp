// The observation mask of the initial set: bit i for observation i, then the
// losing objective's bit and the winning objective's bit after the last
// observation. An initial state that already meets an objective is decided
// before any move; observations that hold there must not be read as objectives.
//
// The model has one location (Idle) and no move, so the verdict follows from
// the initial set alone: reachability is won only when the winning predicate
// holds at once; safety is lost only when the losing predicate holds at once
// (otherwise the search runs dry: reachability lost, safety won).

#include "games/po/po_kolu_filter.h"
#include "games/po/po_test_util.h"
#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/set_waiting_list.h"
#include "model/analysis/extrapolation_info.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/filter_configuration.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace {

using kolu::POKoluFilter;
using kolu::potest::Model;
using kolu::potest::xmlModel;

struct InitialCase
{
    const char* name;
    bool safety;
    std::vector<std::string> observations;
    const char* losing;
    const char* winning;
    bool won;
    bool decidedAtOnce;
};

struct InitialOutcome
{
    bool verdict = false;
    uint64_t forwardKeys = 0;
};

InitialOutcome solveIdle(Model& model, const InitialCase& c)
{
    FilterConfiguration registry;
    registry.setFactory(stage_name::PO_KOLU_WAITING_LIST, [](FilterConfiguration&) -> pipeline::Connectable* {
        return kolu::makeSetWaitingList(0);
    });
    PropertyRecord record;
    record.kind = c.safety ? 32 : 30;
    auto job = std::make_shared<BasicJob>(std::move(record));
    for (const std::string& o : c.observations)
        job->addArgument(QOVA::expression_t(), model.predicate(o));
    job->addArgument(QOVA::expression_t(), model.predicate(c.losing));
    job->addArgument(QOVA::expression_t(), model.predicate(c.winning));
    std::unique_ptr<POKoluFilter> driver(c.safety ? POKoluFilter::makeSafety(registry, nullptr)
                                                  : POKoluFilter::makeReachability(registry, nullptr));
    ExtrapolationInfo bounds;
    for (size_t i = 0; i < job->argumentCount(); ++i)
        job->getArgument(i)->accept(bounds);
    int32_t defaultSearch = c.safety ? 1 : 0;
    uint8_t order = 0;
    bool silent = true;
    driver->setAllocator(kolu::testing::sharedAllocator());
    driver->setProperty(pipeline::key::SYSTEM, model.system.get());
    driver->setProperty(pipeline::key::JOB, job.get());
    driver->setProperty(pipeline::key::SILENT, &silent);
    driver->setProperty(pipeline::key::EXPRESSION_INFO, &bounds);
    driver->setProperty(kolu::key::FORWARDSEARCH, &order);
    driver->setProperty(kolu::key::BACKWARDSEARCH, &order);
    driver->setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
    driver->prepare();
    SymbolicState* initial = model.system->initialSymbolicState();
    InitialOutcome out;
    try {
        out.verdict = driver->put(initial);
    } catch (...) {
        initial->release();
        driver->finish();
        throw;
    }
    initial->release();
    driver->finish();
    out.forwardKeys = driver->forwardKeys();
    return out;
}

// In Idle at x = 0: "P.Idle" and "x <= 3" hold, "x > 5" and "P.Goal" do not.
const InitialCase initial_cases[] = {
    // Observations that hold are no objectives, wherever they stand.
    {"reach, first observation holds", false, {"P.Idle"}, "false", "false", false, false},
    {"reach, last of three observations holds", false, {"x > 5", "P.Goal", "P.Idle"}, "false", "false", false, false},
    {"reach, second of two observations holds", false, {"x > 5", "x <= 3"}, "false", "false", false, false},
    {"safety, every observation holds", true, {"P.Idle", "x <= 3"}, "false", "false", true, false},
    {"safety, first of three observations holds", true, {"P.Idle", "x > 5", "P.Goal"}, "false", "false", true, false},
    // Objectives that hold decide at once, after any number of observations.
    {"reach, goal after two observations", false, {"x > 5", "P.Goal"}, "false", "P.Idle", true, true},
    {"reach, goal after three holding observations", false, {"P.Idle", "x <= 3", "P.Idle"}, "false", "P.Idle", true,
     true},
    {"safety, losing after one observation", true, {"x > 5"}, "P.Idle", "false", false, true},
    {"safety, losing after two holding observations", true, {"P.Idle", "x <= 3"}, "P.Idle", "false", false, true},
    // Both objectives: the winning bit wins.
    {"reach, both objectives after an observation", false, {"x > 5"}, "P.Idle", "P.Idle", true, true},
    // The losing bit alone does not win a reachability game, nor the winning bit lose safety.
    {"reach, losing holds after an observation", false, {"P.Idle"}, "P.Idle", "false", false, true},
};

class InitialObservationMask : public ::testing::TestWithParam<InitialCase>
{};

TEST_P(InitialObservationMask, ObjectivesAreReadAfterTheObservationBits)
{
    const InitialCase& c = GetParam();
    Model model(xmlModel("clock x;", {{"Idle", ""}, {"Goal", ""}}, {}));
    const InitialOutcome out = solveIdle(model, c);
    EXPECT_EQ(out.verdict, c.won);
    if (c.decidedAtOnce)
        EXPECT_EQ(out.forwardKeys, 0u);
    else
        EXPECT_GE(out.forwardKeys, 1u);
}

INSTANTIATE_TEST_SUITE_P(PO, InitialObservationMask, ::testing::ValuesIn(initial_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
