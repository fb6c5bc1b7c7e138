#pragma once
// The state predicates of the statistical oracle tests (test header only): a predicate tree
// over clock values and location atoms that the tests draw at random, judge themselves at
// every moment of a run they walk, and write as query text; and the check that an estimate's
// interval holds the exact probability the oracle computed.

#include "smc/smc_test_util.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"
#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace smc_testing {

/** A state predicate: an atom (a clock or a clock difference compared with an integer bound,
 * or a location), or &&, || or ! of predicates. */
struct OraclePredicate
{
    enum Kind { atom, conjunction, disjunction, negation } kind = atom;
    int first = 0;     ///< the clock compared (an index into the test's clocks); -1 for a location atom
    int second = -1;   ///< the subtracted clock, -1 for none
    int op = 0;        ///< 0 <, 1 <=, 2 >, 3 >=, 4 ==, 5 !=
    int bound = 0;
    int location = 0;  ///< a location atom's number (an index into the test's locations)
    std::vector<OraclePredicate> operands;
};

/** Whether the predicate holds where the clocks have these values and `at(location)` tells
 * whether a location atom holds. The tests' values are multiples of a power of two: exact in
 * doubles, so the comparisons are exact too. */
template <class AtLocation>
bool oracleHolds(const OraclePredicate& n, const double* clocks, const AtLocation& at)
{
    switch (n.kind) {
    case OraclePredicate::atom: {
        if (n.first < 0)
            return at(n.location);
        const double a = clocks[n.first] - (n.second >= 0 ? clocks[n.second] : 0.0);
        const double b = n.bound;
        switch (n.op) {
        case 0: return a < b;
        case 1: return a <= b;
        case 2: return a > b;
        case 3: return a >= b;
        case 4: return a == b;
        default: return a != b;
        }
    }
    case OraclePredicate::conjunction:
        return oracleHolds(n.operands[0], clocks, at) && oracleHolds(n.operands[1], clocks, at);
    case OraclePredicate::disjunction:
        return oracleHolds(n.operands[0], clocks, at) || oracleHolds(n.operands[1], clocks, at);
    case OraclePredicate::negation:
        return !oracleHolds(n.operands[0], clocks, at);
    }
    return false;
}

/** The query text of an atom, with the test's names of its clocks and locations. */
inline std::string oracleAtomText(const OraclePredicate& n, const char* const clocks[], const char* const locations[])
{
    static const char* const ops[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
    if (n.first < 0)
        return locations[n.location];
    std::string s = clocks[n.first];
    if (n.second >= 0)
        s += std::string(" - ") + clocks[n.second];
    return s + ops[n.op] + std::to_string(n.bound);
}

/** A random predicate of `atoms` atoms, each drawn by `randomAtom(random)`: a negation one time
 * in six, else a conjunction or a disjunction of two predicates that share the atoms. */
template <class RandomAtom>
OraclePredicate randomOraclePredicate(std::mt19937& random, int atoms, const RandomAtom& randomAtom)
{
    if (atoms <= 1)
        return randomAtom(random);
    OraclePredicate n;
    if (random() % 6 == 0) {
        n.kind = OraclePredicate::negation;
        n.operands = {randomOraclePredicate(random, atoms, randomAtom)};
        return n;
    }
    n.kind = random() % 2 == 0 ? OraclePredicate::disjunction : OraclePredicate::conjunction;
    const int left = 1 + static_cast<int>(random() % static_cast<uint32_t>(atoms - 1));
    n.operands = {randomOraclePredicate(random, left, randomAtom),
                  randomOraclePredicate(random, atoms - left, randomAtom)};
    return n;
}

/** The estimate's interval of the query holds the exact value (a margin for rounding only). */
inline void expectIntervalHolds(Model& model, const std::string& query, double exact, uint32_t seed)
{
    SCOPED_TRACE(query);
    const checker_testing::Outcome out = model.run(query, seed);
    ASSERT_TRUE(out.job) << out.message;
    const ConfidenceInterval& ci = out.job->estimate;
    EXPECT_LE(ci.lower, exact + 1e-9) << "exact " << exact << ", estimate " << ci.estimate << " over "
                                      << out.job->runs << " runs: " << out.message;
    EXPECT_GE(ci.upper, exact - 1e-9) << "exact " << exact << ", estimate " << ci.estimate << " over "
                                      << out.job->runs << " runs: " << out.message;
}

/** A whole number drawn evenly from 0 to n - 1. */
inline int pick(std::mt19937& random, int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

/** The assignment label of an edge that resets x (bit 0 of `resets`) and y (bit 1), or
 * nothing. */
inline std::string chainResets(int resets)
{
    if (resets == 0)
        return std::string();
    std::string s = " assign ";
    if (resets & 1)
        s += "x = 0";
    if (resets == 3)
        s += ", ";
    if (resets & 2)
        s += "y = 0";
    return s + ";";
}

/** The clocks t, x, y and a process P that moves L0 -> L1 -> L2 -> L3 at the moments
 * `moments` (forced by the invariants `t <= moment`), edge i with the assignment label
 * `assignment(i)`. The system line is the caller's. */
template <class Assignment>
std::string chainProcessText(const int moments[3], const Assignment& assignment)
{
    std::string s = "clock t, x, y;\nprocess P() { state ";
    for (int i = 0; i < 3; ++i)
        s += "L" + std::to_string(i) + " { t <= " + std::to_string(moments[i]) + " }, ";
    s += "L3; init L0; trans ";
    for (int i = 0; i < 3; ++i) {
        s += "L" + std::to_string(i) + " -> L" + std::to_string(i + 1) + " { guard t >= " +
             std::to_string(moments[i]) + ";" + assignment(i) + " }";
        s += i < 2 ? ", " : "; }\n";
    }
    return s;
}

/** The model of chainProcessText with x running at `xRate` (model text, "0.5" for 1/2) in
 * every location and the resets of chainResets, system line included. */
inline std::string chainWithRateText(const int moments[3], const int resets[3], const std::string& xRate)
{
    const std::string rate = "x' == " + xRate;
    std::string s = "clock t, x, y;\nprocess P() { state ";
    for (int i = 0; i < 3; ++i)
        s += "L" + std::to_string(i) + " { t <= " + std::to_string(moments[i]) + " && " + rate + " }, ";
    s += "L3 { " + rate + " }; init L0; trans ";
    for (int i = 0; i < 3; ++i) {
        s += "L" + std::to_string(i) + " -> L" + std::to_string(i + 1) + " { guard t >= " +
             std::to_string(moments[i]) + ";" + chainResets(resets[i]) + " }";
        s += i < 2 ? ", " : "; }\n";
    }
    return s + "system P;\n";
}

/** The query text of a predicate over the chain's clocks t, x, y and locations P.L0..P.L3. */
inline std::string chainPredicateText(const OraclePredicate& n)
{
    static const char* const clocks[] = {"t", "x", "y"};
    static const char* const locations[] = {"P.L0", "P.L1", "P.L2", "P.L3"};
    switch (n.kind) {
    case OraclePredicate::atom: return oracleAtomText(n, clocks, locations);
    case OraclePredicate::negation: return "!(" + chainPredicateText(n.operands[0]) + ")";
    case OraclePredicate::conjunction:
        return "(" + chainPredicateText(n.operands[0]) + " && " + chainPredicateText(n.operands[1]) + ")";
    case OraclePredicate::disjunction:
        return "(" + chainPredicateText(n.operands[0]) + " || " + chainPredicateText(n.operands[1]) + ")";
    }
    return "";
}

} // namespace smc_testing
