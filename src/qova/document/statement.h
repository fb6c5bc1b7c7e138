#pragma once
// The statement trees of the model's function bodies. Every statement owns its
// nested statements; expressions, frames and symbols are shared handles.
// Visitors walk the trees through Statement::accept (statement_visitor.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qova/document/document.h"
#include "qova/document/expression.h"
#include "qova/document/node_pool.h"
#include "qova/document/symbol.h"

namespace QOVA {

class StatementVisitor;

/** Root of the statement classes. */
class Statement
{
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    virtual ~Statement() = default;

    /** Calls the visitor's operation for this statement's class and returns its result. */
    virtual int32_t accept(StatementVisitor* visitor) = 0;
    /** True when the statement is known to end in a return on every path. */
    virtual bool returns() = 0;
    /** The statement as model text, each line it writes indented by prefix. */
    virtual std::string toString(const std::string& prefix) const = 0;

    // Statements are document nodes: a large model's function bodies make
    // millions of them, each a few words, which the node pool holds without
    // the heap's per-block header and rounding. The destructor is virtual, so
    // a statement goes back with the size of its own class.
    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

using StatementPtr = std::unique_ptr<Statement>;

class EmptyStatement : public Statement
{
public:
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;
};

class ExprStatement : public Statement
{
public:
    explicit ExprStatement(expression_t expression): expression(std::move(expression)) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    expression_t expression;
};

class AssertStatement : public Statement
{
public:
    explicit AssertStatement(expression_t expression): expression(std::move(expression)) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    expression_t expression;  ///< the asserted condition
};

class ForStatement : public Statement
{
public:
    ForStatement(expression_t init, expression_t condition, expression_t step, StatementPtr body):
        init(std::move(init)), condition(std::move(condition)), step(std::move(step)), body(std::move(body))
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    expression_t init;
    expression_t condition;
    expression_t step;
    StatementPtr body;
};

/** for (x : range) body: iteration over every value of the loop variable's type. */
class IterationStatement : public Statement
{
public:
    IterationStatement(symbol_t symbol, frame_t frame, StatementPtr body = nullptr):
        frame(std::move(frame)), symbol(std::move(symbol)), body(std::move(body))
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    frame_t frame;    ///< the scope of the loop variable
    symbol_t symbol;  ///< the loop variable
    StatementPtr body;  ///< null until the builder ends the loop
};

class WhileStatement : public Statement
{
public:
    WhileStatement(expression_t condition, StatementPtr body):
        condition(std::move(condition)), body(std::move(body))
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    expression_t condition;
    StatementPtr body;
};

class DoWhileStatement : public Statement
{
public:
    DoWhileStatement(StatementPtr body, expression_t condition):
        body(std::move(body)), condition(std::move(condition))
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return body->returns(); }
    std::string toString(const std::string& prefix) const override;

    StatementPtr body;
    expression_t condition;
};

/** A sequence of statements over its own scope. The builders record a
 * block's variables among the function's locals and their symbols in the
 * block's frame; a block holds no declarations of its own (a function body
 * of a large model has several blocks, each of them a few words). */
class BlockStatement : public Statement
{
public:
    using iterator = std::vector<StatementPtr>::iterator;
    using const_iterator = std::vector<StatementPtr>::const_iterator;

    explicit BlockStatement(frame_t frame): frame(std::move(frame)) {}
    ~BlockStatement() override;

    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override;
    std::string toString(const std::string& prefix) const override;

    /** Appends the statement; the block owns it and the caller's pointer is left null. */
    void push(StatementPtr&& statement) { statements.push_back(std::move(statement)); }
    /** Removes the last statement and hands it to the caller (the block must not be empty). */
    StatementPtr pop();
    /** The last statement, still owned by the block (the block must not be empty). */
    Statement* back() { return statements.back().get(); }
    bool empty() const { return statements.empty(); }
    std::size_t size() const { return statements.size(); }

    iterator begin() { return statements.begin(); }
    iterator end() { return statements.end(); }
    const_iterator begin() const { return statements.begin(); }
    const_iterator end() const { return statements.end(); }

    std::vector<StatementPtr> statements;  ///< in source order, never null
    frame_t frame;                         ///< the block's scope

protected:
    /** The statements, each followed by a line feed, all with the same prefix. */
    std::string blockText(const std::string& prefix) const;
};

/** The body of a function taken from a library of external functions. */
class ExternalBlockStatement : public BlockStatement
{
public:
    ExternalBlockStatement(frame_t frame, void* functionAddress, bool returnsValue):
        BlockStatement(std::move(frame)), functionAddress(functionAddress), returnsValue(returnsValue)
    {}
    bool returns() override { return returnsValue; }

    void* functionAddress;  ///< entry of the external function; null when the lookup failed
    bool returnsValue;      ///< the result type is not void
};

class SwitchStatement : public BlockStatement
{
public:
    SwitchStatement(frame_t frame, expression_t condition):
        BlockStatement(std::move(frame)), condition(std::move(condition))
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    expression_t condition;  ///< the switched value
};

class CaseStatement : public BlockStatement
{
public:
    CaseStatement(frame_t frame, expression_t condition):
        BlockStatement(std::move(frame)), condition(std::move(condition))
    {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;

    expression_t condition;  ///< the case value
};

class DefaultStatement : public BlockStatement
{
public:
    explicit DefaultStatement(frame_t frame): BlockStatement(std::move(frame)) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;
};

class IfStatement : public Statement
{
public:
    IfStatement(expression_t condition, StatementPtr thenStatement, StatementPtr elseStatement = nullptr):
        condition(std::move(condition)), thenStatement(std::move(thenStatement)),
        elseStatement(std::move(elseStatement))
    {}
    ~IfStatement() override;
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override;
    std::string toString(const std::string& prefix) const override;

    expression_t condition;
    StatementPtr thenStatement;
    StatementPtr elseStatement;  ///< null when there is no else branch
};

class BreakStatement : public Statement
{
public:
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;
};

class ContinueStatement : public Statement
{
public:
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return false; }
    std::string toString(const std::string& prefix) const override;
};

class ReturnStatement : public Statement
{
public:
    explicit ReturnStatement(expression_t value = {}): value(std::move(value)) {}
    int32_t accept(StatementVisitor* visitor) override;
    bool returns() override { return true; }
    std::string toString(const std::string& prefix) const override;

    expression_t value;  ///< empty for a return without value
};

}  // namespace QOVA
