/*
 * Tests three properties of statement trees: what returns() answers for each shape, how ownership
 * moves through blocks, and how memory is given back. Small helpers build the trees from constant
 * expressions, so a case is readable as one nested expression. The ownership tests count
 * destructor calls, while the pool test compares the bytes in use before, during and after a
 * tree's life.
 */
#include "qova/document/statement.h"

#include "qova/document/node_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace QOVA;

/** Counts its destructions, to check that trees free every node once. */
struct CountedStatement : EmptyStatement
{
    // Holds a reference, so the counter must outlive every tree that contains the statement.
    explicit CountedStatement(int& counter): counter(counter) {}
    // Runs through the virtual base destructor, so deletions by StatementPtr are counted too.
    ~CountedStatement() override { ++counter; }
    int& counter;
};

StatementPtr ret()
{
    return std::make_unique<ReturnStatement>(expression_t::createConstant(1));
}

StatementPtr expr()
{
    return std::make_unique<ExprStatement>(expression_t::createConstant(0));
}

// Takes the list by value and moves each entry into a block with a fresh frame, keeping the order.
// An empty list gives an empty block.
StatementPtr block(std::vector<StatementPtr> statements)
{
    auto b = std::make_unique<BlockStatement>(frame_t::createFrame());
    for (auto& s : statements)
        b->push(std::move(s));
    return b;
}

// Builds the list by moving, because a braced initialiser list of StatementPtr would have to copy
// its elements and unique_ptr cannot be copied. The comma fold runs left to right, so the
// arguments keep their order. Arguments are moved from even when they are lvalues.
template <typename... T>
std::vector<StatementPtr> seq(T&&... statements)
{
    std::vector<StatementPtr> v;
    (v.push_back(std::move(statements)), ...);
    return v;
}

TEST(StatementTest, ReturnsOnEveryPath)
{
    struct Case
    {
        // Printed when the expectation fails, since the loop below gives every case the same
        // source line.
        const char* what;
        StatementPtr statement;
        bool returns;
    };
    // Each row owns its tree. The rows pair up shapes that differ in one respect: a block is
    // judged by its last statement alone, an if needs both branches to return, and a do-while
    // follows its body because that body runs at least once, whereas while and for answer false
    // even over a returning body.
    Case cases[] = {
        {"return", ret(), true},
        {"empty block", block({}), false},
        {"block ending in return after if without else",
         block(seq(std::make_unique<IfStatement>(expression_t::createConstant(1), ret()), ret())), true},
        {"return followed by expression", block(seq(ret(), expr())), false},
        {"if without else", std::make_unique<IfStatement>(expression_t::createConstant(1), ret()), false},
        {"if with both returning", std::make_unique<IfStatement>(expression_t::createConstant(1), ret(), ret()),
         true},
        {"if whose else does not return",
         std::make_unique<IfStatement>(expression_t::createConstant(1), ret(), expr()), false},
        {"if whose then does not return",
         std::make_unique<IfStatement>(expression_t::createConstant(1), expr(), ret()), false},
        {"while", std::make_unique<WhileStatement>(expression_t::createConstant(1), ret()), false},
        {"for", std::make_unique<ForStatement>(expression_t(), expression_t(), expression_t(), ret()), false},
        {"do-while returning body", std::make_unique<DoWhileStatement>(ret(), expression_t::createConstant(1)),
         true},
        {"do-while plain body", std::make_unique<DoWhileStatement>(expr(), expression_t::createConstant(1)),
         false},
        {"nested block ending in return", block(seq(block(seq(expr(), ret())))), true},
        {"external, non-void", std::make_unique<ExternalBlockStatement>(frame_t::createFrame(), nullptr, true),
         true},
        {"external, void, ending in return",
         [] {
             // The flag alone decides for an external block: the pushed return would make a plain
             // block answer true, but returnsValue is false. The lambda is there because push
             // needs a named block.
             auto b = std::make_unique<ExternalBlockStatement>(frame_t::createFrame(), nullptr, false);
             b->push(ret());
             return StatementPtr(std::move(b));
         }(),
         false},
        {"switch ending in return",
         [] {
             // A switch answers false whatever it holds, unlike the plain block it derives from.
             auto b = std::make_unique<SwitchStatement>(frame_t::createFrame(), expression_t::createConstant(1));
             b->push(ret());
             return StatementPtr(std::move(b));
         }(),
         false},
        {"break", std::make_unique<BreakStatement>(), false},
        {"assert", std::make_unique<AssertStatement>(expression_t::createConstant(1)), false},
    };
    for (Case& c : cases)
        EXPECT_EQ(c.statement->returns(), c.returns) << c.what;
}

TEST(StatementTest, PushLeavesCallerEmptyAndPopReturnsLastPushed)
{
    BlockStatement b(frame_t::createFrame());
    StatementPtr first = expr();
    StatementPtr second = ret();
    // Kept as a raw pointer because second is null after the push, and identity is what back and
    // pop are checked against.
    Statement* secondRaw = second.get();
    b.push(std::move(first));
    b.push(std::move(second));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(b.back(), secondRaw);
    StatementPtr popped = b.pop();
    EXPECT_EQ(popped.get(), secondRaw);
    EXPECT_EQ(b.size(), 1u);
}

TEST(StatementTest, DestroyingATreeFreesEveryNodeOnce)
{
    int destroyed = 0;
    {
        // Six counted statements go in: one in this inner block, one directly in the outer block,
        // two as if branches, one as the do-while body and one as the iteration body.
        auto inner = std::make_unique<BlockStatement>(frame_t::createFrame());
        inner->push(std::make_unique<CountedStatement>(destroyed));
        auto outer = std::make_unique<BlockStatement>(frame_t::createFrame());
        outer->push(std::make_unique<CountedStatement>(destroyed));
        outer->push(std::make_unique<IfStatement>(expression_t::createConstant(1),
                                                  std::make_unique<CountedStatement>(destroyed),
                                                  std::make_unique<CountedStatement>(destroyed)));
        outer->push(std::make_unique<WhileStatement>(expression_t::createConstant(1), std::move(inner)));
        outer->push(std::make_unique<DoWhileStatement>(std::make_unique<CountedStatement>(destroyed),
                                                       expression_t::createConstant(0)));
        auto loop = std::make_unique<IterationStatement>(symbol_t(), frame_t::createFrame());
        // The constructor leaves the body null by default, so it is attached afterwards.
        loop->body = std::make_unique<CountedStatement>(destroyed);
        outer->push(std::move(loop));
        function_t f;
        // The function takes over the raw pointer, so the whole tree is destroyed with f at the
        // closing brace, before the count is checked.
        f.body.reset(outer.release());
    }
    EXPECT_EQ(destroyed, 6);
}

// Statements are node-pool blocks of their own class's size, also when a tree
// is dropped through base pointers: making a tree of every kind adds the
// rounded sizes of its statements to the pool's figure of bytes in use, and
// dropping it takes exactly that back. Expressions and frames are left empty
// so that only statements count.
TEST(StatementTest, StatementsGoBackToThePoolWithTheirOwnSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build takes every node from operator new";
#else
    // Rounds up to a multiple of 8: 20 bytes become 27 / 8 * 8 = 24, and 24 stays 24.
    auto rounded = [](std::size_t bytes) { return static_cast<int64_t>((bytes + 7) / 8 * 8); };
    // The baseline has to be read before the first node is made, as the thread may already hold
    // pool blocks.
    const int64_t before = NodePool::bytesInUseOnThisThread();
    {
        auto outer = std::make_unique<BlockStatement>(frame_t());
        outer->push(std::make_unique<ExprStatement>(expression_t()));
        outer->push(std::make_unique<IfStatement>(expression_t(), std::make_unique<BreakStatement>(),
                                                  std::make_unique<ContinueStatement>()));
        outer->push(std::make_unique<WhileStatement>(expression_t(), std::make_unique<EmptyStatement>()));
        auto cases = std::make_unique<SwitchStatement>(frame_t(), expression_t());
        cases->push(std::make_unique<CaseStatement>(frame_t(), expression_t()));
        cases->push(std::make_unique<DefaultStatement>(frame_t()));
        outer->push(std::move(cases));
        outer->push(std::make_unique<ExternalBlockStatement>(frame_t(), nullptr, false));
        outer->push(std::make_unique<ReturnStatement>());
        // One term for each of the twelve statements above. Every size is rounded on its own,
        // because each statement is a separate block; rounding the sum could give less.
        const int64_t expected =
            rounded(sizeof(BlockStatement)) + rounded(sizeof(ExprStatement)) + rounded(sizeof(IfStatement)) +
            rounded(sizeof(BreakStatement)) + rounded(sizeof(ContinueStatement)) +
            rounded(sizeof(WhileStatement)) + rounded(sizeof(EmptyStatement)) + rounded(sizeof(SwitchStatement)) +
            rounded(sizeof(CaseStatement)) + rounded(sizeof(DefaultStatement)) +
            rounded(sizeof(ExternalBlockStatement)) + rounded(sizeof(ReturnStatement));
        // The blocks' statement vectors are heap memory, not pool blocks.
        EXPECT_EQ(NodePool::bytesInUseOnThisThread() - before, expected);
    }
    // The tree is gone here. A statement released with a size that rounds differently from its
    // allocation would leave the figure off the baseline.
    EXPECT_EQ(NodePool::bytesInUseOnThisThread(), before);
#endif
}

}  // namespace
