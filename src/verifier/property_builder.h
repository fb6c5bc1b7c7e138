#pragma once
// PropertyBuilder: the builder the query grammar drives for the model checker.
// It builds each query's expression with the inherited expression machinery,
// type-checks the finished query, refuses combinations of query and model that
// no checker handles, classifies the query into a checker kind and keeps every
// accepted query as a PropertyRecord, in parse order. EXPECT comments become
// the expectation of the newest record.
//
// Refusals are TypeExceptions (scenario names: std::runtime_error; declarations
// and the strategy forms: NotSupportedException) thrown inside builder
// operations; the grammar hands TypeExceptions to the builder's error handling,
// which records them as document errors at the current source range, and the
// parse entries do the same for the others, which leave the parse. So no query
// text ends in anything but document errors or the engine's own failures.

#include "qova/builders/statement_builder.h"
#include "qova/checking/type_checker.h"
#include "verifier/property_record.h"

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

class System;

namespace property_text {
inline constexpr const char* INVALID_PROPERTY_TYPE = "$Invalid_property_type";
inline constexpr const char* PRIORITIES_SCENARIO =
    "$Cannot_handle_this_formula_for_models_with_priorities_or_guarded_broadcast_receivers";
inline constexpr const char* PRIORITIES_DEADLOCK =
    "$Cannot_handle_deadlock_predicate_for_models_with_priorities_or_guarded_broadcast_receivers";
inline constexpr const char* DEADLOCK_PREDICATE = "$Cannot_handle_this_deadlock_predicate";
inline constexpr const char* DYNAMIC_TEMPLATES = "Dynamic templates are only supported for SMC queries";
inline constexpr const char* PRIORITIES_NOT_SUPPORTED = "Priorities are not supported";
inline constexpr const char* ALL_BROADCAST = "All channels must be broadcast";
inline constexpr const char* CSP_PRIORITIES = "CSP synchronization is not implemented with priorities.";
inline constexpr const char* NO_DOUBLES =
    "Symbolic verification and synthesis exclude usage of doubles and hybrid clocks in properties.";
/** Refusal of a query text that holds a NUL character (the parser would stop at it). */
inline constexpr const char* NUL_IN_QUERY = "The query text holds a NUL character";
/** A chart query where no fresh document of the model can be had to compose its observer in. */
inline constexpr const char* SCENARIO_NOT_SUPPORTED = "Chart queries (sat:) are not supported";
inline constexpr const char* SIMULATION_RUNS = "Invalid query. Amount of simulations must be greater than zero";
inline constexpr const char* NO_SUCH_SCENARIO = "$No_such_scenario: %1%";
inline constexpr const char* NOT_A_LSC_TEMPLATE = "$Not_a_LSC_template: %1%";
inline constexpr const char* ADD_VARIABLE = "addVariable is not supported";
inline constexpr const char* ADD_FUNCTION = "addFunction is not supported";
inline constexpr const char* BAD_EXPECT_TOKEN = "Could not parse EXPECT token: ";
/** Refusal of a query text that holds more than one query (thrown by the session). */
inline constexpr const char* ONE_PROPERTY_AT_A_TIME = "$Can_only_handle_one_property_at_a_time";
} // namespace property_text

class PropertyBuilder : public QOVA::StatementBuilder, public std::enable_shared_from_this<PropertyBuilder>
{
public:
    /** A builder over the document; the system may be empty until it is compiled. */
    PropertyBuilder(QOVA::Document& document, std::shared_ptr<System> system = {});
    ~PropertyBuilder() override;

    // ---- builder operations ---------------------------------------------------------
    /** Parses the EXPECT text into the newest record; nothing for an empty text or list.
     * A comment met while a query is still being read (the scanner reads past the end of
     * a formula before the grammar completes it, so a comment on the query's own line
     * arrives early) is kept for the record of that query. */
    void expectationComment(const char* text) override;
    /** One query expression is complete: check it and append its record. */
    void property() override;
    /** Checks that the name is a chart instance; records nothing. */
    void scenario(const char* name) override;
    /** Parses query text. */
    void parse(const char* text) override;
    /** True: identifiers in queries may name processes. */
    bool allowProcessReferences() override;
    /** Queries cannot declare: NotSupportedException. */
    QOVA::variable_t* addVariable(QOVA::type_t type, const std::string& name, QOVA::expression_t initialiser,
                                  QOVA::position_t position) override;
    bool addFunction(QOVA::type_t type, const std::string& name, QOVA::position_t position) override;

    /** Sets the checker kind of the newest record from the formula's parser kind and makes
     * the kind-specific checks. The game builder extends it. */
    virtual void propertyKind(const QOVA::expression_t& formula);

    // ---- records --------------------------------------------------------------------
    std::list<PropertyRecord>& getProperties() noexcept { return properties; }
    const std::list<PropertyRecord>& getProperties() const noexcept { return properties; }
    /** Empties the list. */
    void clear() noexcept { properties.clear(); }
    /** Removes the records after the first count ones. */
    void discardAfter(size_t count);

    /** How many queries parseSingle found. */
    enum class QueryCount { none, one, several };
    /** Parses a text meant to hold one query, for the session. When the text holds more
     * than one query, or the document has errors afterwards, the records the text added
     * are removed again, so that the builder stays as it was; with QueryCount::one the
     * new record is the last of getProperties(). The errors stay in the document. */
    QueryCount parseSingle(const char* text);

    // ---- offered, not used by the engine --------------------------------------------
    /** Empties the list, then parses queries from the file. */
    void parseFile(FILE* file);
    /** Parses the text; the newest record (when one was added) gets the options. */
    void parseWithOptions(const char* text, const std::string& path, const std::vector<QOVA::option_t>& options);
    /** Parser kinds 108-116, 126, 127 and 191; an empty expression looks at the top of the
     * expression stack (false when it is empty). */
    bool isStatistical(const QOVA::expression_t& formula = {});
    /** Type-checks the expression as a query. */
    void typeCheck(const QOVA::expression_t& formula);

    /** Parses an EXPECT text into the record's expectation. Unreadable tokens are reported
     * on the diagnostics stream (standard error unless set) and skipped. */
    static void parseExpectation(const char* text, PropertyRecord& record);
    /** Where unreadable EXPECT tokens are reported; null restores standard error. */
    static void setDiagnostics(std::ostream* stream) noexcept;

protected:
    /** Runs a parse; an exception of no family the engine answers itself that leaves it
     * becomes a document error at the builder's current range. */
    template <typename Parse>
    void refuseEscapes(Parse&& parse);

    QOVA::TypeChecker typeChecker;
    std::shared_ptr<System> system;
    std::list<PropertyRecord> properties;
    /** EXPECT texts met while the current query was being read; they go to its record. */
    std::vector<std::string> pendingExpectations;
};
