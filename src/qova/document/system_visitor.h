#pragma once
// A walk over a whole document (Document::accept) in a fixed order: global
// declarations, templates with their declarations, edges and chart elements,
// dynamic templates, instances and processes, IO declarations, progress
// measures and gantt charts. Every operation does nothing by default.

#include "qova/document/document.h"

namespace QOVA {

class SystemVisitor
{
public:
    virtual ~SystemVisitor() = default;
    virtual void visitSystemBefore(Document*) {}
    virtual void visitSystemAfter(Document*) {}
    virtual void visitVariable(variable_t&) {}
    /** Answering false skips the template entirely (visitTemplateAfter included). */
    virtual bool visitTemplateBefore(template_t&) { return true; }
    virtual void visitTemplateAfter(template_t&) {}
    virtual void visitLocation(location_t&) {}
    virtual void visitEdge(edge_t&) {}
    virtual void visitInstance(instance_t&) {}
    virtual void visitProcess(instance_t&) {}
    virtual void visitFunction(function_t&) {}
    virtual void visitTypeDef(symbol_t) {}
    virtual void visitIODecl(iodecl_t&) {}
    virtual void visitProgressMeasure(progress_t&) {}
    virtual void visitGanttChart(gantt_t&) {}
    virtual void visitInstanceLine(instanceLine_t&) {}
    virtual void visitMessage(message_t&) {}
    virtual void visitCondition(condition_t&) {}
    virtual void visitUpdate(update_t&) {}
};

}  // namespace QOVA
