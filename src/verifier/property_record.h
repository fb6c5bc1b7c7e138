#pragma once
// PropertyRecord: one query the query builder accepted, with its checker kind
// (the number every engine dispatches on), and the expectation an EXPECT
// comment gave it for test mode.

#include "qova/document/document.h"
#include "qova/document/expression.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The checker kinds (PropertyRecord::kind). */
namespace checker_kind {
inline constexpr int32_t AG = 0;                 ///< A[] p
inline constexpr int32_t EF = 1;                 ///< E<> p
inline constexpr int32_t EG = 2;                 ///< E[] p
inline constexpr int32_t AF = 3;                 ///< A<> p
inline constexpr int32_t LEADSTO = 4;            ///< p --> q
inline constexpr int32_t PROBA_TEST_BOX = 5;     ///< Pr[..]([] f) >= p
inline constexpr int32_t PROBA_TEST_DIAMOND = 6; ///< Pr[..](<> f) >= p
inline constexpr int32_t PROBA_BOX = 7;          ///< Pr[..]([] f)
inline constexpr int32_t PROBA_DIAMOND = 8;      ///< Pr[..](<> f)
inline constexpr int32_t PROBA_COMPARE = 9;      ///< Pr[..](..) >= Pr[..](..)
inline constexpr int32_t EXPECTATION = 10;       ///< E[..](min: / max: e)
inline constexpr int32_t SIMULATE = 11;          ///< simulate[..]{...}
inline constexpr int32_t SIMULATE_PREDICATE = 12; ///< simulate[..]{...} : predicate
inline constexpr int32_t MITL = 13;              ///< MITL formula
// 14 to 39: control, learning and strategy kinds of the game builder
inline constexpr int32_t SUP = 40;               ///< sup{cond}: list
inline constexpr int32_t INF = 41;               ///< inf{cond}: list
inline constexpr int32_t SCENARIO = 43;          ///< a live sequence chart
} // namespace checker_kind

/** The outcome codes an expectation may name (the QueryStatus codes 2 to 6). */
namespace expected_outcome {
inline constexpr int32_t NONE = 0; ///< only limits were given
inline constexpr int32_t SATISFIED = 2;
inline constexpr int32_t UNSATISFIED = 3;
inline constexpr int32_t MAYBE_SATISFIED = 4;
inline constexpr int32_t MAYBE_UNSATISFIED = 5;
inline constexpr int32_t ERROR = 6;
} // namespace expected_outcome

/** The expected result of a query (test mode only). */
struct Expectation
{
    int32_t outcome = expected_outcome::NONE; ///< meant when !hasValue
    double value = 0;                         ///< meant when hasValue
    bool hasValue = false;                    ///< the value is expected, not an outcome
    uint64_t timeLimit = 0;                   ///< milliseconds; 0 = none
    uint64_t memoryLimit = 0;                 ///< KiB; 0 = none

    friend bool operator==(const Expectation&, const Expectation&) = default;
};

struct PropertyRecord
{
    int32_t line = 0;                                   ///< line of the query's start in the parsed text
    int32_t number = 0;                                 ///< records in the builder's list before this one
    int32_t kind = 0;                                   ///< checker kind; 0 until set
    QOVA::expression_t formula;                         ///< the type-checked query expression
    std::vector<QOVA::option_t> options;                ///< query options; empty unless parsed with options
    std::vector<const PropertyRecord*> underStrategies; ///< records whose strategies an "under" clause names
    std::vector<QOVA::position_t> underPositions;       ///< where the query names each of them, in the same order
    const PropertyRecord* imitation = nullptr;          ///< record named by an imitation clause
    QOVA::position_t imitationPosition = QOVA::position_t::unknown(); ///< where the query names it
    std::string strategyName;                           ///< name the query's strategy is stored under
    std::optional<Expectation> expectation;             ///< from an EXPECT comment
};
