/*
 * Walks a document and reports its parts to a visitor, which may change the records it is handed.
 * The global frame is gone through twice: first for declarations, by the helper that also serves
 * template frames, and then, after both template lists, for instances and processes. The type of a
 * symbol decides which operation receives the record behind it.
 */
#include "qova/document/system_visitor.h"

namespace QOVA {

namespace {

/** Hands every declared element of the frame to the visitor, in frame order. */
void visitFrame(SystemVisitor& visitor, frame_t& frame)
{
    // The size is read once, so symbols that a visitor adds to this frame during the walk are not
    // reached by this loop.
    for (int32_t i = 0, n = static_cast<int32_t>(frame.getSize()); i < n; ++i) {
        symbol_t& symbol = frame[i];
        type_t type = symbol.getType();
        // Settled before arrays are stripped and without touching the data, so a type definition
        // is reported even when its symbol carries null.
        if (type.getKind() == TYPEDEF) {
            visitor.visitTypeDef(symbol);
            continue;
        }
        type = type.stripArray();
        void* data = symbol.getData();
        if (type.is(INT) || type.is(STRING) || type.is(DOUBLE) || type.is(BOOL) || type.is(CLOCK) ||
            type.is(CHANNEL) || type.is(SCALAR) || type.getKind() == RECORD) {
            // Variables; a parameter has no declared object and is passed over.
            if (data != nullptr)
                visitor.visitVariable(*static_cast<variable_t*>(data));
        } else if (type.is(LOCATION) || type.is(LOCATION_EXPR)) {
            // Locations, functions and instance lines must carry their record in the symbol, since
            // it is dereferenced directly.
            visitor.visitLocation(*static_cast<location_t*>(data));
        } else if (type.is(FUNCTION)) {
            visitor.visitFunction(*static_cast<function_t*>(data));
        } else if (type.is(EXTERNAL_FUNCTION)) {
            // the external library's code has nothing to visit
        } else if (type.is(INSTANCE_LINE)) {
            visitor.visitInstanceLine(*static_cast<instanceLine_t*>(data));
        }
    }
}

void visitTemplate(SystemVisitor& visitor, template_t& templ)
{
    if (!visitor.visitTemplateBefore(templ))
        return;
    visitFrame(visitor, templ.frame);
    for (edge_t& e : templ.edges)
        visitor.visitEdge(e);
    for (message_t& m : templ.messages)
        visitor.visitMessage(m);
    for (update_t& u : templ.updates)
        visitor.visitUpdate(u);
    for (condition_t& c : templ.conditions)
        visitor.visitCondition(c);
    visitor.visitTemplateAfter(templ);
}

}  // namespace

void Document::accept(SystemVisitor& visitor)
{
    visitor.visitSystemBefore(this);
    visitFrame(visitor, globals.frame);
    for (template_t& t : templates)
        visitTemplate(visitor, t);
    for (template_t& t : dynamicTemplates)
        visitTemplate(visitor, t);

    // Instances and processes match no branch of visitFrame, so this second pass reports them once
    // the templates have been visited.
    frame_t& global = globals.frame;
    for (int32_t i = 0, n = static_cast<int32_t>(global.getSize()); i < n; ++i) {
        symbol_t& symbol = global[i];
        type_t type = symbol.getType().stripArray();
        if (type.is(PROCESS) || type.is(PROCESS_SET))
            visitor.visitProcess(*static_cast<instance_t*>(symbol.getData()));
        else if (type.is(INSTANCE) || type.is(LSC_INSTANCE))
            visitor.visitInstance(*static_cast<instance_t*>(symbol.getData()));
    }

    for (iodecl_t& d : globals.iodecl)
        visitor.visitIODecl(d);
    for (progress_t& p : globals.progress)
        visitor.visitProgressMeasure(p);
    for (gantt_t& g : globals.ganttChart)
        visitor.visitGanttChart(g);
    visitor.visitSystemAfter(this);
}

}  // namespace QOVA
