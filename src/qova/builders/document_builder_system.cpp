// Instantiations, the system line, process and channel priorities, progress
// measures, gantt charts, the model's before and after updates and dynamic
// templates.

#include "qova/builders/document_builder.h"

#include "qova/document/type_exception.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace QOVA {

namespace {

/** A reference type, found under any prefixes; empty when there is none. */
type_t findReference(type_t type)
{
    // An empty type, a prefix without a child or a type that is no prefix ends the walk, so
    // type[0] is read where a child exists.
    while (!type.empty() && type.getKind() != REF && type.isPrefix() && type.size() > 0)
        type = type[0];
    return !type.empty() && type.getKind() == REF ? type : type_t();
}

bool isTemplateKind(const symbol_t& symbol)
{
    const kind_t kind = symbol.getType().getKind();
    return kind == INSTANCE || kind == LSC_INSTANCE;
}

}  // namespace

// Errors are reported but do not stop the method: the argument scope opens in any case, so the
// arguments have a frame to resolve in and instantiationEnd has one to close.
void DocumentBuilder::instantiationBegin(const char* name, std::size_t, const char* templateName)
{
    if (innermostFrame().getIndexOf(name) != -1)
        handleError(duplicateDefinitionError(name));
    symbol_t templ;
    // instantiationEnd repeats this test without a report, so a bad template name yields one
    // error.
    if (!resolve(templateName, templ) || !isTemplateKind(templ))
        report("$Not_a_template");
    openArgumentScope();
}

// Moves the parameters gathered in parameterFrame into a new scope, so that in R(int c) = P(c, 5)
// the argument c resolves to R's own parameter. parameterFrame is then replaced, or the next
// declaration would inherit them.
void DocumentBuilder::openArgumentScope()
{
    if (argumentScopeDepth != 0)
        truncateScopes(argumentScopeDepth);
    argumentScopeDepth = scopeDepth();
    frame_t frame = frame_t::createFrame(innermostFrame());
    frame.addAll(parameterFrame);
    pushFrame(frame);
    parameterFrame = frame_t::createFrame();
}

frame_t DocumentBuilder::closeArgumentScope()
{
    frame_t parameters = frame_t::createFrame();
    if (argumentScopeDepth != 0 && scopeDepth() > argumentScopeDepth) {
        // A frame pushed at depth d has index d: opened at depth 1, it is getScopes()[1], and
        // truncateScopes(1) removes it. It must be read before the cut.
        parameters = getScopes()[argumentScopeDepth];
        truncateScopes(argumentScopeDepth);
    }
    argumentScopeDepth = 0;
    return parameters;
}

void DocumentBuilder::dropArguments(std::size_t argumentCount)
{
    // The count is capped because the unsigned subtraction would wrap: dropping 3 from a stack of
    // 2 resizes it to 0.
    expressionStack.resize(expressionStack.size() - std::min(argumentCount, expressionStack.size()));
}

// The arguments leave the stack whether or not the counts match. With two parameters, one argument
// is reported as too few and three as too many.
bool DocumentBuilder::takeArguments(std::size_t argumentCount, std::size_t parameterCount,
                                    std::vector<expression_t>& arguments)
{
    if (argumentCount != parameterCount) {
        report(argumentCount < parameterCount ? "$Too_few_arguments" : "$Too_many_arguments");
        dropArguments(argumentCount);
        return false;
    }
    // If the stack holds fewer expressions than announced, the size test below returns false
    // without a report. The copy keeps push order, so the first argument comes first.
    const std::size_t available = std::min(argumentCount, expressionStack.size());
    arguments.assign(expressionStack.end() - static_cast<std::ptrdiff_t>(available), expressionStack.end());
    dropArguments(argumentCount);
    return arguments.size() == parameterCount;
}

// Pairs argument i with parameter i of the source. The set filled belongs to the new instance, so
// a later instantiation of that instance passes the restriction on.
void DocumentBuilder::restrictArguments(const instance_t& source, const std::vector<expression_t>& arguments,
                                        std::set<symbol_t>& restricted) const
{
    // An argument bound to a restricted parameter restricts what it reads.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const symbol_t parameter = source.parameters.getSymbol(static_cast<int32_t>(i));
        if (source.restricted.count(parameter) != 0)
            gatherDependencies(restricted, arguments[i]);
    }
}

void DocumentBuilder::instantiationEnd(const char* name, std::size_t, const char* templateName,
                                       std::size_t argumentCount)
{
    // Closed before the first return, so that failing exits also restore the scopes and the
    // template name resolves in the same scope as in instantiationBegin.
    const frame_t parameters = closeArgumentScope();
    symbol_t templ;
    if (!resolve(templateName, templ) || !isTemplateKind(templ)) {
        dropArguments(argumentCount);
        return;
    }
    std::vector<expression_t> arguments;
    if (!takeArguments(argumentCount, templ.getType().size(), arguments))
        return;  // nothing sound can be made

    auto* source = static_cast<instance_t*>(templ.getData());
    instance_t& instance = templ.getType().getKind() == INSTANCE
                               ? document.addInstance(name, *source, parameters, arguments, position)
                               : document.addLscInstance(name, *source, parameters, arguments, position);
    restrictArguments(*source, arguments, instance.restricted);
}

// Both failures throw before addProcess, so a bad name leaves the process list unchanged.
void DocumentBuilder::process(const char* name)
{
    symbol_t symbol;
    if (!resolve(name, symbol))
        throw noSuchProcessError(name);
    if (symbol.getType().getKind() != INSTANCE)
        throw notATemplateError(symbol.getName());
    document.addProcess(*static_cast<instance_t*>(symbol.getData()), position);
    procPriority(name);
}

void DocumentBuilder::processListEnd() {}

void DocumentBuilder::incProcPriority()
{
    // Affects the processes listed afterwards: in A1, B1 < C1 it runs once before C1, which gets
    // level 1 while the others stay at 0.
    ++processPriorityLevel;
}

void DocumentBuilder::procPriority(const std::string& name)
{
    symbol_t symbol;
    if (resolve(name, symbol)) {
        // Every process has level 0 unless raised, and levels only grow
        // along the list: recording only raised levels keeps a system line
        // of many processes without a record per process.
        if (processPriorityLevel != 0)
            document.setProcPriority(name, processPriorityLevel);
    } else
        handleError(noSuchProcessError(name));
}

void DocumentBuilder::beginChanPriority()
{
    document.beginChanPriority(takeLabel());
}

void DocumentBuilder::addChanPriority(char separator)
{
    expression_t channel = takeLabel();
    // A list whose head failed to reach beginChanPriority starts here.
    if (document.getChanPriorities().empty())
        document.beginChanPriority(std::move(channel));
    else
        document.addChanPriority(separator, std::move(channel));
}

void DocumentBuilder::defaultChanPriority()
{
    // The empty expression stands for the default entry and is taken by the next beginChanPriority
    // or addChanPriority like a named channel.
    pushExpression(expression_t());
}

void DocumentBuilder::declProgress(bool hasGuard)
{
    progress_t progress;
    // The guard is pushed before the measure, so the measure must be popped first.
    progress.measure = takeLabel();
    if (hasGuard)
        progress.guard = takeLabel();
    currentDeclarations().progress.push_back(std::move(progress));
}

void DocumentBuilder::ganttDeclStart(const char* name)
{
    // A chart left unfinished by a broken text is dropped with its scopes.
    if (pendingGantt && ganttScopeDepth != 0)
        truncateScopes(ganttScopeDepth);
    pendingGantt = std::make_unique<gantt_t>(name);
    ganttEntryScopeDepth = 0;
    ganttScopeDepth = scopeDepth();
    pushFrame(frame_t::createFrame(innermostFrame()));
}

void DocumentBuilder::ganttDeclSelect(const char* name)
{
    declareSelect(name, innermostFrame());
}

void DocumentBuilder::ganttStart()
{
    ganttEntryScopeDepth = scopeDepth();
    // The chart's frame is the parent, so an entry sees the chart's selects while its own stay
    // apart.
    pushFrame(frame_t::createFrame(innermostFrame()));
}

void DocumentBuilder::ganttEntrySelect(const char* name)
{
    declareSelect(name, innermostFrame());
}

void DocumentBuilder::ganttEntryEnd()
{
    ganttmap_t entry;
    // For i > 0 -> 1 the predicate is pushed first, so the mapping 1 is on top.
    entry.mapping = takeLabel();
    entry.predicate = takeLabel();
    if (ganttEntryScopeDepth != 0 && scopeDepth() > ganttEntryScopeDepth) {
        entry.parameters = getScopes()[ganttEntryScopeDepth];
        truncateScopes(ganttEntryScopeDepth);
    }
    ganttEntryScopeDepth = 0;
    if (pendingGantt)
        pendingGantt->mapping.push_back(std::move(entry));
}

void DocumentBuilder::ganttDeclEnd()
{
    if (!pendingGantt)
        return;
    if (ganttScopeDepth != 0 && scopeDepth() > ganttScopeDepth) {
        pendingGantt->parameters = getScopes()[ganttScopeDepth];
        truncateScopes(ganttScopeDepth);
    }
    ganttScopeDepth = 0;
    currentDeclarations().ganttChart.push_back(std::move(*pendingGantt));
    // A non-null pointer marks an open chart; left set, a second ganttDeclEnd would append the
    // moved-from chart.
    pendingGantt.reset();
}

void DocumentBuilder::beforeUpdate()
{
    document.setBeforeUpdate(takeLabel());
}

void DocumentBuilder::afterUpdate()
{
    document.setAfterUpdate(takeLabel());
}

void DocumentBuilder::declDynamicTemplate(const std::string& name)
{
    if (templateOpen) {
        // Among the declarations of a template the template stays open: its
        // locations and edges still follow, so nothing is declared here.
        report(document_builder_text::DYNAMIC_IN_TEMPLATE);
        // Otherwise these parameters would end up in the next declaration that takes
        // parameterFrame.
        parameterFrame = frame_t::createFrame();
        return;
    }
    currentTemplate = nullptr;
    if (innermostFrame().getIndexOf(name) != -1)
        handleError(duplicateDefinitionError(name));
    for (const symbol_t& parameter : parameterFrame) {
        const type_t type = parameter.getType();
        const type_t reference = findReference(type);
        // A reference to int passes through is(INT). The last alternative admits references to
        // broadcast channels, with findReference stepping past prefixes so that [0] is the
        // referenced type.
        const bool accepted = type.is(INT) || type.is(BOOL) ||
                              (type.is(REF) && !reference.empty() && reference.size() > 0 &&
                               reference[0].is(BROADCAST));
        // A rejected parameter stays in the frame, so the template is still added with its full
        // parameter list.
        if (!accepted)
            report(document_builder_text::DYNAMIC_PARAMETER);
    }
    document.addDynamicTemplate(name, parameterFrame, position);
    parameterFrame = frame_t::createFrame();
}

}  // namespace QOVA
