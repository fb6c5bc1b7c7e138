#pragma once
// KoluPropertyBuilder: the query builder of the game model checker. On top of
// the base PropertyBuilder it gives the checker kinds 14 to 39 to the control,
// learning and strategy-file queries (rewriting the Büchi forms of a control
// query over A[] into the formula the game checker compiles), refuses game
// queries on models the game engine cannot solve, and keeps the strategy
// names that later queries refer to through "under" and "imitate" clauses.
// Every other query is classified by the base.
//
// The strategy names live as long as the builder: a name declared by one
// "modelCheck" request can be used by the next. The session takes every
// accepted record out of the base's list once it has made the query's job, so
// a name cannot point into that list: each declaration keeps its own copy of
// the declaring record, and the under and imitate references of later records
// point at these copies, which stay valid as long as the builder lives (a
// redeclared name keeps its old copy alive for the jobs that refer to it).

#include "verifier/property_builder.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class System;

/** The refusals of the game builder (reported as positioned query errors). */
namespace kolu_property_text {
inline constexpr const char* INVALID_CONTROL = "$Invalid_control_synthesis_property_type";
inline constexpr const char* INVALID_TIME_OPTIMAL = "$Invalid_type_of_time_optimal_control_synthesis_property";
inline constexpr const char* STRICT_INVARIANTS =
    "$KOLU_properties_cannot_be_checked_for_systems_with_strict_invariants";
inline constexpr const char* STRICT_LOWER_BOUNDS =
    "$(PO)KOLU_properties_cannot_be_checked_for_systems_with_strict_lower_bounds_in_guards";
/** A partial-observability query with more observations than the mask has bits for (reported
 * at the range of the observation list). */
inline constexpr const char* TOO_MANY_OBSERVATIONS = "Too many observation predicates (at most 30)";
} // namespace kolu_property_text

/** The observation mask of a partial-observability game state is 32 bits wide: one bit per
 * observation predicate, then one for the losing and one for the winning predicate. More
 * predicates would share bits (a shift is taken modulo the width), and an observation would
 * read as the objective. */
inline constexpr uint32_t kMaxObservations = 30;

/** The checker kinds of the game, learning and strategy-file queries. */
namespace checker_kind {
inline constexpr int32_t CONTROL_AF = 14;           ///< control: A<> g
inline constexpr int32_t CONTROL_AU = 15;           ///< control: A[ p U q ]
inline constexpr int32_t CONTROL_AG = 16;           ///< control: A[] s
inline constexpr int32_t CONTROL_AW = 17;           ///< control: A[ p W q ]
inline constexpr int32_t CONTROL_BUCHI = 18;        ///< control: A[] A<> g (formula A<> g)
inline constexpr int32_t CONTROL_AG_AND_AF = 19;    ///< control: A[] (s && A<> g) (formula AG_AND_AF)
inline constexpr int32_t EF_CONTROL_AF = 20;        ///< E<> control: A<> g
inline constexpr int32_t EF_CONTROL_AU = 21;        ///< E<> control: A[ p U q ]
inline constexpr int32_t EF_CONTROL_AG = 22;        ///< E<> control: A[] s
inline constexpr int32_t EF_CONTROL_AW = 23;        ///< E<> control: A[ p W q ]
inline constexpr int32_t CONTROL_T2_AF = 24;        ///< control_t*(u, g): A<> g
inline constexpr int32_t CONTROL_T2_AU = 25;        ///< control_t*(u, g): A[ p U q ]
inline constexpr int32_t CONTROL_T1_AF = 26;        ///< control_t*(u): A<> g
inline constexpr int32_t CONTROL_T1_AU = 27;        ///< control_t*(u): A[ p U q ]
inline constexpr int32_t CONTROL_T0_AF = 28;        ///< control_t*: A<> g
inline constexpr int32_t CONTROL_T0_AU = 29;        ///< control_t*: A[ p U q ]
inline constexpr int32_t PO_CONTROL_AF = 30;        ///< {obs} control: A<> g
inline constexpr int32_t PO_CONTROL_AU = 31;        ///< {obs} control: A[ p U q ]
inline constexpr int32_t PO_CONTROL_AG = 32;        ///< {obs} control: A[] s
inline constexpr int32_t PO_CONTROL_AW = 33;        ///< {obs} control: A[ p W q ]
inline constexpr int32_t CONTROL_BOUNDED_AU = 34;   ///< control[<=T]: A[ p U q ]
inline constexpr int32_t CONTROL_BOUNDED_AF = 35;   ///< control[<=T]: A<> g
inline constexpr int32_t MIN_EXP = 36;              ///< minE / minPr learning query
inline constexpr int32_t MAX_EXP = 37;              ///< maxE / maxPr learning query
inline constexpr int32_t LOAD_STRATEGY = 38;        ///< loadStrategy(...)
inline constexpr int32_t SAVE_STRATEGY = 39;        ///< saveStrategy(f, S)

/** Whether the formula of a MIN_EXP or MAX_EXP query is minPr or maxPr: operand 4 (the price
 * form) is the constant 1, and the price (operand 3) is the goal itself. */
inline bool learnsProbability(const QOVA::expression_t& formula)
{
    return formula.getSize() > 4 && formula[4].getKind() == QOVA::CONSTANT && formula[4].getValue() == 1;
}
} // namespace checker_kind

class KoluPropertyBuilder : public PropertyBuilder
{
public:
    /** A builder over the document; the system may be empty until it is compiled. */
    KoluPropertyBuilder(QOVA::Document& document, std::shared_ptr<System> system = {});
    ~KoluPropertyBuilder() override;

    /** Parses query text; clause references left over from a broken query are dropped. */
    void parse(const char* text) override;
    /** One query is complete; the clause references read for it never reach a later
     * query, also when it is refused before it gets a record. */
    void property() override;
    /** Does nothing: the grammar decides which texts reach it. */
    void exprOptimize() override;
    /** Names the strategy of the query just completed; a name declared before is
     * taken over by this query, with the warning "$Duplicate_definition_of NAME".
     * A query that was refused names nothing (its error has been reported). */
    void strategyDeclaration(const char* name) override;
    /** An "under NAME" clause of the query being read; an undeclared name is the
     * error "$strategy_not_declared: NAME" and adds no reference. */
    void subjection(const char* name) override;
    /** An "imitate NAME" clause of the query being read (the last one counts); an
     * undeclared name is reported as for subjection. */
    void imitation(const char* name) override;
    /** Moves the pending strategy references into the newest record, then gives it
     * its checker kind (14-39 for the game forms, the base decides the others). */
    void propertyKind(const QOVA::expression_t& formula) override;

    /** The copy of the record that declared a strategy name (its strategyName is the
     * name); null when the name is not declared. */
    const PropertyRecord* findStrategy(const std::string& name) const;

private:
    /** The record named in a clause; null (and the error reported) when undeclared. */
    const PropertyRecord* lookUpStrategy(const char* name);

    /** Copies of the declaring records, in declaration order; never shrinks. */
    std::list<PropertyRecord> declared;
    /** Strategy name -> its declaring record (an element of declared). */
    std::map<std::string, const PropertyRecord*> strategies;
    std::vector<const PropertyRecord*> pendingUnders;
    std::vector<QOVA::position_t> pendingUnderPositions;  ///< where the clauses name them
    const PropertyRecord* pendingImitation = nullptr;
    QOVA::position_t pendingImitationPosition = QOVA::position_t::unknown();
    /** The record of the last completed query when it was accepted; null otherwise. */
    PropertyRecord* accepted = nullptr;
};
