// The delays at which a predicate holds during one delay, judged against an exact oracle:
// random predicates over three clocks (bounds, differences, points, constants, &&, || and
// negation) in random states, evaluated by the oracle in exact rational arithmetic at every
// moment where some bound is crossed and between them. Hand cases for rounding between two
// clocks, short circuits and the moments a run is cut at.

#include "model/state/predicate_delays.h"

#include "dbm/constraints.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/expr/test_allocation_counter.h"
#include "model/state/concrete_state.h"
#include "model/network/interval_set.h"
#include "model/state/state_test_systems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using test_systems::ClockSystem;

// A namespace of the file's own: the test programs compile several files as one unit.
namespace predicate_delays_test {

constexpr double inf = std::numeric_limits<double>::infinity();
using int128 = __int128;

/** A rational p / q with q > 0. */
struct Rational
{
    int128 p = 0;
    int128 q = 1;
    double value() const { return static_cast<double>(p) / static_cast<double>(q); }
    bool operator<(const Rational& o) const { return p * o.q < o.p * q; }
    bool operator==(const Rational& o) const { return p * o.q == o.p * q; }
};

/** The exact rational value of a double. */
Rational exactly(double t)
{
    int e = 0;
    const double m = std::frexp(t, &e);  // t = m * 2^e, 0.5 <= |m| < 1
    Rational r{static_cast<int128>(std::ldexp(m, 53)), 1};
    e -= 53;
    if (e >= 0)
        r.p <<= e;
    else
        r.q <<= -e;
    return r;
}

Rational midpoint(const Rational& a, const Rational& b) { return {a.p * b.q + b.p * a.q, 2 * a.q * b.q}; }

/** The oracle's predicate: clock bounds x_i - x_j (<, <=) b, constants, and, or, not. */
struct Node
{
    enum Kind { bound, constant, conjunction, disjunction, negation } kind = constant;
    int32_t i = 0, j = 0;  // clocks of a bound (0: the reference clock)
    bool strict = false;
    int32_t b = 0;  // the bound
    bool truth = true;  // a constant's value
    std::vector<Node> operands;
};

/** Clock values and rates in halves, so that the oracle computes in integers. */
struct Clocks
{
    int32_t value2[4] = {0, 0, 0, 0};  // 2 * value; [0] the reference clock
    int32_t rate2[4] = {0, 0, 0, 0};   // 2 * rate
};

bool holdsAt(const Node& n, const Clocks& c, const Rational& t)
{
    switch (n.kind) {
    case Node::bound: {
        // 2 (x_i - x_j) at t = vd + rd t; compare with 2 b, all times q.
        const int128 vd = c.value2[n.i] - c.value2[n.j];
        const int128 rd = c.rate2[n.i] - c.rate2[n.j];
        const int128 left = vd * t.q + rd * t.p;
        const int128 right = int128{2} * n.b * t.q;
        return n.strict ? left < right : left <= right;
    }
    case Node::constant:
        return n.truth;
    case Node::conjunction:
        return holdsAt(n.operands[0], c, t) && holdsAt(n.operands[1], c, t);
    case Node::disjunction:
        return holdsAt(n.operands[0], c, t) || holdsAt(n.operands[1], c, t);
    case Node::negation:
        return !holdsAt(n.operands[0], c, t);
    }
    return false;
}

/** Every moment >= 0 at which some bound of the predicate is crossed. */
void crossings(const Node& n, const Clocks& c, std::vector<Rational>& out)
{
    if (n.kind == Node::bound) {
        const int128 vd = c.value2[n.i] - c.value2[n.j];
        const int128 rd = c.rate2[n.i] - c.rate2[n.j];
        if (rd != 0) {
            Rational t{int128{2} * n.b - vd, rd};
            if (t.q < 0) {
                t.p = -t.p;
                t.q = -t.q;
            }
            if (t.p >= 0)
                out.push_back(t);
        }
    }
    for (const Node& o : n.operands)
        crossings(o, c, out);
}

/** The moments the oracle looks at: 0, every crossing, the horizon (a finite one of halves),
 * the middles between them and one beyond the last; sorted. Between two of them the truth
 * cannot change. */
std::vector<Rational> moments(const Node& n, const Clocks& c, double horizon)
{
    std::vector<Rational> cs{{0, 1}};
    if (std::isfinite(horizon))
        cs.push_back({static_cast<int128>(horizon * 2), 2});
    crossings(n, c, cs);
    std::sort(cs.begin(), cs.end());
    cs.erase(std::unique(cs.begin(), cs.end()), cs.end());
    std::vector<Rational> out;
    for (size_t k = 0; k < cs.size(); ++k) {
        out.push_back(cs[k]);
        out.push_back(k + 1 < cs.size() ? midpoint(cs[k], cs[k + 1]) : Rational{cs[k].p + cs[k].q, cs[k].q});
    }
    return out;
}

// ---- the engine's form of a predicate ------------------------------------------------

ClockExpr::Constraint constraint(int32_t i, int32_t j, int32_t b, bool strict)
{
    IntervalSet is, js, reads;
    if (i != 0)
        is.insert(i);
    if (j != 0)
        js.insert(j);
    return ClockExpr::Constraint(std::make_shared<Constant>(i), std::make_shared<Constant>(j),
                                 std::make_shared<Constant>(b), strict, is, js, b, b, reads);
}

/** The engine's expression: bounds as SimpleConstraintExpr or (alternately) ClockExpr,
 * negation through negate() as the compiler does it. */
std::shared_ptr<Expression> compile(const Node& n, bool& alternate)
{
    switch (n.kind) {
    case Node::bound:
        alternate = !alternate;
        if (alternate)
            return std::make_shared<SimpleConstraintExpr>(n.i, n.j, dbm::makeBound(n.b, n.strict));
        return std::make_shared<ClockExpr>(constraint(n.i, n.j, n.b, n.strict));
    case Node::constant:
        return std::make_shared<Constant>(n.truth ? 1 : 0);
    case Node::conjunction:
        return makeAndExpr(compile(n.operands[0], alternate), compile(n.operands[1], alternate));
    case Node::disjunction:
        return std::make_shared<OrExpr>(compile(n.operands[0], alternate), compile(n.operands[1], alternate));
    case Node::negation:
        return compile(n.operands[0], alternate)->negate();
    }
    return nullptr;
}

std::string text(const Node& n)
{
    std::ostringstream out;
    switch (n.kind) {
    case Node::bound:
        out << "x" << n.i << " - x" << n.j << (n.strict ? " < " : " <= ") << n.b;
        break;
    case Node::constant:
        out << (n.truth ? "true" : "false");
        break;
    case Node::conjunction:
    case Node::disjunction:
        out << "(" << text(n.operands[0]) << (n.kind == Node::conjunction ? " && " : " || ")
            << text(n.operands[1]) << ")";
        break;
    case Node::negation:
        out << "!(" << text(n.operands[0]) << ")";
        break;
    }
    return out.str();
}

/** A random predicate with about `leaves` bounds: single-clock bounds (points x == b as
 * two of them), differences, now and then a constant. */
Node randomPredicate(std::mt19937& random, int leaves)
{
    auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    if (leaves <= 1) {
        Node n;
        const int kind = pick(10);
        if (kind == 0) {
            n.kind = Node::constant;
            n.truth = pick(2) == 0;
            return n;
        }
        const int32_t clock = 1 + pick(3);
        const int32_t b = pick(9) - 2;
        if (kind <= 2) {  // a point x == b
            Node point;
            point.kind = Node::conjunction;
            Node upper;
            upper.kind = Node::bound;
            upper.i = clock;
            upper.b = b;
            Node lower = upper;
            std::swap(lower.i, lower.j);
            lower.b = -b;
            point.operands = {upper, lower};
            return point;
        }
        n.kind = Node::bound;
        n.strict = pick(2) == 0;
        if (kind <= 7) {  // x (<, <=) b or x (>, >=) b
            if (pick(2) == 0) {
                n.i = clock;
                n.b = b;
            } else {
                n.j = clock;
                n.b = -b;
            }
        } else {  // a difference
            n.i = clock;
            n.j = 1 + (clock + pick(2)) % 3;
            n.b = pick(7) - 3;
        }
        return n;
    }
    Node n;
    const int kind = pick(8);
    if (kind == 0) {
        n.kind = Node::negation;
        n.operands = {randomPredicate(random, leaves)};
        return n;
    }
    n.kind = kind <= 4 ? Node::disjunction : Node::conjunction;
    const int left = 1 + pick(leaves - 1);
    n.operands = {randomPredicate(random, left), randomPredicate(random, leaves - left)};
    return n;
}

struct Fixture
{
    ClockSystem s{{"t0", "x1", "x2", "x3"}};
    ConcreteState state{&s.system};
    std::vector<double> rates = std::vector<double>(4, 1.0);

    void set(const Clocks& c)
    {
        for (int k = 1; k < 4; ++k) {
            state.clockValues()[k] = c.value2[k] / 2.0;
            rates[static_cast<size_t>(k)] = c.rate2[k] / 2.0;
        }
    }
};

bool contains(std::span<const DelayInterval> set, double t)
{
    for (const DelayInterval& i : set) {
        const bool afterStart = i.loOpen ? t > i.lo : t >= i.lo;
        const bool beforeEnd = i.hiOpen ? t < i.hi : t <= i.hi;
        if (afterStart && beforeEnd)
            return true;
    }
    return false;
}

TEST(PredicateDelays, random_predicates_agree_with_the_exact_oracle)
{
    Fixture f;
    PredicateDelays delays;
    std::mt19937 random(20261214);
    const int32_t rateChoices[] = {0, 2, 2, 2, 4, 1, -2};  // rates 0, 1, 2, 1/2, -1 (in halves)
    for (int round = 0; round < 3000; ++round) {
        Clocks c;
        for (int k = 1; k < 4; ++k) {
            c.value2[k] = static_cast<int32_t>(random() % 12);
            c.rate2[k] = rateChoices[random() % 7];
        }
        const Node predicate = randomPredicate(random, 1 + static_cast<int>(random() % 5));
        bool alternate = false;
        const std::shared_ptr<Expression> compiled = compile(predicate, alternate);
        const double horizon = random() % 4 == 0 ? inf : static_cast<double>(random() % 16) / 2;
        f.set(c);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text(predicate) + " horizon " +
                     std::to_string(horizon));

        const std::vector<Rational> ms = moments(predicate, c, horizon);
        const std::span<const DelayInterval> set = delays.delays(*compiled, f.state, f.rates, horizon);
        // Sorted, disjoint, each non-empty.
        for (size_t k = 0; k < set.size(); ++k) {
            EXPECT_TRUE(set[k].lo < set[k].hi || (set[k].lo == set[k].hi && !set[k].loOpen && !set[k].hiOpen));
            if (k > 0) {
                EXPECT_TRUE(set[k - 1].hi < set[k].lo ||
                            (set[k - 1].hi == set[k].lo && set[k - 1].hiOpen && set[k].loOpen));
            }
        }
        for (const Rational& t : ms) {
            if (t.value() > horizon)
                break;
            ASSERT_EQ(contains(set, t.value()), holdsAt(predicate, c, t)) << "at " << t.value();
        }

        // The first moment: a closed start exactly, an open start just past it.
        const DelayMoment first = PredicateDelays::firstMomentOf(set, horizon, false);
        size_t at = 0;
        while (at < ms.size() && ms[at].value() <= horizon && !holdsAt(predicate, c, ms[at]))
            ++at;
        if (at == ms.size() || ms[at].value() > horizon) {
            EXPECT_FALSE(first.found);
        } else if (at % 2 == 0) {  // a crossing (or now): met exactly there
            ASSERT_TRUE(first.found);
            EXPECT_EQ(first.delay, ms[at].value());
        } else {  // open after the crossing before it
            ASSERT_TRUE(first.found);
            EXPECT_GT(first.delay, ms[at - 1].value());
            EXPECT_LE(first.delay, ms[at - 1].value() + 4e-6);
            EXPECT_TRUE(holdsAt(predicate, c, exactly(first.delay)));
        }

        // The next change: where the truth first differs from the truth now.
        const double change = PredicateDelays::nextChangeOf(set);
        const bool now = holdsAt(predicate, c, ms[0]);
        size_t k = 1;
        while (k < ms.size() && holdsAt(predicate, c, ms[k]) == now)
            ++k;
        if (k == ms.size()) {
            EXPECT_GE(change, horizon);
        } else if (k % 2 == 0) {  // differs at a crossing: looked at exactly there
            if (ms[k].value() > horizon)
                EXPECT_GT(change, horizon);
            else
                EXPECT_EQ(change, ms[k].value());
        } else if (ms[k - 1].value() >= horizon) {
            EXPECT_GT(change, horizon);
        } else {  // differs just past the crossing before
            EXPECT_GT(change, ms[k - 1].value());
            EXPECT_LE(change, ms[k - 1].value() + 4e-6);
            EXPECT_NE(holdsAt(predicate, c, exactly(change)), now);
        }
    }
}

// ---- hand cases -----------------------------------------------------------------------

struct PredicateMoments : ::testing::Test
{
    ClockSystem s{{"t0", "x", "y"}};
    ConcreteState state{&s.system};
    std::vector<double> rates{0.0, 1.0, 1.0};
    PredicateDelays delays;

    static std::shared_ptr<Expression> le(int32_t i, int32_t j, int32_t b)
    {
        return std::make_shared<SimpleConstraintExpr>(i, j, dbm::boundLe(b));
    }
    static std::shared_ptr<Expression> lt(int32_t i, int32_t j, int32_t b)
    {
        return std::make_shared<SimpleConstraintExpr>(i, j, dbm::boundLt(b));
    }
};

/** A leaf that must not be evaluated. */
class Forbidden : public Expression
{
public:
    Forbidden() { trivial = false; }  // read as a clock formula: evaluated after the other operand
    void accept(ExpressionVisitor&) override {}
    std::shared_ptr<Expression> negate() override { return shared_from_this(); }
    int32_t evaluate(EvaluationContext&) override
    {
        ++evaluations;
        return 1;
    }
    std::ostream& print(std::ostream& out) const override { return out << "forbidden"; }
    int evaluations = 0;
};

// x = y + 1 exactly in the model, but the run's values differ by rounding: x >= 3 and
// y <= 2 meet in one moment, which the concrete test accepts for both.
TEST_F(PredicateMoments, bounds_on_two_clocks_that_meet_by_rounding_keep_their_moment)
{
    for (const double drift : {1e-15, -1e-15, 4e-16, 0.0}) {
        SCOPED_TRACE(drift);
        state.clockValues()[1] = 1.0000000000000002 + drift;  // x
        state.clockValues()[2] = 0.0000000000000002;          // y
        auto meet = makeAndExpr(le(0, 1, -3), le(2, 0, 2));   // x >= 3 && y <= 2
        const DelayMoment m = delays.firstMoment(*meet, state, rates, 10);
        ASSERT_TRUE(m.found);
        EXPECT_NEAR(m.delay, 2, 1e-12);
        // The concrete test accepts the state after that delay.
        ConcreteState after(state);
        after.clockValues()[1] += m.delay;
        after.clockValues()[2] += m.delay;
        ConcreteEvalContext context(&after);
        EXPECT_NE(meet->evaluate(context), 0);

        // x > 3 && y <= 2 and x >= 3 && y < 2 never hold (x > 3 means y > 2).
        auto open = makeAndExpr(lt(0, 1, -3), le(2, 0, 2));
        EXPECT_FALSE(delays.firstMoment(*open, state, rates, 10).found);
        auto open2 = makeAndExpr(le(0, 1, -3), lt(2, 0, 2));
        EXPECT_FALSE(delays.firstMoment(*open2, state, rates, 10).found);
    }
}

TEST_F(PredicateMoments, operands_keep_their_short_circuit_meaning)
{
    state.clockValues()[1] = 0;
    // false && forbidden: never evaluated.
    auto forbidden = std::make_shared<Forbidden>();
    auto neverTrue = std::make_shared<AndExpr>(std::make_shared<Constant>(0), forbidden);
    EXPECT_FALSE(delays.firstMoment(*neverTrue, state, rates, 10).found);
    // x >= 20 && forbidden within 10: x >= 20 holds at no delay that matters.
    auto late = std::make_shared<AndExpr>(le(0, 1, -20), forbidden);
    EXPECT_FALSE(delays.firstMoment(*late, state, rates, 10).found);
    // x <= 100 || forbidden within 10: the first operand holds throughout.
    auto covering = std::make_shared<OrExpr>(le(1, 0, 100), forbidden);
    EXPECT_TRUE(delays.firstMoment(*covering, state, rates, 10).found);
    EXPECT_EQ(forbidden->evaluations, 0);
    // x >= 5 && forbidden: evaluated, since x >= 5 holds from 5 on.
    auto reached = std::make_shared<AndExpr>(le(0, 1, -5), forbidden);
    const DelayMoment m = delays.firstMoment(*reached, state, rates, 10);
    EXPECT_EQ(forbidden->evaluations, 1);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.delay, 5);
}

TEST_F(PredicateMoments, first_moments_and_changes_of_hand_predicates)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<Expression> predicate;
        double x;
        double horizon;
        bool afterNow;
        bool found;
        double first;
        double change;
    };
    auto point = [](int32_t b) { return makeAndExpr(le(1, 0, b), le(0, 1, -b)); };
    const Case cases[] = {
        {"x == 3 from 0", point(3), 0, 10, true, true, 3, 3},
        {"x == 3 at 3: now only", point(3), 3, 10, true, false, 10, 0.000002},
        {"x == 3 || x == 5 from 4", std::make_shared<OrExpr>(point(3), point(5)), 4, 10, true, true, 1, 1},
        {"x >= 3 && (x <= 3 && true)", std::make_shared<AndExpr>(le(0, 1, -3), std::make_shared<AndExpr>(le(1, 0, 3), std::make_shared<Constant>(1))), 0, 10, true, true, 3, 3},
        {"x > 3 from 0", lt(0, 1, -3), 0, 10, false, true, 3.000002, 3.000002},
        {"x < 3 from 1", lt(1, 0, 3), 1, 10, false, true, 0, 2},
        {"x < 3 from 1, after now", lt(1, 0, 3), 1, 10, true, true, 0.000002, 2},
        {"x <= 3 from 1", le(1, 0, 3), 1, 10, false, true, 0, 2.000002},
        {"x > 3 && x < 4", makeAndExpr(lt(0, 1, -3), lt(1, 0, 4)), 0, 10, false, true, 3.000002, 3.000002},
        {"x == 3 beyond the horizon", point(3), 0, 2, true, false, 2, 3},
        {"x >= 3 || x <= 1 from 2", std::make_shared<OrExpr>(le(0, 1, -3), le(1, 0, 1)), 2, 10, true, true, 1, 1},
        {"!(x == 3 || x == 5) from 0", std::make_shared<OrExpr>(point(3), point(5))->negate(), 0, 10, true, true, 0.000002, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.clockValues()[1] = c.x;
        const DelayMoment m = delays.firstMoment(*c.predicate, state, rates, c.horizon, c.afterNow);
        EXPECT_EQ(m.found, c.found);
        if (c.found) {
            EXPECT_NEAR(m.delay, c.first, 1e-12);
        }
        EXPECT_NEAR(delays.nextChange(*c.predicate, state, rates, c.horizon), c.change, 1e-12);
    }
}

TEST_F(PredicateMoments, evaluations_allocate_nothing_once_the_buffer_has_grown)
{
    state.clockValues()[1] = 1;
    state.clockValues()[2] = 0.5;
    auto p = std::make_shared<OrExpr>(
        std::make_shared<OrExpr>(makeAndExpr(le(1, 0, 3), le(0, 1, -3)), makeAndExpr(le(1, 0, 5), le(0, 1, -5))),
        std::make_shared<AndExpr>(lt(0, 2, -2), std::make_shared<OrExpr>(le(1, 2, 0), lt(2, 0, 7))));
    delays.firstMoment(*p, state, rates, 100);
    firstMomentWithin(*p, state, rates, 100);
    model_testing::CountAllocations counter;
    for (int k = 0; k < 50; ++k) {
        delays.firstMoment(*p, state, rates, 100, true);
        delays.nextChange(*p, state, rates, 100);
        firstMomentWithin(*p, state, rates, 100);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace predicate_delays_test
