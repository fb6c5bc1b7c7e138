// X reads the steps of the run, which are the run's own whatever the rest of the formula: so
// on one run, A && B holds exactly when A and B hold, and A || B when either does. Checked on
// generated models whose one run is forced by invariants and guards (edges at integer moments,
// resets of some clocks, x at rate 0, 1/2, 1 or 2, a last location where nothing happens any
// more), with generated formulas A and B of X, <>, [], U, R, && and || inside each other with
// point windows and windows, and atoms over clocks and locations that cut the run's delays at
// their own moments. Every run is the same, so each of Pr(A), Pr(B), Pr(A && B) and
// Pr(A || B) is 0 or 1, and the last two must be the conjunction and the disjunction of the
// first two.

#include "smc/predicate_oracle_test_util.h"
#include "smc/smc_test_util.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mitl_next_laws {

using smc_testing::pick;
using Predicate = smc_testing::OraclePredicate;  ///< clocks 0 t, 1 x, 2 y; locations 0..3 P.L0..P.L3

Predicate randomAtom(std::mt19937& random)
{
    Predicate n;
    if (pick(random, 5) == 0) {
        n.first = -1;
        n.location = pick(random, 4);
        return n;
    }
    n.first = pick(random, 3);
    n.op = pick(random, 6);
    n.bound = 1 + pick(random, 6);
    return n;
}

/** A formula of `depth` levels of operators. point: it is asked at single moments only, where
 * X may stand (X asked at every moment of a stretch of time has no single next step, and an
 * operator asked so below an X has no signal either). */
std::string randomFormula(std::mt19937& random, int depth, bool point, bool underNext = false)
{
    if (depth == 0 || (underNext && !point))
        return "(" + smc_testing::chainPredicateText(
                         smc_testing::randomOraclePredicate(random, 1 + pick(random, 2), randomAtom)) +
               ")";
    const int kind = pick(random, point ? 8 : 5);
    if (kind >= 5)
        return "(X " + randomFormula(random, depth - 1, true, true) + ")";
    if (kind == 4) {
        const char* op = pick(random, 2) == 0 ? " && " : " || ";
        return "(" + randomFormula(random, depth - 1, point, underNext) + op +
               randomFormula(random, pick(random, depth), point, underNext) + ")";
    }
    const int lower = pick(random, 3);
    const int upper = pick(random, 2) == 0 ? lower : lower + 1 + pick(random, 2);
    const std::string w = "[" + std::to_string(lower) + "," + std::to_string(upper) + "] ";
    const std::string right = randomFormula(random, depth - 1, point && lower == upper, underNext);
    switch (kind) {
    case 0: return "(<>" + w + right + ")";
    case 1: return "([]" + w + right + ")";
    default: {
        const std::string left = randomFormula(random, pick(random, depth), false, underNext);
        return "(" + left + (kind == 2 ? " U" : " R") + w + right + ")";
    }
    }
}

/** The share of runs that satisfied the query: 1 or 0 when all agree, nothing otherwise. */
std::optional<bool> verdict(smc_testing::Model& model, const std::string& query, uint32_t seed)
{
    SCOPED_TRACE(query);
    const checker_testing::Outcome out = model.run(query, seed);
    EXPECT_TRUE(out.job) << out.message;
    if (!out.job)
        return std::nullopt;
    const ConfidenceInterval& ci = out.job->estimate;
    if (ci.upper == 1.0 && ci.lower > 0.5)
        return true;
    if (ci.lower == 0.0 && ci.upper < 0.5)
        return false;
    ADD_FAILURE() << "the runs disagree: [" << ci.lower << ", " << ci.upper << "]";
    return std::nullopt;
}

TEST(MitlNextLaws, conjunction_and_disjunction_hold_run_by_run)
{
    VerificationOptions options = smc_testing::smcOptions();
    // Every run is the same: 80 runs tell 0 from 1 at once.
    options.smc.alpha = 0.0001;
    options.smc.epsilon = 0.25;
    std::mt19937 random(20261216);
    static const char* const rates[] = {"0", "0.5", "1", "2"};
    int wrong = 0;
    for (int round = 0; round < 30; ++round) {
        int moments[3], resets[3];
        // Often a long first delay (nothing happens before 30) or none after the last edge.
        moments[0] = pick(random, 3) == 0 ? 30 : pick(random, 3);
        moments[1] = moments[0] + pick(random, 3);
        moments[2] = moments[1] + (pick(random, 3) == 0 ? 20 : pick(random, 3));
        for (int& r : resets)
            r = pick(random, 4);
        // P moves L0 -> L1 -> L2 -> L3 at the moments; nothing happens in L3 any more.
        const std::string model_text = smc_testing::chainWithRateText(moments, resets, rates[pick(random, 4)]);
        smc_testing::Model model(model_text, options);
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + model_text);
        for (int k = 0; k < 8; ++k) {
            const std::string a = randomFormula(random, 1 + pick(random, 3), true);
            const std::string b = randomFormula(random, 1 + pick(random, 3), true);
            SCOPED_TRACE("A = " + a + "\nB = " + b);
            const uint32_t seed = 900 + static_cast<uint32_t>(round);
            const auto va = verdict(model, "Pr" + a, seed), vb = verdict(model, "Pr" + b, seed);
            const auto both = verdict(model, "Pr(" + a + " && " + b + ")", seed);
            const auto either = verdict(model, "Pr(" + a + " || " + b + ")", seed);
            if (!va || !vb || !both || !either) {
                ++wrong;
                continue;
            }
            EXPECT_EQ(*both, *va && *vb) << "A " << *va << ", B " << *vb;
            EXPECT_EQ(*either, *va || *vb) << "A " << *va << ", B " << *vb;
            wrong += *both == (*va && *vb) && *either == (*va || *vb) ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// ---- the same laws where instances exit --------------------------------------------------
//
// Each generated model adds to P's chain up to two instances of a dynamic template D, spawned
// by P's first or second edge, and each ends in one of three ways: it exits alone (at a moment
// no other process moves), it exits at once after another process's edge at the same moment
// (P's edge sends the broadcast go, which the instance receives into a committed location whose
// edge exits), or its exit comes first and another process's edge follows at the same moment
// (the exit sends go2, which Q receives into a committed location whose edge follows). Every
// order is forced, so every run is the same. Formulas add exists and forall over D, whose
// bodies read the instance's clock z, and the laws add duality: F and its dual (negation pushed
// down to the atoms: <> and [], U and R, && and ||, exists and forall swap, X stays) never both
// hold (X O and X !O fail both where the instance has no next step), and without X exactly one
// of them holds.

/** A generated formula: printed as it is, or as its dual. */
struct Formula
{
    enum Kind { atom, next, conj, disj, eventually, always, until, release, exists, forall } kind = atom;
    std::string text;  ///< an atom's state predicate
    int lower = 0, upper = 0;
    std::vector<Formula> operands;

    std::string print(bool dual) const
    {
        static const char* const names[] = {"", "", " && ", " || ", "<>", "[]", " U", " R", "exists", "forall"};
        auto swapped = [dual](Kind k, Kind a, Kind b) { return dual ? (k == a ? b : a) : k; };
        const std::string w = "[" + std::to_string(lower) + "," + std::to_string(upper) + "] ";
        switch (kind) {
        case atom: return dual ? "(!(" + text + "))" : "(" + text + ")";
        case next: return "(X " + operands[0].print(dual) + ")";
        case conj:
        case disj:
            return "(" + operands[0].print(dual) + names[swapped(kind, conj, disj)] + operands[1].print(dual) + ")";
        case eventually:
        case always: return "(" + std::string(names[swapped(kind, eventually, always)]) + w + operands[0].print(dual) + ")";
        case until:
        case release:
            return "(" + operands[0].print(dual) + names[swapped(kind, until, release)] + w + operands[1].print(dual) + ")";
        case exists:
        case forall:
            return "(" + std::string(names[swapped(kind, exists, forall)]) + " (d : D) (" + operands[0].print(dual) + "))";
        }
        return "";
    }

    /** The formula with every X O written ((X O) && (X (true))): the same on every run, since
     * both ask for the same next step, and where there is none (an instance's exit) X O fails
     * whatever O is. */
    Formula withNextSteps() const
    {
        Formula f = *this;
        for (Formula& operand : f.operands)
            operand = operand.withNextSteps();
        if (kind != next)
            return f;
        Formula truth;
        truth.text = "true";
        Formula step;
        step.kind = next;
        step.operands.push_back(truth);
        Formula both;
        both.kind = conj;
        both.operands.push_back(std::move(f));
        both.operands.push_back(std::move(step));
        return both;
    }

    bool hasNext() const
    {
        if (kind == next)
            return true;
        for (const Formula& f : operands)
            if (f.hasNext())
                return true;
        return false;
    }
};

/** An atom over P's clocks and locations, or, inside a quantifier, often over the instance's
 * clock z and the time t. */
Formula randomExitAtom(std::mt19937& random, bool quantified)
{
    Formula f;
    if (quantified && pick(random, 3) != 0) {
        static const char* const ops[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
        f.text = std::string(pick(random, 3) == 0 ? "t" : "d.z") + ops[pick(random, 6)] + std::to_string(pick(random, 6));
        if (pick(random, 4) == 0)
            f.text = "(" + f.text + ") || d.z == " + std::to_string(1 + pick(random, 4));
        return f;
    }
    f.text = smc_testing::chainPredicateText(smc_testing::randomOraclePredicate(random, 1 + pick(random, 2), randomAtom));
    return f;
}

/** As randomFormula, with quantifiers over D (one level: no quantifier inside another). flat:
 * no window operator and no quantifier (inside a quantifier, an operand of a window holds none:
 * a quantifier that holds an X is progressed instance by instance, and an operator nested in
 * a window's operand there would have no value at the moments of a stretch). */
Formula randomExitFormula(std::mt19937& random, int depth, bool point, bool underNext, bool quantified,
                          bool flat = false)
{
    if (depth == 0 || (underNext && !point))
        return randomExitAtom(random, quantified);
    int kind = pick(random, point ? 10 : 7);
    if (flat && kind < 7)
        kind = 4;
    Formula f;
    if (kind >= 7) {
        f.kind = Formula::next;
        f.operands.push_back(randomExitFormula(random, depth - 1, true, true, quantified, flat));
        return f;
    }
    if (kind >= 5) {
        if (quantified)
            return randomExitFormula(random, depth, point, underNext, quantified);
        f.kind = kind == 5 ? Formula::exists : Formula::forall;
        f.operands.push_back(randomExitFormula(random, depth - 1, point, underNext, true));
        return f;
    }
    if (kind == 4) {
        f.kind = pick(random, 2) == 0 ? Formula::conj : Formula::disj;
        f.operands.push_back(randomExitFormula(random, depth - 1, point, underNext, quantified, flat));
        f.operands.push_back(randomExitFormula(random, pick(random, depth), point, underNext, quantified, flat));
        return f;
    }
    f.lower = pick(random, 3);
    f.upper = pick(random, 2) == 0 ? f.lower : f.lower + 1 + pick(random, 2);
    const bool pointRight = point && f.lower == f.upper;
    if (kind <= 1) {
        f.kind = kind == 0 ? Formula::eventually : Formula::always;
        f.operands.push_back(randomExitFormula(random, depth - 1, pointRight, underNext, quantified, quantified));
        return f;
    }
    f.kind = kind == 2 ? Formula::until : Formula::release;
    f.operands.push_back(randomExitFormula(random, pick(random, depth), false, underNext, quantified, quantified));
    f.operands.push_back(randomExitFormula(random, depth - 1, pointRight, underNext, quantified, quantified));
    return f;
}

/** A formula of the law test: half of the time a quantifier met at one moment k of the run (a
 * point window [k,k], k often just before an instance's exit at one of `exits`), whose body is
 * often X of a formula, often an always or a release, so that X is met in an instance's last
 * step; else randomExitFormula. */
Formula randomExitTop(std::mt19937& random, const std::vector<int>& exits)
{
    if (pick(random, 2) == 0)
        return randomExitFormula(random, 1 + pick(random, 3), true, false, false);
    Formula quantifier;
    quantifier.kind = pick(random, 2) == 0 ? Formula::exists : Formula::forall;
    if (pick(random, 3) != 0) {
        Formula next;
        next.kind = Formula::next;
        Formula operand = randomExitFormula(random, 1 + pick(random, 2), true, true, true);
        if (pick(random, 2) == 0) {
            // An always or a release whose window opens where it is read.
            Formula waits;
            waits.kind = pick(random, 2) == 0 ? Formula::always : Formula::release;
            waits.upper = pick(random, 4);
            if (waits.kind == Formula::release)
                waits.operands.push_back(randomExitAtom(random, true));
            waits.operands.push_back(randomExitAtom(random, true));
            operand = pick(random, 2) == 0 ? std::move(waits) : Formula{pick(random, 2) == 0 ? Formula::conj : Formula::disj, "", 0, 0, {std::move(waits), std::move(operand)}};
        }
        next.operands.push_back(std::move(operand));
        quantifier.operands.push_back(std::move(next));
    } else {
        quantifier.operands.push_back(randomExitFormula(random, 1 + pick(random, 2), true, false, true));
    }
    Formula top;
    top.kind = pick(random, 2) == 0 ? Formula::eventually : Formula::always;
    const int near = exits.empty() ? 0 : exits[static_cast<size_t>(pick(random, static_cast<int>(exits.size())))];
    top.lower = top.upper = pick(random, 3) == 0 ? pick(random, 13) : std::max(0, near - pick(random, 3));
    top.operands.push_back(std::move(quantifier));
    return top;
}

/** P's chain (edges at `moments`, resets as chainResets, x at the rate), Q, and D. An instance
 * spawned by edge i (i = 0, 1) with life[i] > 0 ends as ends[i] says: 0 exits alone life[i]
 * after its spawn, 1 exits right after P's edge goes[i] (a later edge) at that edge's moment,
 * 2 exits life[i] after its spawn with Q's edge right after. */
std::string exitChainText(const int moments[3], const int resets[3], const std::string& xRate, const int life[2],
                          const int ends[2], const int goes[2])
{
    std::string s = "clock t, x, y;\nbroadcast chan go, go2;\ndynamic D(const int v, const int how);\n";
    s += "process D(const int v, const int how) {\n"
         "  clock z;\n"
         "  state S, A { z <= v }, B { z <= v }, W, E;\n"
         "  commit S, E;\n"
         "  init S;\n"
         "  trans S -> A { guard how == 0; }, S -> W { guard how == 1; }, S -> B { guard how == 2; },\n"
         "        A -> A { guard z >= v; assign exit(); },\n"
         "        W -> E { sync go?; }, E -> E { assign exit(); },\n"
         "        B -> B { guard z >= v; sync go2!; assign exit(); };\n"
         "}\n"
         "process Q() { state Q0, Q1, Q2; commit Q1; init Q0; trans Q0 -> Q1 { sync go2?; }, Q1 -> Q2 { }; }\n";
    const std::string rate = "x' == " + xRate;
    s += "process P() { state ";
    for (int i = 0; i < 3; ++i)
        s += "L" + std::to_string(i) + " { t <= " + std::to_string(moments[i]) + " && " + rate + " }, ";
    s += "L3 { " + rate + " }; init L0; trans ";
    for (int i = 0; i < 3; ++i) {
        s += "L" + std::to_string(i) + " -> L" + std::to_string(i + 1) + " { guard t >= " + std::to_string(moments[i]) +
             ";";
        for (int k = 0; k < 2; ++k)
            if (life[k] > 0 && ends[k] == 1 && goes[k] == i)
                s += " sync go!;";
        std::string assign = smc_testing::chainResets(resets[i]);
        if (i < 2 && life[i] > 0) {
            const std::string spawn = "spawn D(" + std::to_string(life[i]) + ", " + std::to_string(ends[i]) + ")";
            assign = assign.empty() ? " assign " + spawn + ";" : assign.substr(0, assign.size() - 1) + ", " + spawn + ";";
        }
        s += assign + " }";
        s += i < 2 ? ", " : "; }\n";
    }
    return s + "system P, Q;\n";
}

TEST(MitlNextLaws, laws_hold_where_instances_exit)
{
    VerificationOptions options = smc_testing::smcOptions();
    options.smc.alpha = 0.0001;
    options.smc.epsilon = 0.25;
    std::mt19937 random(20261217);
    static const char* const rates[] = {"0", "0.5", "1", "2"};
    int wrong = 0;
    for (int round = 0; round < 24; ++round) {
        int moments[3], resets[3];
        moments[0] = pick(random, 3);
        moments[1] = moments[0] + 1 + pick(random, 3);
        moments[2] = moments[1] + 1 + pick(random, 3);
        for (int& r : resets)
            r = pick(random, 4);
        // The instances' ends: never at a moment of P's edges nor of the other instance's exit,
        // unless the end is the one forced after P's edge; one waits for each go edge at most.
        int life[2] = {0, 0}, ends[2] = {0, 0}, goes[2] = {-1, -1};
        int exitAt[2] = {-1, -1};
        for (int k = 0; k < 2; ++k) {
            if (k == 1 && pick(random, 2) == 0)
                continue;
            ends[k] = pick(random, 3);
            if (ends[k] == 1 && !(k == 1 && ends[0] == 1)) {
                goes[k] = k + 1 + pick(random, 2 - k);
                life[k] = 1;
                exitAt[k] = moments[goes[k]];
                continue;
            }
            if (ends[k] == 1)
                ends[k] = 0;
            for (int v = 1 + pick(random, 4); v < 12 && life[k] == 0; ++v) {
                const int at = moments[k] + v;
                if (at != moments[0] && at != moments[1] && at != moments[2] && at != exitAt[0])
                    life[k] = v;
            }
            exitAt[k] = moments[k] + life[k];
        }
        std::vector<int> exits;
        for (int k = 0; k < 2; ++k)
            if (life[k] > 0)
                exits.push_back(exitAt[k]);
        const std::string model_text = exitChainText(moments, resets, rates[pick(random, 4)], life, ends, goes);
        smc_testing::Model model(model_text, options);
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + model_text);
        for (int k = 0; k < 6; ++k) {
            const Formula fa = randomExitTop(random, exits);
            const Formula fb = randomExitTop(random, exits);
            const std::string a = fa.print(false), b = fb.print(false), dual = fa.print(true);
            SCOPED_TRACE("A = " + a + "\nB = " + b + "\ndual of A = " + dual);
            const uint32_t seed = 1900 + static_cast<uint32_t>(round);
            const auto va = verdict(model, "Pr" + a, seed), vb = verdict(model, "Pr" + b, seed);
            const auto both = verdict(model, "Pr(" + a + " && " + b + ")", seed);
            const auto either = verdict(model, "Pr(" + a + " || " + b + ")", seed);
            const auto contradiction = verdict(model, "Pr(" + a + " && " + dual + ")", seed);
            const std::string stepped = fa.withNextSteps().print(false);
            const auto vs = fa.hasNext() ? verdict(model, "Pr" + stepped, seed) : va;
            if (!va || !vb || !both || !either || !contradiction || !vs) {
                ++wrong;
                continue;
            }
            bool right = *both == (*va && *vb) && *either == (*va || *vb) && !*contradiction && *vs == *va;
            EXPECT_EQ(*both, *va && *vb) << "A " << *va << ", B " << *vb;
            EXPECT_EQ(*either, *va || *vb) << "A " << *va << ", B " << *vb;
            EXPECT_FALSE(*contradiction) << "A and its dual both hold";
            EXPECT_EQ(*vs, *va) << "A and " << stepped << " differ: an X holds where no next step comes";
            if (!fa.hasNext()) {
                const auto excluded = verdict(model, "Pr(" + a + " || " + dual + ")", seed);
                EXPECT_TRUE(excluded && *excluded) << "neither A nor its dual holds";
                right = right && excluded && *excluded;
            }
            wrong += right ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace mitl_next_laws
