// The translator's expressions, declarations, channel copies and template
// operations (see translator.h).

#include "scenarios/translator.h"

#include "base/errors.h"
#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "qova/parser/parser.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

using namespace QOVA;

namespace {

/** A deep copy of e whose identifiers are bound again by name: looked up in
 * first (and its ancestors), else in second when it is not empty. An
 * identifier found in neither (the bound variable of a quantifier, which
 * lives in a frame of its own) keeps the symbol it had, so that the copy
 * still reads and prints as the original. */
expression_t rebindInFrames(const expression_t& e, const frame_t& first, const frame_t& second);

/** Puts back the symbols of identifiers that the rebinding copy lost. */
void restoreLostSymbols(const expression_t& original, expression_t& copy)
{
    if (copy.empty() || original.empty())
        return;
    if (copy.getKind() == IDENTIFIER) {
        const symbol_t had = original.getSymbol();
        if (copy.getSymbol().empty() && !had.empty()) {
            expression_t restored = expression_t::createIdentifier(had, original.getPosition());
            restored.setType(original.getType());
            copy = restored;
        }
        return;
    }
    const std::size_t n = std::min(copy.getSize(), original.getSize());
    for (std::size_t i = 0; i < n; ++i)
        restoreLostSymbols(original[static_cast<uint32_t>(i)], copy[static_cast<uint32_t>(i)]);
}

expression_t rebindInFrames(const expression_t& e, const frame_t& first, const frame_t& second)
{
    if (e.empty())
        return e;
    expression_t copy = e.deepCloneInFrames(first, second);
    restoreLostSymbols(e, copy);
    return copy;
}

/** The type of a channel copy shaped like the channel of type t: a plain
 * channel, or arrays of plain channels whose sizes are rebuilt from those of
 * t (same base type and bounds, no positions). */
type_t channelCopyType(const type_t& t)
{
    const type_t stripped = t.strip();
    if (stripped.getKind() != ARRAY)
        return type_t::createPrimitive(CHANNEL);
    type_t size = stripped[1];
    const type_t range = size.stripPrefixes();
    if (range.getKind() == RANGE) {
        const auto [lower, upper] = range.getRange();
        size = type_t::createRange(range[0], lower, upper);
    }
    return type_t::createArray(channelCopyType(stripped[0]), size);
}

/** A channel variable, or an array of them. */
bool isChannelVariable(const type_t& t)
{
    return t.is(CHANNEL) || (t.is(ARRAY) && t.stripArray().is(CHANNEL));
}

}  // namespace

Translator::Translator(Document& document, CompilerVisitor* compiler, instance_t* chartInstance,
                       std::shared_ptr<System> system):
    DocumentBuilder(document, {}), compiler(compiler), chartInstance(chartInstance), system(std::move(system))
{}

Translator::~Translator() = default;

// ---- small helpers ---------------------------------------------------------

symbol_t Translator::resolveOrThrow(const std::string& name) const
{
    symbol_t symbol;
    if (!resolve(name, symbol))
        throw std::logic_error(scenarios::text::UNRESOLVED_SYMBOL);
    return symbol;
}

expression_t Translator::rebind(const expression_t& e) const
{
    if (currentTemplate == nullptr)
        throw Bug("Translator::rebind outside a template");
    return rebindInFrames(e, currentTemplate->frame, frame_t());
}

template_t& Translator::chart() const
{
    if (chartInstance == nullptr || chartInstance->templ == nullptr)
        throw Bug("Translator without a chart");
    return *chartInstance->templ;
}

std::string Translator::initialLocationName() const
{
    return chart().hasPrechart ? "lpmin" : "lmin";
}

// ---- expressions ------------------------------------------------------------

expression_t Translator::makeAssignment(const std::string& name, int32_t value)
{
    const symbol_t variable = resolveOrThrow(name);
    expression_t constant = makeConstant(value);
    constant.setType(type_t::createPrimitive(INT));
    return expression_t::createBinary(ASSIGN, expression_t::createIdentifier(variable), constant, position,
                                      variable.getType());
}

expression_t Translator::addAssignment(const expression_t& update, const std::string& name, int32_t value)
{
    return addToUpdate(update, makeAssignment(name, value));
}

expression_t Translator::makeEquality(const std::string& name, int32_t value)
{
    const symbol_t variable = resolveOrThrow(name);
    expression_t constant = makeConstant(value);
    constant.setType(type_t::createPrimitive(INT));
    return expression_t::createBinary(EQ, expression_t::createIdentifier(variable), constant);
}

expression_t Translator::addEquality(const expression_t& guard, const std::string& name, int32_t value)
{
    return addToGuard(guard, makeEquality(name, value));
}

expression_t Translator::addToUpdate(const expression_t& update, const expression_t& e)
{
    // A constant update (the 1 an edge starts with) does nothing: it is
    // replaced rather than extended.
    if (update.empty() || update.getKind() == CONSTANT)
        return e;
    return expression_t::createBinary(COMMA, update, e, position, e.getType());
}

expression_t Translator::addToGuard(const expression_t& guard, const expression_t& e)
{
    if (guard.empty() || (guard.getKind() == CONSTANT && guard.getValue() == 1))
        return e;
    return expression_t::createBinary(AND, guard, e);
}

expression_t Translator::makeBoolAssignment(const std::string& name, bool value)
{
    const symbol_t variable = resolveOrThrow(name);
    expression_t constant = makeConstant(value ? 1 : 0);
    constant.setType(type_t::createPrimitive(BOOL));
    return expression_t::createBinary(ASSIGN, expression_t::createIdentifier(variable), constant, position,
                                      variable.getType());
}

expression_t Translator::addBoolAssignment(const expression_t& update, const std::string& name, bool value)
{
    return addToUpdate(update, makeBoolAssignment(name, value));
}

expression_t Translator::makeFlagTest(const std::string& name, bool positive)
{
    expression_t flag = expression_t::createIdentifier(resolveOrThrow(name));
    return positive ? flag : expression_t::createUnary(NOT, flag);
}

expression_t Translator::resetSrcDst()
{
    expression_t update = makeConstant(1);
    update = addAssignment(update, srcName, 0);
    return addAssignment(update, dstName, 0);
}

// ---- declarations and channel copies ---------------------------------------

void Translator::declareIntVariable(std::string& name)
{
    if (name == srcName || name == dstName) {
        symbol_t taken;
        while (resolve(name, taken))
            name += "_o";
    }
    const type_t type =
        type_t::createRange(type_t::createPrimitive(INT), makeConstant(-32768), makeConstant(32767), position);
    document.addVariable(document.globals, applyPrefix(0, type), name, expression_t(), position);
}

void Translator::declareBoolVariable(std::string& name, bool initial)
{
    if (name == mayFireName || name == nxtCmtName) {
        symbol_t taken;
        while (resolve(name, taken))
            name += "_o";
    }
    expression_t init = makeConstant(initial ? 1 : 0);
    init.setType(type_t::createPrimitive(BOOL));
    document.addVariable(document.globals, applyPrefix(0, type_t::createPrimitive(BOOL)), name, init,
                         position_t());
}

symbol_t Translator::declareChannelCopy(const expression_t& sync, const std::string& copyName)
{
    symbol_t copy;
    if (resolve(copyName, copy))
        return copy;
    // The copy has the shape of the whole channel variable (every array
    // level), so that the synchronisation reads the same with the copy's
    // symbol in place of the channel's.
    const expression_t channel = sync.get(0);
    type_t type = type_t::createPrimitive(CHANNEL);
    if (channel.getSize() > 0)
        type = channelCopyType(channel.getSymbol().getType());
    document.addVariable(document.globals, applyPrefix(0, type), copyName, expression_t(), sync.getPosition());
    return resolveOrThrow(copyName);
}

bool Translator::suffixInUse()
{
    for (const variable_t& variable : document.globals.variables)
        if (isChannelVariable(variable.uid.getType()) && variable.uid.getName().ends_with(channelSuffix))
            return true;
    return false;
}

bool Translator::usesChannelCopy(const expression_t& sync) const
{
    // Without a symbol the name is "", which no suffix ("_o" or longer) ends.
    return sync.get(0).getSymbol().getName().ends_with(channelSuffix);
}

void Translator::chooseChannelSuffix()
{
    int32_t counter = 0;
    while (suffixInUse())
        channelSuffix = "_o" + std::to_string(counter++);
}

void Translator::redirectObserverChannels()
{
    if (observerInstance == nullptr || observerInstance->templ == nullptr)
        throw Bug("Translator::redirectObserverChannels before the observer exists");
    for (edge_t& edge : observerInstance->templ->edges) {
        if (edge.sync.empty())
            continue;
        const symbol_t channel = edge.sync.get(0).getSymbol();
        const symbol_t copy = declareChannelCopy(edge.sync, channel.getName() + channelSuffix);
        edge.sync = edge.sync.deepCloneWithSymbol(channel, copy);
    }
}

// ---- templates and processes -----------------------------------------------

void Translator::beginTemplateFrom(template_t& t, const std::string& name)
{
    parameterFrame = t.parameters;
    DocumentBuilder::lscProcBegin(name.c_str(), true, "", "");
    template_t& made = *currentTemplate;
    // Type names declared in t are visible to the functions parsed below, as
    // they were to t's own.
    for (const symbol_t& symbol : t.frame)
        if (symbol.getType().getKind() == TYPEDEF && made.frame.getIndexOfSymbol(symbol) == -1)
            made.frame.add(symbol);
    document.copyVariables(t, made);
    std::string functions;
    for (const function_t& function : t.functions)
        functions += function.toString() + "\n";
    if (!functions.empty())
        parseXTA(functions.c_str(), this, true, PART_DECLARATION, "");
    made.unbound = t.unbound;
}

template_t* Translator::copyTemplate(template_t& t, std::string& name)
{
    if (templateOpen)
        throw Bug("Translator::copyTemplate inside an open template");
    // A branch point has no location name for the edges that start or end
    // at it; a copy without it would change what the process can do.
    if (!t.branchpoints.empty())
        throw scenarios::ScenarioError(scenarios::text::BRANCHPOINT_IN_TEMPLATE + t.uid.getName(),
                                       t.branchpoints[0].uid.getPosition());

    name += "Template";
    template_t* const saved = currentTemplate;
    beginTemplateFrom(t, name);
    template_t& copy = *currentTemplate;

    for (const location_t& location : t.locations) {
        const std::string& locationName = location.uid.getName();
        copy.addLocation(locationName, rebindInFrames(location.invariant, copy.frame, frame_t()),
                         rebindInFrames(location.exponentialRate, copy.frame, frame_t()),
                         location.uid.getPosition());
        if (location.uid == t.init)
            procStateInit(locationName.c_str());
        if (location.uid.getType().is(COMMITTED))
            procStateCommit(locationName.c_str());
        else if (location.uid.getType().is(URGENT))
            procStateUrgent(locationName.c_str());
    }

    for (const edge_t& edge : t.edges) {
        procEdgeBegin(edge.src->uid.getName().c_str(), edge.dst->uid.getName().c_str(), edge.control,
                      edge.actname.c_str());
        if (currentEdge != nullptr) {
            for (const symbol_t& select : edge.select) {
                pushType(select.getType());
                procSelect(select.getName().c_str());
            }
            edge_t& made = *currentEdge;
            // The select frame lies under the copy's declarations: looking a
            // name up there first finds a select variable before a template
            // or global variable of the same name, as in the original edge.
            const frame_t scope = made.select;
            if (!edge.guard.empty())
                made.guard = rebindInFrames(edge.guard, scope, copy.frame);
            if (!edge.assign.empty())
                made.assign = rebindInFrames(edge.assign, scope, copy.frame);
            if (!edge.sync.empty())
                made.sync = rebindInFrames(edge.sync, scope, copy.frame);
            if (!edge.prob.empty())
                made.prob = rebindInFrames(edge.prob, scope, copy.frame);
        }
        procEdgeEnd(nullptr, nullptr);
    }

    if (&t != currentTemplate) {
        if (!t.restricted.empty())
            copy.restricted = t.restricted;
        copy.progress = t.progress;
    }

    template_t* result = currentTemplate;
    procEnd();
    currentTemplate = saved;
    return result;
}

instance_t* Translator::instantiate(const std::string& instanceName, const std::string& templateName,
                                    std::size_t argumentCount, const ArgumentMapping& mapping, uint64_t unbound)
{
    // The arguments are bound to the template's parameters by position, so
    // they are handed over in parameter order (the mapping is ordered by
    // symbol, which is not the order the parameters were declared in).
    std::vector<expression_t> arguments;
    symbol_t templateSymbol;
    std::vector<bool> taken(mapping.size(), false);
    if (resolve(templateName, templateSymbol)) {
        const int32_t kind = templateSymbol.getType().getKind();
        if ((kind == INSTANCE || kind == LSC_INSTANCE) && templateSymbol.getData() != nullptr) {
            const auto* source = static_cast<const instance_t*>(templateSymbol.getData());
            for (const symbol_t& parameter : source->parameters) {
                auto it = mapping.find(parameter);
                if (it == mapping.end())
                    continue;
                const auto index = static_cast<std::size_t>(it - mapping.begin());
                if (!taken[index]) {
                    taken[index] = true;
                    arguments.push_back(it->second);
                }
            }
        }
    }
    std::size_t index = 0;
    for (const auto& [parameter, argument] : mapping)
        if (!taken[index++])
            arguments.push_back(argument);

    const std::size_t instancesBefore = document.instances.size() + document.lscInstances.size();
    instantiationBegin(instanceName.c_str(), 0, templateName.c_str());
    for (const expression_t& argument : arguments)
        pushExpression(argument);
    instantiationEnd(instanceName.c_str(), 0, templateName.c_str(), argumentCount);

    // Only an instance made just now is answered: a failed instantiation
    // must not hand out an older declaration of the same name.
    const symbol_t symbol = resolveOrThrow(instanceName);
    const bool made = document.instances.size() + document.lscInstances.size() > instancesBefore;
    instance_t* instance = nullptr;
    if (made) {
        for (std::list<instance_t>* list : {&document.instances, &document.lscInstances})
            if (!list->empty() && list->back().uid == symbol)
                instance = &list->back();
    }
    if (instance == nullptr)
        throw std::logic_error(scenarios::text::UNRESOLVED_SYMBOL);
    instance->unbound = unbound;
    return instance;
}

bool Translator::isSharedTemplate(const template_t* t) const
{
    int32_t count = 0;
    for (const instance_t& process : document.processes)
        if (process.templ == t && ++count >= 2)
            return true;
    return false;
}

Translator::ArgumentMapping Translator::getMapping(const std::vector<Process::Argument>& bindings,
                                                   const template_t& templ)
{
    ArgumentMapping mapping;
    for (const Process::Argument& binding : bindings) {
        const int32_t at = templ.parameters.getIndexOf(binding.parameter);
        if (at == -1)
            throw std::logic_error(scenarios::text::UNRESOLVED_SYMBOL);
        const symbol_t parameter = templ.parameters.getSymbol(at);
        // The whole text must be one decimal int: a text that merely starts
        // with a number ("7x", "1.5") is not that number.
        const std::string& text = binding.value;
        int32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw std::logic_error(scenarios::text::BAD_MAPPING);
        if (!mapping.contains(parameter))
            mapping[parameter] = makeConstant(value);
    }
    return mapping;
}
