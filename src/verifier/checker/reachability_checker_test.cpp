// Verdicts of the reachability checker on small hand-written models
// (tests/models/verifier/), each answer derived by hand from the model:
// locations, variable and clock bounds, committed and urgent locations,
// broadcast, deadlocks, supremum and infimum values; then the same queries
// under varied search options.

#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace {

using checker_testing::baseOptions;
using checker_testing::Checked;
using checker_testing::readModel;

constexpr int32_t T = QUERY_SATISFIED;
constexpr int32_t F = QUERY_UNSATISFIED;

struct VerdictCase
{
    const char* model;
    const char* query;
    int32_t status;
    const char* message; ///< expected result text; null: not compared
    bool differences;    ///< the query compares two clocks (inexact under location extrapolation)
};

// Why each answer holds:
// blink:     off {x<=3} -(x>=2, x:=0)-> on {x<=1} -(x:=0)-> off. x never exceeds 3, and
//            never exceeds 1 in on; on is entered with x = 0; the cycle never blocks.
// counter:   n counts 0..5 every time y reaches 1 (y<=1); at n = 5 time stops at y = 1
//            and no edge is enabled: a deadlock.
// bounds:    a {x<=5} -(x>=3, y:=0)-> b {y<2} -> c. In b, 3 <= x - y <= 5 and y < 2, so
//            x ranges over [3, 7) and y over [0, 2); c has no invariant.
// committed: while P is in committed c (v == 1) only P moves, and it leaves with v = 2:
//            Q's guard v == 1 is never met when Q could move.
// urgent:    U in urgent a lets no time pass, so x > 0 never holds there (b is dead) and
//            W (x >= 4) moves only after U went to d.
// broadcast: S's go! never waits; R1 must join; R2's guard g == 1 never holds.
// priorities: a and b are enabled together and b wins, so S never reaches s1.
// guarded_broadcast: R joins go exactly when it is sent at x >= 2; z is reset by the send,
//            so x - z is the send time.
// peaks:     a {x<=2}: k = m = 0, x = y in [0, 2]. b {x<=5}: k = 3, m = 0, x in [1, 5],
//            x - y in [1, 2] (the moment a was left), so y in [0, 4]. c: k = 1, m = 6,
//            x >= 4 without bound, y = x - (x - y) >= 4 - 2 = 2 without bound. Each record
//            of a query with several expressions keeps its own extreme, met in its own
//            state: k's top (3, the end of its range) in b, m's in c, after k fell back.
const std::vector<VerdictCase> kVerdicts = {
    {"blink.xta", "E<> Blink.on", T, "", false},
    {"blink.xta", "A[] x <= 3", T, "", false},
    {"blink.xta", "A[] x <= 2", F, "", false},
    {"blink.xta", "E<> Blink.on && x > 1", F, "", false},
    {"blink.xta", "E<> Blink.off && x == 3", T, "", false},
    {"blink.xta", "A[] not deadlock", T, "", false},
    {"blink.xta", "sup: x", T, "sup: 3:\nx <= 3\n", false},
    {"blink.xta", "sup{Blink.on}: x", T, "sup: 1:\nx <= 1\n", false},
    {"blink.xta", "inf{Blink.on}: x", T, "inf: 0:\nx >= 0\n", false},
    {"counter.xta", "E<> n == 5", T, "", false},
    {"counter.xta", "A[] n < 5", F, "", false},
    {"counter.xta", "E<> n == 2 && y > 1", F, "", false},
    {"counter.xta", "E<> deadlock", T, "", false},
    {"counter.xta", "A[] not deadlock", F, "", false},
    {"counter.xta", "E<> deadlock && n < 5", F, "", false},
    {"counter.xta", "sup: n", T, "sup: 5:\nn <= 5\n", false},
    {"counter.xta", "inf{n > 2}: n", T, "inf: 3:\nn >= 3\n", false},
    {"counter.xta", "sup{n == 3}: y, n", T, "sup: 1, 3:\ny <= 1\nn <= 3\n", false},
    {"bounds.xta", "E<> P.b && x > 6", T, "", false},
    {"bounds.xta", "E<> P.b && x >= 7", F, "", false},
    {"bounds.xta", "E<> P.c", T, "", false},
    {"bounds.xta", "A[] P.b imply x - y >= 3", T, "", true},
    {"bounds.xta", "A[] P.b imply x - y >= 4", F, "", true},
    {"bounds.xta", "sup{P.b}: x, y", T, "sup: 7, 2:\nx < 7\ny < 2\n", false},
    {"bounds.xta", "inf{P.b}: x", T, "inf: 3:\nx >= 3\n", false},
    {"bounds.xta", "sup{P.c}: x", T, "sup: \xE2\x88\x9E:\nx < \xE2\x88\x9E\n", false},
    {"bounds.xta", "sup{P.b && x > 8}: x", T, "sup: ???:\nx ???\n", false},
    {"committed.xta", "E<> Q.q1", F, "", false},
    {"committed.xta", "E<> P.b", T, "", false},
    {"committed.xta", "E<> P.c && Q.q0", T, "", false},
    {"committed.xta", "A[] P.c imply v == 1", T, "", false},
    {"urgent.xta", "E<> U.b", F, "", false},
    {"urgent.xta", "E<> U.d", T, "", false},
    {"urgent.xta", "E<> W.w1", T, "", false},
    {"urgent.xta", "E<> W.w1 && U.a", F, "", false},
    {"urgent.xta", "E<> deadlock", T, "", false},
    {"urgent.xta", "E<> deadlock && W.w0", F, "", false},
    {"broadcast.xta", "E<> S.s1", T, "", false},
    {"broadcast.xta", "E<> S.s1 && R1.r0", F, "", false},
    {"broadcast.xta", "E<> R2.r1", F, "", false},
    {"broadcast.xta", "A[] S.s1 imply R1.r1", T, "", false},
    {"broadcast.xta", "A[] not deadlock", F, "", false},
    {"priorities.xta", "E<> S.s1", F, "", false},
    {"priorities.xta", "E<> S.s2 && R.r2", T, "", false},
    {"priorities.xta", "A[] not R.r1", T, "", false},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r0", T, "", false},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r1", T, "", false},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r0 && x - z >= 2", F, "", true},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r1 && x - z < 2", F, "", true},
    {"guarded_broadcast.xta", "E<> R.r1 && S.s0", F, "", false},
    {"peaks.xta", "sup: m, k", T, "sup: 6, 3:\nm <= 6\nk <= 3\n", false},
    {"peaks.xta", "sup: k, m", T, "sup: 3, 6:\nk <= 3\nm <= 6\n", false},
    {"peaks.xta", "sup: m - k, 2 * k", T, "sup: 5, 6:\nm - k <= 5\n2 * k <= 6\n", false},
    {"peaks.xta", "sup{P.b}: x, y, k", T, "sup: 5, 4, 3:\nx <= 5\ny <= 4\nk <= 3\n", false},
    {"peaks.xta", "sup{P.c}: m, y, k", T, "sup: 6, \xE2\x88\x9E, 1:\nm <= 6\ny < \xE2\x88\x9E\nk <= 1\n", false},
    {"peaks.xta", "inf{P.b || P.c}: k, m", T, "inf: 1, 0:\nk >= 1\nm >= 0\n", false},
    {"peaks.xta", "inf{P.b || P.c}: m, k", T, "inf: 0, 1:\nm >= 0\nk >= 1\n", false},
    {"peaks.xta", "inf{P.c}: y, x, m", T, "inf: 2, 4, 6:\ny >= 2\nx >= 4\nm >= 6\n", false},
    {"peaks.xta", "inf{k > 0}: x, k, y", T, "inf: 1, 1, 0:\nx >= 1\nk >= 1\ny >= 0\n", false},
};

std::string caseName(const VerdictCase& c)
{
    return std::string(c.model) + ": " + c.query;
}

TEST(ReachabilityVerdicts, HandDerivedAnswersOfTheCorpus)
{
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(caseName(c));
        Checked checked(readModel(c.model));
        const auto out = checked.check(c.query);
        EXPECT_EQ(out.status, c.status) << checked.lastError();
        if (c.message != nullptr) {
            EXPECT_EQ(out.message, c.message);
        }
    }
}

struct SearchOptions
{
    const char* name;
    uint8_t searchOrder;
    int32_t representation;
    uint8_t extrapolation;
    uint8_t spaceConsumption;
    uint32_t hashBits;
};

// Exact settings: every one must reproduce the hand-derived verdicts and values. (Without
// extrapolation the global time clock makes every cyclic model infinite, so that setting is
// not among them.)
const std::vector<SearchOptions> kExactSettings = {
    {"bfs compact", 0, 1, 0, 1, 27},
    {"dfs compact", 1, 1, 0, 1, 27},
    {"random dfs", 2, 1, 0, 1, 27},
    {"bfs full dbm", 0, 0, 0, 1, 27},
    {"dfs full dbm", 1, 0, 0, 1, 20},
    {"difference extrapolation", 1, 1, 2, 1, 27},
    {"no space optimisation", 0, 1, 0, 0, 27},
    {"aggressive space optimisation", 0, 1, 0, 2, 27},
    {"small hash", 1, 0, 0, 1, 10},
};

TEST(ReachabilityVerdicts, SearchOptionsDoNotChangeVerdicts)
{
    for (const SearchOptions& s : kExactSettings) {
        VerificationOptions options = baseOptions();
        options.searchOrder = s.searchOrder;
        options.stateRepresentation = s.representation;
        options.extrapolation = s.extrapolation;
        options.statespaceConsumption = s.spaceConsumption;
        options.hashtableSize = s.hashBits;
        for (const VerdictCase& c : kVerdicts) {
            SCOPED_TRACE(std::string(s.name) + " / " + caseName(c));
            Checked checked(readModel(c.model), options);
            const auto out = checked.check(c.query);
            EXPECT_EQ(out.status, c.status) << checked.lastError();
            if (c.message != nullptr) {
                EXPECT_EQ(out.message, c.message);
            }
        }
    }
}

// Location-based and lower/upper extrapolation are exact for reachability over models and
// queries without clock differences: same verdicts there. (Lower/upper extrapolation is not
// exact for the deadlock predicate; such checks answer "maybe", tested below.)
TEST(ReachabilityVerdicts, LocationExtrapolationsAgreeWithoutClockDifferences)
{
    for (uint8_t extrapolation : {uint8_t{3}, uint8_t{4}}) {
        VerificationOptions options = baseOptions();
        options.extrapolation = extrapolation;
        for (const VerdictCase& c : kVerdicts) {
            const int32_t kind = std::string(c.query).rfind("sup", 0) == 0 || std::string(c.query).rfind("inf", 0) == 0;
            const bool deadlock = std::string(c.query).find("deadlock") != std::string::npos;
            if (c.differences || kind || (deadlock && extrapolation == 4))
                continue;
            SCOPED_TRACE("extrapolation " + std::to_string(extrapolation) + " / " + caseName(c));
            Checked checked(readModel(c.model), options);
            EXPECT_EQ(checked.check(c.query).status, c.status) << checked.lastError();
        }
    }
}

TEST(ReachabilityVerdicts, ModelWithoutTransitions)
{
    const std::string model = "clock x;\nprocess P() {\n    state a;\n    init a;\n}\nsystem P;\n";
    struct Case
    {
        const char* query;
        int32_t status;
        const char* message;
    };
    // The initial state is the only state; time passes for ever in it.
    const Case cases[] = {
        {"A[] P.a", T, ""},
        {"E<> deadlock", T, ""},
        {"E<> x > 1000", T, ""},
        {"sup: x", T, "sup: \xE2\x88\x9E:\nx < \xE2\x88\x9E\n"},
        {"inf: x", T, "inf: 0:\nx >= 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Checked checked(model);
        const auto out = checked.check(c.query);
        EXPECT_EQ(out.status, c.status) << checked.lastError();
        EXPECT_EQ(out.message, c.message);
    }
}

TEST(ReachabilityVerdicts, StateDumpListsReachedStatesOnStandardError)
{
    Checked checked(readModel("blink.xta"));
    ASSERT_EQ(setenv("VELTRA_DUMP_STATE", "1", 1), 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto out = checked.check("E<> Blink.on");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string stdOut = testing::internal::GetCapturedStdout();
    unsetenv("VELTRA_DUMP_STATE");
    EXPECT_EQ(out.status, T);
    EXPECT_EQ(err.rfind("Reached:\n", 0), 0u) << err;
    EXPECT_NE(err.find("on"), std::string::npos) << err;
    EXPECT_EQ(stdOut, "");

    testing::internal::CaptureStderr();
    checked.check("E<> Blink.on");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Approximating representations: bit-state hashing may miss states (a missing
// counterexample proves only "maybe"), the convex hull may add states (a found one proves
// only "maybe", unless its trace is replayed and the spurious goal refined away).
TEST(ReachabilityVerdicts, ApproximatingRepresentations)
{
    struct Case
    {
        const char* name;
        int32_t representation;
        uint8_t traceKind;
        const char* query;
        int32_t status;
    };
    const Case cases[] = {
        {"bit-state, nothing found", 2, 0, "A[] P.t imply x - y != 1", QUERY_MAYBE_SATISFIED},
        {"bit-state, goal found", 2, 0, "E<> P.t", T},
        {"bit-state, counterexample found", 2, 0, "A[] not P.t", F},
        {"hull, exact part", 3, 0, "A[] P.s imply x <= 2", T},
        {"hull, spurious goal", 3, 0, "E<> P.t && x - y == 1", QUERY_MAYBE_SATISFIED},
        {"hull, spurious counterexample", 3, 0, "A[] not (P.t && x - y == 1)", QUERY_MAYBE_UNSATISFIED},
        {"hull with traces, spurious goal refined", 3, 1, "E<> P.t && x - y == 1", F},
        {"hull with traces, real goal", 3, 1, "E<> P.t && x - y == 2", T},
        {"hull with traces, no counterexample", 3, 1, "A[] not (P.t && x - y == 1)", T},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerificationOptions options = baseOptions();
        options.stateRepresentation = c.representation;
        options.traceKind = c.traceKind;
        Checked checked(readModel("hull.xta"), options);
        EXPECT_EQ(checked.check(c.query).status, c.status) << checked.lastError();
    }
}

TEST(ReachabilityVerdicts, InexactExtrapolationAnswersMaybe)
{
    VerificationOptions options = baseOptions();
    options.extrapolation = 4;
    struct Case
    {
        const char* model;
        const char* query;
        int32_t status;
    };
    // A found state under over-approximation proves nothing for sure.
    const Case cases[] = {
        {"counter.xta", "E<> deadlock", QUERY_MAYBE_SATISFIED},
        {"counter.xta", "A[] not deadlock", QUERY_MAYBE_UNSATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        Checked checked(readModel(c.model), options);
        EXPECT_EQ(checked.check(c.query).status, c.status) << checked.lastError();
    }
}

} // namespace
