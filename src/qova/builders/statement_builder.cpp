// Statement builder: construction, array and struct types, type names,
// variables, initialisers and parameters, and the dependency gathering that
// restricts template parameters used in array sizes.

#include "qova/builders/statement_builder.h"

#include <algorithm>
#include <utility>

namespace QOVA {

namespace {

// The class is fixed for a whole type: isInitialisable tries the three in turn, so a record of an
// int and a double is refused, since integral fails on the double and real on the int.
enum class value_class { integral, clock, real };

/** Whether the value class accepts the type: strings always, records when
 * every field is accepted, arrays (not indexed by a scalar set) by their
 * element, any other type by its kind. */
bool accepts(value_class cls, const type_t& type)
{
    // Wrappers are taken off at every level of the recursion, so a constant or labelled field is
    // judged by what lies beneath.
    const type_t u = type.strip();
    switch (u.getKind()) {
    // Accepted under each class, so a string field never decides which class a record belongs to.
    case STRING: return true;
    case RECORD:
        for (uint32_t i = 0; i < u.size(); ++i)
            if (!accepts(cls, u[i]))
                return false;
        return true;
    case ARRAY:
        // The size is tested first because the index type is read from the second place.
        if (u.size() < 2 || u[1].is(SCALAR))
            return false;
        return accepts(cls, u[0]);
    default:
        switch (cls) {
        case value_class::integral: return u.isIntegral();
        case value_class::clock: return u.is(CLOCK);
        case value_class::real: return u.is(DOUBLE);
        }
        return false;
    }
}

}  // namespace

StatementBuilder::StatementBuilder(Document& document, std::vector<std::filesystem::path> searchPaths):
    ExpressionBuilder(document), parameterFrame(frame_t::createFrame()), librarySearchPaths(std::move(searchPaths))
{
    // The error_code overload does not throw for a failed lookup; it yields an empty path, and
    // construction goes on.
    std::error_code ignored;
    std::filesystem::path here = std::filesystem::current_path(ignored);
    librarySearchPaths.insert(librarySearchPaths.begin(), here);
    // Inserted last and so searched first: the order becomes the empty path, the working
    // directory, then the given paths. A name joined to the empty path stays as written.
    librarySearchPaths.insert(librarySearchPaths.begin(), std::filesystem::path());
}

StatementBuilder::~StatementBuilder()
{
    // Blocks still open are owned by the stack, except a function body at the
    // bottom, which belongs to its function in the document.
    while (!blockStack.empty())
        blockStack.pop_back();
}

// ---- stack helpers ---------------------------------------------------------

expression_t StatementBuilder::takeExpression()
{
    if (expressionStack.empty())
        return makeFalse();
    expression_t top = std::move(expressionStack.back());
    expressionStack.pop_back();
    return top;
}

type_t StatementBuilder::takeType()
{
    // Void plays the same part for types, and the declaration can go on.
    if (typeStack.empty())
        return type_t::createPrimitive(VOID, position);
    type_t top = std::move(typeStack.back());
    typeStack.pop_back();
    return top;
}

void StatementBuilder::closeScope(std::size_t index, const frame_t& frame)
{
    // The outermost scope, index 0, is never closed here, and a scope is closed only if the
    // expected frame still lies at that place; otherwise the stack is left alone.
    if (index >= 1 && index < scopeStack.size() && scopeStack[index] == frame)
        truncateScopes(index);
}

// ---- arrays and records ------------------------------------------------------

void StatementBuilder::typeArrayOfSize(uint32_t pending)
{
    // The size is lifted off so that 0 can go beneath it. For a size of 4 the stack then holds 0,
    // 4, 1, and MINUS turns that into the bounds 0 and 4 - 1.
    expression_t size = takeExpression();
    exprNar(0);
    pushExpression(std::move(size));
    exprNar(1);
    exprBinary(MINUS);
    typeBoundedInt(0);
    // One more than before, because the index type just pushed now lies above the element as well.
    typeArrayOfType(pending + 1);
}

void StatementBuilder::typeArrayOfType(uint32_t depth)
{
    if (typeStack.empty())
        return;
    // Taken off before the depth is checked, so the index type is gone from the stack whichever
    // way the method ends.
    type_t index = takeType();
    // The element lies depth places from the top. A depth that names no entry
    // (a grammar fault) leaves the stack without the index type and unchanged
    // otherwise, rather than reading outside it.
    if (depth == 0 || depth > typeStack.size())
        return;
    // A reference into the stack: nothing may be pushed while it is in use.
    type_t& element = typeStack[typeStack.size() - depth];
    element = type_t::createArray(element, index, position);
    if (currentTemplate != nullptr)
        gatherDependencies(currentTemplate->restricted, index);
    // Reported after the array is in place and without a throw, so the declaration still gets an
    // array type.
    if (!(index.is(RANGE) && (index.is(INT) || index.is(SCALAR))))
        report("$Array_must_be_defined_over_an_integer_range_or_a_scalar_set");
}

void StatementBuilder::typeStruct(int32_t prefix, uint32_t count)
{
    // The count is cut to what is there, which keeps the subtraction from wrapping: with 3 fields
    // a count of 2 gives 1, and a count of 5 gives 0.
    std::size_t first = structFieldTypes.size() - std::min<std::size_t>(count, structFieldTypes.size());
    if (count == 0 && !position.isUnknown()) {
        // A struct body that failed to parse: forget the fields it collected
        // (they lie inside its range) so that an enclosing struct does not
        // take them as its own.
        while (first > 0 && structFieldStarts[first - 1] >= position.start &&
               structFieldStarts[first - 1] < position.end)
            --first;
        structFieldTypes.resize(first);
        structFieldLabels.resize(first);
        structFieldStarts.resize(first);
    }
    // Copied out before the three parallel vectors are cut back to the same length; fields before
    // first belong to an enclosing struct and stay.
    std::vector<type_t> types(structFieldTypes.begin() + first, structFieldTypes.end());
    std::vector<std::string> labels(structFieldLabels.begin() + first, structFieldLabels.end());
    structFieldTypes.resize(first);
    structFieldLabels.resize(first);
    structFieldStarts.resize(first);
    pushType(applyPrefix(static_cast<uint32_t>(prefix), type_t::createRecord(types, labels, position)));
}

void StatementBuilder::structField(const char* name)
{
    type_t type = takeType();
    if (type.is(CONSTANT))
        report("$Constant_fields_not_allowed_in_struct");
    // The field is kept even after an error, so that the count later given to typeStruct still
    // matches.
    structFieldTypes.push_back(type);
    structFieldLabels.emplace_back(name);
    structFieldStarts.push_back(position.start);
    // Arrays are judged by their element, so an array of integers or records is a legal field.
    const type_t element = type.stripArray();
    if (!(element.is(RECORD) || element.is(SCALAR) || element.isIntegral()))
        report("$Invalid_type_in_structure");
}

// ---- declarations ------------------------------------------------------------

void StatementBuilder::declTypeDef(const char* name)
{
    frame_t scope = innermostFrame();
    const bool duplicate = scope.getIndexOf(name) != -1;
    // The type is taken off before a duplicate is reported, so the throw leaves no stray entry on
    // the stack.
    type_t type = type_t::createTypeDef(name, takeType(), position);
    if (duplicate)
        throw duplicateDefinitionError(name);
    scope.add(name, std::move(type), position, nullptr);
}

void StatementBuilder::declVar(const char* name, bool hasInitialiser)
{
    expression_t initialiser;
    if (hasInitialiser)
        initialiser = takeExpression();
    // Types and expressions have separate stacks, so the initialiser above did not have to lie
    // over the type.
    type_t type = takeType();
    if (!hasInitialiser && hasConstantPart(type))
        report("$Constants_must_have_an_initialiser");
    const bool initialisable = isInitialisable(type);
    if (hasInitialiser && !initialisable)
        report("$Cannot_have_initialiser");
    if (currentFunction != nullptr && !initialisable)
        report("$Type_is_not_allowed_in_functions");
    // Reached after every report, so later uses of the name still find a variable.
    addVariable(std::move(type), name, std::move(initialiser), position_t());
}

void StatementBuilder::declInitialieserList(uint32_t count)
{
    // Cut to the stack's size, so the iterator arithmetic below cannot step before the beginning.
    const std::size_t n = std::min<std::size_t>(count, expressionStack.size());
    std::vector<expression_t> elements(expressionStack.end() - static_cast<std::ptrdiff_t>(n),
                                       expressionStack.end());
    expressionStack.resize(expressionStack.size() - n);
    std::vector<type_t> types;
    std::vector<std::string> names;
    types.reserve(n);
    names.reserve(n);
    for (expression_t& element : elements) {
        type_t type = element.getType();
        // A label here is the field name put on by declFieldInit. It is moved into the list of
        // names and the element gets its bare type back; unnamed elements get an empty name so
        // both lists stay aligned.
        if (type.getKind() == LABEL && type.size() == 1) {
            names.push_back(type.getLabel(0));
            type = type[0];
            element.setType(type);
        } else {
            names.emplace_back();
        }
        types.push_back(std::move(type));
    }
    type_t record = listType(types, names);
    pushExpression(expression_t::createNary(LIST, std::move(elements), position, std::move(record)));
}

type_t StatementBuilder::listType(const std::vector<type_t>& types, const std::vector<std::string>& names)
{
    // Only the 8 types made last are remembered, so the linear search stays short. A miss costs no
    // more than a new, equal record type.
    constexpr std::size_t kept = 8;
    for (auto it = recentListTypes.rbegin(); it != recentListTypes.rend(); ++it) {
        const type_t& known = *it;
        if (known.size() != types.size())
            continue;
        // Names count as well as types: { 1, 2 } and { a: 1, b: 2 } must not share a record.
        bool same = true;
        for (uint32_t i = 0; same && i < types.size(); ++i)
            same = known[i] == types[i] && known.getLabel(i) == names[i];
        if (same)
            return known;
    }
    type_t made = type_t::createRecord(types, names);
    // The oldest entry lies at the front, as new ones are added at the back.
    if (recentListTypes.size() == kept)
        recentListTypes.erase(recentListTypes.begin());
    recentListTypes.push_back(made);
    return made;
}

void StatementBuilder::declFieldInit(const char* name)
{
    if (expressionStack.empty())
        return;
    expression_t& top = expressionStack.back();
    // The name rides on the expression's type until declInitialieserList takes it off again.
    top.setType(top.getType().createLabel(name, position));
}

void StatementBuilder::declParameter(const char* name, bool byReference)
{
    type_t type = takeType();
    // The reference wraps the complete type, outside any prefix it already has.
    if (byReference)
        type = type_t::createPrefix(REF, type, position_t());
    parameterFrame.add(name, std::move(type), position, nullptr);
}

// ---- type tests --------------------------------------------------------------

bool StatementBuilder::hasConstantPart(const type_t& type)
{
    const kind_t kind = type.getKind();
    if (kind == CONSTANT)
        return true;
    if (kind == RECORD) {
        for (uint32_t i = 0; i < type.size(); ++i)
            if (hasConstantPart(type[i]))
                return true;
        return false;
    }
    // Other types are searched through their first child, which for an array is the element and
    // not the index; a type without children ends the search.
    return type.size() > 0 && hasConstantPart(type[0]);
}

bool StatementBuilder::isInitialisable(const type_t& type)
{
    return accepts(value_class::integral, type) || accepts(value_class::clock, type) ||
           accepts(value_class::real, type);
}

// ---- dependencies ------------------------------------------------------------

void StatementBuilder::gatherDependencies(std::set<symbol_t>& into, const expression_t& expression) const
{
    std::set<symbol_t> work;
    expression.collectPossibleReads(work);
    while (!work.empty()) {
        symbol_t symbol = *work.begin();
        work.erase(work.begin());
        // The result set also marks what has been visited, which ends cycles between initialisers.
        // A symbol put there by other code must therefore have had its own initialiser followed
        // already, or its dependencies are missed.
        if (!into.insert(symbol).second)
            continue;
        if (denotesVariable(symbol)) {
            const auto* variable = static_cast<const variable_t*>(symbol.getData());
            if (!variable->init.empty())
                variable->init.collectPossibleReads(work);
        }
    }
}

void StatementBuilder::gatherDependencies(std::set<symbol_t>& into, const type_t& type) const
{
    if (type.empty())
        return;
    // The bounds are expressions and not child types, so the loop at the end would pass over them.
    if (type.getKind() == RANGE) {
        auto [lower, upper] = type.getRange();
        if (!lower.empty())
            gatherDependencies(into, lower);
        if (!upper.empty())
            gatherDependencies(into, upper);
        if (type.size() > 0)
            gatherDependencies(into, type[0]);
        return;
    }
    for (uint32_t i = 0; i < type.size(); ++i)
        gatherDependencies(into, type[i]);
}

}  // namespace QOVA
