// Select expansion of edges: the copies of a template edge, one per
// combination of select values, in the odometer order (first select fastest),
// with the values substituted; compared with hand-derived values and with an
// independent mixed-radix count.

#include "compiler/model_test_util.h"

#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace model_testing;

TEST(SelectExpansion, OneEdgePerValueWithTheValueSubstituted)
{
    // The three copies of the first edge come before the single B -> A edge, so the process has 3
    // + 1 = 4 pending edges.
    auto m = model_testing::compile(oneTemplate("int[0,9] v; chan c[5];",
                                 "state A, B;\ninit A;\n"
                                 "trans A -> B { select i : int[2,4]; guard i != 3; sync c[i]!; assign v = i; },\n"
                                 "      B -> A { };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 4u);
    // The range starts at 2, so the copy for value i sits at index i - 2. The copy for i = 3
    // exists although its guard becomes "3 != 3" and evaluates to 0: expansion goes by the range
    // alone and never looks at whether a guard can hold.
    for (int32_t i = 2; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const Edge& e = *p.pendingEdges[static_cast<size_t>(i - 2)];
        EXPECT_EQ(identities(e), (std::vector<Edge::Identity>{{0, {i}}}));
        EXPECT_EQ(e.guardSource.toString(), std::to_string(i) + " != 3");
        EXPECT_EQ(e.updateSource.toString(), "v = " + std::to_string(i));
        EXPECT_EQ(evaluate(e.guard), i != 3 ? 1 : 0);
        EXPECT_EQ(evaluate(e.sync), i + 1);  // c[i] is channel i + 1
        EXPECT_EQ(e.syncValues, (IntervalSet{{i + 1, i + 1}}));
    }
    // The second document edge has no select, so it is copied once, with identity 1 and an empty
    // value list.
    EXPECT_EQ(identities(*p.pendingEdges[3]), (std::vector<Edge::Identity>{{1, {}}}));
}

TEST(SelectExpansion, SubstitutedEdgesRunOnAState)
{
    auto m = model_testing::compile(oneTemplate("int[0,9] v = 1; int[0,99] w;",
                                 "state A;\ninit A;\n"
                                 "trans A -> A { select i : int[0,2]; guard v == i; assign w = w + 10 * i; };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 3u);
    StateOf s(*m->system);
    // The updates run whatever the guards say, to show that each copy carries its own constant: w
    // goes 0, 10, 30. They write only w, so v stays 1 and the guard results do not depend on the
    // order of the copies.
    for (int32_t i = 0; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const Edge& e = *p.pendingEdges[static_cast<size_t>(i)];
        EXPECT_EQ(e.guard->evaluate(s.context), i == 1 ? 1 : 0);
        e.update->evaluate(s.context);
    }
    EXPECT_EQ(s.valueOf(*m->system, "w"), 30);
}

TEST(SelectExpansion, FirstSelectTurnsFastest)
{
    // The update 10 * i + j uses both selects with different weights, so a swapped pair of values
    // would show in its text.
    auto m = model_testing::compile(oneTemplate("int[0,99] v;", "state A;\ninit A;\n"
                                                 "trans A -> A { select i : int[0,1], j : int[0,2]; "
                                                 "assign v = 10 * i + j; };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    const std::vector<std::vector<int32_t>> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}};
    ASSERT_EQ(p.pendingEdges.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(n);
        const Edge& e = *p.pendingEdges[n];
        // The recorded values and the substituted text are separate results of expandSelect and
        // are checked separately. For n = 3 the identity holds {1, 1} and the update reads "v = 10
        // * 1 + 1".
        EXPECT_EQ(identities(e), (std::vector<Edge::Identity>{{0, expected[n]}}));
        EXPECT_EQ(e.updateSource.toString(),
                  "v = 10 * " + std::to_string(expected[n][0]) + " + " + std::to_string(expected[n][1]));
    }
}

TEST(SelectExpansion, DirectCallsOnDocumentEdges)
{
    auto m = model_testing::compile(oneTemplate("", "state A;\ninit A;\ntrans A -> A { }, "
                                     "A -> A { select i : int[-1,1]; guard i >= 0; };"));
    ASSERT_TRUE(m);
    // The document keeps its edges in declaration order and unexpanded, so edges[0] is the one
    // without selects and edges[1] still has its select list.
    const QOVA::template_t& templ = m->document->templates.front();
    ASSERT_EQ(templ.edges.size(), 2u);
    // Without selects: one plain copy with no values.
    const auto plain = m->compiler->expandSelect(templ.edges[0]);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].selectValues.empty());
    // With no selects expandSelect returns before any label goes through substitute, so the copy
    // still has the guard data of the document edge.
    EXPECT_TRUE(plain[0].guard.sameData(templ.edges[0].guard));
    // Values -1, 0 and 1 land at indices 0, 1 and 2, hence the v + 1 below; a negative lower bound
    // must not shift or drop a copy.
    const auto copies = m->compiler->expandSelect(templ.edges[1]);
    ASSERT_EQ(copies.size(), 3u);
    for (int32_t v = -1; v <= 1; ++v)
        EXPECT_EQ(copies[static_cast<size_t>(v + 1)].selectValues, std::vector<int32_t>{v});
    // The document edge is unchanged.
    EXPECT_TRUE(templ.edges[1].selectValues.empty());
    // Substitution replaces the labels of the copy only, so the document's guard still names i and
    // the edge can be expanded again.
    EXPECT_EQ(templ.edges[1].guard.toString(), "i >= 0");
}

TEST(SelectExpansion, SelectsOverTypeNames)
{
    // A select may take its range from a type name: id_t gives 1..2 and the scalarset S gives
    // 0..2, which makes 2 * 3 = 6 copies.
    auto m = model_testing::compile(oneTemplate("typedef int[1,2] id_t; typedef scalar[3] S;",
                                 "state A;\ninit A;\ntrans A -> A { select i : id_t, s : S; };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 6u);
    size_t n = 0;
    // The first select turns fastest, so i is the inner loop although it is declared first. Index
    // 3, for example, is s = 1, i = 2 and must hold {2, 1}.
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t i = 1; i <= 2; ++i)
            EXPECT_EQ(identities(*p.pendingEdges[n++]), (std::vector<Edge::Identity>{{0, {i, s}}}));
}

TEST(SelectExpansion, RandomRangesAgainstMixedRadixCounting)
{
    // Combination n of ranges r_0..r_k-1 (first fastest) is n written in the
    // mixed radix (size r_0, size r_1, ...): digit k = (n / (size_0 * ... * size_k-1)) % size_k.
    std::mt19937 random(20261212);
    // Each round draws one to three ranges and compares the whole list of copies with the count
    // computed here, without calling expandSelect for the expected values.
    for (int round = 0; round < 25; ++round) {
        const int count = 1 + static_cast<int>(random() % 3);
        std::vector<std::pair<int32_t, int32_t>> ranges;
        std::string selects;
        for (int k = 0; k < count; ++k) {
            const int32_t low = static_cast<int32_t>(random() % 7) - 3;
            // The width high - low + 1 is normally 1 to 4, and about one time in eight it is 2
            // less, so it can also be 0 or -1. Both of these are empty ranges.
            const int32_t high = low + static_cast<int32_t>(random() % 4) - (random() % 8 == 0 ? 2 : 0);
            ranges.emplace_back(low, high);
            selects += (k > 0 ? ", s" : "s") + std::to_string(k) + " : int[" + std::to_string(low) + "," +
                       std::to_string(high) + "]";
        }
        SCOPED_TRACE(selects);
        auto m = model_testing::compile(oneTemplate("", "state A;\ninit A;\ntrans A -> A { select " + selects + "; };"));
        ASSERT_TRUE(m);
        int64_t total = 1;
        // The clamp to 0 matters: two ranges of width -1 would otherwise multiply to 1 and hide
        // that nothing can be selected. The largest total is 4 * 4 * 4 = 64.
        for (const auto& [low, high] : ranges)
            total *= std::max<int64_t>(0, high - low + 1);
        const Process& p = *m->system->processes.at(0);
        ASSERT_EQ(static_cast<int64_t>(p.pendingEdges.size()), total);
        // With an empty range total is 0 and this loop does not run, so the remainder and division
        // below never see a size of 0.
        for (int64_t n = 0; n < total; ++n) {
            std::vector<int32_t> values;
            int64_t rest = n;
            // Example: for ranges [-1,1] and [0,1], n = 4 gives 4 % 3 = 1, so the first value is
            // 0; rest becomes 1, and 1 % 2 = 1 gives the second value 1.
            for (const auto& [low, high] : ranges) {
                const int64_t size = high - low + 1;
                values.push_back(static_cast<int32_t>(low + rest % size));
                rest /= size;
            }
            EXPECT_EQ(identities(*p.pendingEdges[static_cast<size_t>(n)]),
                      (std::vector<Edge::Identity>{{0, values}}))
                << n;
        }
    }
}

TEST(SelectExpansion, EmptyRangeGivesNoEdge)
{
    // A select whose range is empty has no value to bind: the edge stands for
    // no transition and yields no edge (never one with a value outside it).
    auto m = model_testing::compile(oneTemplate("int[0,9] v;", "state A, B;\ninit A;\n"
                                                "trans A -> B { select i : int[3,1]; assign v = i; },\n"
                                                "      A -> B { select i : int[0,1], j : int[2,1]; },\n"
                                                "      B -> A { };"));
    // The first edge has only an empty range; the second has a good range followed by an empty
    // one, so expandSelect must give up on it even after accepting i.
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 1u);
    // The surviving edge keeps identity 2, its place in the document: edges that yield no copy
    // still count in the numbering.
    EXPECT_EQ(identities(*p.pendingEdges[0]), (std::vector<Edge::Identity>{{2, {}}}));
}

}  // namespace
