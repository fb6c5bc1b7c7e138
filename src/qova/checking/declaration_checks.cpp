// Declared types of every declaration, and variables with their initialisers.

#include "qova/checking/type_checker.h"

#include <vector>

namespace QOVA {

namespace {

/** The bound of a range must be a compile-time integer. */
void checkRangeBound(TypeChecker& checker, const expression_t& bound)
{
    if (!checker.checkExpression(bound)) return;
    // This asks for base kind INT, which is narrower than isIntegral: the bound true is refused.
    // The next test runs regardless, so a non-constant double bound gets both reports.
    if (!bound.getType().is(INT)) checker.handleError(bound, "$Integer_expected");
    if (!checker.computableAtCompileTime(bound)) checker.handleError(bound, "$Must_be_computable_at_compile_time");
}

}  // namespace

// Walks down the type one node at a time; a prefix reports at its own level and the walk still
// goes on to its child, so one declaration can raise several reports. inConstOrMeta is switched on
// below const, meta and records, inRecord below records only, and both are passed down through
// prefixes and array elements.
void TypeChecker::checkDeclaredType(const type_t& type, bool inConstOrMeta, bool inRecord)
{
    if (type.empty()) return;
    switch (type.getKind()) {
    case CONSTANT:
        // For a const clock this reports at the prefix, and the recursion then reports the clock
        // itself through the default case, because the flag is now true.
        if (type.is(CLOCK)) handleError(type, "$Prefix_const_not_allowed_for_clocks");
        checkDeclaredType(type[0], true, inRecord);
        return;
    case META:
        if (type.is(CLOCK)) handleError(type, "$Prefix_meta_not_allowed_for_clocks");
        checkDeclaredType(type[0], true, inRecord);
        return;
    case URGENT:
        if (!type.is(LOCATION) && !type.is(CHANNEL))
            handleError(type, "$Prefix_urgent_only_allowed_for_locations_and_channels");
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    case COMMITTED:
        if (!type.is(LOCATION)) handleError(type, "$Prefix_committed_only_allowed_for_locations");
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    case BROADCAST:
        if (!type.is(CHANNEL)) handleError(type, "$Prefix_broadcast_only_allowed_for_channels");
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    case HYBRID:
        // An array of clocks is not itself CLOCK, so hybrid clock[2] is accepted only through
        // stripArray.
        if (!type.is(CLOCK) && !(type.is(ARRAY) && type.stripArray().is(CLOCK)))
            handleError(type, "$Prefix_hybrid_only_allowed_for_clocks");
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    case REF:
        if (!(type.isIntegral() || type.is(ARRAY) || type.is(RECORD) || type.is(CHANNEL) || type.is(CLOCK) ||
              type.is(SCALAR) || type.is(DOUBLE) || type.is(STRING)))
            handleError(type, "$Reference_to_this_type_not_allowed");
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    case LABEL:
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    case ARRAY: {
        const type_t index = type.indexType();
        if (!index.is(RANGE))
            handleError(type, "$Invalid_array_size");
        else
            checkDeclaredType(index, false, false);
        checkDeclaredType(type[0], inConstOrMeta, inRecord);
        return;
    }
    case RANGE: {
        if (!type.is(INT) && !type.is(SCALAR)) handleError(type, "$Range_over_this_type_not_allowed");
        const auto [lower, upper] = type.getRange();
        // The bounds are checked even after a wrong base type, and the lower one first, which
        // fixes the order of reports.
        checkRangeBound(*this, lower);
        checkRangeBound(*this, upper);
        return;
    }
    case RECORD:
        // Passing true for inConstOrMeta is what bars clocks and channels from records: they reach
        // the default case as if declared const.
        for (uint32_t i = 0; i < type.getRecordSize(); ++i) checkDeclaredType(type.getSub(i), true, true);
        return;
    case INT:
    case BOOL:
        return;
    case DOUBLE:
    case STRING:
        // Doubles and strings may be const or meta, so only the record flag matters here.
        if (inRecord) handleError(type, "$This_type_cannot_be_declared_inside_a_struct");
        return;
    default:
        if (inConstOrMeta) handleError(type, "$This_type_cannot_be_declared_const_or_meta");
        return;
    }
}

void TypeChecker::visitVariable(variable_t& variable)
{
    const type_t type = variable.uid.getType();
    checkDeclaredType(type, false, false);
    // A reference, because the matched list is written back into the variable at the end.
    expression_t& init = variable.init;
    if (init.empty()) return;
    if (init.isDynamic() || init.hasDynamicSub()) {
        handleError(init, "Dynamic constructions cannot be used as initialisers");
        return;
    }
    if (!checkExpression(init)) return;
    // Tested before side effects, so an initialiser with both faults gets only this report.
    if (!computableAtCompileTime(init)) {
        handleError(init, "$Must_be_computable_at_compile_time");
        return;
    }
    if (init.changesAnyVariable()) {
        handleError(init, "$Initialiser_must_be_side-effect_free");
        return;
    }
    init = matchInitialiser(type, init);
}

// Returns init as written if it can be assigned whole; otherwise a list is rebuilt element by
// element with the declared type, recursing into nested lists. Faults are reported, yet a
// non-empty init still gives a non-empty result.
expression_t TypeChecker::matchInitialiser(const type_t& type, const expression_t& init)
{
    if (init.empty()) return init;
    const type_t initType = init.getType();
    if (canAssign(type, initType, true)) return init;

    const bool isList = init.getKind() == LIST;
    // The written field name of list element k, or "" when none was written.
    auto labelOf = [&initType](uint32_t k) -> std::string {
        return k < initType.size() ? initType.getLabel(k) : std::string();
    };

    if (type.is(ARRAY) && isList) {
        const type_t element = type.getSub();
        std::vector<expression_t> matched;
        matched.reserve(init.getSize());
        // The result has the length of the written list, and a named element is reported but
        // matched all the same.
        for (uint32_t k = 0; k < init.getSize(); ++k) {
            if (!labelOf(k).empty()) handleError(init[k], "$Field_name_not_allowed_in_array_initialiser");
            matched.push_back(matchInitialiser(element, init[k]));
        }
        return expression_t::createNary(LIST, std::move(matched), init.getPosition(), type);
    }

    if (type.is(RECORD) && isList) {
        const std::size_t fields = type.getRecordSize();
        std::vector<expression_t> matched(fields);
        // The next field to fill; a written name moves it. With fields a and b, { b: 1, 2 } puts 1
        // in slot 1 and moves on to 2, so the value 2 is one too many and slot 0 stays empty.
        std::size_t f = 0;
        for (uint32_t k = 0; k < init.getSize(); ++k) {
            const std::string label = labelOf(k);
            if (!label.empty()) {
                const int32_t index = type.findIndexOf(label);
                if (index < 0) {
                    handleError(init[k], "$Unknown_field");
                    // Leaving the loop skips the remaining elements, but the completeness test
                    // below still runs, so { c: 1 } gets two reports.
                    break;
                }
                f = static_cast<std::size_t>(index);
            }
            if (f >= fields) {
                handleError(init[k], "$Too_many_elements_in_initialiser");
                break;
            }
            // An empty slot means not yet given. This works because a faulty element still comes
            // back non-empty and is not counted as absent later.
            if (matched[f].empty())
                matched[f] = matchInitialiser(type.getSub(static_cast<uint32_t>(f)), init[k]);
            else
                handleError(init[k], "$Multiple_initialisers_for_field");
            // Advances after a duplicate as well: { a: 1, a: 2 } ends at field b with nothing left
            // to put there.
            ++f;
        }
        for (const expression_t& place : matched) {
            if (place.empty()) {
                handleError(init, "$Incomplete_initialiser");
                // One report per list, however many fields are open.
                break;
            }
        }
        return expression_t::createNary(LIST, std::move(matched), init.getPosition(), type);
    }

    handleError(init, "$Invalid_initialiser");
    return init;
}

}  // namespace QOVA
