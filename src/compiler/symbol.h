#pragma once
// The compiler's own tree of declared names.
//
// A Symbol stands for one declared name (variable, constant, clock, channel,
// parameter, function, process) or for a piece of its storage (the one child
// that describes every element of an array, a record field, the target of a
// reference, a function's return value). Beside the document symbol it came
// from it carries what code generation needs: the storage size in
// variable-table cells, the offset of the storage relative to the parent, the
// index bounds of an array and the reference flag. The absolute variable index
// of a storage is the sum of the offsets along the parent chain.
//
// Ownership: a parent owns its first child, each child owns its next sibling
// (shared pointers); the parent link is plain. Children are only appended.
// Sizes, offsets and bounds are zero until the layout pass fills them.

#include "qova/document/statement_visitor.h"
#include "qova/document/expression.h"
#include "qova/document/position.h"
#include "qova/document/symbol.h"
#include "qova/document/type.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace QOVA {
struct instance_t;
}

class Symbol : public QOVA::AbstractStatementVisitor, public std::enable_shared_from_this<Symbol>
{
public:
    /** The name of the child that holds a function's return value. */
    static constexpr const char* returnValueName = "return value";

    Symbol() = default;
    Symbol(const Symbol&) = delete;
    Symbol& operator=(const Symbol&) = delete;
    ~Symbol() override;

    std::string name;             ///< empty for array elements and for addProcess symbols
    QOVA::type_t type;            ///< the declared type
    QOVA::expression_t value;     ///< initialiser, or the argument bound to a process parameter
    bool hasValue = false;        ///< `value` came from a declaration with storage or a binding
    bool isBoundParameter = false;  ///< a parameter of a process symbol
    bool ref = false;             ///< a reference: its one cell holds a variable index
    int32_t lower = 0;            ///< lowest array index (or of one process-set level)
    int32_t upper = 0;            ///< highest array index
    int32_t returnCell = 0;       ///< a function's return cell; 0 for every other symbol
    std::string qualifiedName;    ///< a function's name with the prefix of its latest compilation
                                  ///< ("f", or "P.f" in process P); empty before it is compiled
    int32_t size = 0;             ///< number of variable-table cells
    int32_t index = -1;           ///< position in the document frame, or the field number
    QOVA::symbol_t symbol;        ///< the document symbol (empty for generated children)
    int32_t offset = 0;           ///< storage offset relative to the parent
    void* declaration = nullptr;  ///< the declared document object (not owned)
    std::shared_ptr<Symbol> firstChild;
    std::shared_ptr<Symbol> lastChild;
    std::shared_ptr<Symbol> next;
    Symbol* parent = nullptr;     ///< null for the root

    // ---- building ----------------------------------------------------------
    /** Appends a new child with the name and type and answers it. */
    std::shared_ptr<Symbol> addChild(const std::string& childName, const QOVA::type_t& childType);
    /** Builds the subtree of a declared type under this symbol; null when the
     * type has no symbol (void, and the kinds that take no storage). The
     * declaration is the document's declared object (variable_t, function_t,
     * instance_t) or null; a function type needs its function_t. */
    std::shared_ptr<Symbol> addSymbol(const std::string& symbolName, const QOVA::type_t& symbolType,
                                      void* symbolDeclaration, QOVA::position_t position);
    /** addSymbol of every symbol of the frame, then index and symbol of each result. */
    void addFrame(const QOVA::frame_t& frame, QOVA::position_t position);
    /** A process symbol for a dynamic template (or an instance). */
    std::shared_ptr<Symbol> addProcess(QOVA::instance_t& process);

    // ---- lookups -----------------------------------------------------------
    /** The symbol standing for the document symbol, searched among the children
     * of this symbol and then of each ancestor; null when none. Scopes with many
     * children answer through an index, so that compiling a model with many
     * names stays linear in its size. */
    Symbol* resolve(const QOVA::symbol_t& documentSymbol);
    /** The first child whose index equals the argument; null when none. */
    Symbol* findChild(int32_t childIndex) const;
    int32_t getAbsoluteOffset() const;
    /** Sets `offset` so that getAbsoluteOffset answers `absolute`. */
    void setAbsoluteOffset(int32_t absolute);

    // ---- printing (standard output) ---------------------------------------
    void print(const std::string& prefix) const;
    /** Prints the whole tree from the root. */
    void printTree() const;

    // ---- type helpers --------------------------------------------------------
    /** True for types that occupy variable-table cells with values. */
    static bool hasStorage(const QOVA::type_t& t);
    /** The type with every REF marker removed. */
    static QOVA::type_t stripReference(const QOVA::type_t& t);

    // ---- walking function bodies -----------------------------------------
    int32_t visitBlockStatement(QOVA::BlockStatement* stat) override;
    int32_t visitIterationStatement(QOVA::IterationStatement* stat) override;

private:
    /** The child standing for the document symbol, or null (this scope only). */
    Symbol* findInScope(const QOVA::symbol_t& documentSymbol);

    /** Index of the children by their document symbol, made on the first lookup in a
     * scope with many children and extended by the children appended since. A child's
     * document symbol is set right after it is added, before any lookup. */
    struct ChildIndex
    {
        std::unordered_map<const void*, Symbol*> bySymbol;
        Symbol* last = nullptr; ///< the last child indexed
    };
    std::unique_ptr<ChildIndex> childIndex;

    /** Adds the parameters and declarations of a process under this symbol. */
    void addProcessMembers(QOVA::instance_t& process, uint64_t firstDeclaration, QOVA::position_t position);
};

using SymbolPtr = std::shared_ptr<Symbol>;
