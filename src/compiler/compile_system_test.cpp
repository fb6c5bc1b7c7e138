// compileSystem end to end: small models written here are loaded, type-checked
// and compiled; built-in clocks, actions, priorities, progress measures, flags
// and repeated compilation are compared with what the model text gives by hand.

#include "compiler/system_test_util.h"

namespace {

using namespace system_testing;

TEST(CompileSystem, ModelWithoutDeclarationsHasTheTwoBuiltInClocks)
{
    auto c = system_testing::compile(withGlobals(""));
    ASSERT_TRUE(c);
    const System& s = *c->system;
    ASSERT_GE(s.clocks.size(), 2u);
    EXPECT_EQ(s.clocks[0]->getName(), "#t(0)");
    EXPECT_EQ(s.clocks[1]->getName(), "#time");
    EXPECT_EQ(s.clocks[0]->getClockIndex(), 0);
    EXPECT_EQ(s.clocks[1]->getClockIndex(), 1);
    EXPECT_EQ(s.clockCount(), 2u);
    ASSERT_GE(s.variables.size(), 2u);
    EXPECT_EQ(s.variables[0]->getName(), "#t(0)");
    EXPECT_EQ(s.variables[1]->getName(), "#time");
    EXPECT_EQ(s.timeClock, 1);
    EXPECT_FALSE(s.hasSharedState);
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_EQ(s.processes[0]->name, "P");
}

TEST(CompileSystem, CompilingTwiceGivesTheSameSystem)
{
    auto c = loadXML(xmlModel("chan c; int g = 1;"));
    ASSERT_TRUE(c);
    c->compiler->setLayoutRecording(true);
    auto first = c->compiler->compileSystem(0);
    const std::string firstLayout = layoutText(*c->compiler);
    // Actions numbered from 0 in order of first appearance: go, back, and the
    // reader's default action of the edge without one; the count is one more.
    EXPECT_EQ(first->actionCount, 4);
    EXPECT_EQ(first->actionNames, (std::vector<std::string>{"go", "back", "SKIP"}));
    const auto firstProgram = c->compiler->getProgram();
    const auto* reads = c->compiler->getFunctionReads("T1.step");
    ASSERT_NE(reads, nullptr);
    const ExpressionAnalyser::indexrange_t firstReads = *reads;
    ASSERT_FALSE(firstReads.empty());

    // The model checker's second compilation, with the clock count as hybrid base.
    auto second = c->compiler->compileSystem(static_cast<int64_t>(first->clockCount()));
    EXPECT_NE(first, second);
    EXPECT_EQ(second->actionCount, 4);
    EXPECT_EQ(second->actionNames, first->actionNames);
    EXPECT_EQ(layoutText(*c->compiler), firstLayout);
    EXPECT_EQ(second->variables.size(), first->variables.size());
    EXPECT_EQ(c->compiler->getProgram()->getCode(), firstProgram->getCode());
    reads = c->compiler->getFunctionReads("T1.step");
    ASSERT_NE(reads, nullptr);
    EXPECT_EQ(*reads, firstReads);
    // The first System stays usable on its own.
    EXPECT_EQ(first->processes.size(), 2u);
    EXPECT_EQ(first->processes[1]->name, "T2");
}

/** The pairs (higher, lower) of channel ids, 0 standing for the default level,
 * that the priority matrix ranks. */
std::vector<std::pair<int, int>> rankedPairs(const System& s)
{
    std::vector<std::pair<int, int>> pairs;
    const PriorityMatrix& m = s.channelPriorities;
    for (size_t i = 0; i < m.dimension(); ++i)
        for (size_t j = 0; j < m.dimension(); ++j)
            if (m.test(i, j))
                pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
    return pairs;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(CompileSystem, ChannelPrioritiesRankLaterGroupsHigher)
{
    const struct
    {
        const char* globals;
        Pairs ranked; ///< (higher, lower), row by row
    } cases[] = {
        // a = 1 < b = 2; c = 3 unmentioned stays unranked.
        {"chan a, b, c; chan priority a < b;", {{2, 1}}},
        // a group: a and c share a level below b.
        {"chan a, b, c; chan priority a, c < b;", {{2, 1}, {2, 3}}},
        // an array names all its elements: b[0] = 2, b[1] = 3.
        {"chan a, b[2]; chan priority a < b;", {{2, 1}, {3, 1}}},
        // default between a and b: the unmentioned c ranks at the default level.
        {"chan a, b, c; chan priority a < default < b;",
         {{0, 1}, {2, 0}, {2, 1}, {2, 3}, {3, 1}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.globals);
        auto c = system_testing::compile(withGlobals(test.globals));
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->system->hasPriorities);
        EXPECT_EQ(c->system->channelPriorities.dimension(), c->system->channelCount() + 1);
        EXPECT_EQ(rankedPairs(*c->system), test.ranked);
    }
}

TEST(CompileSystem, ModelWithoutPrioritiesHasNoMatrix)
{
    auto c = system_testing::compile(withGlobals("chan a, b;"));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->system->hasPriorities);
    EXPECT_TRUE(c->system->channelPriorities.empty());
}

TEST(CompileSystem, ProcessPrioritiesAloneSetTheFlag)
{
    auto c = system_testing::compile("chan a;\nprocess P() {\nstate A;\ninit A;\n}\nQ = P(); R = P();\nsystem Q < R;\n");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->system->hasPriorities);
    EXPECT_EQ(rankedPairs(*c->system), Pairs{});
}

TEST(CompileSystem, PrioritiesRankedBothWaysAreRefused)
{
    auto c = system_testing::load(withGlobals("chan a, b; chan priority a < b; chan priority b < a;"));
    ASSERT_TRUE(c);
    const Refusal r = refusalOf(*c);
    ASSERT_TRUE(r.thrown);
    // The closure of a cycle marks the diagonal first: channel 1 against itself.
    EXPECT_EQ(r.message, "$Inconsistent_priorities_for_channels 1 $and 1");
    EXPECT_TRUE(r.position.isUnknown());
}

TEST(CompileSystem, ForcedFullPriorityOrderRanksUnmentionedChannelsLowest)
{
    auto c = system_testing::load(withGlobals("chan a, b, c; chan priority a < b;"));
    ASSERT_TRUE(c);
    c->compiler->setForceFullPriorityOrder(true);
    c->system = c->compiler->compileSystem(0);
    // b > a > default, and c sits at the default level.
    EXPECT_EQ(rankedPairs(*c->system), (Pairs{{1, 0}, {1, 3}, {2, 0}, {2, 1}, {2, 3}}));
    EXPECT_TRUE(c->system->totalPriorityOrder);

    auto two = system_testing::load(withGlobals("chan a, b, c; chan priority a < b; chan priority c < b;"));
    ASSERT_TRUE(two);
    two->compiler->setForceFullPriorityOrder(true);
    const Refusal r = refusalOf(*two);
    ASSERT_TRUE(r.thrown);
    EXPECT_EQ(r.message, "$Priority_declaration_must_be_on_single_line");
    EXPECT_TRUE(r.position.isUnknown());
}

TEST(CompileSystem, ProgressMeasuresKeepTheirOrderAndOptionalGuard)
{
    auto c = system_testing::compile("int[0,9] i = 2; int[0,9] j = 5;\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n"
                     "progress { i > 1 : j * 2; i + j; }\n");
    ASSERT_TRUE(c);
    const System& s = *c->system;
    ASSERT_EQ(s.progressMeasures.size(), 2u);
    auto state = ConcreteState::makeInitial(*c->system);
    ConcreteEvalContext context(state.get());
    ASSERT_TRUE(s.progressMeasures[0].first);
    EXPECT_EQ(s.progressMeasures[0].first->evaluate(context), 1);
    EXPECT_EQ(s.progressMeasures[0].second->evaluate(context), 10);
    EXPECT_FALSE(s.progressMeasures[1].first);
    EXPECT_EQ(s.progressMeasures[1].second->evaluate(context), 7);
}

TEST(CompileSystem, ClockAssignmentsOtherThanResetsAreFound)
{
    const struct
    {
        const char* update;
        bool nonZero;
    } cases[] = {
        {"x = 0", false},
        {"x = 0, y = 0", false},
        {"x = y", false},
        {"x = zero", false},
        {"x = 5", true},
        {"x = 0, y = 3", true},
        {"x = one", true},
        {"x = 0.5", true},
        {"i = 3", false},
        {"i = 3, x = i", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.update);
        const std::string model = std::string("int[0,0] zero; int[0,1] one; int i;\n"
                                              "process P() {\nclock x, y;\nstate A, B;\ninit A;\n"
                                              "trans A -> B { assign ") +
                                  test.update + "; };\n}\nsystem P;\n";
        auto c = system_testing::compile(model);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->compiler->hasNonZeroClockAssignments(), test.nonZero);
        // The question leaves the compiler in the global scope.
        EXPECT_EQ(c->compiler->getCurrentScope(), c->compiler->getRootScope());
    }
    // In a set of processes the parameter's range decides: [0, 1] may be 1.
    auto set = system_testing::compile("process P(const int[0,1] k) {\nclock x;\nstate A, B;\ninit A;\n"
                       "trans A -> B { assign x = k; };\n}\nsystem P;\n");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->compiler->hasNonZeroClockAssignments());
    auto zero = system_testing::compile("process P(const int[0,0] k) {\nclock x;\nstate A, B;\ninit A;\n"
                        "trans A -> B { assign x = k; };\n}\nsystem P;\n");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->compiler->hasNonZeroClockAssignments());
}

TEST(CompileSystem, DocumentFlagsAreCopied)
{
    auto plain = system_testing::compile(withGlobals("clock x;"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->system->strictInvariants);
    EXPECT_FALSE(plain->system->hasStopWatches);
    EXPECT_EQ(plain->system->syncStyle, 0);
    EXPECT_FALSE(plain->system->usesCSP);

    auto strict = system_testing::compile("process P() {\nclock x;\nstate A { x < 3 };\ninit A;\n}\nsystem P;\n");
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->system->strictInvariants, strict->document->hasStrictInvariants());
    EXPECT_TRUE(strict->system->strictInvariants);

    auto stopped = system_testing::compile("process P() {\nclock x;\nstate A { x' == 0 };\ninit A;\n}\nsystem P;\n");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->system->hasStopWatches);

    auto csp = system_testing::compile("chan c;\nprocess P() {\nstate A, B;\ninit A;\ntrans A -> B { sync c; };\n}\n"
                       "system P;\n");
    ASSERT_TRUE(csp);
    EXPECT_EQ(csp->system->syncStyle, 2);
    EXPECT_TRUE(csp->system->usesCSP);
}

TEST(CompileSystem, TooManyLocationsAreRefusedBeforeAnyProcessIsBuilt)
{
    // 2 * 10^7 processes of one location each: more than the location store
    // takes; refused when the locations are reserved, before the processes.
    auto c = system_testing::load("process P(const int[0,19999999] i) {\nstate A;\ninit A;\n}\nsystem P;\n");
    ASSERT_TRUE(c);
    try {
        c->compiler->compileSystem(0);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot handle systems with more than 16777216 locations");
    }
    ASSERT_NE(c->compiler->getSystem(), nullptr);
    EXPECT_TRUE(c->compiler->getSystem()->processes.empty());
}

} // namespace
