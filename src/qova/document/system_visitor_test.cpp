/*
 * Builds small documents by hand, walks them with a recording visitor and compares the whole log
 * with the expected one, so a missing, extra or misplaced visit fails the test. The large case
 * mixes symbols that are reported with ones that must stay silent. The last case lets a visitor
 * write to a record and reads the change back from the document.
 */
#include "qova/document/system_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QOVA;

/** Records every visit as a short text; skips the template named "Q". */
class Recorder : public SystemVisitor
{
public:
    std::vector<std::string> log;

    void visitSystemBefore(Document*) override { log.push_back("before"); }
    void visitSystemAfter(Document*) override { log.push_back("after"); }
    void visitVariable(variable_t& v) override { log.push_back("var:" + v.uid.getName()); }
    bool visitTemplateBefore(template_t& t) override
    {
        log.push_back("template:" + t.uid.getName());
        // False for Q must suppress its frame, its lists and its end entry, leaving just the line
        // logged above.
        return t.uid.getName() != "Q";
    }
    void visitTemplateAfter(template_t& t) override { log.push_back("end:" + t.uid.getName()); }
    void visitLocation(location_t& l) override { log.push_back("loc:" + l.uid.getName()); }
    void visitEdge(edge_t& e) override { log.push_back("edge:" + std::to_string(e.nr)); }
    void visitInstance(instance_t& i) override { log.push_back("instance:" + i.uid.getName()); }
    void visitProcess(instance_t& p) override { log.push_back("process:" + p.uid.getName()); }
    void visitFunction(function_t& f) override { log.push_back("function:" + f.uid.getName()); }
    void visitTypeDef(symbol_t s) override { log.push_back("typedef:" + s.getName()); }
    void visitIODecl(iodecl_t& d) override { log.push_back("iodecl:" + d.instanceName); }
    void visitProgressMeasure(progress_t& p) override { log.push_back("progress:" + p.measure.toString()); }
    void visitGanttChart(gantt_t& g) override { log.push_back("gantt:" + g.name); }
    void visitInstanceLine(instanceLine_t& l) override { log.push_back("line:" + std::to_string(l.instanceNr)); }
    void visitMessage(message_t& m) override { log.push_back("message:" + std::to_string(m.nr)); }
    void visitCondition(condition_t& c) override { log.push_back("condition:" + std::to_string(c.nr)); }
    void visitUpdate(update_t& u) override { log.push_back("update:" + std::to_string(u.nr)); }
};

TEST(SystemVisitorTest, EmptyDocument)
{
    Document doc;
    Recorder r;
    doc.accept(r);
    EXPECT_EQ(r.log, (std::vector<std::string>{"before", "after"}));
}

// The global frame holds more than the declarations: templates and instances put symbols there
// too, which is why P, Q, C and D come up again as instances after the template walks.
TEST(SystemVisitorTest, WalkOrderOfAHandBuiltDocument)
{
    Document doc;
    const position_t nowhere;
    type_t intType = type_t::createPrimitive(INT);
    auto num = [](int v) { return expression_t::createConstant(v); };

    // Global declarations: a type definition, an int, an array of int, a
    // clock, a function, and a symbol without a record (like a parameter).
    doc.globals.frame.add("T", type_t::createTypeDef("T", intType), nowhere, nullptr);
    doc.addVariable(doc.globals, intType, "x", expression_t(), nowhere);
    doc.addVariable(doc.globals, type_t::createArray(intType, intType.createRange(num(0), num(1))), "a",
                    expression_t(), nowhere);
    doc.addVariable(doc.globals, type_t::createPrimitive(CLOCK), "c", expression_t(), nowhere);
    function_t* f = nullptr;
    doc.globals.addFunction(type_t::createFunction(intType, {}, {}), "f", nowhere, f);
    // With null data and a variable type, n is passed over by visitFrame, so the log has no var:n.
    doc.globals.frame.add("n", intType, nowhere, nullptr);

    // Template P: a parameter, a variable, two locations around a branch point, two edges.
    frame_t params = frame_t::createFrame();
    // The parameter also carries null data, so p is absent from the entries of P.
    params.add("p", intType, nowhere, nullptr);
    template_t& p = doc.addTemplate("P", params, nowhere);
    doc.addVariable(p, intType, "v", expression_t(), nowhere);
    location_t& l0 = p.addLocation("l0", expression_t(), expression_t(), nowhere);
    // The branch point sits between the locations, yet no branch of visitFrame takes it, so loc:l0
    // is followed directly by loc:l1.
    branchpoint_t& b = p.addBranchpoint("b", nowhere);
    location_t& l1 = p.addLocation("l1", expression_t(), expression_t(), nowhere);
    p.addEdge(l0.uid, b.uid, false, "");
    p.addEdge(b.uid, l1.uid, false, "");
    p.progress.push_back({expression_t(), num(99)});  // a template's progress measure is not visited

    // Template Q is skipped by the visitor.
    template_t& q = doc.addTemplate("Q", frame_t::createFrame(), nowhere);
    q.addLocation("hidden", expression_t(), expression_t(), nowhere);

    // Chart C: one instance line; a condition, a message and an update added in that order.
    template_t& c = doc.addTemplate("C", frame_t::createFrame(), nowhere, false);
    instanceLine_t& line = c.addInstanceLine();
    // The symbol's data must point to the line itself, because visitFrame casts it back to
    // instanceLine_t.
    line.uid = c.frame.add("L", type_t::createPrimitive(INSTANCE_LINE), nowhere, &line);
    // The log shows message, update, condition instead, since visitTemplate goes through the three
    // lists in its own order.
    c.addCondition({line.uid}, 5, false, false);
    c.addMessage(line.uid, line.uid, 5, false);
    c.addUpdate(line.uid, 5, false);

    // Kept in a separate list that is walked after the ordinary templates, so D follows C.
    doc.addDynamicTemplate("D", frame_t::createFrame(), nowhere);
    instance_t& i = doc.addInstance("I", p, frame_t::createFrame(), {num(1)}, nowhere);
    doc.addProcess(i, nowhere);
    // Q is still reported as an instance and a process; refusing its template affects the template
    // walk alone.
    doc.addProcess(q, nowhere);

    doc.globals.addIODecl().instanceName = "io";
    doc.globals.progress.push_back({expression_t(), num(3)});
    doc.globals.ganttChart.emplace_back("g");

    Recorder r;
    doc.accept(r);
    const std::vector<std::string> expected{
        "before",
        "typedef:T", "var:x", "var:a", "var:c", "function:f",
        "template:P", "var:v", "loc:l0", "loc:l1", "edge:0", "edge:1", "end:P",
        "template:Q",
        "template:C", "line:0", "message:0", "update:0", "condition:0", "end:C",
        "template:D", "end:D",
        "instance:P", "instance:Q", "instance:C", "instance:D", "instance:I", "process:I", "process:Q",
        "iodecl:io", "progress:3", "gantt:g",
        "after",
    };
    EXPECT_EQ(r.log, expected);
}

TEST(SystemVisitorTest, VisitorChangesTheDocumentsOwnRecords)
{
    Document doc;
    template_t& t = doc.addTemplate("P", frame_t::createFrame(), position_t());
    t.addLocation("l", expression_t(), expression_t(), position_t());

    struct SetInvariant : SystemVisitor
    {
        void visitLocation(location_t& l) override { l.invariant = expression_t::createConstant(1); }
    } visitor;
    doc.accept(visitor);
    // The reference t was obtained before the walk, so the value 1 is seen only if visitLocation
    // received the stored record and not a copy.
    EXPECT_EQ(t.locations.front().invariant.getValue(), 1);
}

}  // namespace
