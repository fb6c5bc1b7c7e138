// Templates, locations, branch points and edges with their labels.

#include "qova/builders/document_builder.h"

#include "qova/document/type_exception.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace QOVA {

namespace {

bool isLocationOrBranchpoint(const symbol_t& symbol)
{
    const type_t type = symbol.getType();
    return type.is(LOCATION) || type.is(BRANCHPOINT);
}

}  // namespace

void DocumentBuilder::lscProcBegin(const char* name, bool isAutomaton, const std::string& chartType,
                                   const std::string& chartMode)
{
    // A template left open by a broken text is closed first, so that its
    // scopes do not pile up under the new one.
    if (templateOpen)
        procEnd();

    const std::string templateName(name);
    templateDepths = depths();
    clearTemplateElements();

    currentTemplate = document.findDynamicTemplate(templateName);
    if (currentTemplate != nullptr) {
        // The body of a dynamic template declared earlier: its parameters
        // must be the ones written now.
        const frame_t& declared = currentTemplate->parameters;
        if (declared.getSize() != parameterFrame.getSize()) {
            report(document_builder_text::INCONSISTENT_PARAMETERS);
        } else {
            for (uint32_t i = 0; i < declared.getSize(); ++i) {
                const symbol_t a = declared.getSymbol(static_cast<int32_t>(i));
                const symbol_t b = parameterFrame.getSymbol(static_cast<int32_t>(i));
                if (a.getName() != b.getName() || a.getType().getKind() != b.getType().getKind())
                    report(document_builder_text::INCONSISTENT_PARAMETERS);
            }
        }
        currentTemplate->isDefined = true;
    } else {
        if (innermostFrame().getIndexOf(templateName) != -1)
            handleError(duplicateDefinitionError(templateName));
        const bool chart = std::find(lscTemplateNames.begin(), lscTemplateNames.end(), templateName) !=
                           lscTemplateNames.end();
        if (isAutomaton && !chart)
            currentTemplate = &document.addTemplate(templateName, parameterFrame, position, true, "", "");
        else
            currentTemplate =
                &document.addTemplate(templateName, parameterFrame, position, false, chartType, chartMode);
    }
    pushFrame(currentTemplate->frame);
    parameterFrame = frame_t::createFrame();
    templateOpen = true;
}

void DocumentBuilder::clearTemplateElements()
{
    currentEdge = nullptr;
    edgeOpen = false;
    currentInstanceLine = nullptr;
    currentMessage = nullptr;
    currentCondition = nullptr;
    currentUpdate = nullptr;
    pendingInvariant = expression_t();
    pendingRate = expression_t();
}

void DocumentBuilder::procEnd()
{
    currentTemplate = nullptr;
    clearTemplateElements();
    if (!templateOpen)
        return;
    templateOpen = false;
    // Back to the stacks as they were before the template: its frame is
    // closed, and whatever a broken label left behind goes with it.
    restoreDepths(templateDepths);
}

void DocumentBuilder::locationLabel(LocationLabel kind)
{
    if (expressionStack.empty())
        return;
    if (kind == LocationLabel::INVARIANT)
        pendingInvariant = popExpression();
    else
        pendingRate = popExpression();
}

void DocumentBuilder::procState(const char* name, bool hasInvariant, bool hasExponentialRate)
{
    template_t& templ = openTemplate("procState");
    expression_t rate = std::move(pendingRate);
    expression_t invariant = std::move(pendingInvariant);
    pendingRate = expression_t();
    pendingInvariant = expression_t();
    if (rate.empty() && hasExponentialRate)
        rate = takeLabel();
    if (invariant.empty() && hasInvariant)
        invariant = takeLabel();
    templ.addLocation(name, std::move(invariant), std::move(rate), position);
}

bool DocumentBuilder::resolveLocation(const char* name, symbol_t& symbol)
{
    if (!resolve(name, symbol) || !symbol.getType().is(LOCATION)) {
        report("$Location_expected");
        return false;
    }
    return true;
}

void DocumentBuilder::prefixLocation(const char* name, kind_t prefix, kind_t exclusive)
{
    symbol_t symbol;
    if (!resolveLocation(name, symbol))
        return;
    if (symbol.getType().is(exclusive)) {
        report("$States_cannot_be_committed_and_urgent_at_the_same_time");
        return;
    }
    symbol.setType(type_t::createPrefix(prefix, symbol.getType(), position));
}

void DocumentBuilder::procStateCommit(const char* name)
{
    prefixLocation(name, COMMITTED, URGENT);
}

void DocumentBuilder::procStateUrgent(const char* name)
{
    prefixLocation(name, URGENT, COMMITTED);
}

void DocumentBuilder::procStateInit(const char* name)
{
    template_t& templ = openTemplate("procStateInit");
    symbol_t symbol;
    if (resolveLocation(name, symbol))
        templ.init = symbol;
}

void DocumentBuilder::procBranchpoint(const char* name)
{
    openTemplate("procBranchpoint").addBranchpoint(name, position);
}

void DocumentBuilder::procEdgeBegin(const char* source, const char* target, bool controllable, const char* action)
{
    template_t& templ = openTemplate("procEdgeBegin");
    // An edge left open by a broken text is closed first.
    if (edgeOpen)
        procEdgeEnd(nullptr, nullptr);
    currentEdge = nullptr;
    edgeOpen = true;
    edgeDepths = depths();

    symbol_t from;
    symbol_t to;
    const char* failure = nullptr;
    if (!resolve(source, from) || !isLocationOrBranchpoint(from))
        failure = "$No_such_location_or_branchpoint_(source)";
    else if (!resolve(target, to) || !isLocationOrBranchpoint(to))
        failure = "$No_such_location_or_branchpoint_(destination)";
    if (failure != nullptr) {
        // The labels that follow still find a select frame to close.
        report(failure);
        pushFrame(frame_t::createFrame(innermostFrame()));
        return;
    }
    edge_t& edge = templ.addEdge(from, to, controllable, action != nullptr ? action : "");
    edge.guard = makeConstant(1);
    edge.assign = makeConstant(1);
    edge.prob = makeConstant(1);
    edge.select = frame_t::createFrame(innermostFrame());
    pushFrame(edge.select);
    currentEdge = &edge;
}

void DocumentBuilder::procEdgeEnd(const char*, const char*)
{
    currentEdge = nullptr;
    if (!edgeOpen)
        return;
    edgeOpen = false;
    // Closes the select frame (or the frame of a failed edge) and drops
    // what a broken label left on the stacks.
    restoreDepths(edgeDepths);
}

void DocumentBuilder::declareSelect(const char* name, frame_t target)
{
    type_t type = typeStack.empty() ? type_t() : popType();
    if (type.empty())
        return;
    if (!type.is(CONSTANT))
        type = type_t::createPrefix(CONSTANT, type, position_t::unknown());
    if (!type.is(SCALAR) && !type.is(INT)) {
        report("$Scalar_set_or_integer_expected");
        return;
    }
    if (!type.is(RANGE)) {
        report("$Range_expected");
        return;
    }
    symbol_t shadowed;
    if (resolve(name, shadowed))
        handleWarning(shadowsAVariableError(name));
    target.add(name, type, position);
}

// The labels of an edge. Outside an edge a label is an error; inside an edge
// whose begin failed (its source or target did not resolve, already
// reported) it is dropped silently. Either way the label's operand is
// consumed so that the stacks stay balanced.

edge_t* DocumentBuilder::edgeForLabel()
{
    if (currentEdge == nullptr && !edgeOpen)
        report(document_builder_text::NOT_IN_EDGE);
    return currentEdge;
}

void DocumentBuilder::procSelect(const char* name)
{
    if (currentEdge == nullptr && !typeStack.empty())
        typeStack.pop_back();
    if (edge_t* edge = edgeForLabel())
        declareSelect(name, edge->select);
}

void DocumentBuilder::procGuard()
{
    expression_t label = takeLabel();
    edge_t* edge = edgeForLabel();
    if (edge != nullptr && !label.empty())
        edge->guard = std::move(label);
}

void DocumentBuilder::procSync(int32_t kind)
{
    expression_t channel = takeLabel();
    edge_t* edge = edgeForLabel();
    if (edge != nullptr && !channel.empty())
        edge->sync = expression_t::createSync(std::move(channel), kind, position);
}

void DocumentBuilder::procUpdate()
{
    expression_t label = takeLabel();
    edge_t* edge = edgeForLabel();
    if (edge != nullptr && !label.empty())
        edge->assign = std::move(label);
}

void DocumentBuilder::procProb()
{
    expression_t label = takeLabel();
    edge_t* edge = edgeForLabel();
    if (edge != nullptr && !label.empty())
        edge->prob = std::move(label);
}

}  // namespace QOVA
