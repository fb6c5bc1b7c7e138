// Text forms of types: the diagnostic tree form, the declaration form, and
// whole declarators in model syntax.

#include "qova/document/type.h"

#include <algorithm>
#include <iterator>
#include <ostream>

namespace QOVA {

namespace {

/** Name of a kind in the diagnostic form; null when the kind is unnamed. */
const char* diagnosticName(int32_t k)
{
    switch (k) {
    case RATE: return "rate";
    case FRACTION: return "fraction";
    case CONSTANT: return "const";
    case ARRAY: return "array";
    case UNKNOWN: return "unknown";
    case VOID: return "void";
    case CLOCK: return "clock";
    case INT: return "int";
    case DOUBLE: return "double";
    case STRING: return "string";
    case BOOL: return "bool";
    case SCALAR: return "scalar";
    case LOCATION:
    case LOCATION_EXPR: return "location";
    case CHANNEL: return "channel";
    case COST: return "cost";
    case INVARIANT: return "invariant";
    case GUARD: return "guard";
    case DIFF: return "diff";
    case CONSTRAINT: return "constraint";
    case FORMULA: return "formula";
    case BRANCHPOINT: return "branchpoint";
    case INSTANCE_LINE: return "instance line";
    case MESSAGE: return "message";
    case CONDITION: return "condition";
    case UPDATE: return "update";
    case RANGE: return "range";
    case LABEL: return "label";
    case RECORD: return "struct";
    case REF: return "ref";
    case URGENT: return "urgent";
    case COMMITTED: return "committed";
    case BROADCAST: return "broadcast";
    case TYPEDEF: return "def";
    case PROCESS: return "process";
    case INSTANCE: return "instance";
    case FUNCTION: return "function";
    case EXTERNAL_FUNCTION: return "external_function";
    case LSC_INSTANCE: return "LSC instance";
    case PROCESS_VAR: return "PROCESSVAR";
    default: return nullptr;
    }
}

/** Name of a kind in the declaration form; null when the kind is unnamed. */
const char* declarationName(int32_t k)
{
    switch (k) {
    case FRACTION:
    case LOCATION:
    case LOCATION_EXPR:
    case BRANCHPOINT:
    case INSTANCE_LINE:
    case MESSAGE:
    case CONDITION:
    case UPDATE:
    case LSC_INSTANCE:
    case PROCESS_VAR: return nullptr;
    case CHANNEL: return "chan";
    default: return diagnosticName(k);
    }
}

std::string kindText(int32_t k, const char* name)
{
    if (name)
        return name;
    return "type(" + std::to_string(k) + ")";
}

bool isDefaultIntBound(const expression_t& e, int32_t value)
{
    return !e.empty() && e.getKind() == CONSTANT && !e.holdsDouble() && e.getValue() == value;
}

/** The number of elements of the range 0..upper: n for the bound n - 1 that
 * the builders make, the count for a constant, else "upper + 1". */
std::string countText(const expression_t& lower, const expression_t& upper)
{
    if (upper.getKind() == MINUS && upper.getSize() == 2 && isDefaultIntBound(upper.get(1), 1))
        return upper.get(0).toString();
    if (isDefaultIntBound(lower, 0) && upper.getKind() == CONSTANT && !upper.holdsDouble())
        return std::to_string(static_cast<int64_t>(upper.getValue()) + 1);
    return upper.toString() + " + 1";
}

/** Labels the builders put on scalar sets ("#scalarset0", "P::"): they name
 * no type of the model text. */
bool isInternalLabel(const type_t& t)
{
    if (t.getKind() != LABEL || t.size() == 0)
        return false;
    const std::string& name = t.getLabel(0);
    return name.empty() || name[0] == '#' || (name.size() >= 2 && name.compare(name.size() - 2, 2, "::") == 0);
}

/** The declared size of an array level in model syntax: the type name of a
 * named index type, n for the size range 0..n-1 that the builders make, the
 * count for constant bounds from 0, else the index type itself. */
std::string arraySizeText(const type_t& array)
{
    type_t size = array.getArraySize();
    if (size.getKind() == LABEL && !isInternalLabel(size))
        return size.getLabel(0);
    type_t range = size;
    while (isInternalLabel(range) || range.isWrapper())
        range = range[0];
    if (range.getKind() == RANGE && range.is(INT)) {
        auto [lower, upper] = range.getRange();
        if (!upper.empty())
            return countText(lower, upper);
    }
    return size.toModelString();
}

/** The text of a prefix kind in a model declarator. */
const char* declaratorPrefix(int32_t k)
{
    switch (k) {
    case CONSTANT: return "const";
    case URGENT: return "urgent";
    case COMMITTED: return "committed";
    case BROADCAST: return "broadcast";
    case META: return "meta";
    case HYBRID: return "hybrid";
    default: return nullptr;
    }
}

std::string declaratorBase(const type_t& type);

/** Declarator text: the type, then the name with array sizes after it. */
std::string declarator(const type_t& type, const std::string& name)
{
    // The model syntax admits the prefixes in one order only ("urgent
    // broadcast chan", never "broadcast urgent chan"), whatever order the
    // type nests them in.
    static constexpr int32_t prefixOrder[] = {CONSTANT, META, URGENT, BROADCAST, HYBRID};
    bool present[std::size(prefixOrder)] = {};
    std::string others;
    type_t t = type;
    bool reference = false;
    while (!t.empty() && t.size() > 0 && (t.isPrefix() || t.getKind() == REF || isInternalLabel(t))) {
        const int32_t k = t.getKind();
        const auto* known = std::find(std::begin(prefixOrder), std::end(prefixOrder), k);
        if (k == REF) {
            reference = true;
        } else if (k == LABEL) {
            // transparent
        } else if (known != std::end(prefixOrder)) {
            present[known - std::begin(prefixOrder)] = true;
        } else {
            others += kindText(k, nullptr) + " ";
        }
        t = t[0];
    }
    std::string prefixes;
    for (std::size_t i = 0; i < std::size(prefixOrder); ++i) {
        if (present[i]) {
            prefixes += declaratorPrefix(prefixOrder[i]);
            prefixes += ' ';
        }
    }
    prefixes += others;
    std::string dims;
    while (!t.empty() && t.getKind() == ARRAY && t.size() > 0) {
        dims += "[" + arraySizeText(t) + "]";
        t = t[0];
    }
    std::string text = prefixes + declaratorBase(t);
    if (reference || !name.empty()) {
        text += ' ';
        if (reference)
            text += '&';
        text += name;
    }
    return text + dims;
}

/** A type without a name in model syntax (records written out in full). */
std::string declaratorBase(const type_t& t)
{
    if (t.getKind() == RECORD) {
        std::string text = "struct { ";
        for (uint32_t i = 0; i < t.size(); ++i)
            text += declarator(t[i], t.getLabel(i)) + "; ";
        return text + "}";
    }
    if (t.getKind() == RANGE && t.size() >= 3 && t[0].getKind() == SCALAR) {
        auto [lower, upper] = t.getRange();
        return "scalar[" + countText(lower, upper) + "]";
    }
    if (t.size() > 0 && (t.isPrefix() || t.getKind() == REF || t.getKind() == ARRAY || isInternalLabel(t)))
        return declarator(t, "");  // a wrapper below an array level
    return t.toDeclarationString();
}

}  // namespace

std::string type_t::toString() const
{
    if (!data)
        return "unknown";
    expression_t e = getExpression();
    if (!e.empty())
        return "\"" + e.toString() + "\"";
    std::string text = "(" + kindText(getKind(), diagnosticName(getKind()));
    for (uint32_t i = 0; i < size(); ++i) {
        text += ' ';
        const child_t& c = getChild(i);
        if (!c.label.empty())
            text += c.label + ":";
        text += c.child.toString();
    }
    return text + ")";
}

std::string type_t::toDeclarationString() const
{
    if (!data)
        return "unknown";
    if (!getExpression().empty())
        return std::string();
    switch (getKind()) {
    case LABEL: return getLabel(0);
    case RANGE: {
        std::string text = (*this)[0].toDeclarationString();
        auto [lower, upper] = getRange();
        if (!(isDefaultIntBound(lower, -32768) && isDefaultIntBound(upper, 32767)))
            text += "[" + lower.toString() + "," + upper.toString() + "]";
        return text;
    }
    case ARRAY: {
        return (*this)[0].toDeclarationString() + "[" + arraySizeText(*this) + "]";
    }
    case TYPEDEF:
        // The defined name stands where a variable's name would, so that
        // array and record definitions read back as written.
        return "typedef " + declarator((*this)[0], getLabel(0));
    default: break;
    }
    std::string text = kindText(getKind(), declarationName(getKind()));
    for (uint32_t i = 0; i < size(); ++i) {
        text += ' ';
        const child_t& c = getChild(i);
        if (!c.label.empty())
            text += c.label + ":";
        text += c.child.toDeclarationString();
    }
    return text;
}

std::string type_t::toDeclarationString(const std::string& name) const
{
    return declarator(*this, name);
}

std::string type_t::toModelString() const
{
    return declarator(*this, std::string());
}

std::ostream& operator<<(std::ostream& out, const type_t& type)
{
    return out << type.toString();
}

}  // namespace QOVA
