// Elements of chart templates: instance lines and their names, messages,
// conditions and updates with their labels.
//
// Each element's label operation attaches to the element made by the begin
// operation just before it; a begin that fails leaves no current element,
// so its label is consumed without touching an earlier element.

#include "qova/builders/document_builder.h"

#include "qova/document/type_exception.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

namespace {

/** The model text of an instance argument, assignments written " = ". */
std::string argumentText(const expression_t& argument)
{
    try {
        return argument.toString(false);
    } catch (const std::exception&) {
        // An argument whose text cannot be produced gets a placeholder, so the line can still be
        // given a name, such as P(?,2).
        return "?";
    }
}

}  // namespace

bool DocumentBuilder::resolveInstanceLine(const std::string& name, symbol_t& out) const
{
    symbol_t symbol;
    // An undeclared name and a name of another kind, such as a location, both give false and leave
    // out unchanged; the caller picks the message to report.
    if (!resolve(name, symbol) || !symbol.getType().is(INSTANCE_LINE))
        return false;
    out = symbol;
    return true;
}

void DocumentBuilder::hasPrechart(bool value)
{
    openTemplate("hasPrechart").hasPrechart = value;
}

void DocumentBuilder::procInstanceLine()
{
    // The line has no name yet: instanceName, called directly or through instancNameEnd, fills in
    // its uid through this pointer.
    currentInstanceLine = &openTemplate("procInstanceLine").addInstanceLine();
}

void DocumentBuilder::instanceName(const char* name, bool hasArguments)
{
    template_t& templ = openTemplate("instanceName");
    const std::string text(name);
    symbol_t symbol;
    if (hasArguments) {
        // Only the part before the parenthesis is looked up: P(1,v + 1) is checked as P. Without a
        // parenthesis find gives npos, and the whole text is used.
        const std::string templateName = text.substr(0, text.find('('));
        if (!resolve(templateName, symbol) || symbol.getType().getKind() != INSTANCE)
            handleError(notATemplateError(templateName));
    } else if (resolve(text, symbol) && symbol.getType().getKind() == INSTANCE) {
        const auto* declared = static_cast<const instance_t*>(symbol.getData());
        if (declared != nullptr && !declared->parameters.empty())
            report("$Wrong_number_of_arguments_in_instance_line_name");
    }
    if (currentInstanceLine == nullptr)
        return;
    // The errors above do not stop the naming, so messages and conditions can still refer to the
    // line. The line's address goes in as the symbol's data, which ties the name to this element.
    // The lookups come first, so that they cannot meet the symbol added here.
    currentInstanceLine->uid =
        templ.frame.add(text, type_t::createPrimitive(INSTANCE_LINE), position, currentInstanceLine);
}

void DocumentBuilder::instanceNameBegin(const char*)
{
    // The scope opened here is closed by instancNameEnd, so the two calls must come as a pair
    // around the argument expressions. The name is passed again at the end and is not needed yet.
    openArgumentScope();
}

void DocumentBuilder::instancNameEnd(const char* templateName, std::size_t argumentCount)
{
    // Closed before any check, so that the early returns below do not leave the scope open.
    const frame_t parameters = closeArgumentScope();
    symbol_t templ;
    if (!resolve(templateName, templ) || templ.getType().getKind() != INSTANCE) {
        // The arguments were read before the name could be judged, so they have to be dropped
        // here. The line stays unnamed and nothing is bound.
        dropArguments(argumentCount);
        return;
    }
    std::vector<expression_t> arguments;
    // The template's type has one entry per parameter still to be given, so P(int a, int b) with
    // one argument fails here, before the line gets a name.
    if (!takeArguments(argumentCount, templ.getType().size(), arguments))
        return;

    std::string name = std::string(templateName) + "(";
    // Arguments are joined by a comma without a space: 1 and v + 1 for P give P(1,v + 1). A
    // message or condition finds the line by exactly this text.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            name += ",";
        name += argumentText(arguments[i]);
    }
    name += ")";
    instanceName(name.c_str(), true);

    if (currentInstanceLine == nullptr)
        return;
    const auto* source = static_cast<const instance_t*>(templ.getData());
    Document::bindInstanceArguments(*currentInstanceLine, *source, parameters, arguments);
    restrictArguments(*source, arguments, currentInstanceLine->restricted);
}

void DocumentBuilder::procMessage(const char* source, const char* target, int32_t yLocation, bool inPrechart)
{
    template_t& templ = openTemplate("procMessage");
    currentMessage = nullptr;
    symbol_t from;
    symbol_t to;
    // The source is checked first and a failure ends the call, so a message with two unknown ends
    // gives one error, not two.
    if (!resolveInstanceLine(source, from)) {
        report("$No_such_instance_line_(source)");
        return;
    }
    if (!resolveInstanceLine(target, to)) {
        report("$No_such_instance_line_(destination)");
        return;
    }
    currentMessage = &templ.addMessage(from, to, yLocation, inPrechart);
}

void DocumentBuilder::procMessage(int32_t kind)
{
    expression_t channel = takeLabel();
    // An empty label leaves the message without a synchronisation. The kind sets the direction:
    // for channel c, 0 prints as c? and 1 as c!.
    if (currentMessage != nullptr && !channel.empty())
        currentMessage->label = expression_t::createSync(std::move(channel), kind, position);
    currentMessage = nullptr;
}

void DocumentBuilder::procCondition(const std::vector<std::string>& anchors, int32_t yLocation, bool inPrechart,
                                    bool hot)
{
    template_t& templ = openTemplate("procCondition");
    currentCondition = nullptr;
    std::vector<symbol_t> lines;
    bool failed = false;
    // The loop goes on after a failure so that each unknown anchor is reported: x1, L1, x2 gives
    // two errors when only L1 exists. An empty list is valid and makes a condition without
    // anchors.
    for (const std::string& anchor : anchors) {
        symbol_t line;
        if (resolveInstanceLine(anchor, line)) {
            if (!failed)
                lines.push_back(line);
        } else {
            report("$No_such_instance_line_(anchor)");
            failed = true;
        }
    }
    // This comes before the return for failed anchors, so the warning is given even if no
    // condition is made.
    if (inPrechart && hot) {
        handleWarning(TypeException("$In_the_prechart_all_conditions_are_cold"));
        hot = false;
    }
    if (failed)
        return;
    currentCondition = &templ.addCondition(std::move(lines), yLocation, inPrechart, hot);
    // A condition that never gets a label keeps the constant 1, which is always true.
    currentCondition->label = makeConstant(1);
}

void DocumentBuilder::procCondition()
{
    expression_t label = takeLabel();
    if (currentCondition != nullptr && !label.empty())
        currentCondition->label = std::move(label);
    currentCondition = nullptr;
}

void DocumentBuilder::procLscUpdate(const char* anchor, int32_t yLocation, bool inPrechart)
{
    template_t& templ = openTemplate("procLscUpdate");
    currentUpdate = nullptr;
    symbol_t line;
    if (!resolveInstanceLine(anchor, line)) {
        report("$No_such_instance_line_(anchor)");
        return;
    }
    currentUpdate = &templ.addUpdate(line, yLocation, inPrechart);
    currentUpdate->label = makeConstant(1);
}

void DocumentBuilder::procLscUpdate()
{
    expression_t label = takeLabel();
    // An empty label keeps the constant set when the update was made.
    if (currentUpdate != nullptr && !label.empty())
        currentUpdate->label = std::move(label);
    currentUpdate = nullptr;
}

}  // namespace QOVA
