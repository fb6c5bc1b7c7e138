#pragma once
// The builder that fills one model document: templates with their locations,
// branch points and edges, chart templates with their instance lines,
// messages, conditions and updates, partial instantiations and the system
// line with process and channel priorities, progress measures, gantt charts,
// the model's before and after updates, dynamic templates, the document's
// stored queries with their expected results, and model options.
//
// The XML model reader drives it directly (the structure the XML carries) and
// through the grammar (the texts of declarations and labels). Model errors are
// recorded in the document at the current source range and building goes on;
// the adders of the document still throw TypeException for a duplicate name,
// which the caller (a grammar action or a reader step) turns into an error.
//
// The "current" element pointers (edge, instance line, message, condition,
// update) point only at the element whose begin operation is still open: a
// begin that fails leaves them null, so the labels that follow a failed
// element are consumed without touching the element made before it.

#include "qova/builders/statement_builder.h"
#include "qova/document/document.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace QOVA {

/** Texts of the document builder that other parts of the model library
 * compare against or raise themselves. */
namespace document_builder_text {
/** A label operation (guard, synchronisation, update, probability, select)
 * called while no edge is open. */
inline constexpr const char* NOT_IN_EDGE = "Must be declared inside of an edge";
/** A query written in a model text; queries belong in the query list of the
 * document (or are given to the checker one at a time). */
inline constexpr const char* QUERY_IN_MODEL = "$Queries_are_not_supported_in_model_text";
inline constexpr const char* INCONSISTENT_PARAMETERS = "Inconsistent parameters";
inline constexpr const char* DYNAMIC_PARAMETER =
    "Dynamic template parameters can either be boolean or integer and cannot be references";
/** A dynamic template declared among the declarations of an open template. */
inline constexpr const char* DYNAMIC_IN_TEMPLATE = "Dynamic templates can only be declared globally";
inline constexpr const char* OPTION_WITHOUT_KEY = "options tag found without attribute 'key'";
inline constexpr const char* RESOURCE_WITHOUT_NAME = "missing name of resource in expectation";
inline constexpr const char* RESOURCE_WITHOUT_VALUE = "missing value of resource in expectation";
}  // namespace document_builder_text

/** What a location label of the XML format is. */
enum class LocationLabel
{
    INVARIANT,
    EXPONENTIAL_RATE,
};

class DocumentBuilder : public StatementBuilder
{
public:
    /** Fills the document; the library search directories are those of
     * StatementBuilder (tried after the empty path and the current directory). */
    explicit DocumentBuilder(Document& document, std::vector<std::filesystem::path> librarySearchPaths = {});
    ~DocumentBuilder() override;

    // ---- where declarations go -------------------------------------------
    /** Inside a function body into that function, else into the current
     * declarations (the open template's, or the globals). */
    variable_t* addVariable(type_t type, const std::string& name, expression_t initialiser,
                            position_t position) override;
    bool addFunction(type_t type, const std::string& name, position_t position) override;

    // ---- templates, locations and edges (document_builder_templates.cpp) --
    void lscProcBegin(const char* name, bool isAutomaton, const std::string& chartType,
                      const std::string& chartMode) override;
    void procEnd() override;
    /** Adds a location to the open template. A label handed over by
     * locationLabel since the last location is taken by its kind; a label
     * that was not handed over is taken from the expression stack when its
     * flag is set: the rate from the top, the invariant beneath it. */
    void procState(const char* name, bool hasInvariant, bool hasExponentialRate) override;
    /** Takes the expression on top of the stack as the invariant or the
     * exponential rate of the next location (procState), so that labels
     * read in any order land by their kind. A second label of one kind
     * replaces the first. Does nothing on an empty stack. */
    void locationLabel(LocationLabel kind);
    void procStateCommit(const char* name) override;
    void procStateUrgent(const char* name) override;
    void procStateInit(const char* name) override;
    void procBranchpoint(const char* name) override;
    void procEdgeBegin(const char* source, const char* target, bool controllable, const char* action) override;
    void procEdgeEnd(const char* source, const char* target) override;
    void procSelect(const char* name) override;
    void procGuard() override;
    void procSync(int32_t kind) override;
    void procUpdate() override;
    void procProb() override;

    // ---- declarations around templates (document_builder_system.cpp) -------
    void declProgress(bool hasGuard) override;
    void ganttDeclStart(const char* name) override;
    void ganttDeclSelect(const char* name) override;
    void ganttDeclEnd() override;
    void ganttStart() override;
    void ganttEntrySelect(const char* name) override;
    void ganttEntryEnd() override;
    void instantiationBegin(const char* name, std::size_t parameters, const char* templateName) override;
    void instantiationEnd(const char* name, std::size_t parameters, const char* templateName,
                          std::size_t arguments) override;
    /** Throws TypeException for a name that is not declared or not a template. */
    void process(const char* name) override;
    void processListEnd() override;
    void beforeUpdate() override;
    void afterUpdate() override;
    void beginChanPriority() override;
    void addChanPriority(char separator) override;
    void defaultChanPriority() override;
    void incProcPriority() override;
    void procPriority(const std::string& name) override;
    void declDynamicTemplate(const std::string& name) override;

    // ---- chart elements (document_builder_charts.cpp) -----------------------
    void hasPrechart(bool value) override;
    void procInstanceLine() override;
    void instanceName(const char* name, bool hasArguments) override;
    void instanceNameBegin(const char* templateName) override;
    void instancNameEnd(const char* templateName, std::size_t arguments) override;
    void procMessage(const char* source, const char* target, int32_t yLocation, bool inPrechart) override;
    void procMessage(int32_t kind) override;
    void procCondition(const std::vector<std::string>& anchors, int32_t yLocation, bool inPrechart,
                       bool hot) override;
    void procCondition() override;
    void procLscUpdate(const char* anchor, int32_t yLocation, bool inPrechart) override;
    void procLscUpdate() override;

    // ---- stored queries and model options (document_builder_queries.cpp) ---
    void done() override;
    void modelOption(const char* key, const char* value) override;
    void queryBegin() override;
    void queryFormula(const char* formula, const char* location) override;
    void queryComment(const char* text) override;
    void queryOption(const char* key, const char* value) override;
    void expectationBegin() override;
    void expectationEnd() override;
    void expectationValue(const char* outcome, const char* type, const char* value) override;
    void expectResource(const char* name, const char* value, const char* unit) override;
    void queryResultsBegin() override;
    void queryResultsEnd() override;
    void queryEnd() override;

    // ---- queries written in model text --------------------------------------
    /** A query block of a model text: recorded as one document error at the
     * query's range (QUERY_IN_MODEL); what the query left on the stacks is
     * dropped, and the parse goes on with the next block. */
    void property() override;
    /** Strategy names and chart names of a query in model text: the query is
     * reported once, by property; these consume nothing. */
    void scenario(const char* name) override;
    void strategyDeclaration(const char* name) override;
    void subjection(const char* name) override;
    void imitation(const char* name) override;

    // ---- state, for derived builders and tests ------------------------------
    /** The edge between a successful procEdgeBegin and its procEdgeEnd; null otherwise. */
    edge_t* getCurrentEdge() const { return currentEdge; }
    /** True between procEdgeBegin and procEdgeEnd, whether or not the edge was made. */
    bool isEdgeOpen() const { return edgeOpen; }
    /** The open template; null outside templates. */
    template_t* getCurrentTemplate() const { return currentTemplate; }
    /** The priority level the next process of the system line gets. */
    int32_t getProcessPriorityLevel() const { return processPriorityLevel; }
    /** The stored query under construction; null outside queryBegin .. queryEnd. */
    const query_t* getPendingQuery() const { return pendingQuery.get(); }
    /** The expectation under construction; null outside expectationBegin .. expectationEnd. */
    const expectation_t* getPendingExpectation() const { return pendingExpectation.get(); }
    /** The gantt chart under construction; null outside ganttDeclStart .. ganttDeclEnd. */
    const gantt_t* getPendingGantt() const { return pendingGantt.get(); }

protected:
    /** The declarations that receive what is declared now: the open
     * template's, or the document's globals. */
    declarations_t& currentDeclarations();
    /** Declares a select variable (of an edge or a gantt chart) of the type
     * on top of the type stack into the frame. */
    void declareSelect(const char* name, frame_t target);
    /** The template an element operation works on; throws Bug when no
     * template is open (a fault of the caller). */
    template_t& openTemplate(const char* operation);
    /** Resolves the name to an instance line symbol of the open chart. */
    bool resolveInstanceLine(const std::string& name, symbol_t& out) const;
    /** Removes and answers the top expression; an empty expression when the
     * stack is empty (a label whose text failed to parse). */
    expression_t takeLabel();
    /** Forgets the element of a template under construction (edge, chart
     * elements) and the location labels handed over for the next location. */
    void clearTemplateElements();
    /** Resolves the name to a location of the open template; reports
     * "$Location_expected" and answers false when it names none. */
    bool resolveLocation(const char* name, symbol_t& symbol);
    /** Marks the named location with prefix (URGENT or COMMITTED); one that
     * carries the other of the two already is reported. */
    void prefixLocation(const char* name, kind_t prefix, kind_t exclusive);
    /** The edge an edge label goes to; null outside an edge (reported) and
     * inside an edge whose begin failed (already reported; dropped). */
    edge_t* edgeForLabel();
    /** Opens the scope in which the arguments of a new instance are read: it
     * sees the instance's own parameters. The scope of an instantiation a
     * broken text left open is closed first. */
    void openArgumentScope();
    /** Closes that scope; answers the frame of parameters it held (empty
     * when none is open). */
    frame_t closeArgumentScope();
    /** Removes the argumentCount arguments (as many as the stack holds) of an
     * instantiation that cannot be made. */
    void dropArguments(std::size_t argumentCount);
    /** Takes the argumentCount arguments of an instantiation off the stack.
     * False when they do not fit the parameterCount parameters (a wrong
     * count is reported; operands lost to a broken text are not). */
    bool takeArguments(std::size_t argumentCount, std::size_t parameterCount, std::vector<expression_t>& arguments);
    /** Adds what the arguments bound to restricted parameters of source read
     * to restricted. */
    void restrictArguments(const instance_t& source, const std::vector<expression_t>& arguments,
                           std::set<symbol_t>& restricted) const;

    int32_t processPriorityLevel{0};
    edge_t* currentEdge{nullptr};
    std::unique_ptr<gantt_t> pendingGantt;
    condition_t* currentCondition{nullptr};
    update_t* currentUpdate{nullptr};
    message_t* currentMessage{nullptr};
    instanceLine_t* currentInstanceLine{nullptr};
    std::unique_ptr<query_t> pendingQuery;
    std::unique_ptr<expectation_t> pendingExpectation;

    /** Labels handed over by locationLabel for the next location. */
    expression_t pendingInvariant;
    expression_t pendingRate;
    /** Between procEdgeBegin and procEdgeEnd. */
    bool edgeOpen{false};
    /** Stack depths when the open edge began; procEdgeEnd returns to them. */
    Depths edgeDepths;
    /** Stack depths when the open template began (before its frame was
     * pushed); procEnd returns to them. */
    Depths templateDepths;
    /** Between lscProcBegin and procEnd. */
    bool templateOpen{false};
    /** Scope depth before instantiationBegin or instanceNameBegin pushed
     * the scope of the new instance's parameters. */
    std::size_t argumentScopeDepth{0};
    /** Scope depths when the open gantt chart and its entry began. */
    std::size_t ganttScopeDepth{0};
    std::size_t ganttEntryScopeDepth{0};
};

}  // namespace QOVA
