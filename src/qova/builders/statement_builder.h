#pragma once
// The builder layer that declares things: array and struct types, type names,
// variables with their initialisers, parameters, functions with their statement
// trees, and libraries of external functions. Where a variable or a function
// lands is left to the two pure operations addVariable and addFunction: the
// document builder puts them into the document, the query builders refuse them.
//
// The statement operations also keep the builder's stacks balanced when the
// grammar recovers from a syntax error inside a function body: every open
// block remembers how deep the stacks were when it opened, and closing it drops
// whatever a broken statement inside it left behind.

#include "qova/builders/expression_builder.h"
#include "qova/document/document.h"
#include "qova/document/statement.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QOVA {

class StatementBuilder : public ExpressionBuilder
{
public:
    /** The search list of dynamicLoad becomes: the empty path (the name as the
     * model writes it), the current directory of the process now, then the
     * given directories in their order. */
    explicit StatementBuilder(Document& document, std::vector<std::filesystem::path> librarySearchPaths = {});
    ~StatementBuilder() override;

    // ---- arrays and records ------------------------------------------------
    void typeArrayOfSize(uint32_t pending) override;
    void typeArrayOfType(uint32_t depth) override;
    void typeStruct(int32_t prefix, uint32_t count) override;
    void structField(const char* name) override;

    // ---- declarations ------------------------------------------------------
    void declTypeDef(const char* name) override;
    void declVar(const char* name, bool hasInitialiser) override;
    void declInitialieserList(uint32_t count) override;
    void declFieldInit(const char* name) override;
    void declParameter(const char* name, bool byReference) override;
    void declFuncBegin(const char* name) override;
    void declFuncEnd() override;
    void dynamicLoad(const char* literal) override;
    void declExternalFunc(const char* name, const char* alias) override;

    // ---- statements --------------------------------------------------------
    void blockBegin() override;
    void blockEnd() override;
    void emptyStatement() override;
    void forBegin() override;
    void forEnd() override;
    void iterationBegin(const char* name) override;
    void iterationEnd(const char* name) override;
    void whileBegin() override;
    void whileEnd() override;
    void doWhileBegin() override;
    void doWhileEnd() override;
    void ifBegin() override;
    void ifCondition() override;
    void ifThen() override;
    void ifThenElse(bool hasElse) override;
    void exprStatement() override;
    void returnStatement(bool hasValue) override;
    void assertStatement() override;
    /** A call inside the body of the function it calls is reported as recursion. */
    void exprCallBegin() override;

    // ---- where declarations go -----------------------------------------------
    /** Adds a declared variable where the builder keeps declarations; an empty
     * initialiser stands for none. May throw a TypeException for a duplicate
     * name after the variable was added. */
    virtual variable_t* addVariable(type_t type, const std::string& name, expression_t initialiser,
                                    position_t position) = 0;
    /** Adds a declared function and makes it currentFunction; false when the
     * name was already declared in the receiving scope (added all the same). */
    virtual bool addFunction(type_t type, const std::string& name, position_t position) = 0;

    // ---- shared operations -------------------------------------------------
    /** Adds every symbol the expression may read, and transitively what the
     * initialisers of the variables among them may read. */
    void gatherDependencies(std::set<symbol_t>& into, const expression_t& expression) const;
    /** The same for the range bounds inside the type. */
    void gatherDependencies(std::set<symbol_t>& into, const type_t& type) const;
    /** The type or, for records and everything with children, a part of it is constant. */
    static bool hasConstantPart(const type_t& type);
    /** All leaves are strings or values of one class (integral, clock or double). */
    static bool isInitialisable(const type_t& type);

    /** Leaves an abandoned function body (a parse that ended inside it): the
     * open blocks are destroyed, the body stays with its function, the scopes
     * the body opened are closed and no function is current any more. Does
     * nothing outside function bodies. Parse entries call it when a parse
     * ends by an exception; declFuncBegin and declExternalFunc call it too. */
    void abandonFunction();

    /** Directories that dynamicLoad tries, in order. */
    const std::vector<std::filesystem::path>& getLibrarySearchPaths() const { return librarySearchPaths; }
    /** The function whose body is being built; null outside function bodies. */
    function_t* getCurrentFunction() const { return currentFunction; }
    /** Number of open statement blocks (the function body included). */
    std::size_t openBlocks() const { return blockStack.size(); }
    /** The parameters declared since the last function, template or instantiation took them. */
    const frame_t& getParameterFrame() const { return parameterFrame; }

protected:
    /** One open statement block and the stack depths when it opened. */
    struct OpenBlock
    {
        BlockStatement* block{nullptr};
        std::unique_ptr<BlockStatement> owned;  ///< null for a function body, which its function owns
        std::size_t expressionDepth{0};
        std::size_t typeDepth{0};
        std::size_t scopeIndex{0};  ///< index of the block's scope on the scope stack
        std::size_t ifDepth{0};
    };

    /** An if statement between ifBegin and ifThenElse. The grammar still calls
     * ifThen and ifThenElse when the condition failed to parse, and ifBegin
     * only when the condition's first token could start an expression, so the
     * record is found again by the start of the if's range. */
    struct OpenIf
    {
        uint32_t start{0};
        std::size_t expressionDepth{0};  ///< expression stack size at ifBegin
        bool hasCondition{false};
        std::size_t conditionIndex{0};   ///< where ifCondition found the condition
    };

    /** Parameters collected by declParameter until a function, a template or
     * an instantiation takes them. */
    frame_t parameterFrame;
    /** The function whose body is being built (owned by the document). */
    function_t* currentFunction{nullptr};
    /** Open blocks, innermost last; the first is the current function's body. */
    std::vector<OpenBlock> blockStack;
    /** Field types of the struct types being built, nested bodies on top. */
    std::vector<type_t> structFieldTypes;
    /** Field names, parallel to structFieldTypes. */
    std::vector<std::string> structFieldLabels;
    /** Start of each collected field's range, parallel to structFieldTypes. */
    std::vector<uint32_t> structFieldStarts;
    /** Directories dynamicLoad tries, in order. */
    std::vector<std::filesystem::path> librarySearchPaths;
    /** Open if statements, innermost last. */
    std::vector<OpenIf> ifStack;
    /** The types of the last few initialiser lists of different shapes, newest
     * last (see listType). */
    std::vector<type_t> recentListTypes;

private:
    /** Opens a block over a new scope under the innermost one. */
    void openBlock(BlockStatement* block, std::unique_ptr<BlockStatement> owned, frame_t frame);
    /** Closes the top block: drops what broken statements left on the stacks
     * above its depths and closes its scope (and any scope opened inside it). */
    OpenBlock closeBlock();
    /** Appends the statement to the top block; discarded outside blocks. */
    void append(StatementPtr statement);
    /** Removes the last statement of the top block; an empty statement
     * stands in when there is none. */
    StatementPtr takeLast();
    /** Removes and answers the top expression; a false constant stands in
     * when the stack is empty. */
    expression_t takeExpression();
    /** Removes and answers the top type; void stands in on an empty stack. */
    type_t takeType();
    /** Closes the scope at the index when it still holds the frame, and
     * every scope above it. */
    void closeScope(std::size_t index, const frame_t& frame);
    /** The record type of an initialiser list: its elements' types and the
     * field names written for them ("" where none was). Lists of one shape
     * share one type without a position of its own (errors about a list point
     * at the list); a model that repeats a declaration with an initialiser
     * would otherwise keep a type per list, whose node the type checker
     * drops when it gives the list the declared type, too late for anything
     * else of the load to reuse its room. */
    type_t listType(const std::vector<type_t>& types, const std::vector<std::string>& names);
    /** The function part shared by declFuncBegin and declExternalFunc: the
     * function type over the collected parameters, its declaration and its
     * scope holding the parameters. */
    frame_t beginFunction(bool external, type_t returnType, const std::string& alias);
};

}  // namespace QOVA
