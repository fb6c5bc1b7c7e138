// How a document comes into being and grows: the adders of templates,
// instances, processes, variables, functions, locations, edges, priorities,
// queries, libraries, errors and warnings.

#include <algorithm>
#include <stdexcept>

#include "base/errors.h"
#include "qova/document/document.h"
#include "qova/document/statement.h"
#include "qova/document/type_exception.h"

namespace QOVA {

// The global frame is made without a parent, so it is the outermost scope; initTemplate links
// every template's frame to it.
Document::Document()
{
    globals.frame = frame_t::createFrame();
}

Document::~Document() = default;

namespace {

/** The parts of a template shared by ordinary and dynamic templates. */
void initTemplate(template_t& templ, const frame_t& globalFrame, frame_t params, const std::string& name,
                  const type_t& type, position_t pos)
{
    templ.parameters = std::move(params);
    // The template's own frame is filled with the parameters before anything else, so parameter i
    // is also symbol i of the frame. Variables and locations added later come after them.
    templ.frame = frame_t::createFrame(globalFrame);
    templ.frame.addAll(templ.parameters);
    templ.templ = &templ;
    // The temporary frame_t is a second handle on the same global frame, so the name lands in the
    // document's scope although the reference is const. The symbol keeps the template's address,
    // which must therefore stay valid.
    templ.uid = frame_t(globalFrame).add(name, type, pos, &templ);
    templ.arguments = 0;
    // A fresh template counts as an instance with nothing bound: with parameters x and y, unbound
    // is 2 and arguments is 0.
    templ.unbound = templ.parameters.getSize();
}

/** Declares a variable in the list and frame; a duplicate name is added all
 * the same (hiding the earlier one) and then reported. */
variable_t* declareVariable(StableSequence<variable_t>& variables, frame_t& frame, type_t type,
                            const std::string& name, expression_t init, position_t pos)
{
    // The lookup has to come before the add, since afterwards the name would be found in every
    // case.
    const bool duplicate = frame.getIndexOf(name) != -1;
    variable_t& variable = variables.emplace_back();
    variable.uid = frame.add(name, std::move(type), pos, &variable);
    // The throw comes before the initialiser is stored, so a duplicate variable stays in the list
    // with its type and symbol but with an empty init.
    if (duplicate)
        throw duplicateDefinitionError(name);
    variable.init = std::move(init);
    return &variable;
}

}  // namespace

template_t& Document::addTemplate(const std::string& name, frame_t params, position_t pos, bool isTA,
                                  const std::string& type, const std::string& mode)
{
    // The type is built before params is moved away in the call of initTemplate.
    type_t instanceType = isTA ? type_t::createInstance(params) : type_t::createLscInstance(params);
    template_t& templ = templates.emplace_back();
    initTemplate(templ, globals.frame, std::move(params), name, instanceType, pos);
    templ.dynamic = false;
    templ.isTA = isTA;
    templ.type = type;
    templ.mode = mode;
    return templ;
}

template_t& Document::addDynamicTemplate(const std::string& name, frame_t params, position_t pos)
{
    type_t instanceType = type_t::createInstance(params);
    template_t& templ = dynamicTemplates.emplace_back();
    initTemplate(templ, globals.frame, std::move(params), name, instanceType, pos);
    templ.isTA = true;
    templ.dynamic = true;
    templ.isDefined = false;
    // Dynamic templates are numbered from 0 in their own list. The size is read after the record
    // was appended, hence the subtraction of one.
    templ.dynindex = static_cast<int32_t>(dynamicTemplates.size()) - 1;
    return templ;
}

// Makes target an instance of source: the new parameters come first, the source's follow, and the
// arguments are mapped to the source's parameters in order. With params (a), source parameters (x,
// y) and arguments {a, 5}, target gets parameters (a, x, y), unbound 1, arguments 2 and the
// mapping x to a, y to 5.
void Document::bindInstanceArguments(instance_t& target, const instance_t& source, frame_t params,
                                     const std::vector<expression_t>& arguments)
{
    // Argument i binds the source's parameter i; more arguments than
    // parameters would read past the source's parameter frame.
    if (arguments.size() > source.parameters.getSize())
        throw Bug("More instance arguments than template parameters");
    // Read everything of the source first: target and source may be one record.
    std::vector<symbol_t> sourceParameters(source.parameters.begin(), source.parameters.end());
    // Bindings the source already has are carried over, so an instance of a partial instance keeps
    // the earlier arguments.
    FlatMap<symbol_t, expression_t> mapping = source.mapping;
    template_t* templ = source.templ;

    // Only the new parameters count as unbound. The size must be taken here, before params is
    // moved and the source's parameters are appended to the same frame.
    target.unbound = params.getSize();
    target.parameters = std::move(params);
    for (const symbol_t& p : sourceParameters)
        target.parameters.add(p);
    target.mapping = std::move(mapping);
    target.templ = templ;
    target.arguments = arguments.size();
    for (std::size_t i = 0; i < arguments.size(); ++i)
        target.mapping[sourceParameters[i]] = arguments[i];
}

// The argument count is tested here as well as in bindInstanceArguments, because by the time that
// runs the record and its global symbol exist. Testing first leaves the document unchanged when
// the call is refused.
instance_t& Document::addInstance(const std::string& name, instance_t& source, frame_t params,
                                  const std::vector<expression_t>& arguments, position_t pos)
{
    if (arguments.size() > source.parameters.getSize())
        throw Bug("More instance arguments than template parameters");
    type_t instanceType = type_t::createInstance(params);
    instance_t& instance = instances.emplace_back();
    instance.uid = globals.frame.add(name, instanceType, pos, &instance);
    bindInstanceArguments(instance, source, std::move(params), arguments);
    return instance;
}

// Works like addInstance, with the same early test, but keeps the record in its own list and gives
// the symbol the LSC instance type.
instance_t& Document::addLscInstance(const std::string& name, instance_t& source, frame_t params,
                                     const std::vector<expression_t>& arguments, position_t pos)
{
    if (arguments.size() > source.parameters.getSize())
        throw Bug("More instance arguments than template parameters");
    type_t instanceType = type_t::createLscInstance(params);
    instance_t& instance = lscInstances.emplace_back();
    instance.uid = globals.frame.add(name, instanceType, pos, &instance);
    bindInstanceArguments(instance, source, std::move(params), arguments);
    return instance;
}

// Returns the process type of a template, reusing the one made last as long as it still matches
// the template's frame. Adding a symbol or changing a symbol's type makes the comparison fail, and
// a new type replaces the stored one; processes made earlier keep the type they were given.
type_t Document::processTypeOf(const template_t& templ)
{
    type_t& made = processTypes[&templ];
    const frame_t& frame = templ.frame;
    // The first lookup for a template yields an empty type, which never counts as a match. Equal
    // sizes are required before the loop so that index i is valid in both the type and the frame.
    bool same = !made.empty() && made.size() == frame.getSize();
    for (uint32_t i = 0; same && i < frame.getSize(); ++i) {
        const symbol_t& s = frame[static_cast<int32_t>(i)];
        same = made.getLabel(i) == s.getName() && made[i] == s.getType();
    }
    if (!same)
        made = type_t::createProcess(frame);
    return made;
}

// Copies the instance into the process list and gives the copy a symbol of its own under the same
// name. If parameters are still unbound the symbol gets a process set type built from the
// instance's type; otherwise it gets the process type of the template.
void Document::addProcess(instance_t& instance, position_t pos)
{
    instance_t& process = processes.emplace_back(instance);
    type_t processType = process.unbound != 0 ? type_t::createProcessSet(instance.uid.getType())
                                              : processTypeOf(*process.templ);
    // Overwrites the uid copied from the instance. Being added later, this symbol hides the
    // instance's when the name is resolved.
    process.uid = globals.frame.add(instance.uid.getName(), processType, pos, &process);
}

// The symbol is taken by value because the caller may pass the uid of the very record that is
// erased below. It leaves the global frame even if no process holds it.
void Document::removeProcess(symbol_t process)
{
    globals.frame.remove(process);
    auto found = std::find_if(processes.begin(), processes.end(),
                              [&](const instance_t& p) { return p.uid == process; });
    if (found != processes.end())
        processes.erase(found);
}

// The copied records share their symbols with the originals, and the data pointer of such a symbol
// still leads to the variable in from, not to its copy in to.
void Document::copyVariables(const template_t& from, template_t& to)
{
    for (const variable_t& v : from.variables) {
        to.variables.push_back(v);
        to.frame.add(v.uid);
    }
}

variable_t* Document::addVariable(declarations_t* context, type_t type, const std::string& name,
                                  expression_t init, position_t pos)
{
    return declareVariable(context->variables, context->frame, std::move(type), name, std::move(init), pos);
}

// The frame is a handle taken by value, so the symbol also appears in the caller's frame.
// Duplicates are looked for in that frame, not in the function's variable list.
variable_t* Document::addVariableToFunction(function_t* function, frame_t frame, type_t type,
                                            const std::string& name, expression_t init, position_t pos)
{
    return declareVariable(function->variables, frame, std::move(type), name, std::move(init), pos);
}

// Reports a duplicate by returning false instead of throwing. The function is added and out is set
// either way, so the caller can go on filling it.
bool declarations_t::addFunction(type_t type, const std::string& name, position_t pos, function_t*& out)
{
    const bool duplicate = frame.getIndexOf(name) != -1;
    function_t& function = functions.emplace_back();
    out = &function;
    function.uid = frame.add(name, std::move(type), pos, &function);
    return !duplicate;
}

iodecl_t& declarations_t::addIODecl()
{
    return iodecl.emplace_back();
}

location_t& template_t::addLocation(const std::string& name, expression_t inv, expression_t er, position_t pos)
{
    const bool duplicate = frame.getIndexOf(name) != -1;
    location_t& location = locations.emplace_back();
    location.uid = frame.add(name, type_t::createPrimitive(LOCATION), pos, &location);
    location.nr = static_cast<int32_t>(locations.size()) - 1;
    location.invariant = std::move(inv);
    location.exponentialRate = std::move(er);
    // Thrown last, so a duplicate location is complete, with number, invariant and rate, before it
    // is reported.
    if (duplicate)
        throw duplicateDefinitionError(name);
    return location;
}

branchpoint_t& template_t::addBranchpoint(const std::string& name, position_t pos)
{
    const bool duplicate = frame.getIndexOf(name) != -1;
    branchpoint_t& branchpoint = branchpoints.emplace_back();
    branchpoint.uid = frame.add(name, type_t::createPrimitive(BRANCHPOINT), pos, &branchpoint);
    // Branchpoints are counted apart from locations, so both series start at 0.
    branchpoint.bpNr = static_cast<int32_t>(branchpoints.size()) - 1;
    if (duplicate)
        throw duplicateDefinitionError(name);
    return branchpoint;
}

// Each end is stored either as a location or as a branchpoint, with the other pointer null.
// Whatever is not a location is cast to a branchpoint unchecked, so the caller must pass symbols
// of these two kinds whose data points to their record.
edge_t& template_t::addEdge(symbol_t src, symbol_t dst, bool control, std::string actname)
{
    // The number follows that of the last edge, not the edge count. It is read before the append,
    // after which back() would be the new edge.
    const int32_t nr = edges.empty() ? 0 : edges.back().nr + 1;
    edge_t& edge = edges.emplace_back();
    if (src.getType().is(LOCATION)) {
        edge.src = static_cast<location_t*>(src.getData());
        edge.srcb = nullptr;
    } else {
        edge.srcb = static_cast<branchpoint_t*>(src.getData());
        edge.src = nullptr;
    }
    if (dst.getType().is(LOCATION)) {
        edge.dst = static_cast<location_t*>(dst.getData());
        edge.dstb = nullptr;
    } else {
        edge.dstb = static_cast<branchpoint_t*>(dst.getData());
        edge.dst = nullptr;
    }
    edge.actname = std::move(actname);
    edge.control = control;
    edge.nr = nr;
    return edge;
}

void Document::beginChanPriority(expression_t chan)
{
    hasPriorities = true;
    chan_priority_t& priority = chanPriorities.emplace_back();
    priority.head = std::move(chan);
}

// Extends the declaration begun last. The separator is kept with the channel that follows it, so
// "b < a" is begun with b and continued with '<' and a.
void Document::addChanPriority(char separator, expression_t chan)
{
    if (chanPriorities.empty())
        throw Bug("Channel priority continued before it was begun");
    chanPriorities.back().tail.emplace_back(separator, std::move(chan));
}

// Priority 0 is recorded but does not count as a declaration of priorities. Setting 0 later does
// not clear the flag either.
void Document::setProcPriority(const std::string& name, int32_t priority)
{
    if (priority != 0)
        hasPriorities = true;
    procPriority[name] = priority;
}

void Document::addQuery(query_t query)
{
    queries.push_back(std::move(query));
}

void Document::addLibrary(library_t&& library)
{
    libraries.push_back(std::move(library));
}

library_t& Document::lastLibrary()
{
    if (libraries.empty())
        throw std::runtime_error("$No_library_loaded");
    return libraries.back();
}

// Entries must be added in rising order of position; a position below an earlier one is refused
// with std::logic_error.
void Document::addPosition(uint32_t position, uint32_t offset, uint32_t line, const std::string& path)
{
    positions.add(position, offset, line, path);
}

error_t Document::makeError(position_t pos, const std::string& msg, const std::string& context) const
{
    if (positions.empty() || pos.isUnknown()) {
        // No line to point at: record the error with line entries that lie
        // beyond any range, the form every printer and the protocol read as
        // "unknown position" (never as wrapped-around line and column numbers).
        Positions::line_t nowhere{UINT32_MAX, 0, 0, ""};
        return error_t{nowhere, nowhere, pos, msg, context};
    }
    // Both ends are looked up separately because a range may cross lines. With lines starting at
    // positions 1 and 11, the range 2 to 13 starts in the first and ends in the second.
    const Positions::line_t& end = positions.find(pos.end);
    const Positions::line_t& start = positions.find(pos.start);
    return error_t{start, end, pos, msg, context};
}

void Document::addError(position_t pos, const std::string& msg, const std::string& context)
{
    errors.push_back(makeError(pos, msg, context));
}

void Document::addWarning(position_t pos, const std::string& msg, const std::string& context)
{
    warnings.push_back(makeError(pos, msg, context));
}

}  // namespace QOVA
