#pragma once
// Expression handle of the parsed model: a shared pointer to an immutable-ish
// node (kind, position, one value, symbol, type, operands). Copying a handle
// shares the node; the empty handle means "no expression".

#include "qova/document/kind.h"
#include "qova/document/node_ptr.h"
#include "qova/document/position.h"
#include "qova/document/type.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QOVA {

class symbol_t;
class frame_t;

class expression_t
{
public:
    struct expression_data;

    /** The empty expression. */
    expression_t() = default;
    /** A new node of the kind at the position: value 0, no operands, no type. */
    expression_t(kind_t kind, const position_t& position);

    // ---- factories -------------------------------------------------------
    /** CONSTANT holding an integer (also booleans and string indices), typed INT. */
    static expression_t createConstant(int32_t value, position_t position = position_t());
    /** VAR_INDEX holding an index, typed INT. */
    static expression_t createVarIndex(int32_t index, position_t position = position_t());
    /** CONSTANT holding a double, typed DOUBLE. */
    static expression_t createDouble(double value, position_t position = position_t());
    /** Same as createDouble(value, position). */
    static expression_t createDouble(position_t position, double value);
    /** IDENTIFIER of the symbol, typed with the symbol's type (no type for the
     * empty symbol). */
    static expression_t createIdentifier(const symbol_t& symbol, position_t position = position_t());
    /** EXIT, typed VOID. */
    static expression_t createExit(position_t position = position_t());
    /** DEADLOCK, typed CONSTRAINT. */
    static expression_t createDeadlock(position_t position = position_t());
    /** SYNC over a channel expression; sync is 0 receive, 1 send, 2 CSP. */
    static expression_t createSync(expression_t channel, int32_t sync, position_t position = position_t());
    /** DOT selecting the field with the given index of the operand. */
    static expression_t createDot(expression_t operand, int32_t index, position_t position = position_t(),
                                  type_t type = type_t());
    static expression_t createUnary(kind_t kind, expression_t operand, position_t position = position_t(),
                                    type_t type = type_t());
    static expression_t createBinary(kind_t kind, expression_t left, expression_t right,
                                     position_t position = position_t(), type_t type = type_t());
    static expression_t createTernary(kind_t kind, expression_t first, expression_t second, expression_t third,
                                      position_t position = position_t(), type_t type = type_t());
    /** A node over the given operands; their count is stored as the value. */
    static expression_t createNary(kind_t kind, std::vector<expression_t> operands,
                                   position_t position = position_t(), type_t type = type_t());

    // ---- access --------------------------------------------------------------
    // The empty handle answers UNKNOWN, the unknown position and 0 values.
    kind_t getKind() const;
    const position_t& getPosition() const;
    type_t getType() const;
    /** Replaces the node's type; every holder of the node sees the change. */
    void setType(type_t type);

    /** The integer of an INT or STRING typed node; for any other type 1 when
     * the stored value (integer or double) is non-zero, else 0. */
    int32_t getValue() const;
    /** The stored double; an integer-holding node answers its integer. */
    double getDoubleValue() const;
    /** True when the value slot holds a double (made by createDouble). */
    bool holdsDouble() const;
    /** The stored integer read as an index, a DOT's field index, a SYNC's kind. */
    int32_t getIndex() const;
    int32_t getRecordLabelIndex() const;
    int32_t getSync() const;

    /** Number of operands: 0 for the empty handle and kinds above 207, the
     * stored count for the n-ary kinds, else the kind's fixed count; never
     * more than the node holds. */
    std::size_t getSize() const;
    /** Levels of the tree from this node down to its deepest leaf (1 for a
     * leaf, 0 for the empty handle), as built by the factories and subst;
     * operands replaced later through operator[] are not counted again.
     * Depths beyond 32,767 read as 32,767. Readers bound the trees they
     * build with it, since every walk over a tree recurses once per level. */
    uint32_t getDepth() const;
    /** Writable reference to operand i (i < getSize()); replacing it changes
     * the shared node. */
    expression_t& operator[](uint32_t i);
    const expression_t& operator[](uint32_t i) const;
    /** Copy of operand i's handle. */
    expression_t get(uint32_t i) const;

    /** True for the empty handle. */
    bool empty() const { return !data; }
    /** True when both handles share one node (two empty handles do). */
    bool sameData(const expression_t& other) const { return data == other.data; }
    /** Address order of non-empty nodes; false when either is empty. */
    bool operator<(const expression_t& other) const;

    // ---- copies ------------------------------------------------------------
    /** New node with the same fields, sharing the operand handles. */
    expression_t clone() const;
    /** New node whose operands are deep clones. */
    expression_t deepClone() const;
    /** Deep clone in which every node carrying `from` carries `to` instead. */
    expression_t deepCloneWithSymbol(const symbol_t& from, const symbol_t& to) const;
    /** Deep clone in which every node with a symbol is rebound by name: found
     * in `frame` (and its ancestors), else in `fallback` unless that is empty,
     * else the node has no symbol. */
    expression_t deepCloneInFrames(const frame_t& frame, const frame_t& fallback) const;
    /** The expression with every IDENTIFIER of the symbol replaced by the
     * replacement (shared); nodes with operands are new, leaves are shared. */
    expression_t subst(const symbol_t& symbol, const expression_t& replacement) const;

    // ---- analyses ----------------------------------------------------------
    using symbol_set = std::set<symbol_t>;

    /** The symbol an lvalue designates, or the empty symbol. */
    symbol_t getSymbol() const;
    /** Every symbol the lvalue may designate (both branches of ?:). */
    void collectLvalueSymbols(symbol_set& symbols) const;
    /** Every symbol the expression may assign. */
    void collectPossibleWrites(symbol_set& symbols) const;
    /** Every symbol the expression may read; with `random` a call of a random
     * built-in at the top adds the empty symbol. */
    void collectPossibleReads(symbol_set& symbols, bool random = false) const;
    bool changesAnyVariable() const;
    bool changesVariable(const symbol_set& symbols) const;
    bool dependsOn(const symbol_set& symbols) const;
    bool refersToAny(const symbol_set& symbols) const;
    /** The node is SPAWN, EXIT, NUMOF or a quantifier/sum over live instances. */
    bool isDynamic() const;
    /** Some operand at any depth is dynamic in the sense of isDynamic. */
    bool hasDynamicSub() const;
    bool usesFP() const;
    bool usesClock() const;
    bool usesHybrid() const;
    bool containsDeadlock() const;
    /** True for the empty handle and the integral constant true. */
    bool isTrue() const;
    /** Structural equality: kinds, values (doubles as doubles), symbols by
     * identity and operands; types and positions do not count. */
    bool equal(const expression_t& other) const;

    // ---- text --------------------------------------------------------------
    /** Model text of the expression; with `oldAssign` plain assignment is
     * written " := ". Throws std::logic_error for kinds without a text. */
    std::string toString(bool oldAssign = false) const;
    /** Precedence of the node's kind (higher binds tighter). */
    int32_t getPrecedence() const;
    /** Precedence of a kind; std::logic_error "Unknown precedence of the
     * expression" for a kind without one. */
    static int32_t getPrecedence(int32_t kind);

private:
    friend struct expression_internals;
    explicit expression_t(node_ptr<expression_data> data): data(std::move(data)) {}
    void appendToBuffer(std::string& out, bool oldAssign) const;

    node_ptr<expression_data> data;
};

template <>
void destroyNode<expression_t::expression_data>(node_base* node) noexcept;

/** Writes expression_t::toString(). */
std::ostream& operator<<(std::ostream& out, const expression_t& e);

/** The text a double constant is written as in model text: six decimals
 * ("0.500000") when that reads back to the same value, otherwise the
 * shortest text that does (never cut). */
std::string formatModelDouble(double value);

}  // namespace QOVA

#include "qova/document/symbol.h"
