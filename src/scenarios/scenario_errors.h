#pragma once
// Texts of the scenario translation and the one exception of its own: a
// refusal that points at a place in the model. Everything else the translation
// refuses is a std::logic_error (or std::runtime_error) with one of these texts.

#include "qova/document/position.h"

#include <stdexcept>
#include <string>

namespace scenarios {

namespace text {
/** A name the translation needs (variable, location, instance) is not declared. */
inline constexpr const char* UNRESOLVED_SYMBOL = "Unresolved symbol";
/** An argument text of a compiled process is not a whole decimal int. */
inline constexpr const char* BAD_MAPPING = "Error in Translator::getMapping().";
/** A cut of the chart reached without an observer location. */
inline constexpr const char* SOURCE_NOT_FOUND = "Source not found";
/** The observer process cannot be found when it is registered. */
inline constexpr const char* UNRESOLVED_OBSERVER = "Unresolved observer TA symbol";
/** A chart instance line names no process of the compiled system (Boost.Format, %1% the name). */
inline constexpr const char* NO_SUCH_TA_PROCESS = "$No_such_TA_process: %1%";
/** A template to be copied has a branch point, which the copy cannot carry
 * (followed by the template name). */
inline constexpr const char* BRANCHPOINT_IN_TEMPLATE = "$Branch_points_cannot_be_observed_in_template: ";
/** The chart of a query has no message, condition or update: there is no cut
 * for the observer to reach (followed by the chart name). */
inline constexpr const char* EMPTY_CHART = "$Chart_has_no_messages_conditions_or_updates: ";
}  // namespace text

/** A model the translation refuses at a place of the model text (the unknown
 * position when the place is not known). */
class ScenarioError : public std::logic_error
{
public:
    explicit ScenarioError(const std::string& message, QOVA::position_t position = QOVA::position_t::unknown()):
        std::logic_error(message), position(position)
    {}

    const QOVA::position_t& getPosition() const noexcept { return position; }

private:
    QOVA::position_t position;
};

}  // namespace scenarios
