#pragma once
// Types of the parsed model: small immutable trees (kind, position, one
// optional expression, labelled children) shared by handle. Qualifiers and
// references wrap the qualified type as a one-child node (a prefix).

#include "qova/document/kind.h"
#include "qova/document/node_ptr.h"
#include "qova/document/position.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

class expression_t;
class symbol_t;
class frame_t;

class type_t
{
public:
    struct type_data;
    struct child_t;

    /** The empty type (answers UNKNOWN). */
    type_t() = default;
    /** A type of the kind with `children` empty, unlabelled children. */
    type_t(kind_t kind, const position_t& position, std::size_t children);

    // ---- factories -------------------------------------------------------
    static type_t createPrimitive(kind_t kind, position_t position = position_t());
    /** A prefix of the kind over this type. */
    type_t createPrefix(kind_t kind, position_t position = position_t()) const;
    /** A prefix of the kind over the given type. */
    static type_t createPrefix(kind_t kind, const type_t& type, position_t position = position_t());
    /** A LABEL naming this type. */
    type_t createLabel(const std::string& name, position_t position = position_t()) const;
    static type_t createTypeDef(const std::string& name, type_t type, position_t position = position_t());
    /** A RANGE over this (base) type with the two bounds. */
    type_t createRange(expression_t lower, expression_t upper, position_t position = position_t()) const;
    /** A RANGE over the base type with the two bounds. */
    static type_t createRange(const type_t& base, expression_t lower, expression_t upper,
                              position_t position = position_t());
    static type_t createArray(type_t element, type_t size, position_t position = position_t());
    static type_t createRecord(const std::vector<type_t>& fields, const std::vector<std::string>& names,
                               position_t position = position_t());
    static type_t createFunction(type_t result, const std::vector<type_t>& parameters,
                                 const std::vector<std::string>& names, position_t position = position_t());
    static type_t createExternalFunction(type_t result, const std::vector<type_t>& parameters,
                                         const std::vector<std::string>& names,
                                         position_t position = position_t());
    static type_t createInstance(const frame_t& parameters, position_t position = position_t());
    static type_t createProcess(const frame_t& parameters, position_t position = position_t());
    static type_t createLscInstance(const frame_t& parameters, position_t position = position_t());
    /** A PROCESS_SET with a copy of the given type's children. */
    static type_t createProcessSet(const type_t& type, position_t position = position_t());

    // ---- access ------------------------------------------------------------
    /** The own kind; UNKNOWN for the empty handle. */
    kind_t getKind() const;
    position_t getPosition() const;
    /** The bound of a range's bound holder; empty otherwise. */
    expression_t getExpression() const;
    /** Number of children (0 for the empty handle). */
    std::size_t size() const;
    /** The type of child i. */
    type_t operator[](uint32_t i) const;
    /** Child i with its label. */
    const child_t& getChild(uint32_t i) const;
    /** The label of child i. */
    const std::string& getLabel(uint32_t i) const;

    bool empty() const { return !data; }
    /** True for the empty handle or kind UNKNOWN. */
    bool unknown() const;
    /** True for the prefix group of kinds (everything that is no base kind). */
    bool isPrefix() const;
    /** True for a prefix-group kind that wraps a child; childless types of
     * such kinds (LIST, PROCESS_VAR, DYNAMIC_SUM_TYPE) are leaves. */
    bool isWrapper() const;

    /** Kind test looking through prefixes, LABEL, REF and RANGE. */
    bool is(kind_t kind) const;
    bool isIntegral() const;
    bool isClockOrNumber() const;
    bool isInvariant() const;
    bool isGuard() const;
    bool isConstraint() const;
    bool isFormula() const;
    bool isConstant() const;
    bool isAssignable() const;

    /** The type under prefixes, LABEL, REF and RANGE. */
    type_t strip() const;
    /** The type under prefixes only. */
    type_t stripPrefixes() const;
    /** The element type under all arrays (stripped). */
    type_t stripArray() const;
    /** Child i under prefixes (LABEL and REF dropped), wrapped again in the
     * prefixes; a leaf answers itself. */
    type_t getSub(uint32_t i = 0) const;
    /** Child 1 of the type under prefixes, LABEL and REF: an array's size type. */
    type_t getArraySize() const;
    /** Same as getArraySize(). */
    type_t indexType() const;
    /** The bounds of the first RANGE on the chain of first children. */
    std::pair<expression_t, expression_t> getRange() const;
    /** Number of children of the type under prefixes, LABEL and REF. */
    std::size_t getRecordSize() const;
    /** Levels of the type from this node down (0 for the empty handle;
     * saturating at 262,143) and its node count with every use of a shared
     * child counted (saturating at 2^32 - 1), as built by the factories.
     * Readers bound the types they build with them, since the walks over a
     * type recurse once per level and visit every use. */
    uint32_t getDepth() const;
    uint64_t getNodeCount() const;
    /** Label of child i of that type; "location" for i == 2147483647. */
    std::string getRecordLabel(uint32_t i) const;
    /** Position of the first child of the stripped type labelled `name`, or -1. */
    int32_t findIndexOf(const std::string& name) const;

    /** Copy in which LABEL nodes named `from` are named `to`. */
    type_t rename(const std::string& from, const std::string& to) const;
    /** Copy in which the symbol is replaced by the expression in all bounds. */
    type_t subst(const symbol_t& symbol, const expression_t& expression) const;

    // ---- text --------------------------------------------------------------
    /** Diagnostic form: "(int)", "(const (int))", "unknown" when empty. */
    std::string toString() const;
    /** Declaration form in model syntax: "const int", "int[0,5]", "chan". */
    std::string toDeclarationString() const;
    /** A whole declarator in model syntax: the declaration form of the type
     * under its array levels, a blank, the name, then one "[size]" per array
     * level, outermost first ("int[0,5] x[3]", "const int a[2][4]"). For a
     * type that is not an array this is toDeclarationString(), " ", name. */
    std::string toDeclarationString(const std::string& name) const;
    /** The type alone in model syntax, as it is written in a typedef, a
     * quantifier or a parameter: "int[0,5]", "const int", "scalar[3]",
     * "struct { int a; bool b; }"; array sizes follow the element type. */
    std::string toModelString() const;

    bool operator==(const type_t& other) const { return data == other.data; }
    bool operator!=(const type_t& other) const { return data != other.data; }
    bool operator<(const type_t& other) const { return data.address() < other.data.address(); }

private:
    friend struct type_internals;
    /** Sets the depth and node count of a new type from its children. */
    static type_t measured(type_t t);
    explicit type_t(node_ptr<type_data> data): data(std::move(data)) {}

    node_ptr<type_data> data;
};

struct type_t::child_t
{
    std::string label;
    type_t child;
};

template <>
void destroyNode<type_t::type_data>(node_base* node) noexcept;

/** Writes type_t::toString(). */
std::ostream& operator<<(std::ostream& out, const type_t& type);

}  // namespace QOVA

#include "qova/document/expression.h"
#include "qova/document/symbol.h"
