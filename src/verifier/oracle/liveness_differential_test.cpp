// Verdicts of the symbolic liveness and leads-to checks against a brute-force
// oracle on small random networks of one clock (random_network_test_util.h:
// closed clock constraints with integer bounds).
//
// Integer time alone is not exact for liveness: a run may get stuck strictly
// between two integers (an urgent location whose way on is enabled at x <= 2
// and at x >= 3 is stuck for 2 < x < 3). With one clock every clock region is
// an integer or an open interval between two integers, so half units of time
// visit every region: the explorer runs on a copy of the network whose clock
// bounds are doubled (time runs twice as fast, which changes no verdict). Its
// states are the reachable ones with their successors (a unit delay or a
// discrete step; the clock stops counting at the largest constant plus one, so
// a state where time runs free has a delay loop).
//
// Oracle for E[] phi (phi on locations and n only): the greatest set W of
// reachable phi-states in which every state either has no successor at all (a
// deadlock or time-lock ends the run) or has a successor in W. E[] phi holds
// when the initial state is in W; A<> p is !E[] !p; p --> q fails when some
// reachable p-state is in the W of !q.

#include "verifier/oracle/explicit_explorer_test_util.h"
#include "verifier/oracle/random_network_test_util.h"

#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using oracle::ExplicitState;

using Key = std::tuple<std::vector<int>, int, std::vector<int>>;

Key keyOf(const ExplicitState& s)
{
    return {s.locations, s.n, s.clocks};
}

/** The reachable integer state graph of a network. */
struct Graph
{
    std::vector<ExplicitState> states;        ///< states[0] is the initial state
    std::vector<std::vector<size_t>> next;    ///< successors by index

    explicit Graph(const oracle::Network& net)
    {
        oracle::ExplicitExplorer explorer(net);
        std::map<Key, size_t> index;
        explorer.explore([&](const ExplicitState& s) {
            index.emplace(keyOf(s), states.size());
            states.push_back(s);
            return true;
        });
        next.resize(states.size());
        std::vector<ExplicitState> out;
        for (size_t i = 0; i < states.size(); ++i) {
            out.clear();
            explorer.successors(states[i], out);
            for (const ExplicitState& t : out)
                next[i].push_back(index.at(keyOf(t)));
        }
    }

    /** Whether each state starts a maximal run along which phi holds throughout. */
    template <typename Phi>
    std::vector<bool> runsForever(Phi&& phi) const
    {
        std::vector<bool> in(states.size());
        for (size_t i = 0; i < states.size(); ++i)
            in[i] = phi(states[i]);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < states.size(); ++i) {
                if (!in[i] || next[i].empty())
                    continue;
                bool on = false;
                for (size_t j : next[i])
                    on = on || in[j];
                if (!on) {
                    in[i] = false;
                    changed = true;
                }
            }
        }
        return in;
    }
};

/** A random predicate on one process's location and possibly n. */
oracle::Goal randomGoal(const oracle::Network& net, std::mt19937& random)
{
    oracle::Goal g;
    const int p = static_cast<int>(random() % net.processes.size());
    g.at.emplace_back(p, static_cast<int>(random() % net.processes[p].locations.size()));
    if (random() % 2 == 0)
        g.onInt.push_back({static_cast<oracle::IntOp>(random() % 6), static_cast<int>(random() % (net.intMax + 1))});
    return g;
}

/** A loaded model with its checker. */
struct Model
{
    QOVA::Document document;
    std::shared_ptr<ModelChecker> checker;

    bool load(const std::string& xml, const VerificationOptions& options)
    {
        if (QOVA::loadXMLBuffer(xml, document, true) != 0 || document.hasErrors())
            return false;
        checker = std::make_shared<ModelChecker>(&document, options);
        checker->compileSystem();
        return !document.hasErrors();
    }

    int32_t verdict(const std::string& query)
    {
        std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
        if (builder->parseSingle(query.c_str()) != PropertyBuilder::QueryCount::one)
            return -1;
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        checker->check(job);
        return job->getStatus();
    }
};

int32_t expected(bool holds)
{
    return holds ? QUERY_SATISFIED : QUERY_UNSATISFIED;
}

/** The network with every clock bound doubled: its unit delays are half units of the original. */
oracle::Network doubled(oracle::Network net)
{
    for (oracle::Process& p : net.processes) {
        for (oracle::Location& l : p.locations)
            for (oracle::ClockConstraint& c : l.invariant)
                c.bound *= 2;
        for (oracle::Edge& e : p.edges)
            for (oracle::ClockConstraint& c : e.clockGuard)
                c.bound *= 2;
    }
    return net;
}

/** Compares the verdicts on the seed's network; false when the network has more than one
 * clock (the oracle is exact for one clock only). */
bool livenessCompareOnSeed(uint32_t seed, const VerificationOptions& options)
{
    const oracle::Network net = oracle::randomNetwork(seed);
    if (net.clocks != 1)
        return false;
    const Graph graph(doubled(net));
    if (graph.states.empty())
        return true; // the initial state breaks an invariant
    const std::string xml = oracle::toXml(net);
    Model model;
    EXPECT_TRUE(model.load(xml, options)) << xml;
    if (!model.checker)
        return true;
    std::mt19937 random(seed);
    for (int round = 0; round < 3; ++round) {
        const oracle::Goal p = randomGoal(net, random);
        const oracle::Goal q = randomGoal(net, random);
        const std::string pText = "(" + oracle::goalText(p) + ")";
        const std::string qText = "(" + oracle::goalText(q) + ")";
        auto sat = [](const oracle::Goal& g) {
            return [&g](const ExplicitState& s) { return oracle::ExplicitExplorer::satisfies(s, g); };
        };
        auto unsat = [](const oracle::Goal& g) {
            return [&g](const ExplicitState& s) { return !oracle::ExplicitExplorer::satisfies(s, g); };
        };
        const std::vector<bool> alwaysP = graph.runsForever(sat(p));
        const std::vector<bool> neverQ = graph.runsForever(unsat(q));
        bool leadsTo = true;
        for (size_t i = 0; i < graph.states.size(); ++i)
            if (oracle::ExplicitExplorer::satisfies(graph.states[i], p) && neverQ[i])
                leadsTo = false;

        SCOPED_TRACE(testing::Message() << "round " << round << "\n" << xml);
        EXPECT_EQ(model.verdict("E[] " + pText), expected(alwaysP[0])) << "E[] " << pText;
        EXPECT_EQ(model.verdict("A<> " + qText), expected(!neverQ[0])) << "A<> " << qText;
        EXPECT_EQ(model.verdict(pText + " --> " + qText), expected(leadsTo)) << pText << " --> " << qText;
    }
    return true;
}

TEST(LivenessDifferential, RandomNetworks)
{
    int compared = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        compared += livenessCompareOnSeed(seed, VerificationOptions()) ? 1 : 0;
    }
    EXPECT_GT(compared, 100) << "too few networks of one clock to compare";
}

TEST(LivenessDifferential, RandomNetworksWithTraces)
{
    VerificationOptions options;
    options.traceKind = 1;
    for (uint32_t seed = 501; seed <= 620; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        livenessCompareOnSeed(seed, options);
    }
}

} // namespace
