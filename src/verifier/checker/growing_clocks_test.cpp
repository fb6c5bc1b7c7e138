// Supremum and infimum queries over clocks that grow without bound along a
// cycle: the search must end, with the values derived by hand below, under
// every search setting; exact values above the model's constants stay exact.
// Each check runs with a budget of expanded states, so that a search that
// would not end fails the case instead of hanging the suite.

#include "verifier/checker/checker_test_util.h"
#include "verifier/stages/growing_clocks.h"

#include "dbm/dbm_raw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace growing_clocks_test {

using checker_testing::baseOptions;
using checker_testing::Checked;

constexpr int32_t T = QUERY_SATISFIED;
const std::string inf8 = "\xE2\x88\x9E";  // the infinity sign of the sup texts

// The model of the report: x runs between 1 and 2 per round, t is never reset.
const char* const kIssue = R"(bool done = false;
process P() {
    clock x, t;
    state L { x <= 2 };
    init L;
    trans L -> L { guard x >= 1; assign x = 0, done = true; };
}
system P;
)";

// The condition on a location: A and B alternate, each left at x in [1, 2].
const char* const kLocations = R"(process P() {
    clock x, t;
    state A { x <= 2 }, B { x <= 2 };
    init A;
    trans A -> B { guard x >= 1; assign x = 0; },
          B -> A { guard x >= 1; assign x = 0; };
}
system P;
)";

// Two processes: P pumps t as in the report; Q sets done when its clock first reaches 3,
// which is also the global time then, and keeps cycling.
const char* const kTwoProcesses = R"(bool done = false;
process P() {
    clock x, t;
    state L { x <= 2 };
    init L;
    trans L -> L { guard x >= 1; assign x = 0; };
}
process Q() {
    clock y;
    state A { y <= 3 }, B { y <= 3 };
    init A;
    trans A -> B { guard y >= 3; assign y = 0, done = true; },
          B -> A { guard y >= 3; assign y = 0; };
}
system P, Q;
)";

// t is reset on one of the two cycles only. The resetting cycle also clears done, so
// !done holds at the start and after a reset, where t = x <= 2.
const char* const kSomeResets = R"(bool done = false;
process P() {
    clock x, t;
    state L { x <= 2 };
    init L;
    trans L -> L { guard x >= 1; assign x = 0, done = true; },
          L -> L { guard x >= 2; assign x = 0, t = 0, done = false; };
}
system P;
)";

// Exact values above the largest constant (4): t = x throughout; B is entered at
// t in [4, 5] and left at t = 5 into C, where t pumps.
const char* const kExactAbove = R"(bool done = false;
process P() {
    clock x, t;
    state A { x <= 5 }, B { x <= 5 }, C { x <= 1 };
    init A;
    trans A -> B { guard t >= 4; assign done = true; },
          B -> C { guard x >= 5; assign x = 0; },
          C -> C { guard x >= 1; assign x = 0; };
}
system P;
)";

// Two branches meet in S with t = 5 and t = 7 (x = 0 in both): the second state is the
// first with t larger, yet neither comes from the other and time stops in S.
const char* const kBranches = R"(process P() {
    clock x, t;
    state I { x <= 0 }, A { x <= 5 }, B { x <= 7 }, S { x <= 0 };
    init I;
    trans I -> A { }, I -> B { },
          A -> S { guard x >= 5; assign x = 0; },
          B -> S { guard x >= 7; assign x = 0; };
}
system P;
)";

// A is met with t = 1 and then always with t = 3: the path back to A resets t on the
// way, so it does not pump t although A comes back with t larger.
const char* const kResetOnTheWay = R"(process P() {
    clock x, t;
    state I { x <= 1 }, A { x <= 0 }, B { x <= 3 };
    init I;
    trans I -> A { guard x >= 1; assign x = 0; },
          A -> B { assign t = 0; },
          B -> A { guard x >= 3; assign x = 0; };
}
system P;
)";

// A stopwatch: t runs in A only, one to two units per round.
const char* const kStopwatch = R"(process P() {
    clock x, t;
    state A { x <= 2 }, B { x <= 2 && t' == 0 };
    init A;
    trans A -> B { guard x >= 1; assign x = 0; },
          B -> A { guard x >= 1; assign x = 0; };
}
system P;
)";

// B is reached only through C, at t = 7 (one unit in I, one in A, five in C): the edge
// A -> B needs t >= 3, but A holds t - x = 1 and x <= 1.
const char* const kGuardedInf = R"(process P() {
    clock x, t;
    state I { x <= 1 }, A { x <= 1 }, B { x <= 5 }, C { x <= 5 };
    init I;
    trans I -> A { guard x >= 1; assign x = 0; },
          A -> B { guard t >= 3; },
          A -> C { guard x >= 1; assign x = 0; },
          C -> B { guard x >= 5; };
}
system P;
)";

// Detours through M need t <= 3 and take one unit each; back in L, x may reach 10. The
// last detour leaves at t = 3 and returns at 4: t <= 14 in L. The states of L and M are cut
// at t = 3; what comes back from a part at most 3 is no pumped copy of the part above.
const char* const kDetours = R"(process P() {
    clock x, t;
    state L { x <= 10 }, M { x <= 1 };
    init L;
    trans L -> M { guard t <= 3; assign x = 0; },
          M -> L { guard x >= 1; assign x = 0; };
}
system P;
)";

// L is entered at t = 2 and may leave for M only then (t <= 2); M returns after one unit, at
// t = 3, and L's invariant allows one more: t <= 4 in L. A valuation with t = 2 exactly is
// not above t's constant 2, so the return at 3 does not pump.
const char* const kAtTheConstant = R"(process P() {
    clock x, t;
    state I { x <= 2 }, L { x <= 1 }, M { x <= 1 };
    init I;
    trans I -> L { guard x >= 2; assign x = 0; },
          L -> M { guard t <= 2; assign x = 0; },
          M -> L { guard x >= 1; assign x = 0; };
}
system P;
)";

struct Case
{
    const char* name;
    const char* model;
    const char* query;
    std::string message;
    int32_t status = T;
};

std::string supText(const std::string& expression, const std::string& value, const char* relation = " <= ")
{
    if (value == inf8)
        return "sup: " + inf8 + ":\n" + expression + " < " + inf8 + "\n";
    return "sup: " + value + ":\n" + expression + relation + value + "\n";
}

std::string infText(const std::string& expression, const std::string& value)
{
    return "inf: " + value + ":\n" + expression + " >= " + value + "\n";
}

// Why each value holds (t measures the time since the start unless a model resets it):
// issue: done holds from the first round on (x >= 1, so t >= 1); every round adds 1 to 2.
// locations: B is first entered at t in [1, 2]; A holds at the start (t = 0); both recur.
// two processes: done is first set at y = 3, the global time, so t = 3; Q cycles for ever.
// some resets: as in the issue for done; !done holds only before the first round and after
//   a reset (t = x <= 2).
// exact above: B is entered at t in [4, 5] (guard t >= 4, invariant x = t <= 5) and left at 5;
//   C pumps t from 5 on.
// branches: S is reached at t = 5 or t = 7 and time stops there.
// reset on the way: A at t = 1 (from I), then at t = 3 each time (reset leaving A, 3 in B).
// stopwatch: B is entered after one to two units of A, t stands still in B.
const std::vector<Case> kCases = {
    {"issue sup", kIssue, "sup{done}: P.t", supText("P.t", inf8)},
    {"issue inf", kIssue, "inf{done}: P.t", infText("P.t", "1")},
    {"issue sup without condition", kIssue, "sup: P.t", supText("P.t", inf8)},
    {"issue two expressions", kIssue, "sup{done}: P.t, P.x",
     "sup: " + inf8 + ", 2:\nP.t < " + inf8 + "\nP.x <= 2\n"},
    {"location sup", kLocations, "sup{P.B}: P.t", supText("P.t", inf8)},
    {"location inf", kLocations, "inf{P.B}: P.t", infText("P.t", "1")},
    {"location inf at start", kLocations, "inf{P.A}: P.t", infText("P.t", "0")},
    {"two processes sup", kTwoProcesses, "sup{done}: P.t", supText("P.t", inf8)},
    {"two processes inf", kTwoProcesses, "inf{done}: P.t", infText("P.t", "3")},
    {"two processes inf on Q", kTwoProcesses, "inf{Q.B}: P.t", infText("P.t", "3")},
    {"two processes sup of y", kTwoProcesses, "sup{Q.B}: Q.y, P.t",
     "sup: 3, " + inf8 + ":\nQ.y <= 3\nP.t < " + inf8 + "\n"},
    {"some resets sup", kSomeResets, "sup{done}: P.t", supText("P.t", inf8)},
    {"some resets inf", kSomeResets, "inf{done}: P.t", infText("P.t", "1")},
    {"some resets bounded sup", kSomeResets, "sup{!done}: P.t", supText("P.t", "2")},
    {"some resets bounded inf", kSomeResets, "inf{!done}: P.t", infText("P.t", "0")},
    {"exact above the constant", kExactAbove, "sup{done && P.B}: P.t", supText("P.t", "5")},
    {"exact inf at the constant", kExactAbove, "inf{P.B}: P.t", infText("P.t", "4")},
    {"exact next to a pump", kExactAbove, "sup{P.C}: P.t", supText("P.t", inf8)},
    {"exact inf next to a pump", kExactAbove, "inf{P.C}: P.t", infText("P.t", "5")},
    {"branches sup", kBranches, "sup{P.S}: P.t", supText("P.t", "7")},
    {"branches inf", kBranches, "inf{P.S}: P.t", infText("P.t", "5")},
    {"reset on the way sup", kResetOnTheWay, "sup{P.A}: P.t", supText("P.t", "3")},
    {"reset on the way inf", kResetOnTheWay, "inf{P.A}: P.t", infText("P.t", "1")},
    // Zones over-approximate stopwatches: the answers are "maybe".
    {"guarded inf", kGuardedInf, "inf{P.B}: P.t", infText("P.t", "7")},
    {"guarded sup", kGuardedInf, "sup{P.B}: P.t", supText("P.t", "7")},
    {"detours sup", kDetours, "sup{P.L}: P.t", supText("P.t", "14")},
    {"detours inf in M", kDetours, "inf{P.M}: P.t", infText("P.t", "0")},
    {"at the constant sup", kAtTheConstant, "sup{P.L}: P.t", supText("P.t", "4")},
    {"at the constant inf", kAtTheConstant, "inf{P.L}: P.t", infText("P.t", "2")},
    {"stopwatch sup", kStopwatch, "sup{P.B}: P.t", supText("P.t", inf8), QUERY_MAYBE_SATISFIED},
    {"stopwatch inf", kStopwatch, "inf{P.B}: P.t", infText("P.t", "1"), QUERY_MAYBE_SATISFIED},
};

// The shortcuts must hold whatever the order of the search, the store, the extrapolation
// and whether the trace store keeps the parents. Every case runs under the first two
// settings (own ids breadth first, the trace store's parents depth first), the report's
// model under all.
struct Setting
{
    const char* name;
    uint8_t searchOrder;
    int32_t representation;
    uint8_t extrapolation;
    uint8_t spaceConsumption;
    uint8_t traceKind;
    bool allModels;
};

const std::vector<Setting> kSettings = {
    {"default", 0, 1, 0, 1, 0, true},
    {"depth first with traces", 1, 1, 0, 1, 1, true},
    {"full dbm, no space optimisation", 0, 0, 0, 0, 0, false},
    {"difference extrapolation", 0, 1, 2, 1, 0, false},
};

TEST(GrowingClocks, SearchesEndWithHandDerivedValues)
{
    for (const Setting& s : kSettings) {
        VerificationOptions options = baseOptions();
        options.searchOrder = s.searchOrder;
        options.stateRepresentation = s.representation;
        options.extrapolation = s.extrapolation;
        options.statespaceConsumption = s.spaceConsumption;
        options.traceKind = s.traceKind;
        // One checker per model: the cases of a model follow each other in the table.
        std::unique_ptr<Checked> checked;
        const char* model = nullptr;
        for (const Case& c : kCases) {
            if (!s.allModels && c.model != kIssue)
                continue;
            SCOPED_TRACE(std::string(s.name) + " / " + c.name + ": " + c.query);
            if (c.model != model) {
                model = c.model;
                checked = std::make_unique<Checked>(c.model, options);
            }
            const checker_testing::Outcome out = checked->checkWithin(c.query, 20000);
            if (out.interrupted) {
                ADD_FAILURE() << "the search did not end within 20000 states";
                continue;
            }
            EXPECT_EQ(out.status, c.status) << checked->lastError();
            EXPECT_EQ(out.message, c.message);
        }
    }
}

// Whether a zone contains another moved up by some d > 0 in the shifted clocks, strictness
// included: clocks 0, x (1) and t (2); each zone is given by its bounds, closed here.
struct ShiftCase
{
    const char* name;
    std::vector<dbm::clock_constraint_t> earlier;
    std::vector<dbm::clock_constraint_t> later;
    std::vector<uint8_t> roles;
    bool contained;
};

std::vector<dbm::packed_bound_t> closedZone(const std::vector<dbm::clock_constraint_t>& constraints)
{
    std::vector<dbm::packed_bound_t> m(9);
    dbm::raw::setUniversal(m.data(), 3);
    for (const dbm::clock_constraint_t& c : constraints)
        EXPECT_TRUE(dbm::raw::constrain(m.data(), 3, c.i, c.j, c.bound));
    return m;
}

TEST(GrowingClocks, ShiftedZoneInclusion)
{
    using dbm::boundLe;
    using dbm::boundLt;
    constexpr uint8_t K = GrowingClockFilter::kKeep;
    constexpr uint8_t S = GrowingClockFilter::kShift;
    constexpr uint8_t X = GrowingClockFilter::kSkip;
    // t in [2, 3] as (0, t) and (t, 0) bounds, x = 0.
    const std::vector<dbm::clock_constraint_t> xZero = {{1, 0, boundLe(0)}};
    auto with = [&xZero](std::vector<dbm::clock_constraint_t> c) {
        c.insert(c.end(), xZero.begin(), xZero.end());
        return c;
    };
    const std::vector<ShiftCase> cases = {
        // d = 2 exactly.
        {"point shift", with({{0, 2, boundLe(-2)}, {2, 0, boundLe(3)}}), with({{0, 2, boundLe(-4)}, {2, 0, boundLe(5)}}),
         {K, K, S}, true},
        // d >= 2 from below, d < 2 from above.
        {"strict top", with({{0, 2, boundLe(-2)}, {2, 0, boundLe(3)}}), with({{0, 2, boundLe(-4)}, {2, 0, boundLt(5)}}),
         {K, K, S}, false},
        // A repeat only admits d = 0.
        {"repeat", with({{0, 2, boundLe(-2)}, {2, 0, boundLe(3)}}), with({{0, 2, boundLe(-2)}, {2, 0, boundLe(3)}}),
         {K, K, S}, false},
        // (2, 3] into [3, 4): d >= 1 from below, d < 1 from above.
        {"strict both", with({{0, 2, boundLt(-2)}, {2, 0, boundLe(3)}}), with({{0, 2, boundLe(-3)}, {2, 0, boundLt(4)}}),
         {K, K, S}, false},
        // Widening by one to three: any d in [1, 2].
        {"wider", with({{0, 2, boundLe(-1)}, {2, 0, boundLe(2)}}), with({{0, 2, boundLe(-2)}, {2, 0, boundLe(4)}}),
         {K, K, S}, true},
        // t = x in [5, 6], then in [7, 9]: x moves too, so it must be shifted or left out.
        {"x kept", {{0, 1, boundLe(-5)}, {1, 0, boundLe(6)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}},
         {{0, 1, boundLe(-7)}, {1, 0, boundLe(9)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}}, {K, K, S}, false},
        {"x left out", {{0, 1, boundLe(-5)}, {1, 0, boundLe(6)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}},
         {{0, 1, boundLe(-7)}, {1, 0, boundLe(9)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}}, {K, X, S}, true},
        {"x shifted along", {{0, 1, boundLe(-5)}, {1, 0, boundLe(6)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}},
         {{0, 1, boundLe(-7)}, {1, 0, boundLe(9)}, {1, 2, boundLe(0)}, {2, 1, boundLe(0)}}, {K, S, S}, true},
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<dbm::packed_bound_t> a = closedZone(c.earlier);
        const std::vector<dbm::packed_bound_t> b = closedZone(c.later);
        EXPECT_EQ(GrowingClockFilter::containsShifted(a.data(), b.data(), 3, c.roles.data()), c.contained);
    }
}

} // namespace growing_clocks_test
