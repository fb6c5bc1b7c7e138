// The extrapolation stages against zones derived by hand: the global maximal
// bounds (with difference constraints kept exact by splitting), the bounds per
// location, and the lower/upper bounds per location with and without keeping
// the two apart.

#include "pipeline/stages/extrapolation_filter.h"

#include "base/exceptions.h"
#include "pipeline/stages/stage_errors.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using model_testing::Collector;

constexpr int32_t none = Extrapolator::noBound;

class ExtrapolationFilterTest : public ::testing::Test
{
protected:
    void load(const std::string& text)
    {
        model = model_testing::loadModel(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        for (const auto& process : system->processes)
            process->computeLocalBounds(*system, ExtrapolationInfo());
        x = model_testing::clockIndex(*system, "x");
    }

    /** Configures, connects and prepares the stage. */
    template <typename Stage>
    void prepare(Stage& stage, const ExtrapolationInfo* query = nullptr)
    {
        stage.setProperty(pipeline::key::SYSTEM, system);
        if (query != nullptr)
            stage.setProperty(pipeline::key::EXPRESSION_INFO, const_cast<ExtrapolationInfo*>(query));
        stage.connect(&collector);
        stage.prepare();
    }

    /** Puts a state at the locations with every clock within [low, high]; the zone text after. */
    std::string extrapolated(pipeline::Sink<Successor>& stage, const std::vector<std::string>& at, int32_t low,
                             int32_t high)
    {
        collector.clear();
        SymbolicState* s = model_testing::stateAt(*system, at, low, high);
        Successor item(s, Transition::empty());
        EXPECT_TRUE(stage.put(&item));
        EXPECT_EQ(collector.items.size(), 1u);
        return model_testing::zoneText(*s);
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    uint32_t x = 0;
    Collector collector;
};

TEST_F(ExtrapolationFilterTest, GlobalBoundsAreTheLargestConstantOfEachClock)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x;
process P() { state a, b; init a; trans a -> b { guard x >= 5; }, b -> a { assign x = 0; }; }
system P;
)"));
    ExtrapolationFilter stage;
    ExtrapolationInfo query;
    query.raiseLower(0, 7); // the reference clock keeps bound 0 whatever the query says
    prepare(stage, &query);
    const std::vector<int32_t> expected = {0, none, 5};
    EXPECT_EQ(stage.getMaxBounds(), expected); // clock 1 is the time clock: no bound
    EXPECT_TRUE(stage.getDifferences().empty());

    struct Case
    {
        int32_t low, high;
        const char* zone;
    };
    const Case cases[] = {{7, 8, "x>5"}, {1, 3, "x>=1 and x<=3"}, {3, 6, "x>=3"}, {5, 5, "x>=5 and x<=5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(extrapolated(stage, {"a"}, c.low, c.high), c.zone);
    }
}

TEST_F(ExtrapolationFilterTest, QueryBoundsJoinAtTheNextPrepare)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x;
process P() { state a, b; init a; trans a -> b { guard x >= 5; }; }
system P;
)"));
    ExtrapolationFilter stage;
    prepare(stage);
    ExtrapolationInfo query;
    query.raiseUpper(x, 20);
    stage.setProperty(pipeline::key::EXPRESSION_INFO, &query);
    EXPECT_EQ(stage.getMaxBounds().at(x), 5);
    stage.prepare();
    EXPECT_EQ(stage.getMaxBounds().at(x), 20);
    EXPECT_EQ(extrapolated(stage, {"a"}, 7, 8), "x>=7 and x<=8");
}

TEST_F(ExtrapolationFilterTest, DifferenceConstraintsStayExactInTheGlobalFilterAndAreRefusedByTheLocalOnes)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x, y;
process P() { state a, b; init a; trans a -> b { guard x - y < 3; }, b -> a { assign x = 0; }; }
system P;
)"));
    const uint32_t y = model_testing::clockIndex(*system, "y");
    ExtrapolationFilter global;
    prepare(global);
    ASSERT_EQ(global.getDifferences().size(), 1u);
    EXPECT_EQ(global.getDifferences()[0], (dbm::clock_constraint_t{x, y, dbm::boundLt(3)}));

    // x - y within [1, 2], both clocks far above every constant: the extrapolated zone keeps
    // the side x - y < 3 and contains the original.
    SymbolicState* s = model_testing::stateAt(*system, {"a"}, 0, 1000);
    s->zone.freeClock(y);
    s->zone.constrain(0, x, dbm::boundLe(-50));
    s->zone.constrain(x, y, dbm::boundLe(2));
    s->zone.constrain(y, x, dbm::boundLe(-1));
    const dbm::fed_t original = s->zone;
    ASSERT_FALSE(original.isEmpty());
    Successor item(s, Transition::empty());
    ASSERT_TRUE(global.put(&item));
    EXPECT_TRUE(original.isIncludedIn(s->zone));
    dbm::fed_t beyond = s->zone;
    beyond.constrain(y, x, dbm::boundLe(-3)); // x - y >= 3
    EXPECT_TRUE(beyond.isEmpty()) << model_testing::zoneText(*s);
    EXPECT_FALSE(s->zone.isIncludedIn(original)) << "nothing was widened";

    LocalExtrapolationFilter local;
    LULocalExtrapolationFilter lu;
    for (pipeline::Connectable* stage : std::vector<pipeline::Connectable*>{&local, &lu}) {
        stage->setProperty(pipeline::key::SYSTEM, system);
        try {
            stage->prepare();
            ADD_FAILURE() << "accepted";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), "$Local_extrapolation_is_used_with_diagonal_constraints");
        }
    }
}

TEST_F(ExtrapolationFilterTest, LocalBoundsForgetClocksThatNoCurrentLocationNeeds)
{
    // x matters in a (guard x >= 5) but not in b, whose only edge resets it.
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x;
process P() { state a, b; init a; trans a -> b { guard x >= 5; }, b -> a { assign x = 0; }; }
system P;
)"));
    LocalExtrapolationFilter stage;
    prepare(stage);
    const Location* a = model_testing::locationOf(*system, "P", "a");
    const Location* b = model_testing::locationOf(*system, "P", "b");
    const auto& lists = stage.getLocationBounds();
    ASSERT_EQ(lists.at(a->id).size(), 1u);
    EXPECT_EQ(lists.at(a->id)[0].clock, static_cast<int32_t>(x));
    EXPECT_EQ(lists.at(a->id)[0].bound, 5);
    EXPECT_TRUE(lists.at(b->id).empty());

    struct Case
    {
        const char* at;
        int32_t low, high;
        const char* zone;
    };
    const Case cases[] = {{"a", 7, 8, "x>5"}, {"a", 1, 3, "x>=1 and x<=3"}, {"b", 1, 3, ""}, {"b", 7, 8, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " " << c.low << ".." << c.high);
        EXPECT_EQ(extrapolated(stage, {c.at}, c.low, c.high), c.zone);
    }

    // A query bound on x reaches every location at the next prepare; the reference clock
    // never gets an entry (its bound stays 0).
    ExtrapolationInfo query;
    query.raiseUpper(x, 20);
    query.raiseLower(0, 7);
    stage.setProperty(pipeline::key::EXPRESSION_INFO, &query);
    stage.prepare();
    EXPECT_EQ(extrapolated(stage, {"b"}, 7, 8), "x>=7 and x<=8");
    for (const auto& list : stage.getLocationBounds())
        for (const auto& entry : list)
            EXPECT_NE(entry.clock, 0);
}

TEST_F(ExtrapolationFilterTest, LowerAndUpperBoundsPerLocation)
{
    // x is compared only in x <= 10: no lower constant, upper constant 10.
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x;
process P() { state a { x <= 10 }, b; init a; trans a -> b { }, b -> a { assign x = 0; }; }
system P;
)"));
    const Location* a = model_testing::locationOf(*system, "P", "a");
    ExtrapolationInfo query;
    query.raiseLower(1, 3); // a lower constant for the time clock only

    LULocalExtrapolationFilter apart;
    prepare(apart, &query);
    EXPECT_TRUE(apart.keepsLowerAndUpperApart());
    struct Entry
    {
        int32_t clock, lower, upper;
    };
    auto entries = [&](const LULocalExtrapolationFilter& stage) {
        std::vector<std::vector<int32_t>> out;
        for (const auto& e : stage.getLocationBounds().at(a->id))
            out.push_back({e.clock, e.lower, e.upper});
        return out;
    };
    const int32_t t = 1, cx = static_cast<int32_t>(x);
    EXPECT_EQ(entries(apart), (std::vector<std::vector<int32_t>>{{t, 3, none}, {cx, none, 10}}));
    // Every upper bound of x is dropped; a lower bound above 10 becomes x > 10.
    EXPECT_EQ(extrapolated(apart, {"a"}, 2, 4), "x>=2");
    EXPECT_EQ(extrapolated(apart, {"a"}, 12, 15), "x>10");

    LULocalExtrapolationFilter joined;
    bool keepApart = false;
    joined.setProperty(pipeline::key::EXTRAPOLATE_LU, &keepApart);
    prepare(joined, &query);
    EXPECT_FALSE(joined.keepsLowerAndUpperApart());
    // Both constants of x become 10; the time clock keeps its two apart.
    EXPECT_EQ(entries(joined), (std::vector<std::vector<int32_t>>{{t, 3, none}, {cx, 10, 10}}));
    EXPECT_EQ(extrapolated(joined, {"a"}, 2, 4), "x>=2 and x<=4");
    EXPECT_EQ(extrapolated(joined, {"a"}, 12, 15), "x>10");
}

TEST_F(ExtrapolationFilterTest, TheExtrapolatorAloneWidensWithoutPassingAnythingOn)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x;
process P() { state a; init a; trans a -> a { guard x >= 5; assign x = 0; }; }
system P;
)"));
    ExtrapolationFilter global;
    LocalExtrapolationFilter local;
    LULocalExtrapolationFilter lu;
    prepare(global);
    prepare(local);
    prepare(lu);
    // x >= 5 is a lower-bound constant only: the lower/upper rule may forget x >= 7 entirely
    // (no upper bound of x is ever tested, so waiting shows no difference).
    const std::pair<Extrapolator*, const char*> cases[] = {{&global, "x>5"}, {&local, "x>5"}, {&lu, ""}};
    for (const auto& [e, zone] : cases) {
        SCOPED_TRACE(zone);
        collector.clear();
        SymbolicState* s = model_testing::stateAt(*system, {"a"}, 7, 8);
        e->extrapolate(*s, s->zone);
        EXPECT_EQ(model_testing::zoneText(*s), zone);
        EXPECT_TRUE(collector.items.empty());
        s->release();
    }
}

} // namespace
