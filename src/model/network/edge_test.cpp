/*
 * Checks the printed form of edges, the position carried by guard errors, and how System::findEdge
 * resolves the identities a client names. The systems come from SystemBuilder, with finish called
 * after the last edge and before printing or lookup. The lookup tests share a fixture whose edges
 * differ in edge number, select values or number of identities.
 */
#include "model/network/edge.h"

#include "model/errors.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using test_systems::FailingExpression;
using test_systems::SystemBuilder;

std::string printed(const Edge& e, int indentation)
{
    std::ostringstream out;
    e.print(out, indentation);
    return out.str();
}

TEST(EdgeTest, PrintForms)
{
    SystemBuilder b;
    b.system->addChannel(false, false, "c");
    auto& p = b.addProcess("P", {{"a"}, {"b"}});
    auto plain = b.addEdge(p, 0, 1, nullptr, 0);
    plain->setGuard(test_systems::constant(1), test_systems::constant(1), QOVA::expression_t());
    auto sending = b.addEdge(p, 1, 0, nullptr, +1);
    auto noSync = b.addEdge(p, 1, 1, nullptr, 0);
    // Covers the empty case of the tau test in Edge::print, apart from a constant 0.
    noSync->syncSource = QOVA::expression_t(); // no synchronisation expression at all
    b.finish();
    EXPECT_EQ(printed(*plain, 0), "P.a->P.b { , tau,  }");
    // The tabs appear twice, before the process name and again after the opening brace.
    EXPECT_EQ(printed(*plain, 2), "\t\tP.a->P.b { \t\t, tau,  }");
    // The synchronisation prints as its source expression, here the constant 1, not as the channel
    // name "c".
    EXPECT_EQ(printed(*sending, 0), "P.b->P.a { , 1,  }");
    EXPECT_EQ(printed(*noSync, 0), "P.b->P.b { , tau,  }");
}

TEST(EdgeTest, GuardErrorsCarryTheGuardPosition)
{
    Edge edge;
    // The two failing expressions get different positions, so mixing up guard and clock guard
    // would show.
    auto failing = std::make_shared<FailingExpression>();
    failing->position = QOVA::position_t(10, 20);
    auto clockFailing = std::make_shared<FailingExpression>();
    clockFailing->position = QOVA::position_t(30, 40);
    edge.setGuard(failing, clockFailing, QOVA::expression_t());
    EvaluationContext context;
    try {
        edge.evalGuard(context);
        FAIL() << "no exception";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
        EXPECT_EQ(e.getPosition(), QOVA::position_t(10, 20));
        // Context and process index come from the thrown error and must survive the setting of the
        // position.
        EXPECT_EQ(e.getContext(), "ctx");
        EXPECT_EQ(e.getProcessIndex(), 7);
    }
    try {
        edge.evalClockGuard(context);
        FAIL() << "no exception";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_EQ(e.getPosition(), QOVA::position_t(30, 40));
    }
    // Any nonzero value counts as true, so 0 fails the guard and 5 passes the clock guard.
    edge.setGuard(test_systems::constant(0), test_systems::constant(5), QOVA::expression_t());
    EXPECT_FALSE(edge.evalGuard(context));
    EXPECT_TRUE(edge.evalClockGuard(context));
}

class FindEdgeTest : public ::testing::Test
{
protected:
    SystemBuilder b;
    std::shared_ptr<Edge> branch, select0, select1, select2, shortSelect;

    void SetUp() override
    {
        auto& p = b.addProcess("P", {{"a"}, {"b"}});
        // Q has no edges; it makes process index 1 valid, so a lookup there fails for want of an
        // edge and not of a process.
        auto& q = b.addProcess("Q", {{"x"}});
        (void)q;
        branch = b.addEdge(p, 0, 1, nullptr, 0, 4);
        branch->identities.push_back(Edge::Identity{2, {}}); // the edge into the branch point and a branch
        // These three share edge number 1 and differ only in the select value; shortSelect has the
        // same number and no values.
        select0 = b.addEdge(p, 1, 0, nullptr, 0, 1, {0});
        select1 = b.addEdge(p, 1, 0, nullptr, 0, 1, {1});
        select2 = b.addEdge(p, 1, 0, nullptr, 0, 1, {2});
        shortSelect = b.addEdge(p, 1, 1, nullptr, 0, 1, {});
        b.finish();
    }
};

TEST_F(FindEdgeTest, MatchesIdentitiesInAnyOrder)
{
    const System& s = *b.system;
    EXPECT_EQ(s.findEdge({{0, 4, {}}, {0, 2, {}}}), branch);
    EXPECT_EQ(s.findEdge({{0, 2, {}}, {0, 4, {}}}), branch);
    EXPECT_EQ(s.findEdge({{0, 1, {1}}}), select1);
    EXPECT_EQ(s.findEdge({{0, 1, {2}}}), select2);
    // An empty value list must match exactly, not as a prefix of {0}, {1} or {2}.
    EXPECT_EQ(s.findEdge({{0, 1, {}}}), shortSelect);
}

// Fault: the process index comes from the client and used to be taken
// unchecked, with the first element of a possibly empty list.
TEST_F(FindEdgeTest, RefusesWhatNamesNoEdge)
{
    const System& s = *b.system;
    // Processes 0 and 1 exist, so 2 is the first index past the end, while -1 and 2147483647 lie
    // far outside on either side of the range.
    const std::vector<std::vector<Edge::Id>> refused = {
        {{0, 4, {}}},               // only one of the branch identities
        {{0, 1, {3}}},              // select value no edge has
        {{1, 4, {}}, {0, 2, {}}},   // the process of the first identifier decides
        {},                         // nothing named
        {{2, 4, {}}},               // no process 2
        {{-1, 4, {}}},              // negative process index
        {{2147483647, 1, {0}}},
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        // Adds the position in the list to a failure message, which tells the refused cases apart.
        SCOPED_TRACE(i);
        try {
            s.findEdge(refused[i]);
            FAIL() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Invalid edge received");
        }
    }
}

} // namespace
