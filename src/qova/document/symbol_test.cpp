#include "qova/document/symbol.h"

#include "qova/document/node_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace QOVA {
namespace {

type_t intType()
{
    return type_t::createPrimitive(INT);
}

TEST(Frame, LaterSymbolOfANameHidesTheEarlierOneUntilRemoved)
{
    frame_t f = frame_t::createFrame();
    symbol_t first = f.add("x", intType(), position_t{1, 2});
    symbol_t second = f.add("x", type_t::createPrimitive(BOOL), position_t{3, 4});
    EXPECT_EQ(f.getSize(), 2u);
    EXPECT_EQ(f.getIndexOf("x"), 1);
    symbol_t out;
    ASSERT_TRUE(f.resolve("x", out));
    EXPECT_EQ(out, second);

    f.remove(second);
    EXPECT_EQ(f.getSize(), 1u);
    ASSERT_TRUE(f.resolve("x", out));
    EXPECT_EQ(out, first);
    EXPECT_EQ(f.getIndexOf("x"), 0);
}

TEST(Frame, UnnamedSymbolsAreCountedButNotIndexed)
{
    frame_t f = frame_t::createFrame();
    symbol_t s = f.add("", intType(), position_t());
    EXPECT_EQ(f.getSize(), 1u);
    EXPECT_EQ(f[0], s);
    EXPECT_EQ(f.getIndexOf(""), -1);
    symbol_t out;
    EXPECT_FALSE(f.resolve("", out));
}

// The name index keeps each name after its length in a variable number of
// bytes: names of every length, and names that are prefixes of one another,
// are told apart, through the table's growth.
TEST(Frame, NamesOfEveryLengthAreFoundAndToldApart)
{
    frame_t f = frame_t::createFrame();
    std::vector<std::string> names;
    for (std::size_t length : {1u, 2u, 15u, 16u, 126u, 127u, 128u, 129u, 255u, 256u, 16383u, 16384u, 20000u})
        for (char c : {'a', 'b'}) names.push_back(std::string(length, c));
    for (std::size_t i = 0; i < 3000; ++i) names.push_back("n" + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i) f.add(names[i], intType(), position_t{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE("name of length " + std::to_string(names[i].size()) + " starting " + names[i].substr(0, 5));
        EXPECT_EQ(f.getIndexOf(names[i]), static_cast<int32_t>(i));
    }
    for (const std::string& absent : {std::string(3, 'a'), std::string(128, 'c'), std::string(16385, 'a'),
                                      std::string("n3000"), std::string("n")})
        EXPECT_EQ(f.getIndexOf(absent), -1) << absent.size();
    // A later symbol of a long name hides the earlier one.
    f.add(std::string(16384, 'b'), intType(), position_t{});
    EXPECT_EQ(f.getIndexOf(std::string(16384, 'b')), static_cast<int32_t>(names.size()));
}

// Small frames keep their names without a table and move to one as they
// grow: lookups, hiding by a later symbol of the same name and renamed
// symbols behave alike on either side of that change. The oracle is the
// last position at which each name was added, worked out by a scan of the
// names as added.
TEST(Frame, LookupsAgreeBeforeAndAfterTheIndexGrows)
{
    // Names cycle through a pool, so later ones hide earlier ones.
    const std::vector<std::string> pool = {"a", "bb", "a1", "c", "bb1", std::string(200, 'x'), "d", "e", "f",
                                           "g", "h", "i", "j", "k", "l", "m"};
    for (std::size_t count : {1u, 2u, 7u, 8u, 9u, 10u, 16u, 17u, 40u}) {
        for (std::size_t distinct : {1u, 3u, 8u, 9u, 16u}) {
            SCOPED_TRACE("count " + std::to_string(count) + " distinct " + std::to_string(distinct));
            frame_t f = frame_t::createFrame();
            std::vector<std::string> added;
            for (std::size_t i = 0; i < count; ++i) {
                added.push_back(pool[(i * 7) % distinct]);
                f.add(added.back(), intType(), position_t{});
            }
            for (const std::string& name : pool) {
                int32_t expected = -1;
                for (std::size_t i = 0; i < added.size(); ++i)
                    if (added[i] == name)
                        expected = static_cast<int32_t>(i);
                EXPECT_EQ(f.getIndexOf(name), expected) << name.substr(0, 5);
            }
            EXPECT_EQ(f.getIndexOf("zz"), -1);
            // Renaming leaves the index with the name the symbol was added under.
            f[0].setName("renamedSymbol");
            EXPECT_EQ(f.getIndexOf("renamedSymbol"), -1);
            EXPECT_NE(f.getIndexOf(added[0]), -1);
        }
    }
}

// A large frame keeps each name's position beside the name itself, so that
// a later symbol of a name already indexed rewrites it there: hiding in
// table form, over growths of the table and of the name buffer, with names
// of one to a few hundred characters, then a removal that rebuilds the
// index. The oracle is the last position of each name among the symbols
// held, found by a scan.
TEST(Frame, LargeFramesAgreeWithAScanThroughHidingGrowthAndRemoval)
{
    std::vector<std::string> pool;
    for (std::size_t i = 0; i < 700; ++i)
        pool.push_back(i % 50 == 0 ? std::string(100 + i / 3, static_cast<char>('a' + i % 26)) + std::to_string(i)
                                   : "v" + std::to_string(i));
    frame_t f = frame_t::createFrame();
    std::vector<symbol_t> held;
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const std::string& name : pool) {
            int32_t expected = -1;
            for (std::size_t i = 0; i < held.size(); ++i)
                if (held[i].getName() == name)
                    expected = static_cast<int32_t>(i);
            ASSERT_EQ(f.getIndexOf(name), expected) << name.substr(0, 8);
        }
        EXPECT_EQ(f.getIndexOf("v700"), -1);
        EXPECT_EQ(f.getIndexOf(""), -1);
    };
    // Names drawn from a window that moves through the pool: early names
    // recur (hiding) while new ones keep arriving (growth).
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::size_t window = std::min<std::size_t>(pool.size(), 20 + i / 4);
        held.push_back(f.add(pool[next() % window], intType(), position_t{}));
        if (i == 15 || i == 16 || i == 17 || i == 100 || i == 1000)
            check("while adding");
    }
    check("after adding");
    const symbol_t removed = held[held.size() / 2];
    f.remove(removed);
    std::vector<symbol_t> left;
    for (const symbol_t& s : held)
        if (s != removed)
            left.push_back(s);
    held = left;
    check("after a removal");
}

// A frame of a few short names keeps them inside its index; longer or more
// names move them out, and more than a few into a table. Names of 11
// characters fill the room exactly (their length byte and position
// included), names of 12 just overflow it. The oracle is the last position
// of each name in the list as added, before and after the first symbol is
// removed.
TEST(Frame, ShortNamesAreFoundOnEitherSideOfEveryChangeOfForm)
{
    const std::vector<std::vector<std::string>> pools = {
        {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
        {"abcdefghijk", "bcdefghijkl", "cdefghijklm"},
        {"abcdefghijkl", "bcdefghijklm"},
        {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr", "st", "uv"},
    };
    for (std::size_t p = 0; p < pools.size(); ++p) {
        const std::vector<std::string>& pool = pools[p];
        for (std::size_t count : {1u, 2u, 3u, 8u, 9u, 12u, 30u}) {
            SCOPED_TRACE("pool " + std::to_string(p) + " count " + std::to_string(count));
            frame_t f = frame_t::createFrame();
            std::vector<symbol_t> added;
            for (std::size_t i = 0; i < count; ++i)
                added.push_back(f.add(pool[(i * 3) % pool.size()], intType(), position_t{}));
            const auto check = [&](const std::vector<symbol_t>& held) {
                for (const std::string& name : pool) {
                    int32_t expected = -1;
                    for (std::size_t i = 0; i < held.size(); ++i)
                        if (held[i].getName() == name)
                            expected = static_cast<int32_t>(i);
                    EXPECT_EQ(f.getIndexOf(name), expected) << name;
                    frame_t inner = frame_t::createFrame(f);
                    symbol_t out;
                    EXPECT_EQ(inner.resolve(name, out), expected != -1) << name;
                    if (expected != -1) {
                        EXPECT_EQ(out, held[static_cast<std::size_t>(expected)]) << name;
                    }
                }
                EXPECT_EQ(f.getIndexOf(pool[0] + "x"), -1);
                EXPECT_EQ(f.getIndexOf(pool[0].substr(1)), -1);
            };
            check(added);
            f.remove(added[0]);
            std::vector<symbol_t> left;
            for (const symbol_t& s : added)
                if (s != added[0])
                    left.push_back(s);
            check(left);
        }
    }
}

// Symbols outlive the frame that made them: once its last handle goes, a
// symbol still answers its name and type, and its frame link reads empty,
// for frames of one symbol (kept in place) and of several, also when the
// symbols were shared into another frame that lives on.
TEST(Frame, SymbolsOutliveTheirFrame)
{
    for (std::size_t count : {1u, 2u, 70u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        frame_t keeper = frame_t::createFrame();
        std::vector<symbol_t> held;
        {
            frame_t f = frame_t::createFrame();
            for (std::size_t i = 0; i < count; ++i)
                held.push_back(f.add("s" + std::to_string(i), intType(), position_t{}));
            keeper.addAll(f);
            for (const symbol_t& s : held) EXPECT_EQ(s.getFrame(), f);
            std::vector<symbol_t> listed(f.begin(), f.end());
            EXPECT_EQ(listed, held);
        }
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(held[i].getName(), "s" + std::to_string(i));
            EXPECT_EQ(held[i].getType().getKind(), INT);
            EXPECT_TRUE(held[i].getFrame().isNull());
            EXPECT_EQ(keeper[static_cast<int32_t>(i)], held[i]);
        }
        EXPECT_EQ(keeper.getIndexOf("s0"), 0);
    }
    frame_t none;
    EXPECT_EQ(none.begin(), none.end());
}

TEST(Frame, ResolutionThroughNestedFramesInnermostFirst)
{
    frame_t global = frame_t::createFrame();
    symbol_t gx = global.add("x", intType(), position_t());
    symbol_t gy = global.add("y", intType(), position_t());
    frame_t middle = frame_t::createFrame(global);
    symbol_t mx = middle.add("x", intType(), position_t());
    frame_t inner = frame_t::createFrame(middle);

    struct Case
    {
        const frame_t* frame;
        const char* name;
        const symbol_t* expected;  // null: not found
    } cases[] = {{&inner, "x", &mx},     {&inner, "y", &gy},  {&middle, "x", &mx},
                 {&global, "x", &gx},    {&inner, "z", nullptr}, {&global, "z", nullptr}};
    for (const Case& c : cases) {
        symbol_t sentinel = global.add("", intType(), position_t());
        symbol_t out = sentinel;
        bool found = c.frame->resolve(c.name, out);
        EXPECT_EQ(found, c.expected != nullptr) << c.name;
        EXPECT_EQ(out, c.expected ? *c.expected : sentinel) << c.name;
    }
    EXPECT_EQ(inner.getParent(), middle);
    EXPECT_TRUE(inner.hasParent());
    EXPECT_FALSE(global.hasParent());
    EXPECT_THROW(global.getParent(), NoParentException);
    EXPECT_FALSE(frame_t::createFrame(frame_t()).hasParent());
}

// A parent that has gone must be detected, not read after it was freed.
TEST(Frame, VanishedParentIsDetected)
{
    frame_t child;
    {
        frame_t parent = frame_t::createFrame();
        parent.add("p", intType(), position_t());
        child = frame_t::createFrame(parent);
        child.add("c", intType(), position_t());
    }
    symbol_t out;
    EXPECT_TRUE(child.resolve("c", out));  // found before the parent is needed
    EXPECT_TRUE(child.hasParent());
    EXPECT_THROW(child.resolve("p", out), std::bad_weak_ptr);
    EXPECT_THROW(child.getParent(), std::bad_weak_ptr);
}

TEST(Frame, AddAllSharesSymbolsAndKeepsTheirFrame)
{
    frame_t a = frame_t::createFrame();
    symbol_t x = a.add("x", intType(), position_t());
    frame_t b = frame_t::createFrame();
    b.addAll(a);
    EXPECT_EQ(b.getSize(), 1u);
    EXPECT_EQ(b[0], x);
    EXPECT_EQ(x.getFrame(), a);
    EXPECT_EQ(a.getSize(), 1u);
    // Sharing: a change through one frame is seen through the other.
    b[0].setName("renamed");
    EXPECT_EQ(a[0].getName(), "renamed");
}

TEST(Frame, MoveToHandsSymbolsOverBehindTheTargetsOwn)
{
    frame_t source = frame_t::createFrame();
    symbol_t x = source.add("x", intType(), position_t());
    symbol_t y = source.add("y", intType(), position_t());
    frame_t target = frame_t::createFrame();
    symbol_t t = target.add("t", intType(), position_t());

    source.moveTo(target);
    EXPECT_EQ(source.getSize(), 0u);
    EXPECT_EQ(source.getIndexOf("x"), -1);
    ASSERT_EQ(target.getSize(), 3u);
    EXPECT_EQ(target[0], t);
    EXPECT_EQ(target[1], x);
    EXPECT_EQ(target[2], y);
    EXPECT_EQ(x.getFrame(), target);
    EXPECT_EQ(target.getIndexOf("y"), 2);
}

// Moving a frame into itself would append to the vector being walked forever.
TEST(Frame, MoveToItselfAndAddAllOfItselfTerminate)
{
    frame_t f = frame_t::createFrame();
    f.add("x", intType(), position_t());
    f.add("y", intType(), position_t());
    f.moveTo(f);
    EXPECT_EQ(f.getSize(), 2u);
    EXPECT_EQ(f.getIndexOf("y"), 1);
    f.addAll(f);
    EXPECT_EQ(f.getSize(), 4u);
    EXPECT_EQ(f.getIndexOf("x"), 2);
}

TEST(Frame, IndexOfSymbolFindsTheFirstOccurrence)
{
    frame_t f = frame_t::createFrame();
    symbol_t x = f.add("x", intType(), position_t());
    f.add("y", intType(), position_t());
    f.add(x);
    EXPECT_EQ(f.getIndexOfSymbol(x), 0);
    EXPECT_EQ(f.getIndexOf("x"), 2);
    frame_t other = frame_t::createFrame();
    EXPECT_EQ(f.getIndexOfSymbol(other.add("x", intType(), position_t())), -1);

    f.remove(x);
    EXPECT_EQ(f.getSize(), 1u);
    EXPECT_EQ(f.getIndexOf("x"), -1);
}

// Frames are node-pool records, like their symbols: a nest of frames counts in
// the pool's figure of bytes in use while it lives, and every byte of it goes
// back when the last handle goes (children first or parents first).
TEST(Frame, FramesAreNodePoolRecords)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build takes every node from operator new";
#else
    const int64_t before = NodePool::bytesInUseOnThisThread();
    for (bool parentsFirst : {false, true}) {
        SCOPED_TRACE(parentsFirst ? "parents first" : "children first");
        std::vector<frame_t> nest{frame_t::createFrame()};
        for (int i = 0; i < 20; ++i) nest.push_back(frame_t::createFrame(nest.back()));
        const int64_t held = NodePool::bytesInUseOnThisThread() - before;
        EXPECT_GE(held, static_cast<int64_t>(nest.size() * 2 * sizeof(void*)));
        if (parentsFirst)
            std::reverse(nest.begin(), nest.end());
        while (!nest.empty()) nest.pop_back();
        EXPECT_EQ(NodePool::bytesInUseOnThisThread(), before);
    }
#endif
}

TEST(Symbol, IdentityNotNameDecidesEquality)
{
    frame_t f = frame_t::createFrame();
    int object = 7;
    symbol_t a = f.add("a", intType(), position_t{5, 6}, &object);
    symbol_t b = f.add("a", intType(), position_t());
    symbol_t copy = a;
    EXPECT_EQ(a, copy);
    EXPECT_NE(a, b);
    EXPECT_TRUE((a < b) != (b < a));
    EXPECT_EQ(symbol_t(), symbol_t());
    EXPECT_EQ(a.getData(), &object);
    EXPECT_EQ(a.getPosition(), (position_t{5, 6}));
    a.setType(type_t::createPrimitive(BOOL));
    EXPECT_EQ(copy.getType().getKind(), BOOL);
}

TEST(Frame, StreamTexts)
{
    frame_t f = frame_t::createFrame();
    std::ostringstream empty;
    empty << f;
    EXPECT_EQ(empty.str(), "{}");
    f.add("x", intType(), position_t());
    f.add("c", type_t::createPrimitive(CLOCK).createPrefix(CONSTANT), position_t());
    std::ostringstream out;
    out << f;
    EXPECT_EQ(out.str(), "{(int) x, (const (clock)) c}");
}

}  // namespace
}  // namespace QOVA
