// Imported strategies: binding a strategy document's actions to a compiled model,
// the decisions it gives, what it refuses, and writing its regressors back.

#include "base/errors.h"
#include "learning/simple_tree_strategy.h"
#include "learning/strategy_base_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using strategy_base_testing::candidatesText;
using strategy_base_testing::Net;

namespace {

const double treeInf = std::numeric_limits<double>::infinity();

/** P in A (invariant x <= 10) offers A->B and A->C and waiting; A->D is uncontrollable and
 * the receiving A->D never the controller's; Q's send is uncontrollable. */
const char* model = R"(
clock x;
int s;
chan c;
process P() {
    state A { x <= 10 }, B, C, D;
    init A;
    trans A -> B { guard x >= 0; }, A -> C { }, A -u-> D { }, A -> D { sync c?; }, B -u-> A { assign s = 1; };
}
process Q() {
    state q;
    init q;
    trans q -u-> q { sync c!; };
}
system P, Q;
)";

/** The interned transition of one edge. */
Transition single(Edge* e)
{
    Edge* edges[2] = {e, nullptr};
    return Transition::intern(edges);
}

std::string text(const Edge* edge)
{
    std::ostringstream out;
    edge->print(out, 0);
    return out.str();
}

/** A strategy document: the names numbered in order, state variable s, point variable x. */
std::string document(const std::vector<std::string>& names, const std::string& regressors)
{
    std::string actions;
    for (size_t i = 0; i < names.size(); ++i)
        actions += (i ? ",\n\t\t\"" : "\n\t\t\"") + std::to_string(i) + "\":\"" + names[i] + "\"";
    return "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{" + actions +
           "\n\t},\"statevars\":[\n\t\t\"s\"\n\t],\"pointvars\":[\n\t\t\"x\"\n\t],\"regressors\":{" + regressors +
           "\n\t}\n}";
}

/** One state's in-line map of values by action number. */
std::string valueMember(const std::string& key, bool minimise, const std::vector<std::pair<int, std::string>>& values)
{
    std::string map;
    for (size_t i = 0; i < values.size(); ++i)
        map += std::string(i ? "," : "") + "\n\t\t\t\t\"" + std::to_string(values[i].first) + "\" : " +
               values[i].second;
    return "\n\t\t\"" + key + "\":\n\t\t\t{\"type\":\"act->point->val\",\"representation\":\"simpletree\",\"minimize\":" +
           (minimise ? "1" : "0") + ",\"regressor\":\n\t\t\t\t{" + map + "\n\t\t\t\t}\n\t\t\t}";
}

class SimpleTreeStrategyTest : public ::testing::Test
{
protected:
    SimpleTreeStrategyTest(): net(model)
    {
        ab = net.edge("P", "A", "B");
        ac = net.edge("P", "A", "C");
        for (const auto& e : net.system->getProcess("P")->edges)
            if (e->source->name == "A" && e->target->name == "D")
                (e->controllable ? receive : uncontrollable) = e.get();
        send = net.edge("Q", "q", "q");
    }

    /** Loads the document over state variable s and point variable x (none without
     * `withPoint`: the symbolic stages cannot read a clock); `errors` receives what the loader
     * wrote to standard error. */
    std::shared_ptr<SimpleTreeStrategy> load(const std::string& doc, std::string* errors = nullptr,
                                             bool withPoint = true)
    {
        AbstractLearningStrategy::Expressions point;
        AbstractLearningStrategy::Names pointNames;
        if (withPoint) {
            point.push_back(net.system->findVariable("x"));
            pointNames.push_back("x");
        }
        std::istringstream in(doc);
        ::testing::internal::CaptureStderr();
        std::shared_ptr<SimpleTreeStrategy> strategy;
        try {
            strategy = loadSimpleTreeStrategy(*net.system, in, {net.system->findVariable("s")}, point,
                                              {"s"}, pointNames);
        } catch (...) {
            ::testing::internal::GetCapturedStderr();
            throw;
        }
        std::string written = ::testing::internal::GetCapturedStderr();
        if (errors)
            *errors = written;
        return strategy;
    }

    /** The names of every listed edge (A->B, A->C) and "WAIT". */
    std::vector<std::string> allNames() const { return {text(ab), text(ac), "WAIT"}; }

    Net net;
    Edge* ab = nullptr;
    Edge* ac = nullptr;
    Edge* receive = nullptr;
    Edge* uncontrollable = nullptr;
    Edge* send = nullptr;
};

}  // namespace

TEST_F(SimpleTreeStrategyTest, EveryListedEdgeAndWaitingMatchTheirNamesSilently)
{
    ASSERT_NE(receive, nullptr);
    ASSERT_NE(uncontrollable, nullptr);
    std::string errors;
    auto strategy = load(document(allNames(), ""), &errors);
    EXPECT_EQ(errors, "");
    uint64_t position = 99;
    EXPECT_TRUE(strategy->actionPosition(ab, position));
    EXPECT_EQ(position, 0u);
    EXPECT_TRUE(strategy->actionPosition(ac, position));
    EXPECT_EQ(position, 1u);
    EXPECT_TRUE(strategy->actionPosition(nullptr, position));
    EXPECT_EQ(position, 2u);
    // Neither the receiver nor the uncontrollable edges are bound (or reported).
    for (const Edge* e : {receive, uncontrollable, send})
        EXPECT_FALSE(strategy->actionPosition(e, position)) << text(e);
    EXPECT_FALSE(strategy->minimise);
}

TEST_F(SimpleTreeStrategyTest, ARenamedEdgeIsReportedAndHasNoPosition)
{
    std::vector<std::string> names = allNames();
    names[1] += " ";  // one byte more than the edge's text
    std::string errors;
    auto strategy = load(document(names, ""), &errors);
    EXPECT_EQ(errors, "Could not match \"" + text(ac) + "\"\n");
    uint64_t position = 0;
    ASSERT_TRUE(strategy->actionPosition(ac, position));
    EXPECT_EQ(position, SimpleTreeStrategy::unmatched);

    // Two names equal to one edge's text: the first wins. An empty list matches nothing.
    auto twice = load(document({"WAIT", text(ac), text(ab), text(ac)}, ""), &errors);
    ASSERT_TRUE(twice->actionPosition(ac, position));
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(errors, "");
    load(document({}, ""), &errors);
    EXPECT_EQ(errors, "Could not match \"" + text(ab) + "\"\nCould not match \"" + text(ac) + "\"\n");
}

TEST_F(SimpleTreeStrategyTest, WithoutWaitTheStrategyLoadsAndWaitingHasNoValue)
{
    // Fault mended: a document without "WAIT" made every decision in a state where waiting
    // is a candidate fail with out_of_range. Waiting now has no value: the worst.
    // State s = 0: A->B 3, A->C 1.
    auto strategy =
        load(document({text(ab), text(ac)}, valueMember("(0)", false, {{0, "3"}, {1, "1"}})), nullptr, false);
    uint64_t position = 0;
    EXPECT_FALSE(strategy->actionPosition(nullptr, position));
    auto state = net.concrete({"A", "q"}, 2);
    ActionCandidates candidates = evaluateStrategyActions(*strategy, *state);
    ASSERT_EQ(candidatesText(candidates), "P.A->B P.A->C wait");
    EXPECT_TRUE(std::isnan(strategy->evaluate(candidates, *state, 10)));
    EXPECT_EQ(candidates.list[0].value, 3);
    EXPECT_EQ(candidates.list[0].samples, 1u);
    EXPECT_EQ(candidates.list[1].value, 1);
    EXPECT_EQ(candidates.list[2].value, -treeInf);
    EXPECT_EQ(candidates.list[2].samples, 0u);
    EXPECT_EQ(strategy->chooseAction(candidates, 10, 0).first, ab);

    SymbolicState* symbolic = net.symbolic({"A", "q"}, 2, 2);
    EXPECT_FALSE(strategy->restrictSuccessor(*symbolic, Transition::empty()));
    symbolic->release();
}

TEST_F(SimpleTreeStrategyTest, DecisionsFollowTheTreesValuesInItsDirection)
{
    struct Case
    {
        const char* name;
        bool minimise;
        std::vector<std::pair<int, std::string>> values;  // A->B 0, A->C 1, WAIT 2
        const char* choice;                                // P.A->B, P.A->C or wait
    };
    const Case cases[] = {
        {"the largest", false, {{0, "3"}, {1, "5"}, {2, "1"}}, "P.A->C"},
        {"the smallest when minimising", true, {{0, "3"}, {1, "5"}, {2, "4"}}, "P.A->B"},
        {"waiting the largest", false, {{0, "3"}, {1, "5"}, {2, "7"}}, "wait"},
        // The greedy fallback of the family maximises: a minimising strategy that waits must
        // not take its worst edge (A->C, 5) instead.
        {"waiting the smallest", true, {{0, "3"}, {1, "5"}, {2, "1"}}, "wait"},
        // An edge without a value is the worst: never chosen over one with a value.
        {"no value for A->C, maximising", false, {{0, "-100"}, {2, "-200"}}, "P.A->B"},
        {"no value for A->C, minimising", true, {{0, "100"}, {2, "200"}}, "P.A->B"},
        {"\"nan\" is no value", false, {{0, "1"}, {1, "\"nan\""}, {2, "0"}}, "P.A->B"},
        {"\"inf\" beats every number", false, {{0, "1"}, {1, "\"inf\""}, {2, "0"}}, "P.A->C"},
        // Waiting equal to the best edge: the edge is taken.
        {"waiting equal to an edge", false, {{0, "1"}, {1, "4"}, {2, "4"}}, "P.A->C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto strategy = load(document(allNames(), valueMember("(0)", c.minimise, c.values)), nullptr, false);
        EXPECT_EQ(strategy->minimise, c.minimise);
        auto state = net.concrete({"A", "q"}, 2);
        for (int round = 0; round < 20; ++round) {
            ActionCandidates candidates = evaluateStrategyActions(*strategy, *state);
            strategy->evaluate(candidates, *state, 10);
            const Edge* chosen = strategy->chooseAction(candidates, 10, 0).first;
            EXPECT_EQ(chosen ? strategy_base_testing::actionText(chosen) : "wait", c.choice);
            EXPECT_EQ(strategy->noDecision(), chosen == nullptr);
            strategy->clearDecision();
        }
        // The symbolic stages allow exactly the chosen action.
        SymbolicState* symbolic = net.symbolic({"A", "q"}, 2, 2);
        const std::string choice = c.choice;
        EXPECT_EQ(strategy->restrictSuccessor(*symbolic, single(ab)), choice == "P.A->B");
        EXPECT_EQ(strategy->restrictSuccessor(*symbolic, single(ac)), choice == "P.A->C");
        EXPECT_EQ(strategy->restrictSuccessor(*symbolic, Transition::empty()), choice == "wait");
        symbolic->release();
    }
}

TEST_F(SimpleTreeStrategyTest, WaitingThatTiesAnEdgeGivesWayToEveryEdgeOfTheBestValue)
{
    // Among actions of the best value the strategy takes an edge, drawn evenly among the best
    // edges, and waits only when no edge has the best value: in the concrete choice and in what
    // the symbolic stages allow alike. Values: A->B 0, A->C 1, WAIT 2.
    struct Case
    {
        const char* name;
        bool minimise;
        std::vector<std::pair<int, std::string>> values;
        bool takesB, takesC;  // edges that must both be drawn; neither: waiting
    };
    const Case cases[] = {
        {"wait ties the larger edge", false, {{0, "2"}, {1, "4"}, {2, "4"}}, false, true},
        {"wait ties the smaller edge when minimising", true, {{0, "2"}, {1, "4"}, {2, "2"}}, true, false},
        {"wait ties both edges", false, {{0, "3"}, {1, "3"}, {2, "3"}}, true, true},
        {"wait ties both edges when minimising", true, {{0, "-1"}, {1, "-1"}, {2, "-1"}}, true, true},
        {"wait ties a worse edge, the better one wins", false, {{0, "1"}, {1, "5"}, {2, "1"}}, false, true},
        {"wait ties an edge at inf", false, {{0, "\"inf\""}, {1, "0"}, {2, "\"inf\""}}, true, false},
        {"two edges tie, wait is worse", false, {{0, "6"}, {1, "6"}, {2, "1"}}, true, true},
        {"wait alone the best", true, {{0, "6"}, {1, "6"}, {2, "1"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto strategy = load(document(allNames(), valueMember("(0)", c.minimise, c.values)), nullptr, false);
        auto state = net.concrete({"A", "q"}, 2);
        int bs = 0, cs = 0, waits = 0;
        for (int round = 0; round < 200; ++round) {
            ActionCandidates candidates = evaluateStrategyActions(*strategy, *state);
            strategy->evaluate(candidates, *state, 10);
            const Edge* chosen = strategy->chooseAction(candidates, 10, 0).first;
            bs += chosen == ab;
            cs += chosen == ac;
            waits += chosen == nullptr;
            strategy->clearDecision();
        }
        const bool waiting = !c.takesB && !c.takesC;
        EXPECT_EQ(bs > 0, c.takesB);
        EXPECT_EQ(cs > 0, c.takesC);
        EXPECT_EQ(waits > 0, waiting);
        if (c.takesB && c.takesC) {
            // Evenly: each edge about half of the 200 draws.
            EXPECT_GT(bs, 60);
            EXPECT_GT(cs, 60);
        }
        SymbolicState* symbolic = net.symbolic({"A", "q"}, 2, 2);
        EXPECT_EQ(strategy->restrictSuccessor(*symbolic, single(ab)), c.takesB);
        EXPECT_EQ(strategy->restrictSuccessor(*symbolic, single(ac)), c.takesC);
        EXPECT_EQ(strategy->restrictSuccessor(*symbolic, Transition::empty()), waiting);
        symbolic->release();
    }
}

TEST_F(SimpleTreeStrategyTest, StatesAndPointsSelectTheValues)
{
    // s = 0: a split on x at 5: below, A->B 2 and A->C 1; from 5 on, A->B 1 and A->C 2.
    std::string member =
        "\n\t\t\"(0)\":\n\t\t\t{\"type\":\"point->act->val\",\"representation\":\"simpletree\",\"minimize\":0,"
        "\"regressor\":\n\t\t\t\t{\"var\":0,\"bound\":5,\n\t\t\t\t\t\"low\":\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"0\":2,"
        "\n\t\t\t\t\t\t\t\"1\":1\n\t\t\t\t\t\t}\n\t\t\t\t\t,\"high\":\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"0\":1,"
        "\n\t\t\t\t\t\t\t\"1\":2\n\t\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}";
    auto strategy = load(document(allNames(), member));
    for (double x : {1.0, 4.5, 5.0, 8.0}) {
        SCOPED_TRACE(x);
        auto state = net.concrete({"A", "q"}, x);
        const Edge* expected = x < 5 ? ab : ac;
        EXPECT_EQ(strategy->nextMove(*state, 10).first, expected);
    }
    // Without a member for s = 1 every candidate has the worst value: a tie, drawn between
    // the two edges (waiting among equals gives way to an edge).
    auto state = net.concrete({"A", "q"}, 2);
    state->intValues[sim_testing::intSlotOf(*net.system, "s")] = 1;
    int abCount = 0;
    const int decisions = 2000;
    for (int i = 0; i < decisions; ++i) {
        const Edge* chosen = strategy->nextMove(*state, 10).first;
        ASSERT_NE(chosen, nullptr);
        abCount += chosen == ab;
    }
    // Binomial(2000, 1/2): standard deviation 22.4; six of them either side.
    EXPECT_NEAR(abCount, decisions / 2, 135);
}

TEST_F(SimpleTreeStrategyTest, RefusesToLearnOrCopy)
{
    auto strategy = load(document(allNames(), ""));
    const auto expectBug = [](auto&& f, const std::string& message) {
        try {
            f();
            ADD_FAILURE() << "no Bug: " << message;
        } catch (const Bug& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    StateKey key;
    LearningOptions options;
    expectBug([&] { strategy->forget(); }, "forget not supported for imported strategy");
    expectBug([&] { strategy->copy(); }, "copy not supported for imported strategy");
    expectBug([&] { strategy->addSample(key, key, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0, options); },
              "addSample not supported for imported strategy");
    expectBug([&] { strategy->addOnlineSample(key, key, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0, options); },
              "addOnlineSample not supported for imported strategy");
    expectBug([&] { strategy->updateDistribution(); }, "updateDistribution not supported for imported strategy");
    expectBug([&] { strategy->at(key); }, "Element access not supported for imported strategy");
    // setDeterministic does nothing.
    strategy->setDeterministic(true);
    EXPECT_FALSE(strategy->deterministic);
}

TEST_F(SimpleTreeStrategyTest, ADocumentThatCannotBeReadCreatesNothing)
{
    EXPECT_THROW(load("{\"actions\":"), pavlen::ParseError);
    EXPECT_THROW(load(document(allNames(), valueMember("(x)", false, {}))), pavlen::ParseError);
}

TEST_F(SimpleTreeStrategyTest, PrintsTheRegressorsItWasLoadedWith)
{
    const std::string regressors = valueMember("(0)", true, {{2, "1.23457e+06"}, {0, "0.10000000000000001"}}) +
                                   "," + valueMember("(1)", true, {{1, "\"inf\""}});
    auto strategy = load(document(allNames(), regressors));
    std::ostringstream out;
    AbstractLearningStrategy::ActionNumbers numbers;
    strategy->printRegressors(out, numbers);
    EXPECT_EQ(out.str(), regressors);
}
