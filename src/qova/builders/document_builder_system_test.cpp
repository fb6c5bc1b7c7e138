// Instantiations, the system line, priorities, progress measures, gantt
// charts, before and after updates and dynamic templates.

#include "qova/builders/document_builder_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

// The fixture is built anew for each test, so P and v are there at the start and nothing carries
// over. P serves as the template to instantiate, v as an operand and as a name that is no
// template.
class DocumentBuilderSystem : public DocumentBuilderTest
{
protected:
    /** Template P(int a, int b) with one location, and a global int v. */
    void SetUp() override
    {
        global("v", type_t::createPrimitive(INT));
        // Must come before openTemplate, which takes the gathered parameters as those of P.
        intParameters({"a", "b"});
        openTemplate("P", {"A"});
        // Closes P, so that the calls of a test start at global scope and its declarations go to
        // document.globals.
        act([](auto& b) { b.procEnd(); });
    }

    /** name = templ(arguments...) with the given integer arguments. */
    void instantiate(const char* name, const char* templateName, const std::vector<int32_t>& arguments)
    {
        // The range given here is the position the builder works at, which is why errors from this
        // helper end in @200-210 and the new instance starts at 200.
        act(200, 210, [&](auto& b) {
            b.instantiationBegin(name, 0, templateName);
            for (int32_t a : arguments)
                b.exprNar(a);
            // The count passed equals the number of expressions pushed, so a mismatch can arise
            // against the template's parameters but not against the stack.
            b.instantiationEnd(name, 0, templateName, arguments.size());
        });
    }

    // Gives the first instance of that name, or null when there is none, so tests assert on the
    // pointer before reading through it.
    const instance_t* instance(const std::string& name) const
    {
        for (const instance_t& i : document.instances)
            if (i.uid.getName() == name)
                return &i;
        return nullptr;
    }
    // Searches the list filled by the system line, which is separate from document.instances: an
    // instance shows up here once process has been called for it.
    const instance_t* process(const std::string& name) const
    {
        for (const instance_t& i : document.processes)
            if (i.uid.getName() == name)
                return &i;
        return nullptr;
    }
};

TEST_F(DocumentBuilderSystem, InstantiationBindsArguments)
{
    instantiate("Q", "P", {1, 2});
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    const instance_t* q = instance("Q");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->templ, templ("P"));
    EXPECT_EQ(q->arguments, 2u);
    // Two arguments for two parameters leave nothing open; compare R below, which keeps one
    // parameter of its own and has unbound 1.
    EXPECT_EQ(q->unbound, 0u);
    EXPECT_EQ(q->uid.getPosition().start, 200u);
    const frame_t& params = templ("P")->parameters;
    // The mapping is keyed by the parameter symbols of P, not by position, so the lookup goes
    // through the template's own frame.
    EXPECT_EQ(text(q->mapping.at(params[0])), "1");
    EXPECT_EQ(text(q->mapping.at(params[1])), "2");
    expectBalanced();
}

TEST_F(DocumentBuilderSystem, PartialInstantiationPassesItsOwnParameter)
{
    // R(int c) = P(c, 5): the first argument resolves to R's own parameter.
    intParameters({"c"});
    act(200, 210, [](auto& b) {
        // The parameter count 1 is not read by the builder; R's parameter comes from
        // parameterFrame, which intParameters has to fill before this call.
        b.instantiationBegin("R", 1, "P");
        b.exprId("c");
        b.exprNar(5);
        b.instantiationEnd("R", 1, "P", 2);
    });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    const instance_t* r = instance("R");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->unbound, 1u);
    ASSERT_GE(r->parameters.getSize(), 1u);
    EXPECT_EQ(r->parameters[0].getName(), "c");
    const expression_t first = r->mapping.at(templ("P")->parameters[0]);
    // Compares symbols, not names: the c in the argument must be the very one in R's frame, which
    // holds because closeArgumentScope hands addInstance the frame the argument was resolved in.
    EXPECT_EQ(first.getSymbol(), r->parameters[0]);
    EXPECT_TRUE(builder.getParameterFrame().empty());
    expectBalanced();
    // The system line makes a process set of it.
    act([](auto& b) { b.process("R"); });
    ASSERT_NE(process("R"), nullptr);
    // R still has c unbound, hence a set; a fully bound instance such as C1 in the priority test
    // becomes a plain PROCESS.
    EXPECT_EQ(process("R")->uid.getType().getKind(), PROCESS_SET);
}

TEST_F(DocumentBuilderSystem, InstantiationErrors)
{
    struct Case
    {
        const char* templateName;
        std::vector<int32_t> arguments;
        std::vector<std::string> errors;
    };
    // P has two parameters, so one argument is too few and three are too many. In the last two
    // rows instantiationBegin reports the name and instantiationEnd returns quietly, which leaves
    // exactly one error.
    const Case cases[] = {
        {"P", {1}, {"$Too_few_arguments@200-210"}},
        {"P", {1, 2, 3}, {"$Too_many_arguments@200-210"}},
        {"v", {1}, {"$Not_a_template@200-210"}},
        {"nope", {}, {"$Not_a_template@200-210"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateName);
        // The whole error list is compared, so it has to start empty for each case. The name Q can
        // be reused because no case creates an instance.
        document.errors.clear();
        const std::size_t before = document.instances.size();
        instantiate("Q", c.templateName, c.arguments);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(document.instances.size(), before);
        expectBalanced();
    }
    // A duplicate instance name is reported, and the instance still made.
    document.errors.clear();
    // v is already the global int in the innermost frame, so the name clashes although no instance
    // is called v yet.
    instantiate("v", "P", {1, 2});
    EXPECT_EQ(errors(), std::vector<std::string>{"$Duplicate_definition_of v@200-210"});
    EXPECT_NE(instance("v"), nullptr);
}

TEST_F(DocumentBuilderSystem, SystemLineWithPriorities)
{
    instantiate("A1", "P", {1, 2});
    instantiate("B1", "P", {3, 4});
    instantiate("C1", "P", {5, 6});
    act(300, 302, [](auto& b) { b.process("A1"); });
    act(303, 305, [](auto& b) { b.process("B1"); });
    // Plays the part of the < in A1, B1 < C1: the level rises from 0 to 1 before C1 is processed.
    act([](auto& b) { b.incProcPriority(); });
    act(306, 308, [](auto& b) {
        b.process("C1");
        b.processListEnd();
    });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    ASSERT_EQ(document.processes.size(), 3u);
    // A1 and B1 have no recorded priority, as procPriority skips level 0; the lookup still answers
    // 0 for them.
    EXPECT_EQ(document.getProcPriority("A1"), 0);
    EXPECT_EQ(document.getProcPriority("B1"), 0);
    EXPECT_EQ(document.getProcPriority("C1"), 1);
    EXPECT_TRUE(document.hasPriorityDeclaration());
    EXPECT_EQ(process("C1")->uid.getPosition().start, 306u);
    EXPECT_EQ(process("C1")->uid.getType().getKind(), PROCESS);
    EXPECT_EQ(builder.getProcessPriorityLevel(), 1);
}

TEST_F(DocumentBuilderSystem, SystemLineWithCommasOnlySetsNoMark)
{
    instantiate("A1", "P", {1, 2});
    instantiate("B1", "P", {3, 4});
    act([](auto& b) {
        b.process("A1");
        b.process("B1");
    });
    EXPECT_EQ(document.getProcPriority("B1"), 0);
    // At level 0 setProcPriority is not called, so commas alone do not count as a priority
    // declaration.
    EXPECT_FALSE(document.hasPriorityDeclaration());
}

TEST_F(DocumentBuilderSystem, SystemLineErrorsThrowAndAddNothing)
{
    // Listing S here makes lscProcBegin create a chart template even though isAutomaton is true,
    // which gives a symbol of a kind that process refuses.
    builder.lscTemplateNames.push_back("S");
    act([](auto& b) {
        b.lscProcBegin("S", true, "Universal", "invariant");
        b.procEnd();
    });
    const std::pair<const char*, const char*> cases[] = {
        {"nope", "$No_such_process: nope"},
        {"v", "$Not_a_template: v"},
        {"S", "$Not_a_template: S"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        try {
            builder.process(name);
            // Reached when process returns normally; the failure is recorded and the loop goes on
            // with the next name.
            ADD_FAILURE() << "no exception";
        } catch (const TypeException& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_TRUE(document.processes.empty());
    // Called directly, procPriority reports the unknown name with its position, where process
    // throws.
    act(50, 52, [](auto& b) { b.procPriority("nope"); });
    EXPECT_EQ(errors(), std::vector<std::string>{"$No_such_process: nope@50-52"});
}

TEST_F(DocumentBuilderSystem, ChannelPriorities)
{
    global("a", type_t::createPrimitive(CHANNEL));
    global("b", type_t::createPrimitive(CHANNEL));
    act([](auto& b) {
        b.exprId("a");
        b.beginChanPriority();
        b.exprId("b");
        b.addChanPriority(',');
        // Supplies the operand for the next addChanPriority, so the calls together spell a, b <
        // default.
        b.defaultChanPriority();
        b.addChanPriority('<');
    });
    ASSERT_EQ(document.getChanPriorities().size(), 1u);
    const chan_priority_t& p = document.getChanPriorities().front();
    EXPECT_EQ(text(p.head), "a");
    ASSERT_EQ(p.tail.size(), 2u);
    EXPECT_EQ(p.tail.front().first, ',');
    EXPECT_EQ(text(p.tail.front().second), "b");
    // Each tail entry pairs a channel with the separator written before it, so < belongs to the
    // default entry and not to b.
    EXPECT_EQ(p.tail.back().first, '<');
    EXPECT_TRUE(p.tail.back().second.empty());
    EXPECT_TRUE(document.hasPriorityDeclaration());
    expectBalanced();
}

TEST_F(DocumentBuilderSystem, ProgressMeasuresGlobalAndLocal)
{
    act([](auto& b) {
        b.exprId("v");
        b.declProgress(false);
    });
    openTemplate("T", {"A"});
    act([](auto& b) {
        // The guard goes on the stack before the measure, since declProgress(true) pops the
        // measure first. With T open, the result lands in T and not in the globals.
        b.exprTrue();
        b.exprId("v");
        b.declProgress(true);
        b.procEnd();
    });
    ASSERT_EQ(document.globals.progress.size(), 1u);
    EXPECT_TRUE(document.globals.progress.front().guard.empty());
    EXPECT_EQ(text(document.globals.progress.front().measure), "v");
    ASSERT_EQ(templ("T")->progress.size(), 1u);
    EXPECT_EQ(text(templ("T")->progress.front().guard), "true");
    EXPECT_EQ(text(templ("T")->progress.front().measure), "v");
    expectBalanced();
}

TEST_F(DocumentBuilderSystem, GanttChart)
{
    // gantt G(i : int[0,2]) { i > 0 -> 1, j : int[0,1] : j == i -> 2 }
    act([](auto& b) {
        b.ganttDeclStart("G");
        // The two bounds must be on the stack before typeBoundedInt, and the type must be there
        // before the select that declares i with it.
        b.exprNar(0);
        b.exprNar(2);
        b.typeBoundedInt(0);
        b.ganttDeclSelect("i");
        b.ganttStart();
        b.exprId("i");
        b.exprNar(0);
        b.exprBinary(GT);
        b.exprNar(1);
        b.ganttEntryEnd();
        b.ganttStart();
        b.exprNar(0);
        b.exprNar(1);
        b.typeBoundedInt(0);
        b.ganttEntrySelect("j");
        b.exprId("j");
        b.exprId("i");
        b.exprBinary(EQ);
        b.exprNar(2);
        b.ganttEntryEnd();
    });
    // Entries collect in the pending chart, which reaches the document at ganttDeclEnd.
    ASSERT_NE(builder.getPendingGantt(), nullptr);
    act([](auto& b) { b.ganttDeclEnd(); });
    EXPECT_EQ(builder.getPendingGantt(), nullptr);
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    ASSERT_EQ(document.globals.ganttChart.size(), 1u);
    const gantt_t& g = document.globals.ganttChart.front();
    EXPECT_EQ(g.name, "G");
    ASSERT_EQ(g.parameters.getSize(), 1u);
    EXPECT_EQ(g.parameters[0].getName(), "i");
    ASSERT_EQ(g.mapping.size(), 2u);
    EXPECT_EQ(text(g.mapping.front().predicate), "i > 0");
    EXPECT_EQ(text(g.mapping.front().mapping), "1");
    // The first entry has no select of its own; i is found through the parent frame and is not
    // copied into the entry's parameters.
    EXPECT_TRUE(g.mapping.front().parameters.empty());
    EXPECT_EQ(text(g.mapping.back().predicate), "j == i");
    ASSERT_EQ(g.mapping.back().parameters.getSize(), 1u);
    EXPECT_EQ(g.mapping.back().parameters[0].getName(), "j");
    // The entry's j and the chart's i resolve to their own declarations.
    EXPECT_EQ(g.mapping.back().predicate[1].getSymbol(), g.parameters[0]);
    expectBalanced();
}

TEST_F(DocumentBuilderSystem, UnfinishedDeclarationsLeaveNoScopesBehind)
{
    act([](auto& b) {
        // A gantt chart and an instantiation cut short by broken texts.
        b.ganttDeclStart("Broken");
        b.ganttStart();
        // From depth 1 the three unfinished begins push a frame each, up to depth 4. The next
        // ganttDeclStart cuts back to the depth recorded for Broken, which is 1.
        b.instantiationBegin("Q", 0, "P");
        b.exprNar(1);
    });
    act([](auto& b) {
        b.ganttDeclStart("G");
        b.ganttStart();
        b.exprTrue();
        b.exprNar(1);
        b.ganttEntryEnd();
        b.ganttDeclEnd();
    });
    ASSERT_EQ(document.globals.ganttChart.size(), 1u);
    EXPECT_EQ(document.globals.ganttChart.front().name, "G");
    act([](auto& b) {
        b.instantiationBegin("Q", 0, "P");
        b.exprNar(2);
        b.exprNar(3);
        b.instantiationEnd("Q", 0, "P", 2);
    });
    // The first instantiation's lone argument is still on the stack; the
    // second one took its own two.
    EXPECT_EQ(builder.getExpressions().size(), 1u);
    EXPECT_EQ(builder.scopeDepth(), 1u);
    ASSERT_NE(instance("Q"), nullptr);
    // The value is 2 and not the stale 1 because arguments are taken from the top of the stack.
    EXPECT_EQ(text(instance("Q")->mapping.at(templ("P")->parameters[0])), "2");
}

TEST_F(DocumentBuilderSystem, BeforeAndAfterUpdate)
{
    act([](auto& b) {
        b.exprId("v");
        b.exprNar(1);
        b.exprAssignment(ASSIGN);
        // Takes the expression on top of the stack, so each update call has to follow its own
        // assignment.
        b.beforeUpdate();
        b.exprId("v");
        b.exprNar(2);
        b.exprAssignment(ASSIGN);
        b.afterUpdate();
    });
    EXPECT_EQ(text(document.getBeforeUpdate()), "v = 1");
    EXPECT_EQ(text(document.getAfterUpdate()), "v = 2");
    expectBalanced();
}

TEST_F(DocumentBuilderSystem, DynamicTemplateParameters)
{
    // int, bool, a reference to int and one to a broadcast channel are
    // accepted; a clock and a plain channel reference are not.
    act(70, 80, [](auto& b) {
        b.typeInt(0);
        b.declParameter("i", false);
        b.typeBool(0);
        b.declParameter("f", false);
        b.typeInt(0);
        // The flag true makes the parameter a reference, so r is a reference to int.
        b.declParameter("r", true);
        b.typeChannel(prefix::BROADCAST);
        b.declParameter("bc", true);
        b.typeClock(0);
        b.declParameter("x", false);
        b.typeChannel(0);
        b.declParameter("c", true);
        b.declDynamicTemplate("Dyn");
    });
    const std::string message =
        "Dynamic template parameters can either be boolean or integer and cannot be references@70-80";
    // One report for x and one for c, both at the position of the declaration.
    EXPECT_EQ(errors(), (std::vector<std::string>{message, message}));
    template_t* d = document.findDynamicTemplate("Dyn");
    ASSERT_NE(d, nullptr);
    // A declaration alone leaves isDefined false; lscProcBegin sets it when a body of that name
    // begins.
    EXPECT_FALSE(d->isDefined);
    EXPECT_EQ(d->parameters.getSize(), 6u);
    EXPECT_TRUE(builder.getParameterFrame().empty());
    // No parameters are pending now, so the duplicate name is the one new error.
    act(90, 95, [](auto& b) { b.declDynamicTemplate("Dyn"); });
    EXPECT_EQ(errors().back(), "$Duplicate_definition_of Dyn@90-95");
}

// A template's own declarations may hold a dynamic declaration: it is
// reported and the template stays open for the locations that follow.
TEST_F(DocumentBuilderSystem, DynamicTemplateInsideATemplateIsReported)
{
    openTemplate("Q", {"A"});
    act(70, 80, [](auto& b) {
        b.typeInt(0);
        b.declParameter("k", false);
        b.declDynamicTemplate("Dyn");
    });
    // The method returns before looking at k, so no parameter error can join this one.
    EXPECT_EQ(errors(), std::vector<std::string>{"Dynamic templates can only be declared globally@70-80"});
    EXPECT_EQ(document.findDynamicTemplate("Dyn"), nullptr);
    EXPECT_TRUE(builder.getParameterFrame().empty());
    act([](auto& b) { b.procState("B", false, false); });
    act([](auto& b) { b.procEnd(); });
    ASSERT_NE(templ("Q"), nullptr);
    // A came with openTemplate and B was added after the rejected declaration, which shows that Q
    // was still open.
    EXPECT_EQ(templ("Q")->locations.size(), 2u);
}

}  // namespace
}  // namespace QOVA::testing
