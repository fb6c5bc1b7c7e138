#pragma once
// The scenario translator: a document builder over the loaded model that
// writes an observer timed automaton for a live sequence chart into the model
// and rewrites the model's templates so that model and observer synchronise.
//
// The translator provides the building blocks; the composer (derived from
// it) drives them in order. The blocks fall into three groups, each in its own
// source file:
//   translator.cpp        expressions, declarations and channel copies,
//                         beginning, copying and instantiating templates,
//                         process argument mappings;
//   translator_chart.cpp  successor regions of a chart cut, observer location
//                         names, guard negation, edge search, parameter
//                         instantiation, observed channels, commit guards and
//                         the collection of the model's synchronisations;
//   observer.cpp          the body of the observer template (its locations
//                         and edges).
//
// Everything is written into the document through the builder: the template
// being built is the builder's current template, the edge being labelled is
// its current edge, and names are looked up through the builder's scopes. A
// name that must exist and does not is a std::logic_error "Unresolved symbol"
// (scenarios::text::UNRESOLVED_SYMBOL); requests the builder operations refuse
// are recorded by them as document errors and the building goes on.
//
// Conventions: "no position" is the unknown position; "no type" the empty
// type; the channel of a synchronisation is its first operand and the channel
// symbol the symbol that operand designates.

#include "qova/builders/document_builder.h"
#include "qova/document/document.h"
#include "qova/document/expression.h"
#include "qova/document/flat_map.h"
#include "qova/document/lsc.h"
#include "qova/document/symbol.h"
#include "model/network/process.h"
#include "scenarios/scenario_errors.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CompilerVisitor;
class System;

/** Orders cuts by identifier: the observer locations of the cuts are kept and
 * visited in the order in which the cuts were found. */
struct CutIdLess
{
    bool operator()(const QOVA::cut_t& a, const QOVA::cut_t& b) const { return a.id < b.id; }
};

class Translator : public QOVA::DocumentBuilder
{
public:
    /** Parameter symbol -> argument expression, in symbol order (the form of
     * an instance's mapping). */
    using ArgumentMapping = QOVA::FlatMap<QOVA::symbol_t, QOVA::expression_t>;

    /** A builder over the loaded document (no library search paths). The
     * compiler and the chart instance are not owned and must outlive the
     * translator; the system is the compiled model of the document. */
    Translator(QOVA::Document& document, CompilerVisitor* compiler, QOVA::instance_t* chartInstance,
               std::shared_ptr<System> system);
    ~Translator() override;

    // ==== expressions (translator.cpp) =====================================
    // The four virtual operations: the composer and the observer body call
    // them through the virtual table, so a derived translator may change the
    // form of every assignment and equality it writes.

    /** name = value: ASSIGN of the variable's IDENTIFIER (no position) and an
     * int constant, at the builder position, typed with the variable's type. */
    virtual QOVA::expression_t makeAssignment(const std::string& name, int32_t value);
    /** addToUpdate(update, makeAssignment(name, value)). */
    virtual QOVA::expression_t addAssignment(const QOVA::expression_t& update, const std::string& name,
                                             int32_t value);
    /** name == value: EQ of the IDENTIFIER and an int constant; no position, no type. */
    virtual QOVA::expression_t makeEquality(const std::string& name, int32_t value);
    /** addToGuard(guard, makeEquality(name, value)). */
    virtual QOVA::expression_t addEquality(const QOVA::expression_t& guard, const std::string& name,
                                           int32_t value);

    /** e when the update is empty or any CONSTANT; else COMMA(update, e) at
     * the builder position, typed with e's type. */
    QOVA::expression_t addToUpdate(const QOVA::expression_t& update, const QOVA::expression_t& e);
    /** e when the guard is empty or the constant 1; else AND(guard, e), no
     * position, no type. */
    QOVA::expression_t addToGuard(const QOVA::expression_t& guard, const QOVA::expression_t& e);
    /** name = true/false: ASSIGN of the IDENTIFIER and a 1 or 0 typed BOOL, at
     * the builder position, typed with the variable's type. */
    QOVA::expression_t makeBoolAssignment(const std::string& name, bool value);
    /** addToUpdate(update, makeBoolAssignment(name, value)). */
    QOVA::expression_t addBoolAssignment(const QOVA::expression_t& update, const std::string& name, bool value);
    /** The IDENTIFIER of the flag (no position); NOT of it (no position, no
     * type) when positive is false. */
    QOVA::expression_t makeFlagTest(const std::string& name, bool positive);
    /** srcName = 0, dstName = 0. */
    QOVA::expression_t resetSrcDst();

    // ==== declarations and channel copies (translator.cpp) =================

    /** Declares a global int in [-32768, 32767] without initialiser. When the
     * name is srcName or dstName, "_o" is appended while the name resolves
     * (the caller's string changes). */
    void declareIntVariable(std::string& name);
    /** Declares a global bool with the initial value. When the name is
     * mayFireName or nxtCmtName, "_o" is appended while the name resolves. */
    void declareBoolVariable(std::string& name, bool initial);
    /** The symbol of the global channel (or channel array shaped like the
     * synchronisation's channel array) named copyName; declared at the
     * synchronisation's position unless the name resolves already. */
    QOVA::symbol_t declareChannelCopy(const QOVA::expression_t& sync, const std::string& copyName);
    /** Some global channel (or channel array) name ends with channelSuffix. */
    bool suffixInUse();
    /** Whether the synchronisation is on a copy of a channel made for the observer: the name
     * of the symbol its channel designates ends with channelSuffix. */
    bool usesChannelCopy(const QOVA::expression_t& sync) const;
    /** channelSuffix becomes "_o", or else the first of "_o0", "_o1", ... that
     * no global channel name ends with. */
    void chooseChannelSuffix();
    /** Every synchronisation of the observer template moves to the copy of
     * its channel (channel name + channelSuffix, declared when new). */
    void redirectObserverChannels();

    // ==== templates and processes (translator.cpp) =========================

    /** Begins (and leaves open) a timed-automaton template of the name with
     * the parameters, variables and functions of t and its unbound count. */
    void beginTemplateFrom(QOVA::template_t& t, const std::string& name);
    /** A separate copy of t named name + "Template" (the caller's string
     * changes), made while no template is open: locations with their
     * invariants, exponential rates and committed/urgent marks, edges with
     * all their select variables and labels rebound to the copy's own
     * declarations and selects. A template with a branch point is refused
     * (ScenarioError at the branch point) before anything is added. */
    QOVA::template_t* copyTemplate(QOVA::template_t& t, std::string& name);
    /** Instantiates the template as instanceName with the mapping's arguments
     * (in the template's parameter order; entries for other symbols follow
     * in mapping order) and answers the new instance, whose unbound count is
     * set to unbound. argumentCount is the number of arguments handed over. */
    QOVA::instance_t* instantiate(const std::string& instanceName, const std::string& templateName,
                                  std::size_t argumentCount, const ArgumentMapping& mapping, uint64_t unbound);
    /** At least two processes of the document have the template. */
    bool isSharedTemplate(const QOVA::template_t* t) const;
    /** Parameter symbol -> int constant for the bindings of a compiled process
     * of the template. The parameter names are looked up among the
     * template's parameters ("Unresolved symbol" when not one of them); an
     * argument text that is not a whole decimal int throws std::logic_error
     * "Error in Translator::getMapping()."; the first binding of a symbol wins. */
    ArgumentMapping getMapping(const std::vector<Process::Argument>& bindings, const QOVA::template_t& templ);

    // ==== chart successors and model analysis (translator_chart.cpp) =======

    /** The regions that may follow the cut, in instance-line order. */
    std::vector<QOVA::simregion_t> nextRegions(QOVA::cut_t cut);
    /** Name of the next location of the current template; number becomes its
     * number, and lmaxNumber (final) or lminNumber (prechart end) too. */
    std::string newLocationName(bool prechartEnd, bool final, int32_t& number);
    /** Name of the observer location with that number. */
    std::string locationName(int32_t number);
    /** Commits the source location when region is the first of next and has no message. */
    void commitBeforeLocalRegion(const QOVA::simregion_t& region, int32_t sourceNumber,
                                 const std::vector<QOVA::simregion_t>& next);
    /** The negation of a guard made of comparisons; with record the
     * alternatives are appended to negatedGuards. */
    QOVA::expression_t negateGuard(const QOVA::expression_t& guard, bool record);
    /** The current template has an edge from source to target (with sync not
     * empty: synchronising on an equal sync under the guard 1). */
    bool hasEdge(const std::string& source, const std::string& target, const QOVA::expression_t& sync);
    /** Replaces, in place, every leaf naming a parameter of the instance by
     * the evaluated value of its argument. */
    void instantiateParameters(QOVA::expression_t& e, const QOVA::instance_t& instance);
    /** A deep copy of e with instantiateParameters applied. */
    QOVA::expression_t instantiatedCopy(const QOVA::expression_t& e, const QOVA::instance_t& instance);
    /** A message of the chart carries this channel (any index for an array). */
    bool isObservedChannel(const QOVA::expression_t& channel);
    /** Declares nxtCmt and adds its updates to the observer and its guards to
     * the model's committed observed sends. */
    void addCommitGuards();
    /** The distinct synchronisations of the model, by channel text. */
    std::deque<QOVA::expression_t> collectSyncs();

    // ==== observer body (observer.cpp) =====================================

    /** The initial location, the cut locations with the edges between them,
     * and the closing edge from "lmax". */
    void addCutLocations();
    /** Locations and edges reachable from the cut (extended and shrunk back). */
    void exploreCut(QOVA::cut_t& cut);
    /** The labels of the current edge for one region. */
    void setRegionLabels(const QOVA::simregion_t& region);
    /** src == i && dst == j for the message's process pair. */
    QOVA::expression_t makePairGuard(const QOVA::message_t& message);
    /** The labels of the current edge for a message; nothing for null. */
    void setMessageLabels(const QOVA::message_t* message, bool pair, bool reset);
    /** Self-loops for the observed synchronisations of the model. */
    void addIgnoreLoops();
    /** No message of the list has the same two process numbers. */
    bool isNewMessagePair(const QOVA::message_t& message, const std::vector<const QOVA::message_t*>& list);
    /** Edges back to the initial location for failing cold conditions. */
    void addColdExits();
    /** Edges back to "lpmin" for messages out of turn inside the prechart. */
    void addPrechartResets();
    /** Message self-loops on "lpmin" of invariant charts. */
    void addInvariantLoops();
    /** Removes the edges of the current template from source to target that
     * synchronise on sync under the guard 1. */
    void removeEdges(const std::string& source, const std::string& target, const QOVA::expression_t& sync);
    /** "Err" and the edges into it. */
    void addErrorLocation();

    // ==== small shared helpers (translator.cpp) ============================

    /** A deep copy of e with its identifiers bound again by name to the
     * current template's declarations (names not found there stay as they are). */
    QOVA::expression_t rebind(const QOVA::expression_t& e) const;
    /** "lpmin" for a chart with a prechart, else "lmin". */
    std::string initialLocationName() const;
    /** The chart: the template of chartInstance. */
    QOVA::template_t& chart() const;
    /** The symbol of a name that must resolve through the builder's scopes;
     * std::logic_error "Unresolved symbol" otherwise. */
    QOVA::symbol_t resolveOrThrow(const std::string& name) const;

    // ==== members (the working state of one composition) ===================

    /** Observer location number of each explored cut, in identifier order. */
    std::map<QOVA::cut_t, int32_t, CutIdLess> cutLocations;
    /** The model's compiler: argument values and integer ranges. Not owned. */
    CompilerVisitor* compiler{nullptr};
    /** The chart instance named by the query. Not owned. */
    QOVA::instance_t* chartInstance{nullptr};
    /** The instance of the observer template; null until instantiated. */
    QOVA::instance_t* observerInstance{nullptr};
    /** The compiled model of the document. */
    std::shared_ptr<System> system;
    /** Process name -> number (position in the process list, from 1). */
    std::map<std::string, int32_t> processNumbers;
    /** Names of what the composition adds; changed in place when taken. */
    std::string observerTemplateName{"obsTATemplate"};
    std::string srcName{"src"};
    std::string dstName{"dst"};
    std::string nxtCmtName{"nxtCmt"};
    std::string mayFireName{"mayFire"};
    /** Suffix of the channel copies. */
    std::string channelSuffix{"_o"};
    /** Observer location numbers of "lmin", "lmax" and "Err"; -1 until known. */
    int32_t lminNumber{-1};
    int32_t lmaxNumber{-1};
    int32_t errNumber{-1};
    /** All simulation regions of the chart, in their numbered order. */
    std::vector<QOVA::simregion_t> regions;
    /** The alternatives recorded by negateGuard. */
    std::vector<QOVA::expression_t> negatedGuards;
};
