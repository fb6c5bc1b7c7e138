#include "qova/document/stable_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace QOVA {
namespace {

// Counts live objects so that tests see every element destroyed exactly once.
struct Tracked
{
    static inline int live = 0;
    static inline int throwAt = -1;  ///< the value whose construction throws

    int value;
    std::string text;  ///< a member with heap storage, so leaks show under the sanitizers

    explicit Tracked(int v): value(v), text(std::string(40, static_cast<char>('a' + v % 26)))
    {
        if (v == throwAt)
            throw std::runtime_error("refused");
        ++live;
    }
    Tracked(const Tracked& other): value(other.value), text(other.text) { ++live; }
    ~Tracked() { --live; }
};

TEST(StableSequenceTest, EmptySequenceHasNoElements)
{
    StableSequence<int> s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.begin(), s.end());
    EXPECT_EQ(s.rbegin(), s.rend());
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_THROW(s.at(0), std::out_of_range);
    s.push_back(7);
    EXPECT_EQ(s.at(0), 7);
    EXPECT_THROW(s.at(1), std::out_of_range);
}

/** An element of a kilobyte: its blocks stop doubling after a few elements. */
struct Wide
{
    int value;
    char padding[1020];

    Wide(int v): value(v), padding{} {}
    operator int() const { return value; }
};

/** Appends n elements and checks addresses, values and both walks. */
template <class T>
void checkAppending(int n)
{
    StableSequence<T> s;
    std::vector<const T*> addresses;
    for (int i = 0; i < n; ++i) {
        T& added = (i % 2 == 0) ? s.emplace_back(i * 3) : (s.push_back(T(i * 3)), s.back());
        EXPECT_EQ(&added, &s[static_cast<std::size_t>(i)]);
        addresses.push_back(&added);
    }
    ASSERT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(static_cast<int>(s.front()), 0);
    EXPECT_EQ(static_cast<int>(s.back()), (n - 1) * 3);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(&s[static_cast<std::size_t>(i)], addresses[static_cast<std::size_t>(i)]);
        EXPECT_EQ(static_cast<int>(s[static_cast<std::size_t>(i)]), i * 3);
    }
    std::vector<int> forward(s.begin(), s.end());
    std::vector<int> expected;
    for (int i = 0; i < n; ++i)
        expected.push_back(i * 3);
    EXPECT_EQ(forward, expected);
    std::vector<int> backward(s.rbegin(), s.rend());
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
}

// Appending across block boundaries (blocks of 2, 4, 8, ... elements, then
// of one size once they reach a few kilobytes) keeps every element where it
// was and every value at its index.
TEST(StableSequenceTest, AppendingNeverMovesAnElement)
{
    for (int n : {1, 2, 3, 6, 7, 14, 15, 100, 1000, 2046, 2047, 4094, 4095, 9000}) {
        SCOPED_TRACE("small elements, " + std::to_string(n));
        checkAppending<int>(n);
    }
    for (int n : {1, 2, 3, 5, 6, 7, 9, 10, 50}) {
        SCOPED_TRACE("wide elements, " + std::to_string(n));
        checkAppending<Wide>(n);
    }
}

TEST(StableSequenceTest, IteratorsAreRandomAccess)
{
    StableSequence<int> s;
    for (int i = 0; i < 20; ++i)
        s.push_back(i * i);
    const StableSequence<int>& c = s;
    EXPECT_EQ(c.end() - c.begin(), 20);
    EXPECT_EQ(*(s.begin() + 9), 81);
    EXPECT_EQ(s.begin()[13], 169);
    StableSequence<int>::const_iterator it = s.begin();  // a mutable iterator converts
    it += 5;
    EXPECT_EQ(*it, 25);
    EXPECT_EQ(*--it, 16);
    EXPECT_LT(c.begin(), it);
    EXPECT_EQ(std::find(c.begin(), c.end(), 144) - c.begin(), 12);
    EXPECT_EQ(std::find(c.begin(), c.end(), 145), c.end());
    *s.begin() = 7;
    EXPECT_EQ(s[0], 7);
}

TEST(StableSequenceTest, CopyMoveAndClearManageEveryElement)
{
    Tracked::live = 0;
    {
        StableSequence<Tracked> s;
        for (int i = 0; i < 11; ++i)
            s.emplace_back(i);
        EXPECT_EQ(Tracked::live, 11);

        StableSequence<Tracked> copy(s);
        EXPECT_EQ(Tracked::live, 22);
        ASSERT_EQ(copy.size(), 11u);
        EXPECT_NE(&copy[4], &s[4]);
        EXPECT_EQ(copy[4].value, 4);

        const Tracked* third = &s[3];
        StableSequence<Tracked> moved(std::move(s));
        EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): a moved-from sequence is empty
        EXPECT_EQ(&moved[3], third);  // moving hands over the elements in place
        EXPECT_EQ(Tracked::live, 22);

        copy = moved;
        EXPECT_EQ(Tracked::live, 22);
        moved.emplace_back(11);
        copy = std::move(moved);
        EXPECT_EQ(copy.size(), 12u);
        EXPECT_EQ(copy.back().value, 11);
        EXPECT_EQ(Tracked::live, 12);

        copy.clear();
        EXPECT_EQ(Tracked::live, 0);
        copy.emplace_back(5);  // usable after clearing
        EXPECT_EQ(copy.size(), 1u);
        EXPECT_EQ(copy.front().value, 5);
    }
    EXPECT_EQ(Tracked::live, 0);
}

// A constructor that throws leaves the sequence as it was, also when the
// element would have opened a new block.
TEST(StableSequenceTest, ThrowingConstructorLeavesSequenceUnchanged)
{
    for (int failing : {0, 1, 2, 5, 6}) {
        SCOPED_TRACE(failing);
        Tracked::live = 0;
        Tracked::throwAt = failing;
        {
            StableSequence<Tracked> s;
            for (int i = 0; i < failing; ++i)
                s.emplace_back(i);
            EXPECT_THROW(s.emplace_back(failing), std::runtime_error);
            EXPECT_EQ(s.size(), static_cast<std::size_t>(failing));
            Tracked::throwAt = -1;
            for (int i = failing; i < 9; ++i)
                s.emplace_back(i);
            ASSERT_EQ(s.size(), 9u);
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(s[static_cast<std::size_t>(i)].value, i);
        }
        EXPECT_EQ(Tracked::live, 0);
    }
    Tracked::throwAt = -1;
}

}  // namespace
}  // namespace QOVA
