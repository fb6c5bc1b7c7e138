/*
 * Builds small documents through the adders and reads back the records, symbols, frames and types
 * they leave behind. Symbols are compared by identity and their data pointers by address, which
 * shows whether a record is shared, copied or hidden by a later one. Calls that fail are followed
 * by checks of what remains in the document, since some of them add the record before they throw
 * and others refuse before touching anything. Errors and priorities are also checked through their
 * printed text.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qova/document/document.h"
#include "qova/document/type_exception.h"

namespace {

using namespace QOVA;

// GoogleTest constructs a new fixture for each test, so every test starts with an empty document
// and cannot see what another one added.
class DocumentConstructionTest : public ::testing::Test
{
protected:
    Document doc;
    type_t intType = type_t::createPrimitive(INT);

    expression_t num(int v) const { return expression_t::createConstant(v); }

    // Makes a parentless frame of int symbols that carry no data pointer. Tests that later compare
    // symbols keep the frame in a variable, because calling this again with the same names gives
    // different symbols.
    frame_t parameters(std::initializer_list<const char*> names)
    {
        frame_t f = frame_t::createFrame();
        for (const char* n : names)
            f.add(n, intType, position_t(), nullptr);
        return f;
    }

    /** Runs the call and returns the message of the TypeException it throws. */
    template <typename F>
    std::string typeError(F&& call)
    {
        // Only TypeException is caught; another exception leaves the helper and fails the test. If
        // nothing is thrown, the marker returned below shows up in the failed comparison.
        try {
            call();
        } catch (const TypeException& e) {
            return e.what();
        }
        return "<nothing thrown>";
    }
};

TEST_F(DocumentConstructionTest, NewDocumentIsEmpty)
{
    EXPECT_TRUE(doc.templates.empty());
    EXPECT_TRUE(doc.processes.empty());
    EXPECT_TRUE(doc.errors.empty());
    EXPECT_FALSE(doc.hasPriorityDeclaration());
    EXPECT_FALSE(doc.hasStrictInvariants());
    EXPECT_FALSE(doc.hasStopWatch());
    EXPECT_FALSE(doc.hasStrictLowerBoundOnControllableEdges());
    EXPECT_FALSE(doc.urgentEdgeClockGuards);
    EXPECT_FALSE(doc.guardedBroadcastReceivers);
    EXPECT_EQ(doc.syncStyle, 0);
    EXPECT_TRUE(doc.supportedMethods.symbolic && doc.supportedMethods.stochastic &&
                doc.supportedMethods.concrete);
    EXPECT_TRUE(doc.queriesEmpty());
    EXPECT_TRUE(doc.getDynamicTemplates().empty());
    EXPECT_TRUE(doc.getBeforeUpdate().empty());
    EXPECT_TRUE(doc.observerName.empty());
    // Writing through one name and reading through the other shows that both reach the same
    // string.
    doc.observerProcessName = "Observer";
    EXPECT_EQ(doc.observerName, "Observer");
    EXPECT_FALSE(doc.globals.frame.isNull());
    EXPECT_FALSE(doc.globals.frame.hasParent());
}

TEST_F(DocumentConstructionTest, TemplateHoldsItsParametersFirst)
{
    frame_t params = parameters({"x", "y"});
    template_t& t = doc.addTemplate("P", params, position_t(3, 4));
    ASSERT_EQ(t.frame.getSize(), 2u);
    // Compares the symbols themselves, so a frame holding new symbols with equal names would not
    // pass.
    EXPECT_EQ(t.frame[0], params[0]);
    EXPECT_EQ(t.frame[1], params[1]);
    EXPECT_EQ(t.frame.getParent(), doc.globals.frame);
    EXPECT_EQ(t.unbound, 2u);
    EXPECT_EQ(t.arguments, 0u);
    EXPECT_EQ(t.templ, &t);
    EXPECT_EQ(t.uid.getType().getKind(), INSTANCE);
    EXPECT_EQ(t.uid.getData(), static_cast<void*>(&t));
    EXPECT_EQ(t.uid.getPosition(), position_t(3, 4));
    EXPECT_TRUE(t.isTA);
    EXPECT_FALSE(t.dynamic);

    // The false argument for isTA selects the LSC instance type instead of the ordinary one.
    template_t& chart = doc.addTemplate("C", frame_t::createFrame(), position_t(), false, "type", "invariant");
    EXPECT_EQ(chart.uid.getType().getKind(), LSC_INSTANCE);
    EXPECT_EQ(chart.mode, "invariant");
    EXPECT_TRUE(chart.isInvariant());
    t.mode = "invariant";
    EXPECT_FALSE(t.isInvariant());  // an automaton is never an invariant chart
}

TEST_F(DocumentConstructionTest, DynamicTemplatesAreNumberedAndIndexed)
{
    template_t& a = doc.addDynamicTemplate("A", frame_t::createFrame(), position_t());
    // The list is read once between the two additions, so a result kept from the first call and
    // not renewed would be noticed in the second.
    EXPECT_EQ(doc.getDynamicTemplates(), std::vector<template_t*>{&a});
    template_t& b = doc.addDynamicTemplate("B", frame_t::createFrame(), position_t());
    EXPECT_EQ(doc.getDynamicTemplates(), (std::vector<template_t*>{&a, &b}));
    EXPECT_EQ(a.dynindex, 0);
    EXPECT_EQ(b.dynindex, 1);
    for (template_t* t : {&a, &b}) {
        EXPECT_TRUE(t->isTA);
        EXPECT_TRUE(t->dynamic);
        EXPECT_FALSE(t->isDefined);
    }

    // An ordinary template with the name of a dynamic one wins in findTemplate, while
    // findDynamicTemplate still returns the dynamic one. B has no ordinary counterpart, so
    // findTemplate falls back to the dynamic template.
    template_t& ordinary = doc.addTemplate("A", frame_t::createFrame(), position_t());
    EXPECT_EQ(doc.findTemplate("A"), &ordinary);
    EXPECT_EQ(doc.findDynamicTemplate("A"), &a);
    EXPECT_EQ(doc.findTemplate("B"), &b);
    EXPECT_EQ(doc.findDynamicTemplate("P"), nullptr);
    // "AB" begins with the name of an existing template, so a lookup by prefix would wrongly find
    // one.
    EXPECT_EQ(doc.findTemplate("AB"), nullptr);
}

TEST_F(DocumentConstructionTest, InstanceBindsArgumentsAfterItsOwnParameters)
{
    frame_t tparams = parameters({"x", "y"});
    template_t& t = doc.addTemplate("T", tparams, position_t());
    frame_t own = parameters({"a"});
    // The first argument refers to the instance's own parameter a, the second is a constant: x is
    // bound to a and y to 5, and only a remains unbound.
    std::vector<expression_t> args{expression_t::createIdentifier(own[0]), num(5)};
    instance_t& i = doc.addInstance("I", t, own, args, position_t());

    ASSERT_EQ(i.parameters.getSize(), 3u);
    EXPECT_EQ(i.parameters[0].getName(), "a");
    EXPECT_EQ(i.parameters[1], tparams[0]);
    EXPECT_EQ(i.parameters[2], tparams[1]);
    EXPECT_EQ(i.unbound, 1u);
    EXPECT_EQ(i.arguments, 2u);
    EXPECT_EQ(i.templ, &t);
    ASSERT_EQ(i.mapping.size(), 2u);
    // Asks for the same underlying expression, not merely an equal one.
    EXPECT_TRUE(i.mapping.at(tparams[0]).sameData(args[0]));
    EXPECT_EQ(i.mapping.at(tparams[1]).getValue(), 5);
    EXPECT_EQ(i.uid.getType().getKind(), INSTANCE);
    EXPECT_EQ(i.uid.getData(), static_cast<void*>(&i));

    // The template is used as source a second time, now with both parameters bound to constants.
    // The two size checks show that each kind of instance goes to its own list.
    instance_t& lsc = doc.addLscInstance("L", t, frame_t::createFrame(), {num(1), num(2)}, position_t());
    EXPECT_EQ(lsc.uid.getType().getKind(), LSC_INSTANCE);
    EXPECT_EQ(doc.lscInstances.size(), 1u);
    EXPECT_EQ(doc.instances.size(), 1u);
}

TEST_F(DocumentConstructionTest, TooManyInstanceArgumentsAreRefusedBeforeAnythingIsAdded)
{
    template_t& t = doc.addTemplate("T", parameters({"x"}), position_t());
    // Counted after the template was added, so its symbol is included and any further growth would
    // come from the refused calls.
    const uint32_t globals = doc.globals.frame.getSize();
    EXPECT_THROW(doc.addInstance("I", t, frame_t::createFrame(), {num(1), num(2)}, position_t()), Bug);
    EXPECT_THROW(doc.addLscInstance("L", t, frame_t::createFrame(), {num(1), num(2)}, position_t()), Bug);
    // The record is built outside the document to reach the check inside bindInstanceArguments
    // itself. Its arguments stay 0 because the check precedes every write.
    instance_t line;
    EXPECT_THROW(Document::bindInstanceArguments(line, t, frame_t::createFrame(), {num(1), num(2)}), Bug);
    EXPECT_TRUE(doc.instances.empty());
    EXPECT_TRUE(doc.lscInstances.empty());
    EXPECT_EQ(doc.globals.frame.getSize(), globals);
    EXPECT_EQ(line.arguments, 0u);
}

TEST_F(DocumentConstructionTest, BindInstanceArgumentsFillsAnExistingRecord)
{
    frame_t tparams = parameters({"x"});
    template_t& t = doc.addTemplate("T", tparams, position_t());
    template_t& chart = doc.addTemplate("C", frame_t::createFrame(), position_t(), false);
    // The instance line already belongs to the chart; binding fills it in place and adds nothing
    // to the document's instance lists.
    instanceLine_t& line = chart.addInstanceLine();
    Document::bindInstanceArguments(line, t, frame_t::createFrame(), {num(7)});
    EXPECT_EQ(line.templ, &t);
    EXPECT_EQ(line.unbound, 0u);
    EXPECT_EQ(line.arguments, 1u);
    EXPECT_EQ(line.mapping.at(tparams[0]).getValue(), 7);
    // The one parameter is x, taken over from the template, as the frame passed in was empty. It
    // is bound to 7, which is why unbound is 0.
    EXPECT_EQ(line.parameters.getSize(), 1u);
}

TEST_F(DocumentConstructionTest, ProcessTypeFollowsUnboundParameters)
{
    template_t& t = doc.addTemplate("T", parameters({"x"}), position_t());
    // Binding x but bringing in a new parameter a leaves one parameter unbound, so this instance
    // becomes a process set. The next one binds x and adds none, so it becomes a plain process.
    instance_t& partial = doc.addInstance("Partial", t, parameters({"a"}), {num(1)}, position_t());
    instance_t& complete = doc.addInstance("Complete", t, frame_t::createFrame(), {num(2)}, position_t());
    doc.addProcess(partial, position_t());
    doc.addProcess(complete, position_t(8, 9));

    ASSERT_EQ(doc.processes.size(), 2u);
    instance_t& set = doc.processes.front();
    instance_t& process = doc.processes.back();
    EXPECT_EQ(set.uid.getType().getKind(), PROCESS_SET);
    EXPECT_EQ(process.uid.getType().getKind(), PROCESS);
    EXPECT_EQ(process.uid.getName(), "Complete");
    EXPECT_EQ(process.uid.getPosition(), position_t(8, 9));
    EXPECT_EQ(process.uid.getData(), static_cast<void*>(&process));
    // The process is a copy of the instance but must not keep its symbol.
    EXPECT_NE(process.uid, complete.uid);
    EXPECT_EQ(process.templ, &t);
    symbol_t found;
    ASSERT_TRUE(doc.globals.frame.resolve("Complete", found));
    EXPECT_EQ(found, process.uid);  // the process hides the instance of the same name
}

TEST_F(DocumentConstructionTest, ProcessTypeListsTheTemplatesScopeWhenTheProcessIsMade)
{
    // Every process type names the template's symbols as they stand when the
    // process is added: processes added before a change of the scope keep
    // the old list, those added after it show the new one.
    template_t& t = doc.addTemplate("T", parameters({"x"}), position_t());
    template_t& u = doc.addTemplate("U", parameters({"y"}), position_t());
    doc.addVariable(t, intType, "v", expression_t(), position_t());
    std::vector<instance_t*> made;
    // Binds the template's single parameter to a constant, so nothing is unbound and addProcess
    // takes the type from processTypeOf. The address of the new record is kept for the checks at
    // the end, which relies on the process list not moving its elements.
    const auto process = [&](template_t& templ, const char* name) {
        instance_t& i = doc.addInstance(name, templ, frame_t::createFrame(), {num(1)}, position_t());
        doc.addProcess(i, position_t());
        made.push_back(&doc.processes.back());
    };
    // A process of another template is added between two of the same one. C must list the symbols
    // of t again, so the remembered type has to be kept per template.
    process(t, "A");
    process(u, "B");
    process(t, "C");
    // The frame grows from two symbols to three, so the size comparison alone is enough to give D
    // a new type.
    doc.addVariable(t, type_t::createPrimitive(CLOCK), "c", expression_t(), position_t());
    process(t, "D");
    // Symbol 1 is v, as x takes index 0. Number and names of the symbols stay the same here, so
    // only the comparison of the types can tell that the remembered type is outdated.
    t.frame[1].setType(type_t::createPrimitive(BOOL));
    process(t, "E");

    struct Expected
    {
        const char* name;
        std::vector<std::string> labels;
        std::vector<kind_t> kinds;
    };
    const Expected expected[] = {
        {"A", {"x", "v"}, {INT, INT}},
        {"B", {"y"}, {INT}},
        {"C", {"x", "v"}, {INT, INT}},
        {"D", {"x", "v", "c"}, {INT, INT, CLOCK}},
        {"E", {"x", "v", "c"}, {INT, BOOL, CLOCK}},
    };
    // An assertion is used because the loop indexes expected by the position in made; different
    // sizes would read past the array.
    ASSERT_EQ(made.size(), std::size(expected));
    for (std::size_t k = 0; k < made.size(); ++k) {
        // Adds the process name to every failure message of this round.
        SCOPED_TRACE(expected[k].name);
        const type_t type = made[k]->uid.getType();
        EXPECT_EQ(made[k]->uid.getName(), expected[k].name);
        EXPECT_EQ(type.getKind(), PROCESS);
        // Stops the test on a wrong size, before the inner loop could index labels or kinds that
        // do not exist.
        ASSERT_EQ(type.size(), expected[k].labels.size());
        for (uint32_t i = 0; i < type.size(); ++i) {
            EXPECT_EQ(type.getLabel(i), expected[k].labels[i]);
            EXPECT_EQ(type[i].getKind(), expected[k].kinds[i]);
        }
    }
}

TEST_F(DocumentConstructionTest, RemoveProcess)
{
    template_t& t = doc.addTemplate("T", frame_t::createFrame(), position_t());
    // A template can be passed as the instance itself. It has no parameters, so nothing is unbound
    // and the result is a plain process.
    doc.addProcess(t, position_t());
    doc.addProcess(t, position_t());
    // The symbols are copied before the removal, because the record that holds the first one is
    // erased by it. Both processes are called T, so the removal has to go by symbol and not by
    // name.
    symbol_t first = doc.processes.front().uid;
    symbol_t second = doc.processes.back().uid;
    doc.removeProcess(first);
    ASSERT_EQ(doc.processes.size(), 1u);
    EXPECT_EQ(doc.processes.front().uid, second);
    EXPECT_EQ(doc.globals.frame.getIndexOfSymbol(first), -1);

    // A symbol held by no process only leaves the frame.
    variable_t* v = doc.addVariable(doc.globals, intType, "v", expression_t(), position_t());
    doc.removeProcess(v->uid);
    EXPECT_EQ(doc.processes.size(), 1u);
    EXPECT_EQ(doc.globals.frame.getIndexOf("v"), -1);
}

TEST_F(DocumentConstructionTest, DuplicateVariableIsAddedAndReported)
{
    variable_t* first = doc.addVariable(doc.globals, intType, "x", num(1), position_t());
    EXPECT_EQ(typeError([&] { doc.addVariable(doc.globals, intType, "x", num(2), position_t()); }),
              "$Duplicate_definition_of x");
    ASSERT_EQ(doc.globals.variables.size(), 2u);
    variable_t& second = doc.globals.variables.back();
    // The initialiser 2 is lost because the exception is thrown before it is stored, while the
    // first variable keeps its 1.
    EXPECT_TRUE(second.init.empty());
    EXPECT_EQ(first->init.getValue(), 1);
    symbol_t found;
    ASSERT_TRUE(doc.globals.frame.resolve("x", found));
    // Resolving the name yields the later symbol, whose data pointer leads to the second record
    // even though its declaration was reported.
    EXPECT_EQ(found, second.uid);
    EXPECT_EQ(found.getData(), static_cast<void*>(&second));
    EXPECT_EQ(doc.globals.frame.getSize(), 2u);
}

TEST_F(DocumentConstructionTest, FunctionLocalsAndDuplicateFunctions)
{
    function_t* f = nullptr;
    EXPECT_TRUE(doc.globals.addFunction(type_t::createFunction(intType, {}, {}), "f", position_t(), f));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->uid.getData(), static_cast<void*>(f));
    function_t* again = nullptr;
    // A second function of the same name is signalled by the return value, without an exception,
    // and out still receives a record of its own.
    EXPECT_FALSE(doc.globals.addFunction(type_t::createFunction(intType, {}, {}), "f", position_t(), again));
    EXPECT_NE(again, f);
    EXPECT_EQ(doc.globals.functions.size(), 2u);

    frame_t scope = frame_t::createFrame(doc.globals.frame);
    variable_t* l = doc.addVariableToFunction(*f, scope, intType, "l", num(4), position_t());
    EXPECT_EQ(f->variables.size(), 1u);
    // The symbol is visible through the test's own handle although the frame was passed by value.
    // It has index 0 because the global f lies in the parent frame.
    EXPECT_EQ(scope.getIndexOf("l"), 0);
    EXPECT_EQ(l->init.getValue(), 4);
    EXPECT_EQ(typeError([&] { doc.addVariableToFunction(*f, scope, intType, "l", num(5), position_t()); }),
              "$Duplicate_definition_of l");
    // The duplicate local is kept in the function's list as well, just as for global variables.
    EXPECT_EQ(f->variables.size(), 2u);
}

TEST_F(DocumentConstructionTest, LocationsBranchpointsAndEdges)
{
    template_t& t = doc.addTemplate("T", frame_t::createFrame(), position_t());
    location_t& a = t.addLocation("a", num(1), expression_t(), position_t());
    branchpoint_t& b = t.addBranchpoint("b", position_t());
    EXPECT_EQ(a.nr, 0);
    EXPECT_EQ(a.uid.getType().getKind(), LOCATION);
    EXPECT_EQ(b.uid.getType().getKind(), BRANCHPOINT);
    // Unlike a duplicate variable, a duplicate location is stored complete before the exception,
    // so its number, invariant and rate can be checked below.
    EXPECT_EQ(typeError([&] { t.addLocation("a", num(2), num(3), position_t()); }), "$Duplicate_definition_of a");
    ASSERT_EQ(t.locations.size(), 2u);
    EXPECT_EQ(t.locations[1].nr, 1);
    EXPECT_EQ(t.locations[1].invariant.getValue(), 2);
    EXPECT_EQ(t.locations[1].exponentialRate.getValue(), 3);
    EXPECT_EQ(typeError([&] { t.addBranchpoint("b", position_t()); }), "$Duplicate_definition_of b");
    EXPECT_EQ(t.branchpoints.size(), 2u);

    edge_t& e0 = t.addEdge(a.uid, a.uid, true, "act");
    // The source is a branchpoint, so srcb is set and src is null, while the location at the other
    // end gives the reverse for dst and dstb.
    edge_t& e1 = t.addEdge(b.uid, a.uid, false, "");
    EXPECT_EQ(e0.nr, 0);
    EXPECT_EQ(e1.nr, 1);
    EXPECT_EQ(e0.src, &a);
    EXPECT_TRUE(e0.control);
    EXPECT_EQ(e0.actname, "act");
    EXPECT_EQ(e1.src, nullptr);
    EXPECT_EQ(e1.srcb, &b);
    EXPECT_EQ(e1.dst, &a);
    EXPECT_EQ(e1.dstb, nullptr);
    EXPECT_EQ(&t.locations.front(), &a);  // earlier records did not move

    // A committed location is still a location for the edge.
    location_t& c = t.addLocation("c", expression_t(), expression_t(), position_t());
    // The type now has a prefix around the location, so the edge must recognise its source by
    // is(LOCATION), which looks through the prefix.
    c.uid.setType(type_t::createPrimitive(LOCATION).createPrefix(COMMITTED));
    EXPECT_EQ(t.addEdge(c.uid, b.uid, false, "").src, &c);
}

TEST_F(DocumentConstructionTest, CopyVariablesSharesTheRecordsSymbols)
{
    template_t& from = doc.addTemplate("F", frame_t::createFrame(), position_t());
    template_t& to = doc.addTemplate("G", frame_t::createFrame(), position_t());
    variable_t* v = doc.addVariable(from, intType, "v", num(3), position_t());
    doc.copyVariables(from, to);
    ASSERT_EQ(to.variables.size(), 1u);
    EXPECT_EQ(to.variables.front().uid, v->uid);
    EXPECT_TRUE(to.variables.front().init.sameData(v->init));
    // The target's frame was empty, so the shared symbol takes index 0.
    EXPECT_EQ(to.frame.getIndexOfSymbol(v->uid), 0);
    // Copying does not redirect the symbol: its data is still the variable of the first template.
    EXPECT_EQ(v->uid.getData(), static_cast<void*>(v));
}

TEST_F(DocumentConstructionTest, Priorities)
{
    // Priority 0 makes an entry in the map but leaves the document without a priority declaration;
    // the later value 2 sets the flag.
    doc.setProcPriority("P", 0);
    EXPECT_FALSE(doc.hasPriorityDeclaration());
    EXPECT_EQ(doc.procPriority.count("P"), 1u);
    // Two names that were never set must give the same value. The test does not fix which value
    // that is.
    EXPECT_EQ(doc.getProcPriority("Unknown"), doc.getProcPriority("Other"));
    doc.setProcPriority("P", 2);
    EXPECT_TRUE(doc.hasPriorityDeclaration());
    EXPECT_EQ(doc.getProcPriority("P"), 2);
}

TEST_F(DocumentConstructionTest, ChannelPriorityText)
{
    frame_t f = doc.globals.frame;
    symbol_t a = f.add("a", type_t::createPrimitive(CHANNEL), position_t(), nullptr);
    symbol_t b = f.add("b", type_t::createPrimitive(CHANNEL), position_t(), nullptr);
    // An empty expression stands for the default channel and prints as "default". With the two
    // additions that follow, the first declaration reads "default, a < default".
    doc.beginChanPriority(expression_t());
    doc.addChanPriority(',', expression_t::createIdentifier(a));
    doc.addChanPriority('<', expression_t());
    // A second begin closes the first declaration, so the next addition goes to b and leaves the
    // earlier text unchanged.
    doc.beginChanPriority(expression_t::createIdentifier(b));
    doc.addChanPriority('<', expression_t::createIdentifier(a));
    EXPECT_TRUE(doc.hasPriorityDeclaration());
    ASSERT_EQ(doc.getChanPriorities().size(), 2u);
    EXPECT_EQ(doc.getChanPriorities().front().toString(), "chan priority default, a < default");
    EXPECT_EQ(doc.getChanPriorities().back().toString(), "chan priority b < a");
}

TEST_F(DocumentConstructionTest, ChannelPriorityContinuedBeforeBegunIsABug)
{
    EXPECT_THROW(doc.addChanPriority(',', num(1)), Bug);
    // The refused call must not start a declaration of its own.
    EXPECT_TRUE(doc.getChanPriorities().empty());
}

TEST_F(DocumentConstructionTest, ErrorsAndWarningsResolveTheirLines)
{
    doc.addPosition(1, 0, 1, "P");
    doc.addPosition(11, 10, 2, "P");
    // The second line starts at position 11, so positions 13 and 15 are its columns 2 and 4.
    doc.addError(position_t(13, 15), "M", "ctx");
    // The warning spans both lines: 2 minus 1 gives column 1 of the first line, and 13 minus 11
    // gives column 2 of the second.
    doc.addWarning(position_t(2, 13), "W", "");
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].toString(), "M in P at line 2 column 2 to line 2 column 4");
    EXPECT_EQ(doc.errors[0].context, "ctx");
    ASSERT_EQ(doc.warnings.size(), 1u);
    EXPECT_EQ(doc.warnings[0].toString(), "W in P at line 1 column 1 to line 2 column 2");
    // Position 5 lies before the last entry at 11, and entries have to be added in rising order.
    EXPECT_THROW(doc.addPosition(5, 0, 3, "P"), std::logic_error);
}

TEST_F(DocumentConstructionTest, ErrorWithoutUsablePositionIsKeptUnpositioned)
{
    // Before any position exists, and for the unknown position, the error is
    // recorded (not lost to an exception) and reads as an unknown position.
    doc.addError(position_t(3, 4), "$Early", "");
    doc.addWarning(position_t(), "$Early_warning", "");
    // From here on the table is not empty, so the next error is unpositioned only because its own
    // position is unknown.
    doc.addPosition(0, 0, 1, "");
    doc.addError(position_t(), "$Nowhere", "");
    ASSERT_EQ(doc.errors.size(), 2u);
    ASSERT_EQ(doc.warnings.size(), 1u);
    // The name is qualified because some C libraries declare a global error_t, which would make
    // the bare name ambiguous together with the using directive.
    const QOVA::error_t* records[] = {&doc.errors[0], &doc.errors[1], &doc.warnings[0]};
    for (const QOVA::error_t* e : records) {
        EXPECT_TRUE(e->hasUnknownPosition()) << e->message;
        // The raw line entries lie beyond the range, as the protocol tests them.
        EXPECT_TRUE(e->position.start < e->start.position || e->position.end < e->end.position) << e->message;
        EXPECT_EQ(e->toString(), e->message + " (Unknown position in document)");
    }
}

TEST_F(DocumentConstructionTest, QueriesAreMovedIn)
{
    query_t q;
    q.formula = "A[] not deadlock";
    q.options.push_back({"name", "value"});
    // The query is moved into the document, so q is not read again and the checks go through
    // getQueries.
    doc.addQuery(std::move(q));
    EXPECT_FALSE(doc.queriesEmpty());
    EXPECT_EQ(doc.getQueries()[0].formula, "A[] not deadlock");
    // The test sets no expectation, so these two numbers are the defaults of a new query and must
    // survive the move.
    EXPECT_EQ(doc.getQueries()[0].expectation.status, 4);
    EXPECT_EQ(doc.getQueries()[0].expectation.value_type, 3);
}

}  // namespace
