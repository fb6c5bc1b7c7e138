#pragma once
// The parsed model in memory: global declarations, templates (timed automata
// and live-sequence charts), dynamic templates, instantiations, processes,
// priorities, options, queries, libraries of external functions, string
// literals, positions and the errors and warnings found.
//
// Records are held by value in containers that never move an element while
// they grow (std::list, StableSequence appended at the end), because symbols,
// edges and instances point at them. Adders are in document_construction.cpp,
// chart elements and simulation regions in lsc.cpp, the walk in
// system_visitor.cpp and the texts in declaration_text.cpp.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "qova/document/expression.h"
#include "qova/document/flat_map.h"
#include "qova/document/kind.h"
#include "qova/document/library.h"
#include "qova/document/lsc.h"
#include "qova/document/position.h"
#include "qova/document/stable_sequence.h"
#include "qova/document/symbol.h"
#include "qova/document/type.h"

namespace QOVA {

class BlockStatement;
class SystemVisitor;
struct function_t;
struct template_t;

/** A declared variable; the symbol's user data points back at this record. */
struct variable_t
{
    symbol_t uid;
    expression_t init;  ///< initialiser; empty when none

    /** The declaration as model text without the final ";". */
    std::string toString() const;
};

/** A declared function with its body and the symbols it may assign and read. */
struct function_t
{
    symbol_t uid;                    ///< type FUNCTION (or EXTERNAL_FUNCTION), user data this record
    std::set<symbol_t> changes;      ///< symbols the function may assign (filled by the type checker)
    std::set<symbol_t> depends;      ///< symbols the function may read (filled by the type checker)
    StableSequence<variable_t> variables; ///< local variables, wherever in the body they are declared
    std::unique_ptr<BlockStatement> body;  ///< null until the builder sets it

    function_t();
    function_t(function_t&&) noexcept;
    function_t& operator=(function_t&&) noexcept;
    ~function_t();

    /** The declaration as model text: result type, name, parameters, locals, body. */
    std::string toString() const;
};

/** A progress measure: an optional guard and the measured expression. */
struct progress_t
{
    expression_t guard;  ///< empty when the measure has none
    expression_t measure;
};

/** An IO declaration of the input/output or CSP synchronisation styles. */
struct iodecl_t
{
    std::string instanceName;
    std::vector<expression_t> param;
    std::list<expression_t> inputs;
    std::list<expression_t> outputs;
    std::list<expression_t> csp;
};

/** One entry of a gantt chart. */
struct ganttmap_t
{
    frame_t parameters;  ///< the entry's select variables
    expression_t predicate;
    expression_t mapping;
};

/** A gantt chart declaration. */
struct gantt_t
{
    std::string name;
    frame_t parameters;  ///< the chart's bound variables
    std::list<ganttmap_t> mapping;

    gantt_t() = default;
    explicit gantt_t(std::string name): name(std::move(name)) {}
};

/** The declarations of one scope: the globals, a template or a block. */
struct declarations_t
{
    frame_t frame;
    StableSequence<variable_t> variables;
    std::list<function_t> functions;
    std::list<progress_t> progress;
    std::list<iodecl_t> iodecl;
    std::list<gantt_t> ganttChart;

    /** Declares a function in this scope and stores its record in out. Returns
     * false (without throwing) when the name was already declared here; the
     * function is added all the same. */
    bool addFunction(type_t type, const std::string& name, position_t pos, function_t*& out);

    /** Appends an empty IO declaration and returns it. */
    iodecl_t& addIODecl();

    std::string toString() const;
    std::string constantsToString() const;
    std::string typeDefinitionsToString() const;
    std::string variablesToString() const;
    std::string functionsToString() const;
};

/** An instantiation of a template (also the first part of every template). */
struct instance_t
{
    symbol_t uid;                               ///< the instance's symbol; user data this record
    frame_t parameters;                         ///< parameters still to be bound
    FlatMap<symbol_t, expression_t> mapping;   ///< template parameter -> argument, in symbol order
    uint64_t arguments{0};                      ///< number of arguments given
    uint64_t unbound{0};                        ///< number of parameters not bound
    template_t* templ{nullptr};                ///< the template instantiated; a template points at itself
    std::set<symbol_t> restricted;              ///< free parameters used in array sizes or selects

    /** The parameter list without parentheses: "int a, bool b". */
    std::string parametersToString() const;
    /** Each mapping entry as "name = argument" and a line feed. */
    std::string mappingText() const;
    /** The arguments mapped to the parameters, in parameter order, joined by ", ". */
    std::string argumentsText() const;
};

/** A participant of a live-sequence chart. */
struct instanceLine_t : public instance_t
{
    int32_t instanceNr{-1};  ///< position in the chart's instance-line queue

    /** The regions in which this line takes part, sorted by location. */
    std::vector<simregion_t> getSimregions(const std::vector<simregion_t>& simregions) const;
};

/** A message of a chart, from a source line to a target line. */
struct message_t
{
    int32_t nr{-1};
    int32_t location{-1};
    instanceLine_t* src{nullptr};
    instanceLine_t* dst{nullptr};
    expression_t label;  ///< set by the builder
    bool isInPrechart{false};

    int32_t get_nr() const { return nr; }
};

/** An update of a chart, anchored on one line. */
struct update_t
{
    int32_t nr{-1};
    int32_t location{-1};
    instanceLine_t* anchor{nullptr};
    expression_t label;  ///< the update expression, set by the builder
    bool isInPrechart{false};

    int32_t get_nr() const { return nr; }
};

/** A condition of a chart over one or more lines; cold or hot. */
struct condition_t
{
    int32_t nr{-1};
    int32_t location{-1};
    std::vector<instanceLine_t*> anchors;
    expression_t label;  ///< the condition, set by the builder
    bool isInPrechart{false};
    bool isHot{false};

    int32_t get_nr() const { return nr; }
};

struct location_t
{
    symbol_t uid;             ///< type LOCATION in the template's frame; user data this record
    expression_t name;        ///< not set by the document
    expression_t invariant;   ///< empty when none
    expression_t exponentialRate;  ///< empty when none
    expression_t costRate;    ///< set by the type checker
    int32_t nr{0};            ///< position in the template's location sequence

    /** "LOCATION (" name ", " invariant ")". */
    std::string toString() const;
};

struct branchpoint_t
{
    symbol_t uid;  ///< type BRANCHPOINT
    int32_t bpNr{0};
};

struct edge_t
{
    int32_t nr{0};
    bool control{false};
    std::string actname;
    location_t* src{nullptr};
    branchpoint_t* srcb{nullptr};
    location_t* dst{nullptr};
    branchpoint_t* dstb{nullptr};
    frame_t select;
    expression_t guard;
    expression_t sync;
    expression_t assign;
    expression_t prob;
    std::vector<int32_t> selectValues;

    /** "EDGE (" source " " target ")\n\t" guard ", " update ", " sync; both ends must be locations. */
    std::string toString() const;
};

/** A template: an instance part, its local declarations and its elements. */
struct template_t : public instance_t, public declarations_t
{
    symbol_t init;                      ///< the initial location
    StableSequence<location_t> locations;
    StableSequence<branchpoint_t> branchpoints;
    StableSequence<edge_t> edges;
    bool isTA{true};                    ///< false for a live-sequence chart
    StableSequence<instanceLine_t> instances;  ///< the chart's instance lines
    StableSequence<message_t> messages;
    StableSequence<update_t> updates;
    StableSequence<condition_t> conditions;
    std::string type;                   ///< chart type; empty for automata
    std::string mode;                   ///< chart mode ("invariant", ...); empty for automata
    bool hasPrechart{false};
    bool dynamic{false};
    int32_t dynindex{0};                ///< position in the dynamic-template list
    bool isDefined{false};              ///< a dynamic template's body was given
    frame_t templateSet;                ///< not filled by the document
    std::vector<expression_t> dynamicEvals;  ///< member expressions appended by the compiler

    location_t& addLocation(const std::string& name, expression_t inv, expression_t er, position_t pos);
    branchpoint_t& addBranchpoint(const std::string& name, position_t pos);
    edge_t& addEdge(symbol_t src, symbol_t dst, bool control, std::string actname);

    instanceLine_t& addInstanceLine();
    message_t& addMessage(symbol_t src, symbol_t dst, int32_t loc, bool pch);
    update_t& addUpdate(symbol_t anchor, int32_t loc, bool pch);
    condition_t& addCondition(std::vector<symbol_t> anchors, int32_t loc, bool pch, bool isHot);

    /** The chart's simulation regions, numbered by position. */
    std::vector<simregion_t> getSimregions();
    /** A chart whose mode is "invariant"; false for an automaton. */
    bool isInvariant() const;

    /** The first condition at loc one of whose anchors is the line (by instance number). */
    condition_t* getCondition(const instanceLine_t* line, int32_t loc);
    /** The first update at loc anchored on the line (by instance number). */
    update_t* getUpdate(const instanceLine_t* line, int32_t loc);
    /** The first update at loc anchored on one of the lines, the lines tried in order. */
    update_t* getUpdate(const std::vector<instanceLine_t*>& lines, int32_t loc);
    /** Sets the region's message, condition or update to the element with the
     * number; the region is left unchanged when none has it. */
    void setMessage(simregion_t& region, int32_t nr);
    void setCondition(simregion_t& region, int32_t nr);
    void setUpdate(simregion_t& region, int32_t nr);
};

/** A channel priority declaration: a head and (separator, channel) pairs. An
 * empty expression stands for the word default. */
struct chan_priority_t
{
    using entry = std::pair<char, expression_t>;

    expression_t head;
    std::list<entry> tail;

    std::string toString() const;
};

struct option_t
{
    std::string name;
    std::string value;
};

struct resource_t
{
    std::string name;
    std::string value;
    std::optional<std::string> unit;
};

/** The expected result of a query. Value types: 0 symbolic, 1 probability,
 * 2 other, 3 value or none. Statuses: 0 success, 1 failure, 2 maybe_true,
 * 3 maybe_false, 4 other or none. */
struct expectation_t
{
    int32_t value_type{3};
    int32_t status{4};
    std::string value;
    std::vector<resource_t> resources;
};

struct query_t
{
    std::string formula;
    std::string comment;
    std::vector<option_t> options;
    expectation_t expectation;
    std::string location;  ///< the query's place in the source document
};

/** Which analyses the model allows. */
struct SupportedMethods
{
    bool symbolic{true};
    bool stochastic{true};
    bool concrete{true};
};

class Document
{
public:
    Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    // -- templates, instances, processes (document_construction.cpp)
    template_t& addTemplate(const std::string& name, frame_t params, position_t pos, bool isTA = true,
                            const std::string& type = "", const std::string& mode = "");
    template_t& addDynamicTemplate(const std::string& name, frame_t params, position_t pos);
    instance_t& addInstance(const std::string& name, instance_t& source, frame_t params,
                            const std::vector<expression_t>& arguments, position_t pos);
    instance_t& addLscInstance(const std::string& name, instance_t& source, frame_t params,
                               const std::vector<expression_t>& arguments, position_t pos);
    /** Fills target as addInstance fills a new instance. Throws Bug when there
     * are more arguments than the source has parameters. */
    static void bindInstanceArguments(instance_t& target, const instance_t& source, frame_t params,
                                      const std::vector<expression_t>& arguments);
    void addProcess(instance_t& instance, position_t pos);
    void removeProcess(symbol_t process);
    void copyVariables(const template_t& from, template_t& to);

    // -- variables
    variable_t* addVariable(declarations_t* context, type_t type, const std::string& name, expression_t init,
                            position_t pos);
    variable_t* addVariable(declarations_t& context, type_t type, const std::string& name, expression_t init,
                            position_t pos)
    {
        return addVariable(&context, std::move(type), name, std::move(init), pos);
    }
    variable_t* addVariableToFunction(function_t* function, frame_t frame, type_t type, const std::string& name,
                                      expression_t init, position_t pos);
    variable_t* addVariableToFunction(function_t& function, frame_t frame, type_t type,
                                      const std::string& name, expression_t init, position_t pos)
    {
        return addVariableToFunction(&function, std::move(frame), std::move(type), name, std::move(init), pos);
    }

    // -- priorities
    void beginChanPriority(expression_t chan);
    /** Appends to the last channel priority; throws Bug when none was begun. */
    void addChanPriority(char separator, expression_t chan);
    std::list<chan_priority_t>& getChanPriorities() { return chanPriorities; }
    const std::list<chan_priority_t>& getChanPriorities() const { return chanPriorities; }
    void setProcPriority(const std::string& name, int32_t priority);
    /** The recorded priority; 0 for a name without one. */
    int32_t getProcPriority(const char* name) const;
    int32_t getProcPriority(const std::string& name) const { return getProcPriority(name.c_str()); }
    bool hasPriorityDeclaration() const { return hasPriorities; }

    // -- flags
    void recordStrictInvariant() { strictInvariants = true; }
    bool hasStrictInvariants() const { return strictInvariants; }
    void recordStopWatch() { stopWatch = true; }
    bool hasStopWatch() const { return stopWatch; }
    void recordStrictLowerBoundOnControllableEdges() { strictLowerBoundOnControllableEdges = true; }
    bool hasStrictLowerBoundOnControllableEdges() const { return strictLowerBoundOnControllableEdges; }

    void setBeforeUpdate(expression_t e) { beforeUpdate = std::move(e); }
    expression_t getBeforeUpdate() const { return beforeUpdate; }
    void setAfterUpdate(expression_t e) { afterUpdate = std::move(e); }
    expression_t getAfterUpdate() const { return afterUpdate; }

    // -- options, queries, libraries
    std::vector<option_t>& getOptions() { return modelOptions; }
    const std::vector<option_t>& getOptions() const { return modelOptions; }
    std::vector<query_t>& getQueries() { return queries; }
    const std::vector<query_t>& getQueries() const { return queries; }
    bool queriesEmpty() const { return queries.empty(); }
    void addQuery(query_t query);
    void addLibrary(library_t&& library);
    /** The most recently added library; std::runtime_error "$No_library_loaded" when none. */
    library_t& lastLibrary();

    // -- templates by name
    std::vector<template_t*>& getDynamicTemplates();
    template_t* findDynamicTemplate(const std::string& name);
    template_t* findTemplate(const std::string& name);

    // -- positions, errors, warnings
    void addPosition(uint32_t position, uint32_t offset, uint32_t line, const std::string& path);
    const Positions::line_t& findPosition(uint32_t position) const { return positions.find(position); }
    /** Records an error at the range. A range that the position table cannot
     * resolve (the unknown position, or no table yet) is recorded as an
     * unpositioned error instead of being lost. */
    void addError(position_t pos, const std::string& msg, const std::string& context = "");
    void addWarning(position_t pos, const std::string& msg, const std::string& context = "");
    bool hasErrors() const { return !errors.empty(); }
    bool hasWarnings() const { return !warnings.empty(); }

    void setSupportedMethods(const SupportedMethods& methods) { supportedMethods = methods; }
    const SupportedMethods& getSupportedMethods() const { return supportedMethods; }

    // -- walk (system_visitor.cpp)
    void accept(SystemVisitor& visitor);

    // Fields, in the order of the record; the checkers, the compiler and the
    // engines read them directly.
    bool urgentEdgeClockGuards{false};   ///< a guard that is no integral expression on an urgent edge
    bool hasPriorities{false};
    bool strictInvariants{false};
    bool stopWatch{false};
    bool strictLowerBoundOnControllableEdges{false};
    bool guardedBroadcastReceivers{false};  ///< a clock guard on a receiver of a non-urgent broadcast
    std::list<chan_priority_t> chanPriorities;
    std::map<std::string, int32_t> procPriority;
    int32_t syncStyle{0};  ///< 1 input/output, 2 CSP, -1 mixed
    std::list<template_t> templates;
    std::list<template_t> dynamicTemplates;
    std::vector<template_t*> dynamicTemplatesVec;
    std::list<instance_t> instances;
    std::list<instance_t> lscInstances;
    bool modified{false};
    std::list<instance_t> processes;
    declarations_t globals;
    expression_t beforeUpdate;
    expression_t afterUpdate;
    std::vector<option_t> modelOptions;
    std::vector<query_t> queries;
    std::vector<library_t> libraries;
    std::vector<std::string> strings;  ///< string literals; a string constant is an index here
    SupportedMethods supportedMethods;
    std::vector<error_t> errors;
    std::vector<error_t> warnings;
    Positions positions;
    std::string observerName;  ///< name of the observer process added by the scenario composer
    std::string& observerProcessName{observerName};  ///< the same field under the composer's name
    std::string obsTAName;     ///< not set by the document
    int32_t defaultChanPriority{0};  ///< not set by the document

private:
    error_t makeError(position_t pos, const std::string& msg, const std::string& context) const;
    /** The type of a process of the template: the one made for its last
     * process while the template's scope still holds the same symbols (all
     * processes of a template mostly share one), else a new one. */
    type_t processTypeOf(const template_t& templ);

    /** The process type last made per template (types never change once made). */
    std::unordered_map<const template_t*, type_t> processTypes;
};

}  // namespace QOVA
