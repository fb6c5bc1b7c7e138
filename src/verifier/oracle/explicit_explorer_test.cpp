// The explicit explorer against answers worked out by hand on small networks, and the
// printer against the model loader and the compiler: every generated model must load
// and compile without errors.

#include "verifier/oracle/explicit_explorer_test_util.h"
#include "verifier/oracle/hand_networks_test_util.h"
#include "verifier/oracle/random_network_test_util.h"

#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>
#include <memory>
#include <string>

// A named namespace: its using-declarations must not reach the other files of a unity batch.
namespace explicit_explorer_test {

using oracle::Channel;
using oracle::ClockOp;
using OracleEdge = oracle::Edge;
using oracle::ExplicitExplorer;
using oracle::ExplicitState;
using oracle::Goal;
using oracle::IntCondition;
using oracle::IntOp;
using oracle::IntUpdate;
using oracle::Network;
using oracle::Process;
using oracle::randomNetwork;
using oracle::toXml;
using oracle::process;
using oracle::urgentChannel;

TEST(ExplicitExplorer, HandDerivedAnswers)
{
    for (const oracle::HandCase& c : oracle::handCases()) {
        SCOPED_TRACE(c.name);
        const Network net = c.build();
        ExplicitExplorer explorer(net);
        EXPECT_EQ(explorer.reachable(c.goal), c.expected);
    }
}

TEST(ExplicitExplorer, CountsTheStatesOfOneClock)
{
    // One process, L0 with x <= 3 and no edge: the states are x = 0..3, and the cap (4) is
    // never reached because of the invariant.
    Network net;
    net.processes.push_back(process(1, {}));
    net.processes[0].locations[0].invariant.push_back({0, ClockOp::le, 3});
    EXPECT_EQ(ExplicitExplorer(net).explore([](const ExplicitState&) { return true; }), 4u);
    // Without the invariant x runs up to the cap (largest constant 0, so cap 1): two states.
    net.processes[0].locations[0].invariant.clear();
    EXPECT_EQ(ExplicitExplorer(net).explore([](const ExplicitState&) { return true; }), 2u);
}

/** The set of (locations, n) the explorer reaches. */
std::set<std::pair<std::vector<int>, int>> discreteStates(const Network& net)
{
    std::set<std::pair<std::vector<int>, int>> out;
    ExplicitExplorer(net).explore([&](const ExplicitState& s) {
        out.emplace(s.locations, s.n);
        return true;
    });
    return out;
}

/** The network with every clock constant multiplied: exploring it is exploring the
 * original with time steps of 1/factor. */
Network scaled(Network net, int factor)
{
    for (Process& p : net.processes) {
        for (oracle::Location& l : p.locations)
            for (oracle::ClockConstraint& c : l.invariant)
                c.bound *= factor;
        for (OracleEdge& e : p.edges)
            for (oracle::ClockConstraint& c : e.clockGuard)
                c.bound *= factor;
    }
    return net;
}

TEST(ExplicitExplorer, FinerTimeStepsReachNothingNew)
{
    // Integer steps must be enough for the generated networks (closed constraints, no clock
    // guards where a guard's negation matters): steps of 1/2 and 1/3 reach the same
    // locations and values of n.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const Network net = randomNetwork(seed);
        const auto unit = discreteStates(net);
        EXPECT_EQ(discreteStates(scaled(net, 2)), unit);
        EXPECT_EQ(discreteStates(scaled(net, 3)), unit);
    }
}

/** Loads and compiles the model; returns the first error text, "" when there is none. */
std::string loadAndCompile(const std::string& xml)
{
    QOVA::Document document;
    if (QOVA::loadXMLBuffer(xml, document, true) != 0)
        return "reader failed";
    if (document.hasErrors())
        return document.errors.front().message;
    CompilerVisitor compiler(&document);
    std::shared_ptr<System> system = compiler.compileSystem(0);
    if (!system)
        return "no system";
    if (document.hasErrors())
        return document.errors.front().message;
    return "";
}

TEST(NetworkPrinter, HandWrittenNetworksLoad)
{
    for (const oracle::HandCase& c : oracle::handCases()) {
        SCOPED_TRACE(c.name);
        const std::string xml = toXml(c.build());
        EXPECT_EQ(loadAndCompile(xml), "") << xml;
    }
}

TEST(NetworkPrinter, RandomNetworksLoad)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const std::string xml = toXml(randomNetwork(seed));
        EXPECT_EQ(loadAndCompile(xml), "") << xml;
    }
}

TEST(NetworkPrinter, WritesTheDeclaredFeatures)
{
    Network net = urgentChannel(true, false);
    net.channels.push_back({true, true});
    net.processes[0].locations[1].committed = true;
    net.processes[0].locations[2].urgent = true;
    net.processes[0].locations[0].invariant.push_back({0, ClockOp::le, 4});
    const std::string xml = toXml(net);
    for (const char* text : {"urgent chan c0;", "urgent broadcast chan c1;", "int[0,3] n = 0;", "<committed/>",
                             "<urgent/>", "x0 &lt;= 4", "x0 &gt;= 1", "n == 1", "c0!", "c0?", "system P0, P1;"})
        EXPECT_NE(xml.find(text), std::string::npos) << text;
}

TEST(NetworkPrinter, DeclaresLocalClocksInTheirTemplates)
{
    // x0 is global, x1 belongs to P1: the template of P1 declares it, the global
    // declaration does not.
    Network net = urgentChannel(false, true);
    net.clocks = 2;
    net.clockOwner = {-1, 1};
    net.processes[1].edges[0].resets = {1};
    const std::string xml = toXml(net);
    const size_t p1 = xml.find("<name>P1</name>");
    ASSERT_NE(p1, std::string::npos);
    EXPECT_NE(xml.find("clock x0;"), std::string::npos);
    EXPECT_EQ(xml.find("clock x1;"), xml.find("<declaration>clock x1;", p1) + std::string("<declaration>").size());
    EXPECT_EQ(loadAndCompile(xml), "") << xml;
}

TEST(RandomNetwork, SeedsAreReproducibleAndKeepTheRestrictions)
{
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const Network net = randomNetwork(seed);
        EXPECT_EQ(toXml(net), toXml(randomNetwork(seed)));
        for (const Process& p : net.processes)
            for (const OracleEdge& e : p.edges) {
                if (e.channel < 0 || e.clockGuard.empty())
                    continue;
                const Channel& ch = net.channels[e.channel];
                EXPECT_FALSE(ch.urgent);
                EXPECT_FALSE(ch.broadcast && !e.send);
            }
    }
}

} // namespace explicit_explorer_test
