// Verdicts of the symbolic checker against the explicit explorer.
//
// Random networks: each seed names a network (2-3 processes, 2-4 locations each,
// 1-2 clocks, one bounded int, binary and broadcast channels, urgent and committed
// locations, invariants, closed clock guards, int guards, resets and int updates).
// The explorer lists the reachable discrete states (every process's location and
// the value of n). The checker gets the printed XML model and, on one checker object
// (later checks reuse what earlier ones left behind):
// - one query saying that nothing outside that list is reachable ("A[] r1 || r2 ..."
//   on odd seeds, "E<> !(r1 || r2 ...)" on even ones), which finds any state the
//   checker reaches and the explorer does not;
// - "E<> r" for each listed state (the last found first, at most 16), which finds
//   states the explorer reaches and the checker misses;
// - "A[] !(r)" for the last state found, a safety query that must fail.
// The same comparison runs under options that must not change any verdict (search
// order, state storage, state-space reduction, extrapolation, traces). When a trace is
// requested, the trace of every decided query must be a run of the explorer: its steps
// taken in order, with any waiting in between, ending in the goal state.
// Hand-written networks: the checker must give the answers worked out by hand.

#include "verifier/oracle/explicit_explorer_test_util.h"
#include "verifier/oracle/hand_networks_test_util.h"
#include "verifier/oracle/random_network_test_util.h"

#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/state/transition.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/trace_store.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

/** A loaded model with its checker. */
struct DifferentialChecked
{
    QOVA::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<AbstractJob> lastJob; ///< the job of the last verdict

    /** Loads and compiles; "" on success, else the first error. */
    std::string load(const std::string& xml, const VerificationOptions& options = VerificationOptions())
    {
        if (QOVA::loadXMLBuffer(xml, document, true) != 0)
            return "the reader failed";
        if (!document.hasErrors()) {
            checker = std::make_shared<ModelChecker>(&document, options);
            checker->compileSystem();
        }
        return document.hasErrors() ? document.errors.front().message : "";
    }

    /** The status of one query (2 satisfied, 3 unsatisfied, 6 error), or -1 when the
     * query did not parse; `problem` receives the first error. */
    int32_t verdict(const std::string& query, std::string& problem)
    {
        std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
        if (builder->parseSingle(query.c_str()) != PropertyBuilder::QueryCount::one) {
            problem = document.errors.empty() ? "query did not parse" : document.errors.front().message;
            return -1;
        }
        auto basic = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        std::shared_ptr<AbstractJob> job = basic;
        lastJob = job;
        checker->check(job);
        if (job->getStatus() == QUERY_ERROR)
            problem = document.errors.empty() ? basic->errorMessage : document.errors.front().message;
        return job->getStatus();
    }
};

/** "P0.La && P1.Lb ... && n == v" for a discrete state. */
std::string stateText(const std::vector<int>& locations, int n)
{
    oracle::Goal g;
    for (size_t p = 0; p < locations.size(); ++p)
        g.at.emplace_back(static_cast<int>(p), locations[p]);
    g.onInt.push_back({oracle::IntOp::eq, n});
    return oracle::goalText(g);
}

TEST(DifferentialVerdicts, HandWrittenNetworks)
{
    for (const oracle::HandCase& c : oracle::handCases()) {
        SCOPED_TRACE(c.name);
        const std::string xml = oracle::toXml(c.build());
        DifferentialChecked model;
        ASSERT_EQ(model.load(xml), "") << xml;
        const std::string predicate = oracle::goalText(c.goal);
        std::string problem;
        EXPECT_EQ(model.verdict("E<> " + predicate, problem), c.expected ? QUERY_SATISFIED : QUERY_UNSATISFIED)
            << predicate << " " << problem << "\n" << xml;
        EXPECT_EQ(model.verdict("A[] !(" + predicate + ")", problem),
                  c.expected ? QUERY_UNSATISFIED : QUERY_SATISFIED)
            << predicate << " " << problem << "\n" << xml;
    }
}

// One clock bounded by two processes: the extrapolation of a state must respect the
// constants of every process's current location. Each network comes in both process
// orders, so that a state whose bounds were taken from one process only (first or last)
// forgets a constraint that the other process's next guard needs.
//
// watched (x0 of both): S goes L0 -> L1 at x0 >= 5 and sets n = 1; W goes L0 -> L1 only
//   with n == 1 and x0 <= 3. x0 is never reset, so once n == 1 x0 >= 5 for ever: W never
//   reaches L1. In the state (S.L1, W.L0) x0 >= 5 must stay above 3 (W's upper constant);
//   S's L1 has no constant of x0, so with S's bounds alone the zone forgets x0 >= 5.
// diagonal (x0 and x1): R stays in L0 (x1 <= 1) until x1 == x0 == 1, resets x1 and waits in
//   L1 (x1 <= 2) before L2; G goes L0 -> L1 at x0 >= 4. While R is in L1, x0 = x1 + 1 <= 3,
//   and while R is in L0, x0 <= 1: G never moves while R is in L0 or L1. In the state
//   (G.L0, R.L1) x0 <= 3 and x0 - x1 == 1 are what keep G's guard false; R's location has
//   no constant of x0, so with R's bounds alone the zone forgets both.
struct BoundsCase
{
    const char* name;
    oracle::Network (*build)(bool reversed);
    std::vector<std::pair<int, int>> goal; ///< (role, location): role 0 is the process listed first when not reversed
    bool reachable;
};

oracle::Network watchedClock(bool reversed)
{
    oracle::Network net;
    oracle::Edge set = oracle::guarded(0, 1, oracle::ClockOp::ge, 5);
    set.update = oracle::IntUpdate::assign;
    set.assigned = 1;
    oracle::Edge watch = oracle::guarded(0, 1, oracle::ClockOp::le, 3);
    watch.intGuard.push_back({oracle::IntOp::eq, 1});
    net.processes.push_back(oracle::process(2, {set}));   // role 0: S
    net.processes.push_back(oracle::process(2, {watch})); // role 1: W
    if (reversed)
        std::swap(net.processes[0], net.processes[1]);
    return net;
}

oracle::Network diagonalBound(bool reversed)
{
    oracle::Network net;
    net.clocks = 2;
    oracle::Edge leave = oracle::guarded(0, 1, oracle::ClockOp::ge, 1, 1);
    leave.resets.push_back(1);
    oracle::Process r = oracle::process(3, {leave, oracle::edge(1, 2)});
    r.locations[0].invariant.push_back({1, oracle::ClockOp::le, 1});
    r.locations[1].invariant.push_back({1, oracle::ClockOp::le, 2});
    net.processes.push_back(oracle::process(2, {oracle::guarded(0, 1, oracle::ClockOp::ge, 4, 0)})); // role 0: G
    net.processes.push_back(r);                                                                       // role 1: R
    if (reversed)
        std::swap(net.processes[0], net.processes[1]);
    return net;
}

TEST(DifferentialVerdicts, ExtrapolationRespectsTheBoundsOfEveryProcess)
{
    const BoundsCase cases[] = {
        {"watched: W never reaches L1", &watchedClock, {{1, 1}}, false},
        {"watched: S reaches L1", &watchedClock, {{0, 1}}, true},
        {"diagonal: G moves only after R left L1", &diagonalBound, {{0, 1}, {1, 1}}, false},
        {"diagonal: G moves while R is in L0", &diagonalBound, {{0, 1}, {1, 0}}, false},
        {"diagonal: G moves after R reached L2", &diagonalBound, {{0, 1}, {1, 2}}, true},
    };
    // The kinds that combine the constants of the current locations: automatic (lower/upper
    // per location for these queries), maximal constants per location, lower/upper per
    // location.
    const uint8_t extrapolations[] = {0, 3, 4};
    for (const BoundsCase& c : cases) {
        for (bool reversed : {false, true}) {
            const oracle::Network net = c.build(reversed);
            oracle::Goal goal;
            for (auto [role, location] : c.goal)
                goal.at.emplace_back(reversed ? 1 - role : role, location);
            const std::string predicate = oracle::goalText(goal);
            const std::string xml = oracle::toXml(net);
            SCOPED_TRACE(testing::Message() << c.name << (reversed ? ", reversed: " : ": ") << predicate);
            EXPECT_EQ(oracle::ExplicitExplorer(net).reachable(goal), c.reachable) << "the oracle disagrees";
            for (uint8_t extrapolation : extrapolations) {
                SCOPED_TRACE(testing::Message() << "extrapolation " << static_cast<int>(extrapolation));
                VerificationOptions options;
                options.extrapolation = extrapolation;
                DifferentialChecked model;
                ASSERT_EQ(model.load(xml, options), "") << xml;
                std::string problem;
                EXPECT_EQ(model.verdict("E<> " + predicate, problem), c.reachable ? QUERY_SATISFIED : QUERY_UNSATISFIED)
                    << problem << "\n" << xml;
            }
        }
    }
}

using Step = oracle::ExplicitExplorer::Step;

/** The steps of a diagnostic trace as (process, edge number) pairs, sorted per step. */
std::vector<Step> traceSteps(Trace& trace)
{
    std::vector<Step> steps;
    for (trace.rewind(); !trace.atEnd(); trace.next()) {
        const Transition t = traceTransition(trace.current());
        if (!t || t.isEmpty())
            continue;
        Step step;
        for (Edge* e : t)
            step.emplace_back(e->process->index, e->identities.front().edgeNumber);
        std::sort(step.begin(), step.end());
        steps.push_back(std::move(step));
    }
    return steps;
}

/** Whether the explorer can take the steps in order, waiting as long as it likes before,
 * between and after them, and end in the discrete state (locations, n). `why` says where
 * the replay stopped. */
bool replays(const oracle::Network& net, const std::vector<Step>& steps, const std::vector<int>& locations, int n,
             std::string& why)
{
    using Key = std::tuple<std::vector<int>, int, std::vector<int>>;
    const oracle::ExplicitExplorer explorer(net);
    std::vector<oracle::ExplicitState> next;
    std::vector<Step> labels;
    // All states reachable from `states` by waiting.
    auto wait = [&](std::vector<oracle::ExplicitState> states) {
        std::set<Key> seen;
        for (const auto& s : states)
            seen.emplace(s.locations, s.n, s.clocks);
        for (size_t i = 0; i < states.size(); ++i) {
            next.clear();
            labels.clear();
            explorer.successors(states[i], next, &labels);
            for (size_t k = 0; k < next.size(); ++k)
                if (labels[k].empty() && seen.emplace(next[k].locations, next[k].n, next[k].clocks).second)
                    states.push_back(next[k]);
        }
        return states;
    };
    oracle::ExplicitState initial;
    initial.locations.assign(net.processes.size(), 0);
    initial.n = net.intInit;
    initial.clocks.assign(net.clocks, 0);
    std::vector<oracle::ExplicitState> current = wait({initial});
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<oracle::ExplicitState> after;
        std::set<Key> seen;
        for (const auto& s : current) {
            next.clear();
            labels.clear();
            explorer.successors(s, next, &labels);
            for (size_t k = 0; k < next.size(); ++k)
                if (labels[k] == steps[i] && seen.emplace(next[k].locations, next[k].n, next[k].clocks).second)
                    after.push_back(next[k]);
        }
        if (after.empty()) {
            why = "step " + std::to_string(i) + " of " + std::to_string(steps.size()) + " cannot be taken";
            return false;
        }
        current = wait(std::move(after));
    }
    for (const auto& s : current)
        if (s.locations == locations && s.n == n)
            return true;
    why = "the trace does not end in the goal";
    return false;
}

/** Checks the network of the seed under the options against the explorer (see the file
 * comment); failures are reported through the test. */
void compareOnSeed(uint32_t seed, const VerificationOptions& options)
{
    const oracle::Network net = oracle::randomNetwork(seed);
    std::set<std::pair<std::vector<int>, int>> seen;
    std::vector<std::string> found; // discrete states in the order the explorer found them
    std::vector<std::pair<std::vector<int>, int>> states; // the same as data
    oracle::ExplicitExplorer(net).explore([&](const oracle::ExplicitState& s) {
        if (seen.emplace(s.locations, s.n).second) {
            found.push_back(stateText(s.locations, s.n));
            states.emplace_back(s.locations, s.n);
        }
        return true;
    });
    ASSERT_FALSE(found.empty());

    const std::string xml = oracle::toXml(net);
    DifferentialChecked model;
    ASSERT_EQ(model.load(xml, options), "") << xml;
    std::string problem;
    std::string all;
    for (const std::string& s : found)
        all += (all.empty() ? "(" : " || (") + s + ")";
    if (seed % 2 == 1) {
        EXPECT_EQ(model.verdict("A[] " + all, problem), QUERY_SATISFIED)
            << "a state outside the list is reached " << problem << "\n" << xml;
    } else {
        EXPECT_EQ(model.verdict("E<> !(" + all + ")", problem), QUERY_UNSATISFIED)
            << "a state outside the list is reached " << problem << "\n" << xml;
    }
    // With a trace requested, the trace of each decided query must be a run of the explorer.
    auto checkTrace = [&](size_t i) {
        if (options.traceKind == 0)
            return;
        ASSERT_TRUE(model.lastJob->trace) << "no trace for " << found[i];
        std::string why;
        EXPECT_TRUE(replays(net, traceSteps(*model.lastJob->trace), states[i].first, states[i].second, why))
            << why << " (trace to " << found[i] << ")\n" << xml;
    };
    size_t asked = 0;
    for (size_t i = found.size(); i-- > 0 && asked < 16; ++asked) {
        EXPECT_EQ(model.verdict("E<> " + found[i], problem), QUERY_SATISFIED)
            << found[i] << " " << problem << "\n" << xml;
        checkTrace(i);
    }
    EXPECT_EQ(model.verdict("A[] !(" + found.back() + ")", problem), QUERY_UNSATISFIED)
        << found.back() << " " << problem << "\n" << xml;
    checkTrace(found.size() - 1);
}

TEST(DifferentialVerdicts, RandomNetworks)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        compareOnSeed(seed, VerificationOptions());
        if (HasFailure())
            return; // one printed counterexample is enough to start from
    }
}

TEST(DifferentialVerdicts, SupremumAndInfimumOfTheInteger)
{
    // For each location L of P0: the largest and the least value n takes in a reachable
    // state with P0 in L, against the explorer's reachable states. The record's "seen"
    // flag tells whether any state met the condition.
    for (uint32_t seed = 20001; seed <= 20080; ++seed) {
        SCOPED_TRACE(seed);
        const oracle::Network net = oracle::randomNetwork(seed);
        const int locations = static_cast<int>(net.processes[0].locations.size());
        std::vector<int> least(locations, net.intMax + 1);
        std::vector<int> largest(locations, -1);
        oracle::ExplicitExplorer(net).explore([&](const oracle::ExplicitState& s) {
            least[s.locations[0]] = std::min(least[s.locations[0]], s.n);
            largest[s.locations[0]] = std::max(largest[s.locations[0]], s.n);
            return true;
        });
        const std::string xml = oracle::toXml(net);
        DifferentialChecked model;
        ASSERT_EQ(model.load(xml), "") << xml;
        for (int l = 0; l < locations; ++l) {
            const std::string condition = "P0.L" + std::to_string(l);
            const bool reached = largest[l] >= 0;
            std::string problem;
            model.verdict("sup{" + condition + "}: n", problem);
            ASSERT_EQ(model.lastJob->getStatus() == QUERY_ERROR, false) << problem;
            ASSERT_EQ(model.checker->getSupInfTable().size(), 1u);
            SupInfRecord sup = model.checker->getSupInfTable()[0];
            EXPECT_EQ(sup.seen, reached ? 1 : 0) << "sup " << condition << "\n" << xml;
            if (reached) {
                EXPECT_EQ(sup.supValue, largest[l]) << "sup " << condition << "\n" << xml;
            }
            model.verdict("inf{" + condition + "}: n", problem);
            ASSERT_EQ(model.lastJob->getStatus() == QUERY_ERROR, false) << problem;
            ASSERT_EQ(model.checker->getSupInfTable().size(), 1u);
            SupInfRecord inf = model.checker->getSupInfTable()[0];
            EXPECT_EQ(inf.seen, reached ? 1 : 0) << "inf " << condition << "\n" << xml;
            if (reached) {
                EXPECT_EQ(inf.infValue, least[l]) << "inf " << condition << "\n" << xml;
            }
        }
        if (HasFailure())
            return;
    }
}

// Options that change how the search goes but not what it decides. Each runs on its own
// range of seeds. The extreme state-space reduction (level 3) is left out: it lets
// explored states go, and with it the search of some generated networks (seed 7001) does
// not end.
struct OptionCase
{
    const char* name;
    uint32_t firstSeed;
    void (*apply)(VerificationOptions&);
};

const OptionCase optionCases[] = {
    {"DepthFirst", 1001, [](VerificationOptions& o) { o.searchOrder = 1; }},
    {"RandomDepthFirst", 2001, [](VerificationOptions& o) { o.searchOrder = 2; o.seed = 7; }},
    {"ZonesAsMatrices", 3001, [](VerificationOptions& o) { o.stateRepresentation = 0; }},
    {"RawDiscreteStorage", 4001, [](VerificationOptions& o) { o.discreteStorage = 0; }},
    {"NoSpaceReduction", 5001, [](VerificationOptions& o) { o.statespaceConsumption = 0; }},
    {"AggressiveSpaceReduction", 6001, [](VerificationOptions& o) { o.statespaceConsumption = 2; }},
    {"DifferenceExtrapolation", 8001, [](VerificationOptions& o) { o.extrapolation = 2; }},
    {"LocationBasedExtrapolation", 9001, [](VerificationOptions& o) { o.extrapolation = 3; }},
    {"LowerUpperExtrapolation", 10001, [](VerificationOptions& o) { o.extrapolation = 4; }},
    {"StateSpaceNotReused", 11001, [](VerificationOptions& o) { o.reuseStatespace = false; }},
    {"SomeTrace", 12001, [](VerificationOptions& o) { o.traceKind = 1; }},
    {"SomeTraceDepthFirst", 13001, [](VerificationOptions& o) { o.traceKind = 1; o.searchOrder = 1; }},
};

class DifferentialUnderOptions : public testing::TestWithParam<OptionCase>
{};

TEST_P(DifferentialUnderOptions, RandomNetworks)
{
    VerificationOptions options;
    GetParam().apply(options);
    for (uint32_t seed = GetParam().firstSeed; seed < GetParam().firstSeed + 50; ++seed) {
        SCOPED_TRACE(testing::Message() << GetParam().name << ", seed " << seed);
        compareOnSeed(seed, options);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, DifferentialUnderOptions, testing::ValuesIn(optionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

} // namespace
