#include "cdd/cdd.h"
#include "games/cdd_strategy.h"
#include "games/fed_strategy.h"
#include "games/strategy_test_util.h"

#include <gtest/gtest.h>

namespace kolu {
namespace {

/** The diagram library is process-wide: shut it down once every test ran, so that its pages
 * are freed before the leak check at exit. */
class DiagramLibraryEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { cdd::doneIfInitialised(); }
};
const ::testing::Environment* const diagramEnvironment =
    ::testing::AddGlobalTestEnvironment(new DiagramLibraryEnvironment);

TEST(StrategyCreate, UnknownStore)
{
    auto model = model_testing::compile(model_testing::oneTemplate("clock x;", "state A; init A;"));
    ASSERT_TRUE(model);
    EXPECT_THROW(Strategy::create(2, false, nullptr, *model->system, 0, false), Bug);
}

} // namespace
} // namespace kolu
