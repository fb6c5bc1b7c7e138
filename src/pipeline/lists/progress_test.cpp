/*
 * Checks the progress vector functions on fixed vectors, then the path from a System's measures
 * through measuresOf and evaluate to a vector. The measures are first attached by hand to a small
 * test system and then compiled from model text, so the second run also covers how the compiler
 * fills progressMeasures. States are taken from a system, filled in by the test and released by it
 * after evaluation.
 */
#include "pipeline/lists/progress.h"

#include "compiler/model_test_util.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "pipeline/lists/lists_test_util.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using progress::noProgress;
using progress::Vector;

TEST(ProgressVectors, ComparisonsAreComponentWise)
{
    // The expected geq and less are separate columns because neither is the negation of the other:
    // (1, 3) against (1, 2) is geq but not less, and (2, 1) against (1, 2) is neither.
    struct Case { Vector a, b; bool geq, less, differs; };
    const Case cases[] = {
        {{1, 2}, {1, 2}, true, false, false},
        {{2, 3}, {1, 2}, true, false, true},
        {{1, 2}, {2, 3}, false, true, true},
        {{2, 1}, {1, 2}, false, false, true}, // incomparable
        {{1, 3}, {1, 2}, true, false, true},  // >= but not all greater
        {{1, 2}, {1, 3}, false, false, true}, // below in one component only
        {{}, {}, true, true, false}, // vacuous with no measure
        {progress::minimum(2), {noProgress, noProgress}, true, false, false},
    };
    for (const Case& c : cases) {
        std::ostringstream name;
        progress::print(name, c.a) << " vs ";
        progress::print(name, c.b);
        SCOPED_TRACE(name.str());
        EXPECT_EQ(progress::greaterOrEqual(c.a, c.b), c.geq);
        EXPECT_EQ(progress::notGreaterOrEqual(c.a, c.b), !c.geq);
        EXPECT_EQ(progress::allLess(c.a, c.b), c.less);
        EXPECT_EQ(progress::differs(c.a, c.b), c.differs);
    }
}

TEST(ProgressVectors, MinimumIncrementAndPrint)
{
    EXPECT_EQ(noProgress, -1073741823);
    Vector v = progress::minimum(3);
    EXPECT_EQ(v, (Vector{noProgress, noProgress, noProgress}));
    v = {-1, 0, 2147483647};
    progress::increment(v);
    EXPECT_EQ(v, (Vector{0, 1, 2147483647})); // the largest value does not wrap
    std::ostringstream out;
    progress::print(out, v);
    EXPECT_EQ(out.str(), "(0 1 2147483647)");
    std::ostringstream empty;
    progress::print(empty, Vector{});
    EXPECT_EQ(empty.str(), "()");
}

TEST(ProgressMeasures, GuardedMeasuresAndTheirVector)
{
    lists_test::ListSystem s;
    // progress { j : i; i + 0 } in the System's order: a guarded measure, then a bare one.
    s.system.progressMeasures.emplace_back(s.j, s.i);
    // A null guard marks the measure as unguarded, which makes measuresOf hand out the same
    // expression object instead of a wrapper.
    s.system.progressMeasures.emplace_back(nullptr, s.j);
    const auto measures = progress::measuresOf(s.system);
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_NE(dynamic_cast<GuardedProgress*>(measures[0].get()), nullptr);
    EXPECT_EQ(measures[1], s.j); // a bare measure is used as it is
    EXPECT_EQ(measures[0]->toString(), "Progress(" + s.j->toString() + ", " + s.i->toString() + ")");

    struct Case { int32_t i, j; Vector expected; };
    // The guard is j and the measure is i. With j = 0 the first component falls to noProgress
    // although i is 5; with j = -2 the guard is nonzero and so holds, giving -7.
    for (const Case& c : {Case{5, 1, {5, 1}}, Case{5, 0, {noProgress, 0}}, Case{-7, -2, {-7, -2}}}) {
        SCOPED_TRACE(::testing::Message() << "i " << c.i << " j " << c.j);
        SymbolicState* state = s.state(0, c.i, c.j, {{0, 1}});
        Vector out;
        progress::evaluate(measures, *state, out);
        EXPECT_EQ(out, c.expected);
        state->release();
    }
}

} // namespace

namespace {

using progress::noProgress;
using progress::Vector;

TEST(ProgressMeasures, CompiledMeasuresOnSymbolicStates)
{
    auto model = model_testing::compile("int[0,9] i = 2; int[0,9] j = 5;\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n"
                         "progress { i > 1 : j * 2; i + j; }\n");
    ASSERT_TRUE(model);
    System& system = *model->system;
    const auto measures = progress::measuresOf(system);
    ASSERT_EQ(measures.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // for the guarded wrapper.
    EXPECT_EQ(measures[0]->toString().rfind("Progress(", 0), 0u);
    struct Case { int32_t i, j; Vector expected; };
    // For i = 2, j = 5 the guard 2 > 1 holds, giving 5 * 2 = 10 and 2 + 5 = 7. For i = 9, j = 0
    // the measure itself is 0, which must stay distinct from the noProgress of a failed guard.
    for (const Case& c : {Case{2, 5, {10, 7}}, Case{1, 5, {noProgress, 6}}, Case{9, 0, {0, 9}}}) {
        SCOPED_TRACE(::testing::Message() << "i " << c.i << " j " << c.j);
        SymbolicState* state = system.newSymbolicState();
        state->setLocation(0, system.processAt(0)->initialLocation);
        // The slots follow the declaration order in the model text: i first, then j.
        state->intValues[0] = c.i;
        state->intValues[1] = c.j;
        state->zone.setZero();
        Vector out;
        progress::evaluate(measures, *state, out);
        EXPECT_EQ(out, c.expected);
        state->release();
    }
}

} // namespace
